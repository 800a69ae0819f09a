// Real-time pacing of the main loop against a clock the test drives: ticks granted, sleeps taken
// and the automatic cycle adjustment, including clocks that wrap or step back.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/regs.h"
#include "machine/karvel.h"

namespace {

uint32_t fakeNow = 0;
// Host milliseconds a sleep really takes; 0 means as asked.
uint32_t sleepOverrun = 0;
std::vector<uint32_t> sleeps;

uint32_t FakeNow() { return fakeNow; }
void FakeSleep(uint32_t ms) {
    sleeps.push_back(ms);
    fakeNow += ms + sleepOverrun;
}

const KARVEL_HostClock kFakeClock = {FakeNow, FakeSleep};

class TickAccounting : public ::testing::Test {
protected:
    void SetUp() override {
        fakeNow = 1000;
        sleepOverrun = 0;
        sleeps.clear();
        KARVEL_SetHostClock(&kFakeClock);
        KARVEL_UnlockSpeed(false);
        KARVEL_ResetLoopState();
        ticksGranted = 0;
        ticksDone = 0;
        ticksScheduled = 0;
        exactSleeps = 0;
        sleepIndex = 0;
        lastsleepDone = -1;
        CPU_CycleMax = 3000;
        CPU_CycleAutoAdjust = false;
        CPU_SkipCycleAutoAdjust = false;
        CPU_CyclePercUsed = 100;
        CPU_CycleLimit = -1;
        CPU_IODelayRemoved = 0;
    }
    void TearDown() override {
        KARVEL_UnlockSpeed(false);
        CPU_CycleAutoAdjust = false;
        KARVEL_SetHostClock(nullptr);
    }
};

TEST_F(TickAccounting, FastForwardGrantsFiveWhateverTheClockDoes) {
    KARVEL_UnlockSpeed(true);
    const uint32_t clockSteps[] = {0, 1000, 0xFFFFFFF0u, 3, 2, 2};
    for (uint32_t step : clockSteps) {
        fakeNow = step;
        increaseticks();
        EXPECT_EQ(ticksOwed, 5u) << "clock at " << step;
        EXPECT_EQ(ticksGranted, 0u);
    }
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(TickAccounting, OneTickPerMillisecondCappedAtTwenty) {
    struct Case {
        const char* name;
        uint32_t passed;
        uint32_t owed;
    } cases[] = {
        {"one ms", 1, 1}, {"seven ms", 7, 7}, {"twenty ms", 20, 20}, {"one second pause", 1000, 20},
    };
    for (const Case& c : cases) {
        const int32_t doneBefore = ticksDone;
        fakeNow += c.passed;
        increaseticks();
        EXPECT_EQ(ticksOwed, c.owed) << c.name;
        EXPECT_EQ(ticksGranted, c.owed) << c.name;
        EXPECT_EQ(ticksDone - doneBefore, static_cast<int32_t>(c.passed)) << c.name;
    }
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(TickAccounting, AheadOfRealTimeSleepsAndGrantsNothing) {
    ticksDone = 5;
    increaseticks();
    EXPECT_EQ(ticksOwed, 0u);
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(sleeps[0], 1u);
    EXPECT_EQ(lastsleepDone, 5);
    EXPECT_EQ(ticksDone, 4);
    // The slept millisecond is found by the next accounting.
    increaseticks();
    EXPECT_EQ(ticksOwed, 1u);
}

TEST_F(TickAccounting, WrappingClockKeepsGrantingTicks) {
    fakeNow = 0xFFFFFFF0u;
    KARVEL_ResetLoopState();
    fakeNow = 0x00000005u;  // 21 ms later, across the wrap
    increaseticks();
    EXPECT_EQ(ticksOwed, 20u);
    EXPECT_TRUE(sleeps.empty());
    fakeNow += 3;
    increaseticks();
    EXPECT_EQ(ticksOwed, 3u);
}

TEST_F(TickAccounting, ClockSteppingBackDoesNotStallTheMachine) {
    fakeNow = 500000;
    KARVEL_ResetLoopState();
    fakeNow -= 60000;  // the host clock went back a minute
    uint32_t granted = 0;
    size_t calls = 0;
    while (granted == 0 && calls < 10) {
        increaseticks();
        granted += ticksOwed;
        calls++;
    }
    EXPECT_GT(granted, 0u) << "no tick within " << calls << " accountings";
    EXPECT_LE(sleeps.size(), 1u);
}

TEST_F(TickAccounting, ExactSleepsSwitchToThePattern) {
    CPU_CycleAutoAdjust = true;
    // Three exact 1 ms sleeps, each with the machine still ahead of real time.
    for (int i = 0; i < 3; i++) {
        ticksLastTime = fakeNow;
        increaseticks();
    }
    EXPECT_EQ(exactSleeps, 3u);
    sleeps.clear();
    // Keep the machine ahead: after each sleep the clock is back at the last accounting.
    for (int i = 0; i < 8; i++) {
        ticksLastTime = fakeNow;
        increaseticks();
    }
    const std::vector<uint32_t> pattern = {2, 2, 3, 2, 2, 4, 2, 2};
    EXPECT_EQ(sleeps, pattern);
}

TEST_F(TickAccounting, AdjustmentAfterAFullPeriodInRealTime) {
    CPU_CycleAutoAdjust = true;
    CPU_CycleMax = 10000;
    ticksScheduled = 290;
    ticksGranted = 10;  // 300 emulated ms have run
    ticksDone = 290;
    fakeNow += 10;  // in 300 host ms
    increaseticks();
    const int32_t expected = 1 + static_cast<int32_t>(10000 * 2.0 / (1.0 + 1024.0 / 921.0));
    EXPECT_EQ(CPU_CycleMax, expected);
    EXPECT_EQ(ticksDone, 0);
    EXPECT_EQ(ticksScheduled, 0u);
    EXPECT_EQ(lastsleepDone, -1);
}

TEST_F(TickAccounting, AdjustmentCases) {
    struct Case {
        const char* name;
        int32_t cycles;
        uint32_t scheduled;
        int32_t done;
        uint32_t passed;
        int32_t percent;
        int64_t removed;
        int32_t limit;
        int32_t expected;
    } cases[] = {
        // Fewer than 5 ticks ran while 16 ms passed: a third, but at least 200; the period goes on.
        {"starved small", 500, 3, 0, 16, 100, 0, -1, 200},
        {"starved", 9000, 2, 0, 17, 100, 0, -1, 3000},
        // A one-second pause: decision made, ratio tiny, cycles kept.
        {"host pause", 4000, 5, 0, 1000, 100, 0, -1, 4000},
        // Twice as fast as real time: ratio 1842 takes the upper branch.
        {"faster than real time", 10000, 300, 140, 10, 100, 0, -1, 13995},
        {"capped at the cycle limit", 10000, 300, 140, 10, 100, 0, 12000, 12000},
        {"capped at the built-in limit", 1900000, 300, 140, 10, 100, 0, -1, 2000000},
        // Half the cycles went to I/O delays: ratio 921 halved to 460.
        {"half removed for I/O delays", 10000, 300, 290, 10, 100, 1500000, -1, 5503},
        {"half the host time wanted", 10000, 300, 290, 10, 50, 0, -1, 6200},
        // 250 ticks in 5 host ms: ratio 46050 held at 16384, and at 5120 above 50000 cycles.
        {"burst held at 16384", 10000, 250, 0, 5, 100, 0, -1, 85001},
        {"burst held at 5120 when fast", 60000, 250, 0, 5, 100, 0, -1, 180001},
        // A short period ended by a long wait: ratio 1151 held at 800.
        {"short period held at 800", 10000, 20, 0, 16, 100, 0, -1, 8772},
        // A long period (1000 host ms) with ratio 92: cycles kept.
        {"long period small ratio", 10000, 100, 990, 10, 100, 0, -1, 10000},
    };
    for (const Case& c : cases) {
        SetUp();
        CPU_CycleAutoAdjust = true;
        CPU_CycleMax = c.cycles;
        CPU_CyclePercUsed = c.percent;
        CPU_IODelayRemoved = c.removed;
        CPU_CycleLimit = c.limit;
        ticksScheduled = c.scheduled;
        ticksDone = c.done;
        fakeNow += c.passed;
        increaseticks();
        EXPECT_EQ(CPU_CycleMax, c.expected) << c.name;
    }
}

TEST_F(TickAccounting, StarvedPeriodStartsANewOneWithoutChangingCycles) {
    CPU_CycleAutoAdjust = true;
    CPU_CycleMax = 7000;
    ticksScheduled = 250;
    ticksDone = 100000;
    exactSleeps = 2;
    fakeNow += 1;
    increaseticks();
    EXPECT_EQ(CPU_CycleMax, 7000);
    EXPECT_EQ(ticksScheduled, 0u);
    EXPECT_EQ(ticksDone, 0);
    EXPECT_EQ(exactSleeps, 0u);
}

TEST_F(TickAccounting, FastForwardSwitchDividesCyclesOnce) {
    CPU_CycleAutoAdjust = true;
    CPU_CycleMax = 2400;
    KARVEL_UnlockSpeed(true);
    EXPECT_TRUE(ticksLocked);
    EXPECT_FALSE(CPU_CycleAutoAdjust);
    EXPECT_EQ(CPU_CycleMax, 1000);
    KARVEL_UnlockSpeed(true);
    EXPECT_EQ(CPU_CycleMax, 1000);
    KARVEL_UnlockSpeed(false);
    EXPECT_FALSE(ticksLocked);
    EXPECT_TRUE(CPU_CycleAutoAdjust);
    EXPECT_EQ(CPU_CycleMax, 1000);
}

TEST_F(TickAccounting, ResetGrantsNothingBeforeTheFirstAccounting) {
    ticksOwed = 7;
    KARVEL_UnlockSpeed(true);
    fakeNow = 4242;
    KARVEL_ResetLoopState();
    EXPECT_EQ(ticksOwed, 0u);
    EXPECT_FALSE(ticksLocked);
    EXPECT_EQ(ticksLastTime, 4242u);
}

}  // namespace
