// The Paradise PVGA1A: graphics-controller registers 09h-0Fh. 09h-0Eh open only while 0Fh holds
// 5 in its low bits; the single bank in 09h moves in 4 KiB steps unless 0Bh bit 3 asks for
// separate banks.
#include "video/vga_paradise.h"

#include "bios/int10.h"
#include "hardware/inout.h"
#include "video/vga.h"
#include "video/vga_tseng.h"

static const uint32_t kKiB = 1024;
static const uint32_t kBankGranularity = 4 * kKiB;
static const uint32_t kChain4Wrap = 256 * kKiB;
static const uint32_t kPortGfxIndex = 0x3CE, kPortGfxData = 0x3CF;
static const uint32_t kUnlockValue = 5, kUnlockMask = 7;
static const uint32_t kPr1DualBanks = 0x08;

static const uint32_t kClocksKHz[4] = {25175, 28322, 32400, 35900};

SVGA_PVGA1A_State pvga1a;

static bool Unlocked() { return (pvga1a.pr5 & kUnlockMask) == kUnlockValue; }

// One bank for reading and writing from 09h, unless separate banks are selected.
static void ApplySingleBank() {
    if (pvga1a.pr1 & kPr1DualBanks) return;
    vga.bank.size = kBankGranularity;
    vga.bank.read = static_cast<uint8_t>(pvga1a.pr0a);
    vga.bank.write = static_cast<uint8_t>(pvga1a.pr0a);
    VGA_SetupHandlers();
}

void write_p3cf_pvga1a(uint32_t reg, uint32_t val, uint32_t iolen) {
    if (reg != 0x0F && !Unlocked()) return;
    switch (reg) {
    case 0x09:
        pvga1a.pr0a = val;
        ApplySingleBank();
        break;
    case 0x0A:
        pvga1a.pr0b = val;
        ApplySingleBank();
        break;
    case 0x0B:
        pvga1a.pr1 = (pvga1a.pr1 & ~kPr1DualBanks) | (val & kPr1DualBanks);
        ApplySingleBank();
        break;
    case 0x0C: pvga1a.pr2 = val; break;
    case 0x0D:  // display start and cursor address bits 16-17 from bits 3-4
        pvga1a.pr3 = val;
        vga.derived.start_address = (vga.derived.start_address & 0xFFFF) | ((val & 0x18) << 13);
        vga.derived.cursor_address = (vga.derived.cursor_address & 0xFFFF) | ((val & 0x18) << 13);
        break;
    case 0x0E: pvga1a.pr4 = val; break;
    case 0x0F: pvga1a.pr5 = val; break;
    default: break;
    }
}

uint32_t read_p3cf_pvga1a(uint32_t reg, uint32_t iolen) {
    if (reg != 0x0F && !Unlocked()) return 0;
    switch (reg) {
    case 0x09: return pvga1a.pr0a;
    case 0x0A: return pvga1a.pr0b;
    case 0x0B: return pvga1a.pr1;
    case 0x0C: return pvga1a.pr2;
    case 0x0D: return pvga1a.pr3;
    case 0x0E: return pvga1a.pr4;
    case 0x0F: return pvga1a.pr5;
    default: return 0;
    }
}

static void WriteGfx(uint8_t index, uint8_t val) {
    IO_WriteB(kPortGfxIndex, index);
    IO_WriteB(kPortGfxData, val);
}

static uint8_t ReadGfx(uint8_t index) {
    IO_WriteB(kPortGfxIndex, index);
    return IO_ReadB(kPortGfxData);
}

void FinishSetMode_PVGA1A(uint32_t crtc_base, VGA_ModeExtraData *modeData) {
    pvga1a.bios_mode = modeData->mode_number;
    // Opens the registers for the reset and closes them again if they were closed.
    const uint8_t saved_lock = ReadGfx(0x0F);
    WriteGfx(0x0F, kUnlockValue);
    WriteGfx(0x09, 0);
    WriteGfx(0x0A, 0);
    WriteGfx(0x0B, ReadGfx(0x0B) & 0xF7);
    WriteGfx(0x0C, 0);
    WriteGfx(0x0D, 0);
    WriteGfx(0x0E, 0);
    WriteGfx(0x0F, saved_lock);
    if (svga.determine_mode) svga.determine_mode();
    if (vga.mode == VGAMODE_VGA) {
        vga.derived.chain4_interleaved = true;
        vga.vram_wrap = kChain4Wrap;
    } else {
        vga.derived.chain4_interleaved = false;
        vga.vram_wrap = vga.vram_size;
    }
    VGA_SetupHandlers();
}

void DetermineMode_PVGA1A() { SVGA_DetermineModeByBiosMode(pvga1a.bios_mode); }

void SetClock_PVGA1A(uint32_t which, uint32_t target) {
    if (which >= 4) return;
    pvga1a.clocks[which] = target * 1000;
    VGA_StartResize(50);
}

uint32_t GetClock_PVGA1A() { return pvga1a.clocks[(vga.misc_output >> 2) & 3]; }

// A mode needing exactly the whole video memory is refused, as the card's BIOS does.
bool AcceptsMode_PVGA1A(uint32_t mode) { return VideoModeMemSize(static_cast<uint16_t>(mode)) < vga.vram_size; }

void SVGA_Setup_ParadisePVGA1A() {
    svga.write_p3cf = write_p3cf_pvga1a;
    svga.read_p3cf = read_p3cf_pvga1a;
    svga.set_video_mode = FinishSetMode_PVGA1A;
    svga.determine_mode = DetermineMode_PVGA1A;
    svga.set_clock = SetClock_PVGA1A;
    svga.get_clock = GetClock_PVGA1A;
    svga.accepts_mode = AcceptsMode_PVGA1A;

    // The extended registers start locked: a guest opens them with 5 in register 0Fh.
    pvga1a = SVGA_PVGA1A_State{};
    for (uint32_t i = 0; i < 4; ++i) VGA_SetClock(i, kClocksKHz[i]);

    if (vga.vram_size == 0) {
        vga.vram_size = 512 * kKiB;
        pvga1a.pr1 = 0x80;
    } else if (vga.vram_size < 512 * kKiB) {
        vga.vram_size = 256 * kKiB;
        pvga1a.pr1 = 0x40;
    } else if (vga.vram_size == 512 * kKiB) {
        pvga1a.pr1 = 0x80;
    } else {
        vga.vram_size = 1024 * kKiB;
        pvga1a.pr1 = 0xC0;
    }
}
