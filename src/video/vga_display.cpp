// The display set-up: the CRT controller's registers (or the 6845's) turned into the picture's
// geometry and timing, and the line converter picked for the mode.
#include <cmath>

#include "machine/karvel.h"
#include "video/render.h"
#include "video/vga.h"
#include "video/vga_draw_internal.h"

// Register values pass through two stages: VGA_SetupDrawing has VGA_Raw6845 or VGA_RawEgaVga fill
// a VGA_RawTiming in character clocks and lines, then derives milliseconds, visible size, aspect
// and line converter from it. The results live in the shared vga.draw, and the renderer is given a
// new size only when the geometry, depth, aspect or frame period has changed. VGA_CheckScanLength
// needs the blocks count of the current mode, so it runs after the mode switch has set it.
// VGA_ActivateHardwareCursor and VGA_SetBlinking change the converter choice and the blink state
// without a full set-up.
VGA_LineConverter draw_line_converter = nullptr;

static inline bool VGA_IsPlainVga() { return machine == MACHINE_VGA && svgaCard == SVGA_CHIP_NONE; }

void VGA_CheckScanLength() {
    const uint32_t l = vga.derived.line_offset;
    switch (vga.mode) {
    case VGAMODE_CGA2:
    case VGAMODE_CGA4:
    case VGAMODE_CGA16: vga.draw.row_step = 80; break;
    case VGAMODE_EGA:
    // The converters for these modes read the pixel cache at one byte a pixel, so a line_offset of
    // 40 gives 16 * 40 = 640 bytes, a row of 640 pixels.
    case VGAMODE_LIN4: vga.draw.row_step = 16 * l; break;
    case VGAMODE_VGA:
    case VGAMODE_LIN8:
    case VGAMODE_LIN15:
    case VGAMODE_LIN16:
    case VGAMODE_LIN32: vga.draw.row_step = 8 * l; break;
    // A cell is a character byte and an attribute byte: a line_offset of 40 gives 160 bytes, or 80
    // cells.
    case VGAMODE_TEXT: vga.draw.row_step = 4 * l; break;
    case VGAMODE_HERC_GFX:
    case VGAMODE_TANDY4:
    case VGAMODE_TANDY16: vga.draw.row_step = vga.draw.blocks; break;
    case VGAMODE_HERC_TEXT:
    case VGAMODE_TANDY_TEXT: vga.draw.row_step = 2 * vga.draw.blocks; break;
    // Here blocks is half the width in pixels, and a byte holds eight pixels: 640 pixels mean 320
    // blocks and a step of 80 bytes.
    case VGAMODE_TANDY2: vga.draw.row_step = vga.draw.blocks / 4; break;
    default: vga.draw.row_step = 8 * vga.draw.blocks; break;
    }
}

// The blink state is held in two mode registers and in vga.draw, and all three change together so
// that they agree. The 8-bit text converter compares TXT_BG_Table with its own copy, so it picks
// up the new backgrounds on its next line.
void VGA_SetBlinking(uint32_t enabled) {
    if (enabled) {
        vga.attr.mode_control |= 0x08;
        vga.draw.blink_enabled = 1;
        vga.gate_array.mode_control |= 0x20;
        // With blinking on, attribute bit 7 no longer selects a background, so the upper half
        // repeats colours 0 to 7: entry 12 becomes 0x04040404, four pixels of colour 4. With
        // blinking off it is 0x0C0C0C0C.
        for (uint32_t i = 8; i < 16; i++) TXT_BG_Table[i] = (i - 8) * 0x01010101u;
    } else {
        vga.attr.mode_control &= ~0x08;
        vga.draw.blink_enabled = 0;
        vga.gate_array.mode_control &= ~0x20;
        for (uint32_t i = 8; i < 16; i++) TXT_BG_Table[i] = i * 0x01010101u;
    }
}

// Call this only in a linear mode, since it replaces the converter whatever the mode is. A null
// callback counts as no cursor. The cursor converters fall back to the plain linear line wherever
// the cursor does not reach.
void VGA_ActivateHardwareCursor() {
    const bool active = svga.hardware_cursor_active && svga.hardware_cursor_active();
    if (!active) {
        draw_line_converter = VGA_Draw_Linear_Line;
        return;
    }
    switch (vga.mode) {
    case VGAMODE_LIN15:
    case VGAMODE_LIN16: draw_line_converter = VGA_Draw_LIN16_Line_HWMouse; break;
    case VGAMODE_LIN32: draw_line_converter = VGA_Draw_LIN32_Line_HWMouse; break;
    default: draw_line_converter = VGA_Draw_VGA_Line_HWMouse; break;
    }
}

// Horizontal fields count character clocks and vertical ones count lines, both from the start of
// the displayed area. The ends are positions, not lengths, and may lie beyond the total when
// blanking or retrace wraps into the next line or frame.
struct VGA_RawTiming {
    uint32_t htotal, hdend, hbstart, hbend, hrstart, hrend;
    uint32_t vtotal, vdend, vbstart, vbend, vrstart, vrend;
    uint32_t clock;  // character clocks a second
};

// A 6845 showing no character of a line (R1 = 0) is drawn one cell wide: the timing divides by
// the displayed width.
static inline uint32_t VGA_6845Displayed() { return vga.crtc6845.h_displayed ? vga.crtc6845.h_displayed : 1u; }

static void VGA_Raw6845(VGA_RawTiming& t) {
    const VGA_Crtc6845& c = vga.crtc6845;
    // The 6845 counts vertically in character rows, so the row values below are multiplied by the
    // lines in a row. With v_total 31, eight lines a row and an adjust of 6, the frame has 32 * 8
    // + 6 = 262 lines.
    const uint32_t s = (c.max_scanline & 0x1Fu) + 1;
    const uint32_t displayed = VGA_6845Displayed();
    t.htotal = c.h_total + 1u;
    t.hdend = displayed;
    // The 6845 has no blanking registers, so blanking is taken to fill everything between the
    // displayed part and the total.
    t.hbstart = displayed;
    t.hbend = c.h_total + 1u;
    t.hrstart = c.h_sync_pos;
    t.hrend = c.h_sync_pos + (c.h_sync_width & 0x0Fu);
    t.vtotal = (c.v_total + 1u) * s + c.v_total_adjust;
    t.vdend = c.v_displayed * s;
    t.vbstart = t.vdend;
    t.vbend = t.vtotal;
    t.vrstart = c.v_sync_pos * s;
    t.vrend = t.vrstart + 16;
    vga.draw.lines_per_row = s;
    if (machine == MACHINE_HERCULES)
        t.clock = (vga.mono_regs.mode & 2) ? 1000000 : 2000000;
    else
        t.clock = (vga.gate_array.mode_control & 1) ? 1789772 : 894886;
    vga.draw.scan_doubled = false;
    // This needs t.clock, so it comes after the clock choice. Times are in milliseconds: 80 cells
    // at 1789772 a second take about 0.0447.
    vga.draw.timing.hdisplay_end = displayed * 1000.0 / t.clock;
}

static void VGA_RawEgaVga(VGA_RawTiming& t) {
    const VGA_Crtc& c = vga.crtc;
    const bool is_vga = machine == MACHINE_VGA;
    const uint32_t of = c.overflow;
    const uint32_t ho = is_vga ? vga.s3.hor_overflow : 0, vo = is_vga ? vga.s3.ver_overflow : 0;
    if (is_vga) {
        t.htotal = (c.horizontal_total | ((ho & 1) << 8)) + 5;
        t.hdend = (c.horizontal_display_end | ((ho & 2) << 7)) + 1;
        t.hbstart = c.start_horizontal_blanking | ((ho & 4) << 6);
        const uint32_t hbe_reg = (c.end_horizontal_blanking & 0x1Fu) | ((c.end_horizontal_retrace & 0x80u) >> 2);
        // The register holds only the low six bits of the end position, so the difference modulo
        // 64 is the length of the blanking. A start of 80 with end bits of 34 gives (34 - 80) & 63
        // = 18, and an end at 98.
        t.hbend = t.hbstart + ((hbe_reg - t.hbstart) & 0x3F);
        t.hrstart = c.start_horizontal_retrace | ((ho & 0x10) << 4);
        // Bits 8 and up are spread over the overflow registers. A low byte of 0xBF with overflow
        // bit 0 set is 447, and the 2 the register leaves out makes 449 lines.
        t.vtotal = (c.vertical_total | ((of & 1) << 8) | ((of & 0x20) << 4) | ((vo & 1) << 10)) + 2;
        t.vdend = (c.vertical_display_end | ((of & 2) << 7) | ((of & 0x40) << 3) | ((vo & 2) << 9)) + 1;
        t.vbstart = c.start_vertical_blanking | ((of & 8) << 5) | ((c.maximum_scan_line & 0x20u) << 4) | ((vo & 4) << 8);
        t.vbend = c.end_vertical_blanking & 0x7F;
        t.vrstart = c.vertical_retrace_start | ((of & 4) << 6) | ((of & 0x80) << 2) | ((vo & 0x10) << 6);
    } else {
        t.htotal = c.horizontal_total + 2u;
        t.hdend = c.horizontal_display_end + 1u;
        t.hbstart = c.start_horizontal_blanking;
        t.hbend = t.hbstart + (((c.end_horizontal_blanking & 0x1Fu) - t.hbstart) & 0x3F);
        t.hrstart = c.start_horizontal_retrace;
        t.vtotal = (c.vertical_total | ((of & 1) << 8)) + 2;
        t.vdend = (c.vertical_display_end | ((of & 2) << 7)) + 1;
        t.vbstart = c.start_vertical_blanking | ((of & 8) << 5);
        t.vbend = c.end_vertical_blanking & 0x1F;
        t.vrstart = c.vertical_retrace_start | ((of & 4) << 6);
    }
    // Retrace ends are also stored as low bits only, five here and four for the vertical one.
    // Equal bits mean a full turn of 32 clocks or 16 lines, not a retrace of no length.
    uint32_t hw = (c.end_horizontal_retrace - t.hrstart) & 0x1F;
    t.hrend = t.hrstart + (hw ? hw : 32);
    uint32_t vw = (c.vertical_retrace_end - t.vrstart) & 0x0F;
    t.vrend = t.vrstart + (vw ? vw : 16);
    // The vertical blanking register pair as start and end lines.
    if (t.vbstart == 0) {
        t.vbend = t.vbend + 1;
    } else {
        const uint32_t b = t.vbstart + 1;
        // On a VGA the end register gives seven bits, so the length is taken modulo 128, with 0 as
        // a full 128. A start of 406 and end bits of 57 give b = 407, d = 34 and an end at 442.
        const uint32_t d = (t.vbend - b) & 0x7F;
        t.vbstart = b;
        t.vbend = b + (d ? d : 128) + 1;
    }
    uint32_t dot;
    // A card with its own clock source overrides the clock select bits of the miscellaneous output
    // register.
    if (svga.get_clock) {
        dot = svga.get_clock();
    } else if (((vga.misc_output >> 2) & 3) == 0) {
        dot = machine == MACHINE_EGA ? 14318180 : 25175000;
    } else {
        dot = machine == MACHINE_EGA ? 16257000 : 28322000;
    }
    // A character is eight or nine dots wide. 25175000 / 8 and 28322000 / 9 both come to about
    // 3.147 million, so 640 and 720 dot text lines take the same time.
    t.clock = (vga.seq.clocking_mode & 1) ? dot / 8 : dot / 9;
    if (vga.seq.clocking_mode & 8) t.htotal *= 2;
    vga.draw.lines_per_row = (c.maximum_scan_line & 0x1Fu) + 1;
    if (is_vga) {
        // Here the doubled lines are drawn as lines of their own: each row gets twice the lines
        // and the height stays whole, so the renderer is not asked to double it as well.
        if (VGA_IsPlainVga() && (vga.mode == VGAMODE_EGA || vga.mode == VGAMODE_VGA)) {
            vga.draw.scan_doubled = false;
            if (c.maximum_scan_line & 0x80) vga.draw.lines_per_row *= 2;
        } else {
            vga.draw.scan_doubled = (c.maximum_scan_line & 0x80) != 0;
        }
    } else {
        vga.draw.scan_doubled = t.vtotal == 262;
    }
}

void VGA_SetupDrawing(uint32_t) {
    VGA_Draw& d = vga.draw;
    // This raises the epoch stored in the key of each kept text line, so a line drawn under the
    // former set-up can't be reused.
    VGA_ForgetTextLines();
    if (vga.mode == VGAMODE_NONE) {
        // A mode set later must get its own set-up, so the request is not left pending.
        d.resize_pending = false;
        VGA_StartIdleFrames();
        return;
    }
    if (machine == MACHINE_EGA)
        d.schedule = DRAW_SCHEDULE_EGA_LINES;
    else if (machine == MACHINE_HERCULES || (machine == MACHINE_VGA && svgaCard != SVGA_CHIP_NONE))
        d.schedule = DRAW_SCHEDULE_PARTS;
    else
        d.schedule = DRAW_SCHEDULE_LINES;

    // Every machine other than the EGA and VGA is read through the 6845 registers.
    const bool six845 = machine != MACHINE_EGA && machine != MACHINE_VGA;
    VGA_RawTiming t{};
    if (six845)
        VGA_Raw6845(t);
    else
        VGA_RawEgaVga(t);
    // All three are divisors below. The clock can reach 0 through a get_clock result smaller than
    // one character's dots.
    if (t.htotal == 0 || t.vtotal == 0 || t.clock == 0) return;

    const double f = t.clock;
    // Periods are in milliseconds: 100 clocks at 3146875 a second take about 0.0318, and with 449
    // lines the rate below is about 70.1 frames a second.
    const double line_period = t.htotal * 1000.0 / f;
    VGA_Timing& tm = d.timing;
    tm.line_period = line_period;
    tm.hretrace_start = t.hrstart * 1000.0 / f;
    tm.hretrace_end = t.hrend * 1000.0 / f;
    tm.hblank_start = t.hbstart * 1000.0 / f;
    tm.hblank_end = t.hbend * 1000.0 / f;
    tm.vretrace_start = t.vrstart * line_period;
    tm.vretrace_end = t.vrend * line_period;
    tm.vblank_start = t.vbstart * line_period;
    tm.vblank_end = t.vbend * line_period;
    const double fps = f / (static_cast<double>(t.htotal) * t.vtotal);
    const double frame_period = 1000.0 / fps;

    uint32_t vdend = t.vdend;
    const uint32_t vblank_b = t.vbstart, vblank_e = t.vbend;
    d.top_skip = 0;
    if (machine == MACHINE_VGA && vblank_b < t.vtotal) {
        // Blanking that runs past the last line wraps round and covers the top of the next frame.
        // The low seven bits of its end give the lines hidden there, and a result of 1 counts as
        // none: an end at 513 gives 513 & 127 = 1.
        if (vblank_e > t.vtotal) {
            d.top_skip = vblank_e & 0x7F;
            if (d.top_skip == 1) d.top_skip = 0;
            if (vblank_b < vdend) vdend = vblank_b;
        } else if (vblank_b < 2) {
            // Blanking that starts at the very top hides lines from there, so its end is the
            // number of lines to skip.
            d.top_skip = vblank_e;
        } else if (vblank_b < vdend && vblank_e >= vdend) {
            // The picture is cut short only when blanking lasts to the end of the display; a
            // blanked band inside it leaves the height alone.
            vdend = vblank_b;
        }
        // A blanked top taller than the display leaves no line to draw, never a negative count.
        if (d.top_skip > vdend) d.top_skip = vdend;
        vdend -= d.top_skip;
    }
    tm.vdisplay_end = vdend * line_period;

    if (machine == MACHINE_EGA) {
        // The period is in milliseconds, so its inverse is in kHz. EGA modes of 350 lines run near
        // 21.8 and those of 200 lines near 15.7, on either side of the limit.
        const double line_khz = 1.0 / line_period;
        if (!(vga.misc_output & 1))
            VGA_ATTR_SetEGAMonitorPalette(EGA_MONITOR_MONO);
        else
            VGA_ATTR_SetEGAMonitorPalette(line_khz > 19.0 ? EGA_MONITOR_EGA : EGA_MONITOR_CGA);
    }

    // Aspect from the sync polarities, which tell the monitor the line count.
    double hk = 100.0, vk = 449.0;
    if (machine == MACHINE_EGA) {
        hk = 114.0;
        vk = 262.0;
    }
    // hk and vk are the reference totals. A mode that matches them has both ratios at 1 and keeps
    // its case's factor: 1.2 is 640 / 400 * 3 / 4, the pixel shape that fills a 4:3 screen.
    const double h = t.htotal, v = t.vtotal;
    double aspect;
    switch ((vga.misc_output >> 6) & 3) {
    case 0: aspect = (vk / v * 1.411764705882353) / (hk / h); break;
    case 1: aspect = (vk / v * 1.2) / (hk / h); break;
    case 2: aspect = (vk / v * 1.3714285714285714) / (hk / h); break;
    default: {
        const double k = (t.vtotal == 527 && vga.mode == VGAMODE_VGA) ? 527.0 : 525.0;
        aspect = (k / v) / (hk / h);
        break;
    }
    }

    d.parts_per_frame = 4;
    d.vretrace_irq_pending = false;
    d.resize_pending = false;
    uint32_t height = vdend;
    // A VGA height has already been trimmed for blanking. An EGA picture ends at the display end
    // or at the start of blanking, whichever comes first, and the 6845 uses its displayed rows as
    // they are.
    if (machine != MACHINE_VGA) height = six845 ? t.vdend : (vdend < vblank_b ? vdend : vblank_b);
    const uint32_t w = six845 ? VGA_6845Displayed() : (t.hdend < t.hbstart ? t.hdend : t.hbstart);
    tm.part_period = tm.vdisplay_end * 0.25;

    uint32_t width = 8 * w;
    uint32_t bpp = 8;
    bool double_width = false, double_height = false;
    const bool plain_vga = VGA_IsPlainVga();
    const bool clock_half = (vga.seq.clocking_mode & 8) != 0;
    d.source_base = vga.vram;
    // The mask wraps addresses correctly only if vram_wrap is a power of two.
    d.source_mask = vga.vram_wrap - 1;
    d.nine_dot = false;
    switch (vga.mode) {
    case VGAMODE_CGA2:
        draw_line_converter = VGA_Draw_1BPP_Line;
        width = 16 * w;
        d.blocks = 2 * w;
        double_height = true;
        break;
    case VGAMODE_CGA4:
        draw_line_converter = VGA_Draw_2BPP_Line;
        width = 8 * w;
        d.blocks = 2 * w;
        double_width = true;
        break;
    case VGAMODE_EGA:
    case VGAMODE_LIN4:
        draw_line_converter = (vga.mode == VGAMODE_EGA && plain_vga) ? VGA_Draw_Xlat16_Linear_Line : VGA_Draw_Linear_Line;
        // The converter turns index bytes into 16-bit colours, so line_bytes becomes twice the
        // pixel count; the converter halves it again to know how many indexes to read.
        if (vga.mode == VGAMODE_EGA && plain_vga) bpp = 16;
        width = 8 * w;
        d.blocks = w;
        double_width = clock_half;
        d.source_base = vga.pixel_cache;
        // The cache is twice the size of the memory it mirrors, since one byte from each of four
        // planes makes eight pixels of a byte each.
        d.source_mask = 2 * vga.vram_wrap - 1;
        break;
    case VGAMODE_VGA:
        draw_line_converter = plain_vga ? VGA_Draw_Xlat16_Linear_Line : VGA_Draw_Linear_Line;
        if (plain_vga) bpp = 16;
        width = 4 * w;
        double_width = true;
        break;
    case VGAMODE_LIN8: {
        VGA_ActivateHardwareCursor();
        const uint32_t half = w >> 1;
        if (vga.crtc.mode_control & 0x08) {
            width = 8 * half;
            double_width = true;
        } else if (svgaCard == SVGA_CHIP_S3_TRIO64) {
            if (vga.s3.cr3a & 0x10) {
                width = 8 * w;
            } else {
                width = 8 * half;
                double_width = true;
            }
        } else {
            width = 8 * w;
        }
        break;
    }
    case VGAMODE_LIN15:
    case VGAMODE_LIN16:
        VGA_ActivateHardwareCursor();
        width = 4 * w;
        bpp = vga.mode == VGAMODE_LIN15 ? 15 : 16;
        // At four pixels a clock, a 640-pixel line takes 160 clocks of a total near 200, and hk /
        // h alone would double the aspect. Halving it corrects that, unless the pixels are shown
        // double width.
        if ((vga.crtc.mode_control & 0x08) || (svgaCard == SVGA_CHIP_S3_TRIO64 && (vga.s3.pll_control & 0x10)))
            double_width = true;
        else
            aspect *= 0.5;
        break;
    case VGAMODE_LIN32:
        VGA_ActivateHardwareCursor();
        width = 8 * w;
        bpp = 32;
        if (vga.crtc.mode_control & 0x08) {
            double_width = true;
            aspect *= 2.0;
        }
        break;
    case VGAMODE_TEXT:
        d.blocks = w;
        double_width = clock_half;
        if (plain_vga) {
            draw_line_converter = VGA_TEXT_Xlat16_Draw_Line;
            bpp = 16;
            if (vga.seq.clocking_mode & 1) {
                width = 8 * w;
            } else {
                width = 9 * w;
                d.nine_dot = true;
                // Nine-dot cells put 9/8 as many pixels in the same screen width: 80 cells make
                // 720 pixels, and 1.2 * 1.125 = 1.35 is 720 / 400 * 3 / 4.
                aspect *= 1.125;
            }
        } else {
            draw_line_converter = VGA_TEXT_Draw_Line;
            width = 8 * w;
        }
        break;
    case VGAMODE_HERC_GFX:
        draw_line_converter = VGA_Draw_1BPP_Line;
        width = 16 * w;
        d.blocks = 2 * w;
        // The aspect comes from the programmed size instead of the sync polarities: 720 by 348
        // gives about 1.55. A height of 0 would divide by zero, so it takes 1.0.
        aspect = height ? (16.0 * w) / height * 0.75 : 1.0;
        break;
    case VGAMODE_HERC_TEXT:
        draw_line_converter = VGA_TEXT_Herc_Draw_Line;
        width = 8 * w;
        d.blocks = w;
        aspect = 1.3714285714285714;
        break;
    case VGAMODE_CGA16:
        draw_line_converter = VGA_Draw_CGA16_Line;
        width = 16 * w;
        d.blocks = 2 * w;
        double_height = true;
        aspect = 1.2;
        break;
    case VGAMODE_TANDY2: {
        const bool hires = machine == MACHINE_PCJR ? (vga.gate_array.mode_control2 & 0x08) : (vga.gate_array.mode_control & 0x10);
        const uint32_t b = hires ? 8 * w : 4 * w;
        draw_line_converter = VGA_Draw_1BPP_Line;
        width = 2 * b;
        d.blocks = b;
        double_height = true;
        double_width = !hires;
        aspect = 1.2;
        break;
    }
    case VGAMODE_TANDY4: {
        const bool two_planes = machine == MACHINE_TANDY ? (vga.gate_array.mode_control2 & 0x08)
                                                         : (machine == MACHINE_PCJR && vga.gate_array.mode_control == 0x0B);
        draw_line_converter = two_planes ? VGA_Draw_2BPPHiRes_Line : VGA_Draw_2BPP_Line;
        width = 8 * w;
        d.blocks = 2 * w;
        double_height = true;
        const uint8_t bit = machine == MACHINE_TANDY ? 0x10 : 0x01;
        double_width = !(vga.gate_array.mode_control & bit);
        aspect = 1.2;
        break;
    }
    case VGAMODE_TANDY16:
        d.blocks = 2 * w;
        double_height = true;
        aspect = 1.2;
        if (vga.gate_array.mode_control & 1) {
            draw_line_converter = VGA_Draw_4BPP_Line;
            if (machine == MACHINE_TANDY && (vga.gate_array.mode_control & 0x10)) {
                width = 8 * w;
                d.blocks = 4 * w;
            } else {
                width = 4 * w;
                double_width = true;
            }
        } else {
            draw_line_converter = VGA_Draw_4BPP_Line_Double;
            width = 8 * w;
            double_width = true;
        }
        break;
    case VGAMODE_TANDY_TEXT:
        draw_line_converter = VGA_TEXT_Draw_Line;
        width = 8 * w;
        d.blocks = w;
        double_height = true;
        double_width = !(vga.gate_array.mode_control & 1);
        aspect = 1.2;
        break;
    default: return;
    }
    VGA_CheckScanLength();

    if (d.scan_doubled) {
        double_height = true;
        // The VGA's vertical registers count both copies of a doubled line, so 400 becomes 200
        // source lines. An EGA frame of 262 lines counts each line once and keeps its height.
        if (machine == MACHINE_VGA) height /= 2;
    }
    // An even number of lines in a graphics row means the lines come in equal pairs, so one is
    // drawn and the renderer doubles it: two lines a row and a height of 400 become one and 200.
    // The double_height test prevents halving twice. The mode comparison relies on the order of
    // the mode constants.
    if (!(plain_vga && (vga.mode == VGAMODE_EGA || vga.mode == VGAMODE_VGA)) && vga.mode <= VGAMODE_LIN32 &&
        !double_height && !(d.lines_per_row & 1)) {
        d.lines_per_row /= 2;
        height /= 2;
        double_height = true;
    }
    if (d.lines_per_row == 0) d.lines_per_row = 1;
    if (width >= 640 && height >= 480) aspect = 1.0;
    d.frame_lines = height;
    d.lines_per_part = height / 4;
    // Adding 1 before the division gives 15-bit pixels their two bytes, while 8, 16 and 32 bits
    // still give 1, 2 and 4.
    d.line_bytes = width * ((bpp + 1) / 8);

    bool restarted = false;
    // A new frame period makes the queued line and frame events wrong, so they are removed and the
    // update is ended before VGA_VerticalTimer starts a new frame. The small tolerance keeps
    // rounding differences from causing a restart.
    if (std::fabs(frame_period - tm.frame_period) > 0.0001) {
        tm.frame_period = frame_period;
        VGA_RemoveLineEvents();
        d.lines_drawn = ~0u;
        d.parts_pending = 0;
        if (!d.override) RENDER_EndUpdate(true);
        VGA_RemoveFrameEvents();
        VGA_VerticalTimer(0);
        restarted = true;
    }
    // A restart counts as a change even at the same size, because RENDER_SetSize also takes the
    // frame rate. The current update is ended before the stored geometry changes.
    if (width != d.width || height != d.height || double_width != d.double_width || double_height != d.double_height ||
        bpp != d.bpp || std::fabs(aspect - d.aspect) > 0.0001 || restarted) {
        VGA_RemoveLineEvents();
        d.lines_drawn = ~0u;
        d.parts_pending = 0;
        if (!d.override) RENDER_EndUpdate(true);
        d.bpp = bpp;
        d.double_height = double_height;
        d.double_width = double_width;
        d.height = height;
        d.width = width;
        d.aspect = aspect;
        d.line_scale = double_height ? 2 : 1;
        if (!d.override)
            RENDER_SetSize(width, height, bpp, static_cast<float>(fps), aspect, double_width, double_height,
                           plain_vga && bpp == 16);
    }
}
