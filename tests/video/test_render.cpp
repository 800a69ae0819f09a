// The render pipeline driven as the adapter drives it: geometry and scaler choice, output
// sizes, change detection with its changed-line runs, palette frames, frame skipping and the
// refusal of pictures the frontend cannot show.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frontend/gfx.h"
#include "frontend/virezedo.h"
#include "frontend/virezedo_mapper.h"
#include "machine/karvel.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "video/render.h"
#include "video/render_fixture.h"

namespace {

using Line = std::vector<uint8_t>;

class Render : public RenderFixture {
protected:
    // Height lines of width 8-bit pixels, each filled with its own value.
    static std::vector<Line> Lines(uint32_t width, uint32_t height, uint32_t bytesPerPixel = 1) {
        std::vector<Line> lines(height, Line(width * bytesPerPixel + 4));
        for (uint32_t y = 0; y < height; y++) std::memset(lines[y].data(), static_cast<int>(y & 0x7f), width * bytesPerPixel);
        return lines;
    }
    uint32_t Pixel(uint32_t x, uint32_t y) const { return karvel_backbuffer[y * (RQVTGFXpitch / 4) + x]; }
};

TEST_F(Render, OutputSizeByScalerAndDoubling) {
    struct Case {
        const char* name;
        const char* scaler;
        uint32_t width, height;
        bool dblw, dblh;
        uint32_t outWidth, outHeight;
    } cases[] = {
        {"none, doubled both ways", "none", 320, 200, true, true, 320, 200},
        {"normal2x, doubled both ways", "normal2x", 320, 200, true, true, 640, 400},
        {"normal3x, doubled both ways", "normal3x", 320, 200, true, true, 960, 600},
        {"normal2x, not doubled", "normal2x", 640, 400, false, false, 640, 400},
        {"normal2x forced, not doubled", "normal2x forced", 320, 240, false, false, 640, 480},
        {"normal3x forced, not doubled", "normal3x forced", 320, 200, false, false, 960, 600},
        {"double height alone", "normal3x", 640, 200, false, true, 640, 400},
        {"double height alone with none", "none", 640, 200, false, true, 640, 400},
        {"double width alone", "normal2x", 320, 400, true, false, 640, 400},
        {"hq2x, doubled both ways", "hq2x", 320, 200, true, true, 640, 400},
        {"tv3x, doubled both ways", "tv3x", 320, 200, true, true, 960, 600},
        {"scan2x forced, not doubled", "scan2x forced", 320, 240, false, false, 640, 480},
        {"rgb3x of 360x240 falls back to 2x", "rgb3x", 360, 240, true, true, 720, 480},
        // Outputs beyond 1024x768 fall back to the largest scale that fits.
        {"3x too large, 2x fits", "normal3x", 360, 300, true, true, 720, 600},
        {"3x and 2x too large", "normal3x", 520, 400, true, true, 520, 400},
        {"forced 2x of a VGA picture", "normal2x forced", 640, 480, false, false, 640, 480},
        {"hq2x of 640x400", "hq2x", 640, 400, true, true, 640, 400},
        {"double height too tall", "normal2x", 640, 480, false, true, 640, 480},
        {"double width too wide", "normal2x", 800, 300, true, false, 800, 300},
        {"largest picture", "normal2x", 1024, 768, true, true, 1024, 768},
    };
    for (const Case& c : cases) {
        Set(std::string("scaler=") + c.scaler);
        RENDER_SetSize(c.width, c.height, 8, 70.0f, 1.0, c.dblw, c.dblh);
        EXPECT_TRUE(render.active) << c.name;
        EXPECT_EQ(RQVTGFXwidth, c.outWidth) << c.name;
        EXPECT_EQ(RQVTGFXheight, c.outHeight) << c.name;
        // The whole output is drawn by the first frame.
        ASSERT_TRUE(Frame(Lines(c.width, c.height))) << c.name;
        EXPECT_EQ(Runs(), (std::vector<uint16_t>{0, static_cast<uint16_t>(c.outHeight)})) << c.name;
    }
}

// An adapter that offers its 16-bit lines as 32-bit pixels is taken up only by the scalers that
// repeat pixels, and the choice follows a scaler changed while the mode stays.
TEST_F(Render, WidenedSixteenBitLinesOnlyWhereThePictureIsTheSame) {
    const struct {
        const char* scaler;
        bool offered, rgb32;
    } cases[] = {
        {"none", true, true},          {"normal2x", true, true}, {"normal3x", true, true},
        {"tv2x", true, false},         {"scan3x", true, false},  {"normal2x", false, false},
    };
    for (const auto& c : cases) {
        Set("scaler=normal2x");
        RENDER_SetSize(320, 200, 16, 70.0f, 1.0, true, true, c.offered);
        Set(std::string("scaler=") + c.scaler);
        const std::string name = std::string(c.scaler) + (c.offered ? "" : ", not offered");
        ASSERT_TRUE(render.active) << name;
        EXPECT_EQ(render.src.rgb32, c.rgb32) << name;
        EXPECT_EQ(render.scale.cachePitch, c.rgb32 ? 320u * 4 : 320u * 2) << name;
        // A frame of the chosen width draws the same output either way.
        const uint32_t widened = 0x00FF1C84;  // RGB565 0xF8F0 as the renderer widens it
        Line line(320 * 4 + 4);
        for (uint32_t x = 0; x < 320; x++) {
            const uint32_t v = c.rgb32 ? widened : 0xF8F0;
            std::memcpy(line.data() + x * (c.rgb32 ? 4 : 2), &v, c.rgb32 ? 4 : 2);
        }
        ASSERT_TRUE(Frame(std::vector<Line>(200, line))) << name;
        if (std::string(c.scaler).rfind("normal", 0) == 0 || !std::strcmp(c.scaler, "none")) {
            EXPECT_EQ(Pixel(5, 1), widened) << name;
        }
    }
}

// Geometries, pixel formats, line contents and palettes as a guest could program them, through
// each plain scaler, forced or not: palette writes between frames, frames abandoned part-way and
// lines beyond the announced height. Nothing is read or written outside the buffers (which the
// sanitizer build checks), and every geometry the output can show keeps giving frames.
TEST_F(Render, PlainScalersTakeAnyGeometry) {
    static const char* const kSettings[] = {"tv2x", "tv3x", "scan2x", "scan3x", "rgb2x", "rgb3x"};
    static const uint32_t kBpp[] = {8, 15, 16, 32};
    std::mt19937 rng(33);
    uint32_t shown = 0;
    for (int round = 0; round < 48; round++) {
        Set(std::string("scaler=") + kSettings[rng() % 6] + (rng() & 1 ? " forced" : ""));
        const uint32_t width = 1 + rng() % 1280, height = 1 + rng() % 1024, bpp = kBpp[rng() % 4];
        const bool dblw = rng() & 1, dblh = rng() & 1;
        RENDER_SetSize(width, height, bpp, 70.0f, 1.0, dblw, dblh);
        const std::string name = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(bpp);
        const uint32_t bytes = (bpp + 7) / 8;
        std::vector<Line> lines(height + 8, Line(width * bytes + 4));
        for (Line& l : lines)
            for (uint8_t& b : l) b = static_cast<uint8_t>(rng() >> 5);
        if (render.active) shown++;
        for (int frame = 0; frame < 4; frame++) {
            for (int i = 0; i < 20; i++) {
                Line& l = lines[rng() % lines.size()];
                l[rng() % (width * bytes)] ^= static_cast<uint8_t>(1 + rng() % 255);
            }
            for (int i = rng() % 3; i > 0; i--)
                RENDER_SetPal(static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                              static_cast<uint8_t>(rng()));
            const bool started = RENDER_StartUpdate();
            EXPECT_EQ(started, render.active) << name << " frame " << frame;
            if (!started) continue;
            const bool abandoned = rng() % 4 == 0;
            const uint32_t drawn = abandoned ? rng() % height : height + rng() % 8;
            for (uint32_t y = 0; y < drawn; y++) RENDER_DrawLine(lines[y].data());
            RENDER_EndUpdate(abandoned);
        }
    }
    EXPECT_GT(shown, 8u);
}

TEST_F(Render, SourceTheFrontendCannotShowIsRefusedWithoutEndingTheMachine) {
    RENDER_SetSize(640, 400, 8, 70.0f, 1.0, false, false);
    ASSERT_TRUE(render.active);
    const struct {
        const char* name;
        uint32_t width, height;
    } cases[] = {{"SVGA 1280x1024", 1280, 1024}, {"too wide", 1152, 400}, {"too tall", 640, 800},
                 {"beyond the adapter's range", 1281, 400}, {"no lines", 640, 0}};
    for (const auto& c : cases) {
        RENDER_SetSize(c.width, c.height, 8, 70.0f, 1.0, false, false);
        EXPECT_FALSE(render.active) << c.name;
        EXPECT_FALSE(karvel_exit) << c.name;
        EXPECT_FALSE(RENDER_StartUpdate()) << c.name;
        // The frontend keeps the last picture it could show.
        EXPECT_EQ(RQVTGFXwidth, 640u) << c.name;
        EXPECT_EQ(RQVTGFXheight, 400u) << c.name;
    }
    // The next size it can show brings the picture back, drawn in full.
    RENDER_SetSize(320, 200, 8, 70.0f, 1.0, true, true);
    EXPECT_TRUE(render.active);
    ASSERT_TRUE(Frame(Lines(320, 200)));
    EXPECT_EQ(Runs(), (std::vector<uint16_t>{0, 400}));
}

TEST_F(Render, AspectRatioReachesTheFrontendOnly) {
    const struct {
        const char* name;
        bool aspect;
        double ratio;
        double stored;
        float displayAspect;
    } cases[] = {
        {"ratio above 1 corrected", true, 1.2, (480 + 0.025) / 400, static_cast<float>(640.0 / (400 * ((480 + 0.025) / 400)))},
        {"ratio below 1 corrected", true, 0.8, 0.8, static_cast<float>(640.0 * 1.25 / 400)},
        {"aspect off", false, 1.2, (480 + 0.025) / 400, 1.6f},
    };
    for (const auto& c : cases) {
        Set(std::string("aspect=") + (c.aspect ? "true" : "false"));
        RENDER_SetSize(640, 400, 8, 70.0f, c.ratio, false, false);
        EXPECT_DOUBLE_EQ(render.src.ratio, c.stored) << c.name;
        EXPECT_FLOAT_EQ(karvel_aspect_ratio, c.displayAspect) << c.name;
        EXPECT_EQ(RQVTGFXwidth, 640u) << c.name;
        EXPECT_EQ(RQVTGFXheight, 400u) << c.name;
    }
}

TEST_F(Render, OneChangedLineRedrawsOnlyItsOutputLines) {
    Set("scaler=normal2x");
    RENDER_SetSize(320, 200, 8, 70.0f, 1.0, true, true);
    RENDER_SetPal(0x55, 0x10, 0x20, 0x30);
    std::vector<Line> lines = Lines(320, 200);
    ASSERT_TRUE(Frame(lines));
    // Marks in the output show which pixels the next frames write.
    const uint32_t kMark = 0xdeadbeef;
    for (uint32_t i = 0; i < 640 * 400; i++) karvel_backbuffer[i] = kMark;

    // Nothing changed: nothing drawn, and under internal timing no frame for the frontend.
    ASSERT_TRUE(Frame(lines));
    EXPECT_EQ(render.scale.outWrite, nullptr);
    EXPECT_EQ(Runs(), (std::vector<uint16_t>{400}));
    EXPECT_EQ(Pixel(0, 0), kMark);

    lines[10][100] = 0x55;
    ASSERT_TRUE(Frame(lines));
    EXPECT_EQ(Runs(), (std::vector<uint16_t>{20, 2, 378}));
    EXPECT_EQ(Scaler_ChangedLineIndex, 2);
    // The span from the changed word on is redrawn: pixels 100 to 131, each two across.
    for (uint32_t y = 20; y < 22; y++) {
        EXPECT_EQ(Pixel(199, y), kMark) << y;
        EXPECT_EQ(Pixel(200, y), 0x00102030u) << y;
        EXPECT_EQ(Pixel(201, y), 0x00102030u) << y;
        EXPECT_EQ(Pixel(202, y), Pixel(263, y)) << y;
        EXPECT_NE(Pixel(263, y), kMark) << y;
        EXPECT_EQ(Pixel(264, y), kMark) << y;
    }
    EXPECT_EQ(Pixel(200, 19), kMark);
    EXPECT_EQ(Pixel(200, 22), kMark);

    // Three lines changed, unchanged, changed.
    lines[50][0] ^= 1;
    lines[52][0] ^= 1;
    ASSERT_TRUE(Frame(lines));
    EXPECT_EQ(Runs(), (std::vector<uint16_t>{100, 2, 2, 2, 294}));
}

TEST_F(Render, LinesBeyondTheAnnouncedHeightAreDropped) {
    Set("scaler=normal2x");
    RENDER_SetSize(320, 200, 8, 70.0f, 1.0, true, true);
    const uint32_t kMark = 0xdeadbeef;
    for (uint32_t i = 0; i < GFX_MAX_WIDTH * GFX_MAX_HEIGHT; i++) karvel_backbuffer[i] = kMark;
    std::vector<Line> lines = Lines(320, 260);
    // A full frame, then one whose extra lines differ from everything drawn before.
    for (int frame = 0; frame < 2; frame++) {
        ASSERT_TRUE(Frame(lines));
        uint32_t total = 0;
        for (uint16_t run : Runs()) total += run;
        EXPECT_EQ(total, 400u) << frame;
        EXPECT_EQ(Pixel(0, 400), kMark) << frame;
        EXPECT_EQ(Pixel(639, 519), kMark) << frame;
        for (uint32_t y = 200; y < 260; y++) lines[y][0] ^= 0xff;
    }
}

TEST_F(Render, ChangeInTheLastPixelsOfALineIsDrawn) {
    // Widths whose lines are no whole number of words: the change lies in the bytes after the
    // last whole word, both in the first changed line and in a line after it.
    const struct {
        const char* name;
        uint32_t width;
        uint32_t bpp;
        uint32_t bytes;
    } cases[] = {
        {"8-bit, one extra pixel", 321, 8, 1},
        {"8-bit, three extra pixels", 323, 8, 1},
        {"15-bit, one extra pixel", 321, 15, 2},
        {"16-bit, one extra pixel", 161, 16, 2},
    };
    for (const auto& c : cases) {
        Set("scaler=none");
        RENDER_SetSize(c.width, 10, c.bpp, 70.0f, 1.0, false, false);
        std::vector<Line> lines = Lines(c.width, 10, c.bytes);
        ASSERT_TRUE(Frame(lines)) << c.name;
        ASSERT_TRUE(Frame(lines)) << c.name;
        EXPECT_EQ(render.scale.outWrite, nullptr) << c.name;

        const uint32_t last = (c.width - 1) * c.bytes;
        lines[3][last] ^= 0x01;
        ASSERT_TRUE(Frame(lines)) << c.name;
        EXPECT_EQ(Runs(), (std::vector<uint16_t>{3, 1, 6})) << c.name;

        lines[1][0] ^= 0x01;
        lines[3][last] ^= 0x02;
        ASSERT_TRUE(Frame(lines)) << c.name;
        EXPECT_EQ(Runs(), (std::vector<uint16_t>{1, 1, 1, 1, 6})) << c.name;
        // The bytes beyond the line are no part of it.
        for (Line& l : lines) l[c.width * c.bytes] ^= 0xff;
        ASSERT_TRUE(Frame(lines)) << c.name;
        EXPECT_EQ(render.scale.outWrite, nullptr) << c.name;
    }
}

TEST_F(Render, PaletteFrameRedrawsOnlyThePixelsOfChangedEntries) {
    Set("scaler=none");
    RENDER_SetSize(64, 4, 8, 70.0f, 1.0, false, false);
    std::vector<Line> lines = Lines(64, 4);
    lines[2][40] = 7;
    RENDER_SetPal(7, 1, 2, 3);
    ASSERT_TRUE(Frame(lines));
    EXPECT_EQ(Pixel(40, 2), 0x00010203u);

    // The same colour again changes nothing.
    RENDER_SetPal(7, 1, 2, 3);
    ASSERT_TRUE(Frame(lines));
    EXPECT_FALSE(render.pal.changed);
    EXPECT_EQ(render.scale.outWrite, nullptr);

    // A new colour redraws the word that uses the entry, though the indices equal the cache.
    const uint32_t kMark = 0xdeadbeef;
    for (uint32_t y = 0; y < 4; y++)
        for (uint32_t x = 0; x < 64; x++) karvel_backbuffer[y * 64 + x] = kMark;
    RENDER_SetPal(7, 0xaa, 0xbb, 0xcc);
    ASSERT_TRUE(Frame(lines));
    EXPECT_TRUE(render.pal.changed);
    EXPECT_EQ(Runs(), (std::vector<uint16_t>{2, 1, 1}));
    EXPECT_EQ(Pixel(40, 2), 0x00aabbccu);
    EXPECT_EQ(Pixel(39, 2), kMark);
    EXPECT_EQ(Pixel(0, 0), kMark);
    // The marks are cleared for the frame after.
    ASSERT_TRUE(Frame(lines));
    EXPECT_FALSE(render.pal.changed);
    EXPECT_EQ(render.scale.outWrite, nullptr);
}

TEST_F(Render, RedrawRequestDrawsTheNextFrameInFull) {
    Set("scaler=normal2x");
    RENDER_SetSize(320, 200, 8, 70.0f, 1.0, true, true);
    const std::vector<Line> lines = Lines(320, 200);
    ASSERT_TRUE(Frame(lines));
    ASSERT_TRUE(Frame(lines));
    EXPECT_EQ(render.scale.outWrite, nullptr);
    RENDER_CallBack(GFX_CallBackRedraw);
    ASSERT_TRUE(Frame(lines));
    EXPECT_EQ(Runs(), (std::vector<uint16_t>{0, 400}));
    // A stop closes the pipeline until the next size.
    RENDER_CallBack(GFX_CallBackStop);
    EXPECT_FALSE(RENDER_StartUpdate());
}

TEST_F(Render, SettingChangeResetsOnlyWhenTheScalerChanges) {
    Set("scaler=normal2x");
    RENDER_SetSize(320, 200, 8, 70.0f, 1.0, true, true);
    const std::vector<Line> lines = Lines(320, 200);
    ASSERT_TRUE(Frame(lines));
    const struct {
        const char* name;
        const char* line;
        bool fullFrame;
        uint32_t outWidth;
    } cases[] = {
        {"frameskip alone", "frameskip=0", false, 640},
        {"same scaler", "scaler=normal2x", false, 640},
        {"other size", "scaler=normal3x", true, 960},
        {"aspect", "aspect=true", true, 960},
        {"forced always", "scaler=normal3x forced", true, 960},
        {"forced again", "scaler=normal3x forced", true, 960},
    };
    for (const auto& c : cases) {
        Set(c.line);
        EXPECT_EQ(RQVTGFXwidth, c.outWidth) << c.name;
        ASSERT_TRUE(Frame(lines)) << c.name;
        EXPECT_EQ(render.scale.outWrite != nullptr, c.fullFrame) << c.name;
    }
}

// Options the frontend changes before its first run reach a machine that is built but has not
// run yet: the geometry the adapter set stays.
TEST_F(Render, SettingChangeBeforeTheFirstRunKeepsTheGeometry) {
    RENDER_SetSize(320, 200, 8, 70.0f, 1.0, true, true);
    karvel_initialiazed = false;
    Set("scaler=normal3x");
    EXPECT_TRUE(render.active);
    EXPECT_EQ(RQVTGFXwidth, 960u);
    ASSERT_TRUE(Frame(Lines(320, 200)));
    EXPECT_EQ(Runs(), (std::vector<uint16_t>{0, 600}));
}

TEST_F(Render, FrameSkipAndItsHotKeys) {
    RENDER_SetSize(64, 4, 8, 70.0f, 1.0, false, false);
    Set("frameskip=2");
    std::vector<bool> accepted;
    for (int i = 0; i < 6; i++) {
        const bool drawn = RENDER_StartUpdate();
        if (drawn) RENDER_EndUpdate(false);
        accepted.push_back(drawn);
    }
    EXPECT_EQ(accepted, (std::vector<bool>{false, false, true, false, false, true}));
    // Lowering the setting by hot key keeps the running count.
    EXPECT_FALSE(RENDER_StartUpdate());
    DecreaseFrameSkip(true);
    DecreaseFrameSkip(false);
    EXPECT_EQ(render.frameskip.max, 1);
    EXPECT_EQ(render.frameskip.count, 1);
    EXPECT_TRUE(RENDER_StartUpdate());
    RENDER_EndUpdate(false);
    for (int i = 0; i < 12; i++) IncreaseFrameSkip(true);
    EXPECT_EQ(render.frameskip.max, 10);
    for (int i = 0; i < 12; i++) DecreaseFrameSkip(true);
    EXPECT_EQ(render.frameskip.max, 0);

    // Every run of the section leaves the two keys registered once.
    const uint32_t keys = MAPPER_HotKeyCount();
    for (int i = 0; i < 3; i++) Set("frameskip=1");
    EXPECT_EQ(MAPPER_HotKeyCount(), keys);
}

TEST_F(Render, NoFrameBeforeTheFirstSize) {
    EXPECT_FALSE(RENDER_StartUpdate());
    EXPECT_FALSE(render.active);
    RENDER_SetSize(64, 4, 8, 70.0f, 1.0, false, false);
    EXPECT_TRUE(RENDER_StartUpdate());
    RENDER_EndUpdate(true);
}

TEST_F(Render, ScalerFromTheStartUpCommandLine) {
    const struct {
        const char* name;
        std::vector<const char*> args;
        uint32_t size;
        bool forced;
    } cases[] = {
        {"scaler", {"karvel", "-scaler", "normal3x"}, 3, false},
        {"forced scaler", {"karvel", "-forcescaler", "none"}, 1, true},
        {"no switch", {"karvel"}, 2, false},
    };
    for (const auto& c : cases) {
        TearDown();
        cmdline = std::make_unique<CommandLine>(static_cast<int>(c.args.size()), c.args.data());
        config = std::make_unique<Config>(cmdline.get());
        control = config.get();
        KARVEL_Init();
        karvel_initialiazed = false;
        RENDER_Init(Section());
        EXPECT_EQ(render.scale.size, c.size) << c.name;
        EXPECT_EQ(render.scale.forced, c.forced) << c.name;
        EXPECT_EQ(cmdline->GetCount(), 0u) << c.name;
    }
}

}  // namespace
