// A minimal machine for the processor-operation tests: RAM, paging off, a processor reset to
// real mode, and helpers that build descriptor tables in guest memory.
#pragma once

#include <cstdint>
#include <string>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "cpu/cores.h"
#include "cpu/cpu.h"
#include "cpu/lazyflags.h"
#include "cpu/paging.h"
#include "hardware/inout.h"
#include "hardware/pic.h"
#include "hardware/memory.h"

namespace pmtest {

// Fixed guest layout used by every test.
constexpr uint32_t kGdtBase = 0x10000;
constexpr uint32_t kGdtEntries = 64;
constexpr uint32_t kLdtBase = 0x11000;
constexpr uint32_t kIdtBase = 0x12000;
constexpr uint32_t kTssBase = 0x13000;   // the running task
constexpr uint32_t kTss2Base = 0x13200;  // a second task

inline void SetUpMachineOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    IO_Setup();
    PAGING_Setup();
    MEM_Setup(4);
}

// Clears RAM and resets the processor to real mode on the given CPU type.
inline void ResetMachine(uint32_t arch = CPU_ARCHTYPE_AUTO) {
    SetUpMachineOnce();
    PAGING_Setup();
    CPU_ArchitectureType = arch;
    cpudecoder = CPU_Core_Normal_Run;  // not the shutdown an earlier test may have left
    CPU_extflags_toggle = arch < 64 ? 0 : (arch < 69 ? 0x40000 : 0x240000);
    reg_flags = 2;
    CPU_ResetProcessorState();
    DestroyConditionFlags();
    cpu.gdt = GDTDescriptorTableState{};
    cpu_tss = TaskStateSegment();
    cpu.exception.which = 0;
    cpu.exception.error = 0;
    for (uint32_t a = 0; a < 0x100000; a += 4) mem_writed(a, 0);
}

inline Descriptor Seg(uint32_t base, uint32_t limit, uint32_t type, uint32_t dpl, bool big = true,
                      bool present = true, bool gran = false) {
    Descriptor d;
    d.lo = (limit & 0xFFFF) | ((base & 0xFFFF) << 16);
    d.hi = ((base >> 16) & 0xFF) | (base & 0xFF000000) | (limit & 0xF0000) | ((type & 0x1F) << 8) |
           ((dpl & 3) << 13) | (present ? 0x8000 : 0) | (big ? 0x400000 : 0) | (gran ? 0x800000 : 0);
    return d;
}

inline Descriptor Gate(uint32_t selector, uint32_t offset, uint32_t type, uint32_t dpl, uint32_t params = 0,
                       bool present = true) {
    Descriptor d;
    d.lo = (offset & 0xFFFF) | ((selector & 0xFFFF) << 16);
    d.hi = (offset & 0xFFFF0000) | (params & 0x1F) | ((type & 0x1F) << 8) | ((dpl & 3) << 13) |
           (present ? 0x8000 : 0);
    return d;
}

inline void PutGdt(uint32_t index, const Descriptor &d) {
    mem_writed(kGdtBase + index * 8, d.lo);
    mem_writed(kGdtBase + index * 8 + 4, d.hi);
}
inline void PutLdt(uint32_t index, const Descriptor &d) {
    mem_writed(kLdtBase + index * 8, d.lo);
    mem_writed(kLdtBase + index * 8 + 4, d.hi);
}
inline void PutIdt(uint32_t vector, const Descriptor &d) {
    mem_writed(kIdtBase + vector * 8, d.lo);
    mem_writed(kIdtBase + vector * 8 + 4, d.hi);
}
inline Descriptor GetGdt(uint32_t index) {
    Descriptor d;
    d.lo = mem_readd(kGdtBase + index * 8);
    d.hi = mem_readd(kGdtBase + index * 8 + 4);
    return d;
}

// Standard selectors of the test GDT.
enum : uint32_t {
    SEL_CODE0 = 0x08,   // 32-bit code, DPL 0
    SEL_DATA0 = 0x10,   // 32-bit writable data, DPL 0
    SEL_CODE3 = 0x18,   // 32-bit code, DPL 3
    SEL_DATA3 = 0x20,   // 32-bit writable data, DPL 3
    SEL_TSS = 0x28,     // 32-bit TSS of the running task
    SEL_CODE16 = 0x30,  // 16-bit code, DPL 0
    SEL_DATA16 = 0x38,  // 16-bit data, DPL 0
    SEL_LDT = 0x40,
    SEL_TSS2 = 0x48,
    SEL_FREE = 0x50,  // first index a test may fill itself
};

// Flat protected mode at the given CPL: standard GDT, IDT and a loaded TSS whose ring-0 stack is
// SS0:ESP0 = SEL_DATA0:0x9000.
inline void EnterProtectedMode(uint32_t cpl = 0) {
    PutGdt(1, Seg(0, 0xFFFFF, DESC_CODE_N_R_A, 0, true, true, true));
    PutGdt(2, Seg(0, 0xFFFFF, DESC_DATA_EU_RW_A, 0, true, true, true));
    PutGdt(3, Seg(0, 0xFFFFF, DESC_CODE_N_R_A, 3, true, true, true));
    PutGdt(4, Seg(0, 0xFFFFF, DESC_DATA_EU_RW_A, 3, true, true, true));
    PutGdt(5, Seg(kTssBase, 0x67, DESC_386_TSS_A, 0, false));
    PutGdt(6, Seg(0, 0xFFFF, DESC_CODE_N_R_A, 0, false));
    PutGdt(7, Seg(0, 0xFFFF, DESC_DATA_EU_RW_A, 0, false));
    PutGdt(8, Seg(kLdtBase, 0xFF, DESC_LDT, 0, false));
    PutGdt(9, Seg(kTss2Base, 0x67, DESC_386_TSS_A, 0, false));
    CPU_LGDT(kGdtEntries * 8 - 1, kGdtBase);
    CPU_LIDT(256 * 8 - 1, kIdtBase);
    mem_writed(kTssBase + 4, 0x9000);      // ESP0
    mem_writed(kTssBase + 8, SEL_DATA0);   // SS0
    mem_writew(kTssBase + 0x66, 0x68);     // I/O bitmap right after the TSS (limit 0x67: none)
    CPU_SET_CRX(0, cpu.cr0 | CR0_PROTECTION);
    cpu.cpl = 0;
    CPU_LTR(SEL_TSS);
    CPU_LLDT(SEL_LDT);
    const uint32_t code = cpl == 3 ? (SEL_CODE3 | 3) : SEL_CODE0;
    const uint32_t data = cpl == 3 ? (SEL_DATA3 | 3) : SEL_DATA0;
    cpu.cpl = cpl;
    Segs.val[cs] = static_cast<uint16_t>(code);
    Segs.phys[cs] = 0;
    cpu.code.big = true;
    CPU_SetSegGeneral(ss, data);
    CPU_SetSegGeneral(ds, data);
    CPU_SetSegGeneral(es, data);
    reg_esp = cpl == 3 ? 0x7000 : 0x9000;
}

// The stack and code of virtual-8086 mode, once VM and the segment registers are set: 16-bit,
// with SP at 1000h.
inline void UseV86StackAndCode() {
    cpu.stack.mask = 0xFFFF;
    cpu_hot.stack_mask = 0xFFFF;
    cpu.stack.notmask = 0xFFFF0000;
    cpu.stack.big = false;
    cpu.code.big = false;
    reg_esp = 0x1000;
}

// Real mode for instruction tests: code at 2000:0000, DS = ES = 3000, SS:SP = 4000:1000, and
// every vector v at its own HLT at 5000:v, so the vector an exception took shows in CS:IP.
constexpr uint16_t kRealCodeSeg = 0x2000;
constexpr uint16_t kRealDataSeg = 0x3000;
constexpr uint16_t kRealStackSeg = 0x4000;
constexpr uint16_t kRealHandlerSeg = 0x5000;

inline void EnterRealModeRig(uint32_t arch) {
    ResetMachine(arch);
    SegSet16(cs, kRealCodeSeg);
    SegSet16(ds, kRealDataSeg);
    SegSet16(es, kRealDataSeg);
    SegSet16(ss, kRealStackSeg);
    reg_esp = 0x1000;
    reg_eip = 0;
    for (uint32_t v = 0; v < 256; v++) {
        real_writew(0, static_cast<uint16_t>(v * 4), static_cast<uint16_t>(v));
        real_writew(0, static_cast<uint16_t>(v * 4 + 2), kRealHandlerSeg);
        real_writeb(kRealHandlerSeg, static_cast<uint16_t>(v), 0xF4);
    }
}

// The rig with a core installed and no interrupt request pending.
inline void EnterRealModeRig(uint32_t arch, CPU_Decoder core) {
    EnterRealModeRig(arch);
    cpudecoder = core;
    PIC_IRQCheck = 0;
}

// Places code in the rig's code segment and points IP at it.
inline void LoadRealCode(const std::vector<uint8_t> &code, uint16_t at = 0) {
    for (size_t i = 0; i < code.size(); i++) real_writeb(kRealCodeSeg, static_cast<uint16_t>(at + i), code[i]);
    reg_eip = at;
}

// A qword of guest memory, low dword first.
inline void PutQword(uint32_t addr, uint64_t v) {
    mem_writed(addr, static_cast<uint32_t>(v));
    mem_writed(addr + 4, static_cast<uint32_t>(v >> 32));
}
inline uint64_t GetQword(uint32_t addr) {
    return static_cast<uint64_t>(mem_readd(addr)) | (static_cast<uint64_t>(mem_readd(addr + 4)) << 32);
}

// The vector an exception or interrupt went to, and the IP it pushed.
inline bool EnteredRealVector(uint32_t v) { return SegValue(cs) == kRealHandlerSeg && reg_eip == v; }
inline uint16_t PushedRealIP() { return real_readw(kRealStackSeg, reg_sp); }

// One instruction-sequence case: code to load, the slice it runs in, and what it must leave.
struct CodeCase {
    const char *name;
    std::vector<uint8_t> code;
    int32_t cycles;
    std::function<void()> setup;
    std::function<void()> check;
};

// Runs each case on a fresh rig: reset, load, the case's own set-up, one slice, its check.
template <class Reset, class Load, class Run>
void RunCodeCases(const std::vector<CodeCase> &cases, Reset reset, Load load, Run run) {
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        load(c.code);
        if (c.setup) c.setup();
        run(c.cycles);
        c.check();
    }
}

}  // namespace pmtest
