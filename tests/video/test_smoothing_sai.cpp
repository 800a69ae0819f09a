// 2xSaI, Super2xSaI and SuperEagle: the kernels against their cases written out per channel over
// every 4 x 4 window of two colours and a sample of three-colour ones, and the pictures of
// lines, dots, checkerboards and the picture's borders.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "video/smoothing_rig.h"

namespace {

using namespace smoothtest;

// Returns -1 when both samples equal a, 1 when both equal b, and 0 for a split pair or a foreign
// colour. A sample equal to both counts for a alone, so with a == b the result is -1 or 0 and
// never 1; the flat cases below depend on that.
int Score(uint32_t a, uint32_t b, uint32_t x1, uint32_t x2) {
    const int x = (x1 == a) + (x2 == a);
    const int y = (x1 == b && x1 != a) + (x2 == b && x2 != a);
    if (x == 2) return -1;
    if (y == 2) return 1;
    return 0;
}

// Computes the 2 x 2 output block for the source pixel P in row order: p0 and p1 on top, p2 and p3
// below. Kind must follow the order of kTables. Colours are compared as whole values, including
// bits that carry no colour, and only Mix works per channel.
std::vector<uint32_t> RefSai(const Window& w, const Depth& d, int kind) {
    // Offsets are (dx, dy) with dy growing downwards. The block is blended from P, R, D and DR
    // only; the outer twelve cells merely decide which case applies, so the window reaches one
    // cell up and left but two down and right.
    const uint32_t UL = w(-1, -1), U = w(0, -1), UR = w(1, -1), URR = w(2, -1);
    const uint32_t L = w(-1, 0), P = w(0, 0), R = w(1, 0), RR = w(2, 0);
    const uint32_t DL = w(-1, 1), D = w(0, 1), DR = w(1, 1), DRR = w(2, 1);
    const uint32_t DDL = w(-1, 2), DD = w(0, 2), DDR = w(1, 2), DDRR = w(2, 2);
    // The weights add up to 2, 4 and 8. With channels 255 and 0 they give 127 for a half, 63 for
    // the light side of a quarter, and 31 or 223 for one or seven eighths, the greys the picture
    // tests expect.
    auto half = [&](uint32_t a, uint32_t b) { return Mix(d, {{a, 1}, {b, 1}}); };
    auto quarter = [&](uint32_t a, uint32_t b) { return Mix(d, {{a, 3}, {b, 1}}); };
    auto eighth = [&](uint32_t a, uint32_t b, uint32_t c) { return Mix(d, {{a, 6}, {b, 1}, {c, 1}}); };
    uint32_t p0 = P, p1, p2, p3;
    if (kind == 0) {  // Super2xSaI
        if (D == R && P == DR) {
            // Both diagonals match, so the four outer pairs vote. A pair of D's lowers s and a
            // pair of P's raises it, which means the colour that is rarer around the block wins
            // and is drawn as the connected line. A tie, as in a checkerboard, blends.
            const int s = Score(D, P, DL, DD) + Score(D, P, L, U) + Score(D, P, DDR, DRR) + Score(D, P, RR, UR);
            p1 = p3 = s > 0 ? D : s < 0 ? P : half(P, D);
        } else if (D == R) {
            p1 = p3 = D;
        } else if (P == DR) {
            p1 = p3 = P;
        } else {
            // No diagonal matches here. The plain answer is the half of the two pixels beside the
            // output pixel; an edge that bends in the next row pulls it to 3:1. p1 below is the
            // same rule with the rows mirrored: D and P swap, DD becomes U, DDR becomes UR.
            p3 = (R == DR && R == DD && D != DDR && R != DDL)   ? quarter(R, D)
                 : (P == D && D == DDR && DD != DR && D != DDRR) ? quarter(D, DR)
                                                                  : half(D, DR);
            p1 = (R == DR && R == U && P != UR && R != UL)   ? quarter(R, P)
                 : (P == D && P == UR && U != R && P != URR) ? quarter(P, R)
                                                             : half(P, R);
        }
        // The left output pixels are plain copies of P and D except at these corners, where they
        // blend. The condition for p0 is the one for p2 with the upper and lower rows exchanged,
        // so a change to one needs the same change in the other.
        p2 = (P == DR && D != R && L == P && P != DDR) || (P == DL && R == P && L != D && P != DDL) ? half(P, D) : D;
        p0 = (D == R && P != DR && DL == D && D != UR) || (L == D && DR == D && DL != P && D != UL) ? half(P, D) : P;
    } else if (kind == 1) {  // 2xSaI
        if (P == DR && R == D) {
            // Four equal centre pixels are copied without Mix, which keeps the bits that carry no
            // colour.
            if (P == R) {
                p1 = p2 = p3 = P;
            } else {
                // P and R differ here, so swapping the first two arguments of Score flips its sign
                // and subtracting undoes that: the sum is the same vote as in Super2xSaI. Pairs of
                // R around the block raise s and give P.
                const int s = Score(P, R, DDR, DRR) + Score(P, R, L, U) - Score(R, P, DL, DD) - Score(R, P, RR, UR);
                p3 = s > 0 ? P : s < 0 ? R : Mix(d, {{P, 2}, {R, 2}});
                p2 = half(P, D);
                p1 = half(P, R);
            }
        } else if (P == DR) {
            p3 = P;
            // The rule for p2 is this one reflected across the main diagonal: R and D swap, as do
            // U and L, UR and DL, DRR and DDR, URR and DDL. The same holds for p1 and p2 in the
            // two branches that follow.
            p1 = (P == U && R == DRR) || (P == D && R != U && P == UR && R == URR) ? P : half(P, R);
            p2 = (P == L && D == DDR) || (P == R && P == DL && L != D && D == DDL) ? P : half(P, D);
        } else if (R == D) {
            p3 = R;
            p1 = (D == UR && P == DL) || (P != UR && D == DR && D == U && P == UL) ? D : half(P, D);
            p2 = (D == DL && P == UR) || (D == L && D == DR && P != DL && P == UL) ? D : half(P, D);
        } else {
            p3 = Mix(d, {{P, 1}, {R, 1}, {D, 1}, {DR, 1}});
            p1 = P == D && P == UR && R != U && R == URR   ? P
                 : R == U && R == DR && P != UR && P == UL ? R
                                                           : half(P, R);
            p2 = P == R && P == DL && L != D && D == DDL   ? P
                 : D == L && D == DR && P != DL && P == UL ? D
                                                           : half(P, D);
        }
    } else {  // SuperEagle
        if (P == DR && D == R) {
            // The rarer colour again wins, but here it fills its whole diagonal and the other
            // diagonal is blended. On a tie both diagonals stay unblended, so a checkerboard comes
            // out as F, B, B, F. When all four pixels are equal, s cannot be positive.
            const int s = Score(D, P, DL, DD) + Score(D, P, DDR, DRR) + Score(D, P, RR, UR) + Score(D, P, L, U);
            if (s > 0) {
                p1 = p2 = D;
                p0 = p3 = half(P, R);
            } else if (s < 0) {
                p0 = p3 = P;
                p1 = p2 = half(P, R);
            } else {
                p0 = p3 = P;
                p1 = p2 = D;
            }
        } else if (P == DR) {
            p0 = p3 = P;
            p1 = U == P || DR == DRR ? quarter(P, R) : half(P, R);
            p2 = DR == DDR || L == P ? quarter(P, D) : half(P, D);
        } else if (D == R) {
            p1 = p2 = D;
            p0 = DL == D || R == UR ? quarter(D, P) : half(P, R);
            p3 = R == RR || D == DD ? quarter(D, DR) : half(D, DR);
        } else {
            // Every corner takes six eighths of its nearest pixel and one eighth of each neighbour
            // along the sides. For P and R black over D and DR white, p0 is 255 / 8 = 31 and p2 is
            // 255 * 7 / 8 = 223.
            p0 = eighth(P, D, R);
            p1 = eighth(R, P, DR);
            p2 = eighth(D, P, DR);
            p3 = eighth(DR, D, R);
        }
    }
    return {p0, p1, p2, p3};
}

// Indexed by kind, so the order has to match the branches of RefSai.
const ScalerComplexTable* const kTables[3] = {&ScaleSuper2xSaI, &Scale2xSaI, &ScaleSuperEagle};

std::vector<std::pair<int, int>> Window4x4() {
    std::vector<std::pair<int, int>> cells;
    for (int dy = -1; dy <= 2; dy++)
        for (int dx = -1; dx <= 2; dx++) cells.push_back({dx, dy});
    return cells;
}

TEST(SaiKernels, EveryWindowOfTwoColoursAndASampleOfThree) {
    // The third colour must count as different in every comparison yet blend like the first. A
    // kernel that masked the unused bits before comparing would choose other cases than RefSai and
    // fail on the samples.
    const struct {
        const Depth* d;
        std::vector<uint32_t> colours;  // the third differs from the first in bits without colour
    } forms[] = {{&kDepth16, {0x1234, 0xfedc, 0x9234}}, {&kDepth32, {0x00204080, 0xffc08040, 0xff204080}}};
    KernelRig rig;
    // The fixed seed makes the samples repeatable. The generator runs on across kinds and depths,
    // so a reported sample number can only be reproduced by running the loops from the start.
    std::mt19937 rng(4);
    for (int kind = 0; kind < 3; kind++)
        for (const auto& form : forms) {
            const ScalerComplexHandler h = kTables[kind]->random[form.d->column];
            int failures = 0;
            auto check = [&](const Window& w, const std::string& name) {
                const std::vector<uint32_t> want = RefSai(w, *form.d, kind);
                const std::vector<uint32_t> got = rig.Run(h, 2, 2, *form.d, w);
                // The counter moves only on a mismatch, and just the first three are printed; the
                // check after the loops reports the total.
                if (got != want && failures++ < 3)
                    ADD_FAILURE() << kTables[kind]->name << " " << form.d->bits << "-bit " << name << ": got "
                                  << HexList(got) << " want " << HexList(want);
            };
            // Two colours in sixteen cells make 65536 windows for each kernel and depth.
            ForEachWindow({form.colours[0], form.colours[1]}, Window4x4(), check);
            std::vector<uint32_t> grid(16);
            for (int sample = 0; sample < 20000; sample++) {
                for (auto& v : grid) v = form.colours[rng() % 3];
                check([&](int dx, int dy) { return grid[(dy + 1) * 4 + dx + 1]; }, "sample " + std::to_string(sample));
            }
            EXPECT_EQ(failures, 0) << kTables[kind]->name << " " << form.d->bits << "-bit";
        }
}

TEST(SaiKernels, FlatAreasAndCheckerboards) {
    // The top byte of P tells a copied pixel from a mixed one, since mixing drops it. On a flat
    // area SuperEagle scores -4 and takes p1 and p2 from a half of P and R, hence colourOfP there,
    // while the other two copy P.
    const uint32_t P = 0xff336699, F = 0x00ffffff, B = 0x00000000;
    const uint32_t colourOfP = 0x00336699;
    const struct {
        const char* name;
        int kind;
        bool checker;
        std::vector<uint32_t> want;
    } cases[] = {
        {"Super2xSaI flat", 0, false, {P, P, P, P}},
        {"2xSaI flat", 1, false, {P, P, P, P}},
        {"SuperEagle flat", 2, false, {P, colourOfP, colourOfP, P}},
        {"Super2xSaI checkerboard", 0, true, {F, 0x7f7f7f, B, 0x7f7f7f}},
        {"2xSaI checkerboard", 1, true, {F, 0x7f7f7f, 0x7f7f7f, 0x7f7f7f}},
        {"SuperEagle checkerboard", 2, true, {F, B, B, F}},
    };
    KernelRig rig;
    for (const auto& c : cases) {
        // The lowest bit of the sum also works for negative offsets, and the centre pixel is F. In
        // Super2xSaI the four pairs then vote 1, -1, -1 and 1, so p1 and p3 become the half of F
        // and B.
        const Window w = [&](int dx, int dy) { return c.checker ? ((dx + dy) & 1 ? B : F) : P; };
        EXPECT_EQ(HexList(rig.Run(kTables[c.kind]->random[SCALER_OUT_32], 2, 2, kDepth32, w)), HexList(c.want)) << c.name;
    }
}

// Pictures of white on black (border cells 0) through the whole walk.
struct Picture {
    std::vector<std::vector<uint32_t>> cells;
    Picture(uint32_t w, uint32_t h, uint32_t fill) : cells(h, std::vector<uint32_t>(w, fill)) {}
};

// Holds for k up to 255; a larger value would carry into the next channel.
uint32_t Grey(uint32_t k) { return k * 0x010101; }

TEST(SaiPictures, DotsAndLines) {
    const uint32_t F = 0x00ffffff, B = 0;
    const uint32_t W = 24, H = 12;
    const uint32_t OW = 2 * W;
    struct Expect {
        uint32_t x, y, value;
    };
    // A lone dot at (7, 5): output block at (14, 10).
    Picture dot(W, H, B);
    dot.cells[5][7] = F;
    // The blocks to the left, above and diagonally above the dot see it as R, D and DR, so marks
    // can appear at x 13 and y 9. Nothing reaches further right or down than the dot's own block.
    const struct {
        int kind;
        std::vector<Expect> marked;  // every other output pixel is B
    } dots[] = {
        {0, {{14, 10, F}, {14, 9, F}}},
        {1, {{14, 10, F}, {15, 10, Grey(127)}, {14, 11, Grey(127)}, {14, 9, Grey(127)}, {13, 10, Grey(127)}}},
        {2, {{14, 10, Grey(63)}, {14, 9, Grey(63)}, {13, 10, Grey(63)}, {13, 9, Grey(63)}}},
    };
    for (const auto& c : dots) {
        const std::vector<uint32_t> out = DrawPicture(kTables[c.kind], dot.cells);
        for (uint32_t y = 0; y < 2 * H; y++)
            for (uint32_t x = 0; x < OW; x++) {
                uint32_t want = B;
                for (const Expect& e : c.marked)
                    if (e.x == x && e.y == y) want = e.value;
                EXPECT_EQ(out[y * OW + x], want) << kTables[c.kind]->name << " dot, output " << x << "," << y;
            }
    }

    // A horizontal line on source row 5 and a vertical one on source column 9, away from the ends.
    Picture horizontal(W, H, B), vertical(W, H, B);
    for (uint32_t x = 0; x < W; x++) horizontal.cells[5][x] = F;
    for (uint32_t y = 0; y < H; y++) vertical.cells[y][9] = F;
    const struct {
        int kind;
        std::vector<std::pair<uint32_t, uint32_t>> rows;  // output row (column) from 8 on, value
    } lines[] = {
        {0, {{9, F}, {10, F}}},
        {1, {{9, Grey(127)}, {10, F}, {11, Grey(127)}}},
        {2, {{8, Grey(31)}, {9, Grey(223)}, {10, Grey(223)}, {11, Grey(31)}}},
    };
    // Super2xSaI treats the directions differently. At source column 8, P and R differ and their
    // half lands on output column 17, whereas between rows p2 simply copies D, so the horizontal
    // line has no blended rows.
    const struct {
        int kind;
        std::vector<std::pair<uint32_t, uint32_t>> columns;
    } columns[] = {
        {0, {{17, Grey(127)}, {18, F}, {19, Grey(127)}}},
        {1, {{17, Grey(127)}, {18, F}, {19, Grey(127)}}},
        {2, {{16, Grey(31)}, {17, Grey(223)}, {18, Grey(223)}, {19, Grey(31)}}},
    };
    for (int kind = 0; kind < 3; kind++) {
        const std::vector<uint32_t> h = DrawPicture(kTables[kind], horizontal.cells);
        const std::vector<uint32_t> v = DrawPicture(kTables[kind], vertical.cells);
        for (uint32_t i = 6; i < 18; i++) {  // output rows or columns 6 to 17
            uint32_t wantRow = B, wantColumn = B;
            for (const auto& r : lines[kind].rows)
                if (r.first == i) wantRow = r.second;
            for (const auto& c : columns[kind].columns)
                if (c.first == i) wantColumn = c.second;
            // The vertical line is sampled on output rows 8 to 15 and the horizontal one on even
            // output columns 16 to 30, clear of the borders.
            for (uint32_t along = 8; along < 16; along++) {
                EXPECT_EQ(h[i * OW + along * 2], wantRow) << kTables[kind]->name << " horizontal line, row " << i;
                EXPECT_EQ(v[along * OW + i], wantColumn) << kTables[kind]->name << " vertical line, column " << i;
            }
        }
    }

    // Diagonals: one output pixel of F with a blend on each side in every output row (2xSaI,
    // SuperEagle), or two of F and no blend (Super2xSaI).
    for (int down = 0; down < 2; down++) {
        Picture diagonal(W, H, B);
        for (uint32_t y = 0; y < H; y++) diagonal.cells[y][down ? 3 + y : 16 - y] = F;
        for (int kind = 0; kind < 3; kind++) {
            const std::vector<uint32_t> out = DrawPicture(kTables[kind], diagonal.cells);
            // Output rows 4 to 19 come from source rows 2 to 9, whose windows span rows 1 to 11
            // and so never touch the border cells.
            for (uint32_t y = 4; y < 2 * H - 4; y++) {
                std::vector<uint32_t> row(out.begin() + y * OW, out.begin() + (y + 1) * OW);
                const auto first = std::find(row.begin(), row.end(), F);
                // Must stop the test, because the code below reads row[at] and its neighbours.
                ASSERT_NE(first, row.end()) << kTables[kind]->name << " row " << y;
                const size_t at = first - row.begin();
                const size_t whites = std::count(row.begin(), row.end(), F);
                const size_t blends = std::count(row.begin(), row.end(), Grey(127));
                // On a falling diagonal P and DR are F and all outer pairs are B, so s is -4 and
                // p0, p1 and p3 are F. The lower row gets its second F from p2 of the next block,
                // which copies D.
                if (kind == 0) {
                    EXPECT_EQ(whites, 2u) << "Super2xSaI diagonal row " << y;
                    EXPECT_EQ(row[at + 1], F) << "Super2xSaI diagonal row " << y;
                    EXPECT_EQ(blends, 0u) << "Super2xSaI diagonal row " << y;
                } else {
                    EXPECT_EQ(whites, 1u) << kTables[kind]->name << " diagonal row " << y;
                    EXPECT_EQ(row[at - 1], Grey(127)) << kTables[kind]->name << " diagonal row " << y;
                    EXPECT_EQ(row[at + 1], Grey(127)) << kTables[kind]->name << " diagonal row " << y;
                }
            }
        }
    }
}

// Grey 128 everywhere, the border cells 0; 20 pixels wide, so the last column lies in a partial
// block.
TEST(SaiPictures, PictureBorders) {
    // 128 divides evenly by 8, so the expected greys are exact: 64 for a half, 32 for a quarter,
    // 16 and 112 for one and seven eighths.
    const uint32_t F = Grey(128), W = 20, H = 5, OW = 2 * W;
    const Picture picture(W, H, F);
    const struct {
        int kind;
        std::vector<uint32_t> lastColumn, lastLine, corner;
    } cases[] = {
        {0, {F, Grey(64), F, Grey(64)}, {F, F, 0, 0}, {F, 0, 0, 0}},
        {1, {F, Grey(64), F, Grey(64)}, {F, F, Grey(64), Grey(64)}, {F, Grey(64), Grey(64), 0}},
        {2, {Grey(112), Grey(16), Grey(112), Grey(16)}, {Grey(112), Grey(112), Grey(16), Grey(16)}, {Grey(32), 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const std::vector<uint32_t> out = DrawPicture(kTables[c.kind], picture.cells);
        // Gathers the block of source pixel (x, y) in the order p0 to p3.
        auto block = [&](uint32_t x, uint32_t y) {
            return std::vector<uint32_t>{out[2 * y * OW + 2 * x], out[2 * y * OW + 2 * x + 1], out[(2 * y + 1) * OW + 2 * x],
                                         out[(2 * y + 1) * OW + 2 * x + 1]};
        };
        const std::string name = kTables[c.kind]->name;
        EXPECT_EQ(HexList(block(W - 1, 2)), HexList(c.lastColumn)) << name << " last column";
        EXPECT_EQ(HexList(block(6, H - 1)), HexList(c.lastLine)) << name << " last line";
        EXPECT_EQ(HexList(block(W - 1, H - 1)), HexList(c.corner)) << name << " corner";
        // Along the top and left the zero cells lie only in the outer part of the window, where
        // they affect votes but are never blended in, so the picture keeps its full grey there.
        EXPECT_EQ(HexList(block(7, 0)), HexList({F, F, F, F})) << name << " first line";
        EXPECT_EQ(HexList(block(0, 2)), HexList({F, F, F, F})) << name << " first column";
    }
}

}  // namespace
