// The interpreter loop shared by the switch-driven cores: slice test, prefixes and one dispatch
// over the 1024 opcode indexes (0x000 one-byte 16-bit, 0x100 0F page 16-bit, 0x200 one-byte
// 32-bit, 0x300 0F page 32-bit). How bytes are fetched and data reached comes from the policy P
// (see instructions.h); every instruction body lives once, in the family headers. A policy may
// ask for the threaded loop (RunThreaded), which gives each first byte a block of its own.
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

// Laid out by hand: the opcode rows and label tables, a row a line.
// clang-format off
#include "machine/support.h"

// Threaded dispatch needs the address of a label (GCC, Clang); elsewhere the switch loop runs.
#if defined(__GNUC__) && !defined(KARVEL_NO_THREADED_DISPATCH)
#define KARVEL_THREADED_DISPATCH 1
#else
#define KARVEL_THREADED_DISPATCH 0
#endif

#if defined(__arm__)
#define KARVEL_BRANCH_FALLS_THROUGH 0
#define KARVEL_ARM_LOOP 1
#else
#define KARVEL_ARM_LOOP 0
#define KARVEL_BRANCH_FALLS_THROUGH 1
#endif

// On the threaded loop a conditional jump right after a compare of the loop's operand size takes
// its condition from the record as the compare left it, where branches fall through (below).
// Not on 32-bit ARM, where the loop is already short of registers.
#define KARVEL_FUSES KARVEL_BRANCH_FALLS_THROUGH

// On the threaded loop EIP is written only where something can read it (RunThreaded). On
// 32-bit ARM only in the 16-bit loop: in 32-bit code the loop's registers fall out
// differently and far calls, returns and stack code cost more than the stores saved.
#define KARVEL_LAZY_EIP KARVEL_BRANCH_FALLS_THROUGH
#define KARVEL_LOCAL_CYCLES (!KARVEL_BRANCH_FALLS_THROUGH)

// A policy with `static constexpr bool Threaded = true` runs on the threaded loop.
template <class P, class = void> struct ThreadedOf { static constexpr bool value = false; };
template <class P> struct ThreadedOf<P, std::void_t<decltype(P::Threaded)>> { static constexpr bool value = P::Threaded; };
// A policy may name the twin its out-of-line handlers run on (OutOfLine; default itself).
template <class P, class = void> struct OutOfLineOf { using type = P; };
template <class P> struct OutOfLineOf<P, std::void_t<typename P::OutOfLine>> { using type = typename P::OutOfLine; };

// Sixteen and 256 uses of X, by opcode byte in hex.
#define KARVEL_HEX16(X, h) \
    X(h##0) X(h##1) X(h##2) X(h##3) X(h##4) X(h##5) X(h##6) X(h##7) \
    X(h##8) X(h##9) X(h##A) X(h##B) X(h##C) X(h##D) X(h##E) X(h##F)
#define KARVEL_HEX256(X) \
    KARVEL_HEX16(X, 0) KARVEL_HEX16(X, 1) KARVEL_HEX16(X, 2) KARVEL_HEX16(X, 3) \
    KARVEL_HEX16(X, 4) KARVEL_HEX16(X, 5) KARVEL_HEX16(X, 6) KARVEL_HEX16(X, 7) \
    KARVEL_HEX16(X, 8) KARVEL_HEX16(X, 9) KARVEL_HEX16(X, A) KARVEL_HEX16(X, B) \
    KARVEL_HEX16(X, C) KARVEL_HEX16(X, D) KARVEL_HEX16(X, E) KARVEL_HEX16(X, F)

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
    using Pos = typename P::Pos;
    using PC = typename CheckedOf<P>::type;  // prefixed instructions, first bytes outside the window

    CORE_INLINE static bool InWindow(const Pos &pos) {
        if constexpr (DirectCodeOf<P>::value)
            return P::InWindow(pos);
        else
            return true;
    }

    static void SegPrefix(SegNames seg) {
        NormalDecodeState &st = P::st();
        st.ds_base = SegPhys(seg);
        st.ss_base = st.ds_base;
        st.ds_segment = seg;
    }
    static void SetAddressSize(uint32_t a32) {
        NormalDecodeState &st = P::st();
        st.prefix_bits = (st.prefix_bits & ~PREFIX_ADDR32) | a32;
        st.ea_table = EAHalf<PC>(a32);
    }

    template <class T> CORE_INLINE static InstrEnd Group3(Pos &pos) { return Group3Rm<T>(pos, P::Fetchb(pos)); }
    template <class T> CORE_INLINE static InstrEnd Group3Rm(Pos &pos, uint32_t rm) {
        EOperand<P, T> e(pos, rm);
        switch ((e.rm >> 3) & 7) {
            case 0:
            case 1: {
                const T imm = FetchImm<P, T>(pos);
                TestValues<T>(e.Get(), imm);
                return InstrEnd::Normal;
            }
            case 2: e.Set(static_cast<T>(~e.Get())); return InstrEnd::Normal;
            case 3: NegOperand<T>(e); return InstrEnd::Normal;
            case 4: MD::template Mul<T>(e.Get()); return InstrEnd::Normal;
            case 5: MD::template IMul1<T>(e.Get()); return InstrEnd::Normal;
            case 6:
                if (MD::template Div<T>(e.Get())) return InstrEnd::Normal;
                break;
            case 7:
                if (MD::template IDiv<T>(e.Get())) return InstrEnd::Normal;
                break;
        }
        CPU_Exception(EXCEPTION_DE, 0);
        return InstrEnd::Fault;
    }
    template <class T> CORE_INLINE static void IMulGEI(Pos &pos, bool imm8) {
        const uint32_t rm = P::Fetchb(pos);
        const T src = rm >= 0xC0 ? RegE<T>(rm) : P::template Read<T>(GetEA<P>(pos, rm));
        const T imm = imm8 ? static_cast<T>(static_cast<int8_t>(P::Fetchb(pos))) : FetchImm<P, T>(pos);
        RegG<T>(rm) = MD::template IMulN<T>(src, imm);
    }
    template <class T> CORE_INLINE static void IMulGE(Pos &pos) {
        const uint32_t rm = P::Fetchb(pos);
        const T src = rm >= 0xC0 ? RegE<T>(rm) : P::template Read<T>(GetEA<P>(pos, rm));
        RegG<T>(rm) = MD::template IMulN<T>(RegG<T>(rm), src);
    }
    template <class T> CORE_INLINE static InstrEnd StringIO(Pos &pos, uint32_t kind, uint32_t width) {
        if (CPU_IO_Exception(reg_dx, width)) {
            RaisePendingException();
            return InstrEnd::Fault;
        }
        STR str{pos};
        str.DoString(kind);
        pos = str.pos;
        return InstrEnd::Normal;
    }

    // One opcode index, the prefix bytes before it already taken; how the instruction ends is
    // returned. A prefix or 0F leaves the decode state changed and asks for the next byte.
    // A fixed index (the threaded blocks) makes the switch a constant one, folded to its one
    // case as the function is built: inlining then copies that case, not all of them.
    static constexpr uint32_t kAnyIndex = ~0u;
    template <uint32_t fixed = kAnyIndex>
    CORE_INLINE static InstrEnd Dispatch(Pos &pos, uint32_t index, uint32_t &opcode_base, int32_t &callback) {
        NormalDecodeState &st = P::st();
        P::OnOpcode(fixed != kAnyIndex ? fixed : index);
        InstrEnd end = InstrEnd::Normal;
        // Each body runs on a copy of the fetch position, taken back after it: a body left out
        // of line then takes the copy's address and never the loop's own.
        switch (fixed != kAnyIndex ? fixed : index) {
#define B(op) case 0x000 + (op): case 0x200 + (op)
#define OW(op) case 0x000 + (op)
#define OD(op) case 0x200 + (op)
#define XB(op) case 0x100 + (op): case 0x300 + (op)
#define XW(op) case 0x100 + (op)
#define XD(op) case 0x300 + (op)
#define ALU_ROW(base, opn)                                                                  \
B(base + 0) : { ALU f_{pos}; f_.template EG<opn, uint8_t>(); pos = f_.pos; } break;     \
OW(base + 1) : { ALU f_{pos}; f_.template EG<opn, W>(); pos = f_.pos; } break;          \
OD(base + 1) : { ALU f_{pos}; f_.template EG<opn, D>(); pos = f_.pos; } break;          \
B(base + 2) : { ALU f_{pos}; f_.template GE<opn, uint8_t>(); pos = f_.pos; } break;     \
OW(base + 3) : { ALU f_{pos}; f_.template GE<opn, W>(); pos = f_.pos; } break;          \
OD(base + 3) : { ALU f_{pos}; f_.template GE<opn, D>(); pos = f_.pos; } break;          \
B(base + 4) : { ALU f_{pos}; f_.template AccImm<opn, uint8_t>(); pos = f_.pos; } break; \
OW(base + 5) : { ALU f_{pos}; f_.template AccImm<opn, W>(); pos = f_.pos; } break;      \
OD(base + 5) : { ALU f_{pos}; f_.template AccImm<opn, D>(); pos = f_.pos; } break;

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
                { ALU f_{pos}; f_.template IncReg<W>(index & 7); pos = f_.pos; } break;
            OD(0x40): OD(0x41): OD(0x42): OD(0x43): OD(0x44): OD(0x45): OD(0x46): OD(0x47):
                { ALU f_{pos}; f_.template IncReg<D>(index & 7); pos = f_.pos; } break;
            OW(0x48): OW(0x49): OW(0x4A): OW(0x4B): OW(0x4C): OW(0x4D): OW(0x4E): OW(0x4F):
                { ALU f_{pos}; f_.template DecReg<W>(index & 7); pos = f_.pos; } break;
            OD(0x48): OD(0x49): OD(0x4A): OD(0x4B): OD(0x4C): OD(0x4D): OD(0x4E): OD(0x4F):
                { ALU f_{pos}; f_.template DecReg<D>(index & 7); pos = f_.pos; } break;
            B(0x80): B(0x82): { ALU f_{pos}; f_.template Group1<uint8_t, false>(); pos = f_.pos; } break;
            OW(0x81): { ALU f_{pos}; f_.template Group1<W, false>(); pos = f_.pos; } break;
            OD(0x81): { ALU f_{pos}; f_.template Group1<D, false>(); pos = f_.pos; } break;
            OW(0x83): { ALU f_{pos}; f_.template Group1<W, true>(); pos = f_.pos; } break;
            OD(0x83): { ALU f_{pos}; f_.template Group1<D, true>(); pos = f_.pos; } break;
            B(0x84): { ALU f_{pos}; f_.template TestEG<uint8_t>(); pos = f_.pos; } break;
            OW(0x85): { ALU f_{pos}; f_.template TestEG<W>(); pos = f_.pos; } break;
            OD(0x85): { ALU f_{pos}; f_.template TestEG<D>(); pos = f_.pos; } break;
            B(0xA8): { ALU f_{pos}; f_.template TestAccImm<uint8_t>(); pos = f_.pos; } break;
            OW(0xA9): { ALU f_{pos}; f_.template TestAccImm<W>(); pos = f_.pos; } break;
            OD(0xA9): { ALU f_{pos}; f_.template TestAccImm<D>(); pos = f_.pos; } break;
            B(0xF6): end = Group3<uint8_t>(pos); break;
            OW(0xF7): end = Group3<W>(pos); break;
            OD(0xF7): end = Group3<D>(pos); break;
            B(0xFE): {
                const uint32_t rm = P::Fetchb(pos);
                const uint32_t op = (rm >> 3) & 7;
                if (op == 7) {
                    // Callback instruction: FE /7 and a 16-bit number for the run loop.
                    callback = static_cast<int32_t>(P::Fetchw(pos));
                    FillFlags();
                    reg_eip = P::NextEIP(pos);
                    return InstrEnd::Callback;
                }
                // FE /2-/6 is no instruction: the processor raises #UD.
                if (op > 1) {
                    end = InvalidOpcode<P>();
                    break;
                }
                EOperand<P, uint8_t> e(pos, rm);
                if (op == 0)
                    IncOperand<uint8_t>(e);
                else
                    DecOperand<uint8_t>(e);
                break;
            }

            // Shifts, rotates and bits.
            B(0xC0): { SH f_{pos}; f_.template Group2Imm<uint8_t>(); pos = f_.pos; } break;
            OW(0xC1): { SH f_{pos}; f_.template Group2Imm<W>(); pos = f_.pos; } break;
            OD(0xC1): { SH f_{pos}; f_.template Group2Imm<D>(); pos = f_.pos; } break;
            B(0xD0): { SH f_{pos}; f_.template Group2One<uint8_t>(); pos = f_.pos; } break;
            OW(0xD1): { SH f_{pos}; f_.template Group2One<W>(); pos = f_.pos; } break;
            OD(0xD1): { SH f_{pos}; f_.template Group2One<D>(); pos = f_.pos; } break;
            B(0xD2): { SH f_{pos}; f_.template Group2CL<uint8_t>(); pos = f_.pos; } break;
            OW(0xD3): { SH f_{pos}; f_.template Group2CL<W>(); pos = f_.pos; } break;
            OD(0xD3): { SH f_{pos}; f_.template Group2CL<D>(); pos = f_.pos; } break;
            XW(0xA4): { SH f_{pos}; f_.template DoubleShift<W, true, true>(); pos = f_.pos; } break;
            XD(0xA4): { SH f_{pos}; f_.template DoubleShift<D, true, true>(); pos = f_.pos; } break;
            XW(0xA5): { SH f_{pos}; f_.template DoubleShift<W, true, false>(); pos = f_.pos; } break;
            XD(0xA5): { SH f_{pos}; f_.template DoubleShift<D, true, false>(); pos = f_.pos; } break;
            XW(0xAC): { SH f_{pos}; f_.template DoubleShift<W, false, true>(); pos = f_.pos; } break;
            XD(0xAC): { SH f_{pos}; f_.template DoubleShift<D, false, true>(); pos = f_.pos; } break;
            XW(0xAD): { SH f_{pos}; f_.template DoubleShift<W, false, false>(); pos = f_.pos; } break;
            XD(0xAD): { SH f_{pos}; f_.template DoubleShift<D, false, false>(); pos = f_.pos; } break;
            XW(0xA3): { SH f_{pos}; f_.template BitReg<W>(0); pos = f_.pos; } break;
            XD(0xA3): { SH f_{pos}; f_.template BitReg<D>(0); pos = f_.pos; } break;
            XW(0xAB): { SH f_{pos}; f_.template BitReg<W>(1); pos = f_.pos; } break;
            XD(0xAB): { SH f_{pos}; f_.template BitReg<D>(1); pos = f_.pos; } break;
            XW(0xB3): { SH f_{pos}; f_.template BitReg<W>(2); pos = f_.pos; } break;
            XD(0xB3): { SH f_{pos}; f_.template BitReg<D>(2); pos = f_.pos; } break;
            XW(0xBB): { SH f_{pos}; f_.template BitReg<W>(3); pos = f_.pos; } break;
            XD(0xBB): { SH f_{pos}; f_.template BitReg<D>(3); pos = f_.pos; } break;
            XW(0xBA): { SH f_{pos}; end = f_.template BitImmGroup<W>(); pos = f_.pos; } break;
            XD(0xBA): { SH f_{pos}; end = f_.template BitImmGroup<D>(); pos = f_.pos; } break;
            XW(0xBC): { SH f_{pos}; f_.template BitScan<W, true>(); pos = f_.pos; } break;
            XD(0xBC): { SH f_{pos}; f_.template BitScan<D, true>(); pos = f_.pos; } break;
            XW(0xBD): { SH f_{pos}; f_.template BitScan<W, false>(); pos = f_.pos; } break;
            XD(0xBD): { SH f_{pos}; f_.template BitScan<D, false>(); pos = f_.pos; } break;

            // Multiply, divide, decimal adjust.
            B(0x27): MD::Daa(); break;
            B(0x2F): MD::Das(); break;
            B(0x37): MD::Aaa(); break;
            B(0x3F): MD::Aas(); break;
            OW(0x69): IMulGEI<W>(pos, false); break;
            OD(0x69): IMulGEI<D>(pos, false); break;
            OW(0x6B): IMulGEI<W>(pos, true); break;
            OD(0x6B): IMulGEI<D>(pos, true); break;
            XW(0xAF): IMulGE<W>(pos); break;
            XD(0xAF): IMulGE<D>(pos); break;
            B(0xD4):
                if (!MD::Aam(P::Fetchb(pos))) {
                    CPU_Exception(EXCEPTION_DE, 0);
                    end = InstrEnd::Fault;
                }
                break;
            B(0xD5): MD::Aad(P::Fetchb(pos)); break;
            B(0xD6): MD::Salc(); break;

            // Data movement and stack.
            B(0x88): { MV f_{pos}; end = f_.MovEbGb(); pos = f_.pos; } break;
            OW(0x89): { MV f_{pos}; f_.template MovEG<W>(); pos = f_.pos; } break;
            OD(0x89): { MV f_{pos}; f_.template MovEG<D>(); pos = f_.pos; } break;
            B(0x8A): { MV f_{pos}; f_.template MovGE<uint8_t>(); pos = f_.pos; } break;
            OW(0x8B): XW(0xB7): XW(0xBF): { MV f_{pos}; f_.template MovGE<W>(); pos = f_.pos; } break;
            OD(0x8B): { MV f_{pos}; f_.template MovGE<D>(); pos = f_.pos; } break;
            OW(0x8C): { MV f_{pos}; end = f_.template MovEwSreg<W>(); pos = f_.pos; } break;
            OD(0x8C): { MV f_{pos}; end = f_.template MovEwSreg<D>(); pos = f_.pos; } break;
            OW(0x8D): { MV f_{pos}; end = f_.template Lea<W>(); pos = f_.pos; } break;
            OD(0x8D): { MV f_{pos}; end = f_.template Lea<D>(); pos = f_.pos; } break;
            B(0x8E): { MV f_{pos}; end = f_.MovSregEw(); pos = f_.pos; } break;
            OW(0x8F): { MV f_{pos}; f_.template PopEv<W>(); pos = f_.pos; } break;
            OD(0x8F): { MV f_{pos}; f_.template PopEv<D>(); pos = f_.pos; } break;
            B(0x86): { MV f_{pos}; f_.template XchgEG<uint8_t>(); pos = f_.pos; } break;
            OW(0x87): { MV f_{pos}; f_.template XchgEG<W>(); pos = f_.pos; } break;
            OD(0x87): { MV f_{pos}; f_.template XchgEG<D>(); pos = f_.pos; } break;
            B(0x90): B(0x9B): break;  // NOP, WAIT
            B(0xF0): {  // LOCK: a prefix, checked against what follows
                Pos ahead = pos;
                const bool lockable = LockableAhead([&ahead]() -> uint32_t { return PC::Fetchb(ahead); });
                P::ForgetCode(pos);  // the look ahead may have moved the code window
                if (!lockable) {
                    end = InvalidOpcode<P>();
                    break;
                }
                return InstrEnd::Prefix;
            }
            OW(0x91): OW(0x92): OW(0x93): OW(0x94): OW(0x95): OW(0x96): OW(0x97):
                { MV f_{pos}; f_.template XchgAcc<W>(index & 7); pos = f_.pos; } break;
            OD(0x91): OD(0x92): OD(0x93): OD(0x94): OD(0x95): OD(0x96): OD(0x97):
                { MV f_{pos}; f_.template XchgAcc<D>(index & 7); pos = f_.pos; } break;
            OW(0x98): { MV f_{pos}; f_.template Cbw<W>(); pos = f_.pos; } break;
            OD(0x98): { MV f_{pos}; f_.template Cbw<D>(); pos = f_.pos; } break;
            OW(0x99): { MV f_{pos}; f_.template Cwd<W>(); pos = f_.pos; } break;
            OD(0x99): { MV f_{pos}; f_.template Cwd<D>(); pos = f_.pos; } break;
            OW(0x9C): { MV f_{pos}; end = f_.template Pushf<W>(); pos = f_.pos; } break;
            OD(0x9C): { MV f_{pos}; end = f_.template Pushf<D>(); pos = f_.pos; } break;
            OW(0x9D): { MV f_{pos}; end = f_.template Popf<W>(); pos = f_.pos; } break;
            OD(0x9D): { MV f_{pos}; end = f_.template Popf<D>(); pos = f_.pos; } break;
            B(0x9E): { MV f_{pos}; f_.Sahf(); pos = f_.pos; } break;
            B(0x9F): { MV f_{pos}; f_.Lahf(); pos = f_.pos; } break;
            B(0xA0): { MV f_{pos}; f_.template MovAccMem<uint8_t>(); pos = f_.pos; } break;
            OW(0xA1): { MV f_{pos}; f_.template MovAccMem<W>(); pos = f_.pos; } break;
            OD(0xA1): { MV f_{pos}; f_.template MovAccMem<D>(); pos = f_.pos; } break;
            B(0xA2): { MV f_{pos}; f_.template MovMemAcc<uint8_t>(); pos = f_.pos; } break;
            OW(0xA3): { MV f_{pos}; f_.template MovMemAcc<W>(); pos = f_.pos; } break;
            OD(0xA3): { MV f_{pos}; f_.template MovMemAcc<D>(); pos = f_.pos; } break;
            B(0xB0): B(0xB1): B(0xB2): B(0xB3): B(0xB4): B(0xB5): B(0xB6): B(0xB7):
                RegByte(index & 7) = P::Fetchb(pos); break;
            OW(0xB8): OW(0xB9): OW(0xBA): OW(0xBB): OW(0xBC): OW(0xBD): OW(0xBE): OW(0xBF):
                RegOf<W>(index & 7) = P::Fetchw(pos); break;
            OD(0xB8): OD(0xB9): OD(0xBA): OD(0xBB): OD(0xBC): OD(0xBD): OD(0xBE): OD(0xBF):
                RegOf<D>(index & 7) = P::Fetchd(pos); break;
            B(0xC6): { MV f_{pos}; f_.template MovEI<uint8_t>(); pos = f_.pos; } break;
            OW(0xC7): { MV f_{pos}; f_.template MovEI<W>(); pos = f_.pos; } break;
            OD(0xC7): { MV f_{pos}; f_.template MovEI<D>(); pos = f_.pos; } break;
            OW(0xC4): { MV f_{pos}; end = f_.template LoadFarPointer<W>(es); pos = f_.pos; } break;
            OD(0xC4): { MV f_{pos}; end = f_.template LoadFarPointer<D>(es); pos = f_.pos; } break;
            OW(0xC5): { MV f_{pos}; end = f_.template LoadFarPointer<W>(ds); pos = f_.pos; } break;
            OD(0xC5): { MV f_{pos}; end = f_.template LoadFarPointer<D>(ds); pos = f_.pos; } break;
            XW(0xB2): { MV f_{pos}; end = f_.template LoadFarPointer<W>(ss); pos = f_.pos; } break;
            XD(0xB2): { MV f_{pos}; end = f_.template LoadFarPointer<D>(ss); pos = f_.pos; } break;
            XW(0xB4): { MV f_{pos}; end = f_.template LoadFarPointer<W>(fs); pos = f_.pos; } break;
            XD(0xB4): { MV f_{pos}; end = f_.template LoadFarPointer<D>(fs); pos = f_.pos; } break;
            XW(0xB5): { MV f_{pos}; end = f_.template LoadFarPointer<W>(gs); pos = f_.pos; } break;
            XD(0xB5): { MV f_{pos}; end = f_.template LoadFarPointer<D>(gs); pos = f_.pos; } break;
            XW(0xB6): { MV f_{pos}; f_.template MovExtend<W, uint8_t, false>(); pos = f_.pos; } break;
            XD(0xB6): { MV f_{pos}; f_.template MovExtend<D, uint8_t, false>(); pos = f_.pos; } break;
            XD(0xB7): { MV f_{pos}; f_.template MovExtend<D, uint16_t, false>(); pos = f_.pos; } break;
            XW(0xBE): { MV f_{pos}; f_.template MovExtend<W, uint8_t, true>(); pos = f_.pos; } break;
            XD(0xBE): { MV f_{pos}; f_.template MovExtend<D, uint8_t, true>(); pos = f_.pos; } break;
            XD(0xBF): { MV f_{pos}; f_.template MovExtend<D, uint16_t, true>(); pos = f_.pos; } break;
            OW(0x50): OW(0x51): OW(0x52): OW(0x53): OW(0x54): OW(0x55): OW(0x56): OW(0x57):
                { MV f_{pos}; f_.template PushReg<W>(index & 7); pos = f_.pos; } break;
            OD(0x50): OD(0x51): OD(0x52): OD(0x53): OD(0x54): OD(0x55): OD(0x56): OD(0x57):
                { MV f_{pos}; f_.template PushReg<D>(index & 7); pos = f_.pos; } break;
            OW(0x58): OW(0x59): OW(0x5A): OW(0x5B): OW(0x5C): OW(0x5D): OW(0x5E): OW(0x5F):
                { MV f_{pos}; f_.template PopReg<W>(index & 7); pos = f_.pos; } break;
            OD(0x58): OD(0x59): OD(0x5A): OD(0x5B): OD(0x5C): OD(0x5D): OD(0x5E): OD(0x5F):
                { MV f_{pos}; f_.template PopReg<D>(index & 7); pos = f_.pos; } break;
            OW(0x06): { MV f_{pos}; f_.template PushSeg<W>(es); pos = f_.pos; } break;
            OD(0x06): { MV f_{pos}; f_.template PushSeg<D>(es); pos = f_.pos; } break;
            OW(0x0E): { MV f_{pos}; f_.template PushSeg<W>(cs); pos = f_.pos; } break;
            OD(0x0E): { MV f_{pos}; f_.template PushSeg<D>(cs); pos = f_.pos; } break;
            OW(0x16): { MV f_{pos}; f_.template PushSeg<W>(ss); pos = f_.pos; } break;
            OD(0x16): { MV f_{pos}; f_.template PushSeg<D>(ss); pos = f_.pos; } break;
            OW(0x1E): { MV f_{pos}; f_.template PushSeg<W>(ds); pos = f_.pos; } break;
            OD(0x1E): { MV f_{pos}; f_.template PushSeg<D>(ds); pos = f_.pos; } break;
            XW(0xA0): { MV f_{pos}; f_.template PushSeg<W>(fs); pos = f_.pos; } break;
            XD(0xA0): { MV f_{pos}; f_.template PushSeg<D>(fs); pos = f_.pos; } break;
            XW(0xA8): { MV f_{pos}; f_.template PushSeg<W>(gs); pos = f_.pos; } break;
            XD(0xA8): { MV f_{pos}; f_.template PushSeg<D>(gs); pos = f_.pos; } break;
            OW(0x07): { MV f_{pos}; end = f_.template PopSeg<W>(es); pos = f_.pos; } break;
            OD(0x07): { MV f_{pos}; end = f_.template PopSeg<D>(es); pos = f_.pos; } break;
            OW(0x17): { MV f_{pos}; end = f_.template PopSeg<W>(ss); pos = f_.pos; } break;
            OD(0x17): { MV f_{pos}; end = f_.template PopSeg<D>(ss); pos = f_.pos; } break;
            OW(0x1F): { MV f_{pos}; end = f_.template PopSeg<W>(ds); pos = f_.pos; } break;
            OD(0x1F): { MV f_{pos}; end = f_.template PopSeg<D>(ds); pos = f_.pos; } break;
            XW(0xA1): { MV f_{pos}; end = f_.template PopSeg<W>(fs); pos = f_.pos; } break;
            XD(0xA1): { MV f_{pos}; end = f_.template PopSeg<D>(fs); pos = f_.pos; } break;
            XW(0xA9): { MV f_{pos}; end = f_.template PopSeg<W>(gs); pos = f_.pos; } break;
            XD(0xA9): { MV f_{pos}; end = f_.template PopSeg<D>(gs); pos = f_.pos; } break;
            OW(0x60): { MV f_{pos}; f_.template Pusha<W>(); pos = f_.pos; } break;
            OD(0x60): { MV f_{pos}; f_.template Pusha<D>(); pos = f_.pos; } break;
            OW(0x61): { MV f_{pos}; f_.template Popa<W>(); pos = f_.pos; } break;
            OD(0x61): { MV f_{pos}; f_.template Popa<D>(); pos = f_.pos; } break;
            OW(0x68): { MV f_{pos}; f_.template PushImm<W>(); pos = f_.pos; } break;
            OD(0x68): { MV f_{pos}; f_.template PushImm<D>(); pos = f_.pos; } break;
            OW(0x6A): { MV f_{pos}; f_.template PushImm8<W>(); pos = f_.pos; } break;
            OD(0x6A): { MV f_{pos}; f_.template PushImm8<D>(); pos = f_.pos; } break;
            OW(0xC8): { MV f_{pos}; f_.template Enter<W>(); pos = f_.pos; } break;
            OD(0xC8): { MV f_{pos}; f_.template Enter<D>(); pos = f_.pos; } break;
            OW(0xC9): { MV f_{pos}; f_.template Leave<W>(); pos = f_.pos; } break;
            OD(0xC9): { MV f_{pos}; f_.template Leave<D>(); pos = f_.pos; } break;
            B(0xD7): { MV f_{pos}; f_.Xlat(); pos = f_.pos; } break;
            XW(0xC8): XW(0xC9): XW(0xCA): XW(0xCB): XW(0xCC): XW(0xCD): XW(0xCE): XW(0xCF):
                { MV f_{pos}; end = f_.template Bswap<W>(index & 7); pos = f_.pos; } break;
            XD(0xC8): XD(0xC9): XD(0xCA): XD(0xCB): XD(0xCC): XD(0xCD): XD(0xCE): XD(0xCF):
                { MV f_{pos}; end = f_.template Bswap<D>(index & 7); pos = f_.pos; } break;
            XB(0xB0): { MV f_{pos}; end = f_.template Cmpxchg<uint8_t>(); pos = f_.pos; } break;
            XW(0xB1): { MV f_{pos}; end = f_.template Cmpxchg<W>(); pos = f_.pos; } break;
            XD(0xB1): { MV f_{pos}; end = f_.template Cmpxchg<D>(); pos = f_.pos; } break;
            XB(0xC0): { MV f_{pos}; end = f_.template Xadd<uint8_t>(); pos = f_.pos; } break;
            XW(0xC1): { MV f_{pos}; end = f_.template Xadd<W>(); pos = f_.pos; } break;
            XD(0xC1): { MV f_{pos}; end = f_.template Xadd<D>(); pos = f_.pos; } break;
            XB(0x90): XB(0x91): XB(0x92): XB(0x93): XB(0x94): XB(0x95): XB(0x96): XB(0x97):
            XB(0x98): XB(0x99): XB(0x9A): XB(0x9B): XB(0x9C): XB(0x9D): XB(0x9E): XB(0x9F):
                { MV f_{pos}; f_.Setcc(index & 0xF); pos = f_.pos; } break;

            // Strings.
            B(0x6C): end = StringIO<uint8_t>(pos, STRING_OP_INSB, 1); break;
            OW(0x6D): end = StringIO<W>(pos, STRING_OP_INSW, 2); break;
            OD(0x6D): end = StringIO<D>(pos, STRING_OP_INSD, 4); break;
            B(0x6E): end = StringIO<uint8_t>(pos, STRING_OP_OUTSB, 1); break;
            OW(0x6F): end = StringIO<W>(pos, STRING_OP_OUTSW, 2); break;
            OD(0x6F): end = StringIO<D>(pos, STRING_OP_OUTSD, 4); break;
            B(0xA4): { STR f_{pos}; f_.template Run<STRING_OP_MOVSB>(); pos = f_.pos; } break;
            OW(0xA5): { STR f_{pos}; f_.template Run<STRING_OP_MOVSW>(); pos = f_.pos; } break;
            OD(0xA5): { STR f_{pos}; f_.template Run<STRING_OP_MOVSD>(); pos = f_.pos; } break;
            B(0xA6): { STR f_{pos}; f_.template Run<STRING_OP_CMPSB>(); pos = f_.pos; } break;
            OW(0xA7): { STR f_{pos}; f_.template Run<STRING_OP_CMPSW>(); pos = f_.pos; } break;
            OD(0xA7): { STR f_{pos}; f_.template Run<STRING_OP_CMPSD>(); pos = f_.pos; } break;
            B(0xAA): { STR f_{pos}; f_.template Run<STRING_OP_STOSB>(); pos = f_.pos; } break;
            OW(0xAB): { STR f_{pos}; f_.template Run<STRING_OP_STOSW>(); pos = f_.pos; } break;
            OD(0xAB): { STR f_{pos}; f_.template Run<STRING_OP_STOSD>(); pos = f_.pos; } break;
            B(0xAC): { STR f_{pos}; f_.template Run<STRING_OP_LODSB>(); pos = f_.pos; } break;
            OW(0xAD): { STR f_{pos}; f_.template Run<STRING_OP_LODSW>(); pos = f_.pos; } break;
            OD(0xAD): { STR f_{pos}; f_.template Run<STRING_OP_LODSD>(); pos = f_.pos; } break;
            B(0xAE): { STR f_{pos}; f_.template Run<STRING_OP_SCASB>(); pos = f_.pos; } break;
            OW(0xAF): { STR f_{pos}; f_.template Run<STRING_OP_SCASW>(); pos = f_.pos; } break;
            OD(0xAF): { STR f_{pos}; f_.template Run<STRING_OP_SCASD>(); pos = f_.pos; } break;

            // Control transfer.
// On the threaded loop a branch not taken ends as any other instruction, without the jump's
// window check. Not on 32-bit ARM: there the second way out of every branch block leaves the
// loop short of registers elsewhere, which costs more than the check.
#define JCC_AS(k, T, Short, Near)                                                      \
    {                                                                                  \
        CT f_{pos};                                                                    \
        if constexpr (ThreadedOf<P>::value && KARVEL_BRANCH_FALLS_THROUGH) {           \
            end = f_.template Short<T>(k);                                             \
        } else {                                                                       \
            f_.template Near<T>(k);                                                    \
            end = InstrEnd::Jump;                                                      \
        }                                                                              \
        pos = f_.pos;                                                                  \
    }                                                                                  \
    break;
#define JCC(c)                                             \
OW(0x70 + (c)) : JCC_AS(c, W, Jcc8End, Jcc8)               \
OD(0x70 + (c)) : JCC_AS(c, D, Jcc8End, Jcc8)               \
XW(0x80 + (c)) : JCC_AS(c, W, JccVEnd, JccV)               \
XD(0x80 + (c)) : JCC_AS(c, D, JccVEnd, JccV)
            // One case per condition, so that each test folds to its own few instructions.
            JCC(0x0) JCC(0x1) JCC(0x2) JCC(0x3) JCC(0x4) JCC(0x5) JCC(0x6) JCC(0x7)
            JCC(0x8) JCC(0x9) JCC(0xA) JCC(0xB) JCC(0xC) JCC(0xD) JCC(0xE) JCC(0xF)
#undef JCC
#undef JCC_AS
#define LOOP(k)                                                                                                \
OW(0xE0 + (k)) : { CT f_{pos}; f_.template Loop<W>(k); pos = f_.pos; } end = InstrEnd::Jump; break; \
OD(0xE0 + (k)) : { CT f_{pos}; f_.template Loop<D>(k); pos = f_.pos; } end = InstrEnd::Jump; break;
            LOOP(0) LOOP(1) LOOP(2) LOOP(3)
#undef LOOP
            OW(0xE8): { CT f_{pos}; f_.template CallRel<W>(); pos = f_.pos; } end = InstrEnd::Jump; break;
            OD(0xE8): { CT f_{pos}; f_.template CallRel<D>(); pos = f_.pos; } end = InstrEnd::Jump; break;
            OW(0xE9): { CT f_{pos}; f_.template JmpRel<W>(f_.template DispV<W>()); pos = f_.pos; } end = InstrEnd::Jump; break;
            OD(0xE9): { CT f_{pos}; f_.template JmpRel<D>(f_.template DispV<D>()); pos = f_.pos; } end = InstrEnd::Jump; break;
            OW(0xEB): { CT f_{pos}; f_.template JmpRel<W>(f_.Disp8()); pos = f_.pos; } end = InstrEnd::Jump; break;
            OD(0xEB): { CT f_{pos}; f_.template JmpRel<D>(f_.Disp8()); pos = f_.pos; } end = InstrEnd::Jump; break;
            OW(0xC2): { CT f_{pos}; f_.template RetNear<W>(P::Fetchw(f_.pos)); pos = f_.pos; } end = InstrEnd::Jump; break;
            OD(0xC2): { CT f_{pos}; f_.template RetNear<D>(P::Fetchw(f_.pos)); pos = f_.pos; } end = InstrEnd::Jump; break;
            OW(0xC3): { CT f_{pos}; f_.template RetNear<W>(0); pos = f_.pos; } end = InstrEnd::Jump; break;
            OD(0xC3): { CT f_{pos}; f_.template RetNear<D>(0); pos = f_.pos; } end = InstrEnd::Jump; break;
            OW(0xEA): { CT f_{pos}; end = f_.template JmpFar<W>(); pos = f_.pos; } break;
            OD(0xEA): { CT f_{pos}; end = f_.template JmpFar<D>(); pos = f_.pos; } break;
            OW(0x9A): { CT f_{pos}; end = f_.template CallFar<W>(); pos = f_.pos; } break;
            OD(0x9A): { CT f_{pos}; end = f_.template CallFar<D>(); pos = f_.pos; } break;
            OW(0xCA): { CT f_{pos}; end = f_.template RetFar<W>(P::Fetchw(f_.pos)); pos = f_.pos; } break;
            OD(0xCA): { CT f_{pos}; end = f_.template RetFar<D>(P::Fetchw(f_.pos)); pos = f_.pos; } break;
            OW(0xCB): { CT f_{pos}; end = f_.template RetFar<W>(0); pos = f_.pos; } break;
            OD(0xCB): { CT f_{pos}; end = f_.template RetFar<D>(0); pos = f_.pos; } break;
            OW(0xCF): { CT f_{pos}; end = f_.template Iret<W>(); pos = f_.pos; } break;
            OD(0xCF): { CT f_{pos}; end = f_.template Iret<D>(); pos = f_.pos; } break;
            B(0xCC): { CT f_{pos}; end = f_.SoftwareInterrupt(3, CPU_INT_SOFTWARE | CPU_INT_NOIOPLCHECK); pos = f_.pos; } break;
            B(0xCD): { CT f_{pos}; end = f_.SoftwareInterrupt(P::Fetchb(f_.pos), CPU_INT_SOFTWARE); pos = f_.pos; } break;
            B(0xCE): { CT f_{pos}; end = f_.Into(); pos = f_.pos; } break;
            B(0xF1): { CT f_{pos}; end = f_.SoftwareInterrupt(1, CPU_INT_SOFTWARE | CPU_INT_NOIOPLCHECK); pos = f_.pos; } break;
            OW(0x62): { CT f_{pos}; end = f_.template Bound<W>(); pos = f_.pos; } break;
            OD(0x62): { CT f_{pos}; end = f_.template Bound<D>(); pos = f_.pos; } break;
            OW(0xFF): { CT f_{pos}; end = f_.template Group5<W>(); pos = f_.pos; } break;
            OD(0xFF): { CT f_{pos}; end = f_.template Group5<D>(); pos = f_.pos; } break;

            // Flags, I/O, processor control, system.
            B(0xF5): { SY f_{pos}; f_.Cmc(); pos = f_.pos; } break;
            B(0xF8): { SY f_{pos}; f_.Clc(); pos = f_.pos; } break;
            B(0xF9): { SY f_{pos}; f_.Stc(); pos = f_.pos; } break;
            B(0xFA): { SY f_{pos}; end = f_.Cli(); pos = f_.pos; } break;
            B(0xFB): { SY f_{pos}; end = f_.Sti(); pos = f_.pos; } break;
            B(0xFC): { SY f_{pos}; f_.Cld(); pos = f_.pos; } break;
            B(0xFD): { SY f_{pos}; f_.Std(); pos = f_.pos; } break;
            B(0xF4): { SY f_{pos}; end = f_.Hlt(); pos = f_.pos; } break;
            B(0xD8): B(0xD9): B(0xDA): B(0xDB): B(0xDC): B(0xDD): B(0xDE): B(0xDF):
                { SY f_{pos}; f_.Escape(index & 7); pos = f_.pos; } break;
            B(0xE4): { SY f_{pos}; end = f_.template In<uint8_t>(P::Fetchb(f_.pos)); pos = f_.pos; } break;
            OW(0xE5): { SY f_{pos}; end = f_.template In<W>(P::Fetchb(f_.pos)); pos = f_.pos; } break;
            OD(0xE5): { SY f_{pos}; end = f_.template In<D>(P::Fetchb(f_.pos)); pos = f_.pos; } break;
            B(0xE6): { SY f_{pos}; end = f_.template Out<uint8_t>(P::Fetchb(f_.pos)); pos = f_.pos; } break;
            OW(0xE7): { SY f_{pos}; end = f_.template Out<W>(P::Fetchb(f_.pos)); pos = f_.pos; } break;
            OD(0xE7): { SY f_{pos}; end = f_.template Out<D>(P::Fetchb(f_.pos)); pos = f_.pos; } break;
            B(0xEC): { SY f_{pos}; end = f_.template In<uint8_t>(reg_dx); pos = f_.pos; } break;
            OW(0xED): { SY f_{pos}; end = f_.template In<W>(reg_dx); pos = f_.pos; } break;
            OD(0xED): { SY f_{pos}; end = f_.template In<D>(reg_dx); pos = f_.pos; } break;
            B(0xEE): { SY f_{pos}; end = f_.template Out<uint8_t>(reg_dx); pos = f_.pos; } break;
            OW(0xEF): { SY f_{pos}; end = f_.template Out<W>(reg_dx); pos = f_.pos; } break;
            OD(0xEF): { SY f_{pos}; end = f_.template Out<D>(reg_dx); pos = f_.pos; } break;
            OW(0x63): { SY f_{pos}; end = f_.template Arpl<W>(); pos = f_.pos; } break;
            OD(0x63): { SY f_{pos}; end = f_.template Arpl<D>(); pos = f_.pos; } break;
            XW(0x00): { SY f_{pos}; end = f_.template Group6<W>(); pos = f_.pos; } break;
            XD(0x00): { SY f_{pos}; end = f_.template Group6<D>(); pos = f_.pos; } break;
            XW(0x01): { SY f_{pos}; end = f_.template Group7<W>(); pos = f_.pos; } break;
            XD(0x01): { SY f_{pos}; end = f_.template Group7<D>(); pos = f_.pos; } break;
            XW(0x02): { SY f_{pos}; end = f_.template LarLsl<W, true>(); pos = f_.pos; } break;
            XD(0x02): { SY f_{pos}; end = f_.template LarLsl<D, true>(); pos = f_.pos; } break;
            XW(0x03): { SY f_{pos}; end = f_.template LarLsl<W, false>(); pos = f_.pos; } break;
            XD(0x03): { SY f_{pos}; end = f_.template LarLsl<D, false>(); pos = f_.pos; } break;
            XB(0x06): { SY f_{pos}; end = f_.Clts(); pos = f_.pos; } break;
            XB(0x08): XB(0x09): { SY f_{pos}; end = f_.Invd(); pos = f_.pos; } break;
            XB(0x20): { SY f_{pos}; end = f_.MovFromSpecial(CPU_READ_CRX); pos = f_.pos; } break;
            XB(0x21): { SY f_{pos}; end = f_.MovFromSpecial(CPU_READ_DRX); pos = f_.pos; } break;
            XB(0x22): { SY f_{pos}; end = f_.MovToSpecial(CPU_WRITE_CRX); pos = f_.pos; } break;
            XB(0x23): { SY f_{pos}; end = f_.MovToSpecial(CPU_WRITE_DRX); pos = f_.pos; } break;
            XB(0x24): { SY f_{pos}; end = f_.MovFromSpecial(CPU_READ_TRX); pos = f_.pos; } break;
            XB(0x26): { SY f_{pos}; end = f_.MovToSpecial(CPU_WRITE_TRX); pos = f_.pos; } break;
            XB(0x31): { SY f_{pos}; end = f_.Rdtsc(); pos = f_.pos; } break;
            XB(0xA2): { SY f_{pos}; end = f_.Cpuid(); pos = f_.pos; } break;

            // Prefixes: they change the decode state and take no cycle.
            B(0x26): SegPrefix(es); return InstrEnd::Prefix;
            B(0x2E): SegPrefix(cs); return InstrEnd::Prefix;
            B(0x36): SegPrefix(ss); return InstrEnd::Prefix;
            B(0x3E): SegPrefix(ds); return InstrEnd::Prefix;
            B(0x64): SegPrefix(fs); return InstrEnd::Prefix;
            B(0x65): SegPrefix(gs); return InstrEnd::Prefix;
            B(0x66): opcode_base = cpu.code.big ? 0x000 : 0x200; return InstrEnd::Prefix;
            B(0x67): SetAddressSize(cpu.code.big ? 0u : static_cast<uint32_t>(PREFIX_ADDR32)); return InstrEnd::Prefix;
            B(0xF2): st.prefix_bits |= PREFIX_REP; st.repeat_on_zero = false; return InstrEnd::Prefix;
            B(0xF3): st.prefix_bits |= PREFIX_REP; st.repeat_on_zero = true; return InstrEnd::Prefix;
            B(0x0F): opcode_base |= 0x100; return InstrEnd::TwoByte;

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
        return end;
    }

    // The rest of an instruction after its first prefix, out of line: prefixes are rare enough
    // that the loop keeps only the plain decode inline.
    // On the checked policy it also runs whole instructions whose first byte lies outside the
    // code window.
    static __attribute__((noinline)) InstrEnd RunPrefixed(Pos &at, uint32_t opcode_base, int32_t &callback) {
        Pos pos = at;  // in registers, where the caller's would stay in memory
        for (;;) {
            const InstrEnd end = Dispatch(pos, opcode_base + P::Fetchb(pos), opcode_base, callback);
            if (end != InstrEnd::Prefix && end != InstrEnd::TwoByte) {
                at = pos;
                return end;
            }
        }
    }

    // The decode state an instruction without prefixes starts from, for one code size. It stays
    // in place from one instruction to the next until a prefix, a segment load or a transfer
    // changes it.
    template <bool big> CORE_INLINE static void DecodeDefaults() {
        NormalDecodeState &st = P::st();
        st.ds_base = SegPhys(ds);
        st.ss_base = SegPhys(ss);
        st.ds_segment = ds;
        st.prefix_bits = big ? static_cast<uint32_t>(PREFIX_ADDR32) : 0;
        st.ea_table = EAHalf<PC>(big ? 1 : 0);
    }

#if KARVEL_THREADED_DISPATCH
    // The rest of an instruction after a lone operand-size prefix, its opcode byte in the code
    // window (whose slack then holds the whole instruction). A lone 66h leaves the decode state
    // as it was, so the opcodes of the other operand size run unchecked on the loop's policy
    // (its out-of-line twin), each in a small function of its own reached through a table by
    // the opcode byte, the commonest in OperandSizeRun. A further prefix runs again from the
    // first one on the checked path.
    using OperandSizeFn = InstrEnd (*)(Pos &pos, int32_t &callback);
    template <uint32_t index> static __attribute__((noinline)) InstrEnd OperandSizeOp(Pos &pos, int32_t &callback) {
        uint32_t opcode_base = index & 0x200;
        return DispatchPlain<index, (index & 0x200) == 0>(pos, opcode_base, callback);
    }
    // An instruction whose first byte lies outside the code window, out of the loop: most often
    // the window is closed over RAM after a far transfer or a jump below it, and opened again
    // the instruction runs unchecked. A prefix, or a window that stays shut, takes the checked
    // path from the first byte.
    template <bool big> static __attribute__((noinline)) InstrEnd RunOutside(Pos &at, int32_t &callback) {
        constexpr uint32_t base = big ? 0x200 : 0x000;
        Pos pos = at;
        if (P::Reopen(pos)) {
            uint32_t opcode_base = base;
            InstrEnd end = Dispatch(pos, base + P::Fetchb(pos), opcode_base, callback);
            if (end == InstrEnd::TwoByte) end = Dispatch(pos, base + 0x100 + P::Fetchb(pos), opcode_base, callback);
            if (end != InstrEnd::Prefix) {
                at = pos;
                return end;
            }
            P::RewindInstruction(pos);  // back to the first prefix, at CS:EIP, in the open window
        }
        const InstrEnd end = CoreExec<PC>::RunPrefixed(pos, base, callback);
        at = pos;
        return end;
    }
    // The rest: the instruction again from its prefix, on the checked path.
    template <bool big> static __attribute__((noinline)) InstrEnd OperandSizeChecked(Pos &pos, int32_t &callback) {
        P::RewindInstruction(pos);  // back to the prefix, at CS:EIP
        const InstrEnd end = CoreExec<PC>::RunPrefixed(pos, big ? 0x200 : 0x000, callback);
        DecodeDefaults<big>();
        return end;
    }
    // The string opcodes, which a REP prefix repeats.
    static constexpr bool RepString(uint32_t op) { return (op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF); }
    // 66h then REP before a string opcode in 16-bit code: the REP state on top, the instruction
    // as after a lone 66h, the prefix bits back after.
    template <bool big, bool zero> static __attribute__((noinline)) InstrEnd OperandSizeRep(Pos &pos, int32_t &callback) {
        const uint32_t op = P::PeekFirst(pos);
        if (!RepString(op)) return OperandSizeChecked<big>(pos, callback);
        NormalDecodeState &st = P::st();
        st.prefix_bits |= PREFIX_REP;
        st.repeat_on_zero = zero;
        P::Skip(pos, 1);
        // Through the whole dispatch: the table's string forms are one element, with no repeat.
        uint32_t opcode_base = big ? 0x000 : 0x200;
        const InstrEnd end = Dispatch(pos, opcode_base + op, opcode_base, callback);
        st.prefix_bits = big ? static_cast<uint32_t>(PREFIX_ADDR32) : 0;
        return end;
    }
    // 0F and its second byte: the 0F page of the other operand size, in one switch. On the
    // out-of-line twin of the policy, as OperandSizeOp.
    template <bool big> static __attribute__((noinline)) InstrEnd OperandSizeTwoByte(Pos &pos, int32_t &callback) {
        constexpr uint32_t ob = big ? 0x000 : 0x200;
        uint32_t opcode_base = ob | 0x100;
        return Dispatch(pos, ob + 0x100 + P::Fetchb(pos), opcode_base, callback);
    }
    // The opcodes that OperandSizeRun runs in blocks of its own: those code built for a 386 has
    // most after a 66h.
    static constexpr bool OperandSizeInline(uint32_t op) {
        switch (op) {
            case 0x01: case 0x03: case 0x05: case 0x09: case 0x0B: case 0x0D:
            case 0x11: case 0x13: case 0x15: case 0x19: case 0x1B: case 0x1D:
            case 0x21: case 0x23: case 0x25: case 0x29: case 0x2B: case 0x2D:
            case 0x31: case 0x33: case 0x35: case 0x39: case 0x3B: case 0x3D:
            case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45: case 0x46: case 0x47:
            case 0x48: case 0x49: case 0x4A: case 0x4B: case 0x4C: case 0x4D: case 0x4E: case 0x4F:
            case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57:
            case 0x58: case 0x59: case 0x5A: case 0x5B: case 0x5C: case 0x5D: case 0x5E: case 0x5F:
            case 0x68: case 0x69: case 0x6A: case 0x6B:
            case 0x81: case 0x83: case 0x85: case 0x87: case 0x89: case 0x8B: case 0x98: case 0x99:
            case 0xA1: case 0xA3: case 0xA9:
            case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF:
            case 0xC1: case 0xC7: case 0xD1: case 0xD3: case 0xF7: case 0xFF:
                return true;
            default:
                return false;
        }
    }
    // Every opcode of the other operand size but the further prefixes, whose decode state the
    // checked path keeps.
    template <bool big> struct OperandSizeTable {
        // The twin only for 16-bit code, the one whose addresses it reaches differently.
        using PO = std::conditional_t<big, P, typename OutOfLineOf<P>::type>;
        static constexpr uint32_t ob = big ? 0x000 : 0x200;
        template <uint32_t n> static constexpr OperandSizeFn Entry() {
            switch (n) {
                case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65: case 0x66: case 0x67:
                case 0xF0:
                    return &OperandSizeChecked<big>;
                case 0xF2: return big ? &OperandSizeChecked<big> : &OperandSizeRep<big, false>;
                case 0xF3: return big ? &OperandSizeChecked<big> : &OperandSizeRep<big, true>;
                case 0x0F: return &CoreExec<PO>::template OperandSizeRun<big>;
                default:
                    return OperandSizeInline(n) ? &CoreExec<PO>::template OperandSizeRun<big>
                                                : &CoreExec<PO>::template OperandSizeOp<ob + n>;
            }
        }
#define KARVEL_OPSIZE_ENTRY(n) Entry<0x##n>(),
        static constexpr OperandSizeFn table[256] = {KARVEL_HEX256(KARVEL_OPSIZE_ENTRY)};
#undef KARVEL_OPSIZE_ENTRY
    };
    // The ModR/M opcodes of 16-bit code that OperandSizeRun runs in a block per form: their row
    // in its table after the opcode blocks, else -1.
    static constexpr int OperandSizeRmRow(uint32_t op) {
        switch (op) {
            case 0x01: return 0;
            case 0x03: return 1;
            case 0x09: return 2;
            case 0x0B: return 3;
            case 0x21: return 4;
            case 0x23: return 5;
            case 0x29: return 6;
            case 0x2B: return 7;
            case 0x31: return 8;
            case 0x33: return 9;
            case 0x39: return 10;
            case 0x3B: return 11;
            case 0x81: return 12;
            case 0x83: return 13;
            case 0x89: return 14;
            case 0x8B: return 15;
            default: return -1;
        }
    }
    // One form of such an opcode with a dword operand, its ModR/M byte taken: the mod and r/m
    // fields (and for a register operand the reg field) constants, so the address folds.
    template <uint32_t n> CORE_INLINE static void OperandSizeRmForm(Pos &pos, uint32_t rm) {
        if constexpr (n == 0x89) {
            MV f_{pos};
            f_.template MovEGRm<D>(rm);
            pos = f_.pos;
        } else if constexpr (n == 0x8B) {
            MV f_{pos};
            f_.template MovGERm<D>(rm);
            pos = f_.pos;
        } else if constexpr (n == 0x81 || n == 0x83) {
            ALU f_{pos};
            f_.template Group1Rm<D, n == 0x83>(rm);
            pos = f_.pos;
        } else if constexpr ((n & 7) == 1) {
            ALU f_{pos};
            f_.template EGRm<(n >> 3), D>(rm);
            pos = f_.pos;
        } else {
            ALU f_{pos};
            f_.template GERm<(n >> 3), D>(rm);
            pos = f_.pos;
        }
    }
    // Lone-66h instructions one after another, from OperandSizeTable for the commonest opcodes
    // and 0F: code built for a 386 has its 32-bit arithmetic in runs of them. Those opcodes run in
    // blocks here, and the run goes on over the next instruction while that is another lone 66h
    // with its opcode byte in the window and the slice has a cycle left for it; the other opcodes
    // go to OperandSizeTable and end the run. Out of the loop, whose registers any block added to
    // it would cost. On the out-of-line twin of the policy, as OperandSizeOp.
    template <bool big> static __attribute__((noinline)) InstrEnd OperandSizeRun(Pos &at, int32_t &callback) {
        constexpr uint32_t ob = big ? 0x000 : 0x200;
#define KARVEL_OPSIZE_LABEL(n) &&run_##n,
        // Then a row of 256 by ModR/M byte for each opcode of OperandSizeRmRow: the memory forms
        // by mod and r/m, the register forms by reg field.
#define KARVEL_RM_ROW(n, d) &&rm##n##_##d##0, &&rm##n##_##d##1, &&rm##n##_##d##2, &&rm##n##_##d##3, \
                            &&rm##n##_##d##4, &&rm##n##_##d##5, &&rm##n##_##d##6, &&rm##n##_##d##7,
#define KARVEL_RM_MOD(n, d) KARVEL_RM_ROW(n, d) KARVEL_RM_ROW(n, d) KARVEL_RM_ROW(n, d) KARVEL_RM_ROW(n, d) \
                            KARVEL_RM_ROW(n, d) KARVEL_RM_ROW(n, d) KARVEL_RM_ROW(n, d) KARVEL_RM_ROW(n, d)
#define KARVEL_RM_REG8(n, k) &&rm##n##_r##k, &&rm##n##_r##k, &&rm##n##_r##k, &&rm##n##_r##k, \
                             &&rm##n##_r##k, &&rm##n##_r##k, &&rm##n##_r##k, &&rm##n##_r##k,
#define KARVEL_RM_TABLE(n) KARVEL_RM_MOD(n, 0) KARVEL_RM_MOD(n, 4) KARVEL_RM_MOD(n, 8)                    \
    KARVEL_RM_REG8(n, 0) KARVEL_RM_REG8(n, 1) KARVEL_RM_REG8(n, 2) KARVEL_RM_REG8(n, 3)                 \
    KARVEL_RM_REG8(n, 4) KARVEL_RM_REG8(n, 5) KARVEL_RM_REG8(n, 6) KARVEL_RM_REG8(n, 7)
#define KARVEL_RM_ROWS(X) X(01) X(03) X(09) X(0B) X(21) X(23) X(29) X(2B) \
                          X(31) X(33) X(39) X(3B) X(81) X(83) X(89) X(8B)
        static const void *const blocks[256 + 256 * 16] = {KARVEL_HEX256(KARVEL_OPSIZE_LABEL)
            KARVEL_RM_ROWS(KARVEL_RM_TABLE)};
#undef KARVEL_RM_TABLE
#undef KARVEL_RM_REG8
#undef KARVEL_RM_MOD
#undef KARVEL_RM_ROW
#undef KARVEL_OPSIZE_LABEL
        // Opaque, as the loop's table: in a register rather than worked out again from the
        // program counter before each jump.
        const void *const *table = blocks;
        __asm__("" : "+r"(table));
        Pos pos = at;
        uint32_t opcode_base = ob;
        InstrEnd end;
        goto *table[host_readb(P::CodeAt(pos) - 1)];  // the table's opcode byte, just taken
#define KARVEL_OPSIZE_BLOCK(n)                                                \
    run_##n :                                                                 \
    if constexpr (0x##n == 0x0F) {                                            \
        goto two_byte;                                                        \
    } else if constexpr (!OperandSizeInline(0x##n)) {                         \
        goto other;                                                           \
    } else if constexpr (!big && OperandSizeRmRow(0x##n) >= 0) {              \
        P::OnOpcode(ob + 0x##n);                                              \
        goto *table[256 + 256 * OperandSizeRmRow(0x##n) + P::PeekFirst(pos)]; \
    } else {                                                                  \
        end = DispatchFixed<ob + 0x##n>(pos, opcode_base, callback);          \
        if (end == InstrEnd::Normal) goto next;                               \
        goto done;                                                            \
    }
        KARVEL_HEX256(KARVEL_OPSIZE_BLOCK)
#undef KARVEL_OPSIZE_BLOCK
        // The forms' blocks (16-bit code only; in 32-bit code no jump reaches them). Each reads
        // its ModR/M byte again at the fetch position and steps over it, rather than keep it
        // across the jump.
#define KARVEL_RM_BLOCK(n, r)                                                 \
    if constexpr (!big) {                                                     \
        const uint32_t rm = P::PeekFirst(pos);                                \
        P::Skip(pos, 1);                                                      \
        OperandSizeRmForm<0x##n>(pos, r);                                     \
    }                                                                         \
    goto next;
#define KARVEL_RM_FORMS(n, d)                                                 \
    rm##n##_##d##0 : KARVEL_RM_BLOCK(n, (rm & 0x38) | 0x##d##0)               \
    rm##n##_##d##1 : KARVEL_RM_BLOCK(n, (rm & 0x38) | 0x##d##1)               \
    rm##n##_##d##2 : KARVEL_RM_BLOCK(n, (rm & 0x38) | 0x##d##2)               \
    rm##n##_##d##3 : KARVEL_RM_BLOCK(n, (rm & 0x38) | 0x##d##3)               \
    rm##n##_##d##4 : KARVEL_RM_BLOCK(n, (rm & 0x38) | 0x##d##4)               \
    rm##n##_##d##5 : KARVEL_RM_BLOCK(n, (rm & 0x38) | 0x##d##5)               \
    rm##n##_##d##6 : KARVEL_RM_BLOCK(n, (rm & 0x38) | 0x##d##6)               \
    rm##n##_##d##7 : KARVEL_RM_BLOCK(n, (rm & 0x38) | 0x##d##7)
#define KARVEL_RM_REG(n, k) rm##n##_r##k : KARVEL_RM_BLOCK(n, 0xC0 | (k << 3) | (rm & 7))
#define KARVEL_RM_OPCODE(n)                                                   \
    KARVEL_RM_FORMS(n, 0) KARVEL_RM_FORMS(n, 4) KARVEL_RM_FORMS(n, 8)         \
    KARVEL_RM_REG(n, 0) KARVEL_RM_REG(n, 1) KARVEL_RM_REG(n, 2) KARVEL_RM_REG(n, 3) \
    KARVEL_RM_REG(n, 4) KARVEL_RM_REG(n, 5) KARVEL_RM_REG(n, 6) KARVEL_RM_REG(n, 7)
        KARVEL_RM_ROWS(KARVEL_RM_OPCODE)
#undef KARVEL_RM_OPCODE
#undef KARVEL_RM_REG
#undef KARVEL_RM_FORMS
#undef KARVEL_RM_BLOCK
#undef KARVEL_RM_ROWS
    two_byte:
        switch (P::PeekFirst(pos)) {
#define KARVEL_OPSIZE_0F(n)                                                   \
    case 0x##n:                                                               \
        P::Skip(pos, 1);                                                      \
        end = DispatchFixed<ob + 0x100 + 0x##n>(pos, opcode_base, callback);  \
        if (end == InstrEnd::Normal) goto next;                               \
        goto done;
            KARVEL_OPSIZE_0F(A4) KARVEL_OPSIZE_0F(A5) KARVEL_OPSIZE_0F(AC) KARVEL_OPSIZE_0F(AD)
            KARVEL_OPSIZE_0F(AF) KARVEL_OPSIZE_0F(B6) KARVEL_OPSIZE_0F(B7) KARVEL_OPSIZE_0F(BE) KARVEL_OPSIZE_0F(BF)
#undef KARVEL_OPSIZE_0F
            default: {
                Pos copy = pos;
                end = OperandSizeTwoByte<big>(copy, callback);
                pos = copy;
                goto done;
            }
        }
    other : {
        // The opcode byte read again behind the fetch position, rather than kept across the jumps.
        Pos copy = pos;
        end = OperandSizeTable<big>::table[host_readb(P::CodeAt(pos) - 1)](copy, callback);
        pos = copy;
        goto done;
    }
    next : {
        // As the loop would start it: the slice test, then the prefix in the window, whose
        // slack holds the whole instruction after it; EIP at the prefix, for a fault.
        if (!InWindow(pos) || P::PeekFirst(pos) != 0x66) goto done;
        // One flag-setting decrement; at the slice's end the unit goes back for the loop's test.
        if (--CPU_Cycles < 0) {
            CPU_Cycles++;
            goto done;
        }
        P::BeginInstruction();
        reg_eip = P::NextEIP(pos);
        const uint32_t op = P::PeekFirst(pos, 1);
        P::Skip(pos, 2);
        goto *table[op];
    }
    done:
        at = pos;
        return end;
    }

    // After a lone segment override with its opcode byte in the window: the instruction on the
    // override's decode state, unchecked on the twin (as OperandSizeOp). The loop gives the
    // defaults back after (PrefixedRest).
    template <uint32_t index> static __attribute__((noinline)) InstrEnd SegmentOp(Pos &pos, int32_t &callback) {
        uint32_t opcode_base = index & 0x200;
        return DispatchFixed<index>(pos, opcode_base, callback);
    }
    template <bool big> static __attribute__((noinline)) InstrEnd SegmentTwoByte(Pos &pos, int32_t &callback) {
        constexpr uint32_t base = big ? 0x200 : 0x000;
        uint32_t opcode_base = base | 0x100;
        return Dispatch(pos, base + 0x100 + P::Fetchb(pos), opcode_base, callback);
    }
    // An override then 66h: the opcode of the other operand size on the override's decode
    // state, through a table of its own by the opcode byte. The override lay in the code window,
    // whose slack holds both prefixes and the longest instruction with 16-bit addresses.
    template <bool big> static __attribute__((noinline)) InstrEnd SegmentOperandSize(Pos &pos, int32_t &callback) {
        return SegmentSizeTable<big>::table[P::Fetchb(pos)](pos, callback);
    }
    // Every opcode of the other operand size after an override and 66h but the further
    // prefixes, which take the checked path from the first one.
    template <bool big> struct SegmentSizeTable {
        static constexpr uint32_t ob = big ? 0x000 : 0x200;
        template <uint32_t n> static constexpr OperandSizeFn Entry() {
            switch (n) {
                case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65: case 0x66: case 0x67:
                case 0xF0: case 0xF2: case 0xF3:
                    return &OperandSizeChecked<big>;
                case 0x0F: return &OperandSizeTwoByte<big>;
                default: return &SegmentOp<ob + n>;
            }
        }
#define KARVEL_SEGMENT_SIZE_ENTRY(n) Entry<0x##n>(),
        static constexpr OperandSizeFn table[256] = {KARVEL_HEX256(KARVEL_SEGMENT_SIZE_ENTRY)};
#undef KARVEL_SEGMENT_SIZE_ENTRY
    };
    // Every opcode after a segment override but the further prefixes, which take the checked
    // path from the first one (66h first on the way above).
    template <bool big> struct SegmentTable {
        using PO = std::conditional_t<big, P, typename OutOfLineOf<P>::type>;
        static constexpr uint32_t base = big ? 0x200 : 0x000;
        template <uint32_t n> static constexpr OperandSizeFn Entry() {
            switch (n) {
                case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65: case 0x67:
                case 0xF0: case 0xF2: case 0xF3:
                    return &OperandSizeChecked<big>;
                case 0x66: return &CoreExec<PO>::template SegmentOperandSize<big>;
                case 0x0F: return &CoreExec<PO>::template SegmentTwoByte<big>;
                default: return &CoreExec<PO>::template SegmentOp<base + n>;
            }
        }
#define KARVEL_SEGMENT_ENTRY(n) Entry<0x##n>(),
        static constexpr OperandSizeFn table[256] = {KARVEL_HEX256(KARVEL_SEGMENT_ENTRY)};
#undef KARVEL_SEGMENT_ENTRY
    };
    // The rest of an instruction after a first prefix that the loop does not run itself. A lone
    // segment override with its opcode byte in the window goes to SegmentTable, REP then 66h
    // before a string opcode runs here; the rest takes the checked path. The
    // loop gives the decode defaults back after, as it did after RunPrefixed alone.
    template <bool big> static __attribute__((noinline)) InstrEnd PrefixedRest(Pos &pos, uint32_t opcode_base, int32_t &callback) {
        constexpr uint32_t base = big ? 0x200 : 0x000;
        if (opcode_base == base) {
            if (P::st().prefix_bits & PREFIX_REP) {
                // The loop took the byte after REP unchecked: its first byte was in the window,
                // whose slack holds the two after it too.
                if (P::PeekFirst(pos) == 0x66) {
                    switch (P::PeekFirst(pos, 1)) {
#define KARVEL_REP_STRING(n)                                                  \
    case 0x##n:                                                               \
        P::Skip(pos, 2);                                                      \
        opcode_base = base ^ 0x200;                                           \
        return DispatchFixed<(base ^ 0x200) + 0x##n>(pos, opcode_base, callback);
                        KARVEL_REP_STRING(A4) KARVEL_REP_STRING(A5) KARVEL_REP_STRING(A6) KARVEL_REP_STRING(A7)
                        KARVEL_REP_STRING(AA) KARVEL_REP_STRING(AB) KARVEL_REP_STRING(AC) KARVEL_REP_STRING(AD)
                        KARVEL_REP_STRING(AE) KARVEL_REP_STRING(AF)
#undef KARVEL_REP_STRING
                        default: break;
                    }
                }
            } else if (InWindow(pos) && host_readb(P::CodeAt(pos) - 1) < 0x67) {
                // An override (the prefixes below 67h but 66h), its opcode byte in the window.
                return SegmentTable<big>::table[P::Fetchb(pos)](pos, callback);
            }
        }
        return CoreExec<PC>::RunPrefixed(pos, opcode_base, callback);
    }
#endif

    // What RunSized returns when a transfer changed the code size: the other instance takes over.
    static constexpr int32_t CODE_SIZE_CHANGED = INT32_MIN;

    // The loop for one code size, so that the decode defaults are constants and the first
    // byte's dispatch covers only its own half of the index space.
    template <bool big> static int32_t RunSized() {
        NormalDecodeState &st = P::st();
        constexpr uint32_t base = big ? 0x200 : 0x000;
        // The decode state an instruction without prefixes starts from (as DecodeDefaults).
        auto defaults = [&st]() {
            st.ds_base = SegPhys(ds);
            st.ss_base = SegPhys(ss);
            st.ds_segment = ds;
            st.prefix_bits = big ? static_cast<uint32_t>(PREFIX_ADDR32) : 0;
            st.ea_table = EAHalf<PC>(big ? 1 : 0);
        };
        Pos pos{};  // fetch position: see instructions.h
        P::ForgetCode(pos);
        P::StartInstruction(pos);
        defaults();
        int32_t callback = 0;
        for (;;) {
            if (--CPU_Cycles < 0) {  // the same test as old <= 0, in one flag-setting decrement
                if (!CPU_CyclesParked) FillFlags();
                return 0;
            }
            P::BeginInstruction();
            uint32_t opcode_base = base;
            InstrEnd end;
            if (DirectCodeOf<P>::value && !InWindow(pos)) {
                Pos copy = pos;
                end = CoreExec<PC>::RunPrefixed(copy, opcode_base, callback);
                pos = copy;
                defaults();
            } else {
                end = Dispatch(pos, base + P::Fetchb(pos), opcode_base, callback);
                if (end == InstrEnd::TwoByte)
                    end = Dispatch(pos, base + 0x100 + P::Fetchb(pos), opcode_base, callback);
                if (end == InstrEnd::Prefix) {
                    Pos copy = pos;
                    end = CoreExec<PC>::RunPrefixed(copy, opcode_base, callback);
                    pos = copy;
                    defaults();
                }
            }
            switch (end) {
                case InstrEnd::Normal: reg_eip = P::NextEIP(pos); break;
                case InstrEnd::Jump: P::StartInstruction(pos); break;
                case InstrEnd::Resync:
                    reg_eip = P::NextEIP(pos);
                    defaults();
                    break;
                case InstrEnd::Return0: FillFlags(); return 0;
                case InstrEnd::Callback: return callback;
                default:
                    if (cpu.code.big != big) return CODE_SIZE_CHANGED;
                    P::ForgetCode(pos);
                    P::StartInstruction(pos);
                    defaults();
                    break;
            }
        }
    }

#if KARVEL_THREADED_DISPATCH
    // One opcode index known at compile time: the dispatch folds to its one case.
    template <uint32_t index>
    CORE_INLINE static InstrEnd DispatchFixed(Pos &pos, uint32_t &opcode_base, int32_t &callback) {
        return Dispatch<index>(pos, index, opcode_base, callback);
    }

    // The string moves, loads and stores by opcode index (STRING_OP_*), else kAnyIndex.
    static constexpr uint32_t PlainStringOp(uint32_t index) {
        const uint32_t d = (index & 0x200) ? 1 : 0;  // the dword forms
        switch (index & 0x1FF) {
            case 0xA4: return STRING_OP_MOVSB;
            case 0xA5: return STRING_OP_MOVSW + d;
            case 0xAA: return STRING_OP_STOSB;
            case 0xAB: return STRING_OP_STOSW + d;
            case 0xAC: return STRING_OP_LODSB;
            case 0xAD: return STRING_OP_LODSW + d;
            default: return kAnyIndex;
        }
    }
    // DispatchFixed where the decode state holds the defaults of the code size (big), as in
    // the loop's own blocks and after a lone operand-size prefix: a string move, load or store
    // there has no repeat and the code size's addressing, and goes straight to its one element.
    template <uint32_t index, bool big>
    CORE_INLINE static InstrEnd DispatchPlain(Pos &pos, uint32_t &opcode_base, int32_t &callback) {
        constexpr uint32_t op = PlainStringOp(index);
        if constexpr (op != kAnyIndex) {
            P::OnOpcode(index);
            STR::template SingleInline<op, big ? 0xFFFFFFFFu : 0xFFFFu>();
            return InstrEnd::Normal;
        } else {
            return DispatchFixed<index>(pos, opcode_base, callback);
        }
    }

    // The first bytes whose blocks touch nothing but the registers, the flags and the fetch
    // position: they cannot fault, call out or read EIP (a jump among them writes it whole),
    // so they start without writing EIP.
    static constexpr bool RegisterOnly(uint32_t op) {
        switch (op) {
            case 0x04: case 0x05: case 0x0C: case 0x0D: case 0x14: case 0x15: case 0x1C: case 0x1D:
            case 0x24: case 0x25: case 0x2C: case 0x2D: case 0x34: case 0x35: case 0x3C: case 0x3D:
            case 0x27: case 0x2F: case 0x37: case 0x3F:
            case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45: case 0x46: case 0x47:
            case 0x48: case 0x49: case 0x4A: case 0x4B: case 0x4C: case 0x4D: case 0x4E: case 0x4F:
            case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x76: case 0x77:
            case 0x78: case 0x79: case 0x7A: case 0x7B: case 0x7C: case 0x7D: case 0x7E: case 0x7F:
            case 0x90: case 0x91: case 0x92: case 0x93: case 0x94: case 0x95: case 0x96: case 0x97:
            case 0x98: case 0x99: case 0x9E: case 0x9F: case 0xA8: case 0xA9:
            case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB6: case 0xB7:
            case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF:
            case 0xD5: case 0xD6: case 0xE0: case 0xE1: case 0xE2: case 0xE3: case 0xE9: case 0xEB:
            case 0xF5: case 0xF8: case 0xF9: case 0xFC: case 0xFD:
            case 0x81: case 0x83: case 0xD1:  // the register forms, in the group blocks
                return true;
            default:
                return false;
        }
    }

    // The first bytes that may end as a prefix (InstrEnd::Prefix) or as 0F (TwoByte).
    static constexpr bool PrefixByte(uint32_t op) {
        switch (op) {
            case 0x0F: case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65: case 0x66:
            case 0x67: case 0xF0: case 0xF2: case 0xF3:
                return true;
            default:
                return false;
        }
    }

    // RunSized with threaded dispatch: every first-byte opcode has a block of its own, which
    // ends the instruction as its body does and then fetches and jumps to the next block
    // itself. Each block's indirect jump is then predicted on its own, and the shared loop
    // head with its jumps there and back is gone.
    template <bool big> static int32_t RunThreaded() {
        NormalDecodeState &st = P::st();
        constexpr uint32_t base = big ? 0x200 : 0x000;
        constexpr uint32_t default_bits = big ? static_cast<uint32_t>(PREFIX_ADDR32) : 0;
        auto defaults = []() { DecodeDefaults<big>(); };
        constexpr bool lazy_eip = KARVEL_LAZY_EIP || (KARVEL_ARM_LOOP && !big);
#define KARVEL_LABEL(n) &&op_##n,
        // Then the groups' tables (KARVEL_GROUP), reached through the same register.
#define KARVEL_GROUP_MEM(n) &&g##n##_mem, &&g##n##_mem, &&g##n##_mem, &&g##n##_mem, \
                            &&g##n##_mem, &&g##n##_mem, &&g##n##_mem, &&g##n##_mem,
#define KARVEL_GROUP_TABLE(n) KARVEL_GROUP_MEM(n) KARVEL_GROUP_MEM(n) KARVEL_GROUP_MEM(n) \
    &&g##n##_0, &&g##n##_1, &&g##n##_2, &&g##n##_3, &&g##n##_4, &&g##n##_5, &&g##n##_6, &&g##n##_7,
        static const void *const blocks[256 + 4 * 32] = {KARVEL_HEX256(KARVEL_LABEL)
            KARVEL_GROUP_TABLE(81) KARVEL_GROUP_TABLE(83) KARVEL_GROUP_TABLE(D1) KARVEL_GROUP_TABLE(F7)};
#undef KARVEL_GROUP_TABLE
#if KARVEL_FUSES
        // The same after a compare, but for the conditional jumps 70-7F.
#define KARVEL_COMPARE_LABEL(n) &&compare_jcc_##n,
#define KARVEL_AFTER(X)                                                                        \
    {KARVEL_HEX16(KARVEL_LABEL, 0) KARVEL_HEX16(KARVEL_LABEL, 1) KARVEL_HEX16(KARVEL_LABEL, 2) \
     KARVEL_HEX16(KARVEL_LABEL, 3) KARVEL_HEX16(KARVEL_LABEL, 4) KARVEL_HEX16(KARVEL_LABEL, 5) \
     KARVEL_HEX16(KARVEL_LABEL, 6) KARVEL_HEX16(X, 7) KARVEL_HEX16(KARVEL_LABEL, 8)          \
     KARVEL_HEX16(KARVEL_LABEL, 9) KARVEL_HEX16(KARVEL_LABEL, A) KARVEL_HEX16(KARVEL_LABEL, B) \
     KARVEL_HEX16(KARVEL_LABEL, C) KARVEL_HEX16(KARVEL_LABEL, D) KARVEL_HEX16(KARVEL_LABEL, E) \
     KARVEL_HEX16(KARVEL_LABEL, F)}
        static const void *const after_compare[256] = KARVEL_AFTER(KARVEL_COMPARE_LABEL);
#undef KARVEL_AFTER
#undef KARVEL_COMPARE_LABEL
#endif
#undef KARVEL_LABEL
        // The slice test, then the first byte: outside the code window the whole instruction
        // goes to the checked policy. The fetch position stays at the first byte, which the
        // block steps over itself (folded into its own fetches), so that it holds the
        // instruction's EIP when the block begins.
        // EIP is kept in the fetch position and written to reg_eip only where something can
        // read it: at the start of every block but those of register-only instructions
        // (RegisterOnly), and where the loop hands the instruction on or returns.
#define KARVEL_SYNC_EIP() (reg_eip = P::NextEIP(pos))
#define KARVEL_FIRST_BYTE() (lazy_eip ? P::PeekFirst(pos) : P::Fetchb(pos))
#define KARVEL_BLOCK_START(pure)                       \
    if constexpr (lazy_eip) {                          \
        if constexpr (!(pure)) KARVEL_SYNC_EIP();      \
        P::Skip(pos, 1);                               \
    }
#define KARVEL_ENDED_EIP() if constexpr (!lazy_eip) KARVEL_SYNC_EIP()
#define KARVEL_HANDED_EIP() if constexpr (lazy_eip) KARVEL_SYNC_EIP()
// Lazily, a group block reads its ModR/M byte ahead, and each form steps over both bytes.
#define KARVEL_GROUP_RM() (lazy_eip ? P::PeekFirst(pos, 1) : P::Fetchb(pos))
#define KARVEL_GROUP_START(pure)                       \
    if constexpr (lazy_eip) {                          \
        if constexpr (!(pure)) KARVEL_SYNC_EIP();      \
        P::Skip(pos, 2);                               \
    }
#if KARVEL_LOCAL_CYCLES
#define KARVEL_CYCLES cycles
#define KARVEL_CYCLES_OUT(impure) if constexpr (impure) CPU_Cycles = cycles
#define KARVEL_CYCLES_IN(impure) if constexpr (impure) cycles = CPU_Cycles
#else
#define KARVEL_CYCLES CPU_Cycles
#define KARVEL_CYCLES_OUT(impure) ((void)0)
#define KARVEL_CYCLES_IN(impure) ((void)0)
#endif
#if KARVEL_ARM_LOOP
// Past each test the compiler knows the count is not below 0 and then compares the next
// decrement with -1 in an instruction of its own; with the range hidden the decrement itself
// sets the flags the test reads.
#define KARVEL_CYCLES_OPAQUE() __asm__("" : "+r"(KARVEL_CYCLES))
#else
#define KARVEL_CYCLES_OPAQUE() ((void)0)
#endif
#define KARVEL_NEXT()                                   \
    do {                                                \
        if (--KARVEL_CYCLES < 0) goto slice_end;        \
        KARVEL_CYCLES_OPAQUE();                         \
        P::BeginInstruction();                          \
        if (!InWindow(pos)) goto outside;               \
        opcode_base = base;                             \
        goto *table[KARVEL_FIRST_BYTE()];               \
    } while (0)
        // How an instruction ends, as in RunSized; with a constant end only one case remains.
        // On 32-bit ARM only the prefix blocks look for Prefix and TwoByte (KARVEL_BLOCK), the
        // only ones that end so: elsewhere the prefix state is then dead and stays out of the
        // registers, which the 0F and 66h blocks otherwise spill. Elsewhere that measured slower.
#if KARVEL_ARM_LOOP
#define KARVEL_FINISH_PREFIXED
#else
#define KARVEL_FINISH_PREFIXED                                          \
        case InstrEnd::Prefix: goto prefixed;                           \
        case InstrEnd::TwoByte: goto two_byte;
#endif
#define KARVEL_FINISH(e)                                                \
    switch (e) {                                                        \
        case InstrEnd::Normal: KARVEL_ENDED_EIP(); KARVEL_NEXT();       \
        case InstrEnd::Jump: P::StartInstruction(pos); KARVEL_NEXT();    \
        case InstrEnd::Resync:                                          \
            reg_eip = P::NextEIP(pos);                                  \
            defaults();                                                 \
            KARVEL_NEXT();                                              \
        case InstrEnd::Return0: FillFlags(); return 0;                  \
        case InstrEnd::Callback: return callback;                       \
        KARVEL_FINISH_PREFIXED                                          \
        default:                                                        \
            if (cpu.code.big != big) return CODE_SIZE_CHANGED;          \
            P::ForgetCode(pos);                                         \
            P::StartInstruction(pos);                                   \
            defaults();                                                 \
            KARVEL_NEXT();                                              \
    }
        // The table's address, opaque to the compiler: held in a register (or one stack slot)
        // rather than worked out again from the program counter before every jump.
        const void *const *table = blocks;
        __asm__("" : "+r"(table));
        Pos pos{};
        P::ForgetCode(pos);
        P::StartInstruction(pos);
        defaults();
        int32_t callback = 0;
        uint32_t opcode_base = base;
        InstrEnd end = InstrEnd::Normal;
        using V = std::conditional_t<big, uint32_t, uint16_t>;  // the loop's operand size
        uint32_t rm = 0;
#if KARVEL_LOCAL_CYCLES
        // The slice's count, in a register across the register-only blocks; every other block
        // writes it back as it starts and takes it again after its body.
        int32_t cycles = CPU_Cycles;
#endif
        KARVEL_NEXT();
        // The commonest word moves and adds of 16-bit code jump on their ModR/M byte (below). Not
        // more of them: each adds some 25 blocks, and past these the loop runs short of registers.
        // Not on 32-bit ARM, where their labels alone, reached or not, cost the loop more than
        // they save.
#if KARVEL_ARM_LOOP
#define KARVEL_MODRM_GOTO(n)
#else
#define KARVEL_MODRM_GOTO(n)                                                  \
    if constexpr (!big && 0x##n == 0x03) goto modrm_03;                       \
    if constexpr (!big && 0x##n == 0x89) goto modrm_89;                       \
    if constexpr (!big && 0x##n == 0x8B) goto modrm_8B;
#endif
        // 81, 83, D1 and F7 jump on their ModR/M byte's mod and operation fields at once (below).
#define KARVEL_BLOCK(n)                                                       \
    op_##n :                                                                  \
    if constexpr (0x##n == 0x81) goto group_81;                               \
    if constexpr (0x##n == 0x83) goto group_83;                               \
    if constexpr (0x##n == 0xD1) goto group_D1;                               \
    if constexpr (0x##n == 0xF7) goto group_F7;                               \
    if constexpr (KARVEL_ARM_LOOP && !big && 0x##n == 0xE2) goto loop_E2;     \
    KARVEL_BLOCK_START(RegisterOnly(0x##n));                                  \
    KARVEL_CYCLES_OUT(!RegisterOnly(0x##n));                                  \
    KARVEL_MODRM_GOTO(n)                                                      \
    end = DispatchPlain<base + 0x##n, big>(pos, opcode_base, callback);       \
    KARVEL_CYCLES_IN(!RegisterOnly(0x##n));                                   \
    if constexpr (KARVEL_ARM_LOOP && PrefixByte(0x##n)) {                     \
        if (end == InstrEnd::Prefix) goto prefixed;                           \
        if (end == InstrEnd::TwoByte) goto two_byte;                          \
    }                                                                         \
    if constexpr (KARVEL_FUSES && (0x##n == 0x39 || 0x##n == 0x3B || 0x##n == 0x3D)) goto compared; \
    KARVEL_FINISH(end)
        KARVEL_HEX256(KARVEL_BLOCK)
#undef KARVEL_BLOCK
#undef KARVEL_MODRM_GOTO
        // One jump on the whole ModR/M byte reaches a block per memory form, where the 16-bit
        // address folds to its registers and displacement (the reg field stays as fetched), or
        // the register form.
#define KARVEL_MODRM_ROW(n, d) &&m##n##_##d##0, &&m##n##_##d##1, &&m##n##_##d##2, &&m##n##_##d##3, \
                               &&m##n##_##d##4, &&m##n##_##d##5, &&m##n##_##d##6, &&m##n##_##d##7,
#define KARVEL_MODRM_MOD(n, d) KARVEL_MODRM_ROW(n, d) KARVEL_MODRM_ROW(n, d) KARVEL_MODRM_ROW(n, d) \
    KARVEL_MODRM_ROW(n, d) KARVEL_MODRM_ROW(n, d) KARVEL_MODRM_ROW(n, d) KARVEL_MODRM_ROW(n, d) KARVEL_MODRM_ROW(n, d)
#define KARVEL_MODRM_REG8(n) &&m##n##_r, &&m##n##_r, &&m##n##_r, &&m##n##_r, &&m##n##_r, &&m##n##_r, &&m##n##_r, &&m##n##_r,
#define KARVEL_MODRM_FORMS(n, d, BODY)                                                                  \
    m##n##_##d##0 : BODY((rm & 0x38) | 0x##d##0) m##n##_##d##1 : BODY((rm & 0x38) | 0x##d##1)         \
    m##n##_##d##2 : BODY((rm & 0x38) | 0x##d##2) m##n##_##d##3 : BODY((rm & 0x38) | 0x##d##3)         \
    m##n##_##d##4 : BODY((rm & 0x38) | 0x##d##4) m##n##_##d##5 : BODY((rm & 0x38) | 0x##d##5)         \
    m##n##_##d##6 : BODY((rm & 0x38) | 0x##d##6) m##n##_##d##7 : BODY((rm & 0x38) | 0x##d##7)
#define KARVEL_MODRM(n, BODY)                                                                           \
    modrm_##n : __attribute__((unused));  /* reached only in 16-bit code */                             \
    {                                                                                                   \
        static const void *const table_m##n[256] = {KARVEL_MODRM_MOD(n, 0) KARVEL_MODRM_MOD(n, 4)       \
            KARVEL_MODRM_MOD(n, 8) KARVEL_MODRM_REG8(n) KARVEL_MODRM_REG8(n) KARVEL_MODRM_REG8(n)         \
            KARVEL_MODRM_REG8(n) KARVEL_MODRM_REG8(n) KARVEL_MODRM_REG8(n) KARVEL_MODRM_REG8(n)           \
            KARVEL_MODRM_REG8(n)};                                                                      \
        P::OnOpcode(base + 0x##n);                                                                      \
        rm = P::Fetchb(pos);                                                                            \
        goto *table_m##n[rm];                                                                           \
    }                                                                                                   \
    m##n##_r : BODY(rm | 0xC0)                                                                          \
    KARVEL_MODRM_FORMS(n, 0, BODY) KARVEL_MODRM_FORMS(n, 4, BODY) KARVEL_MODRM_FORMS(n, 8, BODY)
#define KARVEL_MODRM_ADD_GE(r) { ALU f_{pos}; f_.template GERm<ALU_ADD, V>(r); pos = f_.pos; } goto modrm_end;
#define KARVEL_MODRM_MOV(op, r) { MV f_{pos}; f_.template op<V>(r); pos = f_.pos; } goto modrm_end;
#define KARVEL_MODRM_MOV_EG(r) KARVEL_MODRM_MOV(MovEGRm, r)
#define KARVEL_MODRM_MOV_GE(r) KARVEL_MODRM_MOV(MovGERm, r)
#if !KARVEL_ARM_LOOP
        KARVEL_MODRM(03, KARVEL_MODRM_ADD_GE)
        KARVEL_MODRM(89, KARVEL_MODRM_MOV_EG)
        KARVEL_MODRM(8B, KARVEL_MODRM_MOV_GE)
    modrm_end:
        KARVEL_CYCLES_IN(true);
        KARVEL_FINISH(InstrEnd::Normal)
#endif
#undef KARVEL_MODRM_MOV_GE
#undef KARVEL_MODRM_MOV_EG
#undef KARVEL_MODRM_MOV
#undef KARVEL_MODRM_ADD_GE
#undef KARVEL_MODRM
#undef KARVEL_MODRM_FORMS
#undef KARVEL_MODRM_REG8
#undef KARVEL_MODRM_MOD
#undef KARVEL_MODRM_ROW
        // LOOP in 16-bit code on ARM: a pure block, so its jump moves the fetch position alone
        // and leaves EIP to the next block that reads it.
#if KARVEL_ARM_LOOP
    loop_E2 : __attribute__((unused));  /* reached only in 16-bit code */
        if constexpr (!big) {
            KARVEL_BLOCK_START(true);
            CT f_{pos};
            const uint32_t d = f_.Disp8();
            const uint32_t next = P::NextEIP(f_.pos);
            P::StartAt(pos, f_.LoopTaken(2) ? CT::LowWordMoved(next, d) : next);
            KARVEL_NEXT();
        }
#endif
        // The groups with a word or dword operand: one jump on rm >> 3 reaches the register form
        // of each operation (the ModR/M byte rebuilt with that operation, so that its switch
        // folds), or the memory forms. Each ends as its opcode's block does.
#define KARVEL_GROUP_REG(n, BODY, k) \
    g##n##_##k : KARVEL_GROUP_START(RegisterOnly(0x##n)); KARVEL_CYCLES_OUT(!RegisterOnly(0x##n)); \
    BODY(0xC0 | (k << 3) | (rm & 7), k)
#define KARVEL_GROUP(n, BODY, slot)                                                                 \
    group_##n : {                                                                                   \
        rm = KARVEL_GROUP_RM();                                                                     \
        goto *table[256 + 32 * (slot) + (rm >> 3)];                                                 \
    }                                                                                               \
    g##n##_mem : KARVEL_GROUP_START(false); KARVEL_CYCLES_OUT(true); BODY(rm, 8)                    \
    KARVEL_GROUP_REG(n, BODY, 0) KARVEL_GROUP_REG(n, BODY, 1) KARVEL_GROUP_REG(n, BODY, 2)          \
    KARVEL_GROUP_REG(n, BODY, 3) KARVEL_GROUP_REG(n, BODY, 4) KARVEL_GROUP_REG(n, BODY, 5)          \
    KARVEL_GROUP_REG(n, BODY, 6) KARVEL_GROUP_REG(n, BODY, 7)
        // The register compares of group 1 end where a conditional jump after them tests their
        // record directly.
#define KARVEL_GROUP1_IV(r, k)                                                           \
    { ALU f_{pos}; f_.template Group1Rm<V, false>(r); pos = f_.pos; }                    \
    KARVEL_CYCLES_IN(k == 8);                                                            \
    if constexpr (KARVEL_FUSES && k == ALU_CMP) goto compared;                           \
    KARVEL_FINISH(InstrEnd::Normal)
#define KARVEL_GROUP1_IB(r, k)                                                           \
    { ALU f_{pos}; f_.template Group1Rm<V, true>(r); pos = f_.pos; }                     \
    KARVEL_CYCLES_IN(k == 8);                                                            \
    if constexpr (KARVEL_FUSES && k == ALU_CMP) goto compared;                           \
    KARVEL_FINISH(InstrEnd::Normal)
#define KARVEL_GROUP2_ONE(r, k)                                                          \
    {                                                                                    \
        SH f_{pos};                                                                      \
        const EOperand<P, V> e(f_.pos, r);                                               \
        f_.template Group2<V>(e, 1);                                                     \
        pos = f_.pos;                                                                    \
    }                                                                                    \
    KARVEL_CYCLES_IN(k == 8);                                                            \
    KARVEL_FINISH(InstrEnd::Normal)
#define KARVEL_GROUP3(r, k)                                                              \
    end = Group3Rm<V>(pos, r);                                                           \
    KARVEL_CYCLES_IN(true);                                                              \
    KARVEL_FINISH(end)
        KARVEL_GROUP(81, KARVEL_GROUP1_IV, 0)
        KARVEL_GROUP(83, KARVEL_GROUP1_IB, 1)
        KARVEL_GROUP(D1, KARVEL_GROUP2_ONE, 2)
        KARVEL_GROUP(F7, KARVEL_GROUP3, 3)
#if KARVEL_FUSES
        // A compare of the loop's operand size has just recorded its flags (a CMP record of
        // that width, always); the next instruction starts as in KARVEL_NEXT, and a conditional
        // jump there tests the operands as that type makes them, without a look at the type.
    compared:
        KARVEL_ENDED_EIP();
        if (--KARVEL_CYCLES < 0) goto slice_end;
        P::BeginInstruction();
        if (!InWindow(pos)) goto outside;
        opcode_base = base;
        goto *after_compare[KARVEL_FIRST_BYTE()];
        // As the Jcc blocks (Jcc8End): a jump not taken carries on from the fetch position.
#define KARVEL_COMPARE_JCC(n)                                                             \
    compare_jcc_##n : {                                                                   \
        KARVEL_BLOCK_START(true);                                                         \
        CT f_{pos};                                                                       \
        const uint32_t d = f_.Disp8();                                                    \
        if (LazyCompareCondition<V>(0x##n & 0xF)) {                                       \
            f_.template BranchShort<V>(true, d);                                          \
            pos = f_.pos;                                                                 \
            KARVEL_FINISH(InstrEnd::Jump)                                                 \
        }                                                                                 \
        pos = f_.pos;                                                                     \
    }                                                                                     \
    KARVEL_FINISH(InstrEnd::Normal)
        KARVEL_HEX16(KARVEL_COMPARE_JCC, 7)
#undef KARVEL_COMPARE_JCC
#endif
#undef KARVEL_GROUP3
#undef KARVEL_GROUP2_ONE
#undef KARVEL_GROUP1_IB
#undef KARVEL_GROUP1_IV
#undef KARVEL_GROUP
#undef KARVEL_GROUP_REG
#undef KARVEL_GROUP_MEM
    two_byte:
        end = Dispatch(pos, base + 0x100 + P::Fetchb(pos), opcode_base, callback);
        goto finish;
    prefixed:
        // After a lone operand-size prefix the decode state is unchanged.
        if (opcode_base != base && InWindow(pos)) {
            Pos copy = pos;
            end = OperandSizeTable<big>::table[P::Fetchb(copy)](copy, callback);
            pos = copy;
            goto finish;
        }
        // A string instruction right after its REP prefix runs here, without the prefix loop;
        // the prefix changed only the prefix bits.
        if ((st.prefix_bits & PREFIX_REP) && opcode_base == base) {
            const Pos at = pos;
            switch (P::Fetchb(pos)) {
#define KARVEL_REP_STRING(n)                                                  \
    case 0x##n:                                                               \
        end = DispatchFixed<base + 0x##n>(pos, opcode_base, callback);        \
        st.prefix_bits = default_bits;                                        \
        KARVEL_CYCLES_IN(true);                                               \
        KARVEL_FINISH(end)
                KARVEL_REP_STRING(A4) KARVEL_REP_STRING(A5) KARVEL_REP_STRING(A6) KARVEL_REP_STRING(A7)
                KARVEL_REP_STRING(AA) KARVEL_REP_STRING(AB) KARVEL_REP_STRING(AC) KARVEL_REP_STRING(AD)
                KARVEL_REP_STRING(AE) KARVEL_REP_STRING(AF)
#undef KARVEL_REP_STRING
                default: pos = at; break;
            }
        }
        {
            Pos copy = pos;
            // In 32-bit code the checked path at once: protected-mode programs ran slower through
            // PrefixedRest, their overrides mostly before a 66h or 0F.
            if constexpr (big)
                end = CoreExec<PC>::RunPrefixed(copy, opcode_base, callback);
            else
                end = PrefixedRest<big>(copy, opcode_base, callback);
            pos = copy;
            defaults();
            goto finish;
        }
    outside : {
        KARVEL_HANDED_EIP();
        KARVEL_CYCLES_OUT(true);
        Pos copy = pos;
        end = RunOutside<big>(copy, callback);
        pos = copy;
        defaults();
    }
    finish:
        KARVEL_CYCLES_IN(true);
        KARVEL_FINISH(end)
    slice_end:
        KARVEL_HANDED_EIP();
        KARVEL_CYCLES_OUT(true);
        // With cycles parked the recompiler goes on at once, on the same lazy flags.
        if (!CPU_CyclesParked) FillFlags();
        return 0;
#undef KARVEL_FINISH
#undef KARVEL_FINISH_PREFIXED
#undef KARVEL_NEXT
#undef KARVEL_CYCLES_IN
#undef KARVEL_CYCLES_OPAQUE
#undef KARVEL_CYCLES_OUT
#undef KARVEL_CYCLES
#undef KARVEL_GROUP_START
#undef KARVEL_GROUP_RM
#undef KARVEL_HANDED_EIP
#undef KARVEL_ENDED_EIP
#undef KARVEL_BLOCK_START
#undef KARVEL_FIRST_BYTE
#undef KARVEL_SYNC_EIP
    }
#endif

    // The loop for one code size: threaded where the policy asks for it and the compiler has it.
    template <bool big> static int32_t RunLoop() {
#if KARVEL_THREADED_DISPATCH
        if constexpr (ThreadedOf<P>::value) return RunThreaded<big>();
#endif
        return RunSized<big>();
    }

    // A fault that abandons an instruction is delivered and the loop starts again at the handler.
    static int32_t Run() {
        return CPU_RunCatchingFaults([] {
            P::EnterRun();
            for (;;) {
                const int32_t ret = cpu.code.big ? RunLoop<true>() : RunLoop<false>();
                if (ret != CODE_SIZE_CHANGED) return ret;
            }
        });
    }
};

#undef KARVEL_HEX256
#undef KARVEL_HEX16
// clang-format on
