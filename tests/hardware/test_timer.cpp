// Interval timer: counts read back in every mode, the latch and read-back commands, BCD, the
// counter 2 gate and output, and counter 0's interrupt timing on the event queue.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cpu/regs.h"
#include "hardware/inout.h"
#include "hardware/pic.h"
#include "hardware/timer.h"
#include "support/event_clock.h"

namespace {

constexpr int32_t kCyclesPerMs = 1000000;  // one cycle per nanosecond: fine-grained emulated time
constexpr double kPit65536Ms = 54.92540115422459;

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        IO_Setup();
        PIC_Setup(false);
        reg_flags = 0x2;  // requests stay in IRR where the tests look at them
        CPU_CycleMax = kCyclesPerMs;
        CPU_CycleLeft = kCyclesPerMs;
        CPU_Cycles = 0;
        TIMER_Setup();
        TIMER_SetGate2(false);
    }
    void TearDown() override {
        TIMER_Release();
        PIC_Release();
    }

    // Places emulated time without running the queue (for count reads).
    static void SetTime(double ms) { event_clock::SetTime(ms); }

    static uint16_t ReadCounter(uint16_t port) {
        const uint8_t lo = IO_ReadB(port);
        const uint8_t hi = IO_ReadB(port);
        return static_cast<uint16_t>(lo | (hi << 8));
    }

    static void Program(uint16_t port, uint8_t control, uint16_t count) {
        IO_WriteB(0x43, control);
        IO_WriteB(port, static_cast<uint8_t>(count & 0xff));
        IO_WriteB(port, static_cast<uint8_t>(count >> 8));
    }

    // Runs the main loop's slices up to the end time and returns when IRQ 0 was raised. Stops
    // before a slice that would cross the end, so every event due by then has run.
    static std::vector<double> CollectIrq0(double until_ms) { return event_clock::CollectIrq(0, until_ms); }
};

TEST_F(TimerTest, CountsInEveryMode) {
    struct Case {
        const char* name;
        uint8_t control;
        uint16_t count;
        double elapsed;
        uint16_t expected;
    };
    const Case cases[] = {
        {"mode 0 counting down", 0x30, 1000, 0.5, 403},
        {"mode 0 past the terminal count wraps", 0x30, 100, 1.0, 64441},
        {"mode 2 in its third period", 0x34, 1000, 2.0, 613},
        {"mode 6 is mode 2", 0x3c, 1000, 2.0, 613},
        {"mode 3 first half", 0x36, 1000, 0.2, 522},
        {"mode 3 second half counts again", 0x36, 1000, 0.6, 568},
        {"mode 4 like mode 0", 0x38, 1000, 0.5, 403},
        {"mode 5", 0x3a, 1000, 0.5, 0xffff},
        {"BCD mode 0 reads BCD digits", 0x31, 0x1000, 0.5, 0x0403},
        {"BCD count 0 is 9999", 0x31, 0x0000, 0.0, 0x9999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIMER_Setup();
        SetTime(10.0);
        Program(0x40, c.control, c.count);
        SetTime(10.0 + c.elapsed);
        EXPECT_NEAR(ReadCounter(0x40), c.expected, 1);
    }
}

TEST_F(TimerTest, PowerOnState) {
    SetTime(0.005);
    // Counter 0: mode 3 over 65536, two-byte reads; the count falls by two per tick.
    EXPECT_EQ(ReadCounter(0x40), 65524);
    // Counter 1: rate generator over 18, low byte only, latched afresh at every read.
    EXPECT_EQ(IO_ReadB(0x41), 12);
    EXPECT_EQ(IO_ReadB(0x41), 12);
    // Counter 2: gate low, so its latch still holds the loaded 1320.
    EXPECT_EQ(ReadCounter(0x42), 1320);

    struct Case {
        const char* name;
        uint8_t readback;
        uint16_t port;
        uint8_t status;  // output high, no null count, access and mode as at power-on
    };
    const Case cases[] = {
        {"counter 0", 0xe2, 0x40, 0x80 | 0x30 | 0x06},
        {"counter 1", 0xe4, 0x41, 0x80 | 0x10 | 0x04},
        {"counter 2", 0xe8, 0x42, 0x80 | 0x30 | 0x06},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IO_WriteB(0x43, c.readback);
        EXPECT_EQ(IO_ReadB(c.port), c.status);
    }
}

TEST_F(TimerTest, LatchCommandFreezesUntilBothBytesAreRead) {
    SetTime(10.0);
    Program(0x40, 0x34, 1000);
    SetTime(10.2);
    IO_WriteB(0x43, 0x00);
    SetTime(10.5);
    EXPECT_NEAR(ReadCounter(0x40), 761, 1);
    // The next read latches afresh.
    EXPECT_NEAR(ReadCounter(0x40), 403, 1);

    // Low and high byte of one two-byte read come from one latch even with time passing.
    Program(0x40, 0x34, 4096);
    SetTime(11.0);
    EXPECT_EQ(IO_ReadB(0x40), 0xab);  // 3499
    SetTime(12.5);
    EXPECT_EQ(IO_ReadB(0x40), 0x0d);
}

TEST_F(TimerTest, SingleByteAccessModes) {
    struct Case {
        const char* name;
        uint8_t control;
        uint8_t byte;     // one byte loads the whole count
        uint8_t read_1;   // 0.1 ms later
        uint8_t read_2;   // 0.2 ms later: each read latches again
    };
    const Case cases[] = {
        {"low byte only: count 232, then wrapped past the terminal count", 0x10, 0xe8, 112, 0xf8},
        {"high byte only: count 4096", 0x20, 0x10, 0x0f, 0x0f},
        {"high byte only: count 256", 0x20, 0x01, 0x00, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIMER_Setup();
        SetTime(20.0);
        IO_WriteB(0x43, c.control);
        IO_WriteB(0x40, c.byte);
        SetTime(20.1);
        EXPECT_NEAR(IO_ReadB(0x40), c.read_1, 1);
        SetTime(20.2);
        EXPECT_NEAR(IO_ReadB(0x40), c.read_2, 1);
    }
}

TEST_F(TimerTest, HalfWrittenCountChangesNothing) {
    Program(0x40, 0x30, 0);  // mode 0 with a full count, then reprogram
    IO_WriteB(0x43, 0x30);
    IO_WriteB(0x40, 0xe8);
    EXPECT_TRUE(CollectIrq0(80.0).empty());
    IO_WriteB(0x40, 0x03);  // count 1000: one interrupt 0.838 ms later, none after (mode 0)
    const double loaded = PIC_EmulatedTime();
    const std::vector<double> irqs = CollectIrq0(200.0);
    ASSERT_EQ(irqs.size(), 1u);
    EXPECT_NEAR(irqs[0] - loaded, 1000 / 1193.182, 1e-3);
}

TEST_F(TimerTest, Counter0InterruptPeriods) {
    // Power-on: mode 3, count 65536, the BIOS tick.
    std::vector<double> irqs = CollectIrq0(170.0);
    ASSERT_EQ(irqs.size(), 3u);
    for (size_t i = 0; i < irqs.size(); i++) EXPECT_NEAR(irqs[i], kPit65536Ms * (i + 1), 1e-3) << "interrupt " << i;

    struct Case {
        const char* name;
        uint8_t control;
        uint16_t count;
        double period;
    };
    const Case cases[] = {
        {"36h with count 0", 0x36, 0x0000, kPit65536Ms},
        {"34h with count 1193", 0x34, 1193, 1193 / 1193.182},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program(0x40, c.control, c.count);
        PIC_DeActivateIRQ(0);  // the mode-set edge is not a period
        const double start = PIC_EmulatedTime();
        irqs = CollectIrq0(start + c.period * 3.5);
        ASSERT_EQ(irqs.size(), 3u);
        for (size_t i = 0; i < irqs.size(); i++) EXPECT_NEAR(irqs[i] - start, c.period * (i + 1), 1e-3) << "interrupt " << i;
    }
}

TEST_F(TimerTest, RateGeneratorTakesANewCountAtThePeriodEnd) {
    const double old_period = 1193 / 1193.182;
    const double new_period = 2386 / 1193.182;
    Program(0x40, 0x34, 1193);
    const double start = PIC_EmulatedTime();
    std::vector<double> irqs = CollectIrq0(start + 3.5);
    ASSERT_EQ(irqs.size(), 3u);
    IO_WriteB(0x40, 2386 & 0xff);
    IO_WriteB(0x40, 2386 >> 8);
    const std::vector<double> more = CollectIrq0(start + 9.0);
    ASSERT_GE(more.size(), 3u);
    EXPECT_NEAR(more[0] - irqs[2], old_period, 1e-3);  // the running period is left alone
    EXPECT_NEAR(more[1] - more[0], new_period, 1e-3);
    EXPECT_NEAR(more[2] - more[1], new_period, 1e-3);
}

TEST_F(TimerTest, ModeSetEdgesOnIrq0) {
    struct Case {
        const char* name;
        uint8_t first;   // programmed with count 1000 at 10 ms
        uint8_t second;  // control word at 10.1 ms
        bool requested;
    };
    const Case cases[] = {
        {"mode 0 lowers the line", 0x34, 0x30, false},
        {"mode 2 after a low output raises it", 0x30, 0x34, true},
        {"mode 3 after a low output raises it", 0x30, 0x36, true},
        {"mode 2 after a high output lowers it", 0x34, 0x34, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIMER_Setup();
        SetTime(10.0);
        Program(0x40, c.first, 1000);
        if (c.requested) {
            PIC_DeActivateIRQ(0);
        } else {
            PIC_ActivateIRQ(0);
        }
        SetTime(10.1);
        IO_WriteB(0x43, c.second);
        EXPECT_EQ((pics[0].irr & 1) != 0, c.requested);
    }
}

TEST_F(TimerTest, ReadBackStatus) {
    SetTime(10.0);
    IO_WriteB(0x43, 0x36);
    // Status only, all three counters selected: counter 0 alone gets a status byte.
    IO_WriteB(0x43, 0xee);
    EXPECT_LT(IO_ReadB(0x41), 19);  // counter 1 answers with its count (at most 18)
    // A second status request before the first was read is ignored.
    IO_WriteB(0x43, 0xe4);
    EXPECT_EQ(IO_ReadB(0x40), 0xf6);  // output high, null count, access 11b, mode 3, binary
    EXPECT_LT(IO_ReadB(0x41), 19);

    struct Case {
        const char* name;
        uint8_t control;
        uint16_t count;
        double elapsed;
        uint8_t status;
    };
    const Case cases[] = {
        {"rate generator running", 0x34, 1000, 0.5, 0x34 | 0x80},
        {"mode 0 before the terminal count", 0x30, 1000, 0.5, 0x30},
        {"mode 0 after it", 0x30, 1000, 1.0, 0x30 | 0x80},
        {"BCD low byte access", 0x11, 0x50, 0.0, 0x11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIMER_Setup();
        SetTime(20.0);
        IO_WriteB(0x43, c.control);
        IO_WriteB(0x40, static_cast<uint8_t>(c.count));
        if ((c.control & 0x30) == 0x30) IO_WriteB(0x40, static_cast<uint8_t>(c.count >> 8));
        SetTime(20.0 + c.elapsed);
        IO_WriteB(0x43, 0xe2);
        EXPECT_EQ(IO_ReadB(0x40), c.status);
    }

    // Read-back of counts latches each selected counter.
    TIMER_Setup();
    SetTime(30.0);
    Program(0x40, 0x34, 1000);
    SetTime(30.2);
    IO_WriteB(0x43, 0xd2);
    SetTime(30.5);
    EXPECT_NEAR(ReadCounter(0x40), 761, 1);
}

TEST_F(TimerTest, Counter2FollowsItsGate) {
    // Gate low: a counter in mode 3 does not move.
    SetTime(5.0);
    const uint16_t a = ReadCounter(0x42);
    SetTime(7.3);
    EXPECT_EQ(ReadCounter(0x42), a);

    struct Case {
        const char* name;
        uint8_t control;
        double gate_up;          // time the gate rises after loading at 10 ms
        double read_at;
        uint16_t expected;
    };
    const Case cases[] = {
        {"mode 1 starts at the rising edge", 0xb2, 0.3, 0.8, 403},
        {"mode 2 restarts at the rising edge", 0xb4, 0.7, 1.2, 403},
        {"mode 0 counts from the rising edge", 0xb0, 0.4, 0.9, 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIMER_Setup();
        TIMER_SetGate2(false);
        SetTime(10.0);
        Program(0x42, c.control, 1000);
        SetTime(10.0 + c.gate_up);
        TIMER_SetGate2(true);
        SetTime(10.0 + c.read_at);
        EXPECT_NEAR(ReadCounter(0x42), c.expected, 1);
    }

    // Mode 0: a falling edge freezes the count, which resumes from there.
    TIMER_Setup();
    SetTime(10.0);
    TIMER_SetGate2(true);
    Program(0x42, 0xb0, 1000);
    SetTime(10.5);
    TIMER_SetGate2(false);
    SetTime(11.0);
    EXPECT_NEAR(ReadCounter(0x42), 403, 1);
    SetTime(12.0);
    TIMER_SetGate2(true);
    SetTime(12.1);
    EXPECT_NEAR(ReadCounter(0x42), 283, 1);
}

TEST_F(TimerTest, Counter2Output) {
    struct Case {
        const char* name;
        uint8_t control;
        double elapsed;
        bool high;
    };
    const Case cases[] = {
        {"square wave first half", 0xb6, 0.2, true},
        {"square wave second half", 0xb6, 0.5, false},
        {"square wave next period", 0xb6, 0.9, true},
        {"mode 0 before the terminal count", 0xb0, 0.5, false},
        {"mode 0 after it", 0xb0, 1.0, true},
        {"mode 4", 0xb8, 0.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIMER_Setup();
        SetTime(10.0);
        Program(0x42, c.control, 1000);
        SetTime(10.0 + c.elapsed);
        EXPECT_EQ(TIMER_GetOutput2(), c.high);
    }
    // Between a control word and its count the output follows the mode's start level.
    TIMER_Setup();
    IO_WriteB(0x43, 0xb0);
    EXPECT_FALSE(TIMER_GetOutput2());
    IO_WriteB(0x43, 0xb6);
    EXPECT_TRUE(TIMER_GetOutput2());
}

TEST_F(TimerTest, ReleaseStopsTheInterruptChain) {
    TIMER_Release();
    EXPECT_TRUE(CollectIrq0(120.0).empty());
    EXPECT_EQ(IO_ReadB(0x40), 0xff);  // the ports are free again
}

}  // namespace
