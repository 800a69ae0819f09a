// The built-in mouse driver: INT 33h with its far-call entry, IRQ 12, the PS/2 pointing-device
// interface of INT 15h C2h, and the pointer it draws on the guest screen.
#pragma once

#include <cstdint>

class Section;

void MOUSE_Init(Section* sec);

// Relative motion from the host; with emulate set the absolute coordinates are ignored.
void Mouse_CursorMoved(float xrel, float yrel, float x, float y, bool emulate);
// Places the pointer without range checks and redraws it.
void Mouse_CursorSet(float x, float y);
// Button 0 left, 1 right, 2 middle; other numbers and repeated edges are ignored.
void Mouse_ButtonPressed(uint8_t button);
void Mouse_ButtonReleased(uint8_t button);

// The video BIOS calls these around every mode set and row change.
void Mouse_BeforeNewVideoMode(bool setmode);
void Mouse_AfterNewVideoMode(bool setmode);

// PS/2 pointing device of INT 15h C2h: enabling is refused without a handler.
bool Mouse_SetPS2State(bool use);
void Mouse_ChangePS2Callback(uint16_t pseg, uint16_t pofs);

// What the driver holds now, for tests of its host side.
struct MouseView {
    uint8_t buttons;
    uint16_t presses[3];
    uint16_t releases[3];
    float x, y;            // pointer position
    float motionX, motionY;  // mickey counters
    uint8_t pending;       // queued events
    uint32_t motionCalls;  // calls of Mouse_CursorMoved, zero motion included
    float lastXrel, lastYrel;
    bool lastEmulate;
};
MouseView MOUSE_View();

// Frees the driver's callbacks and clears its state so that a test machine can start it again.
void MOUSE_Release();
