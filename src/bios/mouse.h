// Mouse driver entry points the frontend's input mapper drives.
#pragma once

#include <cstdint>

// Relative motion from the host; with emulate set the absolute coordinates are ignored.
void Mouse_CursorMoved(float xrel, float yrel, float x, float y, bool emulate);
// Button 0 left, 1 right, 2 middle; other numbers and repeated edges are ignored.
void Mouse_ButtonPressed(uint8_t button);
void Mouse_ButtonReleased(uint8_t button);

// What the stand-in driver received, until the driver itself is built.
struct MouseStandinRecord {
    uint32_t moves = 0;  // calls of Mouse_CursorMoved, zero motion included
    double xrel = 0.0;   // sum of the relative motion passed
    double yrel = 0.0;
    float lastXrel = 0.0f;
    float lastYrel = 0.0f;
    bool lastEmulate = false;
    uint8_t buttons = 0;  // bit n: button n down
    uint32_t presses[3] = {0, 0, 0};
    uint32_t releases[3] = {0, 0, 0};
};
const MouseStandinRecord& MOUSE_StandinRecord();
void MOUSE_StandinClear();
