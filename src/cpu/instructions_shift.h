// Shifts, rotates, double shifts, bit tests and bit scans. Shifts only record their operands;
// rotates and the bit instructions write their flags into FLAGS at once.
#pragma once

#include "cpu/instructions.h"
#include "machine/support.h"

template <class P> struct ShiftInstr {
    typename P::Pos pos;  // fetch position within the instruction being run

    template <class T> constexpr uint32_t Top() { return 1u << (WidthOf<T>::bits - 1); }

    // Group C0/C1/D0-D3 on an already decoded operand (anything with rm, Get and Set); count
    // already masked to 5 bits. A memory operand of the cores' own goes out of line, where a
    // write that faults puts back the flags recorded before it, for the handler to find them as
    // the instruction did.
    template <class T, class E = EOperand<P, T>> CORE_INLINE void Group2(const E &e, uint32_t count) {
        if constexpr (std::is_same<E, EOperand<P, T>>::value) {
            if (!e.IsReg()) {
                Group2Memory<T>(e, count);
                return;
            }
        }
        Group2Of<T, E>(e, count);
    }
    template <class T> static __attribute__((noinline)) void Group2Memory(const EOperand<P, T> &e, uint32_t count) {
        const LazyFlagRecord lazy = lflags;
        const uint32_t flags = reg_flags;
        try {
            ShiftInstr<P>{}.template Group2Of<T, EOperand<P, T>>(e, count);
        } catch (const CPU_GuestFault &) {
            lflags = lazy;
            reg_flags = flags;
            throw;
        }
    }
    template <class T, class E> CORE_INLINE void Group2Of(const E &e, uint32_t count) {
        constexpr uint32_t w = WidthOf<T>::bits;
        if (count == 0) return;  // no access, no flags
        const uint32_t op = (e.rm >> 3) & 7;
        switch (op) {
            case 0:  // ROL
            case 1: {  // ROR
                FillFlagsNoCFOF();
                const uint32_t r = count & (w - 1);
                const T v = e.Get();
                T res = v;
                if (r) {
                    res = op == 0 ? static_cast<T>((v << r) | (v >> (w - r)))
                                  : static_cast<T>((v >> r) | (v << (w - r)));
                }
                e.Set(res);
                bool cf, of;
                if (op == 0) {
                    cf = (res & 1) != 0;
                    of = cf != ((res & Top<T>()) != 0);
                } else {
                    cf = (res & Top<T>()) != 0;
                    of = cf != ((res & (Top<T>() >> 1)) != 0);
                }
                SETFLAGBIT(FLAG_CF, cf);
                SETFLAGBIT(FLAG_OF, of);
                return;
            }
            case 2:  // RCL
            case 3: {  // RCR
                const uint32_t r = w == 32 ? count : count % (w + 1);
                if (r == 0) return;
                FillFlags();
                const T v = e.Get();
                const uint64_t mask = (uint64_t{1} << (w + 1)) - 1;
                const uint64_t wide = static_cast<uint64_t>(v) | (static_cast<uint64_t>(reg_flags & FLAG_CF) << w);
                uint64_t rot;
                if (op == 2)
                    rot = ((wide << r) | (wide >> (w + 1 - r))) & mask;
                else
                    rot = ((wide >> r) | (wide << (w + 1 - r))) & mask;
                const T res = static_cast<T>(rot);
                e.Set(res);
                const bool cf = ((rot >> w) & 1) != 0;
                bool of;
                if (op == 2)
                    of = cf != ((res & Top<T>()) != 0);
                else
                    of = ((res & Top<T>()) != 0) != ((res & (Top<T>() >> 1)) != 0);
                SETFLAGBIT(FLAG_CF, cf);
                SETFLAGBIT(FLAG_OF, of);
                return;
            }
            case 4:
            case 6: {  // SHL (6 is the same instruction)
                const uint32_t v = e.Get();
                const T res = static_cast<T>(count >= w ? 0 : (v << count));
                LAZY_Record<T>(LAZY_SHL8, static_cast<T>(v), static_cast<T>(count), res);
                e.Set(res);
                return;
            }
            case 5: {  // SHR
                const uint32_t v = e.Get();
                const T res = static_cast<T>(count >= w ? 0 : (v >> count));
                LAZY_Record<T>(LAZY_SHR8, static_cast<T>(v), static_cast<T>(count), res);
                e.Set(res);
                return;
            }
            case 7: {  // SAR
                const uint32_t c = (w < 32 && count >= w) ? w : count;
                const T v = e.Get();
                const int32_t sv = static_cast<typename WidthOf<T>::S>(v);
                const T res = static_cast<T>(sv >> (c > 31 ? 31 : c));
                LAZY_Record<T>(LAZY_SAR8, v, static_cast<T>(c), res);
                e.Set(res);
                return;
            }
        }
    }

    // C0/C1: count from the immediate that follows the address.
    template <class T> CORE_INLINE void Group2Imm() {
        EOperand<P, T> e(pos, P::Fetchb(pos));
        Group2<T>(e, P::Fetchb(pos) & 0x1F);
    }
    template <class T> CORE_INLINE void Group2One() {
        EOperand<P, T> e(pos, P::Fetchb(pos));
        Group2<T>(e, 1);
    }
    template <class T> CORE_INLINE void Group2CL() {
        EOperand<P, T> e(pos, P::Fetchb(pos));
        Group2<T>(e, reg_cl & 0x1F);
    }

    // SHLD / SHRD Ev,Gv by an immediate or by CL.
    template <class T, bool left, bool imm> void DoubleShift() {
        EOperand<P, T> e(pos, P::Fetchb(pos));
        DoubleShiftBy<T, left>(e, (imm ? P::Fetchb(pos) : reg_cl) & 0x1F);
    }
    // The same on an already decoded operand; the source is the register of e.rm's reg field.
    template <class T, bool left, class E> void DoubleShiftBy(const E &e, uint32_t c) {
        if (c == 0) return;
        const uint32_t s = RegG<T>(e.rm);
        const uint32_t d = e.Get();
        uint32_t op1, res;
        if (sizeof(T) == 2) {
            if (left) {
                op1 = (d << 16) | s;
                uint32_t shifted = op1 << c;
                if (c >= 17) shifted |= s << (c - 16);
                res = (shifted >> 16) & 0xFFFF;
            } else {
                op1 = (s << 16) | d;
                uint32_t shifted = op1 >> c;
                if (c >= 17) shifted |= s << (32 - c);
                res = shifted & 0xFFFF;
            }
        } else {
            op1 = d;
            res = left ? (d << c) | (s >> (32 - c)) : (d >> c) | (s << (32 - c));
        }
        e.Set(static_cast<T>(res));
        lflags.operand1.d = op1;
        lflags.operand2.b = static_cast<uint8_t>(c);
        if (sizeof(T) == 2) {
            lflags.result.w = static_cast<uint16_t>(res);
            lflags.op_type = left ? LAZY_DSHL16 : LAZY_DSHR16;
        } else {
            lflags.result.d = res;
            lflags.op_type = left ? LAZY_DSHL32 : LAZY_DSHR32;
        }
    }

    // BT/BTS/BTR/BTC: kind 0 test, 1 set, 2 reset, 3 complement.
    template <class T> static T BitChanged(T word, uint32_t bit, uint32_t kind) {
        const T m = static_cast<T>(T{1} << bit);
        switch (kind) {
            case 1: return static_cast<T>(word | m);
            case 2: return static_cast<T>(word & ~m);
            case 3: return static_cast<T>(word ^ m);
            default: return word;
        }
    }
    template <class T> void BitApply(T &word, uint32_t bit, uint32_t kind) {
        SETFLAGBIT(FLAG_CF, ((word >> bit) & 1) != 0);
        word = BitChanged<T>(word, bit, kind);
    }
    // A memory operand is written before CF is set: a write that faults leaves it for the
    // handler as the instruction found it.
    template <class T> void BitToMemory(uint32_t addr, uint32_t bit, uint32_t kind) {
        T word = P::template Read<T>(addr);
        if (kind) P::template Write<T>(addr, BitChanged<T>(word, bit, kind));
        BitApply<T>(word, bit, 0);
    }

    // Register bit offset (0F A3, AB, B3, BB); a memory operand is reached relative to the offset.
    template <class T> void BitReg(uint32_t kind) {
        constexpr uint32_t w = WidthOf<T>::bits;
        FillFlags();
        const uint32_t rm = P::Fetchb(pos);
        const T offset = RegG<T>(rm);
        if (rm >= 0xC0) {
            BitApply<T>(RegE<T>(rm), offset & (w - 1), kind);
            return;
        }
        NormalDecodeState &st = P::st();
        uint32_t addr = GetEA<P>(pos, rm);
        const int32_t soff = static_cast<typename WidthOf<T>::S>(offset);
        addr += static_cast<uint32_t>((soff >> (w == 16 ? 4 : 5)) * static_cast<int32_t>(sizeof(T)));
        if (!(st.prefix_bits & PREFIX_ADDR32)) {
            // Stay within the segment: [BP+..] forms are relative to the stack base.
            const uint32_t mod = rm >> 6, r = rm & 7;
            const bool ss_form = r == 2 || r == 3 || (r == 6 && mod != 0);
            const uint32_t base = ss_form ? st.ss_base : st.ds_base;
            addr = base + ((addr - base) & 0xFFFF);
        }
        BitToMemory<T>(addr, offset & (w - 1), kind);
    }

    // Group 0F BA: /4-/7 BT, BTS, BTR, BTC with an immediate bit number.
    // /0-/3 do not exist: the processor raises #UD.
    template <class T> InstrEnd BitImmGroup() {
        constexpr uint32_t w = WidthOf<T>::bits;
        const uint32_t rm = P::Fetchb(pos);
        const uint32_t kind = (rm >> 3) & 7;
        if (kind < 4) return InvalidOpcode<P>();
        FillFlags();
        if (rm >= 0xC0) {
            const uint32_t bit = P::Fetchb(pos) & (w - 1);
            BitApply<T>(RegE<T>(rm), bit, kind - 4);
            return InstrEnd::Normal;
        }
        const uint32_t addr = GetEA<P>(pos, rm);
        const uint32_t bit = P::Fetchb(pos) & (w - 1);
        BitToMemory<T>(addr, bit, kind - 4);
        return InstrEnd::Normal;
    }

    // BSF / BSR Gv,Ev.
    template <class T, bool forward> void BitScan() {
        const uint32_t rm = P::Fetchb(pos);
        const uint32_t v = rm >= 0xC0 ? RegE<T>(rm) : P::template Read<T>(GetEA<P>(pos, rm));
        if (v == 0) {
            reg_flags |= FLAG_ZF;
        } else {
            uint32_t index;
            if (forward) {
                index = 0;
                while (!((v >> index) & 1)) ++index;
            } else {
                index = 31;
                while (!((v >> index) & 1)) --index;
            }
            RegG<T>(rm) = static_cast<T>(index);
            reg_flags &= ~FLAG_ZF;
        }
        lflags.op_type = LAZY_NONE;
    }
};
