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
    PushSized(use32, selector);
    PushSized(use32, offset);
}

// Pops offset, then selector, at the operand size; a 32-bit slot holds the selector in its low word.
void PopFarPointer(bool use32, uint32_t &offset, uint32_t &selector) {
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

}  // namespace

void CPU_JMP(bool use32, uint32_t selector, uint32_t offset, uint32_t oldeip) {
    selector &= 0xFFFF;
    if (RealOrV86()) {
        LoadRealCode(selector, use32 ? offset : (offset & 0xFFFF));
        return;
    }
    Descriptor desc;
    GDTDescriptorTable::GetDescriptor(selector, desc);
    const uint32_t type = desc.Type();
    if (desc.IsCode()) {
        if (!desc.Present()) {
            CPU_Exception(EXCEPTION_NP, selector & 0xFFFC);
            return;
        }
        LoadCode((selector & 0xFFFC) | cpu.cpl, desc, offset);
        return;
    }
    if (type == DESC_386_TSS_A) {
        CPU_SwitchTask(selector, TSwitch_JMP, oldeip);
        return;
    }
    E_Exit("JMP Illegal descriptor type %dX", type);
}

void CPU_CALL(bool use32, uint32_t selector, uint32_t offset, uint32_t oldeip) {
    selector &= 0xFFFF;
    if (RealOrV86()) {
        PushFarPointer(use32, SegValue(cs), oldeip);
        LoadRealCode(selector, use32 ? offset : (offset & 0xFFFF));
        return;
    }
    Descriptor call;
    GDTDescriptorTable::GetDescriptor(selector, call);
    const uint32_t type = call.Type();
    if (type == DESC_INVALID || type == DESC_DATA_EU_RW_NA) {
        CPU_Exception(EXCEPTION_GP, selector & 0xFFFC);
        return;
    }
    if (call.IsCode()) {
        if (!call.Present()) {
            CPU_Exception(EXCEPTION_NP, selector & 0xFFFC);
            return;
        }
        PushFarPointer(use32, SegValue(cs), oldeip);
        LoadCode((selector & 0xFFFC) | cpu.cpl, call, use32 ? offset : (offset & 0xFFFF));
        return;
    }
    if (type == DESC_386_TSS_A) {
        CPU_SwitchTask(selector, TSwitch_CALL_INT, oldeip);
        return;
    }
    if (type != DESC_286_CALL_GATE && type != DESC_386_CALL_GATE) E_Exit("CALL:Descriptor type %dx unsupported", type);

    // Call gate.
    const bool gate32 = type == DESC_386_CALL_GATE;
    const uint32_t n_cs_sel = call.GetSelector();
    Descriptor n_cs_desc;
    if (!GDTDescriptorTable::GetDescriptor(n_cs_sel, n_cs_desc) || !n_cs_desc.IsCode())
        E_Exit("CALL:GATE:CS no executable segment");
    const uint32_t n_cs_dpl = n_cs_desc.DPL();
    const uint32_t n_eip = use32 ? call.GetOffset() : (call.GetOffset() & 0xFFFF);
    const uint32_t o_cs = SegValue(cs);

    if (!n_cs_desc.IsConforming() && n_cs_dpl < cpu.cpl) {
        // Inner level: switch to the stack of the target level and copy the parameters.
        uint32_t n_ss = 0, n_esp = 0;
        cpu_tss.GetSSxESPx(n_cs_dpl, n_ss, n_esp);
        Descriptor n_ss_desc;
        if (!GDTDescriptorTable::GetDescriptor(n_ss, n_ss_desc) || !n_ss_desc.IsWritableData())
            E_Exit("Call:Gate:SS no writable data segment");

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
    if (!n_cs_desc.IsConforming() && n_cs_dpl > cpu.cpl) E_Exit("CALL:GATE:CS DPL>CPL");

    // Same level.
    PushFarPointer(gate32, o_cs, oldeip);
    LoadCode((n_cs_sel & 0xFFFC) | cpu.cpl, n_cs_desc, n_eip);
}

void CPU_RET(bool use32, uint32_t bytes, uint32_t oldeip) {
    if (RealOrV86()) {
        uint32_t n_eip, n_cs;
        PopFarPointer(use32, n_eip, n_cs);
        reg_esp += bytes;
        LoadRealCode(n_cs, n_eip);
        return;
    }

    const uint32_t sel_addr = SegPhys(ss) + ((reg_esp + (use32 ? 4 : 2)) & cpu.stack.mask);
    uint32_t selector = use32 ? (mem_readd(sel_addr) & 0xFFFF) : mem_readw(sel_addr);
    const uint32_t rpl = selector & 3;
    if (rpl < cpu.cpl) {
        CPU_Exception(EXCEPTION_GP, selector & 0xFFFC);
        return;
    }
    Descriptor desc;
    GDTDescriptorTable::GetDescriptor(selector, desc);
    if (!desc.IsCode()) E_Exit("RET from illegal descriptor type %dX", desc.Type());

    if (rpl == cpu.cpl) {
        if (!desc.Present()) {
            CPU_Exception(EXCEPTION_NP, selector & 0xFFFC);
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
    if (!GDTDescriptorTable::GetDescriptor(n_ss, n_ss_desc) || !n_ss_desc.IsWritableData())
        E_Exit("RET:SS selector type no writable data segment");
    cpu.cpl = rpl;
    LoadCode((selector & 0xFFFC) | cpu.cpl, desc, n_eip);
    CPU_LoadStack(n_ss, n_ss_desc, n_esp + bytes);
    CPU_CheckSegments();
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

bool CPU_SwitchTask(uint32_t new_tss_selector, TSwitchType tstype, uint32_t old_eip) {
    FillFlags();
    new_tss_selector &= 0xFFFF;
    TaskStateSegment new_tss;
    // A null selector names no TSS at all.
    if ((new_tss_selector & 0xFFFC) == 0 || !new_tss.SetSelector(new_tss_selector))
        E_Exit("Illegal TSS for switch, selector=%dx, switchtype=%x", new_tss_selector, tstype);
    if (tstype == TSwitch_IRET) {
        if (!new_tss.IsBusy()) E_Exit("TSS not busy for IRET");
    } else {
        if (new_tss.IsBusy()) E_Exit("TSS busy for JMP/CALL/INT");
    }
    if (!new_tss.is386) E_Exit("286 task switch");

    // The new context.
    const uint32_t nb = new_tss.base;
    const uint32_t new_cr3 = mem_readd(nb + TSS_CR3);
    const uint32_t new_eip = mem_readd(nb + TSS_EIP);
    uint32_t new_eflags = mem_readd(nb + TSS_EFLAGS);
    uint32_t new_regs[8];
    for (uint32_t i = 0; i < 8; i++) new_regs[i] = mem_readd(nb + TSS_EAX + i * 4);
    uint32_t new_segs[6];
    for (uint32_t i = 0; i < 6; i++) new_segs[i] = mem_readw(nb + TSS_ES + i * 4);
    const uint32_t new_ldt = mem_readw(nb + TSS_LDT);

    if (tstype == TSwitch_JMP || tstype == TSwitch_IRET) {
        cpu_tss.SetBusy(false);
        cpu_tss.SaveSelector();
    }

    // Save the current context.
    if (!cpu_tss.is386) E_Exit("286 task switch");
    const uint32_t ob = cpu_tss.base;
    uint32_t o_eflags = reg_flags;
    if (tstype == TSwitch_IRET) o_eflags &= ~FLAG_NT;
    mem_writed(ob + TSS_EFLAGS, o_eflags);
    mem_writed(ob + TSS_EIP, old_eip);
    for (uint32_t i = 0; i < 8; i++) mem_writed(ob + TSS_EAX + i * 4, cpu_regs.regs[i].dword);
    for (uint32_t i = 0; i < 6; i++) mem_writed(ob + TSS_ES + i * 4, Segs.val[i]);

    if (tstype == TSwitch_CALL_INT) {
        mem_writed(nb + TSS_BACKLINK, cpu_tss.selector);
        new_eflags |= FLAG_NT;
    }
    if (tstype == TSwitch_JMP || tstype == TSwitch_CALL_INT) {
        new_tss.SetBusy(true);
        new_tss.SaveSelector();
    }

    if (new_tss_selector == cpu_tss.selector) {
        // Switching to the running task keeps its registers and selectors.
        reg_eip = old_eip;
        for (uint32_t i = 0; i < 6; i++) new_segs[i] = Segs.val[i];
    } else {
        PAGING_SetDirBase(new_cr3);
        reg_eip = new_eip;
        for (uint32_t i = 0; i < 8; i++) cpu_regs.regs[i].dword = new_regs[i];
        CPU_SetFlags(new_eflags, kFlagMaskTask);
    }

    const uint32_t new_cs = new_segs[cs];
    if (GETFLAG(FLAG_VM)) {
        LoadRealCode(new_cs, reg_eip);
        cpu.cpl = 3;
    } else {
        // A refused LDT is not reported; the segment loads below then fail quietly too.
        if (new_ldt != 0) CPU_LLDT(new_ldt);
        cpu.cpl = new_cs & 3;
        Descriptor cs_desc;
        if (!GDTDescriptorTable::GetDescriptor(new_cs, cs_desc)) E_Exit("Task switch with CS beyond limits");
        if (!cs_desc.Present()) E_Exit("Task switch with non present code-segment");
        const uint32_t type = cs_desc.Type();
        if (type >= DESC_CODE_N_NR_NA && type <= DESC_CODE_N_R_A) {
            if (cpu.cpl != cs_desc.DPL()) E_Exit("Task CS RPL != DPL");
        } else if (type >= DESC_CODE_C_NR_NA && type <= DESC_CODE_C_R_A) {
            if (cs_desc.DPL() > cpu.cpl) E_Exit("Task CS RPL < DPL");
        } else {
            E_Exit("Task switch CS Type %du", type);
        }
        LoadCode(new_cs, cs_desc, reg_eip);
    }

    CPU_SetSegGeneral(es, new_segs[es]);
    CPU_SetSegGeneral(ss, new_segs[ss]);
    CPU_SetSegGeneral(ds, new_segs[ds]);
    CPU_SetSegGeneral(fs, new_segs[fs]);
    CPU_SetSegGeneral(gs, new_segs[gs]);

    cpu_tss.SetSelector(new_tss_selector);
    return true;
}
