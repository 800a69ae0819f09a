// The CRT controller (3x4h/3x5h): timing, start and cursor addresses, line offset, line compare
// and the mode control, with their derived values; indexes 19h and up go to the SVGA chip.
#include <cstddef>

#include "hardware/pic.h"
#include "machine/karvel.h"
#include "video/vga.h"

// Keeps the register bytes of the CRT controller and, beside them, the values the drawing code
// works from. A write to the index port picks the register for the data port, whose write handler
// stores the byte and then does one of two things. Start address, cursor, line offset and split
// line go into the derived state at once, while a change to the timing only requests a delayed
// set-up through VGA_StartResize. Several derived values are spread over two or more registers, so
// a case replaces its own bits and keeps the rest.
static const uint8_t kOverflowResizeBits = 0xD6;  // bits 1, 2, 4, 6, 7 move the timing
static const uint8_t kMaxScanResizeBits = 0xBF;   // everything but the line compare bit
static const uint8_t kVretIrqEnableBit = 0x10;    // 11h bit 4 clear acknowledges the interrupt
static const uint8_t kProtectBit = 0x80;          // 11h bit 7

// Register n is read as byte n of the struct, so the registers must be single bytes at its very
// start, in index order. Moving a field breaks reads, not writes.
static inline const uint8_t* VGA_CrtcRegs() { return reinterpret_cast<const uint8_t*>(&vga.crtc); }

void vga_write_p3d4(uint32_t port, uint32_t val, uint32_t iolen) { vga.crtc.index = static_cast<uint8_t>(val); }

uint32_t vga_read_p3d4(uint32_t port, uint32_t iolen) { return vga.crtc.index; }

void vga_write_p3d5(uint32_t port, uint32_t val, uint32_t iolen) {
    const uint8_t v = static_cast<uint8_t>(val);
    const bool is_vga = machine == MACHINE_VGA;
    VGA_Crtc& c = vga.crtc;
    // Protection covers 00h-06h only. Index 07h goes on to its case, because one of its bits stays
    // writable under protection.
    if (c.index < 0x07 && c.protect) return;
    switch (c.index) {
    case 0x00: c.horizontal_total = v; break;
    case 0x01:
        // Writing the same value again requests nothing, so programs that reload whole register
        // tables cause no needless set-up.
        if (c.horizontal_display_end != v) {
            c.horizontal_display_end = v;
            VGA_StartResize(50);
        }
        break;
    case 0x02: c.start_horizontal_blanking = v; break;
    case 0x03: c.end_horizontal_blanking = v; break;
    case 0x04: c.start_horizontal_retrace = v; break;
    case 0x05: c.end_horizontal_retrace = v; break;
    case 0x06:
        if (c.vertical_total != v) {
            c.vertical_total = v;
            VGA_StartResize(50);
        }
        break;
    case 0x07: {
        // Bit 4 becomes bit 8 of the split line (10h << 4 = 100h). This comes before the protect
        // test, so a split can move while the timing is locked.
        vga.derived.split_line = (vga.derived.split_line & ~0x100u) | ((v & 0x10u) << 4);
        if (c.protect) break;
        const uint8_t changed = c.overflow ^ v;
        c.overflow = v;
        if (changed & kOverflowResizeBits) VGA_StartResize(50);
        break;
    }
    case 0x08:
        c.preset_row_scan = v;
        vga.derived.row_skip = v & 0x1F;
        vga.derived.byte_skip = is_vga ? ((v >> 5) & 3) : 0;
        break;
    case 0x09: {
        // Bit 6 becomes bit 9 of the split line: 40h << 3 = 200h.
        if (is_vga) vga.derived.split_line = (vga.derived.split_line & ~0x200u) | ((v & 0x40u) << 3);
        const uint8_t changed = c.maximum_scan_line ^ v;
        c.maximum_scan_line = v;
        // Here the row height changes at once, without a set-up, by the same formula VGA_RawEgaVga
        // uses: 41h gives 2 lines, C1h gives 4. Only bit 5, which belongs to the vertical blanking
        // start, needs new timing.
        if (is_vga && svgaCard == SVGA_CHIP_NONE && (vga.mode == VGAMODE_EGA || vga.mode == VGAMODE_VGA)) {
            if (changed & 0x20) VGA_StartResize(50);
            vga.draw.lines_per_row = (v & 0x1Fu) + 1;
            if (v & 0x80) vga.draw.lines_per_row *= 2;
        } else if (changed & kMaxScanResizeBits) {
            VGA_StartResize(50);
        }
        break;
    }
    case 0x0A:
        c.cursor_start = v;
        vga.draw.cursor.start_line = v & 0x1F;
        vga.draw.cursor.enabled = is_vga ? !(v & 0x20) : 1;
        break;
    case 0x0B:
        c.cursor_end = v;
        vga.draw.cursor.end_line = v & 0x1F;
        vga.draw.cursor.skew = (v >> 5) & 3;
        break;
    case 0x0C:
        c.start_address_high = v;
        // Replaces bits 8-15 and keeps bits 16-23, which this register does not hold.
        vga.derived.start_address = (vga.derived.start_address & 0x00FF00FFu) | (static_cast<uint32_t>(v) << 8);
        break;
    case 0x0D:
        c.start_address_low = v;
        vga.derived.start_address = (vga.derived.start_address & 0x00FFFF00u) | v;
        break;
    case 0x0E:
        c.cursor_location_high = v;
        vga.derived.cursor_address = (vga.derived.cursor_address & 0x00FF00FFu) | (static_cast<uint32_t>(v) << 8);
        break;
    case 0x0F:
        c.cursor_location_low = v;
        vga.derived.cursor_address = (vga.derived.cursor_address & 0x00FFFF00u) | v;
        break;
    case 0x10: c.vertical_retrace_start = v; break;
    case 0x11:
        c.vertical_retrace_end = v;
        if (!(v & kVretIrqEnableBit)) {
            vga.draw.vretrace_irq_pending = false;
            if (machine == MACHINE_EGA) PIC_DeActivateIRQ(9);
        }
        // Protection is never set on an EGA, so its timing registers stay writable.
        c.protect = is_vga && (v & kProtectBit);
        break;
    case 0x12: {
        if (c.vertical_display_end == v) break;
        const int diff = static_cast<int>(v) - static_cast<int>(c.vertical_display_end);
        c.vertical_display_end = v;
        // From 8Fh to 91h is a step of 2 and takes the slow path; a step of 3 is a real mode
        // change and takes the quick one.
        if (diff > 2 || diff < -2) {
            VGA_StartResize(50);
        } else {
            // Programs that tune the display end a line at a time: set up once they settle.
            PIC_RemoveEvents(VGA_SetupDrawing);
            vga.draw.resize_pending = false;
            VGA_StartResize(150);
        }
        break;
    }
    case 0x13:
        c.offset = v;
        // Bits 8 and 9 of the offset are kept. The row step depends on the result, so
        // VGA_CheckScanLength must follow.
        vga.derived.line_offset = (vga.derived.line_offset & 0x300u) | v;
        VGA_CheckScanLength();
        break;
    case 0x14:
        c.underline_location = v;
        if (is_vga)
            vga.derived.address_shift = (v & 0x20) ? 2 : ((c.mode_control & 0x40) ? 0 : 1);
        else
            vga.derived.address_shift = 1;
        break;
    case 0x15:
        if (c.start_vertical_blanking != v) {
            c.start_vertical_blanking = v;
            VGA_StartResize(50);
        }
        break;
    case 0x16:
        if (c.end_vertical_blanking != v) {
            c.end_vertical_blanking = v;
            VGA_StartResize(50);
        }
        break;
    case 0x17:
        // The two low bits count when clear: A3h gives mask 0 and plain addressing, A2h gives mask
        // 1, with addresses wrapped at 8 KB and the bank selected from bit 13 up.
        vga.gate_array.line_mask = (~v) & 3;
        if (vga.gate_array.line_mask) {
            vga.gate_array.line_shift = 13;
            vga.gate_array.addr_mask = 0x1FFF;
        } else {
            vga.gate_array.line_shift = 0;
            vga.gate_array.addr_mask = 0xFFFFFFFFu;
        }
        c.mode_control = v;
        // Bit 5 of register 14h outranks bit 6 here, so the stored byte of the other register is
        // consulted.
        vga.derived.address_shift = (c.underline_location & 0x20) ? 2 : ((v & 0x40) ? 0 : 1);
        break;
    case 0x18:
        c.line_compare = v;
        vga.derived.split_line = (vga.derived.split_line & ~0xFFu) | v;
        break;
    default:
        // The chip gets the value as it came, with its width, and not the byte cut from it.
        // Without a handler the write is dropped.
        if (svga.write_p3d5) svga.write_p3d5(c.index, val, iolen);
        break;
    }
}

uint32_t vga_read_p3d5(uint32_t port, uint32_t iolen) {
    if (vga.crtc.index < VGA_CRTC_REGISTERS) return VGA_CrtcRegs()[vga.crtc.index];
    return svga.read_p3d5 ? svga.read_p3d5(vga.crtc.index, iolen) : 0;
}

static_assert(offsetof(VGA_Crtc, line_compare) - offsetof(VGA_Crtc, horizontal_total) == VGA_CRTC_REGISTERS - 1,
              "CRTC registers 00h-18h lie in index order");
