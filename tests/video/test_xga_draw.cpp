// The accelerator's drawing engine on a plain memory buffer: every drawing is checked against the
// same drawing done here in host memory, pixel for pixel over the whole buffer, and nothing may
// touch the guard bytes past the end of video memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "video/vga_xga.h"

namespace {

// Drives the drawing functions by filling the global xga register block by hand and calling one
// function on a Canvas, whose surface points at plain memory. The test then draws the same picture
// in the Canvas's model with simple host loops, and Compare reports the first byte that differs.
// Since xga is shared, registers are reset before a test and at the start of each table case; only
// after that may scissors, positions and counts be set. Several tests also check where the
// position registers end up. The random test predicts no picture and looks only at the guard
// bytes.
constexpr uint32_t kGuard = 4096;
constexpr uint8_t kGuardByte = 0xC5;

// Command words: code in bits 13-15, bit 0 write, bit 4 draw, bit 5 x+, bit 6 y major, bit 7 y+.
constexpr uint32_t kCmdLine = 0x2000, kCmdRect = 0x4000, kCmdBlit = 0xC000, kCmdPattern = 0xE000;
// kDraw holds both the write bit and the draw bit, so a plain fill to the right and down is 0x4000
// | 0x0011 | 0x0020 | 0x0080 = 0x40B1. With kVector set, bits 5-7 are used as one direction number
// instead of three separate flags.
constexpr uint32_t kDraw = 0x0011, kXPos = 0x0020, kYMajor = 0x0040, kYPos = 0x0080, kVector = 0x0008;
// The low four bits pick the function, and 7 yields the source unchanged. Bits 5-6 pick the
// source: 0 is the background colour, 1 the foreground colour and 3 video memory.
constexpr uint16_t kMixFore = 0x27, kMixBack = 0x07, kMixVideo = 0x67;  // function S from each source

// Clearing alone would leave the right and bottom scissors at 0, and as both edges are inclusive
// only pixel (0, 0) could be drawn. Opening them to 0xFFF lets the whole 12-bit range through.
void ResetXga() {
    xga = XGA_State{};
    xga.scissor_right = xga.scissor_bottom = 0xFFF;
}

// An unknown format, such as the 0 used by some tests, counts as 4 bytes here, so offsets can
// still be worked out and Compare has a nonzero divisor.
uint32_t BytesPerPixel(uint32_t format) {
    switch (format) {
    case XGA_FORMAT_8: return 1;
    case XGA_FORMAT_15:
    case XGA_FORMAT_16: return 2;
    default: return 4;
    }
}

// The bits of a colour that reach memory: 0x1234A7 in an 8-bit format is stored as 0xA7, and
// 0xFFFF in the 15-bit format as 0x7FFF.
uint32_t StoreMask(uint32_t format) {
    switch (format) {
    case XGA_FORMAT_8: return 0xFF;
    case XGA_FORMAT_15: return 0x7FFF;
    case XGA_FORMAT_16: return 0xFFFF;
    default: return 0xFFFFFFFFu;
    }
}

// Video memory with guard bytes behind it, and the host model of the same picture.
struct Canvas {
    // The surface keeps a raw pointer into mem but is told only about the first size bytes, so the
    // guard lies directly behind what the engine may use. A copied Canvas would still point at the
    // old buffer, and mem must not be reallocated while the surface is in use.
    Canvas(uint32_t width, uint32_t format, uint32_t size) : mem(size + kGuard, 0), model(size, 0) {
        for (uint32_t i = size; i < size + kGuard; ++i) mem[i] = kGuardByte;
        surface = {mem.data(), size, width, format};
    }
    uint32_t bpp() const { return BytesPerPixel(surface.format); }
    // An x past the width is not cut off but runs on into the next row: at width 64 in 8-bit, (66,
    // 1) is byte 130, the same as (2, 2). The arithmetic is unsigned, so a coordinate below 0
    // wraps, and x = -1 in row 1 lands on byte 63. Callers that can go negative test the scissors
    // first.
    uint32_t Offset(uint32_t x, uint32_t y) const { return (y * surface.width + x) * bpp(); }
    uint32_t Model(uint32_t x, uint32_t y) const {
        const uint32_t o = Offset(x, y);
        uint32_t v = 0;
        // Pixels past the end read as 0. Testing the first byte covers the whole pixel because
        // offsets and buffer sizes are both multiples of the pixel size.
        if (o < model.size())
            for (uint32_t i = 0; i < bpp(); ++i) v |= static_cast<uint32_t>(model[o + i]) << (8 * i);
        return v;
    }
    void SetModel(uint32_t x, uint32_t y, uint32_t v) {
        const uint32_t o = Offset(x, y);
        // A write past the end is dropped without error, which is also what the engine is expected
        // to do with such pixels.
        if (o >= model.size()) return;
        v &= StoreMask(surface.format);
        for (uint32_t i = 0; i < bpp(); ++i) model[o + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    // Fills both with the same noise.
    void Noise(uint32_t seed) {
        std::mt19937 rng(seed);
        for (uint32_t i = 0; i < model.size(); ++i) mem[i] = model[i] = static_cast<uint8_t>(rng());
        // Each odd byte is the upper half of a little-endian pixel, so clearing its top bit clears
        // bit 15. That keeps the starting picture within what SetModel can store for this format.
        if (surface.format == XGA_FORMAT_15)
            for (uint32_t i = 1; i < model.size(); i += 2) mem[i] = model[i] &= 0x7F;
    }
    // Empty when the buffer matches the model; else the first differing pixel.
    std::string Compare() const {
        // The guard is checked before the picture, so a write past the end is named as such even
        // when pixels differ too.
        for (uint32_t i = surface.vram_size; i < mem.size(); ++i)
            if (mem[i] != kGuardByte) return "guard byte " + std::to_string(i - surface.vram_size) + " written";
        for (uint32_t i = 0; i < model.size(); ++i)
            if (mem[i] != model[i]) {
                // Turns a byte index back into a position: at width 320 in 32-bit, byte 1285 is
                // byte 1 of pixel 321, which is (1, 1). This needs a nonzero width.
                const uint32_t pixel = i / bpp();
                return "pixel (" + std::to_string(pixel % surface.width) + ", " + std::to_string(pixel / surface.width) +
                       ") byte " + std::to_string(i % bpp()) + ": " + std::to_string(mem[i]) + " expected " +
                       std::to_string(model[i]);
            }
        return "";
    }
    std::vector<uint8_t> mem;
    std::vector<uint8_t> model;
    XGA_Surface surface;
};

// Both edges are inclusive, and left greater than right lets nothing through. A negative
// coordinate arrives as a huge unsigned value and fails the right or bottom test. The result
// depends on the current xga registers, so set the scissors before building the model.
bool InScissors(uint32_t x, uint32_t y) {
    return x >= xga.scissor_left && x <= xga.scissor_right && y >= xga.scissor_top && y <= xga.scissor_bottom;
}

class XgaDraw : public ::testing::Test {
protected:
    void SetUp() override { ResetXga(); }
};

TEST_F(XgaDraw, MixFunctions) {
    // Between them the two values contain all four pairings of a source bit with a destination
    // bit, so no two of the sixteen functions can give the same result and a swapped entry shows
    // up.
    const uint32_t s = 0x0F0F3C3Cu, d = 0x00FFA5A5u;
    const uint32_t expected[16] = {~d, 0, 0xFFFFFFFFu, d, ~s, s ^ d, ~(s ^ d), s,
                                   ~(s & d), ~s | d, s | ~d, s | d, s & d, s & ~d, ~s & d, ~(s | d)};
    for (uint32_t code = 0; code < 16; ++code) {
        EXPECT_EQ(XGA_GetMixResult(code, s, d), expected[code]) << "mix code " << code;
        EXPECT_EQ(XGA_GetMixResult(0x60 | code, s, d), expected[code]) << "source bits ignored, code " << code;
    }
}

TEST_F(XgaDraw, RectangleFillInEveryFormat) {
    struct Case {
        const char *name;
        uint32_t format;
        uint32_t color;
        uint16_t mix;
        uint32_t command;
        uint16_t x, y, w, h;
    };
    const Case cases[] = {
        {"8-bit, right and down", XGA_FORMAT_8, 0x1234A7, kMixFore, kCmdRect | kDraw | kXPos | kYPos, 10, 5, 33, 17},
        {"8-bit, left and up", XGA_FORMAT_8, 0x42, kMixFore, kCmdRect | kDraw, 60, 40, 20, 12},
        {"15-bit keeps bit 15 clear", XGA_FORMAT_15, 0xFFFF, kMixFore, kCmdRect | kDraw | kXPos | kYPos, 3, 3, 50, 9},
        {"16-bit, xor with the picture", XGA_FORMAT_16, 0xF0F0, 0x25, kCmdRect | kDraw | kXPos | kYPos, 100, 20, 40, 30},
        {"32-bit from the background colour", XGA_FORMAT_32, 0xDEADBEEF, kMixBack, kCmdRect | kDraw | kXPos, 7, 50, 64, 8},
        {"32-bit invert", XGA_FORMAT_32, 0, 0x00, kCmdRect | kDraw | kXPos | kYPos, 0, 0, 1, 1},
    };
    for (const Case &c : cases) {
        ResetXga();
        Canvas cv(320, c.format, 320 * 100 * 4);
        cv.Noise(7);
        // Both colours are set alike, so the model needs no knowledge of which register the source
        // bits of the mix select.
        xga.fore_color = xga.back_color = c.color;
        xga.fore_mix = c.mix;
        xga.cur_x = c.x;
        xga.cur_y = c.y;
        // The count registers hold one less than the size: a width of 33 is stored as 32, and a 1
        // x 1 rectangle has both counts at 0.
        xga.major_count = c.w - 1;
        xga.minor_count = c.h - 1;
        XGA_DrawRectangle(cv.surface, c.command);
        const int sx = (c.command & kXPos) ? 1 : -1, sy = (c.command & kYPos) ? 1 : -1;
        for (int r = 0; r < c.h; ++r)
            for (int col = 0; col < c.w; ++col) {
                const uint32_t x = c.x + sx * col, y = c.y + sy * r;
                // The old pixel is read from the model because functions such as xor and invert
                // depend on it. Each pixel is visited once, so the loop order does not affect the
                // result.
                cv.SetModel(x, y, XGA_GetMixResult(c.mix, c.color, cv.Model(x, y)));
            }
        EXPECT_EQ(cv.Compare(), "") << c.name;
        // The position ends one step past the last pixel on both axes. The 20 x 12 rectangle going
        // left and up from (60, 40) ends at (40, 28).
        EXPECT_EQ(xga.cur_x, static_cast<uint16_t>(c.x + sx * c.w)) << c.name;
        EXPECT_EQ(xga.cur_y, static_cast<uint16_t>(c.y + sy * c.h)) << c.name;
    }
}

TEST_F(XgaDraw, WriteGateScissorsAndUnknownFormat) {
    struct Case {
        const char *name;
        uint32_t format;
        uint32_t command;
        uint16_t left, top, right, bottom;
    };
    const Case cases[] = {
        {"draw bit clear", XGA_FORMAT_8, kCmdRect | 0x0001 | kXPos | kYPos, 0, 0, 0xFFF, 0xFFF},
        {"write bit clear", XGA_FORMAT_8, kCmdRect | 0x0010 | kXPos | kYPos, 0, 0, 0xFFF, 0xFFF},
        {"format not set", 0, kCmdRect | kDraw | kXPos | kYPos, 0, 0, 0xFFF, 0xFFF},
        {"scissors", XGA_FORMAT_16, kCmdRect | kDraw | kXPos | kYPos, 20, 15, 29, 18},
        {"empty scissors", XGA_FORMAT_32, kCmdRect | kDraw | kXPos | kYPos, 30, 0, 29, 0xFFF},
    };
    for (const Case &c : cases) {
        ResetXga();
        Canvas cv(64, c.format, 64 * 64 * 4);
        cv.Noise(3);
        xga.scissor_left = c.left;
        xga.scissor_top = c.top;
        xga.scissor_right = c.right;
        xga.scissor_bottom = c.bottom;
        xga.fore_color = 0x55AA55AA;
        xga.fore_mix = kMixFore;
        xga.cur_x = 10;
        xga.cur_y = 10;
        xga.major_count = 39;
        xga.minor_count = 19;
        XGA_DrawRectangle(cv.surface, c.command);
        // Drawing needs the write bit and the draw bit together as well as a known format; one bit
        // alone leaves the picture untouched.
        const bool open = (c.command & 0x11) == 0x11 && c.format != 0;
        // The rectangle covers columns 10-49 and rows 10-29. In the scissors case only columns
        // 20-29 of rows 15-18 change, 40 pixels in all.
        if (open && c.format)
            for (uint32_t y = 10; y < 30; ++y)
                for (uint32_t x = 10; x < 50; ++x)
                    if (InScissors(x, y)) cv.SetModel(x, y, 0x55AA55AA);
        EXPECT_EQ(cv.Compare(), "") << c.name;
        EXPECT_EQ(xga.cur_x, 50) << c.name << ": the positions move even when nothing is drawn";
        EXPECT_EQ(xga.cur_y, 30) << c.name;
    }
}

TEST_F(XgaDraw, NothingPastTheEndOfVideoMemory) {
    // Rectangles that run off the end of memory, wrap below 0 or span the whole 12-bit range.
    struct Case {
        const char *name;
        uint32_t format;
        uint32_t command;
        uint16_t x, y, w, h;
    };
    const Case cases[] = {
        {"off the bottom, 8-bit", XGA_FORMAT_8, kCmdRect | kDraw | kXPos | kYPos, 0, 60, 64, 10},
        {"off the bottom, 32-bit", XGA_FORMAT_32, kCmdRect | kDraw | kXPos | kYPos, 30, 62, 4096, 4},
        {"wrapping below 0", XGA_FORMAT_16, kCmdRect | kDraw, 2, 2, 10, 10},
        {"whole range", XGA_FORMAT_32, kCmdRect | kDraw | kXPos | kYPos, 0xFFF, 0xFFF, 4096, 4096},
    };
    for (const Case &c : cases) {
        ResetXga();
        // The size is exactly 64 rows at the pixel size in use, so the first byte past row 63 is
        // already a guard byte.
        Canvas cv(64, c.format, 64 * 64 * BytesPerPixel(c.format));
        xga.fore_color = 0xFFFFFFFF;
        xga.fore_mix = kMixFore;
        xga.cur_x = c.x;
        xga.cur_y = c.y;
        xga.major_count = c.w - 1;
        xga.minor_count = c.h - 1;
        XGA_DrawRectangle(cv.surface, c.command);
        const int sx = (c.command & kXPos) ? 1 : -1, sy = (c.command & kYPos) ? 1 : -1;
        for (int r = 0; r < c.h; ++r)
            for (int col = 0; col < c.w; ++col) {
                const uint32_t x = c.x + sx * col, y = c.y + sy * r;
                // The scissors stop coordinates outside 0-4095, and SetModel drops offsets past
                // the end. Starting at (2, 2) and going left and up, only the 3 x 3 block at the
                // origin survives. The 4096-wide rectangle from (30, 62) starts at pixel 3998 and
                // fills memory up to pixel 4095.
                if (InScissors(x, y)) cv.SetModel(x, y, 0xFFFFFFFF);
            }
        EXPECT_EQ(cv.Compare(), "") << c.name;
    }
}

// Host copy of a rectangle through a temporary: what an overlapping copy in the right direction
// must give.
void ModelCopy(Canvas &cv, uint32_t sx, uint32_t sy, uint32_t dx, uint32_t dy, uint32_t w, uint32_t h) {
    std::vector<uint32_t> tmp(w * h);
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) tmp[r * w + c] = cv.Model(sx + c, sy + r);
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) cv.SetModel(dx + c, dy + r, tmp[r * w + c]);
}

TEST_F(XgaDraw, BlitOverlappingInBothDirections) {
    // (src, dst) rectangles of 40 x 25 that overlap; the command walks from the corner that keeps
    // the copy correct, as a driver chooses it.
    struct Case {
        const char *name;
        uint32_t format;
        int sx, sy, dx, dy;
    };
    const Case cases[] = {
        {"right by 3", XGA_FORMAT_8, 10, 10, 13, 10},
        {"left by 5", XGA_FORMAT_8, 20, 10, 15, 10},
        {"down by 2", XGA_FORMAT_16, 10, 10, 10, 12},
        {"up by 7", XGA_FORMAT_16, 10, 20, 10, 13},
        {"down and right", XGA_FORMAT_32, 5, 5, 9, 8},
        {"up and left", XGA_FORMAT_32, 9, 8, 5, 5},
        {"down and left", XGA_FORMAT_8, 30, 5, 22, 9},
    };
    const uint32_t w = 40, h = 25;
    for (const Case &c : cases) {
        ResetXga();
        Canvas cv(80, c.format, 80 * 60 * 4);
        cv.Noise(11);
        // An axis with no shift counts as not right or not down and is walked forwards. The axes
        // are chosen separately, so "down and left" walks rows from the bottom but columns from
        // the left.
        const bool right = c.dx > c.sx, down = c.dy > c.sy;
        uint32_t command = kCmdBlit | kDraw;
        if (!right) command |= kXPos;
        if (!down) command |= kYPos;
        // Walking backwards starts at the far corner.
        xga.cur_x = static_cast<uint16_t>(right ? c.sx + w - 1 : c.sx);
        // For "right by 3" the source spans columns 10-49, so the copy starts at source column 49
        // and destination column 52 and walks left, reading each pixel before it is overwritten.
        xga.dest_x = static_cast<uint16_t>(right ? c.dx + w - 1 : c.dx);
        xga.cur_y = static_cast<uint16_t>(down ? c.sy + h - 1 : c.sy);
        xga.dest_y = static_cast<uint16_t>(down ? c.dy + h - 1 : c.dy);
        xga.major_count = w - 1;
        xga.minor_count = h - 1;
        xga.fore_mix = kMixVideo;
        // Taken before the call because a copy must leave the position alone, unlike a rectangle
        // fill, which moves it.
        const uint16_t cx = xga.cur_x, cy = xga.cur_y;
        XGA_BlitRect(cv.surface, command);
        ModelCopy(cv, c.sx, c.sy, c.dx, c.dy, w, h);
        EXPECT_EQ(cv.Compare(), "") << c.name;
        EXPECT_EQ(xga.cur_x, cx) << c.name << ": a copy changes no register";
        EXPECT_EQ(xga.cur_y, cy) << c.name;
    }
}

TEST_F(XgaDraw, BlitInTheWrongDirectionRepeatsThePicture) {
    // Copying right by 4 while walking left to right reads pixels already written: each row
    // becomes its first four pixels over and over, as the hardware's pixel order gives.
    Canvas cv(64, XGA_FORMAT_8, 64 * 16);
    cv.Noise(5);
    xga.cur_x = 0;
    xga.cur_y = 0;
    xga.dest_x = 4;
    xga.dest_y = 0;
    xga.major_count = 31;
    xga.minor_count = 3;
    xga.fore_mix = kMixVideo;
    XGA_BlitRect(cv.surface, kCmdBlit | kDraw | kXPos | kYPos);
    // The model must also go in ascending x: column 8 reads column 4, which by then already holds
    // the value of column 0.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 4; x < 36; ++x) cv.SetModel(x, y, cv.Model(x - 4, y));
    EXPECT_EQ(cv.Compare(), "");
}

TEST_F(XgaDraw, BlitSelectingTheMixByTheSourcePixel) {
    // Source pixels equal to the foreground colour are replaced by the foreground mix result, the
    // others are copied unchanged.
    Canvas cv(32, XGA_FORMAT_8, 32 * 32);
    // Columns 0, 3 and 6 hold the foreground colour and the rest hold their own column number, so
    // both outcomes occur within one row.
    for (uint32_t x = 0; x < 8; ++x) cv.SetModel(x, 0, x % 3 == 0 ? 0x11 : x);
    // Copies the prepared model into video memory. This shrinks mem to the model's size, so the
    // guard bytes have to be appended again before Compare can check them.
    cv.mem.assign(cv.model.begin(), cv.model.end());
    cv.mem.resize(32 * 32 + kGuard, kGuardByte);
    xga.pixel_control = 0xC0;
    xga.fore_color = 0x11;
    xga.back_color = 0xEE;
    xga.fore_mix = 0x02;  // all ones
    // Function 1 would give 0, yet the expected row keeps the source values, so a back mix wrongly
    // applied to the unmatched pixels would show. The minor count is still 0 from the reset, so a
    // single row is copied.
    xga.back_mix = 0x01;
    xga.dest_y = 4;
    xga.major_count = 7;
    XGA_BlitRect(cv.surface, kCmdBlit | kDraw | kXPos | kYPos);
    for (uint32_t x = 0; x < 8; ++x) cv.SetModel(x, 4, x % 3 == 0 ? 0xFF : x);
    EXPECT_EQ(cv.Compare(), "");
}

TEST_F(XgaDraw, PatternFillTilesAnEightByEightPattern) {
    struct Case {
        const char *name;
        uint32_t format;
        uint16_t pixel_control;
    };
    const Case cases[] = {
        {"colour pattern, 8-bit", XGA_FORMAT_8, 0x00},
        {"colour pattern, 32-bit", XGA_FORMAT_32, 0x00},
        {"mono pattern by the source pixel, 16-bit", XGA_FORMAT_16, 0xC0},
    };
    for (const Case &c : cases) {
        ResetXga();
        Canvas cv(128, c.format, 128 * 64 * 4);
        cv.Noise(21);
        const uint32_t px = 100, py = 2;  // the pattern in video memory
        // Cells are 0 where x * 8 + y is a multiple of 5, and otherwise hold a distinct value of
        // at most 64, which fits every format used. The zeros are what the mono case replaces, and
        // the distinct values expose a pattern read at the wrong offset.
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x) cv.SetModel(px + x, py + y, (x * 8 + y) % 5 == 0 ? 0 : x * 8 + y + 1);
        cv.mem.assign(cv.model.begin(), cv.model.end());
        cv.mem.resize(cv.model.size() + kGuard, kGuardByte);
        xga.pixel_control = c.pixel_control;
        xga.fore_mix = kMixVideo;
        // In the mono case a zero pattern pixel takes the back mix, here the foreground colour,
        // while a nonzero one takes the front mix and is copied.
        xga.back_mix = kMixFore;
        xga.fore_color = 0x4321;
        xga.cur_x = px;
        xga.cur_y = py;
        xga.dest_x = 13;  // column 13 reads pattern column 5
        xga.dest_y = 20;
        xga.major_count = 50;
        xga.minor_count = 20;
        XGA_DrawPattern(cv.surface, kCmdPattern | kDraw | kXPos | kYPos);
        for (uint32_t y = 20; y <= 40; ++y)
            for (uint32_t x = 13; x <= 63; ++x) {
                // The pattern is anchored to the screen position, not to the corner of the
                // rectangle: the first pixel (13, 20) reads cell (5, 4), which holds 45. The fill
                // stays clear of the pattern's own area, so the model can read it while writing.
                const uint32_t p = cv.Model(px + (x & 7), py + (y & 7));
                cv.SetModel(x, y, c.pixel_control && p == 0 ? 0x4321 : p);
            }
        EXPECT_EQ(cv.Compare(), "") << c.name;
    }
}

// The minor-axis offset of pixel i of a line with major length M and minor length m: the nearest
// integer to i * m / M, halves rounded down.
uint32_t IdealMinor(uint32_t i, uint32_t major, uint32_t minor) {
    // Adding major - 1 before dividing by 2 * major is what rounds halves down. With major 40 and
    // minor 20, i = 1 gives 79 / 80 = 0 for the exact value 0.5, and i = 3 gives 159 / 80 = 1 for
    // 1.5. A major length of 0 returns 0 rather than dividing by it.
    return major ? (2 * i * minor + major - 1) / (2 * major) : 0;
}

TEST_F(XgaDraw, BresenhamLinesInEveryOctantClipped) {
    // Lines from the centre to points all around, set up as a driver does: axial step 2m,
    // diagonal step 2(m - M), error term 2m - M.
    struct End {
        int x, y;
    };
    const End ends[] = {{40, 3},  {40, 17},  {17, 40},  {3, 40},   {-3, 40},  {-17, 40}, {-40, 17}, {-40, 3},
                        {-40, -3}, {-40, -17}, {-17, -40}, {-3, -40}, {3, -40},  {17, -40}, {40, -17}, {40, -3},
                        {30, 30}, {-30, 30}, {-30, -30}, {30, -30}, {25, 0}, {0, 25}, {-25, 0}, {0, -25},
                        // halves to round: the error term reaches exactly 0
                        {40, 20}, {-20, 40}, {-40, -20}, {20, -40}, {36, 6}, {-6, -36}};
    const uint32_t formats[] = {XGA_FORMAT_8, XGA_FORMAT_16, XGA_FORMAT_32};
    for (const uint32_t format : formats)
        for (const End &e : ends) {
            ResetXga();
            Canvas cv(128, format, 128 * 128 * 4);
            cv.Noise(format);
            const int x0 = 64, y0 = 64;
            // Clip to a window that cuts most lines.
            xga.scissor_left = 40;
            xga.scissor_right = 90;
            xga.scissor_top = 35;
            xga.scissor_bottom = 80;
            const uint32_t adx = std::abs(e.x), ady = std::abs(e.y);
            // An exact diagonal counts as x major, since only a strictly greater height switches
            // the axes.
            const bool y_major = ady > adx;
            const uint32_t major = y_major ? ady : adx, minor = y_major ? adx : ady;
            xga.cur_x = x0;
            xga.cur_y = y0;
            // The three terms are 14-bit two's complement values, so negative ones are masked. For
            // the line to (40, 3) the axial step is 6, the diagonal step -74 is stored as 0x3FB6
            // and the error term -34 as 0x3FDE.
            xga.dest_y = static_cast<uint16_t>(2 * minor) & 0x3FFF;
            xga.dest_x = static_cast<uint16_t>(2 * minor - 2 * major) & 0x3FFF;
            xga.error_term = static_cast<uint16_t>(2 * minor - major) & 0x3FFF;
            xga.major_count = static_cast<uint16_t>(major);
            xga.fore_color = 0xABCDEF12;
            xga.fore_mix = 0x25;  // xor: every pixel drawn exactly once
            uint32_t command = kCmdLine | kDraw;
            if (e.x >= 0) command |= kXPos;
            if (e.y >= 0) command |= kYPos;
            if (y_major) command |= kYMajor;
            XGA_DrawLineBresenham(cv.surface, command);
            const int sx = e.x >= 0 ? 1 : -1, sy = e.y >= 0 ? 1 : -1;
            // A major length of n draws n + 1 pixels, as both end points belong to the line.
            for (uint32_t i = 0; i <= major; ++i) {
                const int along = static_cast<int>(i), across = static_cast<int>(IdealMinor(i, major, minor));
                const uint32_t x = x0 + sx * (y_major ? across : along), y = y0 + sy * (y_major ? along : across);
                if (InScissors(x, y)) cv.SetModel(x, y, cv.Model(x, y) ^ 0xABCDEF12);
            }
            const std::string where = "line to (" + std::to_string(e.x) + ", " + std::to_string(e.y) + "), format " +
                                      std::to_string(format);
            EXPECT_EQ(cv.Compare(), "") << where;
            // The position ends one major step past the last pixel.
            const int last_across = static_cast<int>(IdealMinor(major + 1, major, minor));
            EXPECT_EQ(xga.cur_x, static_cast<uint16_t>(x0 + sx * (y_major ? last_across : static_cast<int>(major) + 1))) << where;
            EXPECT_EQ(xga.cur_y, static_cast<uint16_t>(y0 + sy * (y_major ? static_cast<int>(major) + 1 : last_across))) << where;
        }
}

TEST_F(XgaDraw, BresenhamWithoutDecrementEnds) {
    // A decrement of 0 or less never brings a positive error term down: such a line takes at most
    // one minor step per pixel.
    struct Case {
        const char *name;
        uint16_t diagonal, axial, error;
        uint32_t minor_steps;
    };
    const Case cases[] = {
        {"all zero: straight along the major axis", 0, 0, 0, 0},
        {"decrement 0, error positive", 6, 6, 5, 10},
        {"negative decrement", 100, 4, 1, 10},
        {"largest error, positive decrement", 0x3FFE, 0x1FFE, 0x1FFF, 10},
    };
    // In the last case the diagonal step is -2 as a 14-bit value, so ten steps bring the error
    // term from 8191 only down to 8171. It stays positive throughout, and each pixel takes a minor
    // step just as in the two cases before it.
    for (const Case &c : cases) {
        ResetXga();
        Canvas cv(64, XGA_FORMAT_8, 64 * 64);
        xga.dest_x = c.diagonal;
        xga.dest_y = c.axial;
        xga.error_term = c.error;
        xga.major_count = 9;
        xga.cur_x = 10;
        xga.cur_y = 10;
        xga.fore_color = 1;
        xga.fore_mix = kMixFore;
        XGA_DrawLineBresenham(cv.surface, kCmdLine | kDraw | kXPos | kYPos);
        EXPECT_EQ(xga.cur_x, 20) << c.name;
        if (c.minor_steps) { EXPECT_EQ(xga.cur_y, 10 + c.minor_steps) << c.name; }
        // The all-zero case has no step count to check, so its straight row of ten pixels is
        // compared instead.
        if (c.diagonal == 0 && c.axial == 0) {
            for (uint32_t x = 10; x < 20; ++x) cv.SetModel(x, 10, 1);
            EXPECT_EQ(cv.Compare(), "") << c.name;
        }
    }
}

TEST_F(XgaDraw, VectorLinesInEveryDirection) {
    // Directions go round in 45 degree steps starting at right. As y grows downwards, 1 is up and
    // right, 2 is straight up and 6 straight down.
    const int steps[8][2] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    for (uint32_t dir = 0; dir < 8; ++dir) {
        ResetXga();
        Canvas cv(64, XGA_FORMAT_16, 64 * 64 * 2);
        cv.Noise(dir);
        // The line going right starts at column 30 and covers 20 pixels, of which columns 30-40
        // are drawn.
        xga.scissor_right = 40;  // clips the lines going right
        xga.cur_x = 30;
        xga.cur_y = 30;
        xga.major_count = 19;
        xga.fore_color = 0x7E57;
        xga.fore_mix = kMixFore;
        XGA_DrawLineVector(cv.surface, kCmdLine | kVector | kDraw | (dir << 5));
        for (int i = 0; i < 20; ++i) {
            const uint32_t x = 30 + steps[dir][0] * i, y = 30 + steps[dir][1] * i;
            if (InScissors(x, y)) cv.SetModel(x, y, 0x7E57);
        }
        EXPECT_EQ(cv.Compare(), "") << "direction " << dir;
        // The expected x is one less than twenty steps from the start, whichever way the line
        // goes, while y is exactly twenty steps on. Direction 0 ends at x = 49, direction 4 at 9,
        // and direction 2 at x = 29, y = 10.
        EXPECT_EQ(xga.cur_x, static_cast<uint16_t>(30 + steps[dir][0] * 20 - 1)) << "direction " << dir;
        EXPECT_EQ(xga.cur_y, static_cast<uint16_t>(30 + steps[dir][1] * 20)) << "direction " << dir;
    }
}

TEST_F(XgaDraw, RandomRegistersStayInsideVideoMemory) {
    // Any register values and any command: every operation ends and touches nothing past the
    // end of video memory (the sanitizer build watches the buffer too).
    std::mt19937 rng(1234);
    const uint32_t formats[] = {0, XGA_FORMAT_8, XGA_FORMAT_15, XGA_FORMAT_16, XGA_FORMAT_32, 9};
    const uint32_t widths[] = {0, 640, 800, 1024, 1152, 1280};
    // The registers are not reset between rounds. Those set below get new values each time, but
    // the transfer state left by one round is still there in the next. The fixed seed keeps a run
    // repeatable with the same build.
    for (int round = 0; round < 300; ++round) {
        Canvas cv(widths[rng() % 6], formats[rng() % 6], (1 + rng() % 4) * 65536);
        xga.scissor_left = rng() & 0xFFF;
        xga.scissor_top = rng() & 0xFFF;
        xga.scissor_right = (rng() & 1) ? 0xFFF : rng() & 0xFFF;
        xga.scissor_bottom = (rng() & 1) ? 0xFFF : rng() & 0xFFF;
        xga.fore_color = rng();
        xga.back_color = rng();
        xga.fore_mix = rng() & 0x7F;
        xga.back_mix = rng() & 0x7F;
        xga.cur_x = rng() & 0xFFF;
        xga.cur_y = rng() & 0xFFF;
        xga.dest_x = rng() & 0x3FFF;
        xga.dest_y = rng() & 0x3FFF;
        xga.error_term = rng() & 0x3FFF;
        // At most 64 rows, which bounds a rectangle to 64 x 4096 pixels per round.
        xga.minor_count = rng() & 0x3F;
        xga.major_count = rng() & 0xFFF;
        xga.pixel_control = rng() & 0xC0;
        const uint32_t command = rng() & 0xFFFF;
        switch (rng() % 6) {
        case 0: XGA_DrawLineVector(cv.surface, command); break;
        case 1: XGA_DrawLineBresenham(cv.surface, command); break;
        case 2: XGA_DrawRectangle(cv.surface, command); break;
        case 3: XGA_BlitRect(cv.surface, command); break;
        case 4: XGA_DrawPattern(cv.surface, command); break;
        default:
            // The transfer is set up directly rather than started by a command, so its position
            // and end can be in any relation, including an end that lies before the current
            // position. It is then fed 64 writes of 1, 2 or 4 bytes.
            xga.transfer.waiting = true;
            xga.transfer.kind = 2;
            xga.transfer.format = (rng() & 0x60) | (rng() % 9);
            xga.transfer.cur_x = rng() & 0xFFF;
            xga.transfer.cur_y = rng() & 0xFFF;
            xga.transfer.end_x = rng() & 0xFFF;
            xga.transfer.end_y = rng() & 0xFFF;
            for (int i = 0; i < 64; ++i) XGA_DrawWait(cv.surface, rng(), 1u << (rng() % 3));
            break;
        }
        // Compare is not used because the model was never updated and the width may be 0. The
        // assertion stops the test at the first damaged byte instead of reporting up to 4096 of
        // them.
        for (uint32_t i = cv.surface.vram_size; i < cv.mem.size(); ++i)
            ASSERT_EQ(cv.mem[i], kGuardByte) << "round " << round << " wrote past video memory";
    }
}

}  // namespace
