// Input mapper: frontend keyboard, mouse and pads to the emulated machine, and the host hot keys.
#pragma once

#include <cstdint>

#include "machine/hotkeys.h"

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

// Rebuilds the input objects and descriptors from the controller ports and options.
void MAPPER_Init();
// The frontend's keyboard callback.
void keyboard_event(bool down, unsigned keycode, uint32_t character, uint16_t key_modifiers);

// Hot keys as the mapper sees them: run the registered handlers against keyboardState.
void MAPPER_ProcessHotKeys();
// Whether a hot key registered with modifier value mods may fire in the current key state.
bool MAPPER_ModifierHeld(uint32_t mods);
// Number of registered hot keys (tests).
uint32_t MAPPER_HotKeyCount();
// Whether some handler is registered for key with modifier value mods (tests).
bool MAPPER_HasHotKey(MapKeys key, uint32_t mods);
