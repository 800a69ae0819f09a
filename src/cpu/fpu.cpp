// The x87 unit's state, its register-side operations and the register forms of D8-DF.
// All arithmetic is host double arithmetic rounded to nearest; the rounding-control field
// matters where a value becomes an integer or a 32-bit real. Invalid operations and divisions
// by zero set IE and ZE as a masked unit does, and nothing is ever signalled to the guest. NaN
// results are made here rather than by the host, so that every host gives the same ones.
#include "cpu/fpu.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "cpu/fpu_formats.h"
#include "cpu/regs.h"

static const double kLog2Ten = 3.321928094887362;
static const double kLog2E = 1.4426950408889634;
static const double kPi = 3.141592653589793;
static const double kLog10Two = 0.3010299956639812;
static const double kLnTwo = 0.6931471805599453;
static const double kTwo52 = 4503599627370496.0;  // from here on every double is an integer
// The x87 "real indefinite": the quiet NaN loaded by a masked invalid operation.
static const uint64_t kIndefiniteBits = 0xFFF8000000000000ULL;
// Beyond this a scale factor already over- or underflows any double.
static const int kScaleLimit = 4096;

FPU_State fpu;

static double IndefiniteNaN() {
    double d;
    std::memcpy(&d, &kIndefiniteBits, sizeof d);
    return d;
}

static bool SignBit(double d) { return std::signbit(d); }

using fpufmt::kQuietBit;
using fpufmt::Signalling;

static double Quiet(double d) { return fpufmt::FromBits(fpufmt::Bits(d) | kQuietBit); }

static double Invalid() {
    fpu.status_word |= FPU_SW_IE;
    return IndefiniteNaN();
}

double FPU_NaNResult(double a, double b) {
    const bool nan_a = std::isnan(a), nan_b = std::isnan(b);
    if (!nan_a && !nan_b) return Invalid();
    if (Signalling(a) || Signalling(b)) fpu.status_word |= FPU_SW_IE;
    if (nan_a && nan_b) {
        const uint64_t fa = fpufmt::Bits(a) & fpufmt::kFractionMask & ~kQuietBit;
        const uint64_t fb = fpufmt::Bits(b) & fpufmt::kFractionMask & ~kQuietBit;
        return Quiet(fb > fa ? b : a);
    }
    return Quiet(nan_a ? a : b);
}

// A one-operand result: NaN only from a NaN operand or an invalid operation.
static double Checked(double x, double r) { return std::isnan(r) ? FPU_NaNResult(x, x) : r; }

using fpufmt::Compare;

static void SetFlag(uint16_t bit, bool on) {
    if (on)
        fpu.status_word |= bit;
    else
        fpu.status_word &= static_cast<uint16_t>(~bit);
}

// Reports the low three bits of the quotient's magnitude in C0, C3, C1 (bits 2, 1, 0) and clears
// C2: the reduction is always complete. The bits come from the remainder by 8b, so that they are
// right also for quotients far beyond any integer type.
static void ReportQuotient(double a, double b, double r, double r_trunc) {
    uint32_t bits = 0;
    if (std::isfinite(a) && !std::isnan(b) && b != 0.0) {
        const double mag_b = std::fabs(b);
        const double by8 = std::fmod(std::fabs(a), 8.0 * mag_b);
        const double low = std::nearbyint((by8 - std::fabs(r_trunc)) / mag_b);
        bits = low >= 0.0 && low < 8.0 ? static_cast<uint32_t>(low) : 0;
        // A remainder on the other side of zero comes from the next quotient up.
        if (r != r_trunc) bits = (bits + 1) & 7;
    }
    SetFlag(FPU_SW_C0, (bits & 4) != 0);
    SetFlag(FPU_SW_C3, (bits & 2) != 0);
    SetFlag(FPU_SW_C1, (bits & 1) != 0);
    SetFlag(FPU_SW_C2, false);
}

static bool Denormal(double d) { return d != 0.0 && std::fabs(d) < DBL_MIN; }

static void PushValue(double v, FPU_Tag tag = FPU_TAG_VALID) {
    if (!FPU_PREP_PUSH()) return;
    fpu.regs[fpu.top] = v;
    fpu.tags[fpu.top] = tag;
}

// x toward zero, for |x| below 2^52: through a 32-bit integer where that holds it (exact, and
// no library call).
static inline double Trunc(double x) {
    if (std::fabs(x) < 2147483648.0) return static_cast<double>(static_cast<int32_t>(x));
    return std::trunc(x);
}
static inline double Floor(double x) {
    const double t = Trunc(x);
    return t > x ? t - 1.0 : t;
}
static inline double Ceil(double x) {
    const double t = Trunc(x);
    return t < x ? t + 1.0 : t;
}

double FPU_RoundToIntegral(double x) {
    if (!(std::fabs(x) < kTwo52)) return x;
    double r;
    switch (fpu.rounding) {
        case FPU_ROUND_NEAREST: {
            const double f = Floor(x);
            const double diff = x - f;
            if (diff > 0.5)
                r = f + 1.0;
            else if (diff < 0.5)
                r = f;
            else
                r = (static_cast<int64_t>(f) & 1) ? f + 1.0 : f;
            break;
        }
        case FPU_ROUND_DOWN: r = Floor(x); break;
        case FPU_ROUND_UP: r = Ceil(x); break;
        default: r = Trunc(x); break;
    }
    return r == 0.0 ? std::copysign(0.0, x) : r;
}

// A register in use is tagged by what it holds: zero, special (NaN, infinity, denormal) or valid.
static uint32_t TagOf(uint32_t i) {
    if (fpu.tags[i] == FPU_TAG_EMPTY) return FPU_TAG_EMPTY;
    const double v = fpu.regs[i];
    if (v == 0.0) return FPU_TAG_ZERO;
    return std::isfinite(v) && !Denormal(v) ? FPU_TAG_VALID : FPU_TAG_SPECIAL;
}

uint16_t FPU_GetTag() {
    uint16_t tag = 0;
    for (uint32_t i = 0; i < 8; i++) tag |= static_cast<uint16_t>(TagOf(i) << (2 * i));
    return tag;
}

// --- stack -------------------------------------------------------------------------------------

bool FPU_StackOverflow() {
    // Masked stack overflow, as the unit with IM set answers it: the guest keeps running.
    fpu.status_word |= FPU_SW_IE | FPU_SW_SF | FPU_SW_C1;
    fpu.regs[fpu.top] = IndefiniteNaN();
    fpu.tags[fpu.top] = FPU_TAG_VALID;
    return false;
}

bool FPU_PREP_PUSH() { return fpufmt::Push(); }
void FPU_FPOP() { fpufmt::Pop(); }

void FPU_FDECSTP() { fpu.top = (fpu.top - 1) & 7; }
void FPU_FINCSTP() { fpu.top = (fpu.top + 1) & 7; }

void FPU_SET_TOP(uint32_t value) {
    fpu.status_word = static_cast<uint16_t>((fpu.status_word & ~FPU_SW_TOP) | ((value & 7) << 11));
}

// --- two registers -----------------------------------------------------------------------------

static double Mul(double a, double b) {
    const double r = a * b;
    return std::isnan(r) ? FPU_NaNResult(a, b) : r;
}

void FPU_FADD(uint32_t i, uint32_t j) { fpufmt::Add(i, j); }
void FPU_FMUL(uint32_t i, uint32_t j) { fpufmt::Mul(i, j); }
void FPU_FSUB(uint32_t i, uint32_t j) { fpufmt::Sub(i, j); }
void FPU_FSUBR(uint32_t i, uint32_t j) { fpufmt::SubR(i, j); }
void FPU_FDIV(uint32_t i, uint32_t j) { fpufmt::Div(i, j); }
void FPU_FDIVR(uint32_t i, uint32_t j) { fpufmt::DivR(i, j); }

void FPU_FCOM(uint32_t i, uint32_t j) { Compare(i, j); }
void FPU_FUCOM(uint32_t i, uint32_t j) { Compare(fpu.regs[i], fpu.tags[i], fpu.regs[j], fpu.tags[j], true); }

void FPU_FST(uint32_t i, uint32_t j) {
    fpu.tags[j] = fpu.tags[i];
    fpu.regs[j] = fpu.regs[i];
}

void FPU_FXCH(uint32_t i, uint32_t j) {
    const FPU_Tag tag = fpu.tags[j];
    const double value = fpu.regs[j];
    fpu.tags[j] = fpu.tags[i];
    fpu.regs[j] = fpu.regs[i];
    fpu.tags[i] = tag;
    fpu.regs[i] = value;
}

void FPU_FFREE(uint32_t i) { fpu.tags[i] = FPU_TAG_EMPTY; }
void FPU_FNOP() {}

// --- ST(0) alone -------------------------------------------------------------------------------

void FPU_FCHS() { fpu.regs[fpu.top] = -fpu.regs[fpu.top]; }
void FPU_FABS() { fpu.regs[fpu.top] = std::fabs(fpu.regs[fpu.top]); }

void FPU_FTST() {
    fpu.regs[8] = 0.0;
    Compare(fpu.top, 8);
}

// The classes in C3, C2, C0: empty 101, zero 100, NaN 001, infinity 011, denormal 110, normal 010.
void FPU_FXAM() {
    const double v = fpu.regs[fpu.top];
    SetFlag(FPU_SW_C1, SignBit(v));
    fpu.status_word &= static_cast<uint16_t>(~(FPU_SW_C3 | FPU_SW_C2 | FPU_SW_C0));
    if (fpu.tags[fpu.top] == FPU_TAG_EMPTY)
        fpu.status_word |= FPU_SW_C3 | FPU_SW_C0;
    else if (v == 0.0)
        fpu.status_word |= FPU_SW_C3;
    else if (std::isnan(v))
        fpu.status_word |= FPU_SW_C0;
    else if (std::isinf(v))
        fpu.status_word |= FPU_SW_C2 | FPU_SW_C0;
    else if (Denormal(v))
        fpu.status_word |= FPU_SW_C3 | FPU_SW_C2;
    else
        fpu.status_word |= FPU_SW_C2;
}

void FPU_FLD1() { PushValue(1.0); }
void FPU_FLDL2T() { PushValue(kLog2Ten); }
void FPU_FLDL2E() { PushValue(kLog2E); }
void FPU_FLDPI() { PushValue(kPi); }
void FPU_FLDLG2() { PushValue(kLog10Two); }
void FPU_FLDLN2() { PushValue(kLnTwo); }
void FPU_FLDZ() { PushValue(0.0, FPU_TAG_ZERO); }

void FPU_F2XM1() {
    const double x = fpu.regs[fpu.top];
    fpu.regs[fpu.top] = Checked(x, std::pow(2.0, x) - 1.0);
}

// ST(1) times the base-2 logarithm of x; the logarithm of zero is a division by zero.
static void LogTimes(double x) {
    const uint32_t st1 = FPU_STV(1);
    const double y = fpu.regs[st1];
    double r;
    if (std::isnan(x) || std::isnan(y))
        r = FPU_NaNResult(y, x);
    else if (x < 0.0)
        r = Invalid();
    else {
        if (x == 0.0 && y != 0.0 && std::isfinite(y)) fpu.status_word |= FPU_SW_ZE;
        r = Mul(y, std::log(x) / kLnTwo);
    }
    fpu.regs[st1] = r;
    FPU_FPOP();
}

void FPU_FYL2X() { LogTimes(fpu.regs[fpu.top]); }
void FPU_FYL2XP1() { LogTimes(fpu.regs[fpu.top] + 1.0); }

void FPU_FPTAN() {
    const double x = fpu.regs[fpu.top];
    fpu.regs[fpu.top] = Checked(x, std::tan(x));
    PushValue(1.0);
    SetFlag(FPU_SW_C2, false);
}

void FPU_FPATAN() {
    const uint32_t st1 = FPU_STV(1);
    const double y = fpu.regs[st1], x = fpu.regs[fpu.top];
    const double r = std::atan2(y, x);
    fpu.regs[st1] = std::isnan(r) ? FPU_NaNResult(y, x) : r;
    FPU_FPOP();
}

// ST(1) = the exponent, ST(0) = the significand: zero has the exponent -inf (a division by
// zero), an infinity +inf, a NaN itself.
void FPU_FXTRACT() {
    const double v = fpu.regs[fpu.top];
    double e, significand = v;
    if (v == 0.0) {
        fpu.status_word |= FPU_SW_ZE;
        e = -INFINITY;
    } else if (std::isinf(v)) {
        e = INFINITY;
    } else if (std::isnan(v)) {
        e = significand = Quiet(v);
    } else {
        const int exponent = std::ilogb(v);
        e = exponent;
        // Scaling by the exponent alone is exact, also where 2^-e itself is not a double.
        significand = std::ldexp(v, -exponent);
    }
    fpu.regs[fpu.top] = e;
    PushValue(significand);
}

// The exact remainder: a - b*q computed in doubles loses the low bits when b*q is not a double.
void FPU_FPREM() {
    const double a = fpu.regs[fpu.top];
    const double b = fpu.regs[FPU_STV(1)];
    const double r = std::fmod(a, b);
    ReportQuotient(a, b, r, r);
    fpu.regs[fpu.top] = std::isnan(r) ? FPU_NaNResult(a, b) : r;
}

// As FPREM with the quotient rounded to nearest, ties to even, whatever the control word says.
void FPU_FPREM1() {
    const double a = fpu.regs[fpu.top];
    const double b = fpu.regs[FPU_STV(1)];
    const double r = std::remainder(a, b);
    ReportQuotient(a, b, r, std::fmod(a, b));
    fpu.regs[fpu.top] = std::isnan(r) ? FPU_NaNResult(a, b) : r;
}

__attribute__((noinline)) static void StoreRootOfSpecial(uint32_t i, double x) {
    fpu.regs[i] = x < 0.0 ? Invalid() : FPU_NaNResult(x, x);
}

void FPU_FSQRT() {
    const uint32_t i = fpu.top;
    const double x = fpu.regs[i];
    // Only a negative operand or a NaN gives a NaN.
    if (__builtin_expect(!(x >= 0.0), 0)) return StoreRootOfSpecial(i, x);
    fpu.regs[i] = std::sqrt(x);
}

void FPU_FSINCOS() {
    const double t = fpu.regs[fpu.top];
    fpu.regs[fpu.top] = Checked(t, std::sin(t));
    PushValue(Checked(t, std::cos(t)));
    SetFlag(FPU_SW_C2, false);
}

void FPU_FRNDINT() {
    const double old = fpu.regs[fpu.top];
    const double r = FPU_RoundToIntegral(old);
    // NaNs compare unequal to themselves yet are left as they are.
    if ((fpu.control_word & FPU_CW_PM) && r != old && !std::isnan(old)) fpu.status_word |= FPU_SW_PE;
    fpu.regs[fpu.top] = r;
}

void FPU_FSCALE() {
    const double x = fpu.regs[fpu.top];
    const double s = std::trunc(fpu.regs[FPU_STV(1)]);
    if (std::isnan(s) || std::isnan(x)) {
        fpu.regs[fpu.top] = FPU_NaNResult(x, s);
        return;
    }
    // 0 times 2^+inf and inf times 2^-inf have no value.
    if ((s == INFINITY && x == 0.0) || (s == -INFINITY && std::isinf(x))) {
        fpu.regs[fpu.top] = Invalid();
        return;
    }
    const double clamped = std::fmax(-kScaleLimit, std::fmin(kScaleLimit, s));
    fpu.regs[fpu.top] = std::ldexp(x, static_cast<int>(clamped));
}

void FPU_FSIN() {
    const double x = fpu.regs[fpu.top];
    fpu.regs[fpu.top] = Checked(x, std::sin(x));
    SetFlag(FPU_SW_C2, false);
}

void FPU_FCOS() {
    const double x = fpu.regs[fpu.top];
    fpu.regs[fpu.top] = Checked(x, std::cos(x));
    SetFlag(FPU_SW_C2, false);
}

void FPU_FCLEX() { fpu.status_word &= 0x7F00; }

void FPU_FINIT() {
    fpu.control_word = FPU_CW_INITIAL;
    fpu.control_word_masked = FPU_CW_INITIAL;
    fpu.status_word = 0;
    fpu.top = 0;
    fpu.rounding = FPU_ROUND_NEAREST;
    for (uint32_t i = 0; i < 8; i++) fpu.tags[i] = FPU_TAG_EMPTY;
    fpu.tags[8] = FPU_TAG_VALID;
}

// --- register forms ----------------------------------------------------------------------------

static uint32_t Group(uint32_t rm) { return (rm >> 3) & 7; }
static uint32_t Sub(uint32_t rm) { return rm & 7; }

// One arithmetic group on ST(0) and ST(i): the result to ST(0) (D8) or to ST(i) (DC, which
// swaps the plain and the reversed subtract and divide); the compares take ST(0) first either
// way, and group 3 (FCOMP) pops.
static inline void RegisterArithmetic(uint32_t rm, bool toSti) {
    const uint32_t st = fpu.top;
    const uint32_t sti = FPU_STV(Sub(rm));
    const uint32_t dst = toSti ? sti : st, src = toSti ? st : sti;
    switch (Group(rm)) {
        case 0: fpufmt::Add(dst, src); break;
        case 1: fpufmt::Mul(dst, src); break;
        case 2: Compare(st, sti); break;
        case 3: Compare(st, sti); fpufmt::Pop(); break;
        case 4: toSti ? fpufmt::SubR(dst, src) : fpufmt::Sub(dst, src); break;
        case 5: toSti ? fpufmt::Sub(dst, src) : fpufmt::SubR(dst, src); break;
        case 6: toSti ? fpufmt::DivR(dst, src) : fpufmt::Div(dst, src); break;
        default: toSti ? fpufmt::Div(dst, src) : fpufmt::DivR(dst, src); break;
    }
}

// D8: ST(0) = ST(0) op ST(i).
void FPU_ESC0_Normal(uint32_t rm) { RegisterArithmetic(rm, false); }

// D9 groups 4 to 7, by the low three bits of ModR/M: the operations on the stack top.
static void (*const kEsc1Operations[4][8])() = {
    {FPU_FCHS, FPU_FABS, nullptr, nullptr, FPU_FTST, FPU_FXAM, nullptr, nullptr},
    {FPU_FLD1, FPU_FLDL2T, FPU_FLDL2E, FPU_FLDPI, FPU_FLDLG2, FPU_FLDLN2, FPU_FLDZ, nullptr},
    {FPU_F2XM1, FPU_FYL2X, FPU_FPTAN, FPU_FPATAN, FPU_FXTRACT, FPU_FPREM1, FPU_FDECSTP, FPU_FINCSTP},
    {FPU_FPREM, FPU_FYL2XP1, FPU_FSQRT, FPU_FSINCOS, FPU_FRNDINT, FPU_FSCALE, FPU_FSIN, FPU_FCOS},
};

void FPU_ESC1_Normal(uint32_t rm) {
    const uint32_t sub = Sub(rm);
    const uint32_t st = fpu.top;
    const uint32_t sti = FPU_STV(sub);
    switch (Group(rm)) {
        case 0:  // FLD ST(i)
            if (FPU_PREP_PUSH()) FPU_FST(sti, fpu.top);
            break;
        case 1: FPU_FXCH(st, sti); break;
        case 2: FPU_FNOP(); break;
        case 3: FPU_FST(st, sti); FPU_FPOP(); break;
        default: {
            // The holes (undefined encodings) do nothing.
            void (*const op)() = kEsc1Operations[Group(rm) - 4][sub];
            if (op) op();
            break;
        }
    }
}

// DA: only FUCOMPP.
void FPU_ESC2_Normal(uint32_t rm) {
    if (rm != 0xE9) return;
    FPU_FUCOM(fpu.top, FPU_STV(1));
    FPU_FPOP();
    FPU_FPOP();
}

// DB: FNCLEX and FNINIT; the rest of group 4 (FNENI, FNDISI, FNSETPM and the undefined E6 and
// E7) does nothing.
void FPU_ESC3_Normal(uint32_t rm) {
    if (Group(rm) != 4) return;
    switch (Sub(rm)) {
        case 2: FPU_FCLEX(); break;
        case 3: FPU_FINIT(); break;
        default: break;
    }
}

// DC: ST(i) = ST(i) op ST(0).
void FPU_ESC4_Normal(uint32_t rm) { RegisterArithmetic(rm, true); }

void FPU_ESC5_Normal(uint32_t rm) {
    const uint32_t st = fpu.top;
    const uint32_t sti = FPU_STV(Sub(rm));
    switch (Group(rm)) {
        case 0: FPU_FFREE(sti); break;
        case 1: FPU_FXCH(st, sti); break;
        case 2: FPU_FST(st, sti); break;
        case 3: FPU_FST(st, sti); FPU_FPOP(); break;
        case 4: FPU_FUCOM(st, sti); break;
        case 5: FPU_FUCOM(st, sti); FPU_FPOP(); break;
        default: break;
    }
}

// DE: the DC forms with a pop, FCOMP in group 2 and only FCOMPP (DE D9) in group 3.
void FPU_ESC6_Normal(uint32_t rm) {
    if (Group(rm) == 3 && Sub(rm) != 1) return;
    RegisterArithmetic(rm, true);
    fpufmt::Pop();
}

void FPU_ESC7_Normal(uint32_t rm) {
    const uint32_t st = fpu.top;
    const uint32_t sti = FPU_STV(Sub(rm));
    switch (Group(rm)) {
        case 0: FPU_FFREE(sti); FPU_FPOP(); break;
        case 1: FPU_FXCH(st, sti); break;
        case 2:
        case 3: FPU_FST(st, sti); FPU_FPOP(); break;
        case 4:
            if (Sub(rm) == 0) {
                FPU_SET_TOP(fpu.top);
                reg_ax = fpu.status_word;
            }
            break;
        default: break;
    }
}

void FPU_Init(Section*) { FPU_FINIT(); }
