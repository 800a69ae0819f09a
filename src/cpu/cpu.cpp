// Processor operations that are not instructions of their own: stack, flags, segment loads,
// descriptor tables and the task register, control/debug/test registers, the protected-mode
// inspection instructions, CPUID, HLT, ENTER and the step of the fault cores.
#include "cpu/cpu.h"

#include "cpu/cores.h"
#include "cpu/lazyflags.h"
#include "cpu/paging.h"
#include "hardware/memory.h"
#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/support.h"
#include "machine/video_sink.h"
#if KARVEL_DYNREC
#include "cpu/recompiler/dynrec.h"
#endif

namespace {

// The characters sit low byte first, so 0x47 in the low byte of this word is the 'G'. CPUID leaf 0
// returns the three words in EBX, EDX, ECX, and the string reads in that order.
constexpr uint32_t kCpuidVendorEbx = 0x756E6547;  // "Genu"
constexpr uint32_t kCpuidVendorEdx = 0x49656E69;  // "ineI"
constexpr uint32_t kCpuidVendorEcx = 0x6C65746E;  // "ntel"

bool printed_cycles_auto_info = false;

// mask selects the part of ESP that stack arithmetic may change and notmask the part it must
// preserve, so the two stay exact complements. cpu_hot.stack_mask is a second copy of the mask and
// has to change together with it.
void SetStackSize(bool big) {
    cpu.stack.big = big;
    if (big) {
        cpu.stack.mask = 0xFFFFFFFF;
        cpu.stack.notmask = 0;
    } else {
        cpu.stack.mask = 0xFFFF;
        cpu.stack.notmask = 0xFFFF0000;
    }
    cpu_hot.stack_mask = cpu.stack.mask;
    CPU_StackLoaded();  // every load of SS comes here
}

void SetZF(bool on) { SETFLAGBIT(FLAG_ZF, on); }

}  // namespace

TaskStateSegment cpu_tss;

// ---------------------------------------------------------------------------------------------
// Descriptors and tables

void Descriptor::Load(uint32_t address) {
    // With mpl at 0 the privilege test (cpl & mpl) is 0 whatever the CPL, so the table read counts
    // as a supervisor access even when ring 3 code triggered it. The value 3 afterwards makes the
    // CPL count again.
    cpu.mpl = 0;
    lo = mem_readd(address);
    hi = mem_readd(address + 4);
    cpu.mpl = 3;
}

void Descriptor::Save(uint32_t address) {
    cpu.mpl = 0;
    mem_writed(address, lo);
    mem_writed(address + 4, hi);
    cpu.mpl = 3;
}

// Selector 0x1F splits into index 0x18, table bit 4 (the LDT) and RPL 3. The limit is the table's
// last valid offset: with 0x17, index 0x10 passes and 0x18 fails. A limit of 0 rejects every
// index. On failure desc is reset, so callers that ignore the result don't see stale contents.
bool GDTDescriptorTable::GetDescriptor(uint32_t selector, Descriptor &desc) {
    const uint32_t index = selector & 0xFFF8;
    const bool local = (selector & 4) != 0;
    const uint32_t base = local ? cpu.gdt.ldt_base : cpu.gdt.gdt_base;
    const uint32_t limit = local ? cpu.gdt.ldt_limit : cpu.gdt.gdt_limit;
    if (index >= limit) {
        desc = Descriptor();
        return false;
    }
    desc.Load(base + index);
    return true;
}

// Applies the same index and limit test as GetDescriptor and writes nothing when it fails. The
// parameter is const, so the write goes through a copy.
bool GDTDescriptorTable::SetDescriptor(uint32_t selector, const Descriptor &desc) {
    const uint32_t index = selector & 0xFFF8;
    const bool local = (selector & 4) != 0;
    const uint32_t base = local ? cpu.gdt.ldt_base : cpu.gdt.gdt_base;
    const uint32_t limit = local ? cpu.gdt.ldt_limit : cpu.gdt.gdt_limit;
    if (index >= limit) return false;
    Descriptor copy = desc;
    copy.Save(base + index);
    return true;
}

// Returns true on success, the reverse of the CPU_ functions here, and CPU_LLDT inverts it.
// CPU_PrepareException returns true, so its negation reports the failure. A null selector is
// valid: it sets the limit to 0, after which every lookup through the LDT fails.
bool GDTDescriptorTable::LLDT(uint32_t selector) {
    selector &= 0xFFFF;
    if ((selector & 0xFFFC) == 0) {
        cpu.gdt.ldt_base = 0;
        cpu.gdt.ldt_limit = 0;
        cpu.gdt.ldt_value = 0;
        return true;
    }
    Descriptor desc;
    if (!GetDescriptor(selector, desc) || desc.Type() != DESC_LDT)
        return !CPU_PrepareException(EXCEPTION_GP, selector);
    if (!desc.Present()) return !CPU_PrepareException(EXCEPTION_NP, selector);
    cpu.gdt.ldt_base = desc.GetBase();
    cpu.gdt.ldt_limit = desc.GetLimit();
    cpu.gdt.ldt_value = selector;
    return true;
}

// valid drops first and comes back only after the last check, so each refusal leaves the task
// register marked unusable. A null selector also leaves it invalid, yet returns true because
// loading it is allowed. The TSS has to be described in the GDT, hence the refusal of selectors
// with bit 2 set.
bool TaskStateSegment::SetSelector(uint32_t new_selector) {
    valid = false;
    new_selector &= 0xFFFF;
    if ((new_selector & 0xFFFC) == 0) {
        selector = 0;
        base = 0;
        limit = 0;
        is386 = true;
        return true;
    }
    if (new_selector & 4) return false;
    Descriptor d;
    if (!GDTDescriptorTable::GetDescriptor(new_selector, d)) return false;
    switch (d.Type()) {
    case DESC_286_TSS_A:
    case DESC_286_TSS_B:
    case DESC_386_TSS_A:
    case DESC_386_TSS_B:
        break;
    default:
        return false;
    }
    if (!d.Present()) return false;
    desc = d;
    selector = new_selector;
    base = d.GetBase();
    limit = d.GetLimit();
    // Bit 3 of the type separates the 386 TSS types (9 and 0Bh) from the 286 ones (1 and 3).
    // GetSSxESPx picks its field layout by this.
    is386 = (d.Type() & 8) != 0;
    valid = true;
    return true;
}

void TaskStateSegment::SaveSelector() {
    // A null task register has no slot; writing would clobber the null descriptor.
    if (!valid) return;
    GDTDescriptorTable::SetDescriptor(selector, desc);
}

// The back link is the first word of a TSS in both formats, so no test of is386 is needed. The
// read runs at supervisor level like the descriptor reads.
uint32_t TaskStateSegment::GetBack() const {
    cpu.mpl = 0;
    const uint32_t back = mem_readw(base);
    cpu.mpl = 3;
    return back;
}

// In a 386 TSS each level takes eight bytes from offset 4: level 1 has ESP at 12 and SS at 16. In
// a 286 TSS each takes four bytes from offset 2: level 1 has SP at 6 and SS at 8.
void TaskStateSegment::GetSSxESPx(uint32_t level, uint32_t &ss_sel, uint32_t &esp) const {
    cpu.mpl = 0;
    if (is386) {
        const uint32_t where = base + level * 8 + 4;
        esp = mem_readd(where);
        ss_sel = mem_readw(where + 4);
    } else {
        const uint32_t where = base + level * 4 + 2;
        esp = mem_readw(where);
        ss_sel = mem_readw(where + 2);
    }
    cpu.mpl = 3;
}

// ---------------------------------------------------------------------------------------------
// Stack

void CPU_Push16(uint32_t value) {
    // Only the masked part moves. On a 16-bit stack with ESP 00120000h the result is 0012FFFEh: SP
    // wraps and the upper half stays. ESP is assigned after the write, so a push that faults can
    // be restarted with the old stack pointer.
    const uint32_t new_esp = (reg_esp & cpu.stack.notmask) | ((reg_esp - 2) & cpu.stack.mask);
    mem_writew(SegPhys(ss) + (new_esp & cpu.stack.mask), static_cast<uint16_t>(value));
    reg_esp = new_esp;
}

void CPU_Push32(uint32_t value) {
    const uint32_t new_esp = (reg_esp & cpu.stack.notmask) | ((reg_esp - 4) & cpu.stack.mask);
    mem_writed(SegPhys(ss) + (new_esp & cpu.stack.mask), value);
    reg_esp = new_esp;
}

uint32_t CPU_Pop16() {
    // The read comes before the ESP update for the same reason as in the pushes: a fault on the
    // stack page must leave ESP as it was.
    const uint32_t value = mem_readw(SegPhys(ss) + (reg_esp & cpu.stack.mask));
    reg_esp = (reg_esp & cpu.stack.notmask) | ((reg_esp + 2) & cpu.stack.mask);
    return value;
}

uint32_t CPU_Pop32() {
    const uint32_t value = mem_readd(SegPhys(ss) + (reg_esp & cpu.stack.mask));
    reg_esp = (reg_esp & cpu.stack.notmask) | ((reg_esp + 4) & cpu.stack.mask);
    return value;
}

// Nothing is checked here, so the caller must already have validated the selector and descriptor.
// For a 16-bit stack only SP is replaced and the upper half of ESP survives.
void CPU_LoadStack(uint32_t selector, const Descriptor &desc, uint32_t esp) {
    Segs.val[ss] = static_cast<uint16_t>(selector);
    Segs.phys[ss] = desc.GetBase();
    SetStackSize(desc.Big());
    if (desc.Big())
        reg_esp = esp;
    else
        reg_sp = static_cast<uint16_t>(esp);
}

// Tests CR0 directly, not cpu.pmode. With protection on, a failed lookup gives the base of the
// reset descriptor and raises no exception; otherwise the base is the selector times 16, so 1234h
// gives 12340h.
uint32_t SelBase(uint32_t selector) {
    if (cpu.cr0 & CR0_PROTECTION) {
        Descriptor desc;
        GDTDescriptorTable::GetDescriptor(selector, desc);
        return desc.GetBase();
    }
    return (selector & 0xFFFF) << 4;
}

// ---------------------------------------------------------------------------------------------
// Flags

bool CPU_PrepareException(uint32_t which, uint32_t error) {
    // Only records the vector and error code; nothing is raised here. The constant true lets an
    // instruction return this call directly, with true meaning that an exception is waiting and
    // false that the instruction completed.
    cpu.exception.which = which;
    cpu.exception.error = error;
    return true;
}

// IF may be changed in protected mode only when IOPL allows it.
static bool InterruptFlagLocked() {
    if (!cpu.pmode) return false;
    // Virtual-8086 mode needs IOPL 3. Elsewhere the CPL must not exceed IOPL: CPL 3 with IOPL 0 is
    // locked, CPL 0 never is.
    if (GETFLAG(FLAG_VM)) return GETFLAG_IOPL() != 3;
    return GETFLAG_IOPL() < cpu.cpl;
}

bool CPU_CLI() {
    if (InterruptFlagLocked()) return CPU_PrepareException(EXCEPTION_GP, 0);
    SETFLAGBIT(FLAG_IF, false);
    return false;
}

bool CPU_STI() {
    if (InterruptFlagLocked()) return CPU_PrepareException(EXCEPTION_GP, 0);
    SETFLAGBIT(FLAG_IF, true);
    return false;
}

bool CPU_POPF(bool use32) {
    if (cpu.pmode && GETFLAG(FLAG_VM) && GETFLAG_IOPL() != 3) return CPU_PrepareException(EXCEPTION_GP, 0);
    // The mask holds the flags the popped value may change. In protected mode IOPL is writable
    // only at CPL 0, and IF is dropped from the mask without a fault when IOPL is below the CPL.
    // It is settled before CPU_SetFlags runs, because that call can change the very IOPL these
    // tests read.
    uint32_t mask = kFlagMaskAll;
    if (cpu.pmode) {
        mask = kFlagMaskNoIOPL;
        if (cpu.cpl == 0) mask |= FLAG_IOPL;
        if (!GETFLAG(FLAG_VM) && GETFLAG_IOPL() < cpu.cpl) mask &= ~FLAG_IF;
    }
    const uint32_t value = use32 ? CPU_Pop32() : CPU_Pop16();
    CPU_SetFlags(value, mask);
    // The popped arithmetic flags are now the real ones. Any lazily held result of an earlier
    // instruction must be discarded, or it would later be evaluated over them.
    DestroyConditionFlags();
    return false;
}

bool CPU_PUSHF(bool use32) {
    if (cpu.pmode && GETFLAG(FLAG_VM) && GETFLAG_IOPL() != 3) return CPU_PrepareException(EXCEPTION_GP, 0);
    // Arithmetic flags may still be pending in lazy form, so they are brought into reg_flags
    // before the image is pushed. The 32-bit mask clears RF and VM (bits 16 and 17) and the top
    // byte.
    FillFlags();
    if (use32)
        CPU_Push32(reg_flags & 0xFCFFFF);
    else
        CPU_Push16(reg_flags);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Segment registers

// The protected-mode load, out of line: the real-mode path then needs no stack frame.
static __attribute__((noinline)) bool SetSegProtected(SegNames seg, uint32_t value) {
    // The error code is the selector without its RPL, so 2Bh reports 28h. The same value serves as
    // the null test, which makes selectors 0 to 3 all count as null.
    const uint32_t error = value & 0xFFFC;
    if (seg == ss) {
        if (error == 0) return CPU_PrepareException(EXCEPTION_GP, 0);
        Descriptor desc;
        if (!GDTDescriptorTable::GetDescriptor(value, desc)) return CPU_PrepareException(EXCEPTION_GP, error);
        // A stack segment must match the current privilege exactly: RPL, DPL and CPL are all
        // equal, and the segment is writable data. A missing segment raises the stack fault here,
        // where the other registers raise not-present.
        if ((value & 3) != cpu.cpl || desc.DPL() != cpu.cpl || !desc.IsWritableData())
            return CPU_PrepareException(EXCEPTION_GP, error);
        if (!desc.Present()) return CPU_PrepareException(EXCEPTION_SS, error);
        Segs.val[ss] = static_cast<uint16_t>(value);
        Segs.phys[ss] = desc.GetBase();
        SetStackSize(desc.Big());
        return false;
    }
    if (error == 0) {
        // A null selector is legal in a data segment register, so the load succeeds with base 0,
        // whereas SS refuses it above.
        Segs.val[seg] = static_cast<uint16_t>(value);
        Segs.phys[seg] = 0;
        return false;
    }
    Descriptor desc;
    if (!GDTDescriptorTable::GetDescriptor(value, desc)) return CPU_PrepareException(EXCEPTION_GP, error);
    switch (desc.Type()) {
    case DESC_DATA_EU_RO_NA:
    case DESC_DATA_EU_RO_A:
    case DESC_DATA_EU_RW_NA:
    case DESC_DATA_EU_RW_A:
    case DESC_DATA_ED_RO_NA:
    case DESC_DATA_ED_RO_A:
    case DESC_DATA_ED_RW_NA:
    case DESC_DATA_ED_RW_A:
    case DESC_CODE_N_R_NA:
    case DESC_CODE_N_R_A:
        // Data and non-conforming code need a DPL no lower than both CPL and RPL: a DPL 0 segment
        // is refused to ring 3, and also to ring 0 using a selector with RPL 3. Readable
        // conforming code skips this test, and execute-only code and system descriptors end in the
        // default case.
        if (desc.DPL() < cpu.cpl || desc.DPL() < (value & 3)) return CPU_PrepareException(EXCEPTION_GP, error);
        break;
    case DESC_CODE_C_R_NA:
    case DESC_CODE_C_R_A:
        break;
    default:
        return CPU_PrepareException(EXCEPTION_GP, error);
    }
    if (!desc.Present()) return CPU_PrepareException(EXCEPTION_NP, error);
    // The register changes only after every check has passed, so a refused load leaves the old
    // selector and base in use.
    Segs.val[seg] = static_cast<uint16_t>(value);
    Segs.phys[seg] = desc.GetBase();
    return false;
}

bool CPU_SetSegGeneral(SegNames seg, uint32_t value) {
    value &= 0xFFFF;
    // In real and virtual-8086 mode no table is consulted and the load cannot fail. Loading SS
    // here also puts the stack back to 16 bits.
    if (!cpu.pmode || GETFLAG(FLAG_VM)) {
        Segs.val[seg] = static_cast<uint16_t>(value);
        Segs.phys[seg] = value << 4;
        if (seg == ss) SetStackSize(false);
        return false;
    }
    return SetSegProtected(seg, value);
}

bool CPU_PopSeg(SegNames seg, bool use32) {
    const uint32_t value = mem_readw(SegPhys(ss) + (reg_esp & cpu.stack.mask));
    // The new ESP uses the stack size in force before the load (POP SS may change it).
    const uint32_t new_esp = (reg_esp & cpu.stack.notmask) | ((reg_esp + (use32 ? 4 : 2)) & cpu.stack.mask);
    // SS is kept off the short path because its load must also reset the stack size. ESP moves
    // only after the load has succeeded, so a refused selector stays on the stack for the restart.
    // With use32 the slot is four bytes, though only its low word is read.
    if (seg != ss && (!cpu.pmode || GETFLAG(FLAG_VM))) {
        SegSet16(seg, static_cast<uint16_t>(value));
    } else if (CPU_SetSegGeneral(seg, value)) {
        return true;
    }
    reg_esp = new_esp;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Descriptor-table and task registers

bool CPU_LLDT(uint32_t selector) { return !GDTDescriptorTable::LLDT(selector); }

uint32_t CPU_SLDT() { return GDTDescriptorTable::SLDT(); }

// SetSelector makes much the same checks but reports only failure. They are repeated here first to
// choose between the general-protection and not-present exceptions.
bool CPU_LTR(uint32_t selector) {
    selector &= 0xFFFF;
    if ((selector & 0xFFFC) == 0) {
        cpu_tss.SetSelector(selector);
        return false;
    }
    Descriptor desc;
    if ((selector & 4) || !GDTDescriptorTable::GetDescriptor(selector, desc))
        return CPU_PrepareException(EXCEPTION_GP, selector);
    // The mask ignores bit 3, so types 1 and 9 pass, the available 286 and 386 TSS. The busy types
    // 3 and 0Bh keep bit 1 and are refused, so a task already marked busy cannot be loaded again.
    if ((desc.Type() & 0x17) != 1) return CPU_PrepareException(EXCEPTION_GP, selector);
    if (!desc.Present()) return CPU_PrepareException(EXCEPTION_NP, selector);
    if (!cpu_tss.SetSelector(selector)) return CPU_PrepareException(EXCEPTION_GP, selector);
    // SetBusy changes the cached descriptor, and SaveSelector then copies it to the GDT, where a
    // second LTR of the same selector will find it busy.
    cpu_tss.SetBusy(true);
    cpu_tss.SaveSelector();
    return false;
}

uint32_t CPU_STR() { return cpu_tss.selector; }

void CPU_LGDT(uint32_t limit, uint32_t base) {
    cpu.gdt.gdt_limit = limit;
    cpu.gdt.gdt_base = base;
}

void CPU_LIDT(uint32_t limit, uint32_t base) {
    cpu.idt.limit = limit;
    cpu.idt.base = base;
}

uint32_t CPU_SGDT_base() { return cpu.gdt.gdt_base; }
uint32_t CPU_SGDT_limit() { return cpu.gdt.gdt_limit; }
uint32_t CPU_SIDT_base() { return cpu.idt.base; }
uint32_t CPU_SIDT_limit() { return cpu.idt.limit; }

// ---------------------------------------------------------------------------------------------
// Control, debug and test registers

static bool PrivilegedInPmode() { return cpu.pmode && cpu.cpl > 0; }

// The first switch into protected mode after "auto" core or cycles settings.
static void AutoDetermineOnProtectedMode() {
    // Bit 1 asks for automatic cycles and bit 0 for the automatic core. Clearing both cycle
    // counters ends the current slice, so the main loop takes over with the new setting.
    if (CPU_AutoDetermineMode & 2) {
        cpu_cycles.auto_adjust = true;
        CPU_CycleLeft = 0;
        CPU_Cycles = 0;
        cpu_cycles.old_max = cpu_cycles.max;
        GFX_SetTitle(cpu_cycles.percent, -1, false);
        if (!printed_cycles_auto_info) {
            printed_cycles_auto_info = true;
            LOG(Cpu, Debug,
                "Karvel has switched to max cycles, because of the setting: cycles=auto.\n"
                "If the game runs too fast, try a fixed cycles amount in Karvel's options.");
        }
    } else {
        GFX_SetTitle(-1, -1, false);
    }
#if KARVEL_DYNREC
    // Under core=auto the recompiler takes over at the first switch into protected mode; hosts
    // without it (all but 32-bit ARM) stay on the current core.
    if (CPU_AutoDetermineMode & 1) {
        CPU_Core_Dynrec_Cache_Init(true);
        cpudecoder = &CPU_Core_Dynrec_Run;
    }
#endif
    // Moves the two request bits out of the range CPU_SET_CRX tests with & 3: 3 becomes 12, so
    // later switches into protected mode don't come back here.
    CPU_AutoDetermineMode <<= 2;
}

void CPU_SET_CRX(uint32_t cr, uint32_t value) {
    switch (cr) {
    case 0: {
        // The FPU bit is forced on before the comparison, so a write differing only in that bit
        // counts as no change and leaves paging and the mode alone. Privilege is the business of
        // the callers, CPU_WRITE_CRX and CPU_LMSW.
        value |= CR0_FPUPRESENT;
        if (value == cpu.cr0) return;
        cpu.cr0 = value;
        if (value & CR0_PROTECTION) {
            cpu.pmode = true;
            PAGING_Enable((value & CR0_PAGING) != 0);
            if (CPU_AutoDetermineMode & 3) AutoDetermineOnProtectedMode();
        } else {
            cpu.pmode = false;
            // CR0 keeps the paging bit the guest wrote, but paging itself stays off until a later
            // write has PE set as well.
            if (value & CR0_PAGING) LOG(Cpu, Debug, "Paging requested without PE=1");
            PAGING_Enable(false);
        }
        break;
    }
    case 2:
        paging.cr2 = value;
        break;
    case 3:
        PAGING_SetDirBase(value);
        break;
    default:
        break;
    }
}

bool CPU_WRITE_CRX(uint32_t cr, uint32_t value) {
    if (PrivilegedInPmode()) return CPU_PrepareException(EXCEPTION_GP, 0);
    // The comparison relies on the architecture constants rising with the processor generation. A
    // CR4 write that passes is accepted and then dropped by CPU_SET_CRX, and CPU_READ_CRX gives 0
    // for CR4.
    if (cr == 1 || cr > 4 || (cr == 4 && CPU_ArchitectureType < CPU_ARCHTYPE_486OLDSLOW))
        return CPU_PrepareException(EXCEPTION_UD, 0);
    CPU_SET_CRX(cr, value);
    return false;
}

uint32_t CPU_GET_CRX(uint32_t cr) {
    switch (cr) {
    case 0:
        // Only the value read is adjusted, never cpu.cr0. Before the 486, bits 4 to 30 read as
        // ones, so 11h reads as 7FFFFFF1h. On a 486 only bits 0 to 5, 16, 18 and 29 to 31 show
        // through.
        if (CPU_ArchitectureType < CPU_ARCHTYPE_486OLDSLOW) return cpu.cr0 | 0x7FFFFFF0;
        if (CPU_ArchitectureType < CPU_ARCHTYPE_PENTIUMSLOW) return cpu.cr0 & 0xE005003F;
        return cpu.cr0;
    case 2:
        return paging.cr2;
    case 3:
        return PAGING_GetDirBase() & 0xFFFFF000;
    default:
        return 0;
    }
}

bool CPU_READ_CRX(uint32_t cr, uint32_t &retvalue) {
    if (PrivilegedInPmode()) return CPU_PrepareException(EXCEPTION_GP, 0);
    switch (cr) {
    case 0:
    case 2:
    case 3:
        retvalue = CPU_GET_CRX(cr);
        return false;
    case 4:
        retvalue = 0;
        return false;
    default:
        return CPU_PrepareException(EXCEPTION_UD, 0);
    }
}

bool CPU_WRITE_DRX(uint32_t dr, uint32_t value) {
    if (PrivilegedInPmode()) return CPU_PrepareException(EXCEPTION_GP, 0);
    switch (dr) {
    case 0:
    case 1:
    case 2:
    case 3:
        cpu.drx[dr] = value;
        break;
    case 4:
    case 6:
        // DR4 is an alias of DR6, and DR5 of DR7. Only bits 0 to 3 and 13 to 15 are taken from the
        // value; the rest read as fixed ones, except bit 12, which is zero. Writing 0 therefore
        // stores FFFF0FF0h.
        cpu.drx[6] = (value & 0xE00F) | 0xFFFF0FF0;
        break;
    case 5:
    case 7:
        cpu.drx[7] = value | 0x400;
        // Bits 12, 14 and 15 exist only from the Pentium on.
        if (CPU_ArchitectureType < CPU_ARCHTYPE_PENTIUMSLOW) cpu.drx[7] &= ~0xD000u;
        break;
    default:
        break;
    }
    return false;
}

bool CPU_READ_DRX(uint32_t dr, uint32_t &retvalue) {
    if (PrivilegedInPmode()) return CPU_PrepareException(EXCEPTION_GP, 0);
    switch (dr) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 6:
    case 7:
        retvalue = cpu.drx[dr];
        break;
    case 4:
        retvalue = cpu.drx[6];
        break;
    case 5:
        retvalue = cpu.drx[7];
        break;
    default:
        retvalue = 0;
        break;
    }
    return false;
}

bool CPU_WRITE_TRX(uint32_t tr, uint32_t value) {
    if (PrivilegedInPmode()) return CPU_PrepareException(EXCEPTION_GP, 0);
    if (tr != 6 && tr != 7) return CPU_PrepareException(EXCEPTION_UD, 0);
    cpu.trx[tr] = value;
    return false;
}

bool CPU_READ_TRX(uint32_t tr, uint32_t &retvalue) {
    if (PrivilegedInPmode()) return CPU_PrepareException(EXCEPTION_GP, 0);
    if (tr != 6 && tr != 7) return CPU_PrepareException(EXCEPTION_UD, 0);
    retvalue = cpu.trx[tr];
    return false;
}

uint32_t CPU_SMSW() { return cpu.cr0; }

bool CPU_LMSW(uint32_t word) {
    if (PrivilegedInPmode()) return CPU_PrepareException(EXCEPTION_GP, 0);
    // LMSW can set PE but never clear it.
    const uint32_t value = (cpu.cr0 & ~0xFu) | (word & 0xF) | (cpu.cr0 & CR0_PROTECTION);
    // Only the low four bits come from the operand, so the paging bit cannot change here. With CR0
    // at 11h and an operand of 0 the value is still 11h. Going through CPU_SET_CRX makes setting
    // PE perform the full mode switch.
    CPU_SET_CRX(0, value);
    return false;
}

// ---------------------------------------------------------------------------------------------
// ARPL, LAR, LSL, VERR, VERW

void CPU_ARPL(uint32_t &dest_sel, uint32_t src_sel) {
    // Pending lazy flags are settled first, so a later evaluation cannot overwrite the ZF set
    // below. As an example, destination 20h with source 1Bh becomes 23h and sets ZF; a destination
    // RPL already as high stays unchanged and clears it.
    FillFlags();
    if ((dest_sel & 3) < (src_sel & 3)) {
        dest_sel = (dest_sel & ~3u) | (src_sel & 3);
        SetZF(true);
    } else {
        SetZF(false);
    }
}

// Looks a selector up for the inspection instructions; false (ZF cleared) for a null selector or
// a failed lookup.
static bool InspectLookup(uint32_t selector, bool null_by_index, Descriptor &desc) {
    FillFlags();
    // LAR and LSL pass true, which makes selectors 0 to 3 null. VERR and VERW pass false, so only
    // 0 itself is null and 1 to 3 go on to the table lookup.
    const bool null_sel = null_by_index ? (selector & 0xFFFC) == 0 : (selector & 0xFFFF) == 0;
    if (null_sel || !GDTDescriptorTable::GetDescriptor(selector, desc)) {
        SetZF(false);
        return false;
    }
    return true;
}

static bool PrivilegeAllows(const Descriptor &desc, uint32_t selector) {
    return desc.DPL() >= cpu.cpl && desc.DPL() >= (selector & 3);
}

// Whether LAR (gates included) or LSL may read the descriptor: conforming code always, system
// descriptors and the other segments only when the privilege allows.
static bool InspectAllows(const Descriptor &desc, uint32_t selector, bool gates) {
    const uint32_t type = desc.Type();
    switch (type) {
    case DESC_CODE_C_NR_NA:
    case DESC_CODE_C_NR_A:
    case DESC_CODE_C_R_NA:
    case DESC_CODE_C_R_A:
        return true;
    case DESC_286_CALL_GATE:
    case DESC_TASK_GATE:
    case DESC_386_CALL_GATE:
        // LAR may report a gate's access rights, but a gate has no segment limit, so LSL must fail
        // on it.
        return gates && PrivilegeAllows(desc, selector);
    case DESC_286_TSS_A:
    case DESC_LDT:
    case DESC_286_TSS_B:
    case DESC_386_TSS_A:
    case DESC_386_TSS_B:
        return PrivilegeAllows(desc, selector);
    default:
        // The range covers data segments and non-conforming code. Types outside it that have no
        // case above, such as interrupt and trap gates, are refused at any privilege.
        return type >= DESC_DATA_EU_RO_NA && type <= DESC_CODE_N_R_A && PrivilegeAllows(desc, selector);
    }
}

void CPU_LAR(uint32_t selector, uint32_t &ar) {
    Descriptor desc;
    if (!InspectLookup(selector, true, desc)) return;
    if (!InspectAllows(desc, selector, true)) {
        SetZF(false);
        return;
    }
    // Keeps bits 8 to 23 of the high dword, which hold the access byte and the flags, and drops
    // the base bits on either side. On failure ar is left untouched and only ZF tells.
    ar = desc.hi & 0x00FFFF00;
    SetZF(true);
}

void CPU_LSL(uint32_t selector, uint32_t &limit) {
    Descriptor desc;
    if (!InspectLookup(selector, true, desc)) return;
    if (!InspectAllows(desc, selector, false)) {
        SetZF(false);
        return;
    }
    limit = desc.GetLimit();
    SetZF(true);
}

void CPU_VERR(uint32_t selector) {
    Descriptor desc;
    if (!InspectLookup(selector, false, desc)) return;
    const uint32_t type = desc.Type();
    bool ok;
    // Readable conforming code passes at any privilege. Data and readable non-conforming code also
    // need the privilege test, and execute-only code and system descriptors fail.
    if (type == DESC_CODE_C_R_NA || type == DESC_CODE_C_R_A)
        ok = true;
    else if ((type >= DESC_DATA_EU_RO_NA && type <= DESC_DATA_ED_RW_A) || type == DESC_CODE_N_R_NA ||
             type == DESC_CODE_N_R_A)
        ok = PrivilegeAllows(desc, selector);
    else
        ok = false;
    SetZF(ok);
}

void CPU_VERW(uint32_t selector) {
    Descriptor desc;
    if (!InspectLookup(selector, false, desc)) return;
    SetZF(desc.IsWritableData() && PrivilegeAllows(desc, selector));
}

// ---------------------------------------------------------------------------------------------
// CPUID, HLT, ENTER

bool CPU_CPUID() {
    // On older processor types this returns false with no register changed, so the caller can tell
    // that the instruction does not exist.
    if (CPU_ArchitectureType < CPU_ARCHTYPE_486NEWSLOW) return false;
    switch (reg_eax) {
    case 0:
        reg_eax = 1;
        reg_ebx = kCpuidVendorEbx;
        reg_edx = kCpuidVendorEdx;
        reg_ecx = kCpuidVendorEcx;
        break;
    case 1:
        if (CPU_ArchitectureType == CPU_ARCHTYPE_PENTIUMSLOW) {
            // The signature reads as family, model and stepping, one hex digit each: 513h is
            // family 5, model 1, stepping 3, and 402h is family 4, model 0, stepping 2.
            reg_eax = 0x513;
            reg_edx = 0x11;  // FPU, time-stamp counter
        } else {
            reg_eax = 0x402;
            reg_edx = 0x1;  // FPU
        }
        reg_ebx = 0;
        reg_ecx = 0;
        break;
    default:
        reg_eax = 0;
        reg_ebx = 0;
        reg_ecx = 0;
        reg_edx = 0;
        break;
    }
    return true;
}

void CPU_HLT(uint32_t oldeip) {
    CPU_UnparkCycles();
    reg_eip = oldeip;
    // The unused cycles are credited to CPU_IODelayRemoved before being cleared; in the other
    // order the credit would be 0. Saving CS:EIP and the old decoder lets HLT_Decode notice when
    // execution has moved and hand control back.
    CPU_IODelayRemoved += CPU_Cycles;
    CPU_Cycles = 0;
    cpu.hlt.cs = SegValue(cs);
    cpu.hlt.eip = reg_eip;
    cpu.hlt.old_decoder = cpudecoder;
    cpudecoder = &HLT_Decode;
}

int32_t HLT_Decode() {
    if (cpu.hlt.cs == SegValue(cs) && cpu.hlt.eip == reg_eip) {
        CPU_IODelayRemoved += CPU_Cycles;
        CPU_Cycles = 0;
    } else {
        // An interrupt moved CS:EIP: the next slice runs its handler under the old core.
        cpudecoder = cpu.hlt.old_decoder;
    }
    return 0;
}

// A processor that shut down runs nothing until the reset takes it.
static int32_t Shutdown_Decode() {
    CPU_IODelayRemoved += CPU_Cycles;
    CPU_Cycles = 0;
    return 0;
}

void CPU_Shutdown() {
    CPU_UnparkCycles();
    // The count can already be below zero when a slice overruns, and a negative value must not
    // reduce the credit.
    CPU_IODelayRemoved += CPU_Cycles > 0 ? CPU_Cycles : 0;
    CPU_Cycles = 0;
    cpudecoder = Shutdown_Decode;
    KARVEL_RequestReset();
}

// The installed decoder is itself the shutdown state, so replacing cpudecoder ends it.
bool CPU_ShutDownNow() { return cpudecoder == Shutdown_Decode; }

int32_t CPU_FaultCoreStep(const char *what) {
    CPU_UnparkCycles();
    // The rest of the slice is parked in CPU_CycleLeft so the full core gets a budget of just one
    // cycle. With 500 cycles and 1000 left, the step runs with 1 and 1500 is kept. CPU_Cycles is 0
    // on return, with any remainder added back. A negative result is treated as fatal.
    CPU_CycleLeft += CPU_Cycles;
    CPU_Cycles = 1;
    const int32_t ret = CPU_Core_Full_Run();
    CPU_CycleLeft += CPU_Cycles;
    CPU_Cycles = 0;
    if (ret < 0) E_Exit("Got a karvel close machine in %s core?", what);
    return ret;
}

// ENTER at operand size T (uint16_t or uint32_t): pushes BP, copies level-1 outer frame pointers,
// pushes the new frame pointer and reserves bytes of locals.
template <typename T>
static void EnterFrame(uint32_t bytes, uint32_t level) {
    constexpr uint32_t size = sizeof(T);
    const uint32_t mask = cpu.stack.mask;
    const uint32_t ss_base = SegPhys(ss);
    // Pushes move a local index, not ESP, so a fault partway through leaves both ESP and EBP as
    // they were and ENTER can restart from the beginning. The index is masked at each access,
    // which makes it wrap within a 16-bit stack.
    const auto push = [&](uint32_t &index, uint32_t val) {
        index -= size;
        if constexpr (size == 2)
            mem_writew(ss_base + (index & mask), static_cast<uint16_t>(val));
        else
            mem_writed(ss_base + (index & mask), val);
    };
    uint32_t sp_index = reg_esp & mask;
    uint32_t bp_index = reg_ebp & mask;
    push(sp_index, reg_ebp);
    // The frame pointer is ESP after that push: on a 16-bit stack only SP moved. EBP takes
    // it last, so that a later push that faults leaves EBP for the restart.
    const uint32_t frame =
        size == 2 ? (reg_ebp & ~0xFFFFu) | (sp_index & 0xFFFF) : (reg_esp & cpu.stack.notmask) | (sp_index & mask);
    // Level 1 pushes only the new frame pointer; level 3 first copies two outer pointers found
    // below the old BP. On a 16-bit stack with SP 100h, level 2 and 10h bytes, the pushes land at
    // FEh, FCh and FAh, BP becomes FEh and SP ends at EAh.
    if (level) {
        for (uint32_t i = 1; i < level; i++) {
            bp_index -= size;
            const PhysPt outer = ss_base + (bp_index & mask);
            if constexpr (size == 2)
                push(sp_index, mem_readw(outer));
            else
                push(sp_index, mem_readd(outer));
        }
        push(sp_index, frame);
    }
    reg_ebp = frame;
    sp_index -= bytes;
    reg_esp = (reg_esp & cpu.stack.notmask) | (sp_index & mask);
}

void CPU_ENTER(bool use32, uint32_t bytes, uint32_t level) {
    // The nesting level counts modulo 32, so 33 acts as 1 and the copy loop runs at most 30 times.
    level &= 0x1F;
    if (use32)
        EnterFrame<uint32_t>(bytes, level);
    else
        EnterFrame<uint16_t>(bytes, level);
}
