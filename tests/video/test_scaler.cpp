// The Normal scalers' line handlers called as the render pipeline calls them: pixel
// conversions, the blocks of every family, changed spans and the changed-line runs; and the
// linear and random forms of every plain scaler drawing alike.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "scaler_rig.h"
#include "video/render.h"
#include "video/scalers/scalers.h"

namespace {

using namespace scalertest;

// The palette is global render state that outlives a test, so tests that draw through it start
// here. Afterwards an index draws as 0 until its entry is set, and no entry counts as modified.
// The size is that of the whole lut, not only its b32 view.
void ClearPalette() {
    std::memset(render.pal.lut.b32, 0, sizeof(render.pal.lut));
    std::memset(render.pal.modified, 0, sizeof(render.pal.modified));
}

TEST(NormalScaler, PixelConversions) {
    ClearPalette();
    render.pal.lut.b32[5] = 0x00aabbcc;
    // Narrow channels widen by repeating their top bits below: 5-bit 16 becomes (16 << 3) \| (16
    // >> 2) = 132 = 0x84, 6-bit 32 becomes 128 + 2 = 0x82, and 15-bit green 0x0200 (16) becomes
    // 33, which is 0x0420 in 16-bit form. Narrowing drops low bits: 0x56 is 86, giving 10 in five
    // bits and 21 in six.
    const struct {
        const char* name;
        uint32_t row, column;
        uint32_t in, out;
    } cases[] = {
        {"15 to 16 white", SCALER_SRC_15, SCALER_OUT_16, 0x7fff, 0xffff},
        {"15 to 16 green", SCALER_SRC_15, SCALER_OUT_16, 0x03e0, 0x07e0},
        {"15 to 16 top green bit repeated", SCALER_SRC_15, SCALER_OUT_16, 0x0200, 0x0420},
        {"16 to 15 white", SCALER_SRC_16, SCALER_OUT_15, 0xffff, 0x7fff},
        {"16 to 15 green", SCALER_SRC_16, SCALER_OUT_15, 0x07e0, 0x03e0},
        {"16 to 15 lowest green bit dropped", SCALER_SRC_16, SCALER_OUT_15, 0x0020, 0x0000},
        {"15 to 32 white", SCALER_SRC_15, SCALER_OUT_32, 0x7fff, 0xffffff},
        {"15 to 32 middle", SCALER_SRC_15, SCALER_OUT_32, (16 << 10) | (16 << 5) | 16, 0x848484},
        {"15 to 32 bit 15 ignored", SCALER_SRC_15, SCALER_OUT_32, 0x8000, 0x000000},
        {"16 to 32 white", SCALER_SRC_16, SCALER_OUT_32, 0xffff, 0xffffff},
        {"16 to 32 middle", SCALER_SRC_16, SCALER_OUT_32, (16 << 11) | (32 << 5) | 16, 0x848284},
        {"32 to 15", SCALER_SRC_32, SCALER_OUT_15, 0xff345678, (6 << 10) | (10 << 5) | 15},
        {"32 to 16", SCALER_SRC_32, SCALER_OUT_16, 0x00345678, (6 << 11) | (21 << 5) | 15},
        {"32 to 15 white", SCALER_SRC_32, SCALER_OUT_15, 0x00ffffff, 0x7fff},
        {"32 to 16 white", SCALER_SRC_32, SCALER_OUT_16, 0x00ffffff, 0xffff},
        {"32 to 32 keeps the top byte", SCALER_SRC_32, SCALER_OUT_32, 0x12345678, 0x12345678},
        {"15 to 15 keeps bit 15", SCALER_SRC_15, SCALER_OUT_15, 0xfc1f, 0xfc1f},
        {"8 to 32 through the palette", SCALER_SRC_8, SCALER_OUT_32, 5, 0xaabbcc},
        {"8 to 8 keeps the index", SCALER_SRC_8, SCALER_OUT_8, 5, 5},
    };
    for (const auto& c : cases) {
        LineRig rig(4, kBytesIn[c.row], kBytesOut[c.column], 1);
        // Copies only as many bytes as the source depth has, which are the low-order ones of the
        // value on a little-endian host.
        std::memcpy(rig.src.data(), &c.in, kBytesIn[c.row]);
        // A handler draws only where source and cache differ, so the cache takes the complement of
        // each source byte. Without this, a pixel that happened to match the cache would be left
        // undrawn.
        for (size_t i = 0; i < rig.cache.size(); i++) rig.cache[i] = static_cast<uint8_t>(~rig.src[i]);
        rig.Run(ScaleNormal1x.random[c.row][c.column], 1);
        // Cleared first because an output pixel may fill only one or two of the four bytes, and
        // the whole value is compared.
        uint32_t got = 0;
        std::memcpy(&got, rig.out.data(), kBytesOut[c.column]);
        EXPECT_EQ(got, c.out) << c.name;
    }
}

TEST(NormalScaler, BlockOfEveryFamily) {
    ClearPalette();
    render.pal.lut.b32[5] = 0x00aabbcc;
    const struct {
        const char* name;
        const ScalerSimpleTable* table;
        uint32_t xscale, yscale;
    } families[] = {
        {"Normal1x", &ScaleNormal1x, 1, 1}, {"NormalDw", &ScaleNormalDw, 2, 1}, {"NormalDh", &ScaleNormalDh, 1, 2},
        {"Normal2x", &ScaleNormal2x, 2, 2}, {"Normal3x", &ScaleNormal3x, 3, 3},
    };
    for (const auto& f : families) {
        EXPECT_EQ(f.table->xscale, f.xscale) << f.name;
        EXPECT_EQ(f.table->yscale, f.yscale) << f.name;
        EXPECT_EQ(f.table->flags, 0xfu) << f.name;
        for (int half = 0; half < 2; half++) {
            const auto& rows = half ? f.table->random : f.table->linear;
            // Direct-colour rows cannot produce palette indices, so their 8-bit column must be
            // null. Callers have to check for that before using an entry.
            for (uint32_t r = 1; r < 4; r++) EXPECT_EQ(rows[r][SCALER_OUT_8], nullptr) << f.name;
            // Index output does not depend on palette colours, so the row that watches for
            // modified entries shares the plain 8-bit handler here.
            EXPECT_EQ(rows[SCALER_SRC_PALETTE][SCALER_OUT_8], rows[SCALER_SRC_8][SCALER_OUT_8]) << f.name;
            // One changed pixel of index 5 in an 8-bit line: a block of its colour.
            LineRig rig(8, 1, 4, f.xscale);
            rig.src[0] = 5;
            rig.cache[0] = 6;
            rig.Run(rows[SCALER_SRC_8][SCALER_OUT_32], f.yscale);
            for (uint32_t y = 0; y < f.yscale; y++)
                for (uint32_t x = 0; x < f.xscale; x++)
                    EXPECT_EQ(rig.Out<uint32_t>(x, y), 0x00aabbccu) << f.name << " half " << half << " at " << x << "," << y;
            // The run list alternates unchanged and changed output line counts, starting with
            // unchanged. A change on the very first line therefore begins with a 0: Normal3x gives
            // {0, 3}.
            EXPECT_EQ(rig.Runs(), (std::vector<uint16_t>{0, static_cast<uint16_t>(f.yscale)})) << f.name;
            // The handler itself moves the global positions on to the next source line: the output
            // by yscale rows, the cache by a full line, even though a single pixel changed. The
            // next call relies on this.
            EXPECT_EQ(render.scale.outWrite, rig.out.data() + f.yscale * rig.pitch) << f.name;
            EXPECT_EQ(render.scale.cacheRead, scalerSourceCache + rig.cache.size()) << f.name;
            // The drawn pixel is stored in the cache, so the same source would count as unchanged
            // next time.
            EXPECT_EQ(rig.cache[0], 5) << f.name;
            // The 8-bit output writes indices, each xscale times across.
            LineRig indices(8, 1, 1, f.xscale);
            // Source pixel 1 lands in output columns xscale to 2 * xscale - 1, which is 3 to 5 for
            // Normal3x.
            indices.src[1] = 9;
            indices.Run(rows[SCALER_SRC_8][SCALER_OUT_8], f.yscale);
            for (uint32_t y = 0; y < f.yscale; y++)
                for (uint32_t x = 0; x < f.xscale; x++)
                    EXPECT_EQ(indices.Out<uint8_t>(f.xscale + x, y), 9) << f.name << " half " << half;
        }
    }
}

TEST(NormalScaler, ChangedSpanStartsAtTheChangedWord) {
    ClearPalette();
    // The start is rounded down to a multiple of four pixels, so 101 starts at 100 and 630 at 628.
    // From there 32 pixels are redrawn, 100 to 131, but never past the line's end: 628 would reach
    // 659 and stops at 639.
    const struct {
        const char* name;
        std::vector<uint32_t> changed;
        uint32_t first, last;  // redrawn source pixels
    } cases[] = {
        {"one pixel in the middle", {100}, 100, 131},
        {"end of the line", {630, 639}, 628, 639},
        {"second pixel of a word", {101}, 100, 131},
    };
    for (const auto& c : cases) {
        LineRig rig(640, 1, 4, 1);
        // Only the source is touched, so these pixels are the ones that differ from the cache.
        for (uint32_t x : c.changed) rig.src[x] = 1;
        rig.Run(ScaleNormal1x.random[SCALER_SRC_8][SCALER_OUT_32], 1);
        for (uint32_t x = 0; x < 640; x++) {
            const bool drawn = x >= c.first && x <= c.last;
            // 0xee bytes mark output not yet written. With the palette cleared a redrawn pixel is
            // 0, so it can't be mistaken for the mark.
            EXPECT_EQ(rig.Out<uint32_t>(x, 0) != 0xeeeeeeeeu, drawn) << c.name << " pixel " << x;
        }
        EXPECT_EQ(std::memcmp(rig.cache.data(), rig.src.data(), 640), 0) << c.name;
    }
}

TEST(NormalScaler, FullLineOfNormal3x16To32) {
    LineRig rig(320, 2, 4, 3);
    for (uint32_t x = 0; x < 320; x++) {
        // The largest value is 319 * 199 = 63481, which fits 16 bits, so no two pixels of the line
        // are alike. The complement in the cache makes them all count as changed.
        const uint16_t p = static_cast<uint16_t>(x * 199);
        std::memcpy(&rig.src[x * 2], &p, 2);
        const uint16_t q = static_cast<uint16_t>(~p);
        std::memcpy(&rig.cache[x * 2], &q, 2);
    }
    rig.Run(ScaleNormal3x.random[SCALER_SRC_16][SCALER_OUT_32], 3);
    EXPECT_EQ(rig.Runs(), (std::vector<uint16_t>{0, 3}));
    for (uint32_t y = 0; y < 3; y++) {
        // 320 pixels at three times the width end at column 959. Column 960 must keep its mark,
        // which catches a write past the line, and 957 to 959 are the copies of the last source
        // pixel.
        EXPECT_NE(rig.Out<uint32_t>(959, y), 0xeeeeeeeeu) << y;
        EXPECT_EQ(rig.Out<uint32_t>(960, y), 0xeeeeeeeeu) << y;
        EXPECT_EQ(rig.Out<uint32_t>(957, y), rig.Out<uint32_t>(959, y)) << y;
    }
}

TEST(NormalScaler, UnchangedLineWritesNothing) {
    LineRig rig(64, 1, 4, 2);
    for (uint32_t x = 0; x < 64; x++) rig.src[x] = rig.cache[x] = static_cast<uint8_t>(x);
    Scaler_ChangedLines[0] = 0;
    rig.Run(ScaleNormal2x.random[SCALER_SRC_8][SCALER_OUT_32], 2);
    // An unchanged source line still adds its yscale output lines to the unchanged run, here 2.
    // Otherwise later changes would be reported too high in the picture.
    EXPECT_EQ(rig.Runs(), (std::vector<uint16_t>{2}));
    // Compares the whole buffer, including what lies beyond the scaled line and the two rows used.
    EXPECT_EQ(rig.out, std::vector<uint8_t>(rig.pitch * kMaxLines, 0xee));
}

TEST(NormalScaler, PaletteRowRedrawsWordsOfModifiedEntries) {
    ClearPalette();
    render.pal.lut.b32[3] = 0x00112233;
    render.pal.modified[3] = 1;
    LineRig rig(64, 1, 4, 1);
    // Source and cache agree throughout, so only the modified mark on entry 3 can cause a redraw.
    for (uint32_t x = 0; x < 64; x++) rig.src[x] = rig.cache[x] = 1;
    rig.src[41] = rig.cache[41] = 3;
    rig.Run(ScaleNormal1x.random[SCALER_SRC_PALETTE][SCALER_OUT_32], 1);
    EXPECT_EQ(rig.Runs(), (std::vector<uint16_t>{0, 1}));
    // Pixel 41 belongs to the group of four starting at 40. Pixel 40 is thus redrawn too, as 0
    // from the cleared entry 1, while 39 stays unwritten.
    EXPECT_EQ(rig.Out<uint32_t>(39, 0), 0xeeeeeeeeu);
    EXPECT_EQ(rig.Out<uint32_t>(40, 0), 0u);
    EXPECT_EQ(rig.Out<uint32_t>(41, 0), 0x00112233u);
    // The plain 8-bit row does not look at the marks.
    LineRig plain(64, 1, 4, 1);
    // Both sides come from one buffer and so compare equal, while entry 3 is still marked. The
    // single run {1} shows one unchanged line.
    plain.src = plain.cache = rig.cache;
    plain.Run(ScaleNormal1x.random[SCALER_SRC_8][SCALER_OUT_32], 1);
    EXPECT_EQ(plain.Runs(), (std::vector<uint16_t>{1}));
}

// Both forms of every plain scaler, source and depth draw the same pixels and record the same
// runs over a line with scattered changes.
TEST(NormalScaler, LinearAndRandomHalvesDrawAlike) {
    // The fixed seed gives the same colours and changes on each run, so a failure can be repeated.
    std::mt19937 rng(11);
    for (uint32_t i = 0; i < 256; i++) render.pal.lut.b32[i] = rng() & 0xffffff;
    std::memset(render.pal.modified, 0, sizeof(render.pal.modified));
    render.pal.modified[7] = 1;
    const ScalerSimpleTable* tables[] = {&ScaleNormal1x, &ScaleNormalDw, &ScaleNormalDh, &ScaleNormal2x,
                                         &ScaleNormal3x, &ScaleTV2x,     &ScaleTV3x,     &ScaleScan2x,
                                         &ScaleScan3x,   &ScaleRGB2x,    &ScaleRGB3x};
    for (const ScalerSimpleTable* t : tables) {
        for (uint32_t r = 0; r < SCALER_SRC_ROWS; r++) {
            for (uint32_t c = 0; c < SCALER_OUT_COLUMNS; c++) {
                // Combinations without a handler are skipped, judged by the random half alone. A
                // null in the linear half only would still be called.
                if (!t->random[r][c]) continue;
                const uint32_t width = 150;
                LineRig base(width, kBytesIn[r], kBytesOut[c], t->xscale);
                // Bytes of 0 to 15 make the modified index 7 common, so the palette row also has
                // redraws that come from the mark.
                for (auto& b : base.src) b = static_cast<uint8_t>(rng() & 0x0f);
                base.cache = base.src;
                // Flipping these bits moves a byte out of the 0 to 15 range, so it differs from
                // the cache. Positions may repeat, and a second hit restores the byte, so six is
                // the upper limit of changed bytes.
                for (uint32_t k = 0; k < 6; k++) base.src[rng() % (width * kBytesIn[r])] ^= 0x30;
                // Each half gets its own copy, because a run updates the cache and the second
                // would otherwise find nothing to draw.
                LineRig linear = base, random = base;
                linear.Run(t->linear[r][c], t->yscale);
                // Taken before the other half runs, since the changed-line record is global and
                // the next run replaces it.
                const std::vector<uint16_t> linearRuns = linear.Runs();
                random.Run(t->random[r][c], t->yscale);
                const std::string name = std::string(t->name) + " " + std::to_string(t->xscale) + "x" +
                                         std::to_string(t->yscale) + " row " + std::to_string(r) + " column " +
                                         std::to_string(c);
                EXPECT_EQ(linear.out, random.out) << name;
                EXPECT_EQ(linearRuns, random.Runs()) << name;
                EXPECT_EQ(linear.cache, random.cache) << name;
                // The checks above only compare the halves with each other. This one ties them to
                // the source: after a run the cache holds the line just drawn.
                EXPECT_EQ(std::memcmp(linear.cache.data(), linear.src.data(), width * kBytesIn[r]), 0) << name;
            }
        }
    }
}

}  // namespace
