// The render pipeline behind the real adapter: the whole machine built, a mode set through the
// video BIOS, video memory written as a guest writes it, and the adapter's frame timer drawing
// through the renderer. A change to one line of the guest's picture redraws only its output.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "bios/int10.h"
#include "frontend/gfx.h"
#include "frontend/virezedo.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "hardware/timer.h"
#include "machine/karvel.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "video/render.h"

namespace {

// A host clock that never waits for real time.
uint32_t clockNow = 0;
const KARVEL_HostClock kClock = {[]() -> uint32_t { return clockNow++; }, [](uint32_t ms) { clockNow += ms; }};

class RenderBehindAdapter : public ::testing::Test {
protected:
    void SetUp() override {
        KARVEL_SetHostClock(&kClock);
        static const char* const args[] = {"karvel"};
        cmdline = std::make_unique<CommandLine>(1, args);
        config = std::make_unique<Config>(cmdline.get());
        control = config.get();
        KARVEL_Init();
        control->GetSection("karvel")->HandleInputline("machine=vgaonly");
        core_timing = 0;
        karvel_initialiazed = false;
        config->Init();
        karvel_initialiazed = true;
        // The frontend never takes the picture: every frame stays in the back buffer.
        karvel_frontbuffer_uploaded = false;
    }
    void TearDown() override {
        karvel_initialiazed = false;
        config.reset();
        control = nullptr;
        KARVEL_SetHostClock(nullptr);
    }
    // Emulated time passes with the due events run and no guest code.
    static void RunEvents(double ms) {
        const double end = PIC_EmulatedTime() + ms;
        while (PIC_EmulatedTime() < end) {
            if (!PIC_RunQueue()) {
                TIMER_AddTick();
                continue;
            }
            CPU_Cycles = 0;
        }
    }
    static double FramePeriod() { return 1000.0 / render.src.fps; }
    // Runs through the next whole frame the adapter draws, after any frame in progress.
    static void RunFrame() {
        const double limit = PIC_EmulatedTime() + 4 * FramePeriod();
        while (render.updating && PIC_EmulatedTime() < limit) RunEvents(0.05);
        while (!render.updating && PIC_EmulatedTime() < limit) RunEvents(0.05);
        while (render.updating && PIC_EmulatedTime() < limit) RunEvents(0.05);
    }
    std::vector<uint16_t> Runs() const {
        return std::vector<uint16_t>(Scaler_ChangedLines, Scaler_ChangedLines + Scaler_ChangedLineIndex + 1);
    }
    uint32_t Pixel(uint32_t x, uint32_t y) const { return karvel_backbuffer[y * (RQVTGFXpitch / 4) + x]; }

    std::unique_ptr<CommandLine> cmdline;
    std::unique_ptr<Config> config;
};

TEST_F(RenderBehindAdapter, GuestLineChangeRedrawsOnlyItsOutputLines) {
    ASSERT_TRUE(INT10_SetVideoMode(0x13));
    RunEvents(200.0);
    ASSERT_TRUE(render.active);
    ASSERT_GT(render.src.fps, 0.0f);
    const uint32_t width = RQVTGFXwidth, height = RQVTGFXheight;
    ASSERT_EQ(width, 640u);
    // Each guest line covers the same number of output lines, however the adapter doubles it.
    const uint32_t perLine = height / 200;
    ASSERT_GE(perLine, 1u);
    for (uint32_t i = 0; i < 320 * 200; i++) mem_writeb(0xA0000 + i, static_cast<uint8_t>(i % 7 + 1));
    RunEvents(3 * FramePeriod());

    const uint32_t kMark = 0xdeadbeef;
    for (uint32_t i = 0; i < width * height; i++) karvel_backbuffer[i] = kMark;
    RunFrame();
    // Nothing changed: the marks stay.
    EXPECT_EQ(Pixel(0, 0), kMark);
    EXPECT_EQ(Pixel(width - 1, height - 1), kMark);

    // Guest line 60, pixels 10 and 11, take colour 15.
    mem_writeb(0xA0000 + 60 * 320 + 10, 15);
    mem_writeb(0xA0000 + 60 * 320 + 11, 15);
    RunFrame();
    const uint16_t above = static_cast<uint16_t>(60 * perLine);
    EXPECT_EQ(Runs(), (std::vector<uint16_t>{above, static_cast<uint16_t>(perLine),
                                             static_cast<uint16_t>(height - above - perLine)}));
    for (uint32_t y = 0; y < height; y++) {
        const bool changedLine = y >= above && y < above + perLine;
        EXPECT_EQ(Pixel(20, y) != kMark, changedLine) << "output line " << y;
    }
    // Both pixels are drawn in colour 15, which differs from the colours around them.
    EXPECT_EQ(Pixel(20, above), Pixel(23, above));
    EXPECT_NE(Pixel(20, above), kMark);
}

TEST_F(RenderBehindAdapter, RedrawAfterSwapDrawsTheWholePicture) {
    ASSERT_TRUE(INT10_SetVideoMode(0x03));
    RunEvents(200.0);
    ASSERT_TRUE(render.active);
    EXPECT_EQ(RQVTGFXwidth, 720u);
    EXPECT_EQ(RQVTGFXheight, 400u);
    RunEvents(3 * FramePeriod());
    // The frontend took the picture: the next frame that changes anything swaps the buffers,
    // and the one after it is drawn in full into the other buffer.
    karvel_frontbuffer_uploaded = true;
    mem_writeb(0xB8000, 'A');
    RunFrame();
    EXPECT_FALSE(karvel_frontbuffer_uploaded);
    RunFrame();
    EXPECT_EQ(Runs(), (std::vector<uint16_t>{0, 400}));
}

}  // namespace
