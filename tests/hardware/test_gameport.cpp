// Game port at 201h: one-shot timing in timed mode, read counts in untimed mode, buttons,
// deadzone and circle shaping, swap34, and the sticks a read reports when disabled.
#include <gtest/gtest.h>

#include <cmath>

#include "cpu/regs.h"
#include "hardware/inout.h"
#include "hardware/joystick.h"
#include "hardware/pic.h"

namespace {

// Checks the joystick port at 201h, where a write starts the axis measurements and reads show axis
// bits in the low half and buttons in the high half. Build selects the mode and shaping, Place
// enables a stick and positions it, and SetTime moves the emulated clock without running any
// events. In timed mode an axis bit clears after a time that depends on the position; in untimed
// mode it clears after a number of reads, so there the reads made by a test are part of its
// arithmetic.
constexpr int32_t kCyclesPerMs = 1000000;

class GamePortTest : public ::testing::Test {
protected:
    void SetUp() override {
        IO_Setup();
        PIC_Setup(false);
        CPU_CycleMax = kCyclesPerMs;
        // Needs CPU_CycleMax, set just before, to turn a fraction of a millisecond into cycles.
        SetTime(0.0);
        // Enabled sticks and held buttons are put back here, so that one test's input does not
        // reach the next.
        for (uint32_t s = 0; s < 2; s++) {
            JOYSTICK_Enable(s, false);
            JOYSTICK_Button(s, 0, false);
            JOYSTICK_Button(s, 1, false);
        }
    }
    void TearDown() override {
        JOYSTICK_Release();
        PIC_Release();
    }

    static void Build(bool timed, int32_t deadzone = 10, bool circular = false, bool swap34 = false) {
        JOYSTICK_Settings s;
        s.timed = timed;
        s.deadzone = deadzone;
        s.circularinput = circular;
        s.swap34 = swap34;
        JOYSTICK_Setup(s);
    }

    static void SetTime(double ms) {
        const double whole = std::floor(ms);
        PIC_Ticks = static_cast<uint32_t>(whole);
        CPU_Cycles = 0;
        // The time within a tick is the share of cycles already used. For 10.5 ms the tick is 10
        // and 500000 of the 1000000 cycles remain.
        CPU_CycleLeft = CPU_CycleMax - static_cast<int32_t>(std::lround((ms - whole) * CPU_CycleMax));
    }

    static void Place(uint32_t which, float x, float y) {
        JOYSTICK_Enable(which, true);
        JOYSTICK_Move_X(which, x);
        JOYSTICK_Move_Y(which, y);
    }

    // Reads of port 201h until the bit clears; the number of reads that showed it set.
    static uint32_t ReadsWhileSet(uint8_t bit, uint32_t limit = 1000) {
        // The read that finds the bit clear is made but not counted. The limit ends the loop if
        // the bit never clears.
        uint32_t n = 0;
        while (n < limit && (IO_ReadB(0x201) & bit)) n++;
        return n;
    }
};

TEST_F(GamePortTest, TimedOneShotLengthFollowsThePosition) {
    struct Case {
        const char* name;
        float x;
        double read_at_ms;
        bool running;
    };
    // Pairs of times bracket the end of the pulse instead of fixing it exactly. The positions -1,
    // 0 and 1 pass through the default deadzone unchanged, so shaping plays no part.
    const Case cases[] = {
        {"centre still running at 0.5 ms", 0.0f, 0.5, true},
        {"centre ended at 0.7 ms", 0.0f, 0.7, false},
        {"left end ended at 0.03 ms", -1.0f, 0.03, false},
        {"left end running at 0.02 ms", -1.0f, 0.02, true},
        {"right end running at 1.3 ms", 1.0f, 1.3, true},
        {"right end ended at 1.36 ms", 1.0f, 1.36, false},
    };
    Build(true);
    for (const Case& c : cases) {
        Place(0, c.x, 0.0f);
        SetTime(10.0);
        // The value written does not matter; the write itself starts the one-shots. Bit 0 then
        // belongs to the x axis of stick 0.
        IO_WriteB(0x201, 0);
        SetTime(10.0 + c.read_at_ms);
        EXPECT_EQ((IO_ReadB(0x201) & 0x01) != 0, c.running) << c.name;
    }
}

TEST_F(GamePortTest, UntimedAxisReadsAsRunningForCountedReads) {
    struct Case {
        const char* name;
        float x;
        uint32_t reads;
    };
    // The counts follow (x + 1) * 64, so the left end is clear at the very first read.
    const Case cases[] = {
        {"right end", 1.0f, 128},
        {"centre", 0.0f, 64},
        {"left end", -1.0f, 0},
    };
    Build(false, 0);
    for (const Case& c : cases) {
        Place(0, c.x, 0.0f);
        IO_WriteB(0x201, 0);
        EXPECT_EQ(ReadsWhileSet(0x01), c.reads) << c.name;
    }
}

TEST_F(GamePortTest, UntimedMeasurementExpiresAfterTenMilliseconds) {
    Build(false, 0);
    Place(0, 1.0f, 1.0f);
    IO_WriteB(0x201, 0);
    SetTime(10.0);
    // This read uses up one of the 128 counts per axis, so the clear bits at 20 ms come from the
    // elapsed time and not from the counts running out.
    EXPECT_EQ(IO_ReadB(0x201) & 0x03, 0x03) << "10 ms later the counts still run";
    SetTime(20.0);
    EXPECT_EQ(IO_ReadB(0x201) & 0x03, 0x00) << "20 ms later they were cleared";
}

TEST_F(GamePortTest, ButtonsReadLowWhilePressed) {
    Build(true);
    JOYSTICK_Enable(0, true);
    JOYSTICK_Enable(1, true);
    struct Case {
        const char* name;
        uint32_t stick, button;
        uint8_t cleared;
    };
    const Case cases[] = {
        {"stick 0 button 0", 0, 0, 0x10},
        {"stick 0 button 1", 0, 1, 0x20},
        {"stick 1 button 0", 1, 0, 0x40},
        {"stick 1 button 1", 1, 1, 0x80},
    };
    for (const Case& c : cases) {
        JOYSTICK_Button(c.stick, c.button, true);
        // Buttons are active low: pressing one clears its bit, and the other three must stay set.
        EXPECT_EQ(IO_ReadB(0x201) & 0xF0, 0xF0 & ~c.cleared) << c.name;
        EXPECT_TRUE(JOYSTICK_GetButton(c.stick, c.button)) << c.name;
        JOYSTICK_Button(c.stick, c.button, false);
    }
    JOYSTICK_Button(0, 2, true);
    EXPECT_EQ(IO_ReadB(0x201) & 0xF0, 0xF0) << "button 2 does not exist";
    EXPECT_FALSE(JOYSTICK_GetButton(0, 2));
}

TEST_F(GamePortTest, DisabledSticksReadAllOnes) {
    for (bool timed : {true, false}) {
        Build(timed);
        // The press and the left-end position would clear bits on an enabled stick, so FFh shows
        // that both are hidden.
        JOYSTICK_Button(0, 0, true);
        JOYSTICK_Move_X(0, -1.0f);
        IO_WriteB(0x201, 0);
        SetTime(5.0);
        EXPECT_EQ(IO_ReadB(0x201), 0xFF) << (timed ? "timed" : "untimed");
        EXPECT_FALSE(JOYSTICK_IsEnabled(0));
        // There are sticks 0 and 1; a higher index counts as disabled.
        EXPECT_FALSE(JOYSTICK_IsEnabled(2));
    }
}

TEST_F(GamePortTest, ShapingOfStickZero) {
    struct Case {
        const char* name;
        int32_t deadzone;
        bool circular;
        float x, y;
        float fx, fy;
    };
    // The deadzone is in percent and the rest of the range is stretched to reach 1: (0.55 - 0.1) /
    // (1 - 0.1) = 0.5. At 100 percent the axis turns digital and is either 0 or a full end.
    // Circular input compares the distance from the centre instead, so (0.03, 0.04) has radius
    // 0.05 and falls inside 0.1, while a diagonal of radius 1 is spread out to the corner.
    const Case cases[] = {
        {"square deadzone swallows small motion", 10, false, 0.05f, -0.1f, 0.0f, 0.0f},
        {"square rescales beyond the deadzone", 10, false, 0.55f, -1.0f, 0.5f, -1.0f},
        {"digital stick centre", 100, false, 0.4f, -0.4f, 0.0f, 0.0f},
        {"digital stick ends", 100, false, 0.6f, -0.6f, 1.0f, -1.0f},
        {"circle diagonal reaches the corner", 0, true, 0.7071f, 0.7071f, 1.0f, 1.0f},
        {"circle inside the deadzone", 10, true, 0.03f, 0.04f, 0.0f, 0.0f},
        {"circle on an axis", 0, true, 0.0f, -0.5f, 0.0f, -0.5f},
    };
    for (const Case& c : cases) {
        Build(true, c.deadzone, c.circular);
        Place(0, c.x, c.y);
        EXPECT_NEAR(JOYSTICK_GetMove_X(0), c.fx, 1e-3) << c.name;
        EXPECT_NEAR(JOYSTICK_GetMove_Y(0), c.fy, 1e-3) << c.name;
    }
}

TEST_F(GamePortTest, StickOneIsRawAndSwap34ExchangesItsAxes) {
    Build(false, 50, false, true);
    Place(1, -1.0f, 1.0f);
    EXPECT_FLOAT_EQ(JOYSTICK_GetMove_X(1), -1.0f) << "stick 1 is not shaped";
    // An index without a stick gives 0.
    EXPECT_FLOAT_EQ(JOYSTICK_GetMove_X(3), 0.0f);
    IO_WriteB(0x201, 0);
    // Bits 2 and 3 are the x and y axes of stick 1. With the axes exchanged, bit 3 gets x = -1
    // with no counts and bit 2 gets y = 1 with 128.
    EXPECT_EQ(IO_ReadB(0x201) & 0x0C, 0x04) << "y axis measures the x position (-1.0)";
    // One of the 128 counts went to the read above, which leaves 127.
    EXPECT_EQ(ReadsWhileSet(0x04), 127u) << "x axis measures the y position (+1.0)";
}

}  // namespace
