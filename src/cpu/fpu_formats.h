// The x87 unit's memory formats as its loads and stores convert them, its push and pop, and its
// two-operand arithmetic and compare: inline, so that the recompiler's memory forms, which read
// and write a directly mapped page themselves, run the very conversions the unit's own
// operations run, and the escape forms run the operations without a call each.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "cpu/fpu.h"

namespace fpufmt {

constexpr uint64_t kFractionMask = 0x000FFFFFFFFFFFFFULL;
constexpr double kTwo63 = 9223372036854775808.0;
// Floats at or beyond the midpoint between FLT_MAX and 2^128 round to infinity.
constexpr double kFloatOverflow = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
constexpr uint16_t kInt16Indefinite = 0x8000;
constexpr uint32_t kInt32Indefinite = 0x80000000;
constexpr uint64_t kInt64Indefinite = 0x8000000000000000ULL;

inline uint64_t Bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

inline double FromBits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

inline double FromInt16(uint16_t raw) { return static_cast<double>(static_cast<int16_t>(raw)); }
inline double FromInt32(uint32_t raw) { return static_cast<double>(static_cast<int32_t>(raw)); }
inline double FromInt64(uint64_t raw) { return static_cast<double>(static_cast<int64_t>(raw)); }
// A signalling NaN arrives quiet and reports IE, as a load or an operand from memory; the NaN is
// built here, not by the host's conversion, so that every host makes the same one.
inline double FromReal32(uint32_t raw) {
    if ((raw & 0x7F800000u) == 0x7F800000u && (raw & 0x007FFFFFu)) {
        if (!(raw & 0x00400000u)) fpu.status_word |= FPU_SW_IE;
        return FromBits((static_cast<uint64_t>(raw >> 31) << 63) | 0x7FF8000000000000ULL |
                        (static_cast<uint64_t>(raw & 0x003FFFFFu) << 29));
    }
    float f;
    std::memcpy(&f, &raw, sizeof f);
    return static_cast<double>(f);
}

// A NaN from memory: a signalling one arrives quiet, with IE.
__attribute__((noinline, cold)) inline double FromReal64NaN(uint64_t raw) {
    if (!(raw & 0x0008000000000000ULL)) {
        fpu.status_word |= FPU_SW_IE;
        raw |= 0x0008000000000000ULL;
    }
    return FromBits(raw);
}
inline double FromReal64(uint64_t raw) {
    const double d = FromBits(raw);
    if (__builtin_expect(std::isnan(d), 0)) return FromReal64NaN(raw);
    return d;
}

// A NaN keeps its sign and the top of its payload; other values are rounded by the control
// word: the nearest float (FLT_MAX or an infinity beyond the range), then one step toward the
// rounding direction where that went the other way.
inline uint32_t ToReal32(double x) {
    float out;
    if (std::isnan(x)) {
        const uint64_t b = Bits(x);
        const uint32_t f = static_cast<uint32_t>((b >> 63) << 31) | 0x7FC00000u |
                           static_cast<uint32_t>((b & kFractionMask) >> 29);
        return f;
    }
    const double mag = std::fabs(x);
    if (mag > FLT_MAX) {
        const float big = mag >= kFloatOverflow ? INFINITY : FLT_MAX;
        out = x < 0 ? -big : big;
    } else {
        out = static_cast<float>(x);
    }
    if (fpu.rounding != FPU_ROUND_NEAREST && static_cast<double>(out) != x) {
        const bool above = static_cast<double>(out) > x;
        if (fpu.rounding == FPU_ROUND_DOWN) {
            if (above) out = std::nextafterf(out, -INFINITY);
        } else if (fpu.rounding == FPU_ROUND_UP) {
            if (!above) out = std::nextafterf(out, INFINITY);
        } else if (std::fabs(static_cast<double>(out)) > mag) {
            out = std::nextafterf(out, 0.0f);
        }
    }
    uint32_t raw;
    std::memcpy(&raw, &out, sizeof raw);
    return raw;
}

// Integer stores: the value rounded by the control word, or the format's indefinite with IE when
// the result does not fit (NaNs included).
template <typename T>
__attribute__((noinline, cold)) T IntegerIndefinite(T indefinite) {
    fpu.status_word |= FPU_SW_IE;
    return indefinite;
}
inline uint16_t ToInt16(double x) {
    const double v = FPU_RoundToIntegral(x);
    return v >= -32768.0 && v < 32768.0 ? static_cast<uint16_t>(static_cast<int32_t>(v))
                                        : IntegerIndefinite(kInt16Indefinite);
}
inline uint32_t ToInt32(double x) {
    const double v = FPU_RoundToIntegral(x);
    return v >= -2147483648.0 && v < 2147483648.0 ? static_cast<uint32_t>(static_cast<int32_t>(v))
                                                  : IntegerIndefinite(kInt32Indefinite);
}
inline uint64_t ToInt64(double x) {
    const double v = FPU_RoundToIntegral(x);
    return v >= -kTwo63 && v < kTwo63 ? static_cast<uint64_t>(static_cast<int64_t>(v))
                                      : IntegerIndefinite(kInt64Indefinite);
}

inline void SetControlWord(uint16_t cw) {
    fpu.control_word = cw;
    fpu.control_word_masked = static_cast<uint16_t>(cw | 0x3F);
    fpu.rounding = static_cast<FPU_Round>((cw >> 10) & 3);
}

// FPU_FADD and the rest: host arithmetic. A NaN result is remade from the operands
// (FPU_NaNResult); a quotient of a finite non-zero dividend by zero also reports ZE. The unusual
// results go out of line, so that the usual ones cost what plain arithmetic does.
__attribute__((noinline, cold)) inline void StoreNaNResult(uint32_t i, double a, double b) {
    fpu.regs[i] = FPU_NaNResult(a, b);
}
__attribute__((noinline, cold)) inline void StoreQuotient(uint32_t i, double a, double b, double r) {
    if (std::isnan(r)) return StoreNaNResult(i, a, b);
    if (b == 0.0 && std::isfinite(a)) fpu.status_word |= FPU_SW_ZE;
    fpu.regs[i] = r;
}

#define KARVEL_X87_ARITHMETIC(NAME, A, OP, B)                                                  \
    inline void NAME(uint32_t i, uint32_t j) {                                                 \
        const double a = fpu.regs[A], b = fpu.regs[B];                                         \
        const double r = a OP b;                                                               \
        if (__builtin_expect(std::isnan(r), 0)) return StoreNaNResult(i, a, b);                \
        fpu.regs[i] = r;                                                                       \
    }
KARVEL_X87_ARITHMETIC(Add, i, +, j)
KARVEL_X87_ARITHMETIC(Mul, i, *, j)
KARVEL_X87_ARITHMETIC(Sub, i, -, j)
KARVEL_X87_ARITHMETIC(SubR, j, -, i)
#undef KARVEL_X87_ARITHMETIC

#define KARVEL_X87_QUOTIENT(NAME, A, B)                                                        \
    inline void NAME(uint32_t i, uint32_t j) {                                                 \
        const double a = fpu.regs[A], b = fpu.regs[B];                                         \
        const double r = a / b;                                                                \
        if (__builtin_expect(!std::isfinite(r), 0)) return StoreQuotient(i, a, b, r);          \
        fpu.regs[i] = r;                                                                       \
    }
KARVEL_X87_QUOTIENT(Div, i, j)
KARVEL_X87_QUOTIENT(DivR, j, i)
#undef KARVEL_X87_QUOTIENT

constexpr uint64_t kQuietBit = 0x0008000000000000ULL;
inline bool Signalling(double d) { return std::isnan(d) && !(Bits(d) & kQuietBit); }

// Sets C3, C2 and C0 for a compare of a with b; C1 and the rest stay. An empty register or a NaN
// is unordered; FCOM (quiet false) also reports a quiet NaN as an invalid operation.
__attribute__((noinline, cold)) inline void CompareUnordered(double a, FPU_Tag tag_a, double b, FPU_Tag tag_b,
                                                             bool quiet) {
    fpu.status_word |= FPU_SW_C3 | FPU_SW_C2 | FPU_SW_C0;
    if (tag_a != FPU_TAG_EMPTY && tag_b != FPU_TAG_EMPTY && (!quiet || Signalling(a) || Signalling(b)))
        fpu.status_word |= FPU_SW_IE;
}

inline void Compare(double a, FPU_Tag tag_a, double b, FPU_Tag tag_b, bool quiet = false) {
    // Tag 3 (empty) is the one whose successor has bit 2 set.
    if (__builtin_expect(((tag_a + 1) | (tag_b + 1)) & 4, 0)) return CompareUnordered(a, tag_a, b, tag_b, quiet);
    uint32_t sw = fpu.status_word & ~static_cast<uint32_t>(FPU_SW_C3 | FPU_SW_C2 | FPU_SW_C0);
    if (a < b)
        sw |= FPU_SW_C0;
    else if (a == b)
        sw |= FPU_SW_C3;
    else if (__builtin_expect(!(a > b), 0))
        return CompareUnordered(a, tag_a, b, tag_b, quiet);
    fpu.status_word = static_cast<uint16_t>(sw);
}
inline void Compare(uint32_t i, uint32_t j) { Compare(fpu.regs[i], fpu.tags[i], fpu.regs[j], fpu.tags[j]); }

// FPU_PREP_PUSH and FPU_FPOP.
inline bool Push() {
    fpu.top = (fpu.top - 1) & 7;
    if (fpu.tags[fpu.top] != FPU_TAG_EMPTY) return FPU_StackOverflow();
    fpu.tags[fpu.top] = FPU_TAG_VALID;
    return true;
}
inline void Pop() {
    fpu.tags[fpu.top] = FPU_TAG_EMPTY;
    fpu.top = (fpu.top + 1) & 7;
}

}  // namespace fpufmt
