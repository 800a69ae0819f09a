// KEYB and the configured layout through karvel-headless: a layout file and a CPI font the test
// writes, keys typed through the frontend, the characters on the shell's screen.
#include <gtest/gtest.h>

#include "../dos/keyboard_layout_files.h"
#include "shell_session.h"

using namespace shelltest;

namespace {

void WriteBytes(const std::string& path, const kltest::Bytes& bytes) {
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

std::string LayoutWork(const char* name) {
    const std::string work = FreshDir(name);
    const std::string game = work + "/game";
    std::system(("mkdir -p '" + game + "'").c_str());
    WriteBytes(game + "/XX.KL", kltest::LayoutFile(kltest::LayoutBlock()));
    WriteBytes(game + "/EGA.CPI", kltest::CpiFile());
    return work;
}

}  // namespace

TEST(KeybProgram, LoadsReportsAndTranslatesTypedKeys) {
    const std::string work = LayoutWork("keyb");
    const std::string game = work + "/game";
    WriteFile(game + "/RUN.BAT",
              "@echo off\r\nkeyb>OUT.TXT\r\nkeyb nothere 850>>OUT.TXT\r\nkeyb xx 737>>OUT.TXT\r\n"
              "keyb xx 850>>OUT.TXT\r\nkeyb>>OUT.TXT\r\nkeyb us>>OUT.TXT\r\nkeyb>>OUT.TXT\r\nkeyb xx>>OUT.TXT\r\ncls\r\n");
    Result r = RunCore(work, game + "/RUN.BAT", 260, {"--type", "150:qyw"});
    const std::string out = ReadFile(game + "/OUT.TXT");
    EXPECT_TRUE(Contains(out, "Codepage 437 has been loaded\r\n")) << out;
    EXPECT_TRUE(Contains(out, "Keyboard file nothere not found\r\n")) << out;
    EXPECT_TRUE(Contains(out, "No layout in xx for codepage 737\r\n")) << out;
    EXPECT_TRUE(Contains(out, "Keyboard layout xx loaded for codepage 850\r\n")) << out;
    EXPECT_TRUE(Contains(out, "Codepage 850 has been loaded for layout xx\r\n")) << out;
    EXPECT_TRUE(Contains(out, "Keyboard layout us loaded for codepage 850\r\nCodepage 850 has been loaded\r\n")) << out;
    // q gives a, y gives z and w the 850 character 81h (u with diaeresis on the screen).
    EXPECT_TRUE(Contains(r.screen, ">az\xC3\xBC")) << r.screen;
}

// The layout is loaded before any drive is mounted: its files come from the host folder.
TEST(KeybProgram, ConfiguredLayoutTranslatesFromTheStart) {
    const std::string work = LayoutWork("keyb_config");
    const std::string game = work + "/game";
    WriteBytes(work + "/xx.kl", kltest::LayoutFile(kltest::LayoutBlock()));
    WriteBytes(work + "/EGA.CPI", kltest::CpiFile());
    WriteFile(work + "/GAME.CONF", "[dos]\nkeyboardlayout=xx\n[autoexec]\nECHO OFF\nmount c \"" + game +
                                       "\"\nc:\nkeyb>OUT.TXT\ncls\n");
    Result r = RunCore(work, work + "/GAME.CONF", 200, {"--type", "120:qq", "--set", "karvel_qel_save_overlay=false"});
    EXPECT_TRUE(Contains(ReadFile(game + "/OUT.TXT"), "Codepage 850 has been loaded for layout xx")) << r.summary;
    EXPECT_TRUE(Contains(r.screen, ">aa")) << r.screen;
}
