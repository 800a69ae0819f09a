// Multiply, divide and the decimal and ASCII adjustments. None records a lazy operation: each
// writes the flags it defines into FLAGS.
#pragma once

#include <limits>

#include "cpu/instructions.h"

template <class P> struct MulDivInstr {
    static void SetSZP(uint8_t v) {
        SETFLAGBIT(FLAG_SF, (v & 0x80) != 0);
        SETFLAGBIT(FLAG_ZF, v == 0);
        SETFLAGBIT(FLAG_PF, parity_lookup[v] != 0);
    }
    // The multiplies set CF, OF and some of ZF and SF over the pending record, whose other flags
    // stay unworked (LAZY_SetFlagsOver).

    // F6/F7 /4: MUL.
    template <class T> static void Mul(T src) {
        constexpr uint32_t w = WidthOf<T>::bits;
        const uint64_t product = static_cast<uint64_t>(RegOf<T>(REGI_AX)) * src;
        const T lo = static_cast<T>(product);
        const T hi = static_cast<T>(product >> w);
        StoreProduct<T>(lo, hi);
        LAZY_SetFlagsOver(FLAG_ZF | FLAG_CF | FLAG_OF, (lo == 0 ? FLAG_ZF : 0u) | (hi != 0 ? FLAG_CF | FLAG_OF : 0u));
    }
    // F6/F7 /5: one-operand IMUL.
    template <class T> static void IMul1(T src) {
        using S = typename WidthOf<T>::S;
        constexpr uint32_t w = WidthOf<T>::bits;
        const int64_t product = static_cast<int64_t>(static_cast<S>(RegOf<T>(REGI_AX))) * static_cast<S>(src);
        const T lo = static_cast<T>(product);
        const T hi = static_cast<T>(static_cast<uint64_t>(product) >> w);
        StoreProduct<T>(lo, hi);
        const bool co = product != static_cast<int64_t>(static_cast<S>(lo));
        LAZY_SetFlagsOver(FLAG_ZF | FLAG_SF | FLAG_CF | FLAG_OF, (lo == 0 ? FLAG_ZF : 0u) |
                                                                (((lo >> (w - 1)) & 1) ? FLAG_SF : 0u) |
                                                                (co ? FLAG_CF | FLAG_OF : 0u));
    }
    template <class T> static void StoreProduct(T lo, T hi);

    // Two- and three-operand IMUL: the low half to G; ZF and SF from the fold only.
    template <class T> static T IMulN(T a, T b) {
        using S = typename WidthOf<T>::S;
        const int64_t product = static_cast<int64_t>(static_cast<S>(a)) * static_cast<S>(b);
        const T lo = static_cast<T>(product);
        LAZY_SetFlagsOver(FLAG_CF | FLAG_OF, product != static_cast<int64_t>(static_cast<S>(lo)) ? FLAG_CF | FLAG_OF : 0u);
        return lo;
    }

    // F6/F7 /6 and /7; false on a divide error (nothing written).
    template <class T> static bool Div(T divisor);
    template <class T> static bool IDiv(T divisor);
    template <class T> static void StoreQuotient(T quo, T rem);  // OF cleared, the rest kept
    template <class I> static I Quotient(I a, I b);  // 32 bits, signed or not; not INT32_MIN / -1
    static uint32_t LongQuotient(uint32_t hi, uint32_t lo, uint32_t divisor, uint32_t &rem);

    // D4: AAM; false on a base of 0.
    static bool Aam(uint8_t base) {
        if (base == 0) return false;
        const uint8_t al = reg_al;
        reg_ah = static_cast<uint8_t>(al / base);
        reg_al = static_cast<uint8_t>(al % base);
        SetSZP(reg_al);
        reg_flags &= ~(FLAG_OF | FLAG_AF | FLAG_CF);
        lflags.op_type = LAZY_NONE;
        return true;
    }
    static void Aad(uint8_t base) {
        reg_al = static_cast<uint8_t>(reg_al + reg_ah * base);
        reg_ah = 0;
        SetSZP(reg_al);
        reg_flags &= ~(FLAG_OF | FLAG_AF | FLAG_CF);
        lflags.op_type = LAZY_NONE;
    }
    static void Daa() {
        const uint8_t old = reg_al;
        const bool af = get_AF() != 0, cf = get_CF() != 0;
        bool ncf, naf;
        uint8_t al = old;
        if ((old & 0x0F) > 9 || af) {
            if (old > 0x99 || cf) { al = static_cast<uint8_t>(al + 0x60); ncf = true; } else { ncf = false; }
            al = static_cast<uint8_t>(al + 6);
            naf = true;
        } else {
            if (old > 0x99 || cf) { al = static_cast<uint8_t>(al + 0x60); ncf = true; } else { ncf = false; }
            naf = false;
        }
        reg_al = al;
        SETFLAGBIT(FLAG_CF, ncf);
        SETFLAGBIT(FLAG_AF, naf);
        SetSZP(al);
        lflags.op_type = LAZY_NONE;
    }
    static void Das() {
        const uint8_t old = reg_al;
        const bool af = get_AF() != 0, cf = get_CF() != 0;
        bool ncf, naf;
        uint8_t al = old;
        if ((old & 0x0F) > 9 || af) {
            if (old > 0x99 || cf) { al = static_cast<uint8_t>(al - 0x60); ncf = true; } else { ncf = old < 6; }
            al = static_cast<uint8_t>(al - 6);
            naf = true;
        } else {
            if (old > 0x99 || cf) { al = static_cast<uint8_t>(al - 0x60); ncf = true; } else { ncf = false; }
            naf = false;
        }
        reg_al = al;
        SETFLAGBIT(FLAG_CF, ncf);
        SETFLAGBIT(FLAG_AF, naf);
        SETFLAGBIT(FLAG_OF, (old & 0x80) && !(al & 0x80));
        SetSZP(al);
        lflags.op_type = LAZY_NONE;
    }
    static void Aaa() {
        const uint8_t old = reg_al;
        const uint8_t plus6 = static_cast<uint8_t>(old + 6);
        const bool af = get_AF() != 0;
        SETFLAGBIT(FLAG_SF, (plus6 & 0x80) != 0);
        if ((old & 0x0F) > 9) {
            reg_ax = static_cast<uint16_t>(reg_ax + 0x106);
            SETFLAGBIT(FLAG_CF, true);
            SETFLAGBIT(FLAG_AF, true);
            SETFLAGBIT(FLAG_OF, old >= 0x7A && old <= 0x7F);
            SETFLAGBIT(FLAG_ZF, plus6 == 0);
            SETFLAGBIT(FLAG_PF, parity_lookup[plus6] != 0);
        } else if (af) {
            reg_ax = static_cast<uint16_t>(reg_ax + 0x106);
            SETFLAGBIT(FLAG_CF, true);
            SETFLAGBIT(FLAG_AF, true);
            SETFLAGBIT(FLAG_OF, false);
            SETFLAGBIT(FLAG_ZF, false);
            SETFLAGBIT(FLAG_PF, parity_lookup[plus6] != 0);
        } else {
            SETFLAGBIT(FLAG_CF, false);
            SETFLAGBIT(FLAG_AF, false);
            SETFLAGBIT(FLAG_OF, false);
            SETFLAGBIT(FLAG_ZF, old == 0);
            SETFLAGBIT(FLAG_PF, parity_lookup[old] != 0);
        }
        reg_al &= 0x0F;
        lflags.op_type = LAZY_NONE;
    }
    static void Aas() {
        const uint8_t old = reg_al;
        const uint8_t minus6 = static_cast<uint8_t>(old - 6);
        const bool af = get_AF() != 0;
        if ((old & 0x0F) > 9) {
            reg_ax = static_cast<uint16_t>(reg_ax - 0x106);
            SETFLAGBIT(FLAG_CF, true);
            SETFLAGBIT(FLAG_AF, true);
            SETFLAGBIT(FLAG_OF, false);
            SETFLAGBIT(FLAG_SF, old > 0x85);
            SETFLAGBIT(FLAG_ZF, minus6 == 0);
            SETFLAGBIT(FLAG_PF, parity_lookup[minus6] != 0);
        } else if (af) {
            reg_ax = static_cast<uint16_t>(reg_ax - 0x106);
            SETFLAGBIT(FLAG_CF, true);
            SETFLAGBIT(FLAG_AF, true);
            SETFLAGBIT(FLAG_OF, old >= 0x80 && old <= 0x85);
            SETFLAGBIT(FLAG_SF, (minus6 & 0x80) != 0);
            SETFLAGBIT(FLAG_ZF, minus6 == 0);
            SETFLAGBIT(FLAG_PF, parity_lookup[minus6] != 0);
        } else {
            SETFLAGBIT(FLAG_CF, false);
            SETFLAGBIT(FLAG_AF, false);
            SETFLAGBIT(FLAG_OF, false);
            SETFLAGBIT(FLAG_SF, (old & 0x80) != 0);
            SETFLAGBIT(FLAG_ZF, old == 0);
            SETFLAGBIT(FLAG_PF, parity_lookup[old] != 0);
        }
        reg_al &= 0x0F;
        lflags.op_type = LAZY_NONE;
    }
    // D6: SALC.
    static void Salc() { reg_al = get_CF() ? 0xFF : 0x00; }
};

template <class P> template <class T> inline void MulDivInstr<P>::StoreProduct(T lo, T hi) {
    if (sizeof(T) == 1) {
        reg_ax = static_cast<uint16_t>((static_cast<uint32_t>(hi) << 8) | lo);
    } else {
        RegOf<T>(REGI_AX) = lo;
        RegOf<T>(REGI_DX) = hi;
    }
}

template <class P> template <class T> inline void MulDivInstr<P>::StoreQuotient(T quo, T rem) {
    if (sizeof(T) == 1) {
        reg_al = static_cast<uint8_t>(quo);
        reg_ah = static_cast<uint8_t>(rem);
    } else {
        RegOf<T>(REGI_AX) = quo;
        RegOf<T>(REGI_DX) = rem;
    }
    reg_flags &= ~FLAG_OF;
}

// ARM cores without a divide instruction take libgcc's loop of a step or so per quotient bit (64
// of them for a 64-bit division); the VFP's double division is one instruction and exact here:
// a / b lies at least 1 / a (2^-32 of it) away from the next integer, far more than a double's
// rounding.
#if defined(__arm__) && !defined(__ARM_FEATURE_IDIV) && defined(__ARM_PCS_VFP)
#define KARVEL_VFP_QUOTIENT 1
#else
#define KARVEL_VFP_QUOTIENT 0
#endif
template <class P> template <class I> inline I MulDivInstr<P>::Quotient(I a, I b) {
#if KARVEL_VFP_QUOTIENT
    return static_cast<I>(static_cast<double>(a) / static_cast<double>(b));
#else
    return a / b;
#endif
}

// hi:lo / divisor with hi below the divisor (so the quotient fits 32 bits). Through the VFP the
// quotient of the dividend made a double is within one of the true one (the dividend's rounding is
// at most divisor * 2^-21 of it), and the exact remainder puts it right.
template <class P> inline uint32_t MulDivInstr<P>::LongQuotient(uint32_t hi, uint32_t lo, uint32_t divisor, uint32_t &rem) {
    const uint64_t dividend = (static_cast<uint64_t>(hi) << 32) | lo;
#if KARVEL_VFP_QUOTIENT
    const double q = (static_cast<double>(hi) * 4294967296.0 + static_cast<double>(lo)) / static_cast<double>(divisor);
    uint32_t quo = q >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(q);
    int64_t r = static_cast<int64_t>(dividend - static_cast<uint64_t>(quo) * divisor);
    while (r < 0) {
        quo--;
        r += divisor;
    }
    while (r >= static_cast<int64_t>(divisor)) {
        quo++;
        r -= divisor;
    }
    rem = static_cast<uint32_t>(r);
    return quo;
#else
    rem = static_cast<uint32_t>(dividend % divisor);
    return static_cast<uint32_t>(dividend / divisor);
#endif
}

// The quotient fits the operand exactly when the dividend's high half is below the divisor, so
// that is the overflow test, and what is left divides in 32 bits unless the dividend needs 64.
template <class P> template <class T> inline bool MulDivInstr<P>::Div(T divisor) {
    if (divisor == 0) return false;
    uint32_t dividend;
    if constexpr (sizeof(T) == 1) {
        if (reg_ah >= divisor) return false;
        dividend = reg_ax;
    } else if constexpr (sizeof(T) == 2) {
        if (reg_dx >= divisor) return false;
        dividend = (static_cast<uint32_t>(reg_dx) << 16) | reg_ax;
    } else {
        if (reg_edx >= divisor) return false;
        if (reg_edx != 0) {
            uint32_t rem = 0;
            const uint32_t quo = LongQuotient(reg_edx, reg_eax, divisor, rem);
            StoreQuotient<T>(quo, rem);
            return true;
        }
        dividend = reg_eax;
    }
    const uint32_t quo = Quotient<uint32_t>(dividend, divisor);
    StoreQuotient<T>(static_cast<T>(quo), static_cast<T>(dividend - quo * divisor));
    return true;
}

template <class P> template <class T> inline bool MulDivInstr<P>::IDiv(T divisor) {
    using S = typename WidthOf<T>::S;
    constexpr int32_t lo = std::numeric_limits<S>::min(), hi = std::numeric_limits<S>::max();
    if (divisor == 0) return false;
    int32_t dividend;
    if constexpr (sizeof(T) == 1) {
        dividend = static_cast<int16_t>(reg_ax);
    } else if constexpr (sizeof(T) == 2) {
        dividend = static_cast<int32_t>((static_cast<uint32_t>(reg_dx) << 16) | reg_ax);
    } else if (reg_edx == static_cast<uint32_t>(static_cast<int32_t>(reg_eax) >> 31)) {
        dividend = static_cast<int32_t>(reg_eax);  // EDX only extends EAX
    } else {
        // On magnitudes; the quotient's sign from both, the remainder's from the dividend.
        const bool dividend_negative = static_cast<int32_t>(reg_edx) < 0;
        const bool divisor_negative = static_cast<int32_t>(divisor) < 0;
        uint64_t n = (static_cast<uint64_t>(reg_edx) << 32) | reg_eax;
        if (dividend_negative) n = 0 - n;
        const uint32_t d = divisor_negative ? 0u - divisor : divisor;
        if ((n >> 32) >= d) return false;
        uint32_t rem = 0;
        const uint32_t quo = LongQuotient(static_cast<uint32_t>(n >> 32), static_cast<uint32_t>(n), d, rem);
        const bool negative = dividend_negative != divisor_negative;
        if (quo > (negative ? 0x80000000u : 0x7FFFFFFFu)) return false;
        StoreQuotient<T>(negative ? 0u - quo : quo, dividend_negative ? 0u - rem : rem);
        return true;
    }
    const int32_t d = static_cast<S>(divisor);
    // The most negative dividend over -1 would overflow the host division (and is an error).
    if (d == -1 && dividend == INT32_MIN) return false;
    const int32_t quo = Quotient<int32_t>(dividend, d);
    if (quo < lo || quo > hi) return false;
    const uint32_t rem = static_cast<uint32_t>(dividend) - static_cast<uint32_t>(quo) * static_cast<uint32_t>(d);
    StoreQuotient<T>(static_cast<T>(quo), static_cast<T>(rem));
    return true;
}
