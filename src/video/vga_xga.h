// The S3 graphics accelerator: its registers at the xxE8h ports and in the memory-mapped window,
// the command decoder, and the drawing engine that works straight on video memory.
#pragma once

#include <cstdint>

struct XGA_State {
    uint16_t scissor_left, scissor_top, scissor_right, scissor_bottom;  // 12 bits each
    uint32_t read_mask, write_mask;  // stored and read back only
    uint32_t fore_color, back_color;
    uint32_t command;  // last command written, before it is decoded
    uint16_t fore_mix, back_mix;  // bits 0-3 mix code, bits 5-6 colour source
    uint16_t cur_x, cur_y;  // 12 bits; the operations leave 16-bit results here
    uint16_t dest_x, dest_y;  // 14 bits; also the diagonal and axial steps of a Bresenham line
    uint16_t error_term;  // 14 bits, bit 13 the sign
    uint16_t minor_count, major_count;  // 12 bits
    uint16_t pixel_control;  // bits 6-7 mix selection
    uint16_t misc_control2;
    uint16_t misc_control;  // bit 4 upper half next, bit 9 colour registers whole
    uint16_t read_select;
    struct {
        bool newline;  // a row has just ended: the rest of the current data write is dropped
        bool waiting;  // a rectangle is taking CPU pixel data
        uint16_t kind;
        uint16_t cur_x, cur_y;
        uint16_t start_x, start_y;
        uint16_t end_x, end_y;  // last column; first row + rows
        uint16_t width, height;
        uint32_t data;  // first half of a 32-bit pixel sent in two 16-bit writes
        uint32_t data_bytes;
        uint32_t format;  // display mode OR bus-width bits 20h/40h
    } transfer;
};

extern XGA_State xga;

// What the engine draws on: video memory and the accelerator's own screen format (pixel format
// as a VGAModes value, line length in pixels), independent of the CRT controller's pitch.
struct XGA_Surface {
    uint8_t *vram;
    uint32_t vram_size;
    uint32_t width;
    uint32_t format;
};

// Pixel formats of the accelerator, as VGAModes values.
constexpr uint32_t XGA_FORMAT_8 = 5, XGA_FORMAT_15 = 6, XGA_FORMAT_16 = 7, XGA_FORMAT_32 = 8;

// Registers the accelerator's ports on a VGA-class machine and resets its state.
void VGA_SetupXGA();
// Port or memory-mapped offset (physical address AND FFFFh), value, width in bytes.
void XGA_Write(uint32_t port, uint32_t val, uint32_t len);
uint32_t XGA_Read(uint32_t port, uint32_t len);
void XGA_DrawCmd(uint32_t val, uint32_t len);
// The register rules the map applies: colour registers through 16-bit ports by pixel format,
// and the multifunction register at BEE8h.
void XGA_SetDualReg(uint32_t &reg, uint32_t val);
uint32_t XGA_GetDualReg(uint32_t reg);
void XGA_Write_Multifunc(uint32_t val, uint32_t len);
uint32_t XGA_Read_Multifunc();

// The drawing engine on an explicit surface; XGA_DrawCmd and the pixel-data port call these with
// the adapter's video memory.
uint32_t XGA_GetMixResult(uint32_t mix, uint32_t src, uint32_t dst);
void XGA_DrawLineVector(const XGA_Surface &s, uint32_t command);
void XGA_DrawLineBresenham(const XGA_Surface &s, uint32_t command);
void XGA_DrawRectangle(const XGA_Surface &s, uint32_t command);
void XGA_BlitRect(const XGA_Surface &s, uint32_t command);
void XGA_DrawPattern(const XGA_Surface &s, uint32_t command);
// One CPU data write of len bytes into the pending rectangle.
void XGA_DrawWait(const XGA_Surface &s, uint32_t val, uint32_t len);
