// Guest programs (tests/guest/pm_*.asm) run on the normal core, and against it on the
// recompiler: each builds its own descriptor tables, enters protected mode, exercises gates,
// faults and tasks, writes its observations to linear 0x500 and halts at ring 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cpu/cores.h"
#if KARVEL_DYNREC
#include "cpu/recompiler/dynrec.h"
#endif
#include "hardware/pic.h"
#include "support/guest_machine.h"
#include "dynrec_not_built.h"
#include "guest_run.h"
#include "test_pmode_machine.h"

using namespace pmtest;

namespace {

constexpr uint32_t kResults = 0x500;
constexpr int64_t kInstructionBudget = 2000000;

// Runs a program from 2000:0000 in real mode on core until it halts; false when it ran out of
// budget or stopped at a callback instruction. Each slice's cycles left are summed in *left.
bool RunGuest(const std::string &name, uint32_t arch = CPU_ARCHTYPE_486NEWSLOW, CPU_Decoder core = CPU_Core_Normal_Run,
              int64_t *left = nullptr) {
    ResetMachine(arch);
    for (uint32_t i = 0; i < 64; i++) mem_writed(kResults + i * 4, 0xEEEEEEEE);
    if (left) *left = 0;
    return cputest::StartGuest(name) && cputest::RunToHalt(name, core, kInstructionBudget, left);
}

uint32_t Result(uint32_t i) { return mem_readd(kResults + i * 4); }

struct Expect {
    uint32_t slot;
    uint32_t value;
    const char *what;
};

void CheckResults(const std::vector<Expect> &expected) {
    for (const auto &e : expected) EXPECT_EQ(Result(e.slot), e.value) << e.what << " (slot " << e.slot << ")";
}

// What every restart program leaves: one fault a case and the end reached.
void CheckRestartEnd(uint32_t cases) {
    EXPECT_EQ(Result(0), cases) << "faults taken";
    EXPECT_EQ(Result(1), 0x600Du) << "reached the end";
}

// And where the program folds the error codes together: each fault a user write to a present
// page (their AND and their OR).
void CheckRestartRun(uint32_t cases) {
    CheckRestartEnd(cases);
    EXPECT_EQ(Result(2), 7u) << "error codes: user write to a present page";
    EXPECT_EQ(Result(3), 7u) << "error codes: user write to a present page";
}

constexpr uint32_t SEL_CODE0_G = 0x08, SEL_DATA0_G = 0x10, SEL_CODE3_G = 0x18, SEL_DATA3_G = 0x20;
constexpr uint32_t kStack0 = 0xF000, kStack3 = 0xE000;

TEST(PmodeGuest, CallGateWithParametersToAnInnerLevel) {
    ASSERT_TRUE(RunGuest("pm_callgate"));
    CheckResults({
        {0, SEL_CODE0_G, "CS in the gate target"},
        {1, SEL_DATA0_G, "SS from the TSS"},
        {2, kStack0 - 24, "ESP in the gate target"},
        {4, SEL_CODE3_G | 3, "pushed CS"},
        {5, 0x22222222, "lower parameter"},
        {6, 0x11111111, "higher parameter"},
        {7, kStack3 - 8, "pushed ESP"},
        {8, SEL_DATA3_G | 3, "pushed SS"},
        {9, kStack3, "ESP after RETF 8"},
        {10, 0, "ES with ring-0 data after the return"},
        {11, SEL_CODE3_G | 3, "CS after the return"},
        {12, SEL_CODE0_G, "CS of the stop handler"},
        {13, 0x600D, "reached the end"},
    });
}

TEST(PmodeGuest, InterruptAndTrapGatesAndExceptionErrorCodes) {
    ASSERT_TRUE(RunGuest("pm_interrupt"));
    CheckResults({
        {0, 0, "IF in an interrupt gate"},
        {1, 0x200, "IF in a trap gate"},
        {2, 0x1234, "#GP error of a bad selector (TI set, RPL 0)"},
        {18, 0, "#GP points at the MOV"},
        {4, 0x40, "#NP error of an absent segment"},
        {20, 0, "#NP points at the MOV"},
        {5, SEL_CODE0_G, "#UD pushes no error code"},
        {21, 0, "#UD points at UD2"},
        {6, SEL_CODE0_G, "#DE pushes no error code"},
        {22, 0, "#DE points at DIV"},
        {7, 0x70 * 8 + 2, "INT beyond the IDT limit"},
        {23, 0, "that #GP points at the INT"},
        {8, 0x41 * 8 + 2, "INT through a DPL 0 gate from ring 3"},
        {24, 0, "that #GP points at the INT"},
        {9, 0, "CPL in the ring-3 INT handler"},
        {10, SEL_CODE3_G | 3, "pushed CS"},
        {11, kStack3, "pushed ESP"},
        {12, SEL_DATA3_G | 3, "pushed SS"},
        {13, kStack0 - 20, "ring-0 ESP in the handler"},
        {14, 0x600D, "reached the end"},
    });
}

// The normal core fetches from a host pointer to the code's page between instructions; each
// case here is a way that page or its place in the address space changes under it.
TEST(PmodeGuest, InstructionBytesFollowTheCodeAddressAndItsMapping) {
    ASSERT_TRUE(RunGuest("pm_codepage"));
    CheckResults({
        {0, 0x2001, "far jump to another CS base over the same page"},
        {1, 0x77, "immediate stored just ahead"},
        {2, 0x0B0B0B0B, "next instruction from the page's new frame"},
        {4, 0, "error of a not-present fetch"},
        {5, 0x11223344, "immediate across the page end, after the fault"},
        {6, 1, "faults taken"},
        {9, 0x600D, "reached the end"},
    });
    EXPECT_EQ(Result(3), Result(7)) << "CR2 at the page after the straddling instruction";
    EXPECT_EQ(Result(7) & 0xFFF, 0u);
}

TEST(PmodeGuest, PageFaultsReportErrorCodeAndCr2AndRestart) {
    ASSERT_TRUE(RunGuest("pm_pagefault"));
    CheckResults({
        {0, 0x80000, "CR2 of the supervisor read"},
        {1, 0, "error of a not-present read"},
        {2, 0x81000, "CR2 of the read-only write"},
        {3, 7, "error of a user write to a read-only page"},
        {4, 0x82000, "CR2 of the not-present write"},
        {5, 6, "error of a user write to a not-present page"},
        {6, 0xCAFEBABE, "the restarted read"},
        {7, 0x12345678, "the restarted write"},
        {8, 3, "faults taken"},
        {9, 0x600D, "reached the end"},
    });
}

// Every x87 memory format with its operand on a page that is not present (tests/guest/
// fpu_pagefault.asm): the fault comes from inside the instruction with the operand's address
// and the instruction's EIP, and the instruction completes once the handler mapped the page.
TEST(PmodeGuest, X87OperandsOnAMissingPageFaultAndComplete) {
    ASSERT_TRUE(RunGuest("fpu_pagefault", CPU_ARCHTYPE_PENTIUMSLOW));
    constexpr uint32_t kOperands = 0x90000, kFaults = 0x600, kExpected = 0x800;
    const struct {
        const char *what;
        uint32_t offset;  // CR2 - kOperands
        bool write;
    } cases[] = {
        {"FILD m16", 0x10, false},   {"FIADD m16", 0x10, false},  {"FISTP m16", 0x20, true},
        {"FILD m32", 0x30, false},   {"FIMUL m32", 0x30, false},  {"FISTP m32", 0x40, true},
        {"FILD m64", 0x50, false},   {"FISTP m64", 0x60, true},   {"FLD m32", 0x70, false},
        {"FADD m32", 0x70, false},   {"FST m32", 0x80, true},     {"FLD m64", 0x90, false},
        {"FCOMP m64", 0x90, false},  {"FSTP m64", 0xA0, true},    {"FLD m80", 0xB0, false},
        {"FSTP m80", 0xC0, true},    {"FBLD", 0xD0, false},       {"FBSTP", 0xE0, true},
        {"FLDCW", 0xF0, false},      {"FNSTCW", 0xF2, true},      {"FNSTSW m16", 0xF4, true},
        {"FNSTENV", 0x100, true},    {"FLDENV", 0x100, false},    {"FNSAVE", 0x140, true},
        {"FRSTOR", 0x140, false},    {"FLD m64 across the page start", 0, false},
        {"FSTP m64 across the page start", 0, true}, {"FILD m16 past the segment limit", 0x20, false},
    };
    constexpr uint32_t kCases = sizeof(cases) / sizeof(cases[0]);
    EXPECT_EQ(Result(0), kCases) << "faults taken";
    EXPECT_EQ(Result(1), kCases) << "cases run";
    EXPECT_EQ(Result(2), 0x600Du) << "reached the end";
    for (uint32_t k = 0; k < kCases; k++) {
        SCOPED_TRACE(cases[k].what);
        EXPECT_EQ(mem_readd(kFaults + 16 * k), kOperands + cases[k].offset) << "CR2";
        EXPECT_EQ(mem_readd(kFaults + 16 * k + 4), cases[k].write ? 2u : 0u) << "error code";
        EXPECT_EQ(mem_readd(kFaults + 16 * k + 8), mem_readd(kExpected + 4 * k)) << "pushed EIP";
    }
    // What the completed instructions stored.
    EXPECT_EQ(mem_readw(kOperands + 0x20), 6u) << "FISTP m16 of 3 + 3";
    EXPECT_EQ(mem_readd(kOperands + 0x40), 49u) << "FISTP m32 of 7 * 7";
    EXPECT_EQ(mem_readd(kOperands + 0x60), 5u) << "FISTP m64 of 5";
    EXPECT_EQ(mem_readd(kOperands + 0x80), 0x40A00000u) << "FST m32 of 2.5 + 2.5";
    EXPECT_EQ(mem_readd(kOperands + 0xA4), 0x40140000u) << "FSTP m64 of 5.0 after FCOMP";
    EXPECT_EQ(mem_readw(kOperands + 0xC8), 0x3FFFu) << "FSTP m80 of 1.0";
    EXPECT_EQ(mem_readd(kOperands + 0xE0), 0x1234u) << "FBSTP of 1234";
    EXPECT_EQ(mem_readw(kOperands + 0xF2), 0x0F7Fu) << "FNSTCW after FLDCW";
    EXPECT_EQ(mem_readd(kOperands - 4), 0u) << "FSTP m64 across the page start, low half";
    EXPECT_EQ(mem_readd(kOperands), 0x3FF00000u) << "and its high half";
}

// 64- and 80-bit x87 operands that start in a page just used and end in the next
// (tests/guest/fpu_pagecross.asm), on the normal core and the recompiler: the next page's own
// translation decides, whether it is missing or mapped onto a frame of its own.
TEST(PmodeGuest, X87OperandsAcrossAPageEndTakeTheNextPagesMapping) {
    std::vector<std::pair<const char *, CPU_Decoder>> cores = {{"normal", CPU_Core_Normal_Run}};
#if KARVEL_DYNREC
    CPU_Core_Dynrec_Cache_Init(true);
    cores.push_back({"dynamic", CPU_Core_Dynrec_Run});
#endif
    constexpr uint32_t kUpper = 0x91000, kFaults = 0x600, kExpected = 0x700;
    const struct {
        const char *what;
        bool write;
    } faults[] = {{"FLD m64", false}, {"FSTP m64", true}, {"FLD m64 of the stored value", false},
                  {"FSTP m80", true}, {"FLD m80", false}};
    constexpr uint32_t kFaultCases = sizeof(faults) / sizeof(faults[0]);
    for (const auto &core : cores) {
        SCOPED_TRACE(core.first);
        ASSERT_TRUE(RunGuest("fpu_pagecross", CPU_ARCHTYPE_486NEWSLOW, core.second));
        CheckResults({
            {0, 0, "FLD m64 from the missing page: 1.5, low half"},
            {1, 0x3FF80000, "and high half"},
            {2, 0, "1.0 stored into the missing page and loaded back, low half"},
            {3, 0x3FF00000, "and high half"},
            {4, 0, "2.0 stored as an 80-bit real into the missing page and loaded back, low half"},
            {5, 0x40000000, "and high half"},
            {8, 0, "FLD m64 across into the remapped page: 2.5, low half"},
            {9, 0x40040000, "and high half"},
            {10, 0, "FLD m80 across into the remapped page: -3.0, low half"},
            {11, 0xC0080000, "and high half"},
            {16, 0x40100000, "FSTP m64 of 4.0 into the remapped page's frame"},
            {17, 0x80000000, "FSTP m80 of 4.0 into that frame: mantissa, upper half"},
            {18, 0x4001, "and exponent"},
            {20, 0x80000000, "the frame after the lower page: untouched"},
            {21, 0x3FFF, "untouched"},
            {22, kFaultCases, "faults taken"},
            {23, 0x600D, "reached the end"},
        });
        for (uint32_t k = 0; k < kFaultCases; k++) {
            SCOPED_TRACE(faults[k].what);
            EXPECT_EQ(mem_readd(kFaults + 12 * k), kUpper) << "CR2";
            EXPECT_EQ(mem_readd(kFaults + 12 * k + 4), faults[k].write ? 2u : 0u) << "error code";
            EXPECT_EQ(mem_readd(kFaults + 12 * k + 8), mem_readd(kExpected + 4 * k)) << "pushed EIP";
        }
    }
}

// Every core a guest can run on: the interpreters and, where it is built, the recompiler. The
// simple core gives way to the normal one when paging is switched on.
struct NamedCore {
    const char *name;
    CPU_Decoder run;
    uint32_t prefetch;  // queue bytes for the prefetch core
};
std::vector<NamedCore> EveryCore() {
    std::vector<NamedCore> cores = {{"normal", CPU_Core_Normal_Run, 0},
                                    {"simple", CPU_Core_Simple_Run, 0},
                                    {"prefetch", CPU_Core_Prefetch_Run, 16},
                                    {"full", CPU_Core_Full_Run, 0}};
#if KARVEL_DYNREC
    CPU_Core_Dynrec_Cache_Init(true);
    cores.push_back({"dynamic", CPU_Core_Dynrec_Run, 0});
#endif
    return cores;
}

// Runs program to its halt on every core and calls check(core) after each run.
template <typename Check>
void RunOnEveryCore(const char *program, Check check) {
    for (const auto &core : EveryCore()) {
        SCOPED_TRACE(core.name);
        CPU_PrefetchQueueSize = core.prefetch;
        const bool halted = RunGuest(program, CPU_ARCHTYPE_486NEWSLOW, core.run);
        EXPECT_TRUE(halted) << program << " ran to its halt";
        if (!halted) break;
        check(core);
    }
    CPU_PrefetchQueueSize = 0;
}

// The two runs of a case whose results are blocks: the one that faults and restarts, at
// faulting, and the one on a stack that does not fault, a block on; check(at) for each.
template <typename Check>
void ForBothRuns(uint32_t faulting, uint32_t block, Check check) {
    for (const auto &run :
         {std::make_pair(faulting, "restarted"), std::make_pair(faulting + block, "on a stack that does not fault")}) {
        SCOPED_TRACE(run.second);
        check(run.first);
    }
}

// A page fault abandons the instruction that took it (tests/guest/pm_pf_retry.asm,
// pm_pf_skip.asm): a handler that returns to it has it run again with the registers it left,
// one that returns past it has the program go on from there.
TEST(PmodeGuest, AFaultingInstructionRunsAgainOrNotAsItsHandlerReturns) {
    for (const auto &core : EveryCore()) {
        SCOPED_TRACE(core.name);
        CPU_PrefetchQueueSize = core.prefetch;
        {
            SCOPED_TRACE("handler points ESI at another page and returns to the read");
            ASSERT_TRUE(RunGuest("pm_pf_retry", CPU_ARCHTYPE_486NEWSLOW, core.run));
            CheckResults({
                {0, 0x22222222, "read with the new ESI"},
                {1, 0x81000, "ESI"},
                {2, 1, "faults taken"},
                {3, 0x80000, "CR2"},
                {9, 0x600D, "reached the end"},
            });
        }
        {
            SCOPED_TRACE("handler returns past the read");
            ASSERT_TRUE(RunGuest("pm_pf_skip", CPU_ARCHTYPE_486NEWSLOW, core.run));
            CheckResults({
                {0, 0x12345678, "EBX untouched by the skipped read"},
                {1, 20100, "the loop after it"},
                {2, 1, "faults taken"},
                {3, 0, "error code of a not-present read"},
                {9, 0x600D, "reached the end"},
            });
        }
    }
    CPU_PrefetchQueueSize = 0;
}

// A read-modify-write that faults on writing a read-only page at ring 3
// (tests/guest/pm_pf_carry.asm): the handler finds the flags as they were before it, and the
// restart after the handler has made the page writable runs it once from there, with the carry
// and the register operand it started with, ending as it does on a writable page.
TEST(PmodeGuest, ARestartedReadModifyWriteTakesTheCarryItStartedWith) {
    const struct {
        const char *what;
        uint32_t value, ebx, flags_in;
    } rows[] = {
        {"adc dword [m], ebx, CF set", 3, 1, 0x01},
        {"sbb dword [m], ebx, CF set", 3, 1, 0x01},
        {"rcl dword [m], 1, CF set", 1, 1, 0x01},
        {"rcr dword [m], 1, CF set", 0x80000000, 1, 0x01},
        {"rcl byte [m], cl, CF set", 0x08, 1, 0x01},
        {"adc byte [m], imm8, CF set", 0x12, 1, 0x01},
        {"sbb word [m], simm8, CF set", 3, 1, 0x01},
        {"adc dword [m], ebx, CF clear and carrying out", 0, 1, 0x40},
        {"rcr word [m], 1, CF clear and carrying out", 0, 1, 0x40},
        {"xchg dword [m], ebx", 1, 5, 0x01},
        {"xadd dword [m], ebx", 6, 5, 0x01},
    };
    constexpr uint32_t kCases = sizeof(rows) / sizeof(rows[0]);
    RunOnEveryCore("pm_pf_carry", [&](const NamedCore &) {
        CheckRestartRun(kCases);
        for (uint32_t k = 0; k < kCases; k++) {
            SCOPED_TRACE(rows[k].what);
            const uint32_t at = 8 + k * 7;
            EXPECT_EQ(Result(at + 3), rows[k].value) << "on a writable page";
            EXPECT_EQ(Result(at + 5), rows[k].ebx) << "EBX on a writable page";
            EXPECT_EQ(Result(at), rows[k].value) << "restarted";
            EXPECT_EQ(Result(at + 2), rows[k].ebx) << "EBX restarted";
            EXPECT_EQ(Result(at + 1), Result(at + 4)) << "flags restarted against those on a writable page";
            EXPECT_EQ(Result(at + 6), rows[k].flags_in) << "flags pushed for the handler";
        }
    });
}

// A POP to memory whose write faults on a read-only page at ring 3 (tests/guest/pm_pf_pop.asm):
// the handler finds ESP as it was before the POP, and the restart pops once, ending as on a
// writable page; an operand addressed through ESP lands where ESP after the pop points.
TEST(PmodeGuest, ARestartedPopToMemoryPopsOnce) {
    constexpr uint32_t kV1 = 0x1111AAA0, kV2 = 0x22220000, kFill = 0x5A5A5A5A;
    const struct {
        const char *what;
        uint32_t esp, value;  // ESP's page offset after the POP, the operand's dword
    } rows[] = {
        {"pop dword [m]", 0x104, kV1},
        {"pop word [m]", 0x102, (kFill & 0xFFFF0000) | ((kV1 + 1) & 0xFFFF)},
        {"pop dword [esp + 8]", 0x104, kV1 + 2},
        {"pop word [esp + 2]", 0x102, ((kV2 + 3) & 0xFFFF0000) | ((kV1 + 3) & 0xFFFF)},
        {"pop dword [esp]", 0x104, kV1 + 4},
    };
    constexpr uint32_t kCases = sizeof(rows) / sizeof(rows[0]);
    RunOnEveryCore("pm_pf_pop", [&](const NamedCore &) {
        CheckRestartRun(kCases);
        for (uint32_t k = 0; k < kCases; k++) {
            SCOPED_TRACE(rows[k].what);
            const uint32_t at = 8 + k * 6;
            EXPECT_EQ(Result(at + 3), rows[k].esp) << "ESP on a writable page";
            EXPECT_EQ(Result(at + 4), rows[k].value) << "operand on a writable page";
            EXPECT_EQ(Result(at), 0x100u) << "ESP pushed for the handler";
            EXPECT_EQ(Result(at + 1), rows[k].esp) << "ESP restarted";
            EXPECT_EQ(Result(at + 2), rows[k].value) << "operand restarted";
        }
    });
}

// A read-modify-write whose write faults on a read-only page at ring 3
// (tests/guest/pm_pf_flags.asm): the handler finds the flags pushed as they were before it,
// set outright or still owed by an ADD, and the restart ends as on a writable page.
TEST(PmodeGuest, AFaultingReadModifyWritePushesTheFlagsItFound) {
    constexpr uint32_t kSet = 0x8D5, kOwed = 0x845;
    const struct {
        const char *what;
        uint32_t flags_in;
    } rows[] = {
        {"add dword [m], ebx", kSet},       {"or byte [m], imm8", kOwed},       {"and word [m], bx", kSet},
        {"sub dword [m], simm8", kOwed},    {"xor dword [m], ebx", kSet},       {"sub word [m], imm16", kSet},
        {"inc dword [m]", kSet},            {"dec byte [m]", kOwed},            {"neg dword [m]", kSet},
        {"not word [m]", kOwed},            {"shl dword [m], 1", kSet},         {"shr word [m], cl", kOwed},
        {"sar byte [m], imm8", kSet},       {"rol dword [m], 1", kOwed},        {"ror byte [m], cl", kOwed},
        {"shld dword [m], ebx, imm8", kSet}, {"shrd word [m], bx, cl", kOwed},  {"bts dword [m], imm8", kSet},
        {"btr dword [m], ebx", kOwed},      {"btc word [m], imm8", kSet},
    };
    constexpr uint32_t kCases = sizeof(rows) / sizeof(rows[0]);
    RunOnEveryCore("pm_pf_flags", [&](const NamedCore &) {
        CheckRestartRun(kCases);
        for (uint32_t k = 0; k < kCases; k++) {
            SCOPED_TRACE(rows[k].what);
            const uint32_t at = 8 + k * 5;
            EXPECT_EQ(Result(at + 4), rows[k].flags_in) << "flags pushed for the handler";
            EXPECT_EQ(Result(at), Result(at + 2)) << "value restarted against that on a writable page";
            EXPECT_EQ(Result(at + 1), Result(at + 3)) << "flags restarted against those on a writable page";
        }
    });
}

// A single push onto a read-only page, or pop or near return from a page not present, at ring
// 3 (tests/guest/pm_pf_push.asm): the handler finds ESP as it was before, and the restart ends
// as on a page that does not fault. Before it, at ring 0, a stack page mapped to another frame
// takes the next push there.
TEST(PmodeGuest, AFaultingPushOrPopLeavesEspForTheRestart) {
    constexpr uint32_t kPushError = 7, kPopError = 4;  // user write to a present page; user read, not present
    constexpr uint32_t kEax = 0xA1B2C3D4, kAfter = ~0u;  // kAfter: the offset of the instruction after
    const struct {
        const char *what;
        bool push;
        uint32_t esp, value, mask;  // ESP's page offset after it; the slot at ESP or EAX, compared under mask
    } rows[] = {
        {"push eax", true, 0xFC, kEax, ~0u},
        {"push ax", true, 0xFE, kEax & 0xFFFF, 0xFFFF},
        {"push imm32", true, 0xFC, 0x12345678, ~0u},
        {"push imm8", true, 0xFC, 0xFFFFFFFD, ~0u},
        {"push m32", true, 0xFC, 0xC0DE1234, ~0u},
        {"call rel32", true, 0xFC, kAfter, ~0u},
        {"push fs", true, 0xFC, 0x38 | 3, 0xFFFF},
        {"pop eax", false, 0x104, 0x5A5A0007, ~0u},
        {"pop ax", false, 0x102, (kEax & 0xFFFF0000) | 0x0008, ~0u},
        {"ret", false, 0x104, kEax, ~0u},
    };
    constexpr uint32_t kCases = sizeof(rows) / sizeof(rows[0]), kBlock = 5;
    RunOnEveryCore("pm_pf_push", [&](const NamedCore &) {
        CheckRestartEnd(kCases);
        EXPECT_EQ(Result(2), 0x22222222u) << "the push after the stack page moved: in its new frame";
        EXPECT_EQ(Result(3), 0x11111111u) << "the old frame: only the push before";
        for (uint32_t k = 0; k < kCases; k++) {
            const auto &r = rows[k];
            SCOPED_TRACE(r.what);
            const uint32_t faulting = 4 + k * 2 * kBlock;
            ForBothRuns(faulting, kBlock, [&](uint32_t at) {
                EXPECT_EQ(Result(at + 2), r.esp) << "ESP after";
                const uint32_t value = r.value == kAfter ? Result(at + 4) : r.value;
                EXPECT_EQ(Result(at + 3) & r.mask, value) << (r.push ? "slot" : "EAX");
            });
            EXPECT_EQ(Result(faulting), 0x100u) << "ESP pushed for the handler";
            EXPECT_EQ(Result(faulting + 1), r.push ? kPushError : kPopError) << "error code";
        }
    });
}

// A PUSHA or POPA whose stack runs into a faulting page part way through, at ring 3
// (tests/guest/pm_pf_pusha.asm): the handler finds ESP, and for POPA the registers, as they
// were before it, and the restart ends as on a stack that does not fault.
TEST(PmodeGuest, AFaultingPushaOrPopaLeavesEspAndTheRegistersForTheRestart) {
    constexpr uint32_t kPushError = 7, kPopError = 4;  // user write to a present page; user read, not present
    // The registers before each run, EAX to EDI in encoding order (ESP aside).
    constexpr uint32_t kRegs[8] = {0xA0A0A0A0, 0xC1C1C1C1, 0xD2D2D2D2, 0xB3B3B3B3,
                                   0,          0xB5B5B5B5, 0x56565656, 0xD7D7D7D7};
    const struct {
        const char *what;
        uint32_t size, esp, esp_after;  // slot size; ESP's offset from the pair's lower page
        bool push;
    } rows[] = {
        {"pushad, the third push faulting", 4, 0x1008, 0xFE8, true},
        {"pushaw, the third push faulting", 2, 0x1004, 0xFF4, true},
        {"pushad, the last push faulting", 4, 0x101C, 0xFFC, true},
        {"pushaw, the last push faulting", 2, 0x100E, 0xFFE, true},
        {"popad, the third pop faulting", 4, 0xFF8, 0x1018, false},
        {"popaw, the third pop faulting", 2, 0xFFC, 0x100C, false},
        {"popad, the last pop faulting", 4, 0xFE4, 0x1004, false},
        {"popaw, the last pop faulting", 2, 0xFF2, 0x1002, false},
    };
    constexpr uint32_t kCases = sizeof(rows) / sizeof(rows[0]), kBlock = 13;
    RunOnEveryCore("pm_pf_pusha", [&](const NamedCore &) {
        CheckRestartEnd(kCases);
        for (uint32_t k = 0; k < kCases; k++) {
            const auto &r = rows[k];
            SCOPED_TRACE(r.what);
            const uint32_t cut = r.size == 4 ? 0xFFFFFFFF : 0xFFFF;
            // What the eight slots (PUSHA) or the registers POPA loads should hold after it.
            uint32_t after[8];
            for (uint32_t i = 0; i < 8; i++) {
                if (r.push) {
                    after[i] = kRegs[7 - i] & cut;  // EDI lowest
                } else {
                    const uint32_t popped = (0x5A000000 + 0x1111 * (i + 1)) & cut;
                    after[i] = i == 3 ? 0 : (kRegs[7 - i] & ~cut) | popped;
                }
            }
            const uint32_t faulting = 8 + k * 2 * kBlock;
            ForBothRuns(faulting, kBlock, [&](uint32_t at) {
                EXPECT_EQ(Result(at + 4), r.esp_after) << "ESP after";
                for (uint32_t i = 0; i < 8; i++) {
                    const uint32_t got = Result(at + 5 + i);
                    if (r.push && i == 3)
                        EXPECT_EQ(got & 0x1FFF, r.esp) << "pushed SP: ESP before the first push";
                    else
                        EXPECT_EQ(got, after[i]) << (r.push ? "stack slot " : "register from slot ") << i;
                }
            });
            EXPECT_EQ(Result(faulting), r.esp) << "ESP pushed for the handler";
            EXPECT_EQ(Result(faulting + 1), kRegs[7]) << "EDI as the handler found it";
            EXPECT_EQ(Result(faulting + 2), kRegs[6]) << "ESI as the handler found it";
            EXPECT_EQ(Result(faulting + 3), r.push ? kPushError : kPopError) << "error code";
        }
    });
}

// An ARPL whose write back faults on a read-only page at ring 3 (tests/guest/pm_pf_arpl.asm):
// the handler finds ZF as it was before it, set outright or still owed by an ADD, and the
// restart ends as on a writable page. The full core refuses the 32-bit operand size (#UD).
TEST(PmodeGuest, AFaultingArplLeavesZfForTheRestart) {
    constexpr uint32_t kPf = 14, kUd = 6;
    const struct {
        const char *what;
        bool o32;
        uint32_t before, after, flags_in, flags_out;  // the operand's dword; flags masked to the six
    } rows[] = {
        {"arpl word [m], bx raising the RPL, no flags set", false, 0xABCD0010, 0xABCD0013, 0, 0x40},
        {"arpl word [m], bx keeping the RPL, all six set", false, 0xABCD0013, 0xABCD0013, 0x8D5, 0x895},
        {"arpl word [m], bx keeping the RPL, flags owed", false, 0xABCD0012, 0xABCD0012, 0x845, 0x805},
        {"o32 arpl [m], bx raising the RPL, no flags set", true, 0xABCD0010, 0xABCD0013, 0, 0x40},
        {"o32 arpl [m], bx keeping the RPL, flags owed", true, 0xABCD0013, 0xABCD0013, 0x845, 0x805},
    };
    constexpr uint32_t kCases = sizeof(rows) / sizeof(rows[0]);
    RunOnEveryCore("pm_pf_arpl", [&](const NamedCore &core) {
        const bool refuses_o32 = core.run == CPU_Core_Full_Run;
        CheckRestartRun(refuses_o32 ? 3 : kCases);
        for (uint32_t k = 0; k < kCases; k++) {
            const auto &r = rows[k];
            SCOPED_TRACE(r.what);
            const uint32_t at = 8 + k * 6;
            if (r.o32 && refuses_o32) {
                EXPECT_EQ(Result(at + 5), kUd) << "vector";
                EXPECT_EQ(Result(at), r.before) << "operand left as it was";
                EXPECT_EQ(Result(at + 1), r.flags_in) << "flags left as they were";
                continue;
            }
            EXPECT_EQ(Result(at + 2), r.after) << "operand on a writable page";
            EXPECT_EQ(Result(at + 3), r.flags_out) << "flags on a writable page";
            EXPECT_EQ(Result(at + 4), r.flags_in) << "flags pushed for the handler";
            EXPECT_EQ(Result(at + 5), kPf) << "vector";
            EXPECT_EQ(Result(at), r.after) << "operand restarted";
            EXPECT_EQ(Result(at + 1), r.flags_out) << "flags restarted";
        }
    });
}

// An ENTER with nesting levels whose later push faults on a read-only page at ring 3
// (tests/guest/pm_pf_enter.asm): the handler finds EBP and ESP as they were before it, and the
// restart ends as on a stack that does not fault. Offsets are from the lower page of the pair.
TEST(PmodeGuest, AFaultingEnterLeavesEbpForTheRestart) {
    constexpr uint32_t kEbp = 0x1800, kError = 7;  // user write to a present page
    const struct {
        const char *what;
        uint32_t esp, esp_after, ebp_after, outer;  // the outer frame pointer copied, 0 at level 1
    } rows[] = {
        {"enter 8, 2, the third push faulting", 0x1008, 0xFF4, 0x1004, 0x12345678},
        {"o16 enter 8, 2, the third push faulting", 0x1004, 0xFF6, 0x1002, 0x1234},
        {"enter 8, 1, the second push faulting", 0x1004, 0xFF4, 0x1000, 0},
    };
    constexpr uint32_t kCases = sizeof(rows) / sizeof(rows[0]), kBlock = 8;
    RunOnEveryCore("pm_pf_enter", [&](const NamedCore &) {
        CheckRestartEnd(kCases);
        for (uint32_t k = 0; k < kCases; k++) {
            const auto &r = rows[k];
            SCOPED_TRACE(r.what);
            const uint32_t faulting = 8 + k * 2 * kBlock;
            ForBothRuns(faulting, kBlock, [&](uint32_t at) {
                EXPECT_EQ(Result(at + 3), r.esp_after) << "ESP after";
                EXPECT_EQ(Result(at + 4), r.ebp_after) << "EBP after";
                EXPECT_EQ(Result(at + 5), r.ebp_after) << "frame pointer pushed";
                EXPECT_EQ(Result(at + 6), r.outer) << "outer frame pointer copied";
                EXPECT_EQ(Result(at + 7), kEbp) << "EBP pushed first";
            });
            EXPECT_EQ(Result(faulting), r.esp) << "ESP pushed for the handler";
            EXPECT_EQ(Result(faulting + 1), kEbp) << "EBP as the handler found it";
            EXPECT_EQ(Result(faulting + 2), kError) << "error code";
        }
    });
}

// What a 386 raises where it refuses a transfer, an interrupt or a task switch
// (tests/guest/pm_faults.asm): one row a case, the vector and error code as the handler found
// them, and the program running on to its end; on every core.
TEST(PmodeGuest, RefusedTransfersRaiseTheFaultsOfA386) {
    constexpr uint32_t GP = 13, NP = 11, TS = 10, DF = 8;
    const struct {
        const char *what;
        uint32_t vector, error;
    } rows[] = {
        {"INT through a call gate in the IDT", GP, 0x20 * 8 + 2},
        {"INT through a gate to a data segment", GP, SEL_DATA0_G},
        {"INT from ring 0 to ring-3 code", GP, SEL_CODE3_G},
        {"IRET to a data selector", GP, SEL_DATA0_G},
        {"IRET to an outer level onto a read-only stack", GP, 0x40},
        {"JMP far to a data segment", GP, SEL_DATA0_G},
        {"CALL far to an LDT descriptor", GP, 0x58},
        {"CALL through a gate to a data segment", GP, SEL_DATA0_G},
        {"CALL through a gate to less privileged code", GP, SEL_CODE3_G},
        {"RETF to a data selector", GP, SEL_DATA0_G},
        {"RETF to an outer level onto a read-only stack", GP, 0x40},
        {"#NP whose own gate is refused: a double fault", DF, 0},
        {"loading DS with a segment not present", NP, 0x80},
        {"JMP far from ring 3 to ring-0 code", GP, SEL_CODE0_G},
        {"CALL far from ring 3 to ring-0 code", GP, SEL_CODE0_G},
        {"INT from ring 3 with a read-only ring-0 stack, #TS through a task gate", TS, 0x40},
        {"JMP to the running task's busy TSS", GP, 0x68},
        {"task switch to a task whose CS lies beyond the GDT", TS, 0x1000},
        {"INT from virtual-8086 mode to ring-3 code", GP, SEL_CODE3_G},
        {"INT from virtual-8086 mode through a 286 gate", GP, SEL_CODE0_G},
    };
    for (const auto &core : EveryCore()) {
        SCOPED_TRACE(core.name);
        CPU_PrefetchQueueSize = core.prefetch;
        ASSERT_TRUE(RunGuest("pm_faults", CPU_ARCHTYPE_486NEWSLOW, core.run));
        for (uint32_t k = 0; k < sizeof(rows) / sizeof(rows[0]); k++) {
            SCOPED_TRACE(rows[k].what);
            EXPECT_EQ(Result(2 * k), rows[k].vector) << "vector, row " << k;
            EXPECT_EQ(Result(2 * k + 1), rows[k].error) << "error code, row " << k;
        }
        CheckResults({
            {50, 0x286, "the 286 task ran"},
            {51, 0x70, "with its own task register"},
            {52, Result(53), "and its IP was saved in its TSS when it left"},
            {54, 0x6A7E, "286 call gate: its target at the gate's low offset"},
            {55, 0x6A7E, "286 interrupt gate: the same"},
            {49, 0x600D, "reached the end"},
        });
    }
    CPU_PrefetchQueueSize = 0;
}

TEST(PmodeGuest, TaskSwitchThroughTss) {
    ASSERT_TRUE(RunGuest("pm_taskswitch"));
    CheckResults({
        {0, 0xB0B0, "EAX loaded from the new TSS"},
        {1, 0xA0A0, "EAX saved in the old TSS"},
        {2, 0, "EIP saved in the old TSS"},
        {3, 0x89, "old TSS available after JMP"},
        {4, 0x8B, "new TSS busy"},
        {5, 0xA0A0, "EAX restored on the jump back"},
        {6, 0x4000, "NT in the called task"},
        {7, 0x28, "back link"},
        {8, 0, "NT after the IRET"},
        {9, 0x89, "called TSS available after the IRET"},
        {10, 0x600D, "reached the end"},
    });
}

TEST(PmodeGuest, V86IntWithIoplBelow3FaultsToTheMonitor) {
    ASSERT_TRUE(RunGuest("pm_v86"));
    const uint32_t code = Result(30);
    CheckResults({
        {0, 0, "#GP(0)"},
        {1, code, "EIP at INT 21h"},
        {2, 0x2000, "CS"},
        {3, 0x20002, "EFLAGS with VM"},
        {4, 0xC000, "ESP"},
        {5, 0x2000, "SS"},
        {6, 0x3100, "ES"},
        {7, 0x3000, "DS"},
        {8, 0x3200, "FS"},
        {9, 0x3300, "GS"},
        {10, 0, "DS null in the monitor"},
        {11, kStack0 - 40, "monitor ESP"},
        {12, code + 3, "INT3 returns after itself"},
        {13, 0x20000, "INT3 came from virtual-8086 mode"},
        {14, 0x2000, "INT3 pushed CS"},
        {22, 0, "IN faults with #GP(0)"},
        {23, code + 3, "at the IN"},
        {24, 0, "HLT faults with #GP(0)"},
        {25, code + 5, "at the HLT"},
        {31, 0x600D, "reached the end"},
    });
}

}  // namespace

#if KARVEL_DYNREC
// Every program on the recompiler leaves the registers, FLAGS, memory and cycle count the normal
// core leaves. The code-page program (fetches from remapped pages, a store just ahead of
// execution, a fetch fault across a page end) comes first.
TEST(PmodeGuest, TheDynamicCoreLeavesWhatTheNormalCoreLeaves) {
    CPU_Core_Dynrec_Cache_Init(true);
    struct State {
        uint32_t regs[8], eip, flags;
        uint16_t segs[6];
        int64_t left;
        std::vector<uint8_t> memory;
    };
    auto run = [](const char *name, uint32_t arch, CPU_Decoder core, State &st) {
        const bool halted = RunGuest(name, arch, core, &st.left);
        FillFlags();
        for (int r = 0; r < 8; r++) st.regs[r] = cpu_regs.regs[r].dword;
        st.eip = reg_eip;
        st.flags = reg_flags;
        for (int s = 0; s < 6; s++) st.segs[s] = SegValue(static_cast<SegNames>(s));
        PAGING_Enable(false);
        st.memory.resize(0x40000);
        for (uint32_t a = 0; a < st.memory.size(); a++) st.memory[a] = phys_readb(a);
        return halted;
    };
    const struct {
        const char *name;
        uint32_t arch;
    } programs[] = {{"pm_codepage", CPU_ARCHTYPE_486NEWSLOW},   {"pm_callgate", CPU_ARCHTYPE_486NEWSLOW},
                    {"pm_interrupt", CPU_ARCHTYPE_486NEWSLOW},  {"pm_pagefault", CPU_ARCHTYPE_486NEWSLOW},
                    {"pm_taskswitch", CPU_ARCHTYPE_486NEWSLOW}, {"pm_v86", CPU_ARCHTYPE_486NEWSLOW},
                    // Time stamps in its fault handler and after each fault show the slice.
                    {"fpu_pagefault", CPU_ARCHTYPE_PENTIUMSLOW}};
    for (const auto &p : programs) {
        const char *name = p.name;
        SCOPED_TRACE(name);
        State normal, dynamic;
        ASSERT_TRUE(run(name, p.arch, CPU_Core_Normal_Run, normal));
        ASSERT_TRUE(run(name, p.arch, CPU_Core_Dynrec_Run, dynamic));
        for (int r = 0; r < 8; r++) EXPECT_EQ(normal.regs[r], dynamic.regs[r]) << "register " << r;
        EXPECT_EQ(normal.eip, dynamic.eip);
        EXPECT_EQ(normal.flags, dynamic.flags);
        for (int s = 0; s < 6; s++) EXPECT_EQ(normal.segs[s], dynamic.segs[s]) << "segment " << s;
        EXPECT_EQ(normal.left, dynamic.left) << "cycles";
        for (uint32_t a = 0; a < normal.memory.size(); a++)
            ASSERT_EQ(normal.memory[a], dynamic.memory[a]) << "memory at " << std::hex << a;
    }
}
#else
KARVEL_DYNREC_NOT_BUILT(PmodeGuest, TheDynamicCoreLeavesWhatTheNormalCoreLeaves)
#endif
