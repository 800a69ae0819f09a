// The attribute controller (3C0h/3C1h): the 16 palette registers and the way they select DAC
// entries, mode control, overscan, colour plane enable, pixel panning and colour select; the
// fixed colours of the EGA's monitors.
#include "hardware/inout.h"
#include "machine/karvel.h"
#include "video/vga.h"

static const uint8_t kAttrPaletteOpen = 0x20;  // index bit 5 clear: the CPU owns the palette

// Slot i selects the DAC entry its palette register, the plane enable and colour select give.
static void VGA_ATTR_UpdateSlot(uint32_t i) {
    VGA_Attr& a = vga.attr;
    a.palette[i] &= 0x3F;
    // The plane enable masks the slot number, not the colour: with a mask of 07h, slot 9 takes its
    // colour from palette register 1.
    const uint8_t e = a.palette[a.color_plane_enable & i & 0x0F];
    // With mode bit 7 set, colour select bits 0-1 replace palette bits 4-5. Bits 2-3 become bits
    // 6-7 in either case. For palette value 2Ah and colour select 05h the result is 5Ah with the
    // bit set and 6Ah without it.
    uint32_t v = (a.mode_control & 0x80) ? ((e & 0x0Fu) | (static_cast<uint32_t>(a.color_select) << 4)) : e;
    v = (v | ((a.color_select & 0x0Cu) << 4)) & 0xFF;
    VGA_DAC_CombineColor(static_cast<uint8_t>(i), static_cast<uint8_t>(v));
}

static void VGA_ATTR_UpdateAllSlots() {
    for (uint32_t i = 0; i < 16; i++) VGA_ATTR_UpdateSlot(i);
}

// Takes effect whether or not the CPU has the palette open, and leaves the port flip-flop alone.
// An index above 15 wraps.
void VGA_ATTR_SetPalette(uint8_t index, uint8_t val) {
    index &= 0x0F;
    vga.attr.palette[index] = val & 0x3F;
    VGA_ATTR_UpdateSlot(index);
}

// Fills the first 64 DAC entries with 6-bit components, where 2Ah is the strong part and 15h the
// weak one, adding up to 3Fh. The slots are then recombined so that they pick up the new colours.
void VGA_ATTR_SetEGAMonitorPalette(EGAMonitorMode mode) {
    for (uint32_t i = 0; i < 64; i++) {
        uint8_t r, g, b;
        switch (mode) {
        case EGA_MONITOR_CGA:
            r = ((i & 4) ? 0x2A : 0) + ((i & 0x10) ? 0x15 : 0);
            g = ((i & 2) ? 0x2A : 0) + ((i & 0x10) ? 0x15 : 0);
            // Dark yellow has its green halved from 2Ah to 15h. The mask ignores bits 3 and 5,
            // which do not affect this palette, so entries 0Eh, 26h and 2Eh turn brown as well.
            if ((i & 0x17) == 0x06) g = 0x15;  // brown
            b = ((i & 1) ? 0x2A : 0) + ((i & 0x10) ? 0x15 : 0);
            break;
        case EGA_MONITOR_EGA:
            r = ((i & 4) ? 0x2A : 0) + ((i & 0x20) ? 0x15 : 0);
            g = ((i & 2) ? 0x2A : 0) + ((i & 0x10) ? 0x15 : 0);
            b = ((i & 1) ? 0x2A : 0) + ((i & 0x08) ? 0x15 : 0);
            break;
        case EGA_MONITOR_MONO:
            r = g = b = ((i & 8) ? 0x2A : 0) + ((i & 0x10) ? 0x15 : 0);
            break;
        // Leaves on the first pass, before any entry is changed.
        default: return;
        }
        vga.dac.rgb[i] = VGA_RGBEntry{r, g, b};
    }
    VGA_ATTR_UpdateAllSlots();
}

static void VGA_ATTR_SetPanning(uint8_t val) {
    uint8_t pan;
    switch (vga.mode) {
    case VGAMODE_VGA:
    // The register counts half pixels in these modes, so 6 means a shift of 3.
    case VGAMODE_LIN8: pan = (val >> 1) & 3; break;
    // In nine-dot text, 8 means no shift and 0 to 7 mean 1 to 8 dots; in eight-dot text the value
    // is the shift itself.
    case VGAMODE_TEXT: pan = val > 7 ? 0 : ((vga.attr.mode_control & 0x04) ? val + 1 : val); break;
    default: pan = val & 7; break;
    }
    vga.derived.pixel_panning = pan;
    if (machine == MACHINE_EGA) vga.draw.panning = pan;
}

// Index and data share this port, and the flip-flop tells which comes next. Each data write
// returns it to index state, even when the value is ignored.
static void write_p3c0(uint32_t port, uint32_t val, uint32_t iolen) {
    const uint8_t v = static_cast<uint8_t>(val);
    VGA_Attr& a = vga.attr;
    if (!vga.attr_flipflop) {
        a.index = v & 0x1F;
        if (v & kAttrPaletteOpen)
            a.disabled &= ~1;
        else
            a.disabled |= 1;
        vga.attr_flipflop = true;
        return;
    }
    vga.attr_flipflop = false;
    switch (a.index) {
    case 0x00: case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x07:
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F:
        // Index byte 03h opens the palette and lets the next write reach register 3; after 23h
        // that write is consumed without effect.
        if (a.disabled & 1) {
            a.palette[a.index] = v & 0x3F;
            VGA_ATTR_UpdateSlot(a.index);
        }
        break;
    case 0x10: {
        // An EGA keeps five bits, so the tests of bits 6 and 7 below do not fire there.
        const uint8_t nv = machine == MACHINE_VGA ? v : (v & 0x1F);
        const uint8_t changed = a.mode_control ^ nv;
        // Stored before the calls below, because the slot update and VGA_DetermineMode read it
        // back.
        a.mode_control = nv;
        if (changed & 0x80) VGA_ATTR_UpdateAllSlots();
        if (changed & 0x08) VGA_SetBlinking(nv & 0x08);
        if (changed & 0x41) VGA_DetermineMode();
        // Comes after VGA_DetermineMode so that it sees the mode just chosen. The nine-dot bit
        // changes what the stored panning value means, so the shift is worked out again.
        if ((changed & 0x04) && vga.mode == VGAMODE_TEXT) {
            const uint8_t pel = a.horizontal_pel_panning;
            vga.derived.pixel_panning = pel >= 8 ? 0 : static_cast<uint8_t>(pel + ((nv & 0x04) ? 1 : 0));
        }
        break;
    }
    case 0x11: a.overscan_color = v; break;
    case 0x12: {
        const uint8_t changed = a.color_plane_enable ^ v;
        a.color_plane_enable = v;
        // Only the low four bits take part in choosing a slot's register.
        if (changed & 0x0F) VGA_ATTR_UpdateAllSlots();
        break;
    }
    case 0x13:
        a.horizontal_pel_panning = v & 0x0F;
        VGA_ATTR_SetPanning(a.horizontal_pel_panning);
        break;
    case 0x14:
        if (machine != MACHINE_VGA) {
            // Held at zero so that an EGA slot selects one of the first 64 DAC entries.
            a.color_select = 0;
        } else if (a.color_select != v) {
            a.color_select = v;
            VGA_ATTR_UpdateAllSlots();
        }
        break;
    default:
        if (svga.write_p3c0) svga.write_p3c0(a.index, val, iolen);
        break;
    }
}

static uint32_t read_p3c0(uint32_t port, uint32_t iolen) {
    // Bit 5 is rebuilt from the disabled flag, so the result matches the low six bits of the last
    // index write.
    return vga.attr.index | ((vga.attr.disabled & 1) ? 0 : kAttrPaletteOpen);
}

static uint32_t read_p3c1(uint32_t port, uint32_t iolen) {
    const VGA_Attr& a = vga.attr;
    if (a.index < 0x10) return a.palette[a.index];
    switch (a.index) {
    case 0x10: return a.mode_control;
    case 0x11: return a.overscan_color;
    case 0x12: return a.color_plane_enable;
    case 0x13: return a.horizontal_pel_panning;
    case 0x14: return a.color_select;
    default: return svga.read_p3c1 ? svga.read_p3c1(a.index, iolen) : 0;
    }
}

void VGA_SetupAttr() {
    if (machine != MACHINE_EGA && machine != MACHINE_VGA) return;
    IO_RegisterWriteHandler(0x3C0, write_p3c0, IO_WIDTH_BYTE);
    if (machine == MACHINE_EGA) {
        // On an EGA both ports reach the same handler and share one flip-flop, and neither gets a
        // read handler here.
        IO_RegisterWriteHandler(0x3C1, write_p3c0, IO_WIDTH_BYTE);
    } else {
        IO_RegisterReadHandler(0x3C0, read_p3c0, IO_WIDTH_BYTE);
        IO_RegisterReadHandler(0x3C1, read_p3c1, IO_WIDTH_BYTE);
    }
}
