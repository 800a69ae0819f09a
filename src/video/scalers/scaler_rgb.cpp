// The RGB scalers: each source pixel becomes a 2x2 or 3x3 pattern of output pixels that keep
// only its red, green or blue channel or the whole pixel, as the sub-pixels of a colour screen.
#include "video/scalers/scaler_line.h"

namespace {

template <uint32_t DST>
struct RGBMasks;
template <>
struct RGBMasks<15> {
    static constexpr uint32_t kRed = 0x7c00, kGreen = 0x03e0, kBlue = 0x001f;
};
template <>
struct RGBMasks<16> {
    static constexpr uint32_t kRed = 0xf800, kGreen = 0x07e0, kBlue = 0x001f;
};
template <>
struct RGBMasks<32> {
    static constexpr uint32_t kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff;
};

// The masked pixels keep one channel and nothing else; the whole pixel keeps every bit.
template <uint32_t F, uint32_t DST>
struct RGBRule : ScalerBlockShape<F, F, DST, true> {
    using Pixel = typename ScalerOutput<DST>::Pixel;

    static inline __attribute__((always_inline)) void Block(Pixel p, Pixel* l0, Pixel* l1, Pixel* l2) {
        const Pixel r = static_cast<Pixel>(p & RGBMasks<DST>::kRed);
        const Pixel g = static_cast<Pixel>(p & RGBMasks<DST>::kGreen);
        const Pixel b = static_cast<Pixel>(p & RGBMasks<DST>::kBlue);
        if (F == 2) {
            l0[0] = r, l0[1] = g;
            l1[0] = b, l1[1] = p;
        } else {
            l0[0] = p, l0[1] = g, l0[2] = b;
            l1[0] = g, l1[1] = r, l1[2] = p;
            l2[0] = p, l2[1] = b, l2[2] = r;
        }
    }
};

}  // namespace

const ScalerSimpleTable ScaleRGB2x = ScalerPlainTable<RGBRule, 2>("RGB2x");
const ScalerSimpleTable ScaleRGB3x = ScalerPlainTable<RGBRule, 3>("RGB3x");
