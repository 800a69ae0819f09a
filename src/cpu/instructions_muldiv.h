// Multiply, divide and the decimal and ASCII adjustments. None records a lazy operation: each
// writes the flags it defines into FLAGS.
#pragma once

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

template <class P> template <class T> inline bool MulDivInstr<P>::Div(T divisor) {
    constexpr uint32_t w = WidthOf<T>::bits;
    if (divisor == 0) return false;
    uint64_t dividend;
    if (sizeof(T) == 1)
        dividend = reg_ax;
    else
        dividend = (static_cast<uint64_t>(RegOf<T>(REGI_DX)) << w) | RegOf<T>(REGI_AX);
    const uint64_t quo = dividend / divisor;
    const uint64_t rem = dividend % divisor;
    if (quo >> w) return false;
    if (sizeof(T) == 1) {
        reg_al = static_cast<uint8_t>(quo);
        reg_ah = static_cast<uint8_t>(rem);
    } else {
        RegOf<T>(REGI_AX) = static_cast<T>(quo);
        RegOf<T>(REGI_DX) = static_cast<T>(rem);
    }
    reg_flags &= ~FLAG_OF;
    return true;
}

template <class P> template <class T> inline bool MulDivInstr<P>::IDiv(T divisor) {
    using S = typename WidthOf<T>::S;
    constexpr uint32_t w = WidthOf<T>::bits;
    if (divisor == 0) return false;
    int64_t dividend;
    if (sizeof(T) == 1)
        dividend = static_cast<int16_t>(reg_ax);
    else
        dividend = static_cast<int64_t>((static_cast<uint64_t>(RegOf<T>(REGI_DX)) << w) | RegOf<T>(REGI_AX));
    if (w == 16) dividend = static_cast<int32_t>(static_cast<uint32_t>(dividend));
    const int64_t d = static_cast<S>(divisor);
    // The most negative 64-bit dividend over -1 would overflow the host division.
    if (dividend == INT64_MIN && d == -1) return false;
    const int64_t quo = dividend / d;
    const int64_t rem = dividend % d;
    if (quo < -(int64_t{1} << (w - 1)) || quo > (int64_t{1} << (w - 1)) - 1) return false;
    if (sizeof(T) == 1) {
        reg_al = static_cast<uint8_t>(quo);
        reg_ah = static_cast<uint8_t>(rem);
    } else {
        RegOf<T>(REGI_AX) = static_cast<T>(quo);
        RegOf<T>(REGI_DX) = static_cast<T>(rem);
    }
    reg_flags &= ~FLAG_OF;
    return true;
}
