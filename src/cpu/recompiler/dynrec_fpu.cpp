// x87 plans and shims of translated code. The encodings do what the interpreter's dispatchers
// (FPU_ESCn_Normal, FPU_ESCn_EA) do, through the same named operations on the same `fpu`.
#include "cpu/recompiler/dynrec_fpu.h"

#include "cpu/cpu.h"
#include "cpu/fpu.h"
#include "cpu/paging.h"
#include "cpu/regs.h"
#include "hardware/memory.h"
#ifdef KARVEL_DYNREC
#include "cpu/recompiler/code_page.h"
#endif

namespace {

// A register op: bits 0-3 the operation, bit 4 ST(i) first, bits 5-6 the count of pops, bit 7
// FLD's push.
enum : uint32_t {
    kAdd, kMul, kSub, kSubr, kDiv, kDivr, kCom, kUcom, kSt, kXch, kFree,
    kStiFirst = 0x10,
    kPop1 = 0x20,
    kPop2 = 0x40,
    kPush = 0x80,
};

void FreeSecond(uint32_t, uint32_t j) { FPU_FFREE(j); }

void (*const kPairOps[])(uint32_t, uint32_t) = {
    FPU_FADD, FPU_FMUL, FPU_FSUB, FPU_FSUBR, FPU_FDIV, FPU_FDIVR, FPU_FCOM, FPU_FUCOM, FPU_FST, FPU_FXCH, FreeSecond,
};

// The arithmetic groups in encoding order (2 and 3 are the compares).
const uint32_t kArithmetic[8] = {kAdd, kMul, kCom, kCom, kSub, kSubr, kDiv, kDivr};

// D9 groups 4 to 7 by the low three bits; null: no effect.
void (*const kStackTopOps[4][8])() = {
    {FPU_FCHS, FPU_FABS, nullptr, nullptr, FPU_FTST, FPU_FXAM, nullptr, nullptr},
    {FPU_FLD1, FPU_FLDL2T, FPU_FLDL2E, FPU_FLDPI, FPU_FLDLG2, FPU_FLDLN2, FPU_FLDZ, nullptr},
    {FPU_F2XM1, FPU_FYL2X, FPU_FPTAN, FPU_FPATAN, FPU_FXTRACT, FPU_FPREM1, FPU_FDECSTP, FPU_FINCSTP},
    {FPU_FPREM, FPU_FYL2XP1, FPU_FSQRT, FPU_FSINCOS, FPU_FRNDINT, FPU_FSCALE, FPU_FSIN, FPU_FCOS},
};

DynrecFpuPlan RegPlan(uint32_t op, uint32_t sti) {
    DynrecFpuPlan p;
    p.kind = DynrecFpuPlan::Reg;
    p.op = op;
    p.sti = sti;
    return p;
}

DynrecFpuPlan CallPlan(void (*fn)()) {
    DynrecFpuPlan p;
    if (!fn) return p;
    p.kind = DynrecFpuPlan::Call;
    p.fn = fn;
    return p;
}

// One arithmetic group on ST(0) and ST(i), the result in ST(0) or (DC, DE) in ST(i), where the
// plain and reversed subtract and divide swap; the compares take ST(0) first either way.
DynrecFpuPlan ArithmeticPlan(uint32_t group, uint32_t sti, bool to_sti, uint32_t pops) {
    if (group == 2 || group == 3) return RegPlan(kCom + (group == 3 ? uint32_t{kPop1} : 0u) + pops, sti);
    if (!to_sti) return RegPlan(kArithmetic[group] + pops, sti);
    return RegPlan(kArithmetic[group >= 4 ? group ^ 1 : group] + kStiFirst + pops, sti);
}

DynrecFpuPlan RegisterForm(uint32_t esc, uint32_t modrm) {
    const uint32_t group = (modrm >> 3) & 7;
    const uint32_t sub = modrm & 7;
    switch (esc) {
        case 0: return ArithmeticPlan(group, sub, false, 0);
        case 1:
            switch (group) {
                case 0: return RegPlan(kSt | kPush, sub);
                case 1: return RegPlan(kXch, sub);
                case 2: return CallPlan(FPU_FNOP);
                case 3: return RegPlan(kSt | kPop1, sub);
                default: return CallPlan(kStackTopOps[group - 4][sub]);
            }
        case 2: return modrm == 0xE9 ? RegPlan(kUcom | kPop2, 1) : DynrecFpuPlan{};
        case 3:
            if (group != 4) return {};
            return sub == 2 ? CallPlan(FPU_FCLEX) : sub == 3 ? CallPlan(FPU_FINIT) : DynrecFpuPlan{};
        case 4: return ArithmeticPlan(group, sub, true, 0);
        case 5:
            switch (group) {
                case 0: return RegPlan(kFree, sub);
                case 1: return RegPlan(kXch, sub);
                case 2: return RegPlan(kSt, sub);
                case 3: return RegPlan(kSt | kPop1, sub);
                case 4: return RegPlan(kUcom, sub);
                case 5: return RegPlan(kUcom | kPop1, sub);
                default: return {};
            }
        case 6:
            if (group == 3 && sub != 1) return {};
            return ArithmeticPlan(group, sub, true, kPop1);
        default:
            switch (group) {
                case 0: return RegPlan(kFree | kPop1, sub);
                case 1: return RegPlan(kXch, sub);
                case 2:
                case 3: return RegPlan(kSt | kPop1, sub);
                case 4:
                    if (sub != 0) return {};
                    {
                        DynrecFpuPlan p;
                        p.kind = DynrecFpuPlan::FnstswAx;
                        return p;
                    }
                default: return {};
            }
    }
}

// The memory groups that do nothing, by escape: bit n for group n.
const uint8_t kMemoryHoles[8] = {0, 0x02, 0, 0x52, 0, 0x22, 0, 0x02};

uint32_t EnvironmentBytes() { return cpu.code.big ? 28 : 14; }
// What FSTENV writes of the environment: three words or three dwords.
uint32_t EnvironmentWritten() { return cpu.code.big ? 12 : 6; }

bool PageReady(uint32_t page, bool write) {
    if ((write ? paging.tlb.write : paging.tlb.read)[page]) return true;
    const PageHandler *h = (write ? paging.tlb.writehandler : paging.tlb.readhandler)[page];
    return h && !(h->flags & PFLAG_INIT);
}

// Whether a write to [lo, hi) of a linear page changes the running block's bytes, in its own
// page or in the next one (its partner there).
bool HitsRunningBlock(uint32_t page, uint32_t lo, uint32_t hi) {
#ifdef KARVEL_DYNREC
    const DynBlock *run = dyn_run.current_block;
    if (!run || paging.tlb.write[page]) return false;
    const PageHandler *h = paging.tlb.writehandler[page];
    const DynBlock *part = run->partner;
    return (h == run->page && run->start < hi && lo < DynBlock_PageEnd(run)) ||
           (part && h == part->page && lo < part->end);
#else
    (void)page;
    (void)lo;
    (void)hi;
    return false;
#endif
}

// The arithmetic rows once the operand is in the temporary; group 3 (FCOMP) pops.
void (*const kOperandOps[8])(uint32_t) = {FPU_FADD_EA, FPU_FMUL_EA, FPU_FCOM_EA, FPU_FCOM_EA,
                                          FPU_FSUB_EA, FPU_FSUBR_EA, FPU_FDIV_EA, FPU_FDIVR_EA};

void PushLoad(void (*load)(uint32_t, uint32_t), uint32_t addr) {
    if (FPU_PREP_PUSH()) load(addr, fpu.top);
}

void StoreThenPop(void (*store)(uint32_t), uint32_t addr) {
    store(addr);
    FPU_FPOP();
}

}  // namespace

DynrecFpuPlan DynrecFpuPlanFor(uint32_t esc, uint32_t modrm) {
    esc &= 7;
    modrm &= 0xFF;
    if (modrm >= 0xC0) return RegisterForm(esc, modrm);
    const uint32_t group = (modrm >> 3) & 7;
    if (kMemoryHoles[esc] & (1u << group)) return {};
    DynrecFpuPlan p;
    p.kind = DynrecFpuPlan::Mem;
    p.op = esc * 8 + group;
    return p;
}

void dynrec_fpu_reg(uint32_t op, uint32_t sti) {
    op &= 0xFF;
    uint32_t a = fpu.top;
    uint32_t b = FPU_STV(sti & 7);
    if (op & kPush) {
        // FLD ST(i): the source is named before the push moves the top.
        if (FPU_PREP_PUSH()) FPU_FST(b, fpu.top);
        return;
    }
    if (op & kStiFirst) {
        const uint32_t t = a;
        a = b;
        b = t;
    }
    kPairOps[op & 0xF](a, b);
    for (uint32_t pops = (op >> 5) & 3; pops; pops--) FPU_FPOP();
}

void dynrec_fpu_fnstsw_ax() {
    FPU_SET_TOP(fpu.top);
    reg_ax = fpu.status_word;
}

bool dynrec_access_ready(uint32_t addr, uint32_t size, bool write) {
    const uint32_t first = addr >> MEM_PAGE_SHIFT;
    const uint32_t last_addr = addr + size - 1;
    const uint32_t last = last_addr >> MEM_PAGE_SHIFT;
    const uint32_t lo = addr & MEM_PAGE_MASK;
    if (!PageReady(first, write)) return false;
    if (first == last) return !(write && HitsRunningBlock(first, lo, lo + size));
    if (!PageReady(last, write)) return false;
    return !(write && (HitsRunningBlock(first, lo, MEM_PAGESIZE) ||
                       HitsRunningBlock(last, 0, (last_addr & MEM_PAGE_MASK) + 1)));
}

bool dynrec_fpu_mem(uint32_t op, uint32_t addr) {
    op &= 0x3F;
    const uint32_t esc = op >> 3;
    const uint32_t group = op & 7;
    // Loads of the arithmetic rows: 32-bit real, 32-bit integer, 64-bit real, 16-bit integer.
    static void (*const kOperandLoads[4])(uint32_t) = {FPU_FLD_F32_EA, FPU_FLD_I32_EA, FPU_FLD_F64_EA,
                                                        FPU_FLD_I16_EA};
    static const uint8_t kOperandBytes[4] = {4, 4, 8, 2};
    if (!(esc & 1)) {
        if (!dynrec_access_ready(addr, kOperandBytes[esc >> 1], false)) return true;
        kOperandLoads[esc >> 1](addr);
        kOperandOps[group](fpu.top);
        if (group == 3) FPU_FPOP();
        return false;
    }
    // Per odd escape and group: the bytes accessed (0: nothing; kEnv, kEnvWritten and kSaveArea
    // by the code segment's size), and by bit the groups that write.
    enum : uint8_t { kEnv = 0xFD, kEnvWritten = 0xFE, kSaveArea = 0xFF };
    static const uint8_t kBytes[4][8] = {{4, 0, 4, 4, kEnv, 2, kEnvWritten, 2},
                                         {4, 0, 4, 4, 0, 10, 0, 10},
                                         {8, 0, 8, 8, kSaveArea, 0, kSaveArea, 2},
                                         {2, 0, 2, 2, 10, 8, 10, 8}};
    static const uint8_t kWrites[4] = {0xCC, 0x8C, 0xCC, 0xCC};
    uint32_t bytes = kBytes[esc >> 1][group];
    if (!bytes) return false;
    if (bytes == kEnv)
        bytes = EnvironmentBytes();
    else if (bytes == kEnvWritten)
        bytes = EnvironmentWritten();
    else if (bytes == kSaveArea)
        bytes = EnvironmentBytes() + 80;
    if (!dynrec_access_ready(addr, bytes, (kWrites[esc >> 1] >> group) & 1)) return true;
    switch (op) {
        case 1 * 8 + 0: PushLoad(FPU_FLD_F32, addr); break;
        case 1 * 8 + 2: FPU_FST_F32(addr); break;
        case 1 * 8 + 3: StoreThenPop(FPU_FST_F32, addr); break;
        case 1 * 8 + 4: FPU_FLDENV(addr); break;
        case 1 * 8 + 5: FPU_FLDCW(addr); break;
        case 1 * 8 + 6: FPU_FSTENV(addr); break;
        case 1 * 8 + 7: FPU_FNSTCW(addr); break;
        case 3 * 8 + 0: PushLoad(FPU_FLD_I32, addr); break;
        case 3 * 8 + 2: FPU_FST_I32(addr); break;
        case 3 * 8 + 3: StoreThenPop(FPU_FST_I32, addr); break;
        case 3 * 8 + 5:
            if (FPU_PREP_PUSH()) FPU_FLD_F80(addr);
            break;
        case 3 * 8 + 7: StoreThenPop(FPU_FST_F80, addr); break;
        case 5 * 8 + 0: PushLoad(FPU_FLD_F64, addr); break;
        case 5 * 8 + 2: FPU_FST_F64(addr); break;
        case 5 * 8 + 3: StoreThenPop(FPU_FST_F64, addr); break;
        case 5 * 8 + 4: FPU_FRSTOR(addr); break;
        case 5 * 8 + 6: FPU_FSAVE(addr); break;
        case 5 * 8 + 7:
            FPU_SET_TOP(fpu.top);
            mem_writew(addr, fpu.status_word);
            break;
        case 7 * 8 + 0: PushLoad(FPU_FLD_I16, addr); break;
        case 7 * 8 + 2: FPU_FST_I16(addr); break;
        case 7 * 8 + 3: StoreThenPop(FPU_FST_I16, addr); break;
        case 7 * 8 + 4: PushLoad(FPU_FBLD, addr); break;
        case 7 * 8 + 5: PushLoad(FPU_FLD_I64, addr); break;
        case 7 * 8 + 6: StoreThenPop(FPU_FBST, addr); break;
        case 7 * 8 + 7: StoreThenPop(FPU_FST_I64, addr); break;
        default: break;
    }
    return false;
}
