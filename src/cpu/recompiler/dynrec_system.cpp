// Segment loads and port I/O of translated code, through the CPU and port services the normal
// core uses.
#include "cpu/recompiler/dynrec_system.h"

#include "cpu/cpu.h"
#include "cpu/lazyflags.h"
#include "cpu/recompiler/dynrec_fpu.h"
#include "cpu/regs.h"
#include "hardware/inout.h"
#include "hardware/memory.h"

namespace {

bool Ready(uint32_t addr, uint32_t size) { return dynrec_access_ready(addr, size, false); }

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
    if (!Ready(addr, sizeof(T) + 2)) return true;
    const uint32_t sel = mem_readw(addr + sizeof(T));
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

}  // namespace

bool dynrec_write_cr(uint32_t cr, uint32_t value) {
    if (cr == 0 && FirstSwitch(value)) return true;
    return CPU_WRITE_CRX(cr, value);
}

bool dynrec_lmsw(uint32_t word) {
    if (FirstSwitch(word)) return true;
    return CPU_LMSW(word & 0xFFFF);
}

bool dynrec_read_cr(uint32_t cr, uint32_t reg) {
    uint32_t value;
    if (CPU_READ_CRX(cr, value)) return true;
    cpu_regs.regs[reg & 7].dword = value;
    return false;
}

bool dynrec_load_table(uint32_t table_use32, uint32_t addr) {
    if ((cpu.pmode && cpu.cpl > 0) || !Ready(addr, 6)) return true;
    const uint32_t limit = mem_readw(addr);
    uint32_t base = mem_readd(addr + 2);
    if (!(table_use32 & 2)) base &= 0x00FFFFFF;
    if (table_use32 & 1)
        CPU_LIDT(limit, base);
    else
        CPU_LGDT(limit, base);
    return false;
}

bool dynrec_in_byte(uint32_t port, uint32_t charged) { return PortIo<uint8_t, false>(port, charged); }
bool dynrec_in_word(uint32_t port, uint32_t charged) { return PortIo<uint16_t, false>(port, charged); }
bool dynrec_in_dword(uint32_t port, uint32_t charged) { return PortIo<uint32_t, false>(port, charged); }
bool dynrec_out_byte(uint32_t port, uint32_t charged) { return PortIo<uint8_t, true>(port, charged); }
bool dynrec_out_word(uint32_t port, uint32_t charged) { return PortIo<uint16_t, true>(port, charged); }
bool dynrec_out_dword(uint32_t port, uint32_t charged) { return PortIo<uint32_t, true>(port, charged); }
