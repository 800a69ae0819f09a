// The code-page fonts the DOS builds itself: with no EGA*.CPI or EGA*.CPX anywhere, each code page of
// the three built-in groups loads into the video ROM fonts and the adapter; a page the system does not
// carry changes nothing; 437 brings the ROM fonts back; a file still wins over the built-in font.

#include <gtest/gtest.h>

#include "bios/bios.h"
#include "dos/dos_keyboard_layout.h"
#include "dos/dos_machine.h"
#include "dos/layout_machine.h"
#include "dos/keyboard_layout_files.h"

namespace {

using namespace kltest;

const int32_t kBuiltin[] = {850, 852, 853, 857, 858, 771, 772, 808, 855, 866, 872, 737, 851, 869};
const uint32_t kHeights[] = {16, 14, 8};

uint8_t RomSum() {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < 0x8000; i++) sum = static_cast<uint8_t>(sum + phys_readb(0xC0000 + i));
    return sum;
}

const uint8_t* RomGlyph(uint32_t height, uint32_t code) {
    const uint8_t* font = height == 16 ? int10_font_16 : height == 14 ? int10_font_14 : int10_font_08;
    return font + code * height;
}

// The glyph of a code in the font INT 10h AX=1130h hands out for that height.
Bytes AreaGlyph(uint32_t height, uint32_t code) {
    RealPt at = height == 16 ? int10.font16 : height == 14 ? int10.font14 : int10.font8First;
    if (height == 8 && code >= 0x80) at = int10.font8Second, code -= 0x80;
    Bytes g(height);
    for (uint32_t l = 0; l < height; l++) g[l] = phys_readb(Real2Phys(at) + code * height + l);
    return g;
}

bool AreaIsRom(uint32_t height, uint32_t code) {
    const Bytes g = AreaGlyph(height, code);
    return std::equal(g.begin(), g.end(), RomGlyph(height, code));
}

// All three fonts as loaded.
Bytes Fonts() {
    Bytes all;
    for (uint32_t h : kHeights)
        for (uint32_t c = 0; c < 256; c++) {
            const Bytes g = AreaGlyph(h, c);
            all.insert(all.end(), g.begin(), g.end());
        }
    return all;
}

class CodepageFonts : public LayoutMachine {
protected:
    uint32_t Load(int32_t codepage, const char* file = "auto") { return layout.read_codepage_file(file, codepage); }

    keyboard_layout layout;
};

// Every built-in page, one after the other: it becomes the code page, its fonts are in the ROM areas
// and the adapter, and what every one of these pages shares with 437 keeps the ROM's glyphs.
TEST_F(CodepageFonts, EveryBuiltinPageLoadsWithoutAFile) {
    for (int32_t cp : kBuiltin) {
        SCOPED_TRACE(cp);
        ASSERT_EQ(Load(cp), KEYB_NOERROR);
        EXPECT_EQ(dos.active_codepage, cp);
        EXPECT_EQ(RomSum(), 0);
        EXPECT_EQ(phys_readb(Real2Phys(int10.font16Alternate)), 0);
        bool shared = true, changed = false;
        for (uint32_t h : kHeights) {
            for (uint32_t c = 0; c < 0x80; c++) shared = shared && AreaIsRom(h, c);
            // Shades, box drawing and blocks sit at the same codes on all these pages.
            for (uint32_t c : {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xD9, 0xDA, 0xDB})
                shared = shared && AreaIsRom(h, c);
            for (uint32_t c = 0x80; c < 0x100; c++) changed = changed || !AreaIsRom(h, c);
        }
        EXPECT_TRUE(shared) << "the glyphs shared with 437";
        EXPECT_TRUE(changed) << "no glyph of 437 replaced";
        // The test machine's adapter keeps the font plane as plain memory at A0000h.
        bool adapter = true;
        for (uint32_t c = 0; c < 256; c++) {
            const Bytes g = AreaGlyph(16, c);
            for (uint32_t l = 0; l < 16; l++) adapter = adapter && mem_readb(0xA0000 + c * 32 + l) == g[l];
        }
        EXPECT_TRUE(adapter) << "the 16-line glyphs in the character generator";
    }
    ASSERT_EQ(Load(437), KEYB_NOERROR);
    EXPECT_EQ(dos.active_codepage, 437);
    bool rom = true;
    for (uint32_t h : kHeights)
        for (uint32_t c = 0; c < 256; c++) rom = rom && AreaIsRom(h, c);
    EXPECT_TRUE(rom) << "437 brings the ROM fonts back";
    EXPECT_EQ(RomSum(), 0);
}

// Characters of each page against the ROM's: letters that look alike share the ROM glyph at every
// height, characters 437 lacks get their own, undefined codes are blank.
TEST_F(CodepageFonts, PagesHoldTheirCharacters) {
    const struct {
        int32_t cp;
        uint8_t code;
        int like;    // the ROM code whose glyph it has at every height
        int unlike;  // a ROM code whose 16-line glyph it must not have
        const char* what;
    } cases[] = {
        {850, 0x9B, -1, 0x9B, "o with stroke, not the cent sign"},
        {850, 0x9B, -1, 'o', "o with stroke, not o"},
        {850, 0x80, 0x80, -1, "C cedilla of 437"},
        {850, 0xC9, 0xC9, -1, "box corner of 437"},
        {850, 0xD5, -1, 'i', "dotless i"},
        {858, 0xD5, -1, 0xD5, "euro sign"},
        {852, 0x85, -1, 0x85, "u with ring, not a grave"},
        {853, 0xE7, -1, 0xE7, "H with stroke, not tau"},
        {853, 0xE4, -1, 0xE4, "G with dot above, not sigma"},
        {853, 0x86, -1, 0x86, "c circumflex, not a ring"},
        {853, 0x80, 0x80, -1, "C cedilla of 437"},
        {853, 0xF2, -1, 'l', "script l, not l"},
        {853, 0xAA, 0x00, -1, "undefined"},
        {857, 0x8D, -1, 0x8D, "dotless i, not i grave"},
        {857, 0xD5, 0x00, -1, "undefined"},
        {866, 0x80, 'A', -1, "Cyrillic A"},
        {866, 0xA0, 'a', -1, "Cyrillic a"},
        {866, 0xAE, 'o', -1, "Cyrillic o"},
        {866, 0xE0, 'p', -1, "Cyrillic er"},
        {866, 0x81, -1, 'B', "Cyrillic be"},
        {808, 0x80, 'A', -1, "Cyrillic A"},
        {771, 0x80, 'A', -1, "Cyrillic A"},
        {772, 0xB5, -1, 0xB5, "A ogonek"},
        {855, 0xA1, 'A', -1, "Cyrillic A"},
        {855, 0x80, -1, 0x80, "Serbian dje"},
        {737, 0x80, 'A', -1, "Greek Alpha"},
        {737, 0x81, 'B', -1, "Greek Beta"},
        {737, 0x82, 0xE2, -1, "Greek Gamma of 437"},
        {851, 0x91, 0x00, -1, "undefined"},
        {851, 0xA4, 'A', -1, "Greek Alpha"},
        {869, 0xA4, 'A', -1, "Greek Alpha"},
        {869, 0x9C, 0x9C, -1, "pound sign"},
        {869, 0x80, 0x00, -1, "undefined"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cp) + " " + c.what);
        ASSERT_EQ(Load(c.cp), KEYB_NOERROR);
        if (c.like >= 0) {
            for (uint32_t h : kHeights) {
                const Bytes g = AreaGlyph(h, c.code);
                EXPECT_TRUE(std::equal(g.begin(), g.end(), RomGlyph(h, c.like))) << h << " lines";
            }
        }
        if (c.unlike >= 0) {
            const Bytes g = AreaGlyph(16, c.code);
            EXPECT_FALSE(std::equal(g.begin(), g.end(), RomGlyph(16, c.unlike)));
            EXPECT_TRUE(std::any_of(g.begin(), g.end(), [](uint8_t b) { return b != 0; })) << "blank";
        }
    }
}

// Pages defined as a neighbour with the euro sign for one character: the same glyphs elsewhere, and
// one euro glyph on all three.
TEST_F(CodepageFonts, EuroPagesDifferFromTheirNeighbourInOneCode) {
    const struct {
        int32_t cp, base;
        uint8_t euro;
    } cases[] = {{858, 850, 0xD5}, {808, 866, 0xFD}, {872, 855, 0xCF}};
    ASSERT_EQ(Load(858), KEYB_NOERROR);
    const Bytes euro = Fonts();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cp);
        ASSERT_EQ(Load(c.base), KEYB_NOERROR);
        const Bytes base = Fonts();
        ASSERT_EQ(Load(c.cp), KEYB_NOERROR);
        const Bytes page = Fonts();
        uint32_t at = 0;
        for (uint32_t h : kHeights) {
            for (uint32_t code = 0; code < 256; code++, at += h) {
                const bool same = std::equal(page.begin() + at, page.begin() + at + h, base.begin() + at);
                EXPECT_EQ(same, code != c.euro) << h << " lines, code " << code;
            }
            const uint32_t mine = at - (256 - c.euro) * h, theirs = at - (256 - 0xD5) * h;
            EXPECT_TRUE(std::equal(page.begin() + mine, page.begin() + mine + h, euro.begin() + theirs));
        }
    }
}

// Pages the system does not carry, with no file: 4, and neither the code page nor a glyph changes.
TEST_F(CodepageFonts, PagesWithoutABuiltinFontChangeNothing) {
    ASSERT_EQ(Load(866), KEYB_NOERROR);
    const Bytes before = Fonts();
    const struct {
        int32_t cp;
        const char* file;
        const char* what;
    } cases[] = {
        {775, "auto", "a page of EGA2.CPI"},
        {1125, "auto", "a page of EGA4.CPI"},
        {30007, "auto", "a page of no file"},
        {1252, "EGA.CPI", "a file asked for by name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Load(c.cp, c.file), KEYB_INVALIDCPFILE);
        EXPECT_EQ(dos.active_codepage, 866);
        EXPECT_EQ(Fonts(), before);
        EXPECT_EQ(RomSum(), 0);
    }
}

// A code-page file in reach is read in place of the built-in font, plain or compressed.
TEST_F(CodepageFonts, FilesWinOverTheBuiltinFonts) {
    const struct {
        int32_t cp;
        const char* file;
        Bytes data;
    } cases[] = {
        {850, "EGA.CPI", CpiFile(850)},
        {866, "EGA3.CPX", CpxFile(CpiFile(866))},  // asked for as EGA3.CPI
        {737, "EGA5.CPI", CpiFile(737)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Write(c.file, c.data);
        ASSERT_EQ(Load(c.cp), KEYB_NOERROR);
        EXPECT_EQ(dos.active_codepage, c.cp);
        bool file = true;
        for (uint32_t h : kHeights)
            for (uint32_t code = 0; code < 256; code++) {
                const Bytes g = AreaGlyph(h, code);
                for (uint32_t l = 0; l < h; l++) file = file && g[l] == Glyph(h, code, l);
            }
        EXPECT_TRUE(file) << "the file's glyphs";
    }
}

}  // namespace
