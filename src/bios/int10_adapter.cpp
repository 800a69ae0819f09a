// The adapter fields the video BIOS reaches directly and the chip hooks it calls; everything else
// goes through the ports.
#include <cstring>

#include "bios/int10_internal.h"
#include "video/vga.h"

// Thin accessors between the video BIOS and the adapter's state: they read or set fields of the
// shared vga structure, forward clock and palette calls, and call the chip hooks in svga. The
// hooks are optional, so the functions that use them check for null first.
VGAModes INT10_AdapterMode() { return vga.mode; }

void INT10_AdapterModeSetFields() {
    vga.derived.chain4_interleaved = true;  // the compatible chain-4 addressing of a real VGA
    vga.derived.pixel_panning = 0;
}

void INT10_AdapterClearMemory() {
    // Either buffer may be absent, so each is checked on its own. The pixel cache takes two bytes
    // for each byte of video memory.
    if (vga.vram) std::memset(vga.vram, 0, vga.vram_size);
    if (vga.pixel_cache) std::memset(vga.pixel_cache, 0, vga.vram_size * 2);
}

uint32_t INT10_AdapterMemorySize() { return vga.vram_size; }
uint32_t INT10_AdapterScanLength() { return vga.derived.line_offset; }
void INT10_AdapterSetScanLength(uint32_t units) {
    vga.derived.line_offset = units;
    VGA_CheckScanLength();
}
uint32_t INT10_AdapterDisplayStart() { return vga.derived.start_address; }
void INT10_AdapterSetDisplayStart(uint32_t start) { vga.derived.start_address = start; }

bool INT10_AdapterHasAcceptsMode() { return svga.accepts_mode != nullptr; }
// Without a hook each mode counts as accepted; INT10_AdapterHasAcceptsMode tells that case apart.
bool INT10_AdapterAcceptsMode(uint16_t mode) { return !svga.accepts_mode || svga.accepts_mode(mode); }

void INT10_AdapterFinishMode(uint16_t crtc, const INT10_ModeExtra &extra) {
    if (!svga.set_video_mode) return;
    // This is a local, so the hook may use the pointer only during the call.
    VGA_ModeExtraData data = {extra.ver_overflow, extra.hor_overflow, extra.offset,
                              extra.modeNo,       extra.htotal,       extra.vtotal};
    svga.set_video_mode(crtc, &data);
}

void INT10_AdapterSetClock(uint32_t slot, uint32_t khz) { VGA_SetClock(slot, khz); }
void INT10_AdapterDacSetEntry(uint8_t entry, uint8_t red, uint8_t green, uint8_t blue) {
    VGA_DAC_SetEntry(entry, red, green, blue);
}
void INT10_AdapterDacCombineColor(uint8_t slot, uint8_t entry) { VGA_DAC_CombineColor(slot, entry); }
void INT10_AdapterHercPalette() { Herc_Palette(); }
