// The general registers: miscellaneous output (3C2h, read at 3CCh), which also places the CRTC
// and input status 1 at 3Bxh or 3Dxh, input status 0 and 1 with the retrace and blanking times,
// and feature control.
#include <cmath>

#include "hardware/inout.h"
#include "hardware/pic.h"
#include "machine/karvel.h"
#include "video/vga.h"

// Answers the status and miscellaneous ports from the emulated time within the frame and from
// misc_output. A read of input status 1 works out retrace and blanking afresh and resets the
// attribute and PCjr flip-flops. VGA_SetupMisc installs the fixed ports; on the EGA and VGA,
// write_p3c2 then places the CRTC and status 1 handlers at 3B0h or 3D0h. The stored misc_output
// also decides bit 4 of the EGA's input status 0 and is what the VGA reads back.
uint32_t vga_read_p3da(uint32_t port, uint32_t iolen) {
    const double t = PIC_EmulatedTime() - vga.draw.timing.frame_start;
    vga.attr_flipflop = false;
    vga.gate_array.pcjr_flipflop = false;
    const VGA_Timing& tm = vga.draw.timing;
    uint8_t ret = 0x04;
    if (t >= tm.vretrace_start && t <= tm.vretrace_end) ret |= 0x08;
    // Below the picture bit 0 is set whatever the position in the line. Inside it the line
    // position decides, and a zero line_period skips that test because fmod has no result for a
    // zero divisor.
    if (t >= tm.vdisplay_end) {
        ret |= 0x01;
    } else if (tm.line_period > 0.0) {
        const double in_line = std::fmod(t, tm.line_period);
        if (in_line >= tm.hblank_start && in_line <= tm.hblank_end) ret |= 0x01;
    }
    return ret;
}

static void write_p3c2(uint32_t port, uint32_t val, uint32_t iolen) {
    vga.misc_output = static_cast<uint8_t>(val);
    const uint32_t base = (val & 1) ? 0x3D0 : 0x3B0;
    const uint32_t other = (val & 1) ? 0x3B0 : 0x3D0;
    // The EGA's CRTC answers at four index and data pairs, base to base + 7; other machines get
    // just base + 4 and base + 5. The opposite range is freed so that the CRTC responds at one
    // base.
    if (machine == MACHINE_EGA) {
        for (uint32_t pair = 0; pair < 8; pair += 2) {
            IO_RegisterWriteHandler(base + pair, vga_write_p3d4, IO_WIDTH_BYTE);
            IO_RegisterReadHandler(base + pair, vga_read_p3d4, IO_WIDTH_BYTE);
            IO_RegisterWriteHandler(base + pair + 1, vga_write_p3d5, IO_WIDTH_BYTE);
            IO_RegisterReadHandler(base + pair + 1, vga_read_p3d5, IO_WIDTH_BYTE);
        }
        IO_FreeWriteHandler(other, IO_WIDTH_BYTE, 8);
        IO_FreeReadHandler(other, IO_WIDTH_BYTE, 8);
    } else {
        IO_RegisterWriteHandler(base + 4, vga_write_p3d4, IO_WIDTH_BYTE);
        IO_RegisterReadHandler(base + 4, vga_read_p3d4, IO_WIDTH_BYTE);
        IO_RegisterWriteHandler(base + 5, vga_write_p3d5, IO_WIDTH_BYTE);
        IO_RegisterReadHandler(base + 5, vga_read_p3d5, IO_WIDTH_BYTE);
        IO_FreeWriteHandler(other + 4, IO_WIDTH_BYTE, 2);
        IO_FreeReadHandler(other + 4, IO_WIDTH_BYTE, 2);
    }
    IO_RegisterReadHandler(base + 0x0A, vga_read_p3da, IO_WIDTH_BYTE);
    IO_FreeReadHandler(other + 0x0A, IO_WIDTH_BYTE);
}

static uint32_t read_p3c2(uint32_t port, uint32_t iolen) {
    uint8_t ret;
    if (machine == MACHINE_EGA) {
        ret = 0x0F;
        // With misc_output 0Ch the field is 3 and the byte becomes 1Fh; with 04h it is 1 and the
        // byte stays 0Fh.
        const uint8_t clock = (vga.misc_output >> 2) & 3;
        if (clock == 0 || clock == 3) ret |= 0x10;
    } else {
        ret = 0x70;
    }
    // Reading reports the pending interrupt but does not clear it.
    if (vga.draw.vretrace_irq_pending) ret |= 0x80;
    return ret;
}

static uint32_t read_p3cc(uint32_t port, uint32_t iolen) { return vga.misc_output; }

static uint32_t read_p3ca(uint32_t port, uint32_t iolen) { return 0; }

static uint32_t read_p3c8_ega(uint32_t port, uint32_t iolen) { return 0x10; }

void VGA_SetupMisc() {
    if (machine == MACHINE_EGA || machine == MACHINE_VGA) {
        vga.draw.vretrace_irq_pending = false;
        // The interleave of a zeroed CRTC mode control register (17h): two banks of 8 KiB.
        vga.gate_array.line_mask = 3;
        vga.gate_array.line_shift = 13;
        vga.gate_array.addr_mask = 0x1FFF;
        IO_RegisterWriteHandler(0x3C2, write_p3c2, IO_WIDTH_BYTE);
        IO_RegisterReadHandler(0x3C2, read_p3c2, IO_WIDTH_BYTE);
        if (machine == MACHINE_VGA) {
            IO_RegisterReadHandler(0x3CA, read_p3ca, IO_WIDTH_BYTE);
            IO_RegisterReadHandler(0x3CC, read_p3cc, IO_WIDTH_BYTE);
        } else {
            IO_RegisterReadHandler(0x3C8, read_p3c8_ega, IO_WIDTH_BYTE);
        }
    } else if (machine == MACHINE_CGA || machine == MACHINE_TANDY || machine == MACHINE_PCJR) {
        // These machines get no 3C2h handler here, so status 1 stays at this port.
        IO_RegisterReadHandler(0x3DA, vga_read_p3da, IO_WIDTH_BYTE);
    }
}
