// Arithmetic and logic: ADD OR ADC SBB AND SUB XOR CMP in their six encodings and the immediate
// groups, TEST, INC, DEC, NOT, NEG. Flags are only recorded; nothing is computed here except the
// carry that ADC, SBB, INC and DEC consume.
#pragma once

#include "cpu/instructions.h"

// Operation numbers as bits 3-5 of the opcode or of the group's ModR/M byte.
enum : uint32_t { ALU_ADD = 0, ALU_OR, ALU_ADC, ALU_SBB, ALU_AND, ALU_SUB, ALU_XOR, ALU_CMP };

template <uint32_t op, class T> CORE_INLINE T AluCompute(T a, T b) {
    T r;
    switch (op) {
        case ALU_ADD: r = static_cast<T>(a + b); LAZY_Record<T>(LAZY_ADD8, a, b, r); return r;
        case ALU_OR: r = static_cast<T>(a | b); LAZY_RecordLogic<T>(LAZY_OR8, r); return r;
        case ALU_ADC: {
            const uint32_t carry = LAZY_CarryFast() ? 1 : 0;
            r = static_cast<T>(a + b + carry);
            lflags.carry_in = carry;
            LAZY_Record<T>(LAZY_ADC8, a, b, r);
            return r;
        }
        case ALU_SBB: {
            const uint32_t carry = LAZY_CarryFast() ? 1 : 0;
            r = static_cast<T>(a - (b + carry));
            lflags.carry_in = carry;
            LAZY_Record<T>(LAZY_SBB8, a, b, r);
            return r;
        }
        case ALU_AND: r = static_cast<T>(a & b); LAZY_RecordLogic<T>(LAZY_AND8, r); return r;
        case ALU_SUB: r = static_cast<T>(a - b); LAZY_Record<T>(LAZY_SUB8, a, b, r); return r;
        case ALU_XOR: r = static_cast<T>(a ^ b); LAZY_RecordLogic<T>(LAZY_XOR8, r); return r;
        default: r = static_cast<T>(a - b); LAZY_Record<T>(LAZY_CMP8, a, b, r); return r;
    }
}

// The result of ADD, OR, AND, SUB or XOR alone, flags not recorded (not for ADC, SBB).
template <uint32_t op, class T> CORE_INLINE T AluValue(T a, T b) {
    return static_cast<T>(op == ALU_ADD ? a + b : op == ALU_OR ? a | b : op == ALU_AND ? a & b : op == ALU_SUB ? a - b : a ^ b);
}
template <class T> CORE_INLINE T AluComputeDyn(uint32_t op, T a, T b) {
    switch (op & 7) {
        case ALU_ADD: return AluCompute<ALU_ADD, T>(a, b);
        case ALU_OR: return AluCompute<ALU_OR, T>(a, b);
        case ALU_ADC: return AluCompute<ALU_ADC, T>(a, b);
        case ALU_SBB: return AluCompute<ALU_SBB, T>(a, b);
        case ALU_AND: return AluCompute<ALU_AND, T>(a, b);
        case ALU_SUB: return AluCompute<ALU_SUB, T>(a, b);
        case ALU_XOR: return AluCompute<ALU_XOR, T>(a, b);
        case ALU_CMP: return AluCompute<ALU_CMP, T>(a, b);
    }
    return 0;  // not reached: op & 7 has a case for each value
}

// INC and DEC keep CF. The translated code's records and its helper fold it into FLAGS first
// (KeepCarryForIncDec: after another INC or DEC, or with nothing recorded, FLAGS already holds
// it). The interpreters leave it unworked: the record being replaced becomes the carry's
// source (LAZY_INCC, LAZY_DECC), unless the one there already keeps a source of its own.
CORE_INLINE void KeepCarryForIncDec() { SETFLAGBIT(FLAG_CF, LAZY_CarryFast() != 0); }

template <class T> CORE_INLINE void RecordIncDec(uint32_t base, T r) {
    const uint32_t t = lflags.op_type;
    if (t - LAZY_INCC8 > LAZY_DECC32 - LAZY_INCC8) lflags.carry_type = t;
    LazySlot<T>(lflags.result) = r;
    lflags.op_type = base + LazyWidth<T>::index;
}
template <class T> CORE_INLINE T IncValue(T v) {
    const T r = static_cast<T>(v + 1);
    RecordIncDec<T>(LAZY_INCC8, r);
    return r;
}
template <class T> CORE_INLINE T DecValue(T v) {
    const T r = static_cast<T>(v - 1);
    RecordIncDec<T>(LAZY_DECC8, r);
    return r;
}
template <class T> CORE_INLINE T NegValue(T v) {
    T r = static_cast<T>(0 - v);
    LAZY_Record1<T>(LAZY_NEG8, v, r);
    return r;
}
template <class T> CORE_INLINE void TestValues(T a, T b) { LAZY_RecordLogic<T>(LAZY_TEST8, static_cast<T>(a & b)); }

// INC, DEC and NEG of memory where the write may fault: stored before the flags are recorded,
// so that a fault leaves them for the handler as the instruction found them. Out of line.
enum : uint32_t { UNARY_INC, UNARY_DEC, UNARY_NEG };
template <class P, class T> __attribute__((noinline)) void UnaryToMemory(uint32_t kind, uint32_t addr, T v) {
    const T r = static_cast<T>(kind == UNARY_INC ? v + 1 : kind == UNARY_DEC ? v - 1 : 0 - v);
    P::template Write<T>(addr, r);
    if (kind == UNARY_NEG)
        LAZY_Record1<T>(LAZY_NEG8, v, r);
    else
        RecordIncDec<T>(kind == UNARY_INC ? LAZY_INCC8 : LAZY_DECC8, r);
}
// INC, DEC and NEG of an EOperand: a register, or a write that cannot fault, as ever; the rest
// through UnaryToMemory.
template <uint32_t kind, class T, class P> CORE_INLINE void UnaryOperand(const EOperand<P, T> &e) {
    const T v = e.Get();
    const T r = static_cast<T>(kind == UNARY_INC ? v + 1 : kind == UNARY_DEC ? v - 1 : 0 - v);
    if (e.IsReg()) {
        RegE<T>(e.rm) = r;
    } else if (!P::template WriteDirect<T>(e.addr, r)) {
        UnaryToMemory<P, T>(kind, e.addr, v);
        return;
    }
    if (kind == UNARY_NEG)
        LAZY_Record1<T>(LAZY_NEG8, v, r);
    else
        RecordIncDec<T>(kind == UNARY_INC ? LAZY_INCC8 : LAZY_DECC8, r);
}
template <class T, class P> CORE_INLINE void IncOperand(const EOperand<P, T> &e) { UnaryOperand<UNARY_INC>(e); }
template <class T, class P> CORE_INLINE void DecOperand(const EOperand<P, T> &e) { UnaryOperand<UNARY_DEC>(e); }
template <class T, class P> CORE_INLINE void NegOperand(const EOperand<P, T> &e) { UnaryOperand<UNARY_NEG>(e); }

template <class P> struct AluInstr {
    typename P::Pos pos;  // fetch position within the instruction being run

    // op Ev,Gv (00, 01, 08 ...): E is the destination.
    template <uint32_t op, class T> CORE_INLINE void EG() { EGRm<op, T>(P::Fetchb(pos)); }
    // The same with the ModR/M byte already taken.
    template <uint32_t op, class T> CORE_INLINE void EGRm(uint32_t rm) {
        EOperand<P, T> e(pos, rm);
        if (op != ALU_CMP && !e.IsReg()) {
            const T a = P::template Read<T>(e.addr);
            const T b = RegG<T>(e.rm);
            if (op == ALU_ADC || op == ALU_SBB) {
                CarryToMemory<T>(op, e.addr, a, b);
                return;
            }
            // A write that cannot fault goes first and the flags after, as for a register.
            if (P::template WriteDirect<T>(e.addr, AluValue<op, T>(a, b))) {
                AluCompute<op, T>(a, b);
                return;
            }
            OtherToMemory<T>(op, e.addr, a, b);
            return;
        }
        T r = AluCompute<op, T>(e.Get(), RegG<T>(e.rm));
        if (op != ALU_CMP) e.Set(r);
    }
    // ADC or SBB to memory: written before the flags are recorded, so that a write that faults
    // leaves them as the instruction found them and the restart takes the carry it started with.
    // Out of line, to leave the loops that inline the other operations as they are.
    template <class T> static __attribute__((noinline)) void CarryToMemory(uint32_t op, uint32_t addr, T a, T b) {
        const uint32_t carry = LAZY_CarryFast() ? 1 : 0;
        const bool adc = op == ALU_ADC;
        const T r = static_cast<T>(adc ? a + b + carry : a - (b + carry));
        P::template Write<T>(addr, r);
        lflags.carry_in = carry;
        LAZY_Record<T>(adc ? LAZY_ADC8 : LAZY_SBB8, a, b, r);
    }
    // The other operations on memory record after the write too, all with one record (the
    // logic operations' operands unused): the types go up by three an operation. Out of line
    // as well.
    template <class T> static __attribute__((noinline)) void OtherToMemory(uint32_t op, uint32_t addr, T a, T b) {
        static_assert(LAZY_OR8 == LAZY_ADD8 + 3 * ALU_OR && LAZY_AND8 == LAZY_ADD8 + 3 * ALU_AND &&
                          LAZY_SUB8 == LAZY_ADD8 + 3 * ALU_SUB && LAZY_XOR8 == LAZY_ADD8 + 3 * ALU_XOR,
                      "lazy types in operation order");
        T r;
        switch (op & 7) {
            case ALU_ADD: r = static_cast<T>(a + b); break;
            case ALU_OR: r = static_cast<T>(a | b); break;
            case ALU_AND: r = static_cast<T>(a & b); break;
            case ALU_SUB: r = static_cast<T>(a - b); break;
            default: r = static_cast<T>(a ^ b); break;
        }
        P::template Write<T>(addr, r);
        LAZY_Record<T>(LAZY_ADD8 + 3 * (op & 7), a, b, r);
    }
    // Group 1 to memory: a write that cannot fault first and the flags after, the rest out of line.
    template <class T> CORE_INLINE void ToMemoryDyn(uint32_t op, uint32_t addr, T a, T b) {
        T r;
        switch (op & 7) {
            case ALU_ADD: r = static_cast<T>(a + b); break;
            case ALU_OR: r = static_cast<T>(a | b); break;
            case ALU_ADC: CarryToMemory<T>(ALU_ADC, addr, a, b); return;
            case ALU_SBB: CarryToMemory<T>(ALU_SBB, addr, a, b); return;
            case ALU_AND: r = static_cast<T>(a & b); break;
            case ALU_SUB: r = static_cast<T>(a - b); break;
            case ALU_XOR: r = static_cast<T>(a ^ b); break;
            default: AluCompute<ALU_CMP, T>(a, b); return;
        }
        if (!P::template WriteDirect<T>(addr, r)) {
            OtherToMemory<T>(op, addr, a, b);
            return;
        }
        LAZY_Record<T>(LAZY_ADD8 + 3 * (op & 7), a, b, r);
    }
    // op Gv,Ev (02, 03 ...): G is the destination.
    template <uint32_t op, class T> CORE_INLINE void GE() { GERm<op, T>(P::Fetchb(pos)); }
    template <uint32_t op, class T> CORE_INLINE void GERm(uint32_t rm) {
        T src = rm >= 0xC0 ? RegE<T>(rm) : P::template Read<T>(GetEA<P>(pos, rm));
        T &g = RegG<T>(rm);
        T r = AluCompute<op, T>(g, src);
        if (op != ALU_CMP) g = r;
    }
    // op AL/AX/EAX,imm (04, 05 ...).
    template <uint32_t op, class T> CORE_INLINE void AccImm() {
        T imm = FetchImm<P, T>(pos);
        T &acc = RegOf<T>(REGI_AX);
        T r = AluCompute<op, T>(acc, imm);
        if (op != ALU_CMP) acc = r;
    }
    // Groups 80/82 (Eb,Ib), 81 (Ev,Iv), 83 (Ev,Ib sign-extended); the address comes before the
    // immediate. Where each opcode has a block of its own (the normal core's unchecked policy),
    // the register form has a straight path per operation (Group1Split); the switch-driven
    // loops keep the one shared form.
    template <class T, bool imm8> CORE_INLINE void Group1() {
        if constexpr (!DirectCodeOf<P>::value) {
            EOperand<P, T> e(pos, P::Fetchb(pos));
            T imm = imm8 ? static_cast<T>(static_cast<int8_t>(P::Fetchb(pos))) : FetchImm<P, T>(pos);
            const uint32_t op = (e.rm >> 3) & 7;
            if (!e.IsReg()) {
                ToMemoryDyn<T>(op, e.addr, P::template Read<T>(e.addr), imm);
                return;
            }
            T r = AluComputeDyn<T>(op, e.Get(), imm);
            if (op != ALU_CMP) e.Set(r);
        } else {
            Group1Split<T, imm8>();
        }
    }
    template <class T, bool imm8> CORE_INLINE void Group1Split() { Group1Rm<T, imm8>(P::Fetchb(pos)); }
    // The ModR/M byte already fetched: a loop that dispatches on it itself passes one whose
    // operation field is a constant, and the switch folds.
    template <class T, bool imm8> CORE_INLINE void Group1Rm(uint32_t rm) {
        const uint32_t op = (rm >> 3) & 7;
        if (rm >= 0xC0) {
            T &reg = RegE<T>(rm);
            const T imm = Group1Imm<T, imm8>();
            switch (op) {
                case ALU_ADD: reg = AluCompute<ALU_ADD, T>(reg, imm); break;
                case ALU_OR: reg = AluCompute<ALU_OR, T>(reg, imm); break;
                case ALU_ADC: reg = AluCompute<ALU_ADC, T>(reg, imm); break;
                case ALU_SBB: reg = AluCompute<ALU_SBB, T>(reg, imm); break;
                case ALU_AND: reg = AluCompute<ALU_AND, T>(reg, imm); break;
                case ALU_SUB: reg = AluCompute<ALU_SUB, T>(reg, imm); break;
                case ALU_XOR: reg = AluCompute<ALU_XOR, T>(reg, imm); break;
                case ALU_CMP: AluCompute<ALU_CMP, T>(reg, imm); break;
            }
            return;
        }
        const uint32_t addr = GetEA<P>(pos, rm);
        const T imm = Group1Imm<T, imm8>();
        ToMemoryDyn<T>(op, addr, P::template Read<T>(addr), imm);
    }
    template <class T, bool imm8> CORE_INLINE T Group1Imm() {
        return imm8 ? static_cast<T>(static_cast<int8_t>(P::Fetchb(pos))) : FetchImm<P, T>(pos);
    }
    // TEST Ev,Gv (84, 85).
    template <class T> CORE_INLINE void TestEG() {
        EOperand<P, T> e(pos, P::Fetchb(pos));
        TestValues<T>(e.Get(), RegG<T>(e.rm));
    }
    template <class T> CORE_INLINE void TestAccImm() { TestValues<T>(RegOf<T>(REGI_AX), FetchImm<P, T>(pos)); }

    template <class T> CORE_INLINE void IncReg(uint32_t reg) { RegOf<T>(reg) = IncValue<T>(RegOf<T>(reg)); }
    template <class T> CORE_INLINE void DecReg(uint32_t reg) { RegOf<T>(reg) = DecValue<T>(RegOf<T>(reg)); }
};
