// The mouse pointer in guest video memory: a text cell whose attribute the masks change, or the
// hardware cursor; a 16 x 16 graphics pointer with the pixels beneath it saved and put back.
#include <cstdint>

#include "bios/int10.h"
#include "bios/int10_internal.h"
#include "bios/mouse_internal.h"
#include "hardware/inout.h"

// Draws the mouse pointer over the guest screen and takes it away again. DrawCursor handles
// graphics modes itself and passes text modes to DrawCursorText. Either way the covered pixels or
// cell go into mouse.savedCells, and mouse.savedValid tells whether that copy still has to be put
// back, which must happen before the next copy is made. Graphics work runs between
// SaveVgaRegisters and RestoreVgaRegisters, which share one set of static save slots, so these
// pairs must follow one another and never nest.
static uint8_t savedGraphicsRegs[9];
static uint8_t savedSequencerIndex = 0, savedMapMask = 0;

// EGA registers cannot be read back, so there the map mask is just opened to all four planes and
// RestoreVgaRegisters puts nothing back.
static void SaveVgaRegisters() {
    if (machine == MACHINE_EGA) {
        IO_WriteB(kVgaSeqIndex, 2);
        IO_WriteB(kVgaSeqData, 0x0F);
        return;
    }
    if (!IsVga()) return;
    for (uint8_t i = 0; i < 9; i++) {
        IO_WriteB(kVgaGfxIndex, i);
        savedGraphicsRegs[i] = IO_ReadB(kVgaGfxData);
    }
    // Pixel writes need plain replacement (index 3 = 0) and read and write mode 0 (low nibble of
    // index 5 cleared); a program's own settings would otherwise distort both the saved background
    // and the pointer.
    IO_WriteB(kVgaGfxIndex, 3);
    IO_WriteB(kVgaGfxData, 0);
    IO_WriteB(kVgaGfxIndex, 5);
    IO_WriteB(kVgaGfxData, savedGraphicsRegs[5] & 0xF0);
    // Must be read before index 2 is selected, which overwrites it.
    savedSequencerIndex = IO_ReadB(kVgaSeqIndex);
    IO_WriteB(kVgaSeqIndex, 2);
    savedMapMask = IO_ReadB(kVgaSeqData);
    IO_WriteB(kVgaSeqData, 0x0F);
}

static void RestoreVgaRegisters() {
    if (!IsVga()) return;
    for (uint8_t i = 0; i < 9; i++) {
        IO_WriteB(kVgaGfxIndex, i);
        IO_WriteB(kVgaGfxData, savedGraphicsRegs[i]);
    }
    IO_WriteB(kVgaSeqIndex, 2);
    IO_WriteB(kVgaSeqData, savedMapMask);
    // Comes last because selecting the map mask has just changed the index.
    IO_WriteB(kVgaSeqIndex, savedSequencerIndex);
}

struct ClipBox {
    int32_t x1, x2, y1, y2;
    int32_t skipLeft = 0, skipRight = 0, skipTop = 0;
};

// Cuts the 16 x 16 area to the screen and records how much was lost, so that the masks stay
// aligned. With x0 = -3 the box is 0 to 12 with skipLeft 3; with x0 = 630 and clipRight 639 it
// ends at 639 with skipRight 6. Rows lost at the bottom need no count, since the walk simply ends
// there.
static ClipBox ClipCursorArea(int32_t x0, int32_t y0) {
    ClipBox b;
    b.x1 = x0;
    b.x2 = x0 + 15;
    b.y1 = y0;
    b.y2 = y0 + 15;
    if (b.y1 < 0) {
        b.skipTop = -b.y1;
        b.y1 = 0;
    }
    if (b.y2 > mouse.clipBottom) b.y2 = mouse.clipBottom;
    if (b.x1 < 0) {
        b.skipLeft = -b.x1;
        b.x1 = 0;
    }
    if (b.x2 > mouse.clipRight) {
        b.skipRight = b.x2 - mouse.clipRight;
        b.x2 = mouse.clipRight;
    }
    return b;
}

// Visits every visible pixel of the box with its index in savedCells and its mask row.
template <typename F>
static void ForEachVisible(const ClipBox& b, F visit) {
    if (b.skipTop > 15 || b.skipLeft > 15) return;
    uint32_t index = 16u * static_cast<uint32_t>(b.skipTop);
    for (int32_t y = b.y1; y <= b.y2; y++) {
        // Each partly visible row advances the index by 16 in total, hidden columns included: 3
        // skipped plus 13 drawn for x0 = -3. Saving, drawing and restoring therefore agree on the
        // slot of a pixel.
        index += static_cast<uint32_t>(b.skipLeft);
        const uint32_t row = static_cast<uint32_t>(b.skipTop + (y - b.y1));
        for (int32_t x = b.x1; x <= b.x2 && index < 256; x++, index++) visit(x, y, index, row);
        index += static_cast<uint32_t>(b.skipRight);
        if (index >= 256) return;
    }
}

// Does nothing while the pointer is hidden, so whoever hides it must call this before changing
// hideLevel, or the pointer stays on the screen.
void RestoreCursorBackground() {
    if (mouse.hideLevel != 0 || mouse.drawingOff) return;
    SaveVgaRegisters();
    if (mouse.savedValid) {
        // The saved corner is the unclipped one and may be negative; clipping it again gives the
        // indices used when saving, as long as the clip limits are the same.
        const ClipBox b = ClipCursorArea(mouse.savedCol, mouse.savedRow);
        ForEachVisible(b, [](int32_t x, int32_t y, uint32_t index, uint32_t) {
            INT10_PutPixel(static_cast<uint16_t>(x), static_cast<uint16_t>(y), mouse.displayPage,
                           mouse.savedCells[index]);
        });
        mouse.savedValid = false;
    }
    RestoreVgaRegisters();
}

// After a hardware cursor was drawn savedValid is false, so no cell is written back.
void RestoreCursorBackgroundText() {
    if (mouse.hideLevel != 0 || mouse.drawingOff || !mouse.savedValid) return;
    WriteChar(static_cast<uint16_t>(mouse.savedCol), static_cast<uint16_t>(mouse.savedRow),
              bda::rb(bda::kActivePage), mouse.savedCells[0], mouse.savedCells[1], true);
    mouse.savedValid = false;
}

static void DrawCursorText() {
    RestoreCursorBackgroundText();
    const int16_t tx = static_cast<int16_t>(MouseTrunc(mouse.posX) & mouse.granularityX);
    const int16_t ty = static_cast<int16_t>(MouseTrunc(mouse.posY) & mouse.granularityY);
    // Inside the excluded area the old cell has already been put back, so the pointer just
    // disappears.
    if (mouse.excludeTop <= ty && ty <= mouse.excludeBottom && mouse.excludeLeft <= tx && tx <= mouse.excludeRight)
        return;
    mouse.savedRow = static_cast<int16_t>(ty >> 3);
    // Modes 0 and 1 have 40 columns, each 16 units wide: tx = 320 is column 20 there and column 40
    // in an 80-column mode.
    mouse.savedCol = static_cast<int16_t>(mouse.videoMode < 2 ? tx >> 4 : tx >> 3);
    // A position outside the screen (a range a program set wider) draws nothing.
    if (mouse.savedRow < 0 || mouse.savedCol < 0 || mouse.savedCol >= bda::rw(bda::kColumns) ||
        mouse.savedRow > bda::rb(bda::kRows) + (IsEgaVga() ? 0 : 24))
        return;
    const uint8_t page = bda::rb(bda::kActivePage);
    if (mouse.cursorKind != 0) {
        const uint16_t port = bda::rw(bda::kCrtcAddress);
        const uint16_t offset = static_cast<uint16_t>(
            page * bda::rw(bda::kPageLength) + (mouse.savedCol + mouse.savedRow * bda::rw(bda::kColumns)) * 2);
        // CRTC registers 0Eh and 0Fh take the cursor position in characters, hence half the byte
        // offset. Row 2, column 5 on page 0 with 80 columns is byte 330, so 165 is written.
        IO_WriteB(port, 0x0E);
        IO_WriteB(static_cast<uint16_t>(port + 1), static_cast<uint8_t>((offset / 2) >> 8));
        IO_WriteB(port, 0x0F);
        IO_WriteB(static_cast<uint16_t>(port + 1), static_cast<uint8_t>((offset / 2) & 0xFF));
        return;
    }
    uint16_t cell = 0;
    ReadCharAttr(static_cast<uint16_t>(mouse.savedCol), static_cast<uint16_t>(mouse.savedRow), page, &cell);
    mouse.savedCells[0] = static_cast<uint8_t>(cell);
    mouse.savedCells[1] = static_cast<uint8_t>(cell >> 8);
    mouse.savedValid = true;
    // The low byte is the character and the high byte the attribute. Cell 0741h with textAnd 77FFh
    // and textXor 7700h becomes 7041h: same letter, colours swapped.
    const uint16_t shown = static_cast<uint16_t>((mouse.textAnd & cell) ^ mouse.textXor);
    WriteChar(static_cast<uint16_t>(mouse.savedCol), static_cast<uint16_t>(mouse.savedRow), page,
              static_cast<uint8_t>(shown), static_cast<uint8_t>(shown >> 8), true);
}

void DrawCursor() {
    if (mouse.hideLevel != 0 || mouse.drawingOff) return;
    INT10_SetCurMode();
    if (!CurMode) return;
    if (CurMode->kind == VGAMODE_TEXT) {
        DrawCursorText();
        return;
    }
    const uint32_t width = CurMode->screenWidth;
    mouse.clipRight = static_cast<int16_t>(width - 1);
    mouse.clipBottom = static_cast<int16_t>(CurMode->screenHeight - 1);
    // Mouse coordinates span 640 units on narrower screens: at width 320 the divisor is 2, so
    // position 400 lands on pixel 200. Width 0 is caught to avoid dividing by zero.
    const int32_t divisor = width == 0 ? 640 : (width <= 640 ? static_cast<int32_t>(640 / width) : 1);
    // The old pointer must go first, or its pixels would be saved as background.
    RestoreCursorBackground();
    SaveVgaRegisters();
    const int16_t gx = static_cast<int16_t>(MouseTrunc(mouse.posX) & mouse.granularityX);
    const int16_t gy = static_cast<int16_t>(MouseTrunc(mouse.posY) & mouse.granularityY);
    const int32_t x0 = static_cast<int16_t>(gx / divisor - mouse.hotSpotX);
    const int32_t y0 = static_cast<int16_t>(gy - mouse.hotSpotY);
    const ClipBox b = ClipCursorArea(x0, y0);
    ForEachVisible(b, [](int32_t x, int32_t y, uint32_t index, uint32_t) {
        uint8_t color = 0;
        INT10_GetPixel(static_cast<uint16_t>(x), static_cast<uint16_t>(y), mouse.displayPage, &color);
        mouse.savedCells[index] = color;
    });
    mouse.savedCol = static_cast<int16_t>(x0);
    mouse.savedRow = static_cast<int16_t>(y0);
    mouse.savedValid = true;
    const uint16_t* andMask = MouseAndMask();
    const uint16_t* xorMask = MouseXorMask();
    ForEachVisible(b, [&](int32_t x, int32_t y, uint32_t index, uint32_t row) {
        // Bit 15 is the leftmost mask column; with skipLeft 3 the first visible pixel uses bit 12.
        const uint32_t bit = 15u - static_cast<uint32_t>(b.skipLeft + (x - b.x1));
        // Screen and cursor bits combine as follows: 1 and 0 keep the pixel, 0 and 0 give colour
        // 0, 0 and 1 give colour 15, 1 and 1 invert its low four bits.
        uint8_t value = ((andMask[row] >> bit) & 1) ? mouse.savedCells[index] : 0;
        if ((xorMask[row] >> bit) & 1) value ^= 0x0F;
        INT10_PutPixel(static_cast<uint16_t>(x), static_cast<uint16_t>(y), mouse.displayPage, value);
    });
    RestoreVgaRegisters();
}
