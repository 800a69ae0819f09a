// Video BIOS text and pixel output: cursor, pages, scrolling, characters, teletype, strings and
// pixels for every drawing kind.
#include "bios/int10.h"
#include "bios/int10_internal.h"
#include "bios/int10_modes.h"
#include "cpu/callback.h"
#include "hardware/pic.h"

// Draws text and pixels by writing guest memory and the CRTC, sequencer and graphics controller
// registers. CurMode selects the memory layout, while the BIOS data area holds the cursor of each
// page, the page size and the column count, so both must be set up before drawing. Strings go
// through the teletype, which writes cells, scrolls at the bottom and then moves the cursor. In
// graphics modes a character is drawn pixel by pixel from a font, and read back by comparing its
// pixels with that font. Planar paths put the graphics controller registers back after use,
// because later writes depend on them.
static const uint8_t cga_masks[4] = {0x3F, 0xCF, 0xF3, 0xFC};
static const uint8_t cga_masks2[8] = {0x7F, 0xBF, 0xDF, 0xEF, 0xF7, 0xFB, 0xFD, 0xFE};
static constexpr double kBellMs = 333.0;

// The data area holds the last row number, not the count, so a stored 24 means 25 rows. Machines
// other than EGA and VGA have 25 rows here whatever that field holds.
static uint32_t Rows() { return IsEgaVga() ? bda::rb(bda::kRows) + 1u : 25u; }
static uint32_t Columns() { return bda::rw(bda::kColumns); }
static uint32_t CharHeight() { return IsEgaVga() ? bda::rb(bda::kCharHeight) : 8u; }

// Each page has a two-byte slot, column first and row second: page 3 has its column at offset 6
// and its row at offset 7. The mask keeps the index within the eight slots.
static uint8_t CursorCol(uint8_t page) { return bda::rb(static_cast<uint16_t>(bda::kCursorPos + (page & 7) * 2)); }
static uint8_t CursorRow(uint8_t page) {
    return bda::rb(static_cast<uint16_t>(bda::kCursorPos + (page & 7) * 2 + 1));
}

void INT10_SetCursorPos(uint8_t row, uint8_t col, uint8_t page) {
    // Eight cursor slots exist; a larger page number would land in the fields behind them.
    if (page > 7) return;
    bda::wb(static_cast<uint16_t>(bda::kCursorPos + page * 2), col);
    bda::wb(static_cast<uint16_t>(bda::kCursorPos + page * 2 + 1), row);
    // The slot is updated for any valid page, but the hardware cursor follows only the page on
    // display. The CRTC counts character cells, so the page start in bytes is halved. Row 2,
    // column 5 with 80 columns and a page start of 4096 gives 5 + 160 + 2048 = 2213, or 08A5h: 08h
    // goes to register 0Eh and A5h to 0Fh.
    if (page == bda::rb(bda::kActivePage)) {
        uint16_t address = static_cast<uint16_t>(col + row * Columns() + bda::rw(bda::kPageStart) / 2);
        uint16_t crtc = CrtcPort();
        WriteCrtc(crtc, 0x0E, static_cast<uint8_t>(address >> 8));
        WriteCrtc(crtc, 0x0F, static_cast<uint8_t>(address));
    }
}

void INT10_SetActivePage(uint8_t page) {
    if (IsS3()) page &= 7;
    if (page > 7) return;
    uint16_t start = static_cast<uint16_t>(page * bda::rw(bda::kPageLength));
    bda::ww(bda::kPageStart, start);
    uint16_t mem = start;
    // The data area keeps the start in bytes. Only EGA and VGA modes above 7 give it to the CRTC
    // unchanged; the others count in words, so page 1 at byte 4096 is programmed as 2048.
    if (!(IsEgaVga() && CurMode && CurMode->mode > 7)) mem = start / 2;
    uint16_t crtc = CrtcPort();
    WriteCrtc(crtc, 0x0C, static_cast<uint8_t>(mem >> 8));
    WriteCrtc(crtc, 0x0D, static_cast<uint8_t>(mem));
    // The active page and its start must be stored before the cursor call, because
    // INT10_SetCursorPos programs the CRTC only for the active page and adds kPageStart to the
    // address.
    bda::wb(bda::kActivePage, page);
    INT10_SetCursorPos(CursorRow(page), CursorCol(page), page);
}

// Rescales a cursor shape meant for an 8-line cell to a cell whose last line is h, changing both
// arguments in place. Shapes with a line number above 1Fh pass through unchanged.
void INT10_EmulateCursor(uint8_t &first, uint8_t &last, uint8_t h) {
    if ((first & 0x60) == 0x20) {
        first = 0x1E;
        last = 0;
        return;
    }
    if ((first | last) > 0x1F) return;
    // A start below the end is a wrapped cursor; it becomes one that runs from the old end line to
    // the bottom of the cell. With an end of 0 the shape stays as it is.
    if (first > last) {
        if (last != 0) {
            first = last;
            last = h;
        }
    } else if (last < 4) {
        // both stay
    } else if (first + 2 < last) {
        last = h;
        if (first >= 3) first = static_cast<uint8_t>((h + 1) / 2);
    } else {
        first = static_cast<uint8_t>(first + h - last);
        last = h;
        if (h >= 13) {
            first--;
            last--;
        }
    }
}

void INT10_SetCursorShape(uint8_t first, uint8_t last) {
    // The data area keeps the shape as the caller asked for it, start line in the high byte; only
    // the CRTC receives the rescaled one.
    bda::ww(bda::kCursorShape, static_cast<uint16_t>(last | (first << 8)));
    bool direct = !IsEgaVga() && machine != MACHINE_HERCULES;
    if (IsEgaVga() && (bda::rb(bda::kVideoCtl) & 0x08)) direct = true;
    if (!direct) {
        bool emulation_off = IsEgaVga() && (bda::rb(bda::kVideoCtl) & 0x01);
        // Bit 0 of the video control byte turns rescaling off on EGA and VGA, but a request to
        // hide the cursor is still translated. On the Hercules, emulation_off stays false, so its
        // shapes always go through INT10_EmulateCursor.
        if ((first & 0x60) == 0x20 || !emulation_off) {
            uint8_t h = machine == MACHINE_HERCULES ? 13 : static_cast<uint8_t>(CharHeight() - 1);
            INT10_EmulateCursor(first, last, h);
        }
    }
    uint16_t crtc = CrtcPort();
    WriteCrtc(crtc, 0x0A, first);
    WriteCrtc(crtc, 0x0B, last);
}

// Scrolling.

static void EGA16_CopyRow(uint32_t cleft, uint32_t cright, uint32_t rold, uint32_t rnew, PhysPt base) {
    const uint32_t cols = CurMode->textColumns;
    const uint32_t h = IsEgaVga() ? CharHeight() : 8;
    PhysPt src = base + cleft + h * cols * rold, dest = base + cleft + h * cols * rnew;
    // In write mode 1 a read loads the latches of all four planes and a write stores them, so one
    // byte access moves eight pixels in full colour; the value passed through the CPU is ignored.
    // Mode 0 must return afterwards, or later writes would store stale latches.
    WriteGfx(5, 1);
    WriteSeq(2, 0x0F);
    for (uint32_t line = 0; line < h; ++line, src += cols, dest += cols)
        for (uint32_t x = 0; x < cright - cleft; ++x) mem_writeb(dest + x, mem_readb(src + x));
    WriteGfx(5, 0);
}

static void EGA16_FillRow(uint32_t cleft, uint32_t cright, uint32_t row, PhysPt base, uint8_t attr) {
    const uint32_t cols = CurMode->textColumns;
    const uint32_t h = IsEgaVga() ? CharHeight() : 8;
    // Set/reset is enabled for all four planes, so each plane takes its bit of attr and the FFh
    // written below does not affect the colour. Enable set/reset is cleared at the end so that CPU
    // data counts again.
    WriteGfx(8, 0xFF);
    WriteGfx(0, attr);
    WriteGfx(1, 0x0F);
    WriteSeq(2, 0x0F);
    PhysPt dest = base + cleft + h * cols * row;
    for (uint32_t line = 0; line < h; ++line, dest += cols)
        for (uint32_t x = 0; x < cright - cleft; ++x) mem_writeb(dest + x, 0xFF);
    WriteGfx(1, 0);
}

static bool PlanarScroll() {
    // This is also the test for planar pixel writes and scroll timing, so a kind added here
    // changes all three.
    return CurMode->kind == VGAMODE_EGA ||
           (CurMode->kind == VGAMODE_LIN4 && svgaCard == SVGA_CHIP_ET4000 && CurMode->screenWidth <= 800);
}

// One character row of the window copied (copy true) or filled, for the current kind.
static void ScrollRow(bool copy, uint32_t cleft, uint32_t cright, uint32_t from, uint32_t to, PhysPt base,
                      uint8_t attr) {
    const VideoModeEntry &m = *CurMode;
    const uint32_t cols = m.textColumns, cw = cright - cleft;
    switch (m.kind) {
    case VGAMODE_TEXT: {
        PhysPt dest = base + (to * cols + cleft) * 2, src = base + (from * cols + cleft) * 2;
        for (uint32_t i = 0; i < cw; ++i) {
            // A cell is one word, character low and attribute high, so a cleared cell is a space
            // in the fill attribute.
            if (copy) mem_writew(dest + i * 2, mem_readw(src + i * 2));
            else mem_writew(dest + i * 2, static_cast<uint16_t>(0x20 | (attr << 8)));
        }
        return;
    }
    case VGAMODE_CGA2:
    case VGAMODE_CGA4: {
        // Even and odd scan lines lie in two banks 8192 bytes apart, so each bank holds half the
        // lines of a character: 4 for an 8-line cell.
        const uint32_t n = IsEgaVga() ? CharHeight() / 2 : 4;
        if (n == 0) return;
        const uint32_t bpc = m.kind == VGAMODE_CGA4 ? 2 : 1;  // bytes per character column and line
        const uint32_t g = n * cols;
        // Multiplying by 55h repeats a two-bit colour over the four pixels of a byte: colour 2
        // gives AAh.
        const uint8_t fill = static_cast<uint8_t>((attr & 3) * 0x55);
        for (uint32_t j = 0; j < n; ++j) {
            PhysPt dest = base + (cleft + to * g) * bpc + j * bpc * cols;
            PhysPt src = base + (cleft + from * g) * bpc + j * bpc * cols;
            for (uint32_t bank = 0; bank < 2; ++bank) {
                for (uint32_t i = 0; i < cw * bpc; ++i) {
                    if (copy) mem_writeb(dest + bank * 8192 + i, mem_readb(src + bank * 8192 + i));
                    else mem_writeb(dest + bank * 8192 + i, fill);
                }
            }
        }
        return;
    }
    case VGAMODE_VGA: {
        // One byte per pixel makes a character column 8 bytes wide and a scan line cols * 8 bytes
        // long.
        const uint32_t h = IsEgaVga() ? CharHeight() : 8;
        for (uint32_t line = 0; line < h; ++line) {
            PhysPt dest = base + (cleft + h * cols * to) * 8 + line * cols * 8;
            PhysPt src = base + (cleft + h * cols * from) * 8 + line * cols * 8;
            for (uint32_t i = 0; i < cw * 8; ++i) mem_writeb(dest + i, copy ? mem_readb(src + i) : attr);
        }
        return;
    }
    case VGAMODE_TANDY16: {
        const uint32_t h = IsEgaVga() ? CharHeight() : 8;
        // The bank count follows from the width: 20 columns use 2 banks and 40 use 4, so an 8-line
        // character has 4 or 2 lines in each bank. The check below also keeps a width under 10
        // columns from dividing by zero.
        const uint32_t banks = cols / 10;
        if (banks == 0 || h < banks) return;
        const uint32_t lines = h / banks;
        // Two pixels share a byte, so the colour is put in both halves: 0Ch becomes CCh.
        const uint8_t fill = static_cast<uint8_t>((attr & 0x0F) * 0x11);
        for (uint32_t gr = 0; gr < lines; ++gr) {
            for (uint32_t bank = 0; bank < banks; ++bank) {
                PhysPt dest = base + (cleft + cols * lines * to) * 4 + gr * 4 * cols + bank * 8192;
                PhysPt src = base + (cleft + cols * lines * from) * 4 + gr * 4 * cols + bank * 8192;
                for (uint32_t i = 0; i < cw * 4; ++i) mem_writeb(dest + i, copy ? mem_readb(src + i) : fill);
            }
        }
        return;
    }
    default:
        if (PlanarScroll()) {
            if (copy) EGA16_CopyRow(cleft, cright, from, to, base);
            else EGA16_FillRow(cleft, cright, to, base, attr);
        }
        return;
    }
}

// A graphics screen moves at the adapter's memory speed, not in no time: without this, hundreds
// of full-screen scrolls fall into one frame and the frontend gets no frame for seconds. The
// machine runs on (timer, interrupts, frames) for as long as the adapter would be busy.
static constexpr double kScrollMsPerByte = 40e-6;  // about 25 MB/s

// Bytes written per character cell by a graphics scroll; 0 for kinds it leaves alone.
static uint32_t ScrollBytesPerCell() {
    uint32_t per_line = 0;
    switch (CurMode->kind) {
    case VGAMODE_CGA2: per_line = 1; break;
    case VGAMODE_CGA4: per_line = 2; break;
    case VGAMODE_TANDY16: per_line = 4; break;
    case VGAMODE_VGA: per_line = 8; break;
    default: per_line = PlanarScroll() ? 1 : 0; break;  // a planar write reaches all planes at once
    }
    // An 8-line cell costs 64 bytes in the 256-colour kind and 16 in the four-colour kind. A whole
    // 40 by 25 screen of the former is 64000 bytes, which AdapterBusy turns into 2.56 ms.
    return per_line * (IsEgaVga() ? CharHeight() : 8u);
}

static void AdapterBusy(uint32_t bytes) {
    // The deadline is in emulated time and is checked again on each pass, since the machine may
    // run for more or less than asked while idling.
    const double until = PIC_EmulatedTime() + bytes * kScrollMsPerByte;
    for (;;) {
        CPU_UnparkCycles();
        const double left = until - PIC_EmulatedTime();
        if (left <= 0) return;
        // Converts the remaining milliseconds to CPU cycles; the added one keeps a tiny remainder
        // from becoming zero cycles.
        const int32_t cycles = static_cast<int32_t>(left * cpu_cycles.max) + 1;
        // If the wait fits in the current cycle budget, it is simply deducted. Otherwise the
        // budget is used up and CALLBACK_Idle lets the machine run on before the rest is worked
        // out again. Both paths add the cycles taken to CPU_IODelayRemoved.
        if (cycles < CPU_Cycles) {
            CPU_Cycles -= cycles;
            CPU_IODelayRemoved += cycles;
            return;
        }
        if (CPU_Cycles > 0) {
            CPU_IODelayRemoved += CPU_Cycles;
            CPU_Cycles = 0;
        }
        CALLBACK_Idle();
    }
}

void INT10_ScrollWindow(uint8_t rul, uint8_t cul, uint8_t rlr, uint8_t clr, int8_t nlines, uint8_t attr,
                        uint8_t page) {
    if (!CurMode) return;
    // Graphics modes ignore the page argument: FFh selects the start of the displayed page below.
    if (CurMode->kind != VGAMODE_TEXT) page = 0xFF;
    if (rul > rlr || cul > clr) return;
    const uint32_t rows = Rows(), cols = Columns();
    if (rows == 0 || cols == 0) return;
    uint32_t top = rul, bottom = rlr, left = cul, right = clr;
    if (bottom >= rows) bottom = rows - 1;
    if (right >= cols) right = cols - 1;
    if (top > bottom || left > right) return;
    // Rows and columns beyond the mode's own text geometry would address past its page.
    if (right >= CurMode->textColumns && CurMode->kind != VGAMODE_TEXT) right = CurMode->textColumns - 1;
    // From here on right is exclusive, as ScrollRow expects, so right - left is the width in
    // columns.
    right++;

    PhysPt base = CurMode->memoryStart;
    if (page == 0xFF) base += bda::rw(bda::kPageStart);
    else base += page * bda::rw(bda::kPageLength);
    // On the PCjr these modes draw in main memory; bits 3 to 5 of this byte choose a 16 KB block.
    // The value 38h gives block 7, at 1C000h.
    if (machine == MACHINE_PCJR && CurMode->mode >= 9) {
        base = ((bda::rb(bda::kDccIndex) >> 3) & 7) * 16384u;
        if (page != 0xFF) base += page * bda::rw(bda::kPageLength);
    }

    const uint32_t height = bottom - top + 1;
    uint32_t moved = 0;
    // Positive counts move the text down, negative ones up, and zero clears the window. A count as
    // large as the window moves nothing and only fills.
    if (nlines > 0) {
        uint32_t n = static_cast<uint32_t>(nlines);
        if (n < height) {
            moved = height - n;
            // Moving down copies from the bottom up, so that no row is overwritten before it has
            // been read. With rows 0 to 24 and n = 3, rows 24 to 3 take rows 21 to 0, and rows 0
            // to 2 are then filled.
            for (uint32_t r = bottom; r >= top + n; --r) {
                ScrollRow(true, left, right, r - n, r, base, attr);
                if (r == 0) break;
            }
        }
        uint32_t fill = height - moved;
        for (uint32_t r = top; r < top + fill; ++r) ScrollRow(false, left, right, 0, r, base, attr);
    } else if (nlines < 0) {
        uint32_t n = static_cast<uint32_t>(-static_cast<int32_t>(nlines));
        if (n < height) {
            moved = height - n;
            // Moving up needs the opposite order, top row first. With n = 1, rows 0 to 23 take
            // rows 1 to 24, and only row 24 is filled.
            for (uint32_t r = top; r + n <= bottom; ++r) ScrollRow(true, left, right, r + n, r, base, attr);
        }
        uint32_t fill = height - moved;
        for (uint32_t r = bottom + 1 - fill; r <= bottom; ++r) ScrollRow(false, left, right, 0, r, base, attr);
    } else {
        for (uint32_t r = top; r <= bottom; ++r) ScrollRow(false, left, right, 0, r, base, attr);
    }
    if (CurMode->kind != VGAMODE_TEXT) {
        // Filled rows cost as much as copied ones, so the whole window is charged.
        const uint32_t bytes = height * (right - left) * ScrollBytesPerCell();
        if (bytes) AdapterBusy(bytes);
    }
}

// Characters.

static PhysPt FontFor(uint8_t chr, uint32_t *index) {
    const VideoModeEntry &m = *CurMode;
    bool cga_kind = m.kind == VGAMODE_CGA2 || m.kind == VGAMODE_CGA4 || m.kind == VGAMODE_TANDY16;
    *index = chr;
    if (cga_kind) {
        // The upper half of the characters has a table of its own that starts at 80h, so character
        // 85h is glyph 5 of the INT 1Fh font. As the address comes from the interrupt vector, a
        // program can install its own glyphs.
        if (chr >= 0x80) {
            *index = chr - 0x80u;
            return Real2Phys(RealGetVec(0x1F));
        }
        if (machine == MACHINE_HERCULES || machine == MACHINE_CGA) return PhysMake(0xF000, 0xFA6E);
        if (IsTandyPcjr()) return Real2Phys(RealGetVec(0x44));
    }
    return Real2Phys(RealGetVec(0x43));
}

static uint32_t CellHeight() { return IsEgaVga() ? CharHeight() : 8u; }

void ReadCharAttr(uint16_t col, uint16_t row, uint8_t page, uint16_t *result) {
    // CurMode must be set here and in WriteChar; INT10_ReadCharAttr and INT10_WriteChar check it
    // before calling.
    const VideoModeEntry &m = *CurMode;
    if (m.kind == VGAMODE_TEXT) {
        uint16_t off = static_cast<uint16_t>(page * bda::rw(bda::kPageLength) + (row * Columns() + col) * 2);
        *result = mem_readw(m.memoryStart + off);
        return;
    }
    const uint32_t h = CellHeight();
    // The rebuilt glyph has room for 32 lines, so taller cells are reported as character 0.
    if (h == 0 || h > 32) {
        *result = 0;
        return;
    }
    uint32_t x = col * 8u, y = row * h * (Columns() / m.textColumns);
    uint8_t lines[32];
    for (uint32_t l = 0; l < h; ++l) {
        uint8_t bits = 0;
        for (uint32_t px = 0; px < 8; ++px) {
            uint8_t color = 0;
            INT10_GetPixel(static_cast<uint16_t>(x + px), static_cast<uint16_t>(y + l), page, &color);
            // Any colour but 0 counts as a set dot, so the comparison works whatever colour the
            // text was drawn in.
            if (color) bits |= static_cast<uint8_t>(0x80 >> px);
        }
        lines[l] = bits;
    }
    // The lowest matching code wins when glyphs are identical. The result carries no attribute,
    // and a cell that matches no glyph gives 0.
    for (uint32_t chr = 0; chr < 256; ++chr) {
        uint32_t index;
        PhysPt font = FontFor(static_cast<uint8_t>(chr), &index);
        // CGA-family kinds read the low half from one font and the high half from INT 1Fh.
        bool match = true;
        for (uint32_t l = 0; l < h && match; ++l) match = mem_readb(font + index * h + l) == lines[l];
        if (match) {
            *result = static_cast<uint16_t>(chr);
            return;
        }
    }
    *result = 0;
}

void INT10_ReadCharAttr(uint16_t *result, uint8_t page) {
    if (!CurMode) return;
    // A mode with one page reads page 0 whatever was asked; otherwise FFh stands for the active
    // page.
    if (CurMode->pageCount == 1) page = 0;
    if (page == 0xFF) page = bda::rb(bda::kActivePage);
    if (page > 7) {
        *result = 0;
        return;
    }
    ReadCharAttr(CursorCol(page), CursorRow(page), page, result);
}

void WriteChar(uint16_t col, uint16_t row, uint8_t page, uint8_t chr, uint8_t attr, bool useattr) {
    const VideoModeEntry &m = *CurMode;
    if (m.kind == VGAMODE_TEXT) {
        uint16_t off = static_cast<uint16_t>(page * bda::rw(bda::kPageLength) + (row * Columns() + col) * 2);
        mem_writeb(m.memoryStart + off, chr);
        if (useattr) mem_writeb(m.memoryStart + static_cast<uint16_t>(off + 1), attr);
        return;
    }
    uint32_t index;
    PhysPt font = FontFor(chr, &index);
    if (!useattr) attr = m.kind == VGAMODE_CGA4 ? 3 : (m.kind == VGAMODE_CGA2 ? 1 : 15);
    // Bit 7 makes INT10_PutPixel combine by XOR in the kinds that support it. The background keeps
    // that bit with colour 0, so XOR leaves those pixels alone: attribute 83h flips the glyph's
    // dots and preserves what is behind them.
    uint8_t fg = attr, bg = attr & 0x80;
    if (m.mode == 6) fg = static_cast<uint8_t>((attr & 0x80) | 1);
    // With 256 colours the page argument carries the background colour instead, and drawing goes
    // to page 0.
    if (m.kind == VGAMODE_VGA || m.kind == VGAMODE_LIN8) {
        bg = page;
        page = 0;
    }
    if (m.kind == VGAMODE_EGA) WriteSeq(2, 0x0F);
    const uint32_t h = CellHeight();
    if (h > 32) return;
    uint32_t x = col * 8u, y = row * h * (Columns() / m.textColumns);
    for (uint32_t l = 0; l < h; ++l) {
        uint8_t bits = mem_readb(font + index * h + l);
        for (uint32_t px = 0; px < 8; ++px) {
            INT10_PutPixel(static_cast<uint16_t>(x + px), static_cast<uint16_t>(y + l), page,
                           (bits & (0x80 >> px)) ? fg : bg);
        }
    }
}

void INT10_WriteChar(uint8_t chr, uint8_t attr, uint8_t page, uint16_t count, bool showattr) {
    if (!CurMode) return;
    uint8_t cursor_page = page;
    if (CurMode->kind != VGAMODE_TEXT) {
        showattr = true;
        switch (machine) {
        case MACHINE_CGA:
        case MACHINE_PCJR: page = 0, cursor_page = 0; break;
        case MACHINE_EGA:
        case MACHINE_VGA:
            // The page is left alone here because WriteChar uses it as the background colour; only
            // the cursor lookup is forced to page 0. Other kinds wrap the page to the mode's page
            // count.
            if (CurMode->kind == VGAMODE_VGA || CurMode->kind == VGAMODE_LIN8) cursor_page = 0;
            else page = cursor_page = static_cast<uint8_t>(page % CurMode->pageCount);
            break;
        default: break;
        }
    }
    if (cursor_page > 7) return;
    uint16_t col = CursorCol(cursor_page), row = CursorRow(cursor_page);
    const uint16_t cols = static_cast<uint16_t>(Columns());
    // The repeats run on into the next row but never scroll, and the stored cursor does not move.
    // A count of 0 writes nothing.
    while (count-- > 0) {
        WriteChar(col, row, page, chr, attr, showattr);
        if (++col == cols) {
            col = 0;
            row++;
        }
    }
    if (CurMode->kind == VGAMODE_EGA) WriteGfx(3, 0);
}

static INT10_TeletypeTap teletype_tap = nullptr;

void INT10_SetTeletypeTap(INT10_TeletypeTap tap) { teletype_tap = tap; }

void INT10_TeletypeOutputAttr(uint8_t chr, uint8_t attr, bool useattr, uint8_t page) {
    if (teletype_tap) teletype_tap(chr);
    if (!CurMode || page > 7) return;
    const uint32_t cols = Columns(), rows = Rows();
    const uint8_t old_col = CursorCol(page), old_row = CursorRow(page);
    uint8_t col = old_col, row = old_row;
    switch (chr) {
    case 7: {
        // Programs timer channel 2 for a square wave, low byte first: divisor 0528h is 1320, about
        // 904 Hz. Bits 0 and 1 of port 61h then open the timer gate and the speaker. The wait
        // idles in emulated time so that interrupts go on, and the cursor stays where it was.
        IO_WriteB(0x43, 0xB6);
        IO_WriteB(0x42, 0x28);
        IO_WriteB(0x42, 0x05);
        IO_WriteB(0x61, IO_ReadB(0x61) | 3);
        double until = PIC_EmulatedTime() + kBellMs;
        while (PIC_EmulatedTime() < until) CALLBACK_Idle();
        IO_WriteB(0x61, IO_ReadB(0x61) & 0xFC);
        return;
    }
    case 8:
        // Backspace only moves the cursor: it erases nothing and stops at column 0.
        if (col > 0) col--;
        break;
    case '\r': col = 0; break;
    case '\n': row++; break;
    default:
        WriteChar(col, row, page, chr, attr, useattr);
        col++;
        break;
    }
    // Wrapping happens at once, after the last column is written, and can itself cause the scroll
    // below.
    if (col >= cols) {
        col = 0;
        row++;
    }
    if (row >= rows) {
        uint8_t fill = 0;
        if (CurMode->kind == VGAMODE_TEXT) {
            uint16_t cell = 0;
            // The new bottom line takes its attribute from the cell at the old cursor position,
            // read before the scroll moves it. Graphics modes fill with 0.
            ReadCharAttr(old_col, old_row, CurMode->pageCount == 1 ? 0 : page, &cell);
            fill = static_cast<uint8_t>(cell >> 8);
        }
        INT10_ScrollWindow(0, 0, static_cast<uint8_t>(rows - 1), static_cast<uint8_t>(cols - 1), -1, fill, page);
        row = static_cast<uint8_t>(rows - 1);
    }
    INT10_SetCursorPos(row, col, page);
}

void INT10_TeletypeOutputAttr(uint8_t chr, uint8_t attr, bool useattr) {
    INT10_TeletypeOutputAttr(chr, attr, useattr, bda::rb(bda::kActivePage));
}

void INT10_TeletypeOutput(uint8_t chr, uint8_t attr) {
    // In text modes the attribute is ignored and the cell keeps its own; in graphics modes it is
    // the drawing colour.
    INT10_TeletypeOutputAttr(chr, attr, CurMode && CurMode->kind != VGAMODE_TEXT);
}

void INT10_WriteString(uint8_t row, uint8_t col, uint8_t flag, uint8_t attr, LinearPt string, uint16_t count,
                       uint8_t page) {
    if (page > 7) return;
    uint8_t cur_row = CursorRow(page), cur_col = CursorCol(page);
    // Row FFh means the string starts at the page's current cursor, and col is then ignored.
    if (row == 0xFF) {
        row = cur_row;
        col = cur_col;
    }
    INT10_SetCursorPos(row, col, page);
    while (count-- > 0) {
        uint8_t chr = mem_readb(string++);
        // With bit 1 set, each character is followed by its own attribute, so a count of 2 reads 4
        // bytes. Count is in characters, not bytes.
        if (flag & 2) attr = mem_readb(string++);
        INT10_TeletypeOutputAttr(chr, attr, true, page);
    }
    // Unless bit 0 is set, the cursor goes back to its saved row and column, even if the string
    // has scrolled the page.
    if (!(flag & 1)) INT10_SetCursorPos(cur_row, cur_col, page);
}

// Pixels.

static PhysPt TandyBase() {
    if (machine == MACHINE_PCJR && CurMode->mode >= 9) return ((bda::rb(bda::kDccIndex) >> 3) & 7) * 16384u;
    return 0xB8000;
}

void INT10_PutPixel(uint16_t x, uint16_t y, uint8_t page, uint8_t color) {
    if (!CurMode) return;
    const VideoModeEntry &m = *CurMode;
    switch (m.kind) {
    case VGAMODE_CGA4:
        if (bda::rb(bda::kCurrentMode) <= 5) {
            // Four pixels share a byte, leftmost in the top bits, and odd lines lie 8 KB higher.
            // Pixel x = 5, y = 3 is at 80 + 1 + 8192 = 8273, with shift 4 and mask CFh.
            uint16_t off = static_cast<uint16_t>((y >> 1) * 80 + (x >> 2));
            if (y & 1) off = static_cast<uint16_t>(off + 8 * 1024);
            uint8_t old = mem_readb(0xB8000 + off);
            uint32_t shift = 2 * (3 - (x & 3));
            if (color & 0x80) {
                old ^= static_cast<uint8_t>((color & 3) << shift);
            } else {
                old = static_cast<uint8_t>((old & cga_masks[x & 3]) | ((color & 3) << shift));
            }
            mem_writeb(0xB8000 + off, old);
        } else {
            // Here lines are spread over four 8 KB banks, and each word holds eight pixels: colour
            // bit 0 in the low byte, bit 1 in the high byte. Pixel x = 10, y = 5 uses the word at
            // 160 + 2 + 8192 = 8354, with bits 20h and 2000h.
            uint16_t off = static_cast<uint16_t>((y >> 2) * 160 + ((x >> 2) & ~1u));
            off = static_cast<uint16_t>(off + (8 * 1024) * (y & 3));
            PhysPt base = TandyBase();
            uint16_t old = mem_readw(base + off);
            uint16_t bitlo = static_cast<uint16_t>(0x80 >> (x & 7)), bithi = static_cast<uint16_t>(bitlo << 8);
            if (color & 0x80) {
                if (color & 1) old ^= bitlo;
                if (color & 2) old ^= bithi;
            } else {
                old = static_cast<uint16_t>(old & ~(bitlo | bithi));
                if (color & 1) old |= bitlo;
                if (color & 2) old |= bithi;
            }
            mem_writew(base + off, old);
        }
        break;
    case VGAMODE_CGA2: {
        uint16_t off = static_cast<uint16_t>((y >> 1) * 80 + (x >> 3));
        if (y & 1) off = static_cast<uint16_t>(off + 8 * 1024);
        uint8_t old = mem_readb(0xB8000 + off);
        uint8_t bit = static_cast<uint8_t>((color & 1) << (7 - (x & 7)));
        if (color & 0x80) old ^= bit;
        else old = static_cast<uint8_t>((old & cga_masks2[x & 7]) | bit);
        mem_writeb(0xB8000 + off, old);
        break;
    }
    case VGAMODE_TANDY16: {
        const bool hi = m.mode >= 9;
        const uint32_t mask = hi ? 0x6000 : 0x2000, shift = hi ? 2 : 1;
        uint16_t off = static_cast<uint16_t>(((y * 8192u) & mask) + (x >> 1) + (y >> shift) * (m.screenWidth / 2));
        PhysPt base = TandyBase();
        uint8_t old = mem_readb(base + off);
        if (x & 1) {
            if (color & 0x80) old ^= static_cast<uint8_t>(color & 0x0F);
            else old = static_cast<uint8_t>((old & 0xF0) | (color & 0x0F));
        } else {
            if (color & 0x80) old ^= static_cast<uint8_t>((color & 0x0F) << 4);
            else old = static_cast<uint8_t>((old & 0x0F) | (color << 4));
        }
        mem_writeb(base + off, old);
        break;
    }
    case VGAMODE_VGA: mem_writeb(0xA0000 + static_cast<uint16_t>(x + y * 320u), color); break;
    case VGAMODE_LIN8: {
        uint32_t off = x + y * Columns() * 8u;
        // Pixels beyond the video memory are dropped here, and in INT10_GetPixel they leave the
        // caller's colour unchanged.
        if (off < INT10_AdapterMemorySize()) mem_writeb(0xC0000000u + off, color);
        break;
    }
    default:
        if (PlanarScroll()) {
            WriteSeq(2, 0x0F);
            // The bit mask limits the write to one pixel and set/reset supplies its colour; 18h in
            // register 3 selects XOR with the latches. The read before the write is essential,
            // since the other seven pixels are written back from the latches. For x = 10 the mask
            // is 20h in byte 1 of the line.
            WriteGfx(8, static_cast<uint8_t>(0x80 >> (x & 7)));
            WriteGfx(0, color);
            WriteGfx(1, 0x0F);
            if (color & 0x80) WriteGfx(3, 0x18);
            PhysPt off = 0xA0000 + static_cast<uint16_t>(page * bda::rw(bda::kPageLength) +
                                                          (x + y * Columns() * 8u) / 8);
            mem_readb(off);  // loads the latches
            mem_writeb(off, 0xFF);
            WriteGfx(8, 0xFF);
            WriteGfx(1, 0);
            WriteGfx(3, 0);
        }
        break;
    }
}

void INT10_GetPixel(uint16_t x, uint16_t y, uint8_t page, uint8_t *color) {
    if (!CurMode) return;
    const VideoModeEntry &m = *CurMode;
    switch (m.kind) {
    case VGAMODE_CGA4: {
        uint16_t off = static_cast<uint16_t>((y >> 1) * 80 + (x >> 2));
        if (y & 1) off = static_cast<uint16_t>(off + 8 * 1024);
        uint8_t val = mem_readb(0xB8000 + off);
        *color = (val >> ((3 - (x & 3)) * 2)) & 3;
        break;
    }
    case VGAMODE_CGA2: {
        uint16_t off = static_cast<uint16_t>((y >> 1) * 80 + (x >> 3));
        if (y & 1) off = static_cast<uint16_t>(off + 8 * 1024);
        uint8_t val = mem_readb(0xB8000 + off);
        *color = (val >> (7 - (x & 7))) & 1;
        break;
    }
    case VGAMODE_TANDY16: {
        const bool hi = m.mode >= 9;
        const uint32_t mask = hi ? 0x6000 : 0x2000, shift = hi ? 2 : 1;
        uint16_t off = static_cast<uint16_t>(((y * 8192u) & mask) + (x >> 1) + (y >> shift) * (m.screenWidth / 2));
        uint8_t val = mem_readb(TandyBase() + off);
        *color = (x & 1) ? (val & 0x0F) : (val >> 4);
        break;
    }
    case VGAMODE_VGA: *color = mem_readb(0xA0000 + static_cast<uint16_t>(x + y * 320u)); break;
    case VGAMODE_LIN8: {
        uint32_t off = x + y * Columns() * 8u;
        if (off < INT10_AdapterMemorySize()) *color = mem_readb(0xC0000000u + off);
        break;
    }
    case VGAMODE_EGA: {
        PhysPt off = 0xA0000 + static_cast<uint16_t>(page * bda::rw(bda::kPageLength) + (x + y * Columns() * 8u) / 8);
        uint8_t shift = static_cast<uint8_t>(7 - (x & 7));
        uint8_t c = 0;
        // Register 4 selects the plane that a read returns, so the colour takes four reads, one
        // bit from each: dots set in planes 0 and 2 give colour 5.
        for (uint8_t plane = 0; plane < 4; ++plane) {
            WriteGfx(4, plane);
            c |= static_cast<uint8_t>(((mem_readb(off) >> shift) & 1) << plane);
        }
        *color = c;
        break;
    }
    default: break;
    }
}
