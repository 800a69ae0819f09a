// The TV, Scan and RGB scalers: every line handler of their six tables called as the render
// pipeline calls it and held against a reference that converts each pixel channel by channel,
// makes the family's block from the channels, and places blocks only where a changed word
// starts a span; the worked values of each family; the spans redrawn from a changed word or a
// changed palette entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scaler_reference.h"
#include "scaler_rig.h"
#include "video/render.h"
#include "video/scalers/scalers.h"

namespace {

using namespace scalertest;
using scalerref::Family;

// Runs the handlers of the six tables on a rig holding one source line and compares everything a
// call leaves behind with a slow model of the same call. AllHandlers lists the handlers,
// LoadPalette and SourcePixel supply the input, and Reference works out the output, cache row and
// runs from the state before the call. The handlers work on the global render state and
// scalerSourceCache, so the palette must be loaded for the handler's output depth before a line of
// palette indices is run. Format 9 is the row that also reacts to the palette's modified flags;
// its pixels are 8-bit indices like those of format 8.
const uint32_t kFormat[SCALER_SRC_ROWS] = {8, 15, 16, 32, 9};
const uint32_t kDepth[SCALER_OUT_COLUMNS] = {8, 15, 16, 32};
// The palette entry the test flags as changed; no test line uses it otherwise.
const uint8_t kFlagged = 250;

const struct {
    const ScalerSimpleTable* table;
    const char* name;
    Family family;
    uint32_t factor;
} kTables[] = {
    {&ScaleTV2x, "TV2x", scalerref::kTV, 2},     {&ScaleTV3x, "TV3x", scalerref::kTV, 3},
    {&ScaleScan2x, "Scan2x", scalerref::kScan, 2}, {&ScaleScan3x, "Scan3x", scalerref::kScan, 3},
    {&ScaleRGB2x, "RGB2x", scalerref::kRGB, 2},   {&ScaleRGB3x, "RGB3x", scalerref::kRGB, 3},
};

// row indexes kFormat and kBytesIn, and column indexes kDepth and kBytesOut, so one handler record
// is enough to build its input and read its output.
struct Handler {
    std::string name;  // as TV2x_8_15_R
    Family family;
    uint32_t factor, row, column;
    bool linear;
    ScalerLineHandler line;
};

// The column loop starts at SCALER_OUT_15 because the 8-bit output slots of these tables are null.
// Six tables, five rows, three columns and two forms give 6 * 5 * 3 * 2 = 180 handlers, the count
// TablesHoldEveryHandler expects.
std::vector<Handler> AllHandlers() {
    std::vector<Handler> all;
    for (const auto& t : kTables)
        for (uint32_t r = 0; r < SCALER_SRC_ROWS; r++)
            for (uint32_t c = SCALER_OUT_15; c < SCALER_OUT_COLUMNS; c++)
                for (bool linear : {true, false})
                    all.push_back({std::string(t.name) + "_" + std::to_string(kFormat[r]) + "_" + std::to_string(kDepth[c]) +
                                       (linear ? "_L" : "_R"),
                                   t.family, t.factor, r, c, linear, (linear ? t.table->linear : t.table->random)[r][c]});
    return all;
}

// Palette entries of each depth: channel extremes, channel values of 1 and bits outside the
// channels first, then a spread of colours.
uint32_t PaletteEntry(uint32_t depth, uint32_t index) {
    static const uint32_t k15[] = {0, 0x7fff, 0xffff, 0x7c00, 0x03e0, 0x001f, 0x0421, 0x8000};
    static const uint32_t k16[] = {0, 0xffff, 0xf800, 0x07e0, 0x001f, 0x0821, 0x8410, 0x1234};
    static const uint32_t k32[] = {0, 0x00ffffff, 0xffffffff, 0x00ff0000, 0x0000ff00, 0x000000ff, 0x00010101, 0xab123456};
    const uint32_t* first = depth == 15 ? k15 : depth == 16 ? k16 : k32;
    if (index < 8) return first[index];
    // The multiplication wraps at 32 bits and scatters neighbouring indices. A 16-bit entry takes
    // the high half: index 8 gives 0xf1bbcd88, so the entry is 0xf1bb. Such entries can have bit
    // 15 set at depth 15 too.
    const uint32_t spread = index * 2654435761u;
    return depth == 32 ? spread : spread >> 16;
}

// Fills the lookup table that matches the output depth, b32 for 32 bits and b16 for 15 and 16, and
// leaves kFlagged as the one modified entry. A line therefore reacts to the palette only if a test
// puts that index into it.
void LoadPalette(uint32_t depth) {
    for (uint32_t i = 0; i < 256; i++) {
        if (depth == 32) render.pal.lut.b32[i] = PaletteEntry(32, i);
        else render.pal.lut.b16[i] = static_cast<uint16_t>(PaletteEntry(depth, i));
    }
    std::memset(render.pal.modified, 0, sizeof(render.pal.modified));
    render.pal.modified[kFlagged] = 1;
}

// Source pixels: the extremes of the format, bit 15 or the top byte set, then a spread.
uint32_t SourcePixel(uint32_t format, uint32_t x) {
    static const uint32_t k15[] = {0x7fff, 0, 0x7c00, 0x03e0, 0x001f, 0xffff, 0x8000, 0x0421};
    static const uint32_t k16[] = {0xffff, 0, 0xf800, 0x07e0, 0x001f, 0x0821, 0x8410, 0x0020};
    static const uint32_t k32[] = {0xffffffff, 0, 0x00ff0000, 0x0000ff00, 0x000000ff, 0x12345678, 0xff000000, 0x00010101};
    const uint32_t spread = (x * 2246822519u) ^ (x << 7);
    // Pixels 0 to 7 use indices 0 to 7, which select the hand-picked palette entries. Later pixels
    // step from 250 to 251, so a flagged entry appears only where a test plants it; otherwise the
    // palette row would redraw spans the case doesn't list.
    if (format == 8 || format == 9) {
        const uint32_t index = x < 8 ? x : spread % 256;
        return index == kFlagged ? index + 1 : index;
    }
    const uint32_t* first = format == 15 ? k15 : format == 16 ? k16 : k32;
    if (x < 8) return first[x];
    return format == 32 ? spread : spread & 0xffff;
}

// Copies the pixel into the low bytes of a zeroed word, which relies on a little-endian host and
// works at odd addresses. Store is the reverse and drops the bits of v above the pixel size.
uint32_t Load(const std::vector<uint8_t>& line, uint32_t bytes, uint32_t x) {
    uint32_t v = 0;
    std::memcpy(&v, line.data() + x * bytes, bytes);
    return v;
}
void Store(std::vector<uint8_t>& line, uint32_t bytes, uint32_t x, uint32_t v) {
    std::memcpy(line.data() + x * bytes, &v, bytes);
}

// What one call should leave: the output, the cache row and the runs.
struct Effect {
    std::vector<uint8_t> out, cache;
    std::vector<uint16_t> runs;
    // Output lines the call accounts for: the factor in the linear form, the requested count in
    // the random form. It sets both the length added to the runs and the distance outWrite must
    // move.
    uint32_t lines;
};

// Models one handler call without touching the rig. before must be the state ahead of the call,
// because the handler itself brings the cache row up to date and the difference would be gone
// afterwards.
Effect Reference(const Handler& h, const LineRig& before, uint32_t count, const std::vector<uint16_t>& runs) {
    const uint32_t format = kFormat[h.row], depth = kDepth[h.column], in = kBytesIn[h.row], out = kBytesOut[h.column];
    // Changes are looked for in steps of four bytes: four pixels of 8-bit source, two of 15- or
    // 16-bit source, one of 32-bit source.
    const uint32_t f = h.factor, perWord = 4 / in, width = before.width;
    Effect e{before.out, before.cache, runs, h.linear ? f : count};
    bool changed = false;
    for (uint32_t x = 0; x < width;) {
        // The last word may be partial. Limiting it to the line keeps bytes after the last pixel
        // from counting as a change.
        const uint32_t n = width - x < perWord ? width - x : perWord;
        bool differs = std::memcmp(&before.src[x * in], &before.cache[x * in], n * in) != 0;
        // In the palette row an unchanged index still needs redrawing when its colour changed, so
        // a modified entry counts like a changed pixel.
        for (uint32_t i = 0; format == 9 && i < n; i++) differs |= render.pal.modified[before.src[x + i]] != 0;
        if (!differs) {
            x += perWord;
            continue;
        }
        // A difference redraws 32 pixels from the start of its word, or up to the line's end. With
        // 8-bit source and a change at pixel 41, the word starts at 40, pixels 40 to 71 are drawn
        // and the search goes on at 72. As 32 is a multiple of each word size, the search stays
        // aligned to words.
        const uint32_t span = width - x < 32 ? width - x : 32;
        for (uint32_t i = x; i < x + span; i++) {
            const uint32_t s = Load(before.src, in, i);
            const uint32_t p = scalerref::Convert(format, depth, s, PaletteEntry(depth, s & 0xff));
            const scalerref::Block b = scalerref::BlockOf(h.family, f, depth, p);
            for (uint32_t y = 0; y < f; y++)
                for (uint32_t k = 0; k < f; k++)
                    std::memcpy(&e.out[y * before.pitch + (i * f + k) * out], &b.px[y][k], out);
        }
        // The whole span goes into the cache, not just the pixels that differed, matching what has
        // been drawn.
        std::memcpy(&e.cache[x * in], &before.src[x * in], span * in);
        changed = true;
        x += span;
    }
    // A count above the factor repeats the block's last line once, over the full width, including
    // pixels outside the redrawn spans. With count f + 2 the line after the copy keeps its old
    // content, and an unchanged line copies nothing.
    if (!h.linear && changed && count > f)
        std::memcpy(&e.out[f * before.pitch], &e.out[(f - 1) * before.pitch], width * f * out);
    // Runs alternate between unchanged and changed lines, starting with unchanged, so an odd last
    // index means a changed run is open. A line of the same kind extends the last run and another
    // kind opens a new one. For a changed line at factor 2, {0} becomes {0, 2} and {3, 5} becomes
    // {3, 7}; an unchanged line turns {7} into {9}.
    if (static_cast<bool>((e.runs.size() - 1) & 1) == changed) e.runs.back() += static_cast<uint16_t>(e.lines);
    else e.runs.push_back(static_cast<uint16_t>(e.lines));
    return e;
}

// The first output pixel that differs, as "line y pixel x: got G, expected E", or "".
std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& expected, uint32_t pitch,
                            uint32_t bytes) {
    // Finds the first differing byte, then reports the whole pixel around it. expected must be at
    // least as long as got. The size limit in the copies keeps a pixel cut off by the end of the
    // buffer from being read past it.
    for (size_t i = 0; i < got.size(); i++) {
        if (got[i] == expected[i]) continue;
        const size_t y = i / pitch, x = (i % pitch) / bytes;
        uint32_t g = 0, e = 0;
        std::memcpy(&g, &got[y * pitch + x * bytes], std::min<size_t>(bytes, got.size() - y * pitch - x * bytes));
        std::memcpy(&e, &expected[y * pitch + x * bytes], std::min<size_t>(bytes, got.size() - y * pitch - x * bytes));
        char text[96];
        std::snprintf(text, sizeof(text), "line %zu pixel %zu: got %#x, expected %#x", y, x, g, e);
        return text;
    }
    return "";
}

TEST(PlainScaler, TablesHoldEveryHandler) {
    std::vector<ScalerLineHandler> seen;
    for (const auto& t : kTables) {
        EXPECT_STREQ(t.table->name, t.name);
        EXPECT_EQ(t.table->flags, 0x10eu) << t.name;
        EXPECT_EQ(t.table->xscale, t.factor) << t.name;
        EXPECT_EQ(t.table->yscale, t.factor) << t.name;
        for (uint32_t r = 0; r < SCALER_SRC_ROWS; r++) {
            EXPECT_EQ(t.table->linear[r][SCALER_OUT_8], nullptr) << t.name << " row " << r;
            EXPECT_EQ(t.table->random[r][SCALER_OUT_8], nullptr) << t.name << " row " << r;
        }
    }
    for (const Handler& h : AllHandlers()) {
        ASSERT_NE(h.line, nullptr) << h.name;
        // Distinct pointers show that no slot was filled with another slot's handler, a mix-up
        // that could pass drawing tests where two formats happen to agree.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), h.line), 0) << h.name << " shares its handler";
        seen.push_back(h.line);
    }
    EXPECT_EQ(seen.size(), 180u);
}

TEST(PlainScaler, EveryHandlerDrawsAsTheReference) {
    const struct {
        const char* name;
        uint32_t width;
        std::vector<uint32_t> changed;  // pixels whose cached copy differs
        bool all;                       // or every pixel
        int flagged;                    // a pixel showing the flagged palette entry, or -1
    } cases[] = {
        {"every pixel of 64", 64, {}, true, -1},
        {"every pixel of 37", 37, {}, true, -1},
        {"a 3-pixel line", 3, {}, true, -1},
        {"pixel 41 of 100", 100, {41}, false, -1},
        {"first, middle and last of 37", 37, {0, 18, 36}, false, -1},
        {"the last pixel of 33, a span of one", 33, {32}, false, -1},
        {"two spans and a gap in 150", 150, {5, 30, 90}, false, -1},
        {"an unchanged line", 100, {}, false, -1},
        {"a flagged palette entry at pixel 50 of 100", 100, {}, false, 50},
        {"both ends of the widest line", 1280, {0, 1279}, false, -1},
    };
    for (const Handler& h : AllHandlers()) {
        const uint32_t in = kBytesIn[h.row], out = kBytesOut[h.column], f = h.factor;
        // The lookup tables depend on the output depth, which changes from handler to handler, so
        // they are loaded again here.
        LoadPalette(kDepth[h.column]);
        for (const auto& c : cases) {
            // The rig has f + 2 output lines because the largest count below is f + 2.
            LineRig base(c.width, in, out, f, f + 2);
            for (uint32_t x = 0; x < c.width; x++) Store(base.src, in, x, SourcePixel(kFormat[h.row], x));
            // Planted for both 8-bit rows. The palette row must redraw from it, while the plain
            // 8-bit row must leave the line alone; wider sources just run an unchanged line.
            if (c.flagged >= 0 && in == 1) base.src[c.flagged] = kFlagged;
            // Starting from an identical cache makes the bits flipped next the only differences
            // between the line and its cached copy.
            base.cache = base.src;
            for (uint32_t x = 0; x < c.width; x++)
                if (c.all || std::count(c.changed.begin(), c.changed.end(), x)) base.cache[x * in] ^= 0x01;
            // Line counts and the runs before the line: plain, joining or opening runs, and the
            // random form's counts above the factor (the linear form keeps to its factor).
            const struct {
                uint32_t count;
                std::vector<uint16_t> runs;
            } calls[] = {{f, {0}}, {f, {7}}, {f, {3, 5}}, {f + 1, {0}}, {f + 2, {0, 4}}};
            for (const auto& call : calls) {
                const std::string name =
                    h.name + ", " + c.name + ", count " + std::to_string(call.count) + ", " + std::to_string(call.runs.size()) + " runs before";
                // A fresh copy for each call, since a run changes the cache, output and runs that
                // the next call would start from.
                LineRig rig = base;
                const Effect expected = Reference(h, base, call.count, call.runs);
                rig.Run(h.line, call.count, call.runs);
                EXPECT_EQ(FirstDifference(rig.out, expected.out, rig.pitch, out), "") << name;
                EXPECT_EQ(rig.cache, expected.cache) << name;
                EXPECT_EQ(rig.Runs(), expected.runs) << name;
                // Both pointers must be ready for the next line: the output moves on by the lines
                // accounted for, even when nothing was drawn, and the cache by one source row.
                // Only the random form advances outLine.
                EXPECT_EQ(render.scale.outWrite, rig.out.data() + expected.lines * rig.pitch) << name;
                EXPECT_EQ(render.scale.cacheRead, scalerSourceCache + rig.cache.size()) << name;
                EXPECT_EQ(render.scale.outLine, h.linear ? 0u : 1u) << name;
                // Stops at the first failing call. There are 180 * 10 * 5 = 9000 of them, and one
                // faulty rule would repeat its message across many.
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

// Expected pixels as literal numbers, independent of the reference code. The TV lines fit channels
// of 5/8 and then 5/16, rounded down: a 5-bit 31 gives 155 / 8 = 19 and 155 / 16 = 9, so white
// 0x7fff becomes 0x4e73 and 0x2529. A channel of 1 gives 0.
TEST(PlainScaler, WorkedValues) {
    const uint32_t S15 = SCALER_SRC_15, S16 = SCALER_SRC_16, S32 = SCALER_SRC_32;
    const uint32_t O15 = SCALER_OUT_15, O16 = SCALER_OUT_16, O32 = SCALER_OUT_32;
    const struct {
        const char* name;
        const ScalerSimpleTable* table;
        uint32_t row, column, pixel;
        uint32_t count;  // 0: the factor, both forms; else the random form alone
        std::vector<std::vector<uint32_t>> lines;
    } cases[] = {
        {"TV2x white at 15 bits", &ScaleTV2x, S15, O15, 0x7fff, 0, {{0x7fff, 0x7fff}, {0x4e73, 0x4e73}}},
        {"TV3x white at 15 bits", &ScaleTV3x, S15, O15, 0x7fff, 0, {{0x7fff, 0x7fff, 0x7fff}, {0x4e73, 0x4e73, 0x4e73}, {0x2529, 0x2529, 0x2529}}},
        {"TV3x white at 16 bits", &ScaleTV3x, S16, O16, 0xffff, 0, {{0xffff, 0xffff, 0xffff}, {0x9cf3, 0x9cf3, 0x9cf3}, {0x4a69, 0x4a69, 0x4a69}}},
        {"TV3x 0x12345678 at 32 bits", &ScaleTV3x, S32, O32, 0x12345678, 0,
         {{0x12345678, 0x12345678, 0x12345678}, {0x0020354b, 0x0020354b, 0x0020354b}, {0x00101a25, 0x00101a25, 0x00101a25}}},
        {"TV3x white with the top byte at 32 bits", &ScaleTV3x, S32, O32, 0xffffffff, 0,
         {{0xffffffff, 0xffffffff, 0xffffffff}, {0x009f9f9f, 0x009f9f9f, 0x009f9f9f}, {0x004f4f4f, 0x004f4f4f, 0x004f4f4f}}},
        {"TV2x 15-bit white at 16 bits", &ScaleTV2x, S15, O16, 0x7fff, 0, {{0xffff, 0xffff}, {0x9cf3, 0x9cf3}}},
        {"TV2x 15-bit white at 32 bits", &ScaleTV2x, S15, O32, 0x7fff, 0, {{0x00ffffff, 0x00ffffff}, {0x009f9f9f, 0x009f9f9f}}},
        {"TV2x channels of 1 go dark", &ScaleTV2x, S32, O32, 0x00010101, 0, {{0x00010101, 0x00010101}, {0, 0}}},
        {"TV2x random, count 3 repeats the dark line", &ScaleTV2x, S15, O15, 0x7fff, 3,
         {{0x7fff, 0x7fff}, {0x4e73, 0x4e73}, {0x4e73, 0x4e73}}},
        {"Scan2x white at 15 bits", &ScaleScan2x, S15, O15, 0x7fff, 0, {{0x7fff, 0x7fff}, {0, 0}}},
        {"Scan3x keeps the top byte, black line clears it", &ScaleScan3x, S32, O32, 0xab123456, 0,
         {{0xab123456, 0xab123456, 0xab123456}, {0xab123456, 0xab123456, 0xab123456}, {0, 0, 0}}},
        {"Scan2x 16-bit white at 32 bits", &ScaleScan2x, S16, O32, 0xffff, 0, {{0x00ffffff, 0x00ffffff}, {0, 0}}},
        {"Scan2x random, count 3", &ScaleScan2x, S32, O32, 0x00123456, 3, {{0x00123456, 0x00123456}, {0, 0}, {0, 0}}},
        {"Scan3x random, count 4", &ScaleScan3x, S16, O16, 0x1234, 4,
         {{0x1234, 0x1234, 0x1234}, {0x1234, 0x1234, 0x1234}, {0, 0, 0}, {0, 0, 0}}},
        {"RGB2x white at 15 bits", &ScaleRGB2x, S15, O15, 0x7fff, 0, {{0x7c00, 0x03e0}, {0x001f, 0x7fff}}},
        {"RGB2x white at 16 bits", &ScaleRGB2x, S16, O16, 0xffff, 0, {{0xf800, 0x07e0}, {0x001f, 0xffff}}},
        {"RGB2x bit 15 only where unmasked", &ScaleRGB2x, S15, O15, 0xffff, 0, {{0x7c00, 0x03e0}, {0x001f, 0xffff}}},
        {"RGB3x top byte only where unmasked", &ScaleRGB3x, S32, O32, 0xffffffff, 0,
         {{0xffffffff, 0x0000ff00, 0x000000ff}, {0x0000ff00, 0x00ff0000, 0xffffffff}, {0xffffffff, 0x000000ff, 0x00ff0000}}},
        {"RGB2x pure red", &ScaleRGB2x, S32, O32, 0x00ff0000, 0, {{0x00ff0000, 0}, {0, 0x00ff0000}}},
        {"RGB2x black", &ScaleRGB2x, S16, O16, 0, 0, {{0, 0}, {0, 0}}},
        {"RGB2x random, count 3", &ScaleRGB2x, S16, O16, 0xffff, 3, {{0xf800, 0x07e0}, {0x001f, 0xffff}, {0x001f, 0xffff}}},
    };
    for (const auto& c : cases) {
        const uint32_t in = kBytesIn[c.row], out = kBytesOut[c.column], f = c.table->xscale;
        for (bool linear : {true, false}) {
            // The linear form draws its factor whatever the count, so cases with a count of their
            // own run in the random form alone.
            if (linear && c.count) continue;
            const std::string name = std::string(c.name) + (linear ? ", linear" : ", random");
            LineRig rig(1, in, out, f, 4);
            Store(rig.src, in, 0, c.pixel);
            // The inverted pixel differs from the source in all bits, so the one-pixel line is
            // sure to be redrawn.
            Store(rig.cache, in, 0, ~c.pixel);
            rig.Run((linear ? c.table->linear : c.table->random)[c.row][c.column], c.count ? c.count : f);
            for (uint32_t y = 0; y < c.lines.size(); y++)
                for (uint32_t x = 0; x < f; x++) {
                    uint32_t got = 0;
                    std::memcpy(&got, &rig.out[y * rig.pitch + x * out], out);
                    EXPECT_EQ(got, c.lines[y][x]) << name << " at " << x << "," << y;
                }
        }
    }
}

// Which pixels a line redraws: from the word holding a change (or a pixel whose palette entry
// changed, in the palette row) on, 32 pixels or to the line's end.
TEST(PlainScaler, SpanStartsAtTheChangedWord) {
    const struct {
        const char* name;
        uint32_t row, width;
        int changed, flagged;  // pixels, or -1
        int first, last;       // redrawn source pixels; first -1: none
    } cases[] = {
        {"8-bit change at pixel 41", SCALER_SRC_8, 100, 41, -1, 40, 71},
        {"15-bit change at pixel 41", SCALER_SRC_15, 100, 41, -1, 40, 71},
        {"16-bit change at pixel 41", SCALER_SRC_16, 100, 41, -1, 40, 71},
        {"32-bit change at pixel 41", SCALER_SRC_32, 100, 41, -1, 41, 72},
        {"palette row, flagged entry at pixel 50", SCALER_SRC_PALETTE, 100, -1, 50, 48, 79},
        {"8-bit row ignores the flag", SCALER_SRC_8, 100, -1, 50, -1, -1},
        {"a 3-pixel line compared in one word", SCALER_SRC_8, 3, 2, -1, 0, 2},
        {"change near the end of a line", SCALER_SRC_16, 81, 79, -1, 78, 80},
    };
    // Each case runs for the handlers of its own source row. Word size explains the differing
    // first pixels: a change at 41 starts at 40 for 8- and 16-bit pixels but at 41 for 32-bit
    // ones, and the flagged pixel 50 starts at 48.
    for (const Handler& h : AllHandlers()) {
        const uint32_t out = kBytesOut[h.column], f = h.factor;
        LoadPalette(kDepth[h.column]);
        for (const auto& c : cases) {
            if (c.row != h.row) continue;
            const uint32_t in = kBytesIn[c.row];
            LineRig rig(c.width, in, out, f, f);
            std::fill(rig.src.begin(), rig.src.end(), 0);
            if (c.flagged >= 0) rig.src[c.flagged] = kFlagged;
            rig.cache = rig.src;
            if (c.changed >= 0) rig.src[c.changed * in] = 1;
            rig.Run(h.line, f);
            const std::vector<uint8_t> untouched(out, kSentinel);
            for (uint32_t y = 0; y < f; y++)
                for (uint32_t x = 0; x < c.width * f; x++) {
                    // A pixel counts as drawn once it no longer holds the sentinel bytes, so the
                    // test sees where output went and leaves its colour to the other tests.
                    const bool drawn = std::memcmp(&rig.out[y * rig.pitch + x * out], untouched.data(), out) != 0;
                    const int pixel = static_cast<int>(x / f);
                    EXPECT_EQ(drawn, c.first >= 0 && pixel >= c.first && pixel <= c.last)
                        << h.name << ", " << c.name << ": output pixel " << x << " of line " << y;
                }
            // A redrawn line opens a changed run of f lines after the empty first run; an
            // untouched line adds f to that first run.
            const std::vector<uint16_t> runs =
                c.first >= 0 ? std::vector<uint16_t>{0, static_cast<uint16_t>(f)} : std::vector<uint16_t>{static_cast<uint16_t>(f)};
            EXPECT_EQ(rig.Runs(), runs) << h.name << ", " << c.name;
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
