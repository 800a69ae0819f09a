// Glyph and character tables of the code pages the DOS knows (generated into codepage_fonts.cpp).
#pragma once

#include <cstdint>

// A code page's glyphs for the bytes 80h-FFh (00h-7Fh are code page 437's on every page): below 100h
// the video ROM glyph of that code-page-437 character, from 100h extra glyph N - 100h.
struct CodepageGlyphs {
    uint16_t codepage;
    uint16_t glyphs[128];
};

extern const uint8_t codepage_glyphs_16[];
extern const uint8_t codepage_glyphs_14[];
extern const uint8_t codepage_glyphs_08[];
extern const CodepageGlyphs codepage_glyph_tables[];
extern const uint32_t codepage_glyph_table_count;

// A code page's characters for the bytes 80h-FFh as Unicode, 0 where it defines none (00h-7Fh are code
// page 437's on every page).
struct CodepageCharacters {
    uint16_t codepage;
    uint16_t unicode[128];
};

extern const CodepageCharacters codepage_character_tables[];
extern const uint32_t codepage_character_table_count;
