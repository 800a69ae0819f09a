// x87 instructions. The common forms (loads, stores, arithmetic, compares, exchanges of the
// register stack, of ST(i) and of 16-, 32- and 64-bit memory operands) run inline as VFP code on
// the unit's registers in `fpu`, as long as the result is an ordinary one: wherever the unit
// would give a NaN, raise a flag, round other than to nearest or toward zero, meet a full or an
// empty register, or where the operand's page is not mapped directly, the inline path branches
// before it changed anything to dynrec_fpu_redo, which runs the instruction as the interpreter
// does. Other register forms become calls of the unit's operations on physical register indexes
// worked out from the stack top when the block runs (earlier instructions of the block move it);
// other memory forms compute the operand's linear address and call the form's function
// (dynrec_fpu.h), whose page faults are served inside the access.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cpu/fpu.h"
#include "cpu/recompiler/dynrec_fpu.h"
#include "cpu/recompiler/translate_inline.h"
#include "cpu/recompiler/translator.h"

namespace {

constexpr uint32_t kTop = static_cast<uint32_t>(offsetof(FPU_State, top));
constexpr uint32_t kStatus = static_cast<uint32_t>(offsetof(FPU_State, status_word));

static_assert(kDynMaxBlockInstructions <= (1u << kDynrecFpuIndexBits), "a block's instruction index fits its field");

uint32_t Address(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// host = the stack top. Loaded afresh each time: any call may have moved it.
void LoadTop(Translator &t, uint32_t host) {
    t.Imm(CALL_TEMP, Address(&fpu.top));
    gen_load(t.w, 4, host, CALL_TEMP, 0);
}

// dst = the physical index of ST(i), from the stack top in top.
void StIndex(Translator &t, uint32_t dst, uint32_t top, uint32_t i) {
    if (i == 0) {
        if (dst != top) gen_mov_reg(t.w, dst, top);
        return;
    }
    gen_add_imm(t.w, dst, top, i);
    gen_dp_imm8(t.w, arm::kDpAnd, dst, dst, 7);
}

void Pops(Translator &t, uint32_t pops) {
    for (uint32_t i = 0; i < pops; i++) t.CallFn(FPU_FPOP);
}

// ---- inline forms ---------------------------------------------------------------------------

constexpr uint32_t kRegs = static_cast<uint32_t>(offsetof(FPU_State, regs));
constexpr uint32_t kTemp = kRegs + 8 * 8;
constexpr uint32_t kTags = static_cast<uint32_t>(offsetof(FPU_State, tags));
constexpr uint32_t kControl = static_cast<uint32_t>(offsetof(FPU_State, control_word));
constexpr uint32_t kControlMasked = static_cast<uint32_t>(offsetof(FPU_State, control_word_masked));
constexpr uint32_t kRounding = static_cast<uint32_t>(offsetof(FPU_State, rounding));
static_assert(kTemp + 8 <= 1020 && kRounding < 256, "offsets reach the unit's fields");

// Registers of the inline paths: r1 holds the encoding for the slow side (it must stand at every
// branch there), EA_REG the operand's linear address, r3 the unit.
constexpr uint32_t kEncoding = HOST_R1;
constexpr uint32_t kUnit = HOST_R3;
constexpr uint32_t kTopReg = HOST_R0;
constexpr uint32_t kStReg = HOST_R2;       // &regs[ST(0)]
constexpr uint32_t kOtherReg = CALL_TEMP;  // &regs[ST(i)], or the operand's host address
constexpr uint32_t kWork = TEMP1;

// A double in a register of the unit, or an operand: d0 and d1; the result: d2. Singles and
// integers pass through s0, the low half of d0.
constexpr uint32_t kD0 = 0, kD1 = 1, kD2 = 2;

uint32_t Rot(uint32_t imm) { return static_cast<uint32_t>(arm::RotatedImm(imm)); }

class InlineFpu {
public:
    // slow: the path may branch to the slow side.
    InlineFpu(Translator &t, uint32_t esc, uint32_t modrm, bool slow = true) : t_(t) {
        if (slow) t_.Imm(kEncoding, (esc << 8) | modrm);
    }
    // A branch to the slow side on cond.
    void Bail(uint32_t cond) {
        at_.push_back(gen_branch_placeholder(t_.w));
        cond_.push_back(cond);
    }
    // The end of the inline path: the slow side goes on from here.
    void Close() {
        for (size_t i = 0; i < at_.size(); i += 2) {
            const uint32_t n = at_.size() - i > 1 ? 2 : 1;
            t_.DeferCall(&at_[i], &cond_[i], n, reinterpret_cast<const void *>(dynrec_fpu_redo));
        }
    }
    // The operand's host address into kOtherReg (EA_REG: its linear address), or the slow side.
    void MemoryOperand(const DynModRM &m, uint32_t size, bool write) {
        t_.EffectiveAddress(m);
        const dyninline::SlowBranches slow = dyninline::EmitHostBase(t_, write ? paging.tlb.write : paging.tlb.read, size);
        for (uint32_t i = 0; i < slow.count; i++) {
            at_.push_back(slow.at[i]);
            cond_.push_back(slow.cond[i]);
        }
        gen_add_reg(t_.w, kOtherReg, dyninline::kTable, EA_REG);
    }
    // kUnit = &fpu, kTopReg = the stack top.
    void Unit() {
        t_.Imm(kUnit, Address(&fpu));
        gen_load(t_.w, 4, kTopReg, kUnit, kTop);
    }
    // dst = &regs[(top + i) & 7], through index (may be dst) for i > 0.
    void RegAddress(uint32_t dst, uint32_t i, uint32_t index) {
        if (i == 0) {
            gen_add_reg(t_.w, dst, kUnit, kTopReg, 3);
            return;
        }
        IndexOf(index, i);
        gen_add_reg(t_.w, dst, kUnit, index, 3);
    }
    void IndexOf(uint32_t dst, uint32_t i) {
        gen_add_imm(t_.w, dst, kTopReg, i);
        gen_dp_imm8(t_.w, arm::kDpAnd, dst, dst, 7);
    }
    // Slow side when the register of the value at reg_address (an address kRegs + 8 * index
    // from kUnit) is empty: its tag is at kUnit + kTags + 4 * index.
    void BailIfEmpty(uint32_t index) {
        gen_add_reg(t_.w, kWork, kUnit, index, 2);
        gen_load(t_.w, 4, kWork, kWork, kTags);
        t_.w.Word(arm::CmpImm(kWork, FPU_TAG_EMPTY));
        Bail(arm::kEQ);
    }
    // Slow side when dreg holds a NaN.
    void BailIfNaN(uint32_t dreg) {
        t_.w.Word(arm::Vcmp(dreg, dreg));
        t_.w.Word(arm::kVmrsFlags);
        Bail(arm::kVS);
    }
    // Pops the stack (kTopReg still the top).
    void Pop() {
        gen_add_reg(t_.w, kWork, kUnit, kTopReg, 2);
        t_.w.Word(arm::MovImmIf(arm::kAL, kStReg, FPU_TAG_EMPTY));
        gen_store(t_.w, 4, kStReg, kWork, kTags);
        gen_add_imm(t_.w, kTopReg, kTopReg, 1);
        gen_dp_imm8(t_.w, arm::kDpAnd, kTopReg, kTopReg, 7);
        gen_store(t_.w, 4, kTopReg, kUnit, kTop);
    }
    // Pushes: the new top into kTopReg and its register's address into kStReg, or the slow side
    // when that register is not empty. Nothing is stored yet but the checks.
    void PrepPush() {
        gen_add_imm(t_.w, kTopReg, kTopReg, 7);
        gen_dp_imm8(t_.w, arm::kDpAnd, kTopReg, kTopReg, 7);
        gen_add_reg(t_.w, kWork, kUnit, kTopReg, 2);
        gen_load(t_.w, 4, kStReg, kWork, kTags);
        t_.w.Word(arm::CmpImm(kStReg, FPU_TAG_EMPTY));
        Bail(arm::kNE);
        gen_add_reg(t_.w, kStReg, kUnit, kTopReg, 3);
    }
    // Completes a push of dreg (tag tag_reg, or valid when tag_reg is ~0).
    void FinishPush(uint32_t dreg, uint32_t tag_reg = ~0u) {
        t_.w.Word(arm::Vstr(dreg, kStReg, kRegs));
        if (tag_reg == ~0u) {
            t_.w.Word(arm::MovImmIf(arm::kAL, kStReg, FPU_TAG_VALID));
            tag_reg = kStReg;
        }
        gen_store(t_.w, 4, tag_reg, kWork, kTags);
        gen_store(t_.w, 4, kTopReg, kUnit, kTop);
    }

private:
    Translator &t_;
    std::vector<uint8_t *> at_;
    std::vector<uint32_t> cond_;
};

// The memory operand at kOtherReg into d1 as a double; slow side for a NaN (its quieting and
// IE are the unit's). kind: 0 m32 real, 1 m32 integer, 2 m64 real, 3 m16 integer.
void LoadOperand(Translator &t, InlineFpu &f, uint32_t kind) {
    switch (kind) {
        case 0:
            gen_load(t.w, 4, kStReg, kOtherReg, 0);
            t.w.Word(arm::VmovS0(kStReg));
            t.w.Word(arm::kVcmpS0S0);
            t.w.Word(arm::kVmrsFlags);
            f.Bail(arm::kVS);
            t.w.Word(arm::VcvtDFromS0(kD1));
            break;
        case 1:
        case 3:
            if (kind == 1)
                gen_load(t.w, 4, kStReg, kOtherReg, 0);
            else
                t.w.Word(arm::Ldrsh(kStReg, kOtherReg, 0));
            t.w.Word(arm::VmovS0(kStReg));
            t.w.Word(arm::VcvtDFromIntS0(kD1));
            break;
        default:
            gen_load(t.w, 4, kStReg, kOtherReg, 0);
            gen_load(t.w, 4, kWork, kOtherReg, 4);
            t.w.Word(arm::VmovDFromRegs(kD1, kStReg, kWork));
            f.BailIfNaN(kD1);
            break;
    }
}

// result = a op b for the arithmetic groups 0, 1 and 4-7 of D8 (5 and 7 reversed).
void Arithmetic(Translator &t, InlineFpu &f, uint32_t group, uint32_t result, uint32_t a, uint32_t b) {
    if (group == 5 || group == 7) std::swap(a, b);
    switch (group) {
        case 0: t.w.Word(arm::Vadd(result, a, b)); break;
        case 1: t.w.Word(arm::Vmul(result, a, b)); break;
        case 4:
        case 5: t.w.Word(arm::Vsub(result, a, b)); break;
        default:
            // A zero divisor gives ZE or IE.
            t.w.Word(arm::VcmpZero(b));
            t.w.Word(arm::kVmrsFlags);
            f.Bail(arm::kEQ);
            t.w.Word(arm::Vdiv(result, a, b));
            break;
    }
    f.BailIfNaN(result);
}

// C3, C2 and C0 from the host flags of a compare of ST(0) with the other operand, ordered.
void CompareCodes(Translator &t) {
    gen_load(t.w, 2, kWork, kUnit, kStatus);
    t.w.Word(arm::BicImm(kWork, kWork, Rot(FPU_SW_C3 | FPU_SW_C2 | FPU_SW_C0)));
    t.w.Word(arm::If(arm::kEQ, arm::OrrImm(kWork, kWork, Rot(FPU_SW_C3))));
    t.w.Word(arm::If(arm::kMI, arm::OrrImm(kWork, kWork, Rot(FPU_SW_C0))));
    gen_store(t.w, 2, kWork, kUnit, kStatus);
}

// s0 = dreg rounded to a 32-bit integer by the control word, which must say to nearest (the
// FPSCR's rounding) or toward zero; the slow side for the others. Saturates beyond the range.
// s0 is the low half of d0.
void RoundToInteger(Translator &t, InlineFpu &f, uint32_t dreg) {
    gen_load(t.w, 4, kWork, kUnit, kRounding);
    t.w.Word(arm::CmpImm(kWork, FPU_ROUND_CHOP));
    t.w.Word(arm::If(arm::kNE, arm::CmpImm(kWork, FPU_ROUND_NEAREST)));
    f.Bail(arm::kNE);
    t.w.Word(arm::CmpImm(kWork, FPU_ROUND_CHOP));
    t.w.Word(arm::If(arm::kEQ, arm::VcvtIntS0FromD(dreg, true)));
    t.w.Word(arm::If(arm::kNE, arm::VcvtIntS0FromD(dreg, false)));
}

// The register forms that run inline; false for the rest.
bool RegisterInline(Translator &t, uint32_t esc, uint32_t modrm) {
    const uint32_t group = (modrm >> 3) & 7;
    const uint32_t i = modrm & 7;
    const bool arithmetic = (esc == 0 || esc == 4 || esc == 6) && group != 2 && group != 3;
    const bool compare = (esc == 0 && (group == 2 || group == 3)) || (esc == 6 && modrm == 0xD9);
    const bool fxch = esc == 1 && group == 1;
    const bool fld = esc == 1 && group == 0;
    const bool fst = (esc == 5 && (group == 2 || group == 3)) || (esc == 1 && group == 3) ||
                     (esc == 7 && (group == 2 || group == 3));
    const bool fsqrt = esc == 1 && modrm == 0xFA;
    const bool frndint = esc == 1 && modrm == 0xFC;
    if (!arithmetic && !compare && !fxch && !fld && !fst && !fsqrt && !frndint) return false;
    InlineFpu f(t, esc, modrm, !fxch && !fst);
    f.Unit();
    if (fld) {
        // The source named before the push moves the top.
        f.RegAddress(kOtherReg, i, kOtherReg);
        t.w.Word(arm::Vldr(kD0, kOtherReg, kRegs));
        // Its tag: kOtherReg - kRegs + kTags + (index * 4 - index * 8) is not an immediate; the
        // index again instead.
        f.IndexOf(kOtherReg, i);
        gen_add_reg(t.w, kOtherReg, kUnit, kOtherReg, 2);
        gen_load(t.w, 4, kOtherReg, kOtherReg, kTags);
        f.PrepPush();
        f.FinishPush(kD0, kOtherReg);
        f.Close();
        return true;
    }
    f.RegAddress(kStReg, 0, kStReg);
    if (fsqrt) {
        t.w.Word(arm::Vldr(kD0, kStReg, kRegs));
        t.w.Word(arm::Vsqrt(kD2, kD0));
        f.BailIfNaN(kD2);
        t.w.Word(arm::Vstr(kD2, kStReg, kRegs));
        f.Close();
        return true;
    }
    if (frndint) {
        // To nearest or toward zero through a 32-bit integer: not for NaNs, zeros (the sign of
        // the operand) and magnitudes of 2^30 and beyond.
        t.w.Word(arm::Vldr(kD1, kStReg, kRegs));
        f.BailIfNaN(kD1);
        RoundToInteger(t, f, kD1);
        t.w.Word(arm::VmovFromS0(kWork));
        t.w.Word(arm::AddsReg(kOtherReg, kWork, kWork));
        f.Bail(arm::kVS);
        t.w.Word(arm::CmpImm(kWork, 0));
        f.Bail(arm::kEQ);
        t.w.Word(arm::VcvtDFromIntS0(kD2));
        t.w.Word(arm::Vstr(kD2, kStReg, kRegs));
        // PE where the value changed and the control word masks it.
        t.w.Word(arm::Vcmp(kD2, kD1));
        t.w.Word(arm::kVmrsFlags);
        gen_load(t.w, 2, kWork, kUnit, kControl);
        gen_load(t.w, 2, kOtherReg, kUnit, kStatus);
        t.w.Word(arm::If(arm::kNE, arm::TstImm(kWork, FPU_CW_PM)));
        t.w.Word(arm::If(arm::kNE, arm::OrrImm(kOtherReg, kOtherReg, FPU_SW_PE)));
        t.w.Word(arm::If(arm::kNE, arm::Strh(kOtherReg, kUnit, kStatus)));
        f.Close();
        return true;
    }
    const uint32_t other = esc == 6 && modrm == 0xD9 ? 1 : i;
    f.IndexOf(kWork, other);
    gen_add_reg(t.w, kOtherReg, kUnit, kWork, 3);
    if (fxch || fst) {
        // Values and tags; FST ST(0) into ST(0) copies onto itself.
        t.w.Word(arm::Vldr(kD0, kStReg, kRegs));
        if (fxch) t.w.Word(arm::Vldr(kD1, kOtherReg, kRegs));
        t.w.Word(arm::Vstr(kD0, kOtherReg, kRegs));
        if (fxch) t.w.Word(arm::Vstr(kD1, kStReg, kRegs));
        gen_add_reg(t.w, kWork, kUnit, kWork, 2);       // &tags[ST(i)] - kTags
        gen_add_reg(t.w, kOtherReg, kUnit, kTopReg, 2);  // &tags[ST(0)] - kTags
        gen_load(t.w, 4, kStReg, kOtherReg, kTags);
        if (fxch) {
            gen_load(t.w, 4, HOST_R1, kWork, kTags);  // the encoding is no longer needed
            gen_store(t.w, 4, HOST_R1, kOtherReg, kTags);
        }
        gen_store(t.w, 4, kStReg, kWork, kTags);
        const bool pop = (esc == 1 && group == 3) || (esc == 5 && group == 3) || esc == 7;
        if (pop) f.Pop();
        f.Close();
        return true;
    }
    if (compare) {
        f.BailIfEmpty(kTopReg);
        f.IndexOf(kWork, other);
        f.BailIfEmpty(kWork);
        t.w.Word(arm::Vldr(kD0, kStReg, kRegs));
        t.w.Word(arm::Vldr(kD1, kOtherReg, kRegs));
        t.w.Word(arm::Vcmp(kD0, kD1));
        t.w.Word(arm::kVmrsFlags);
        f.Bail(arm::kVS);
        CompareCodes(t);
        const uint32_t pops = esc == 6 ? 2 : group == 3 ? 1 : 0;
        for (uint32_t k = 0; k < pops; k++) f.Pop();
        f.Close();
        return true;
    }
    // ST(0) op ST(i) into ST(0) (D8), or ST(i) op ST(0) into ST(i) (DC, DE), where the plain
    // and reversed subtract and divide swap.
    t.w.Word(arm::Vldr(kD0, kStReg, kRegs));
    t.w.Word(arm::Vldr(kD1, kOtherReg, kRegs));
    if (esc == 0) {
        Arithmetic(t, f, group, kD2, kD0, kD1);
        t.w.Word(arm::Vstr(kD2, kStReg, kRegs));
    } else {
        Arithmetic(t, f, group >= 4 ? group ^ 1 : group, kD2, kD1, kD0);
        t.w.Word(arm::Vstr(kD2, kOtherReg, kRegs));
        if (esc == 6) f.Pop();
    }
    f.Close();
    return true;
}

// The memory forms that run inline; false for the rest.
bool MemoryInline(Translator &t, uint32_t esc, uint32_t modrm, const DynModRM &m) {
    const uint32_t group = (modrm >> 3) & 7;
    // Operand kinds by escape: D8 m32 real, DA m32 integer, DC m64 real, DE m16 integer; the
    // loads and stores of D9, DB, DD and DF take the same kinds in that order.
    static const uint32_t kKind[8] = {0, 0, 1, 1, 2, 2, 3, 3};
    static const uint32_t kSize[4] = {4, 4, 8, 2};
    const uint32_t kind = kKind[esc];
    const uint32_t size = kSize[kind];
    if (!(esc & 1)) {
        InlineFpu f(t, esc, modrm);
        f.MemoryOperand(m, size, false);
        LoadOperand(t, f, kind);
        f.Unit();
        f.RegAddress(kStReg, 0, kStReg);
        if (group == 2 || group == 3) {
            f.BailIfEmpty(kTopReg);
            t.w.Word(arm::Vldr(kD0, kStReg, kRegs));
            t.w.Word(arm::Vcmp(kD0, kD1));
            t.w.Word(arm::kVmrsFlags);
            f.Bail(arm::kVS);
            t.w.Word(arm::Vstr(kD1, kUnit, kTemp));
            CompareCodes(t);
            if (group == 3) f.Pop();
        } else {
            t.w.Word(arm::Vldr(kD0, kStReg, kRegs));
            Arithmetic(t, f, group, kD2, kD0, kD1);
            t.w.Word(arm::Vstr(kD1, kUnit, kTemp));
            t.w.Word(arm::Vstr(kD2, kStReg, kRegs));
        }
        f.Close();
        return true;
    }
    if (esc == 1 && group == 5) {
        // FLDCW: the word, its masked copy and the rounding field.
        InlineFpu f(t, esc, modrm);
        f.MemoryOperand(m, 2, false);
        gen_load(t.w, 2, kStReg, kOtherReg, 0);
        t.Imm(kUnit, Address(&fpu));
        gen_store(t.w, 2, kStReg, kUnit, kControl);
        t.w.Word(arm::OrrImm(kWork, kStReg, 0x3F));
        gen_store(t.w, 2, kWork, kUnit, kControlMasked);
        t.w.Word(arm::Ubfx(kWork, kStReg, 10, 2));
        gen_store(t.w, 4, kWork, kUnit, kRounding);
        f.Close();
        return true;
    }
    if (group == 0) {
        InlineFpu f(t, esc, modrm);
        f.MemoryOperand(m, size, false);
        LoadOperand(t, f, kind);
        f.Unit();
        f.PrepPush();
        f.FinishPush(kD1);
        f.Close();
        return true;
    }
    if (group != 2 && group != 3) return false;
    InlineFpu f(t, esc, modrm);
    f.MemoryOperand(m, size, true);
    f.Unit();
    f.RegAddress(kStReg, 0, kStReg);
    if (kind == 2) {
        // FST m64: the bits as they are.
        gen_load(t.w, 4, kWork, kStReg, kRegs);
        gen_store(t.w, 4, kWork, kOtherReg, 0);
        gen_load(t.w, 4, kWork, kStReg, kRegs + 4);
        gen_store(t.w, 4, kWork, kOtherReg, 4);
    } else {
        t.w.Word(arm::Vldr(kD0, kStReg, kRegs));
        f.BailIfNaN(kD0);
        if (kind == 0) {
            gen_load(t.w, 4, kWork, kUnit, kRounding);
            // FST m32 to nearest only.
            t.w.Word(arm::CmpImm(kWork, FPU_ROUND_NEAREST));
            f.Bail(arm::kNE);
            t.w.Word(arm::VcvtS0FromD(kD0));
        } else {
            // FIST; out of range: the unit's indefinite and IE. 32-bit results of 2^30 and
            // beyond go the slow way too.
            RoundToInteger(t, f, kD0);
        }
        t.w.Word(arm::VmovFromS0(kWork));
        if (kind == 3) {
            gen_sign_extend_word(t.w, kStReg, kWork);
            t.w.Word(arm::CmpReg(kStReg, kWork));
            f.Bail(arm::kNE);
        } else if (kind == 1) {
            t.w.Word(arm::AddsReg(kStReg, kWork, kWork));
            f.Bail(arm::kVS);
        }
        gen_store(t.w, kind == 3 ? 2 : 4, kWork, kOtherReg, 0);
    }
    if (group == 3) f.Pop();
    f.Close();
    return true;
}

}  // namespace

bool TranslateFpu(Translator &t, uint8_t op) {
    DynDecoder &dec = t.dec;
    if (dec.rep_or_lock) return false;
    if (op == 0x9B) return true;  // WAIT: the unit never has an exception pending
    const DynModRM m = dec.ModRM();
    if (dec.overrun || dec.Length() > kX86MaxInstructionBytes) return false;
    const uint32_t modrm = (m.mod << 6) | (m.reg << 3) | m.rm;
    const uint32_t esc = op - 0xD8u;
    if (modrm >= 0xC0 ? RegisterInline(t, esc, modrm) : MemoryInline(t, esc, modrm, m)) return true;
    const DynrecFpuPlan plan = DynrecFpuPlanFor(op - 0xD8u, modrm);
    switch (plan.kind) {
        case DynrecFpuPlan::None: break;
        case DynrecFpuPlan::Call: t.Call(reinterpret_cast<const void *>(plan.fn)); break;
        case DynrecFpuPlan::Pair: {
            const uint32_t top = plan.sti_first ? HOST_R1 : HOST_R0;
            LoadTop(t, top);
            StIndex(t, plan.sti_first ? HOST_R0 : HOST_R1, top, plan.sti);
            t.Call(reinterpret_cast<const void *>(plan.pair));
            Pops(t, plan.pops);
            break;
        }
        case DynrecFpuPlan::Free:
            LoadTop(t, HOST_R0);
            StIndex(t, HOST_R0, HOST_R0, plan.sti);
            t.CallFn(FPU_FFREE);
            Pops(t, plan.pops);
            break;
        case DynrecFpuPlan::Load: {
            // The source is named before the push moves the top; TEMP1 survives the call.
            LoadTop(t, HOST_R0);
            StIndex(t, TEMP1, HOST_R0, plan.sti);
            t.CallFn(FPU_PREP_PUSH);
            gen_test_helper_result(t.w);
            uint8_t *const full = gen_branch_placeholder(t.w);
            LoadTop(t, HOST_R1);
            gen_mov_reg(t.w, HOST_R0, TEMP1);
            t.CallFn(FPU_FST);
            gen_patch_branch(t.w, full, arm::kEQ, t.w.Pos());
            break;
        }
        case DynrecFpuPlan::FnstswAx:
            // The stack top into the status word's TOP field, and the word into AX.
            t.Imm(CALL_TEMP, Address(&fpu));
            gen_load(t.w, 4, HOST_R0, CALL_TEMP, kTop);
            gen_load(t.w, 2, HOST_R1, CALL_TEMP, kStatus);
            t.w.Word(arm::Bfi(HOST_R1, HOST_R0, 11, 3));
            gen_store(t.w, 2, HOST_R1, CALL_TEMP, kStatus);
            t.StoreReg(2, HOST_R1, 0);
            break;
        case DynrecFpuPlan::Memory:
            t.EffectiveAddress(m, HOST_R0);
            t.Imm(HOST_R1, DynrecFpuInfo(t.index, dec.start - t.EipAt()));
            t.Call(reinterpret_cast<const void *>(plan.memory));
            // A fault that abandoned the instruction: the block leaves in front of it, and the
            // interpreter runs it and raises the fault.
            t.w.Word(arm::TstImm(HOST_R0, kDynrecFpuAbandoned));
            t.faults.push_back({gen_branch_placeholder(t.w), t.index, dec.start, t.EipAt(), arm::kNE, BLOCKRET_INTERPRET});
            // A fault served in the access, or the running block cleared by the store: the
            // block leaves after the instruction, with the cycles of the later ones given back.
            gen_test_helper_result(t.w);
            t.faults.push_back({gen_branch_placeholder(t.w), t.index + 1, dec.pos, t.EipAt(), arm::kNE, BLOCKRET_NORMAL});
            break;
    }
    return true;
}
