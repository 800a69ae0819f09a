// KEYB with a code page and no code-page file anywhere, through karvel-headless: the built-in font
// replaces the ROM's glyphs in the adapter's character generator and in the video BIOS's font.
#include <gtest/gtest.h>

#include "../dos/keyboard_layout_files.h"
#include "bios/int10.h"
#include "dos/dos_keyboard_layout.h"
#include "shell_session.h"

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
