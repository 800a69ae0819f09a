// Keyboard controller: scan-code sequences of plain, extended, Print Screen and Pause keys, their
// delivery at port 60h (0.3 ms after queuing or after the previous read, IRQ 1), queue
// overflow, typematic repeat, keyboard and controller commands, and ports 61h and 64h.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/paging.h"
#include "cpu/regs.h"
#include "hardware/inout.h"
#include "hardware/keyboard.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "hardware/timer.h"
#include "machine/support.h"

namespace {

// One tick lasts a millisecond and gets this many cycles, so the 0.3 ms transfer is 300000 cycles
// and event times resolve far below the 0.002 ms tolerance.
constexpr int32_t kCyclesPerMs = 1000000;
constexpr double kTransferMs = 0.3;
constexpr double kTimeTolerance = 0.002;

// Time is in milliseconds since Build; value is 0 when Run was told not to read the port.
struct Presented {
    double time;
    uint8_t value;
};

class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override { Build(MACHINE_VGA); }
    void TearDown() override { TakeDown(); }

    // Kept apart from SetUp so a test can rebuild for another machine or start a case with an
    // empty queue, no held key and a clock at zero; call TakeDown first. The keyboard comes last,
    // after the ports, interrupt controller and timer it works with.
    void Build(MachineKind kind) {
        IO_Setup();
        PAGING_Setup();
        MEM_Setup(16);
        PIC_Setup(kind == MACHINE_PCJR);
        reg_flags = 0x2;  // interrupts stay requested in IRR, where the tests look
        CPU_CycleMax = kCyclesPerMs;
        CPU_CycleLeft = kCyclesPerMs;
        CPU_Cycles = 0;
        TIMER_Setup();
        KEYBOARD_Setup(kind);
    }
    void TakeDown() {
        KEYBOARD_Release();
        TIMER_Release();
        PIC_Release();
        MEM_Release();
    }

    // Runs the machine's slices until until_ms. At every rise of the keyboard IRQ the time is
    // noted and, when read is set, the guest's read of port 60h is made at that moment.
    static std::vector<Presented> Run(double until_ms, bool read = true, uint32_t irq = 1) {
        // The limit is an absolute time since Build, not a duration. Each pass advances to the
        // next queued event, and the loop leaves before a slice that would pass the limit, so the
        // clock may stop short of until_ms. Events after that point wait for the next Run.
        std::vector<Presented> seen;
        // The low three bits pick the line within a controller, so IRQ 8 and up use bit 0 onward
        // of the second one.
        const uint8_t bit = static_cast<uint8_t>(1u << (irq & 7));
        const uint32_t pic = irq >= 8 ? 1 : 0;
        for (;;) {
            if (!PIC_RunQueue()) {
                TIMER_AddTick();
                continue;
            }
            if (pics[pic].irr & bit) {
                // No guest acknowledges the interrupt, so the request is dropped by hand; left
                // set, it would be counted again on the next pass.
                PIC_DeActivateIRQ(irq);
                // Braced initialisers run left to right, so the time is taken before the port read
                // can add its delay.
                seen.push_back({PIC_EmulatedTime(), read ? IO_ReadB(0x60) : uint8_t{0}});
            }
            // At 2.3 ms with 700000 cycles granted, the slice ends at 3.0 ms. Zeroing the count
            // below plays a guest that burned them all.
            const double slice_end = PIC_EmulatedTime() + static_cast<double>(CPU_Cycles) / CPU_CycleMax;
            if (slice_end > until_ms) break;
            CPU_Cycles = 0;
        }
        return seen;
    }

    static std::vector<uint8_t> Values(const std::vector<Presented>& seen) {
        std::vector<uint8_t> v;
        for (const Presented& p : seen) v.push_back(p.value);
        return v;
    }

    // Presses without releasing; callers finish long before the 500 ms repeat delay, so no repeats
    // mix in.
    static void Tap(KBD_KEYS key) { KEYBOARD_AddKey(key, true); }
};

TEST_F(KeyboardTest, KeyEventsBecomeSetOneSequences) {
    struct Case {
        const char* name;
        KBD_KEYS key;
        bool pressed;
        std::vector<uint8_t> expected;
    };
    // A release is the make code with bit 7 set, 0x1E becoming 0x9E. Extended keys repeat the E0
    // prefix in front of each code, while Pause has a single E1 and sets bit 7 on both bytes after
    // it.
    const Case cases[] = {
        {"a press", KBD_a, true, {0x1E}},
        {"a release", KBD_a, false, {0x9E}},
        {"digit 0", KBD_0, true, {0x0B}},
        {"F11", KBD_f11, true, {0x57}},
        {"F12 release", KBD_f12, false, {0xD8}},
        {"extra key of 102-key layouts", KBD_extra_lt_gt, true, {0x56}},
        {"right Alt press", KBD_rightalt, true, {0xE0, 0x38}},
        {"right Alt release", KBD_rightalt, false, {0xE0, 0xB8}},
        {"right Ctrl", KBD_rightctrl, true, {0xE0, 0x1D}},
        {"cursor up", KBD_up, true, {0xE0, 0x48}},
        {"keypad 8 is not extended", KBD_kp8, true, {0x48}},
        {"keypad Enter", KBD_kpenter, true, {0xE0, 0x1C}},
        {"keypad divide release", KBD_kpdivide, false, {0xE0, 0xB5}},
        {"keypad period", KBD_kpperiod, true, {0x53}},
        {"Print Screen press", KBD_printscreen, true, {0xE0, 0x2A, 0xE0, 0x37}},
        {"Print Screen release", KBD_printscreen, false, {0xE0, 0xAA, 0xE0, 0xB7}},
        {"Pause press", KBD_pause, true, {0xE1, 0x1D, 0x45}},
        {"Pause release", KBD_pause, false, {0xE1, 0x9D, 0xC5}},
    };
    for (const Case& c : cases) {
        TakeDown();
        Build(MACHINE_VGA);
        KEYBOARD_AddKey(c.key, c.pressed);
        EXPECT_EQ(Values(Run(10.0)), c.expected) << c.name;
    }
}

TEST_F(KeyboardTest, BytesArriveThreeTenthsOfAMillisecondAfterQueueOrRead) {
    KEYBOARD_AddKey(KBD_printscreen, true);
    const std::vector<Presented> seen = Run(5.0);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_NEAR(seen[0].time, kTransferMs, kTimeTolerance);
    for (size_t i = 1; i < seen.size(); i++)
        EXPECT_NEAR(seen[i].time - seen[i - 1].time, kTransferMs, kTimeTolerance) << "byte " << i;
}

TEST_F(KeyboardTest, UnreadByteStaysPresentedAndBlocksTheNext) {
    KEYBOARD_AddKey(KBD_up, true);
    // Run clears the request without reading the port, which shows that the data read, and not the
    // interrupt, frees the buffer.
    const std::vector<Presented> first = Run(5.0, false);
    ASSERT_EQ(first.size(), 1u) << "no second byte while the first is unread";
    EXPECT_EQ(IO_ReadB(0x64) & 1, 1) << "output buffer full";
    EXPECT_EQ(IO_ReadB(0x64) & 1, 1) << "status reads do not empty it";
    EXPECT_EQ(IO_ReadB(0x60), 0xE0);
    EXPECT_EQ(IO_ReadB(0x64), 0x1C) << "empty after the data read";
    EXPECT_EQ(IO_ReadB(0x60), 0xE0) << "a second read returns the same byte";
    const double read_at = PIC_EmulatedTime();
    const std::vector<Presented> second = Run(10.0);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NEAR(second[0].time - read_at, kTransferMs, kTimeTolerance);
    EXPECT_EQ(second[0].value, 0x48);
}

TEST_F(KeyboardTest, FullQueueDropsWholeKeyEvents) {
    struct Case {
        const char* name;
        uint32_t queued_first;  // single-byte key presses before the event
        KBD_KEYS key;
        std::vector<uint8_t> tail;  // what follows the queued bytes
    };
    // The queue holds 32 bytes and an event goes in whole or not at all: 31 plus the two bytes of
    // right Alt makes 33 and is refused, 29 plus the three of Pause makes 32 and fits, 29 plus the
    // four of Print Screen does not.
    const Case cases[] = {
        {"one slot left takes a plain key", 31, KBD_b, {0x30}},
        {"one slot left refuses both bytes of an E0 key", 31, KBD_rightalt, {}},
        {"two slots left take an E0 key", 30, KBD_rightalt, {0xE0, 0x38}},
        {"three slots left refuse Print Screen", 29, KBD_printscreen, {}},
        {"three slots left take Pause", 29, KBD_pause, {0xE1, 0x1D, 0x45}},
        {"full queue refuses a plain key", 32, KBD_b, {}},
    };
    for (const Case& c : cases) {
        TakeDown();
        Build(MACHINE_VGA);
        std::vector<uint8_t> expected;
        for (uint32_t i = 0; i < c.queued_first; i++) {
            const KBD_KEYS key = (i & 1) ? KBD_a : KBD_s;
            Tap(key);
            expected.push_back((i & 1) ? 0x1E : 0x1F);
        }
        KEYBOARD_AddKey(c.key, true);
        KEYBOARD_AddKey(c.key, false);  // no room for the release either
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        // At 0.3 ms each, 32 bytes take 9.6 ms; 40 ms leaves room for surplus bytes to show but
        // stays below the repeat delay.
        const std::vector<Presented> seen = Run(40.0);
        EXPECT_EQ(Values(seen), expected) << c.name;
        for (size_t i = 1; i < seen.size(); i++)
            ASSERT_NEAR(seen[i].time - seen[i - 1].time, kTransferMs, kTimeTolerance) << c.name << " byte " << i;
    }
}

TEST_F(KeyboardTest, HeldKeyRepeatsAfterTheDelayAtTheRate) {
    KEYBOARD_AddKey(KBD_x, true);
    std::vector<Presented> seen = Run(600.0);
    KEYBOARD_AddKey(KBD_x, false);
    const std::vector<Presented> after = Run(800.0);

    // Default delay 500 ms, then one repeat every 33 ms. The next would come at 632.3 ms, past the
    // first Run, hence five codes.
    const double expected_ms[] = {0.0, 500.0, 533.0, 566.0, 599.0};
    ASSERT_EQ(seen.size(), 5u);
    for (size_t i = 0; i < seen.size(); i++) {
        EXPECT_EQ(seen[i].value, 0x2D) << "make code " << i;
        EXPECT_NEAR(seen[i].time, expected_ms[i] + kTransferMs, kTimeTolerance) << "make code " << i;
    }
    ASSERT_EQ(after.size(), 1u) << "the release ends repeating";
    EXPECT_EQ(after[0].value, 0xAD);
}

TEST_F(KeyboardTest, AnotherKeyTakesOverTheRepeat) {
    KEYBOARD_AddKey(KBD_x, true);
    Run(100.0);
    const double pressed_tick = PIC_Ticks;
    // X is still down; the last key pressed is the one that repeats.
    KEYBOARD_AddKey(KBD_c, true);
    const std::vector<Presented> seen = Run(700.0);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].value, 0x2E);
    EXPECT_NEAR(seen[1].time, pressed_tick + 500.0 + kTransferMs, 0.01) << "the new key's full delay";
    for (const Presented& p : seen) EXPECT_EQ(p.value, 0x2E);
}

TEST_F(KeyboardTest, TypematicRateCommandSetsDelayAndInterval) {
    struct Case {
        const char* name;
        uint8_t rate;
        double delay_ms;
        double interval_ms;
    };
    // Bits 5 and 6 of the rate byte choose the delay in 250 ms steps from 250, the low five bits
    // the interval: 0x4C splits into 2, for 750 ms, and 12, for 100 ms.
    const Case cases[] = {
        {"fastest", 0x00, 250.0, 33.0},
        {"slowest", 0x7F, 1000.0, 500.0},
        {"750 ms at 100 ms", 0x4C, 750.0, 100.0},
    };
    for (const Case& c : cases) {
        TakeDown();
        Build(MACHINE_VGA);
        IO_WriteB(0x60, 0xF3);
        EXPECT_EQ(Values(Run(2.0)), std::vector<uint8_t>{0xFA}) << c.name;
        IO_WriteB(0x60, c.rate);
        EXPECT_EQ(Values(Run(4.0)), std::vector<uint8_t>{0xFA}) << c.name;

        const double start = PIC_EmulatedTime();
        KEYBOARD_AddKey(KBD_q, true);
        // The window ends 1 ms after the second interval: one press and three repeats fit, a
        // fourth repeat does not.
        const std::vector<Presented> seen = Run(start + c.delay_ms + 2 * c.interval_ms + 1.0);
        ASSERT_EQ(seen.size(), 4u) << c.name;
        EXPECT_NEAR(seen[1].time - seen[0].time, c.delay_ms, 1.0) << c.name;
        EXPECT_NEAR(seen[2].time - seen[1].time, c.interval_ms, 0.01) << c.name;
        EXPECT_NEAR(seen[3].time - seen[2].time, c.interval_ms, 0.01) << c.name;
    }
}

TEST_F(KeyboardTest, KeyboardCommandsAnswerAndDiscardQueuedCodes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> writes;
        std::vector<uint8_t> answers;
    };
    const Case cases[] = {
        {"set LEDs and its byte", {0xED, 0x07}, {0xFA}},  // the LED byte's answer replaces the first
        {"echo", {0xEE}, {0xEE}},
        {"enable", {0xF4}, {0xFA}},
        {"unknown command is acknowledged", {0x99}, {0xFA}},
    };
    for (const Case& c : cases) {
        TakeDown();
        Build(MACHINE_VGA);
        Tap(KBD_a);
        Tap(KBD_up);
        // Nothing runs between the key presses and these writes, so all three key bytes are still
        // queued and every one of them must vanish.
        for (uint8_t w : c.writes) IO_WriteB(0x60, w);
        EXPECT_EQ(Values(Run(10.0)), c.answers) << c.name;
    }
}

TEST_F(KeyboardTest, LedCommandAnswersBeforeTheLedByte) {
    Tap(KBD_a);
    IO_WriteB(0x60, 0xED);
    EXPECT_EQ(Values(Run(2.0)), std::vector<uint8_t>{0xFA});
    // This code is queued while the LED byte is awaited and goes with the rest when that byte
    // arrives, so 0x1F never shows up.
    Tap(KBD_s);
    IO_WriteB(0x60, 0x02);  // the LED byte, not a command
    EXPECT_EQ(Values(Run(4.0)), std::vector<uint8_t>{0xFA});
    Tap(KBD_d);
    EXPECT_EQ(Values(Run(6.0)), std::vector<uint8_t>{0x20}) << "back to key delivery";
}

// Bit 0 of the output port is the reset line (active low): these bytes keep it high.
TEST_F(KeyboardTest, OutputPortCommandsDriveTheA20Gate) {
    IO_WriteB(0x64, 0xD1);
    // Bit 1 of the byte is the A20 line: 0x01 closes the gate, 0x03 below opens it.
    IO_WriteB(0x60, 0x01);
    EXPECT_FALSE(MEM_A20_Enabled());
    EXPECT_TRUE(Run(2.0).empty()) << "the output-port byte is not answered";

    IO_WriteB(0x64, 0xD0);
    // Command D0 skips the 0.3 ms transfer: the value is there without any Run.
    EXPECT_EQ(pics[0].irr & 2, 2) << "IRQ 1 at once";
    EXPECT_EQ(IO_ReadB(0x60), 0x01) << "the reset line reads inactive";

    IO_WriteB(0x64, 0xD1);
    IO_WriteB(0x60, 0x03);
    EXPECT_TRUE(MEM_A20_Enabled());
    IO_WriteB(0x64, 0xD0);
    EXPECT_EQ(IO_ReadB(0x64) & 1, 1);
    EXPECT_EQ(IO_ReadB(0x60), 0x03);
}

TEST_F(KeyboardTest, EnableCommandRestartsDelivery) {
    Tap(KBD_a);
    IO_WriteB(0x64, 0xAD);
    Tap(KBD_s);
    IO_WriteB(0x64, 0xAE);
    // One key was queued before the disable command and one after it; neither is lost and their
    // order holds.
    EXPECT_EQ(Values(Run(5.0)), (std::vector<uint8_t>{0x1E, 0x1F})) << "disabling does not stop delivery";
}

TEST_F(KeyboardTest, Port61RefreshToggleAndCounter2Output) {
    const uint8_t a = IO_ReadB(0x61);
    const uint8_t b = IO_ReadB(0x61);
    EXPECT_EQ((a ^ b) & 0x10, 0x10) << "refresh bit toggles on every read";

    IO_WriteB(0x61, 0x0C);
    EXPECT_EQ(IO_ReadB(0x61) & 0x0F, 0x0C) << "low bits read back as written";

    // Counter 2 in mode 0 with a count of 2: output low while counting, high after.
    IO_WriteB(0x61, 0x01);
    // 0xB0 selects counter 2, low byte then high byte, mode 0; the count starts once both bytes
    // are in.
    IO_WriteB(0x43, 0xB0);
    IO_WriteB(0x42, 0x02);
    IO_WriteB(0x42, 0x00);
    EXPECT_EQ(IO_ReadB(0x61) & 0x20, 0x00);
    Run(1.0);
    EXPECT_EQ(IO_ReadB(0x61) & 0x20, 0x20);
}

TEST_F(KeyboardTest, Port62OnlyOnHerculesAndCga) {
    EXPECT_EQ(IO_ReadB(0x62), 0xFF) << "unclaimed on VGA";
    TakeDown();
    Build(MACHINE_CGA);
    IO_WriteB(0x61, 0x01);
    IO_WriteB(0x43, 0xB0);
    IO_WriteB(0x42, 0x02);
    IO_WriteB(0x42, 0x00);
    EXPECT_EQ(IO_ReadB(0x62), 0xDF) << "counter 2 output low";
    Run(1.0);
    EXPECT_EQ(IO_ReadB(0x62), 0xFF);
}

TEST_F(KeyboardTest, PcjrUsesIrq6) {
    TakeDown();
    Build(MACHINE_PCJR);
    Tap(KBD_a);
    EXPECT_TRUE(Run(2.0, true, 1).empty());
    EXPECT_EQ(pics[0].irr & 0x40, 0x40);
    EXPECT_EQ(IO_ReadB(0x60), 0x1E);
}

TEST_F(KeyboardTest, KeyOutsideTheNumberingStopsTheMachine) {
    EXPECT_THROW(KEYBOARD_AddKey(KBD_NONE, true), FatalExit);
    EXPECT_THROW(KEYBOARD_AddKey(KBD_LAST, true), FatalExit);
}

}  // namespace
