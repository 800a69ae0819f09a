// A built-in layout chosen by the configuration, with no layout or font file anywhere: keys typed
// through karvel-headless show the layout's characters on the shell's command line.
#include <gtest/gtest.h>

#include "shell_session.h"

using namespace shelltest;

TEST(BuiltinKeyboardLayout, ConfiguredGermanLayoutTypesOnTheCommandLine) {
    const std::string work = FreshDir("keyboard_builtin");
    WriteFile(work + "/GAME.CONF", "[dos]\nkeyboardlayout=gr\n[autoexec]\n@echo off\ncls\n");
    // y z [ ; ' then the acute dead key and e, then AltGr+Q.
    Result r = RunCore(work, work + "/GAME.CONF", 220,
                       {"--keys",
                        "140:y,144:z,148:leftbracket,152:semicolon,156:quote,160:equals,164:e,168:+ralt,170:q,"
                        "176:-ralt"});
    EXPECT_TRUE(Contains(r.screen, ">zy\xC3\xBC\xC3\xB6\xC3\xA4\xC3\xA9@")) << r.screen << r.summary;
}

// Cyrillic and Greek: the configured layout with its code page's built-in font, the national letters
// from the start, Ctrl+Left Shift for Latin and Ctrl+Right Shift back; COPY CON writes the bytes typed.
TEST(BuiltinKeyboardLayout, NationalLettersAndTheLatinSwitchReachAFile) {
    const struct {
        const char* layout;
        const char* keys;
        std::string bytes;
    } cases[] = {
        {"ru", "140:q,144:w,148:e,152:+lctrl,154:lshift,160:-lctrl,164:q,168:+lctrl,170:rshift,176:-lctrl,180:q",
         "\xA9\xE6\xE3q\xA9"},  // code page 866
        {"gk", "140:a,144:semicolon,148:a,152:+lctrl,154:lshift,160:-lctrl,164:a", "\x98\xE1" "a"},  // 737
    };
    for (const auto& c : cases) {
        const std::string work = FreshDir(std::string("keyboard_builtin_") + c.layout);
        const std::string game = work + "/game";
        std::system(("mkdir -p '" + game + "'").c_str());
        WriteFile(work + "/GAME.CONF", std::string("[dos]\nkeyboardlayout=") + c.layout +
                                           "\n[autoexec]\n@echo off\nmount c \"" + game + "\"\nc:\ncopy con OUT.TXT\n");
        Result r = RunCore(work, work + "/GAME.CONF", 220,
                           {"--keys", std::string(c.keys) + ",190:+lctrl,192:z,196:-lctrl,200:enter"});
        EXPECT_EQ(ReadFile(game + "/OUT.TXT").substr(0, c.bytes.size()), c.bytes) << c.layout << r.summary;
    }
}
