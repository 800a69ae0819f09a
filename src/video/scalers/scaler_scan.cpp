// The Scan scalers: each source pixel doubled or tripled across, with the bottom line of every
// block black, as the dark gaps between a monitor's scan lines.
#include "video/scalers/scaler_line.h"

namespace {

template <uint32_t F, uint32_t DST>
struct ScanRule : ScalerBlockShape<F, F, DST, true> {
    using Pixel = typename ScalerOutput<DST>::Pixel;

    static inline __attribute__((always_inline)) void Block(Pixel p, Pixel* l0, Pixel* l1, Pixel* l2) {
        for (uint32_t k = 0; k < F; k++) l0[k] = p;
        for (uint32_t k = 0; k < F; k++) l1[k] = F > 2 ? p : 0;
        if (F > 2)
            for (uint32_t k = 0; k < F; k++) l2[k] = 0;
    }
};

}  // namespace

const ScalerSimpleTable ScaleScan2x = ScalerPlainTable<ScanRule, 2>("Scan2x");
const ScalerSimpleTable ScaleScan3x = ScalerPlainTable<ScanRule, 3>("Scan3x");
