// The picture: the display set-up that turns the CRT controller's registers into geometry and
// timing, the line converters that turn video memory into source lines, and the frame timer
// with its latches, retrace interrupts and line-drawing events.
#include <cmath>
#include <cstring>

#include "hardware/pic.h"
#include "machine/karvel.h"
#include "machine/support.h"
#include "video/render.h"
#include "video/vga.h"
#include "video/vga_draw_internal.h"

// Wide enough for the widest line any register values can program: 512 cells of 9 RGB565
// pixels, or 4096 pixels of 32 bits.
static const uint32_t kTempLineBytes = 4 * 4096 + 64;
static const uint32_t kTextCellBytes = 2 * 1024;  // the cells of one text line after a wrap
static const uint32_t kTextPanHeadroom = 32;      // bytes before a panned RGB565 text line
static const uint32_t kTextPanMax = 15;
static const uint32_t kCompositeBytes = 80;
static const uint32_t kCompositePixels = 8 * kCompositeBytes;
static const double kIdleFramePeriod = 1000.0 / 60.0;  // the frame timer's period while no mode is set
static const uint32_t kNoSplit = 0x10000;

alignas(16) uint8_t TempLine[kTempLineBytes];
alignas(16) static uint8_t TempCells[kTextCellBytes + 16];
uint32_t FontMask[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
static uint8_t blank_color_index = 0;
static uint32_t temp[643];

VGA_LineConverter draw_line_converter = nullptr;

static inline bool VGA_IsPlainVga() { return machine == MACHINE_VGA && svgaCard == SVGA_CHIP_NONE; }

// ---- Line converters.

static inline uint8_t* VGA_RowBase(uint32_t line) {
    return vga.gate_array.display_base + ((line & vga.gate_array.line_mask) << vga.gate_array.line_shift);
}

uint8_t* VGA_Draw_1BPP_Line(uint32_t vidstart, uint32_t line) {
    const uint8_t* base = VGA_RowBase(line);
    uint32_t* draw = reinterpret_cast<uint32_t*>(TempLine);
    const uint32_t blocks = vga.draw.blocks > kTempLineBytes / 8 ? kTempLineBytes / 8 : vga.draw.blocks;
    for (uint32_t i = 0; i < blocks; i++) {
        const uint8_t b = base[(vidstart + i) & 0x1FFF];
        *draw++ = CGA_2_Table[b >> 4];
        *draw++ = CGA_2_Table[b & 15];
    }
    return TempLine;
}

uint8_t* VGA_Draw_2BPP_Line(uint32_t vidstart, uint32_t line) {
    const uint8_t* base = VGA_RowBase(line);
    uint32_t* draw = reinterpret_cast<uint32_t*>(TempLine);
    const uint32_t blocks = vga.draw.blocks > kTempLineBytes / 4 ? kTempLineBytes / 4 : vga.draw.blocks;
    const uint32_t mask = vga.gate_array.addr_mask;
    for (uint32_t i = 0; i < blocks; i++) *draw++ = CGA_4_Table[base[(vidstart + i) & mask]];
    return TempLine;
}

uint8_t* VGA_Draw_2BPPHiRes_Line(uint32_t vidstart, uint32_t line) {
    const uint8_t* base = VGA_RowBase(line);
    uint32_t* draw = reinterpret_cast<uint32_t*>(TempLine);
    const uint32_t blocks = vga.draw.blocks > kTempLineBytes / 8 ? kTempLineBytes / 8 : vga.draw.blocks;
    const uint32_t mask = vga.gate_array.addr_mask;
    for (uint32_t i = 0; i < blocks; i++) {
        const uint8_t b0 = base[(vidstart + 2 * i) & mask];
        const uint8_t b1 = base[(vidstart + 2 * i + 1) & mask];
        *draw++ = CGA_4_HiRes_Table[(b1 & 0xF0) | (b0 >> 4)];
        *draw++ = CGA_4_HiRes_Table[(b0 & 0x0F) | ((b1 & 0x0F) << 4)];
    }
    return TempLine;
}

uint8_t* VGA_Draw_4BPP_Line(uint32_t vidstart, uint32_t line) {
    const uint8_t* base = VGA_RowBase(line);
    uint8_t* draw = TempLine;
    const uint32_t bytes = 2 * vga.draw.blocks > kTempLineBytes / 2 ? kTempLineBytes / 2 : 2 * vga.draw.blocks;
    const uint32_t mask = vga.gate_array.addr_mask;
    for (uint32_t i = 0; i < bytes; i++) {
        const uint8_t b = base[(vidstart + i) & mask];
        *draw++ = vga.attr.palette[b >> 4];
        *draw++ = vga.attr.palette[b & 15];
    }
    return TempLine;
}

uint8_t* VGA_Draw_4BPP_Line_Double(uint32_t vidstart, uint32_t line) {
    const uint8_t* base = VGA_RowBase(line);
    uint8_t* draw = TempLine;
    const uint32_t blocks = vga.draw.blocks > kTempLineBytes / 4 ? kTempLineBytes / 4 : vga.draw.blocks;
    const uint32_t mask = vga.gate_array.addr_mask;
    for (uint32_t i = 0; i < blocks; i++) {
        const uint8_t b = base[(vidstart + i) & mask];
        draw[0] = draw[1] = vga.attr.palette[b >> 4];
        draw[2] = draw[3] = vga.attr.palette[b & 15];
        draw += 4;
    }
    return TempLine;
}

uint8_t* VGA_Draw_CGA16_Line(uint32_t vidstart, uint32_t line) {
    const uint8_t* base = VGA_RowBase(line);
    // Two-bit groups g(0)..g(319), most significant pair first; g(-1), g(-2) and g(320) are 0.
    auto g = [base, vidstart](int k) -> uint32_t {
        if (k < 0 || k >= 320) return 0;
        const uint8_t b = base[(vidstart + static_cast<uint32_t>(k >> 2)) & 0x1FFF];
        return (b >> (6 - 2 * (k & 3))) & 3;
    };
    for (int q = 1; q <= 321; q++) temp[2 * q] = g(q - 2) * 4 + g(q - 1);
    for (int q = 0; q <= 320; q++) temp[2 * q + 1] = g(q - 2) * 16 + g(q - 1) * 4 + g(q);
    static const uint8_t kPhase[4] = {0x30, 0x80, 0x70, 0xC0};
    uint32_t pixels = 8 * vga.draw.blocks;
    if (pixels > kCompositePixels) pixels = kCompositePixels;
    for (uint32_t n = 0; n < pixels; n++) TempLine[n] = static_cast<uint8_t>(temp[n + 2] | kPhase[n & 3]);
    return TempLine;
}

// The bytes of a linear line, in place when it does not wrap, else copied into TempLine.
static inline const uint8_t* VGA_LinearSource(uint32_t vidstart, uint32_t bytes) {
    const uint32_t mask = vga.draw.source_mask;
    const uint32_t offset = vidstart & mask;
    if (!((offset + bytes) & ~mask)) return vga.draw.source_base + offset;
    const uint32_t past = (offset + bytes) & mask;
    const uint32_t first = bytes - past;
    std::memcpy(TempLine, vga.draw.source_base + offset, first);
    std::memcpy(TempLine + first, vga.draw.source_base, past);
    return TempLine;
}

static inline uint32_t VGA_LineBytes() {
    return vga.draw.line_bytes > kTempLineBytes ? kTempLineBytes : vga.draw.line_bytes;
}

uint8_t* VGA_Draw_Linear_Line(uint32_t vidstart, uint32_t line) {
    return const_cast<uint8_t*>(VGA_LinearSource(vidstart, VGA_LineBytes()));
}

// One index byte per pixel of the line through the palette table, in RGB565 or, for a renderer
// that takes the widened values directly, in 32 bits.
template <class Pixel>
static uint8_t* VGA_Draw_Xlat_Linear_Line(uint32_t vidstart, const Pixel* xlat) {
    uint32_t bytes = VGA_LineBytes() / 2;
    if (bytes > kTempLineBytes / sizeof(Pixel)) bytes = kTempLineBytes / sizeof(Pixel);
    const uint32_t mask = vga.draw.source_mask;
    const uint32_t offset = vidstart & mask;
    const uint8_t* src = vga.draw.source_base;
    Pixel* out = reinterpret_cast<Pixel*>(TempLine);
    if (!((offset + bytes) & ~mask)) {
        const uint8_t* s = src + offset;
        // Unrolled and scalar: one lookup a pixel costs less than the vector forms of this loop.
#pragma GCC unroll 8
        for (uint32_t i = 0; i < bytes; i++) out[i] = xlat[s[i]];
    } else {
        for (uint32_t i = 0; i < bytes; i++) out[i] = xlat[src[(offset + i) & mask]];
    }
    return TempLine;
}

uint8_t* VGA_Draw_Xlat16_Linear_Line(uint32_t vidstart, uint32_t line) {
    if (render.src.rgb32) return VGA_Draw_Xlat_Linear_Line(vidstart, vga.dac.xlat32);
    return VGA_Draw_Xlat_Linear_Line(vidstart, vga.dac.xlat16);
}

// The cells of a text line, read in place or gathered across the end of the text memory.
static inline const uint8_t* VGA_TextCells(uint32_t vidstart, uint32_t cells) {
    const uint32_t mask = vga.draw.source_mask;
    const uint32_t pos = vidstart & mask;
    const uint8_t* base = vga.gate_array.display_base;
    uint32_t bytes = 2 * cells;
    if (bytes > kTextCellBytes) bytes = kTextCellBytes;
    if (pos + bytes <= mask) return base + pos;
    const uint32_t first = mask - pos + 1;
    std::memcpy(TempCells, base + pos, first);
    std::memcpy(TempCells + first, base, bytes - first);
    return TempCells;
}

static inline uint32_t VGA_TextBlocks(uint32_t extra) {
    const uint32_t limit = kTextCellBytes / 2;
    return vga.draw.blocks + extra > limit ? limit : vga.draw.blocks + extra;
}

static inline uint8_t VGA_CursorAttribute() {
    return vga.gate_array.display_base[(vga.draw.cursor.address + 1) & vga.draw.source_mask];
}

// The cell k of a row of blocks cells from vidstart that shows the cursor on this line; false
// when none does.
static inline bool VGA_CursorCell(uint32_t vidstart, uint32_t line, uint32_t blocks, uint32_t& k) {
    const VGA_Cursor& c = vga.draw.cursor;
    if (!c.enabled || !(c.frame_count & 0x10) || line < c.start_line || line > c.end_line) return false;
    k = (c.address - vidstart) >> 1;
    return k < blocks;
}

uint8_t* VGA_TEXT_Draw_Line(uint32_t vidstart, uint32_t line) {
    const uint32_t blocks = VGA_TextBlocks(0);
    const uint8_t* cells = VGA_TextCells(vidstart, blocks);
    const uint32_t font_line = line & 31;
    uint32_t* draw = reinterpret_cast<uint32_t*>(TempLine);
    for (uint32_t i = 0; i < blocks; i++) {
        const uint8_t c = cells[2 * i], a = cells[2 * i + 1];
        const uint8_t f = vga.draw.font_tables[(a >> 3) & 1][font_line + 32u * c];
        const uint32_t fg = TXT_FG_Table[a & 15], bg = TXT_BG_Table[a >> 4], m = FontMask[a >> 7];
        const uint32_t m1 = TXT_Font_Table[f >> 4] & m, m2 = TXT_Font_Table[f & 15] & m;
        *draw++ = (bg & ~m1) | (fg & m1);
        *draw++ = (bg & ~m2) | (fg & m2);
    }
    uint32_t k;
    if (VGA_CursorCell(vidstart, line, blocks, k)) {
        const uint32_t fg = TXT_FG_Table[VGA_CursorAttribute() & 15];
        uint32_t* cell = reinterpret_cast<uint32_t*>(TempLine) + 2 * k;
        cell[0] = cell[1] = fg;
    }
    return TempLine;
}

// The 16-bit pixel masks of a font nibble: bit 3 is the first pixel.
struct VGA_TextMasks16 {
    uint64_t m[16];
    constexpr VGA_TextMasks16() : m() {
        for (uint32_t i = 0; i < 16; i++)
            for (uint32_t k = 0; k < 4; k++)
                if (i & (8u >> k)) m[i] |= 0xFFFFull << (16 * k);
    }
};
static constexpr VGA_TextMasks16 kTextMask16;

// The same for 32-bit pixels: the nibble's first two pixels, then its last two.
struct VGA_TextMasks32 {
    uint64_t m[16][2];
    constexpr VGA_TextMasks32() : m() {
        for (uint32_t i = 0; i < 16; i++)
            for (uint32_t k = 0; k < 4; k++)
                if (i & (8u >> k)) m[i][k >> 1] |= 0xFFFFFFFFull << (32 * (k & 1));
    }
};
static constexpr VGA_TextMasks32 kTextMask32;

// The colours of every attribute byte as four RGB565 pixels and as two 32-bit ones: the
// background and the bits where the foreground differs, each once as is and once on an underline
// line. Rebuilt only when the first 16 palette slots or the blink state change, so that a cell
// costs two loads for its colours.
struct VGA_TextColours {
    uint64_t bg4[2][256];
    uint64_t diff4[2][256];
    uint64_t bg2[2][256];
    uint64_t diff2[2][256];
    uint16_t xlat[16];
    uint32_t blink_enabled;
    bool blink_phase;
    bool valid;
};
static VGA_TextColours text_colours;

static const VGA_TextColours& VGA_TextColourTable() {
    VGA_TextColours& t = text_colours;
    const uint16_t* xlat = vga.dac.xlat16;
    if (t.valid && t.blink_enabled == vga.draw.blink_enabled && t.blink_phase == vga.draw.blink_phase &&
        !std::memcmp(t.xlat, xlat, sizeof(t.xlat)))
        return t;
    std::memcpy(t.xlat, xlat, sizeof(t.xlat));
    t.blink_enabled = vga.draw.blink_enabled;
    t.blink_phase = vga.draw.blink_phase;
    t.valid = true;
    for (uint32_t a = 0; a < 256; a++) {
        uint32_t bg_index = t.blink_enabled ? ((a >> 4) & 7) : (a >> 4);
        uint32_t fg_index = a & 15;
        if ((a & 0x80) && !t.blink_phase) fg_index = bg_index;
        for (uint32_t u = 0; u < 2; u++) {
            const uint32_t b = (u && (a & 0x77) == 0x01) ? fg_index : bg_index;
            const uint64_t fg4 = xlat[fg_index] * 0x0001000100010001ull, bg4 = xlat[b] * 0x0001000100010001ull;
            t.bg4[u][a] = bg4;
            t.diff4[u][a] = fg4 ^ bg4;
            const uint64_t fg2 = vga.dac.xlat32[fg_index] * 0x0000000100000001ull;
            const uint64_t bg2 = vga.dac.xlat32[b] * 0x0000000100000001ull;
            t.bg2[u][a] = bg2;
            t.diff2[u][a] = fg2 ^ bg2;
        }
    }
    return t;
}

template <bool NINE>
static inline void VGA_TEXT_Xlat16_Cells(uint16_t* draw, const uint8_t* cells, uint32_t blocks, uint32_t font_line,
                                         bool underline_line) {
    const VGA_TextColours& t = VGA_TextColourTable();
    const uint64_t* bg4s = t.bg4[underline_line ? 1 : 0];
    const uint64_t* diff4s = t.diff4[underline_line ? 1 : 0];
    const uint8_t* fonts[2] = {vga.draw.font_tables[0] + font_line, vga.draw.font_tables[1] + font_line};
    const bool line_graphics = (vga.attr.mode_control & 0x04) != 0;
    for (uint32_t i = 0; i < blocks; i++) {
        const uint8_t c = cells[2 * i], a = cells[2 * i + 1];
        const uint8_t f = fonts[(a >> 3) & 1][32u * c];
        // Four RGB565 pixels per font nibble, as one 64-bit word (host byte order little-endian).
        const uint64_t bg4 = bg4s[a], diff4 = diff4s[a];
        const uint64_t p0 = bg4 ^ (diff4 & kTextMask16.m[f >> 4]), p1 = bg4 ^ (diff4 & kTextMask16.m[f & 15]);
        std::memcpy(draw, &p0, sizeof(p0));
        std::memcpy(draw + 4, &p1, sizeof(p1));
        if (NINE) {
            const uint16_t bg = static_cast<uint16_t>(bg4);
            draw[8] = ((f & 1) && c >= 0xC0 && c <= 0xDF && line_graphics) ? static_cast<uint16_t>(bg ^ diff4) : bg;
            draw += 9;
        } else {
            draw += 8;
        }
    }
}

template <bool NINE>
static inline void VGA_TEXT_Xlat32_Cells(uint32_t* draw, const uint8_t* cells, uint32_t blocks, uint32_t font_line,
                                         bool underline_line) {
    const VGA_TextColours& t = VGA_TextColourTable();
    const uint64_t* bg2s = t.bg2[underline_line ? 1 : 0];
    const uint64_t* diff2s = t.diff2[underline_line ? 1 : 0];
    const uint8_t* fonts[2] = {vga.draw.font_tables[0] + font_line, vga.draw.font_tables[1] + font_line};
    const bool line_graphics = (vga.attr.mode_control & 0x04) != 0;
    for (uint32_t i = 0; i < blocks; i++) {
        const uint8_t c = cells[2 * i], a = cells[2 * i + 1];
        const uint8_t f = fonts[(a >> 3) & 1][32u * c];
        const uint64_t bg2 = bg2s[a], diff2 = diff2s[a];
        const uint64_t* m0 = kTextMask32.m[f >> 4];
        const uint64_t* m1 = kTextMask32.m[f & 15];
        const uint64_t p0 = bg2 ^ (diff2 & m0[0]), p1 = bg2 ^ (diff2 & m0[1]);
        const uint64_t p2 = bg2 ^ (diff2 & m1[0]), p3 = bg2 ^ (diff2 & m1[1]);
        std::memcpy(draw, &p0, sizeof(p0));
        std::memcpy(draw + 2, &p1, sizeof(p1));
        std::memcpy(draw + 4, &p2, sizeof(p2));
        std::memcpy(draw + 6, &p3, sizeof(p3));
        if (NINE) {
            const uint32_t bg = static_cast<uint32_t>(bg2);
            draw[8] = ((f & 1) && c >= 0xC0 && c <= 0xDF && line_graphics) ? static_cast<uint32_t>(bg ^ diff2) : bg;
            draw += 9;
        } else {
            draw += 8;
        }
    }
}

// Text lines in 32-bit pixels, for a renderer that takes the widened values directly.
static uint8_t* VGA_TEXT_Xlat32_Draw_Line(uint32_t vidstart, uint32_t line, uint32_t panning) {
    static const uint32_t kHeadroom = 4 * kTextPanMax + 4;
    static const uint32_t kMaxBlocks = (kTempLineBytes - kHeadroom) / (9 * 4);
    uint32_t blocks = VGA_TextBlocks(panning ? 1 : 0);
    if (blocks > kMaxBlocks) blocks = kMaxBlocks;
    const uint8_t* cells = VGA_TextCells(vidstart, blocks);
    const uint32_t font_line = line & 31;
    const bool nine = vga.draw.nine_dot;
    const bool underline_line = line == (vga.crtc.underline_location & 0x1Fu);
    uint32_t* draw = reinterpret_cast<uint32_t*>(TempLine + kHeadroom) - panning;
    if (nine)
        VGA_TEXT_Xlat32_Cells<true>(draw, cells, blocks, font_line, underline_line);
    else
        VGA_TEXT_Xlat32_Cells<false>(draw, cells, blocks, font_line, underline_line);
    uint32_t k;
    if (VGA_CursorCell(vidstart, line, blocks, k)) {
        const uint32_t fg = vga.dac.xlat32[VGA_CursorAttribute() & 15];
        uint32_t* cell = draw + (nine ? 9 : 8) * k;
        for (uint32_t b = 0; b < 8; b++) cell[b] = fg;
    }
    return TempLine + kHeadroom;
}

uint8_t* VGA_TEXT_Xlat16_Draw_Line(uint32_t vidstart, uint32_t line) {
    const uint32_t panning = vga.draw.panning > kTextPanMax ? kTextPanMax : vga.draw.panning;
    if (render.src.rgb32) return VGA_TEXT_Xlat32_Draw_Line(vidstart, line, panning);
    const uint32_t blocks = VGA_TextBlocks(panning ? 1 : 0);
    const uint8_t* cells = VGA_TextCells(vidstart, blocks);
    const uint32_t font_line = line & 31;
    const bool nine = vga.draw.nine_dot;
    const bool underline_line = line == (vga.crtc.underline_location & 0x1Fu);
    uint16_t* draw = reinterpret_cast<uint16_t*>(TempLine + kTextPanHeadroom - 2 * panning);
    if (nine)
        VGA_TEXT_Xlat16_Cells<true>(draw, cells, blocks, font_line, underline_line);
    else
        VGA_TEXT_Xlat16_Cells<false>(draw, cells, blocks, font_line, underline_line);
    uint32_t k;
    if (VGA_CursorCell(vidstart, line, blocks, k)) {
        const uint16_t fg = vga.dac.xlat16[VGA_CursorAttribute() & 15];
        uint16_t* cell = draw + (nine ? 9 : 8) * k;
        for (uint32_t b = 0; b < 8; b++) cell[b] = fg;
    }
    return TempLine + kTextPanHeadroom;
}

uint8_t* VGA_TEXT_Herc_Draw_Line(uint32_t vidstart, uint32_t line) {
    const uint32_t blocks = VGA_TextBlocks(0);
    const uint8_t* cells = VGA_TextCells(vidstart, blocks);
    const uint32_t font_line = line & 31;
    const bool underline_line = line == (vga.crtc.underline_location & 0x1Fu);
    uint32_t* draw = reinterpret_cast<uint32_t*>(TempLine);
    for (uint32_t i = 0; i < blocks; i++) {
        const uint8_t c = cells[2 * i], a = cells[2 * i + 1];
        const uint8_t kind = a & 0x77;
        if (kind == 0) {
            *draw++ = 0;
            *draw++ = 0;
            continue;
        }
        uint32_t fg, bg;
        if (kind == 0x70) {
            fg = (a & 8) ? TXT_FG_Table[15] : TXT_FG_Table[0];
            bg = TXT_BG_Table[7];
        } else {
            fg = (a & 8) ? TXT_FG_Table[15] : TXT_FG_Table[7];
            bg = TXT_BG_Table[0];
        }
        const uint32_t m = FontMask[a >> 7];
        if (underline_line && kind == 0x01) {
            const uint32_t v = (fg & m) | (bg & ~m);
            *draw++ = v;
            *draw++ = v;
            continue;
        }
        const uint8_t f = vga.draw.font_tables[0][font_line + 32u * c];
        const uint32_t m1 = TXT_Font_Table[f >> 4] & m, m2 = TXT_Font_Table[f & 15] & m;
        *draw++ = (bg & ~m1) | (fg & m1);
        *draw++ = (bg & ~m2) | (fg & m2);
    }
    uint32_t k;
    if (VGA_CursorCell(vidstart, line, blocks, k)) {
        const uint8_t a = VGA_CursorAttribute();
        const uint32_t fg = (a & 8) ? TXT_FG_Table[15] : ((a & 0x77) == 0x70 ? TXT_FG_Table[0] : TXT_FG_Table[7]);
        uint32_t* cell = reinterpret_cast<uint32_t*>(TempLine) + 2 * k;
        cell[0] = cell[1] = fg;
    }
    return TempLine;
}

// The S3 hardware cursor over a linear line of p bytes a pixel.
template <uint32_t p>
static uint8_t* VGA_Draw_HWMouse(uint32_t vidstart, uint32_t line) {
    if (!svga.hardware_cursor_active || !svga.hardware_cursor_active()) return VGA_Draw_Linear_Line(vidstart, line);
    const uint32_t width = vga.draw.width;
    const VGA_S3& s3 = vga.s3;
    if (width == 0) return VGA_Draw_Linear_Line(vidstart, line);
    const uint32_t y = ((vidstart - 4 * vga.derived.latched_start) / p) / width;
    if (!(width > s3.cursor_dx && y >= s3.cursor_y && y <= static_cast<uint32_t>(s3.cursor_y) - s3.cursor_dy + 63u))
        return VGA_Draw_Linear_Line(vidstart, line);
    uint32_t bytes = width * p;
    if (bytes > kTempLineBytes) bytes = kTempLineBytes;
    const uint8_t* src = VGA_LinearSource(vidstart, bytes);
    if (src != TempLine) std::memmove(TempLine, src, bytes);
    const uint32_t s = (y - s3.cursor_y + s3.cursor_dy) * 64u + s3.cursor_dx;
    uint32_t m = ((s >> 2) & ~1u) + s3.cursor_addr * 1024u;
    if (m & 2) m--;
    const uint32_t end = m + (64u - s3.cursor_dx) / 4;
    const uint32_t vmask = vga.vram_wrap - 1;
    uint32_t x = s3.cursor_x;
    uint32_t fg = 0, bg = 0;
    for (uint32_t k = 0; k < p && k < 3; k++) {
        fg |= static_cast<uint32_t>(s3.fg_stack[k]) << (8 * k);
        bg |= static_cast<uint32_t>(s3.bg_stack[k]) << (8 * k);
    }
    bool first = true;
    while (m < end) {
        const uint8_t and_bits = vga.vram[m & vmask], xor_bits = vga.vram[(m + 2) & vmask];
        for (uint32_t bit = first ? (0x80u >> (s & 7)) : 0x80u; bit; bit >>= 1, x++) {
            if (x >= width || x >= bytes / p) continue;
            uint8_t* px = TempLine + x * p;
            uint32_t cur = 0;
            std::memcpy(&cur, px, p);
            const bool a = and_bits & bit, xr = xor_bits & bit;
            if (!a)
                cur = xr ? fg : bg;
            else if (xr)
                cur = ~cur;
            std::memcpy(px, &cur, p);
        }
        first = false;
        m += (m & 1) ? 3 : 1;
    }
    return TempLine;
}

uint8_t* VGA_Draw_VGA_Line_HWMouse(uint32_t vidstart, uint32_t line) { return VGA_Draw_HWMouse<1>(vidstart, line); }
uint8_t* VGA_Draw_LIN16_Line_HWMouse(uint32_t vidstart, uint32_t line) { return VGA_Draw_HWMouse<2>(vidstart, line); }
uint8_t* VGA_Draw_LIN32_Line_HWMouse(uint32_t vidstart, uint32_t line) { return VGA_Draw_HWMouse<4>(vidstart, line); }

// ---- Display set-up.

void VGA_CheckScanLength() {
    const uint32_t l = vga.derived.line_offset;
    switch (vga.mode) {
    case VGAMODE_CGA2:
    case VGAMODE_CGA4:
    case VGAMODE_CGA16: vga.draw.row_step = 80; break;
    case VGAMODE_EGA:
    case VGAMODE_LIN4: vga.draw.row_step = 16 * l; break;
    case VGAMODE_VGA:
    case VGAMODE_LIN8:
    case VGAMODE_LIN15:
    case VGAMODE_LIN16:
    case VGAMODE_LIN32: vga.draw.row_step = 8 * l; break;
    case VGAMODE_TEXT: vga.draw.row_step = 4 * l; break;
    case VGAMODE_HERC_GFX:
    case VGAMODE_TANDY4:
    case VGAMODE_TANDY16: vga.draw.row_step = vga.draw.blocks; break;
    case VGAMODE_HERC_TEXT:
    case VGAMODE_TANDY_TEXT: vga.draw.row_step = 2 * vga.draw.blocks; break;
    case VGAMODE_TANDY2: vga.draw.row_step = vga.draw.blocks / 4; break;
    default: vga.draw.row_step = 8 * vga.draw.blocks; break;
    }
}

void VGA_SetBlinking(uint32_t enabled) {
    if (enabled) {
        vga.attr.mode_control |= 0x08;
        vga.draw.blink_enabled = 1;
        vga.gate_array.mode_control |= 0x20;
        for (uint32_t i = 8; i < 16; i++) TXT_BG_Table[i] = (i - 8) * 0x01010101u;
    } else {
        vga.attr.mode_control &= ~0x08;
        vga.draw.blink_enabled = 0;
        vga.gate_array.mode_control &= ~0x20;
        for (uint32_t i = 8; i < 16; i++) TXT_BG_Table[i] = i * 0x01010101u;
    }
}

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

static void VGA_DrawSingleLine(uint32_t);
static void VGA_DrawEGASingleLine(uint32_t);
static void VGA_DrawPart(uint32_t lines);
static void VGA_DisplayStartLatch(uint32_t);
static void VGA_PanningLatch(uint32_t);
static void VGA_VertInterrupt(uint32_t);
static void VGA_Other_VertInterrupt(uint32_t val);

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
    VGA_RemoveFrameEvents();
    VGA_RemoveLineEvents();
    vga.draw.lines_drawn = ~0u;
    vga.draw.parts_pending = 0;
    vga.draw.timing.frame_period = 0.0;
    PIC_AddEvent(VGA_VerticalTimer, static_cast<float>(kIdleFramePeriod));
}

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
    const uint32_t s = (c.max_scanline & 0x1Fu) + 1;
    const uint32_t displayed = VGA_6845Displayed();
    t.htotal = c.h_total + 1u;
    t.hdend = displayed;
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
        t.hbend = t.hbstart + ((hbe_reg - t.hbstart) & 0x3F);
        t.hrstart = c.start_horizontal_retrace | ((ho & 0x10) << 4);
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
    uint32_t hw = (c.end_horizontal_retrace - t.hrstart) & 0x1F;
    t.hrend = t.hrstart + (hw ? hw : 32);
    uint32_t vw = (c.vertical_retrace_end - t.vrstart) & 0x0F;
    t.vrend = t.vrstart + (vw ? vw : 16);
    // The vertical blanking register pair as start and end lines.
    if (t.vbstart == 0) {
        t.vbend = t.vbend + 1;
    } else {
        const uint32_t b = t.vbstart + 1;
        const uint32_t d = (t.vbend - b) & 0x7F;
        t.vbstart = b;
        t.vbend = b + (d ? d : 128) + 1;
    }
    uint32_t dot;
    if (svga.get_clock) {
        dot = svga.get_clock();
    } else if (((vga.misc_output >> 2) & 3) == 0) {
        dot = machine == MACHINE_EGA ? 14318180 : 25175000;
    } else {
        dot = machine == MACHINE_EGA ? 16257000 : 28322000;
    }
    t.clock = (vga.seq.clocking_mode & 1) ? dot / 8 : dot / 9;
    if (vga.seq.clocking_mode & 8) t.htotal *= 2;
    vga.draw.lines_per_row = (c.maximum_scan_line & 0x1Fu) + 1;
    if (is_vga) {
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

    const bool six845 = machine != MACHINE_EGA && machine != MACHINE_VGA;
    VGA_RawTiming t{};
    if (six845)
        VGA_Raw6845(t);
    else
        VGA_RawEgaVga(t);
    if (t.htotal == 0 || t.vtotal == 0 || t.clock == 0) return;

    const double f = t.clock;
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
        if (vblank_e > t.vtotal) {
            d.top_skip = vblank_e & 0x7F;
            if (d.top_skip == 1) d.top_skip = 0;
            if (vblank_b < vdend) vdend = vblank_b;
        } else if (vblank_b < 2) {
            d.top_skip = vblank_e;
        } else if (vblank_b < vdend && vblank_e >= vdend) {
            vdend = vblank_b;
        }
        // A blanked top taller than the display leaves no line to draw, never a negative count.
        if (d.top_skip > vdend) d.top_skip = vdend;
        vdend -= d.top_skip;
    }
    tm.vdisplay_end = vdend * line_period;

    if (machine == MACHINE_EGA) {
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
    if (machine != MACHINE_VGA) height = six845 ? t.vdend : (vdend < vblank_b ? vdend : vblank_b);
    const uint32_t w = six845 ? VGA_6845Displayed() : (t.hdend < t.hbstart ? t.hdend : t.hbstart);
    tm.part_period = tm.vdisplay_end * 0.25;

    uint32_t width = 8 * w;
    uint32_t bpp = 8;
    bool double_width = false, double_height = false;
    const bool plain_vga = VGA_IsPlainVga();
    const bool clock_half = (vga.seq.clocking_mode & 8) != 0;
    d.source_base = vga.vram;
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
        if (vga.mode == VGAMODE_EGA && plain_vga) bpp = 16;
        width = 8 * w;
        d.blocks = w;
        double_width = clock_half;
        d.source_base = vga.pixel_cache;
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
        if (machine == MACHINE_VGA) height /= 2;
    }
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
    d.line_bytes = width * ((bpp + 1) / 8);

    bool restarted = false;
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

// ---- Frame timer and line events.

static void VGA_DisplayStartLatch(uint32_t) {
    vga.derived.latched_start = vga.derived.start_address & (vga.vram_wrap - 1);
    vga.draw.byte_skip = vga.derived.byte_skip;
}

static void VGA_PanningLatch(uint32_t) { vga.draw.panning = vga.derived.pixel_panning; }

static void VGA_VertInterrupt(uint32_t) {
    if (vga.draw.vretrace_irq_pending || (vga.crtc.vertical_retrace_end & 0x30) != 0x10) return;
    vga.draw.vretrace_irq_pending = true;
    if (machine == MACHINE_EGA) PIC_ActivateIRQ(9);
}

static void VGA_Other_VertInterrupt(uint32_t val) {
    if (val)
        PIC_ActivateIRQ(5);
    else
        PIC_DeActivateIRQ(5);
}

static void VGA_ApplySplit() {
    VGA_Draw& d = vga.draw;
    if (vga.attr.mode_control & 0x20) {
        d.address = 0;
        d.panning = 0;
    } else {
        d.address = d.byte_skip * d.byte_pan_shift;
        if (vga.mode != VGAMODE_TEXT && machine != MACHINE_EGA) d.address += d.panning;
    }
    d.row_line = 0;
}

static inline void VGA_DrawOneLine(uint32_t address) {
    VGA_Draw& d = vga.draw;
    RENDER_DrawLine(draw_line_converter(address, d.row_line));
}

static inline void VGA_StepLine() {
    VGA_Draw& d = vga.draw;
    // A preset row scan beyond the row's lines wraps at the next line instead of running on.
    if (++d.row_line >= d.lines_per_row) {
        d.row_line = 0;
        d.address += d.row_step;
    }
    if (++d.lines_drawn == d.split_at) VGA_ApplySplit();
}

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
    if (vga.draw.bpp == 8) {
        std::memset(TempLine, blank_color_index, VGA_TEMPLINE_SIZE);
    } else if (vga.draw.bpp == 16) {
        const uint16_t c = vga.dac.xlat16[blank_color_index];
        uint16_t* p = reinterpret_cast<uint16_t*>(TempLine);
        for (uint32_t i = 0; i < VGA_TEMPLINE_SIZE / 2; i++) p[i] = c;
    }
    RENDER_DrawLine(TempLine);
}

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
    VGA_FinishSingleLine(VGA_DrawSingleLine);
}

static void VGA_DrawEGASingleLine(uint32_t) {
    VGA_Draw& d = vga.draw;
    if (vga.attr.disabled) {
        std::memset(TempLine, 0, VGA_TEMPLINE_SIZE);
        RENDER_DrawLine(TempLine);
    } else {
        VGA_DrawOneLine(vga.mode == VGAMODE_TEXT ? d.address : d.address + d.panning);
    }
    VGA_FinishSingleLine(VGA_DrawEGASingleLine);
}

// A frame of no mode: the frontend still gets its frame period.
static void VGA_IdleFrame() {
    PIC_AddEvent(VGA_VerticalTimer, static_cast<float>(kIdleFramePeriod));
    if (RENDER_StartUpdate()) RENDER_EndUpdate(true);
}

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
    PIC_AddEvent(VGA_VerticalTimer, static_cast<float>(d.timing.frame_period));
    const VGA_Timing& tm = d.timing;
    switch (machine) {
    case MACHINE_HERCULES:
    case MACHINE_CGA: VGA_DisplayStartLatch(0); break;
    case MACHINE_TANDY:
    case MACHINE_PCJR:
        PIC_AddEvent(VGA_Other_VertInterrupt, static_cast<float>(tm.vretrace_start), 1);
        PIC_AddEvent(VGA_Other_VertInterrupt, static_cast<float>(tm.vretrace_end), 0);
        VGA_DisplayStartLatch(0);
        break;
    case MACHINE_EGA:
        PIC_AddEvent(VGA_DisplayStartLatch, static_cast<float>(tm.vretrace_end));
        PIC_AddEvent(VGA_VertInterrupt, static_cast<float>(tm.vdisplay_end + 0.005));
        break;
    case MACHINE_VGA:
        PIC_AddEvent(VGA_DisplayStartLatch, static_cast<float>(tm.vretrace_start));
        PIC_AddEvent(VGA_PanningLatch, static_cast<float>(tm.vretrace_end));
        PIC_AddEvent(VGA_VertInterrupt, static_cast<float>(tm.vdisplay_end + 0.005));
        break;
    default: E_Exit("This new machine needs implementation in VGA_VerticalTimer too.");
    }
    d.cursor.frame_count++;
    // A frame still drawing when the next one starts ends as aborted, so the renderer is free
    // to take the new one.
    if (d.parts_pending || d.lines_drawn < d.frame_lines) {
        VGA_RemoveLineEvents();
        d.lines_drawn = ~0u;
        d.parts_pending = 0;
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
        uint32_t quotient = (vga.derived.split_line + 1) / (d.line_scale ? d.line_scale : 1);
        if (vga.derived.split_line == 0 && svgaCard == SVGA_CHIP_S3_TRIO64) quotient = 0;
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
    case VGAMODE_HERC_GFX: d.address = (start * 2) & 0x1FFE; break;
    case VGAMODE_CGA16:
    case VGAMODE_TANDY2:
    case VGAMODE_TANDY4:
    case VGAMODE_TANDY16: d.address = start * 2; break;
    case VGAMODE_EGA:
    case VGAMODE_LIN4:
        d.byte_pan_shift = 8;
        d.address = (d.byte_skip + start) * 8;
        if (machine != MACHINE_EGA) d.address += d.panning;
        if (vga.mode == VGAMODE_EGA)
            d.source_mask = ((2 * vga.vram_wrap - 1) & ~0x10000u) | ((vga.crtc.mode_control & 1u) << 16);
        break;
    case VGAMODE_VGA:
        d.byte_pan_shift = 4;
        d.address = (d.byte_skip + start) * 4 + d.panning;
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
        d.cursor.address = vga.derived.cursor_address * 2;
        if (machine == MACHINE_EGA || machine == MACHINE_VGA)
            d.source_mask = 0x7FFF;
        else if (machine == MACHINE_HERCULES)
            d.source_mask = 0xFFF;
        else
            d.source_mask = 0x3FFF;
        const uint32_t blink = d.blink_enabled & (d.cursor.frame_count >> 4);
        FontMask[1] = blink ? 0 : 0xFFFFFFFFu;
        d.blink_phase = blink != 0 || d.blink_enabled == 0;
        break;
    }
    default: break;
    }
    if (d.split_at == 0) VGA_ApplySplit();

    double delay = 0.0;
    if (d.top_skip) {
        delay = tm.line_period * d.top_skip;
        d.address += d.row_step * (d.top_skip / (d.lines_per_row ? d.lines_per_row : 1));
    }
    if (d.frame_lines == 0) {
        // Nothing to draw: the frame ends as it starts.
        d.lines_drawn = ~0u;
        RENDER_EndUpdate(false);
        return;
    }
    if (d.schedule == DRAW_SCHEDULE_PARTS) {
        d.lines_drawn = 0;
        d.parts_pending = d.parts_per_frame;
        PIC_AddEvent(VGA_DrawPart, static_cast<float>(delay + tm.part_period), d.lines_per_part);
    } else {
        const PIC_EventHandler line_event = d.schedule == DRAW_SCHEDULE_EGA_LINES ? VGA_DrawEGASingleLine : VGA_DrawSingleLine;
        d.lines_drawn = 0;
        PIC_AddEvent(line_event, static_cast<float>(delay + tm.line_period * 0.25));
    }
}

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
        vga.draw.parts_pending = 0;
        RENDER_EndUpdate(true);
        vga.draw.override = true;
    } else {
        vga.draw.override = false;
        vga.draw.width = 0;
        VGA_SetupDrawing(0);
    }
}

void VGA_RemoveEvents() {
    VGA_RemoveLineEvents();
    VGA_RemoveFrameEvents();
    PIC_RemoveEvents(VGA_SetupDrawing);
    vga.draw.lines_drawn = ~0u;
    vga.draw.parts_pending = 0;
    vga.draw.resize_pending = false;
}

// The frame timer runs from the adapter's set-up on, with or without a mode.
void VGA_StartFrameTimer() { VGA_StartIdleFrames(); }
