// CPU module: the cycles setting ("max", "auto", "fixed N", bare numbers, limits and
// percentages), the floors, core and CPU type choice with the flag toggles, the refused
// prefetch combination, the speed keys, and reading the settings from a "cpu" section.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "cpu/cores.h"
#include "cpu/cpu_module.h"
#include "cpu/regs.h"
#include "frontend/virezedo_mapper.h"
#include "hardware/keyboard.h"
#include "machine/setup.h"
#if KARVEL_DYNREC
#include "cpu/recompiler/dynrec.h"
#endif

namespace {
#if KARVEL_DYNREC
// The decoder that core "dynamic" must end up with. A build with the recompiler expects the
// recompiler and a build without it expects the normal interpreter, so one case table serves both.
const CPU_Decoder kDynamicCore = CPU_Core_Dynrec_Run;
#else
const CPU_Decoder kDynamicCore = CPU_Core_Normal_Run;
#endif


// Builds settings that differ only in the cycles line. The core is pinned to "normal", and the
// fields not named here keep what CPU_Settings gives them, so a test that cares about the CPU type
// or the steps has to set them itself.
CPU_Settings Cycles(const char* type, const char* parameters = "") {
    CPU_Settings s;
    s.cycles_type = type;
    s.cycles_parameters = parameters;
    s.core = "normal";
    return s;
}

// SetUp runs before each test, and several tests also call it between cases, because each row of
// their tables expects to start from the same blank state.
class CpuModuleTest : public ::testing::Test {
protected:
    // The module writes processor-wide globals; later tests in this program get them back.
    struct Saved {
        CPU_Decoder decoder = cpudecoder;
        uint32_t arch = CPU_ArchitectureType;
        uint32_t toggle = CPU_extflags_toggle;
        uint32_t prefetch = CPU_PrefetchQueueSize;
        uint32_t auto_mode = CPU_AutoDetermineMode;
        int32_t cycle_max = CPU_CycleMax;
        int32_t cycle_left = CPU_CycleLeft;
        bool auto_adjust = CPU_CycleAutoAdjust;
    };
    // The member initialisers copy the globals while the fixture is constructed, which gtest does
    // before SetUp. Calling SetUp again inside a test therefore does not overwrite the saved
    // values.
    Saved saved;

    void TearDown() override {
        cpudecoder = saved.decoder;
        CPU_ArchitectureType = saved.arch;
        CPU_extflags_toggle = saved.toggle;
        CPU_PrefetchQueueSize = saved.prefetch;
        CPU_AutoDetermineMode = saved.auto_mode;
        CPU_CycleMax = saved.cycle_max;
        CPU_CycleLeft = saved.cycle_left;
        CPU_CycleAutoAdjust = saved.auto_adjust;
    }

    void SetUp() override {
        // A core and type no case names: the module then applies each case's own afresh, as
        // it would after whatever an earlier test in this program applied.
        CPU_Settings fresh = Cycles("fixed", "3000");
        fresh.core = "none";
        fresh.cputype = "none";
        CPU_ApplySettings(fresh);
        // These writes must come after CPU_ApplySettings, which fills in the same globals. The
        // start values show who wrote what: a count of 3000 afterwards was set by the case, a
        // percentage of 0 means that it was not touched, and a limit of -1 means no limit.
        CPU_CycleMax = 0;
        CPU_OldCycleMax = 0;
        CPU_CycleLimit = -1;
        CPU_CyclePercUsed = 0;
        CPU_CycleAutoAdjust = false;
        CPU_PrefetchQueueSize = 0;
    }
};

TEST_F(CpuModuleTest, CyclesSetting) {
    struct Case {
        const char* name;
        const char* type;
        const char* parameters;
        // Only "auto" rows expect a nonzero old_max, equal to the start count. "max" and "fixed"
        // leave the 0 from SetUp.
        int32_t max, old_max, percent, limit;
        bool auto_adjust;
        uint32_t auto_mode_bits;  // CPU_AutoDetermineMode & 2
    };
    // In "80% limit 30000" the percentage becomes 80 and the limit 30000, while the count rises
    // from 0 to 3000. A value that cannot be used is skipped, not clamped: "110%" gives 100 and
    // "limit 0" leaves -1. The "fixed" rows expect a percentage of 0 because that mode does not
    // write it.
    const Case cases[] = {
        {"max with percent and limit", "max", "80% limit 30000", 3000, 0, 80, 30000, true, 0},
        {"max ignores 110%", "max", "110%", 3000, 0, 100, -1, true, 0},
        {"max ignores a percent inside a word", "max", "8%0%", 3000, 0, 100, -1, true, 0},
        {"max limit without a value", "max", "limit", 3000, 0, 100, -1, true, 0},
        {"max limit below 1 is ignored", "max", "limit 0", 3000, 0, 100, -1, true, 0},
        {"auto with start value and limit", "auto", "5000 limit 20000", 5000, 5000, 100, 20000, false, 2},
        {"auto alone", "auto", "", 3000, 3000, 100, -1, false, 2},
        {"auto with a percentage", "auto", "90%", 3000, 3000, 90, -1, false, 2},
        {"auto ignores a non-number", "auto", "fast", 3000, 3000, 100, -1, false, 2},
        {"fixed", "fixed", "4000", 4000, 0, 0, -1, false, 0},
        {"fixed without a value is floored", "fixed", "", 3000, 0, 0, -1, false, 0},
        {"fixed with garbage is floored", "fixed", "abc", 3000, 0, 0, -1, false, 0},
        {"fixed negative is floored", "fixed", "-5", 3000, 0, 0, -1, false, 0},
        {"fixed reads the leading digits", "fixed", "12000x", 12000, 0, 0, -1, false, 0},
        {"bare number", "12000", "", 12000, 0, 0, -1, false, 0},
    };
    for (const Case& c : cases) {
        // Without this reset the 80 percent and the 30000 limit of the first row would still be
        // there when the "fixed" rows look for 0 and -1.
        SetUp();
        EXPECT_TRUE(CPU_ApplySettings(Cycles(c.type, c.parameters))) << c.name;
        EXPECT_EQ(CPU_CycleMax, c.max) << c.name;
        EXPECT_EQ(CPU_OldCycleMax, c.old_max) << c.name;
        EXPECT_EQ(CPU_CyclePercUsed, c.percent) << c.name;
        EXPECT_EQ(CPU_CycleLimit, c.limit) << c.name;
        EXPECT_EQ(CPU_CycleAutoAdjust, c.auto_adjust) << c.name;
        // Bit 1 is the request of cycles=auto, which waits for the switch to protected mode. The
        // mask leaves out bit 0, which belongs to core=auto.
        EXPECT_EQ(CPU_AutoDetermineMode & 2, c.auto_mode_bits) << c.name;
        EXPECT_EQ(CPU_Cycles, 0) << c.name;
    }
}

// A step below 1 is replaced by a fallback, not raised to 1: an up step of 0 becomes 500 and a
// down step of -4 becomes 20.
TEST_F(CpuModuleTest, CycleStepFloors) {
    CPU_Settings s = Cycles("fixed", "3000");
    s.cycleup = 0;
    s.cycledown = -4;
    CPU_ApplySettings(s);
    EXPECT_EQ(CPU_CycleUp, 500);
    EXPECT_EQ(CPU_CycleDown, 20);
}

TEST_F(CpuModuleTest, CoreAndCpuType) {
    struct Case {
        const char* name;
        const char* core;
        const char* cputype;
        // The return value of CPU_ApplySettings. It is false only in the two rows that ask for a
        // prefetch type on a core other than normal or auto.
        bool accepted;
        uint32_t arch;
        // The FLAGS bits a program can flip on this CPU type. 0x240000 is AC (bit 18) plus ID (bit
        // 21), and the 386 types have neither.
        uint32_t toggle;
        uint32_t prefetch;
        uint32_t core_auto_bit;
        CPU_Decoder decoder;
    };
    // A prefetch type swaps in the prefetch core and sets the queue to 16 for the 386 or 32 for
    // the 486. It also clears the pending core bit, because a set bit would let the switch to
    // protected mode choose another core. A refused combination keeps the queue at 0 and runs the
    // requested core, yet the architecture and the toggle bits of the type still take effect.
    const Case cases[] = {
        {"auto type", "normal", "auto", true, 255, 0x240000, 0, 0, CPU_Core_Normal_Run},
        {"386", "normal", "386", true, 53, 0, 0, 0, CPU_Core_Normal_Run},
        {"386_slow", "normal", "386_slow", true, 48, 0, 0, 0, CPU_Core_Normal_Run},
        {"486_slow", "normal", "486_slow", true, 69, 0x240000, 0, 0, CPU_Core_Normal_Run},
        {"pentium_slow", "normal", "pentium_slow", true, 80, 0x240000, 0, 0, CPU_Core_Normal_Run},
        {"unknown type", "normal", "z80", true, 255, 0x240000, 0, 0, CPU_Core_Normal_Run},
        {"auto core sets its bit", "auto", "auto", true, 255, 0x240000, 0, 1, CPU_Core_Normal_Run},
        {"386 prefetch on normal", "normal", "386_prefetch", true, 53, 0, 16, 0, CPU_Core_Prefetch_Run},
        {"486 prefetch on auto clears the core bit", "auto", "486_prefetch", true, 69, 0x240000, 32, 0, CPU_Core_Prefetch_Run},
        {"prefetch with dynamic is refused", "dynamic", "386_prefetch", false, 53, 0, 0, 0, kDynamicCore},
        {"prefetch with simple is refused", "simple", "486_prefetch", false, 69, 0x240000, 0, 0, CPU_Core_Simple_Run},
        {"unknown core is normal", "turbo", "386", true, 53, 0, 0, 0, CPU_Core_Normal_Run},
        {"simple core", "simple", "386", true, 53, 0, 0, 0, CPU_Core_Simple_Run},
        {"full core", "full", "auto", true, 255, 0x240000, 0, 0, CPU_Core_Full_Run},
        {"dynamic runs the recompiler where it is built", "dynamic", "auto", true, 255, 0x240000, 0, 0, kDynamicCore},
    };
    for (const Case& c : cases) {
        // The refused rows expect a queue size of 0 and come right after a row that leaves 32, so
        // the state has to be cleared between cases.
        SetUp();
        CPU_Settings s = Cycles("fixed", "3000");
        s.core = c.core;
        s.cputype = c.cputype;
        EXPECT_EQ(CPU_ApplySettings(s), c.accepted) << c.name;
        EXPECT_EQ(CPU_ArchitectureType, c.arch) << c.name;
        EXPECT_EQ(CPU_extflags_toggle, c.toggle) << c.name;
        EXPECT_EQ(CPU_PrefetchQueueSize, c.prefetch) << c.name;
        EXPECT_EQ(CPU_AutoDetermineMode & 1, c.core_auto_bit) << c.name;
        EXPECT_EQ(cpudecoder, c.decoder) << c.name;
    }
}

// A change of the cycles alone leaves the core running as it is (halted, on the recompiler with
// its translations, as core=auto chose); another core or type is applied afresh.
TEST_F(CpuModuleTest, CyclesChangeLeavesTheRunningCore) {
    const struct {
        const char* name;
        const char* core;
        const char* cputype;
        // Whether the running core must survive. That holds only when both the core and the CPU
        // type are the same as in the settings applied before.
        bool kept;
    } cases[] = {
        {"cycles only", "auto", "auto", true},
        {"another core", "normal", "auto", false},
        {"another type", "auto", "386_slow", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPU_Settings s = Cycles("fixed", "3000");
        s.core = "auto";
        // No CPU type is given here, so for the "cycles only" row the default type has to count as
        // equal to "auto".
        CPU_Setup(s);
        CPU_AutoDetermineMode <<= 2;  // protected mode was entered, and the core chosen
        cpudecoder = CPU_Core_Full_Run;  // stands for the one running now
        s.cycles_parameters = "9000";
        s.core = c.core;
        s.cputype = c.cputype;
        EXPECT_TRUE(CPU_ApplySettings(s));
        EXPECT_EQ(CPU_CycleMax, 9000);
        // None of these settings would choose the full core, so finding it afterwards proves that
        // the decoder was not written.
        EXPECT_EQ(cpudecoder == CPU_Core_Full_Run, c.kept);
        // Core "auto" sets bit 0, and the shift above turned 1 into 4. A kept core leaves that 4.
        // Applying afresh sets the request again, giving 1 for "auto" and 0 for "normal".
        EXPECT_EQ(CPU_AutoDetermineMode, c.kept ? 4u : c.core == std::string("auto") ? 1u : 0u);
    }
}

// With fixed cycles the keys change the count itself. Steps such as 10 and 20 work as percentages,
// while 500 and 1000 are added or subtracted as they are.
TEST_F(CpuModuleTest, SpeedKeysWithFixedCycles) {
    struct Case {
        const char* name;
        int32_t start;
        int32_t up, down;
        bool increase;
        int32_t expected;
    };
    // Down by 20 percent divides by 1.2, so 3000 becomes 2500 and not 2400, which makes it the
    // inverse of a step up by 20 percent. Up by 10 percent from 7 gives 7.7, which truncates to 7
    // again, so at least 1 is added to keep the key from getting stuck. Results outside 1 to
    // INT32_MAX stop at the nearer end instead of wrapping.
    const Case cases[] = {
        {"up 10 percent", 3000, 10, 20, true, 3300},
        {"up by 500", 3000, 500, 20, true, 3500},
        {"down 20 percent", 3000, 10, 20, false, 2500},
        {"down by 1000", 3000, 10, 1000, false, 2000},
        {"down below 1 stops at 1", 500, 10, 1000, false, 1},
        {"a truncated step still moves up by 1", 7, 10, 20, true, 8},
        {"a fixed step stops at the largest count", INT32_MAX - 100, 500, 20, true, INT32_MAX},
        {"a percentage step stops at the largest count", INT32_MAX - 1000, 10, 20, true, INT32_MAX},
        {"at the largest count it stays", INT32_MAX, 10, 20, true, INT32_MAX},
    };
    for (const Case& c : cases) {
        CPU_Settings s = Cycles("fixed", "3000");
        s.cycleup = c.up;
        s.cycledown = c.down;
        CPU_ApplySettings(s);
        // The start count is written directly, after the settings, so that the parser has no part
        // in it and values close to INT32_MAX can be tried.
        CPU_CycleMax = c.start;
        // Nonzero leftovers, so that the checks for 0 show that a key press drops what remains of
        // the old budget.
        CPU_CycleLeft = 77;
        CPU_Cycles = 11;
        if (c.increase)
            CPU_CycleIncrease(true);
        else
            CPU_CycleDecrease(true);
        EXPECT_EQ(CPU_CycleMax, c.expected) << c.name;
        EXPECT_EQ(CPU_CycleLeft, 0) << c.name;
        EXPECT_EQ(CPU_Cycles, 0) << c.name;
    }
}

// "max" turns the automatic adjustment on, and then the same keys move the percentage instead of
// the count. Its upper end of 105 is also the highest percentage seen to be accepted from the
// settings text.
TEST_F(CpuModuleTest, SpeedKeysWithAutomaticAdjustment) {
    CPU_ApplySettings(Cycles("max"));
    for (int i = 0; i < 3; i++) CPU_CycleIncrease(true);
    EXPECT_EQ(CPU_CyclePercUsed, 105) << "three presses from 100 stop at 105";
    // The argument is true for a press and false for a release. The handlers are called for both,
    // so they have to ignore the release or each key stroke would count twice.
    CPU_CycleIncrease(false);
    CPU_CycleDecrease(false);
    EXPECT_EQ(CPU_CyclePercUsed, 105) << "releases do nothing";
    // A press down from 4 would go past the bottom, so the result is held at 1.
    CPU_CyclePercUsed = 4;
    CPU_CycleDecrease(true);
    EXPECT_EQ(CPU_CyclePercUsed, 1) << "never below 1";
    EXPECT_EQ(CPU_CycleMax, 3000) << "cycles untouched while adjusting";
}

// While the adjustment is suspended the count is halved, but only if it was being adjusted: 10000
// becomes 5000, and 300 would give 150 and is raised to 200. The suspend flag itself is set and
// cleared with fixed cycles too.
TEST_F(CpuModuleTest, SkipAutoAdjustHalvesCyclesDownTo200) {
    struct Case {
        const char* name;
        bool auto_adjust;
        int32_t start, expected;
    };
    const Case cases[] = {
        {"halved", true, 10000, 5000},
        {"floor of 200", true, 300, 200},
        {"fixed cycles untouched", false, 10000, 10000},
    };
    for (const Case& c : cases) {
        CPU_CycleAutoAdjust = c.auto_adjust;
        CPU_CycleMax = c.start;
        CPU_SkipCycleAutoAdjust = false;
        CPU_Enable_SkipAutoAdjust();
        EXPECT_EQ(CPU_CycleMax, c.expected) << c.name;
        EXPECT_TRUE(CPU_SkipCycleAutoAdjust) << c.name;
        CPU_Disable_SkipAutoAdjust();
        EXPECT_FALSE(CPU_SkipCycleAutoAdjust) << c.name;
    }
}

TEST_F(CpuModuleTest, SetupResetsTheProcessorAndStartsAtZero) {
    // Values that cannot pass for a reset state. F000:FFF0 is the classic x86 start address,
    // whereas this setup has to leave 0:0.
    reg_eax = 0x1234;
    SegSet16(cs, 0xF000);
    reg_eip = 0xFFF0;
    CPU_Setup(Cycles("fixed", "8000"));
    EXPECT_TRUE(CPU::inited);
    EXPECT_EQ(reg_eax, 0u);
    EXPECT_EQ(SegValue(cs), 0);
    EXPECT_EQ(reg_eip, 0u);
    EXPECT_EQ(CPU_CycleMax, 8000);
}

// The cases share one setup and build on each other: 3000 plus 500 is 3500, minus 1000 is 2500,
// and the last two rows must leave that 2500 alone. Reordering the rows changes the expected
// counts.
TEST_F(CpuModuleTest, SpeedKeysAreRightAltF11AndF12) {
    CPU_Settings s = Cycles("fixed", "3000");
    s.cycleup = 500;
    s.cycledown = 1000;
    CPU_Setup(s);
    struct Case {
        const char* name;
        KBD_KEYS modifier;
        KBD_KEYS key;
        int32_t expected;
    };
    const Case cases[] = {
        {"right Alt + F12 speeds up", KBD_rightalt, KBD_f12, 3500},
        {"right Alt + F11 slows down", KBD_rightalt, KBD_f11, 2500},
        {"F12 alone does nothing", KBD_NONE, KBD_f12, 2500},
        {"right Ctrl + F12 is another hot key", KBD_rightctrl, KBD_f12, 2500},
    };
    for (const Case& c : cases) {
        // For the row without a modifier this stores false in the KBD_NONE slot, so the key goes
        // down on its own.
        keyboardState[c.modifier] = c.modifier != KBD_NONE;
        keyboardState[c.key] = true;
        MAPPER_ProcessHotKeys();
        EXPECT_EQ(CPU_CycleMax, c.expected) << c.name;
        // The key is let go before the modifier, with a poll after each. The mapper thus sees both
        // releases before the next case, and neither may change the count.
        keyboardState[c.key] = false;
        MAPPER_ProcessHotKeys();
        keyboardState[c.modifier] = false;
        MAPPER_ProcessHotKeys();
        EXPECT_EQ(CPU_CycleMax, c.expected) << c.name << ": the release changes nothing";
    }
}

// A "cpu" section with the keys the module reads, at their usual defaults.
void AddCpuKeys(Section_prop& sec) {
    using Changeable = Property::Changeable;
    sec.Add_string("core", Changeable::WhenIdle, "auto");
    sec.Add_string("cputype", Changeable::Always, "auto");
    // The separator splits the line at its first space: "max 80% limit 30000" puts "max" in "type"
    // and everything after it in "parameters".
    Prop_multival_remain* cycles = sec.Add_multiremain("cycles", Changeable::Always, " ");
    cycles->GetSection()->Add_string("type", Changeable::Always, "auto");
    cycles->GetSection()->Add_string("parameters", Changeable::Always, "");
    cycles->make_default_value();
    sec.Add_int("cycleup", Changeable::Always, 10);
    sec.Add_int("cycledown", Changeable::Always, 20);
}

TEST_F(CpuModuleTest, ReadsTheCpuSection) {
    Section_prop sec("cpu");
    AddCpuKeys(sec);

    ASSERT_TRUE(sec.HandleInputline("cycles=max 80% limit 30000"));
    ASSERT_TRUE(sec.HandleInputline("cputype=486_slow"));
    ASSERT_TRUE(sec.HandleInputline("cycleup=250"));
    // The core and the down step were not given, so they must come back as the section's defaults,
    // "auto" and 20.
    const CPU_Settings s = CPU_ReadSettings(&sec);
    EXPECT_EQ(s.cycles_type, "max");
    EXPECT_EQ(s.cycles_parameters, "80% limit 30000");
    EXPECT_EQ(s.cputype, "486_slow");
    EXPECT_EQ(s.core, "auto");
    EXPECT_EQ(s.cycleup, 250);
    EXPECT_EQ(s.cycledown, 20);
}

// Turns the mode into text so that a failed comparison prints names. The switch has no default
// label, which lets a compiler warn when a mode is added, and a value outside the enumeration
// gives "?".
const char* ModeName(CPU_CycleMode mode) {
    switch (mode) {
    case CPU_CycleMode::Fixed: return "fixed";
    case CPU_CycleMode::Max: return "max";
    case CPU_CycleMode::Auto: return "auto";
    }
    return "?";
}

// The record a "cpu" section holding these lines parses to.
CPU_CycleSetting ParsedSection(const std::string& cycles, const std::string& up, const std::string& down) {
    Section_prop sec("cpu");
    AddCpuKeys(sec);
    // These are EXPECT checks because the ASSERT forms of gtest return without a value and cannot
    // be used in a function that returns a record.
    EXPECT_TRUE(sec.HandleInputline("cycles=" + cycles)) << cycles;
    EXPECT_TRUE(sec.HandleInputline("cycleup=" + up)) << up;
    EXPECT_TRUE(sec.HandleInputline("cycledown=" + down)) << down;
    return CPU_ParseCycles(CPU_ReadSettings(&sec));
}

// Compares field by field, so a failure names the field that differs. A field added to the record
// needs a line here, or a difference in it goes unnoticed.
void ExpectSameSetting(const CPU_CycleSetting& got, const CPU_CycleSetting& want) {
    EXPECT_STREQ(ModeName(got.mode), ModeName(want.mode));
    EXPECT_EQ(got.cycles, want.cycles);
    EXPECT_EQ(got.percent, want.percent);
    EXPECT_EQ(got.limit, want.limit);
    EXPECT_EQ(got.up, want.up);
    EXPECT_EQ(got.down, want.down);
}

// Each text of the "cycles" line parses to one record, and the record's own text parses back
// to it.
TEST_F(CpuModuleTest, CyclesTextParsesToOneRecord) {
    using M = CPU_CycleMode;
    struct Case {
        const char* cycles;
        const char* up;
        const char* down;
        // The values are in the order mode, cycles, percent, limit, up step, down step.
        CPU_CycleSetting want;
    };
    // Percentage and limit may come in either order, and of two numbers after "auto" the last one
    // counts, so "auto 5000 6000" gives 6000. "max" ignores a plain number. A bare "0" is kept as
    // 0, but "fixed 0" becomes 3000, so the two are not interchangeable. The record of a fixed
    // setting holds 100 percent and no limit whatever else the line says.
    const Case cases[] = {
        {"max 80%", "10", "20", {M::Max, 3000, 80, -1, 10, 20}},
        {"max", "10", "20", {M::Max, 3000, 100, -1, 10, 20}},
        {"max 80% limit 40000", "10", "20", {M::Max, 3000, 80, 40000, 10, 20}},
        {"max limit 40000 80%", "10", "20", {M::Max, 3000, 80, 40000, 10, 20}},
        {"max 110%", "10", "20", {M::Max, 3000, 100, -1, 10, 20}},
        {"max 0%", "10", "20", {M::Max, 3000, 100, -1, 10, 20}},
        {"max 105%", "10", "20", {M::Max, 3000, 105, -1, 10, 20}},
        {"max 5000 limit", "10", "20", {M::Max, 3000, 100, -1, 10, 20}},
        {"max limit -3", "10", "20", {M::Max, 3000, 100, -1, 10, 20}},
        {"auto", "10", "20", {M::Auto, 3000, 100, -1, 10, 20}},
        {"auto 3000 50% limit 40000", "10", "20", {M::Auto, 3000, 50, 40000, 10, 20}},
        {"auto  4000   limit 9000", "10", "20", {M::Auto, 4000, 100, 9000, 10, 20}},
        {"auto 5000 6000", "10", "20", {M::Auto, 6000, 100, -1, 10, 20}},
        {"auto fast", "10", "20", {M::Auto, 3000, 100, -1, 10, 20}},
        {"auto 0", "10", "20", {M::Auto, 3000, 100, -1, 10, 20}},
        {"fixed 12000", "10", "20", {M::Fixed, 12000, 100, -1, 10, 20}},
        {"fixed 12000 80%", "10", "20", {M::Fixed, 12000, 100, -1, 10, 20}},
        {"fixed", "10", "20", {M::Fixed, 3000, 100, -1, 10, 20}},
        {"fixed 0", "10", "20", {M::Fixed, 3000, 100, -1, 10, 20}},
        {"fixed -5", "10", "20", {M::Fixed, 3000, 100, -1, 10, 20}},
        {"fixed 12000x", "10", "20", {M::Fixed, 12000, 100, -1, 10, 20}},
        {"12000", "10", "20", {M::Fixed, 12000, 100, -1, 10, 20}},
        {"-5", "10", "20", {M::Fixed, 3000, 100, -1, 10, 20}},
        {"0", "10", "20", {M::Fixed, 0, 100, -1, 10, 20}},
        {"fixed 4000", "0", "-4", {M::Fixed, 4000, 100, -1, 500, 20}},
        {"fixed 4000", "250", "1000", {M::Fixed, 4000, 100, -1, 250, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cycles) + ", steps " + c.up + " " + c.down);
        const CPU_CycleSetting got = ParsedSection(c.cycles, c.up, c.down);
        ExpectSameSetting(got, c.want);
        // The text has to bring back the same record through the whole section path. For a count
        // of 0 it cannot be "fixed 0", since that parses to 3000. The steps are not part of the
        // text and are passed again.
        const std::string text = CPU_CyclesText(got);
        SCOPED_TRACE("as text: " + text);
        // Compared with the first result and not with the expected one, so a parsing mistake is
        // not reported a second time as a mistake in the text.
        ExpectSameSetting(ParsedSection(text, c.up, c.down), got);
    }
}

// What the record leaves open stays as it was: a bare 0 keeps the count that runs, "fixed"
// keeps the percentage and the limit, "auto" without a limit keeps the limit.
TEST_F(CpuModuleTest, CyclesRecordKeepsWhatTheTextLeavesOut) {
    struct Case {
        const char* name;
        const char* before_type;
        const char* before_parameters;
        const char* type;
        const char* parameters;
        int32_t max, percent, limit;
    };
    // Each row applies the first pair of texts and then the second. After "80% limit 30000",
    // "fixed" still shows 80 and 30000, although its record says 100 and -1. "auto" writes the
    // percentage back to 100 but keeps the limit, while "max" without a limit removes it. A
    // percentage of 0 is the start value from SetUp.
    const Case cases[] = {
        {"a bare 0 keeps the count", "fixed", "7000", "0", "", 7000, 0, -1},
        {"a bare number sets it", "fixed", "7000", "9000", "", 9000, 0, -1},
        {"fixed keeps the percentage and limit", "max", "80% limit 30000", "fixed", "5000", 5000, 80, 30000},
        {"auto keeps the limit", "max", "80% limit 30000", "auto", "", 3000, 100, 30000},
        {"auto sets a limit of its own", "max", "limit 30000", "auto", "limit 20000", 3000, 100, 20000},
        {"max drops the limit", "max", "limit 30000", "max", "90%", 3000, 90, -1},
    };
    for (const Case& c : cases) {
        SetUp();
        CPU_ApplySettings(Cycles(c.before_type, c.before_parameters));
        CPU_ApplySettings(Cycles(c.type, c.parameters));
        EXPECT_EQ(cpu_cycles.max, c.max) << c.name;
        EXPECT_EQ(cpu_cycles.percent, c.percent) << c.name;
        EXPECT_EQ(cpu_cycles.limit, c.limit) << c.name;
    }
}

TEST_F(CpuModuleTest, LaterModulesOnlyApplyTheSettings) {
    // The first setup initialises the processor. CPU_Init must then apply the settings without a
    // reset, which the marked EAX and CS would reveal.
    CPU_Setup(Cycles("fixed", "3000"));
    reg_eax = 0x1234;
    SegSet16(cs, 0x2000);
    Section_prop sec("cpu");
    AddCpuKeys(sec);
    ASSERT_TRUE(sec.HandleInputline("cycles=fixed 7000"));
    ASSERT_TRUE(sec.HandleInputline("core=simple"));

    CPU_Init(&sec);
    EXPECT_EQ(CPU_CycleMax, 7000);
    EXPECT_EQ(cpudecoder, CPU_Core_Simple_Run);
    EXPECT_EQ(reg_eax, 0x1234u) << "the processor keeps running";
    EXPECT_EQ(SegValue(cs), 0x2000);

    ASSERT_TRUE(sec.HandleInputline("cycles=fixed 9000"));
    CPU_Init(&sec);  // a second init without a shut-down in between
    EXPECT_EQ(CPU_CycleMax, 9000);
    CPU_ShutDown(&sec);
    EXPECT_EQ(CPU_CycleMax, 9000) << "shutting the module down keeps the settings";
}

}  // namespace
