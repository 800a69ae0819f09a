// The processor's reset line as the ports pull it: port 92h bit 0 on its rising edge only, with
// the bit kept in the latch, and the keyboard controller's Fxh pulse commands whose bit 0 is clear.
#include <gtest/gtest.h>

#include <cstdint>

#include "cpu/paging.h"
#include "cpu/regs.h"
#include "hardware/inout.h"
#include "hardware/keyboard.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "hardware/timer.h"

// The link routes every KARVEL_RequestReset() of the ports here (tests/hardware/CMakeLists.txt).
static int reset_requests = 0;
extern "C" void __real__Z19KARVEL_RequestResetv();
extern "C" void __wrap__Z19KARVEL_RequestResetv() {
    reset_requests++;
    __real__Z19KARVEL_RequestResetv();
}

namespace {

class ResetLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        IO_Setup();
        PAGING_Setup();
        MEM_Setup(2);
        PIC_Setup(false);
        CPU_CycleMax = 1000000;
        CPU_CycleLeft = 1000000;
        CPU_Cycles = 0;
        TIMER_Setup();
        KEYBOARD_Setup(MACHINE_VGA);
        reset_requests = 0;
    }
    void TearDown() override {
        KEYBOARD_Release();
        TIMER_Release();
        PIC_Release();
        MEM_Release();
    }
};

TEST_F(ResetLineTest, Port92ResetsOnTheRisingEdgeOfBit0) {
    const struct {
        const char* name;
        uint8_t writes[3];
        int count;
        int resets;
        uint8_t read;  // port 92h after the writes
    } cases[] = {
        {"01h", {0x01}, 1, 1, 0x01},
        {"03h: the gate with it", {0x03}, 1, 1, 0x03},
        {"01h twice: one edge", {0x01, 0x01}, 2, 1, 0x01},
        {"01h, 03h: bit 0 stays high", {0x01, 0x03}, 2, 1, 0x03},
        {"01h, 00h, 01h: two edges", {0x01, 0x00, 0x01}, 3, 2, 0x01},
        {"02h: no reset", {0x02}, 1, 0, 0x02},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        for (int i = 0; i < c.count; i++) IO_WriteB(0x92, c.writes[i]);
        EXPECT_EQ(reset_requests, c.resets) << c.name;
        EXPECT_EQ(IO_ReadB(0x92), c.read) << c.name;
    }
}

// Fxh pulses the output-port lines whose bits are clear for about 6 us; only bit 0 resets.
TEST_F(ResetLineTest, KeyboardControllerPulseCommands) {
    const struct {
        uint8_t command;
        int resets;
    } cases[] = {
        {0xF0, 1},  // every line, the reset line with them
        {0xFC, 1},
        {0xFE, 1},  // the usual reset pulse
        {0xFF, 0},  // pulses nothing
        {0xF1, 0},  // the reset line's bit set: not pulsed
        {0xFD, 0},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        IO_WriteB(0x64, c.command);
        EXPECT_EQ(reset_requests, c.resets) << "OUT 64h," << std::hex << int(c.command) << "h";
    }
}

}  // namespace
