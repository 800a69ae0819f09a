// Shared between the mouse driver and its pointer drawing: the driver state.
#pragma once

#include <cstdint>

constexpr uint32_t kMouseQueueSize = 32;
constexpr uint16_t kMouseStateSize = 488;  // the block of INT 33h functions 15h-17h

struct MouseEvent {
    uint8_t type;
    uint8_t buttons;
};

// Plain data only: the save and restore functions copy it as a block.
struct MouseState {
    uint8_t buttonState;
    uint16_t pressCount[3], releaseCount[3];
    uint16_t releaseX[3], releaseY[3], pressX[3], pressY[3];
    int16_t hideLevel;
    int16_t rangeMinX, rangeMaxX, rangeMinY, rangeMaxY;
    float motionX, motionY;
    float posX, posY;
    MouseEvent pending[kMouseQueueSize];  // slot 0 the newest
    uint8_t pendingCount;
    uint16_t handlerSegment, handlerOffset, handlerMask;
    bool savedValid;
    int16_t savedCol, savedRow;
    uint8_t savedCells[256];
    bool userMasks;  // the graphics masks are the program's, not the default ones
    int16_t clipRight, clipBottom;
    int16_t hotSpotX, hotSpotY;
    uint16_t textAnd, textXor;
    float mickeyScaleX, mickeyScaleY, pixelScaleX, pixelScaleY;
    uint16_t sensitivityX, sensitivityY, doubleSpeedSetting;
    float sensitivityFactorX, sensitivityFactorY;
    int16_t excludeLeft, excludeRight, excludeTop, excludeBottom;
    uint16_t speedThreshold, languageCode, cursorKind;
    int16_t hideLevelSaved;
    uint8_t displayPage;
    bool driverEnabled, drawingOff, rateTimerPending, inUserRoutine;
    uint8_t videoMode;
    uint16_t granularityX, granularityY;
};
static_assert(sizeof(MouseState) <= kMouseStateSize, "mouse state block");

extern MouseState mouse;

// The integer part of a coordinate or counter, saturated: values restored from a program's
// state block may be anything.
inline int32_t MouseTrunc(float v) {
    if (!(v > -2147483520.0f)) return v != v ? 0 : INT32_MIN;
    if (!(v < 2147483520.0f)) return INT32_MAX;
    return static_cast<int32_t>(v);
}
extern uint16_t mouseUserMaskRows[32];  // screen mask, then cursor mask
extern const uint16_t kMouseDefaultScreenMask[16];
extern const uint16_t kMouseDefaultCursorMask[16];

inline const uint16_t* MouseAndMask() { return mouse.userMasks ? mouseUserMaskRows : kMouseDefaultScreenMask; }
inline const uint16_t* MouseXorMask() { return mouse.userMasks ? mouseUserMaskRows + 16 : kMouseDefaultCursorMask; }

void DrawCursor();
void RestoreCursorBackground();
void RestoreCursorBackgroundText();
