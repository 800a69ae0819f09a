// 2xSaI, Super2xSaI and SuperEagle: each source pixel's 2 x 2 block follows from exact equalities
// in the 4 x 4 window around the square it starts (one column left, two right, one row up, two
// down); where both diagonals of the square are of one colour, a score of the surrounding pairs
// picks the diagonal that wins.
#include "video/scalers/scaler_smooth.h"

namespace {

// Draws doubled pixels from the cached smoothing rows: the block walk passes a pointer to one
// cell, the kernel reads its neighbours through SaiWindow, picks or mixes colours with SaiBlends
// and writes two pixels on each of two output lines. No state passes from one pixel to the next,
// so cells may be drawn in any order, but the row above and the two rows below must already be in
// the cache. Each kernel is a template over pixel type and channel masks, wrapped by SaiKernel
// into linear and random handlers that the tables at the end list.
constexpr int32_t kRow = static_cast<int32_t>(kSmoothRowPixels);

// The score table: row y (pixels equal to B and not to A), column x (pixels equal to A).
const int32_t rmap[3][3] = {{0, 0, -1}, {0, 0, -1}, {1, 1, 0}};

// Votes for a when both outside pixels are b, since the colour that is rarer outside is taken as
// the line to keep. Two b give x = 0, y = 2 and +1; two a give x = 2, y = 0 and -1; a mixed pair
// gives 0. When a equals b, y stays 0, so the result is 0 or -1.
template <typename P>
inline __attribute__((always_inline)) int32_t GetResult_32(P a, P b, P x1, P x2) {
    const int x = (x1 == a) + (x2 == a);
    const int y = (x1 == b && x1 != a) + (x2 == b && x2 != a);
    return rmap[y][x];
}

// The 4 x 4 window, named from the source pixel P.
template <typename P>
struct SaiWindow {
    const P* c;
    explicit inline __attribute__((always_inline)) SaiWindow(const P* centre) : c(centre) {}
    // The offsets need kRow signed: negating an unsigned 32-bit row length would wrap to a large
    // positive index instead of stepping back one row.
    P UL() const { return c[-kRow - 1]; }
    P U() const { return c[-kRow]; }
    P UR() const { return c[-kRow + 1]; }
    P URR() const { return c[-kRow + 2]; }
    P L() const { return c[-1]; }
    P RR() const { return c[2]; }
    P DL() const { return c[kRow - 1]; }
    P DRR() const { return c[kRow + 2]; }
    P DDL() const { return c[2 * kRow - 1]; }
    P DD() const { return c[2 * kRow]; }
    P DDR() const { return c[2 * kRow + 1]; }
    P DDRR() const { return c[2 * kRow + 2]; }
};

template <typename P, class M>
struct SaiBlends {
    // Each channel rounds down on its own: blue 31 with blue 0 gives 15 here and 23 as the heavier
    // side of Quarter.
    static inline __attribute__((always_inline)) P Half(P a, P b) { return static_cast<P>(SmoothBlend<M, 1, 1, 1>(a, b)); }
    static inline __attribute__((always_inline)) P Quarter(P three, P one) {
        return static_cast<P>(SmoothBlend<M, 2, 3, 1>(three, one));
    }
    static inline __attribute__((always_inline)) P Eighth(P six, P a, P b) {
        return static_cast<P>(SmoothBlend<M, 3, 6, 1, 1>(six, a, b));
    }
    // SmoothBlend takes at most three pixels, so the mean of four adds its lanes here. The gaps
    // between channels absorb the two extra bits: four 8-bit blues reach 1020, still below red at
    // bit 16.
    static inline __attribute__((always_inline)) P Mean4(P a, P b, P c, P d) {
        const uint32_t la = (a & M::kA) + (b & M::kA) + (c & M::kA) + (d & M::kA);
        const uint32_t lb = (a & M::kB) + (b & M::kB) + (c & M::kB) + (d & M::kB);
        return static_cast<P>(((la >> 2) & M::kA) | ((lb >> 2) & M::kB));
    }
};

template <typename P, class M>
inline __attribute__((always_inline)) void Super2xSaI(P* line0, P* line1, const P* centre) {
    using B = SaiBlends<P, M>;
    const SaiWindow<P> w(centre);
    const P p = centre[0], r = centre[1], d = centre[kRow], dr = centre[kRow + 1];
    P p1, p3;
    if (d == r && p == dr) {
        // A flat square also comes here. Its score is then zero or negative, and both outcomes
        // leave its single colour in p1 and p3.
        const int32_t s = GetResult_32(d, p, w.DL(), w.DD()) + GetResult_32(d, p, w.L(), w.U()) +
                          GetResult_32(d, p, w.DDR(), w.DRR()) + GetResult_32(d, p, w.RR(), w.UR());
        p1 = p3 = s > 0 ? d : s < 0 ? p : B::Half(p, d);
    } else if (d == r) {
        p1 = p3 = d;
    } else if (p == dr) {
        p1 = p3 = p;
    } else {
        // The colour of r runs down through dr and turns left under d, so the lower right pixel
        // takes three parts of it. The two inequalities reject the pattern when that run goes on
        // to DDL or the colour of d continues at DDR.
        if (r == dr && r == w.DD() && d != w.DDR() && r != w.DDL())
            p3 = B::Quarter(r, d);
        else if (p == d && d == w.DDR() && w.DD() != dr && d != w.DDRR())
            p3 = B::Quarter(d, dr);
        else
            p3 = B::Half(d, dr);
        // The same test as for p3, flipped top to bottom: U, UR, UL and URR stand in for DD, DDR,
        // DDL and DDRR.
        if (r == dr && r == w.U() && p != w.UR() && r != w.UL())
            p1 = B::Quarter(r, p);
        else if (p == d && p == w.UR() && w.U() != r && p != w.URR())
            p1 = B::Quarter(p, r);
        else
            p1 = B::Half(p, r);
    }
    const P l = w.L(), dl = w.DL();
    // The lower left pixel is plain d unless the colour of p passes it on a shallow slope, through
    // L, P and DR or through DL, P and R. Requiring d != r keeps squares with two matching
    // diagonals out of the first test.
    line1[0] = ((p == dr && d != r && l == p && p != w.DDR()) || (p == dl && r == p && l != d && p != w.DDL()))
                   ? B::Half(p, d)
                   : d;
    // The mirrored test, with p and d exchanging roles.
    line0[0] = ((d == r && p != dr && dl == d && d != w.UR()) || (l == d && dr == d && dl != p && d != w.UL()))
                   ? B::Half(p, d)
                   : p;
    line0[1] = p1;
    line1[1] = p3;
}

template <typename P, class M>
inline __attribute__((always_inline)) void SaI2x(P* line0, P* line1, const P* centre) {
    using B = SaiBlends<P, M>;
    const SaiWindow<P> w(centre);
    const P p = centre[0], r = centre[1], d = centre[kRow], dr = centre[kRow + 1];
    P p1, p2, p3;
    if (p == dr && r == d) {
        // A flat square must leave before the scoring, which tells the two colours apart only when
        // they differ.
        if (p == r) {
            p1 = p2 = p3 = p;
        } else {
            // Swapping a and b flips the sign of GetResult_32 for two different colours, so
            // subtracting the last two scores still counts all four pairs in favour of p when s is
            // positive.
            const int32_t s = GetResult_32(p, r, w.DDR(), w.DRR()) + GetResult_32(p, r, w.L(), w.U()) -
                              GetResult_32(r, p, w.DL(), w.DD()) - GetResult_32(r, p, w.RR(), w.UR());
            p3 = s > 0 ? p : s < 0 ? r : static_cast<P>(SmoothBlend<M, 2, 2, 2>(p, r));
            p2 = B::Half(p, d);
            p1 = B::Half(p, r);
        }
    } else if (p == dr) {
        p3 = p;
        p1 = ((p == w.U() && r == w.DRR()) || (p == d && r != w.U() && p == w.UR() && r == w.URR())) ? p
                                                                                                   : B::Half(p, r);
        // The p1 test transposed across the main diagonal: r becomes d, U becomes L, UR becomes
        // DL, and DRR becomes DDR.
        p2 = ((p == w.L() && d == w.DDR()) || (p == r && p == w.DL() && w.L() != d && d == w.DDL())) ? p
                                                                                                   : B::Half(p, d);
    } else if (r == d) {
        p3 = r;
        p1 = ((d == w.UR() && p == w.DL()) || (p != w.UR() && d == dr && d == w.U() && p == w.UL())) ? d
                                                                                                   : B::Half(p, d);
        p2 = ((d == w.DL() && p == w.UR()) || (d == w.L() && d == dr && p != w.DL() && p == w.UL())) ? d
                                                                                                   : B::Half(p, d);
    } else {
        // With no matching diagonal, the centre of the square belongs to no line and takes the
        // mean of all four corners.
        p3 = B::Mean4(p, r, d, dr);
        if (p == d && p == w.UR() && r != w.U() && r == w.URR())
            p1 = p;
        else if (r == w.U() && r == dr && p != w.UR() && p == w.UL())
            p1 = r;
        else
            p1 = B::Half(p, r);
        if (p == r && p == w.DL() && w.L() != d && d == w.DDL())
            p2 = p;
        else if (d == w.L() && d == dr && p != w.DL() && p == w.UL())
            p2 = d;
        else
            p2 = B::Half(p, d);
    }
    line0[0] = p;
    line0[1] = p1;
    line1[0] = p2;
    line1[1] = p3;
}

template <typename P, class M>
inline __attribute__((always_inline)) void Eagle(P* line0, P* line1, const P* centre) {
    using B = SaiBlends<P, M>;
    const SaiWindow<P> w(centre);
    const P p = centre[0], r = centre[1], d = centre[kRow], dr = centre[kRow + 1];
    P p0, p1, p2, p3;
    if (p == dr && d == r) {
        // The block covers the square itself, p0 to p3 lying at p, r, d and dr. The winning
        // diagonal stays pure and the other is mixed half and half; a tie copies the square
        // unchanged.
        const int32_t s = GetResult_32(d, p, w.DL(), w.DD()) + GetResult_32(d, p, w.DDR(), w.DRR()) +
                          GetResult_32(d, p, w.RR(), w.UR()) + GetResult_32(d, p, w.L(), w.U());
        if (s > 0) {
            p1 = p2 = d;
            p0 = p3 = B::Half(p, r);
        } else if (s < 0) {
            p0 = p3 = p;
            p1 = p2 = B::Half(p, r);
        } else {
            p0 = p3 = p;
            p1 = p2 = d;
        }
    } else if (p == dr) {
        p0 = p3 = p;
        // When the colour of p continues outside the square next to r, the corner at r is drawn
        // three parts p instead of half.
        p1 = (w.U() == p || dr == w.DRR()) ? B::Quarter(p, r) : B::Half(p, r);
        p2 = (dr == w.DDR() || w.L() == p) ? B::Quarter(p, d) : B::Half(p, d);
    } else if (d == r) {
        p1 = p2 = d;
        p0 = (w.DL() == d || r == w.UR()) ? B::Quarter(d, p) : B::Half(p, r);
        p3 = (r == w.RR() || d == w.DD()) ? B::Quarter(d, dr) : B::Half(d, dr);
    } else {
        // Each corner keeps six eighths of its own pixel and takes one eighth from each of its two
        // edge neighbours; the opposite corner has no share. Blue 80 with neighbours 0 and 40
        // gives (480 + 40) >> 3 = 65.
        p0 = B::Eighth(p, d, r);
        p1 = B::Eighth(r, p, dr);
        p2 = B::Eighth(d, p, dr);
        p3 = B::Eighth(dr, d, r);
    }
    line0[0] = p0;
    line0[1] = p1;
    line1[0] = p2;
    line1[1] = p3;
}

}  // namespace

// Runs the same template as the row handlers, so a change to the rule in SaI2x reaches both.
void _2xSaI_16(uint16_t* line0, uint16_t* line1, const uint16_t* centre) {
    SaI2x<uint16_t, SmoothMasks565>(line0, line1, centre);
}
void _2xSaI_32(uint32_t* line0, uint32_t* line1, const uint32_t* centre) {
    SaI2x<uint32_t, SmoothMasks888>(line0, line1, centre);
}
void Super2xSaI_16(uint16_t* line0, uint16_t* line1, const uint16_t* centre) {
    Super2xSaI<uint16_t, SmoothMasks565>(line0, line1, centre);
}
void Super2xSaI_32(uint32_t* line0, uint32_t* line1, const uint32_t* centre) {
    Super2xSaI<uint32_t, SmoothMasks888>(line0, line1, centre);
}
void SuperEagle_16(uint16_t* line0, uint16_t* line1, const uint16_t* centre) {
    Eagle<uint16_t, SmoothMasks565>(line0, line1, centre);
}
void SuperEagle_32(uint32_t* line0, uint32_t* line1, const uint32_t* centre) {
    Eagle<uint32_t, SmoothMasks888>(line0, line1, centre);
}

namespace {

// These kernels read two rows down and two columns right: a row is drawn once the line two
// below it is in, and a change reaches the last two pixels of the block on its left.
// The walk takes the kernel's body inline: it is small, and a call per pixel would cost a
// good part of it.
template <typename P, void (*KERNEL)(P*, P*, const P*)>
struct SaiKernel {
    using Pixel = P;
    // With kLag 2 the first row is drawn at step 2, as 2 - 2 + 1 = 1. A change at column 16 is
    // read from centres 15 and 14, so a kReach of 1 would leave column 14 stale.
    static constexpr uint32_t kFactor = 2, kLag = 2, kReach = 2;
    static inline __attribute__((always_inline)) void Draw(P* const* l, const P* c) { KERNEL(l[0], l[1], c); }
};

SMOOTH_HANDLERS(_2xSaI_16, SaiKernel<uint16_t, SaI2x<uint16_t, SmoothMasks565>>)
SMOOTH_HANDLERS(_2xSaI_32, SaiKernel<uint32_t, SaI2x<uint32_t, SmoothMasks888>>)
SMOOTH_HANDLERS(Super2xSaI_16, SaiKernel<uint16_t, Super2xSaI<uint16_t, SmoothMasks565>>)
SMOOTH_HANDLERS(Super2xSaI_32, SaiKernel<uint32_t, Super2xSaI<uint32_t, SmoothMasks888>>)
SMOOTH_HANDLERS(SuperEagle_16, SaiKernel<uint16_t, Eagle<uint16_t, SmoothMasks565>>)
SMOOTH_HANDLERS(SuperEagle_32, SaiKernel<uint32_t, Eagle<uint32_t, SmoothMasks888>>)

}  // namespace

// The two factors must agree with kFactor, which sets how many pixels and lines the walk writes.
// The linear handlers come first and the random ones second, in the same slot order.
const ScalerComplexTable Scale2xSaI = {"2xSaI", 0x10e, 2, 2,
                                       {nullptr, _2xSaI_16_L, _2xSaI_16_L, _2xSaI_32_L},
                                       {nullptr, _2xSaI_16_R, _2xSaI_16_R, _2xSaI_32_R}};
const ScalerComplexTable ScaleSuper2xSaI = {"Super2xSaI", 0x10e, 2, 2,
                                            {nullptr, Super2xSaI_16_L, Super2xSaI_16_L, Super2xSaI_32_L},
                                            {nullptr, Super2xSaI_16_R, Super2xSaI_16_R, Super2xSaI_32_R}};
const ScalerComplexTable ScaleSuperEagle = {"SuperEagle", 0x10e, 2, 2,
                                            {nullptr, SuperEagle_16_L, SuperEagle_16_L, SuperEagle_32_L},
                                            {nullptr, SuperEagle_16_R, SuperEagle_16_R, SuperEagle_32_R}};
