// The TV scalers: each source pixel doubled or tripled across, at full brightness on the first
// line of its block and darkened on the lines below, as a television's visible lines look.
#include "video/scalers/scaler_line.h"

namespace {

// Red and blue, and green, of each output depth: multiplying the channels of one group by 5
// keeps every product inside its own lane, so two multiplications darken all three channels.
template <uint32_t DST>
struct TVMasks;
template <>
struct TVMasks<15> {
    static constexpr uint32_t kRedBlue = 0x7c1f, kGreen = 0x03e0;
};
template <>
struct TVMasks<16> {
    static constexpr uint32_t kRedBlue = 0xf81f, kGreen = 0x07e0;
};
template <>
struct TVMasks<32> {
    static constexpr uint32_t kRedBlue = 0xff00ff, kGreen = 0x00ff00;
};

template <uint32_t F, uint32_t DST>
struct TVRule : ScalerBlockShape<F, F, DST, true> {
    using Pixel = typename ScalerOutput<DST>::Pixel;

    // Every channel at 5/8 (SHIFT 3) or 5/16 (SHIFT 4), rounded down, bits outside them cleared,
    // from the two groups times 5: masked in place, both groups move down in one shift.
    template <uint32_t SHIFT>
    static inline __attribute__((always_inline)) Pixel Dark(uint32_t redBlue5, uint32_t green5) {
        constexpr uint32_t kRB = TVMasks<DST>::kRedBlue << SHIFT, kG = TVMasks<DST>::kGreen << SHIFT;
        return static_cast<Pixel>(((redBlue5 & kRB) | (green5 & kG)) >> SHIFT);
    }
    static inline __attribute__((always_inline)) void Block(Pixel p, Pixel* l0, Pixel* l1, Pixel* l2) {
        const uint32_t redBlue5 = (p & TVMasks<DST>::kRedBlue) * 5, green5 = (p & TVMasks<DST>::kGreen) * 5;
        const Pixel d1 = Dark<3>(redBlue5, green5);
        for (uint32_t k = 0; k < F; k++) l0[k] = p;
        for (uint32_t k = 0; k < F; k++) l1[k] = d1;
        if (F > 2) {
            const Pixel d2 = Dark<4>(redBlue5, green5);
            for (uint32_t k = 0; k < F; k++) l2[k] = d2;
        }
    }
};

}  // namespace

const ScalerSimpleTable ScaleTV2x = ScalerPlainTable<TVRule, 2>("TV2x");
const ScalerSimpleTable ScaleTV3x = ScalerPlainTable<TVRule, 3>("TV3x");
