// What a hostile program does cannot hold the frontend or fill the host's disk: one that breaks the
// shell's handles before it ends (a handle table moved into ROM, NUL put on standard input,
// handles closed or naming files it freed) leaves the shell CON on its standard handles, so a
// command typed afterwards is answered, and with no file entry left the frames go on;
// one whose line input echoes into the very file it reads lets frames go on, and its file stops
// growing where its drive reports the disk full.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "shell_session.h"

using namespace shelltest;

TEST(HostileGuest, BrokenHandlesGiveTheConsoleBack) {
    struct Case {
        const char* name;
        const char* batch;          // RUN.BAT
        bool answered = true;       // the line typed afterwards is run and echoed
        const char* shown = "";     // the screen shows this
        const char* echoed = "echo alive>ALIVE.TXT";
    } cases[] = {
        {"handle table moved, program run from a batch file with lines after it",
         "@echo off\r\nbreak t\r\necho after>AFTER.TXT\r\n"},
        {"handle table moved, program the batch file's last line", "@break t\r\n"},
        // The table goes while the shell waits for the first key, whose echo finds no output
        // handle: the shell's own table back at once, else every try leaks a file entry until CON
        // cannot be opened even there.
        {"handle table moved by a resident program while the shell waits for a line", "@echo off\r\nbreak r\r\n",
         true, "", "cho alive>ALIVE.TXT"},
        {"NUL on standard input", "@echo off\r\nbreak n\r\n"},
        // The shell's handle names an empty file slot, which CON reopened takes again.
        {"standard input on a file the program freed", "@echo off\r\nshare s\r\n"},
        {"standard output on a file the program freed", "@echo off\r\nshare o\r\n"},
        {"handles 0-2 closed", "@echo off\r\nshare m\r\n"},
        // Nothing can be read until a file entry comes free: the machine runs on meanwhile.
        {"every file entry in use and standard input freed", "@echo off\r\nbreak f\r\n", false},
        // The batch file opens on a handle its table does not keep, so its read is refused; the
        // shell reads on, but a redirection's file keeps no handle there either.
        {"handle table in ROM that keeps no new handle", "@echo off\r\nbreak b\r\necho after\r\n", false,
         "Unable to read batch file"},
    };
    const int frames = 320;
    for (const Case& c : cases) {
        const std::string work = FreshDir("hostile");
        const std::string game = work + "/game";
        std::system(("mkdir -p '" + game + "'").c_str());
        ASSERT_TRUE(PlaceGuest("shell_break_handles", game + "/BREAK.COM"));
        ASSERT_TRUE(PlaceGuest("dos_shared_handles", game + "/SHARE.COM"));
        WriteFile(game + "/RUN.BAT", c.batch);
        const Result r = RunCore(work, game + "/RUN.BAT", frames,
                                 {"--set", "karvel_qel_save_overlay=false", "--type", "200:echo alive>ALIVE.TXT\\n"}, 30);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.summary;
        EXPECT_TRUE(Contains(r.summary, "frames=" + std::to_string(frames) + " ")) << c.name << ": " << r.summary;
        EXPECT_TRUE(Contains(r.screen, "DONE")) << c.name << "\n" << r.screen;
        EXPECT_TRUE(Contains(r.screen, c.shown)) << c.name << "\n" << r.screen;
        // The batch file goes on after the program.
        if (Contains(c.batch, "AFTER.TXT")) EXPECT_EQ(ReadFile(game + "/AFTER.TXT"), "after\r\n") << c.name;
        if (!c.answered) continue;
        EXPECT_EQ(ReadFile(game + "/ALIVE.TXT"), "alive\r\n") << c.name << "\n" << r.screen;
        // The shell is heard again: the typed line is echoed.
        EXPECT_TRUE(Contains(r.screen, c.echoed)) << c.name << "\n" << r.screen;
    }
}

// Handle tables that name one file entry more often than it is counted: the guest gets errors and
// closed handles, the host goes on; a duplicate made the regular way behaves as it always did.
// The program prints every call's AX and carry.
TEST(HostileGuest, HandlesNamingOneFileEntry) {
    struct Case {
        const char* name;
        const char* letter;
        const char* results;  // create, then the calls of that mode
        const char* file;     // SHARED.TMP afterwards
    } cases[] = {
        {"force duplicate onto a twin counted once: the close took the file", "f",
         "0005 0 0006 1 0006 1 0006 1 0006 1 DONE", ""},
        {"duplicates of a twin whose file was closed", "d", "0005 0 0000 0 0006 1 0006 1 0006 1 DONE", ""},
        {"a regular duplicate, forced onto itself, written and closed", "w",
         "0005 0 0006 0 0006 0 0001 0 0000 0 0001 0 0000 0 0006 1 DONE", "SS"},
    };
    const int frames = 120;
    for (const Case& c : cases) {
        const std::string work = FreshDir("shared");
        const std::string game = work + "/game";
        std::system(("mkdir -p '" + game + "'").c_str());
        ASSERT_TRUE(PlaceGuest("dos_shared_handles", game + "/SHARE.COM"));
        WriteFile(game + "/RUN.BAT", std::string("@echo off\r\nshare ") + c.letter + "\r\n");
        const Result r = RunCore(work, game + "/RUN.BAT", frames, {"--set", "karvel_qel_save_overlay=false"}, 30);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.summary;
        EXPECT_TRUE(Contains(r.summary, "frames=" + std::to_string(frames) + " ")) << c.name << ": " << r.summary;
        EXPECT_TRUE(Contains(r.screen, c.results)) << c.name << "\n" << r.screen;
        EXPECT_EQ(ReadFile(game + "/SHARED.TMP"), c.file) << c.name;
    }
}

// A timer interrupt whose handler prints through DOS while the program prints: fast, the host
// stack stays bounded; at 18.2 Hz with more output a tick than fits between two, the program ends.
TEST(HostileGuest, DosCalledFromTheTimerInterrupt) {
    struct Case {
        const char* name;
        const char* letter;
    } cases[] = {
        {"about 12 kHz", "f"},
        {"18.2 Hz, 16 KB a tick", "s"},
    };
    const int frames = 150;
    for (const Case& c : cases) {
        const std::string work = FreshDir("timer");
        const std::string game = work + "/game";
        std::system(("mkdir -p '" + game + "'").c_str());
        ASSERT_TRUE(PlaceGuest("dos_timer_print", game + "/TIMER.COM"));
        WriteFile(game + "/RUN.BAT", std::string("@echo off\r\ntimer ") + c.letter + "\r\n");
        const Result r = RunCore(work, game + "/RUN.BAT", frames, {"--set", "karvel_qel_save_overlay=false"}, 60);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.summary;
        EXPECT_TRUE(Contains(r.summary, "frames=" + std::to_string(frames) + " ")) << c.name << ": " << r.summary;
        EXPECT_TRUE(Contains(r.screen, "DONE")) << c.name << "\n" << r.screen;
    }
}

namespace {

long FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

}  // namespace

TEST(HostileGuest, LineInputEchoedIntoItsOwnFile) {
    // 512 bytes a sector, 1 a cluster, 8 clusters free: 4 KB.
    const char kSmall[] = "-size 512,1,100,8";
    struct Case {
        const char* name;
        bool small;    // on a folder drive mounted with little free space, else on C:
        bool overlay;  // that drive with an overlay on a save folder
    } cases[] = {
        {"content drive: frames go on while the file grows", false, false},
        {"small folder drive: the disk fills and the call returns", true, false},
        {"small drive with an overlay: the save folder fills", true, true},
    };
    const int frames = 150;
    for (const Case& c : cases) {
        const std::string work = FreshDir("echo");
        const std::string game = work + "/game", small = work + "/small", save = work + "/save";
        std::system(("mkdir -p '" + game + "' '" + small + "' '" + save + "'").c_str());
        ASSERT_TRUE(PlaceGuest("dos_echo_file", game + "/LOOP.COM"));
        std::string batch = "@echo off\r\n";
        // Quoted: the clone may lie in a folder with a blank.
        if (c.small) batch += "mount d \"" + small + "\" " + kSmall + "\r\n";
        if (c.overlay) batch += "mount d \"" + save + "\" -t overlay\r\n";
        batch += c.small ? "d:\r\nc:\\loop\r\n" : "loop\r\n";
        WriteFile(game + "/RUN.BAT", batch);
        const Result r = RunCore(work, game + "/RUN.BAT", frames, {"--set", "karvel_qel_save_overlay=false"}, 30);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.summary;
        EXPECT_TRUE(Contains(r.summary, "frames=" + std::to_string(frames) + " ")) << c.name << ": " << r.summary;
        const std::string file = (c.overlay ? save : c.small ? small : game) + "/F.TXT";
        EXPECT_GT(FileSize(file), 2) << c.name;
        if (c.small) {
            EXPECT_TRUE(Contains(r.screen, "BACK")) << c.name << "\n" << r.screen;
            EXPECT_LE(FileSize(file), 4096) << c.name;
        }
        if (c.overlay) {
            EXPECT_FALSE(Exists(small + "/F.TXT")) << c.name;
        }
    }
}

// String output of 64 KB into a file, call after call, lets frames go on.
TEST(HostileGuest, LongStringOutputIntoAFile) {
    const std::string work = FreshDir("string");
    const std::string game = work + "/game";
    std::system(("mkdir -p '" + game + "'").c_str());
    ASSERT_TRUE(PlaceGuest("dos_long_string", game + "/LONG.COM"));
    WriteFile(game + "/RUN.BAT", "@echo off\r\nlong\r\n");
    const int frames = 100;
    const Result r = RunCore(work, game + "/RUN.BAT", frames, {"--set", "karvel_qel_save_overlay=false"}, 30);
    EXPECT_EQ(r.status, 0) << r.summary;
    EXPECT_TRUE(Contains(r.summary, "frames=" + std::to_string(frames) + " ")) << r.summary;
    EXPECT_EQ(FileSize(game + "/S.TXT"), 65536);
}

// A sound card's DMA channel masked and unmasked without end keeps one block end pending, so the
// timer's and the frames' events still find room.
TEST(HostileGuest, DmaMaskToggledKeepsTheEventsBounded) {
    const std::string work = FreshDir("toggle");
    const std::string game = work + "/game";
    std::system(("mkdir -p '" + game + "'").c_str());
    ASSERT_TRUE(PlaceGuest("sb_mask_toggle", game + "/TOGGLE.COM"));
    WriteFile(game + "/RUN.BAT", "@echo off\r\ntoggle\r\n");
    const int frames = 150;
    const Result r = RunCore(work, game + "/RUN.BAT", frames,
                             {"--set", "karvel_qel_save_overlay=false", "--set", "karvel_qel_sblaster_type=sb16"}, 30);
    EXPECT_EQ(r.status, 0) << r.summary;
    EXPECT_TRUE(Contains(r.summary, "frames=" + std::to_string(frames) + " ")) << r.summary;
    EXPECT_TRUE(Contains(r.screen, "DONE")) << r.screen;
}

TEST(HostileGuest, PortWritesNotModelledKeepTheMachineRunning) {
    struct Case {
        const char* name;
        const char* letters;  // what the program does
    } cases[] = {
        {"ICW1 with 8080 address bits", "A"},
        {"ICW1 with the 4-byte interval", "F"},
        {"ICW1 level triggered", "L"},
        {"ICW4 in 8085 mode", "E"},
        {"poll command", "P"},
        {"rotating EOIs", "R"},
        {"callback number nobody holds", "C"},
        {"IRQ 2 with nothing on the slave", "2"},
        {"all of them", "AFLEPRC2"},
    };
    // The reset bit of port 92h is modelled: it restarts the machine (the frontend's tests).
    // Under an emulated processor only the row of all of them.
    const bool emulated = std::string(KARVEL_TEST_RUNNER).size() > 0;
    const int frames = 150;
    for (const Case& c : cases) {
        if (emulated && std::string(c.letters).size() == 1) continue;
        const std::string work = FreshDir("ports");
        const std::string game = work + "/game";
        std::system(("mkdir -p '" + game + "'").c_str());
        ASSERT_TRUE(PlaceGuest("port_oddities", game + "/ODD.COM"));
        WriteFile(game + "/RUN.BAT", std::string("@echo off\r\nodd ") + c.letters + "\r\n");
        const Result r = RunCore(work, game + "/RUN.BAT", frames,
                                 {"--set", "karvel_qel_save_overlay=false", "--set", "karvel_qel_sblaster_type=sb16",
                                  "--type", "100:echo alive>ALIVE.TXT\\n"},
                                 30);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.summary;
        EXPECT_TRUE(Contains(r.summary, "frames=" + std::to_string(frames) + " ")) << c.name << ": " << r.summary;
        EXPECT_TRUE(Contains(r.summary, "shutdown=no")) << c.name << ": " << r.summary;
        EXPECT_TRUE(Contains(r.screen, "DONE")) << c.name << "\n" << r.screen;
        EXPECT_EQ(ReadFile(game + "/ALIVE.TXT"), "alive\r\n") << c.name << "\n" << r.screen;
    }
}
