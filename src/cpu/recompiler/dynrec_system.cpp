// Segment loads and port I/O of translated code, through the CPU and port services the normal
// core uses.
#include "cpu/recompiler/dynrec_system.h"

#include "cpu/cpu.h"
#include "cpu/recompiler/dynrec_helpers.h"
#include "cpu/lazyflags.h"
#include "cpu/paging.h"
#include "cpu/recompiler/dynrec_fpu.h"
#include "cpu/regs.h"
#include "hardware/inout.h"
#include "hardware/memory.h"

namespace {

// A read inside one page that the buffer maps directly needs nothing (a descriptor in the GDT).
bool Ready(uint32_t addr, uint32_t size) {
    if ((addr & MEM_PAGE_MASK) <= MEM_PAGESIZE - size && paging.tlb.read[addr >> MEM_PAGE_SHIFT]) return true;
    return dynrec_access_ready(addr, size, false);
}

// A protected-mode load of a non-null selector reads its descriptor.
bool DescriptorReady(uint32_t value) {
    if (!cpu.pmode || (reg_flags & FLAG_VM) || !(value & 0xFFFC)) return true;
    const uint32_t index = value & 0xFFF8;
    const bool local = (value & 4) != 0;
    const uint32_t base = local ? cpu.gdt.ldt_base : cpu.gdt.gdt_base;
    const uint32_t limit = local ? cpu.gdt.ldt_limit : cpu.gdt.gdt_limit;
    return index >= limit || Ready(base + index, 8);
}

void CountSsLoad(uint32_t seg) {
    if (seg == ss) CPU_Cycles++;
}

template <class T> bool LoadFar(uint32_t seg, uint32_t addr, uint32_t reg) {
    seg &= 7;
    const uint32_t sel_at = dynrec_further(addr, reg, sizeof(T));
    if (!Ready(addr, sizeof(T)) || !Ready(sel_at, 2)) return true;
    const uint32_t sel = mem_readw(sel_at);
    if (!DescriptorReady(sel)) return true;
    const T offset = static_cast<T>(sizeof(T) == 2 ? mem_readw(addr) : mem_readd(addr));
    if (CPU_SetSegGeneral(static_cast<SegNames>(seg), sel)) return true;
    if (sizeof(T) == 2)
        cpu_regs.regs[reg & 7].word = static_cast<uint16_t>(offset);
    else
        cpu_regs.regs[reg & 7].dword = offset;
    return false;
}

// The permission check reads the task's I/O bitmap when IOPL does not allow the access.
bool BitmapReady(uint32_t port) {
    if (!cpu.pmode || (!(reg_flags & FLAG_VM) && ((reg_flags & FLAG_IOPL) >> 12) >= cpu.cpl)) return true;
    if (!cpu_tss.valid || !cpu_tss.is386) return true;
    if (!Ready(cpu_tss.base + 0x66, 2)) return false;
    const uint32_t ofs = mem_readw(cpu_tss.base + 0x66);
    return ofs > cpu_tss.limit || Ready(cpu_tss.base + ofs + port / 8, 2);
}

// The port handlers run with the slice as the normal core has it during this instruction.
template <class T, bool Out> bool PortIo(uint32_t port, uint32_t charged) {
    port &= 0xFFFF;
    if (!BitmapReady(port) || CPU_IO_Exception(port, sizeof(T))) return true;
    CPU_Cycles -= static_cast<int32_t>(charged);
    if (Out) {
        if (sizeof(T) == 1)
            IO_WriteB(port, reg_al);
        else if (sizeof(T) == 2)
            IO_WriteW(port, reg_ax);
        else
            IO_WriteD(port, reg_eax);
    } else {
        if (sizeof(T) == 1)
            reg_al = IO_ReadB(port);
        else if (sizeof(T) == 2)
            reg_ax = IO_ReadW(port);
        else
            reg_eax = IO_ReadD(port);
    }
    CPU_Cycles += static_cast<int32_t>(charged);
    return false;
}

}  // namespace

bool dynrec_pop_seg(uint32_t seg, uint32_t use32) {
    seg &= 7;
    const uint32_t at = SegPhys(ss) + (reg_esp & cpu.stack.mask);
    if (!Ready(at, 2) || !DescriptorReady(mem_readw(at))) return true;
    if (CPU_PopSeg(static_cast<SegNames>(seg), use32 & 1)) return true;
    CountSsLoad(seg);
    return false;
}

bool dynrec_set_seg(uint32_t seg, uint32_t value) {
    seg &= 7;
    value &= 0xFFFF;
    if (!DescriptorReady(value) || CPU_SetSegGeneral(static_cast<SegNames>(seg), value)) return true;
    CountSsLoad(seg);
    return false;
}

bool dynrec_load_far_word(uint32_t seg, uint32_t addr, uint32_t reg) { return LoadFar<uint16_t>(seg, addr, reg); }
bool dynrec_load_far_dword(uint32_t seg, uint32_t addr, uint32_t reg) { return LoadFar<uint32_t>(seg, addr, reg); }

namespace {

// The first switch into protected mode under "auto" settings changes the core or the cycles.
bool FirstSwitch(uint32_t cr0) { return (CPU_AutoDetermineMode & 3) && (cr0 & CR0_PROTECTION) && !cpu.pmode; }

bool PrivilegedNotRing0() { return cpu.pmode && cpu.cpl > 0; }
bool RealOrV86() { return !cpu.pmode || (reg_flags & FLAG_VM); }

// A write that leaves the mode and paging as they were lets the block go on. With paging on, a
// CR3 load (even of the same directory: that is how a guest makes changed tables count) may
// map the code that follows elsewhere.
template <class F> uint32_t ControlWrite(F write, bool reloads_tables) {
    const bool pmode = cpu.pmode;
    const bool paged = PAGING_Enabled();
    if (write()) return kDynSysRefused;
    if (cpu.pmode != pmode || PAGING_Enabled() != paged || (reloads_tables && paged)) return kDynSysEnds;
    return 0;
}

uint32_t Lmsw(uint32_t word) {
    if (FirstSwitch(word)) return kDynSysRefused;
    return ControlWrite([word]() { return CPU_LMSW(word & 0xFFFF); }, false);
}

// The descriptor slot of a selector is at hand (one past the table's limit reads nothing).
bool SlotReady(uint32_t value, bool write) {
    const uint32_t index = value & 0xFFF8;
    const bool local = (value & 4) != 0;
    const uint32_t base = local ? cpu.gdt.ldt_base : cpu.gdt.gdt_base;
    const uint32_t limit = local ? cpu.gdt.ldt_limit : cpu.gdt.gdt_limit;
    return index >= limit || dynrec_access_ready(base + index, 8, write);
}

// The selector operand of group 6 and LAR/LSL; false when its page is not at hand.
bool SelectorOperand(uint32_t op, uint32_t addr, uint32_t &sel) {
    if (op & 8) {
        if (!Ready(addr, 2)) return false;
        sel = mem_readw(addr);
    } else {
        sel = cpu_regs.regs[(op >> 8) & 7].word;
    }
    return true;
}

}  // namespace

uint32_t dynrec_write_cr(uint32_t cr, uint32_t value) {
    if (cr == 0 && FirstSwitch(value)) return kDynSysRefused;
    return ControlWrite([cr, value]() { return CPU_WRITE_CRX(cr, value); }, cr == 3);
}

uint32_t dynrec_lmsw(uint32_t word) { return Lmsw(word); }

uint32_t dynrec_lmsw_mem(uint32_t addr) {
    if (!Ready(addr, 2)) return kDynSysRefused;
    return Lmsw(mem_readw(addr));
}

uint32_t dynrec_invlpg() {
    if (PrivilegedNotRing0()) return kDynSysRefused;
    return ControlWrite([]() {
        PAGING_GuestInvalidate();
        return false;
    }, true);
}

bool dynrec_read_cr(uint32_t cr, uint32_t reg) {
    uint32_t value;
    if (CPU_READ_CRX(cr, value)) return true;
    cpu_regs.regs[reg & 7].dword = value;
    return false;
}

bool dynrec_write_dr(uint32_t dr, uint32_t value) { return CPU_WRITE_DRX(dr & 7, value); }

bool dynrec_read_dr(uint32_t dr, uint32_t reg) {
    uint32_t value;
    if (CPU_READ_DRX(dr & 7, value)) return true;
    cpu_regs.regs[reg & 7].dword = value;
    return false;
}

bool dynrec_clts() {
    if (PrivilegedNotRing0()) return true;
    cpu.cr0 &= ~CR0_TASKSWITCH;
    return false;
}

bool dynrec_load_table(uint32_t table_use32, uint32_t addr) {
    if (PrivilegedNotRing0() || !Ready(addr, 6)) return true;
    const uint32_t limit = mem_readw(addr);
    uint32_t base = mem_readd(addr + 2);
    if (!(table_use32 & 2)) base &= 0x00FFFFFF;
    if (table_use32 & 1)
        CPU_LIDT(limit, base);
    else
        CPU_LGDT(limit, base);
    return false;
}

bool dynrec_store_table(uint32_t table, uint32_t addr) {
    if (!dynrec_access_ready(addr, 6, true)) return true;
    const bool idt = (table & 1) != 0;
    mem_writew(addr, static_cast<uint16_t>(idt ? CPU_SIDT_limit() : CPU_SGDT_limit()));
    mem_writed(addr + 2, idt ? CPU_SIDT_base() : CPU_SGDT_base());
    return false;
}

bool dynrec_smsw(uint32_t where, uint32_t addr) {
    const uint32_t msw = CPU_SMSW();
    if (where & 8) {
        if (!dynrec_access_ready(addr, 2, true)) return true;
        mem_writew(addr, static_cast<uint16_t>(msw));
    } else if (where & 16) {
        cpu_regs.regs[where & 7].dword = msw;
    } else {
        cpu_regs.regs[where & 7].word = static_cast<uint16_t>(msw);
    }
    return false;
}

bool dynrec_group6(uint32_t op, uint32_t addr) {
    if (RealOrV86()) return true;
    const uint32_t which = op & 7;
    if (which <= 1) {
        const uint16_t v = static_cast<uint16_t>(which == 0 ? CPU_SLDT() : CPU_STR());
        if (op & 8) {
            if (!dynrec_access_ready(addr, 2, true)) return true;
            mem_writew(addr, v);
        } else {
            cpu_regs.regs[(op >> 8) & 7].word = v;  // the high word stays in both operand sizes
        }
        return false;
    }
    uint32_t sel;
    if (!SelectorOperand(op, addr, sel)) return true;
    switch (which) {
        case 2:
            if (cpu.cpl > 0 || !SlotReady(sel, false)) return true;
            return CPU_LLDT(sel);
        case 3:
            // LTR marks the task's descriptor busy.
            if (cpu.cpl > 0 || ((sel & 0xFFFC) && !(sel & 4) && !SlotReady(sel, true))) return true;
            return CPU_LTR(sel);
        case 4:
        case 5:
            if (!SlotReady(sel, false)) return true;
            if (which == 4)
                CPU_VERR(sel);
            else
                CPU_VERW(sel);
            return false;
        default:
            return true;
    }
}

bool dynrec_lar_lsl(uint32_t op, uint32_t addr) {
    uint32_t sel;
    if (RealOrV86() || !SelectorOperand(op, addr, sel) || !SlotReady(sel, false)) return true;
    auto &dst = cpu_regs.regs[(op >> 4) & 7];
    uint32_t v = (op & 2) ? dst.dword : dst.word;
    if (op & 1)
        CPU_LSL(sel, v);
    else
        CPU_LAR(sel, v);
    if (op & 2)
        dst.dword = v;
    else
        dst.word = static_cast<uint16_t>(v);
    return false;
}

bool dynrec_in_byte(uint32_t port, uint32_t charged) { return PortIo<uint8_t, false>(port, charged); }
bool dynrec_in_word(uint32_t port, uint32_t charged) { return PortIo<uint16_t, false>(port, charged); }
bool dynrec_in_dword(uint32_t port, uint32_t charged) { return PortIo<uint32_t, false>(port, charged); }
bool dynrec_out_byte(uint32_t port, uint32_t charged) { return PortIo<uint8_t, true>(port, charged); }
bool dynrec_out_word(uint32_t port, uint32_t charged) { return PortIo<uint16_t, true>(port, charged); }
bool dynrec_out_dword(uint32_t port, uint32_t charged) { return PortIo<uint32_t, true>(port, charged); }
