// PC game port at 201h: two sticks of two axes and two buttons, measured through one-shots.
#pragma once

#include <cstdint>

class Section;

void JOYSTICK_Enable(uint32_t which, bool enabled);
void JOYSTICK_Button(uint32_t which, uint32_t num, bool pressed);
void JOYSTICK_Move_X(uint32_t which, float x);
void JOYSTICK_Move_Y(uint32_t which, float y);
bool JOYSTICK_IsEnabled(uint32_t which);
bool JOYSTICK_GetButton(uint32_t which, uint32_t num);
float JOYSTICK_GetMove_X(uint32_t which);
float JOYSTICK_GetMove_Y(uint32_t which);

enum JoystickType : uint32_t {
    JOY_NONE = 0,
    JOY_AUTO,
    JOY_2AXIS,
    JOY_4AXIS,
    JOY_4AXIS_2,
    JOY_FCS,
    JOY_CH,
};
extern JoystickType joytype;

// The joystick section's values, so that the game port can be built without a configuration.
struct JOYSTICK_Settings {
    const char* joysticktype = "auto";
    bool timed = true;
    bool autofire = false;
    bool swap34 = false;
    bool buttonwrap = false;
    bool circularinput = false;
    int32_t deadzone = 10;
};

// Builds the game port from the settings (installs 201h); JOYSTICK_Release takes it down.
void JOYSTICK_Setup(const JOYSTICK_Settings& settings);
void JOYSTICK_Release();

void JOYSTICK_Init(Section* sec);
void JOYSTICK_Destroy(Section* sec);
