// Data movement, stack, conversion, exchange and segment-register loads.
#pragma once

#include "cpu/instructions.h"
#include "hardware/pic.h"

// Stack accesses through the core's own data path, as CPU_Push16 and the others make them:
// ESP moves only once the access went through. The stack mask is read from the hot state, next
// to ESP; only its bits of ESP move.
CORE_INLINE uint32_t StackMoved(uint32_t esp, uint32_t moved, uint32_t mask) { return esp ^ ((esp ^ moved) & mask); }
template <class P, class T> CORE_INLINE void PushChecked(T v) {
    constexpr uint32_t n = sizeof(T);
    const uint32_t mask = cpu_hot.stack_mask;
    const uint32_t new_esp = StackMoved(reg_esp, reg_esp - n, mask);
    P::template Write<T>(SegPhys(ss) + (new_esp & mask), v);
    reg_esp = new_esp;
}
template <class P, class T> CORE_INLINE T PopChecked() {
    constexpr uint32_t n = sizeof(T);
    const uint32_t mask = cpu_hot.stack_mask;
    const T v = P::template Read<T>(SegPhys(ss) + (reg_esp & mask));
    reg_esp = StackMoved(reg_esp, reg_esp + n, mask);
    return v;
}

// A policy with `static void OpenStackWindow()` keeps a stack window (CPU_HotState): a push or
// pop whose slot lies in it is one host store or load and ESP moved as a plain number, which
// the window's bounds allow (no wrap of a 16-bit SP, no other high half of ESP); the rest takes
// the checked path out of line, which then opens the window at the new ESP.
template <class P, class = void> struct StackWindowOf : std::false_type {};
template <class P> struct StackWindowOf<P, std::void_t<decltype(P::OpenStackWindow())>> : std::true_type {};
template <class T> CORE_INLINE uint32_t StackWindowSize() {
    return sizeof(T) == 4 ? cpu_hot.stack_window_size4 : cpu_hot.stack_window_size2;
}
template <class P, class T> __attribute__((noinline)) void PushOutside(T v) {
    PushChecked<P, T>(v);
    P::OpenStackWindow();
}
template <class P, class T> __attribute__((noinline)) T PopOutside() {
    const T v = PopChecked<P, T>();
    P::OpenStackWindow();
    return v;
}
template <class P, class T> CORE_INLINE void PushT(T v) {
    if constexpr (StackWindowOf<P>::value) {
        const uint32_t esp = reg_esp - sizeof(T);
        const uint32_t at = esp - cpu_hot.stack_window_lo;
        if (__builtin_expect(at < StackWindowSize<T>(), 1)) {
            const HostPt p = reinterpret_cast<HostPt>(cpu_hot.stack_window_host + at);
            if (sizeof(T) == 2) host_writew(p, static_cast<uint16_t>(v));
            if (sizeof(T) == 4) host_writed(p, static_cast<uint32_t>(v));
            reg_esp = esp;
            return;
        }
        PushOutside<P, T>(v);
    } else {
        PushChecked<P, T>(v);
    }
}
template <class P, class T> CORE_INLINE T PopT() {
    if constexpr (StackWindowOf<P>::value) {
        const uint32_t esp = reg_esp;
        const uint32_t at = esp - cpu_hot.stack_window_lo;
        if (__builtin_expect(at < StackWindowSize<T>(), 1)) {
            const ConstHostPt p = reinterpret_cast<ConstHostPt>(cpu_hot.stack_window_host + at);
            reg_esp = esp + sizeof(T);
            return sizeof(T) == 2 ? static_cast<T>(host_readw(p)) : static_cast<T>(host_readd(p));
        }
        return PopOutside<P, T>();
    } else {
        return PopChecked<P, T>();
    }
}

template <class P> struct MoveInstr {
    typename P::Pos pos;  // fetch position within the instruction being run

    template <class T> CORE_INLINE constexpr bool Is32() { return sizeof(T) == 4; }
    // In real and virtual-8086 mode a segment register takes a paragraph with no check.
    static CORE_INLINE bool SegmentIsParagraph() { return !cpu.pmode || (reg_flags & FLAG_VM); }

    // 88: MOV Eb,Gb, with the one store that is checked against its segment's type.
    CORE_INLINE InstrEnd MovEbGb() {
        const uint32_t rm = P::Fetchb(pos);
        if (rm >= 0xC0) {
            RegE<uint8_t>(rm) = RegG<uint8_t>(rm);
            return InstrEnd::Normal;
        }
        if (rm == 0x05 && cpu.pmode && !cpu.code.big && !(reg_flags & FLAG_VM)) {
            const uint32_t selector = Segs.val[P::st().ds_segment];
            Descriptor desc;
            GDTDescriptorTable::GetDescriptor(selector, desc);
            if (desc.Type() == DESC_CODE_N_R_NA || desc.Type() == DESC_CODE_N_R_A) {
                CPU_Exception(EXCEPTION_GP, selector & 0xFFFC);
                return InstrEnd::Fault;
            }
        }
        P::template Write<uint8_t>(GetEA<P>(pos, rm), RegG<uint8_t>(rm));
        return InstrEnd::Normal;
    }
    template <class T> CORE_INLINE void MovEG() { MovEGRm<T>(P::Fetchb(pos)); }
    template <class T> CORE_INLINE void MovEGRm(uint32_t rm) {
        if (rm >= 0xC0)
            RegE<T>(rm) = RegG<T>(rm);
        else
            P::template Write<T>(GetEA<P>(pos, rm), RegG<T>(rm));
    }
    template <class T> CORE_INLINE void MovGE() { MovGERm<T>(P::Fetchb(pos)); }
    template <class T> CORE_INLINE void MovGERm(uint32_t rm) {
        RegG<T>(rm) = rm >= 0xC0 ? RegE<T>(rm) : P::template Read<T>(GetEA<P>(pos, rm));
    }
    // C6/C7: the reg field is not examined.
    template <class T> CORE_INLINE void MovEI() {
        const uint32_t rm = P::Fetchb(pos);
        if (rm >= 0xC0) {
            RegE<T>(rm) = FetchImm<P, T>(pos);
        } else {
            const uint32_t addr = GetEA<P>(pos, rm);
            P::template Write<T>(addr, FetchImm<P, T>(pos));
        }
    }
    // A0-A3: the offset's width follows the address size; no wrap.
    CORE_INLINE uint32_t MoffsAddress() {
        const NormalDecodeState &st = P::st();
        const uint32_t off = AddressIs32<P>() ? P::Fetchd(pos) : P::Fetchw(pos);
        return st.ds_base + off;
    }
    template <class T> CORE_INLINE void MovAccMem() { RegOf<T>(REGI_AX) = P::template Read<T>(MoffsAddress()); }
    template <class T> CORE_INLINE void MovMemAcc() { P::template Write<T>(MoffsAddress(), RegOf<T>(REGI_AX)); }

    // 0F B6/BE and 0F B7/BF: zero or sign extension into a wider register.
    template <class D, class S, bool sign> CORE_INLINE void MovExtend() {
        const uint32_t rm = P::Fetchb(pos);
        const S v = rm >= 0xC0 ? RegE<S>(rm) : P::template Read<S>(GetEA<P>(pos, rm));
        RegG<D>(rm) = sign ? static_cast<D>(static_cast<typename WidthOf<S>::S>(v)) : static_cast<D>(v);
    }

    // 8D: LEA takes the bare offset, with both segment bases zero for the call.
    template <class T> CORE_INLINE InstrEnd Lea() {
        NormalDecodeState &st = P::st();
        const uint32_t rm = P::Fetchb(pos);
        if (rm >= 0xC0) return InvalidOpcode<P>();
        st.ds_base = 0;
        st.ss_base = 0;
        RegG<T>(rm) = static_cast<T>(GetEA<P>(pos, rm));
        return InstrEnd::Resync;
    }

    // 8C: MOV Ew,Sreg.
    template <class T> CORE_INLINE InstrEnd MovEwSreg() {
        const uint32_t rm = P::Fetchb(pos);
        const uint32_t reg = (rm >> 3) & 7;
        if (reg >= 6) return InvalidOpcode<P>();
        const uint16_t sel = Segs.val[reg];
        if (rm >= 0xC0)
            RegE<T>(rm) = sel;  // zero-extended with 32-bit operands
        else
            P::template Write<uint16_t>(GetEA<P>(pos, rm), sel);
        return InstrEnd::Normal;
    }
    // 8E: MOV Sreg,Ew; the source is read before the register is checked.
    CORE_INLINE InstrEnd MovSregEw() {
        const uint32_t rm = P::Fetchb(pos);
        const uint16_t v = rm >= 0xC0 ? RegE<uint16_t>(rm) : P::template Read<uint16_t>(GetEA<P>(pos, rm));
        const uint32_t reg = (rm >> 3) & 7;
        // A paragraph in real and virtual-8086 mode: loaded with no check.
        if (reg != ss && reg < 6 && reg != cs && (!cpu.pmode || (reg_flags & FLAG_VM))) {
            SegSet16(static_cast<SegNames>(reg), v);
            return InstrEnd::Resync;
        }
        switch (reg) {
            case ss: CPU_Cycles++;  // the next instruction runs before the slice can end
                /* fall through */
            case es:
            case ds:
            case fs:
            case gs:
                if (CPU_SetSegGeneral(static_cast<SegNames>(reg), v)) {
                    RaisePendingException();
                    return InstrEnd::Fault;
                }
                return InstrEnd::Resync;
            default: return InvalidOpcode<P>();
        }
    }
    // LES, LDS, LSS, LFS, LGS: the selector first, the offset only if the load succeeded.
    template <class T> CORE_INLINE InstrEnd LoadFarPointer(SegNames seg) {
        const uint32_t rm = P::Fetchb(pos);
        if (rm >= 0xC0) return InvalidOpcode<P>();
        const uint32_t addr = GetEA<P>(pos, rm);
        const uint16_t sel = P::template Read<uint16_t>(EAFurther<P>(addr, rm, sizeof(T)));
        if (CPU_SetSegGeneral(seg, sel)) {
            RaisePendingException();
            return InstrEnd::Fault;
        }
        RegG<T>(rm) = P::template Read<T>(addr);
        return InstrEnd::Resync;
    }

    template <class T> CORE_INLINE void XchgEG() {
        const uint32_t rm = P::Fetchb(pos);
        T &g = RegG<T>(rm);
        if (rm >= 0xC0) {
            T &e = RegE<T>(rm);
            const T t = e;
            e = g;
            g = t;
        } else {
            const uint32_t addr = GetEA<P>(pos, rm);
            const T v = P::template Read<T>(addr);
            P::template Write<T>(addr, g);  // first: a write that faults leaves G for the restart
            g = v;
        }
    }
    template <class T> CORE_INLINE void XchgAcc(uint32_t reg) {
        const T t = RegOf<T>(reg);
        RegOf<T>(reg) = RegOf<T>(REGI_AX);
        RegOf<T>(REGI_AX) = t;
    }

    // Stack.
    template <class T> CORE_INLINE void PushReg(uint32_t reg) { PushT<P, T>(RegOf<T>(reg)); }  // eSP: value before
    template <class T> CORE_INLINE void PopReg(uint32_t reg) { RegOf<T>(reg) = PopT<P, T>(); }
    template <class T> CORE_INLINE void PushSeg(SegNames seg) { PushT<P, T>(Segs.val[seg]); }
    template <class T> CORE_INLINE InstrEnd PopSeg(SegNames seg) {
        // Inline on the normal core's loop; the other cores keep their layout with the call.
        if (DirectCodeOf<P>::value && seg != ss && SegmentIsParagraph()) {
            if constexpr (sizeof(T) == 2) {
                SegSet16(seg, PopT<P, uint16_t>());
                return InstrEnd::Resync;
            }
            const uint32_t mask = cpu_hot.stack_mask;
            const uint16_t v = P::template Read<uint16_t>(SegPhys(ss) + (reg_esp & mask));
            reg_esp = StackMoved(reg_esp, reg_esp + sizeof(T), mask);
            SegSet16(seg, v);
            return InstrEnd::Resync;
        }
        if (CPU_PopSeg(seg, Is32<T>())) {
            RaisePendingException();
            return InstrEnd::Fault;
        }
        if (seg == ss) CPU_Cycles++;
        return InstrEnd::Resync;
    }
    // PUSHA and POPA move ESP, and POPA loads the registers, only once all eight slots went
    // through: one that faults leaves the instruction to be run again from the start. Out of
    // line: seldom in a hot loop, and inline they cost the cores' loops.
    template <class T> __attribute__((noinline)) void Pusha() {
        constexpr uint32_t n = sizeof(T);
        const uint32_t mask = cpu_hot.stack_mask;
        const uint32_t esp = reg_esp;
        const PhysPt base = SegPhys(ss);
        const auto push = [&](uint32_t slot, T v) { P::template Write<T>(base + ((esp - slot * n) & mask), v); };
        push(1, RegOf<T>(REGI_AX));
        push(2, RegOf<T>(REGI_CX));
        push(3, RegOf<T>(REGI_DX));
        push(4, RegOf<T>(REGI_BX));
        push(5, static_cast<T>(esp));
        push(6, RegOf<T>(REGI_BP));
        push(7, RegOf<T>(REGI_SI));
        push(8, RegOf<T>(REGI_DI));
        reg_esp = StackMoved(esp, esp - 8 * n, mask);
    }
    template <class T> __attribute__((noinline)) void Popa() {
        constexpr uint32_t n = sizeof(T);
        const uint32_t mask = cpu_hot.stack_mask;
        const uint32_t esp = reg_esp;
        const PhysPt base = SegPhys(ss);
        const auto pop = [&](uint32_t slot) { return P::template Read<T>(base + ((esp + slot * n) & mask)); };
        const T di = pop(0), si = pop(1), bp = pop(2);
        pop(3);  // the SP slot is read, not loaded
        const T bx = pop(4), dx = pop(5), cx = pop(6), ax = pop(7);
        RegOf<T>(REGI_DI) = di;
        RegOf<T>(REGI_SI) = si;
        RegOf<T>(REGI_BP) = bp;
        RegOf<T>(REGI_BX) = bx;
        RegOf<T>(REGI_DX) = dx;
        RegOf<T>(REGI_CX) = cx;
        RegOf<T>(REGI_AX) = ax;
        reg_esp = StackMoved(esp, esp + 8 * n, mask);
    }
    template <class T> CORE_INLINE void PushImm() { PushT<P, T>(FetchImm<P, T>(pos)); }
    template <class T> CORE_INLINE void PushImm8() { PushT<P, T>(static_cast<T>(static_cast<int8_t>(P::Fetchb(pos)))); }
    // 8F: the value is popped before the operand's address is formed; a write that faults
    // leaves ESP as it was, for the restart to pop once.
    template <class T> CORE_INLINE void PopEv() {
        const uint32_t esp = reg_esp;
        const T v = PopT<P, T>();
        const uint32_t rm = P::Fetchb(pos);
        if (rm >= 0xC0) {
            RegE<T>(rm) = v;
            return;
        }
        const uint32_t addr = GetEA<P>(pos, rm);
        const uint32_t popped = reg_esp;
        reg_esp = esp;
        P::template Write<T>(addr, v);
        reg_esp = popped;
    }
    template <class T> CORE_INLINE void Leave() {
        reg_esp = (reg_esp & cpu.stack.notmask) | (reg_ebp & cpu.stack.mask);
        RegOf<T>(REGI_BP) = PopT<P, T>();
    }
    template <class T> CORE_INLINE void Enter() {
        const uint32_t bytes = P::Fetchw(pos);
        const uint32_t level = P::Fetchb(pos);
        CPU_ENTER(Is32<T>(), bytes, level);
    }

    // Flags through the stack and AH.
    template <class T> CORE_INLINE InstrEnd Pushf() {
        FillFlags();
        if (CPU_PUSHF(Is32<T>())) {
            RaisePendingException();
            return InstrEnd::Fault;
        }
        return InstrEnd::Normal;
    }
    template <class T> CORE_INLINE InstrEnd Popf() {
        if (CPU_POPF(Is32<T>())) {
            RaisePendingException();
            return InstrEnd::Fault;
        }
        DestroyConditionFlags();
        if (reg_flags & FLAG_TF) {
            reg_eip = P::NextEIP(pos);
            cpudecoder = P::TrapRun;
            FillFlags();
            return InstrEnd::Return0;
        }
        if ((reg_flags & FLAG_IF) && PIC_IRQCheck) {
            reg_eip = P::NextEIP(pos);
            FillFlags();
            return InstrEnd::Return0;
        }
        return InstrEnd::Normal;
    }
    CORE_INLINE void Sahf() {
        // OF stays: worked out only when a record holds it.
        if (lflags.op_type != LAZY_NONE) {
            SETFLAGBIT(FLAG_OF, get_OF() != 0);
            lflags.op_type = LAZY_NONE;
        }
        reg_flags = (reg_flags & ~0xD5u) | (reg_ah & 0xD5u);
    }
    CORE_INLINE void Lahf() { reg_ah = static_cast<uint8_t>(FillFlags() & 0xFF); }

    // Conversions.
    template <class T> CORE_INLINE void Cbw() {
        if (Is32<T>())
            reg_eax = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(reg_ax)));
        else
            reg_ax = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(reg_al)));
    }
    template <class T> CORE_INLINE void Cwd() {
        if (Is32<T>())
            reg_edx = (reg_eax & 0x80000000u) ? 0xFFFFFFFFu : 0;
        else
            reg_dx = (reg_ax & 0x8000) ? 0xFFFF : 0;
    }
    CORE_INLINE void Xlat() {
        const NormalDecodeState &st = P::st();
        uint32_t addr;
        if (st.prefix_bits & PREFIX_ADDR32)
            addr = st.ds_base + reg_ebx + reg_al;
        else
            addr = st.ds_base + ((reg_bx + reg_al) & 0xFFFF);
        reg_al = P::template Read<uint8_t>(addr);
    }
    template <class T> CORE_INLINE InstrEnd Bswap(uint32_t reg) {
        if (CPU_ArchitectureType < CPU_ARCHTYPE_486OLDSLOW) return InvalidOpcode<P>();
        uint32_t &r = cpu_regs.regs[reg].dword;
        if (Is32<T>())
            r = (r >> 24) | ((r >> 8) & 0xFF00) | ((r << 8) & 0xFF0000) | (r << 24);
        else
            r &= 0xFFFF0000u;
        return InstrEnd::Normal;
    }

    // 486: CMPXCHG and XADD.
    template <class T> CORE_INLINE InstrEnd Cmpxchg() {
        const uint32_t gate = sizeof(T) == 4 ? CPU_ARCHTYPE_486NEWSLOW : CPU_ARCHTYPE_486OLDSLOW;
        if (CPU_ArchitectureType < gate) return InvalidOpcode<P>();
        FillFlags();
        EOperand<P, T> e(pos, P::Fetchb(pos));
        const T d = e.Get();
        T &acc = RegOf<T>(REGI_AX);
        const T a = acc;
        if (d == a) {
            e.Set(RegG<T>(e.rm));
        } else {
            if (!e.IsReg()) e.Set(d);
            acc = d;
        }
        LAZY_Record<T>(LAZY_CMP8, a, d, static_cast<T>(a - d));
        return InstrEnd::Normal;
    }
    template <class T> CORE_INLINE InstrEnd Xadd() {
        if (CPU_ArchitectureType < CPU_ARCHTYPE_486OLDSLOW) return InvalidOpcode<P>();
        EOperand<P, T> e(pos, P::Fetchb(pos));
        const T d = e.Get();
        T &g = RegG<T>(e.rm);
        const T s = g;
        const T sum = static_cast<T>(d + s);
        if (e.IsReg()) {
            g = d;
            e.Set(sum);  // last: XADD of a register with itself leaves the sum
        } else {
            e.Set(sum);  // first: a write that faults leaves G and the flags for the restart
            g = d;
        }
        LAZY_Record<T>(LAZY_ADD8, d, s, sum);
        return InstrEnd::Normal;
    }

    // 0F 90-9F: SETcc Eb.
    CORE_INLINE void Setcc(uint32_t cond) {
        const uint32_t rm = P::Fetchb(pos);
        if (rm >= 0xC0) {
            RegE<uint8_t>(rm) = LAZY_Condition(cond) ? 1 : 0;
        } else {
            const uint32_t addr = GetEA<P>(pos, rm);
            P::template Write<uint8_t>(addr, LAZY_Condition(cond) ? 1 : 0);
        }
    }
};
