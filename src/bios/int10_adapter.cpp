// The adapter fields the video BIOS reaches directly and the chip hooks it calls. Until the
// adapter exposes them these are kept here: a plain VGA's 256 KB, an S3's 4 MB.
#include "bios/int10_internal.h"
#include "video/vga.h"

static struct {
    uint32_t scanLength;
    uint32_t displayStart;
} adapter;

VGAModes INT10_AdapterMode() { return CurMode ? CurMode->kind : VGAMODE_NONE; }
void INT10_AdapterModeSetFields() {}
void INT10_AdapterClearMemory() {}
uint32_t INT10_AdapterMemorySize() {
    if (machine != MACHINE_VGA) return 256 * 1024;
    switch (svgaCard) {
    case SVGA_CHIP_S3_TRIO64: return 4 * 1024 * 1024;
    case SVGA_CHIP_ET4000: return 1024 * 1024;
    case SVGA_CHIP_ET3000: return 512 * 1024;
    case SVGA_CHIP_PVGA1A: return 512 * 1024;
    default: return 256 * 1024;
    }
}
uint32_t INT10_AdapterScanLength() { return adapter.scanLength; }
void INT10_AdapterSetScanLength(uint32_t units) { adapter.scanLength = units; }
uint32_t INT10_AdapterDisplayStart() { return adapter.displayStart; }
void INT10_AdapterSetDisplayStart(uint32_t start) { adapter.displayStart = start; }
bool INT10_AdapterHasAcceptsMode() { return machine == MACHINE_VGA && svgaCard != SVGA_CHIP_NONE; }
bool INT10_AdapterAcceptsMode(uint16_t mode) { return VideoModeMemSize(mode) <= INT10_AdapterMemorySize(); }
void INT10_AdapterFinishMode(uint16_t, const INT10_ModeExtra &) {}
void INT10_AdapterSetClock(uint32_t, uint32_t) {}
void INT10_AdapterDacSetEntry(uint8_t entry, uint8_t red, uint8_t green, uint8_t blue) {
    IO_WriteB(kVgaDacWriteIndex, entry);
    IO_WriteB(kVgaDacData, red);
    IO_WriteB(kVgaDacData, green);
    IO_WriteB(kVgaDacData, blue);
}
void INT10_AdapterDacCombineColor(uint8_t slot, uint8_t entry) { VGA_DAC_CombineColor(slot, entry); }
void INT10_AdapterHercPalette() { Herc_Palette(); }
