// The Normal scalers: every source pixel becomes a block of identical output pixels. One pixel
// rule on the plain scalers' line frame, instantiated over block size, source format, output
// depth and form.
#include "video/render.h"
#include "video/scalers/scaler_line.h"

namespace {

template <uint32_t XS, uint32_t YS, uint32_t DST>
struct NormalRule : ScalerBlockShape<XS, YS, DST, false> {
    using Pixel = typename ScalerOutput<DST>::Pixel;
    static inline __attribute__((always_inline)) void Block(Pixel p, Pixel* l0, Pixel* l1, Pixel* l2) {
        for (uint32_t k = 0; k < XS; k++) l0[k] = p;
        if (YS > 1)
            for (uint32_t k = 0; k < XS; k++) l1[k] = p;
        if (YS > 2)
            for (uint32_t k = 0; k < XS; k++) l2[k] = p;
    }
};

template <uint32_t XS, uint32_t YS, uint32_t SRC, uint32_t DST, bool LINEAR>
constexpr ScalerLineHandler kNormalLine = ScalerLine<NormalRule<XS, YS, DST>, SRC, LINEAR>;

// One form of a family: [source row][output column]. Rows 15, 16 and 32 have no 8-bit output;
// the palette row's 8-bit column redraws indices, so it is the 8-to-8 handler.
template <uint32_t XS, uint32_t YS, bool LINEAR>
struct NormalForm {
    static constexpr ScalerLineHandler kRows[SCALER_SRC_ROWS][SCALER_OUT_COLUMNS] = {
        {kNormalLine<XS, YS, 8, 8, LINEAR>, kNormalLine<XS, YS, 8, 15, LINEAR>, kNormalLine<XS, YS, 8, 16, LINEAR>,
         kNormalLine<XS, YS, 8, 32, LINEAR>},
        {nullptr, kNormalLine<XS, YS, 15, 15, LINEAR>, kNormalLine<XS, YS, 15, 16, LINEAR>,
         kNormalLine<XS, YS, 15, 32, LINEAR>},
        {nullptr, kNormalLine<XS, YS, 16, 15, LINEAR>, kNormalLine<XS, YS, 16, 16, LINEAR>,
         kNormalLine<XS, YS, 16, 32, LINEAR>},
        {nullptr, kNormalLine<XS, YS, 32, 15, LINEAR>, kNormalLine<XS, YS, 32, 16, LINEAR>,
         kNormalLine<XS, YS, 32, 32, LINEAR>},
        {kNormalLine<XS, YS, 8, 8, LINEAR>, kNormalLine<XS, YS, 9, 15, LINEAR>, kNormalLine<XS, YS, 9, 16, LINEAR>,
         kNormalLine<XS, YS, 9, 32, LINEAR>},
    };
};

template <uint32_t XS, uint32_t YS>
constexpr ScalerSimpleTable NormalTable(const char* name) {
    ScalerSimpleTable table = {name, SCALER_CAN_8 | SCALER_CAN_15 | SCALER_CAN_16 | SCALER_CAN_32, XS, YS, {}, {}};
    for (uint32_t r = 0; r < SCALER_SRC_ROWS; r++)
        for (uint32_t c = 0; c < SCALER_OUT_COLUMNS; c++) {
            table.linear[r][c] = NormalForm<XS, YS, true>::kRows[r][c];
            table.random[r][c] = NormalForm<XS, YS, false>::kRows[r][c];
        }
    return table;
}

}  // namespace

const ScalerSimpleTable ScaleNormal1x = NormalTable<1, 1>("Normal");
const ScalerSimpleTable ScaleNormalDw = NormalTable<2, 1>("Normal");
const ScalerSimpleTable ScaleNormalDh = NormalTable<1, 2>("Normal");
const ScalerSimpleTable ScaleNormal2x = NormalTable<2, 2>("Normal2x");
const ScalerSimpleTable ScaleNormal3x = NormalTable<3, 3>("Normal3x");
