// Jumps, calls, returns, loops, software interrupts, IRET and BOUND.
#pragma once

#include "cpu/instructions.h"
#include "cpu/instructions_alu.h"
#include "cpu/instructions_move.h"
#include "hardware/pic.h"

template <class P> struct ControlInstr {
    template <class T> CORE_INLINE static constexpr bool Is32() { return sizeof(T) == 4; }

    // Conditional jumps and loops: with 16-bit operands only the low word of EIP moves.
    template <class T> CORE_INLINE static void BranchShort(bool taken, uint32_t disp) {
        const uint32_t next = P::NextEIP();
        if (Is32<T>()) {
            reg_eip = taken ? next + disp : next;
        } else {
            reg_eip = next;
            if (taken) reg_ip = static_cast<uint16_t>(reg_ip + disp);
        }
    }
    CORE_INLINE static uint32_t Disp8() { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(P::Fetchb()))); }
    template <class T> CORE_INLINE static uint32_t DispV() {
        if (Is32<T>()) return P::Fetchd();
        return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(P::Fetchw())));
    }

    template <class T> CORE_INLINE static void Jcc8(uint32_t cond) {
        const uint32_t d = Disp8();
        BranchShort<T>(LAZY_ConditionFast(cond), d);
    }
    template <class T> CORE_INLINE static void JccV(uint32_t cond) {
        const uint32_t d = DispV<T>();
        BranchShort<T>(LAZY_ConditionFast(cond), d);
    }
    // E0-E3; the counter follows the address size.
    template <class T> CORE_INLINE static void Loop(uint32_t kind) {
        const uint32_t d = Disp8();
        const bool a32 = (P::st().prefix_bits & PREFIX_ADDR32) != 0;
        bool taken;
        if (kind == 3) {
            taken = (reg_ecx & (a32 ? 0xFFFFFFFFu : 0xFFFFu)) == 0;
        } else {
            bool nonzero;
            if (a32) {
                reg_ecx--;
                nonzero = reg_ecx != 0;
            } else {
                reg_cx--;
                nonzero = reg_cx != 0;
            }
            if (kind == 0)
                taken = nonzero && !get_ZF();
            else if (kind == 1)
                taken = nonzero && get_ZF();
            else
                taken = nonzero;
        }
        BranchShort<T>(taken, d);
    }

    // Near transfers: with 16-bit operands EIP becomes the 16-bit result.
    template <class T> CORE_INLINE static uint32_t NearTarget(uint32_t v) { return Is32<T>() ? v : (v & 0xFFFF); }
    template <class T> CORE_INLINE static void JmpRel(uint32_t disp) { reg_eip = NearTarget<T>(P::NextEIP() + disp); }
    template <class T> CORE_INLINE static void CallRel() {
        const uint32_t disp = DispV<T>();
        const uint32_t next = P::NextEIP();
        reg_eip = next;
        PushT<T>(static_cast<T>(next));
        reg_eip = NearTarget<T>(next + disp);
    }
    template <class T> CORE_INLINE static void RetNear(uint32_t bytes) {
        reg_eip = PopT<T>();
        reg_esp += bytes;
    }

    CORE_INLINE static InstrEnd TrapCheck() {
        if (reg_flags & FLAG_TF) {
            cpudecoder = P::TrapRun;
            return InstrEnd::Return0;
        }
        return InstrEnd::Transfer;
    }
    template <class T> CORE_INLINE static InstrEnd JmpFar() {
        const uint32_t off = FetchImm<P, T>();
        const uint32_t sel = P::Fetchw();
        FillFlags();
        CPU_JMP(Is32<T>(), sel, off, P::NextEIP());
        return TrapCheck();
    }
    template <class T> CORE_INLINE static InstrEnd CallFar() {
        const uint32_t off = FetchImm<P, T>();
        const uint32_t sel = P::Fetchw();
        FillFlags();
        CPU_CALL(Is32<T>(), sel, off, P::NextEIP());
        return TrapCheck();
    }
    template <class T> CORE_INLINE static InstrEnd RetFar(uint32_t bytes) {
        FillFlags();
        CPU_RET(Is32<T>(), bytes, P::NextEIP());
        return InstrEnd::Transfer;
    }
    template <class T> CORE_INLINE static InstrEnd Iret() {
        FillFlags();
        CPU_IRET(Is32<T>(), P::NextEIP());
        if (reg_flags & FLAG_TF) {
            cpudecoder = P::TrapRun;
            return InstrEnd::Return0;
        }
        if ((reg_flags & FLAG_IF) && PIC_IRQCheck) return InstrEnd::Return0;
        return InstrEnd::Transfer;
    }

    // INT3, INT n, INTO and ICEBP: the single-step core raises no trap for these.
    CORE_INLINE static InstrEnd SoftwareInterrupt(uint32_t num, uint32_t type) {
        FillFlags();
        CPU_Interrupt(num, type, P::NextEIP());
        cpu.trap_skip = true;
        return InstrEnd::Transfer;
    }
    CORE_INLINE static InstrEnd Into() {
        if (!get_OF()) return InstrEnd::Normal;
        return SoftwareInterrupt(4, CPU_INT_SOFTWARE);
    }

    // 62: BOUND.
    template <class T> CORE_INLINE static InstrEnd Bound() {
        using S = typename WidthOf<T>::S;
        const uint32_t rm = P::Fetchb();
        if (rm >= 0xC0) return InvalidOpcode<P>();
        const uint32_t addr = GetEA<P>(rm);
        const S lo = static_cast<S>(P::template Read<T>(addr));
        const S hi = static_cast<S>(P::template Read<T>(addr + sizeof(T)));
        const S v = static_cast<S>(RegG<T>(rm));
        if (v < lo || v > hi) {
            CPU_Exception(5, 0);
            return InstrEnd::Fault;
        }
        return InstrEnd::Normal;
    }

    // FF: INC, DEC, near and far CALL and JMP, PUSH.
    template <class T> CORE_INLINE static InstrEnd Group5() {
        const uint32_t rm = P::Fetchb();
        const uint32_t op = (rm >> 3) & 7;
        if (op == 7) return InvalidOpcode<P>();
        if ((op == 3 || op == 5) && rm >= 0xC0) return InvalidOpcode<P>();
        EOperand<P, T> e(rm);
        switch (op) {
            case 0: e.Set(IncValue<T>(e.Get())); return InstrEnd::Normal;
            case 1: e.Set(DecValue<T>(e.Get())); return InstrEnd::Normal;
            case 2: {
                const uint32_t target = e.Get();
                const uint32_t next = P::NextEIP();
                reg_eip = target;
                PushT<T>(static_cast<T>(next));
                return InstrEnd::Transfer;
            }
            case 4: reg_eip = e.Get(); return InstrEnd::Transfer;
            case 6: PushT<T>(e.Get()); return InstrEnd::Normal;
            default: {  // 3 CALL far, 5 JMP far through memory
                const uint32_t off = P::template Read<T>(e.addr);
                const uint32_t sel = P::template Read<uint16_t>(e.addr + sizeof(T));
                FillFlags();
                if (op == 3)
                    CPU_CALL(Is32<T>(), sel, off, P::NextEIP());
                else
                    CPU_JMP(Is32<T>(), sel, off, P::NextEIP());
                return TrapCheck();
            }
        }
    }
};
