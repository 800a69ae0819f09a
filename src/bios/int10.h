// Video BIOS: the mode tables and mode set, the INT 10h services, the video ROM with its fonts and
// tables, and the VESA extensions of the S3 machine.
#pragma once

#include <cstdint>

#include "hardware/memory.h"
#include "video/vga.h"

class Section;

constexpr uint32_t SPECIAL_HALF_CLOCK = 1;
constexpr uint32_t SPECIAL_LINE_DOUBLE = 2;
constexpr uint32_t SPECIAL_PIXEL_DOUBLE = 4;

struct VideoModeEntry {
    uint32_t mode;
    VGAModes kind;
    uint32_t screenWidth, screenHeight;
    uint32_t textColumns, textRows;
    uint32_t charWidth, charHeight;
    uint32_t pageCount;
    uint32_t memoryStart;
    uint32_t pageLength;
    uint32_t horizTotal, vertTotal;
    uint32_t horizDisplayEnd, vertDisplayEnd;
    uint32_t special;
};

struct Int10State {
    RealPt font8First, font8Second, font14, font16, font14Alternate, font16Alternate;
    RealPt staticFunctionality, videoSavePointers, videoParameterTable, secondarySavePointers;
    RealPt displayCombinationTable;
    RealPt vesaOemString, vesaModeList, vesaWaitRetrace, vesaSetWindow, pmInterface;
    uint16_t pmInterfaceSize, pmStartOffset, pmWindowOffset, pmPaletteOffset;
    uint16_t romUsed;
    uint16_t vesaCurrentMode;
    bool vesaNoLfb;   // linear frame buffer modes refused
    bool vesaOldVbe;  // VESA 1.2 reported, modes 120h and above hidden
};

extern Int10State int10;
extern const VideoModeEntry *CurMode;

// Code page 437 ROM fonts (bit 7 the leftmost dot) and their 9-dot replacement lists.
extern const uint8_t int10_font_08[256 * 8];
extern const uint8_t int10_font_14[256 * 14];
extern const uint8_t int10_font_16[256 * 16];
extern const uint8_t int10_font_14_alternate[20 * 15 + 1];
extern const uint8_t int10_font_16_alternate[19 * 17 + 1];

// Mode tables and mode setting.
bool INT10_SetVideoMode(uint16_t mode);
bool INT10_SetVideoMode_OTHER(uint16_t mode, bool clearmem);
void INT10_SetCurMode();
uint32_t VideoModeMemSize(uint16_t mode);
// The row the BIOS would use for a mode on this machine, without its text variant; null when none.
const VideoModeEntry *INT10_FindMode(uint16_t mode);
// Whether the frontend's output can hold the mode's picture.
bool INT10_ModeFitsOutput(const VideoModeEntry &m);
bool INT10_IsTextMode(const VideoModeEntry &m);

// Video ROM, fonts and parameter tables.
void INT10_SetupRomMemory();
void INT10_SetupRomMemoryChecksum();
void INT10_ReloadRomFonts();
uint16_t INT10_SetupVideoParameterTable(PhysPt basepos);
void INT10_SetupBasicVideoParameterTable();
void INT10_LoadFont(PhysPt font, bool reload, uint16_t count, uint16_t offset, uint8_t map, uint8_t height);
void INT10_ReloadFont();
// The 64-byte parameter table entry of a mode row (VGA or EGA layout).
void INT10_BuildParameterEntry(const VideoModeEntry &m, bool vga_machine, uint8_t entry[64]);

// Character and pixel output.
void INT10_SetCursorShape(uint8_t first, uint8_t last);
void INT10_SetCursorPos(uint8_t row, uint8_t col, uint8_t page);
void INT10_SetActivePage(uint8_t page);
void INT10_ScrollWindow(uint8_t rul, uint8_t cul, uint8_t rlr, uint8_t clr, int8_t nlines, uint8_t attr,
                        uint8_t page);
// One cell by column and row, as the mouse pointer reads and writes it.
void ReadCharAttr(uint16_t col, uint16_t row, uint8_t page, uint16_t *result);
void WriteChar(uint16_t col, uint16_t row, uint8_t page, uint8_t chr, uint8_t attr, bool useattr);
void INT10_ReadCharAttr(uint16_t *result, uint8_t page);
void INT10_WriteChar(uint8_t chr, uint8_t attr, uint8_t page, uint16_t count, bool showattr);
void INT10_TeletypeOutputAttr(uint8_t chr, uint8_t attr, bool useattr, uint8_t page);
// Sees every character of the teletype (DOS's console output goes through it too), for a
// transcript outside the machine; null for none.
using INT10_TeletypeTap = void (*)(uint8_t chr);
void INT10_SetTeletypeTap(INT10_TeletypeTap tap);
void INT10_TeletypeOutputAttr(uint8_t chr, uint8_t attr, bool useattr);
void INT10_TeletypeOutput(uint8_t chr, uint8_t attr);
void INT10_WriteString(uint8_t row, uint8_t col, uint8_t flag, uint8_t attr, LinearPt string, uint16_t count,
                       uint8_t page);
void INT10_PutPixel(uint16_t x, uint16_t y, uint8_t page, uint8_t color);
void INT10_GetPixel(uint16_t x, uint16_t y, uint8_t page, uint8_t *color);

// Palette and DAC.
void INT10_SetSinglePaletteRegister(uint8_t reg, uint8_t val);
void INT10_SetOverscanBorderColor(uint8_t val);
void INT10_SetAllPaletteRegisters(LinearPt data);
void INT10_ToggleBlinkingBit(uint8_t state);
void INT10_GetSinglePaletteRegister(uint8_t reg, uint8_t *val);
void INT10_GetOverscanBorderColor(uint8_t *val);
void INT10_GetAllPaletteRegisters(LinearPt data);
void INT10_SetSingleDACRegister(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
void INT10_GetSingleDACRegister(uint8_t index, uint8_t *red, uint8_t *green, uint8_t *blue);
void INT10_SetDACBlock(uint16_t index, uint16_t count, LinearPt data);
void INT10_GetDACBlock(uint16_t index, uint16_t count, LinearPt data);
void INT10_SelectDACPage(uint8_t function, uint8_t mode);
void INT10_GetDACPage(uint8_t *mode, uint8_t *page);
void INT10_SetPelMask(uint8_t mask);
void INT10_GetPelMask(uint8_t *mask);
void INT10_PerformGrayScaleSumming(uint16_t start_reg, uint16_t count);
void INT10_SetBackgroundBorder(uint8_t val);
void INT10_SetColorSelect(uint8_t val);

// Video state and information.
void INT10_DisplayCombinationCode(uint16_t *dcc, bool set);
void INT10_GetFuncStateInformation(LinearPt save);
uint32_t INT10_VideoState_GetSize(uint16_t state);
bool INT10_VideoState_Save(uint16_t state, RealPt buffer);
bool INT10_VideoState_Restore(uint16_t state, RealPt buffer);
void INT10_EGA_RIL_ReadRegister(uint8_t *bl, uint16_t dx);
void INT10_EGA_RIL_WriteRegister(uint8_t *bl, uint8_t bh, uint16_t dx);
void INT10_EGA_RIL_ReadRegisterRange(uint8_t ch, uint8_t cl, uint16_t dx, RealPt dst);
void INT10_EGA_RIL_WriteRegisterRange(uint8_t ch, uint8_t cl, uint16_t dx, RealPt src);
void INT10_EGA_RIL_ReadRegisterSet(uint16_t cx, RealPt tbl);
void INT10_EGA_RIL_WriteRegisterSet(uint16_t cx, RealPt tbl);
RealPt INT10_EGA_RIL_GetVersionPt();

// VESA extensions (S3 machine).
void INT10_SetupVESA();
uint8_t VESA_GetSVGAInformation(uint16_t seg, uint16_t off);
uint8_t VESA_GetSVGAModeInformation(uint16_t mode, uint16_t seg, uint16_t off);
uint8_t VESA_SetSVGAMode(uint16_t mode);
uint8_t VESA_GetSVGAMode(uint16_t *mode);
uint8_t VESA_SetCPUWindow(uint8_t window, uint8_t address);
uint8_t VESA_GetCPUWindow(uint8_t window, uint16_t *address);
uint8_t VESA_ScanLineLength(uint8_t subcall, uint16_t val, uint16_t *bytes, uint16_t *pixels, uint16_t *lines);
uint8_t VESA_SetDisplayStart(uint16_t x, uint16_t y, bool wait);
uint8_t VESA_GetDisplayStart(uint16_t *x, uint16_t *y);
uint8_t VESA_SetPalette(LinearPt data, uint32_t index, uint32_t count, bool wait);
uint8_t VESA_GetPalette(LinearPt data, uint32_t index, uint32_t count);

uint32_t INT10_Handler();
void INT10_Init(Section *sec);
