// Small real-mode programs run to their HLT on one core, and the state they leave, for comparing
// the recompiler with the normal core.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpu/cores.h"
#if KARVEL_DYNREC
#include "cpu/recompiler/code_page.h"
#include "cpu/recompiler/dynrec.h"
#endif
#include "hardware/pic.h"
#include "test_pmode_machine.h"

namespace dynrig {

constexpr uint16_t kCodeSeg = 0x2000;
constexpr uint32_t kCode = kCodeSeg << 4;

struct Final {
    uint32_t regs[8];
    uint32_t eip, flags;
    int32_t cycles;
    int calls;
    std::vector<uint8_t> memory;
};

// A row of a table of programs.
struct Program {
    const char *name;
    std::vector<uint8_t> code;
};

// Runs the core from the CS:EIP set up to its HLT in slices of `slice` cycles and takes the
// state it leaves, memory read back at kCode.
inline Final RunToHlt(CPU_Decoder core, int32_t slice) {
    PIC_IRQCheck = 0;
    cpudecoder = core;
    Final f{};
    CPU_Cycles = 0;
    for (f.calls = 0; f.calls < 600 && cpudecoder != HLT_Decode; f.calls++) {
        if (CPU_Cycles <= 0) CPU_Cycles = slice;
        cpudecoder();
    }
    FillFlags();
    for (int r = 0; r < 8; r++) f.regs[r] = cpu_regs.regs[r].dword;
    f.eip = reg_eip;
    f.flags = reg_flags;
    f.cycles = CPU_Cycles;
    f.memory.resize(0x1000);
    for (uint32_t a = 0; a < 0x1000; a++) f.memory[a] = mem_readb(kCode + a);
    cpudecoder = CPU_Core_Normal_Run;
    return f;
}

#if KARVEL_DYNREC
// An empty cache: no blocks, and no rewrite counts that earlier code at the same place left
// (which would hand its bytes to the interpreter).
inline void FreshCache() {
    CPU_Core_Dynrec_Cache_Close();
    CPU_Core_Dynrec_Cache_Init(true);
}
#endif

// A fresh machine; for the dynamic core with an empty cache.
inline void FreshMachine(CPU_Decoder core) {
    pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
#if KARVEL_DYNREC
    if (core == CPU_Core_Dynrec_Run) FreshCache();
#else
    (void)core;
#endif
}

inline void LoadCode(const std::vector<uint8_t> &code) {
    for (size_t i = 0; i < code.size(); i++) mem_writeb(kCode + static_cast<uint32_t>(i), code[i]);
}

// Runs code at 2000:0000 (DS = ES = SS = CS) to its HLT in slices of `slice` cycles.
inline Final RunCode(CPU_Decoder core, const std::vector<uint8_t> &code, int32_t slice = 1000, bool reset = true) {
    if (reset) FreshMachine(core);
    LoadCode(code);
    SegSet16(cs, kCodeSeg);
    SegSet16(ds, kCodeSeg);
    SegSet16(es, kCodeSeg);
    SegSet16(ss, kCodeSeg);
    reg_esp = 0xFFF0;
    reg_eip = 0;
    return RunToHlt(core, slice);
}

// Runs 32-bit code at linear kCode in flat protected mode at CPL 0 (paging as the caller set it
// up, or off) to its HLT; memory is read back at kCode as by RunCode.
inline Final RunCode32(CPU_Decoder core, const std::vector<uint8_t> &code, int32_t slice = 1000,
                       void (*setup)() = nullptr) {
    FreshMachine(core);
    LoadCode(code);
    pmtest::EnterProtectedMode(0);
    if (setup) setup();
    reg_eip = kCode;
    return RunToHlt(core, slice);
}

// Seeded bytes after `code`, every other one drawn from ops (the instructions a test is after),
// then sixteen HLTs.
template <size_t N>
inline std::vector<uint8_t> RandomProgram(uint32_t &seed, const uint8_t (&ops)[N], int length,
                                          std::vector<uint8_t> code = {}) {
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    for (int i = 0; i < length; i++) {
        const uint8_t b = next();
        code.push_back((b & 1) ? ops[b % N] : next());
    }
    code.resize(code.size() + 16, 0xF4);
    return code;
}

inline void ExpectSame(const Final &a, const Final &b) {
    for (int r = 0; r < 8; r++) EXPECT_EQ(a.regs[r], b.regs[r]) << "register " << r;
    EXPECT_EQ(a.eip, b.eip);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.calls, b.calls);
    EXPECT_TRUE(a.memory == b.memory);
}

// The bytes at [from, from + size) of physical memory appended to f's memory, for the pages
// outside the code page that a program writes.
inline Final WithMemory(Final f, uint32_t from, uint32_t size) {
    for (uint32_t a = from; a < from + size; a++) f.memory.push_back(phys_readb(a));
    return f;
}

// Paged flat 32-bit code at cpl with the pages at 50000h, 52000h and 54000h not present; the
// page-fault handler (CPL 0, on the ring-0 stack at 9000h) maps the page CR2 names and returns,
// and HLT at CPL 3 goes through #GP to a HLT at CPL 0.
inline constexpr uint32_t kHandler = 0x30000, kHalt = 0x30100, kDir = 0x70000, kTable = 0x71000;
inline constexpr uint32_t kMissing[3] = {0x50000, 0x52000, 0x54000};

inline void PagedSetup() {
    const Descriptor pf = pmtest::Gate(pmtest::SEL_CODE0, kHandler, DESC_386_INT_GATE, 0);
    mem_writed(pmtest::kIdtBase + 14 * 8, pf.lo);
    mem_writed(pmtest::kIdtBase + 14 * 8 + 4, pf.hi);
    const Descriptor gp = pmtest::Gate(pmtest::SEL_CODE0, kHalt, DESC_386_INT_GATE, 0);
    mem_writed(pmtest::kIdtBase + 13 * 8, gp.lo);
    mem_writed(pmtest::kIdtBase + 13 * 8 + 4, gp.hi);
    // push eax; push ebx; mov eax, cr2; shr eax, 12; lea ebx, [kTable + eax * 4]; shl eax, 12;
    // or eax, 7; mov [ebx], eax; pop ebx; pop eax; add esp, 4; iretd
    const uint8_t handler[] = {0x50, 0x53, 0x0F, 0x20, 0xD0, 0xC1, 0xE8, 0x0C, 0x8D, 0x1C, 0x85, 0x00, 0x10, 0x07, 0x00,
                               0xC1, 0xE0, 0x0C, 0x83, 0xC8, 0x07, 0x89, 0x03, 0x5B, 0x58, 0x83, 0xC4, 0x04, 0xCF};
    for (uint32_t i = 0; i < sizeof(handler); i++) mem_writeb(kHandler + i, handler[i]);
    mem_writeb(kHalt, 0xF4);
    for (uint32_t i = 0; i < 1024; i++) mem_writed(kTable + i * 4, (i << 12) | 7);
    for (uint32_t m : kMissing) mem_writed(kTable + (m >> 12) * 4, 0);
    mem_writed(kDir, kTable | 7);
    for (uint32_t i = 1; i < 1024; i++) mem_writed(kDir + i * 4, 0);
    // What the pages hold once mapped.
    for (uint32_t m : kMissing)
        for (uint32_t a = m; a < m + 0x1000; a += 4) mem_writed(a, a * 0x9E3779B1u);
    mem_writed(0x52808, kCode + 6);  // the return address of the RET program below
    PAGING_SetDirBase(kDir);
    PAGING_Enable(true);
}

inline Final RunPaged(CPU_Decoder core, const std::vector<uint8_t> &code, int32_t slice, uint32_t cpl) {
    pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
    LoadCode(code);
    pmtest::EnterProtectedMode(cpl);
    PagedSetup();
    reg_eip = kCode;
    Final f = RunToHlt(core, slice);
    PAGING_Enable(false);
    f = WithMemory(f, 0x8FE0, 0x20);  // the ring-0 stack: the frames of the last faults
    for (uint32_t m : kMissing) {
        f = WithMemory(f, m - 0x40, 0x80);
        f = WithMemory(f, m + 0x7F0, 0x20);
    }
    return f;
}

#if KARVEL_DYNREC
// run(core) on the normal core, then on the dynamic one with an empty cache: the same state left,
// and the code pages' records still whole.
template <typename Run>
void ExpectSameOnTheCores(Run run) {
    const Final normal = run(CPU_Core_Normal_Run);
    FreshCache();
    ExpectSame(normal, run(CPU_Core_Dynrec_Run));
    EXPECT_TRUE(DynCodePage_CheckInvariants());
}
#endif

}  // namespace dynrig
