// x87 plans and the memory forms of translated code. The encodings do what the interpreter's
// dispatchers (FPU_ESCn_Normal, FPU_ESCn_EA) do, through the same named operations on the same
// `fpu`.
#include "cpu/recompiler/dynrec_fpu.h"

#include "cpu/cpu.h"
#include "cpu/fpu.h"
#include "cpu/fpu_formats.h"
#include "cpu/paging.h"
#include "cpu/regs.h"
#include "hardware/memory.h"
#ifdef KARVEL_DYNREC
#include "cpu/recompiler/code_page.h"
#endif

namespace {

DynrecFpuPlan CallPlan(void (*fn)()) {
    DynrecFpuPlan p;
    if (!fn) return p;
    p.kind = DynrecFpuPlan::Call;
    p.fn = fn;
    return p;
}

DynrecFpuPlan PairPlan(void (*op)(uint32_t, uint32_t), uint32_t sti, uint32_t pops = 0, bool sti_first = false) {
    DynrecFpuPlan p;
    p.kind = DynrecFpuPlan::Pair;
    p.pair = op;
    p.sti = sti;
    p.pops = pops;
    p.sti_first = sti_first;
    return p;
}

DynrecFpuPlan KindPlan(DynrecFpuPlan::Kind kind, uint32_t sti = 0, uint32_t pops = 0) {
    DynrecFpuPlan p;
    p.kind = kind;
    p.sti = sti;
    p.pops = pops;
    return p;
}

// The arithmetic groups in encoding order (2 and 3 are the compares).
void (*const kArithmetic[8])(uint32_t, uint32_t) = {FPU_FADD, FPU_FMUL, FPU_FCOM, FPU_FCOM,
                                                    FPU_FSUB, FPU_FSUBR, FPU_FDIV, FPU_FDIVR};

// D9 groups 4 to 7 by the low three bits; null: no effect.
void (*const kStackTopOps[4][8])() = {
    {FPU_FCHS, FPU_FABS, nullptr, nullptr, FPU_FTST, FPU_FXAM, nullptr, nullptr},
    {FPU_FLD1, FPU_FLDL2T, FPU_FLDL2E, FPU_FLDPI, FPU_FLDLG2, FPU_FLDLN2, FPU_FLDZ, nullptr},
    {FPU_F2XM1, FPU_FYL2X, FPU_FPTAN, FPU_FPATAN, FPU_FXTRACT, FPU_FPREM1, FPU_FDECSTP, FPU_FINCSTP},
    {FPU_FPREM, FPU_FYL2XP1, FPU_FSQRT, FPU_FSINCOS, FPU_FRNDINT, FPU_FSCALE, FPU_FSIN, FPU_FCOS},
};

// One arithmetic group on ST(0) and ST(i), the result in ST(0) or (DC, DE) in ST(i), where the
// plain and reversed subtract and divide swap; the compares take ST(0) first either way, and
// group 3 pops.
DynrecFpuPlan ArithmeticPlan(uint32_t group, uint32_t sti, bool to_sti, uint32_t pops) {
    if (group == 2 || group == 3) return PairPlan(FPU_FCOM, sti, pops + (group == 3 ? 1 : 0));
    if (!to_sti) return PairPlan(kArithmetic[group], sti, pops);
    return PairPlan(kArithmetic[group >= 4 ? group ^ 1 : group], sti, pops, true);
}

DynrecFpuPlan RegisterForm(uint32_t esc, uint32_t modrm) {
    const uint32_t group = (modrm >> 3) & 7;
    const uint32_t sub = modrm & 7;
    switch (esc) {
        case 0: return ArithmeticPlan(group, sub, false, 0);
        case 1:
            switch (group) {
                case 0: return KindPlan(DynrecFpuPlan::Load, sub);
                case 1: return PairPlan(FPU_FXCH, sub);
                case 2: return CallPlan(FPU_FNOP);
                case 3: return PairPlan(FPU_FST, sub, 1);
                default: return CallPlan(kStackTopOps[group - 4][sub]);
            }
        case 2: return modrm == 0xE9 ? PairPlan(FPU_FUCOM, 1, 2) : DynrecFpuPlan{};
        case 3:
            if (group != 4) return {};
            return sub == 2 ? CallPlan(FPU_FCLEX) : sub == 3 ? CallPlan(FPU_FINIT) : DynrecFpuPlan{};
        case 4: return ArithmeticPlan(group, sub, true, 0);
        case 5:
            switch (group) {
                case 0: return KindPlan(DynrecFpuPlan::Free, sub);
                case 1: return PairPlan(FPU_FXCH, sub);
                case 2: return PairPlan(FPU_FST, sub);
                case 3: return PairPlan(FPU_FST, sub, 1);
                case 4: return PairPlan(FPU_FUCOM, sub);
                case 5: return PairPlan(FPU_FUCOM, sub, 1);
                default: return {};
            }
        case 6:
            if (group == 3 && sub != 1) return {};
            return ArithmeticPlan(group, sub, true, 1);
        default:
            switch (group) {
                case 0: return KindPlan(DynrecFpuPlan::Free, sub, 1);
                case 1: return PairPlan(FPU_FXCH, sub);
                case 2:
                case 3: return PairPlan(FPU_FST, sub, 1);
                case 4: return sub == 0 ? KindPlan(DynrecFpuPlan::FnstswAx) : DynrecFpuPlan{};
                default: return {};
            }
    }
}

// ---- memory forms --------------------------------------------------------------------------------

// The host address of an access of size bytes at addr when it lies in one page that the
// translation buffer maps directly, else null: such an access can neither fault nor reach a
// page handler (pages holding translated code have no direct write base).
inline HostPt Direct(uint32_t addr, uint32_t size, bool write) {
    if ((addr & MEM_PAGE_MASK) > MEM_PAGESIZE - size) return nullptr;
    const uintptr_t base = (write ? paging.tlb.write : paging.tlb.read)[addr >> MEM_PAGE_SHIFT];
    return base ? reinterpret_cast<HostPt>(base + addr) : nullptr;
}

// Any other access goes through the ordinary accessors, which serve a page fault inside the
// access (the guest's handler runs in a nested loop, then the access completes). For that the
// guest sees what the normal core shows in the middle of the instruction: EIP at its first
// byte and the slice with the cycles of the block's later instructions given back. A served
// fault ends the slice (the fault core leaves no cycles), so the block leaves after the
// instruction; so it does when the instruction's store cleared the running block, whose code
// after it may be stale.
__attribute__((noinline)) uint32_t Slow(uint32_t addr, uint32_t info, void (*op)(uint32_t)) {
    uint32_t later = 0;
#ifdef KARVEL_DYNREC
    if (const DynBlock *b = dyn_run.current_block) later = b->instructions - (info & ((1u << kDynrecFpuIndexBits) - 1)) - 1;
#endif
    const uint32_t distance = info >> kDynrecFpuIndexBits;
    reg_eip += distance;
    CPU_Cycles += static_cast<int32_t>(later);
    const int32_t cycles = CPU_Cycles;
    bool abandoned = false;
    {
        // A fault inside an instruction abandons it: the x87 state goes back as it was.
        const CPU_FaultScope scope(true);
        try {
            const CPU_FpuUndo undo;
            op(addr);
        } catch (const CPU_GuestFault &) {
            abandoned = true;
        }
    }
    bool leave = CPU_Cycles != cycles;
#ifdef KARVEL_DYNREC
    leave = leave || dyn_running_block_cleared;
#endif
    reg_eip -= distance;
    CPU_Cycles -= static_cast<int32_t>(later);
    if (abandoned) return kDynrecFpuAbandoned;
    return leave ? kDynrecFpuLeave : 0;
}

// A form is the unit's operation op on the linear address, and where the operand lies in a
// directly mapped page (size 0: never, the layout's size depends on the code segment) either
// op again or, in a Fast form, direct: the same conversions on the page's host bytes.
template <uint32_t size, bool write, void (*op)(uint32_t)>
uint32_t Form(uint32_t addr, uint32_t info) {
    if (size && Direct(addr, size, write)) {
        op(addr);
        return 0;
    }
    return Slow(addr, info, op);
}
template <uint32_t size, bool write, void (*op)(uint32_t), void (*direct)(HostPt)>
uint32_t Fast(uint32_t addr, uint32_t info) {
    if (const HostPt host = Direct(addr, size, write)) {
        direct(host);
        return 0;
    }
    return Slow(addr, info, op);
}

uint64_t ReadQword(ConstHostPt p) { return host_readd(p) | (static_cast<uint64_t>(host_readd(p + 4)) << 32); }
void WriteQword(HostPt p, uint64_t v) {
    host_writed(p, static_cast<uint32_t>(v));
    host_writed(p + 4, static_cast<uint32_t>(v >> 32));
}
double HostInt16(ConstHostPt p) { return fpufmt::FromInt16(host_readw(p)); }
double HostInt32(ConstHostPt p) { return fpufmt::FromInt32(host_readd(p)); }
double HostReal32(ConstHostPt p) { return fpufmt::FromReal32(host_readd(p)); }
double HostReal64(ConstHostPt p) { return fpufmt::FromReal64(ReadQword(p)); }
void StoreInt16(HostPt p, double v) { host_writew(p, fpufmt::ToInt16(v)); }
void StoreInt32(HostPt p, double v) { host_writed(p, fpufmt::ToInt32(v)); }
void StoreReal32(HostPt p, double v) { host_writed(p, fpufmt::ToReal32(v)); }
void StoreReal64(HostPt p, double v) { WriteQword(p, fpufmt::Bits(v)); }

template <void (*load)(uint32_t, uint32_t)> void PushLoad(uint32_t addr) {
    if (FPU_PREP_PUSH()) load(addr, fpu.top);
}
template <double (*read)(ConstHostPt)> void PushLoadDirect(HostPt host) {
    if (fpufmt::Push()) fpu.regs[fpu.top] = read(host);
}
void PushLoadReal80(uint32_t addr) {
    if (FPU_PREP_PUSH()) FPU_FLD_F80(addr);
}
template <void (*store)(uint32_t), bool pop> void Store(uint32_t addr) {
    store(addr);
    if (pop) FPU_FPOP();
}
template <void (*write)(HostPt, double), bool pop> void StoreDirect(HostPt host) {
    write(host, fpu.regs[fpu.top]);
    if (pop) fpufmt::Pop();
}
void StoreStatus(uint32_t addr) {
    FPU_SET_TOP(fpu.top);
    mem_writew(addr, fpu.status_word);
}
void LoadControlDirect(HostPt host) { fpufmt::SetControlWord(host_readw(host)); }
void StoreControlDirect(HostPt host) { host_writew(host, fpu.control_word); }

// The arithmetic rows: the operand into the temporary, then the operation with ST(0).
template <void (*load)(uint32_t), double (*read)(ConstHostPt), uint32_t size> struct Row {
    template <void (*op)(uint32_t), bool pop> static void Body(uint32_t addr) {
        load(addr);
        op(fpu.top);
        if (pop) FPU_FPOP();
    }
    template <void (*op)(uint32_t), bool pop> static void BodyDirect(HostPt host) {
        fpu.regs[8] = read(host);
        op(fpu.top);
        if (pop) fpufmt::Pop();
    }
    template <void (*op)(uint32_t), bool pop = false>
    static constexpr DynrecFpuMemoryForm F = Fast<size, false, Body<op, pop>, BodyDirect<op, pop>>;
};
#define KARVEL_X87_ROW(R)                                                                                          \
    {                                                                                                              \
        R::F<FPU_FADD_EA>, R::F<FPU_FMUL_EA>, R::F<FPU_FCOM_EA>, R::F<FPU_FCOM_EA, true>, R::F<FPU_FSUB_EA>,        \
            R::F<FPU_FSUBR_EA>, R::F<FPU_FDIV_EA>, R::F<FPU_FDIVR_EA>                                              \
    }
using RowReal32 = Row<FPU_FLD_F32_EA, HostReal32, 4>;
using RowInt32 = Row<FPU_FLD_I32_EA, HostInt32, 4>;
using RowReal64 = Row<FPU_FLD_F64_EA, HostReal64, 8>;
using RowInt16 = Row<FPU_FLD_I16_EA, HostInt16, 2>;

// By escape and group; null: no effect.
const DynrecFpuMemoryForm kMemoryForms[8][8] = {
    KARVEL_X87_ROW(RowReal32),
    {Fast<4, false, PushLoad<FPU_FLD_F32>, PushLoadDirect<HostReal32>>, nullptr,
     Fast<4, true, Store<FPU_FST_F32, false>, StoreDirect<StoreReal32, false>>,
     Fast<4, true, Store<FPU_FST_F32, true>, StoreDirect<StoreReal32, true>>, Form<0, false, FPU_FLDENV>,
     Fast<2, false, FPU_FLDCW, LoadControlDirect>, Form<0, true, FPU_FSTENV>,
     Fast<2, true, FPU_FNSTCW, StoreControlDirect>},
    KARVEL_X87_ROW(RowInt32),
    {Fast<4, false, PushLoad<FPU_FLD_I32>, PushLoadDirect<HostInt32>>, nullptr,
     Fast<4, true, Store<FPU_FST_I32, false>, StoreDirect<StoreInt32, false>>,
     Fast<4, true, Store<FPU_FST_I32, true>, StoreDirect<StoreInt32, true>>, nullptr, Form<10, false, PushLoadReal80>,
     nullptr, Form<10, true, Store<FPU_FST_F80, true>>},
    KARVEL_X87_ROW(RowReal64),
    {Fast<8, false, PushLoad<FPU_FLD_F64>, PushLoadDirect<HostReal64>>, nullptr,
     Fast<8, true, Store<FPU_FST_F64, false>, StoreDirect<StoreReal64, false>>,
     Fast<8, true, Store<FPU_FST_F64, true>, StoreDirect<StoreReal64, true>>, Form<0, false, FPU_FRSTOR>, nullptr,
     Form<0, true, FPU_FSAVE>, Form<2, true, StoreStatus>},
    KARVEL_X87_ROW(RowInt16),
    {Fast<2, false, PushLoad<FPU_FLD_I16>, PushLoadDirect<HostInt16>>, nullptr,
     Fast<2, true, Store<FPU_FST_I16, false>, StoreDirect<StoreInt16, false>>,
     Fast<2, true, Store<FPU_FST_I16, true>, StoreDirect<StoreInt16, true>>, Form<10, false, PushLoad<FPU_FBLD>>,
     Form<8, false, PushLoad<FPU_FLD_I64>>, Form<10, true, Store<FPU_FBST, true>>,
     Form<8, true, Store<FPU_FST_I64, true>>},
};
#undef KARVEL_X87_ROW

// ---- access checks for other instruction families -------------------------------------------------

bool PageReady(uint32_t page, bool write) {
    if ((write ? paging.tlb.write : paging.tlb.read)[page]) return true;
    if (PAGING_KeptLink(page) && PAGING_ResolveKeptLink(page) && (write ? paging.tlb.write : paging.tlb.read)[page])
        return true;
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

}  // namespace

DynrecFpuPlan DynrecFpuPlanFor(uint32_t esc, uint32_t modrm) {
    esc &= 7;
    modrm &= 0xFF;
    if (modrm >= 0xC0) return RegisterForm(esc, modrm);
    DynrecFpuPlan p;
    p.memory = kMemoryForms[esc][(modrm >> 3) & 7];
    if (p.memory) p.kind = DynrecFpuPlan::Memory;
    return p;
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

namespace {

void (*const kRegisterForms[8])(uint32_t) = {FPU_ESC0_Normal, FPU_ESC1_Normal, FPU_ESC2_Normal, FPU_ESC3_Normal,
                                             FPU_ESC4_Normal, FPU_ESC5_Normal, FPU_ESC6_Normal, FPU_ESC7_Normal};
void (*const kMemoryEscapes[8])(uint32_t, uint32_t) = {FPU_ESC0_EA, FPU_ESC1_EA, FPU_ESC2_EA, FPU_ESC3_EA,
                                                       FPU_ESC4_EA, FPU_ESC5_EA, FPU_ESC6_EA, FPU_ESC7_EA};

// The operand size of the forms translated inline: the arithmetic rows by escape, and the loads
// (group 0), stores (2, 3) and FLDCW (D9 /5) of the others by escape.
constexpr uint8_t kArithmeticSize[4] = {4, 4, 8, 2};  // D8, DA, DC, DE
constexpr uint8_t kMoveSize[4] = {4, 4, 8, 2};        // D9, DB, DD, DF

}  // namespace

bool dynrec_fpu_redo(uint32_t addr, uint32_t encoding) {
    const uint32_t esc = (encoding >> 8) & 7;
    const uint32_t modrm = encoding & 0xFF;
    if (modrm >= 0xC0) {
        kRegisterForms[esc](modrm);
        return false;
    }
    const uint32_t group = (modrm >> 3) & 7;
    uint32_t size = (esc & 1) ? kMoveSize[esc >> 1] : kArithmeticSize[esc >> 1];
    if (esc == 1 && group == 5) size = 2;
    // Anything but a directly mapped page (a handler, a fault, a code page) is the
    // interpreter's, which also ends the block where a store clears it.
    const bool write = (esc & 1) && (group == 2 || group == 3);
    if (!Direct(addr, size, write)) return true;
    kMemoryEscapes[esc](modrm, addr);
    return false;
}
