// Jumps, calls, returns, loops, software interrupts, IRET and BOUND.
#pragma once

#include "cpu/instructions.h"
#include "cpu/instructions_alu.h"
#include "cpu/instructions_move.h"
#include "hardware/pic.h"

// A policy with `static bool EnterFarCode(Pos &)` may go on at a far transfer's target as after
// a near jump (true) when the transfer began and ended in real or virtual-8086 mode.
template <class P, class = void> struct EntersFarCodeOf : std::false_type {};
template <class P>
struct EntersFarCodeOf<P, std::void_t<decltype(P::EnterFarCode(std::declval<typename P::Pos &>()))>> : std::true_type {};

template <class P> struct ControlInstr {
    typename P::Pos pos;  // fetch position within the instruction being run

    template <class T> CORE_INLINE constexpr bool Is32() { return sizeof(T) == 4; }

    // Conditional jumps and loops: with 16-bit operands only the low word of EIP moves.
    template <class T> CORE_INLINE void BranchShort(bool taken, uint32_t disp) {
        const uint32_t next = P::NextEIP(pos);
        if (Is32<T>())
            reg_eip = taken ? next + disp : next;
        else  // one whole store, which the loop's read of EIP can take straight from the register
            reg_eip = taken ? LowWordMoved(next, disp) : next;
    }
    // next with only its low word moved by disp: written through the word view, which the
    // compiler makes one partial register write instead of a mask and a merge.
    static CORE_INLINE uint32_t LowWordMoved(uint32_t next, uint32_t disp) {
        CPU_RegisterWord w;
        w.dword = next;
        w.word = static_cast<uint16_t>(next + disp);
        return w.dword;
    }
    CORE_INLINE uint32_t Disp8() { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(P::Fetchb(pos)))); }
    template <class T> CORE_INLINE uint32_t DispV() {
        if (Is32<T>()) return P::Fetchd(pos);
        return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(P::Fetchw(pos))));
    }

    template <class T> CORE_INLINE void Jcc8(uint32_t cond) {
        const uint32_t d = Disp8();
        BranchShort<T>(LAZY_ConditionFast(cond), d);
    }
    template <class T> CORE_INLINE void JccV(uint32_t cond) {
        const uint32_t d = DispV<T>();
        BranchShort<T>(LAZY_ConditionFast(cond), d);
    }
    // As Jcc8 and JccV, for a loop that carries on from the fetch position when the jump is
    // not taken: only a taken jump sets EIP and has the target looked up.
    template <class T> CORE_INLINE InstrEnd Jcc8End(uint32_t cond) {
        const uint32_t d = Disp8();
        if (!LAZY_ConditionFast(cond)) return InstrEnd::Normal;
        BranchShort<T>(true, d);
        return InstrEnd::Jump;
    }
    template <class T> CORE_INLINE InstrEnd JccVEnd(uint32_t cond) {
        const uint32_t d = DispV<T>();
        if (!LAZY_ConditionFast(cond)) return InstrEnd::Normal;
        BranchShort<T>(true, d);
        return InstrEnd::Jump;
    }
    // E0-E3; the counter follows the address size.
    template <class T> CORE_INLINE void Loop(uint32_t kind) {
        const uint32_t d = Disp8();
        BranchShort<T>(LoopTaken(kind), d);
    }
    // Whether the loop E0-E3 of this kind jumps, its count stepped; its displacement taken.
    CORE_INLINE bool LoopTaken(uint32_t kind) {
        const bool a32 = AddressIs32<P>();
        bool taken;
        if (kind == 3) {
            taken = (reg_ecx & (a32 ? 0xFFFFFFFFu : 0xFFFFu)) == 0;
        } else {
#if defined(__arm__)
            // The low word tested by the shift that sets the flags, without widening it first.
            bool nonzero;
            if (a32) {
                nonzero = CPU_LoopCountStep(true);
            } else {
                const uint32_t c = reg_cx - 1u;
                reg_cx = static_cast<uint16_t>(c);
                nonzero = (c << 16) != 0;
            }
#else
            const bool nonzero = CPU_LoopCountStep(a32);
#endif
            if (kind == 0)
                taken = nonzero && !get_ZF();
            else if (kind == 1)
                taken = nonzero && get_ZF();
            else
                taken = nonzero;
        }
        return taken;
    }

    // Near transfers: with 16-bit operands EIP becomes the 16-bit result.
    template <class T> CORE_INLINE uint32_t NearTarget(uint32_t v) { return Is32<T>() ? v : (v & 0xFFFF); }
    template <class T> CORE_INLINE void JmpRel(uint32_t disp) { reg_eip = NearTarget<T>(P::NextEIP(pos) + disp); }
    // EIP moves only once the push went through: one that faults restarts the call.
    template <class T> CORE_INLINE void CallRel() {
        const uint32_t disp = DispV<T>();
        const uint32_t next = P::NextEIP(pos);
        PushT<P, T>(static_cast<T>(next));
        reg_eip = NearTarget<T>(next + disp);
    }
    template <class T> CORE_INLINE void RetNear(uint32_t bytes) {
        reg_eip = PopT<P, T>();
        reg_esp += bytes;
    }

    // Far transfers in real and virtual-8086 mode neither read the arithmetic flags nor can
    // leave them half changed (IRET pops them whole after its last read of the stack), and a
    // task switch or an interrupt fills them itself: the lazy record carries on across them.
    CORE_INLINE static void FillFlagsIfProtected() {
        if (__builtin_expect(cpu.pmode, 0)) FillFlagsUnlessV86();
    }
    static __attribute__((noinline)) void FillFlagsUnlessV86() {
        if (!(reg_flags & FLAG_VM)) FillFlags();
    }

    static CORE_INLINE bool Paragraphs() { return !cpu.pmode || (reg_flags & FLAG_VM); }
    // A far transfer that began (plain) and ended in real or virtual-8086 mode changed only CS,
    // EIP, the stack and the flags: the decode state stands, and the policy may go on at the
    // target without the transfer's full end.
    CORE_INLINE InstrEnd FarEnd(bool plain) {
        if constexpr (EntersFarCodeOf<P>::value) {
            if (plain && Paragraphs() && P::EnterFarCode(pos)) return InstrEnd::Jump;
        }
        return InstrEnd::Transfer;
    }
    CORE_INLINE InstrEnd TrapCheck(bool plain) {
        if (reg_flags & FLAG_TF) {
            cpudecoder = P::TrapRun;
            return InstrEnd::Return0;
        }
        return FarEnd(plain);
    }
    template <class T> CORE_INLINE InstrEnd JmpFar() {
        const uint32_t off = FetchImm<P, T>(pos);
        const uint32_t sel = P::Fetchw(pos);
        const bool plain = Paragraphs();
        FillFlagsIfProtected();
        CPU_JMP(Is32<T>(), sel, off, P::NextEIP(pos));
        return TrapCheck(plain);
    }
    template <class T> CORE_INLINE InstrEnd CallFar() {
        const uint32_t off = FetchImm<P, T>(pos);
        const uint32_t sel = P::Fetchw(pos);
        const bool plain = Paragraphs();
        FillFlagsIfProtected();
        CPU_CALL(Is32<T>(), sel, off, P::NextEIP(pos));
        return TrapCheck(plain);
    }
    template <class T> CORE_INLINE InstrEnd RetFar(uint32_t bytes) {
        const bool plain = Paragraphs();
        FillFlagsIfProtected();
        CPU_RET(Is32<T>(), bytes, P::NextEIP(pos));
        return FarEnd(plain);
    }
    template <class T> CORE_INLINE InstrEnd Iret() {
        const bool plain = Paragraphs();
        FillFlagsIfProtected();
        CPU_IRET(Is32<T>(), P::NextEIP(pos));
        if (reg_flags & FLAG_TF) {
            cpudecoder = P::TrapRun;
            return InstrEnd::Return0;
        }
        if ((reg_flags & FLAG_IF) && PIC_IRQCheck) return InstrEnd::Return0;
        return FarEnd(plain);
    }

    // INT3, INT n, INTO and ICEBP: the single-step core raises no trap for these.
    CORE_INLINE InstrEnd SoftwareInterrupt(uint32_t num, uint32_t type) {
        const bool plain = Paragraphs();
        CPU_Interrupt(num, type, P::NextEIP(pos));
        cpu.trap_skip = true;
        return FarEnd(plain);
    }
    CORE_INLINE InstrEnd Into() {
        if (!get_OF()) return InstrEnd::Normal;
        return SoftwareInterrupt(4, CPU_INT_SOFTWARE);
    }

    // 62: BOUND.
    template <class T> CORE_INLINE InstrEnd Bound() {
        using S = typename WidthOf<T>::S;
        const uint32_t rm = P::Fetchb(pos);
        if (rm >= 0xC0) return InvalidOpcode<P>();
        const uint32_t addr = GetEA<P>(pos, rm);
        const S lo = static_cast<S>(P::template Read<T>(addr));
        const S hi = static_cast<S>(P::template Read<T>(EAFurther<P>(addr, rm, sizeof(T))));
        const S v = static_cast<S>(RegG<T>(rm));
        if (v < lo || v > hi) {
            CPU_Exception(5, 0);
            return InstrEnd::Fault;
        }
        return InstrEnd::Normal;
    }

    // FF: INC, DEC, near and far CALL and JMP, PUSH.
    template <class T> CORE_INLINE InstrEnd Group5() {
        const uint32_t rm = P::Fetchb(pos);
        const uint32_t op = (rm >> 3) & 7;
        if (op == 7) return InvalidOpcode<P>();
        if ((op == 3 || op == 5) && rm >= 0xC0) return InvalidOpcode<P>();
        EOperand<P, T> e(pos, rm);
        switch (op) {
            case 0: IncOperand<T>(e); return InstrEnd::Normal;
            case 1: DecOperand<T>(e); return InstrEnd::Normal;
            case 2: {
                const uint32_t target = e.Get();
                PushT<P, T>(static_cast<T>(P::NextEIP(pos)));
                reg_eip = target;
                return InstrEnd::Transfer;
            }
            case 4: reg_eip = e.Get(); return InstrEnd::Transfer;
            case 6: PushT<P, T>(e.Get()); return InstrEnd::Normal;
            default: {  // 3 CALL far, 5 JMP far through memory
                const uint32_t off = P::template Read<T>(e.addr);
                const uint32_t sel = P::template Read<uint16_t>(EAFurther<P>(e.addr, rm, sizeof(T)));
                FillFlagsIfProtected();
                if (op == 3)
                    CPU_CALL(Is32<T>(), sel, off, P::NextEIP(pos));
                else
                    CPU_JMP(Is32<T>(), sel, off, P::NextEIP(pos));
                // The full end: the loop's INC and DEC through FF keep their registers.
                return TrapCheck(false);
            }
        }
    }
};
