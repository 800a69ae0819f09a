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

// Two colours differ when Y differs by more than 48, U by more than 7 or V by more than 6.
inline __attribute__((always_inline)) bool HQ_Differ(uint32_t a, uint32_t b) {
    const uint32_t dy = (a & 0xff0000) - (b & 0xff0000) + 0x300000;
    const uint32_t du = (a & 0xff00) - (b & 0xff00) + 0x700;
    const uint32_t dv = (a & 0xff) - (b & 0xff) + 6;
    return (dy > 0x600000) | (du > 0xe00) | (dv > 12);
}

// The table index of a stored pixel: itself at 16 bits, the top 5, 6 and 5 channel bits at 32.
inline __attribute__((always_inline)) uint32_t HQ_Index(uint16_t p) { return p; }
inline __attribute__((always_inline)) uint32_t HQ_Index(uint32_t p) {
    return ((p >> 8) & 0xf800) | ((p >> 5) & 0x07e0) | ((p >> 3) & 0x001f);
}

// The neighbourhood of one call and the blends the case tables name.
template <typename P, uint32_t FACTOR, class M>
struct HqCell {
    P w[10];         // neighbours 1 to 9, 5 the centre
    uint32_t e[10];  // their colour-table entries, once the pattern is made
    P* const* lines;

    inline __attribute__((always_inline)) HqCell(P* const* out, const P* c) : lines(out) {
        w[1] = c[kUp - 1], w[2] = c[kUp], w[3] = c[kUp + 1];
        w[4] = c[-1], w[5] = c[0], w[6] = c[1];
        w[7] = c[kDown - 1], w[8] = c[kDown], w[9] = c[kDown + 1];
    }
    // Bit i for the i-th of neighbours 1, 2, 3, 4, 6, 7, 8, 9 that differs from the centre; an
    // equal word needs no look-up. The entries stay for the tests between neighbours.
    inline __attribute__((always_inline)) uint32_t Pattern() {
        const uint32_t centre = e[5] = _RGBtoYUV[HQ_Index(w[5])];
        static constexpr int kOrder[8] = {1, 2, 3, 4, 6, 7, 8, 9};
        uint32_t pattern = 0;
        for (uint32_t i = 0; i < 8; i++) {
            const int n = kOrder[i];
            if (w[n] == w[5]) {
                e[n] = centre;
            } else {
                e[n] = _RGBtoYUV[HQ_Index(w[n])];
                if (HQ_Differ(centre, e[n])) pattern |= 1u << i;
            }
        }
        return pattern;
    }
    template <uint32_t AT>
    inline __attribute__((always_inline)) void Out(uint32_t v) {
        lines[AT / FACTOR][AT % FACTOR] = static_cast<P>(v);
    }
    template <int N, int Q>
    inline __attribute__((always_inline)) bool D() const {
        return HQ_Differ(e[N], e[Q]);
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

template <typename P, uint32_t FACTOR, class M>
inline __attribute__((always_inline)) void HQ_Kernel(P* const* lines, const P* centre) {
    if (__builtin_expect(!hqColoursBuilt, 0)) HQ_BuildColours();
    HqCell<P, FACTOR, M> h(lines, centre);
    if constexpr (FACTOR == 2)
        HQ2x_Cases(h, h.Pattern());
    else
        HQ3x_Cases(h, h.Pattern());
}

}  // namespace

// One function per kernel: the case switch is large, so the walk calls it rather than taking
// a copy of it for every pixel of a block.
__attribute__((noinline)) void Hq2x_16(uint16_t* line0, uint16_t* line1, const uint16_t* centre) {
    uint16_t* const lines[2] = {line0, line1};
    HQ_Kernel<uint16_t, 2, SmoothMasks565>(lines, centre);
}
__attribute__((noinline)) void Hq2x_32(uint32_t* line0, uint32_t* line1, const uint32_t* centre) {
    uint32_t* const lines[2] = {line0, line1};
    HQ_Kernel<uint32_t, 2, SmoothMasks888>(lines, centre);
}
__attribute__((noinline)) void Hq3x_16(uint16_t* line0, uint16_t* line1, uint16_t* line2, const uint16_t* centre) {
    uint16_t* const lines[3] = {line0, line1, line2};
    HQ_Kernel<uint16_t, 3, SmoothMasks565>(lines, centre);
}
__attribute__((noinline)) void Hq3x_32(uint32_t* line0, uint32_t* line1, uint32_t* line2, const uint32_t* centre) {
    uint32_t* const lines[3] = {line0, line1, line2};
    HQ_Kernel<uint32_t, 3, SmoothMasks888>(lines, centre);
}

namespace {

template <typename P, uint32_t FACTOR>
struct HqKernel {
    using Pixel = P;
    static constexpr uint32_t kFactor = FACTOR, kLag = 1, kReach = 1;
    static inline __attribute__((always_inline)) void Draw(P* const* l, const P* c) {
        if constexpr (sizeof(P) == 2) {
            if constexpr (FACTOR == 2) Hq2x_16(l[0], l[1], c);
            else Hq3x_16(l[0], l[1], l[2], c);
        } else {
            if constexpr (FACTOR == 2) Hq2x_32(l[0], l[1], c);
            else Hq3x_32(l[0], l[1], l[2], c);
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
