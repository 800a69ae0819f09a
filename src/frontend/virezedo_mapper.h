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
    MK_LAST
};

using MAPPER_Handler = void (*)(bool pressed);

// Controller port state set by the frontend's device choice.
constexpr unsigned MAPPER_MAX_PORTS = 6;
extern bool connected[MAPPER_MAX_PORTS];
extern bool gamepad[MAPPER_MAX_PORTS];

// Input settings the core options set.
extern bool vkbd_enabled;
extern bool emulated_mouse;
extern int32_t deadzone;  // percent of the analog range
extern float mouse_speed_factor_x;
extern float mouse_speed_factor_y;

// Last state sent to the keyboard controller per emulated key (true = down).
constexpr uint32_t MAPPER_KEY_STATES = 104;
extern bool keyboardState[MAPPER_KEY_STATES];

// An input object, looked at once per frame.
class Processable {
public:
    virtual ~Processable() = default;
    virtual void process() = 0;
};

// Registers a hot key: handler(true) when key with the modifier value goes down, false on release.
// Hot keys outlive rebuilds of the input objects; the same handler, key and modifier value is
// kept once however often a module registers it.
void MAPPER_AddHandler(MAPPER_Handler handler, MapKeys key, uint32_t mods, const char* eventname,
                       const char* buttonname);
// Rebuilds the input objects and descriptors from the controller ports and options.
void MAPPER_Init();
// Per-frame input step, before the emulator resumes.
void MAPPER_Run(bool pressed);
// The frontend's keyboard callback.
void keyboard_event(bool down, unsigned keycode, uint32_t character, uint16_t key_modifiers);

// Hot keys as the mapper sees them: run the registered handlers against keyboardState.
void MAPPER_ProcessHotKeys();
// The modifier value of the current key state: 1 right Alt or Space, 2 right Ctrl, 3 right Alt
// with right Ctrl, else 0.
uint32_t MAPPER_ModifierValue();
// Whether a hot key registered with modifier value mods may fire in the current key state.
bool MAPPER_ModifierHeld(uint32_t mods);
// Number of registered hot keys (tests).
uint32_t MAPPER_HotKeyCount();
// Whether some handler is registered for key with modifier value mods (tests).
bool MAPPER_HasHotKey(MapKeys key, uint32_t mods);

// The on-screen keyboard's entry points the mapper drives.
void VKBD_Input();
bool VKBD_Visible();
