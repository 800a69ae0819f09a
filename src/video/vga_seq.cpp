// The sequencer (3C4h/3C5h): reset, clocking mode, map mask, character map select and memory
// mode; indexes beyond the standard ones go to the SVGA chip.
#include "hardware/inout.h"
#include "machine/karvel.h"
#include "video/vga.h"

// Selects a sequencer register through port 3C4h and accesses it through 3C5h. A write stores the
// value in vga.seq and derives from it the state the drawing and memory code uses: plane masks,
// font pointers, chain-4 and blanking. Indexes from 05h up go to the svga hooks; where no hook is
// set, a write is dropped and a read gives 0.
static const uint8_t kClockScreenOff = 0x20;  // clocking mode bit 5
static const uint32_t kFontBlockSize = 8192;

static inline bool VGA_IsVgaMachine() { return machine == MACHINE_VGA; }

static void write_p3c4(uint32_t port, uint32_t val, uint32_t iolen) { vga.seq.index = static_cast<uint8_t>(val); }

static uint32_t read_p3c4(uint32_t port, uint32_t iolen) { return vga.seq.index; }

static void VGA_SetFontTables(uint8_t val) {
    // Blocks are 8 KiB apart. Value 11h gives block 3 on a VGA, 24576 bytes into the font memory;
    // without the VGA's extra bit 4 it gives block 2, at 16384.
    uint32_t block0 = ((val & 3) << 1);
    uint32_t block1 = (((val >> 2) & 3) << 1);
    if (VGA_IsVgaMachine()) {
        block0 |= (val >> 4) & 1;
        block1 |= (val >> 5) & 1;
    }
    vga.draw.font_tables[0] = vga.draw.font + block0 * kFontBlockSize;
    vga.draw.font_tables[1] = vga.draw.font + block1 * kFontBlockSize;
}

static void write_p3c5(uint32_t port, uint32_t val, uint32_t iolen) {
    const uint8_t v = static_cast<uint8_t>(val);
    switch (vga.seq.index) {
    case 0x00: vga.seq.reset = v; break;
    case 0x01: {
        const uint8_t changed = vga.seq.clocking_mode ^ v;
        if (!changed) break;
        vga.seq.clocking_mode = v;
        // Blanking alone leaves the timing as it is, so a change of only bit 5 needs no resize. It
        // is kept as bit 1 of attr.disabled, and the other bits there must survive.
        if (changed & ~kClockScreenOff) VGA_StartResize(50);
        if (v & kClockScreenOff)
            vga.attr.disabled |= 2;
        else
            vga.attr.disabled &= ~2;
        break;
    }
    case 0x02:
        vga.seq.map_mask = v & 0x0F;
        vga.derived.map_mask32 = FillTable[vga.seq.map_mask];
        vga.derived.keep_mask32 = ~vga.derived.map_mask32;
        break;
    case 0x03:
        vga.seq.char_map_select = v;
        VGA_SetFontTables(v);
        break;
    case 0x04:
        vga.seq.memory_mode = v;
        if (VGA_IsVgaMachine()) {
            vga.derived.chain4 = (v & 0x08) != 0;
            VGA_SetupHandlers();
        }
        break;
    default:
        if (svga.write_p3c5) svga.write_p3c5(vga.seq.index, val, iolen);
        break;
    }
}

static uint32_t read_p3c5(uint32_t port, uint32_t iolen) {
    switch (vga.seq.index) {
    case 0x00: return vga.seq.reset;
    case 0x01: return vga.seq.clocking_mode;
    case 0x02: return vga.seq.map_mask;
    case 0x03: return vga.seq.char_map_select;
    case 0x04: return vga.seq.memory_mode;
    default: return svga.read_p3c5 ? svga.read_p3c5(vga.seq.index, iolen) : 0;
    }
}

void VGA_SetupSEQ() {
    // A zeroed map mask keeps every plane.
    vga.derived.keep_mask32 = ~vga.derived.map_mask32;
    // Comes before the machine check, so that the font pointers are set on every machine. An EGA
    // then gets the write handlers but no read handlers.
    VGA_SetFontTables(0);
    if (machine != MACHINE_EGA && machine != MACHINE_VGA) return;
    IO_RegisterWriteHandler(0x3C4, write_p3c4, IO_WIDTH_BYTE);
    IO_RegisterWriteHandler(0x3C5, write_p3c5, IO_WIDTH_BYTE);
    if (VGA_IsVgaMachine()) {
        IO_RegisterReadHandler(0x3C4, read_p3c4, IO_WIDTH_BYTE);
        IO_RegisterReadHandler(0x3C5, read_p3c5, IO_WIDTH_BYTE);
    }
}
