// The adapters before the EGA: the 6845 CRTC as the Hercules, CGA, Tandy and PCjr show it, the
// CGA mode and colour-select registers, the Hercules mode, configuration and status ports, the
// Tandy and PCjr video gate arrays with their palette and page registers, and the light pen.
// The registers decide the drawing mode and fill the colour-expansion tables; the timing and the
// drawing follow from the display set-up.
#include <cmath>
#include <cstring>

#include "bios/int10.h"
#include "hardware/inout.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "machine/hotkeys.h"
#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/support.h"
#include "video/vga.h"
#include "video/vga_other.h"

// Port handlers keep the guest's writes in the 6845, gate array and Hercules register blocks and
// derive from them the drawing mode, colour tables, line interleave and the display and CPU base
// pointers. VGA_SetupOther resets this state and registers the handlers the machine needs; on the
// EGA and VGA it stops after the reset. Mode changes come before the colour tables, which depend
// on vga.mode, and page changes run through VGA_ApplyLineMask and VGA_SetupHandlers. The hot keys
// change herc_pal and cga_comp, then run the same register code again.
static const uint32_t kFontStride = 32;  // bytes per character in the drawing font
static const uint32_t kResizeDelay = 50;
static const uint32_t kBankMask = 0x1FFF;  // one 8 KiB interleave bank
// Without interleaving a line still stays inside the 64 KiB the gate array addresses, so no
// register value can make the drawing read past the adapter's memory.
static const uint32_t kFlatMask = 0xFFFF;
static const uint32_t kPageBytes = 16 * 1024;
// Page 7 begins at 1C000h, the last 16 KiB of the first 128 KiB of main memory.
static const uint32_t kPcjrDefaultPage = 7;
static const uint32_t kHercUpperPage = 0x8000;

// Mode register bits shared by the CGA, Tandy and PCjr.
static const uint8_t kModeHiResText = 0x01;
static const uint8_t kModeGraphics = 0x02;
static const uint8_t kModeBurstOff = 0x04;
static const uint8_t kModeVideoOn = 0x08;
static const uint8_t kMode640Dots = 0x10;
static const uint8_t kModeBlink = 0x20;

// Hercules mode and configuration bits.
static const uint8_t kHercGraphics = 0x02;
static const uint8_t kHercUpper = 0x80;
static const uint8_t kHercAllowGraphics = 0x01;
static const uint8_t kHercAllowUpper = 0x02;

// The Hercules tints: DAC entries 7 (normal) and 15 (bright), 6-bit components.
static const uint8_t kHercTints[3][2][3] = {
    {{42, 42, 42}, {63, 63, 63}},  // white
    {{52, 32, 0}, {63, 52, 0}},    // amber
    {{0, 38, 0}, {0, 63, 0}},      // green
};

static const char* const kCompositeNames[3] = {"auto", "on", "off"};

// An index into kHercTints, 0 to 2.
uint8_t herc_pal = 0;
// 0 chooses composite by the mode register, 1 forces it on and 2 off, in the order of
// kCompositeNames.
uint8_t cga_comp = 0;

static inline bool IsTandy() { return machine == MACHINE_TANDY; }

// Emulated now, as the status and light-pen ports see it.
static inline double VGA_OtherFrameTime() { return PIC_EmulatedTime() - vga.draw.timing.frame_start; }

// ---- The 6845.

static void write_crtc_index_other(uint32_t port, uint32_t val, uint32_t iolen) {
    vga.crtc6845.index = static_cast<uint8_t>(val);
}

static uint32_t read_crtc_index_other(uint32_t port, uint32_t iolen) { return vga.crtc6845.index; }

// Stores a timing register; a change re-sets up the display.
static inline void Set6845Timing(uint8_t& reg, uint8_t v) {
    // Rewriting the same value must not disturb the display, so it ends here.
    if (reg == v) return;
    VGA_StartResize(kResizeDelay);
    reg = v;
}

static void write_crtc_data_other(uint32_t port, uint32_t val, uint32_t iolen) {
    VGA_Crtc6845& c = vga.crtc6845;
    const uint8_t v = static_cast<uint8_t>(val);
    // The start and cursor addresses are each assembled from two 8-bit registers: 12h to R12 and
    // 34h to R13 give 1234h. Each write keeps the other half, so between the two writes the
    // address is a mix of old and new.
    uint32_t& start = vga.derived.start_address;
    uint32_t& cursor = vga.derived.cursor_address;
    switch (c.index) {
    case 0x00: Set6845Timing(c.h_total, v); break;
    case 0x01: Set6845Timing(c.h_displayed, v); break;
    // The sync positions and widths are stored without asking for a new display set-up.
    case 0x02: c.h_sync_pos = v; break;
    case 0x03:
        c.h_sync_width = v & 0x0F;
        // The Tandy programs the vertical width in the high four bits; for the others it is fixed
        // at 16 lines.
        c.v_sync_width = IsTandy() ? (v >> 4) : 16;
        break;
    case 0x04: Set6845Timing(c.v_total, v); break;
    case 0x05: Set6845Timing(c.v_total_adjust, v); break;
    case 0x06: Set6845Timing(c.v_displayed, v); break;
    case 0x07: c.v_sync_pos = v; break;
    case 0x09: Set6845Timing(c.max_scanline, v & 0x1F); break;
    case 0x0A:
        c.cursor_start = v & 0x3F;
        vga.draw.cursor.start_line = v & 0x1F;
        // Bits 5 and 6 hold the cursor mode, and the value 01 turns it off: 20h hides it, while
        // 00h, 40h and 60h show it.
        vga.draw.cursor.enabled = !((v & 0x20) && !(v & 0x40));
        break;
    case 0x0B:
        c.cursor_end = v & 0x1F;
        vga.draw.cursor.end_line = v & 0x1F;
        break;
    // Six high bits, so the start address stays below 4000h; the cursor's high byte below takes
    // all eight.
    case 0x0C: start = ((start & 0xFF) | ((v & 0x3Fu) << 8)) & 0x3FFF; break;
    case 0x0D: start = ((start & 0xFF00) | v) & 0xFFFF; break;
    case 0x0E: cursor = (cursor & 0xFF) | (static_cast<uint32_t>(v) << 8); break;
    case 0x0F: cursor = (cursor & 0xFF00) | v; break;
    case 0x10: c.lightpen = static_cast<uint16_t>((c.lightpen & 0xFF) | ((v & 0x3F) << 8)); break;
    case 0x11: c.lightpen = static_cast<uint16_t>((c.lightpen & 0xFF00) | v); break;
    default: break;  // R8 and R18 and up do nothing
    }
}

static uint32_t read_crtc_data_other(uint32_t port, uint32_t iolen) {
    const VGA_Crtc6845& c = vga.crtc6845;
    const uint32_t start = vga.derived.start_address, cursor = vga.derived.cursor_address;
    switch (c.index) {
    case 0x00: return c.h_total;
    case 0x01: return c.h_displayed;
    case 0x02: return c.h_sync_pos;
    // Puts the register together again from its two halves: widths 5 and 2 read back as 25h. Other
    // machines return the horizontal part alone.
    case 0x03: return IsTandy() ? (c.h_sync_width | (c.v_sync_width << 4)) & 0xFF : c.h_sync_width;
    case 0x04: return c.v_total;
    case 0x05: return c.v_total_adjust;
    case 0x06: return c.v_displayed;
    case 0x07: return c.v_sync_pos;
    case 0x09: return c.max_scanline;
    case 0x0A: return c.cursor_start;
    case 0x0B: return c.cursor_end;
    case 0x0C: return (start >> 8) & 0xFF;
    case 0x0D: return start & 0xFF;
    case 0x0E: return (cursor >> 8) & 0xFF;
    case 0x0F: return cursor & 0xFF;
    case 0x10: return c.lightpen >> 8;
    case 0x11: return c.lightpen & 0xFF;
    default: return 0xFF;
    }
}

// ---- Light pen.

static void write_lightpen(uint32_t port, uint32_t val, uint32_t iolen) {
    VGA_Crtc6845& c = vga.crtc6845;
    // Port 3DBh clears the latch and 3DCh sets it. Once set, the position holds until it is
    // cleared, so a program can read the two halves without their changing in between.
    if (port == 0x3DB) {
        c.lightpen_latched = false;
        return;
    }
    if (c.lightpen_latched) return;
    const VGA_Timing& tm = vga.draw.timing;
    const double t = VGA_OtherFrameTime();
    const double period = tm.line_period;
    // The pen position counts two-byte words, so a row of 80 bytes has 40.
    const uint32_t k = vga.draw.row_step / 2;
    uint32_t pos = 0;
    // Without valid timing the position is 0, which also avoids dividing by a zero period or
    // display width.
    if (period > 0.0 && t >= 0.0 && tm.hdisplay_end > 0.0) {
        // Bounded before the conversions: a stopped frame timer leaves t growing.
        const double line = std::fmin(std::trunc(t / period), 131071.0);
        const double column = std::fmin(std::trunc(std::fmod(t, period) / tm.hdisplay_end * k), 65535.0);
        pos = k * (static_cast<uint32_t>(line) / 2) + static_cast<uint32_t>(column);
    }
    c.lightpen = static_cast<uint16_t>(pos);
    c.lightpen_latched = true;
}

// ---- CGA.

static void write_cga_color_select(uint8_t v) {
    // Kept even when the mode makes no use of it: write_cga_mode applies the stored value when
    // graphics are switched on.
    vga.gate_array.color_select = v;
    switch (vga.mode) {
    case VGAMODE_CGA16:
        cga16_color_select = v;
        update_cga16_color();
        break;
    case VGAMODE_TANDY2:
        // Two colours: a black background and the foreground from the low four bits, with the
        // border black too.
        VGA_SetCGA2Table(0, v & 0x0F);
        vga.attr.overscan_color = 0;
        break;
    case VGAMODE_TANDY4: {
        const uint8_t c = v & 0x0F;
        // Bit 4 selects the bright colours by adding 8. With 31h and the colour burst on, the
        // background is 1 and the other three are 11, 13 and 15.
        const uint8_t i = (v & 0x10) ? 8 : 0;
        if (vga.gate_array.mode_control & kModeBurstOff)
            VGA_SetCGA4Table(c, i + 3, i + 4, i + 7);
        else if (v & 0x20)
            VGA_SetCGA4Table(c, i + 3, i + 5, i + 7);
        else
            VGA_SetCGA4Table(c, i + 2, i + 4, i + 6);
        vga.attr.overscan_color = c;
        vga.gate_array.border_color = c;
        break;
    }
    default: break;
    }
}

static void write_cga_mode(uint8_t v) {
    const uint8_t old = vga.gate_array.mode_control;
    // Assigns the whole field, as the CGA has no second reason to blank; SetVideoOffBit does it
    // bit by bit for the PCjr.
    vga.attr.disabled = (v & kModeVideoOn) ? 0 : 1;
    vga.gate_array.mode_control = v;
    if (!(v & kModeGraphics)) {
        VGA_SetMode(VGAMODE_TANDY_TEXT);
    } else {
        bool composite;
        // At 320 dots composite is used just when forced on. At 640 dots the automatic setting
        // follows the colour burst: 1Ah selects the composite mode and 1Eh plain two-colour
        // graphics.
        if (!(v & kMode640Dots))
            composite = cga_comp == 1;
        else
            composite = cga_comp == 1 || (cga_comp == 0 && !(v & kModeBurstOff));
        if (composite)
            VGA_SetMode(VGAMODE_CGA16);
        else
            VGA_SetMode((v & kMode640Dots) ? VGAMODE_TANDY2 : VGAMODE_TANDY4);
        // The colour tables depend on the mode just chosen, so the stored colour select is applied
        // after it.
        write_cga_color_select(vga.gate_array.color_select);
    }
    VGA_SetBlinking(v & kModeBlink);
    // The dot clock follows bit 0: the geometry changes with it even when the mode does not.
    if ((old ^ v) & (kModeHiResText | kMode640Dots)) VGA_StartResize(kResizeDelay);
}

static void write_cga(uint32_t port, uint32_t val, uint32_t iolen) {
    const uint8_t v = static_cast<uint8_t>(val);
    if (port == 0x3D8)
        write_cga_mode(v);
    else
        write_cga_color_select(v);
}

void CGA_Composite_Mode(uint32_t mode) {
    cga_comp = static_cast<uint8_t>(mode);
    // Writing the stored mode register again repeats the composite choice under the new setting.
    // In text mode the choice waits for the next switch to graphics.
    if (vga.gate_array.mode_control & kModeGraphics) write_cga_mode(vga.gate_array.mode_control);
    update_cga16_color();
}

// ---- Tandy and PCjr.

static void VGA_ApplyLineMask() {
    VGA_GateArray& g = vga.gate_array;
    // Extended mode turns interleaving off, and lines are then addressed straight through 64 KiB.
    if (g.extended_mode & 1) {
        g.line_mask = 0;
        g.line_shift = 0;
        g.addr_mask = kFlatMask;
    } else if (g.mode_control & kModeGraphics) {
        g.line_mask |= 1;
        g.addr_mask = kBankMask;
        g.line_shift = 13;
    } else if (g.line_mask) {
        g.addr_mask = kBankMask;
        g.line_shift = 13;
    } else {
        g.line_shift = 0;
        g.addr_mask = kFlatMask;
    }
}

static void tandy_update_palette() {
    const VGA_GateArray& g = vga.gate_array;
    const uint8_t* pal = vga.attr.palette;
    switch (vga.mode) {
    case VGAMODE_TANDY4:
        if (IsTandy() && !(g.mode_control2 & 0x08)) {
            // The CGA-compatible four colours through the palette registers.
            const uint32_t i = (g.color_select & 0x10) ? 8 : 0;
            // p and p2 pick the same colour sets as write_cga_color_select. Without the bright
            // bit, the indexes are 3, 4, 7 with the burst off, 3, 5, 7 with bit 5 set, and 2, 4, 6
            // otherwise.
            const uint32_t p = ((g.color_select & 0x20) || (g.mode_control & kModeBurstOff)) ? 1 : 0;
            const uint32_t p2 = (g.mode_control & kModeBurstOff) ? 0 : p;
            // The mask register limits the palette index before the lookup; the background index
            // is not masked.
            const uint32_t m = g.palette_mask;
            VGA_SetCGA4Table(pal[g.color_select & 0x0F], pal[(i + p + 2) & m & 0x0F], pal[(i + p2 + 4) & m & 0x0F],
                             pal[(i + p + 6) & m & 0x0F]);
        } else {
            // On the PCjr, or with bit 3 of mode_control2 set, the four pixel values use the first
            // four palette registers directly.
            VGA_SetCGA4Table(pal[0], pal[1], pal[2], pal[3]);
        }
        break;
    case VGAMODE_TANDY2:
        // The Tandy's foreground is the palette register that the colour select names; the PCjr's
        // is always register 1.
        if (IsTandy())
            VGA_SetCGA2Table(pal[0], pal[g.color_select & 0x0F]);
        else
            VGA_SetCGA2Table(pal[0], pal[1]);
        break;
    default: break;
    }
}

// Sets the mode; between the 4- and 16-colour graphics the display is set up again at once.
static void VGA_SetTandyMode(VGAModes mode, VGAModes direct_from) {
    if (vga.mode == direct_from)
        VGA_SetModeNow(mode);
    else
        VGA_SetMode(mode);
}

static void TANDY_FindMode() {
    const VGA_GateArray& g = vga.gate_array;
    // Text mode fills no table in tandy_update_palette, so it returns before the call.
    if (!(g.mode_control & kModeGraphics)) {
        VGA_SetMode(VGAMODE_TANDY_TEXT);
        return;
    }
    // The order sets the priority: with 18h in mode_control2 the 16-colour bit wins over bit 3,
    // and both win over the 640-dot bit.
    if (g.mode_control2 & 0x10)
        VGA_SetTandyMode(VGAMODE_TANDY16, VGAMODE_TANDY4);
    else if (g.mode_control2 & 0x08)
        VGA_SetMode(VGAMODE_TANDY4);
    else if (g.mode_control & kMode640Dots)
        VGA_SetMode(VGAMODE_TANDY2);
    else
        VGA_SetTandyMode(VGAMODE_TANDY4, VGAMODE_TANDY16);
    // Must follow the mode change, because the table to fill is chosen by vga.mode.
    tandy_update_palette();
}

static void PCJr_FindMode() {
    const VGA_GateArray& g = vga.gate_array;
    if (!(g.mode_control & kModeGraphics)) {
        VGA_SetMode(VGAMODE_TANDY_TEXT);
        return;
    }
    // On the PCjr this bit of the mode register selects 16 colours, whereas TANDY_FindMode reads
    // it as the two-colour 640-dot mode.
    if (g.mode_control & kMode640Dots)
        VGA_SetTandyMode(VGAMODE_TANDY16, VGAMODE_TANDY4);
    else if (g.mode_control2 & 0x08)
        VGA_SetMode(VGAMODE_TANDY2);
    else
        VGA_SetTandyMode(VGAMODE_TANDY4, VGAMODE_TANDY16);
    tandy_update_palette();
}

// Bit 0 of attr.disabled means video off and bit 1 is the PCjr's blanking during palette access.
// Changing one must leave the other, or the picture would return while the second reason still
// holds.
static inline void SetVideoOffBit(uint8_t v) {
    if (v & kModeVideoOn)
        vga.attr.disabled &= ~1;
    else
        vga.attr.disabled |= 1;
}

static void write_tandy_reg(uint8_t v) {
    VGA_GateArray& g = vga.gate_array;
    switch (g.reg_index) {
    case 0x00:
        // The Tandy has its mode register at port 3D8h, so register 0 acts on the PCjr alone.
        if (machine != MACHINE_PCJR) break;
        g.mode_control = v;
        VGA_SetBlinking(v & kModeBlink);
        PCJr_FindMode();
        SetVideoOffBit(v);
        break;
    case 0x01:
        g.palette_mask = v;
        tandy_update_palette();
        break;
    case 0x02: g.border_color = v; break;
    case 0x03:
        g.mode_control2 = v;
        if (IsTandy())
            TANDY_FindMode();
        else
            PCJr_FindMode();
        break;
    case 0x05:
        g.extended_mode = v;
        // The line mask and then the mapping follow from the new value: VGA_SetupHandlers reads
        // bit 0 to choose between video memory and main memory on the Tandy.
        VGA_ApplyLineMask();
        VGA_SetupHandlers();
        break;
    default:
        // Sixteen palette registers of four bits each; a change refills the colour tables at once.
        if (g.reg_index >= 0x10 && g.reg_index <= 0x1F) {
            vga.attr.palette[g.reg_index - 0x10] = v & 0x0F;
            tandy_update_palette();
        }
        break;
    }
}

// Splits the page register: bits 3 to 5 are the CPU page, bits 0 to 2 the display page and bits 6
// and 7 the line mask. 4Ah gives CPU page 1, display page 2 and mask 1.
static void SetPageRegister(uint8_t v) {
    VGA_GateArray& g = vga.gate_array;
    g.cpu_page = (v >> 3) & 7;
    g.display_page = v & 7;
    // With bit 7 set the picture spans 32 KiB in four banks, so it must start on an even page: FFh
    // gives display page 6.
    if (v & 0x80) g.display_page &= ~1;
    g.line_mask = v >> 6;
}

static void write_tandy(uint32_t port, uint32_t val, uint32_t iolen) {
    VGA_GateArray& g = vga.gate_array;
    const uint8_t v = static_cast<uint8_t>(val);
    switch (port) {
    case 0x3D8:
        // Only six bits are stored, so the comparison uses the same six; a rewrite of the current
        // mode does not set the display up again.
        if ((v & 0x3F) == g.mode_control) return;
        g.mode_control = v & 0x3F;
        SetVideoOffBit(v);
        VGA_ApplyLineMask();
        VGA_SetBlinking(v & kModeBlink);
        TANDY_FindMode();
        VGA_StartResize(kResizeDelay);
        break;
    case 0x3D9:
        g.color_select = v;
        tandy_update_palette();
        break;
    case 0x3DA: g.reg_index = v; break;
    case 0x3DE: write_tandy_reg(v); break;
    case 0x3DF:
        // On the Tandy the base pointers are worked out from the pages in VGA_SetupHandlers, so it
        // has to run after the page register is taken apart.
        SetPageRegister(v);
        VGA_ApplyLineMask();
        VGA_SetupHandlers();
        break;
    default: break;
    }
}

static void write_pcjr(uint32_t port, uint32_t val, uint32_t iolen) {
    VGA_GateArray& g = vga.gate_array;
    const uint8_t v = static_cast<uint8_t>(val);
    if (port == 0x3DA) {
        // One port takes both the register number and its value, in turn; the flip-flop tells
        // which comes next, starting with the number.
        if (!g.pcjr_flipflop) {
            g.reg_index = v;
            // Addressing a palette register blanks the display until another register is addressed.
            if (v & 0x10)
                vga.attr.disabled |= 2;
            else
                vga.attr.disabled &= ~2;
            g.pcjr_flipflop = true;
        } else {
            write_tandy_reg(v);
            g.pcjr_flipflop = false;
        }
        return;
    }
    SetPageRegister(v);
    // VGA_SetupHandlers leaves the PCjr's bases alone, so they are set here, as 16 KiB pages from
    // the start of main memory.
    g.cpu_base = MemBase + g.cpu_page * kPageBytes;
    g.display_base = MemBase + g.display_page * kPageBytes;
    VGA_ApplyLineMask();
    VGA_SetupHandlers();
}

// ---- Hercules.

static void write_hercules(uint32_t port, uint32_t val, uint32_t iolen) {
    VGA_MonoRegs& m = vga.mono_regs;
    const uint8_t v = static_cast<uint8_t>(val);
    if (port == 0x3BF) {
        // Only a changed value needs a new window mapping.
        if (m.config == v) return;
        m.config = v;
        VGA_SetupHandlers();
        return;
    }
    // Graphics can be left at any time but entered only if the configuration allows it; the mode
    // is set just when the bit really changes.
    if ((m.mode & kHercGraphics) && !(v & kHercGraphics)) {
        m.mode &= ~kHercGraphics;
        VGA_SetMode(VGAMODE_HERC_TEXT);
    } else if (!(m.mode & kHercGraphics) && (v & kHercGraphics) && (m.config & kHercAllowGraphics)) {
        m.mode |= kHercGraphics;
        VGA_SetMode(VGAMODE_HERC_GFX);
    }
    // The upper page follows the same rule under its own configuration bit and moves the display
    // by 32 KiB.
    if ((m.mode & kHercUpper) && !(v & kHercUpper)) {
        m.mode &= ~kHercUpper;
        vga.gate_array.display_base = vga.vram;
    } else if (!(m.mode & kHercUpper) && (v & kHercUpper) && (m.config & kHercAllowUpper)) {
        m.mode |= kHercUpper;
        vga.gate_array.display_base = vga.vram + kHercUpperPage;
    }
    // Bits 1 and 7 keep what was decided above, and the rest come from the value written. With
    // configuration 0 and mode 08h, writing 8Ah leaves 08h.
    m.mode = (v & 0x7D) | (m.mode & 0x82);
    vga.draw.blink_enabled = (v & kModeBlink) ? 1 : 0;
}

static uint32_t read_herc_status(uint32_t port, uint32_t iolen) {
    const VGA_Timing& tm = vga.draw.timing;
    const double t = VGA_OtherFrameTime();
    // Bit 7 is low during vertical retrace and high outside it.
    uint8_t ret = (t >= tm.vretrace_start && t <= tm.vretrace_end) ? 0x72 : 0xF2;
    if (tm.line_period > 0.0) {
        const double p = std::fmod(t, tm.line_period);
        if (p >= tm.hretrace_start && p <= tm.hretrace_end) ret |= 0x01;
    }
    // Outside both retraces bit 3 is set as well, so a program waiting for picture dots sees them
    // during the display.
    if (ret == 0xF2) ret = 0xFA;
    return ret;
}

void Herc_Palette() {
    // An out-of-range choice leaves the two DAC entries as they are.
    if (herc_pal > 2) return;
    const uint8_t(&tint)[2][3] = kHercTints[herc_pal];
    VGA_DAC_SetEntry(0x07, tint[0][0], tint[0][1], tint[0][2]);
    VGA_DAC_SetEntry(0x0F, tint[1][0], tint[1][1], tint[1][2]);
}

// ---- Hot keys.

// Hot keys outlive the machine that registered them; each acts only on its own adapter.
static void CycleHercPal(bool pressed) {
    if (!pressed || machine != MACHINE_HERCULES) return;
    if (++herc_pal > 2) herc_pal = 0;
    Herc_Palette();
    VGA_DAC_CombineColor(1, 7);
}

static void CycleCompositeMode(bool pressed) {
    if (!pressed || machine != MACHINE_CGA) return;
    // F12 with right Ctrl is the speed lock; the mapper lets the plain F12 key fire with it too.
    if (MAPPER_ModifierValue() >= 2) return;
    if (++cga_comp > 2) cga_comp = 0;
    LOG(Vga, Debug, "Composite output: %s", kCompositeNames[cga_comp]);
    // Runs the mode choice again with the stored register, so the new setting shows without
    // waiting for the guest.
    if (vga.gate_array.mode_control & kModeGraphics) write_cga_mode(vga.gate_array.mode_control);
}

// ---- Set-up.

static void VGA_CopyRomFont(const uint8_t* rom, uint32_t height) {
    std::memset(vga.draw.font, 0, 256 * kFontStride);
    // The ROM packs characters by their height, while the drawing font gives each one 32 bytes. At
    // height 14, character 65 moves from offset 910 to 2080, and the lines below it stay 0. The
    // height must not exceed 32.
    for (uint32_t ch = 0; ch < 256; ch++) std::memcpy(vga.draw.font + ch * kFontStride, rom + ch * height, height);
    // Both character sets point to the one ROM font.
    vga.draw.font_tables[0] = vga.draw.font_tables[1] = vga.draw.font;
    vga_font_serial++;
}

static void VGA_Register6845(uint32_t base) {
    // The index and data pair repeats four times over eight ports, so from 3D0h it answers at 3D4h
    // and 3D5h among others.
    for (uint32_t port = base; port < base + 8; port += 2) {
        IO_RegisterWriteHandler(port, write_crtc_index_other, IO_WIDTH_BYTE);
        IO_RegisterWriteHandler(port + 1, write_crtc_data_other, IO_WIDTH_BYTE);
        IO_RegisterReadHandler(port, read_crtc_index_other, IO_WIDTH_BYTE);
        IO_RegisterReadHandler(port + 1, read_crtc_data_other, IO_WIDTH_BYTE);
    }
}

// Runs after VGA_SetupMemory, whose video memory pointer it copies into both bases.
void VGA_SetupOther() {
    VGA_GateArray& g = vga.gate_array;
    vga.attr.disabled = 0;
    vga.derived.byte_skip = 0;
    g.display_base = vga.vram;
    g.cpu_base = vga.vram;
    g.addr_mask = kBankMask;
    g.pcjr_flipflop = false;
    g.mode_control = g.color_select = g.reg_index = g.mode_control2 = 0;
    g.palette_mask = g.extended_mode = g.border_color = 0;
    g.display_page = g.cpu_page = 0;
    // The CGA's two banks of 8 KiB (four on the Hercules, whose converter masks the bank).
    g.line_mask = 3;
    g.line_shift = 13;
    // The reset above applies to every machine; the EGA and VGA need none of the fonts and ports
    // below.
    if (machine == MACHINE_EGA || machine == MACHINE_VGA) return;

    if (machine != MACHINE_HERCULES) VGA_CopyRomFont(int10_font_08, 8);
    IO_RegisterWriteHandler(0x3DB, write_lightpen, IO_WIDTH_BYTE);
    IO_RegisterWriteHandler(0x3DC, write_lightpen, IO_WIDTH_BYTE);
    switch (machine) {
    case MACHINE_HERCULES:
        VGA_CopyRomFont(int10_font_14, 14);
        MAPPER_AddHandler(CycleHercPal, MK_f11, 0, "hercpal", "Herc Pal");
        VGA_Register6845(0x3B0);
        vga.crtc.underline_location = 13;
        // Starting with the graphics bit set makes the first write without it count as a change,
        // so that write_hercules sets the text mode then.
        vga.mono_regs.mode = 0x0A;
        vga.mono_regs.config = 0;
        IO_RegisterWriteHandler(0x3B8, write_hercules, IO_WIDTH_BYTE);
        IO_RegisterWriteHandler(0x3BF, write_hercules, IO_WIDTH_BYTE);
        IO_RegisterReadHandler(0x3BA, read_herc_status, IO_WIDTH_BYTE);
        // Returns here because its 6845 is at 3B0h; the colour adapters share the registration at
        // 3D0h below.
        return;
    case MACHINE_CGA:
        IO_RegisterWriteHandler(0x3D8, write_cga, IO_WIDTH_BYTE);
        IO_RegisterWriteHandler(0x3D9, write_cga, IO_WIDTH_BYTE);
        MAPPER_AddHandler(IncreaseHue, MK_f11, 2, "inchue", "Inc Hue");
        MAPPER_AddHandler(DecreaseHue, MK_f11, 0, "dechue", "Dec Hue");
        MAPPER_AddHandler(CGAModel, MK_f11, 3, "cgamodel", "CGA Model");
        MAPPER_AddHandler(CycleCompositeMode, MK_f12, 0, "cgacomp", "CGA Comp");
        break;
    case MACHINE_TANDY:
        // Zero replaces the CGA's interleave. With the mode registers also 0, VGA_ApplyLineMask
        // then selects flat addressing, and the mapping can follow.
        g.line_mask = 0;
        g.display_page = g.cpu_page = 0;
        VGA_ApplyLineMask();
        VGA_SetupHandlers();
        for (uint32_t port : {0x3D8u, 0x3D9u, 0x3DAu, 0x3DEu, 0x3DFu}) IO_RegisterWriteHandler(port, write_tandy, IO_WIDTH_BYTE);
        break;
    case MACHINE_PCJR:
        g.display_page = g.cpu_page = kPcjrDefaultPage;
        // Set before VGA_SetupHandlers, whose PCjr window shows cpu_base without working it out.
        g.cpu_base = g.display_base = MemBase + kPcjrDefaultPage * kPageBytes;
        g.line_mask = 0;
        VGA_ApplyLineMask();
        VGA_SetupHandlers();
        IO_RegisterWriteHandler(0x3DA, write_pcjr, IO_WIDTH_BYTE);
        IO_RegisterWriteHandler(0x3DF, write_pcjr, IO_WIDTH_BYTE);
        break;
    default: return;
    }
    VGA_Register6845(0x3D0);
}
