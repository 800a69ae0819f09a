// HQ2x and HQ3x: the colour table, the colour test and blends through the kernels, every case of
// both case tables against a reference that reads the tables from the Markdown listing them
// (tools/hqcases/hq_cases.md, which the header is made from) and evaluates them per channel, and
// the kernels' symmetry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "video/render_fixture.h"
#include "video/smoothing_rig.h"

namespace {

using namespace smoothtest;

// ---- The reference ----

// Y, U and V of an RGB565 number, by plain division.
struct Yuv {
    int y, u, v;
};
Yuv RefYuv(uint32_t x) {
    // Five bits times 8 and six bits times 4 keep the low bits zero, so red and blue reach at most
    // 248 and green 252.
    const int r = static_cast<int>((x >> 11) & 0x1f) * 8, g = static_cast<int>((x >> 5) & 0x3f) * 4,
              b = static_cast<int>(x & 0x1f) * 8;
    // No rounding happens here: the sum of the three is a multiple of 4, and the two differences
    // are multiples of 8, negative ones included. White gives (248 + 252 + 248) / 4 = 187, U 128
    // and V 128 + (504 - 496) / 8 = 129.
    return {(r + g + b) / 4, 128 + (r - b) / 4, 128 + (2 * g - r - b) / 8};
}
uint32_t Rgb565Of(uint32_t p, const Depth& d) {
    if (d.bits == 16) return p & 0xffff;
    // Keeps the top five, six and five bits of red, green and blue and drops bits 24-31, so 32-bit
    // colours that differ only in those or in the low channel bits get the same number: red 248
    // and red 255 both become 31.
    return ((p >> 19) & 0x1f) << 11 | ((p >> 10) & 0x3f) << 5 | ((p >> 3) & 0x1f);
}
bool RefDiffer(uint32_t a, uint32_t b, const Depth& d) {
    const Yuv x = RefYuv(Rgb565Of(a, d)), y = RefYuv(Rgb565Of(b, d));
    // The limits themselves still count as alike. U moves in steps of 2, so a distance of 6 is
    // alike and the next possible one, 8, differs; V moves in steps of 1, so 6 is alike and 7
    // differs. Swapping a and b changes nothing.
    return std::abs(x.y - y.y) > 48 || std::abs(x.u - y.u) > 7 || std::abs(x.v - y.v) > 6;
}

// The case tables as the document lists them: patterns to the cells of their row.
struct CaseTable {
    std::map<uint32_t, std::vector<std::string>> rows;
    // Rows read from the document, not patterns: one row usually lists several patterns, and each
    // of them gets its own copy of the cells in rows.
    size_t distinct = 0;
};

std::vector<std::string> SplitRow(const std::string& line) {
    std::vector<std::string> cells;
    std::string cell;
    // Starts after the leading bar, and a cell is stored only when its closing bar comes, so text
    // after the last bar is dropped. "| 0, 4 | E24 |" gives "0, 4" and "E24"; a cell of blanks
    // gives an empty string.
    for (size_t i = 1; i < line.size(); i++) {
        if (line[i] == '|') {
            const size_t a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
            cells.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
            cell.clear();
        } else {
            cell += line[i];
        }
    }
    return cells;
}

const char* const kCaseTablesFile = KARVEL_SOURCE_DIR "/tools/hqcases/hq_cases.md";

// Tables under a header row whose first cell is "Patterns" and whose others count the output
// pixels; keyed by their number of output pixels.
std::map<size_t, CaseTable> ReadCaseTables() {
    std::map<size_t, CaseTable> tables;
    std::ifstream in(kCaseTablesFile);
    std::string line;
    // Points at the table being filled, or is null between tables. Entries of a std::map stay
    // where they are when others are added, so the pointer holds while the second table is
    // created.
    CaseTable* current = nullptr;
    size_t width = 0;
    while (std::getline(in, line)) {
        // Any line that does not start with a bar ends the table, so the next row with bars is
        // tested as a header again. A file that cannot be opened never enters the loop and leaves
        // the map empty, which NEED_CASE_TABLES reports.
        if (line.empty() || line[0] != '|') {
            current = nullptr;
            continue;
        }
        const std::vector<std::string> cells = SplitRow(line);
        if (!current) {
            // Rows of other tables in the document fail this test one by one and are passed over.
            // The first cell names the patterns and the rest are output pixels, so five cells mean
            // width 4 (HQ2x) and ten mean width 9 (HQ3x).
            if (cells.size() >= 5 && (cells[0] == "Patterns" || cells[0] == "patterns") && cells[1] == "0") {
                width = cells.size() - 1;
                current = &tables[width];
                std::getline(in, line);  // the rule under the header
            }
            continue;
        }
        if (cells.size() != width + 1) continue;
        std::stringstream patterns(cells[0]);
        std::string p;
        // std::stoul skips the blank after a comma, so "0, 4" gives 0 and 4, but it throws on an
        // item that holds no number. A pattern listed twice keeps the later row.
        while (std::getline(patterns, p, ','))
            current->rows[std::stoul(p)] = std::vector<std::string>(cells.begin() + 1, cells.end());
        current->distinct++;
    }
    return tables;
}

const std::map<size_t, CaseTable>& CaseTables() {
    // Read on first use and kept for the whole run, so the tests and HqReference share one copy
    // and the file is parsed once.
    static const std::map<size_t, CaseTable> tables = ReadCaseTables();
    return tables;
}

// A macro and not a function because ASSERT_TRUE returns from the function it stands in: here it
// has to leave the test itself, before a lookup with at() throws. Use it only in functions that
// return void.
#define NEED_CASE_TABLES()                                                                                     \
    ASSERT_TRUE(CaseTables().count(4) && CaseTables().count(9))                                                \
        << "the HQ case tables were not found in " << kCaseTablesFile << "; the reference cannot be built"

// One label's value over the neighbourhood n[1..9].
uint32_t RefLabel(const std::string& label, const uint32_t* n, const Depth& d) {
    // The centre is returned as it is, not through Mix, so a 32-bit pixel keeps its bits 24-31
    // under this label.
    if (label == "N5") return n[5];
    // The digits after the letter pick neighbours: in "E24" a is N2 and b is N4, in "A2" only a is
    // set. The weights below are parts of their own sum, so E24 is (2 * N5 + N2 + N4) / 4 per
    // channel, and blue 255 between two zeros gives 510 / 4 = 127.
    const uint32_t a = label.size() > 1 ? n[label[1] - '0'] : 0, b = label.size() > 2 ? n[label[2] - '0'] : 0;
    switch (label[0]) {
    case 'A': return Mix(d, {{n[5], 3}, {a, 1}});
    case 'B': return Mix(d, {{n[5], 1}, {a, 3}});
    case 'E': return Mix(d, {{n[5], 2}, {a, 1}, {b, 1}});
    case 'F': return Mix(d, {{n[5], 7}, {a, 1}});
    case 'G': return Mix(d, {{n[5], 2}, {a, 7}, {b, 7}});
    case 'H': return Mix(d, {{a, 1}, {b, 1}});
    case 'J': return Mix(d, {{n[5], 6}, {a, 1}, {b, 1}});
    case 'K': return Mix(d, {{n[5], 5}, {a, 2}, {b, 1}});
    case 'L': return Mix(d, {{n[5], 2}, {a, 3}, {b, 3}});
    case 'W': return Mix(d, {{n[5], 14}, {a, 1}, {b, 1}});
    }
    // Records a failure and goes on with 0, so a label the switch does not know fails the test
    // even where the pixel happens to match.
    ADD_FAILURE() << "unknown label " << label;
    return 0;
}

std::vector<uint32_t> RefHq(const Window& w, const Depth& d, uint32_t f) {
    uint32_t n[10];
    // Numbers the square row by row from the top left: n[1] is (-1, -1), n[5] the centre and n[9]
    // (1, 1). n[0] stays unset and is not to be read.
    for (int i = 1; i <= 9; i++) n[i] = w((i - 1) % 3 - 1, (i - 1) / 3 - 1);
    // The pattern's bit order: bits 0 to 3 stand for N1 to N4 and bits 4 to 7 for N6 to N9, the
    // centre having no bit. Differing N2 and N4 give 2 + 8 = 10. The tests that build patterns
    // repeat this list and must agree with it.
    const int order[8] = {1, 2, 3, 4, 6, 7, 8, 9};
    uint32_t pattern = 0;
    for (int i = 0; i < 8; i++)
        if (RefDiffer(n[order[i]], n[5], d)) pattern |= 1u << i;
    // The table is keyed by pixels per block, so f = 2 looks up 4 and f = 3 looks up 9. Both at()
    // calls throw if the tables were not read, hence the check at the start of the tests that come
    // here.
    const std::vector<std::string>& cells = CaseTables().at(f * f).rows.at(pattern);
    std::vector<uint32_t> out;
    for (const std::string& cell : cells) {
        // A cell with a test reads "Dab?x:y": x is the label if neighbours a and b differ from
        // each other, y if they look alike. The test compares two neighbours, which the pattern
        // says nothing about, as that only compares each with the centre.
        if (cell[0] == 'D') {
            const size_t q = cell.find('?'), c = cell.find(':');
            const bool differ = RefDiffer(n[cell[1] - '0'], n[cell[2] - '0'], d);
            out.push_back(RefLabel(differ ? cell.substr(q + 1, c - q - 1) : cell.substr(c + 1), n, d));
        } else {
            out.push_back(RefLabel(cell, n, d));
        }
    }
    return out;
}

const ScalerComplexTable& HqTable(uint32_t f) { return f == 2 ? ScaleHQ2x : ScaleHQ3x; }

// ---- Tests ----

TEST(HqColours, TableEntries) {
    const uint32_t* table = HQ_ColourTable();
    // Worked by hand so that a mistake shared by the table and RefYuv would still show. Pure red
    // 0xf800 has red 248: Y 248 / 4 = 62, U 128 + 62 = 190, V 128 - 31 = 97.
    const struct {
        uint32_t colour, y, u, v;
    } named[] = {{0x0000, 0, 128, 128}, {0xffff, 187, 128, 129}, {0xf800, 62, 190, 97}, {0x07e0, 63, 128, 191},
                 {0x001f, 62, 66, 97}};
    for (const auto& e : named) EXPECT_EQ(table[e.colour], (e.y << 16) | (e.u << 8) | e.v) << std::hex << e.colour;
    // The extremes of Y, U and V over all colours. Each stays within 0 to 255, so no field of an
    // entry can spill into the one above it.
    uint32_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (uint32_t x = 0; x < 65536; x++) {
        const Yuv r = RefYuv(x);
        ASSERT_EQ(table[x], static_cast<uint32_t>((r.y << 16) | (r.u << 8) | r.v)) << std::hex << x;
        for (int k = 0; k < 3; k++) {
            const uint32_t field = (table[x] >> (16 - 8 * k)) & 0xff;
            lo[k] = std::min(lo[k], field);
            hi[k] = std::max(hi[k], field);
        }
    }
    EXPECT_EQ(std::vector<uint32_t>(lo, lo + 3), (std::vector<uint32_t>{0, 66, 66}));
    EXPECT_EQ(std::vector<uint32_t>(hi, hi + 3), (std::vector<uint32_t>{187, 190, 191}));
}

// The colour test seen through the kernels: a centre among eight equal neighbours takes
// pattern 0 when they look alike and 255 when they differ; HQ2x's pixel 0 is then E24 or W24
// and HQ3x's pixel 1 A2 or the centre.
TEST(HqColours, ColourTestExamples) {
    // Each limit is approached from both sides. In the first row the 16-bit fields 8, 16 and 8 are
    // 64 in every channel, Y = 192 / 4 = 48; one more step of green makes 196 / 4 = 49.
    const struct {
        const char* name;
        const Depth* d;
        uint32_t a, b;
        bool differ;
    } cases[] = {
        {"Y 0 and 48", &kDepth16, 0x0000, (8 << 11) | (16 << 5) | 8, false},
        {"Y 0 and 49", &kDepth16, 0x0000, (8 << 11) | (17 << 5) | 8, true},
        {"U 128 and 134", &kDepth16, 0x0000, 0x1800, false},
        {"U 128 and 136", &kDepth16, 0x0000, 0x2000, true},
        {"V 128 and 134", &kDepth16, 0x0000, 0x00c0, false},
        {"V 128 and 135", &kDepth16, 0x0000, 0x00e0, true},
        {"only bits 24-31", &kDepth32, 0xff000000, 0x00000000, false},
        {"red 248 and 255", &kDepth32, 0x00f80000, 0x00ff0000, false},
        {"grey 64", &kDepth32, 0x00000000, 0x00404040, false},
        {"grey 64, green 68", &kDepth32, 0x00000000, 0x00404440, true},
        {"red 24", &kDepth32, 0x00000000, 0x00180000, false},
        {"red 32", &kDepth32, 0x00000000, 0x00200000, true},
        {"green 24", &kDepth32, 0x00000000, 0x00001800, false},
        {"green 28", &kDepth32, 0x00000000, 0x00001c00, true},
        {"red 7, green 3, blue 7", &kDepth32, 0x00000000, 0x00070307, false},
    };
    KernelRig rig;
    for (const auto& c : cases) {
        const Window w = [&](int dx, int dy) { return dx == 0 && dy == 0 ? c.a : c.b; };
        // Both neighbours of the label have colour b, so their weights add up: E24 becomes 2 parts
        // a to 2 parts b, and W24 becomes 14 to 2.
        const uint32_t e24 = Mix(*c.d, {{c.a, 2}, {c.b, 2}}), w24 = Mix(*c.d, {{c.a, 14}, {c.b, 2}});
        const uint32_t a2 = Mix(*c.d, {{c.a, 3}, {c.b, 1}});
        // At least one kernel must give different pixels for alike and different, or the
        // expectations below would hold whichever way the colour test went.
        ASSERT_TRUE(e24 != w24 || a2 != c.a) << c.name << ": the case shows nothing";
        EXPECT_EQ(rig.Run(ScaleHQ2x.random[c.d->column], 2, 1, *c.d, w)[0], c.differ ? w24 : e24) << c.name;
        EXPECT_EQ(rig.Run(ScaleHQ3x.random[c.d->column], 3, 1, *c.d, w)[1], c.differ ? c.a : a2) << c.name;
    }
}

// The worked blends and cases, as whole blocks from hand-made neighbourhoods (N1 to N9).
TEST(HqKernels, WorkedExamples) {
    const uint32_t W = 0xffffffff, K = 0;
    auto grey = [](uint32_t k) { return k * 0x010101; };
    const struct {
        const char* name;
        uint32_t f;
        const Depth* d;
        std::vector<uint32_t> n;
        std::vector<uint32_t> want;
    } cases[] = {
        {"E24 in pattern 10", 2, &kDepth16, {0xffff, 0, 0xffff, 0, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff},
         {(15 << 11) | (31 << 5) | 15, 0xffff, 0xffff, 0xffff}},
        {"W24 in pattern 255", 2, &kDepth16, {0xffff, 0xffff, 0xffff, 0xffff, 0, 0xffff, 0xffff, 0xffff, 0xffff},
         {(3 << 11) | (7 << 5) | 3, (3 << 11) | (7 << 5) | 3, (3 << 11) | (7 << 5) | 3, (3 << 11) | (7 << 5) | 3}},
        {"flat 32-bit", 2, &kDepth32, {W, W, W, W, W, W, W, W, W}, {0xffffff, 0xffffff, 0xffffff, 0xffffff}},
        {"E24 of blue 255", 2, &kDepth32, {0xff, 0, 0xff, 0, 0xff, 0xff, 0xff, 0xff, 0xff}, {127, 0xff, 0xff, 0xff}},
        {"W24 of red 255", 2, &kDepth32, {K, K, K, K, 0xff0000, K, K, K, K},
         {0xdf0000, 0xdf0000, 0xdf0000, 0xdf0000}},
        {"A2 of red 1", 3, &kDepth32, {K, K, K, K, 0x010000, K, K, K, K}, {0, 0, 0, 0, 0x010000, 0, 0, 0, 0}},
        {"HQ2x pattern 90, tests alike", 2, &kDepth32, {W, K, W, K, W, K, W, K, W},
         {Mix(kDepth32, {{W, 6}, {K, 2}}), Mix(kDepth32, {{W, 6}, {K, 2}}), Mix(kDepth32, {{W, 6}, {K, 2}}),
          Mix(kDepth32, {{W, 6}, {K, 2}})}},
        {"HQ3x pattern 255", 3, &kDepth32, {K, K, K, K, W, K, K, K, K},
         {grey(127), W, grey(127), W, W, W, grey(127), W, grey(127)}},
        {"HQ3x pattern 255, 16-bit", 3, &kDepth16, {0, 0, 0, 0, 0xffff, 0, 0, 0, 0},
         {(15 << 11) | (31 << 5) | 15, 0xffff, (15 << 11) | (31 << 5) | 15, 0xffff, 0xffff, 0xffff,
          (15 << 11) | (31 << 5) | 15, 0xffff, (15 << 11) | (31 << 5) | 15}},
        {"HQ3x pattern 14", 3, &kDepth32, {K, W, W, W, K, K, K, K, K},
         {0x00ffffff, grey(191), grey(63), grey(63), K, K, K, K, K}},
        {"HQ3x pattern 10", 3, &kDepth32, {W, K, W, K, W, W, W, W, W},
         {grey(31), grey(223), 0x00ffffff, grey(223), W, 0x00ffffff, 0x00ffffff, 0x00ffffff, 0x00ffffff}},
        {"HQ3x, neighbours differ in bits 24-31 only", 3, &kDepth32,
         {0x00204060, 0x00204060, 0x00204060, 0x00204060, 0xff204060, 0x00204060, 0x00204060, 0x00204060, 0x00204060},
         {0x00204060, 0x00204060, 0x00204060, 0x00204060, 0xff204060, 0x00204060, 0x00204060, 0x00204060,
          0x00204060}},
    };
    KernelRig rig;
    for (const auto& c : cases) {
        // Offsets beyond +1 read as 0, which keeps the index within the nine values; (-1, -1) is
        // index 0 and the centre index 4.
        const Window w = [&](int dx, int dy) { return dx > 1 || dy > 1 ? 0u : c.n[(dy + 1) * 3 + dx + 1]; };
        EXPECT_EQ(HexList(rig.Run(HqTable(c.f).random[c.d->column], c.f, 1, *c.d, w)), HexList(c.want)) << c.name;
    }
}

// Each pattern with its alike neighbours equal to the centre and its different ones D or E in
// every combination, so that every row and every outcome of its tests is reached.
TEST(HqKernels, EveryCaseOfBothTables) {
    NEED_CASE_TABLES();
    // Guards the reading of the document: a skipped row would lower these counts, and with 256
    // patterns present RefHq finds a row for any pattern.
    EXPECT_EQ(CaseTables().at(4).distinct, 157u);
    EXPECT_EQ(CaseTables().at(9).distinct, 157u);
    EXPECT_EQ(CaseTables().at(4).rows.size(), 256u);
    EXPECT_EQ(CaseTables().at(9).rows.size(), 256u);
    // Alike neighbours equal to the centre, and (so that every label shows which neighbours it
    // takes) alike neighbours that differ from it and from each other in low channel bits.
    const struct {
        const Depth* d;
        uint32_t c, far1, far2;
        // greenShift alone tells whether alike neighbours vary, because a blueShift of 0 is also
        // the real position of blue at 16 bits.
        uint32_t greenShift, blueShift;  // 0: alike neighbours equal the centre
    } forms[] = {{&kDepth16, 0x2945, 0xffff, 0xf800, 0, 0},
                 {&kDepth32, 0xab102030, 0x00ffffff, 0xc0ff0000, 0, 0},
                 {&kDepth16, 0x2945, 0xffff, 0xf800, 5, 0},
                 {&kDepth32, 0xab102030, 0x00ffffff, 0xc0ff0000, 10, 3}};
    const int order[8] = {1, 2, 3, 4, 6, 7, 8, 9};
    KernelRig rig;
    for (uint32_t f : {2u, 3u})
        for (const auto& form : forms) {
            int failures = 0;
            for (uint32_t pattern = 0; pattern < 256; pattern++) {
                const int differ = __builtin_popcount(pattern);
                // Each differing neighbour takes one of two far colours, so a pattern with k set
                // bits has 2^k choices. Over all patterns that makes 3^8 = 6561 neighbourhoods for
                // each form and factor.
                for (uint32_t choice = 0; choice < (1u << differ); choice++) {
                    uint32_t n[10];
                    n[5] = form.c;
                    for (int i = 0, k = 0; i < 8; i++) {
                        // The low two bits of i go into green and the third into blue, at the
                        // lowest bits that survive the cut to RGB565. The eight neighbours thus
                        // get eight distinct colours that still pass as alike; i = 0 keeps the
                        // centre's colour, i = 7 flips all three bits.
                        const uint32_t alike =
                            form.greenShift ? form.c ^ ((i & 3u) << form.greenShift) ^ (((i >> 2) & 1u) << form.blueShift)
                                            : form.c;
                        // k moves on only at differing neighbours, so the bits of choice are used
                        // up in step with the set bits of the pattern.
                        n[order[i]] = (pattern >> i) & 1 ? ((choice >> k++) & 1 ? form.far2 : form.far1) : alike;
                    }
                    uint32_t seen = 0;
                    for (int i = 0; i < 8; i++)
                        if (RefDiffer(n[order[i]], n[5], *form.d)) seen |= 1u << i;
                    // Checks the inputs before the kernels: if a form's colours were changed so
                    // that an alike one counted as different, the loop would otherwise miss some
                    // rows unnoticed.
                    ASSERT_EQ(seen, pattern) << "the inputs do not make the pattern";
                    const Window w = [&](int dx, int dy) {
                        // n is counted from 1 here, so the centre is at 3 + 0 + 2 = 5.
                        return dx > 1 || dy > 1 ? 0u : n[(dy + 1) * 3 + dx + 2];
                    };
                    const std::vector<uint32_t> want = RefHq(w, *form.d, f);
                    const std::vector<uint32_t> got = rig.Run(HqTable(f).random[form.d->column], f, 1, *form.d, w);
                    // The counter rises only on a mismatch. The first three are printed in full,
                    // and the check after the loops gives the total.
                    if (got != want && failures++ < 3)
                        ADD_FAILURE() << "HQ" << f << "x " << form.d->bits << "-bit pattern " << pattern << " choice "
                                      << choice << ": got " << HexList(got) << " want " << HexList(want);
                }
            }
            EXPECT_EQ(failures, 0) << "HQ" << f << "x " << form.d->bits << "-bit";
        }
}

// The tables read the same under the square's symmetries: mirroring left to right and
// transposing (which generate the other six).
TEST(HqKernels, CaseTablesAreSymmetric) {
    NEED_CASE_TABLES();
    struct Symmetry {
        const char* name;
        // Where each neighbour goes, index 0 being unused; out2 and out3 do the same for the
        // output pixels of HQ2x and HQ3x. Both symmetries undo themselves, so one list serves in
        // either direction.
        int neighbour[10];
        int out2[4];
        int out3[9];
    } symmetries[] = {
        {"mirror", {0, 3, 2, 1, 6, 5, 4, 9, 8, 7}, {1, 0, 3, 2}, {2, 1, 0, 5, 4, 3, 8, 7, 6}},
        {"transpose", {0, 1, 4, 7, 2, 5, 8, 3, 6, 9}, {0, 2, 1, 3}, {0, 3, 6, 1, 4, 7, 2, 5, 8}},
    };
    const int order[8] = {1, 2, 3, 4, 6, 7, 8, 9};
    // Labels and tests that weigh both neighbours alike name them in ascending order.
    auto normalise = [](std::string cell) {
        for (size_t i = 0; i + 2 < cell.size(); i++)
            if (std::string("DEGHJLW").find(cell[i]) != std::string::npos && std::isdigit(static_cast<unsigned char>(cell[i + 1])) &&
                std::isdigit(static_cast<unsigned char>(cell[i + 2])) && cell[i + 1] > cell[i + 2])
                std::swap(cell[i + 1], cell[i + 2]);
        return cell;
    };
    // Renames the digits and then restores the order: transposing turns "E24" into "E42", which
    // normalise makes "E24" again. "N5" comes through unchanged since the centre maps to itself.
    auto mapCell = [&](std::string cell, const int* s) {
        for (char& ch : cell)
            if (ch >= '1' && ch <= '9') ch = static_cast<char>('0' + s[ch - '0']);
        return normalise(cell);
    };
    for (const auto& s : symmetries)
        for (size_t width : {4u, 9u}) {
            const CaseTable& t = CaseTables().at(width);
            for (uint32_t p = 0; p < 256; p++) {
                // The pattern after the symmetry moves its neighbours. Pattern 10 (N2 and N4)
                // mirrored is N2 and N6, bits 1 and 4, so q = 18; transposed it stays 10.
                uint32_t q = 0;
                for (int i = 0; i < 8; i++)
                    if ((p >> i) & 1)
                        for (int j = 0; j < 8; j++)
                            if (order[j] == s.neighbour[order[i]]) q |= 1u << j;
                const std::vector<std::string>& row = t.rows.at(p);
                const std::vector<std::string>& mapped = t.rows.at(q);
                for (size_t k = 0; k < width; k++) {
                    const size_t to = width == 4 ? s.out2[k] : s.out3[k];
                    EXPECT_EQ(mapCell(row[k], s.neighbour), normalise(mapped[to]))
                        << s.name << " width " << width << " pattern " << p << " pixel " << k;
                }
            }
        }
}

// Independent of the document: a mirrored or transposed neighbourhood gives the mirrored or
// transposed block.
TEST(HqKernels, MirroredNeighbourhoodGivesTheMirroredBlock) {
    std::mt19937 rng(21);
    // Few colours make equal neighbours common. Two of them differ only in bits 24-31, which the
    // colour test ignores but a copied centre shows.
    const uint32_t colours[] = {0x00000000, 0x00ffffff, 0x00ff0000, 0x00102030, 0x00404440, 0xff102030};
    KernelRig rig;
    for (uint32_t f : {2u, 3u})
        for (const Depth* d : {&kDepth16, &kDepth32})
            for (int round = 0; round < 3000; round++) {
                uint32_t n[3][3];
                for (auto& r : n)
                    for (auto& v : r) v = colours[rng() % 6] & (d->bits == 16 ? 0xffff : 0xffffffff);
                const Window plain = [&](int dx, int dy) { return dx > 1 || dy > 1 ? 0u : n[dy + 1][dx + 1]; };
                const Window mirror = [&](int dx, int dy) { return dx > 1 || dy > 1 ? 0u : n[dy + 1][1 - dx]; };
                const Window transpose = [&](int dx, int dy) { return dx > 1 || dy > 1 ? 0u : n[dx + 1][dy + 1]; };
                // All three windows go through the same handler, so the blocks are compared with
                // each other and no reference is needed.
                const ScalerComplexHandler h = HqTable(f).random[d->column];
                const std::vector<uint32_t> a = rig.Run(h, f, 1, *d, plain);
                const std::vector<uint32_t> b = rig.Run(h, f, 1, *d, mirror);
                const std::vector<uint32_t> c = rig.Run(h, f, 1, *d, transpose);
                for (uint32_t y = 0; y < f; y++)
                    for (uint32_t x = 0; x < f; x++) {
                        ASSERT_EQ(b[y * f + (f - 1 - x)], a[y * f + x]) << "mirror HQ" << f << "x round " << round;
                        ASSERT_EQ(c[x * f + y], a[y * f + x]) << "transpose HQ" << f << "x round " << round;
                    }
            }
}

// ---- Recorded pictures ----

// FNV-1a over the bytes of a picture.
uint32_t Fingerprint(const uint8_t* data, size_t size) {
    uint32_t h = 2166136261u;
    // The multiplication wraps modulo 2^32, as the hash intends. Bytes count in their order, so
    // two swapped pixels of different colour change the result; no bytes at all give the starting
    // value.
    for (size_t i = 0; i < size; i++) h = (h ^ data[i]) * 16777619u;
    return h;
}

// The video bench's picture: 320x200 bytes i * 7 + line, through the palette i, 255 - i, i ^ 55h.
constexpr uint32_t kBenchWidth = 320, kBenchHeight = 200;
uint8_t BenchByte(uint32_t i, bool inverted) {
    const uint8_t b = static_cast<uint8_t>(i * 7 + i / kBenchWidth);
    return inverted ? static_cast<uint8_t>(~b) : b;
}
uint32_t BenchColour(uint8_t i) { return (i << 16) | ((255u - i) << 8) | (i ^ 0x55u); }

// The pictures as lines at a depth: the bench's, and random words.
std::vector<std::vector<uint8_t>> RecordedLines(bool random, const Depth& d) {
    std::mt19937 rng(77);
    // Every line carries four zero bytes past its last pixel.
    std::vector<std::vector<uint8_t>> lines(kBenchHeight, std::vector<uint8_t>(kBenchWidth * d.bytes + 4, 0));
    for (uint32_t y = 0; y < kBenchHeight; y++)
        for (uint32_t x = 0; x < kBenchWidth; x++) {
            uint32_t v = random ? static_cast<uint32_t>(rng()) : BenchColour(BenchByte(y * kBenchWidth + x, false));
            // Packs the bench colour into 5, 6 and 5 bits. Random words skip this, as the copy
            // below takes just d.bytes of each word, and any 16 bits are a valid pixel.
            if (d.bits == 16 && !random) v = ((v >> 8) & 0xf800) | ((v >> 5) & 0x07e0) | ((v >> 3) & 0x1f);
            std::memcpy(&lines[y][x * d.bytes], &v, d.bytes);
        }
    return lines;
}

// The HQ kernels draw what they drew before they were made cheaper, to the byte: pictures made
// straight through the handlers at 16 and 32 bits.
TEST(HqKernels, PicturesAsRecorded) {
    // The linear rows want the same values as the others at that depth, since both kinds of
    // handler must draw the same picture. A deliberate change to the blends or the colour test
    // means recording these values anew, along with those of BenchFramesAsRecorded.
    const struct {
        const char* name;
        uint32_t f;
        const Depth* d;
        bool random, linear;
        uint32_t want;
    } cases[] = {
        {"HQ2x 16-bit bench picture", 2, &kDepth16, false, false, 0xffa87319},
        {"HQ2x 32-bit bench picture", 2, &kDepth32, false, false, 0x1e9e96a9},
        {"HQ2x 32-bit bench picture, linear", 2, &kDepth32, false, true, 0x1e9e96a9},
        {"HQ2x 16-bit random picture", 2, &kDepth16, true, false, 0xbc48062f},
        {"HQ2x 32-bit random picture", 2, &kDepth32, true, false, 0x93599861},
        {"HQ3x 16-bit bench picture", 3, &kDepth16, false, false, 0xfa625b5f},
        {"HQ3x 32-bit bench picture", 3, &kDepth32, false, false, 0xe89c07dd},
        {"HQ3x 32-bit bench picture, linear", 3, &kDepth32, false, true, 0xe89c07dd},
        {"HQ3x 16-bit random picture", 3, &kDepth16, true, false, 0x40826158},
        {"HQ3x 32-bit random picture", 3, &kDepth32, true, false, 0x0a0e1c85},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> frame =
            DirectFrame(&HqTable(c.f), c.linear, *c.d, RecordedLines(c.random, *c.d), kBenchWidth);
        EXPECT_EQ(Fingerprint(frame.data(), frame.size()), c.want) << c.name;
    }
}

class HqRender : public RenderFixture {};

// The bench's frames through the renderer in its order: every line changed, then one block of
// one line changed and back, each picture as recorded.
TEST_F(HqRender, BenchFramesAsRecorded) {
    const struct {
        const char* scaler;
        // One value for each step of order below. Steps 0, 2 and 4 show the same source, so they
        // must match however the picture was reached, and that value is also the one
        // PicturesAsRecorded has for the 32-bit bench picture.
        uint32_t want[5];
    } cases[] = {
        {"hq2x", {0x1e9e96a9, 0x49594191, 0x1e9e96a9, 0xa1600aa1, 0x1e9e96a9}},
        {"hq3x", {0xe89c07dd, 0x02de748d, 0xe89c07dd, 0xbbffa0f5, 0xe89c07dd}},
    };
    std::vector<std::vector<uint8_t>> frames[3];
    for (int f = 0; f < 3; f++) {
        frames[f].assign(kBenchHeight, std::vector<uint8_t>(kBenchWidth + 4, 0));
        for (uint32_t y = 0; y < kBenchHeight; y++)
            for (uint32_t x = 0; x < kBenchWidth; x++) frames[f][y][x] = BenchByte(y * kBenchWidth + x, f == 1);
    }
    for (uint32_t i = 0; i < 16; i++) frames[2][kBenchHeight / 2][160 + i] ^= 0xff;
    const int order[5] = {0, 1, 0, 2, 0};
    for (const auto& c : cases) {
        Set(std::string("scaler=") + c.scaler);
        // The same mapping as BenchColour, so the 8-bit source comes out in the colours the direct
        // pictures were made with.
        for (uint32_t i = 0; i < 256; i++) RENDER_SetPal(static_cast<uint8_t>(i), i, 255 - i, i ^ 0x55);
        RENDER_SetSize(kBenchWidth, kBenchHeight, 8, 70.0f, 1.0, true, true);
        for (int n = 0; n < 5; n++) {
            ASSERT_TRUE(Frame(frames[order[n]])) << c.scaler << " frame " << n;
            std::vector<uint8_t> out;
            for (uint32_t y = 0; y < RQVTGFXheight; y++) {
                // The pitch is in bytes and the buffer in 32-bit pixels, hence the division. Only
                // the visible width is copied, so any padding at the end of a row stays out of the
                // fingerprint.
                const uint8_t* line = reinterpret_cast<const uint8_t*>(karvel_backbuffer + y * (RQVTGFXpitch / 4));
                out.insert(out.end(), line, line + RQVTGFXwidth * 4);
            }
            EXPECT_EQ(Fingerprint(out.data(), out.size()), c.want[n]) << c.scaler << " frame " << n;
        }
    }
}

// Frame after frame of a few pixels changed, without a whole redraw between them: what a row keeps
// for the row below must never outlive a change, whichever rows the changes make the walk draw.
TEST_F(HqRender, FramesOfFewChangesEachGiveTheReferencePicture) {
    NEED_CASE_TABLES();
    std::mt19937 rng(31);
    const uint32_t colours[] = {0x00000000, 0x00ffffff, 0x00ff0000, 0x00102030, 0x00404440, 0xff102030};
    const uint32_t width = 70, height = 24;
    for (uint32_t f : {2u, 3u}) {
        Set(f == 2 ? "scaler=hq2x" : "scaler=hq3x");
        RENDER_SetSize(width, height, 32, 70.0f, 1.0, true, true);
        std::vector<std::vector<uint32_t>> picture(height, std::vector<uint32_t>(width));
        for (auto& row : picture)
            for (auto& v : row) v = colours[rng() % 6];
        for (int step = 0; step < 40; step++) {
            // Step 0 shows the whole random picture; later steps set one to three pixels, which
            // may happen to get the colour they already had. The picture carries over between
            // steps, so each frame builds on the last.
            if (step > 0)
                for (uint32_t i = rng() % 3 + 1; i > 0; i--) picture[rng() % height][rng() % width] = colours[rng() % 6];
            std::vector<std::vector<uint8_t>> lines;
            for (const auto& row : picture) {
                lines.emplace_back(width * 4 + 4, 0);
                std::memcpy(lines.back().data(), row.data(), width * 4);
            }
            ASSERT_TRUE(Frame(lines)) << "HQ" << f << "x step " << step;
            // Worked out afresh from the full source at every step, so a row left stale in the
            // renderer's incremental drawing shows up as a difference.
            const std::vector<uint32_t> want = ReferencePicture(picture, f, HqReference(f), kDepth32);
            size_t differ = 0;
            for (uint32_t y = 0; y < RQVTGFXheight; y++)
                for (uint32_t x = 0; x < RQVTGFXwidth; x++)
                    if (karvel_backbuffer[y * (RQVTGFXpitch / 4) + x] != want[y * RQVTGFXwidth + x] && differ++ < 3)
                        ADD_FAILURE() << "HQ" << f << "x step " << step << ": pixel " << x << "," << y;
            // Stops at the first bad step, because a wrong pixel could stay on the screen and be
            // reported again in the steps after it.
            ASSERT_EQ(differ, 0u) << "HQ" << f << "x step " << step;
        }
    }
}

}  // namespace

namespace smoothtest {
// The HQ reference for the whole-picture test.
Reference HqReference(uint32_t f) {
    // Without the tables there is nothing to evaluate, so the caller gets an empty reference and
    // has to check for it before calling.
    if (CaseTables().count(f * f) == 0) return nullptr;
    // f is captured by value because the returned function outlives this call.
    return [f](const Window& w, const Depth& d) { return RefHq(w, d, f); };
}
}  // namespace smoothtest
