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
