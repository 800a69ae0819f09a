// Stand-in mouse driver until the BIOS services are built: it keeps the button state the real
// driver keeps and records every call, so that the input mapper can be checked against it.
#include "bios/mouse.h"

static const uint8_t kMouseButtons = 3;

static MouseStandinRecord record;

const MouseStandinRecord& MOUSE_StandinRecord() { return record; }

void MOUSE_StandinClear() { record = MouseStandinRecord(); }

void Mouse_CursorMoved(float xrel, float yrel, float x, float y, bool emulate) {
    record.moves++;
    record.xrel += xrel;
    record.yrel += yrel;
    record.lastXrel = xrel;
    record.lastYrel = yrel;
    record.lastEmulate = emulate;
}

void Mouse_ButtonPressed(uint8_t button) {
    if (button >= kMouseButtons) return;
    const uint8_t bit = static_cast<uint8_t>(1u << button);
    if (record.buttons & bit) return;
    record.buttons |= bit;
    record.presses[button]++;
}

void Mouse_ButtonReleased(uint8_t button) {
    if (button >= kMouseButtons) return;
    const uint8_t bit = static_cast<uint8_t>(1u << button);
    if (!(record.buttons & bit)) return;
    record.buttons &= static_cast<uint8_t>(~bit);
    record.releases[button]++;
}
