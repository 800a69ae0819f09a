// KEYB with a code page and no code-page file anywhere, through karvel-headless: the built-in font
// replaces the ROM's glyphs in the adapter's character generator and in the video BIOS's font, and
// the screen shows its characters.
#include <gtest/gtest.h>

#include "../dos/keyboard_layout_files.h"
#include "bios/int10.h"
#include "dos/dos_keyboard_layout.h"
#include "shell_session.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include "support/headless_picture.h"

using namespace shelltest;

namespace {

// The 8x16 glyph of a code in a dump of font_dump (adapter first, then the BIOS's font).
std::string Glyph(const std::string& dump, uint32_t code, bool bios = false) {
    return dump.substr((bios ? 4096 : 0) + code * 16, 16);
}

std::string Rom(uint32_t code) { return std::string(reinterpret_cast<const char*>(int10_font_16 + code * 16), 16); }

}  // namespace

TEST(CodepageFontsKeyb, BuiltinFontReachesTheAdapter) {
    const std::string work = FreshDir("codepage_keyb");
    const std::string game = work + "/game";
    std::system(("mkdir -p '" + game + "'").c_str());
    ASSERT_TRUE(PlaceGuest("font_dump", game + "/FONTDUMP.COM"));
    // The test layout with its code-page submapping for 866 instead of 850.
    kltest::LayoutOffsets at;
    kltest::Bytes layout = kltest::LayoutBlock(&at);
    layout[at.submappings + 0x14 + 8] = 866 & 0xFF;
    layout[at.submappings + 0x14 + 9] = 866 >> 8;
    layout = kltest::LayoutFile(layout);
    WriteFile(game + "/XX.KL", std::string(layout.begin(), layout.end()));
    WriteFile(game + "/RUN.BAT", "@echo off\r\nfontdump F437.BIN\r\nkeyb xx 866>OUT.TXT\r\nfontdump F866.BIN\r\n");
    const Result r = RunCore(work, game + "/RUN.BAT", 150);
    const std::string out = ReadFile(game + "/OUT.TXT");
    EXPECT_TRUE(Contains(out, "Keyboard layout xx loaded for codepage 866")) << out << r.summary;
    const std::string cyrillic = ReadFile(game + "/F866.BIN"), rom = ReadFile(game + "/F437.BIN");
    ASSERT_EQ(cyrillic.size(), 8192u) << r.summary;
    ASSERT_EQ(rom.size(), 8192u) << r.summary;

    // 866 draws 80h as Cyrillic A (the Latin A's glyph) and E0h as er (p's), in the adapter and the
    // BIOS's font alike; the whole font is the built-in one.
    const std::vector<uint8_t> cpi = DOS_BuiltinCodepageFont(866);
    ASSERT_FALSE(cpi.empty());
    const uint32_t font16 = 0x19 + 0x1C + 6 + 6;  // the first font's glyphs in the built-in CPI
    ASSERT_EQ(cpi[font16 - 6], 16);
    const std::string built(cpi.begin() + font16, cpi.begin() + font16 + 4096);
    for (bool bios : {false, true}) {
        SCOPED_TRACE(bios ? "the BIOS's font" : "the adapter");
        EXPECT_EQ(Glyph(cyrillic, 0x80, bios), Rom('A'));
        EXPECT_EQ(Glyph(cyrillic, 0xE0, bios), Rom('p'));
        EXPECT_NE(Glyph(cyrillic, 0x80, bios), Rom(0x80));
        EXPECT_TRUE(cyrillic.substr(bios ? 4096 : 0, 4096) == built) << "the built-in font";
        EXPECT_TRUE(rom.substr(bios ? 4096 : 0, 4096) == std::string(reinterpret_cast<const char*>(int10_font_16), 4096))
            << "437 before KEYB";
    }
}

// KEYB mt 853 with no file anywhere: the Maltese letters only Latin-3 has, echoed by the shell, are
// drawn as the console font the built-in glyphs come from draws them (where 437 has other characters).
TEST(CodepageFontsKeyb, Latin3LettersAreDrawn) {
    const std::string work = FreshDir("codepage_keyb_853");
    const std::string game = work + "/game";
    std::system(("mkdir -p '" + game + "'").c_str());
    const struct {
        uint8_t code;
        const char* letter;
        uint8_t rows[16];  // the 8x16 glyph of Uni2-VGA16.psf.gz (Debian's console-setup-linux)
    } letters[] = {
        {0x92, "C dot", {0x18, 0x18, 0x00, 0x3c, 0x66, 0xc2, 0xc0, 0xc0, 0xc0, 0xc2, 0x66, 0x3c, 0, 0, 0, 0}},
        {0x91, "c dot", {0x00, 0x00, 0x30, 0x30, 0x00, 0x7c, 0xc6, 0xc0, 0xc0, 0xc0, 0xc6, 0x7c, 0, 0, 0, 0}},
        {0xE4, "G dot", {0x18, 0x18, 0x00, 0x3c, 0x66, 0xc2, 0xc0, 0xde, 0xc6, 0xc6, 0x66, 0x3a, 0, 0, 0, 0}},
        {0xE5, "g dot", {0x00, 0x00, 0x30, 0x30, 0x00, 0x76, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0x7c, 0x0c, 0xcc, 0x78, 0}},
        {0xE7, "H stroke", {0x00, 0x00, 0x66, 0xff, 0x66, 0x66, 0x7e, 0x66, 0x66, 0x66, 0x66, 0x66, 0, 0, 0, 0}},
        {0xE8, "h stroke", {0x00, 0x00, 0x60, 0xf8, 0x60, 0x6c, 0x76, 0x66, 0x66, 0x66, 0x66, 0xe6, 0, 0, 0, 0}},
        {0xBD, "Z dot", {0x18, 0x18, 0x00, 0xfe, 0xc6, 0x8c, 0x18, 0x30, 0x60, 0xc2, 0xc6, 0xfe, 0, 0, 0, 0}},
        {0xBE, "z dot", {0x00, 0x00, 0x18, 0x18, 0x00, 0xfe, 0xcc, 0x18, 0x30, 0x60, 0xc6, 0xfe, 0, 0, 0, 0}},
    };
    std::string echo;
    for (const auto& l : letters) echo += static_cast<char>(l.code);
    WriteFile(game + "/RUN.BAT", "@echo off\r\nkeyb mt 853>OUT.TXT\r\ncls\r\necho " + echo + "\r\n");
    const Result r = RunCore(work, game + "/RUN.BAT", 120, {"--png", work + "/screen.png"});
    EXPECT_TRUE(Contains(ReadFile(game + "/OUT.TXT"), "Keyboard layout mt loaded for codepage 853")) << r.summary;
    const guesttest::Picture p = guesttest::ReadPng(work + "/screen.png");
    ASSERT_EQ(p.width, 640) << r.summary;
    ASSERT_EQ(p.height, 400);
    uint32_t column = 0;
    for (const auto& l : letters) {
        SCOPED_TRACE(l.letter);
        std::string drawn, expected;
        for (int line = 0; line < 16; line++) {
            for (int x = 0; x < 8; x++) {
                drawn += p.pixels[line * p.width + column * 8 + x] ? '#' : '.';
                expected += l.rows[line] & (0x80 >> x) ? '#' : '.';
            }
            drawn += '\n', expected += '\n';
        }
        EXPECT_EQ(drawn, expected);
        EXPECT_NE(Rom(l.code), std::string(reinterpret_cast<const char*>(l.rows), 16)) << "437's glyph";
        column++;
    }
}
