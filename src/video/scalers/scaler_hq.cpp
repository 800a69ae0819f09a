// HQ2x and HQ3x: each neighbour is sorted into alike or different by a luminance and
// chrominance test, the eight answers pick one of 256 cases, and the case blends the centre
// with the neighbours at each output pixel's corner.
#include "video/scalers/scaler_hq_cases.h"
#include "video/scalers/scaler_smooth.h"

namespace {

constexpr int32_t kUp = -static_cast<int32_t>(kSmoothRowPixels);
constexpr int32_t kDown = static_cast<int32_t>(kSmoothRowPixels);
constexpr uint32_t kHqColours = 65536;

// Y in bits 16-23, U in 8-15, V in 0-7, for every RGB565 colour. Static storage, so that there
// is nothing to allocate and nothing that can fail; filled on first use.
uint32_t _RGBtoYUV[kHqColours];
bool hqColoursBuilt = false;

void HQ_BuildColours() {
    for (uint32_t x = 0; x < kHqColours; x++) {
        const int32_t r = static_cast<int32_t>((x >> 8) & 0xf8);
        const int32_t g = static_cast<int32_t>((x >> 3) & 0xfc);
        const int32_t b = static_cast<int32_t>((x << 3) & 0xf8);
        // Every dividend is a multiple of its divisor.
        const int32_t y = (r + g + b) / 4;
        const int32_t u = 128 + (r - b) / 4;
        const int32_t v = 128 + (2 * g - r - b) / 8;
        _RGBtoYUV[x] = static_cast<uint32_t>((y << 16) | (u << 8) | v);
    }
    hqColoursBuilt = true;
}

// The kernels' own form of the colour test: Y, U and V in 10-bit fields (bits 20-29, 10-19, 0-9)
// so that one subtraction of two entries gives the three differences with room for their sign.
// Y, U and V are sums of exact parts of the channels' top bits (Y = 2r + g + 2b, U = 128 + 2r - 2b,
// V = 128 + g - r - b for the 5-, 6- and 5-bit channels), so an entry is the sum of one small
// table entry per byte of the pixel.
constexpr uint32_t HqWide(uint32_t r5, uint32_t g6, uint32_t b5) {
    return ((2 * r5 + g6 + 2 * b5) << 20) + ((128 + 2 * r5 - 2 * b5) << 10) + (128 + g6 - r5 - b5);
}
struct HqWideTables {
    uint32_t red[256], green[256], blue[256];  // 32-bit pixels: bits 16-23, 8-15, 0-7
    uint32_t high[256], low[256];              // RGB565: bits 8-15, 0-7
};
constexpr HqWideTables MakeHqWideTables() {
    HqWideTables t{};
    const uint32_t none = HqWide(0, 0, 0);
    for (uint32_t i = 0; i < 256; i++) {
        // Each part alone, the zero colour's entry counted once (in red and in the high byte).
        t.red[i] = HqWide(i >> 3, 0, 0);
        t.green[i] = HqWide(0, i >> 2, 0) - none;
        t.blue[i] = HqWide(0, 0, i >> 3) - none;
        t.high[i] = HqWide(i >> 3, (i & 7) << 3, 0);
        t.low[i] = HqWide(0, i >> 5, i & 31) - none;
    }
    return t;
}
constexpr HqWideTables kHqWide = MakeHqWideTables();

inline __attribute__((always_inline)) uint32_t HQ_Wide(uint16_t p) { return kHqWide.high[p >> 8] + kHqWide.low[p & 0xff]; }
inline __attribute__((always_inline)) uint32_t HQ_Wide(uint32_t p) {
    return kHqWide.red[(p >> 16) & 0xff] + kHqWide.green[(p >> 8) & 0xff] + kHqWide.blue[p & 0xff];
}

// Two colours differ when Y differs by more than 48, U by more than 7 or V by more than 6: with d
// their difference, each field of kHqLimit + d and of kHqLimit - d keeps bit 9 while it is alike.
constexpr uint32_t kHqLimit = ((512u + 48) << 20) | ((512u + 7) << 10) | (512u + 6);
constexpr uint32_t kHqAlike = (1u << 29) | (1u << 19) | (1u << 9);
inline __attribute__((always_inline)) uint32_t HQ_Differ(uint32_t a, uint32_t b) {
    const uint32_t d = a - b;
    return ((kHqLimit + d) & (kHqLimit - d) & kHqAlike) != kHqAlike;
}

// The tests of a pair index j, between columns j and j + 1 (j counted from the run's left
// neighbour): bit 0 the upper row's j with the lower row's j, bit 1 the upper j with the lower
// j + 1, bit 2 the upper j + 1 with the lower j; bits 3-5 the same between the centre row and the
// row below; bit 6 the centre row's j with its j + 1.
enum : uint32_t { kHqUpRow = 0, kHqDownRow = 3, kHqAcross = 6 };
inline __attribute__((always_inline)) uint32_t HQ_RowTests(const uint32_t* upper, const uint32_t* lower, uint32_t j) {
    return HQ_Differ(upper[j], lower[j]) | HQ_Differ(upper[j], lower[j + 1]) << 1 |
           HQ_Differ(upper[j + 1], lower[j]) << 2;
}

// A pixel's pattern (bits 0-7) and the four tests between neighbours its case may ask for (bits
// 8-11: 2 and 4, 2 and 6, 4 and 8, 6 and 8) are the OR of what its left pair and its right pair
// tested.
constexpr uint32_t kHqD24 = 1u << 8, kHqD26 = 1u << 9, kHqD48 = 1u << 10, kHqD68 = 1u << 11;
struct HqPairCodes {
    uint16_t left[128], right[128];
};
constexpr HqPairCodes MakeHqPairCodes() {
    HqPairCodes c{};
    for (uint32_t t = 0; t < 128; t++) {
        auto bit = [t](uint32_t n) { return (t >> n) & 1u; };
        c.left[t] = static_cast<uint16_t>(bit(kHqUpRow + 1) | bit(kHqAcross) << 3 | bit(kHqDownRow + 2) << 5 |
                                          bit(kHqUpRow + 2) << 8 | bit(kHqDownRow + 1) << 10);
        c.right[t] = static_cast<uint16_t>(bit(kHqUpRow) << 1 | bit(kHqUpRow + 2) << 2 | bit(kHqAcross) << 4 |
                                           bit(kHqDownRow) << 6 | bit(kHqDownRow + 1) << 7 |
                                           bit(kHqUpRow + 1) << 9 | bit(kHqDownRow + 2) << 11);
    }
    return c;
}
constexpr HqPairCodes kHqPairCodes = MakeHqPairCodes();

// The neighbourhood of one pixel and the blends the case tables name.
template <typename P, uint32_t FACTOR, class M>
struct HqCell {
    P w[10];  // neighbours 1 to 9, 5 the centre
    uint32_t code;
    P* const* lines;

    inline __attribute__((always_inline)) HqCell(P* const* out, const P* c, uint32_t tests) : code(tests), lines(out) {
        w[1] = c[kUp - 1], w[2] = c[kUp], w[3] = c[kUp + 1];
        w[4] = c[-1], w[5] = c[0], w[6] = c[1];
        w[7] = c[kDown - 1], w[8] = c[kDown], w[9] = c[kDown + 1];
    }
    template <uint32_t AT>
    inline __attribute__((always_inline)) void Out(uint32_t v) {
        lines[AT / FACTOR][AT % FACTOR] = static_cast<P>(v);
    }
    template <int N, int Q>
    inline __attribute__((always_inline)) bool D() const {
        static_assert(N * 10 + Q == 24 || N * 10 + Q == 26 || N * 10 + Q == 48 || N * 10 + Q == 68,
                      "the cases test these pairs only");
        constexpr uint32_t bit = N * 10 + Q == 24 ? kHqD24 : N * 10 + Q == 26 ? kHqD26 : N * 10 + Q == 48 ? kHqD48 : kHqD68;
        return (code & bit) != 0;
    }
    inline __attribute__((always_inline)) uint32_t N5() const { return w[5]; }
    template <int N>
    inline __attribute__((always_inline)) uint32_t A() const { return SmoothBlend<M, 2, 3, 1>(w[5], w[N]); }
    template <int N>
    inline __attribute__((always_inline)) uint32_t B() const { return SmoothBlend<M, 2, 1, 3>(w[5], w[N]); }
    template <int N>
    inline __attribute__((always_inline)) uint32_t F() const { return SmoothBlend<M, 3, 7, 1>(w[5], w[N]); }
    template <int N, int Q>
    inline __attribute__((always_inline)) uint32_t E() const { return SmoothBlend<M, 2, 2, 1, 1>(w[5], w[N], w[Q]); }
    template <int N, int Q>
    inline __attribute__((always_inline)) uint32_t G() const { return SmoothBlend<M, 4, 2, 7, 7>(w[5], w[N], w[Q]); }
    template <int N, int Q>
    inline __attribute__((always_inline)) uint32_t H() const { return SmoothBlend<M, 1, 0, 1, 1>(w[5], w[N], w[Q]); }
    template <int N, int Q>
    inline __attribute__((always_inline)) uint32_t J() const { return SmoothBlend<M, 3, 6, 1, 1>(w[5], w[N], w[Q]); }
    template <int N, int Q>
    inline __attribute__((always_inline)) uint32_t K() const { return SmoothBlend<M, 3, 5, 2, 1>(w[5], w[N], w[Q]); }
    template <int N, int Q>
    inline __attribute__((always_inline)) uint32_t L() const { return SmoothBlend<M, 3, 2, 3, 3>(w[5], w[N], w[Q]); }
    template <int N, int Q>
    inline __attribute__((always_inline)) uint32_t W() const { return SmoothBlend<M, 4, 14, 1, 1>(w[5], w[N], w[Q]); }
};

// What a row kept for the row below: the entries of the row under it and the tests between the
// two (bits 3-5 of the pair tests, stored as bits 0-2), for the blocks it drew whole. Indexed by
// column + 1.
struct HqRowKept {
    uint32_t row = ~0u;
    uint32_t below[kSmoothRowPixels + 2];
    uint8_t tests[kSmoothRowPixels + 2];
    uint8_t whole[SCALER_COMPLEX_BLOCKS];
};

// One set per kernel: its rows alternate between the two.
template <typename P, uint32_t FACTOR>
struct HqRows {
    static HqRowKept kept[2];
    static const HqRowKept* above;  // the row above's, when it drew this row's neighbours
    static HqRowKept* own;

    // A row's pixels change only when its line is stored, which marks the row above for drawing:
    // what the row above kept stays true while it is the last row drawn before this one.
    static void StartRow(uint32_t row) {
        const HqRowKept& prev = kept[(row - 1) & 1];
        above = prev.row == row - 1 ? &prev : nullptr;
        own = &kept[row & 1];
        own->row = row;
        std::memset(own->whole, 0, sizeof(own->whole));
    }
};
template <typename P, uint32_t FACTOR>
HqRowKept HqRows<P, FACTOR>::kept[2];
template <typename P, uint32_t FACTOR>
const HqRowKept* HqRows<P, FACTOR>::above = nullptr;
template <typename P, uint32_t FACTOR>
HqRowKept* HqRows<P, FACTOR>::own = &HqRows<P, FACTOR>::kept[0];

constexpr uint32_t kHqRunMost = kSmoothBlock;

// The tests of pixels 0 to n - 1 of the centre row at c (COUNT: n when known), into tests[0..n]:
// every test between two neighbouring pixels is made once for the run, and once for two rows
// when the row above kept its own.
template <typename P, uint32_t FACTOR, uint32_t COUNT>
inline __attribute__((always_inline)) void HQ_RunTests(const P* c, uint32_t count, uint32_t x0, bool whole,
                                                       uint32_t* tests) {
    using Rows = HqRows<P, FACTOR>;
    const uint32_t n = COUNT ? COUNT : count;
    const uint32_t block = x0 / kSmoothBlock;
    // Entries of columns -1 to n, tests of pair indices -1 to n - 1.
    uint32_t ownCentre[kHqRunMost + 2], below[kHqRunMost + 2];
    uint8_t ownUp[kHqRunMost + 1], down[kHqRunMost + 1];
    const uint32_t* __restrict centre = ownCentre;
    const uint8_t* __restrict up = ownUp;
    if (whole && Rows::above && Rows::above->whole[block]) {
        centre = Rows::above->below + x0;
        up = Rows::above->tests + x0;
    } else {
        uint32_t upper[kHqRunMost + 2];
        const P* u = c + kUp;
        for (uint32_t j = 0; j < n + 2; j++) {
            upper[j] = HQ_Wide(u[static_cast<int32_t>(j) - 1]);
            ownCentre[j] = HQ_Wide(c[static_cast<int32_t>(j) - 1]);
        }
        for (uint32_t j = 0; j <= n; j++) ownUp[j] = static_cast<uint8_t>(HQ_RowTests(upper, ownCentre, j));
    }
    const P* d = c + kDown;
    for (uint32_t j = 0; j < n + 2; j++) below[j] = HQ_Wide(d[static_cast<int32_t>(j) - 1]);
    for (uint32_t j = 0; j <= n; j++) {
        down[j] = static_cast<uint8_t>(HQ_RowTests(centre, below, j));
        tests[j] = up[j] | static_cast<uint32_t>(down[j]) << kHqDownRow | HQ_Differ(centre[j], centre[j + 1]) << kHqAcross;
    }
    // A block drawn whole keeps the row below's entries and the tests with it.
    if (whole) {
        HqRowKept* own = Rows::own;
        std::memcpy(own->below + x0, below, (n + 2) * sizeof(uint32_t));
        std::memcpy(own->tests + x0, down, n + 1);
        own->whole[block] = 1;
    }
}

template <typename P, uint32_t FACTOR, class M>
inline __attribute__((always_inline)) void HQ_Run(P* const* lines, const P* c, uint32_t n, uint32_t x0, bool whole) {
    uint32_t tests[kHqRunMost + 1];
    if (n == kSmoothBlock)
        HQ_RunTests<P, FACTOR, kSmoothBlock>(c, n, x0, whole, tests);
    else
        HQ_RunTests<P, FACTOR, 0>(c, n, x0, whole, tests);
    for (uint32_t k = 0; k < n; k++) {
        P* at[FACTOR];
        for (uint32_t i = 0; i < FACTOR; i++) at[i] = lines[i] + FACTOR * k;
        const uint32_t code = kHqPairCodes.left[tests[k]] | kHqPairCodes.right[tests[k + 1]];
        HqCell<P, FACTOR, M> h(at, c + k, code);
        if constexpr (FACTOR == 2)
            HQ2x_Cases(h, code & 0xff);
        else
            HQ3x_Cases(h, code & 0xff);
    }
}

}  // namespace

// One function per kernel, holding its case switch once.
#define HQ_RUN_FUNCTION(NAME, P, FACTOR, MASKS)                                                       \
    __attribute__((noinline)) void NAME(P* const* lines, const P* centre, uint32_t count, uint32_t x, \
                                        bool whole) {                                                 \
        HQ_Run<P, FACTOR, MASKS>(lines, centre, count, x, whole);                                     \
    }
HQ_RUN_FUNCTION(Hq2x_16, uint16_t, 2, SmoothMasks565)
HQ_RUN_FUNCTION(Hq2x_32, uint32_t, 2, SmoothMasks888)
HQ_RUN_FUNCTION(Hq3x_16, uint16_t, 3, SmoothMasks565)
HQ_RUN_FUNCTION(Hq3x_32, uint32_t, 3, SmoothMasks888)
#undef HQ_RUN_FUNCTION

namespace {

template <typename P, uint32_t FACTOR>
struct HqKernel {
    using Pixel = P;
    static constexpr uint32_t kFactor = FACTOR, kLag = 1, kReach = 1;
    static constexpr bool kRuns = true;
    static void StartRow(uint32_t row) { HqRows<P, FACTOR>::StartRow(row); }
    static inline __attribute__((always_inline)) void DrawRun(P* const* l, const P* c, uint32_t n, uint32_t x,
                                                              bool whole) {
        if constexpr (sizeof(P) == 2) {
            if constexpr (FACTOR == 2) Hq2x_16(l, c, n, x, whole);
            else Hq3x_16(l, c, n, x, whole);
        } else {
            if constexpr (FACTOR == 2) Hq2x_32(l, c, n, x, whole);
            else Hq3x_32(l, c, n, x, whole);
        }
    }
};

SMOOTH_HANDLERS(HQ2x_16, HqKernel<uint16_t, 2>)
SMOOTH_HANDLERS(HQ2x_32, HqKernel<uint32_t, 2>)
SMOOTH_HANDLERS(HQ3x_16, HqKernel<uint16_t, 3>)
SMOOTH_HANDLERS(HQ3x_32, HqKernel<uint32_t, 3>)

}  // namespace

const uint32_t* HQ_ColourTable() {
    if (!hqColoursBuilt) HQ_BuildColours();
    return _RGBtoYUV;
}

const ScalerComplexTable ScaleHQ2x = {"HQ2x", 0x10e, 2, 2,
                                      {nullptr, HQ2x_16_L, HQ2x_16_L, HQ2x_32_L},
                                      {nullptr, HQ2x_16_R, HQ2x_16_R, HQ2x_32_R}};
const ScalerComplexTable ScaleHQ3x = {"HQ3x", 0x10e, 3, 3,
                                      {nullptr, HQ3x_16_L, HQ3x_16_L, HQ3x_32_L},
                                      {nullptr, HQ3x_16_R, HQ3x_16_R, HQ3x_32_R}};
