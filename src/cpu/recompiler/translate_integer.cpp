// ALU, data movement, unary, shift, multiply and divide instructions. ADD, OR, AND, SUB, XOR,
// CMP, TEST and NEG run inline and write the interpreter's lazy-flag record themselves (or none,
// when the next instruction replaces it); the rest runs in helpers that share the interpreter's
// code, so the record is the interpreter's either way.
#include <array>
#include <cstdint>

#include "cpu/lazyflags.h"
#include "cpu/recompiler/dynrec_helpers.h"
#include "cpu/recompiler/translate_inline.h"
#include "cpu/recompiler/translator.h"

namespace {

constexpr uint32_t kCmp = 7;

const void *const kAlu[3] = {reinterpret_cast<const void *>(dynrec_alu_byte),
                             reinterpret_cast<const void *>(dynrec_alu_word),
                             reinterpret_cast<const void *>(dynrec_alu_dword)};
const void *const kAluMem[3] = {reinterpret_cast<const void *>(dynrec_alu_mem_byte),
                                reinterpret_cast<const void *>(dynrec_alu_mem_word),
                                reinterpret_cast<const void *>(dynrec_alu_mem_dword)};
const void *const kIncDecMem[3] = {reinterpret_cast<const void *>(dynrec_incdec_mem_byte),
                                   reinterpret_cast<const void *>(dynrec_incdec_mem_word),
                                   reinterpret_cast<const void *>(dynrec_incdec_mem_dword)};
const void *const kShift[3] = {reinterpret_cast<const void *>(dynrec_shift_byte),
                               reinterpret_cast<const void *>(dynrec_shift_word),
                               reinterpret_cast<const void *>(dynrec_shift_dword)};
const void *const kShiftMem[3] = {reinterpret_cast<const void *>(dynrec_shift_mem_byte),
                                  reinterpret_cast<const void *>(dynrec_shift_mem_word),
                                  reinterpret_cast<const void *>(dynrec_shift_mem_dword)};
const void *const kNotNeg[3] = {reinterpret_cast<const void *>(dynrec_notneg_byte),
                                reinterpret_cast<const void *>(dynrec_notneg_word),
                                reinterpret_cast<const void *>(dynrec_notneg_dword)};
const void *const kNotNegMem[3] = {reinterpret_cast<const void *>(dynrec_notneg_mem_byte),
                                   reinterpret_cast<const void *>(dynrec_notneg_mem_word),
                                   reinterpret_cast<const void *>(dynrec_notneg_mem_dword)};

// The inline form of an ALU operation: its ARM operation and lazy type, or none (ADC, SBB).
struct InlineAlu {
    bool ok;
    uint32_t dp, lazy_base;
};
InlineAlu InlineForm(uint32_t op) {
    switch (op) {
        case 0: return {true, arm::kDpAdd, LAZY_ADD8};
        case 1: return {true, arm::kDpOrr, LAZY_OR8};
        case 4: return {true, arm::kDpAnd, LAZY_AND8};
        case 5: return {true, arm::kDpSub, LAZY_SUB8};
        case 6: return {true, arm::kDpEor, LAZY_XOR8};
        case kCmp: return {true, arm::kDpSub, LAZY_CMP8};
        case DYNREC_OP_TEST: return {true, arm::kDpAnd, LAZY_TEST8};
        default: return {false, 0, 0};
    }
}
bool WritesBack(uint32_t op) { return op != kCmp && op != DYNREC_OP_TEST; }

using dyninline::KnownRecord;
using dyninline::NoteRecord;
using dyninline::PreviousRecord;

constexpr uint32_t kFlagsOffset =
    static_cast<uint32_t>(offsetof(CPU_HotState, regs) + offsetof(CPU_RegisterFile, flags));
constexpr uint32_t kLazyCarryIn = dyninline::kLazy + static_cast<uint32_t>(offsetof(LazyFlagRecord, carry_in));

// The carry of a known record (as LAZY_CarryFast reads it) into r3, 0 or 1.
void EmitKnownCarry(Translator &t, const KnownRecord &k) {
    using namespace dyninline;
    switch (k.lazy_base) {
        case LAZY_ADD8:  // the result below the first operand
        case LAZY_SUB8:  // the first operand below the second
        case LAZY_CMP8: {
            const bool add = k.lazy_base == LAZY_ADD8;
            gen_load(t.w, k.size, kScratch, REGS_BASE, add ? kLazyResult : kLazyOp1);
            gen_load(t.w, k.size, kTable, REGS_BASE, add ? kLazyOp1 : kLazyOp2);
            t.w.Word(arm::CmpReg(kScratch, kTable));
            t.Imm(kScratch, 0);
            t.w.Word(arm::MovImmIf(arm::kLO, kScratch, 1));
            return;
        }
        case LAZY_INC8:
        case LAZY_DEC8:  // kept in FLAGS
            gen_load(t.w, 4, kScratch, REGS_BASE, kFlagsOffset);
            gen_dp_imm8(t.w, arm::kDpAnd, kScratch, kScratch, FLAG_CF);
            return;
        default:  // logic operations clear it
            t.Imm(kScratch, 0);
            return;
    }
}

// The inline operations leave their result here, above both operands, so that the record is
// one store-multiple.
constexpr uint32_t kResult = HOST_R3;

// r3 = a op b (r1 and r2, or r0 and r1) and its lazy record unless the next instruction
// replaces it. Before an INC or DEC of a register, which takes the carry from the registers
// still holding the operands (or knows it is clear), the record is left out too.
void EmitAluInline(Translator &t, uint32_t size, const InlineAlu &f, uint32_t a = HOST_R1, uint32_t b = HOST_R2) {
    gen_dp_reg(t.w, f.dp, kResult, a, b);
    if (dyninline::NextOverwritesFlags(t)) return;
    if (!dyninline::NextKeepsOnlyCarry(t)) dyninline::EmitLazyRecord(t, size, f.lazy_base, a, static_cast<int32_t>(b), kResult);
    NoteRecord(t, size, f.lazy_base == LAZY_TEST8 ? LAZY_AND8 : f.lazy_base == LAZY_CMP8 ? LAZY_SUB8 : f.lazy_base, true, a, b);
}

// ADC (op 2) or SBB (op 3) of r1 and r2 into r3 with the carry the previous instruction left:
// r1 + (r2 + carry) or r1 - (r2 + carry).
void EmitCarryOpInline(Translator &t, uint32_t size, uint32_t op, const KnownRecord &k) {
    const uint32_t dp = op == 2 ? arm::kDpAdd : arm::kDpSub;
    if (k.lazy_base == LAZY_OR8 || k.lazy_base == LAZY_AND8 || k.lazy_base == LAZY_XOR8) {
        // No carry after a logic operation: ADD or SUB with a carry in of 0.
        const bool live = !dyninline::NextOverwritesFlags(t);
        if (live) {
            t.Imm(dyninline::kTable, 0);
            gen_store(t.w, 4, dyninline::kTable, REGS_BASE, kLazyCarryIn);
        }
        gen_dp_reg(t.w, dp, kResult, HOST_R1, HOST_R2);
        if (live) dyninline::EmitLazyRecord(t, size, op == 2 ? LAZY_ADC8 : LAZY_SBB8, HOST_R1, HOST_R2, kResult);
        return;
    }
    EmitKnownCarry(t, k);
    gen_dp_reg(t.w, arm::kDpAdd, dyninline::kTable, HOST_R2, dyninline::kScratch);
    if (!dyninline::NextOverwritesFlags(t)) {
        gen_store(t.w, 4, dyninline::kScratch, REGS_BASE, kLazyCarryIn);
        gen_dp_reg(t.w, op == 2 ? arm::kDpAdd : arm::kDpSub, kResult, HOST_R1, dyninline::kTable);
        dyninline::EmitLazyRecord(t, size, op == 2 ? LAZY_ADC8 : LAZY_SBB8, HOST_R1, HOST_R2, kResult);
    } else {
        gen_dp_reg(t.w, op == 2 ? arm::kDpAdd : arm::kDpSub, kResult, HOST_R1, dyninline::kTable);
    }
}

// Whether the flags FillFlagsNoCFOF leaves after known record k can be worked out inline.
bool Fillable(const KnownRecord &k) {
    switch (k.lazy_base) {
        case LAZY_ADD8: case LAZY_SUB8: case LAZY_OR8: case LAZY_AND8: case LAZY_XOR8: case LAZY_INC8: case LAZY_DEC8:
            return true;
        default:
            return false;
    }
}

constexpr uint32_t kFlagsAcc = TEMP1;

// FLAGS as FillFlagsNoCFOF leaves them after known record k into TEMP1: AF, ZF, SF and PF from
// the record (those in skip left clear for the caller), CF and OF cleared. Uses r1-r3 and
// CALL_TEMP.
void EmitFillNoCFOF(Translator &t, const KnownRecord &k, uint32_t skip) {
    using namespace dyninline;
    using arm::If;
    const uint32_t w = 8 * k.size;
    gen_load(t.w, 4, kFlagsAcc, REGS_BASE, kFlagsOffset);
    gen_dp_imm8(t.w, arm::kDpBic, kFlagsAcc, kFlagsAcc, FLAG_CF | FLAG_PF | FLAG_AF | FLAG_ZF | FLAG_SF);
    t.w.Word(arm::DpImm(arm::kDpBic, kFlagsAcc, kFlagsAcc, static_cast<uint32_t>(arm::RotatedImm(FLAG_OF))));
    gen_load(t.w, 4, HOST_R1, REGS_BASE, kLazyResult);
    if (!(skip & FLAG_SF)) {  // the sign bit moved to bit 7
        if (w == 8) {
            gen_dp_imm8(t.w, arm::kDpAnd, kTable, HOST_R1, FLAG_SF);
        } else {
            t.w.Word(arm::LsrImm(kTable, HOST_R1, w - 8));
            gen_dp_imm8(t.w, arm::kDpAnd, kTable, kTable, FLAG_SF);
        }
        gen_dp_reg(t.w, arm::kDpOrr, kFlagsAcc, kFlagsAcc, kTable);
    }
    if (!(skip & FLAG_ZF)) {
        t.w.Word(arm::MovsLsl(kTable, HOST_R1, 32 - w));
        t.w.Word(If(arm::kEQ, arm::DpImm(arm::kDpOrr, kFlagsAcc, kFlagsAcc, FLAG_ZF)));
    }
    // PF from the parity table, whose entries are the PF bit itself.
    gen_zero_extend_byte(t.w, kTable, HOST_R1);
    gen_mov_dword_to_reg_imm(t.w, HOST_R2, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(parity_lookup)));
    gen_add_reg(t.w, kTable, HOST_R2, kTable, 1);
    gen_load(t.w, 2, kTable, kTable, 0);
    gen_dp_reg(t.w, arm::kDpOrr, kFlagsAcc, kFlagsAcc, kTable);
    switch (k.lazy_base) {  // AF
        case LAZY_ADD8:
        case LAZY_SUB8:
            gen_load(t.w, 4, HOST_R2, REGS_BASE, kLazyOp1);
            gen_load(t.w, 4, HOST_R3, REGS_BASE, kLazyOp2);
            gen_dp_reg(t.w, arm::kDpEor, HOST_R2, HOST_R2, HOST_R3);
            gen_dp_reg(t.w, arm::kDpEor, HOST_R2, HOST_R2, HOST_R1);
            gen_dp_imm8(t.w, arm::kDpAnd, HOST_R2, HOST_R2, FLAG_AF);
            gen_dp_reg(t.w, arm::kDpOrr, kFlagsAcc, kFlagsAcc, HOST_R2);
            break;
        case LAZY_INC8:
            t.w.Word(arm::TstImm(HOST_R1, 0xF));
            t.w.Word(If(arm::kEQ, arm::DpImm(arm::kDpOrr, kFlagsAcc, kFlagsAcc, FLAG_AF)));
            break;
        case LAZY_DEC8:
            gen_dp_imm8(t.w, arm::kDpAnd, HOST_R2, HOST_R1, 0xF);
            t.w.Word(arm::CmpImm(HOST_R2, 0xF));
            t.w.Word(If(arm::kEQ, arm::DpImm(arm::kDpOrr, kFlagsAcc, kFlagsAcc, FLAG_AF)));
            break;
        default:  // the logic operations clear it
            break;
    }
}

// TEMP1 to FLAGS with CF and OF set where the host condition NE holds, and no lazy record.
void EmitStoreFlagsCO(Translator &t) {
    t.w.Word(arm::If(arm::kNE, arm::DpImm(arm::kDpOrr, kFlagsAcc, kFlagsAcc, FLAG_CF)));
    t.w.Word(arm::If(arm::kNE, arm::DpImm(arm::kDpOrr, kFlagsAcc, kFlagsAcc,
                                          static_cast<uint32_t>(arm::RotatedImm(FLAG_OF)))));
    gen_store(t.w, 4, kFlagsAcc, REGS_BASE, kFlagsOffset);
    t.Imm(CALL_TEMP, LAZY_NONE);
    gen_store(t.w, 4, CALL_TEMP, REGS_BASE, dyninline::kLazyType);
}

// The host flags of "the product in r3 (low) and r2 (high, 32-bit only) is not the sign
// extension of its low half" (NE), as the signed multiplies set CF and OF.
void EmitSignedOverflowTest(Translator &t, uint32_t size) {
    if (size < 4) {
        if (size == 1)
            gen_sign_extend_byte(t.w, CALL_TEMP, HOST_R3);
        else
            gen_sign_extend_word(t.w, CALL_TEMP, HOST_R3);
        t.w.Word(arm::CmpReg(CALL_TEMP, HOST_R3));
    } else {
        t.w.Word(arm::CmpRegAsr(HOST_R2, HOST_R3, 31));
    }
}

// r3 = the low half of r1 * EA_REG (signed when sign), r2 the high half of a 32-bit product
// (a product of bytes or words is whole in r3).
void EmitMultiply(Translator &t, uint32_t size, bool sign) {
    if (size < 4) {
        if (sign && size == 1) {
            gen_sign_extend_byte(t.w, HOST_R1, HOST_R1);
            gen_sign_extend_byte(t.w, EA_REG, EA_REG);
        } else if (sign) {
            gen_sign_extend_word(t.w, HOST_R1, HOST_R1);
            gen_sign_extend_word(t.w, EA_REG, EA_REG);
        }
        t.w.Word(arm::Mul(HOST_R3, HOST_R1, EA_REG));
    } else {
        t.w.Word(sign ? arm::Smull(HOST_R3, HOST_R2, HOST_R1, EA_REG) : arm::Umull(HOST_R3, HOST_R2, HOST_R1, EA_REG));
    }
}

// AL, AX or EAX times EA_REG into AX, DX:AX or EDX:EAX, the low half left in r3 and the high
// in r2.
void EmitAccumulatorProduct(Translator &t, uint32_t size, bool sign) {
    t.LoadReg(size, HOST_R1, 0);
    EmitMultiply(t, size, sign);
    if (size == 1) {
        t.StoreReg(2, HOST_R3, 0);
        t.w.Word(arm::LsrImm(HOST_R2, HOST_R3, 8));
        return;
    }
    t.StoreReg(size, HOST_R3, 0);
    if (size == 2) t.w.Word(arm::LsrImm(HOST_R2, HOST_R3, 16));
    t.StoreReg(size, HOST_R2, 2);
}
// ZF (and SF) of the low half ORed into acc, then the host flags NE where CF and OF are set.
void EmitProductFlags(Translator &t, uint32_t size, bool sign, uint32_t acc) {
    t.w.Word(arm::MovsLsl(CALL_TEMP, HOST_R3, 32 - 8 * size));
    t.w.Word(arm::If(arm::kEQ, arm::DpImm(arm::kDpOrr, acc, acc, FLAG_ZF)));
    if (sign) t.w.Word(arm::If(arm::kMI, arm::DpImm(arm::kDpOrr, acc, acc, FLAG_SF)));
    if (sign)
        EmitSignedOverflowTest(t, size);
    else
        t.w.Word(arm::CmpImm(HOST_R2, 0));
}

// MUL and one-operand IMUL inline, after a known record (the flags they
// keep come from it), or with no flags at all where nothing sees them (k null): the r/m
// operand in r1 on entry.
void MulInline(Translator &t, uint32_t size, bool sign, const KnownRecord *k) {
    gen_mov_reg(t.w, EA_REG, HOST_R1);
    if (k) EmitFillNoCFOF(t, *k, sign ? FLAG_ZF | FLAG_SF : FLAG_ZF);
    EmitAccumulatorProduct(t, size, sign);
    if (!k) return;
    EmitProductFlags(t, size, sign, kFlagsAcc);
    EmitStoreFlagsCO(t);
}

// Whether a MUL or IMUL of a register further on in this block sets again every flag this
// multiply sets (ZF, CF and OF, and SF for IMUL; the rest both keep), with only flag-neutral
// instructions in between, none of which can fault: then nothing sees this one's flags.
bool LaterMultiplyCovers(const Translator &t, bool sign) {
    DynDecoder d = t.dec;
    for (uint32_t k = 1; k <= 4 && t.InBlockAhead(k); k++) {
        if (t.JoinsAt(d.pos)) return false;
        DynDecoder probe = d;
        const uint8_t op = probe.Begin();
        if (!probe.overrun && !probe.refused && !probe.rep_or_lock && (op == 0xF6 || op == 0xF7)) {
            const DynModRM m = probe.ModRM();
            if (!probe.overrun && !m.mem && (m.reg == 4 || m.reg == 5)) return !sign || m.reg == 5;
        }
        if (dyninline::ClassifyAhead(d) != dyninline::FlagUse::Neutral) return false;
    }
    return false;
}

// The same over an unknown record: the product inline, the flags it defines laid over the
// record as the interpreter's multiplies lay them (LAZY_SetFlagsOver), the r/m operand in r1.
void MulOverRecord(Translator &t, uint32_t size, bool sign) {
    gen_mov_reg(t.w, EA_REG, HOST_R1);
    EmitAccumulatorProduct(t, size, sign);
    t.Imm(HOST_R1, 0);  // the values of the flags
    EmitProductFlags(t, size, sign, HOST_R1);
    t.w.Word(arm::If(arm::kNE, arm::DpImm(arm::kDpOrr, HOST_R1, HOST_R1, FLAG_CF)));
    t.w.Word(arm::If(arm::kNE, arm::DpImm(arm::kDpOrr, HOST_R1, HOST_R1,
                                          static_cast<uint32_t>(arm::RotatedImm(FLAG_OF)))));
    t.Imm(HOST_R0, FLAG_ZF | FLAG_CF | FLAG_OF | (sign ? FLAG_SF : 0u));
    t.CallPureFn(LAZY_SetFlagsOver);
}

#if defined(__ARM_FP) && (__ARM_FP & 8)
constexpr bool kVfpDivide = true;
#else
constexpr bool kVfpDivide = false;
#endif

const void *const kDivCold[2][3] = {{reinterpret_cast<const void *>(dynrec_div_byte),
                                     reinterpret_cast<const void *>(dynrec_div_word),
                                     reinterpret_cast<const void *>(dynrec_div_dword)},
                                    {reinterpret_cast<const void *>(dynrec_idiv_byte),
                                     reinterpret_cast<const void *>(dynrec_idiv_word),
                                     reinterpret_cast<const void *>(dynrec_idiv_dword)}};

// DIV and IDIV inline, the divisor (the r/m operand) in r1 on entry. The quotient comes from
// the VFP's double division, exact for 32-bit operands (see Quotient in dynrec_helpers.cpp).
// A divide error, and a dword dividend that EDX does more than extend, go to the helper,
// which divides as the interpreter does or refuses (the interpreter then raises the error).
// Results and flags as the interpreter's: quotient and remainder stored, OF cleared in FLAGS,
// the pending record kept.
void DivInline(Translator &t, uint32_t size, bool sign) {
    const uint32_t ax = 0, hi = size == 1 ? 4 : 2;  // the registers of quotient and remainder
    uint8_t *cold[3];
    uint32_t cond[3];
    uint32_t n = 0;
    auto branch = [&](uint32_t c) {
        cond[n] = c;
        cold[n++] = gen_branch_placeholder(t.w);
    };
    // A signed divisor sign-extended into EA_REG; a zero one is an error.
    const uint32_t divisor = sign && size < 4 ? EA_REG : HOST_R1;
    if (sign) {
        if (size == 1) gen_sign_extend_byte(t.w, EA_REG, HOST_R1);
        if (size == 2) gen_sign_extend_word(t.w, EA_REG, HOST_R1);
        t.w.Word(arm::CmpImm(divisor, 0));
        branch(arm::kEQ);
    }
    // The dividend into r3.
    if (size == 1) {
        t.LoadReg(2, HOST_R3, ax);
        if (sign) gen_sign_extend_word(t.w, HOST_R3, HOST_R3);
    } else if (size == 2) {
        t.LoadReg(2, HOST_R2, 2);
        t.LoadReg(2, HOST_R3, ax);
        t.w.Word(arm::DpRegLsl(arm::kDpOrr, false, HOST_R3, HOST_R3, HOST_R2, 16));
    } else {
        t.LoadReg(4, HOST_R2, 2);
        t.LoadReg(4, HOST_R3, ax);
    }
    if (!sign) {
        // The high half at least the divisor: the quotient does not fit (or the divisor is 0).
        if (size == 1) t.w.Word(arm::LsrImm(HOST_R2, HOST_R3, 8));
        t.w.Word(arm::CmpReg(HOST_R2, HOST_R1));
        branch(arm::kHS);
        if (size == 4) {  // a 64-bit dividend
            t.w.Word(arm::CmpImm(HOST_R2, 0));
            branch(arm::kNE);
        }
    } else if (size == 4) {
        t.w.Word(arm::CmpRegAsr(HOST_R2, HOST_R3, 31));
        branch(arm::kNE);
    }
    t.w.Word(arm::VmovS0(HOST_R3));
    t.w.Word(arm::VmovS2(divisor));
    t.w.Word(arm::VcvtD0S0(sign));
    t.w.Word(arm::VcvtD1S2(sign));
    t.w.Word(arm::kVdivD0D0D1);
    t.w.Word(arm::VcvtS0D0(sign));
    t.w.Word(arm::VmovFromS0(HOST_R2));
    if (sign) {
        if (size == 4) {
            // Only 80000000h / -1 (an error) and 7FFFFFFFh / 1 come out as 7FFFFFFFh: both
            // to the helper.
            t.w.Word(arm::CmnImm(HOST_R2, 1));
            branch(arm::kVS);
        } else {
            // The quotient out of the signed range of the size.
            if (size == 1) gen_sign_extend_byte(t.w, CALL_TEMP, HOST_R2);
            if (size == 2) gen_sign_extend_word(t.w, CALL_TEMP, HOST_R2);
            t.w.Word(arm::CmpReg(CALL_TEMP, HOST_R2));
            branch(arm::kNE);
        }
    }
    t.w.Word(arm::Mls(HOST_R3, HOST_R2, divisor, HOST_R3));
    t.StoreReg(size, HOST_R2, ax);
    t.StoreReg(size, HOST_R3, hi);
    gen_load(t.w, 4, TEMP1, REGS_BASE, kFlagsOffset);
    t.w.Word(arm::DpImm(arm::kDpBic, TEMP1, TEMP1, static_cast<uint32_t>(arm::RotatedImm(FLAG_OF))));
    gen_store(t.w, 4, TEMP1, REGS_BASE, kFlagsOffset);
    const void *fn = kDivCold[sign][SizeIndex(size)];
    // A cold call takes two branches; the signed dword's third has one of its own.
    t.DeferCall(cold, cond, n < 2 ? n : 2, fn);
    if (n == 3) t.DeferCall(cold + 2, cond + 2, 1, fn);
}

// Two- and three-operand IMUL inline after a known record: r1 (the r/m operand) times the
// operand load_other puts into r1, into register reg.
template <class F> void IMulNInline(Translator &t, uint32_t size, uint32_t reg, const KnownRecord *k, F load_other) {
    gen_mov_reg(t.w, EA_REG, HOST_R1);
    if (k) EmitFillNoCFOF(t, *k, 0);
    load_other();
    EmitMultiply(t, size, true);
    t.StoreReg(size, HOST_R3, reg);
    if (!k) return;
    EmitSignedOverflowTest(t, size);
    EmitStoreFlagsCO(t);
}

// reg = reg op source (op 0-7, or TEST), the source in r2.
// With source_in_r1 the source is in r1 instead (a memory operand just read): the inline forms
// then take the register into r0, the others move the source to r2 first.
void AluReg(Translator &t, uint32_t size, uint32_t op, uint32_t reg, bool source_in_r1 = false) {
    const InlineAlu f = InlineForm(op);
    const KnownRecord *previous = PreviousRecord(t);
    if (source_in_r1 && f.ok) {
        t.LoadReg(size, HOST_R0, reg);
        EmitAluInline(t, size, f, HOST_R0, HOST_R1);
        if (WritesBack(op)) t.StoreReg(size, kResult, reg);
        return;
    }
    if (source_in_r1) gen_mov_reg(t.w, HOST_R2, HOST_R1);
    t.LoadReg(size, HOST_R1, reg);
    uint32_t result = kResult;
    if (f.ok) {
        EmitAluInline(t, size, f);
    } else if (previous) {
        EmitCarryOpInline(t, size, op, *previous);
    } else {
        t.Imm(HOST_R0, op);
        t.CallPure(kAlu[SizeIndex(size)]);
        result = HOST_R0;
    }
    if (WritesBack(op)) t.StoreReg(size, result, reg);
}
// An ALU operation of r/m with a source already in r2. On memory the inline form works on the
// host byte when the translation buffer maps the page directly, the helper otherwise.
void AluRM(Translator &t, uint32_t size, uint32_t op, const DynModRM &m) {
    if (!m.mem) {
        AluReg(t, size, op, m.rm);
        return;
    }
    const InlineAlu f = InlineForm(op);
    auto record = [&]() {
        if (!dyninline::NextOverwritesFlags(t)) {
            dyninline::EmitLazyRecord(t, size, f.lazy_base, HOST_R1, HOST_R2, kResult);
            NoteRecord(t, size, f.lazy_base == LAZY_TEST8 ? LAZY_AND8 : f.lazy_base == LAZY_CMP8 ? LAZY_SUB8 : f.lazy_base);
        }
    };
    if (t.window_access) {
        if (f.ok) {
            gen_load(t.w, size, HOST_R1, EA_BASE, t.window_offset);
            gen_dp_reg(t.w, f.dp, kResult, HOST_R1, HOST_R2);
            if (WritesBack(op)) gen_store(t.w, size, kResult, EA_BASE, t.window_offset);
            record();
            return;
        }
        t.WindowLinearAddress(m);
    }
    uint8_t *done = nullptr;
    if (f.ok) {
        // Read through the read table's base and written through the write table's, as the
        // interpreter's accesses go; both must map the page directly.
        const dyninline::SlowBranches slow = dyninline::EmitHostBase(t, paging.tlb.read, size);
        uint8_t *no_write_base = nullptr;
        const bool writes = WritesBack(op);
        // The write base in r0, the result in r3.
        if (writes) {
            dyninline::EmitTableEntry(t, true, HOST_R0, HOST_R0);
            t.w.Word(arm::CmpImm(HOST_R0, 0));
            no_write_base = gen_branch_placeholder(t.w);
        }
        gen_load_indexed(t.w, size, HOST_R1, dyninline::kTable, EA_REG);
        gen_dp_reg(t.w, f.dp, kResult, HOST_R1, HOST_R2);
        if (writes) gen_store_indexed(t.w, size, kResult, HOST_R0, EA_REG);
        record();
        done = gen_branch_placeholder(t.w);
        dyninline::PatchSlow(t, slow);
        if (no_write_base) gen_patch_branch(t.w, no_write_base, arm::kEQ, t.w.Pos());
    }
    t.Imm(HOST_R0, op);
    gen_mov_reg(t.w, HOST_R1, EA_REG);
    const uint32_t kept = t.w.changed_regs;
    t.Call(kAluMem[SizeIndex(size)]);
    // The helper writes the memory and the flags only.
    t.w.changed_regs = kept;
    t.CheckFault();
    if (done) gen_patch_branch(t.w, done, arm::kAL, t.w.Pos());
}
// How CF of each lazy type reaches FLAGS before an INC or DEC: already there (no type, INC,
// DEC), clear (the logic operations), or through the helper.
enum CarryClass : uint8_t { kCarryInFlags, kCarryClear, kCarryHelper };
constexpr std::array<uint8_t, 64> CarryClasses() {
    std::array<uint8_t, 64> c{};
    for (uint32_t i = 0; i < 64; i++) c[i] = kCarryHelper;
    c[LAZY_NONE] = kCarryInFlags;
    for (uint32_t w = 0; w < 3; w++) {
        c[LAZY_INC8 + w] = c[LAZY_DEC8 + w] = kCarryInFlags;
        c[LAZY_OR8 + w] = c[LAZY_AND8 + w] = c[LAZY_XOR8 + w] = c[LAZY_TEST8 + w] = kCarryClear;
    }
    return c;
}
constexpr std::array<uint8_t, 64> kCarryClass = CarryClasses();

// CF of whatever record is pending into FLAGS, as the interpreter's INC and DEC keep it: inline
// for the types whose carry is known by type alone, through the helper for the rest. Uses r0,
// r3 and CALL_TEMP (and r1-r2 on the helper path).
void EmitCarryToFlags(Translator &t) {
    using namespace dyninline;
    gen_load(t.w, 4, kScratch, REGS_BASE, kLazyType);
    t.w.Word(arm::CmpImm(kScratch, static_cast<uint32_t>(kCarryClass.size())));
    uint8_t *const outside = gen_branch_placeholder(t.w);
    gen_mov_dword_to_reg_imm(t.w, kTable, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(kCarryClass.data())));
    t.w.Word(arm::LdrbReg(kTable, kTable, kScratch));
    t.w.Word(arm::CmpImm(kTable, kCarryClear));
    uint8_t *const helper = gen_branch_placeholder(t.w);
    uint8_t *const in_flags = gen_branch_placeholder(t.w);
    gen_load(t.w, 4, HOST_R0, REGS_BASE, kFlagsOffset);
    gen_dp_imm8(t.w, arm::kDpBic, HOST_R0, HOST_R0, FLAG_CF);
    gen_store(t.w, 4, HOST_R0, REGS_BASE, kFlagsOffset);
    uint8_t *const done = gen_branch_placeholder(t.w);
    gen_patch_branch(t.w, outside, arm::kHS, t.w.Pos());
    gen_patch_branch(t.w, helper, arm::kHI, t.w.Pos());
    t.CallPureFn(dynrec_keep_carry);
    gen_patch_branch(t.w, in_flags, arm::kNE, t.w.Pos());
    gen_patch_branch(t.w, done, arm::kAL, t.w.Pos());
}

// The carry of the pending record into FLAGS, where the INC and DEC records keep it. Without
// regs_intact something ran since the previous instruction (an operand's address) and its
// operand registers are taken for gone.
void EmitKeepCarry(Translator &t, bool regs_intact) {
    const KnownRecord *previous = PreviousRecord(t);
    if (!previous) {
        EmitCarryToFlags(t);
    } else if (previous->lazy_base == LAZY_OR8 || previous->lazy_base == LAZY_AND8 || previous->lazy_base == LAZY_XOR8) {
        gen_load(t.w, 4, dyninline::kTable, REGS_BASE, kFlagsOffset);
        gen_dp_imm8(t.w, arm::kDpBic, dyninline::kTable, dyninline::kTable, FLAG_CF);
        gen_store(t.w, 4, dyninline::kTable, REGS_BASE, kFlagsOffset);
    } else if (regs_intact && previous->regs_live && (previous->lazy_base == LAZY_ADD8 || previous->lazy_base == LAZY_SUB8)) {
        // The operation's carry again from the registers that still hold its operands, at the
        // top of a register (the second may be a sign-extended immediate).
        const uint32_t shift = 32 - 8 * previous->size;
        uint32_t first = previous->op1_reg;
        if (shift) {
            t.w.Word(arm::LslImm(HOST_R0, first, shift));
            first = HOST_R0;
        }
        const bool add = previous->lazy_base == LAZY_ADD8;
        t.w.Word(add ? arm::CmnRegLsl(first, previous->op2_reg, shift) : arm::CmpRegLsl(first, previous->op2_reg, shift));
        gen_load(t.w, 4, dyninline::kTable, REGS_BASE, kFlagsOffset);
        gen_dp_imm8(t.w, arm::kDpBic, dyninline::kTable, dyninline::kTable, FLAG_CF);
        t.w.Word(arm::If(add ? arm::kHS : arm::kLO, arm::DpImm(arm::kDpOrr, dyninline::kTable, dyninline::kTable, FLAG_CF)));
        gen_store(t.w, 4, dyninline::kTable, REGS_BASE, kFlagsOffset);
    } else if (previous->lazy_base != LAZY_INC8 && previous->lazy_base != LAZY_DEC8) {  // those left it there
        EmitKnownCarry(t, *previous);
        gen_load(t.w, 4, dyninline::kTable, REGS_BASE, kFlagsOffset);
        gen_dp_imm8(t.w, arm::kDpBic, dyninline::kTable, dyninline::kTable, FLAG_CF);
        gen_dp_reg(t.w, arm::kDpOrr, dyninline::kTable, dyninline::kTable, dyninline::kScratch);
        gen_store(t.w, 4, dyninline::kTable, REGS_BASE, kFlagsOffset);
    }
}

void IncDecRM(Translator &t, uint32_t size, uint32_t dec_op, const DynModRM &m) {
    const uint32_t op = dec_op ? arm::kDpSub : arm::kDpAdd;
    const uint32_t lazy_base = dec_op ? LAZY_DEC8 : LAZY_INC8;
    const bool flags_unseen = dyninline::NextOverwritesFlags(t);
    if (m.mem) {
        // Folded before the access: a fault leaves the pending record as it was, and FLAGS'
        // CF is then the record's own.
        if (!flags_unseen) EmitKeepCarry(t, false);
        auto body = [&](uint32_t base, uint32_t index, bool indexed) {
            if (indexed)
                gen_load_indexed(t.w, size, HOST_R1, base, index);
            else
                gen_load(t.w, size, HOST_R1, base, t.window_offset);
            gen_dp_imm8(t.w, op, kResult, HOST_R1, 1);
            if (indexed)
                gen_store_indexed(t.w, size, kResult, HOST_R0, index);
            else
                gen_store(t.w, size, kResult, base, t.window_offset);
            if (!flags_unseen) dyninline::EmitLazyRecord(t, size, lazy_base, HOST_R1, -1, kResult);
        };
        if (t.window_access) {
            body(EA_BASE, 0, false);
            return;
        }
        // Straight on the host bytes where both tables map the page, as the helper does.
        const dyninline::SlowBranches slow = dyninline::EmitHostBase(t, paging.tlb.read, size);
        dyninline::EmitTableEntry(t, true, HOST_R0, HOST_R0);
        t.w.Word(arm::CmpImm(HOST_R0, 0));
        uint8_t *const no_write_base = gen_branch_placeholder(t.w);
        body(dyninline::kTable, EA_REG, true);
        uint8_t *const done = gen_branch_placeholder(t.w);
        dyninline::PatchSlow(t, slow);
        gen_patch_branch(t.w, no_write_base, arm::kEQ, t.w.Pos());
        t.Imm(HOST_R0, dec_op);
        gen_mov_reg(t.w, HOST_R1, EA_REG);
        t.Call(kIncDecMem[SizeIndex(size)]);
        t.CheckFault();
        gen_patch_branch(t.w, done, arm::kAL, t.w.Pos());
        return;
    }
    if (flags_unseen) {
        // Only the result: the carry INC and DEC keep goes with the rest of the flags.
        t.LoadReg(size, HOST_R1, m.rm);
        gen_dp_imm8(t.w, op, HOST_R0, HOST_R1, 1);
        t.StoreReg(size, HOST_R0, m.rm);
        return;
    }
    EmitKeepCarry(t, true);
    t.LoadReg(size, HOST_R1, m.rm);
    gen_dp_imm8(t.w, op, kResult, HOST_R1, 1);
    dyninline::EmitLazyRecord(t, size, lazy_base, HOST_R1, -1, kResult);
    NoteRecord(t, size, lazy_base, true);
    t.StoreReg(size, kResult, m.rm);
}
// SHL, SHR and SAR of a register by a count known here, as the interpreter's group 2 does them:
// a count of 0 changes nothing, counts from the width on leave 0 (SAR: the sign).
void ShiftInline(Translator &t, uint32_t size, uint32_t kind, uint32_t count, uint32_t reg) {
    if (count == 0) return;
    const uint32_t w = size * 8;
    uint32_t lazy_base;
    t.LoadReg(size, HOST_R1, reg);
    if (kind == 5) {  // SHR
        lazy_base = LAZY_SHR8;
        if (count >= w)
            t.Imm(kResult, 0);
        else
            t.w.Word(arm::LsrImm(kResult, HOST_R1, count));
    } else if (kind == 7) {  // SAR
        lazy_base = LAZY_SAR8;
        if (w < 32 && count >= w) count = w;
        if (size == 1)
            gen_sign_extend_byte(t.w, kResult, HOST_R1);
        else if (size == 2)
            gen_sign_extend_word(t.w, kResult, HOST_R1);
        else
            gen_mov_reg(t.w, kResult, HOST_R1);
        gen_asr_imm(t.w, kResult, kResult, count > 31 ? 31 : count);
    } else {  // SHL (4 and its alias 6)
        lazy_base = LAZY_SHL8;
        if (count >= w)
            t.Imm(kResult, 0);
        else
            t.w.Word(arm::LslImm(kResult, HOST_R1, count));
    }
    if (!dyninline::NextOverwritesFlags(t)) {
        t.Imm(HOST_R2, count);
        dyninline::EmitLazyRecord(t, size, lazy_base, HOST_R1, HOST_R2, kResult);
    }
    t.StoreReg(size, kResult, reg);
}

// A one-operand operation through helper fn (register form) or fn_mem (memory form); the
// selector goes in r0, a third argument is already in r2.
void UnaryRM(Translator &t, uint32_t size, uint32_t selector, const DynModRM &m, const void *const *fn,
         const void *const *fn_mem) {
    t.Imm(HOST_R0, selector);
    if (m.mem) {
        gen_mov_reg(t.w, HOST_R1, EA_REG);
        t.Call(fn_mem[SizeIndex(size)]);
        t.CheckFault();
        return;
    }
    t.LoadReg(size, HOST_R1, m.rm);
    t.CallPure(fn[SizeIndex(size)]);
    t.StoreReg(size, HOST_R0, m.rm);
}

template <class F> const void *Fn(F *f) { return reinterpret_cast<const void *>(f); }

// An immediate of size bytes at the decoder's position: embedded, or, when the guest rewrote
// it before, read from guest memory each time the block runs (the block then survives further
// rewrites of it). The decoder moves past it either way.
struct Immediate {
    uint32_t value = 0;
    uint32_t at = 0, size = 0;
    bool runtime = false;
};
Immediate FetchImmediate(DynDecoder &dec, uint32_t size) {
    Immediate imm;
    imm.runtime = dec.RuntimeImmAhead(size);
    imm.at = dec.pos;
    imm.size = size;
    imm.value = dec.Imm(size);
    return imm;
}
// Loads it into host; only once the instruction is sure to be translated.
void LoadImmediate(Translator &t, uint32_t host, const Immediate &imm) {
    if (!imm.runtime) {
        t.Imm(host, imm.value);
        return;
    }
    t.LoadRuntimeBytes(host, imm.at, imm.size);
}

const void *const kMulDiv[3] = {Fn(dynrec_muldiv_byte), Fn(dynrec_muldiv_word), Fn(dynrec_muldiv_dword)};
const void *const kXchgMem[3] = {Fn(dynrec_xchg_mem_byte), Fn(dynrec_xchg_mem_word), Fn(dynrec_xchg_mem_dword)};

// The word and dword helpers of the instructions that have no byte form.
const void *WordOrDword(uint32_t size, const void *word, const void *dword) { return size == 4 ? dword : word; }

// Two registers swapped (byte registers may share a dword: both are read first).
void SwapRegs(Translator &t, uint32_t size, uint32_t a, uint32_t b) {
    t.LoadReg(size, HOST_R0, a);
    t.LoadReg(size, HOST_R1, b);
    t.StoreReg(size, HOST_R1, a);
    t.StoreReg(size, HOST_R0, b);
}

// A memory operand at segment seg plus an offset already in EA_REG.
void AddSegmentBase(Translator &t, uint32_t seg) {
    gen_load(t.w, 4, TEMP1, REGS_BASE, SegBaseOffset(seg));
    gen_add_reg(t.w, EA_REG, EA_REG, TEMP1);
}

DynModRM MemoryOperand() {
    DynModRM m;
    m.mem = true;
    return m;
}

// Two-byte opcodes (0F xx) of this family; false hands the instruction over.
bool TranslateTwoByte(Translator &t) {
    DynDecoder &dec = t.dec;
    const uint32_t vsize = dec.opsize32 ? 4 : 2;
    const uint8_t op2 = dec.Byte();
    if (dec.overrun) return false;
    DynModRM m = dec.ModRM();
    if (dec.overrun) return false;
    auto fits = [&]() { return !dec.overrun && dec.Length() <= kX86MaxInstructionBytes; };
    if (op2 >= 0x90 && op2 <= 0x9F) {  // SETcc Eb
        if (!fits()) return false;
        if (m.mem) t.EffectiveAddress(m);
        const uint32_t folded = dyninline::EmitFoldedCondition(t, op2 & 0xF);
        if (folded != ~0u) {
            t.Imm(HOST_R0, 0);
            t.w.Word(arm::MovImmIf(folded, HOST_R0, 1));
        } else {
            t.Imm(HOST_R0, op2 & 0xF);
            t.CallPureFn(dynrec_setcc);
        }
        dyninline::WriteRM(t, 1, m, HOST_R0);
        return true;
    }
    switch (op2) {
        case 0xAF:  // IMUL Gv,Ev
            if (!fits()) return false;
            if (m.mem) t.EffectiveAddress(m);
            dyninline::ReadRM(t, vsize, m);
            if (dyninline::NextOverwritesFlags(t)) {
                IMulNInline(t, vsize, m.reg, nullptr, [&]() { t.LoadReg(vsize, HOST_R1, m.reg); });
                return true;
            }
            if (const KnownRecord *k = PreviousRecord(t); k && Fillable(*k)) {
                IMulNInline(t, vsize, m.reg, k, [&]() { t.LoadReg(vsize, HOST_R1, m.reg); });
                return true;
            }
            t.LoadReg(vsize, HOST_R0, m.reg);
            t.CallPure(WordOrDword(vsize, Fn(dynrec_imul_word), Fn(dynrec_imul_dword)));
            t.StoreReg(vsize, HOST_R0, m.reg);
            return true;
        case 0xB6: case 0xB7: case 0xBE: case 0xBF: {  // MOVZX, MOVSX
            if (!fits()) return false;
            const uint32_t src = (op2 & 1) ? 2 : 1;
            if (m.mem) t.EffectiveAddress(m);
            dyninline::ReadRM(t, src, m);
            if (op2 >= 0xBE) {
                if (src == 1)
                    gen_sign_extend_byte(t.w, HOST_R1, HOST_R1);
                else
                    gen_sign_extend_word(t.w, HOST_R1, HOST_R1);
            }
            t.StoreReg(vsize, HOST_R1, m.reg);
            return true;
        }
        case 0xA3: case 0xAB: case 0xB3: case 0xBB: {  // BT, BTS, BTR, BTC Ev,Gv
            if (!fits()) return false;
            const uint32_t kind = (op2 >> 3) & 3;
            if (m.mem) {
                t.EffectiveAddress(m);
                gen_mov_reg(t.w, HOST_R1, EA_REG);
                t.LoadReg(vsize, HOST_R2, m.reg);
                gen_load(t.w, 4, HOST_R3, REGS_BASE, SegBaseOffset(m.seg));
                t.Imm(HOST_R0, kind | DYNREC_BIT_REG | (dec.addrsize32 ? 0 : DYNREC_BIT_A16));
                t.Call(WordOrDword(vsize, Fn(dynrec_bit_mem_word), Fn(dynrec_bit_mem_dword)));
                t.CheckFault();
                return true;
            }
            t.LoadReg(vsize, HOST_R1, m.rm);
            t.LoadReg(vsize, HOST_R2, m.reg);
            t.Imm(HOST_R0, kind);
            t.CallPure(WordOrDword(vsize, Fn(dynrec_bit_word), Fn(dynrec_bit_dword)));
            if (kind) t.StoreReg(vsize, HOST_R0, m.rm);
            return true;
        }
        case 0xBA: {  // BT, BTS, BTR, BTC Ev,Ib
            if (m.reg < 4) return false;
            const uint32_t bit = dec.Byte();
            if (!fits()) return false;
            const uint32_t kind = m.reg - 4;
            if (m.mem) {
                t.EffectiveAddress(m);
                gen_mov_reg(t.w, HOST_R1, EA_REG);
                t.Imm(HOST_R2, bit);
                t.Imm(HOST_R0, kind);
                t.Call(WordOrDword(vsize, Fn(dynrec_bit_mem_word), Fn(dynrec_bit_mem_dword)));
                t.CheckFault();
                return true;
            }
            t.LoadReg(vsize, HOST_R1, m.rm);
            t.Imm(HOST_R2, bit);
            t.Imm(HOST_R0, kind);
            t.CallPure(WordOrDword(vsize, Fn(dynrec_bit_word), Fn(dynrec_bit_dword)));
            if (kind) t.StoreReg(vsize, HOST_R0, m.rm);
            return true;
        }
        case 0xBC: case 0xBD:  // BSF, BSR
            if (!fits()) return false;
            if (m.mem) t.EffectiveAddress(m);
            dyninline::ReadRM(t, vsize, m);
            t.LoadReg(vsize, HOST_R2, m.reg);
            t.Imm(HOST_R0, op2 == 0xBC ? 1 : 0);
            t.CallPure(WordOrDword(vsize, Fn(dynrec_bitscan_word), Fn(dynrec_bitscan_dword)));
            t.StoreReg(vsize, HOST_R0, m.reg);
            return true;
        case 0xA4: case 0xA5: case 0xAC: case 0xAD: {  // SHLD, SHRD by an immediate or CL
            const bool by_imm = !(op2 & 1);
            const uint32_t count = by_imm ? dec.Byte() & 0x1F : 0;
            if (!fits()) return false;
            const uint32_t rm_byte = (m.mod << 6) | (m.reg << 3) | m.rm | (op2 < 0xA8 ? DYNREC_DSHIFT_LEFT : 0);
            if (m.mem) t.EffectiveAddress(m);
            if (by_imm)
                t.Imm(HOST_R2, count);
            else
                t.LoadReg(1, HOST_R2, 1);  // CL
            t.Imm(HOST_R0, rm_byte);
            if (m.mem) {
                gen_mov_reg(t.w, HOST_R1, EA_REG);
                t.Call(WordOrDword(vsize, Fn(dynrec_dshift_mem_word), Fn(dynrec_dshift_mem_dword)));
                t.CheckFault();
                return true;
            }
            t.LoadReg(vsize, HOST_R1, m.rm);
            t.CallPure(WordOrDword(vsize, Fn(dynrec_dshift_word), Fn(dynrec_dshift_dword)));
            t.StoreReg(vsize, HOST_R0, m.rm);
            return true;
        }
        default:
            return false;
    }
}

// The instructions that leave the flags and the lazy record alone (moves, exchanges, LEA,
// extensions): the record known before one of them is still known after it.
bool FlagNeutral(uint8_t op) {
    return (op >= 0x86 && op <= 0x8B) || op == 0x8D || (op >= 0x90 && op <= 0x99) || (op >= 0xA0 && op <= 0xA3) ||
           (op >= 0xB0 && op <= 0xBF) || op == 0xC6 || op == 0xC7 || op == 0xD7;
}

bool TranslateIntegerOne(Translator &t, uint8_t op);

}  // namespace

bool TranslateInteger(Translator &t, uint8_t op) {
    const KnownRecord *k = PreviousRecord(t);
    const KnownRecord before = k ? *k : KnownRecord{};
    if (!TranslateIntegerOne(t, op)) return false;
    if (k && FlagNeutral(op)) {
        dyninline::known_record = before;
        dyninline::known_record.index = t.index;
        dyninline::known_record.regs_live = false;
    }
    return true;
}

namespace {

bool TranslateIntegerOne(Translator &t, uint8_t op) {
    DynDecoder &dec = t.dec;
    if (dec.rep_or_lock) return false;
    const uint32_t vsize = dec.opsize32 ? 4 : 2;
    // Decoding first, so that nothing is emitted for an instruction that is handed over.
    DynModRM m;
    uint32_t imm = 0;
    auto modrm = [&]() {
        m = dec.ModRM();
        return !dec.overrun;
    };
    auto fits = [&]() { return !dec.overrun && dec.Length() <= kX86MaxInstructionBytes; };

    if (op < 0x40 && (op & 7) < 6) {
        const uint32_t alu = (op >> 3) & 7;
        const uint32_t size = (op & 1) ? vsize : 1;
        switch (op & 7) {
            case 0:
            case 1:
                if (!modrm() || !fits()) return false;
                if (m.mem) t.OperandAddress(m, size, alu != kCmp);
                t.LoadReg(size, HOST_R2, m.reg);
                AluRM(t, size, alu, m);
                return true;
            case 2:
            case 3:
                if (!modrm() || !fits()) return false;
                if (m.mem) t.OperandAddress(m, size, false);
                dyninline::ReadRM(t, size, m);
                AluReg(t, size, alu, m.reg, true);
                return true;
            default: {
                // ADD and AND with the accumulator may read a rewritten immediate at run time.
                const bool may_run_time = size > 1 && (alu == 0 || alu == 4);
                Immediate v;
                if (may_run_time)
                    v = FetchImmediate(dec, size);
                else
                    v.value = dec.Imm(size);
                if (!fits()) return false;
                LoadImmediate(t, HOST_R2, v);
                AluReg(t, size, alu, 0);
                return true;
            }
        }
    }
    switch (op) {
        case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45: case 0x46: case 0x47:
        case 0x48: case 0x49: case 0x4A: case 0x4B: case 0x4C: case 0x4D: case 0x4E: case 0x4F:
            if (!fits()) return false;
            m.mem = false;
            m.rm = op & 7;
            IncDecRM(t, vsize, (op >> 3) & 1, m);
            return true;
        case 0x80:
        case 0x81:
        case 0x82:  // an alias of 80
        case 0x83: {
            const uint32_t size = (op & 1) ? vsize : 1;
            if (!modrm()) return false;
            // The byte immediate is read at run time with a register operand only.
            Immediate v;
            if (op == 0x81 || (!(op & 1) && !m.mem))
                v = FetchImmediate(dec, size);
            else
                v.value = op == 0x83 ? static_cast<uint32_t>(static_cast<int8_t>(dec.Byte())) : dec.Byte();
            if (!fits()) return false;
            if (m.mem) t.OperandAddress(m, size, m.reg != kCmp);
            LoadImmediate(t, HOST_R2, v);
            AluRM(t, size, m.reg, m);
            return true;
        }
        case 0x84:
        case 0x85: {
            const uint32_t size = op == 0x84 ? 1 : vsize;
            if (!modrm() || !fits()) return false;
            if (m.mem) t.OperandAddress(m, size, false);
            t.LoadReg(size, HOST_R2, m.reg);
            AluRM(t, size, DYNREC_OP_TEST, m);
            return true;
        }
        case 0x88:
        case 0x89: {
            const uint32_t size = op == 0x88 ? 1 : vsize;
            if (!modrm() || !fits()) return false;
            if (m.mem) t.OperandAddress(m, size, true);
            t.LoadReg(size, HOST_R1, m.reg);
            dyninline::WriteRM(t, size, m, HOST_R1);
            return true;
        }
        case 0x8A:
        case 0x8B: {
            const uint32_t size = op == 0x8A ? 1 : vsize;
            if (!modrm() || !fits()) return false;
            if (m.mem) t.OperandAddress(m, size, false);
            dyninline::ReadRM(t, size, m);
            t.StoreReg(size, HOST_R1, m.reg);
            return true;
        }
        case 0x8D:
            if (!modrm() || !fits() || !m.mem) return false;
            t.EffectiveOffset(m, HOST_R1);
            t.StoreReg(vsize, HOST_R1, m.reg);
            return true;
        case 0x90:
            return fits();
        case 0x91: case 0x92: case 0x93: case 0x94: case 0x95: case 0x96: case 0x97:
            if (!fits()) return false;
            SwapRegs(t, vsize, 0, op & 7);
            return true;
        case 0x86:
        case 0x87: {
            const uint32_t size = op == 0x86 ? 1 : vsize;
            if (!modrm() || !fits()) return false;
            if (!m.mem) {
                SwapRegs(t, size, m.reg, m.rm);
                return true;
            }
            t.EffectiveAddress(m);
            gen_mov_reg(t.w, HOST_R0, EA_REG);
            t.Imm(HOST_R1, m.reg);
            t.Call(kXchgMem[SizeIndex(size)]);
            t.CheckFault();
            return true;
        }
        case 0x98:  // CBW, CWDE
            if (!fits()) return false;
            if (vsize == 4) {
                t.LoadReg(2, HOST_R1, 0);
                gen_sign_extend_word(t.w, HOST_R1, HOST_R1);
            } else {
                t.LoadReg(1, HOST_R1, 0);
                gen_sign_extend_byte(t.w, HOST_R1, HOST_R1);
            }
            t.StoreReg(vsize, HOST_R1, 0);
            return true;
        case 0x99:  // CWD, CDQ
            if (!fits()) return false;
            t.LoadReg(vsize, HOST_R1, 0);
            if (vsize == 2) gen_sign_extend_word(t.w, HOST_R1, HOST_R1);
            gen_asr_imm(t.w, HOST_R1, HOST_R1, 31);
            t.StoreReg(vsize, HOST_R1, 2);
            return true;
        case 0xA0: case 0xA1: case 0xA2: case 0xA3: {  // MOV with a direct offset, no wrap
            const uint32_t size = (op & 1) ? vsize : 1;
            // The 32-bit offset of A2 may be read at run time; the others are embedded.
            Immediate off;
            if (op == 0xA2 && dec.addrsize32)
                off = FetchImmediate(dec, 4);
            else
                off.value = dec.Imm(dec.addrsize32 ? 4 : 2);
            if (!fits()) return false;
            LoadImmediate(t, EA_REG, off);
            AddSegmentBase(t, dec.seg_override ? dec.seg : 3);
            const DynModRM mem = MemoryOperand();
            if (op < 0xA2) {
                dyninline::ReadRM(t, size, mem);
                t.StoreReg(size, HOST_R1, 0);
            } else {
                t.LoadReg(size, HOST_R1, 0);
                dyninline::WriteRM(t, size, mem, HOST_R1);
            }
            return true;
        }
        case 0xD7:  // XLAT
            if (!fits()) return false;
            t.LoadReg(dec.addrsize32 ? 4 : 2, EA_REG, 3);
            t.LoadReg(1, TEMP1, 0);
            gen_add_reg(t.w, EA_REG, EA_REG, TEMP1);
            if (!dec.addrsize32) gen_zero_extend_word(t.w, EA_REG, EA_REG);
            AddSegmentBase(t, dec.seg_override ? dec.seg : 3);
            dyninline::ReadRM(t, 1, MemoryOperand());
            t.StoreReg(1, HOST_R1, 0);
            return true;
        case 0x69:
        case 0x6B: {  // IMUL Gv,Ev,imm
            if (!modrm()) return false;
            imm = op == 0x69 ? dec.Imm(vsize) : static_cast<uint32_t>(static_cast<int8_t>(dec.Byte()));
            if (!fits()) return false;
            if (m.mem) t.EffectiveAddress(m);
            dyninline::ReadRM(t, vsize, m);
            const KnownRecord *k = PreviousRecord(t);
            const bool unseen = dyninline::NextOverwritesFlags(t);
            if (unseen || (k && Fillable(*k))) {
                IMulNInline(t, vsize, m.reg, unseen ? nullptr : k, [&]() { t.Imm(HOST_R1, imm); });
                return true;
            }
            gen_mov_reg(t.w, HOST_R0, HOST_R1);
            t.Imm(HOST_R1, imm);
            t.CallPure(WordOrDword(vsize, Fn(dynrec_imul_word), Fn(dynrec_imul_dword)));
            t.StoreReg(vsize, HOST_R0, m.reg);
            return true;
        }
        case 0x0F:
            return TranslateTwoByte(t);
        case 0xA8:
        case 0xA9: {
            const uint32_t size = op == 0xA8 ? 1 : vsize;
            imm = dec.Imm(size);
            if (!fits()) return false;
            t.Imm(HOST_R2, imm);
            AluReg(t, size, DYNREC_OP_TEST, 0);
            return true;
        }
        case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB6: case 0xB7:
            imm = dec.Byte();
            if (!fits()) return false;
            t.Imm(HOST_R1, imm);
            t.StoreReg(1, HOST_R1, op & 7);
            return true;
        case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF: {
            const Immediate v = FetchImmediate(dec, vsize);
            if (!fits()) return false;
            LoadImmediate(t, HOST_R1, v);
            t.StoreReg(vsize, HOST_R1, op & 7);
            if (!v.runtime) t.NoteConstant(vsize, op & 7, v.value);
            return true;
        }
        case 0xC6:
        case 0xC7: {
            // Every reg field is MOV, as on the interpreter.
            const uint32_t size = op == 0xC6 ? 1 : vsize;
            if (!modrm()) return false;
            imm = dec.Imm(size);
            if (!fits()) return false;
            if (m.mem) t.EffectiveAddress(m);
            t.Imm(HOST_R1, imm);
            dyninline::WriteRM(t, size, m, HOST_R1);
            return true;
        }
        case 0xC0:
        case 0xC1:
        case 0xD0:
        case 0xD1:
        case 0xD2:
        case 0xD3: {
            const uint32_t size = (op & 1) ? vsize : 1;
            if (!modrm()) return false;
            const uint32_t rm_byte = (m.mod << 6) | (m.reg << 3) | m.rm;
            // C1's count may be read at run time; the helpers mask it to five bits.
            Immediate count;
            if (op == 0xC1)
                count = FetchImmediate(dec, 1);
            else if (op == 0xC0)
                count.value = dec.Byte() & 0x1F;
            else
                count.value = 1;
            if (!fits()) return false;
            if (!m.mem && op < 0xD2 && !count.runtime && m.reg >= 4) {
                ShiftInline(t, size, m.reg, count.value & 0x1F, m.rm);
                return true;
            }
            // ROL and ROR of a 32-bit register whose CF and OF the next instructions replace:
            // the value alone, one rotate.
            if (!m.mem && op < 0xD2 && !count.runtime && m.reg < 2 && size == 4 && (count.value & 0x1F) &&
                dyninline::NextOverwritesFlags(t)) {
                const uint32_t n = count.value & 0x1F;
                t.LoadReg(4, HOST_R1, m.rm);
                t.w.Word(arm::RorImm(kResult, HOST_R1, m.reg == 0 ? 32 - n : n));
                t.StoreReg(4, kResult, m.rm);
                return true;
            }
            if (m.mem) t.EffectiveAddress(m);
            if (op >= 0xD2)
                t.LoadReg(1, HOST_R2, 1);  // CL
            else
                LoadImmediate(t, HOST_R2, count);
            UnaryRM(t, size, rm_byte, m, kShift, kShiftMem);
            return true;
        }
        case 0xF6:
        case 0xF7: {
            // TEST with an immediate (reg 0 and its alias 1), NOT, NEG, the multiplies and
            // divides (a divide error leaves the instruction to the interpreter, which raises it).
            const uint32_t size = op == 0xF6 ? 1 : vsize;
            if (!modrm()) return false;
            if (m.reg >= 4) {
                if (!fits()) return false;
                if (m.mem) t.EffectiveAddress(m);
                dyninline::ReadRM(t, size, m);
                const KnownRecord *k = PreviousRecord(t);
                const bool mul = m.reg <= 5;
                if (mul && (dyninline::NextOverwritesFlags(t) || LaterMultiplyCovers(t, m.reg == 5))) {
                    MulInline(t, size, m.reg == 5, nullptr);
                    return true;
                }
                if (mul && k && Fillable(*k)) {
                    MulInline(t, size, m.reg == 5, k);
                    return true;
                }
                if (mul) {
                    MulOverRecord(t, size, m.reg == 5);
                    return true;
                }
                if (kVfpDivide && m.reg >= 6) {
                    DivInline(t, size, m.reg == 7);
                    return true;
                }
                t.Imm(HOST_R0, m.reg);
                t.CallPure(kMulDiv[SizeIndex(size)]);
                t.CheckFault();
                return true;
            }
            if (m.reg >= 2) {
                if (!fits()) return false;
                if (m.mem) {
                    t.EffectiveAddress(m);
                    UnaryRM(t, size, m.reg - 2, m, kNotNeg, kNotNegMem);
                    return true;
                }
                t.LoadReg(size, HOST_R1, m.rm);
                if (m.reg == 2) {
                    gen_dp_reg(t.w, arm::kDpMvn, kResult, 0, HOST_R1);
                } else {
                    gen_dp_imm8(t.w, arm::kDpRsb, kResult, HOST_R1, 0);
                    if (!dyninline::NextOverwritesFlags(t))
                        dyninline::EmitLazyRecord(t, size, LAZY_NEG8, HOST_R1, -1, kResult);
                }
                t.StoreReg(size, kResult, m.rm);
                return true;
            }
            imm = dec.Imm(size);
            if (!fits()) return false;
            if (m.mem) t.EffectiveAddress(m);
            t.Imm(HOST_R2, imm);
            AluRM(t, size, DYNREC_OP_TEST, m);
            return true;
        }
        case 0xFE:
        case 0xFF: {
            const uint32_t size = op == 0xFE ? 1 : vsize;
            if (!modrm() || m.reg > 1 || !fits()) return false;
            if (m.mem) t.OperandAddress(m, size, true);
            IncDecRM(t, size, m.reg, m);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace
