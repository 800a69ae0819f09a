// The display adapter as a whole: its state, the colour-expansion tables, the set-up, the
// change of drawing mode with its delayed display re-set-up, the mode decision from the
// registers and the dot-clock synthesizer search.
#include "video/vga.h"

#include "hardware/pic.h"
#include "machine/karvel.h"
#include "machine/setup.h"
#include "video/vga_paradise.h"
#include "video/vga_s3.h"
#include "video/vga_tseng.h"
#include "video/vga_xga.h"

VGA_State vga;
SVGA_Hooks svga;
VGA_Window vga_window;

uint32_t CGA_2_Table[16];
uint32_t CGA_4_Table[256];
uint32_t CGA_4_HiRes_Table[256];
uint32_t TXT_Font_Table[16];
uint32_t TXT_FG_Table[16];
uint32_t TXT_BG_Table[16];
uint32_t ExpandTable[256];
uint32_t FillTable[16];
uint32_t Expand16Table[4][16];

// Replaces whatever delay the caller asked for.
static const uint32_t kResizeDelayNoMode = 5;  // ms while no mode is set
// Clock synthesizer: reference 14318 kHz, VCO range 180000 to 360000 kHz.
static const uint32_t kClockRefKHz = 14318;
// The range tests in VGA_SetClock use one unsigned subtraction: a value below the minimum wraps to
// a huge number and fails the same comparison as one above it. Minimum plus range is therefore the
// highest accepted value, here 359999.
static const uint32_t kClockVcoMin = 180000;
static const uint32_t kClockVcoRange = 179999;
// Products from 21477 to 1854180 round to multipliers m from 2 to 129, so the stored m - 2 stays
// within seven bits.
static const uint32_t kClockMinProduct = 21477;
static const uint32_t kClockProductRange = 1832703;

// ---- Modes and the display re-set-up.

void VGA_StartResize(uint32_t delay_ms) {
    // A request made while one is pending is dropped, so VGA_SetModeNow cannot shorten a 50 ms
    // wait that is already running.
    if (vga.draw.resize_pending) return;
    vga.draw.resize_pending = true;
    // This also overrides a delay of zero, so without a mode the set-up always goes through the
    // event queue.
    if (vga.mode == VGAMODE_NONE) delay_ms = kResizeDelayNoMode;
    if (delay_ms == 0)
        VGA_SetupDrawing(0);
    else
        PIC_AddEvent(VGA_SetupDrawing, static_cast<float>(delay_ms));
}

// The memory handlers follow the new mode at once, while the display follows 50 ms later. The mode
// must be stored first, because VGA_StartResize looks at it to choose the delay.
void VGA_SetMode(VGAModes mode) {
    if (vga.mode == mode) return;
    vga.mode = mode;
    VGA_SetupHandlers();
    VGA_StartResize(50);
}

void VGA_SetModeNow(VGAModes mode) {
    if (vga.mode == mode) return;
    vga.mode = mode;
    VGA_SetupHandlers();
    VGA_StartResize(0);
}

void VGA_DetermineMode() {
    if (svga.determine_mode) {
        svga.determine_mode();
        return;
    }
    VGAModes mode = vga.mode;
    // The high four bits choose the colour depth. Zero leaves the choice to the standard attribute
    // and graphics registers, tested in order: text wins over everything, then 256 colours, then
    // the CGA layouts. For example, attribute mode 41h with graphics mode 40h on a VGA gives
    // VGAMODE_VGA, or VGAMODE_LIN8 if bit 3 of cr31 is set.
    switch (vga.s3.misc_control2 >> 4) {
    case 0:
        if (!(vga.attr.mode_control & 0x01)) {
            mode = VGAMODE_TEXT;
        } else if (machine == MACHINE_VGA && (vga.gfx.mode & 0x40)) {
            mode = (vga.s3.cr31 & 0x08) ? VGAMODE_LIN8 : VGAMODE_VGA;
        } else if (vga.gfx.mode & 0x20) {
            mode = VGAMODE_CGA4;
        } else if ((vga.gfx.miscellaneous & 0x0C) == 0x0C) {
            mode = VGAMODE_CGA2;
        } else {
            mode = (vga.s3.cr31 & 0x08) ? VGAMODE_LIN4 : VGAMODE_EGA;
        }
        break;
    case 1: mode = VGAMODE_LIN8; break;
    case 3: mode = VGAMODE_LIN15; break;
    case 5: mode = VGAMODE_LIN16; break;
    case 13: mode = VGAMODE_LIN32; break;
    default: return;  // an unlisted colour depth keeps the mode
    }
    VGA_SetMode(mode);
}

// Finds r, n and m so that 14318 * m / (n << r) comes closest to the target in kHz. For 25175, r
// is 3 (25175 * 8 = 201400) and only n from 3 to 9 stay within the product limit. n = 9 with m =
// 127 gives 25255, an error of 80, so the registers receive r 3, n 7 and m 125.
void VGA_SetClock(uint32_t which, uint32_t target) {
    if (svga.set_clock) {
        svga.set_clock(which, target);
        return;
    }
    which &= 3;
    uint32_t r = 0;
    for (; r < 4; r++) {
        if ((target << r) - kClockVcoMin <= kClockVcoRange) break;
    }
    uint32_t best_err = target, best_n = 3, best_m = 3;
    for (uint32_t n = 3; n <= 33; n++) {
        const uint32_t v = (target * n) << r;
        if (v - kClockMinProduct > kClockProductRange) continue;
        // Adding half the reference rounds to the nearest multiplier instead of down.
        const uint32_t m = (v + kClockRefKHz / 2) / kClockRefKHz;
        const uint32_t f = (kClockRefKHz * m) / (n << r);
        const uint32_t err = target > f ? target - f : f - target;
        // The strict comparison keeps the smallest n when several give the same error.
        if (err < best_err) {
            best_err = err;
            best_n = n;
            best_m = m;
        }
    }
    vga.s3.clk[which].r = static_cast<uint8_t>(r);
    vga.s3.clk[which].n = static_cast<uint8_t>(best_n - 2);
    vga.s3.clk[which].m = static_cast<uint8_t>(best_m - 2);
    VGA_StartResize(50);
}

// ---- Colour-expansion tables.

void VGA_SetCGA2Table(uint8_t c0, uint8_t c1) {
    const uint8_t c[2] = {c0, c1};
    for (uint32_t i = 0; i < 16; i++) {
        // The highest bit is the leftmost pixel and lands in the lowest byte: with colours 0 and
        // 1, entry 8 is 00000001h. The cast keeps a colour of 80h or more from overflowing a
        // signed int when shifted by 24.
        CGA_2_Table[i] = c[(i >> 3) & 1] | (c[(i >> 2) & 1] << 8) | (c[(i >> 1) & 1] << 16) |
                         (static_cast<uint32_t>(c[i & 1]) << 24);
    }
}

void VGA_SetCGA4Table(uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3) {
    const uint8_t c[4] = {c0, c1, c2, c3};
    for (uint32_t i = 0; i < 256; i++) {
        CGA_4_Table[i] = c[(i >> 6) & 3] | (c[(i >> 4) & 3] << 8) | (c[(i >> 2) & 3] << 16) |
                         (static_cast<uint32_t>(c[i & 3]) << 24);
        uint32_t hires = 0;
        for (uint32_t k = 0; k < 4; k++) {
            // Here a pixel's two bits lie four apart, the high one in the upper nibble, whereas
            // CGA_4_Table takes adjacent pairs. With colours 0 to 3, entry 82h becomes 00010002h.
            const uint32_t index = 2 * ((i >> (7 - k)) & 1) + ((i >> (3 - k)) & 1);
            hires |= static_cast<uint32_t>(c[index]) << (8 * k);
        }
        CGA_4_HiRes_Table[i] = hires;
    }
}

static void VGA_FillTables() {
    VGA_SetCGA2Table(0, 1);
    VGA_SetCGA4Table(0, 1, 2, 3);
    for (uint32_t i = 0; i < 16; i++) {
        uint32_t mask = 0;
        // Bit 3 is the leftmost pixel here, while FillTable below maps bit 0 to the lowest byte,
        // in plane order. Entry 1 is FF000000h in this table and 000000FFh in FillTable.
        for (uint32_t k = 0; k < 4; k++)
            if (i & (8u >> k)) mask |= 0xFFu << (8 * k);
        TXT_Font_Table[i] = mask;
        TXT_FG_Table[i] = i * 0x01010101u;
        TXT_BG_Table[i] = i * 0x01010101u;
        uint32_t fill = 0;
        for (uint32_t k = 0; k < 4; k++)
            if (i & (1u << k)) fill |= 0xFFu << (8 * k);
        FillTable[i] = fill;
    }
    for (uint32_t i = 0; i < 256; i++) ExpandTable[i] = i * 0x01010101u;
    for (uint32_t j = 0; j < 4; j++) {
        for (uint32_t n = 0; n < 16; n++) {
            uint32_t v = 0;
            for (uint32_t k = 0; k < 4; k++)
                if (n & (8u >> k)) v |= (1u << j) << (8 * k);
            Expand16Table[j][n] = v;
        }
    }
}

// ---- Set-up.

static void SVGA_ChipSetup() {
    switch (svgaCard) {
    case SVGA_CHIP_S3_TRIO64: SVGA_Setup_S3Trio(); break;
    case SVGA_CHIP_ET4000: SVGA_Setup_TsengET4K(); break;
    case SVGA_CHIP_ET3000: SVGA_Setup_TsengET3K(); break;
    case SVGA_CHIP_PVGA1A: SVGA_Setup_ParadisePVGA1A(); break;
    default:
        vga.vram_size = VGA_DEFAULT_VRAM;
        vga.vram_wrap = VGA_DEFAULT_VRAM;
        break;
    }
    // Covers a chip set-up that leaves the size at zero.
    if (vga.vram_size == 0) vga.vram_size = VGA_DEFAULT_VRAM;
}

void SVGA_Setup_Driver() {
    // Cleared first, so a hook the new chip does not set falls back to standard behaviour instead
    // of keeping the previous chip's function.
    svga = SVGA_Hooks{};
    SVGA_ChipSetup();
}

void VGA_Init(Section* sec) {
    svga = SVGA_Hooks{};
    vga.mode = VGAMODE_NONE;
    // A flag left set would make VGA_StartResize drop every later request.
    vga.draw.resize_pending = false;
    vga.draw.lines_drawn = ~0u;
    vga.draw.parts_pending = 0;
    // The chip fixes the video memory and starts its registers at zero: a machine built before
    // in the same process (a core restarted with another machine type) passes nothing on.
    vga.vram_size = 0;
    vga.s3 = VGA_S3{};
    SVGA_ChipSetup();
    VGA_SetupMemory(sec);
    VGA_SetupMisc();
    VGA_SetupDAC();
    VGA_SetupGFX();
    VGA_SetupSEQ();
    VGA_SetupAttr();
    VGA_SetupOther();
    VGA_SetupXGA();
    // Needs the chip's hooks in place, since set_clock may take over. Without that hook, the first
    // call queues the display set-up after 5 ms, as no mode is set, and the second finds it
    // pending.
    VGA_SetClock(0, 25175);
    VGA_SetClock(1, 28322);
    VGA_FillTables();
    VGA_StartFrameTimer();
}
