// The smoothing scalers: the line cache, the block walk, the AdvMame and AdvInterp rules
// against references written out per output pixel, a changed frame drawn in part equal to the
// same frame drawn whole, and the scalers through the render pipeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frontend/gfx.h"
#include "frontend/virezedo.h"
#include "machine/karvel.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "video/render.h"
#include "video/render_fixture.h"
#include "video/smoothing_rig.h"

namespace {

using namespace smoothtest;

// Tests the smoothing path in stages: the line cache alone, the block walk alone, the pixel rules,
// then whole frames through the renderer. A cache handler takes a source line, stores changed
// pixels in the smoothing rows, marks the blocks to redraw in scalerChangeCache and calls
// render.scale.complexHandler, which draws rows whose neighbours have arrived. The stages share
// the global render state, the caches and the Scaler_ChangedLines runs, so each test sets up what
// it reads. The counter here records calls when CountWalk takes the complex handler's place.
int walkCalls;
void CountWalk() { walkCalls++; }

// One source line through a line-cache handler, with the state the renderer leaves.
struct CacheCase {
    const char* name;
    uint32_t row, column, width;
    // Positions here and in stored are source pixels counted from 0. In the smoothing rows the
    // same pixel sits one column further right and one row further down, because an empty border
    // surrounds the picture.
    std::vector<uint32_t> changed;  // source pixels that differ from the previous frame's copy
    bool paletteOnly;               // no index changes, entry 1's colour changed
    std::vector<uint32_t> stored;   // smoothing-row pixels rewritten
    // Byte 0 is the row flag and byte b + 1 belongs to block b of 16 pixels. Values are 1 for the
    // first pixel, 2 for the last and 4 for the whole block. A change at pixel 63 lies in block 3:
    // byte 4 gets 4, byte 3 gets 2 and byte 5 gets 1, as the pixels next to the block read it as a
    // neighbour.
    std::vector<std::pair<uint32_t, uint8_t>> marks;  // change-row bytes and values
};

TEST(SmoothingCache, LinesIntoTheSmoothingRowsAndTheChangeMap) {
    const CacheCase cases[] = {
        {"unchanged line", SCALER_SRC_8, SCALER_OUT_32, 320, {}, false, {}, {}},
        {"last pixel of block 3", SCALER_SRC_8, SCALER_OUT_32, 320, {63}, false, {60, 61, 62, 63},
         {{0, 1}, {3, 2}, {4, 4}, {5, 1}}},
        {"16-bit source, word of pixel 63", SCALER_SRC_16, SCALER_OUT_16, 320, {63}, false, {62, 63},
         {{0, 1}, {3, 2}, {4, 4}, {5, 1}}},
        {"32-bit source from the pixel", SCALER_SRC_32, SCALER_OUT_32, 320, {61}, false, {61, 62, 63},
         {{0, 1}, {3, 2}, {4, 4}, {5, 1}}},
        {"block 0 marks byte 0, which ends as 1", SCALER_SRC_8, SCALER_OUT_32, 320, {5}, false,
         {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {{0, 1}, {1, 4}, {2, 1}}},
        {"palette change, palette row", SCALER_SRC_PALETTE, SCALER_OUT_32, 320, {}, true, {40},
         {{0, 1}, {2, 2}, {3, 4}, {4, 1}}},
        {"palette change, plain row", SCALER_SRC_8, SCALER_OUT_32, 320, {}, true, {}, {}},
        {"palette change at 8-bit output", SCALER_SRC_PALETTE, SCALER_OUT_8, 320, {}, true, {}, {}},
        {"partial last block of a 40-pixel line", SCALER_SRC_8, SCALER_OUT_32, 40, {38}, false, {36, 37, 38, 39},
         {{0, 1}, {2, 2}, {3, 4}, {4, 1}}},
        {"partial block inside its last word", SCALER_SRC_8, SCALER_OUT_32, 41, {40}, false, {40},
         {{0, 1}, {2, 2}, {3, 4}, {4, 1}}},
    };
    // A line away from the top and bottom, so that marks in the rows around it can be told from
    // marks elsewhere.
    const uint32_t kLine = 5;
    for (const auto& c : cases) {
        const uint32_t inBytes = c.row == SCALER_SRC_16 ? 2 : c.row == SCALER_SRC_32 ? 4 : 1;
        const Depth& d = c.column == SCALER_OUT_8 ? kDepth8 : c.column == SCALER_OUT_16 ? kDepth16 : kDepth32;
        // Four spare bytes keep a whole-word read at the last pixel inside the buffer; with 41
        // 8-bit pixels the last word starts at 40 and runs three bytes past the line.
        std::vector<uint8_t> src(c.width * inBytes + 4, 0);
        for (uint32_t x = 0; x < c.width; x++) src[x * inBytes] = x == 40 && c.paletteOnly ? 1 : 2;
        // The source cache gets the line before it is altered, so it plays the previous frame and
        // the pixels flipped below are the only index changes.
        std::memcpy(scalerSourceCache, src.data(), src.size());
        render.pal.lut.b32[1] = 0x00aabbcc;
        render.pal.lut.b32[2] = 0x00112233;
        // Only 8-bit indices going to 32-bit output pass through the palette here. With 8-bit
        // output the index itself is stored, which is why a palette change there leaves the
        // smoothing row and the marks alone.
        const bool paletted = (c.row == SCALER_SRC_8 || c.row == SCALER_SRC_PALETTE) && d.bits == 32;
        auto convert = [&](uint32_t p) { return paletted ? render.pal.lut.b32[p] : p; };
        // The smoothing row holds what the previous frame converted (entry 1 was another colour).
        std::memset(scalerSourceCache + SCALER_COMPLEX_CACHE_OFFSET, 0, SCALER_COMPLEX_HEIGHT * SCALER_COMPLEX_ROW_BYTES);
        for (uint32_t x = 0; x < c.width; x++)
            StorePixel(SmoothCell(d, kLine + 1, x + 1), paletted && src[x * inBytes] == 1 ? 0x00010203 : convert(src[x * inBytes]),
                       d.bytes);
        for (uint32_t x : c.changed) src[x * inBytes] ^= 0x10;
        // A snapshot taken after the old picture is in place, against which cells that must stay
        // untouched are compared.
        const std::vector<uint8_t> rows(scalerSourceCache + SCALER_COMPLEX_CACHE_OFFSET,
                                        scalerSourceCache + SCALER_COMPLEX_CACHE_OFFSET + SCALER_COMPLEX_HEIGHT * 3200);
        std::memset(scalerChangeCache, 0, sizeof(scalerChangeCache));
        std::memset(render.pal.modified, 0, sizeof(render.pal.modified));
        // In the palette cases entry 1 is flagged and just pixel 40 uses it, so block 2 is the one
        // to be marked although no index changed.
        render.pal.modified[1] = c.paletteOnly;
        render.src.width = c.width;
        render.scale.cacheRead = scalerSourceCache;
        render.scale.cachePitch = c.width * inBytes;
        render.scale.inHeight = 10;
        render.scale.inLine = kLine;
        render.scale.complexHandler = CountWalk;
        walkCalls = 0;
        ScalerCache[c.row][c.column](src.data());

        // The walk runs once for an unchanged line as well; it draws rows behind the cache and
        // would fall out of step if a line were skipped. inLine must have moved on too.
        EXPECT_EQ(walkCalls, 1) << c.name;
        EXPECT_EQ(render.scale.inLine, kLine + 1) << c.name;
        EXPECT_EQ(render.scale.cacheRead, scalerSourceCache + c.width * inBytes) << c.name;
        EXPECT_EQ(std::memcmp(scalerSourceCache, src.data(), c.width * inBytes), 0) << c.name;
        // Runs one column past the line's end to check that the border cell on the right is left
        // alone.
        for (uint32_t x = 1; x < c.width + 2; x++) {
            const size_t at = ((kLine + 1) * kSmoothRowPixels + x) * d.bytes;
            const bool stored = std::find(c.stored.begin(), c.stored.end(), x - 1) != c.stored.end();
            const bool differs = std::memcmp(scalerSourceCache + SCALER_COMPLEX_CACHE_OFFSET + at, rows.data() + at,
                                             d.bytes) != 0;
            if (!stored) {
                EXPECT_FALSE(differs) << c.name << " column " << x;
            } else {
                // Stored cells are compared by value. Pixels 60 to 62 of the first changed case
                // share a word with the change but keep their colour, so for them this can't tell
                // rewriting from leaving alone.
                EXPECT_EQ(LoadPixel(SmoothCell(d, kLine + 1, x), d.bytes), convert(src[(x - 1) * inBytes]))
                    << c.name << " column " << x;
            }
        }
        // The line lies in smoothing row kLine + 1, and the rows above and below use it as a
        // neighbour, so rows kLine to kLine + 2 carry the same marks and the rest of the map must
        // stay zero.
        for (uint32_t r = 0; r < SCALER_COMPLEX_HEIGHT; r++)
            for (uint32_t b = 0; b < SCALER_COMPLEX_BLOCKS; b++) {
                uint8_t want = 0;
                if (r >= kLine && r <= kLine + 2)
                    for (const auto& m : c.marks)
                        if (m.first == b) want = m.second;
                ASSERT_EQ(scalerChangeCache[r][b], want) << c.name << " row " << r << " byte " << b;
            }
    }
}

// ---- The walk ----

const uint32_t kSentinel = 0xeeeeeeee;

// A picture of distinct pixels in the smoothing rows, 32-bit, and an output frame of sentinels.
struct WalkRig {
    // Drives a complex handler without the line cache. The output is 8 pixels wider and 4 lines
    // taller than the scaled picture, which leaves sentinels to show drawing outside it.
    uint32_t width, height, factor;
    std::vector<uint32_t> out;
    uint32_t pitchPixels;
    WalkRig(uint32_t w, uint32_t h, uint32_t f) : width(w), height(h), factor(f) {
        pitchPixels = w * f + 8;
        out.assign(pitchPixels * (h * f + 4), kSentinel);
        std::memset(scalerSourceCache + SCALER_COMPLEX_CACHE_OFFSET, 0, SCALER_COMPLEX_HEIGHT * SCALER_COMPLEX_ROW_BYTES);
        std::memset(scalerChangeCache, 0, sizeof(scalerChangeCache));
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++) StorePixel(SmoothCell(kDepth32, y + 1, x + 1), (y << 12) | x | 0x100000, 4);
        render.src.width = w;
        render.scale.inHeight = h;
        render.scale.outPitch = pitchPixels * 4;
        render.scale.outWrite = reinterpret_cast<uint8_t*>(out.data());
        render.scale.outLine = 0;
        render.scale.inLine = 0;
        // Scaler_Aspect gives the output lines per call. The first entry is 0 because these
        // handlers draw a row one call after it arrives, when the row below is known; the
        // picture's rows start at entry 1.
        Scaler_Aspect[0] = 0;
        std::memset(Scaler_Aspect + 1, static_cast<int>(f), h);
        Scaler_ChangedLines[0] = 0;
        Scaler_ChangedLineIndex = 0;
    }
    // Calls the handler as the line cache would after line inLine.
    void Call(ScalerComplexHandler h) {
        // inLine is raised before the call, as the cache handlers do, so a handler sees the number
        // of lines received so far.
        render.scale.inLine++;
        h();
    }
    bool Drawn(uint32_t x, uint32_t y) const { return out[y * pitchPixels + x] != kSentinel; }
    std::vector<uint16_t> Runs() const {
        return std::vector<uint16_t>(Scaler_ChangedLines, Scaler_ChangedLines + Scaler_ChangedLineIndex + 1);
    }
};

// In a 48-pixel row, byte 2 of the change row stands for block 1, pixels 16 to 31. The flag bits
// are tried alone and combined; with bit 4 set, the two edge bits add nothing.
TEST(SmoothingWalk, BlockFlagsRedrawTheirPixels) {
    const struct {
        const char* name;
        uint8_t flag;
        std::vector<uint32_t> pixels;  // source pixels of row 1 redrawn
    } cases[] = {
        {"0 nothing", 0, {}},
        {"1 the first pixel", 1, {16}},
        {"2 the last pixel", 2, {31}},
        {"3 both", 3, {16, 31}},
        {"4 the whole block", 4, {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}},
        {"7 the whole block", 7, {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}},
    };
    for (const auto& c : cases) {
        WalkRig rig(48, 4, 2);
        // The row flag alone makes the row count as changed: with block flag 0 nothing is drawn,
        // yet the runs still end as {0, 2}.
        scalerChangeCache[1][0] = 1;
        scalerChangeCache[1][2] = c.flag;
        rig.Call(ScaleAdvMame2x.random[SCALER_OUT_32]);  // line 0: draws nothing
        EXPECT_EQ(render.scale.outLine, 1u) << c.name;
        for (uint32_t v : rig.out) ASSERT_EQ(v, kSentinel) << c.name;
        rig.Call(ScaleAdvMame2x.random[SCALER_OUT_32]);  // line 1: row 1
        for (uint32_t x = 0; x < 48; x++) {
            const bool want = std::find(c.pixels.begin(), c.pixels.end(), x) != c.pixels.end();
            // At factor 2 a source pixel covers four output pixels; i % 2 picks the column and i /
            // 2 the line.
            for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(rig.Drawn(2 * x + i % 2, i / 2), want) << c.name << " pixel " << x;
        }
        // The walk clears the flags it has handled. If they stayed, the next frame would redraw
        // the same blocks without a change.
        EXPECT_EQ(scalerChangeCache[1][0], 0) << c.name;
        EXPECT_EQ(scalerChangeCache[1][2], 0) << c.name;
        EXPECT_EQ(rig.Runs(), (std::vector<uint16_t>{0, 2})) << c.name;
    }
    // A row whose row flag is clear is not drawn, and its block flags stay.
    WalkRig rig(48, 4, 2);
    scalerChangeCache[1][2] = 4;
    rig.Call(ScaleAdvMame2x.random[SCALER_OUT_32]);
    rig.Call(ScaleAdvMame2x.random[SCALER_OUT_32]);
    EXPECT_EQ(scalerChangeCache[1][2], 4);
    EXPECT_EQ(rig.Runs(), (std::vector<uint16_t>{2}));
}

// outLine ends at the height plus the rows of delay. Four lines end at 5 with a delay of one and
// at 6 with the two-row delay of 2xSaI, the last call catching up on what is left.
TEST(SmoothingWalk, RowsAndRunsOfAFrame) {
    // The last line's call draws the two rows left; a one-line picture is drawn by its only
    // call; a width below 16 is one partial block.
    // The SaI blocks draw each row one call later, and three rows in the last call.
    const struct {
        const char* name;
        const ScalerComplexTable* table;
        uint32_t width, height;
        std::vector<uint32_t> outLines;  // outLine after each call
    } cases[] = {
        {"four lines", &ScaleAdvMame2x, 32, 4, {1, 2, 3, 5}},
        {"one line", &ScaleAdvMame2x, 32, 1, {2}},
        {"ten pixels wide", &ScaleAdvMame2x, 10, 3, {1, 2, 4}},
        {"2xSaI, four lines", &Scale2xSaI, 32, 4, {1, 2, 3, 6}},
        {"2xSaI, one line", &Scale2xSaI, 32, 1, {3}},
    };
    for (const auto& c : cases) {
        WalkRig rig(c.width, c.height, 2);
        const uint32_t lag = LagOf(c.table);
        // Replaces the rig's aspect table, whose single leading zero suits a delay of one row.
        // With a delay of two, two calls must account for no output before the picture's first
        // row.
        std::memset(Scaler_Aspect, 0, lag);
        std::memset(Scaler_Aspect + lag, 2, c.height);
        // Marks the border rows above and below as well, so that drawing them by mistake would
        // show up as output beyond the picture.
        for (uint32_t r = 0; r <= c.height + 1; r++) {
            scalerChangeCache[r][0] = 1;
            std::memset(&scalerChangeCache[r][1], 4, SmoothBlocks(c.width));
        }
        std::vector<uint32_t> outLines;
        for (uint32_t y = 0; y < c.height; y++) {
            rig.Call(c.table->random[SCALER_OUT_32]);
            outLines.push_back(render.scale.outLine);
        }
        EXPECT_EQ(outLines, c.outLines) << c.name;
        EXPECT_EQ(rig.Runs(), (std::vector<uint16_t>{0, static_cast<uint16_t>(2 * c.height)})) << c.name;
        // Checks two lines and two columns past the picture, where the sentinels must survive.
        for (uint32_t y = 0; y < 2 * c.height + 2; y++)
            for (uint32_t x = 0; x < 2 * c.width + 2; x++)
                EXPECT_EQ(rig.Drawn(x, y), x < 2 * c.width && y < 2 * c.height) << c.name << " at " << x << "," << y;
    }
}

// Three output lines are asked of a 2x scaler for the first row: two come from the block and the
// third is a copy of the second. Only pixel 0 is flagged, so most of the copied line is sentinels,
// which shows that the copy takes the full width and stops at column 80.
TEST(SmoothingWalk, CountAboveTheFactorRepeatsTheLastLine) {
    WalkRig rig(40, 2, 2);
    Scaler_Aspect[1] = 3;
    scalerChangeCache[1][0] = 1;
    scalerChangeCache[1][1] = 1;
    rig.Call(ScaleAdvMame2x.random[SCALER_OUT_32]);
    rig.Call(ScaleAdvMame2x.random[SCALER_OUT_32]);
    // Row 2 unchanged: nothing drawn, counted.
    EXPECT_EQ(rig.Runs(), (std::vector<uint16_t>{0, 3, 2}));
    for (uint32_t x = 0; x < 80; x++) EXPECT_EQ(rig.out[2 * rig.pitchPixels + x], rig.out[rig.pitchPixels + x]) << x;
    EXPECT_EQ(rig.out[2 * rig.pitchPixels + 80], kSentinel);
}

// The table blocks: names, flags, factors and slots.
TEST(SmoothingWalk, TableBlocks) {
    const struct {
        const ScalerComplexTable* table;
        const char* name;
        uint32_t flags, scale;
        bool own15;
    } blocks[] = {
        {&ScaleAdvMame2x, "AdvMame2x", 0xf, 2, false},     {&ScaleAdvMame3x, "AdvMame3x", 0xf, 3, false},
        {&ScaleHQ2x, "HQ2x", 0x10e, 2, false},             {&ScaleHQ3x, "HQ3x", 0x10e, 3, false},
        {&ScaleSuper2xSaI, "Super2xSaI", 0x10e, 2, false}, {&Scale2xSaI, "2xSaI", 0x10e, 2, false},
        {&ScaleSuperEagle, "SuperEagle", 0x10e, 2, false}, {&ScaleAdvInterp2x, "AdvInterp2x", 0x10e, 2, true},
        {&ScaleAdvInterp3x, "AdvInterp3x", 0x10e, 3, true},
    };
    // In this table, flags 0xf goes with a filled 8-bit output slot and 0x10e with an empty one.
    // The 15- and 16-bit slots share a handler except in the AdvInterp blocks, where mixing
    // depends on where the colour fields lie.
    for (const auto& b : blocks) {
        EXPECT_STREQ(b.table->name, b.name);
        EXPECT_EQ(b.table->flags, b.flags) << b.name;
        EXPECT_EQ(b.table->xscale, b.scale) << b.name;
        EXPECT_EQ(b.table->yscale, b.scale) << b.name;
        for (int form = 0; form < 2; form++) {
            const ScalerComplexHandler* slots = form ? b.table->random : b.table->linear;
            EXPECT_EQ(slots[SCALER_OUT_8] != nullptr, b.flags == 0xf) << b.name;
            EXPECT_NE(slots[SCALER_OUT_16], nullptr) << b.name;
            EXPECT_NE(slots[SCALER_OUT_32], nullptr) << b.name;
            EXPECT_EQ(slots[SCALER_OUT_15] != slots[SCALER_OUT_16], b.own15) << b.name;
        }
        EXPECT_NE(b.table->linear[SCALER_OUT_32], b.table->random[SCALER_OUT_32]) << b.name;
    }
}

// ---- AdvMame and AdvInterp rules ----

std::vector<uint32_t> RefAdv(const Window& w, const Depth& d, uint32_t f, bool interp) {
    // n1 to n9 number the 3x3 neighbourhood by rows, with n5 the pixel being scaled. The result
    // lists the f * f output pixels by rows.
    const uint32_t n1 = w(-1, -1), n2 = w(0, -1), n3 = w(1, -1), n4 = w(-1, 0), n5 = w(0, 0), n6 = w(1, 0),
                   n7 = w(-1, 1), n8 = w(0, 1), n9 = w(1, 1);
    // AdvInterp blends five parts neighbour with three parts centre where AdvMame copies the
    // neighbour outright.
    auto mix = [&](uint32_t k) { return interp ? Mix(d, {{k, 5}, {n5, 3}}) : k; };
    // Equal pixels above and below, or left and right, mean there is no diagonal edge to smooth,
    // so the block is filled with the centre. The corner rules below rely on this having been
    // ruled out.
    if (n2 == n8 || n4 == n6) return std::vector<uint32_t>(f * f, n5);
    if (f == 2) {
        if (!interp) return {n4 == n2 ? n4 : n5, n2 == n6 ? n6 : n5, n4 == n8 ? n4 : n5, n8 == n6 ? n6 : n5};
        return {n2 == n4 ? mix(n2) : n5, n2 == n6 ? mix(n2) : n5, n4 == n8 ? mix(n4) : n5, n8 == n6 ? mix(n8) : n5};
    }
    // In the 3x form corners follow the 2x rule. An edge pixel takes its neighbour only if an
    // adjoining corner matched and the centre differs from the far corner on that side, and it is
    // copied even in AdvInterp, where only corners are blended.
    return {
        n4 == n2 ? mix(interp ? n2 : n4) : n5,
        ((n4 == n2 && n5 != n3) || (n2 == n6 && n5 != n1)) ? n2 : n5,
        n2 == n6 ? mix(n6) : n5,
        ((n4 == n2 && n5 != n7) || (n4 == n8 && n5 != n1)) ? n4 : n5,
        n5,
        ((n2 == n6 && n5 != n9) || (n8 == n6 && n5 != n3)) ? n6 : n5,
        n4 == n8 ? mix(n4) : n5,
        ((n4 == n8 && n5 != n9) || (n8 == n6 && n5 != n7)) ? n8 : n5,
        n8 == n6 ? mix(n6) : n5,
    };
}

// Three colours per depth, two of them differing only in the bits without colour.
std::vector<uint32_t> ThreeColours(const Depth& d) {
    // At 15 bits the first two colours differ in bit 15 alone, and at 32 bits in the top byte
    // alone. RefAdv compares whole pixels, so a kernel that masks those bits before comparing
    // would disagree with it.
    switch (d.bits) {
    case 8: return {1, 2, 3};
    case 15: return {0x1234, 0x9234, 0x7c1f};
    case 16: return {0x1234, 0x9234, 0x07e0};
    default: return {0x00102030, 0xff102030, 0x00f0e0d0};
    }
}

TEST(SmoothingKernels, AdvMameAndAdvInterpOverEveryNeighbourhoodOfThreeColours) {
    const struct {
        const ScalerComplexTable* table;
        bool interp;
    } scalers[] = {{&ScaleAdvMame2x, false}, {&ScaleAdvMame3x, false}, {&ScaleAdvInterp2x, true}, {&ScaleAdvInterp3x, true}};
    KernelRig rig;
    for (const auto& s : scalers) {
        const uint32_t f = s.table->xscale;
        for (const Depth* d : {&kDepth8, &kDepth15, &kDepth16, &kDepth32}) {
            for (int form = 0; form < 2; form++) {
                ScalerComplexHandler h = form ? s.table->random[d->column] : s.table->linear[d->column];
                // AdvInterp has no handler for 8-bit output, so that slot is skipped.
                if (!h) continue;
                int failures = 0;
                ForEachWindow(ThreeColours(*d), Square3x3(), [&](const Window& w, const std::string& name) {
                    const std::vector<uint32_t> want = RefAdv(w, *d, f, s.interp);
                    const std::vector<uint32_t> got = rig.Run(h, f, 1, *d, w);
                    // Prints the first three mismatches of a handler but counts them all, so the
                    // check after the loop still fails with the full number.
                    if (got != want && failures++ < 3)
                        ADD_FAILURE() << s.table->name << " depth " << d->bits << " form " << form << " " << name
                                      << ": got " << HexList(got) << " want " << HexList(want);
                });
                EXPECT_EQ(failures, 0) << s.table->name << " depth " << d->bits;
            }
        }
    }
}

// The blend worked by hand, rounded down per channel: white into black gives 255 * 5 / 8 = 159, or
// 0x9f, and black into white 255 * 3 / 8 = 95, or 0x5f. A 5-bit 31 gives 19 and a 6-bit 63 gives
// 39. Unblended pixels keep their top byte, while a blended one loses it.
TEST(SmoothingKernels, AdvInterpExamples) {
    const uint32_t B = 0x00000000, F = 0x00ffffff;
    const struct {
        const char* name;
        const ScalerComplexTable* table;
        const Depth* d;
        std::vector<uint32_t> cells;  // N1 to N9
        std::vector<uint32_t> want;
    } cases[] = {
        {"diagonal step 2x", &ScaleAdvInterp2x, &kDepth32, {F, F, B, F, B, B, B, B, B}, {0x9f9f9f, B, B, B}},
        {"black into white 2x", &ScaleAdvInterp2x, &kDepth32, {B, B, F, B, F, F, F, F, F}, {0x5f5f5f, F, F, F}},
        {"5-bit fields", &ScaleAdvInterp2x, &kDepth15, {0x7fff, 0x7fff, 0, 0x7fff, 0, 0, 0, 0, 0}, {(19 << 10) | (19 << 5) | 19, 0, 0, 0}},
        {"6-bit green", &ScaleAdvInterp2x, &kDepth16, {0xffff, 0xffff, 0, 0xffff, 0, 0, 0, 0, 0}, {(19 << 11) | (39 << 5) | 19, 0, 0, 0}},
        {"red into blue", &ScaleAdvInterp2x, &kDepth32, {0, 0xff0000, 0, 0xff0000, 0xff, 0xff, 0, 0xff, 0xff}, {0x9f005f, 0xff, 0xff, 0xff}},
        {"bits 24-31 mixed away", &ScaleAdvInterp2x, &kDepth32, {0, 0xff000000 | F, 0, 0xff000000 | F, 0xff000000 | F, 1, 0, 2, 3},
         {F, 0xff000000 | F, 0xff000000 | F, 0xff000000 | F}},
        {"diagonal step 3x", &ScaleAdvInterp3x, &kDepth32, {F, F, B, F, B, B, B, B, B}, {0x9f9f9f, B, B, B, B, B, B, B, B}},
    };
    KernelRig rig;
    for (const auto& c : cases) {
        // Turns offsets into the list of nine: (-1, -1) is cell 0, (0, 0) is cell 4 and (1, 1) is
        // cell 8. Kernels that look further right or down read 0.
        const Window w = [&](int dx, int dy) { return dx > 1 || dy > 1 ? 0u : c.cells[(dy + 1) * 3 + dx + 1]; };
        EXPECT_EQ(HexList(rig.Run(c.table->random[c.d->column], c.table->xscale, 1, *c.d, w)), HexList(c.want)) << c.name;
    }
}

// ---- Whole frames ----

class SmoothingRender : public RenderFixture {
protected:
    // Gathers the visible picture without the padding at the end of each line, so two frames can
    // be compared as plain vectors. RQVTGFXpitch is in bytes and the buffer is indexed in 32-bit
    // pixels, hence the division by 4.
    std::vector<uint32_t> Output() const {
        std::vector<uint32_t> out(RQVTGFXwidth * RQVTGFXheight);
        for (uint32_t y = 0; y < RQVTGFXheight; y++)
            std::memcpy(&out[y * RQVTGFXwidth], karvel_backbuffer + y * (RQVTGFXpitch / 4), RQVTGFXwidth * 4);
        return out;
    }
};

const char* const kSmoothingScalers[] = {"advmame2x", "advmame3x",  "advinterp2x", "advinterp3x", "hq2x",
                                         "hq3x",      "2xsai",      "super2xsai",  "supereagle"};

// Names not matched above fall through to SuperEagle, so a scaler added to kSmoothingScalers needs
// its own line here.
const ScalerComplexTable* TableOf(const std::string& scaler) {
    if (scaler == "advmame2x") return &ScaleAdvMame2x;
    if (scaler == "advmame3x") return &ScaleAdvMame3x;
    if (scaler == "advinterp2x") return &ScaleAdvInterp2x;
    if (scaler == "advinterp3x") return &ScaleAdvInterp3x;
    if (scaler == "hq2x") return &ScaleHQ2x;
    if (scaler == "hq3x") return &ScaleHQ3x;
    if (scaler == "2xsai") return &Scale2xSaI;
    if (scaler == "super2xsai") return &ScaleSuper2xSaI;
    return &ScaleSuperEagle;
}

// Lines of random pixels from a few values, so that edges of every kind occur.
std::vector<std::vector<uint8_t>> RandomLines(std::mt19937& rng, uint32_t width, uint32_t height, uint32_t bytes) {
    // Four spare bytes follow each line, for handlers that read whole words at its end.
    std::vector<std::vector<uint8_t>> lines(height, std::vector<uint8_t>(width * bytes + 4, 0));
    const uint32_t values[] = {0x00000000, 0x00ffffff, 0x00ff0000, 0x0000ff00, 0xff804020, 0x00123456};
    for (auto& l : lines)
        for (uint32_t x = 0; x < width; x++) {
            // 8-bit pixels use indices 0 to 5, the entries the tests load. Two-byte pixels take
            // the low half of a value, so 0x00000000 and 0x00ff0000 both become 0 and five
            // different pixels remain.
            const uint32_t v = bytes == 1 ? rng() % 6 : values[rng() % 6];
            std::memcpy(&l[x * bytes], &v, bytes);
        }
    return lines;
}

// Catches change marks that miss a pixel depending on a changed neighbour: the partly redrawn
// frame would keep an old pixel there, while the same lines drawn whole would not.
TEST_F(SmoothingRender, ChangedFrameEqualsTheSameFrameDrawnWhole) {
    std::mt19937 rng(5);
    for (uint32_t i = 0; i < 6; i++) RENDER_SetPal(static_cast<uint8_t>(i), i * 40, 255 - i * 40, i & 1 ? 255 : 0);
    for (const char* scaler : kSmoothingScalers) {
        ASSERT_NE(TableOf(scaler)->random[SCALER_OUT_32], nullptr) << scaler;
        for (uint32_t bpp : {8u, 15u, 16u, 32u}) {
            const uint32_t bytes = bpp == 8 ? 1 : bpp == 32 ? 4 : 2;
            const uint32_t width = 90, height = 37;  // a partial last block of 10 pixels
            Set(std::string("scaler=") + scaler);
            RENDER_SetSize(width, height, bpp, 70.0f, 1.0, true, true);
            const std::string name = std::string(scaler) + " " + std::to_string(bpp) + "-bit";
            std::vector<std::vector<uint8_t>> lines = RandomLines(rng, width, height, bytes);
            ASSERT_TRUE(Frame(lines)) << name;
            // Sending the same lines twice brings the caches up to date, so the frame after the
            // edits is drawn from their changes alone.
            ASSERT_TRUE(Frame(lines)) << name;
            EXPECT_EQ(render.scale.outWrite, nullptr) << name << ": an unchanged frame draws nothing";
            // First pixel of one block, last of another, first and last lines, partial block.
            const uint32_t changes[][2] = {{16, 10}, {47, 20}, {5, 0}, {70, height - 1}, {85, 30}, {89, 3}};
            for (const auto& c : changes) lines[c[1]][c[0] * bytes] ^= 0x05;
            // And the first pixel of a block on every third line, whose neighbours two to the
            // left read it.
            for (uint32_t y = 1; y < height; y += 3) lines[y][16 * (1 + y % 5) * bytes] ^= 0x03;
            ASSERT_TRUE(Frame(lines)) << name;
            const std::vector<uint32_t> partial = Output();
            // The redraw callback makes the next frame be drawn in full although its lines equal
            // the cached ones.
            RENDER_CallBack(GFX_CallBackRedraw);
            ASSERT_TRUE(Frame(lines)) << name;
            const std::vector<uint32_t> whole = Output();
            ASSERT_EQ(partial.size(), whole.size()) << name;
            size_t differ = 0;
            for (size_t i = 0; i < whole.size(); i++)
                if (partial[i] != whole[i] && differ++ < 3)
                    ADD_FAILURE() << name << ": pixel " << i % RQVTGFXwidth << "," << i / RQVTGFXwidth << " is "
                                  << std::hex << partial[i] << ", drawn whole " << whole[i];
            EXPECT_EQ(differ, 0u) << name;
        }
    }
}

TEST_F(SmoothingRender, LinearAndRandomFormsAtEveryDepthDrawAlike) {
    std::mt19937 rng(9);
    for (const char* scaler : kSmoothingScalers) {
        const ScalerComplexTable* t = TableOf(scaler);
        if (!t->random[SCALER_OUT_32]) continue;
        for (const Depth* d : {&kDepth8, &kDepth15, &kDepth16, &kDepth32}) {
            if (!t->random[d->column]) continue;
            // 75 pixels are four blocks of 16 and a partial block of 11, so the end of the line is
            // covered in both forms.
            const uint32_t width = 75, height = 9, f = t->xscale;
            std::vector<uint8_t> frames[2];
            const std::vector<std::vector<uint8_t>> lines = RandomLines(rng, width, height, d->bytes);
            for (int form = 0; form < 2; form++) {
                frames[form] = DirectFrame(t, form == 0, *d, lines, width);
                EXPECT_EQ(Scaler_ChangedLineIndex, 1) << scaler << " depth " << d->bits;
                EXPECT_EQ(Scaler_ChangedLines[1], height * f) << scaler << " depth " << d->bits;
            }
            EXPECT_EQ(frames[0], frames[1]) << scaler << " depth " << d->bits;
            // Two frames in which nothing was drawn would compare equal as well. Fewer than one
            // byte in eight may still hold the fill value 0xee, which shows that the picture was
            // really drawn.
            EXPECT_EQ(std::count(frames[1].begin(), frames[1].end(), 0xee) < static_cast<long>(frames[1].size() / 8),
                      true)
                << scaler << " depth " << d->bits;
        }
    }
}

TEST_F(SmoothingRender, WorkedExampleOfTheWalk) {
    // Four lines, only line 2 changed, in block 0: the first run holds lines 0 and 1.
    Set("scaler=advmame2x");
    RENDER_SetSize(32, 4, 8, 70.0f, 1.0, true, true);
    std::vector<std::vector<uint8_t>> lines(4, std::vector<uint8_t>(36, 0));
    ASSERT_TRUE(Frame(lines));
    lines[2][3] = 1;
    ASSERT_TRUE(Frame(lines));
    EXPECT_EQ(Runs(),
              (std::vector<uint16_t>{2, 6}));
}

Reference ReferenceOf(const ScalerComplexTable* t);

TEST_F(SmoothingRender, EachScalerGivesItsReferencePicture) {
    std::mt19937 rng(3);
    for (const char* scaler : kSmoothingScalers) {
        const ScalerComplexTable* t = TableOf(scaler);
        const Reference ref = ReferenceOf(t);
        // ReferenceOf returns an empty Reference for the three SaI-type scalers, which are passed
        // over here.
        if (!t->random[SCALER_OUT_32] || !ref) continue;
        const std::vector<std::vector<uint8_t>> lines = RandomLines(rng, 320, 200, 4);
        std::vector<std::vector<uint32_t>> picture(200, std::vector<uint32_t>(320));
        for (uint32_t y = 0; y < 200; y++) std::memcpy(picture[y].data(), lines[y].data(), 320 * 4);
        // What a large plain picture left in the caches is gone once the scaler starts.
        Set("scaler=none");
        RENDER_SetSize(1024, 768, 32, 70.0f, 1.0, false, false);
        // Fills the caches with random pixels of a bigger picture. Leftovers in the border around
        // the 320x200 picture would show up as wrong pixels along its edges.
        ASSERT_TRUE(Frame(RandomLines(rng, 1024, 768, 4)));
        Set(std::string("scaler=") + scaler);
        RENDER_SetSize(320, 200, 32, 70.0f, 1.0, true, true);
        const uint32_t f = t->xscale;
        ASSERT_EQ(RQVTGFXwidth, 320 * f) << scaler;
        ASSERT_EQ(RQVTGFXheight, 200 * f) << scaler;
        ASSERT_TRUE(Frame(lines));
        const std::vector<uint32_t> want = ReferencePicture(picture, f, ref, kDepth32);
        const std::vector<uint32_t> got = Output();
        size_t differ = 0;
        for (size_t i = 0; i < want.size(); i++)
            if (got[i] != want[i] && differ++ < 3)
                ADD_FAILURE() << scaler << ": pixel " << i % RQVTGFXwidth << "," << i / RQVTGFXwidth << " is " << std::hex
                              << got[i] << ", want " << want[i];
        EXPECT_EQ(differ, 0u) << scaler;
    }
}

// Covers the choices made when the picture is too big for the scaler named: another smoothing
// scaler, as with 360x240 under hq3x, or a plain one at the original size, where complexHandler
// must be null.
TEST_F(SmoothingRender, SizesTheScalersCannotTake) {
    const struct {
        const char* name;
        const char* scaler;
        uint32_t width, height;
        uint32_t outWidth, outHeight;
        const ScalerComplexTable* block;  // null: drawn by a plain scaler
    } cases[] = {
        {"hq3x too large: hq2x", "hq3x", 360, 240, 720, 480, &ScaleHQ2x},
        {"783 wide", "advmame2x", 783, 200, 783, 200, nullptr},
        {"784 wide", "advmame2x", 784, 200, 784, 200, nullptr},
        {"forced, not doubled", "advmame2x forced", 392, 300, 784, 600, &ScaleAdvMame2x},
        {"583 high", "advmame2x forced", 320, 583, 320, 583, nullptr},
        {"584 high", "advmame2x forced", 320, 584, 320, 584, nullptr},
        {"360 wide", "advmame2x", 360, 240, 720, 480, &ScaleAdvMame2x},
    };
    RENDER_SetPal(1, 0x10, 0x20, 0x30);
    for (const auto& c : cases) {
        const bool smoothing = c.block != nullptr;
        Set(std::string("scaler=") + c.scaler);
        // The forced cases pass false for the last two arguments, so the scaler is in use because
        // of the option alone.
        RENDER_SetSize(c.width, c.height, 8, 70.0f, 1.0, !std::strstr(c.scaler, "forced"), !std::strstr(c.scaler, "forced"));
        EXPECT_TRUE(render.active) << c.name;
        EXPECT_EQ(RQVTGFXwidth, c.outWidth) << c.name;
        EXPECT_EQ(RQVTGFXheight, c.outHeight) << c.name;
        EXPECT_EQ(render.scale.complexHandler, smoothing ? c.block->random[SCALER_OUT_32] : nullptr) << c.name;
        std::vector<std::vector<uint8_t>> lines(c.height, std::vector<uint8_t>(c.width + 4, 1));
        ASSERT_TRUE(Frame(lines)) << c.name;
        EXPECT_EQ(Runs(),
                  (std::vector<uint16_t>{0, static_cast<uint16_t>(c.outHeight)}))
            << c.name;
        // The last source pixel of a line is drawn (the one below it: the corner meets the border).
        if (smoothing) {
            // With factor 2 this is the lower line of the second-last source row. Its pixel has
            // equal neighbours above and below, so it keeps its own colour, the palette entry 1
            // set before the loop.
            EXPECT_EQ(karvel_backbuffer[(c.outHeight - 3) * (RQVTGFXpitch / 4) + c.outWidth - 1], 0x00102030u) << c.name;
        }
    }
}

// Geometry, contents and scalers changing between frames and inside them, abandoned frames and
// more lines than announced: frames keep coming, and (under the sanitizers) nothing is touched
// outside the caches and the frame.
TEST_F(SmoothingRender, BadInputKeepsFramesComing) {
    // A fixed seed makes a failing round repeatable.
    std::mt19937 rng(17);
    const uint32_t widths[] = {1, 2, 15, 16, 17, 40, 360, 783, 784, 800};
    const uint32_t heights[] = {1, 2, 3, 200, 583, 584, 600};
    const uint32_t bpps[] = {8, 15, 16, 32};
    int round = 0;
    for (const uint32_t width : widths)
        for (const uint32_t height : heights) {
            // The scaler and pixel depth step together from the same counter. As 9 and 4 share no
            // factor, the first 36 of the 70 rounds already pair each scaler with each depth.
            const char* scaler = kSmoothingScalers[round % 9];
            Set(std::string("scaler=") + scaler + (rng() % 4 == 0 ? " forced" : ""));
            const uint32_t bpp = bpps[round++ % 4];
            const uint32_t bytes = bpp == 8 ? 1 : bpp == 32 ? 4 : 2;
            const bool doubled = rng() % 4 != 0;
            RENDER_SetSize(width, height, bpp, 70.0f, 1.0, doubled, doubled);
            for (int frame = 0; frame < 3; frame++) {
                if (rng() % 3 == 0) RENDER_SetPal(static_cast<uint8_t>(rng() % 6), rng() & 0xff, rng() & 0xff, rng() & 0xff);
                const uint32_t drawn = rng() % 4 == 0 ? height + 7 : height;
                const std::vector<std::vector<uint8_t>> lines = RandomLines(rng, width, drawn, bytes);
                // No frame may be open when the renderer declines to start one, so neither lines
                // nor an end call follow.
                if (!RENDER_StartUpdate()) continue;
                // An abandoned frame can stop before its first line, since the remainder may be 0.
                // The end call then gets true to say that the frame is incomplete.
                const uint32_t stop = rng() % 5 == 0 ? static_cast<uint32_t>(rng() % drawn) : drawn;
                for (uint32_t y = 0; y < stop; y++) {
                    RENDER_DrawLine(lines[y].data());
                    // Changes the scaler between two lines of an open frame, so the remaining
                    // lines reach the renderer after its setup may have changed.
                    if (y == stop / 2 && rng() % 8 == 0) Set(std::string("scaler=") + kSmoothingScalers[rng() % 9]);
                }
                RENDER_EndUpdate(stop != drawn);
            }
            EXPECT_FALSE(karvel_exit) << round;
        }
    // And the next ordinary picture is drawn whole.
    Set("scaler=hq2x");
    RENDER_SetSize(320, 200, 8, 70.0f, 1.0, true, true);
    ASSERT_TRUE(Frame(RandomLines(rng, 320, 200, 1)));
    EXPECT_EQ(Runs(),
              (std::vector<uint16_t>{0, 400}));
}

// A missing line in a frame drawn whole counts as unchanged and keeps the walk in step.
TEST_F(SmoothingRender, MissingLineKeepsTheWalkInStep) {
    Set("scaler=advmame2x");
    RENDER_SetSize(32, 4, 8, 70.0f, 1.0, true, true);
    std::vector<std::vector<uint8_t>> lines(4, std::vector<uint8_t>(36, 1));
    ASSERT_TRUE(RENDER_StartUpdate());
    for (uint32_t y = 0; y < 4; y++) RENDER_DrawLine(y == 1 ? nullptr : lines[y].data());
    RENDER_EndUpdate(false);
    EXPECT_EQ(Runs(), (std::vector<uint16_t>{0, 8}));
    EXPECT_EQ(render.scale.outLine, 5u);
}

// An adapter that draws more lines than it announced: once a changed line has brought the line
// cache in, the extra lines after it reach the cache as well. The output holds the picture's own
// lines only, nothing below them is touched, the rows below the picture stay empty for the next
// frames' kernels, and the same picture again draws nothing.
TEST_F(SmoothingRender, LinesBeyondTheAnnouncedHeightAreDropped) {
    // A marker that tells untouched buffer from drawn output, in the region below the picture as
    // well.
    const uint32_t kMark = 0xdeadbeef;
    const uint32_t width = 40, height = 12, extra = 9;
    for (uint32_t i = 0; i < 6; i++) RENDER_SetPal(static_cast<uint8_t>(i), i * 40, 255 - i * 40, i & 1 ? 255 : 0);
    std::mt19937 rng(21);
    for (const char* scaler : kSmoothingScalers) {
        const uint32_t f = TableOf(scaler)->xscale;
        std::vector<std::vector<uint8_t>> lines = RandomLines(rng, width, height + extra, 1);
        // The two pictures, each alone and drawn whole: what the output must hold.
        std::vector<uint32_t> want[2];
        Set(std::string("scaler=") + scaler);
        for (std::vector<uint32_t>& w : want) {
            RENDER_SetSize(width, height, 8, 70.0f, 1.0, true, true);
            ASSERT_TRUE(Frame(std::vector<std::vector<uint8_t>>(lines.begin(), lines.begin() + height))) << scaler;
            w = Output();
            // Flips a pixel of the last announced line, so want[0] holds the original picture and
            // want[1] the altered one. The second pass flips it back, leaving lines as they began.
            lines[height - 1][3] ^= 1;
        }
        ASSERT_EQ(render.scale.complexHandler, TableOf(scaler)->random[SCALER_OUT_32]) << scaler;
        // If the flip didn't show in the output, the alternating comparison below could not notice
        // a last line left stale.
        ASSERT_NE(want[0], want[1]) << scaler;

        RENDER_SetSize(width, height, 8, 70.0f, 1.0, true, true);
        for (uint32_t i = 0; i < GFX_MAX_WIDTH * GFX_MAX_HEIGHT; i++) karvel_backbuffer[i] = kMark;
        // The last line changes from frame to frame, and the extra lines after it differ from
        // everything drawn before.
        for (int frame = 0; frame < 4; frame++) {
            ASSERT_TRUE(Frame(lines)) << scaler << " frame " << frame;
            uint32_t total = 0;
            for (uint16_t run : Runs()) total += run;
            EXPECT_EQ(total, height * f) << scaler << " frame " << frame;
            // Even frames carry the original last line and odd frames the flipped one, so the
            // picture must switch between the two stored results. An extra line leaking into the
            // bottom neighbours would alter the last row.
            EXPECT_TRUE(Output() == want[frame & 1]) << scaler << " frame " << frame << ": the picture's lines only";
            uint32_t touched = 0;
            for (uint32_t y = height * f; y < (height + extra) * f + 3; y++)
                for (uint32_t x = 0; x < width * f + 3; x++)
                    if (karvel_backbuffer[y * (RQVTGFXpitch / 4) + x] != kMark) touched++;
            EXPECT_EQ(touched, 0u) << scaler << " frame " << frame << ": pixels below the picture";
            lines[height - 1][3] ^= 1;
            // 1 + frame is not zero, so the extra lines differ from those of the frame before and
            // can't pass as unchanged.
            for (uint32_t y = height; y < height + extra; y++) lines[y][0] ^= static_cast<uint8_t>(1 + frame);
        }
        // The loop ends with the last line flipped back. Flipping it once more restores the
        // picture drawn by frame 3, so nothing may be drawn although the extra lines have changed.
        lines[height - 1][3] ^= 1;
        ASSERT_TRUE(Frame(lines)) << scaler;
        EXPECT_EQ(render.scale.outWrite, nullptr) << scaler << ": the same picture again";
    }
}

// ---- References by scaler ----

Reference ReferenceOf(const ScalerComplexTable* t) {
    if (t == &ScaleHQ2x) return HqReference(2);
    if (t == &ScaleHQ3x) return HqReference(3);
    if (t == &ScaleAdvMame2x) return [](const Window& w, const Depth& d) { return RefAdv(w, d, 2, false); };
    if (t == &ScaleAdvMame3x) return [](const Window& w, const Depth& d) { return RefAdv(w, d, 3, false); };
    if (t == &ScaleAdvInterp2x) return [](const Window& w, const Depth& d) { return RefAdv(w, d, 2, true); };
    if (t == &ScaleAdvInterp3x) return [](const Window& w, const Depth& d) { return RefAdv(w, d, 3, true); };
    // An empty Reference tells the caller that there is no model for this scaler; the caller must
    // test it before use.
    return nullptr;
}

}  // namespace
