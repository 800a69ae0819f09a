// The text screen as UTF-8, for tools and tests that check a DOS screen without pixels: the
// characters of the displayed text page, in the code page DOS has loaded mapped to Unicode.
#include <string>

#include "dos/codepage_fonts.h"
#include "dos/dos.h"
#include "video/vga.h"

// Code page 437: the glyphs of 00h-1Fh and 7Fh as the adapter's font draws them.
static const char16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A,
    0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190,
    0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029,
    0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045,
    0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061,
    0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D,
    0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C,
    0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564,
    0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Upper bounds on the output, since the sizes come from registers a program can set freely: 400
// displayed lines with one scan line per row would otherwise give 400 rows.
static const uint32_t kMaxTextColumns = 256;
static const uint32_t kMaxTextRows = 128;

static void VGA_AppendUTF8(std::string& out, char16_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The characters of bytes 80h-FFh in the loaded code page; code page 437's for one the tables
// lack; a byte the page leaves undefined shows blank. Below 80h every page is code page 437.
static void VGA_LoadedCharacters(char16_t high[128]) {
    // Code page 437 goes in first, so it stays in place when no table matches the active code
    // page; a matching table then replaces all 128 entries.
    for (uint32_t i = 0; i < 128; i++) high[i] = kCp437[0x80 + i];
    for (uint32_t t = 0; t < codepage_character_table_count; t++) {
        const CodepageCharacters& page = codepage_character_tables[t];
        if (page.codepage != dos.active_codepage) continue;
        for (uint32_t i = 0; i < 128; i++)
            high[i] = page.unicode[i] ? page.unicode[i] : u' ';
        break;
    }
}

// Clears the output first, so a false result (no video memory, a graphics mode or no display base)
// leaves it empty. The geometry differs by adapter, but the loop that reads the cells is shared.
bool VGA_TextScreenUTF8(std::string& out) {
    out.clear();
    if (!vga.vram) return false;
    const uint8_t* base;
    uint32_t columns, rows, mask, row_bytes;
    if (vga.mode == VGAMODE_TEXT) {
        // Columns and rows as the CRTC displays them.
        const VGA_Crtc& c = vga.crtc;
        columns = c.horizontal_display_end + 1u;
        // Overflow bits 1 and 6 are bits 8 and 9 of the display end. A low byte of 8Fh with
        // overflow bit 1 set gives 18Fh + 1 = 400 lines; at 16 scan lines per row that is 25 rows.
        const uint32_t vdend = (c.vertical_display_end | ((c.overflow & 2u) << 7) | ((c.overflow & 0x40u) << 3)) + 1u;
        uint32_t scan_lines = (c.maximum_scan_line & 0x1Fu) + 1;
        // Bit 7 shows each scan line twice, so an 8-line character takes 16 displayed lines and
        // 400 lines still hold 25 rows.
        if (c.maximum_scan_line & 0x80) scan_lines *= 2;
        rows = vdend / scan_lines;
        base = vga.vram;
        // Keeps addresses within 32 KiB, or within the memory wrap if that is smaller. The mask
        // works only while the wrap is a power of two.
        mask = (vga.vram_wrap - 1) & 0x7FFF;
        // The row pitch comes from the line offset and not from the column count, because a
        // program may make rows wider in memory than on screen. An offset of 40 gives 160 bytes,
        // or 80 cells of two bytes.
        row_bytes = 4 * vga.derived.line_offset;
    } else if (vga.mode == VGAMODE_HERC_TEXT || vga.mode == VGAMODE_TANDY_TEXT) {
        columns = vga.crtc6845.h_displayed;
        rows = vga.crtc6845.v_displayed;
        base = vga.gate_array.display_base;
        mask = vga.mode == VGAMODE_HERC_TEXT ? 0xFFF : 0x3FFF;
        row_bytes = 2 * columns;
    } else {
        return false;
    }
    if (!base) return false;
    if (columns > kMaxTextColumns) columns = kMaxTextColumns;
    if (rows > kMaxTextRows) rows = kMaxTextRows;
    char16_t high[128];
    VGA_LoadedCharacters(high);
    // The start address counts two-byte cells, so it is doubled to index bytes.
    const uint32_t start = vga.derived.start_address * 2;
    for (uint32_t r = 0; r < rows; r++) {
        for (uint32_t col = 0; col < columns; col++) {
            // Steps over the attribute byte that follows each character. The mask is applied to
            // every cell, so a page that runs past the end of the window continues at its
            // beginning.
            const uint32_t addr = (start + r * row_bytes + 2 * col) & mask;
            const uint8_t code = base[addr];
            VGA_AppendUTF8(out, code < 0x80 ? kCp437[code] : high[code - 0x80]);
        }
        // Every row ends with a newline, the last one too, and trailing blanks are kept.
        out += '\n';
    }
    return true;
}

// Maps a single byte by the same rules as the whole screen, but appends to the string without
// clearing it. It searches the tables on each call, where the screen function builds its 128
// entries once.
void VGA_AppendCharacterUTF8(std::string& out, uint8_t code) {
    if (code < 0x80) {
        VGA_AppendUTF8(out, kCp437[code]);
        return;
    }
    for (uint32_t t = 0; t < codepage_character_table_count; t++) {
        const CodepageCharacters& page = codepage_character_tables[t];
        if (page.codepage != dos.active_codepage) continue;
        VGA_AppendUTF8(out, page.unicode[code - 0x80] ? page.unicode[code - 0x80] : u' ');
        return;
    }
    VGA_AppendUTF8(out, kCp437[code]);
}
