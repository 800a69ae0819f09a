// Flags, I/O, processor control and the protected-mode system instructions.
#pragma once

#include "cpu/fpu.h"
#include "cpu/instructions.h"
#include "cpu/paging.h"
#include "hardware/inout.h"
#include "hardware/pic.h"

// Runs the guest's flag, port, x87-escape and system instructions as methods of one struct, with
// the policy P supplying instruction fetch and guest memory access. A handler that takes an
// operand reads its ModRM byte and address bytes through pos, then leaves the work to the CPU,
// port, FPU or paging helpers. The InstrEnd it returns tells the caller how to go on: Normal,
// Fault once an exception was raised, Return0 to leave the run, Resync when the mode may have
// changed. Handlers that alter arithmetic flags settle the lazy flag record first, since a pending
// record would later be evaluated over their result.
template <class P> struct SystemInstr {
    typename P::Pos pos;  // fetch position within the instruction being run

    template <class T> constexpr bool Is32() { return sizeof(T) == 4; }
    // Real mode passes whatever cpl holds, because privilege levels count only while pmode is set.
    bool PrivilegedAndNotRing0() { return cpu.pmode && cpu.cpl > 0; }
    // V86 code runs with pmode set, so the VM bit needs a test of its own.
    bool RealOrV86() { return !cpu.pmode || (reg_flags & FLAG_VM); }
    InstrEnd GeneralProtection() {
        CPU_Exception(EXCEPTION_GP, 0);
        return InstrEnd::Fault;
    }
    // For helpers that return true to report a refused operation: the exception they left waiting
    // is raised here and the instruction ends as a fault.
    InstrEnd Pending() {
        RaisePendingException();
        return InstrEnd::Fault;
    }

    // Flags.
    void Cmc() { reg_flags = FillFlags() ^ FLAG_CF; }
    // FillFlags returns the settled flags word and leaves no record pending, so the changed CF is
    // the one later readers see.
    void Clc() { reg_flags = FillFlags() & ~FLAG_CF; }
    void Stc() { reg_flags = FillFlags() | FLAG_CF; }
    // DF is not among the lazily recorded flags, so nothing needs settling. cpu.direction holds
    // the same state as a step of +1 or -1 and must change together with the flag.
    void Cld() { reg_flags &= ~FLAG_DF; cpu.direction = 1; }
    void Std() { reg_flags |= FLAG_DF; cpu.direction = -1; }
    // In real mode IF is always the program's to change: no call out.
    InstrEnd Cli() {
        if (__builtin_expect(!cpu.pmode, 1)) {
            reg_flags &= ~FLAG_IF;
            return InstrEnd::Normal;
        }
        // In protected mode CPU_CLI decides; true means the change was refused.
        return CPU_CLI() ? Pending() : InstrEnd::Normal;
    }
    InstrEnd Sti() {
        if (__builtin_expect(!cpu.pmode, 1))
            reg_flags |= FLAG_IF;
        else if (CPU_STI())
            return Pending();
        // With interrupts enabled and a request waiting, the run ends here so that the interrupt
        // can be taken. EIP must already point past the STI, or the program would resume on the
        // same instruction, and the flags are settled before leaving.
        if ((reg_flags & FLAG_IF) && PIC_IRQCheck) {
            reg_eip = P::NextEIP(pos);
            FillFlags();
            return InstrEnd::Return0;
        }
        return InstrEnd::Normal;
    }

    InstrEnd Hlt() {
        if (PrivilegedAndNotRing0()) return GeneralProtection();
        FillFlags();
        // The halt is given the address after the HLT, so that execution goes on behind it once
        // the CPU wakes.
        CPU_HLT(P::NextEIP(pos));
        return InstrEnd::Return0;
    }

    // Ports; the permission check comes first and a refused access touches nothing.
    template <class T> InstrEnd In(uint32_t port) {
        // The width goes into the check because one access can span several ports: a word at port
        // 0x60 also covers 0x61.
        if (CPU_IO_Exception(port, sizeof(T))) return Pending();
        // Byte and word reads replace just AL or AX; the rest of EAX keeps its value.
        if (sizeof(T) == 1)
            reg_al = IO_ReadB(port);
        else if (sizeof(T) == 2)
            reg_ax = IO_ReadW(port);
        else
            reg_eax = IO_ReadD(port);
        return InstrEnd::Normal;
    }
    template <class T> InstrEnd Out(uint32_t port) {
        if (CPU_IO_Exception(port, sizeof(T))) return Pending();
        if (sizeof(T) == 1)
            IO_WriteB(port, reg_al);
        else if (sizeof(T) == 2)
            IO_WriteW(port, reg_ax);
        else
            IO_WriteD(port, reg_eax);
        return InstrEnd::Normal;
    }

    // D8-DF: the operand is decoded here, the x87 unit does the rest.
    void Escape(uint32_t which) {
        using RegForm = void (*)(uint32_t);
        using MemForm = void (*)(uint32_t, uint32_t);
        // Both tables are indexed by the low three bits of the opcode, so D9 arrives as which = 1.
        // The caller must keep which in 0 to 7, as no bound is checked.
        static const RegForm kReg[8] = {FPU_ESC0_Normal, FPU_ESC1_Normal, FPU_ESC2_Normal, FPU_ESC3_Normal,
                                        FPU_ESC4_Normal, FPU_ESC5_Normal, FPU_ESC6_Normal, FPU_ESC7_Normal};
        static const MemForm kMem[8] = {FPU_ESC0_EA, FPU_ESC1_EA, FPU_ESC2_EA, FPU_ESC3_EA,
                                        FPU_ESC4_EA, FPU_ESC5_EA, FPU_ESC6_EA, FPU_ESC7_EA};
        const uint32_t rm = P::Fetchb(pos);
        if (rm >= 0xC0)
            kReg[which](rm);
        else {
            // Constructed before GetEA runs, so it is in place for the address decoding as well as
            // for the handler's memory access. The register form does without it.
            const CPU_FpuUndo undo;
            kMem[which](rm, GetEA<P>(pos, rm));
        }
    }

    // Fetches the 16-bit operand of either form. The memory form consumes address bytes from pos,
    // so it may be called just once per instruction.
    uint16_t ReadEw(uint32_t rm) {
        return rm >= 0xC0 ? RegE<uint16_t>(rm) : P::template Read<uint16_t>(GetEA<P>(pos, rm));
    }

    // 0F 00: SLDT, STR, LLDT, LTR, VERR, VERW.
    template <class T> InstrEnd Group6() {
        if (RealOrV86()) return InvalidOpcode<P>();
        const uint32_t rm = P::Fetchb(pos);
        // The middle three bits of ModRM choose the operation: D8 is 11 011 000, which gives 3,
        // LTR, with register 0 as its operand.
        switch ((rm >> 3) & 7) {
            case 0:
            case 1: {
                const uint16_t v = static_cast<uint16_t>(((rm >> 3) & 7) == 0 ? CPU_SLDT() : CPU_STR());
                if (rm >= 0xC0)
                    RegE<uint16_t>(rm) = v;  // the high word stays in both operand sizes
                else
                    P::template Write<uint16_t>(GetEA<P>(pos, rm), v);
                return InstrEnd::Normal;
            }
            case 2:
            case 3: {
                const uint16_t sel = ReadEw(rm);
                // Testing cpl alone is enough, since RealOrV86 has already turned real mode away.
                if (cpu.cpl > 0) return GeneralProtection();
                const bool fault = ((rm >> 3) & 7) == 2 ? CPU_LLDT(sel) : CPU_LTR(sel);
                return fault ? Pending() : InstrEnd::Normal;
            }
            case 4: {
                const uint16_t sel = ReadEw(rm);
                // VERR and VERW answer in ZF and keep the other flags, so the pending record is
                // settled before the call; settled afterwards, it would overwrite the answer.
                FillFlags();
                CPU_VERR(sel);
                return InstrEnd::Normal;
            }
            case 5: {
                const uint16_t sel = ReadEw(rm);
                FillFlags();
                CPU_VERW(sel);
                return InstrEnd::Normal;
            }
            default: return InvalidOpcode<P>();
        }
    }

    // 0F 01: SGDT, SIDT, LGDT, LIDT, SMSW, LMSW, INVLPG.
    template <class T> InstrEnd Group7() {
        const uint32_t rm = P::Fetchb(pos);
        const uint32_t op = (rm >> 3) & 7;
        const bool reg = rm >= 0xC0;
        switch (op) {
            case 0:
            case 1: {
                if (reg) return InvalidOpcode<P>();
                const uint32_t addr = GetEA<P>(pos, rm);
                // The stored image is six bytes in either operand size: the 16-bit limit at addr
                // and the full 32-bit base at addr + 2.
                P::template Write<uint16_t>(addr, static_cast<uint16_t>(op == 0 ? CPU_SGDT_limit() : CPU_SIDT_limit()));
                P::template Write<uint32_t>(addr + 2, op == 0 ? CPU_SGDT_base() : CPU_SIDT_base());
                return InstrEnd::Normal;
            }
            case 2:
            case 3: {
                if (PrivilegedAndNotRing0()) return GeneralProtection();
                if (reg) return InvalidOpcode<P>();
                const uint32_t addr = GetEA<P>(pos, rm);
                // Limit and base are both read before the table register is loaded, so a fault on
                // the second read leaves the old table in force.
                const uint32_t limit = P::template Read<uint16_t>(addr);
                uint32_t base = P::template Read<uint32_t>(addr + 2);
                // A 16-bit operand size loads a 24-bit base: 12345678h in memory becomes
                // 00345678h.
                if (!Is32<T>()) base &= 0x00FFFFFF;
                if (op == 2)
                    CPU_LGDT(limit, base);
                else
                    CPU_LIDT(limit, base);
                return InstrEnd::Normal;
            }
            case 4: {
                const uint32_t msw = CPU_SMSW();
                // Memory receives 16 bits whatever the operand size; a register receives the full
                // value when the operand size is 32 bits.
                if (!reg)
                    P::template Write<uint16_t>(GetEA<P>(pos, rm), static_cast<uint16_t>(msw));
                else if (Is32<T>())
                    RegE<uint32_t>(rm) = msw;
                else
                    RegE<uint16_t>(rm) = static_cast<uint16_t>(msw);
                return InstrEnd::Normal;
            }
            case 5:
                if (reg) return InvalidOpcode<P>();
                GetEA<P>(pos, rm);  // the operand bytes are consumed, nothing happens
                return InstrEnd::Normal;
            case 6: {
                uint32_t v;
                if (!reg)
                    v = P::template Read<uint16_t>(GetEA<P>(pos, rm));
                else
                    v = Is32<T>() ? RegE<uint32_t>(rm) : RegE<uint16_t>(rm);
                return CPU_LMSW(v) ? Pending() : InstrEnd::Resync;  // may switch the mode
            }
            default: {
                if (PrivilegedAndNotRing0()) return GeneralProtection();
                if (reg) return InvalidOpcode<P>();
                // GetEA is called to consume the operand bytes, so that the next instruction is
                // found. Its address is dropped, as the invalidation takes none.
                GetEA<P>(pos, rm);
                PAGING_GuestInvalidate();
                return InstrEnd::Normal;
            }
        }
    }

    // 0F 02 / 0F 03: LAR and LSL; a failed lookup leaves the destination as it was.
    template <class T, bool lar> InstrEnd LarLsl() {
        if (RealOrV86()) return InvalidOpcode<P>();
        const uint32_t rm = P::Fetchb(pos);
        const uint16_t sel = ReadEw(rm);
        // v starts as the present destination, so when the lookup leaves it alone the write below
        // puts the same value back.
        uint32_t v = RegG<T>(rm);
        FillFlags();
        if (lar)
            CPU_LAR(sel, v);
        else
            CPU_LSL(sel, v);
        RegG<T>(rm) = static_cast<T>(v);
        return InstrEnd::Normal;
    }

    // 63: ARPL Ew,Gw.
    template <class T> InstrEnd Arpl() {
        if (RealOrV86()) return InvalidOpcode<P>();
        const uint32_t rm = P::Fetchb(pos);
        // ARPL answers in ZF alone, so the other flags must be settled before CPU_ARPL runs, here
        // or in ArplToMemory, which relies on this call.
        FillFlags();
        const uint32_t src = RegG<uint16_t>(rm);
        if (rm >= 0xC0) {
            uint32_t v = RegE<uint16_t>(rm);
            CPU_ARPL(v, src);
            // With a 32-bit operand size the register form also clears the upper half of the
            // register.
            if (Is32<T>())
                RegE<uint32_t>(rm) = v & 0xFFFF;
            else
                RegE<uint16_t>(rm) = static_cast<uint16_t>(v);
        } else {
            ArplToMemory(GetEA<P>(pos, rm), src);
        }
        return InstrEnd::Normal;
    }
    // ZF changes only once the write went through: a fault leaves the flags as found.
    static __attribute__((noinline)) void ArplToMemory(uint32_t addr, uint32_t src) {
        uint32_t v = P::template Read<uint16_t>(addr);
        const uint32_t flags = reg_flags;
        CPU_ARPL(v, src);
        const uint32_t adjusted = reg_flags;
        // The flags from before are put back while the write can still fault; the adjusted ones
        // return only after it.
        reg_flags = flags;
        P::template Write<uint16_t>(addr, static_cast<uint16_t>(v));
        reg_flags = adjusted;
    }

    InstrEnd Clts() {
        if (PrivilegedAndNotRing0()) return GeneralProtection();
        cpu.cr0 &= ~CR0_TASKSWITCH;
        return InstrEnd::Normal;
    }
    InstrEnd Invd() {
        if (CPU_ArchitectureType < CPU_ARCHTYPE_486OLDSLOW) return InvalidOpcode<P>();
        if (PrivilegedAndNotRing0()) return GeneralProtection();
        return InstrEnd::Normal;
    }
    InstrEnd Rdtsc() {
        if (CPU_ArchitectureType < CPU_ARCHTYPE_PENTIUMSLOW) return InvalidOpcode<P>();
        // The share of the current tick already executed. With CPU_CycleMax 3000, CPU_CycleLeft
        // 1000 and CPU_Cycles 500 it is 1500 / 3000 = 0.5; at tick 10 without auto adjust the
        // counter is then 10.5 * 3000 = 31500. A maximum of zero gives 0 and avoids the division.
        const float fraction = CPU_CycleMax > 0 ? static_cast<float>(CPU_CycleMax - CPU_CycleLeft - CPU_Cycles) /
                                                      static_cast<float>(CPU_CycleMax)
                                                : 0.0f;
        const double ticks = static_cast<double>(PIC_Ticks) + static_cast<double>(fraction);
        // Under auto adjust CPU_CycleMax can vary, so a fixed scale replaces it; a changing factor
        // would rescale all the elapsed ticks.
        const double scale = CPU_CycleAutoAdjust ? 70000.0 : static_cast<double>(CPU_CycleMax);
        const int64_t count = static_cast<int64_t>(scale * ticks);
        reg_edx = static_cast<uint32_t>(static_cast<uint64_t>(count) >> 32);
        reg_eax = static_cast<uint32_t>(count);
        return InstrEnd::Normal;
    }
    InstrEnd Cpuid() { return CPU_CPUID() ? InstrEnd::Normal : InvalidOpcode<P>(); }

    // 0F 20-26: moves to and from the special registers, always with a 32-bit register.
    InstrEnd MovFromSpecial(bool (*read)(uint32_t, uint32_t &)) {
        const uint32_t rm = P::Fetchb(pos);
        uint32_t v;
        // v has no value until read succeeds, so it must not reach the register when read reports
        // failure.
        if (read((rm >> 3) & 7, v)) return Pending();
        RegE<uint32_t>(rm) = v;
        return InstrEnd::Normal;
    }
    InstrEnd MovToSpecial(bool (*write)(uint32_t, uint32_t)) {
        const uint32_t rm = P::Fetchb(pos);
        return write((rm >> 3) & 7, RegE<uint32_t>(rm)) ? Pending() : InstrEnd::Resync;  // may switch the mode
    }
};
