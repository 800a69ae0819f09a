// The on-screen keyboard end to end through karvel-headless and the real core: Select shows it
// over the DOS screen pixel for pixel, the D-pad and Y move the highlight and the keyboard, Select
// hides it and gives the screen back; keys typed through it, a latched Shift among them, reach
// the DOS prompt.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include "support/headless_picture.h"
#include "support/temp_folder.h"
#include "test_vkbd_picture.h"

namespace {

using namespace vkbd_picture;
using guesttest::Picture;
using guesttest::ReadPng;

#ifdef KARVEL_HEADLESS_TOOL

// The picture after the run of a frame (counted from 0) is named by the frames run so far.
std::string FramePath(const std::string& dir, int frame) {
    char name[32];
    std::snprintf(name, sizeof(name), "/frame-%06d.png", frame + 1);
    return dir + name;
}

class KeyboardThroughTheFrontend : public ::testing::Test {
protected:
    void SetUp() override {
        work = testfolder::Fresh("karvel-vkbd");
    }

    // Runs the tool for frames frames with these extra arguments; true when it ran them all.
    bool Run(const std::string& args, int frames) {
        return guesttest::RunHeadless(KARVEL_HEADLESS_TOOL, args, frames, work + "/out.txt");
    }

    std::string work;
};

TEST_F(KeyboardThroughTheFrontend, DrawnOverTheScreenAndHiddenAgain) {
    // Pictures of every second frame (they take the time): the odd runs, the presses among them.
    constexpr int kFrames = 64, kShown = 41, kRight = 47, kTop = 51, kHidden = 57;
    ASSERT_TRUE(Run("--png-every 2 '" + work + "/plain'", kFrames));
    ASSERT_TRUE(Run("--png-every 2 '" + work + "/keyboard' --joypad " + std::to_string(kShown) + ":0:select:1," +
                        std::to_string(kRight) + ":0:right:1," + std::to_string(kTop) + ":0:y:1," +
                        std::to_string(kHidden) + ":0:select:1",
                    kFrames));
    for (int frame = kShown - 2; frame < kFrames; frame += 2) {
        const Picture plain = ReadPng(FramePath(work + "/plain", frame));
        const Picture shown = ReadPng(FramePath(work + "/keyboard", frame));
        ASSERT_FALSE(plain.pixels.empty()) << "frame " << frame;
        ASSERT_FALSE(shown.pixels.empty()) << "frame " << frame;
        if (frame < kShown || frame >= kHidden) {
            EXPECT_TRUE(shown.pixels == plain.pixels) << "frame " << frame << " is the screen itself";
            continue;
        }
        const Cell highlight{2, frame < kRight ? 1u : 2u, kHighlight};
        uint32_t w = 0, h = 0;
        const std::vector<uint32_t> expected =
            Expected(plain.pixels, plain.width, plain.height, frame >= kTop, {highlight}, &w, &h);
        ASSERT_EQ(shown.width, static_cast<int>(w)) << "frame " << frame;
        ASSERT_EQ(shown.height, static_cast<int>(h)) << "frame " << frame;
        EXPECT_TRUE(shown.pixels == expected) << "frame " << frame;
    }
}

TEST_F(KeyboardThroughTheFrontend, TypesAtTheDosPrompt) {
    // At the prompt: q; then Shift latched (left to Tab, down to Caps, down to Shift) and Q, which
    // comes out upper case; then q again, lower case, as Shift went up after the Q.
    const std::string pad =
        "120:0:select:1,124:0:a:1,126:0:left:1,128:0:down:1,130:0:down:1,132:0:a:1,134:0:up:1,"
        "136:0:up:1,138:0:right:1,140:0:a:1,142:0:a:1,144:0:select:1";
    ASSERT_TRUE(Run("--text '" + work + "/screen.txt' --joypad " + pad, 160));
    std::ifstream in(work + "/screen.txt");
    std::string line, prompt;
    while (std::getline(in, line))
        if (line.compare(0, 4, "Z:\\>") == 0) prompt = line;
    EXPECT_EQ(prompt.substr(0, 8), "Z:\\>qQq ") << prompt;
}

#else

TEST(KeyboardThroughTheFrontend, NeedsTheHeadlessTool) { GTEST_SKIP() << "no karvel-headless to run here"; }

#endif

}  // namespace
