// Processor operations that are not single instructions: stack, flags, segment loads, system
// registers, descriptor tables, interrupts and exceptions, far transfers and task switches.
//
// Operations that can fault in the middle of an instruction (segment loads, CLI/STI, POPF/PUSHF,
// LLDT/LTR, moves to CR/DR/TR, LMSW, the I/O permission check) only record the exception with
// CPU_PrepareException and return true; the calling core raises it with CPU_Exception. Far
// transfers, interrupt delivery and IRET raise their guest exceptions at once.
#pragma once

#include <cstdint>

#include "cpu/paging.h"
#include "cpu/regs.h"

// Architectural exception numbers.
enum : uint32_t {
    EXCEPTION_DE = 0,
    EXCEPTION_DB = 1,
    EXCEPTION_UD = 6,
    EXCEPTION_DF = 8,
    EXCEPTION_TS = 10,
    EXCEPTION_NP = 11,
    EXCEPTION_SS = 12,
    EXCEPTION_GP = 13,
    EXCEPTION_PF = 14,
};

// Kind bits passed with every interrupt delivery; a hardware interrupt has kind 0.
enum : uint32_t {
    CPU_INT_SOFTWARE = 0x1,
    CPU_INT_EXCEPTION = 0x2,
    CPU_INT_HAS_ERROR = 0x4,
    CPU_INT_NOIOPLCHECK = 0x8,
};

// The 5-bit descriptor type (S bit included).
enum : uint32_t {
    DESC_INVALID = 0x00,
    DESC_286_TSS_A = 0x01,
    DESC_LDT = 0x02,
    DESC_286_TSS_B = 0x03,
    DESC_286_CALL_GATE = 0x04,
    DESC_TASK_GATE = 0x05,
    DESC_286_INT_GATE = 0x06,
    DESC_286_TRAP_GATE = 0x07,
    DESC_386_TSS_A = 0x09,
    DESC_386_TSS_B = 0x0B,
    DESC_386_CALL_GATE = 0x0C,
    DESC_386_INT_GATE = 0x0E,
    DESC_386_TRAP_GATE = 0x0F,

    DESC_DATA_EU_RO_NA = 0x10,
    DESC_DATA_EU_RO_A = 0x11,
    DESC_DATA_EU_RW_NA = 0x12,
    DESC_DATA_EU_RW_A = 0x13,
    DESC_DATA_ED_RO_NA = 0x14,
    DESC_DATA_ED_RO_A = 0x15,
    DESC_DATA_ED_RW_NA = 0x16,
    DESC_DATA_ED_RW_A = 0x17,

    DESC_CODE_N_NR_NA = 0x18,
    DESC_CODE_N_NR_A = 0x19,
    DESC_CODE_N_R_NA = 0x1A,
    DESC_CODE_N_R_A = 0x1B,
    DESC_CODE_C_NR_NA = 0x1C,
    DESC_CODE_C_NR_A = 0x1D,
    DESC_CODE_C_R_NA = 0x1E,
    DESC_CODE_C_R_A = 0x1F,
};

// CR0 bits.
enum : uint32_t {
    CR0_PROTECTION = 0x00000001,
    CR0_MONITORPROCESSOR = 0x00000002,
    CR0_FPUEMULATION = 0x00000004,
    CR0_TASKSWITCH = 0x00000008,
    CR0_FPUPRESENT = 0x00000010,
    CR0_PAGING = 0x80000000,
};

// An 8-byte segment or gate descriptor exactly as stored in guest memory (low word first).
class Descriptor {
public:
    uint32_t lo = 0;
    uint32_t hi = 0;

    // Read or write the two words at a linear address with memory privilege level 0.
    void Load(uint32_t address);
    void Save(uint32_t address);

    uint32_t Type() const { return (hi >> 8) & 0x1F; }
    uint32_t DPL() const { return (hi >> 13) & 3; }
    bool Present() const { return (hi & 0x8000) != 0; }
    bool Big() const { return (hi & 0x400000) != 0; }
    bool Granular() const { return (hi & 0x800000) != 0; }
    bool IsCode() const { return (Type() & 0x18) == 0x18; }
    bool IsData() const { return (Type() & 0x18) == 0x10; }
    bool IsConforming() const { return (Type() & 0x1C) == 0x1C; }
    // Types 0x12, 0x13, 0x16, 0x17: the only ones a stack may use.
    bool IsWritableData() const { return (Type() & 0x1A) == 0x12; }

    uint32_t GetBase() const { return (lo >> 16) | ((hi & 0xFF) << 16) | (hi & 0xFF000000); }
    uint32_t GetLimit() const {
        uint32_t limit = (lo & 0xFFFF) | (hi & 0x000F0000);
        return Granular() ? ((limit << 12) | 0xFFF) : limit;
    }
    // Gate fields.
    uint32_t GetSelector() const { return lo >> 16; }
    uint32_t GetOffset() const { return (hi & 0xFFFF0000) | (lo & 0xFFFF); }
    uint32_t GetParamCount() const { return hi & 0x1F; }

    void SetType(uint32_t type) { hi = (hi & ~0x1F00u) | ((type & 0x1F) << 8); }
};

// GDT and LDT registers live in cpu.gdt; these operate on them.
class GDTDescriptorTable {
public:
    // Looks a selector up in the GDT or the current LDT. On failure the descriptor is all
    // zero and false is returned.
    static bool GetDescriptor(uint32_t selector, Descriptor &desc);
    // Writes a descriptor back to its slot; false when the slot lies beyond the table limit.
    static bool SetDescriptor(uint32_t selector, const Descriptor &desc);
    // True on success; on failure the exception is pending.
    static bool LLDT(uint32_t selector);
    static uint32_t SLDT() { return cpu.gdt.ldt_value; }
};

// The task register.
enum TSwitchType { TSwitch_JMP = 0, TSwitch_CALL_INT = 1, TSwitch_IRET = 2 };

class TaskStateSegment {
public:
    Descriptor desc;
    uint32_t selector = 0;
    uint32_t base = 0;
    uint32_t limit = 0;
    bool is386 = true;
    bool valid = false;

    bool SetSelector(uint32_t new_selector);
    void SaveSelector();
    // Back link (previous task's selector).
    uint32_t GetBack() const;
    // Inner-level stack of a privilege level, from a 32-bit or a 16-bit TSS.
    void GetSSxESPx(uint32_t level, uint32_t &ss_sel, uint32_t &esp) const;
    bool IsBusy() const { return (desc.Type() & 2) != 0; }
    void SetBusy(bool busy) {
        if (busy)
            desc.hi |= 0x200;
        else
            desc.hi &= ~0x200u;
    }
};
extern TaskStateSegment cpu_tss;

// Stack.
void CPU_Push16(uint32_t value);
void CPU_Push32(uint32_t value);
uint32_t CPU_Pop16();
uint32_t CPU_Pop32();

// The n bytes that pushes of n bytes in all would write below ESP (pops would read at it), when
// they lie in one directly mapped page and the stack offset does not wrap on the way: their host
// address, else null and the single pushes and pops must run. ESP is the caller's to move.
inline HostPt CPU_StackPushRun(uint32_t n) {
    const uint32_t off = reg_esp & cpu_hot.stack_mask;
    if (off < n) return nullptr;
    const uint32_t addr = SegPhys(ss) + off - n;
    if ((addr & MEM_PAGE_MASK) > MEM_PAGESIZE - n) return nullptr;
    const uintptr_t base = paging.tlb.write[addr >> MEM_PAGE_SHIFT];
    return base ? reinterpret_cast<HostPt>(base + addr) : nullptr;
}
inline ConstHostPt CPU_StackPopRun(uint32_t n) {
    const uint32_t mask = cpu_hot.stack_mask;
    const uint32_t off = reg_esp & mask;
    if (off > mask - (n - 1)) return nullptr;
    const uint32_t addr = SegPhys(ss) + off;
    if ((addr & MEM_PAGE_MASK) > MEM_PAGESIZE - n) return nullptr;
    const uintptr_t base = paging.tlb.read[addr >> MEM_PAGE_SHIFT];
    return base ? reinterpret_cast<ConstHostPt>(base + addr) : nullptr;
}
// ESP after pops of n bytes: only the stack size's bits move.
inline uint32_t CPU_StackPopped(uint32_t n) {
    const uint32_t esp = reg_esp;
    return esp ^ ((esp ^ (esp + n)) & cpu_hot.stack_mask);
}

// Linear base of a selector (selector * 16 while CR0.PE is clear).
uint32_t SelBase(uint32_t selector);

// Flags. The masks are the FLAGS bits a POPF or IRET may change: everything architectural up to
// NT, and the same without IOPL.
constexpr uint32_t kFlagMaskAll = 0x7FD5;
constexpr uint32_t kFlagMaskNoIOPL = 0x4FD5;
inline void CPU_SetFlags(uint32_t word, uint32_t mask) {
    mask |= CPU_extflags_toggle;
    reg_flags = (reg_flags & ~mask) | (word & mask) | 2;
    cpu.direction = (reg_flags & FLAG_DF) ? -1 : 1;
}
bool CPU_PrepareException(uint32_t which, uint32_t error);
bool CPU_CLI();
bool CPU_STI();
bool CPU_POPF(bool use32);
bool CPU_PUSHF(bool use32);

// Segment registers.
bool CPU_SetSegGeneral(SegNames seg, uint32_t value);
bool CPU_PopSeg(SegNames seg, bool use32);

// Descriptor-table and task registers.
bool CPU_LLDT(uint32_t selector);
uint32_t CPU_SLDT();
bool CPU_LTR(uint32_t selector);
uint32_t CPU_STR();
void CPU_LGDT(uint32_t limit, uint32_t base);
void CPU_LIDT(uint32_t limit, uint32_t base);
uint32_t CPU_SGDT_base();
uint32_t CPU_SGDT_limit();
uint32_t CPU_SIDT_base();
uint32_t CPU_SIDT_limit();

// Control, debug and test registers.
void CPU_SET_CRX(uint32_t cr, uint32_t value);
bool CPU_WRITE_CRX(uint32_t cr, uint32_t value);
uint32_t CPU_GET_CRX(uint32_t cr);
bool CPU_READ_CRX(uint32_t cr, uint32_t &retvalue);
bool CPU_WRITE_DRX(uint32_t dr, uint32_t value);
bool CPU_READ_DRX(uint32_t dr, uint32_t &retvalue);
bool CPU_WRITE_TRX(uint32_t tr, uint32_t value);
bool CPU_READ_TRX(uint32_t tr, uint32_t &retvalue);
uint32_t CPU_SMSW();
bool CPU_LMSW(uint32_t word);

// Protected-mode inspection; they set or clear ZF and never fault.
void CPU_ARPL(uint32_t &dest_sel, uint32_t src_sel);
void CPU_LAR(uint32_t selector, uint32_t &ar);
void CPU_LSL(uint32_t selector, uint32_t &limit);
void CPU_VERR(uint32_t selector);
void CPU_VERW(uint32_t selector);

// False when the CPU type has no CPUID.
bool CPU_CPUID();

// HLT stops at the given resume EIP; HLT_Decode idles until an interrupt moves CS:EIP.
void CPU_HLT(uint32_t oldeip);
int32_t HLT_Decode();

// One instruction of the full core for a fault core (what names it), which runs the guest's
// handler an instruction at a time inside the access that faulted; the slice's cycles stay the
// slice's. The core's result; a request to close the machine there ends the run.
int32_t CPU_FaultCoreStep(const char *what);

void CPU_ENTER(bool use32, uint32_t bytes, uint32_t level);

// Interrupts and exceptions.
void CPU_Interrupt(uint32_t num, uint32_t type, uint32_t oldeip);
void CPU_HW_Interrupt(uint32_t num);
void CPU_SW_Interrupt(uint32_t num, uint32_t oldeip);
void CPU_SW_Interrupt_NoIOPLCheck(uint32_t num, uint32_t oldeip);
void CPU_Exception(uint32_t which, uint32_t error = 0);
void CPU_DebugException(uint32_t triggers, uint32_t oldeip);
// True (with #GP(0) pending) when the port access is forbidden; size is 1, 2 or 4.
bool CPU_IO_Exception(uint32_t port, uint32_t size);
void CPU_IRET(bool use32, uint32_t oldeip);

// Faults that abandon the instruction in progress. While a core runs (CPU_FaultUnwinds), a
// fault raised inside an instruction (a page fault in one of its accesses, a protection fault
// in a far transfer, an interrupt or a task switch) records the exception and throws
// CPU_GuestFault; the core catches it and delivers the exception with CS:EIP still at the
// instruction, which is therefore restarted with the registers the guest's handler leaves, or
// not at all when the handler goes elsewhere. Elsewhere (host services, hardware interrupts
// from the main loop) CPU_RaiseFault delivers at once and the caller returns.
struct CPU_GuestFault {};
extern bool CPU_FaultUnwinds;
class CPU_FaultScope {
public:
    explicit CPU_FaultScope(bool unwinds) : saved_(CPU_FaultUnwinds) { CPU_FaultUnwinds = unwinds; }
    ~CPU_FaultScope() { CPU_FaultUnwinds = saved_; }
    CPU_FaultScope(const CPU_FaultScope &) = delete;
    CPU_FaultScope &operator=(const CPU_FaultScope &) = delete;

private:
    bool saved_;
};
// Records the exception and throws, or delivers it at once; the caller returns either way.
void CPU_RaiseFault(uint32_t which, uint32_t error);
// What a core does with a CPU_GuestFault it caught: delivers the recorded exception, turning a
// fault raised while an exception was being delivered into #DF, and one while #DF was being
// delivered into a shutdown.
void CPU_DeliverAbortedFault();
// The processor shuts down (a triple fault): the machine is reset as a PC's shutdown cycle
// does, and nothing runs meanwhile.
void CPU_Shutdown();
// Whether the processor has shut down and waits for the reset.
bool CPU_ShutDownNow();
// Runs a core's run function, delivering the faults its instructions raise and going on.
template <class F> inline int32_t CPU_RunCatchingFaults(F run) {
    CPU_FaultScope scope(true);
    for (;;) {
        try {
            return run();
        } catch (const CPU_GuestFault &) {
            CPU_DeliverAbortedFault();
        }
    }
}

// Held by the operations that change registers before all their checks and accesses are done
// (interrupt delivery, far transfers, IRET, task switches): when a fault unwinds out of the
// outermost one, the registers, segments, privilege level and stack size are put back as they
// were before it, so the instruction restarts from where it started.
class CPU_StateUndo {
public:
    CPU_StateUndo();
    ~CPU_StateUndo();
    CPU_StateUndo(const CPU_StateUndo &) = delete;
    CPU_StateUndo &operator=(const CPU_StateUndo &) = delete;
    // A task switch has saved the old task and taken the new one: a fault from here on is
    // raised in the new task.
    static void Commit();

private:
    int uncaught_;
};

// Held around an x87 instruction with a memory operand: a page fault in its access unwinds it
// after it may have pushed the register stack, and the restart must find the unit as it was.
// Only a page fault can stop an x87 memory access half-way: without paging nothing is kept, and
// the test is inline, as it stands beside most x87 instructions.
class CPU_FpuUndo {
public:
    CPU_FpuUndo() : saved_(CPU_FaultUnwinds && paging.enabled) {
        if (saved_) Save();
    }
    ~CPU_FpuUndo() {
        if (saved_) Restore();
    }
    CPU_FpuUndo(const CPU_FpuUndo &) = delete;
    CPU_FpuUndo &operator=(const CPU_FpuUndo &) = delete;

private:
    void Save();
    void Restore();
    int uncaught_ = 0;
    bool saved_;
};

// Far transfers and task switches.
void CPU_JMP(bool use32, uint32_t selector, uint32_t offset, uint32_t oldeip);
void CPU_CALL(bool use32, uint32_t selector, uint32_t offset, uint32_t oldeip);
void CPU_RET(bool use32, uint32_t bytes, uint32_t oldeip);
bool CPU_SwitchTask(uint32_t new_tss_selector, TSwitchType tstype, uint32_t old_eip);
void CPU_CheckSegments();
// Loads SS from a checked descriptor with the stack size of its B bit; a 16-bit stack replaces
// only SP.
void CPU_LoadStack(uint32_t selector, const Descriptor &desc, uint32_t esp);

// Resets the processor to its power-on state (done once, on the CPU module's first
// construction; also used by tests).
void CPU_ResetProcessorState();
