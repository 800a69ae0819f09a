// The S3 Trio64 extension registers: CRTC 24h-6Bh (bank, display start and line width beyond the
// VGA bits, frame buffer and accelerator windows, hardware cursor, accelerator screen format,
// overflow bits) and sequencer 08h-15h (clock synthesizer).
#include "video/vga_s3.h"

#include "bios/int10.h"
#include "hardware/memory.h"
#include "video/vga.h"

static const uint32_t kKiB = 1024, kMiB = 1024 * 1024;
static const uint32_t kChain4Wrap = 256 * kKiB;

// CRTC 38h value that opens CRTC 35h; sequencer 08h value that opens sequencer 09h and up.
static const uint8_t kRegisterUnlock = 0x48, kPllUnlock = 0x06;

// Video memory sizes and the memory configuration code CRTC 36h reports for them.
static const struct {
    uint32_t below;  // chosen when the previous size is below this
    uint32_t size;
    uint8_t cr36;
} kMemoryConfigs[] = {
    {1 * kMiB, 512 * kKiB, 0xFA}, {2 * kMiB, 1 * kMiB, 0xDA}, {3 * kMiB, 2 * kMiB, 0x9A},
    {4 * kMiB, 3 * kMiB, 0x5A},   {0xFFFFFFFFu, 4 * kMiB, 0x1A},
};

static const uint32_t kClock0Hz = 25175000, kClock1Hz = 28322000;
static const uint32_t kReferenceKHz = 14318;

// ---- small helpers ----

// The bank is one number for reading and writing.
static uint32_t Bank() { return vga.bank.read; }
static void SetBank(uint32_t bank) {
    vga.bank.read = static_cast<uint8_t>(bank);
    vga.bank.write = static_cast<uint8_t>(bank);
    VGA_SetupHandlers();
}

static void SetStartBits(uint32_t mask, uint32_t bits) {
    vga.derived.start_address = (vga.derived.start_address & ~mask) | (bits & mask);
}

static void SetLineWidthBits(uint32_t mask, uint32_t bits) {
    if ((vga.derived.line_offset & mask) == (bits & mask)) return;
    vga.derived.line_offset = (vga.derived.line_offset & ~mask) | (bits & mask);
    VGA_CheckScanLength();
}

// Accelerator screen width by CRTC 50h bits 0, 6 and 7.
static uint32_t AccelWidth(uint8_t cr50) {
    switch (cr50 & 0xC1) {
    case 0x00: return 1024;
    case 0x01: return 1152;
    case 0x40: return 640;
    case 0x80: return 800;
    case 0xC0: return 1280;
    default: return 1024;
    }
}

// The frame buffer moves with CRTC 59h/5Ah. A window over guest RAM (where the legacy video
// window also lies) would hide memory the guest owns, so such a window is not mapped, nor is
// the accelerator window above it.
static void UpdateFrameBuffer() {
    const uint64_t start = static_cast<uint64_t>(vga.s3.lfb_window) << 16;
    if (start < MEM_RamSize()) {
        MEM_SetLFB(0, 0, nullptr, nullptr);
        return;
    }
    VGA_StartUpdateLFB();
}

// Pushes a cursor colour byte; the fourth write starts again at the first entry.
static void PushColor(uint8_t *stack, uint8_t &pos, uint8_t val) {
    if (pos >= 3) pos = 0;
    stack[pos++] = val;
}
// Reading past the three entries gives the one the next write fills.
static uint8_t PeekColor(const uint8_t *stack, uint8_t pos) { return stack[pos >= 3 ? 0 : pos]; }

// The 1 KiB cursor pattern must lie inside video memory; else only the low byte is kept.
static void SetCursorAddress(uint32_t addr) {
    vga.s3.cursor_addr = static_cast<uint16_t>((addr + 1) * kKiB > vga.vram_size ? addr & 0xFF : addr);
}

// ---- extended CRTC ----

void SVGA_S3_WriteCRTC(uint32_t reg, uint32_t val, uint32_t iolen) {
    auto &s3 = vga.s3;
    const uint8_t v = static_cast<uint8_t>(val);
    switch (reg) {
    case 0x31:  // memory configuration
        s3.cr31 = v;
        if (v & 0x08) {
            vga.vram_wrap = vga.vram_size;
            vga.derived.chain4_interleaved = false;
        } else {
            vga.vram_wrap = kChain4Wrap;
            vga.derived.chain4_interleaved = true;
        }
        SetStartBits(0x30000, static_cast<uint32_t>(v & 0x30) << 12);
        VGA_DetermineMode();
        VGA_SetupHandlers();
        break;
    case 0x35:  // bank bits 0-3, behind the register lock
        if (s3.lock1 != kRegisterUnlock) break;
        s3.cr35 = v & 0xF0;
        if ((Bank() & 0x0F) != (v & 0x0Fu)) SetBank((Bank() & ~0x0Fu) | (v & 0x0F));
        break;
    case 0x38: s3.lock1 = v; break;
    case 0x39: s3.lock2 = v; break;
    case 0x3A: s3.cr3a = v; break;
    case 0x40: s3.cr40 = v; break;
    case 0x41: s3.cr41 = v; break;
    case 0x43:  // line width bit 8
        s3.cr43 = v & 0xFB;
        SetLineWidthBits(0x100, static_cast<uint32_t>(v & 0x04) << 6);
        break;
    case 0x45:
        s3.cursor_mode = v;
        VGA_ActivateHardwareCursor();
        break;
    case 0x46: s3.cursor_x = static_cast<uint16_t>((s3.cursor_x & 0x00FF) | (v << 8)); break;
    case 0x47: s3.cursor_x = static_cast<uint16_t>((s3.cursor_x & 0xFF00) | v); break;
    case 0x48: s3.cursor_y = static_cast<uint16_t>((s3.cursor_y & 0x00FF) | (v << 8)); break;
    case 0x49: s3.cursor_y = static_cast<uint16_t>((s3.cursor_y & 0xFF00) | v); break;
    case 0x4A: PushColor(s3.fg_stack, s3.fg_pos, v); break;
    case 0x4B: PushColor(s3.bg_stack, s3.bg_pos, v); break;
    case 0x4C: SetCursorAddress((s3.cursor_addr & 0xFFu) | ((v & 0x0Fu) << 8)); break;
    case 0x4D: SetCursorAddress((s3.cursor_addr & 0xFF00u) | v); break;
    case 0x4E: s3.cursor_dx = v & 0x3F; break;
    case 0x4F: s3.cursor_dy = v & 0x3F; break;
    case 0x50:  // accelerator screen format
        s3.cr50 = v;
        switch (v & 0x30) {
        case 0x00: s3.accel_mode = VGAMODE_LIN8; break;
        case 0x10: s3.accel_mode = VGAMODE_LIN16; break;
        case 0x30: s3.accel_mode = VGAMODE_LIN32; break;
        default: break;
        }
        s3.accel_width = AccelWidth(v);
        break;
    case 0x51:  // display start bits 18-19, bank bits 4-5, line width bits 8-9
        s3.cr51 = v & 0xC0;
        SetStartBits(0xC0000, static_cast<uint32_t>(v & 0x03) << 18);
        if (((Bank() >> 4) & 3) != ((v >> 2) & 3u)) SetBank((Bank() & ~0x30u) | ((v & 0x0Cu) << 2));
        SetLineWidthBits(0x300, static_cast<uint32_t>(v & 0x30) << 4);
        break;
    case 0x52: s3.cr52 = v; break;
    case 0x53:  // extended memory control: accelerator registers in the A0000h window
        if (v == s3.ext_mem_control) break;
        s3.ext_mem_control = v;
        VGA_SetupHandlers();
        break;
    case 0x55: s3.cr55 = v; break;
    case 0x58: s3.cr58 = v; break;
    case 0x59:
        if (v == (s3.lfb_window >> 8)) break;
        s3.lfb_window = static_cast<uint16_t>((s3.lfb_window & 0x00FF) | (v << 8));
        UpdateFrameBuffer();
        break;
    case 0x5A:
        if (v == (s3.lfb_window & 0xFF)) break;
        s3.lfb_window = static_cast<uint16_t>((s3.lfb_window & 0xFF00) | v);
        UpdateFrameBuffer();
        break;
    case 0x5D: {
        const uint8_t old = s3.hor_overflow;
        s3.hor_overflow = v;
        if ((old ^ v) & 0x03) VGA_StartResize(50);
        break;
    }
    case 0x5E: {
        const uint8_t old = s3.ver_overflow;
        s3.ver_overflow = v;
        vga.derived.split_line = (vga.derived.split_line & 0x3FF) | (static_cast<uint32_t>(v & 0x40) << 4);
        if ((old ^ v) & 0x03) VGA_StartResize(50);
        break;
    }
    case 0x67:
        s3.misc_control2 = v;
        VGA_DetermineMode();
        break;
    case 0x69:  // display start bits 16-20 at once
        if ((v & 0x1Fu) != ((vga.derived.start_address >> 16) & 0x1F))
            vga.derived.start_address = (vga.derived.start_address & 0xFFFF) | (static_cast<uint32_t>(v & 0x1F) << 16);
        break;
    case 0x6A: SetBank(v & 0x7F); break;
    case 0x6B: s3.cr6b = v; break;
    default: break;  // 24h, 26h, 2Dh-30h, 36h, 37h, 42h and the rest are read-only or absent
    }
}

uint32_t SVGA_S3_ReadCRTC(uint32_t reg, uint32_t iolen) {
    auto &s3 = vga.s3;
    switch (reg) {
    case 0x24:
    case 0x26: return (vga.attr.index & 0x1F) | ((vga.attr.disabled & 1) ? 0x00 : 0x20);
    case 0x2D: return 0x88;  // chip id high
    case 0x2E: return 0x11;  // chip id low: Trio64
    case 0x2F: return 0x00;  // revision
    case 0x30: return 0xE1;  // chip id / revision
    case 0x31: return s3.cr31;
    case 0x35: return (Bank() & 0x0F) | s3.cr35;
    case 0x36: return s3.cr36;
    case 0x37: return 0x2B;
    case 0x38: return s3.lock1;
    case 0x39: return s3.lock2;
    case 0x3A: return s3.cr3a;
    case 0x40: return s3.cr40;
    case 0x41: return s3.cr41;
    case 0x42: return 0x0D;
    case 0x43: return s3.cr43 | ((vga.derived.line_offset >> 6) & 0x04);
    case 0x45:
        s3.fg_pos = 0;
        s3.bg_pos = 0;
        return s3.cursor_mode | 0xA0;
    case 0x46: return s3.cursor_x >> 8;
    case 0x47: return s3.cursor_x & 0xFF;
    case 0x48: return s3.cursor_y >> 8;
    case 0x49: return s3.cursor_y & 0xFF;
    case 0x4A: return PeekColor(s3.fg_stack, s3.fg_pos);
    case 0x4B: return PeekColor(s3.bg_stack, s3.bg_pos);
    case 0x50: return s3.cr50;
    case 0x51:
        return ((vga.derived.start_address >> 18) & 0x03) | ((Bank() & 0x30) >> 2) | ((vga.derived.line_offset >> 4) & 0x30) |
               s3.cr51;
    case 0x52: return s3.cr52;
    case 0x53: return s3.ext_mem_control;
    case 0x55: return s3.cr55;
    case 0x58: return s3.cr58;
    case 0x59: return s3.lfb_window >> 8;
    case 0x5A: return s3.lfb_window & 0xFF;
    case 0x5D: return s3.hor_overflow;
    case 0x5E: return s3.ver_overflow;
    case 0x67: return s3.misc_control2;
    case 0x69: return (vga.derived.start_address >> 16) & 0x1F;
    case 0x6A: return Bank() & 0x7F;
    case 0x6B: return s3.cr6b;
    default: return 0;  // includes the write-only cursor address and offsets 4Ch-4Fh
    }
}

// ---- extended sequencer ----

static uint8_t PackRN(uint8_t r, uint8_t n) { return static_cast<uint8_t>((r << 5) | n); }

void SVGA_S3_WriteSEQ(uint32_t reg, uint32_t val, uint32_t iolen) {
    auto &s3 = vga.s3;
    const uint8_t v = static_cast<uint8_t>(val);
    if (reg == 0x08) {
        s3.pll_lock = v;
        return;
    }
    if (s3.pll_lock != kPllUnlock) return;
    switch (reg) {
    case 0x10:
        s3.mclk.r = (v >> 5) & 7;
        s3.mclk.n = v & 0x1F;
        break;
    case 0x11: s3.mclk.m = v & 0x7F; break;
    case 0x12:
        s3.clk[3].r = (v >> 5) & 7;
        s3.clk[3].n = v & 0x1F;
        break;
    case 0x13: s3.clk[3].m = v & 0x7F; break;
    case 0x15:
        s3.pll_control = v;
        VGA_StartResize(50);
        break;
    default: break;
    }
}

uint32_t SVGA_S3_ReadSEQ(uint32_t reg, uint32_t iolen) {
    const auto &s3 = vga.s3;
    if (reg == 0x08) return s3.pll_lock;
    if (s3.pll_lock != kPllUnlock) return reg < 0x1B ? 0 : reg & 0xFF;
    switch (reg) {
    case 0x10: return PackRN(s3.mclk.r, s3.mclk.n);
    case 0x11: return s3.mclk.m;
    case 0x12: return PackRN(s3.clk[3].r, s3.clk[3].n);
    case 0x13: return s3.clk[3].m;
    case 0x15: return s3.pll_control;
    default: return 0;
    }
}

// ---- hooks ----

uint32_t SVGA_S3_GetClock() {
    const uint32_t select = (vga.misc_output >> 2) & 3;
    uint32_t clock;
    if (select == 0) {
        clock = kClock0Hz;
    } else if (select == 1) {
        clock = kClock1Hz;
    } else {
        const auto &c = vga.s3.clk[select];
        clock = 1000 * ((c.m * kReferenceKHz + 2 * kReferenceKHz) / ((c.n + 2u) << c.r));
    }
    if (vga.s3.pll_control & 0x10) clock >>= 1;
    return clock;
}

bool SVGA_S3_HWCursorActive() { return (vga.s3.cursor_mode & 1) != 0; }

// A mode needing exactly the whole video memory is refused, as the card's BIOS does.
bool SVGA_S3_AcceptsMode(uint32_t mode) { return VideoModeMemSize(static_cast<uint16_t>(mode)) < vga.vram_size; }

void SVGA_Setup_S3Trio() {
    svga.write_p3d5 = SVGA_S3_WriteCRTC;
    svga.read_p3d5 = SVGA_S3_ReadCRTC;
    svga.write_p3c5 = SVGA_S3_WriteSEQ;
    svga.read_p3c5 = SVGA_S3_ReadSEQ;
    svga.write_p3c0 = nullptr;
    svga.read_p3c1 = nullptr;
    svga.write_p3cf = nullptr;
    svga.read_p3cf = nullptr;
    svga.set_video_mode = nullptr;
    svga.determine_mode = nullptr;
    svga.set_clock = nullptr;
    svga.get_clock = SVGA_S3_GetClock;
    svga.hardware_cursor_active = SVGA_S3_HWCursorActive;
    svga.accepts_mode = SVGA_S3_AcceptsMode;

    if (vga.vram_size == 0) {
        vga.vram_size = 2 * kMiB;
        vga.s3.cr36 = 0x9A;
        return;
    }
    for (const auto &c : kMemoryConfigs)
        if (vga.vram_size < c.below) {
            vga.vram_size = c.size;
            vga.s3.cr36 = c.cr36;
            return;
        }
}
