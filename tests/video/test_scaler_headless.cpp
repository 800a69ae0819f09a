// The TV, Scan and RGB scalers end to end through karvel-headless and the real core: a guest
// program's 256-colour picture, shown once unscaled and once through each scaler, comes out as
// the reference scaler applied to the unscaled picture: mode 13h at 2x and 3x, and a 360x240
// screen lowered to 2x where 3x would not fit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include "scaler_reference.h"
#include "support/guest_machine.h"
#include "support/headless_picture.h"

namespace {

using guesttest::Picture;

#ifdef KARVEL_HEADLESS_TOOL

constexpr int kFrames = 40;  // the program has drawn its picture well before

class PlainScalerThroughTheFrontend : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/karvel-scalers-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work = pattern;
        const std::vector<uint8_t> program = guesttest::LoadGuest("scaler_picture");
        ASSERT_FALSE(program.empty());
        std::ofstream(work + "/SCALPIC.COM", std::ios::binary)
            .write(reinterpret_cast<const char*>(program.data()), static_cast<std::streamsize>(program.size()));
        Write("PIC360.BAT", "@SCALPIC X\r\n");
    }
    void TearDown() override { std::system(("rm -rf '" + work + "'").c_str()); }

    void Write(const std::string& name, const std::string& text) { std::ofstream(work + "/" + name) << text; }
    // The last picture of a run of content with the scaler option set.
    Picture Run(const std::string& content, const std::string& scaler) {
        const std::string png = work + "/last.png";
        std::remove(png.c_str());
        if (!guesttest::RunHeadless(KARVEL_HEADLESS_TOOL,
                                    "--set karvel_qel_scaler=" + scaler + " --png '" + png + "' '" + work + "/" + content + "'",
                                    kFrames, work + "/out.txt"))
            return Picture();
        return guesttest::ReadPng(png);
    }

    std::string work;
};

TEST_F(PlainScalerThroughTheFrontend, EachScalerDrawsTheReferenceOfTheUnscaledPicture) {
    const struct {
        const char* name;
        const char* content;
        int width, height;
        uint32_t largest;  // the factor the output leaves room for
    } screens[] = {
        {"mode 13h", "SCALPIC.COM", 320, 200, 3},
        {"360x240", "PIC360.BAT", 360, 240, 2},
    };
    for (const auto& s : screens) {
        const Picture source = Run(s.content, "none");
        ASSERT_EQ(source.width, s.width) << s.name;
        ASSERT_EQ(source.height, s.height) << s.name;
        for (const auto& sc : scalerref::kSettings) {
            const uint32_t factor = sc.factor < s.largest ? sc.factor : s.largest;
            const Picture got = Run(s.content, sc.name);
            EXPECT_EQ(got.width, s.width * static_cast<int>(factor)) << s.name << " through " << sc.name;
            EXPECT_EQ(scalerref::PictureDifference(got.pixels,
                                                   scalerref::Scaled(source.pixels, s.width, s.height, sc.family, factor),
                                                   got.width),
                      "")
                << s.name << " through " << sc.name;
        }
    }
}

#else

TEST(PlainScalerThroughTheFrontend, NeedsTheHeadlessTool) { GTEST_SKIP() << "no karvel-headless to run here"; }

#endif

}  // namespace
