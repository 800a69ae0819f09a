// The graphics controller (3CEh/3CFh): set/reset, colour compare, rotate and logic operation,
// read map, graphics mode, memory map and bit mask, with the derived masks of the planar
// handlers; indexes 09h-0Fh go to the SVGA chip.
#include "hardware/inout.h"
#include "machine/karvel.h"
#include "video/vga.h"

// Guest writes to the index port choose a register, and writes to the data port store it and
// refresh the matching fields in vga.derived, so the memory handlers need not decode registers on
// each access. Changes that can affect the display mode or the memory window also start
// VGA_DetermineMode or VGA_SetupHandlers. Reads return the stored register, not the derived form.
// VGA_SetupGFX connects the ports according to the machine.
static void write_p3ce(uint32_t port, uint32_t val, uint32_t iolen) { vga.gfx.index = val & 0x0F; }

static uint32_t read_p3ce(uint32_t port, uint32_t iolen) { return vga.gfx.index; }

// Must follow a change to either operand. With set/reset 5 and enable 3, only plane 0 is forced to
// ones, since 5 AND 3 is 1.
static void VGA_UpdateForcedBits() { vga.derived.forced_bits32 = vga.derived.set_reset32 & vga.derived.enable_set_reset32; }

static void write_p3cf(uint32_t port, uint32_t val, uint32_t iolen) {
    const uint8_t v = static_cast<uint8_t>(val);
    VGA_Derived& d = vga.derived;
    switch (vga.gfx.index) {
    case 0x00:
        vga.gfx.set_reset = v & 0x0F;
        d.set_reset32 = FillTable[vga.gfx.set_reset];
        VGA_UpdateForcedBits();
        break;
    case 0x01:
        vga.gfx.enable_set_reset = v & 0x0F;
        d.enable_set_reset32 = FillTable[vga.gfx.enable_set_reset];
        d.not_enable_set_reset32 = ~d.enable_set_reset32;
        VGA_UpdateForcedBits();
        break;
    case 0x02: vga.gfx.color_compare = d.color_compare = v & 0x0F; break;
    case 0x03:
        // The whole byte is kept for reading back; 1Bh, for example, gives a rotate count of 3 and
        // logic operation 3.
        vga.gfx.data_rotate = v;
        d.rotate_count = v & 7;
        d.logic_op = (v >> 3) & 3;
        break;
    case 0x04: vga.gfx.read_map_select = d.read_map = v & 3; break;
    case 0x05: {
        const uint8_t changed = vga.gfx.mode ^ v;
        vga.gfx.mode = v;
        // Going from 40h to 48h changes only the read mode, so the mode is not determined again.
        if (changed & 0xF0) VGA_DetermineMode();
        d.read_mode = (v >> 3) & 1;
        d.write_mode = v & 3;
        break;
    }
    case 0x06: {
        const uint8_t changed = vga.gfx.miscellaneous ^ v;
        vga.gfx.miscellaneous = v;
        if (changed & 0x0C) VGA_DetermineMode();
        // Needed even if bits 2-3 are unchanged, because bit 1 also selects the handler in text
        // modes.
        VGA_SetupHandlers();
        break;
    }
    case 0x07: vga.gfx.color_dont_care = d.color_dont_care = v & 0x0F; break;
    case 0x08:
        vga.gfx.bit_mask = v;
        d.bit_mask32 = ExpandTable[v];
        break;
    default:
        if (svga.write_p3cf) svga.write_p3cf(vga.gfx.index, val, iolen);
        break;
    }
}

static uint32_t read_p3cf(uint32_t port, uint32_t iolen) {
    switch (vga.gfx.index) {
    case 0x00: return vga.gfx.set_reset;
    case 0x01: return vga.gfx.enable_set_reset;
    case 0x02: return vga.gfx.color_compare;
    case 0x03: return vga.gfx.data_rotate;
    case 0x04: return vga.gfx.read_map_select;
    case 0x05: return vga.gfx.mode;
    case 0x06: return vga.gfx.miscellaneous;
    case 0x07: return vga.gfx.color_dont_care;
    case 0x08: return vga.gfx.bit_mask;
    default: return svga.read_p3cf ? svga.read_p3cf(vga.gfx.index, iolen) : 0;
    }
}

void VGA_SetupGFX() {
    // The complements of the zeroed registers: no plane forced by set/reset.
    vga.derived.not_enable_set_reset32 = ~vga.derived.enable_set_reset32;
    if (machine != MACHINE_EGA && machine != MACHINE_VGA) return;
    IO_RegisterWriteHandler(0x3CE, write_p3ce, IO_WIDTH_BYTE);
    IO_RegisterWriteHandler(0x3CF, write_p3cf, IO_WIDTH_BYTE);
    // On the EGA these registers are write-only, so read handlers are registered for the VGA
    // alone.
    if (machine == MACHINE_VGA) {
        IO_RegisterReadHandler(0x3CE, read_p3ce, IO_WIDTH_BYTE);
        IO_RegisterReadHandler(0x3CF, read_p3cf, IO_WIDTH_BYTE);
    }
}
