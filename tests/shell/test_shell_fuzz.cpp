// The guest fuzzer's fixed seeds, per mode, through the whole core: frames keep coming, the run
// ends with the machine still running, and no host file outside the mounted folder (outside the
// save folder, with the overlay on) changes. tools/fuzz/run_seeds.sh runs any number of seeds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell_session.h"

using namespace shelltest;

namespace {

// Every file under dir with its size and time of change, but those under the path skipped.
std::string Listing(const std::string& dir, const std::string& skipped) {
    const std::string list = dir + ".list";
    std::system(("cd '" + dir + "' && find . -path './" + skipped +
                 "' -prune -o -path ./screen.txt -prune -o -type f -printf '%p %s %T@\\n' | sort > '" + list + "'")
                    .c_str());
    return ReadFile(list);
}

}  // namespace

TEST(GuestFuzzer, FixedSeedsLeaveTheHostAlone) {
    struct Case {
        const char* name;
        unsigned seed;
        char mode;
        bool overlay;
    } cases[] = {
        {"DOS calls", 1, 'D', false},
        // Found: a 64 KB string written byte by byte into a file held the frontend.
        {"DOS calls, long string output into a file", 2, 'D', false},
        {"DOS calls on the overlay", 3, 'D', true},
        {"BIOS and driver interrupts", 1, 'B', false},
        {"BIOS and driver interrupts", 2, 'B', false},
        {"ports", 1, 'P', false},
        {"ports", 2, 'P', false},
        {"all mixed", 1, 'A', false},
        {"all mixed on the overlay", 2, 'A', true},
    };
    // Under an emulated processor only the first case of each mode.
    const bool emulated = std::string(KARVEL_TEST_RUNNER).size() > 0;
    std::string modes_run;
    const int frames = 240;
    for (const Case& c : cases) {
        if (emulated && modes_run.find(c.mode) != std::string::npos) continue;
        modes_run += c.mode;
        const std::string what = std::string(c.name) + " (seed " + std::to_string(c.seed) + " " + c.mode + ")";
        const std::string work = FreshDir("fuzz");
        const std::string game = work + "/game";
        std::system(("mkdir -p '" + game + "' '" + work + "/save' '" + work + "/outside'").c_str());
        WriteFile(work + "/outside/KEEP.TXT", "kept\r\n");
        ASSERT_TRUE(PlaceGuest("fuzz", game + "/FUZZ.COM"));
        WriteFile(game + "/RUN.BAT", "@echo off\r\nfuzz " + std::to_string(c.seed) + " " + c.mode + "\r\n");
        // The overlay folder is made in the save folder on the first frame: compare without it.
        const std::string kept = c.overlay ? "save" : "game";
        const std::string before = Listing(work, kept);
        const Result r = RunCore(work, game + "/RUN.BAT", frames,
                                 {"--save-dir", work + "/save", "--set",
                                  std::string("karvel_qel_save_overlay=") + (c.overlay ? "true" : "false"), "--set",
                                  "karvel_qel_sblaster_type=sb16"},
                                 120);
        EXPECT_EQ(r.status, 0) << what << ": " << r.summary;
        EXPECT_TRUE(Contains(r.summary, "frames=" + std::to_string(frames) + " ")) << what << ": " << r.summary;
        EXPECT_TRUE(Contains(r.summary, "shutdown=no")) << what << ": " << r.summary;
        EXPECT_EQ(Listing(work, kept), before) << what;
        EXPECT_TRUE(Contains(r.screen, "FUZZ " + std::to_string(c.seed) + " " + c.mode)) << what << "\n" << r.screen;
    }
}
