// The keyboard controller's output port holds the processor's reset line in bit 0 (active low)
// beside the A20 gate in bit 1: a byte written with bit 0 clear restarts the machine, whose
// start-up then runs the program again; one with bit 0 set only moves the gate, and so does the
// byte a guest read back with D0h and wrote again with the gate bit set.
#include <gtest/gtest.h>

#include <string>

#include "shell_session.h"

using namespace shelltest;

TEST(KeyboardControllerGuest, OutputPortResetLine) {
    struct Case {
        const char* name;
        const char* mode;     // command tail of the program
        const char* log;      // LOG.TXT afterwards
    } cases[] = {
        {"byte 00h: reset line low, A20 closed", "0", "run\r\nrun\r\n"},
        {"byte 02h: reset line low, A20 open", "2", "run\r\nrun\r\n"},
        {"byte 03h: only the gate moves", "3", "run\r\nkept\r\n"},
        {"byte read with D0h written back with the gate set", "r", "run\r\nkept\r\n"},
    };
    const int frames = 150;
    for (const Case& c : cases) {
        const std::string work = FreshDir("kbcreset");
        const std::string game = work + "/game";
        std::system(("mkdir -p '" + game + "'").c_str());
        ASSERT_TRUE(PlaceGuest("kbc_output_port", game + "/KBC.COM"));
        WriteFile(game + "/RUN.BAT", std::string("@echo off\r\nkbc ") + c.mode + "\r\n");
        const Result r = RunCore(work, game + "/RUN.BAT", frames, {"--set", "karvel_qel_save_overlay=false"}, 60);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.summary;
        EXPECT_TRUE(Contains(r.summary, "shutdown=no")) << c.name << ": " << r.summary;
        EXPECT_EQ(ReadFile(game + "/LOG.TXT"), c.log) << c.name;
        EXPECT_TRUE(Contains(r.screen, "DONE")) << c.name << "\n" << r.screen;
    }
}
