// The accelerator's registers: the xxE8h ports, the memory-mapped offsets of the S3 window, the
// colour and multifunction register rules and the command decoder.
#include "video/vga_xga.h"

#include "cpu/regs.h"
#include "hardware/inout.h"
#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/support.h"
#include "video/vga.h"

// Decodes guest accesses to the accelerator's registers, by I/O port or memory-mapped offset
// alike, into the shared xga state and starts drawing from it. XGA_Write and XGA_Read are one map
// for both routes: parameters are stored first, and a write to 9AE8h or 8118h makes XGA_DrawCmd
// act on them. A rectangle fed by the CPU is only recorded there; later pixel data goes through
// XGA_PixelData to XGA_DrawWait until the transfer ends. The accelerator mode is passed on as the
// surface format without conversion, so both sets of values must agree.
static_assert(XGA_FORMAT_8 == VGAMODE_LIN8 && XGA_FORMAT_15 == VGAMODE_LIN15 && XGA_FORMAT_16 == VGAMODE_LIN16 &&
                  XGA_FORMAT_32 == VGAMODE_LIN32,
              "accelerator formats are drawing modes");

// Ports in registration order; false marks the write-only ones.
static const struct {
    uint16_t port;
    bool readable;
} kXgaPorts[] = {
    {0x42E8, true},  {0x46E8, false}, {0x4AE8, false}, {0x82E8, true}, {0x82E9, true}, {0x86E8, true}, {0x86E9, true},
    {0x8AE8, true},  {0x8EE8, true},  {0x8EE9, true},  {0x92E8, true}, {0x92E9, true}, {0x96E8, true}, {0x96E9, true},
    {0x9AE8, true},  {0x9AE9, true},  {0x9EE8, true},  {0x9EE9, true}, {0xA2E8, true}, {0xA6E8, true}, {0xA6E9, true},
    {0xAAE8, true},  {0xAAE9, true},  {0xAEE8, true},  {0xAEE9, true}, {0xB2E8, true}, {0xB2E9, true}, {0xB6E8, true},
    {0xBEE8, true},  {0xBEE9, true},  {0xBAE8, true},  {0xBAE9, true}, {0xE2E8, true}, {0xE2E0, true}, {0xE2EA, true},
};

static const uint32_t kPixelDataLimit = 0x4000;  // window offsets up to here take pixel data
static const uint16_t kMiscUpperHalf = 0x0010, kMiscWholeColor = 0x0200;
static const uint32_t kCmdPixelTransfer = 0x0100, kCmdVectorLine = 0x0008;
static const uint32_t kStatusIdle = 0x0400, kStatusBusy = 0x04, kMmioStatus81EC = 0x7000;
static const uint32_t kIoDelayDivisor = 5000;

XGA_State xga;

// Offsets of the CRTC and input status inside the memory-mapped window.
static const uint32_t kMmioCrtcIndex = 0x83D4, kMmioCrtcData = 0x83D5, kMmioInputStatus = 0x83DA;

// Built afresh for each command and each data write, so a change of accelerator mode or width
// applies from the next one. The initialisers follow the member order of XGA_Surface.
static XGA_Surface CurrentSurface() { return {vga.vram, vga.vram_size, vga.s3.accel_width, vga.s3.accel_mode}; }

// ---- colour registers ----

// A 16-bit port reaches a 32-bit colour register in halves, toggled by misc_control bit 4,
// unless bit 9 asks for the whole register.
void XGA_SetDualReg(uint32_t &reg, uint32_t val) {
    switch (vga.s3.accel_mode) {
    case VGAMODE_LIN15:
    case VGAMODE_LIN16: reg = val & 0xFFFF; break;
    case VGAMODE_LIN8: reg = val & 0xFF; break;
    // With bit 4 clear, writing 5678h and then 1234h gives 12345678h and leaves bit 4 clear for
    // the next register. All four colour registers share this one toggle, for reads as well as
    // writes, so an odd number of accesses swaps the halves of whatever register comes next.
    case VGAMODE_LIN32:
        if (xga.misc_control & kMiscWholeColor) reg = val;
        else if (xga.misc_control & kMiscUpperHalf) reg = (reg & 0x0000FFFF) | (val << 16);
        else reg = (reg & 0xFFFF0000) | (val & 0x0000FFFF);
        xga.misc_control ^= kMiscUpperHalf;
        break;
    default: break;
    }
}

uint32_t XGA_GetDualReg(uint32_t reg) {
    switch (vga.s3.accel_mode) {
    case VGAMODE_LIN15:
    case VGAMODE_LIN16: return reg & 0xFFFF;
    case VGAMODE_LIN8: return reg & 0xFF;
    case VGAMODE_LIN32:
        if (xga.misc_control & kMiscWholeColor) return reg;
        // The flip comes before the test, so the test is inverted: bit 4 clear on entry returns
        // the low half, bit 4 set returns the high half, the same order as for writes.
        xga.misc_control ^= kMiscUpperHalf;
        return (xga.misc_control & kMiscUpperHalf) ? reg & 0xFFFF : reg >> 16;
    default: return 0;
    }
}

// ---- multifunction register ----

void XGA_Write_Multifunc(uint32_t val, uint32_t len) {
    // The top four bits of a 16-bit value choose the register and the low twelve are its data:
    // 1064h sets scissor_top to 64h. A wider value with bits above 15 set gives an index over 0Fh
    // and is only logged.
    const uint32_t index = val >> 12;
    const uint16_t data = static_cast<uint16_t>(val & 0x0FFF);
    switch (index) {
    case 0x00: xga.minor_count = data; break;
    case 0x01: xga.scissor_top = data; break;
    case 0x02: xga.scissor_left = data; break;
    case 0x03: xga.scissor_bottom = data; break;
    case 0x04: xga.scissor_right = data; break;
    case 0x0A: xga.pixel_control = data; break;
    case 0x0D: xga.misc_control2 = data; break;
    // Replaces the half toggle too: data 000h restarts colour access at the low half, 010h at the
    // upper half, and 200h selects whole registers.
    case 0x0E: xga.misc_control = data; break;
    case 0x0F: xga.read_select = data; break;
    default: LOG(Vga, Debug, "XGA: Unhandled multifunction command %x", index); break;
    }
}

uint32_t XGA_Read_Multifunc() {
    uint32_t val;
    // These selectors are not the write indexes: pixel_control is written as 0Ah but read as 5,
    // and misc_control is written as 0Eh but read as 6.
    switch (xga.read_select) {
    case 0: val = xga.minor_count; break;
    case 1: val = xga.scissor_top; break;
    case 2: val = xga.scissor_left; break;
    case 3: val = xga.scissor_bottom; break;
    case 4: val = xga.scissor_right; break;
    case 5: val = xga.pixel_control; break;
    case 6: val = xga.misc_control; break;
    case 10: val = xga.misc_control2; break;
    default: val = 0; break;
    }
    // Successive reads walk through the registers from the selected one. Starting at 0, the
    // seventh read gives misc_control, the next three give 0 and the eleventh gives misc_control2.
    xga.read_select++;
    return val;
}

// ---- commands ----

void XGA_DrawCmd(uint32_t val, uint32_t len) {
    // Kept because XGA_DrawWait takes its write gate from this field when pixel data arrives, long
    // after the command was decoded.
    xga.command = val;
    // For a 16-bit write this is bits 13-15, so 4000h is code 2, a rectangle.
    const uint32_t code = (val >> 13) & 0xFFFF;
    const XGA_Surface s = CurrentSurface();
    switch (code) {
    case 1:
        if (val & kCmdPixelTransfer) LOG(Vga, Debug, "XGA: Wants line drawn from PIX_TRANS register!");
        else if (val & kCmdVectorLine) XGA_DrawLineVector(s, val);
        else XGA_DrawLineBresenham(s, val);
        break;
    case 2:
        if (val & kCmdPixelTransfer) {
            auto &t = xga.transfer;
            t.start_x = t.cur_x = xga.cur_x;
            // end_x is the last column itself, while end_y below is one past the last row. From
            // column 100, row 50 with major_count 9 and minor_count 4, the transfer covers columns
            // 100-109 and rows 50-54, with end_x 109 and end_y 55.
            t.end_x = (xga.cur_x + xga.major_count) & 0x0FFF;
            t.start_y = t.cur_y = xga.cur_y;
            t.end_y = (xga.cur_y + xga.minor_count + 1) & 0x0FFF;
            t.width = xga.major_count;
            t.height = static_cast<uint16_t>(xga.minor_count + 1);
            t.newline = true;
            t.waiting = true;
            t.kind = 2;
            t.data = 0;
            t.data_bytes = 0;
            // Command bits 9-10, the bus width of the data, land in bits 5-6.
            t.format = static_cast<uint32_t>(vga.mode) | ((val >> 4) & 0x60);
        } else {
            // A plain fill cancels a transfer still waiting for data, so later pixel data is
            // ignored.
            xga.transfer.waiting = false;
            XGA_DrawRectangle(s, val);
        }
        break;
    case 6: XGA_BlitRect(s, val); break;
    case 7: XGA_DrawPattern(s, val); break;
    default: LOG(Vga, Debug, "XGA: Unhandled draw command %x", code); break;
    }
}

static void XGA_PixelData(uint32_t val, uint32_t len) {
    // The flag must describe only the current write. If it stayed set from the last one, CheckX
    // would just clear it and skip the row-end test for the first pixel.
    xga.transfer.newline = false;
    XGA_DrawWait(CurrentSurface(), val, len);
}

// ---- register map ----

void XGA_Write(uint32_t port, uint32_t val, uint32_t len) {
    const bool whole = len == 4;
    switch (port) {
    case 0x8100:
        xga.cur_y = val & 0x0FFF;
        // A 32-bit write loads a pair, y in the low half and x in the high half: 00640032h sets
        // cur_y to 50 and cur_x to 100. Narrower writes leave the second register alone.
        if (whole) xga.cur_x = (val >> 16) & 0x0FFF;
        break;
    case 0x82E8: xga.cur_y = val & 0x0FFF; break;
    case 0x8102:
    case 0x86E8: xga.cur_x = val & 0x0FFF; break;
    case 0x8108:
        // Fourteen bits, not twelve, because a Bresenham line reads dest_x and dest_y as signed
        // steps with bit 13 as the sign: 3FFDh means -3.
        xga.dest_y = val & 0x3FFF;
        if (whole) xga.dest_x = (val >> 16) & 0x3FFF;
        break;
    case 0x8AE8: xga.dest_y = val & 0x3FFF; break;
    case 0x810A:
    case 0x8EE8: xga.dest_x = val & 0x3FFF; break;
    case 0x8110:
    case 0x92E8: xga.error_term = val & 0x3FFF; break;
    case 0x8148:
        xga.minor_count = val & 0x0FFF;
        if (whole) xga.major_count = (val >> 16) & 0x0FFF;
        break;
    case 0x814A:
    case 0x96E8: xga.major_count = val & 0x0FFF; break;
    case 0x8118:
    case 0x9AE8: XGA_DrawCmd(val, len); break;
    // The memory-mapped offset stores the full value and leaves the half toggle alone; only the
    // port form goes through XGA_SetDualReg.
    case 0x8120: xga.back_color = val; break;
    case 0xA2E8: XGA_SetDualReg(xga.back_color, val); break;
    case 0x8124: xga.fore_color = val; break;
    case 0xA6E8: XGA_SetDualReg(xga.fore_color, val); break;
    case 0x8128: xga.write_mask = val; break;
    case 0xAAE8: XGA_SetDualReg(xga.write_mask, val); break;
    case 0x812C: xga.read_mask = val; break;
    case 0xAEE8: XGA_SetDualReg(xga.read_mask, val); break;
    case 0xB2E8: LOG(Vga, Debug, "COLOR_CMP not implemented"); break;
    case 0xB6E8: xga.back_mix = static_cast<uint16_t>(val); break;
    case 0x8136:
    case 0xBAE8: xga.fore_mix = static_cast<uint16_t>(val); break;
    case 0x8134:
        xga.back_mix = static_cast<uint16_t>(val);
        if (whole) xga.fore_mix = static_cast<uint16_t>(val >> 16);
        break;
    case 0x8138:
        xga.scissor_top = val & 0x0FFF;
        if (whole) xga.scissor_left = (val >> 16) & 0x0FFF;
        break;
    case 0x813A: xga.scissor_left = val & 0x0FFF; break;
    case 0x813C:
        xga.scissor_bottom = val & 0x0FFF;
        if (whole) xga.scissor_right = (val >> 16) & 0x0FFF;
        break;
    case 0x813E: xga.scissor_right = val & 0x0FFF; break;
    case 0x8140:
        xga.pixel_control = static_cast<uint16_t>(val);
        if (whole) xga.misc_control2 = (val >> 16) & 0x0FFF;
        break;
    case 0x8144:
        xga.misc_control = static_cast<uint16_t>(val);
        if (whole) xga.read_select = (val >> 16) & 7;
        break;
    case 0xBEE8: XGA_Write_Multifunc(val, len); break;
    case 0xE2E8: XGA_PixelData(val, len); break;
    case kMmioCrtcIndex:
    case kMmioCrtcData:
        // Single bytes end the recursion below. A 16-bit write of 1234h at 83D4h sends 34h to the
        // index first and then 12h to the data, so the data lands in the register just selected.
        if (len == 1) {
            if (port == kMmioCrtcIndex) vga_write_p3d4(0x3D4, val & 0xFF, 1);
            else vga_write_p3d5(0x3D5, val & 0xFF, 1);
        } else {
            // Wider accesses reach the index, the data and what follows byte by byte.
            for (uint32_t i = 0; i < len; ++i) XGA_Write(port + i, (val >> (8 * i)) & 0xFF, 1);
        }
        break;
    default:
        // The offset within the range is not used, so a block move over rising addresses feeds the
        // transfer in the order of its writes.
        if (port <= kPixelDataLimit) XGA_PixelData(val, len);
        else LOG(Vga, Debug, "XGA: Wrote to port %x with %x, len %x", port, val, len);
        break;
    }
}

static void XGA_IoDelay() {
    int32_t delay = cpu_cycles.max / static_cast<int32_t>(kIoDelayDivisor);
    // Charges nothing when fewer than three delays' worth of cycles remain, so the subtraction
    // cannot make the count negative. With a maximum of 20000 the delay is 4, charged only if at
    // least 12 cycles are left.
    if (CPU_Cycles < 3 * delay) delay = 0;
    CPU_Cycles -= delay;
    CPU_IODelayRemoved += delay;
}

uint32_t XGA_Read(uint32_t port, uint32_t len) {
    switch (port) {
    case 0x8118:
    case 0x9AE8: return kStatusIdle;
    case 0x9AE9: return xga.transfer.waiting ? kStatusBusy : 0;
    case 0x81EC: return kMmioStatus81EC;
    case 0xA2E8: return XGA_GetDualReg(xga.back_color);
    case 0xA6E8: return XGA_GetDualReg(xga.fore_color);
    case 0xAAE8: return XGA_GetDualReg(xga.write_mask);
    case 0xAEE8: return XGA_GetDualReg(xga.read_mask);
    case 0xBEE8: return XGA_Read_Multifunc();
    case kMmioCrtcIndex:
    case kMmioCrtcData:
        if (len == 1) return port == kMmioCrtcIndex ? vga_read_p3d4(0x3D4, 1) : vga_read_p3d5(0x3D5, 1);
        {
            uint32_t val = 0;
            // Bytes past the data register fall to the default case, so a 32-bit read at 83D4h has
            // FFh in its top two bytes.
            for (uint32_t i = 0; i < len; ++i) val |= (XGA_Read(port + i, 1) & 0xFF) << (8 * i);
            return val;
        }
    case kMmioInputStatus:
        XGA_IoDelay();
        return vga_read_p3da(0x3DA, 1);
    default: return 0xFFFFFFFFu;
    }
}

void VGA_SetupXGA() {
    if (machine != MACHINE_VGA) return;
    xga = XGA_State{};
    // The scissor edges are inclusive, so the zeroes left by the reset would clip everything but
    // pixel (0,0). The 12-bit maximum opens the whole coordinate range.
    xga.scissor_right = 0x0FFF;
    xga.scissor_bottom = 0x0FFF;
    for (const auto &p : kXgaPorts) {
        IO_RegisterWriteHandler(p.port, XGA_Write, IO_WIDTH_ALL);
        if (p.readable) IO_RegisterReadHandler(p.port, XGA_Read, IO_WIDTH_ALL);
    }
}
