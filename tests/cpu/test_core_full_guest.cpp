// The protected-mode guest programs (tests/guest/pm_*.asm) run once on the normal core and once
// on the full core: descriptor tables, gates, faults, page faults served by nested runs, task
// switches and virtual-8086 mode must leave the same observations and registers on both, except
// where the full core is meant to differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cpu/cores.h"
#include "hardware/pic.h"
#include "guest_run.h"
#include "test_pmode_machine.h"

namespace {

constexpr uint32_t kResults = 0x500;
constexpr uint32_t kSlots = 64;
constexpr int64_t kInstructionBudget = 2000000;

struct Outcome {
    bool halted = false;
    std::array<uint32_t, kSlots> slots{};
    std::array<uint32_t, 8> regs{};
    uint32_t flags = 0;
};

// Runs a program from 2000:0000 in real mode on the given core until it halts.
Outcome RunOn(const std::string &name, CPU_Decoder core) {
    Outcome out;
    pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
    for (uint32_t i = 0; i < kSlots; i++) mem_writed(kResults + i * 4, 0xEEEEEEEE);
    if (!cputest::StartGuest(name)) return out;
    out.halted = cputest::RunToHalt(name, core, kInstructionBudget);
    for (uint32_t i = 0; i < kSlots; i++) out.slots[i] = mem_readd(kResults + i * 4);
    for (uint32_t r = 0; r < 8; r++) out.regs[r] = cpu_regs.regs[r].dword;
    out.flags = FillFlags();
    return out;
}

TEST(FullCoreGuest, ProtectedModeProgramsMatchTheNormalCore) {
    const struct {
        const char *program;
        std::set<uint32_t> differing_slots;  // the full core's own behaviour shows there
        std::function<void(const Outcome &)> check_full;
    } cases[] = {
        {"pm_callgate", {}, nullptr},
        {"pm_interrupt", {}, nullptr},
        {"pm_pagefault", {}, nullptr},
        {"pm_codepage", {}, nullptr},
        {"pm_taskswitch", {}, nullptr},
        // INT3 with IOPL 0 is checked against IOPL: it faults to the monitor, whose record of that
        // fault takes the slot of the IN's, and the INT3 handler never runs.
        {"pm_v86", {12, 13, 14, 23},
         [](const Outcome &full) {
             EXPECT_EQ(full.slots[22], 0u) << "#GP(0)";
             EXPECT_EQ(full.slots[23], full.slots[30] + 2) << "at the INT3";
             EXPECT_EQ(full.slots[12], 0xEEEEEEEEu) << "the INT3 handler did not run";
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        const Outcome normal = RunOn(c.program, &CPU_Core_Normal_Run);
        const Outcome full = RunOn(c.program, &CPU_Core_Full_Run);
        ASSERT_TRUE(normal.halted);
        ASSERT_TRUE(full.halted);
        for (uint32_t i = 0; i < kSlots; i++) {
            if (c.differing_slots.count(i)) continue;
            EXPECT_EQ(full.slots[i], normal.slots[i]) << "result slot " << i;
        }
        if (c.check_full) {
            c.check_full(full);
        } else {
            for (uint32_t r = 0; r < 8; r++) EXPECT_EQ(full.regs[r], normal.regs[r]) << "register " << r;
            EXPECT_EQ(full.flags, normal.flags);
        }
    }
}

}  // namespace
