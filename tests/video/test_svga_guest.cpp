// Guest programs switch each SVGA chip into its 256-colour SVGA modes and the S3 into its 15-, 16-
// and 32-bit modes through the ports, write a test picture through the bank window or the linear
// frame buffer, and the picture reaches the frontend's video callback pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cpu/callback.h"
#include "frontend/gfx.h"
#include "frontend/virezedo.h"
#include "hardware/inout.h"
#include "machine/karvel.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "support/frame_capture.h"
#include "support/video_machine.h"
#include "video/render.h"
#include "video/vga.h"

namespace {

using namespace guesttest;

constexpr uint16_t kProgramSeg = 0x1000, kIdleSeg = 0x2000;

// The byte stream every program writes: byte o of the frame.
uint8_t PictureByte(uint32_t o) {
    const uint32_t b = o >> 8;
    const uint32_t k = (3 * b + 29 * (b >> 8)) & 0xFF;
    return static_cast<uint8_t>((o + k) & 0xFF);
}

// What the programs load into the DAC, as the frontend sees it: 6-bit components widened.
uint32_t PaletteColor(uint32_t i) {
    auto widen6 = [](uint32_t c) { return ((c << 2) | (c >> 4)) & 0xFF; };
    const uint32_t r = i >> 2, g = (255 - i) >> 2, b = ((i * 5) & 0xFF) >> 2;
    return (widen6(r) << 16) | (widen6(g) << 8) | widen6(b);
}

uint32_t Widen5(uint32_t c) { return (c << 3) | (c >> 2); }
uint32_t Widen6(uint32_t c) { return (c << 2) | (c >> 4); }

// The frontend colour of the pixel that starts at byte o of the picture.
uint32_t ExpectedColor(uint32_t bpp, uint32_t o) {
    const uint32_t b0 = PictureByte(o), b1 = PictureByte(o + 1);
    const uint32_t p16 = b0 | (b1 << 8);
    switch (bpp) {
    case 8: return PaletteColor(b0);
    case 15: return (Widen5((p16 >> 10) & 31) << 16) | (Widen5((p16 >> 5) & 31) << 8) | Widen5(p16 & 31);
    case 16: return (Widen5(p16 >> 11) << 16) | (Widen6((p16 >> 5) & 63) << 8) | Widen5(p16 & 31);
    default: return b0 | (b1 << 8) | (PictureByte(o + 2) << 16);
    }
}

uint32_t *frame_counter = nullptr;

// What the video BIOS hands the chip's finishing step for the modes the programs set.
struct BiosMode {
    uint16_t number;
    uint32_t h_total_chars, v_total_lines, line_offset;
};
const BiosMode kBiosModes[] = {{0x30, 132, 628, 100}, {0x38, 168, 806, 128}, {0x5C, 132, 628, 100}};

// INT 10h stand-in: the last step of the BIOS mode set, the chip's own.
uint32_t FinishModeSet() {
    for (const BiosMode &m : kBiosModes)
        if (m.number == reg_ax && svga.set_video_mode) {
            VGA_ModeExtraData data{};
            data.mode_number = m.number;
            data.h_total_chars = m.h_total_chars;
            data.v_total_lines = m.v_total_lines;
            data.line_offset = m.line_offset;
            svga.set_video_mode(0x3D4, &data);
        }
    return 0;
}

struct Case {
    const char *name;
    SvgaChipKind chip;
    const char *program;
    uint16_t entry_ax;
    uint32_t width, height, bpp;
    // The frame rate the chip's dot clock gives: Hz, total character clocks and lines.
    uint32_t dot_clock, h_total, v_total;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// A VGA machine with one chip, the renderer and the frontend binding's video output, and for INT 10h
// only the chip's finishing step of a mode set.
class SvgaFrontend : public VideoMachine {
protected:
    void Build(SvgaChipKind chip) {
        VideoMachine::Build(MACHINE_VGA, chip, VideoBios::None);
        bios_ = CALLBACK_Allocate();
        CALLBACK_Setup(bios_, FinishModeSet, STUB_IRET, "SVGA test BIOS");
        RealSetVec(0x10, CALLBACK_RealPointer(bios_));
        built_ = true;
    }
    void TearDown() override {
        if (built_) CALLBACK_DeAllocate(bios_);
        built_ = false;
        VideoMachine::TearDown();
    }

    // The program's picture in video memory and, after the display has settled, in the frontend.
    void ExpectPicture(const Case &c) {
        Run(kProgramSeg, c.program, c.entry_ax);
        const uint32_t bytes_per_pixel = c.bpp == 8 ? 1 : c.bpp == 32 ? 4 : 2;
        const uint32_t frame_bytes = c.width * c.height * bytes_per_pixel;
        uint32_t wrong = 0, first_wrong = 0;
        for (uint32_t o = 0; o < frame_bytes; ++o)
            if (vga.vram[o] != PictureByte(o) && wrong++ == 0) first_wrong = o;
        EXPECT_EQ(wrong, 0u) << "video memory differs first at byte " << first_wrong;

        Run(kIdleSeg, "svga_idle", 300);
        EXPECT_EQ(vga.draw.width, c.width);
        EXPECT_EQ(vga.draw.height, c.height);
        EXPECT_EQ(vga.draw.bpp, c.bpp);
        const double fps = (c.dot_clock / 8) / (static_cast<double>(c.h_total) * c.v_total);
        EXPECT_NEAR(render.src.fps, fps, 0.01) << "frame rate from the chip's dot clock";
        ASSERT_EQ(presented_width, c.width);
        ASSERT_EQ(presented_height, c.height);
        ASSERT_EQ(presented.size(), c.width * c.height);
        wrong = 0;
        std::string first;
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t x = 0; x < c.width; ++x) {
                const uint32_t expected = ExpectedColor(c.bpp, (y * c.width + x) * bytes_per_pixel);
                const uint32_t got = presented[y * c.width + x];
                if (got != expected && wrong++ == 0)
                    first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(got) + " expected " +
                            std::to_string(expected);
            }
        EXPECT_EQ(wrong, 0u) << "frontend picture differs first at " << first;
    }

    uint32_t bios_ = 0;
    bool built_ = false;
};

class SvgaGuest : public SvgaFrontend, public ::testing::WithParamInterface<Case> {};

TEST_P(SvgaGuest, PictureReachesTheFrontend) {
    Build(GetParam().chip);
    ExpectPicture(GetParam());
}

// The host's own drawing of what svga_accel does on the 800 x 600 x 8 picture.
class HostCanvas {
public:
    HostCanvas() : px_(800 * 600) {
        for (uint32_t o = 0; o < px_.size(); ++o) px_[o] = PictureByte(o);
    }
    uint8_t &at(uint32_t x, uint32_t y) { return px_[y * 800 + x]; }
    void Copy(uint32_t sx, uint32_t sy, uint32_t dx, uint32_t dy, uint32_t w, uint32_t h) {
        std::vector<uint8_t> tmp;
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c) tmp.push_back(at(sx + c, sy + r));
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c) at(dx + c, dy + r) = tmp[r * w + c];
    }
    // A line from (x0, y0) by (dx, dy): the pixel nearest the ideal line on every major step,
    // halves rounded towards the start.
    void Line(int x0, int y0, int dx, int dy, uint8_t colour, int left = 0, int top = 0, int right = 4095, int bottom = 4095) {
        const int adx = std::abs(dx), ady = std::abs(dy);
        const int major = std::max(adx, ady), minor = std::min(adx, ady);
        for (int i = 0; i <= major; ++i) {
            const int across = major ? (2 * i * minor + major - 1) / (2 * major) : 0;
            const int along = i;
            const int x = x0 + (dx < 0 ? -1 : 1) * (ady > adx ? across : along);
            const int y = y0 + (dy < 0 ? -1 : 1) * (ady > adx ? along : across);
            if (x >= left && x <= right && y >= top && y <= bottom) at(x, y) = colour;
        }
    }
    const std::vector<uint8_t> &pixels() const { return px_; }

private:
    std::vector<uint8_t> px_;
};

TEST_F(SvgaFrontend, AcceleratorDrawsLikeTheHost) {
    Build(SVGA_CHIP_S3_TRIO64);
    Run(kProgramSeg, "svga_s3", 0);
    Run(kIdleSeg + 0x1000, "svga_accel", 0);
    HostCanvas h;
    h.Copy(20, 30, 50, 40, 120, 60);
    h.Copy(300, 200, 290, 195, 100, 50);
    const int lines[][3] = {{90, 20, 1},   {70, 60, 2},   {30, 90, 3},  {-10, 80, 4}, {-80, 40, 5},  {-90, -5, 6},
                            {-40, -80, 7}, {25, -90, 8}, {60, 30, 9}, {0, 50, 10},  {50, 0, 11},  {-33, -33, 12}};
    for (const auto &l : lines) h.Line(200, 300, l[0], l[1], static_cast<uint8_t>(l[2]));
    const int clipped[][3] = {{100, 7, 21},  {60, 90, 22},   {-45, 100, 23}, {-100, 36, 24},
                              {-70, -70, 25}, {-20, -100, 26}, {40, -100, 27}, {100, -50, 28}};
    for (const auto &l : clipped) h.Line(420, 300, l[0], l[1], static_cast<uint8_t>(l[2]), 380, 260, 460, 330);
    for (uint32_t i = 0; i < 128; ++i) h.at(600 + i % 16, 400 + i / 16) = static_cast<uint8_t>(i * 37 + 11);
    const uint16_t mono[4] = {0xA5C3, 0xFF00, 0x1234, 0x8001};
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            // Low byte first, each from its top bit.
            const uint32_t bit = x < 8 ? 7 - x : 15 - (x - 8);
            h.at(620 + x, 420 + y) = (mono[y] >> bit) & 1 ? 0xE0 : 0x1C;
        }
    for (uint32_t y = 500; y < 520; ++y)
        for (uint32_t x = 700; x < 740; ++x) h.at(x, y) = 0xC3;

    uint32_t wrong = 0;
    std::string first;
    for (uint32_t o = 0; o < 800 * 600; ++o)
        if (vga.vram[o] != h.pixels()[o] && wrong++ == 0)
            first = "(" + std::to_string(o % 800) + ", " + std::to_string(o / 800) + "): " + std::to_string(vga.vram[o]) +
                    " expected " + std::to_string(h.pixels()[o]);
    EXPECT_EQ(wrong, 0u) << "first at " << first;
    for (uint32_t o = 800 * 600; o < vga.vram_size; ++o)
        if (vga.vram[o] != 0) {
            ADD_FAILURE() << "drawn outside the screen at " << o;
            break;
        }
    Run(kIdleSeg, "svga_idle", 100);
    ASSERT_EQ(presented.size(), 800u * 600u);
    wrong = 0;
    for (uint32_t o = 0; o < 800 * 600; ++o)
        if (presented[o] != PaletteColor(h.pixels()[o])) ++wrong;
    EXPECT_EQ(wrong, 0u) << "the frontend shows the drawing";
}

TEST_F(SvgaFrontend, HardwareCursorOverThePicture) {
    // 64 x 64 at (100, 50); its 16-pixel columns show the background colour, the foreground
    // colour, the screen and the inverted screen.
    Build(SVGA_CHIP_S3_TRIO64);
    Run(kProgramSeg, "svga_s3", 0);
    Run(kIdleSeg + 0x1000, "svga_cursor", 0);
    EXPECT_TRUE(svga.hardware_cursor_active());
    Run(kIdleSeg, "svga_idle", 100);
    ASSERT_EQ(presented.size(), 800u * 600u);
    uint32_t wrong = 0;
    std::string first;
    for (uint32_t y = 0; y < 600; ++y)
        for (uint32_t x = 0; x < 800; ++x) {
            uint32_t index = PictureByte(y * 800 + x);
            if (y >= 50 && y < 114 && x >= 100 && x < 164) {
                switch ((x - 100) / 16) {
                case 0: index = 0x0F; break;
                case 1: index = 0xF0; break;
                case 2: break;
                default: index ^= 0xFF; break;
                }
            }
            if (presented[y * 800 + x] != PaletteColor(index) && wrong++ == 0)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
    EXPECT_EQ(wrong, 0u) << "first at " << first;
}

// Random values into every extension register of the chip and every accelerator port, with
// the machine running in between: the frames keep coming, nothing reaches outside its buffers
// (the sanitizer build watches), and a mode set afterwards shows its picture exactly.
TEST_F(SvgaFrontend, RandomRegistersKeepFramesComing) {
    static const uint16_t kAccelPorts[] = {0x82E8, 0x86E8, 0x8AE8, 0x8EE8, 0x92E8, 0x96E8, 0x9AE8, 0xA2E8, 0xA6E8,
                                           0xAAE8, 0xAEE8, 0xB6E8, 0xBAE8, 0xBEE8, 0xE2E8, 0x9AE9, 0xE2EA};
    const Case modes[] = {{"S3", SVGA_CHIP_S3_TRIO64, "svga_s3", 0, 800, 600, 8, 25175000, 132, 628},
                          {"ET4000", SVGA_CHIP_ET4000, "svga_tseng", 0, 800, 600, 8, 39900000, 132, 628},
                          {"ET3000", SVGA_CHIP_ET3000, "svga_tseng", 2, 800, 600, 8, 39900000, 132, 628},
                          {"PVGA1A", SVGA_CHIP_PVGA1A, "svga_paradise", 0, 800, 600, 8, 25175000, 132, 628}};
    for (const Case &c : modes) {
        SCOPED_TRACE(c.name);
        Build(c.chip);
        Run(kProgramSeg, c.program, c.entry_ax);
        std::mt19937 rng(2024);
        uint32_t frames = 0;
        video_cb = [](const void *, unsigned, unsigned, size_t) { ++*frame_counter; };
        frame_counter = &frames;
        for (int round = 0; round < 40; ++round) {
            for (int i = 0; i < 24; ++i) {
                const uint8_t v = static_cast<uint8_t>(rng());
                switch (rng() % 7) {
                case 0: IO_WriteB(0x3D4, static_cast<uint8_t>(0x19 + rng() % 0xE7)); IO_WriteB(0x3D5, v); break;
                case 1: IO_WriteB(0x3C4, static_cast<uint8_t>(0x05 + rng() % 0x20)); IO_WriteB(0x3C5, v); break;
                case 2: IO_WriteB(0x3CE, static_cast<uint8_t>(0x09 + rng() % 0x07)); IO_WriteB(0x3CF, v); break;
                case 3:
                    IO_ReadB(0x3DA);
                    IO_WriteB(0x3C0, static_cast<uint8_t>(0x35 + rng() % 0x0B));
                    IO_WriteB(0x3C0, v);
                    break;
                case 4: IO_WriteB(0x3CD, v); break;
                case 5: IO_WriteW(kAccelPorts[rng() % (sizeof(kAccelPorts) / 2)], static_cast<uint16_t>(rng())); break;
                default: IO_WriteD(kAccelPorts[rng() % (sizeof(kAccelPorts) / 2)], rng()); break;
                }
            }
            // Unlock the Paradise and S3 extensions now and then so their registers take values.
            if (round % 8 == 0) {
                IO_WriteB(0x3CE, 0x0F);
                IO_WriteB(0x3CF, 0x05);
                IO_WriteB(0x3D4, 0x38);
                IO_WriteB(0x3D5, 0x48);
                IO_WriteB(0x3C4, 0x08);
                IO_WriteB(0x3C5, 0x06);
            }
            Run(kIdleSeg, "svga_idle", 10);
        }
        EXPECT_GT(frames, 0u) << "the frontend heard from the machine";
        frame_counter = nullptr;
        video_cb = CaptureFrame;
        ExpectPicture(c);
        TearDown();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SvgaGuest,
    ::testing::Values(Case{"S3_800x600x8_banks", SVGA_CHIP_S3_TRIO64, "svga_s3", 0, 800, 600, 8, 25175000, 132, 628},
                      Case{"S3_1024x768x8_linear", SVGA_CHIP_S3_TRIO64, "svga_s3", 1, 1024, 768, 8, 25175000, 168, 806},
                      Case{"S3_640x480x15_banks", SVGA_CHIP_S3_TRIO64, "svga_s3", 2, 640, 480, 15, 50113000, 200, 525},
                      Case{"S3_640x480x16_linear", SVGA_CHIP_S3_TRIO64, "svga_s3", 3, 640, 480, 16, 50113000, 200, 525},
                      Case{"S3_640x480x32_banks", SVGA_CHIP_S3_TRIO64, "svga_s3", 4, 640, 480, 32, 25175000, 100, 525},
                      // The Tseng BIOS step fits the clock to the mode: 39.9 and 64.9 MHz.
                      Case{"ET4000_800x600x8", SVGA_CHIP_ET4000, "svga_tseng", 0, 800, 600, 8, 39900000, 132, 628},
                      Case{"ET4000_1024x768x8", SVGA_CHIP_ET4000, "svga_tseng", 1, 1024, 768, 8, 64900000, 168, 806},
                      Case{"ET3000_800x600x8", SVGA_CHIP_ET3000, "svga_tseng", 2, 800, 600, 8, 39900000, 132, 628},
                      Case{"PVGA1A_800x600x8", SVGA_CHIP_PVGA1A, "svga_paradise", 0, 800, 600, 8, 25175000, 132, 628}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
