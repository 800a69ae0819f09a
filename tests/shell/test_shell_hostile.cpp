// A program that breaks the shell's handles before it ends (a handle table moved where no memory
// is, NUL put on standard input) does not hold the frontend: the shell gets CON back on its
// standard input, frames keep coming, and a command typed afterwards is answered.
#include <gtest/gtest.h>

#include <string>

#include "shell_session.h"

using namespace shelltest;

TEST(ShellHostile, BrokenHandlesGiveTheConsoleBack) {
    struct Case {
        const char* name;
        const char* batch;  // RUN.BAT
    } cases[] = {
        {"handle table moved, program run from a batch file with lines after it",
         "@echo off\r\nbreak t\r\necho after>AFTER.TXT\r\n"},
        {"handle table moved, program the batch file's last line", "@break t\r\n"},
        {"NUL on standard input", "@echo off\r\nbreak n\r\n"},
    };
    const int frames = 320;
    for (const Case& c : cases) {
        const std::string work = FreshDir("hostile");
        const std::string game = work + "/game";
        std::system(("mkdir -p '" + game + "'").c_str());
        ASSERT_TRUE(PlaceGuest("shell_break_handles", game + "/BREAK.COM"));
        WriteFile(game + "/RUN.BAT", c.batch);
        const Result r = RunCore(work, game + "/RUN.BAT", frames,
                                 {"--set", "karvel_qel_save_overlay=false", "--type", "200:echo alive>ALIVE.TXT\\n"}, 30);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.summary;
        EXPECT_TRUE(Contains(r.summary, "frames=" + std::to_string(frames) + " ")) << c.name << ": " << r.summary;
        EXPECT_TRUE(Contains(r.screen, "DONE")) << c.name << "\n" << r.screen;
        EXPECT_EQ(ReadFile(game + "/ALIVE.TXT"), "alive\r\n") << c.name << "\n" << r.screen;
    }
}
