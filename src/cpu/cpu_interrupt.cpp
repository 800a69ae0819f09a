// Interrupt and exception delivery in real, virtual-8086 and protected mode, the interrupt
// return, and the I/O permission check.
#include "cpu/cpu.h"
#include "cpu/lazyflags.h"
#include "hardware/memory.h"
#include "machine/support.h"

namespace {

constexpr uint32_t kFlagMaskV86Return = 0x27FD5;  // IOPL and VM included
constexpr uint32_t kDR6StatusBits = 0xE00F;

// A #GP raised while the #GP handler itself cannot be reached would recurse without end; the
// processor shuts down there, so the machine stops.
void DeliveryFault(uint32_t num, uint32_t type, uint32_t error) {
    if (num == EXCEPTION_GP && (type & CPU_INT_EXCEPTION))
        E_Exit("Triple fault: #GP(%X) raised while delivering #GP", error);
    CPU_Exception(EXCEPTION_GP, error);
}

// IRET to real or virtual-8086 code, where CS holds a paragraph: the frame is popped and loaded
// as it stands, flags through the mask the mode allows.
void IretToSegment(bool use32, uint32_t flag_mask) {
    uint32_t n_eip, n_cs, n_flags;
    if (use32) {
        n_eip = CPU_Pop32();
        n_cs = CPU_Pop32() & 0xFFFF;
        n_flags = CPU_Pop32();
    } else {
        n_eip = CPU_Pop16();
        n_cs = CPU_Pop16();
        n_flags = CPU_Pop16();
    }
    reg_eip = n_eip;
    SegSet16(cs, static_cast<uint16_t>(n_cs));
    CPU_SetFlags(n_flags, flag_mask);
    cpu.code.big = false;
    DestroyConditionFlags();
}

}  // namespace

void CPU_Exception(uint32_t which, uint32_t error) {
    cpu.exception.error = error;
    CPU_Interrupt(which, which < 8 ? CPU_INT_EXCEPTION : CPU_INT_EXCEPTION | CPU_INT_HAS_ERROR, reg_eip);
}

void CPU_DebugException(uint32_t triggers, uint32_t oldeip) {
    cpu.drx[6] = (cpu.drx[6] & 0xFFFF1FF0) | triggers;
    CPU_Interrupt(EXCEPTION_DB, CPU_INT_EXCEPTION, oldeip);
}

void CPU_HW_Interrupt(uint32_t num) { CPU_Interrupt(num, 0, reg_eip); }

void CPU_SW_Interrupt(uint32_t num, uint32_t oldeip) { CPU_Interrupt(num, CPU_INT_SOFTWARE, oldeip); }

void CPU_SW_Interrupt_NoIOPLCheck(uint32_t num, uint32_t oldeip) {
    CPU_Interrupt(num, CPU_INT_SOFTWARE | CPU_INT_NOIOPLCHECK, oldeip);
}

void CPU_Interrupt(uint32_t num, uint32_t type, uint32_t oldeip) {
    num &= 0xFF;
    if (num == EXCEPTION_DB && !(type & CPU_INT_EXCEPTION)) {
        // The one-byte INT1 behaves as a debug exception.
        cpu.drx[6] &= ~kDR6StatusBits;
        type = CPU_INT_EXCEPTION;
    }
    FillFlags();

    if (!cpu.pmode) {
        CPU_Push16(reg_flags & 0xFFFF);
        CPU_Push16(SegValue(cs));
        CPU_Push16(oldeip);
        SETFLAGBIT(FLAG_IF, false);
        SETFLAGBIT(FLAG_TF, false);
        reg_eip = mem_readw(cpu.idt.base + (num << 2));
        SegSet16(cs, mem_readw(cpu.idt.base + (num << 2) + 2));
        cpu.code.big = false;
        return;
    }

    if (GETFLAG(FLAG_VM) && (type & CPU_INT_SOFTWARE) && !(type & CPU_INT_NOIOPLCHECK) && GETFLAG_IOPL() != 3) {
        DeliveryFault(num, type, 0);
        return;
    }
    if (num * 8 >= cpu.idt.limit) {
        DeliveryFault(num, type, num * 8 + 2 + ((type & CPU_INT_SOFTWARE) ? 0 : 1));
        return;
    }
    Descriptor gate;
    gate.Load(cpu.idt.base + num * 8);
    if ((type & CPU_INT_SOFTWARE) && gate.DPL() < cpu.cpl) {
        DeliveryFault(num, type, num * 8 + 2);
        return;
    }

    const uint32_t gate_type = gate.Type();
    switch (gate_type) {
    case DESC_TASK_GATE:
        CPU_SwitchTask(gate.GetSelector(), TSwitch_CALL_INT, oldeip);
        if (type & CPU_INT_HAS_ERROR) {
            if (cpu_tss.is386)
                CPU_Push32(cpu.exception.error);
            else
                CPU_Push16(cpu.exception.error);
        }
        return;
    case DESC_286_INT_GATE:
    case DESC_286_TRAP_GATE:
    case DESC_386_INT_GATE:
    case DESC_386_TRAP_GATE:
        break;
    default:
        E_Exit("Illegal descriptor type %dX for int %dX", gate_type, num);
    }

    const bool gate32 = (gate_type & 8) != 0;
    const uint32_t gate_sel = gate.GetSelector();
    const uint32_t gate_off = gate.GetOffset();
    Descriptor cs_desc;
    if (!GDTDescriptorTable::GetDescriptor(gate_sel, cs_desc))
        E_Exit("INT:Gate Selector points to illegal descriptor with type %dx", 0);
    const uint32_t cs_type = cs_desc.Type();
    const uint32_t cs_dpl = cs_desc.DPL();
    if (!cs_desc.IsCode()) E_Exit("INT:Gate Selector points to illegal descriptor with type %dx", cs_type);

    const bool from_v86 = GETFLAG(FLAG_VM);
    if (!cs_desc.IsConforming() && cs_dpl < cpu.cpl) {
        // Inner level: the handler's stack comes from the current TSS.
        uint32_t n_ss = 0, n_esp = 0;
        cpu_tss.GetSSxESPx(cs_dpl, n_ss, n_esp);
        Descriptor ss_desc;
        if (!GDTDescriptorTable::GetDescriptor(n_ss, ss_desc) || !ss_desc.IsWritableData())
            E_Exit("INT:Inner level:Stack segment not writable.");
        if (from_v86 && !gate32) E_Exit("V86 to 16-bit gate");
        const uint32_t o_ss = SegValue(ss);
        const uint32_t o_esp = reg_esp;
        CPU_LoadStack(n_ss, ss_desc, n_esp);
        cpu.cpl = cs_dpl;
        if (gate32) {
            if (from_v86) {
                static const SegNames kV86Segs[] = {gs, fs, ds, es};
                for (SegNames s : kV86Segs) {
                    CPU_Push32(SegValue(s));
                    Segs.val[s] = 0;
                    Segs.phys[s] = 0;
                }
            }
            CPU_Push32(o_ss);
            CPU_Push32(o_esp);
        } else {
            CPU_Push16(o_ss);
            CPU_Push16(o_esp);
        }
    } else if (!cs_desc.IsConforming() && cs_dpl > cpu.cpl) {
        E_Exit("Non-conforming intra privilege INT with DPL!=CPL");
    } else {
        if (from_v86 && cs_dpl < cpu.cpl) E_Exit("V86 interrupt doesn't change to pl0");
    }

    if (gate32) {
        CPU_Push32(reg_flags);
        CPU_Push32(SegValue(cs));
        CPU_Push32(oldeip);
        if (type & CPU_INT_HAS_ERROR) CPU_Push32(cpu.exception.error);
    } else {
        CPU_Push16(reg_flags & 0xFFFF);
        CPU_Push16(SegValue(cs));
        CPU_Push16(oldeip);
        if (type & CPU_INT_HAS_ERROR) CPU_Push16(cpu.exception.error);
    }

    Segs.val[cs] = static_cast<uint16_t>((gate_sel & 0xFFFC) | cpu.cpl);
    Segs.phys[cs] = cs_desc.GetBase();
    cpu.code.big = cs_desc.Big();
    reg_eip = gate_off;
    if (!(gate_type & 1)) SETFLAGBIT(FLAG_IF, false);
    SETFLAGBIT(FLAG_TF, false);
    SETFLAGBIT(FLAG_NT, false);
    SETFLAGBIT(FLAG_VM, false);
}

bool CPU_IO_Exception(uint32_t port, uint32_t size) {
    if (!cpu.pmode) return false;
    if (!GETFLAG(FLAG_VM) && GETFLAG_IOPL() >= cpu.cpl) return false;
    // Without a loaded 32-bit TSS there is no bitmap: forbidden.
    if (!cpu_tss.valid || !cpu_tss.is386) return CPU_PrepareException(EXCEPTION_GP, 0);
    cpu.mpl = 0;
    const uint32_t ofs = mem_readw(cpu_tss.base + 0x66);
    bool forbidden = true;
    if (ofs <= cpu_tss.limit) {
        const uint32_t map = mem_readw(cpu_tss.base + ofs + (port / 8));
        const uint32_t mask = (0xFFFFu >> (16 - size)) << (port & 7);
        forbidden = (map & mask) != 0;
    }
    cpu.mpl = 3;
    if (forbidden) return CPU_PrepareException(EXCEPTION_GP, 0);
    return false;
}

void CPU_IRET(bool use32, uint32_t oldeip) {
    if (!cpu.pmode) {
        IretToSegment(use32, kFlagMaskAll);
        return;
    }

    if (GETFLAG(FLAG_VM)) {
        if (GETFLAG_IOPL() != 3) {
            CPU_Exception(EXCEPTION_GP, 0);
            return;
        }
        IretToSegment(use32, kFlagMaskNoIOPL);
        return;
    }

    if (GETFLAG(FLAG_NT)) {
        CPU_SwitchTask(cpu_tss.GetBack(), TSwitch_IRET, oldeip);
        return;
    }

    // Read the frame without committing anything yet.
    const uint32_t mask = cpu.stack.mask;
    const uint32_t ss_base = SegPhys(ss);
    uint32_t tempesp = reg_esp;
    auto advance = [&](uint32_t by) { tempesp = (tempesp & cpu.stack.notmask) | ((tempesp + by) & mask); };
    uint32_t n_eip, n_cs_sel, n_flags;
    if (use32) {
        n_eip = mem_readd(ss_base + (tempesp & mask));
        advance(4);
        n_cs_sel = mem_readd(ss_base + (tempesp & mask)) & 0xFFFF;
        advance(4);
        n_flags = mem_readd(ss_base + (tempesp & mask));
        advance(4);

        if (n_flags & FLAG_VM) {
            if (cpu.cpl != 0) E_Exit("IRET from pmode to v86 with CPL!=0");
            // Back to virtual-8086 mode.
            reg_esp = tempesp;
            reg_eip = n_eip & 0xFFFF;
            const uint32_t n_esp = CPU_Pop32();
            const uint32_t n_ss = CPU_Pop32() & 0xFFFF;
            const uint32_t n_es = CPU_Pop32() & 0xFFFF;
            const uint32_t n_ds = CPU_Pop32() & 0xFFFF;
            const uint32_t n_fs = CPU_Pop32() & 0xFFFF;
            const uint32_t n_gs = CPU_Pop32() & 0xFFFF;
            CPU_SetFlags(n_flags, kFlagMaskV86Return);
            DestroyConditionFlags();
            cpu.cpl = 3;
            CPU_SetSegGeneral(ss, n_ss);
            CPU_SetSegGeneral(es, n_es);
            CPU_SetSegGeneral(ds, n_ds);
            CPU_SetSegGeneral(fs, n_fs);
            CPU_SetSegGeneral(gs, n_gs);
            reg_esp = n_esp;
            cpu.code.big = false;
            SegSet16(cs, static_cast<uint16_t>(n_cs_sel));
            return;
        }
    } else {
        n_eip = mem_readw(ss_base + (tempesp & mask));
        advance(2);
        n_cs_sel = mem_readw(ss_base + (tempesp & mask));
        advance(2);
        n_flags = (reg_flags & 0xFFFF0000) | mem_readw(ss_base + (tempesp & mask));
        advance(2);
    }

    Descriptor cs_desc;
    GDTDescriptorTable::GetDescriptor(n_cs_sel, cs_desc);
    if (!cs_desc.IsCode()) E_Exit("IRET:Illegal descriptor type %dX", cs_desc.Type());

    const uint32_t n_cs_rpl = n_cs_sel & 3;
    if (n_cs_rpl < cpu.cpl) {
        // A return to a more privileged level is refused as the architecture does.
        CPU_Exception(EXCEPTION_GP, n_cs_sel & 0xFFFC);
        return;
    }

    uint32_t flag_mask = cpu.cpl ? kFlagMaskNoIOPL : kFlagMaskAll;
    if (GETFLAG_IOPL() < cpu.cpl) flag_mask &= ~FLAG_IF;

    if (n_cs_rpl == cpu.cpl) {
        reg_esp = tempesp;
        Segs.val[cs] = static_cast<uint16_t>(n_cs_sel);
        Segs.phys[cs] = cs_desc.GetBase();
        cpu.code.big = cs_desc.Big();
        reg_eip = n_eip;
        CPU_SetFlags(n_flags, flag_mask);
        DestroyConditionFlags();
        return;
    }

    // Outer level: the outer stack follows the frame.
    uint32_t n_esp, n_ss;
    if (use32) {
        n_esp = mem_readd(ss_base + (tempesp & mask));
        advance(4);
        n_ss = mem_readd(ss_base + (tempesp & mask)) & 0xFFFF;
    } else {
        n_esp = mem_readw(ss_base + (tempesp & mask));
        advance(2);
        n_ss = mem_readw(ss_base + (tempesp & mask));
    }
    Descriptor ss_desc;
    if (!GDTDescriptorTable::GetDescriptor(n_ss, ss_desc) || !ss_desc.IsWritableData())
        E_Exit("IRET:Outer level:Stack segment not writable");

    Segs.val[cs] = static_cast<uint16_t>(n_cs_sel);
    Segs.phys[cs] = cs_desc.GetBase();
    cpu.code.big = cs_desc.Big();
    CPU_SetFlags(n_flags, flag_mask);
    DestroyConditionFlags();
    cpu.cpl = n_cs_rpl;
    reg_eip = n_eip;
    CPU_LoadStack(n_ss, ss_desc, n_esp);
    CPU_CheckSegments();
}
