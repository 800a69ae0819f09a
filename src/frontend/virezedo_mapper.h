// Input mapper: frontend keyboard, mouse and pads to the emulated machine, and the host hot keys.
#pragma once

#include <cstdint>

// Host hot keys.
enum MapKeys : uint32_t {
    MK_f1 = 0, MK_f2, MK_f3, MK_f4, MK_f5, MK_f6, MK_f7, MK_f8, MK_f9, MK_f10, MK_f11, MK_f12,
    MK_return = 12,
    MK_kpminus = 13,
    MK_scrolllock = 14,
    MK_printscreen = 15,
    MK_pause = 16,
    MK_home = 17,
};

using MAPPER_Handler = void (*)(bool pressed);

// Controller port state set by the frontend's device choice.
constexpr unsigned MAPPER_MAX_PORTS = 6;
extern bool connected[MAPPER_MAX_PORTS];
extern bool gamepad[MAPPER_MAX_PORTS];

// Registers a hot key: handler(true) when key with the modifier value goes down, false on release.
void MAPPER_AddHandler(MAPPER_Handler handler, MapKeys key, uint32_t mods, const char* eventname,
                       const char* buttonname);
// Rebuilds the input objects from the controller ports and options.
void MAPPER_Init();
// Per-frame input step, before the emulator resumes.
void MAPPER_Run(bool pressed);
