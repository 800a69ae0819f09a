// AdvMame2x/3x and AdvInterp2x/3x: the Scale2x and Scale3x edge rules written into the block
// walk. AdvMame copies a neighbour where the rule says so; AdvInterp mixes it 5 : 3 into the
// centre at the corner places instead. Only whole stored values are compared.
#include "video/scalers/scaler_smooth.h"

namespace {

constexpr int32_t kUp = -static_cast<int32_t>(kSmoothRowPixels);
constexpr int32_t kDown = static_cast<int32_t>(kSmoothRowPixels);

// The Scale2x and Scale3x rule; CORNER gives the value of a corner place taken from an equal
// neighbour pair (AdvMame: the neighbour, AdvInterp: the neighbour mixed into the centre).
// Either member of the pair gives the same value.
template <typename P, uint32_t F, class CORNER>
struct Scale2xRule {
    using Pixel = P;
    static constexpr uint32_t kFactor = F, kLag = 1, kReach = 1;
    static inline __attribute__((always_inline)) void Draw(P* const* l, const P* c) {
        const P n2 = c[kUp], n4 = c[-1], n5 = c[0], n6 = c[1], n8 = c[kDown];
        if (n2 == n8 || n4 == n6) {
            for (uint32_t i = 0; i < F; i++)
                for (uint32_t k = 0; k < F; k++) l[i][k] = n5;
            return;
        }
        if (F == 2) {
            l[0][0] = n4 == n2 ? CORNER::Of(n4, n5) : n5;
            l[0][1] = n2 == n6 ? CORNER::Of(n6, n5) : n5;
            l[1][0] = n4 == n8 ? CORNER::Of(n4, n5) : n5;
            l[1][1] = n8 == n6 ? CORNER::Of(n6, n5) : n5;
            return;
        }
        const P n1 = c[kUp - 1], n3 = c[kUp + 1], n7 = c[kDown - 1], n9 = c[kDown + 1];
        l[0][0] = n4 == n2 ? CORNER::Of(n4, n5) : n5;
        l[0][1] = ((n4 == n2 && n5 != n3) || (n2 == n6 && n5 != n1)) ? n2 : n5;
        l[0][2] = n2 == n6 ? CORNER::Of(n6, n5) : n5;
        l[1][0] = ((n4 == n2 && n5 != n7) || (n4 == n8 && n5 != n1)) ? n4 : n5;
        l[1][1] = n5;
        l[1][2] = ((n2 == n6 && n5 != n9) || (n8 == n6 && n5 != n3)) ? n6 : n5;
        l[2][0] = n4 == n8 ? CORNER::Of(n4, n5) : n5;
        l[2][1] = ((n4 == n8 && n5 != n9) || (n8 == n6 && n5 != n7)) ? n8 : n5;
        l[2][2] = n8 == n6 ? CORNER::Of(n6, n5) : n5;
    }
};

// AdvMame copies the neighbour.
struct CopyCorner {
    template <typename P>
    static inline __attribute__((always_inline)) P Of(P neighbour, P) {
        return neighbour;
    }
};
// AdvInterp mixes the neighbour's colour 5 : 3 into the centre's.
template <class M>
struct MixCorner {
    template <typename P>
    static inline __attribute__((always_inline)) P Of(P neighbour, P centre) {
        return static_cast<P>(SmoothBlend<M, 3, 5, 3>(neighbour, centre));
    }
};

template <typename P, uint32_t F>
using AdvMame = Scale2xRule<P, F, CopyCorner>;
template <typename P, class M, uint32_t F>
using AdvInterp = Scale2xRule<P, F, MixCorner<M>>;

SMOOTH_HANDLERS(AdvMame2x_8, AdvMame<uint8_t, 2>)
SMOOTH_HANDLERS(AdvMame2x_16, AdvMame<uint16_t, 2>)
SMOOTH_HANDLERS(AdvMame2x_32, AdvMame<uint32_t, 2>)
SMOOTH_HANDLERS(AdvMame3x_8, AdvMame<uint8_t, 3>)
SMOOTH_HANDLERS(AdvMame3x_16, AdvMame<uint16_t, 3>)
SMOOTH_HANDLERS(AdvMame3x_32, AdvMame<uint32_t, 3>)
SMOOTH_HANDLERS(AdvInterp2x_15, AdvInterp<uint16_t, SmoothMasks555, 2>)
SMOOTH_HANDLERS(AdvInterp2x_16, AdvInterp<uint16_t, SmoothMasks565, 2>)
SMOOTH_HANDLERS(AdvInterp2x_32, AdvInterp<uint32_t, SmoothMasks888, 2>)
SMOOTH_HANDLERS(AdvInterp3x_15, AdvInterp<uint16_t, SmoothMasks555, 3>)
SMOOTH_HANDLERS(AdvInterp3x_16, AdvInterp<uint16_t, SmoothMasks565, 3>)
SMOOTH_HANDLERS(AdvInterp3x_32, AdvInterp<uint32_t, SmoothMasks888, 3>)

}  // namespace

const ScalerComplexTable ScaleAdvMame2x = {
    "AdvMame2x", 0xf, 2, 2,
    {AdvMame2x_8_L, AdvMame2x_16_L, AdvMame2x_16_L, AdvMame2x_32_L},
    {AdvMame2x_8_R, AdvMame2x_16_R, AdvMame2x_16_R, AdvMame2x_32_R}};
const ScalerComplexTable ScaleAdvMame3x = {
    "AdvMame3x", 0xf, 3, 3,
    {AdvMame3x_8_L, AdvMame3x_16_L, AdvMame3x_16_L, AdvMame3x_32_L},
    {AdvMame3x_8_R, AdvMame3x_16_R, AdvMame3x_16_R, AdvMame3x_32_R}};
const ScalerComplexTable ScaleAdvInterp2x = {
    "AdvInterp2x", 0x10e, 2, 2,
    {nullptr, AdvInterp2x_15_L, AdvInterp2x_16_L, AdvInterp2x_32_L},
    {nullptr, AdvInterp2x_15_R, AdvInterp2x_16_R, AdvInterp2x_32_R}};
const ScalerComplexTable ScaleAdvInterp3x = {
    "AdvInterp3x", 0x10e, 3, 3,
    {nullptr, AdvInterp3x_15_L, AdvInterp3x_16_L, AdvInterp3x_32_L},
    {nullptr, AdvInterp3x_15_R, AdvInterp3x_16_R, AdvInterp3x_32_R}};
