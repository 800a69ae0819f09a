// The interpreter loop shared by the switch-driven cores: slice test, prefixes and one dispatch
// over the 1024 opcode indexes (0x000 one-byte 16-bit, 0x100 0F page 16-bit, 0x200 one-byte
// 32-bit, 0x300 0F page 32-bit). How bytes are fetched and data reached comes from the policy P
// (see instructions.h); every instruction body lives once, in the family headers.
#pragma once

#include "cpu/ea.h"
#include "cpu/instructions.h"
#include "cpu/instructions_alu.h"
#include "cpu/instructions_control.h"
#include "cpu/instructions_move.h"
#include "cpu/instructions_muldiv.h"
#include "cpu/instructions_shift.h"
#include "cpu/instructions_system.h"
#include "cpu/string_ops.h"
#include "machine/support.h"

template <class P> struct CoreExec {
    using W = uint16_t;
    using D = uint32_t;
    using ALU = AluInstr<P>;
    using SH = ShiftInstr<P>;
    using MD = MulDivInstr<P>;
    using MV = MoveInstr<P>;
    using CT = ControlInstr<P>;
    using SY = SystemInstr<P>;
    using STR = StringOps<P>;

    static void SegPrefix(SegNames seg) {
        NormalDecodeState &st = P::st();
        st.ds_base = SegPhys(seg);
        st.ss_base = st.ds_base;
        st.ds_segment = seg;
    }
    static void SetAddressSize(uint32_t a32) {
        NormalDecodeState &st = P::st();
        st.prefix_bits = (st.prefix_bits & ~PREFIX_ADDR32) | a32;
        st.ea_table = P::EATable + 256 * a32;
    }

    template <class T> CORE_INLINE static InstrEnd Group3() {
        EOperand<P, T> e(P::Fetchb());
        switch ((e.rm >> 3) & 7) {
            case 0:
            case 1: {
                const T imm = FetchImm<P, T>();
                TestValues<T>(e.Get(), imm);
                return InstrEnd::Normal;
            }
            case 2: e.Set(static_cast<T>(~e.Get())); return InstrEnd::Normal;
            case 3: e.Set(NegValue<T>(e.Get())); return InstrEnd::Normal;
            case 4: MD::template Mul<T>(e.Get()); return InstrEnd::Normal;
            case 5: MD::template IMul1<T>(e.Get()); return InstrEnd::Normal;
            case 6:
                if (MD::template Div<T>(e.Get())) return InstrEnd::Normal;
                break;
            default:
                if (MD::template IDiv<T>(e.Get())) return InstrEnd::Normal;
                break;
        }
        CPU_Exception(EXCEPTION_DE, 0);
        return InstrEnd::Fault;
    }
    template <class T> static void IMulGEI(bool imm8) {
        const uint32_t rm = P::Fetchb();
        const T src = rm >= 0xC0 ? RegE<T>(rm) : P::template Read<T>(GetEA<P>(rm));
        const T imm = imm8 ? static_cast<T>(static_cast<int8_t>(P::Fetchb())) : FetchImm<P, T>();
        RegG<T>(rm) = MD::template IMulN<T>(src, imm);
    }
    template <class T> static void IMulGE() {
        const uint32_t rm = P::Fetchb();
        const T src = rm >= 0xC0 ? RegE<T>(rm) : P::template Read<T>(GetEA<P>(rm));
        RegG<T>(rm) = MD::template IMulN<T>(RegG<T>(rm), src);
    }
    template <class T> static InstrEnd StringIO(uint32_t kind, uint32_t width) {
        if (CPU_IO_Exception(reg_dx, width)) {
            RaisePendingException();
            return InstrEnd::Fault;
        }
        STR::DoString(kind);
        return InstrEnd::Normal;
    }

    static int32_t Run() {
        NormalDecodeState &st = P::st();
        // The code size changes only through far transfers, interrupts and exceptions, so the
        // decode defaults it implies are taken again only after those.
        uint32_t default_base = 0, default_bits = 0, opcode_base = 0;
        const EAFunction *default_ea = P::EATable;
        auto take_code_size = [&]() {
            default_base = cpu.code.big ? 0x200 : 0x000;
            default_bits = cpu.code.big ? static_cast<uint32_t>(PREFIX_ADDR32) : 0;
            default_ea = P::EATable + (cpu.code.big ? 256 : 0);
        };
        take_code_size();
        P::EnterRun();
        // After an instruction without prefixes that changed no segment base the decode state
        // of the next one is already in place: the fetch position runs on, and only prefixes,
        // segment loads, jumps, transfers and faults make it be rebuilt.
        bool rebuild = true;
        for (;;) {
            if (--CPU_Cycles < 0) {  // the same test as old <= 0, in one flag-setting decrement
                FillFlags();
                return 0;
            }
            P::BeginInstruction();
            if (rebuild) {
                P::StartInstruction();
                st.ds_base = SegPhys(ds);
                st.ss_base = SegPhys(ss);
                st.ds_segment = ds;
                opcode_base = default_base;
                st.prefix_bits = default_bits;
                st.ea_table = default_ea;
                rebuild = false;
            }
            InstrEnd end = InstrEnd::Normal;
        next_opcode:
            const uint32_t index = opcode_base + P::Fetchb();
            P::OnOpcode(index);
            switch (index) {
#define B(op) case 0x000 + (op): case 0x200 + (op)
#define OW(op) case 0x000 + (op)
#define OD(op) case 0x200 + (op)
#define XB(op) case 0x100 + (op): case 0x300 + (op)
#define XW(op) case 0x100 + (op)
#define XD(op) case 0x300 + (op)
#define ALU_ROW(base, opn)                                                                    \
    B(base + 0) : ALU::template EG<opn, uint8_t>(); break;                                     \
    OW(base + 1) : ALU::template EG<opn, W>(); break;                                           \
    OD(base + 1) : ALU::template EG<opn, D>(); break;                                           \
    B(base + 2) : ALU::template GE<opn, uint8_t>(); break;                                     \
    OW(base + 3) : ALU::template GE<opn, W>(); break;                                           \
    OD(base + 3) : ALU::template GE<opn, D>(); break;                                           \
    B(base + 4) : ALU::template AccImm<opn, uint8_t>(); break;                                 \
    OW(base + 5) : ALU::template AccImm<opn, W>(); break;                                       \
    OD(base + 5) : ALU::template AccImm<opn, D>(); break;

                // Arithmetic and logic.
                ALU_ROW(0x00, ALU_ADD)
                ALU_ROW(0x08, ALU_OR)
                ALU_ROW(0x10, ALU_ADC)
                ALU_ROW(0x18, ALU_SBB)
                ALU_ROW(0x20, ALU_AND)
                ALU_ROW(0x28, ALU_SUB)
                ALU_ROW(0x30, ALU_XOR)
                ALU_ROW(0x38, ALU_CMP)
#undef ALU_ROW
                OW(0x40): OW(0x41): OW(0x42): OW(0x43): OW(0x44): OW(0x45): OW(0x46): OW(0x47):
                    ALU::template IncReg<W>(index & 7); break;
                OD(0x40): OD(0x41): OD(0x42): OD(0x43): OD(0x44): OD(0x45): OD(0x46): OD(0x47):
                    ALU::template IncReg<D>(index & 7); break;
                OW(0x48): OW(0x49): OW(0x4A): OW(0x4B): OW(0x4C): OW(0x4D): OW(0x4E): OW(0x4F):
                    ALU::template DecReg<W>(index & 7); break;
                OD(0x48): OD(0x49): OD(0x4A): OD(0x4B): OD(0x4C): OD(0x4D): OD(0x4E): OD(0x4F):
                    ALU::template DecReg<D>(index & 7); break;
                B(0x80): B(0x82): ALU::template Group1<uint8_t, false>(); break;
                OW(0x81): ALU::template Group1<W, false>(); break;
                OD(0x81): ALU::template Group1<D, false>(); break;
                OW(0x83): ALU::template Group1<W, true>(); break;
                OD(0x83): ALU::template Group1<D, true>(); break;
                B(0x84): ALU::template TestEG<uint8_t>(); break;
                OW(0x85): ALU::template TestEG<W>(); break;
                OD(0x85): ALU::template TestEG<D>(); break;
                B(0xA8): ALU::template TestAccImm<uint8_t>(); break;
                OW(0xA9): ALU::template TestAccImm<W>(); break;
                OD(0xA9): ALU::template TestAccImm<D>(); break;
                B(0xF6): end = Group3<uint8_t>(); break;
                OW(0xF7): end = Group3<W>(); break;
                OD(0xF7): end = Group3<D>(); break;
                B(0xFE): {
                    const uint32_t rm = P::Fetchb();
                    const uint32_t op = (rm >> 3) & 7;
                    if (op == 7) {
                        // Callback instruction: FE /7 and a 16-bit number for the run loop.
                        const uint32_t number = P::Fetchw();
                        FillFlags();
                        reg_eip = P::NextEIP();
                        return static_cast<int32_t>(number);
                    }
                    if (op > 1) E_Exit("Illegal GRP4 Call %d", static_cast<int>(op));
                    EOperand<P, uint8_t> e(rm);
                    e.Set(op == 0 ? IncValue<uint8_t>(e.Get()) : DecValue<uint8_t>(e.Get()));
                    break;
                }

                // Shifts, rotates and bits.
                B(0xC0): SH::template Group2Imm<uint8_t>(); break;
                OW(0xC1): SH::template Group2Imm<W>(); break;
                OD(0xC1): SH::template Group2Imm<D>(); break;
                B(0xD0): SH::template Group2One<uint8_t>(); break;
                OW(0xD1): SH::template Group2One<W>(); break;
                OD(0xD1): SH::template Group2One<D>(); break;
                B(0xD2): SH::template Group2CL<uint8_t>(); break;
                OW(0xD3): SH::template Group2CL<W>(); break;
                OD(0xD3): SH::template Group2CL<D>(); break;
                XW(0xA4): SH::template DoubleShift<W, true, true>(); break;
                XD(0xA4): SH::template DoubleShift<D, true, true>(); break;
                XW(0xA5): SH::template DoubleShift<W, true, false>(); break;
                XD(0xA5): SH::template DoubleShift<D, true, false>(); break;
                XW(0xAC): SH::template DoubleShift<W, false, true>(); break;
                XD(0xAC): SH::template DoubleShift<D, false, true>(); break;
                XW(0xAD): SH::template DoubleShift<W, false, false>(); break;
                XD(0xAD): SH::template DoubleShift<D, false, false>(); break;
                XW(0xA3): SH::template BitReg<W>(0); break;
                XD(0xA3): SH::template BitReg<D>(0); break;
                XW(0xAB): SH::template BitReg<W>(1); break;
                XD(0xAB): SH::template BitReg<D>(1); break;
                XW(0xB3): SH::template BitReg<W>(2); break;
                XD(0xB3): SH::template BitReg<D>(2); break;
                XW(0xBB): SH::template BitReg<W>(3); break;
                XD(0xBB): SH::template BitReg<D>(3); break;
                XW(0xBA): SH::template BitImmGroup<W>(); break;
                XD(0xBA): SH::template BitImmGroup<D>(); break;
                XW(0xBC): SH::template BitScan<W, true>(); break;
                XD(0xBC): SH::template BitScan<D, true>(); break;
                XW(0xBD): SH::template BitScan<W, false>(); break;
                XD(0xBD): SH::template BitScan<D, false>(); break;

                // Multiply, divide, decimal adjust.
                B(0x27): MD::Daa(); break;
                B(0x2F): MD::Das(); break;
                B(0x37): MD::Aaa(); break;
                B(0x3F): MD::Aas(); break;
                OW(0x69): IMulGEI<W>(false); break;
                OD(0x69): IMulGEI<D>(false); break;
                OW(0x6B): IMulGEI<W>(true); break;
                OD(0x6B): IMulGEI<D>(true); break;
                XW(0xAF): IMulGE<W>(); break;
                XD(0xAF): IMulGE<D>(); break;
                B(0xD4):
                    if (!MD::Aam(P::Fetchb())) {
                        CPU_Exception(EXCEPTION_DE, 0);
                        end = InstrEnd::Fault;
                    }
                    break;
                B(0xD5): MD::Aad(P::Fetchb()); break;
                B(0xD6): MD::Salc(); break;

                // Data movement and stack.
                B(0x88): end = MV::MovEbGb(); break;
                OW(0x89): MV::template MovEG<W>(); break;
                OD(0x89): MV::template MovEG<D>(); break;
                B(0x8A): MV::template MovGE<uint8_t>(); break;
                OW(0x8B): XW(0xB7): XW(0xBF): MV::template MovGE<W>(); break;
                OD(0x8B): MV::template MovGE<D>(); break;
                OW(0x8C): end = MV::template MovEwSreg<W>(); break;
                OD(0x8C): end = MV::template MovEwSreg<D>(); break;
                OW(0x8D): end = MV::template Lea<W>(); break;
                OD(0x8D): end = MV::template Lea<D>(); break;
                B(0x8E): end = MV::MovSregEw(); break;
                OW(0x8F): MV::template PopEv<W>(); break;
                OD(0x8F): MV::template PopEv<D>(); break;
                B(0x86): MV::template XchgEG<uint8_t>(); break;
                OW(0x87): MV::template XchgEG<W>(); break;
                OD(0x87): MV::template XchgEG<D>(); break;
                B(0x90): B(0x9B): break;  // NOP, WAIT
                B(0xF0): break;  // LOCK: an instruction of its own that does nothing
                OW(0x91): OW(0x92): OW(0x93): OW(0x94): OW(0x95): OW(0x96): OW(0x97):
                    MV::template XchgAcc<W>(index & 7); break;
                OD(0x91): OD(0x92): OD(0x93): OD(0x94): OD(0x95): OD(0x96): OD(0x97):
                    MV::template XchgAcc<D>(index & 7); break;
                OW(0x98): MV::template Cbw<W>(); break;
                OD(0x98): MV::template Cbw<D>(); break;
                OW(0x99): MV::template Cwd<W>(); break;
                OD(0x99): MV::template Cwd<D>(); break;
                OW(0x9C): end = MV::template Pushf<W>(); break;
                OD(0x9C): end = MV::template Pushf<D>(); break;
                OW(0x9D): end = MV::template Popf<W>(); break;
                OD(0x9D): end = MV::template Popf<D>(); break;
                B(0x9E): MV::Sahf(); break;
                B(0x9F): MV::Lahf(); break;
                B(0xA0): MV::template MovAccMem<uint8_t>(); break;
                OW(0xA1): MV::template MovAccMem<W>(); break;
                OD(0xA1): MV::template MovAccMem<D>(); break;
                B(0xA2): MV::template MovMemAcc<uint8_t>(); break;
                OW(0xA3): MV::template MovMemAcc<W>(); break;
                OD(0xA3): MV::template MovMemAcc<D>(); break;
                B(0xB0): B(0xB1): B(0xB2): B(0xB3): B(0xB4): B(0xB5): B(0xB6): B(0xB7):
                    RegByte(index & 7) = P::Fetchb(); break;
                OW(0xB8): OW(0xB9): OW(0xBA): OW(0xBB): OW(0xBC): OW(0xBD): OW(0xBE): OW(0xBF):
                    RegOf<W>(index & 7) = P::Fetchw(); break;
                OD(0xB8): OD(0xB9): OD(0xBA): OD(0xBB): OD(0xBC): OD(0xBD): OD(0xBE): OD(0xBF):
                    RegOf<D>(index & 7) = P::Fetchd(); break;
                B(0xC6): MV::template MovEI<uint8_t>(); break;
                OW(0xC7): MV::template MovEI<W>(); break;
                OD(0xC7): MV::template MovEI<D>(); break;
                OW(0xC4): end = MV::template LoadFarPointer<W>(es); break;
                OD(0xC4): end = MV::template LoadFarPointer<D>(es); break;
                OW(0xC5): end = MV::template LoadFarPointer<W>(ds); break;
                OD(0xC5): end = MV::template LoadFarPointer<D>(ds); break;
                XW(0xB2): end = MV::template LoadFarPointer<W>(ss); break;
                XD(0xB2): end = MV::template LoadFarPointer<D>(ss); break;
                XW(0xB4): end = MV::template LoadFarPointer<W>(fs); break;
                XD(0xB4): end = MV::template LoadFarPointer<D>(fs); break;
                XW(0xB5): end = MV::template LoadFarPointer<W>(gs); break;
                XD(0xB5): end = MV::template LoadFarPointer<D>(gs); break;
                XW(0xB6): MV::template MovExtend<W, uint8_t, false>(); break;
                XD(0xB6): MV::template MovExtend<D, uint8_t, false>(); break;
                XD(0xB7): MV::template MovExtend<D, uint16_t, false>(); break;
                XW(0xBE): MV::template MovExtend<W, uint8_t, true>(); break;
                XD(0xBE): MV::template MovExtend<D, uint8_t, true>(); break;
                XD(0xBF): MV::template MovExtend<D, uint16_t, true>(); break;
                OW(0x50): OW(0x51): OW(0x52): OW(0x53): OW(0x54): OW(0x55): OW(0x56): OW(0x57):
                    MV::template PushReg<W>(index & 7); break;
                OD(0x50): OD(0x51): OD(0x52): OD(0x53): OD(0x54): OD(0x55): OD(0x56): OD(0x57):
                    MV::template PushReg<D>(index & 7); break;
                OW(0x58): OW(0x59): OW(0x5A): OW(0x5B): OW(0x5C): OW(0x5D): OW(0x5E): OW(0x5F):
                    MV::template PopReg<W>(index & 7); break;
                OD(0x58): OD(0x59): OD(0x5A): OD(0x5B): OD(0x5C): OD(0x5D): OD(0x5E): OD(0x5F):
                    MV::template PopReg<D>(index & 7); break;
                OW(0x06): MV::template PushSeg<W>(es); break;
                OD(0x06): MV::template PushSeg<D>(es); break;
                OW(0x0E): MV::template PushSeg<W>(cs); break;
                OD(0x0E): MV::template PushSeg<D>(cs); break;
                OW(0x16): MV::template PushSeg<W>(ss); break;
                OD(0x16): MV::template PushSeg<D>(ss); break;
                OW(0x1E): MV::template PushSeg<W>(ds); break;
                OD(0x1E): MV::template PushSeg<D>(ds); break;
                XW(0xA0): MV::template PushSeg<W>(fs); break;
                XD(0xA0): MV::template PushSeg<D>(fs); break;
                XW(0xA8): MV::template PushSeg<W>(gs); break;
                XD(0xA8): MV::template PushSeg<D>(gs); break;
                OW(0x07): end = MV::template PopSeg<W>(es); break;
                OD(0x07): end = MV::template PopSeg<D>(es); break;
                OW(0x17): end = MV::template PopSeg<W>(ss); break;
                OD(0x17): end = MV::template PopSeg<D>(ss); break;
                OW(0x1F): end = MV::template PopSeg<W>(ds); break;
                OD(0x1F): end = MV::template PopSeg<D>(ds); break;
                XW(0xA1): end = MV::template PopSeg<W>(fs); break;
                XD(0xA1): end = MV::template PopSeg<D>(fs); break;
                XW(0xA9): end = MV::template PopSeg<W>(gs); break;
                XD(0xA9): end = MV::template PopSeg<D>(gs); break;
                OW(0x60): MV::template Pusha<W>(); break;
                OD(0x60): MV::template Pusha<D>(); break;
                OW(0x61): MV::template Popa<W>(); break;
                OD(0x61): MV::template Popa<D>(); break;
                OW(0x68): MV::template PushImm<W>(); break;
                OD(0x68): MV::template PushImm<D>(); break;
                OW(0x6A): MV::template PushImm8<W>(); break;
                OD(0x6A): MV::template PushImm8<D>(); break;
                OW(0xC8): MV::template Enter<W>(); break;
                OD(0xC8): MV::template Enter<D>(); break;
                OW(0xC9): MV::template Leave<W>(); break;
                OD(0xC9): MV::template Leave<D>(); break;
                B(0xD7): MV::Xlat(); break;
                XW(0xC8): XW(0xC9): XW(0xCA): XW(0xCB): XW(0xCC): XW(0xCD): XW(0xCE): XW(0xCF):
                    end = MV::template Bswap<W>(index & 7); break;
                XD(0xC8): XD(0xC9): XD(0xCA): XD(0xCB): XD(0xCC): XD(0xCD): XD(0xCE): XD(0xCF):
                    end = MV::template Bswap<D>(index & 7); break;
                XB(0xB0): end = MV::template Cmpxchg<uint8_t>(); break;
                XW(0xB1): end = MV::template Cmpxchg<W>(); break;
                XD(0xB1): end = MV::template Cmpxchg<D>(); break;
                XB(0xC0): end = MV::template Xadd<uint8_t>(); break;
                XW(0xC1): end = MV::template Xadd<W>(); break;
                XD(0xC1): end = MV::template Xadd<D>(); break;
                XB(0x90): XB(0x91): XB(0x92): XB(0x93): XB(0x94): XB(0x95): XB(0x96): XB(0x97):
                XB(0x98): XB(0x99): XB(0x9A): XB(0x9B): XB(0x9C): XB(0x9D): XB(0x9E): XB(0x9F):
                    MV::Setcc(index & 0xF); break;

                // Strings.
                B(0x6C): end = StringIO<uint8_t>(STRING_OP_INSB, 1); break;
                OW(0x6D): end = StringIO<W>(STRING_OP_INSW, 2); break;
                OD(0x6D): end = StringIO<D>(STRING_OP_INSD, 4); break;
                B(0x6E): end = StringIO<uint8_t>(STRING_OP_OUTSB, 1); break;
                OW(0x6F): end = StringIO<W>(STRING_OP_OUTSW, 2); break;
                OD(0x6F): end = StringIO<D>(STRING_OP_OUTSD, 4); break;
                B(0xA4): STR::DoString(STRING_OP_MOVSB); break;
                OW(0xA5): STR::DoString(STRING_OP_MOVSW); break;
                OD(0xA5): STR::DoString(STRING_OP_MOVSD); break;
                B(0xA6): STR::DoString(STRING_OP_CMPSB); break;
                OW(0xA7): STR::DoString(STRING_OP_CMPSW); break;
                OD(0xA7): STR::DoString(STRING_OP_CMPSD); break;
                B(0xAA): STR::DoString(STRING_OP_STOSB); break;
                OW(0xAB): STR::DoString(STRING_OP_STOSW); break;
                OD(0xAB): STR::DoString(STRING_OP_STOSD); break;
                B(0xAC): STR::DoString(STRING_OP_LODSB); break;
                OW(0xAD): STR::DoString(STRING_OP_LODSW); break;
                OD(0xAD): STR::DoString(STRING_OP_LODSD); break;
                B(0xAE): STR::DoString(STRING_OP_SCASB); break;
                OW(0xAF): STR::DoString(STRING_OP_SCASW); break;
                OD(0xAF): STR::DoString(STRING_OP_SCASD); break;

                // Control transfer.
#define JCC(c)                                                                                \
    OW(0x70 + (c)) : CT::template Jcc8<W>(c); P::StartInstruction(); continue;                 \
    OD(0x70 + (c)) : CT::template Jcc8<D>(c); P::StartInstruction(); continue;                 \
    XW(0x80 + (c)) : CT::template JccV<W>(c); P::StartInstruction(); continue;                 \
    XD(0x80 + (c)) : CT::template JccV<D>(c); P::StartInstruction(); continue;
                // One case per condition, so that each test folds to its own few instructions.
                JCC(0x0) JCC(0x1) JCC(0x2) JCC(0x3) JCC(0x4) JCC(0x5) JCC(0x6) JCC(0x7)
                JCC(0x8) JCC(0x9) JCC(0xA) JCC(0xB) JCC(0xC) JCC(0xD) JCC(0xE) JCC(0xF)
#undef JCC
#define LOOP(k)                                                                               \
    OW(0xE0 + (k)) : CT::template Loop<W>(k); P::StartInstruction(); continue;                 \
    OD(0xE0 + (k)) : CT::template Loop<D>(k); P::StartInstruction(); continue;
                LOOP(0) LOOP(1) LOOP(2) LOOP(3)
#undef LOOP
                OW(0xE8): CT::template CallRel<W>(); P::StartInstruction(); continue;
                OD(0xE8): CT::template CallRel<D>(); P::StartInstruction(); continue;
                OW(0xE9): CT::template JmpRel<W>(CT::template DispV<W>()); P::StartInstruction(); continue;
                OD(0xE9): CT::template JmpRel<D>(CT::template DispV<D>()); P::StartInstruction(); continue;
                OW(0xEB): CT::template JmpRel<W>(CT::Disp8()); P::StartInstruction(); continue;
                OD(0xEB): CT::template JmpRel<D>(CT::Disp8()); P::StartInstruction(); continue;
                OW(0xC2): CT::template RetNear<W>(P::Fetchw()); P::StartInstruction(); continue;
                OD(0xC2): CT::template RetNear<D>(P::Fetchw()); P::StartInstruction(); continue;
                OW(0xC3): CT::template RetNear<W>(0); P::StartInstruction(); continue;
                OD(0xC3): CT::template RetNear<D>(0); P::StartInstruction(); continue;
                OW(0xEA): end = CT::template JmpFar<W>(); break;
                OD(0xEA): end = CT::template JmpFar<D>(); break;
                OW(0x9A): end = CT::template CallFar<W>(); break;
                OD(0x9A): end = CT::template CallFar<D>(); break;
                OW(0xCA): end = CT::template RetFar<W>(P::Fetchw()); break;
                OD(0xCA): end = CT::template RetFar<D>(P::Fetchw()); break;
                OW(0xCB): end = CT::template RetFar<W>(0); break;
                OD(0xCB): end = CT::template RetFar<D>(0); break;
                OW(0xCF): end = CT::template Iret<W>(); break;
                OD(0xCF): end = CT::template Iret<D>(); break;
                B(0xCC): end = CT::SoftwareInterrupt(3, CPU_INT_SOFTWARE | CPU_INT_NOIOPLCHECK); break;
                B(0xCD): end = CT::SoftwareInterrupt(P::Fetchb(), CPU_INT_SOFTWARE); break;
                B(0xCE): end = CT::Into(); break;
                B(0xF1): end = CT::SoftwareInterrupt(1, CPU_INT_SOFTWARE | CPU_INT_NOIOPLCHECK); break;
                OW(0x62): end = CT::template Bound<W>(); break;
                OD(0x62): end = CT::template Bound<D>(); break;
                OW(0xFF): end = CT::template Group5<W>(); break;
                OD(0xFF): end = CT::template Group5<D>(); break;

                // Flags, I/O, processor control, system.
                B(0xF5): SY::Cmc(); break;
                B(0xF8): SY::Clc(); break;
                B(0xF9): SY::Stc(); break;
                B(0xFA): end = SY::Cli(); break;
                B(0xFB): end = SY::Sti(); break;
                B(0xFC): SY::Cld(); break;
                B(0xFD): SY::Std(); break;
                B(0xF4): end = SY::Hlt(); break;
                B(0xD8): B(0xD9): B(0xDA): B(0xDB): B(0xDC): B(0xDD): B(0xDE): B(0xDF):
                    SY::Escape(index & 7); break;
                B(0xE4): end = SY::template In<uint8_t>(P::Fetchb()); break;
                OW(0xE5): end = SY::template In<W>(P::Fetchb()); break;
                OD(0xE5): end = SY::template In<D>(P::Fetchb()); break;
                B(0xE6): end = SY::template Out<uint8_t>(P::Fetchb()); break;
                OW(0xE7): end = SY::template Out<W>(P::Fetchb()); break;
                OD(0xE7): end = SY::template Out<D>(P::Fetchb()); break;
                B(0xEC): end = SY::template In<uint8_t>(reg_dx); break;
                OW(0xED): end = SY::template In<W>(reg_dx); break;
                OD(0xED): end = SY::template In<D>(reg_dx); break;
                B(0xEE): end = SY::template Out<uint8_t>(reg_dx); break;
                OW(0xEF): end = SY::template Out<W>(reg_dx); break;
                OD(0xEF): end = SY::template Out<D>(reg_dx); break;
                OW(0x63): end = SY::template Arpl<W>(); break;
                OD(0x63): end = SY::template Arpl<D>(); break;
                XW(0x00): end = SY::template Group6<W>(); break;
                XD(0x00): end = SY::template Group6<D>(); break;
                XW(0x01): end = SY::template Group7<W>(); break;
                XD(0x01): end = SY::template Group7<D>(); break;
                XW(0x02): end = SY::template LarLsl<W, true>(); break;
                XD(0x02): end = SY::template LarLsl<D, true>(); break;
                XW(0x03): end = SY::template LarLsl<W, false>(); break;
                XD(0x03): end = SY::template LarLsl<D, false>(); break;
                XB(0x06): end = SY::Clts(); break;
                XB(0x08): XB(0x09): end = SY::Invd(); break;
                XB(0x20): end = SY::MovFromSpecial(CPU_READ_CRX); break;
                XB(0x21): end = SY::MovFromSpecial(CPU_READ_DRX); break;
                XB(0x22): end = SY::MovToSpecial(CPU_WRITE_CRX); break;
                XB(0x23): end = SY::MovToSpecial(CPU_WRITE_DRX); break;
                XB(0x24): end = SY::MovFromSpecial(CPU_READ_TRX); break;
                XB(0x26): end = SY::MovToSpecial(CPU_WRITE_TRX); break;
                XB(0x31): end = SY::Rdtsc(); break;
                XB(0xA2): end = SY::Cpuid(); break;

                // Prefixes: they change the decode state and take no cycle.
                B(0x26): SegPrefix(es); rebuild = true; goto next_opcode;
                B(0x2E): SegPrefix(cs); rebuild = true; goto next_opcode;
                B(0x36): SegPrefix(ss); rebuild = true; goto next_opcode;
                B(0x3E): SegPrefix(ds); rebuild = true; goto next_opcode;
                B(0x64): SegPrefix(fs); rebuild = true; goto next_opcode;
                B(0x65): SegPrefix(gs); rebuild = true; goto next_opcode;
                B(0x66): opcode_base = cpu.code.big ? 0x000 : 0x200; rebuild = true; goto next_opcode;
                B(0x67): SetAddressSize(cpu.code.big ? 0u : static_cast<uint32_t>(PREFIX_ADDR32)); rebuild = true; goto next_opcode;
                B(0xF2): st.prefix_bits |= PREFIX_REP; st.repeat_on_zero = false; rebuild = true; goto next_opcode;
                B(0xF3): st.prefix_bits |= PREFIX_REP; st.repeat_on_zero = true; rebuild = true; goto next_opcode;
                B(0x0F): opcode_base |= 0x100; rebuild = true; goto next_opcode;

#undef B
#undef OW
#undef OD
#undef XB
#undef XW
#undef XD
                default:
                    // Undefined indexes, the whole 0F D0-FF range among them.
                    end = InvalidOpcode<P>();
                    break;
            }
            switch (end) {
                case InstrEnd::Normal: reg_eip = P::NextEIP(); break;
                case InstrEnd::Resync:
                    reg_eip = P::NextEIP();
                    rebuild = true;
                    break;
                case InstrEnd::Return0: FillFlags(); return 0;
                default:
                    take_code_size();
                    rebuild = true;
                    break;
            }
        }
    }
};
