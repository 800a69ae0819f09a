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
