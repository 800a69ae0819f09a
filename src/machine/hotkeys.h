// Host hot keys the machine's units register (speed lock, cycles, frame skip, captures, disk
// swap, palettes); the frontend binding's input mapper keeps them and fires them.
#pragma once

#include <cstdint>

// Host hot keys.
enum MapKeys : uint32_t {
    MK_f1 = 0,
    MK_f2,
    MK_f3,
    MK_f4,
    MK_f5,
    MK_f6,
    MK_f7,
    MK_f8,
    MK_f9,
    MK_f10,
    MK_f11,
    MK_f12,
    MK_return = 12,
    MK_kpminus = 13,
    MK_scrolllock = 14,
    MK_printscreen = 15,
    MK_pause = 16,
    MK_home = 17,
    MK_LAST
};

using MAPPER_Handler = void (*)(bool pressed);

// Registers a hot key: handler(true) when key with the modifier value goes down, false on release.
// Hot keys outlive rebuilds of the input objects; the same handler, key and modifier value is
// kept once however often a module registers it.
void MAPPER_AddHandler(MAPPER_Handler handler, MapKeys key, uint32_t mods, const char* eventname,
                       const char* buttonname);
// The modifier value of the current key state: 1 right Alt or Space, 2 right Ctrl, 3 right Alt
// with right Ctrl, else 0.
uint32_t MAPPER_ModifierValue();
// Per-frame input step, before the emulator resumes (also what CONFIG -startmapper runs).
void MAPPER_Run(bool pressed);
