// Interrupt and exception delivery in real, virtual-8086 and protected mode, the interrupt
// return, and the I/O permission check.
#include <exception>

#include "cpu/cpu.h"
#include "cpu/fpu.h"
#include "cpu/lazyflags.h"
#include "cpu/paging.h"
#include "hardware/memory.h"
#include "machine/support.h"

namespace {

constexpr uint32_t kFlagMaskV86Return = 0x27FD5;  // IOPL and VM included
constexpr uint32_t kDR6StatusBits = 0xE00F;

// The exception CPU_Interrupt is delivering (-1: none, or an interrupt), and what it was
// delivering when a fault unwound out of it.
int32_t delivering = -1;
int32_t aborted_delivery = -1;

class DeliveryMark {
public:
    explicit DeliveryMark(int32_t num) : outer_(delivering), uncaught_(std::uncaught_exceptions()) { delivering = num; }
    ~DeliveryMark() {
        if (std::uncaught_exceptions() > uncaught_) aborted_delivery = delivering;
        delivering = outer_;
    }

private:
    int32_t outer_;
    int uncaught_;
};

bool Contributory(uint32_t num) { return num == EXCEPTION_DE || (num >= EXCEPTION_TS && num <= EXCEPTION_GP); }

enum class Combined { Serial, Double, Shutdown };

// A second exception raised while the first was being delivered, as the 386 combines them.
Combined Combine(int32_t first, uint32_t second) {
    if (first < 0) return Combined::Serial;
    const bool severe = Contributory(second) || second == EXCEPTION_PF;
    if (first == static_cast<int32_t>(EXCEPTION_DF)) return severe ? Combined::Shutdown : Combined::Serial;
    if (Contributory(static_cast<uint32_t>(first)) && Contributory(second)) return Combined::Double;
    if (first == static_cast<int32_t>(EXCEPTION_PF) && severe) return Combined::Double;
    return Combined::Serial;
}

// The error code of a fault about a selector met while delivering an interrupt: bit 0 (EXT)
// when a hardware interrupt or an exception was on its way.
uint32_t ExtError(uint32_t selector, uint32_t type) {
    return (selector & 0xFFFC) | ((type & CPU_INT_SOFTWARE) ? 0 : 1);
}

// What the registers looked like before the outermost operation holding a CPU_StateUndo.
struct Snapshot {
    CPU_RegisterFile regs;
    SegmentTable segs;
    LazyFlagRecord lazy;
    uint32_t stack_mask_hot;
    decltype(cpu.stack) stack;
    bool code_big;
    uint32_t cpl;
    int32_t direction;
};
Snapshot undo_snapshot;
int undo_depth = 0;
bool undo_committed = false;

}  // namespace

bool CPU_FaultUnwinds = false;

CPU_StateUndo::CPU_StateUndo() : uncaught_(std::uncaught_exceptions()) {
    if (undo_depth++) return;
    undo_committed = false;
    undo_snapshot.regs = cpu_regs;
    undo_snapshot.segs = Segs;
    undo_snapshot.lazy = lflags;
    undo_snapshot.stack_mask_hot = cpu_hot.stack_mask;
    undo_snapshot.stack = cpu.stack;
    undo_snapshot.code_big = cpu.code.big;
    undo_snapshot.cpl = cpu.cpl;
    undo_snapshot.direction = cpu.direction;
}

CPU_StateUndo::~CPU_StateUndo() {
    if (--undo_depth || std::uncaught_exceptions() <= uncaught_ || undo_committed) return;
    cpu_regs = undo_snapshot.regs;
    Segs = undo_snapshot.segs;
    lflags = undo_snapshot.lazy;
    cpu_hot.stack_mask = undo_snapshot.stack_mask_hot;
    CPU_CloseStackWindow();
    cpu.stack = undo_snapshot.stack;
    cpu.code.big = undo_snapshot.code_big;
    cpu.cpl = undo_snapshot.cpl;
    cpu.direction = undo_snapshot.direction;
}

void CPU_StateUndo::Commit() {
    if (undo_depth) undo_committed = true;
}

namespace {
FPU_State fpu_snapshot;
}  // namespace

// The count of exceptions in flight is only asked for when it will be needed: it is a call
// through thread-local storage.
void CPU_FpuUndo::Save() {
    uncaught_ = std::uncaught_exceptions();
    fpu_snapshot = fpu;
}

void CPU_FpuUndo::Restore() {
    if (std::uncaught_exceptions() > uncaught_) fpu = fpu_snapshot;
}

void CPU_RaiseFault(uint32_t which, uint32_t error) {
    CPU_PrepareException(which, error);
    if (CPU_FaultUnwinds) throw CPU_GuestFault{};
    switch (Combine(delivering, which)) {
    case Combined::Shutdown: CPU_Shutdown(); return;
    case Combined::Double:
        which = EXCEPTION_DF;
        error = 0;
        break;
    case Combined::Serial: break;
    }
    CPU_Exception(which, error);
}

void CPU_DeliverAbortedFault() {
    // A descriptor-table or TSS access may have been the one that faulted.
    cpu.mpl = 3;
    int32_t first = aborted_delivery;
    aborted_delivery = -1;
    for (;;) {
        uint32_t which = cpu.exception.which, error = cpu.exception.error;
        switch (Combine(first, which)) {
        case Combined::Shutdown: CPU_Shutdown(); return;
        case Combined::Double:
            which = EXCEPTION_DF;
            error = 0;
            break;
        case Combined::Serial: break;
        }
        try {
            CPU_Exception(which, error);
            return;
        } catch (const CPU_GuestFault &) {
            first = aborted_delivery;
            aborted_delivery = -1;
        }
    }
}

namespace {

// IRET to real or virtual-8086 code, where CS holds a paragraph: the frame is popped and loaded
// as it stands, flags through the mask the mode allows.
__attribute__((noinline)) void IretToSegment(bool use32, uint32_t flag_mask) {
    uint32_t n_eip, n_cs, n_flags;
    if (const ConstHostPt p = CPU_StackPopRun(use32 ? 12 : 6)) {
        if (use32) {
            n_eip = host_readd(p);
            n_cs = host_readw(p + 4);
            n_flags = host_readd(p + 8);
        } else {
            n_eip = host_readw(p);
            n_cs = host_readw(p + 2);
            n_flags = host_readw(p + 4);
        }
        reg_esp = CPU_StackPopped(use32 ? 12 : 6);
    } else if (use32) {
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

// An interrupt request is taken between instructions: nothing to abandon, so its faults are
// delivered at once (and a page fault on the way is served where it happens).
void CPU_HW_Interrupt(uint32_t num) {
    const CPU_FaultScope scope(false);
    CPU_Interrupt(num, 0, reg_eip);
}

void CPU_SW_Interrupt(uint32_t num, uint32_t oldeip) { CPU_Interrupt(num, CPU_INT_SOFTWARE, oldeip); }

void CPU_SW_Interrupt_NoIOPLCheck(uint32_t num, uint32_t oldeip) {
    CPU_Interrupt(num, CPU_INT_SOFTWARE | CPU_INT_NOIOPLCHECK, oldeip);
}

// The protected-mode part, out of line: the real-mode path then needs no stack frame.
static __attribute__((noinline)) void InterruptProtected(uint32_t num, uint32_t type, uint32_t oldeip) {
    const DeliveryMark mark((type & CPU_INT_EXCEPTION) ? static_cast<int32_t>(num) : -1);
    const CPU_StateUndo undo;

    // Faults about the gate name the vector: vector * 8 + 2, plus EXT.
    const uint32_t idt_error = num * 8 + 2 + ((type & CPU_INT_SOFTWARE) ? 0 : 1);
    if (GETFLAG(FLAG_VM) && (type & CPU_INT_SOFTWARE) && !(type & CPU_INT_NOIOPLCHECK) && GETFLAG_IOPL() != 3) {
        CPU_RaiseFault(EXCEPTION_GP, 0);
        return;
    }
    if (num * 8 >= cpu.idt.limit) {
        CPU_RaiseFault(EXCEPTION_GP, idt_error);
        return;
    }
    Descriptor gate;
    gate.Load(cpu.idt.base + num * 8);
    if ((type & CPU_INT_SOFTWARE) && gate.DPL() < cpu.cpl) {
        CPU_RaiseFault(EXCEPTION_GP, idt_error);
        return;
    }

    const uint32_t gate_type = gate.Type();
    switch (gate_type) {
    case DESC_TASK_GATE:
        if (!CPU_SwitchTask(gate.GetSelector(), TSwitch_CALL_INT, oldeip)) return;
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
        CPU_RaiseFault(EXCEPTION_GP, idt_error);
        return;
    }

    const bool gate32 = (gate_type & 8) != 0;
    const uint32_t gate_sel = gate.GetSelector();
    // A 286 gate's offset is 16 bits; its upper word is reserved.
    const uint32_t gate_off = gate32 ? gate.GetOffset() : (gate.GetOffset() & 0xFFFF);
    Descriptor cs_desc;
    if ((gate_sel & 0xFFFC) == 0) {
        CPU_RaiseFault(EXCEPTION_GP, ExtError(0, type));
        return;
    }
    if (!GDTDescriptorTable::GetDescriptor(gate_sel, cs_desc) || !cs_desc.IsCode() || cs_desc.DPL() > cpu.cpl) {
        CPU_RaiseFault(EXCEPTION_GP, ExtError(gate_sel, type));
        return;
    }
    const uint32_t cs_dpl = cs_desc.DPL();
    const bool from_v86 = GETFLAG(FLAG_VM);
    // Out of virtual-8086 mode only to a non-conforming ring-0 handler.
    if (from_v86 && (cs_desc.IsConforming() || cs_dpl != 0)) {
        CPU_RaiseFault(EXCEPTION_GP, ExtError(gate_sel, type));
        return;
    }

    if (!cs_desc.IsConforming() && cs_dpl < cpu.cpl) {
        // Inner level: the handler's stack comes from the current TSS.
        uint32_t n_ss = 0, n_esp = 0;
        cpu_tss.GetSSxESPx(cs_dpl, n_ss, n_esp);
        Descriptor ss_desc;
        if ((n_ss & 0xFFFC) == 0) {
            CPU_RaiseFault(EXCEPTION_TS, ExtError(0, type));
            return;
        }
        if (!GDTDescriptorTable::GetDescriptor(n_ss, ss_desc) || !ss_desc.IsWritableData()) {
            CPU_RaiseFault(EXCEPTION_TS, ExtError(n_ss, type));
            return;
        }
        if (from_v86 && !gate32) {
            CPU_RaiseFault(EXCEPTION_GP, ExtError(gate_sel, type));
            return;
        }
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

void CPU_Interrupt(uint32_t num, uint32_t type, uint32_t oldeip) {
    num &= 0xFF;
    if (num == EXCEPTION_DB && !(type & CPU_INT_EXCEPTION)) {
        // The one-byte INT1 behaves as a debug exception.
        cpu.drx[6] &= ~kDR6StatusBits;
        type = CPU_INT_EXCEPTION;
    }
    if (lflags.op_type != LAZY_NONE) FillFlags();  // no call where FLAGS already holds them
    // In real mode nothing on the way can fault: no undo, no mark of a delivery to combine with.
    if (!cpu.pmode) {
        if (const HostPt p = CPU_StackPushRun(6)) {
            host_writew(p + 4, static_cast<uint16_t>(reg_flags));
            host_writew(p + 2, SegValue(cs));
            host_writew(p, static_cast<uint16_t>(oldeip));
            reg_esp -= 6;
        } else {
            CPU_Push16(reg_flags & 0xFFFF);
            CPU_Push16(SegValue(cs));
            CPU_Push16(oldeip);
        }
        reg_flags &= ~(FLAG_IF | FLAG_TF);
        const uint32_t vector = mem_readd(cpu.idt.base + (num << 2));
        reg_eip = vector & 0xFFFF;
        SegSet16(cs, static_cast<uint16_t>(vector >> 16));
        cpu.code.big = false;
        return;
    }
    InterruptProtected(num, type, oldeip);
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

// The protected-mode part, out of line: the real-mode path then needs no stack frame.
static __attribute__((noinline)) void IretProtected(bool use32, uint32_t oldeip) {
    const CPU_StateUndo undo;

    if (GETFLAG(FLAG_VM)) {
        if (GETFLAG_IOPL() != 3) {
            CPU_RaiseFault(EXCEPTION_GP, 0);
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

        // Only ring 0 may set VM: elsewhere the bit is ignored and the return stays protected.
        if ((n_flags & FLAG_VM) && cpu.cpl == 0) {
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
    if (!GDTDescriptorTable::GetDescriptor(n_cs_sel, cs_desc) || !cs_desc.IsCode()) {
        CPU_RaiseFault(EXCEPTION_GP, n_cs_sel & 0xFFFC);
        return;
    }

    const uint32_t n_cs_rpl = n_cs_sel & 3;
    if (n_cs_rpl < cpu.cpl) {
        // A return to a more privileged level is refused as the architecture does.
        CPU_RaiseFault(EXCEPTION_GP, n_cs_sel & 0xFFFC);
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
    if (!GDTDescriptorTable::GetDescriptor(n_ss, ss_desc) || !ss_desc.IsWritableData()) {
        CPU_RaiseFault(EXCEPTION_GP, n_ss & 0xFFFC);
        return;
    }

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

// A real-mode IRET for one operand size: the frame in one page, as IretToSegment reads it, with
// no call.
template <bool use32> static inline void IretReal() {
    constexpr uint32_t n = use32 ? 12 : 6;
    const ConstHostPt p = CPU_StackPopRun(n);
    if (!p) {
        IretToSegment(use32, kFlagMaskAll);
        return;
    }
    reg_eip = use32 ? host_readd(p) : host_readw(p);
    SegSet16(cs, host_readw(p + (use32 ? 4 : 2)));
    CPU_SetFlags(use32 ? host_readd(p + 8) : host_readw(p + 4), kFlagMaskAll);
    reg_esp = CPU_StackPopped(n);
    cpu.code.big = false;
    DestroyConditionFlags();
}

void CPU_IRET(bool use32, uint32_t oldeip) {
    if (!cpu.pmode) {  // nothing to undo: no fault in real mode
        if (use32)
            IretReal<true>();
        else
            IretReal<false>();
        return;
    }
    IretProtected(use32, oldeip);
}
