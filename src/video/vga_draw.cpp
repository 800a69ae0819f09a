// The line converters: video memory turned into the renderer's source lines, one converter per
// kind of mode (CGA, EGA planes, linear, text, Hercules text, composite, the S3 cursor over a
// linear line). The display set-up (vga_display.cpp) picks one; the frame timer (vga_frame.cpp)
// calls it a line at a time.
#include <cstring>
#include <vector>

#include "video/render.h"
#include "video/vga.h"
#include "video/vga_draw_internal.h"

// Wide enough for the widest line any register values can program: 512 cells of 9 RGB565
// pixels, or 4096 pixels of 32 bits.
static const uint32_t kTempLineBytes = 4 * 4096 + 64;
// At two bytes a cell this is 1024 cells, the limit VGA_TextBlocks puts on a line.
static const uint32_t kTextCellBytes = 2 * 1024;  // the cells of one text line after a wrap
// The largest panning, 15 pixels of 2 bytes, takes 30 bytes, so the shifted line still starts
// inside TempLine; 32 also keeps the returned pointer on a 16-byte boundary.
static const uint32_t kTextPanHeadroom = 32;      // bytes before a panned RGB565 text line
static const uint32_t kTextPanMax = 15;
static const uint32_t kCompositeBytes = 80;
static const uint32_t kCompositePixels = 8 * kCompositeBytes;

alignas(16) uint8_t TempLine[kTempLineBytes];
alignas(16) static uint8_t TempCells[kTextCellBytes + 16];
uint32_t FontMask[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
// Scratch for the composite converter. Its two loops write slots 1 to 642 and leave slot 0 unused,
// so a change to their bounds must change this size as well.
static uint32_t temp[643];

static inline uint8_t* VGA_RowBase(uint32_t line) {
    return vga.gate_array.display_base + ((line & vga.gate_array.line_mask) << vga.gate_array.line_shift);
}

// A block is one byte, and each nibble becomes a table word of four one-byte pixels, eight output
// bytes in all, which is why blocks is held to an eighth of TempLine. The address wraps at 8 KB
// inside the bank, whatever addr_mask holds.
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

// A block is one byte whose table word already holds its four pixels, hence the limit of a quarter
// of TempLine. Here the wrap follows addr_mask.
uint8_t* VGA_Draw_2BPP_Line(uint32_t vidstart, uint32_t line) {
    const uint8_t* base = VGA_RowBase(line);
    uint32_t* draw = reinterpret_cast<uint32_t*>(TempLine);
    const uint32_t blocks = vga.draw.blocks > kTempLineBytes / 4 ? kTempLineBytes / 4 : vga.draw.blocks;
    const uint32_t mask = vga.gate_array.addr_mask;
    for (uint32_t i = 0; i < blocks; i++) *draw++ = CGA_4_Table[base[(vidstart + i) & mask]];
    return TempLine;
}

// A block is two neighbouring bytes that act as two bit planes, and it yields eight pixels through
// two table words.
uint8_t* VGA_Draw_2BPPHiRes_Line(uint32_t vidstart, uint32_t line) {
    const uint8_t* base = VGA_RowBase(line);
    uint32_t* draw = reinterpret_cast<uint32_t*>(TempLine);
    const uint32_t blocks = vga.draw.blocks > kTempLineBytes / 8 ? kTempLineBytes / 8 : vga.draw.blocks;
    const uint32_t mask = vga.gate_array.addr_mask;
    for (uint32_t i = 0; i < blocks; i++) {
        // Each index joins a nibble of b1, on top, with the matching nibble of b0: b0 = 0x12 and
        // b1 = 0x34 give 0x31 for the left four pixels and 0x42 for the right four.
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
    // A block is two bytes of two pixels each. Every source byte writes two output bytes, so half
    // of TempLine is the most that can be read.
    const uint32_t bytes = 2 * vga.draw.blocks > kTempLineBytes / 2 ? kTempLineBytes / 2 : 2 * vga.draw.blocks;
    const uint32_t mask = vga.gate_array.addr_mask;
    for (uint32_t i = 0; i < bytes; i++) {
        const uint8_t b = base[(vidstart + i) & mask];
        *draw++ = vga.attr.palette[b >> 4];
        *draw++ = vga.attr.palette[b & 15];
    }
    return TempLine;
}

// Like VGA_Draw_4BPP_Line, but with one byte a block and each nibble written twice, so a block
// still fills four output bytes.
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

// Builds composite colour indexes from a sliding window over the two-bit groups. Each group gives
// two pixels: the even one sees two groups (4 bits), the odd one three (6 bits), so neighbouring
// groups bleed into each other as on a composite monitor.
uint8_t* VGA_Draw_CGA16_Line(uint32_t vidstart, uint32_t line) {
    const uint8_t* base = VGA_RowBase(line);
    // Two-bit groups g(0)..g(319), most significant pair first; g(-1), g(-2) and g(320) are 0.
    auto g = [base, vidstart](int k) -> uint32_t {
        // The windows reach past both ends of the line; zero groups there keep the lambda from
        // reading bytes outside the 80 of the line.
        if (k < 0 || k >= 320) return 0;
        const uint8_t b = base[(vidstart + static_cast<uint32_t>(k >> 2)) & 0x1FFF];
        return (b >> (6 - 2 * (k & 3))) & 3;
    };
    // Groups 1, 2, 3 at the left edge give temp[2] = 1, temp[3] = 6, temp[4] = 6 and temp[5] = 27,
    // which the phase values below turn into 0x31, 0x86, 0x76 and 0xDB.
    for (int q = 1; q <= 321; q++) temp[2 * q] = g(q - 2) * 4 + g(q - 1);
    for (int q = 0; q <= 320; q++) temp[2 * q + 1] = g(q - 2) * 16 + g(q - 1) * 4 + g(q);
    // The position in the four-pixel colour cycle picks the range of indexes: 0x30-0x3F,
    // 0x80-0xBF, 0x70-0x7F and 0xC0-0xFF. The 4-bit and 6-bit windows fit below these bits, so the
    // ranges do not overlap.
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
    // A line that ends exactly at the end of the memory also takes the copy path, with past = 0.
    // With a mask of 0xFFFF, offset 0xFF00 and 0x200 bytes, past and first are both 0x100. The
    // caller must keep bytes within TempLine.
    if (!((offset + bytes) & ~mask)) return vga.draw.source_base + offset;
    const uint32_t past = (offset + bytes) & mask;
    const uint32_t first = bytes - past;
    std::memcpy(TempLine, vga.draw.source_base + offset, first);
    std::memcpy(TempLine + first, vga.draw.source_base, past);
    return TempLine;
}

// The programmed line length, cut to what TempLine holds so that the wrap copy cannot run over it.
static inline uint32_t VGA_LineBytes() {
    return vga.draw.line_bytes > kTempLineBytes ? kTempLineBytes : vga.draw.line_bytes;
}

uint8_t* VGA_Draw_Linear_Line(uint32_t vidstart, uint32_t line) {
    // The result can point straight into video memory, so whoever takes it must only read it; the
    // cast is there just to match the converter signature.
    return const_cast<uint8_t*>(VGA_LinearSource(vidstart, VGA_LineBytes()));
}

// One index byte per pixel of the line through the palette table, in RGB565 or, for a renderer
// that takes the widened values directly, in 32 bits.
template <class Pixel>
static uint8_t* VGA_Draw_Xlat_Linear_Line(uint32_t vidstart, const Pixel* xlat) {
    // line_bytes counts two output bytes a pixel, so half of it is the number of index bytes to
    // read. The second clamp matters for 32-bit pixels, where TempLine holds 4112.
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
        // A wrapping line is masked pixel by pixel instead of going through VGA_LinearSource,
        // whose copy would land in TempLine and be overwritten by the wider output pixels before
        // it was read.
        for (uint32_t i = 0; i < bytes; i++) out[i] = xlat[src[(offset + i) & mask]];
    }
    return TempLine;
}

uint8_t* VGA_Draw_Xlat16_Linear_Line(uint32_t vidstart, uint32_t line) {
    // Both tables are indexed by the same byte; the renderer's rgb32 flag alone decides the width
    // of the pixels written.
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
    // Past this test bytes is at least first, so the second copy's length cannot go below zero.
    // With a mask of 0x7FFF, pos 0x7FF0 and 160 bytes, 16 come from the end and 144 from the start
    // of the memory.
    if (pos + bytes <= mask) return base + pos;
    const uint32_t first = mask - pos + 1;
    std::memcpy(TempCells, base + pos, first);
    std::memcpy(TempCells + first, base, bytes - first);
    return TempCells;
}

// The cells to convert. Panned lines ask for one extra, because shifting the line left uncovers
// part of another cell at the right edge.
static inline uint32_t VGA_TextBlocks(uint32_t extra) {
    const uint32_t limit = kTextCellBytes / 2;
    return vga.draw.blocks + extra > limit ? limit : vga.draw.blocks + extra;
}

// The attribute byte follows the character byte, hence the + 1; the mask wraps it like the cells
// themselves.
static inline uint8_t VGA_CursorAttribute() {
    return vga.gate_array.display_base[(vga.draw.cursor.address + 1) & vga.draw.source_mask];
}

// The cell k of a row of blocks cells from vidstart that shows the cursor on this line; false
// when none does.
static inline bool VGA_CursorCell(uint32_t vidstart, uint32_t line, uint32_t blocks, uint32_t& k) {
    const VGA_Cursor& c = vga.draw.cursor;
    // Bit 4 of the frame count shows the cursor for 16 frames and hides it for the next 16. A
    // start_line above end_line matches no line and so gives no cursor.
    if (!c.enabled || !(c.frame_count & 0x10) || line < c.start_line || line > c.end_line) return false;
    // Both addresses are in bytes, two a cell: a cursor 6 bytes after vidstart is in cell 3. One
    // before vidstart makes the unsigned difference huge, and the test against blocks rejects it.
    k = (c.address - vidstart) >> 1;
    return k < blocks;
}

// ---- Text lines kept from the frames before.

uint32_t vga_font_serial = 0;

// What a text line's pixels are made of besides its cells. Everything a converter reads for the
// line is here or in the cells, so a line whose key and cells are as before is as before.
struct VGA_TextLineKey {
    uintptr_t fonts[2];      // the font bytes of the line's scan line in both tables
    uint32_t font_serial;    // vga_font_serial when drawn
    uint32_t colour_serial;  // the converter's colour table when drawn
    uint32_t colour_low;     // the same for the attributes below 80h
    uint32_t blocks;
    uint32_t cursor;  // the cursor's cell and its attribute's colour, or all ones
    uint32_t form;    // converter, cell width, line graphics, underline line, panning
    uint32_t epoch;   // the slots' epoch when drawn; 0 in a slot never drawn
    // Whether a line held with this key is drawn as the key now asks but for its colours.
    bool SameForm(const VGA_TextLineKey& now) const {
        return fonts[0] == now.fonts[0] && fonts[1] == now.fonts[1] && font_serial == now.font_serial &&
               blocks == now.blocks && cursor == now.cursor && form == now.form && epoch == now.epoch;
    }
};

// A slot per line of the frame: its key, its cells and its pixels, which the converter draws
// into and hands on in place of TempLine. Lines past the slots, or wider than a slot can be made,
// are drawn into TempLine each time.
struct VGA_TextLines {
    std::vector<uint8_t> memory;
    uint8_t* base;  // the first slot, 64-byte aligned
    uint32_t lines, cell_bytes, pixel_bytes, slot_bytes;
    uint32_t epoch;
};
static VGA_TextLines text_lines;
static const uint32_t kTextKeptLines = 1024;
static const uint32_t kTextKeptBytes = 8u << 20;

void VGA_ForgetTextLines() {
    if (++text_lines.epoch == 0) text_lines.epoch = 1;
}

static inline uint32_t VGA_RoundUp64(uint32_t n) { return (n + 63) & ~63u; }

// Makes the slots hold line n of cell_bytes of cells and pixel_bytes of pixels, every slot
// emptied; false when that would take more memory than the slots may.
static bool VGA_TextMakeRoom(uint32_t n, uint32_t cell_bytes, uint32_t pixel_bytes) {
    VGA_TextLines& t = text_lines;
    uint32_t lines = vga.draw.frame_lines > n ? vga.draw.frame_lines : n + 1;
    if (lines > kTextKeptLines) lines = kTextKeptLines;
    if (t.lines > lines) lines = t.lines;
    const uint32_t c = VGA_RoundUp64(cell_bytes > t.cell_bytes ? cell_bytes : t.cell_bytes);
    const uint32_t p = VGA_RoundUp64(pixel_bytes > t.pixel_bytes ? pixel_bytes : t.pixel_bytes);
    const uint32_t slot = VGA_RoundUp64(sizeof(VGA_TextLineKey)) + c + p;
    if (static_cast<uint64_t>(slot) * lines > kTextKeptBytes) return false;
    std::vector<uint8_t>().swap(t.memory);
    t.memory.assign(static_cast<size_t>(slot) * lines + 64, 0);
    t.base = t.memory.data() + ((64 - (reinterpret_cast<uintptr_t>(t.memory.data()) & 63)) & 63);
    t.lines = lines;
    t.cell_bytes = c;
    t.pixel_bytes = p;
    t.slot_bytes = slot;
    if (t.epoch == 0) t.epoch = 1;
    return true;
}

// Whether n bytes at a and b are the same, 32 bytes a test.
static inline bool VGA_SameBytes(const uint8_t* a, const uint8_t* b, uint32_t n) {
    uint32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        uint32_t x[8], y[8];
        std::memcpy(x, a + i, sizeof(x));
        std::memcpy(y, b + i, sizeof(y));
        uint32_t d = 0;
        for (uint32_t k = 0; k < 8; k++) d |= x[k] ^ y[k];
        if (d) return false;
    }
    for (; i < n; i++)
        if (a[i] != b[i]) return false;
    return true;
}

// Whether some cell of n bytes of cells has an attribute of 80h or more.
static inline bool VGA_HighAttributes(const uint8_t* cells, uint32_t n) {
    uint32_t all = 0, i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t w;
        std::memcpy(&w, cells + i, sizeof(w));
        all |= w;
    }
    for (; i < n; i++) all |= static_cast<uint32_t>(cells[i]) << (8 * (i & 3));
    // Attributes are the odd bytes (host byte order little-endian).
    return (all & 0x80008000u) != 0;
}

// The pixel memory of the frame's current line for a line of cell_bytes bytes of cells and
// pixel_bytes of pixels, nullptr when the line is not kept; same tells whether it holds the line
// already. When it does not, the key and cells are stored and the caller draws the pixels.
static inline uint8_t* VGA_TextKeptLine(VGA_TextLineKey key, const uint8_t* cells, uint32_t cell_bytes,
                                        uint32_t pixel_bytes, bool& same) {
    const uint32_t n = vga.draw.lines_drawn;
    same = false;
    if (n >= kTextKeptLines) return nullptr;
    VGA_TextLines& t = text_lines;
    if ((n >= t.lines || cell_bytes > t.cell_bytes || pixel_bytes > t.pixel_bytes) &&
        !VGA_TextMakeRoom(n, cell_bytes, pixel_bytes))
        return nullptr;
    uint8_t* slot = t.base + static_cast<size_t>(n) * t.slot_bytes;
    uint8_t* slot_cells = slot + VGA_RoundUp64(sizeof(VGA_TextLineKey));
    uint8_t* pixels = slot_cells + t.cell_bytes;
    VGA_TextLineKey held;
    std::memcpy(&held, slot, sizeof(held));
    key.epoch = t.epoch;
    if (held.SameForm(key) && VGA_SameBytes(slot_cells, cells, cell_bytes)) {
        // Blinking changes only the colours of the attributes from 80h on: a line without them
        // stands, and takes the new colours' key.
        if (held.colour_serial == key.colour_serial ||
            (held.colour_low == key.colour_low && !VGA_HighAttributes(cells, cell_bytes))) {
            if (held.colour_serial != key.colour_serial) std::memcpy(slot, &key, sizeof(key));
            same = true;
            return pixels;
        }
    }
    std::memcpy(slot, &key, sizeof(key));
    std::memcpy(slot_cells, cells, cell_bytes);
    return pixels;
}

// The key of a line but for its colours and form.
static inline VGA_TextLineKey VGA_TextKey(uint32_t vidstart, uint32_t line, uint32_t blocks, uint32_t cursor_blocks) {
    VGA_TextLineKey key;
    std::memset(&key, 0, sizeof(key));
    const uint32_t font_line = line & 31;
    key.fonts[0] = reinterpret_cast<uintptr_t>(vga.draw.font_tables[0] + font_line);
    key.fonts[1] = reinterpret_cast<uintptr_t>(vga.draw.font_tables[1] + font_line);
    key.font_serial = vga_font_serial;
    key.blocks = blocks;
    uint32_t k;
    key.cursor = VGA_CursorCell(vidstart, line, cursor_blocks, k) ? (k | (VGA_CursorAttribute() & 15u) << 16) : ~0u;
    return key;
}

// The 8-bit pixel masks of a font byte as one 64-bit word: bit 7 is the first pixel.
struct VGA_TextMasks8 {
    uint64_t m[256];
    constexpr VGA_TextMasks8() : m() {
        for (uint32_t i = 0; i < 256; i++)
            for (uint32_t k = 0; k < 8; k++)
                if (i & (0x80u >> k)) m[i] |= 0xFFull << (8 * k);
    }
};
static constexpr VGA_TextMasks8 kTextMask8;

// The four background pixels of every attribute byte and the bits where its foreground differs,
// the blink mask applied, for the 8-bit converter. Kept while the tables they come from stay as
// they are, so that a cell costs one load for its colours.
struct VGA_TextColours8 {
    struct Cell {
        uint32_t bg, diff;
    } cell[256];
    struct Source {
        uint32_t fg[16], bg[16], font_mask[2];
    } source;
    uint32_t serial;      // counts the rebuilds
    uint32_t serial_low;  // counts those that changed the attributes below 80h
    bool valid;
};
static VGA_TextColours8 text_colours8;

// Out of line: the check before it stays a run of loads, with nothing kept for the rebuild.
__attribute__((noinline)) static const VGA_TextColours8::Cell* VGA_TextRebuildColours8() {
    VGA_TextColours8& t = text_colours8;
    VGA_TextColours8::Source& now = t.source;
    // The cursor takes its colour from the foreground table itself.
    uint32_t low_changed = !t.valid || std::memcmp(now.fg, TXT_FG_Table, sizeof(now.fg)) != 0;
    std::memcpy(now.fg, TXT_FG_Table, sizeof(now.fg));
    std::memcpy(now.bg, TXT_BG_Table, sizeof(now.bg));
    std::memcpy(now.font_mask, FontMask, sizeof(now.font_mask));
    t.valid = true;
    t.serial++;
    for (uint32_t a = 0; a < 256; a++) {
        const uint32_t bg = now.bg[a >> 4];
        const uint32_t diff = (bg ^ now.fg[a & 15]) & now.font_mask[a >> 7];
        if (a < 0x80) low_changed |= (t.cell[a].bg ^ bg) | (t.cell[a].diff ^ diff);
        t.cell[a].bg = bg;
        t.cell[a].diff = diff;
    }
    if (low_changed) t.serial_low++;
    return t.cell;
}

static inline const VGA_TextColours8::Cell* VGA_TextColourTable8() {
    const VGA_TextColours8& t = text_colours8;
    const VGA_TextColours8::Source& now = t.source;
    uint32_t changed = (now.font_mask[0] ^ FontMask[0]) | (now.font_mask[1] ^ FontMask[1]);
    for (uint32_t i = 0; i < 16; i++) changed |= (now.fg[i] ^ TXT_FG_Table[i]) | (now.bg[i] ^ TXT_BG_Table[i]);
    if (t.valid && !changed) return t.cell;
    return VGA_TextRebuildColours8();
}

// The forms of line the text converters draw, for the key of a kept line.
enum : uint32_t {
    kTextForm8 = 1,
    kTextForm16 = 2,
    kTextForm32 = 3,
    kTextFormNine = 1u << 2,
    kTextFormLineGraphics = 1u << 3,
    kTextFormUnderline = 1u << 4,
    kTextFormPanShift = 8,
};

// ONE_FONT: both character maps are the same, so the attribute does not pick the font.
template <bool ONE_FONT>
static inline void VGA_TEXT_Cells8(const VGA_TextColours8::Cell* colours, uint32_t* draw, const uint8_t* cells,
                                   uint32_t blocks, uint32_t font_line) {
    const uint8_t* fonts[2] = {vga.draw.font_tables[0] + font_line, vga.draw.font_tables[1] + font_line};
    for (uint32_t i = 0; i < blocks; i++) {
        // Character and attribute in one load (host byte order little-endian).
        uint16_t ca;
        std::memcpy(&ca, cells + 2 * i, sizeof(ca));
        const uint32_t c = ca & 0xFF, a = ca >> 8;
        const uint8_t f = ONE_FONT ? fonts[0][32u * c] : fonts[(a >> 3) & 1][32u * c];
        const uint32_t bg = colours[a].bg, diff = colours[a].diff;
        const uint64_t m = kTextMask8.m[f];
        // The eight pixels as two words, first pixel in the lowest byte.
        const uint32_t lo = bg ^ (diff & static_cast<uint32_t>(m)), hi = bg ^ (diff & static_cast<uint32_t>(m >> 32));
        draw[0] = lo;
        draw[1] = hi;
        draw += 2;
    }
}

uint8_t* VGA_TEXT_Draw_Line(uint32_t vidstart, uint32_t line) {
    const uint32_t blocks = VGA_TextBlocks(0);
    const uint8_t* cells = VGA_TextCells(vidstart, blocks);
    const VGA_TextColours8::Cell* colours = VGA_TextColourTable8();
    VGA_TextLineKey key = VGA_TextKey(vidstart, line, blocks, blocks);
    key.colour_serial = text_colours8.serial;
    key.colour_low = text_colours8.serial_low;
    key.form = kTextForm8;
    bool same;
    uint8_t* kept = VGA_TextKeptLine(key, cells, 2 * blocks, 8 * blocks, same);
    if (same) return kept;
    uint8_t* const out = kept ? kept : TempLine;
    uint32_t* draw = reinterpret_cast<uint32_t*>(out);
    if (vga.draw.font_tables[0] == vga.draw.font_tables[1])
        VGA_TEXT_Cells8<true>(colours, draw, cells, blocks, line & 31);
    else
        VGA_TEXT_Cells8<false>(colours, draw, cells, blocks, line & 31);
    if (key.cursor != ~0u) {
        const uint32_t fg = TXT_FG_Table[key.cursor >> 16];
        draw[2 * (key.cursor & 0xFFFF)] = draw[2 * (key.cursor & 0xFFFF) + 1] = fg;
    }
    return out;
}

// The 16-bit pixel masks of a font nibble: bit 3 is the first pixel.
struct VGA_TextMasks16 {
    // The first pixel sits in the lowest 16 bits, which little-endian hosts store first: nibble 8
    // gives 0x000000000000FFFF and nibble 5 gives 0xFFFF0000FFFF0000.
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
    // Nibble 5 sets the second pixel of each pair, so both of its words are 0xFFFFFFFF00000000.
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
    uint32_t serial;      // counts the rebuilds
    uint32_t serial_low;  // counts those that changed the attributes below 80h
    bool blink_phase;
    bool valid;
};
static VGA_TextColours text_colours;

static const VGA_TextColours& VGA_TextColourTable() {
    VGA_TextColours& t = text_colours;
    const uint16_t* xlat = vga.dac.xlat16;
    uint32_t changed = 0;
    for (uint32_t i = 0; i < 16; i++) changed |= t.xlat[i] ^ xlat[i];
    if (t.valid && !changed && t.blink_enabled == vga.draw.blink_enabled && t.blink_phase == vga.draw.blink_phase)
        return t;
    std::memcpy(t.xlat, xlat, sizeof(t.xlat));
    t.blink_enabled = vga.draw.blink_enabled;
    t.blink_phase = vga.draw.blink_phase;
    uint64_t low_changed = !t.valid;
    t.valid = true;
    t.serial++;
    for (uint32_t a = 0; a < 256; a++) {
        uint32_t bg_index = t.blink_enabled ? ((a >> 4) & 7) : (a >> 4);
        uint32_t fg_index = a & 15;
        if ((a & 0x80) && !t.blink_phase) fg_index = bg_index;
        for (uint32_t u = 0; u < 2; u++) {
            const uint32_t b = (u && (a & 0x77) == 0x01) ? fg_index : bg_index;
            const uint64_t fg4 = xlat[fg_index] * 0x0001000100010001ull, bg4 = xlat[b] * 0x0001000100010001ull;
            const uint64_t fg2 = vga.dac.xlat32[fg_index] * 0x0000000100000001ull;
            const uint64_t bg2 = vga.dac.xlat32[b] * 0x0000000100000001ull;
            if (a < 0x80)
                low_changed |= (t.bg4[u][a] ^ bg4) | (t.diff4[u][a] ^ (fg4 ^ bg4)) | (t.bg2[u][a] ^ bg2) |
                               (t.diff2[u][a] ^ (fg2 ^ bg2));
            t.bg4[u][a] = bg4;
            t.diff4[u][a] = fg4 ^ bg4;
            t.bg2[u][a] = bg2;
            t.diff2[u][a] = fg2 ^ bg2;
        }
    }
    if (low_changed) t.serial_low++;
    return t;
}

// ONE_FONT: both character maps are the same, so the attribute does not pick the font.
template <bool NINE, bool ONE_FONT>
static inline void VGA_TEXT_Xlat16_Cells(const VGA_TextColours& t, uint16_t* draw, const uint8_t* cells,
                                         uint32_t blocks, uint32_t font_line, bool underline_line) {
    const uint64_t* bg4s = t.bg4[underline_line ? 1 : 0];
    const uint64_t* diff4s = t.diff4[underline_line ? 1 : 0];
    const uint8_t* fonts[2] = {vga.draw.font_tables[0] + font_line, vga.draw.font_tables[1] + font_line};
    const bool line_graphics = (vga.attr.mode_control & 0x04) != 0;
    for (uint32_t i = 0; i < blocks; i++) {
        uint16_t ca;
        std::memcpy(&ca, cells + 2 * i, sizeof(ca));
        const uint32_t c = ca & 0xFF, a = ca >> 8;
        const uint8_t f = ONE_FONT ? fonts[0][32u * c] : fonts[(a >> 3) & 1][32u * c];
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

// ONE_FONT: both character maps are the same, so the attribute does not pick the font.
template <bool NINE, bool ONE_FONT>
static inline void VGA_TEXT_Xlat32_Cells(const VGA_TextColours& t, uint32_t* draw, const uint8_t* cells,
                                         uint32_t blocks, uint32_t font_line, bool underline_line) {
    const uint64_t* bg2s = t.bg2[underline_line ? 1 : 0];
    const uint64_t* diff2s = t.diff2[underline_line ? 1 : 0];
    const uint8_t* fonts[2] = {vga.draw.font_tables[0] + font_line, vga.draw.font_tables[1] + font_line};
    const bool line_graphics = (vga.attr.mode_control & 0x04) != 0;
    for (uint32_t i = 0; i < blocks; i++) {
        uint16_t ca;
        std::memcpy(&ca, cells + 2 * i, sizeof(ca));
        const uint32_t c = ca & 0xFF, a = ca >> 8;
        const uint8_t f = ONE_FONT ? fonts[0][32u * c] : fonts[(a >> 3) & 1][32u * c];
        const uint64_t bg2 = bg2s[a], diff2 = diff2s[a];
        if (sizeof(uintptr_t) >= 8) {
            // Two pixels a 64-bit operation.
            const uint64_t* m0 = kTextMask32.m[f >> 4];
            const uint64_t* m1 = kTextMask32.m[f & 15];
            const uint64_t p0 = bg2 ^ (diff2 & m0[0]), p1 = bg2 ^ (diff2 & m0[1]);
            const uint64_t p2 = bg2 ^ (diff2 & m1[0]), p3 = bg2 ^ (diff2 & m1[1]);
            std::memcpy(draw, &p0, sizeof(p0));
            std::memcpy(draw + 2, &p1, sizeof(p1));
            std::memcpy(draw + 4, &p2, sizeof(p2));
            std::memcpy(draw + 6, &p3, sizeof(p3));
        } else {
            // A 32-bit host makes each pixel's mask from its font bit, which costs less than
            // loading it and keeps fewer values live.
            const uint32_t bg = static_cast<uint32_t>(bg2), diff = static_cast<uint32_t>(diff2);
            for (uint32_t k = 0; k < 8; k++) draw[k] = bg ^ (diff & (0u - ((f >> (7 - k)) & 1u)));
        }
        if (NINE) {
            const uint32_t bg = static_cast<uint32_t>(bg2);
            draw[8] = ((f & 1) && c >= 0xC0 && c <= 0xDF && line_graphics) ? static_cast<uint32_t>(bg ^ diff2) : bg;
            draw += 9;
        } else {
            draw += 8;
        }
    }
}

// The key of an RGB565 or 32-bit text line, its colour table got.
static inline VGA_TextLineKey VGA_TextXlatKey(uint32_t vidstart, uint32_t line, uint32_t blocks, uint32_t panning,
                                              bool underline_line, uint32_t form) {
    VGA_TextLineKey key = VGA_TextKey(vidstart, line, blocks, blocks);
    key.colour_serial = text_colours.serial;
    key.colour_low = text_colours.serial_low;
    if (vga.draw.nine_dot) form |= kTextFormNine;
    if (vga.attr.mode_control & 0x04) form |= kTextFormLineGraphics;
    if (underline_line) form |= kTextFormUnderline;
    key.form = form | panning << kTextFormPanShift;
    return key;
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
    const VGA_TextColours& t = VGA_TextColourTable();
    const VGA_TextLineKey key = VGA_TextXlatKey(vidstart, line, blocks, panning, underline_line, kTextForm32);
    bool same;
    uint8_t* kept = VGA_TextKeptLine(key, cells, 2 * blocks, kHeadroom + 9 * 4 * blocks, same);
    uint8_t* const out = kept ? kept : TempLine;
    if (same) return out + kHeadroom;
    uint32_t* draw = reinterpret_cast<uint32_t*>(out + kHeadroom) - panning;
    if (vga.draw.font_tables[0] != vga.draw.font_tables[1]) {
        if (nine)
            VGA_TEXT_Xlat32_Cells<true, false>(t, draw, cells, blocks, font_line, underline_line);
        else
            VGA_TEXT_Xlat32_Cells<false, false>(t, draw, cells, blocks, font_line, underline_line);
    } else if (nine) {
        VGA_TEXT_Xlat32_Cells<true, true>(t, draw, cells, blocks, font_line, underline_line);
    } else {
        VGA_TEXT_Xlat32_Cells<false, true>(t, draw, cells, blocks, font_line, underline_line);
    }
    if (key.cursor != ~0u) {
        const uint32_t fg = vga.dac.xlat32[key.cursor >> 16];
        uint32_t* cell = draw + (nine ? 9 : 8) * (key.cursor & 0xFFFF);
        for (uint32_t b = 0; b < 8; b++) cell[b] = fg;
    }
    return out + kHeadroom;
}

uint8_t* VGA_TEXT_Xlat16_Draw_Line(uint32_t vidstart, uint32_t line) {
    const uint32_t panning = vga.draw.panning > kTextPanMax ? kTextPanMax : vga.draw.panning;
    if (render.src.rgb32) return VGA_TEXT_Xlat32_Draw_Line(vidstart, line, panning);
    const uint32_t blocks = VGA_TextBlocks(panning ? 1 : 0);
    const uint8_t* cells = VGA_TextCells(vidstart, blocks);
    const uint32_t font_line = line & 31;
    const bool nine = vga.draw.nine_dot;
    const bool underline_line = line == (vga.crtc.underline_location & 0x1Fu);
    const VGA_TextColours& t = VGA_TextColourTable();
    const VGA_TextLineKey key = VGA_TextXlatKey(vidstart, line, blocks, panning, underline_line, kTextForm16);
    bool same;
    uint8_t* kept = VGA_TextKeptLine(key, cells, 2 * blocks, kTextPanHeadroom + 9 * 2 * blocks, same);
    uint8_t* const out = kept ? kept : TempLine;
    if (same) return out + kTextPanHeadroom;
    uint16_t* draw = reinterpret_cast<uint16_t*>(out + kTextPanHeadroom - 2 * panning);
    if (vga.draw.font_tables[0] != vga.draw.font_tables[1]) {
        if (nine)
            VGA_TEXT_Xlat16_Cells<true, false>(t, draw, cells, blocks, font_line, underline_line);
        else
            VGA_TEXT_Xlat16_Cells<false, false>(t, draw, cells, blocks, font_line, underline_line);
    } else if (nine) {
        VGA_TEXT_Xlat16_Cells<true, true>(t, draw, cells, blocks, font_line, underline_line);
    } else {
        VGA_TEXT_Xlat16_Cells<false, true>(t, draw, cells, blocks, font_line, underline_line);
    }
    if (key.cursor != ~0u) {
        const uint16_t fg = vga.dac.xlat16[key.cursor >> 16];
        uint16_t* cell = draw + (nine ? 9 : 8) * (key.cursor & 0xFFFF);
        for (uint32_t b = 0; b < 8; b++) cell[b] = fg;
    }
    return out + kTextPanHeadroom;
}

// Monochrome text: the attribute selects blank, reverse, underlined or normal display instead of
// two colours, and intensity and blink are separate bits.
uint8_t* VGA_TEXT_Herc_Draw_Line(uint32_t vidstart, uint32_t line) {
    const uint32_t blocks = VGA_TextBlocks(0);
    const uint8_t* cells = VGA_TextCells(vidstart, blocks);
    const uint32_t font_line = line & 31;
    const bool underline_line = line == (vga.crtc.underline_location & 0x1Fu);
    uint32_t* draw = reinterpret_cast<uint32_t*>(TempLine);
    for (uint32_t i = 0; i < blocks; i++) {
        const uint8_t c = cells[2 * i], a = cells[2 * i + 1];
        // Drops blink (bit 7) and intensity (bit 3), so 0x01, 0x09, 0x81 and 0x89 all count as
        // underlined.
        const uint8_t kind = a & 0x77;
        // Tested before everything else, so a blank cell stays empty whatever its character,
        // intensity or blink bit.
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
            // The font is not consulted: the row is solid foreground, or background when the blink
            // mask is 0.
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
        // Repeats the foreground choice of the cell loop, so the cursor is dark on a reverse cell
        // unless the intensity bit is set.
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
    // Must come before the division by width below.
    if (width == 0) return VGA_Draw_Linear_Line(vidstart, line);
    const uint32_t y = ((vidstart - 4 * vga.derived.latched_start) / p) / width;
    // The first cursor_dy pattern rows are cut off, so the cursor is that much shorter: with
    // cursor_y 100 and cursor_dy 4 it covers rows 100 to 159.
    if (!(width > s3.cursor_dx && y >= s3.cursor_y && y <= static_cast<uint32_t>(s3.cursor_y) - s3.cursor_dy + 63u))
        return VGA_Draw_Linear_Line(vidstart, line);
    uint32_t bytes = width * p;
    if (bytes > kTempLineBytes) bytes = kTempLineBytes;
    const uint8_t* src = VGA_LinearSource(vidstart, bytes);
    // The cursor is painted into a copy, since src may be video memory itself. A line that wrapped
    // is in TempLine already.
    if (src != TempLine) std::memmove(TempLine, src, bytes);
    // Index of the first visible pattern pixel, counting 64 a row. A pattern of 64 rows with two
    // bits a pixel fills the 1024 bytes by which cursor_addr is scaled.
    const uint32_t s = (y - s3.cursor_y + s3.cursor_dy) * 64u + s3.cursor_dx;
    uint32_t m = ((s >> 2) & ~1u) + s3.cursor_addr * 1024u;
    // The pattern alternates two AND bytes with two XOR bytes, so m may only rest on offsets 0 and
    // 1 of each four. Pixel 8 first gives offset 2, which belongs to the XOR pair, and moves to 1,
    // the second AND byte.
    if (m & 2) m--;
    const uint32_t end = m + (64u - s3.cursor_dx) / 4;
    const uint32_t vmask = vga.vram_wrap - 1;
    uint32_t x = s3.cursor_x;
    uint32_t fg = 0, bg = 0;
    // Colours are put together low byte first. At most three bytes are taken, so the top byte of a
    // 32-bit pixel stays 0.
    for (uint32_t k = 0; k < p && k < 3; k++) {
        fg |= static_cast<uint32_t>(s3.fg_stack[k]) << (8 * k);
        bg |= static_cast<uint32_t>(s3.bg_stack[k]) << (8 * k);
    }
    bool first = true;
    while (m < end) {
        const uint8_t and_bits = vga.vram[m & vmask], xor_bits = vga.vram[(m + 2) & vmask];
        // The first byte starts at the pixel that cursor_dx leaves as the first visible one; later
        // bytes start at their top bit.
        for (uint32_t bit = first ? (0x80u >> (s & 7)) : 0x80u; bit; bit >>= 1, x++) {
            // Pixels past the right edge are skipped, but the loop step still advances bit and x
            // together.
            if (x >= width || x >= bytes / p) continue;
            uint8_t* px = TempLine + x * p;
            uint32_t cur = 0;
            std::memcpy(&cur, px, p);
            const bool a = and_bits & bit, xr = xor_bits & bit;
            // AND 0 draws a cursor colour chosen by the XOR bit; AND 1 with XOR 1 inverts the
            // screen pixel, and AND 1 with XOR 0 leaves it alone.
            if (!a)
                cur = xr ? fg : bg;
            else if (xr)
                cur = ~cur;
            // Only p bytes go back, so the high bits set by the inversion do not reach the next
            // pixel.
            std::memcpy(px, &cur, p);
        }
        first = false;
        // Walks the AND bytes 0, 1, 4, 5, 8, 9 and so on, jumping over the XOR pairs, which are
        // read at m + 2.
        m += (m & 1) ? 3 : 1;
    }
    return TempLine;
}

uint8_t* VGA_Draw_VGA_Line_HWMouse(uint32_t vidstart, uint32_t line) { return VGA_Draw_HWMouse<1>(vidstart, line); }
uint8_t* VGA_Draw_LIN16_Line_HWMouse(uint32_t vidstart, uint32_t line) { return VGA_Draw_HWMouse<2>(vidstart, line); }
uint8_t* VGA_Draw_LIN32_Line_HWMouse(uint32_t vidstart, uint32_t line) { return VGA_Draw_HWMouse<4>(vidstart, line); }
