// The full core's run function: decode through OpCodeTable and Groups, then the load, operation
// and save stages. Instruction semantics are the shared bodies of the other cores; what differs
// here is the dispatch, the decode state in the call frame and a handful of behaviours: no
// single-stepping, interrupt windows only after IRET and POPF, no slice lengthening after SS
// loads, INT3 and INTO as ordinary software interrupts.
#include "cpu/core_full.h"

#include "cpu/fpu.h"
#include "cpu/instructions_alu.h"
#include "cpu/instructions_control.h"
#include "cpu/instructions_move.h"
#include "cpu/instructions_muldiv.h"
#include "cpu/instructions_shift.h"
#include "cpu/instructions_system.h"
#include "cpu/paging.h"
#include "cpu/string_ops.h"
#include "hardware/pic.h"

// Decode state of the innermost running FullRun, null while none runs. ActiveFrame is what sets it
// and puts it back, so it must not outlive the stack frame it points into.
FullDecodeState *full_state = nullptr;

namespace {

using P = FullCorePolicy;
using W = uint16_t;
using D = uint32_t;
using MD = MulDivInstr<P>;
using MV = MoveInstr<P>;
using CT = ControlInstr<P>;
using SY = SystemInstr<P>;
using SH = ShiftInstr<P>;
using STR = StringOps<P>;

// Kept out of the decode function, whose registers the string loops would otherwise take.
__attribute__((noinline)) void RunString(uint32_t kind) { STR{0}.DoString(kind); }

// What Execute tells FullRun about EIP. Normal is the one result after which FullRun itself moves
// EIP; for the others the code that returns them must already have left CS:EIP right.
enum class FullEnd {
    Normal,    // EIP = next
    Transfer,  // CS:EIP already set (or a fault delivered)
    Return0,   // fold flags and return 0
    Callback,  // return the callback number
};

// Each call keeps its own decode state; a nested call (a fault handler run inside one of this
// core's memory or port accesses) hands the outer one back when it returns.
struct ActiveFrame {
    // Null for the outermost run. The destructor restores it on a normal return and also when a
    // CPU_GuestFault unwinds through FullRun.
    FullDecodeState *outer;
    explicit ActiveFrame(FullDecodeState *s) : outer(full_state) { full_state = s; }
    ~ActiveFrame() { full_state = outer; }
};

// Resync folds into Normal because Execute reloads the segment bases and code size for each
// instruction anyway. Results not listed here become Transfer, so EIP is then left as the shared
// body set it.
FullEnd FromInstrEnd(InstrEnd end) {
    switch (end) {
        case InstrEnd::Normal:
        case InstrEnd::Resync: return FullEnd::Normal;
        case InstrEnd::Return0: return FullEnd::Return0;
        default: return FullEnd::Transfer;
    }
}

// Raises the invalid-opcode exception. The result has to be Transfer: Normal would make FullRun
// overwrite the handler address with the address after the bad instruction.
FullEnd Invalid() {
    CPU_Exception(EXCEPTION_UD, 0);
    return FullEnd::Transfer;
}
// For helpers that report a fault by returning true instead of raising it themselves. The caller
// must return this result at once, so that the save stage does not run.
FullEnd Pending() {
    RaisePendingException();
    return FullEnd::Transfer;
}
FullEnd GeneralProtection() {
    CPU_Exception(EXCEPTION_GP, 0);
    return FullEnd::Transfer;
}

// The first operand slot seen as an r/m operand of the shared shift bodies, which pick their
// operation from the reg field of rm.
template <class T> struct SlotOperand {
    // Either the real ModR/M byte (double shifts) or one rebuilt by ShiftOp with the operation
    // code in its reg field.
    uint32_t rm;
    uint32_t *slot;
    T Get() const { return static_cast<T>(*slot); }
    // Stores the result zero-extended over the whole 32-bit slot; the save stage narrows it again
    // when it writes the destination.
    void Set(T v) const { *slot = v; }
    bool IsReg() const { return rm >= 0xC0; }
};

// Register forms have mod = 3, that is a byte of C0h or more; below that s.ea must already be
// formed. Narrow values come back zero-extended, so signed kinds pass them through SignByte or
// SignWord.
template <class T> uint32_t LoadE(const FullDecodeState &s) {
    return s.modrm >= 0xC0 ? RegE<T>(s.modrm) : P::Read<T>(s.ea);
}
template <class T> void SaveE(const FullDecodeState &s, uint32_t v) {
    if (s.modrm >= 0xC0)
        RegE<T>(s.modrm) = static_cast<T>(v);
    else
        P::Write<T>(s.ea, static_cast<T>(v));
}
template <class T> uint32_t LoadG(const FullDecodeState &s) { return RegG<T>(s.modrm); }
// Example: 80h becomes FFFFFF80h and 7Fh stays 0000007Fh.
uint32_t SignByte(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v))); }
uint32_t SignWord(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }

// An all-zero entry marks a reg-field value the group does not define; LoadOperands turns it into
// an invalid opcode.
bool IsEmpty(const FullOpCode &e) { return e.load == 0 && e.op == 0 && e.save == 0 && e.extra == 0; }

// Operands after the ModR/M stage; false when the instruction ends here (with end set).
bool LoadOperands(FullDecodeState &s, uint32_t kind, FullEnd &end) {
    const bool reg = s.modrm >= 0xC0;
    switch (kind) {
        case M_NONE: break;
        case M_Ebs: s.op1 = SignByte(LoadE<uint8_t>(s)); break;
        case M_Eb: s.op1 = LoadE<uint8_t>(s); break;
        case M_Gb: s.op1 = LoadG<uint8_t>(s); break;
        case M_EbGb: s.op1 = LoadE<uint8_t>(s); s.op2 = LoadG<uint8_t>(s); break;
        case M_GbEb: s.op1 = LoadG<uint8_t>(s); s.op2 = LoadE<uint8_t>(s); break;
        case M_Ews: s.op1 = SignWord(LoadE<W>(s)); break;
        case M_Ew: s.op1 = LoadE<W>(s); break;
        case M_Gw: s.op1 = LoadG<W>(s); break;
        case M_EwGw: s.op1 = LoadE<W>(s); s.op2 = LoadG<W>(s); break;
        case M_GwEw: s.op1 = LoadG<W>(s); s.op2 = LoadE<W>(s); break;
        case M_EwGwBit:
            // The bit offset reaches beyond the addressed word, without wrapping in the segment.
            s.op2 = LoadG<W>(s);
            // The signed register value divided by 16 selects the word, and must move the address
            // before the load, since the save stage writes back to the same s.ea. With 35 the
            // address moves by (35 >> 4) * 2 = 4 and bit 3 is used; with FFFFh (-1) it moves by -2
            // and bit 15 is used.
            if (!reg) s.ea += static_cast<uint32_t>((static_cast<int16_t>(s.op2) >> 4) * 2);
            s.op1 = LoadE<W>(s);
            break;
        case M_Ed: s.op1 = LoadE<D>(s); break;
        case M_Gd: s.op1 = LoadG<D>(s); break;
        case M_EdGd: s.op1 = LoadE<D>(s); s.op2 = LoadG<D>(s); break;
        case M_GdEd: s.op1 = LoadG<D>(s); s.op2 = LoadE<D>(s); break;
        case M_EdGdBit:
            s.op2 = LoadG<D>(s);
            // Same with 32-bit units: a bit offset of 40 moves the address by (40 >> 5) * 4 = 4,
            // and Operate then works on bit 40 & 31 = 8.
            if (!reg) s.ea += static_cast<uint32_t>((static_cast<int32_t>(s.op2) >> 5) * 4);
            s.op1 = LoadE<D>(s);
            break;
        // The immediate comes after any displacement in the code stream, so it can be fetched only
        // once the effective address has been formed.
        case M_EbIb: s.op1 = LoadE<uint8_t>(s); s.op2 = P::Fetchb(); break;
        case M_EwIb: s.op1 = LoadE<W>(s); s.op2 = P::Fetchb(); break;
        case M_EdIb: s.op1 = LoadE<D>(s); s.op2 = P::Fetchb(); break;
        case M_EwIw: s.op1 = LoadE<W>(s); s.op2 = P::Fetchw(); break;
        case M_EwIbs: s.op1 = LoadE<W>(s); s.op2 = SignByte(P::Fetchb()); break;
        case M_EwsIbs: s.op1 = SignWord(LoadE<W>(s)); s.op2 = SignByte(P::Fetchb()); break;
        case M_EwsIws: s.op1 = SignWord(LoadE<W>(s)); s.op2 = SignWord(P::Fetchw()); break;
        // Double shifts have three inputs, so the count gets its own field here; Operate cuts it
        // to five bits.
        case M_EwGwIb: s.op1 = LoadE<W>(s); s.op2 = LoadG<W>(s); s.count = P::Fetchb(); break;
        case M_EwGwCL: s.op1 = LoadE<W>(s); s.op2 = LoadG<W>(s); s.count = reg_cl; break;
        case M_EdId: s.op1 = LoadE<D>(s); s.op2 = P::Fetchd(); break;
        case M_EdIbs: s.op1 = LoadE<D>(s); s.op2 = SignByte(P::Fetchb()); break;
        case M_EdGdIb: s.op1 = LoadE<D>(s); s.op2 = LoadG<D>(s); s.count = P::Fetchb(); break;
        case M_EdGdCL: s.op1 = LoadE<D>(s); s.op2 = LoadG<D>(s); s.count = reg_cl; break;
        case M_FARw:
        case M_FARd:
            // A far pointer exists in memory only, so a register operand is an invalid opcode.
            if (reg) {
                end = Invalid();
                return false;
            }
            if (kind == M_FARw) {
                s.op1 = P::Read<W>(s.ea);
                // The selector lies behind the offset, 2 bytes on for a 16-bit offset and 4 bytes
                // on for a 32-bit one. op1 is the offset and op2 the selector, the order that far
                // calls, far jumps and the S_LSEG saves expect.
                s.op2 = P::Read<W>(EAFurther<P>(s.ea, s.modrm, 2));
            } else {
                s.op1 = P::Read<D>(s.ea);
                s.op2 = P::Read<W>(EAFurther<P>(s.ea, s.modrm, 4));
            }
            break;
        case M_Ib: s.op1 = P::Fetchb(); break;
        case M_Iw: s.op1 = P::Fetchw(); break;
        case M_Id: s.op1 = P::Fetchd(); break;
        case M_SREG: {
            // The reg field can hold 0 to 7 but there are six segment registers; this check also
            // keeps the index into Segs.val in range.
            const uint32_t r = (s.modrm >> 3) & 7;
            if (r >= 6) {
                end = Invalid();
                return false;
            }
            s.op1 = Segs.val[r];
            break;
        }
        case M_LEA:
            if (reg) {
                end = Invalid();
                return false;
            }
            s.op1 = s.ea;  // formed with both bases at zero
            break;
        default: {  // the groups
            // The opcode's own entry holds just the group number, in the low four bits of op; the
            // reg field picks the real operation. The row is copied first because s.entry is
            // overwritten below.
            const FullOpCode g = Groups[s.entry.op & 0xF][(s.modrm >> 3) & 7];
            if (IsEmpty(g)) {
                end = Invalid();
                return false;
            }
            s.entry.op = g.op;
            s.entry.save = g.save;
            // In a group row, extra is the operand kind, so the same function loads the operands
            // the row asks for. An invalid form found there ends the instruction here too.
            if (!LoadOperands(s, g.extra, end)) return false;
            if (kind == M_GRP) break;
            // Shift count from the constant 1, an immediate or CL, cut to five bits: 21h shifts by
            // 1, 20h gives 0. The immediate is fetched before the zero test, so the next EIP lies
            // beyond it even when nothing is shifted.
            s.op2 = kind == M_GRP1 ? 1 : (kind == M_GRPIb ? P::Fetchb() : reg_cl) & 0x1F;
            if (s.op2 == 0) {
                end = FullEnd::Normal;  // a count of zero changes nothing, flags included
                return false;
            }
            break;
        }
    }
    return true;
}

// Bit 200h of the table index is the operand size and bit 100h the page behind the 0F prefix; the
// low eight bits are the opcode byte.
bool Use32(const FullDecodeState &s) { return (s.index & 0x200) != 0; }

// The shared shift and rotate bodies on the first operand; the table's operation names the kind.
template <class T> void ShiftOp(FullDecodeState &s, uint32_t kind) {
    // Keeps mod and r/m and puts the operation code in the reg field, where Group2 looks for it.
    // For SHL, code 4, a ModR/M byte of C1h becomes E1h. The result lands in op1 and the save
    // stage stores it.
    SlotOperand<T> e{(kind << 3) | (s.modrm & 0xC7), &s.op1};
    SH{0}.template Group2<T>(e, s.op2);
}

template <class T> bool Divide(uint32_t v, bool sign) {
    // False means a divide error; Operate then raises it, and the save stage is skipped.
    return sign ? MD::template IDiv<T>(static_cast<T>(v)) : MD::template Div<T>(static_cast<T>(v));
}

FullEnd Group7(FullDecodeState &s) {
    // Reg 5 is invalid with any operand, and INVLPG with a register operand empties the
    // translation buffer like the memory form; the rest is the shared body.
    const uint32_t rm = P::Read<uint8_t>(s.core.fetch_address);
    // The ModR/M byte was read without moving fetch_address, because the shared Group7 body called
    // at the end fetches it itself.
    const uint32_t which = (rm >> 3) & 7;
    if (which == 5) return Invalid();
    if (which == 7 && rm >= 0xC0) {
        // INVLPG is privileged: in protected mode any level other than 0 gets a general protection
        // fault. This path bypasses the shared body, so it has to make the check itself.
        if (cpu.pmode && cpu.cpl > 0) return GeneralProtection();
        // The byte was just peeked at; without this step the next EIP would point at the ModR/M
        // byte and run it as an opcode.
        s.core.fetch_address++;
        PAGING_GuestInvalidate();
        return FullEnd::Normal;
    }
    return FromInstrEnd(Use32(s) ? SY{0}.Group7<D>() : SY{0}.Group7<W>());
}

// Instructions whose shared body decodes its own operands from the code stream. Execute returns
// this result directly, so neither Operate nor Save sees them, and the body must do its own
// writes.
FullEnd Body(FullDecodeState &s) {
    switch (s.entry.op) {
        case O_BOUNDw: return FromInstrEnd(CT{0}.Bound<W>());
        case O_BOUNDd: return FromInstrEnd(CT{0}.Bound<D>());
        case O_GRP6w: return FromInstrEnd(SY{0}.Group6<W>());
        case O_GRP6d: return FromInstrEnd(SY{0}.Group6<D>());
        case O_GRP7w:
        case O_GRP7d: return Group7(s);
        case O_MOVCRr: return FromInstrEnd(SY{0}.MovToSpecial(CPU_WRITE_CRX));
        case O_MOVrCR: return FromInstrEnd(SY{0}.MovFromSpecial(CPU_READ_CRX));
        case O_MOVDRr: return FromInstrEnd(SY{0}.MovToSpecial(CPU_WRITE_DRX));
        case O_MOVrDR: return FromInstrEnd(SY{0}.MovFromSpecial(CPU_READ_DRX));
        case O_MOVTRr: return FromInstrEnd(SY{0}.MovToSpecial(CPU_WRITE_TRX));
        case O_MOVrTR: return FromInstrEnd(SY{0}.MovFromSpecial(CPU_READ_TRX));
        case O_LAR: return FromInstrEnd(Use32(s) ? SY{0}.LarLsl<D, true>() : SY{0}.LarLsl<W, true>());
        case O_LSL: return FromInstrEnd(Use32(s) ? SY{0}.LarLsl<D, false>() : SY{0}.LarLsl<W, false>());
        case O_ARPL: return FromInstrEnd(SY{0}.Arpl<W>());
        case O_BSFw: SH{0}.BitScan<W, true>(); return FullEnd::Normal;
        case O_BSRw: SH{0}.BitScan<W, false>(); return FullEnd::Normal;
        case O_BSFd: SH{0}.BitScan<D, true>(); return FullEnd::Normal;
        case O_BSRd: SH{0}.BitScan<D, false>(); return FullEnd::Normal;
        case O_BSWAPw: return FromInstrEnd(MV{0}.Bswap<W>(s.entry.extra));
        case O_BSWAPd: return FromInstrEnd(MV{0}.Bswap<D>(s.entry.extra));
        case O_CMPXCHG: return FromInstrEnd(MV{0}.Cmpxchg<D>());
        case O_XADDb: return FromInstrEnd(MV{0}.Xadd<uint8_t>());
        case O_XADDw: return FromInstrEnd(MV{0}.Xadd<W>());
        case O_XADDd: return FromInstrEnd(MV{0}.Xadd<D>());
        default: return Invalid();
    }
}

// Load kinds that are whole instructions; the result is how the instruction ends.
FullEnd WholeInstruction(FullDecodeState &s) {
    const FullOpCode &e = s.entry;
    switch (e.load) {
        case L_IRETw:
        case L_IRETd:
            // The arithmetic flags may still be held in the lazy record; they have to be in
            // reg_flags before CPU_IRET works with that register.
            FillFlags();
            CPU_IRET(e.load == L_IRETd, P::NextEIP());
            // When the restored flags allow interrupts and one is waiting, the run ends so that it
            // can be served before the next guest instruction. CS:EIP is already the return
            // address, so it needs no update here.
            if ((reg_flags & FLAG_IF) && PIC_IRQCheck) return FullEnd::Return0;
            return FullEnd::Transfer;
        case L_PUSHAw: MV{0}.Pusha<W>(); break;
        case L_PUSHAd: MV{0}.Pusha<D>(); break;
        case L_POPAw: MV{0}.Popa<W>(); break;
        case L_POPAd: MV{0}.Popa<D>(); break;
        case L_POPSEGw:
        case L_POPSEGd:
            // No extra cycle after POP SS here: the slice may end between it and the next one.
            if (CPU_PopSeg(static_cast<SegNames>(e.extra), e.load == L_POPSEGd)) return Pending();
            break;
        case L_DAA: MD::Daa(); break;
        case L_DAS: MD::Das(); break;
        case L_AAA: MD::Aaa(); break;
        case L_AAS: MD::Aas(); break;
        case L_CBW: MV{0}.Cbw<W>(); break;
        case L_CWDE: MV{0}.Cbw<D>(); break;
        case L_CWD: MV{0}.Cwd<W>(); break;
        case L_CDQ: MV{0}.Cwd<D>(); break;
        case L_SALC: MD::Salc(); break;
        case L_XLAT: MV{0}.Xlat(); break;
        case L_CLI: return FromInstrEnd(SY{0}.Cli());
        case L_STI:
            if (CPU_STI()) return Pending();
            break;
        case L_STC: SY{0}.Stc(); break;
        case L_CLC: SY{0}.Clc(); break;
        case L_CMC: SY{0}.Cmc(); break;
        case L_CLD: SY{0}.Cld(); break;
        case L_STD: SY{0}.Std(); break;
        case L_NOP:
        case L_WAIT:
        case L_LOCK: break;
        case L_ENTERw: MV{0}.Enter<W>(); break;
        case L_ENTERd: MV{0}.Enter<D>(); break;
        case L_LEAVEw: MV{0}.Leave<W>(); break;
        case L_LEAVEd: MV{0}.Leave<D>(); break;
        case L_RETFw: return FromInstrEnd(CT{0}.RetFar<W>(0));
        case L_RETFd: return FromInstrEnd(CT{0}.RetFar<D>(0));
        // The byte count to release is a 16-bit immediate for both operand sizes; only the popped
        // return address changes width.
        case L_RETFIw: return FromInstrEnd(CT{0}.RetFar<W>(P::Fetchw()));
        case L_RETFId: return FromInstrEnd(CT{0}.RetFar<D>(P::Fetchw()));
        case L_POPF:
            // On a fault the pending lazy flags are kept, because the old flags are still the
            // valid ones. After success they are dropped below, or they would override the values
            // just popped.
            if (CPU_POPF(e.extra != 0)) return Pending();
            DestroyConditionFlags();
            if ((reg_flags & FLAG_IF) && PIC_IRQCheck) {
                // Return0 skips the EIP update in FullRun. Without this line POPF would run a
                // second time after the interrupt and pop another word or dword.
                reg_eip = P::NextEIP();
                return FullEnd::Return0;
            }
            break;
        case L_PUSHF: return FromInstrEnd(e.extra ? MV{0}.Pushf<D>() : MV{0}.Pushf<W>());
        case L_SAHF: MV{0}.Sahf(); break;
        case L_LAHF: MV{0}.Lahf(); break;
        case L_CPUID: return FromInstrEnd(SY{0}.Cpuid());
        case L_HLT: return FromInstrEnd(SY{0}.Hlt());
        case L_CLTS: return FromInstrEnd(SY{0}.Clts());
        case L_ICEBP:
            FillFlags();
            // Vector 1 with the IOPL check turned off, unlike O_INT, which leaves it on.
            CPU_Interrupt(1, CPU_INT_SOFTWARE | CPU_INT_NOIOPLCHECK, P::NextEIP());
            return FullEnd::Transfer;
        case L_RDTSC: return FromInstrEnd(SY{0}.Rdtsc());
        default: return Invalid();
    }
    return FullEnd::Normal;
}

// Out of line: inlined, the eight operations and the multiplies make Operate too large to fold
// into the loop.
template <class T> __attribute__((noinline)) uint32_t AluOperands(uint32_t alu, uint32_t a, uint32_t b) {
    // The width is fixed by the template and the operation chosen at run time. Casting the slots
    // to T discards sign extension or leftover upper bits beyond the operand.
    return AluComputeDyn<T>(alu, static_cast<T>(a), static_cast<T>(b));
}
template <class T> __attribute__((noinline)) void MulOperand(uint32_t v) { MD::Mul<T>(static_cast<T>(v)); }
template <class T> __attribute__((noinline)) void IMul1Operand(uint32_t v) { MD::IMul1<T>(static_cast<T>(v)); }
template <class T> __attribute__((noinline)) uint32_t IMulOperands(uint32_t a, uint32_t b) {
    return MD::IMulN<T>(static_cast<T>(a), static_cast<T>(b));
}

// A port number is 16 bits, so the upper half of the operand slot is dropped.
template <class T> FullEnd PortIn(uint32_t port) { return FromInstrEnd(SY{0}.template In<T>(port & 0xFFFF)); }
template <class T> FullEnd PortOut(uint32_t port) { return FromInstrEnd(SY{0}.template Out<T>(port & 0xFFFF)); }

// The operation stage; Normal lets the save stage run.
FullEnd Operate(FullDecodeState &s, int32_t &callback) {
    const uint32_t op = s.entry.op;
    // Eight operations with three widths each, numbered in sequence: the quotient is the operation
    // and the remainder the width. O_ADD8 + 7 gives operation 2 on words. The order of the
    // enumeration must not change without this arithmetic.
    if (op >= O_ADD8 && op <= O_ADD8 + 23) {
        const uint32_t alu = (op - O_ADD8) / 3;
        switch ((op - O_ADD8) % 3) {
            case 0: s.op1 = AluOperands<uint8_t>(alu, s.op1, s.op2); break;
            case 1: s.op1 = AluOperands<W>(alu, s.op1, s.op2); break;
            default: s.op1 = AluOperands<D>(alu, s.op1, s.op2); break;
        }
        return FullEnd::Normal;
    }
    // Seven operations by three widths, laid out the same way. For n = 10 the quotient 3 selects
    // ROL, code 0, and the remainder 1 the word form.
    if (op >= O_SHL8 && op < O_NEG8) {
        // SHL SHR SAR, then ROL ROR RCL RCR: the reg-field code of each.
        static const uint8_t kKind[7] = {4, 5, 7, 0, 1, 2, 3};
        const uint32_t n = op - O_SHL8;
        const uint32_t kind = kKind[n / 3];
        switch (n % 3) {
            case 0: ShiftOp<uint8_t>(s, kind); break;
            case 1: ShiftOp<W>(s, kind); break;
            default: ShiftOp<D>(s, kind); break;
        }
        return FullEnd::Normal;
    }
    if (op >= O_COND && op < O_COND + 16) {
        // Only records the outcome. The save stage uses it, either as the 0 or 1 of a
        // set-on-condition or to decide whether a jump is taken.
        s.cond = LAZY_Condition(op - O_COND);
        return FullEnd::Normal;
    }
    // The load stage has consumed the operands by now, so this is the return address to push for
    // calls and interrupts.
    const uint32_t next = P::NextEIP();
    switch (op) {
        case O_NONE: break;
        case O_INC8: s.op1 = IncValue<uint8_t>(static_cast<uint8_t>(s.op1)); break;
        case O_INC8 + 1: s.op1 = IncValue<W>(static_cast<W>(s.op1)); break;
        case O_INC8 + 2: s.op1 = IncValue<D>(s.op1); break;
        case O_DEC8: s.op1 = DecValue<uint8_t>(static_cast<uint8_t>(s.op1)); break;
        case O_DEC8 + 1: s.op1 = DecValue<W>(static_cast<W>(s.op1)); break;
        case O_DEC8 + 2: s.op1 = DecValue<D>(s.op1); break;
        case O_TEST8: TestValues<uint8_t>(static_cast<uint8_t>(s.op1), static_cast<uint8_t>(s.op2)); break;
        case O_TEST8 + 1: TestValues<W>(static_cast<W>(s.op1), static_cast<W>(s.op2)); break;
        case O_TEST8 + 2: TestValues<D>(s.op1, s.op2); break;
        case O_NEG8: s.op1 = NegValue<uint8_t>(static_cast<uint8_t>(s.op1)); break;
        case O_NEG8 + 1: s.op1 = NegValue<W>(static_cast<W>(s.op1)); break;
        case O_NEG8 + 2: s.op1 = NegValue<D>(s.op1); break;
        // AX takes the loaded value and the old AX goes into op1, from where the save stage puts
        // it into the other register.
        case O_XCHGAXw: {
            const uint32_t t = s.op1;
            s.op1 = reg_ax;
            reg_ax = static_cast<W>(t);
            break;
        }
        case O_XCHGAXd: {
            const uint32_t t = s.op1;
            s.op1 = reg_eax;
            reg_eax = t;
            break;
        }
        case O_IMULw: s.op1 = IMulOperands<W>(s.op1, s.op2); break;
        case O_IMULd: s.op1 = IMulOperands<D>(s.op1, s.op2); break;
        case O_CALLNw: PushT<P, W>(static_cast<W>(next)); break;  // EIP stays for a push that faults
        case O_CALLNd: PushT<P, D>(next); break;
        case O_CALLFw:
        case O_CALLFd:
            FillFlags();
            // op2 is the selector and op1 the offset, as loaded by both the immediate and the
            // memory form. CPU_CALL sets CS:EIP, hence Transfer and no save stage.
            CPU_CALL(op == O_CALLFd, s.op2, s.op1, next);
            return FullEnd::Transfer;
        case O_JMPFw:
        case O_JMPFd:
            FillFlags();
            CPU_JMP(op == O_JMPFd, s.op2, s.op1, next);
            return FullEnd::Transfer;
        case O_MOV_MoffsAL: P::Write<uint8_t>(s.ea, reg_al); break;
        case O_MOV_ALMoffs: reg_al = P::Read<uint8_t>(s.ea); break;
        case O_MOV_MoffsAX: P::Write<W>(s.ea, reg_ax); break;
        case O_MOV_AXMoffs: reg_ax = P::Read<W>(s.ea); break;
        case O_MOV_MoffsEAX: P::Write<D>(s.ea, reg_eax); break;
        case O_MOV_EAXMoffs: reg_eax = P::Read<D>(s.ea); break;
        case O_INT:
            // INT3 and INTO too: each is checked against IOPL in virtual-8086 mode.
            FillFlags();
            CPU_Interrupt(s.op1 & 0xFF, CPU_INT_SOFTWARE, next);
            return FullEnd::Transfer;
        // These five only name the segment register. The S_LSEG save loads it from op2 and then
        // puts the offset in op1 into the general register.
        case O_LDS: s.seg = ds; break;
        case O_LES: s.seg = es; break;
        case O_LFS: s.seg = fs; break;
        case O_LGS: s.seg = gs; break;
        case O_LSS: s.seg = ss; break;
        case O_LOOP:
        case O_LOOPE:
        case O_LOOPNE:
        case O_JCXZ: {
            const bool a32 = (s.core.prefix_bits & PREFIX_ADDR32) != 0;
            if (op == O_JCXZ) {
                // The address size, not the operand size, decides between CX and ECX. The count is
                // tested without being changed, unlike in the loop instructions below.
                s.cond = (reg_ecx & AddrMaskTable[a32]) == 0;
                break;
            }
            // The count is stepped even when the ZF condition then stops the loop, so this call
            // must come before the test of ZF and must not be short-circuited by it.
            const bool nonzero = CPU_LoopCountStep(a32);
            if (op == O_LOOP)
                s.cond = nonzero;
            else if (op == O_LOOPE)
                s.cond = nonzero && get_ZF();
            else
                s.cond = nonzero && !get_ZF();
            break;
        }
        case O_INb: return PortIn<uint8_t>(s.op1);
        case O_INw: return PortIn<W>(s.op1);
        case O_INd: return PortIn<D>(s.op1);
        case O_OUTb: return PortOut<uint8_t>(s.op1);
        case O_OUTw: return PortOut<W>(s.op1);
        case O_OUTd: return PortOut<D>(s.op1);
        // Also flips the bits above a narrow operand, which does no harm because the store
        // narrows: a byte 0Fh becomes FFFFFFF0h in the slot and is saved as F0h.
        case O_NOT: s.op1 = ~s.op1; break;
        case O_AAM:
            if (!MD::Aam(static_cast<uint8_t>(s.op1))) {
                CPU_Exception(EXCEPTION_DE, 0);
                return FullEnd::Transfer;
            }
            break;
        case O_AAD: MD::Aad(static_cast<uint8_t>(s.op1)); break;
        case O_MULb: MulOperand<uint8_t>(s.op1); break;
        case O_MULw: MulOperand<W>(s.op1); break;
        case O_MULd: MulOperand<D>(s.op1); break;
        case O_IMULb: IMul1Operand<uint8_t>(s.op1); break;
        case O_IMUL1w: IMul1Operand<W>(s.op1); break;
        case O_IMUL1d: IMul1Operand<D>(s.op1); break;
        case O_DIVb:
        case O_DIVw:
        case O_DIVd:
        case O_IDIVb:
        case O_IDIVw:
        case O_IDIVd: {
            // Relies on the three DIV codes being followed directly by the three IDIV codes.
            // O_IDIVw is 4 above O_DIVb, so it is signed and 4 % 3 = 1 selects the word form.
            const bool sign = op >= O_IDIVb;
            const uint32_t width = (op - O_DIVb) % 3;
            const bool ok = width == 0 ? Divide<uint8_t>(s.op1, sign)
                                       : (width == 1 ? Divide<W>(s.op1, sign) : Divide<D>(s.op1, sign));
            if (!ok) {
                CPU_Exception(EXCEPTION_DE, 0);
                return FullEnd::Transfer;
            }
            break;
        }
        case O_CALLBACK:
            FillFlags();
            // FullRun returns the number at once without touching EIP, so it must already point
            // behind the callback instruction when the host handler runs; a handler that inspects
            // or changes EIP works from there.
            reg_eip = next;
            callback = static_cast<int32_t>(s.op1 & 0xFFFF);
            return FullEnd::Callback;
        // The operand carries the untouched ModR/M byte, unlike in ShiftOp, because the reg field
        // names a register here and not an operation. The count is taken modulo 32.
        case O_SHLDw: SH{0}.DoubleShiftBy<W, true>(SlotOperand<W>{s.modrm, &s.op1}, s.count & 0x1F); break;
        case O_SHLDd: SH{0}.DoubleShiftBy<D, true>(SlotOperand<D>{s.modrm, &s.op1}, s.count & 0x1F); break;
        case O_SHRDw: SH{0}.DoubleShiftBy<W, false>(SlotOperand<W>{s.modrm, &s.op1}, s.count & 0x1F); break;
        case O_SHRDd: SH{0}.DoubleShiftBy<D, false>(SlotOperand<D>{s.modrm, &s.op1}, s.count & 0x1F); break;
        case O_BTw:
        case O_BTSw:
        case O_BTRw:
        case O_BTCw: {
            FillFlags();
            W word = static_cast<W>(s.op1);
            // The distance from O_BTw, 0 to 3, selects test, set, reset or complement. A copy is
            // changed and put back into op1, so memory is written only by the save stage.
            SH{0}.BitApply<W>(word, s.op2 & 15, op - O_BTw);
            s.op1 = word;
            break;
        }
        case O_BTd:
        case O_BTSd:
        case O_BTRd:
        case O_BTCd: {
            FillFlags();
            D word = s.op1;
            SH{0}.BitApply<D>(word, s.op2 & 31, op - O_BTd);
            s.op1 = word;
            break;
        }
        case O_FPU: {
            using RegForm = void (*)(uint32_t);
            using MemForm = void (*)(uint32_t, uint32_t);
            static const RegForm kReg[8] = {FPU_ESC0_Normal, FPU_ESC1_Normal, FPU_ESC2_Normal, FPU_ESC3_Normal,
                                            FPU_ESC4_Normal, FPU_ESC5_Normal, FPU_ESC6_Normal, FPU_ESC7_Normal};
            static const MemForm kMem[8] = {FPU_ESC0_EA, FPU_ESC1_EA, FPU_ESC2_EA, FPU_ESC3_EA,
                                            FPU_ESC4_EA, FPU_ESC5_EA, FPU_ESC6_EA, FPU_ESC7_EA};
            // For FPU entries the save byte is not a save kind but the escape number, 0 to 7,
            // which picks the handler from the two tables.
            const uint32_t n = s.entry.save & 7;
            if (s.modrm >= 0xC0)
                kReg[n](s.modrm);
            else {
                // Lives exactly as long as the memory-form call, the one that is given a guest
                // address; register forms do without it.
                const CPU_FpuUndo undo;
                kMem[n](s.modrm, s.ea);
            }
            // Must be cleared before Save runs, which would otherwise take the escape number for a
            // store and write op1 somewhere.
            s.entry.save = S_NONE;  // the save byte named the escape
            break;
        }
        default: return Invalid();
    }
    return FullEnd::Normal;
}

FullEnd Save(FullDecodeState &s) {
    const uint32_t next = P::NextEIP();
    switch (s.entry.save) {
        case S_NONE: break;
        case S_COND_Eb: SaveE<uint8_t>(s, s.cond ? 1 : 0); break;
        case S_Eb: SaveE<uint8_t>(s, s.op1); break;
        case S_Gb: RegG<uint8_t>(s.modrm) = static_cast<uint8_t>(s.op1); break;
        case S_EbGb:
            // The memory write comes first: if it faults, the register still has its old value and
            // the instruction can be restarted. With operands loaded as M_GbEb these two stores
            // amount to an exchange.
            SaveE<uint8_t>(s, s.op1);
            RegG<uint8_t>(s.modrm) = static_cast<uint8_t>(s.op2);
            break;
        case S_Ew: SaveE<W>(s, s.op1); break;
        case S_Gw: RegG<W>(s.modrm) = static_cast<W>(s.op1); break;
        case S_EwGw:
            SaveE<W>(s, s.op1);
            RegG<W>(s.modrm) = static_cast<W>(s.op2);
            break;
        case S_Ed: SaveE<D>(s, s.op1); break;
        case S_Gd: RegG<D>(s.modrm) = s.op1; break;
        case S_EdGd:
            SaveE<D>(s, s.op1);
            RegG<D>(s.modrm) = s.op2;
            break;
        case S_EwSreg:
            // The register form writes all 32 bits, with the selector zero-extended, while the
            // memory form writes just 16 bits whatever the operand size.
            if (s.modrm >= 0xC0)
                RegE<D>(s.modrm) = s.op1;
            else
                P::Write<W>(s.ea, static_cast<W>(s.op1));
            break;
        case S_REGb: RegOf<uint8_t>(s.entry.extra) = static_cast<uint8_t>(s.op1); break;
        case S_REGw: RegOf<W>(s.entry.extra) = static_cast<W>(s.op1); break;
        case S_REGd: RegOf<D>(s.entry.extra) = s.op1; break;
        case S_PUSHw: PushT<P, W>(static_cast<W>(s.op1)); break;
        case S_PUSHd: PushT<P, D>(s.op1); break;
        case S_SREG: {
            // No extra cycle after MOV SS here: the slice may end between it and the next one.
            const uint32_t r = (s.modrm >> 3) & 7;
            // CS cannot be loaded by a move, and reg values above GS name no segment register;
            // both are invalid opcodes.
            if (r == cs || r > gs) return Invalid();
            if (CPU_SetSegGeneral(static_cast<SegNames>(r), s.op1 & 0xFFFF)) return Pending();
            break;
        }
        case S_LSEGw:
        case S_LSEGd:
            // The segment goes first because its load can fault; the general register then keeps
            // its old value. It may also be the base register of the operand, which a restart
            // needs unchanged.
            if (CPU_SetSegGeneral(s.seg, s.op2 & 0xFFFF)) return Pending();
            if (s.entry.save == S_LSEGw)
                RegG<W>(s.modrm) = static_cast<W>(s.op1);
            else
                RegG<D>(s.modrm) = s.op1;
            break;
        // A jump not taken ends as Normal and FullRun steps to the next instruction. A taken one
        // wraps within 64 KB: from FFF0h, a displacement of 20h leads to 0010h.
        case S_IP16_COND:
            if (!s.cond) break;
            /* fall through */
        case S_IP16: reg_eip = (next + s.op1) & 0xFFFF; return FullEnd::Transfer;
        case S_IP32_COND:
            if (!s.cond) break;
            /* fall through */
        case S_IP32: reg_eip = next + s.op1; return FullEnd::Transfer;
        // An absolute target, where the two relative kinds above add op1 to the next EIP.
        case S_EIP: reg_eip = s.op1; return FullEnd::Transfer;
        case S_EIP_Iw: {
            const uint32_t bytes = P::Fetchw();
            reg_eip = s.op1;
            reg_esp += bytes;
            return FullEnd::Transfer;
        }
        default: return Invalid();
    }
    return FullEnd::Normal;
}

// One instruction from CS:EIP, its prefixes included.
FullEnd Execute(FullDecodeState &s, int32_t &callback) {
    // The code segment's default size. Size prefixes select the opposite of it, so it stays fixed
    // while prefixes are decoded.
    const bool big = cpu.code.big;
    s.core.fetch_address = SegPhys(cs) + reg_eip;
    s.core.ds_base = SegPhys(ds);
    s.core.ss_base = SegPhys(ss);
    s.core.ds_segment = ds;
    s.core.prefix_bits = big ? static_cast<uint32_t>(PREFIX_ADDR32) : 0;
    s.core.ea_table = EAHalf<P>(big ? 1 : 0);
    s.core.opcode_base = 0;
    s.overridden = false;
    s.index = big ? 0x200 : 0x000;
    for (;;) {
        // Replaces the opcode byte and keeps the size and page bits. With 32-bit operands, 0F
        // followed by AF ends at index 3AFh.
        s.index = (s.index & 0x300) | P::Fetchb();
        s.entry = OpCodeTable[s.index];
        switch (s.entry.load) {
            case L_PRE_SEG: {
                const SegNames seg = static_cast<SegNames>(s.entry.extra);
                s.overridden = true;
                // An override replaces both bases, so it also applies to addresses formed with BP
                // or ESP, which use the stack segment by default.
                s.core.ds_base = SegPhys(seg);
                s.core.ss_base = s.core.ds_base;
                s.core.ds_segment = seg;
                continue;
            }
            case L_PRE_0F: s.index |= 0x100; continue;
            // Set from the code size rather than toggled, so a repeated prefix has the same effect
            // as a single one.
            case L_PRE_OPSIZE: s.index = big ? 0x000 : 0x200; continue;
            case L_PRE_ADDRSIZE: {
                // Also derived from the code size, so repeats do not cancel out. The value is
                // merged directly into prefix_bits, which requires PREFIX_ADDR32 to be bit 0.
                const uint32_t a32 = big ? 0 : 1;
                s.core.prefix_bits = (s.core.prefix_bits & ~PREFIX_ADDR32) | a32;
                s.core.ea_table = EAHalf<P>(a32);
                continue;
            }
            case L_LOCK: {
                // A prefix, checked against the bytes after it without taking them.
                const uint32_t at = s.core.fetch_address;
                const bool lockable = LockableAhead([]() -> uint32_t { return P::Fetchb(); });
                // The look-ahead fetched through the normal path and moved the pointer; putting it
                // back lets the loop decode those bytes properly.
                s.core.fetch_address = at;
                if (!lockable) return Invalid();
                continue;
            }
            case L_PRE_REPZ:
            case L_PRE_REPNZ:
                // When both repeat prefixes are present, the last one decides whether the loop
                // continues on zero or on nonzero.
                s.core.prefix_bits |= PREFIX_REP;
                s.core.repeat_on_zero = s.entry.load == L_PRE_REPZ;
                continue;
            default: break;
        }
        break;
    }
    s.core.opcode_base = s.index & 0x300;

    FullEnd end = FullEnd::Normal;
    switch (s.entry.load) {
        case L_MODRM:
        case L_POPw_MODRM:
        case L_POPd_MODRM: {
            // The pop precedes the address calculation because an address based on ESP must use
            // the raised value: with ESP at 1000h, a 32-bit POP to [ESP] reads from 1000h and
            // writes to 1004h.
            if (s.entry.load == L_POPw_MODRM) s.op1 = PopT<P, W>();
            if (s.entry.load == L_POPd_MODRM) s.op1 = PopT<P, D>();
            s.modrm = P::Fetchb();
            if (s.modrm < 0xC0) {
                if (s.entry.extra == M_LEA) {
                    const uint32_t ds_base = s.core.ds_base, ss_base = s.core.ss_base;
                    // With both bases at zero the address functions return the bare offset, which
                    // is what LEA stores. The real bases are restored right after.
                    s.core.ds_base = s.core.ss_base = 0;
                    s.ea = static_cast<const P::EAFunction *>(s.core.ea_table)[s.modrm](s.core.fetch_address);
                    s.core.ds_base = ds_base;
                    s.core.ss_base = ss_base;
                } else {
                    s.ea = static_cast<const P::EAFunction *>(s.core.ea_table)[s.modrm](s.core.fetch_address);
                }
            }
            if (!LoadOperands(s, s.entry.extra, end)) return end;
            break;
        }
        case L_BODY: return Body(s);
        case L_Ib: s.op1 = P::Fetchb(); break;
        case L_Iw: s.op1 = P::Fetchw(); break;
        case L_Id:
        case L_Ids: s.op1 = P::Fetchd(); break;
        case L_Ibs: s.op1 = SignByte(P::Fetchb()); break;
        case L_Iws: s.op1 = SignWord(P::Fetchw()); break;
        case L_FARw:
            s.op1 = P::Fetchw();
            s.op2 = P::Fetchw();
            break;
        case L_FARd:
            s.op1 = P::Fetchd();
            s.op2 = P::Fetchw();
            break;
        case L_MOFFS:
            // The width of the offset in the instruction follows the address size; the operand
            // size only affects the data moved.
            s.ea = s.core.ds_base + ((s.core.prefix_bits & PREFIX_ADDR32) ? P::Fetchd() : P::Fetchw());
            break;
        case L_REGb: s.op1 = RegOf<uint8_t>(s.entry.extra); break;
        case L_REGw: s.op1 = RegOf<W>(s.entry.extra); break;
        case L_REGd: s.op1 = RegOf<D>(s.entry.extra); break;
        case L_REGbIb:
            s.op1 = RegOf<uint8_t>(s.entry.extra);
            s.op2 = P::Fetchb();
            break;
        case L_REGwIw:
            s.op1 = RegOf<W>(s.entry.extra);
            s.op2 = P::Fetchw();
            break;
        case L_REGdId:
            s.op1 = RegOf<D>(s.entry.extra);
            s.op2 = P::Fetchd();
            break;
        case L_POPw: s.op1 = PopT<P, W>(); break;
        case L_POPd: s.op1 = PopT<P, D>(); break;
        case L_SEG: s.op1 = Segs.val[s.entry.extra]; break;
        case L_INTO:
            // With OF clear the instruction does nothing. Otherwise vector 4 goes into op1 and is
            // raised like any other software interrupt.
            if (!get_OF()) return FullEnd::Normal;
            s.op1 = 4;
            break;
        case L_CONST: s.op1 = s.entry.extra; break;
        case L_STRING: {
            const uint32_t kind = s.entry.op;
            // The kinds up to STRING_OP_INSD are the port transfers, in groups of byte, word and
            // dword. Access to the port in DX is checked once for the full width before the first
            // element moves.
            if (kind <= STRING_OP_INSD) {
                static const uint8_t kWidth[3] = {1, 2, 4};
                if (CPU_IO_Exception(reg_dx, kWidth[kind % 3])) return Pending();
            }
            RunString(kind);
            return FullEnd::Normal;
        }
        default:
            // Depends on the enumeration keeping the whole-instruction kinds together between
            // L_IRETw and L_END.
            if (s.entry.load >= L_IRETw && s.entry.load < L_END) return WholeInstruction(s);
            return Invalid();
    }
    // The operation stage records the flags before the save stage writes a memory operand: a
    // write that faults puts them back, so that the restart (of ADC, SBB, RCL, RCR above all)
    // takes the carry it started with.
    if (s.modrm >= 0xC0 || s.entry.save < S_Eb || s.entry.save > S_EdGd) {
        // No snapshot is kept for a register operand or a save kind outside S_Eb to S_EdGd. A new
        // kind that stores to memory after a flag-changing operation therefore has to be numbered
        // inside that range.
        end = Operate(s, callback);
        if (end != FullEnd::Normal) return end;
        return Save(s);
    }
    // The flags live in two places, the lazy record and reg_flags, and an operation may change
    // either, so both are copied.
    const LazyFlagRecord lazy = lflags;
    const uint32_t flags = reg_flags;
    end = Operate(s, callback);
    if (end != FullEnd::Normal) return end;
    try {
        return Save(s);
    } catch (const CPU_GuestFault &) {
        lflags = lazy;
        reg_flags = flags;
        // POP Ev popped in the load stage: the restart pops again, from where ESP was.
        if (s.entry.load == L_POPw_MODRM || s.entry.load == L_POPd_MODRM) {
            const uint32_t n = s.entry.load == L_POPw_MODRM ? 2 : 4;
            // Example: a dword pop moved ESP from 1000h to 1004h, so 4 is taken off again. The
            // stack mask goes along so that the move follows the stack's address size.
            reg_esp = StackMoved(reg_esp, reg_esp - n, cpu_hot.stack_mask);
        }
        // Passed on to CPU_RunCatchingFaults, which delivers it. EIP has not been advanced, so it
        // still points at the first prefix of this instruction.
        throw;
    }
}

}  // namespace

namespace {

int32_t FullRun() {
    FullDecodeState s{};
    ActiveFrame frame(&s);
    s.core.repeat_on_zero = false;
    for (;;) {
        // Each instruction costs one cycle, taken before it runs: with CPU_Cycles at 3, three
        // instructions execute and the fourth pass returns with the counter at -1.
        if (--CPU_Cycles < 0) {  // old <= 0, in one flag-setting decrement
            FillFlags();
            return 0;
        }
        int32_t callback = 0;
        switch (Execute(s, callback)) {
            // EIP moves only here, after a completed instruction; that is what lets a fault in any
            // earlier stage restart it from the beginning.
            case FullEnd::Normal: reg_eip = P::NextEIP(); break;
            case FullEnd::Transfer: break;
            case FullEnd::Return0: FillFlags(); return 0;
            // Flags were folded and EIP advanced by the O_CALLBACK case, so there is nothing left
            // to settle before returning the number.
            case FullEnd::Callback: return callback;
        }
    }
}

}  // namespace

// A fault that abandons an instruction is delivered and the loop starts again at the handler.
int32_t CPU_Core_Full_Run() { return CPU_RunCatchingFaults(FullRun); }

// Nothing to prepare: the decode state is built anew on the stack by each FullRun.
void CPU_Core_Full_Init() {}
