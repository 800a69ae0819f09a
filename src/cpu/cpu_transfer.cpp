// Far jumps, calls and returns (call gates included) and the hardware task switch.
#include "cpu/cpu.h"
#include "cpu/lazyflags.h"
#include "cpu/paging.h"
#include "hardware/memory.h"
#include "machine/support.h"

namespace {

constexpr uint32_t kFlagMaskTask = 0x27FD5;  // IOPL and VM included

// 32-bit TSS layout.
enum : uint32_t {
    TSS_BACKLINK = 0,
    TSS_CR3 = 28,
    TSS_EIP = 32,
    TSS_EFLAGS = 36,
    TSS_EAX = 40,  // then ECX EDX EBX ESP EBP ESI EDI, 4 bytes apart
    TSS_ES = 72,   // then CS SS DS FS GS, 4 bytes apart
    TSS_LDT = 96,
};

bool RealOrV86() { return !cpu.pmode || GETFLAG(FLAG_VM); }

void LoadCode(uint32_t selector, const Descriptor &desc, uint32_t eip) {
    Segs.val[cs] = static_cast<uint16_t>(selector);
    Segs.phys[cs] = desc.GetBase();
    cpu.code.big = desc.Big();
    reg_eip = eip;
}

void PushSized(bool use32, uint32_t value) {
    if (use32)
        CPU_Push32(value);
    else
        CPU_Push16(value);
}

// Pushes selector, then offset, at the operand size.
void PushFarPointer(bool use32, uint32_t selector, uint32_t offset) {
    if (const HostPt p = CPU_StackPushRun(use32 ? 8 : 4)) {
        if (use32) {
            host_writed(p + 4, selector);
            host_writed(p, offset);
        } else {
            host_writew(p + 2, static_cast<uint16_t>(selector));
            host_writew(p, static_cast<uint16_t>(offset));
        }
        reg_esp -= use32 ? 8 : 4;
        return;
    }
    PushSized(use32, selector);
    PushSized(use32, offset);
}

// Pops offset, then selector, at the operand size; a 32-bit slot holds the selector in its low word.
void PopFarPointer(bool use32, uint32_t &offset, uint32_t &selector) {
    if (const ConstHostPt p = CPU_StackPopRun(use32 ? 8 : 4)) {
        if (use32) {
            offset = host_readd(p);
            selector = host_readw(p + 4);
        } else {
            offset = host_readw(p);
            selector = host_readw(p + 2);
        }
        reg_esp = CPU_StackPopped(use32 ? 8 : 4);
        return;
    }
    if (use32) {
        offset = CPU_Pop32();
        selector = CPU_Pop32() & 0xFFFF;
    } else {
        offset = CPU_Pop16();
        selector = CPU_Pop16();
    }
}

void LoadRealCode(uint32_t selector, uint32_t eip) {
    SegSet16(cs, static_cast<uint16_t>(selector));
    cpu.code.big = false;
    reg_eip = eip;
}

// A far JMP or CALL straight to a code segment: non-conforming code only of the current
// level, conforming code of the same or a more privileged one. The selector's RPL is not
// checked.
bool DirectCodeAllowed(const Descriptor &desc) {
    return desc.IsConforming() ? desc.DPL() <= cpu.cpl : desc.DPL() == cpu.cpl;
}

bool IsTss(uint32_t type) {
    return type == DESC_286_TSS_A || type == DESC_286_TSS_B || type == DESC_386_TSS_A || type == DESC_386_TSS_B;
}

// The code segment a call gate leads to, checked as the 386 does; false with the fault raised.
bool GateTarget(uint32_t n_cs_sel, Descriptor &n_cs_desc) {
    if ((n_cs_sel & 0xFFFC) == 0) {
        CPU_RaiseFault(EXCEPTION_GP, 0);
        return false;
    }
    if (!GDTDescriptorTable::GetDescriptor(n_cs_sel, n_cs_desc) || !n_cs_desc.IsCode() ||
        n_cs_desc.DPL() > cpu.cpl) {
        CPU_RaiseFault(EXCEPTION_GP, n_cs_sel & 0xFFFC);
        return false;
    }
    if (!n_cs_desc.Present()) {
        CPU_RaiseFault(EXCEPTION_NP, n_cs_sel & 0xFFFC);
        return false;
    }
    return true;
}

// A call gate's target offset: 16 bits in a 286 gate (its upper word is reserved).
uint32_t GateOffset(const Descriptor &gate, bool use32) {
    const bool gate32 = gate.Type() == DESC_386_CALL_GATE;
    return gate32 && use32 ? gate.GetOffset() : (gate.GetOffset() & 0xFFFF);
}

// The descriptor of a far JMP or CALL target; false with #GP raised for a null selector or one
// beyond its table.
bool TransferTarget(uint32_t selector, Descriptor &desc) {
    if ((selector & 0xFFFC) == 0) {
        CPU_RaiseFault(EXCEPTION_GP, 0);
        return false;
    }
    if (!GDTDescriptorTable::GetDescriptor(selector, desc)) {
        CPU_RaiseFault(EXCEPTION_GP, selector & 0xFFFC);
        return false;
    }
    return true;
}

}  // namespace

// The protected-mode part, out of line: the real-mode path then needs no stack frame.
static __attribute__((noinline)) void JmpProtected(bool use32, uint32_t selector, uint32_t offset, uint32_t oldeip) {
    const CPU_StateUndo undo;
    Descriptor desc;
    if (!TransferTarget(selector, desc)) return;
    const uint32_t type = desc.Type();
    if (desc.IsCode()) {
        if (!DirectCodeAllowed(desc)) {
            CPU_RaiseFault(EXCEPTION_GP, selector & 0xFFFC);
            return;
        }
        if (!desc.Present()) {
            CPU_RaiseFault(EXCEPTION_NP, selector & 0xFFFC);
            return;
        }
        LoadCode((selector & 0xFFFC) | cpu.cpl, desc, offset);
        return;
    }
    if (IsTss(type)) {
        CPU_SwitchTask(selector, TSwitch_JMP, oldeip);
        return;
    }
    if (type == DESC_TASK_GATE) {
        if (!desc.Present()) {
            CPU_RaiseFault(EXCEPTION_NP, selector & 0xFFFC);
            return;
        }
        CPU_SwitchTask(desc.GetSelector(), TSwitch_JMP, oldeip);
        return;
    }
    if (type == DESC_286_CALL_GATE || type == DESC_386_CALL_GATE) {
        // A jump through a call gate never changes the privilege level.
        Descriptor n_cs_desc;
        const uint32_t n_cs_sel = desc.GetSelector();
        if (!GateTarget(n_cs_sel, n_cs_desc)) return;
        if (!n_cs_desc.IsConforming() && n_cs_desc.DPL() != cpu.cpl) {
            CPU_RaiseFault(EXCEPTION_GP, n_cs_sel & 0xFFFC);
            return;
        }
        LoadCode((n_cs_sel & 0xFFFC) | cpu.cpl, n_cs_desc, GateOffset(desc, true));
        return;
    }
    CPU_RaiseFault(EXCEPTION_GP, selector & 0xFFFC);
}

void CPU_JMP(bool use32, uint32_t selector, uint32_t offset, uint32_t oldeip) {
    selector &= 0xFFFF;
    if (RealOrV86()) {
        LoadRealCode(selector, use32 ? offset : (offset & 0xFFFF));
        return;
    }
    JmpProtected(use32, selector, offset, oldeip);
}

// The protected-mode part, out of line: the real-mode path then needs no stack frame.
static __attribute__((noinline)) void CallProtected(bool use32, uint32_t selector, uint32_t offset, uint32_t oldeip) {
    const CPU_StateUndo undo;
    Descriptor call;
    if (!TransferTarget(selector, call)) return;
    const uint32_t type = call.Type();
    if (call.IsCode()) {
        if (!DirectCodeAllowed(call)) {
            CPU_RaiseFault(EXCEPTION_GP, selector & 0xFFFC);
            return;
        }
        if (!call.Present()) {
            CPU_RaiseFault(EXCEPTION_NP, selector & 0xFFFC);
            return;
        }
        PushFarPointer(use32, SegValue(cs), oldeip);
        LoadCode((selector & 0xFFFC) | cpu.cpl, call, use32 ? offset : (offset & 0xFFFF));
        return;
    }
    if (IsTss(type)) {
        CPU_SwitchTask(selector, TSwitch_CALL_INT, oldeip);
        return;
    }
    if (type == DESC_TASK_GATE) {
        if (!call.Present()) {
            CPU_RaiseFault(EXCEPTION_NP, selector & 0xFFFC);
            return;
        }
        CPU_SwitchTask(call.GetSelector(), TSwitch_CALL_INT, oldeip);
        return;
    }
    if (type != DESC_286_CALL_GATE && type != DESC_386_CALL_GATE) {
        CPU_RaiseFault(EXCEPTION_GP, selector & 0xFFFC);
        return;
    }

    // Call gate.
    const bool gate32 = type == DESC_386_CALL_GATE;
    const uint32_t n_cs_sel = call.GetSelector();
    Descriptor n_cs_desc;
    if (!GateTarget(n_cs_sel, n_cs_desc)) return;
    const uint32_t n_cs_dpl = n_cs_desc.DPL();
    const uint32_t n_eip = GateOffset(call, use32);
    const uint32_t o_cs = SegValue(cs);

    if (!n_cs_desc.IsConforming() && n_cs_dpl < cpu.cpl) {
        // Inner level: switch to the stack of the target level and copy the parameters.
        uint32_t n_ss = 0, n_esp = 0;
        cpu_tss.GetSSxESPx(n_cs_dpl, n_ss, n_esp);
        Descriptor n_ss_desc;
        if ((n_ss & 0xFFFC) == 0 || !GDTDescriptorTable::GetDescriptor(n_ss, n_ss_desc) ||
            !n_ss_desc.IsWritableData()) {
            CPU_RaiseFault(EXCEPTION_TS, n_ss & 0xFFFC);
            return;
        }

        const uint32_t o_ss = SegValue(ss);
        const uint32_t o_esp = reg_esp;
        const uint32_t o_base = SegPhys(ss);
        const uint32_t o_mask = cpu.stack.mask;
        const uint32_t count = call.GetParamCount();
        // Read before anything changes, so that a fault on the old stack leaves the state intact.
        uint32_t params[32];
        for (uint32_t i = count; i-- > 0;) {
            if (gate32)
                params[i] = mem_readd(o_base + ((o_esp + i * 4) & o_mask));
            else
                params[i] = mem_readw(o_base + ((o_esp + i * 2) & o_mask));
        }

        CPU_LoadStack(n_ss, n_ss_desc, n_esp);
        cpu.cpl = n_cs_dpl;
        LoadCode((n_cs_sel & 0xFFFC) | cpu.cpl, n_cs_desc, n_eip);
        PushFarPointer(gate32, o_ss, o_esp);
        for (uint32_t i = count; i-- > 0;) PushSized(gate32, params[i]);
        PushFarPointer(gate32, o_cs, oldeip);
        return;
    }

    // Same level.
    PushFarPointer(gate32, o_cs, oldeip);
    LoadCode((n_cs_sel & 0xFFFC) | cpu.cpl, n_cs_desc, n_eip);
}

// The single pushes and pops of a real-mode far transfer whose frame is not in one page, out of
// line: the common path then calls nothing and saves no registers.
static __attribute__((noinline)) void CallRealSplit(bool use32, uint32_t selector, uint32_t offset, uint32_t oldeip) {
    PushSized(use32, SegValue(cs));
    PushSized(use32, oldeip);
    LoadRealCode(selector, offset);
}

// The real-mode far call for one operand size, whose constants then fold.
template <bool use32> static inline void CallReal(uint32_t selector, uint32_t offset, uint32_t oldeip) {
    const uint32_t eip = use32 ? offset : (offset & 0xFFFF);
    constexpr uint32_t n = use32 ? 8 : 4;
    const HostPt p = CPU_StackPushRun(n);
    if (!p) {
        CallRealSplit(use32, selector, eip, oldeip);
        return;
    }
    if (use32) {
        host_writed(p + 4, SegValue(cs));
        host_writed(p, oldeip);
    } else {
        host_writew(p + 2, SegValue(cs));
        host_writew(p, static_cast<uint16_t>(oldeip));
    }
    reg_esp -= n;
    LoadRealCode(selector, eip);
}

void CPU_CALL(bool use32, uint32_t selector, uint32_t offset, uint32_t oldeip) {
    selector &= 0xFFFF;
    if (RealOrV86()) {
        if (use32)
            CallReal<true>(selector, offset, oldeip);
        else
            CallReal<false>(selector, offset, oldeip);
        return;
    }
    CallProtected(use32, selector, offset, oldeip);
}

// The protected-mode part, out of line: the real-mode path then needs no stack frame.
static __attribute__((noinline)) void RetProtected(bool use32, uint32_t bytes, uint32_t oldeip) {
    const CPU_StateUndo undo;

    const uint32_t sel_addr = SegPhys(ss) + ((reg_esp + (use32 ? 4 : 2)) & cpu.stack.mask);
    uint32_t selector = use32 ? (mem_readd(sel_addr) & 0xFFFF) : mem_readw(sel_addr);
    const uint32_t rpl = selector & 3;
    if (rpl < cpu.cpl) {
        CPU_RaiseFault(EXCEPTION_GP, selector & 0xFFFC);
        return;
    }
    Descriptor desc;
    if (!GDTDescriptorTable::GetDescriptor(selector, desc) || !desc.IsCode()) {
        CPU_RaiseFault(EXCEPTION_GP, selector & 0xFFFC);
        return;
    }

    if (rpl == cpu.cpl) {
        if (!desc.Present()) {
            CPU_RaiseFault(EXCEPTION_NP, selector & 0xFFFC);
            return;
        }
        uint32_t n_eip;
        PopFarPointer(use32, n_eip, selector);
        LoadCode(selector, desc, n_eip);
        if (cpu.stack.big)
            reg_esp += bytes;
        else
            reg_sp = static_cast<uint16_t>(reg_sp + bytes);
        return;
    }

    // Outer level.
    uint32_t n_eip, n_esp, n_ss;
    PopFarPointer(use32, n_eip, selector);
    reg_esp += bytes;
    PopFarPointer(use32, n_esp, n_ss);
    Descriptor n_ss_desc;
    if (!GDTDescriptorTable::GetDescriptor(n_ss, n_ss_desc) || !n_ss_desc.IsWritableData()) {
        CPU_RaiseFault(EXCEPTION_GP, n_ss & 0xFFFC);
        return;
    }
    cpu.cpl = rpl;
    LoadCode((selector & 0xFFFC) | cpu.cpl, desc, n_eip);
    CPU_LoadStack(n_ss, n_ss_desc, n_esp + bytes);
    CPU_CheckSegments();
}

static __attribute__((noinline)) void RetRealSplit(bool use32, uint32_t bytes) {
    uint32_t n_eip, n_cs;
    PopFarPointer(use32, n_eip, n_cs);
    reg_esp += bytes;
    LoadRealCode(n_cs, n_eip);
}

template <bool use32> static inline void RetReal(uint32_t bytes) {
    constexpr uint32_t n = use32 ? 8 : 4;
    const ConstHostPt p = CPU_StackPopRun(n);
    if (!p) {
        RetRealSplit(use32, bytes);
        return;
    }
    const uint32_t n_eip = use32 ? host_readd(p) : host_readw(p);
    const uint32_t n_cs = host_readw(p + (use32 ? 4 : 2));
    reg_esp = CPU_StackPopped(n) + bytes;
    LoadRealCode(n_cs, n_eip);
}

void CPU_RET(bool use32, uint32_t bytes, uint32_t oldeip) {
    if (RealOrV86()) {
        if (use32)
            RetReal<true>(bytes);
        else
            RetReal<false>(bytes);
        return;
    }
    RetProtected(use32, bytes, oldeip);
}

void CPU_CheckSegments() {
    static const SegNames kDataSegs[] = {es, ds, fs, gs};
    for (SegNames s : kDataSegs) {
        Descriptor desc;
        bool clear = !GDTDescriptorTable::GetDescriptor(SegValue(s), desc);
        if (!clear) {
            const uint32_t type = desc.Type();
            clear = type >= DESC_DATA_EU_RO_NA && type <= DESC_CODE_N_R_A && desc.DPL() < cpu.cpl;
        }
        if (clear) {
            Segs.val[s] = 0;
            Segs.phys[s] = 0;
        }
    }
}

namespace {

// Where a task's state lies in its TSS: a 32-bit TSS, or a 286 one (16-bit registers, no FS,
// GS or CR3).
struct TssLayout {
    bool big;
    uint32_t eip, eflags, regs, segs, ldt, min_limit;
    uint32_t RegAt(uint32_t i) const { return regs + i * (big ? 4 : 2); }
    uint32_t SegAt(uint32_t i) const { return segs + i * (big ? 4 : 2); }
    uint32_t Segments() const { return big ? 6 : 4; }
    uint32_t Read(uint32_t addr) const { return big ? mem_readd(addr) : mem_readw(addr); }
    void Write(uint32_t addr, uint32_t v) const {
        if (big)
            mem_writed(addr, v);
        else
            mem_writew(addr, static_cast<uint16_t>(v));
    }
};
constexpr TssLayout kTss32 = {true, TSS_EIP, TSS_EFLAGS, TSS_EAX, TSS_ES, TSS_LDT, 0x67};
constexpr TssLayout kTss16 = {false, 14, 16, 18, 34, 42, 0x2B};

}  // namespace

bool CPU_SwitchTask(uint32_t new_tss_selector, TSwitchType tstype, uint32_t old_eip) {
    FillFlags();
    const CPU_StateUndo undo;
    new_tss_selector &= 0xFFFF;
    // What a bad TSS raises: #TS for the back link of an IRET, #GP for a JMP, CALL or INT.
    const uint32_t refusal = tstype == TSwitch_IRET ? EXCEPTION_TS : EXCEPTION_GP;
    const uint32_t sel_error = new_tss_selector & 0xFFFC;
    Descriptor new_desc;
    if (sel_error == 0 || (new_tss_selector & 4) || !GDTDescriptorTable::GetDescriptor(new_tss_selector, new_desc) ||
        !IsTss(new_desc.Type())) {
        CPU_RaiseFault(refusal, sel_error);
        return false;
    }
    if (!new_desc.Present()) {
        CPU_RaiseFault(EXCEPTION_NP, sel_error);
        return false;
    }
    TaskStateSegment new_tss;
    new_tss.SetSelector(new_tss_selector);
    if (tstype == TSwitch_IRET) {
        if (!new_tss.IsBusy()) {
            CPU_RaiseFault(EXCEPTION_TS, sel_error);
            return false;
        }
    } else if (new_tss.IsBusy()) {
        CPU_RaiseFault(EXCEPTION_GP, sel_error);
        return false;
    }
    const TssLayout &nl = new_tss.is386 ? kTss32 : kTss16;
    if (new_tss.limit < nl.min_limit) {
        CPU_RaiseFault(EXCEPTION_TS, sel_error);
        return false;
    }

    // The new context.
    const uint32_t nb = new_tss.base;
    const uint32_t new_cr3 = new_tss.is386 ? mem_readd(nb + TSS_CR3) : paging.cr3;
    const uint32_t new_eip = nl.Read(nb + nl.eip);
    uint32_t new_eflags = nl.Read(nb + nl.eflags);
    uint32_t new_regs[8];
    for (uint32_t i = 0; i < 8; i++) {
        new_regs[i] = nl.Read(nb + nl.RegAt(i));
        // A 286 task holds the low words; the upper halves stay as they are.
        if (!nl.big) new_regs[i] |= cpu_regs.regs[i].dword & 0xFFFF0000;
    }
    uint32_t new_segs[6] = {0, 0, 0, 0, 0, 0};
    for (uint32_t i = 0; i < nl.Segments(); i++) new_segs[i] = mem_readw(nb + nl.SegAt(i));
    const uint32_t new_ldt = mem_readw(nb + nl.ldt);

    // Save the current context.
    const TssLayout &ol = cpu_tss.is386 ? kTss32 : kTss16;
    const uint32_t ob = cpu_tss.base;
    uint32_t o_eflags = reg_flags;
    if (tstype == TSwitch_IRET) o_eflags &= ~FLAG_NT;
    ol.Write(ob + ol.eflags, o_eflags);
    ol.Write(ob + ol.eip, old_eip);
    for (uint32_t i = 0; i < 8; i++) ol.Write(ob + ol.RegAt(i), cpu_regs.regs[i].dword);
    for (uint32_t i = 0; i < ol.Segments(); i++) ol.Write(ob + ol.SegAt(i), Segs.val[i]);

    if (tstype == TSwitch_JMP || tstype == TSwitch_IRET) {
        cpu_tss.SetBusy(false);
        cpu_tss.SaveSelector();
    }
    if (tstype == TSwitch_CALL_INT) {
        nl.Write(nb + TSS_BACKLINK, cpu_tss.selector);
        new_eflags |= FLAG_NT;
    }
    if (tstype == TSwitch_JMP || tstype == TSwitch_CALL_INT) {
        new_tss.SetBusy(true);
        new_tss.SaveSelector();
    }
    // From here on the switch stands: a fault is raised in the new task.
    CPU_StateUndo::Commit();

    if (new_tss_selector == cpu_tss.selector) {
        // Switching to the running task keeps its registers and selectors.
        reg_eip = old_eip;
        for (uint32_t i = 0; i < 6; i++) new_segs[i] = Segs.val[i];
    } else {
        if (new_tss.is386) PAGING_SetDirBase(new_cr3);
        reg_eip = nl.big ? new_eip : (new_eip & 0xFFFF);
        for (uint32_t i = 0; i < 8; i++) cpu_regs.regs[i].dword = new_regs[i];
        CPU_SetFlags(new_eflags, nl.big ? kFlagMaskTask : kFlagMaskAll);
    }

    const uint32_t new_cs = new_segs[cs];
    uint32_t fault = 0, fault_error = 0;
    if (GETFLAG(FLAG_VM)) {
        LoadRealCode(new_cs, reg_eip);
        cpu.cpl = 3;
    } else {
        // A refused LDT is not reported; the segment loads below then fail quietly too.
        if (new_ldt != 0) CPU_LLDT(new_ldt);
        cpu.cpl = new_cs & 3;
        Descriptor cs_desc;
        const uint32_t type = GDTDescriptorTable::GetDescriptor(new_cs, cs_desc) ? cs_desc.Type() : 0;
        if ((new_cs & 0xFFFC) == 0 || !cs_desc.IsCode()) {
            fault = EXCEPTION_TS;
        } else if (type >= DESC_CODE_N_NR_NA && type <= DESC_CODE_N_R_A ? cpu.cpl != cs_desc.DPL()
                                                                          : cs_desc.DPL() > cpu.cpl) {
            fault = EXCEPTION_TS;
        } else if (!cs_desc.Present()) {
            fault = EXCEPTION_NP;
        }
        if (fault) {
            fault_error = new_cs & 0xFFFC;
            Segs.val[cs] = static_cast<uint16_t>(new_cs);
        } else {
            LoadCode(new_cs, cs_desc, reg_eip);
        }
    }

    CPU_SetSegGeneral(es, new_segs[es]);
    CPU_SetSegGeneral(ss, new_segs[ss]);
    CPU_SetSegGeneral(ds, new_segs[ds]);
    CPU_SetSegGeneral(fs, new_segs[fs]);
    CPU_SetSegGeneral(gs, new_segs[gs]);

    cpu_tss.SetSelector(new_tss_selector);
    if (fault) {
        CPU_RaiseFault(fault, fault_error);
        return false;
    }
    return true;
}
