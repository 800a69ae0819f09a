// The frame timer: a frame's start, its display-start and panning latches and retrace
// interrupts, and the events that draw its lines, a line or a part of the frame at a time.
#include <cstring>

#include "hardware/pic.h"
#include "machine/karvel.h"
#include "machine/support.h"
#include "video/render.h"
#include "video/vga.h"
#include "video/vga_draw_internal.h"

static const double kIdleFramePeriod = 1000.0 / 60.0;  // the frame timer's period while no mode is set
// Larger than any line count a frame of fewer than 65536 lines reaches, so the test in
// VGA_StepLine does not match.
static const uint32_t kNoSplit = 0x10000;

// Kept from line to line, so EGA and VGA search the palette again only when this entry is no
// longer black.
static uint8_t blank_color_index = 0;

static void VGA_DrawSingleLine(uint32_t);
static void VGA_DrawEGASingleLine(uint32_t);
static void VGA_DrawPart(uint32_t lines);
static void VGA_DisplayStartLatch(uint32_t);
static void VGA_PanningLatch(uint32_t);
static void VGA_VertInterrupt(uint32_t);
static void VGA_Other_VertInterrupt(uint32_t val);

// All three handlers go, whichever schedule is in use, so the caller need not know how the frame
// was being drawn.
void VGA_RemoveLineEvents() {
    PIC_RemoveEvents(VGA_DrawPart);
    PIC_RemoveEvents(VGA_DrawSingleLine);
    PIC_RemoveEvents(VGA_DrawEGASingleLine);
}

// The retrace and latch points of a frame. Registers can place them past the vertical total,
// where the counter never gets to them.
static void VGA_RemoveRetraceEvents() {
    PIC_RemoveEvents(VGA_Other_VertInterrupt);
    PIC_RemoveEvents(VGA_PanningLatch);
    PIC_RemoveEvents(VGA_DisplayStartLatch);
    PIC_RemoveEvents(VGA_VertInterrupt);
}

void VGA_RemoveFrameEvents() {
    PIC_RemoveEvents(VGA_VerticalTimer);
    VGA_RemoveRetraceEvents();
}

// Without a mode the frame timer keeps the frontend's frames coming at a fixed rate.
void VGA_StartIdleFrames() {
    // Old events go first; a VGA_VerticalTimer left in the queue would start a second chain of
    // frames beside the new one.
    VGA_RemoveFrameEvents();
    VGA_RemoveLineEvents();
    // The largest count means no frame is being drawn: it is not below frame_lines, so the next
    // frame start finds nothing to abort.
    vga.draw.lines_drawn = ~0u;
    vga.draw.parts_pending = 0;
    // A period of zero sends VGA_VerticalTimer down its idle path until the timing is set.
    vga.draw.timing.frame_period = 0.0;
    PIC_AddEvent(VGA_VerticalTimer, static_cast<float>(kIdleFramePeriod));
}

// Start address and byte skip are taken together, so register writes after this point wait for the
// next latch. The start is wrapped to the size of video memory.
static void VGA_DisplayStartLatch(uint32_t) {
    vga.derived.latched_start = vga.derived.start_address & (vga.vram_wrap - 1);
    vga.draw.byte_skip = vga.derived.byte_skip;
}

static void VGA_PanningLatch(uint32_t) { vga.draw.panning = vga.derived.pixel_panning; }

static void VGA_VertInterrupt(uint32_t) {
    // Bits 4 and 5 must read 1 and 0 for the interrupt to be enabled. While one is still pending
    // no further one is raised.
    if (vga.draw.vretrace_irq_pending || (vga.crtc.vertical_retrace_end & 0x30) != 0x10) return;
    vga.draw.vretrace_irq_pending = true;
    // VGA gets only the pending flag set above; the IRQ line is raised for EGA alone.
    if (machine == MACHINE_EGA) PIC_ActivateIRQ(9);
}

// The event's value is the level of the line: VGA_VerticalTimer queues 1 for the start of retrace
// and 0 for its end.
static void VGA_Other_VertInterrupt(uint32_t val) {
    if (val)
        PIC_ActivateIRQ(5);
    else
        PIC_DeActivateIRQ(5);
}

// Restarts the picture at the beginning of video memory for the part below the split. Mode control
// bit 5 decides whether that part ignores panning or keeps it.
static void VGA_ApplySplit() {
    VGA_Draw& d = vga.draw;
    if (vga.attr.mode_control & 0x20) {
        d.address = 0;
        d.panning = 0;
    } else {
        d.address = d.byte_skip * d.byte_pan_shift;
        // Text is panned inside its converter and EGA in VGA_DrawEGASingleLine, so adding it here
        // as well would shift those lines twice.
        if (vga.mode != VGAMODE_TEXT && machine != MACHINE_EGA) d.address += d.panning;
    }
    d.row_line = 0;
}

static inline void VGA_DrawOneLine(uint32_t address) {
    VGA_Draw& d = vga.draw;
    RENDER_DrawLine(draw_line_converter(address, d.row_line));
}

// Moves on to the next scan line. The row advance comes before the split test, so that at the
// split the address set by VGA_ApplySplit is the one that stands.
static inline void VGA_StepLine() {
    VGA_Draw& d = vga.draw;
    // A preset row scan beyond the row's lines wraps at the next line instead of running on.
    if (++d.row_line >= d.lines_per_row) {
        d.row_line = 0;
        d.address += d.row_step;
    }
    if (++d.lines_drawn == d.split_at) VGA_ApplySplit();
}

// Draws a group of lines in one event and queues the next group; the event's value is the number
// of lines.
static void VGA_DrawPart(uint32_t lines) {
    VGA_Draw& d = vga.draw;
    for (uint32_t i = 0; i < lines && d.lines_drawn < d.frame_lines; i++) {
        VGA_DrawOneLine(d.address);
        VGA_StepLine();
    }
    if (d.parts_pending) d.parts_pending--;
    if (d.parts_pending == 0) {
        RENDER_EndUpdate(false);
        return;
    }
    // The last part takes whatever is left: 401 lines in 4 parts of 100 are drawn as 100, 100, 100
    // and 101.
    const uint32_t next = d.parts_pending == 1 ? d.frame_lines - d.lines_drawn : d.lines_per_part;
    PIC_AddEvent(VGA_DrawPart, static_cast<float>(d.timing.part_period), next);
}

static void VGA_ChooseBlankColor() {
    switch (machine) {
    case MACHINE_PCJR: blank_color_index = vga.gate_array.border_color; break;
    case MACHINE_TANDY:
        if (vga.gate_array.mode_control2 & 0x04)
            blank_color_index = vga.gate_array.border_color;
        else
            blank_color_index = vga.mode == VGAMODE_TANDY4 ? vga.attr.palette[0] : 0;
        break;
    case MACHINE_CGA: blank_color_index = vga.attr.overscan_color; break;
    case MACHINE_EGA:
    case MACHINE_VGA:
        // Looks for a palette entry that shows as black, and keeps the old index if there is none.
        if (vga.dac.xlat16[blank_color_index] != 0) {
            for (uint32_t i = 0; i < 256; i++) {
                if (vga.dac.xlat16[i] == 0) {
                    blank_color_index = static_cast<uint8_t>(i);
                    break;
                }
            }
        }
        break;
    default: blank_color_index = 0; break;
    }
}

static void VGA_DrawBlankLine() {
    VGA_ChooseBlankColor();
    // An 8-bit line holds palette indexes, so the index itself is the fill; a 16-bit line needs
    // the colour looked up first.
    if (vga.draw.bpp == 8) {
        std::memset(TempLine, blank_color_index, VGA_TEMPLINE_SIZE);
    } else if (vga.draw.bpp == 16) {
        const uint16_t c = vga.dac.xlat16[blank_color_index];
        uint16_t* p = reinterpret_cast<uint16_t*>(TempLine);
        for (uint32_t i = 0; i < VGA_TEMPLINE_SIZE / 2; i++) p[i] = c;
    }
    RENDER_DrawLine(TempLine);
}

// Each line event queues the next one only after its own line is done, so at most one is waiting.
// The last line closes the renderer's update instead.
static void VGA_FinishSingleLine(PIC_EventHandler self) {
    VGA_Draw& d = vga.draw;
    VGA_StepLine();
    if (d.lines_drawn < d.frame_lines)
        PIC_AddEvent(self, static_cast<float>(d.timing.line_period));
    else
        RENDER_EndUpdate(false);
}

static void VGA_DrawSingleLine(uint32_t) {
    if (vga.attr.disabled)
        VGA_DrawBlankLine();
    else
        VGA_DrawOneLine(vga.draw.address);
    // Blanked lines step the counters too, so the picture carries on at the right address when the
    // display is enabled again.
    VGA_FinishSingleLine(VGA_DrawSingleLine);
}

static void VGA_DrawEGASingleLine(uint32_t) {
    VGA_Draw& d = vga.draw;
    if (vga.attr.disabled) {
        std::memset(TempLine, 0, VGA_TEMPLINE_SIZE);
        RENDER_DrawLine(TempLine);
    } else {
        // On EGA the frame start leaves panning out of the address, so it is added for each line
        // here. Text lines get it from their converter.
        VGA_DrawOneLine(vga.mode == VGAMODE_TEXT ? d.address : d.address + d.panning);
    }
    VGA_FinishSingleLine(VGA_DrawEGASingleLine);
}

// A frame of no mode: the frontend still gets its frame period.
static void VGA_IdleFrame() {
    PIC_AddEvent(VGA_VerticalTimer, static_cast<float>(kIdleFramePeriod));
    if (RENDER_StartUpdate()) RENDER_EndUpdate(true);
}

// Starts a frame: queues its own next run and the retrace events, ends a frame left unfinished,
// then works out the first address and the split for the mode and queues the first drawing event.
void VGA_VerticalTimer(uint32_t) {
    VGA_Draw& d = vga.draw;
    if (vga.mode == VGAMODE_NONE || !(d.timing.frame_period > 0.0)) {
        VGA_IdleFrame();
        return;
    }
    d.timing.frame_start = PIC_EmulatedTime();
    // Points of the last frame still pending lay past its end and never come; left queued, they
    // would pile up a frame at a time.
    VGA_RemoveRetraceEvents();
    // Queued before the early returns below, so the frames keep coming when drawing is suspended
    // or the renderer declines one.
    PIC_AddEvent(VGA_VerticalTimer, static_cast<float>(d.timing.frame_period));
    const VGA_Timing& tm = d.timing;
    switch (machine) {
    case MACHINE_HERCULES:
    // These machines latch at the frame start and so draw this frame with the current registers.
    // EGA and VGA queue the latch for the retrace, and this frame uses what the previous one
    // latched.
    case MACHINE_CGA: VGA_DisplayStartLatch(0); break;
    case MACHINE_TANDY:
    case MACHINE_PCJR:
        PIC_AddEvent(VGA_Other_VertInterrupt, static_cast<float>(tm.vretrace_start), 1);
        PIC_AddEvent(VGA_Other_VertInterrupt, static_cast<float>(tm.vretrace_end), 0);
        VGA_DisplayStartLatch(0);
        break;
    case MACHINE_EGA:
        PIC_AddEvent(VGA_DisplayStartLatch, static_cast<float>(tm.vretrace_end));
        // Times are in milliseconds, so the interrupt comes 5 microseconds after the display ends.
        PIC_AddEvent(VGA_VertInterrupt, static_cast<float>(tm.vdisplay_end + 0.005));
        break;
    case MACHINE_VGA:
        PIC_AddEvent(VGA_DisplayStartLatch, static_cast<float>(tm.vretrace_start));
        PIC_AddEvent(VGA_PanningLatch, static_cast<float>(tm.vretrace_end));
        PIC_AddEvent(VGA_VertInterrupt, static_cast<float>(tm.vdisplay_end + 0.005));
        break;
    default: E_Exit("This new machine needs implementation in VGA_VerticalTimer too.");
    }
    // Counts frames that are not drawn too, so the cursor and text blink at an even rate.
    d.cursor.frame_count++;
    // A frame still drawing when the next one starts ends as aborted, so the renderer is free
    // to take the new one.
    if (d.parts_pending || d.lines_drawn < d.frame_lines) {
        VGA_RemoveLineEvents();
        d.lines_drawn = ~0u;
        d.parts_pending = 0;
        // With the override set, VGA_SetOverride has already ended the update.
        if (!d.override) RENDER_EndUpdate(true);
    }
    if (d.override) {
        // Drawing is suspended, but the frontend keeps its frame period.
        if (RENDER_StartUpdate()) RENDER_EndUpdate(true);
        return;
    }
    if (!RENDER_StartUpdate()) return;

    d.row_line = vga.derived.row_skip;
    if (machine == MACHINE_EGA || machine == MACHINE_VGA) {
        // The split comes after line split_line, hence the + 1: with split_line 399 and a
        // line_scale of 2 it follows 200 drawn lines.
        uint32_t quotient = (vga.derived.split_line + 1) / (d.line_scale ? d.line_scale : 1);
        if (vga.derived.split_line == 0 && svgaCard == SVGA_CHIP_S3_TRIO64) quotient = 0;
        // Lines skipped at the top are not counted in lines_drawn, so they come off the split as
        // well.
        d.split_at = quotient - d.top_skip;
        if (machine == MACHINE_EGA) {
            if (d.double_height) d.split_at *= 2;
            d.split_at += 1;
        }
    } else {
        d.split_at = kNoSplit;
    }
    d.byte_pan_shift = 0;
    const uint32_t start = vga.derived.latched_start;
    d.address = start;
    switch (vga.mode) {
    case VGAMODE_CGA2:
    case VGAMODE_CGA4:
    // The start counts two-byte units and wraps within 8 KB: 0x1000 becomes address 0.
    case VGAMODE_HERC_GFX: d.address = (start * 2) & 0x1FFE; break;
    case VGAMODE_CGA16:
    case VGAMODE_TANDY2:
    case VGAMODE_TANDY4:
    case VGAMODE_TANDY16: d.address = start * 2; break;
    case VGAMODE_EGA:
    case VGAMODE_LIN4:
        d.byte_pan_shift = 8;
        // Addresses count pixels here, eight for each byte of a plane, so panning can be added to
        // them directly.
        d.address = (d.byte_skip + start) * 8;
        if (machine != MACHINE_EGA) d.address += d.panning;
        // Bit 16 of the pixel address passes only if bit 0 of the CRTC mode control is set. With a
        // vram_wrap of 0x40000 the mask is 0x7FFFF then, and 0x6FFFF otherwise.
        if (vga.mode == VGAMODE_EGA)
            d.source_mask = ((2 * vga.vram_wrap - 1) & ~0x10000u) | ((vga.crtc.mode_control & 1u) << 16);
        break;
    case VGAMODE_VGA:
        d.byte_pan_shift = 4;
        d.address = (d.byte_skip + start) * 4 + d.panning;
        // The interleaved layout is read from pixel_cache, limited to 64 KB; other layouts are
        // read from video memory itself.
        if (vga.derived.chain4_interleaved && (vga.crtc.underline_location & 0x40)) {
            d.source_base = vga.pixel_cache;
            d.source_mask = 0xFFFF;
        } else {
            d.source_base = vga.vram;
            d.source_mask = vga.vram_wrap - 1;
        }
        break;
    case VGAMODE_LIN8:
    case VGAMODE_LIN15:
    case VGAMODE_LIN16:
    case VGAMODE_LIN32:
        d.byte_pan_shift = 4;
        d.address = (d.byte_skip + start) * 4 + d.panning;
        break;
    case VGAMODE_TEXT:
    case VGAMODE_HERC_TEXT:
    case VGAMODE_TANDY_TEXT: {
        if (vga.mode == VGAMODE_TEXT) {
            d.byte_pan_shift = 2;
            d.address = (d.byte_skip + start) * 2;
        } else {
            d.address = start * 2;
        }
        // In bytes like the line address, so VGA_CursorCell can subtract one from the other.
        d.cursor.address = vga.derived.cursor_address * 2;
        if (machine == MACHINE_EGA || machine == MACHINE_VGA)
            d.source_mask = 0x7FFF;
        else if (machine == MACHINE_HERCULES)
            d.source_mask = 0xFFF;
        else
            d.source_mask = 0x3FFF;
        const uint32_t blink = d.blink_enabled & (d.cursor.frame_count >> 4);
        // FontMask serves the converters that write palette indexes, blink_phase the colour tables
        // of the DAC ones.
        FontMask[1] = blink ? 0 : 0xFFFFFFFFu;
        // True while blinking is off, so that attributes with bit 7 set keep their glyphs.
        d.blink_phase = blink != 0 || d.blink_enabled == 0;
        break;
    }
    default: break;
    }
    if (d.split_at == 0) VGA_ApplySplit();

    double delay = 0.0;
    if (d.top_skip) {
        // The first drawing event waits for as long as the skipped lines would take, and the
        // address moves down by their whole rows: 32 lines at 16 a row are 2 rows.
        delay = tm.line_period * d.top_skip;
        d.address += d.row_step * (d.top_skip / (d.lines_per_row ? d.lines_per_row : 1));
    }
    if (d.frame_lines == 0) {
        // Nothing to draw: the frame ends as it starts.
        d.lines_drawn = ~0u;
        // The update was opened above, so it has to be closed here; no drawing event will do it.
        RENDER_EndUpdate(false);
        return;
    }
    if (d.schedule == DRAW_SCHEDULE_PARTS) {
        d.lines_drawn = 0;
        d.parts_pending = d.parts_per_frame;
        // A part is drawn at the end of its period, when the beam would have passed its lines.
        PIC_AddEvent(VGA_DrawPart, static_cast<float>(delay + tm.part_period), d.lines_per_part);
    } else {
        const PIC_EventHandler line_event = d.schedule == DRAW_SCHEDULE_EGA_LINES ? VGA_DrawEGASingleLine : VGA_DrawSingleLine;
        d.lines_drawn = 0;
        // The first line is drawn a quarter of the way into its period, and the later ones follow
        // a full line period apart.
        PIC_AddEvent(line_event, static_cast<float>(delay + tm.line_period * 0.25));
    }
}

// Drops the rest of the current frame. The frame timer stays queued, so the next frame starts as
// usual.
void VGA_KillDrawing() {
    VGA_RemoveLineEvents();
    vga.draw.lines_drawn = ~0u;
    vga.draw.parts_pending = 0;
    if (!vga.draw.override) RENDER_EndUpdate(true);
}

void VGA_SetOverride(bool vga_override) {
    if (vga.draw.override == vga_override) return;
    if (vga_override) {
        VGA_RemoveLineEvents();
        vga.draw.lines_drawn = ~0u;
        // The counters are set as for a finished frame, because the update is ended right here and
        // the frame start must not take the frame for an unfinished one.
        vga.draw.parts_pending = 0;
        RENDER_EndUpdate(true);
        vga.draw.override = true;
    } else {
        vga.draw.override = false;
        // Cleared before the call, so the set-up does not see the old width.
        vga.draw.width = 0;
        VGA_SetupDrawing(0);
    }
}

void VGA_RemoveEvents() {
    VGA_RemoveLineEvents();
    VGA_RemoveFrameEvents();
    // A set-up still waiting in the queue goes as well, which is why resize_pending is cleared
    // with it.
    PIC_RemoveEvents(VGA_SetupDrawing);
    vga.draw.lines_drawn = ~0u;
    vga.draw.parts_pending = 0;
    vga.draw.resize_pending = false;
}

// The frame timer runs from the adapter's set-up on, with or without a mode.
void VGA_StartFrameTimer() { VGA_StartIdleFrames(); }
