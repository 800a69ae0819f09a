// Real-mode guests that take key events through IRQ 1 and port 60h, and drive COM1 in loopback
// through IRQ 4, on the normal core inside the main loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hardware/keyboard.h"
#include "hardware/serialport.h"
#include "support/guest_machine.h"

namespace {

using namespace guesttest;

// Loads at linear 0x10000, clear of the stack that grows down from 0000:7000.
constexpr uint16_t kProgramSeg = 0x1000;

class DeviceGuestTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpGuestMachine(4);
        KEYBOARD_Setup(MACHINE_VGA);
        // Only COM1 gets a device; bios receives SERIAL_Setup's per-port result, which these tests
        // do not use.
        const SERIAL_PortSetting ports[SERIAL_PORTS] = {{"dummy", ""}, {"disabled", ""}, {"disabled", ""},
                                                        {"disabled", ""}};
        uint16_t bios[SERIAL_PORTS];
        SERIAL_Setup(ports, bios);
        SegSet16(ss, 0x0000);
        reg_esp = 0x7000;
    }
    void TearDown() override {
        // Devices go before the machine whose ports and interrupts they use.
        SERIAL_Release();
        KEYBOARD_Release();
        TearDownGuestMachine();
    }

    // Runs the program at kProgramSeg:0 and returns the bytes its buffer (CS:BX) holds, AX many.
    static std::vector<uint8_t> RunGuest(const char* name) {
        const std::vector<uint8_t> program = LoadGuest(name);
        // ASSERT cannot be used in a function that returns a value, so a missing program is only
        // reported and the run goes on.
        EXPECT_FALSE(program.empty()) << name;
        Poke(kProgramSeg * 16, program);
        CALLBACK_RunRealFar(kProgramSeg, 0x0000);
        std::vector<uint8_t> got;
        // The cap of 16 keeps a wrong AX from producing a huge result.
        for (uint32_t i = 0; i < reg_ax && i < 16; i++) got.push_back(phys_readb(kProgramSeg * 16 + reg_bx + i));
        return got;
    }
};

TEST_F(DeviceGuestTest, KeyEventsReachTheGuestThroughIrq1) {
    KEYBOARD_AddKey(KBD_printscreen, true);
    KEYBOARD_AddKey(KBD_rightalt, true);
    KEYBOARD_AddKey(KBD_a, false);
    const uint32_t start = PIC_Ticks;
    const std::vector<uint8_t> got = RunGuest("kbd_irq");
    EXPECT_EQ(got, (std::vector<uint8_t>{0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0x38, 0x9E}));
    EXPECT_EQ(reg_cx & 0xFF, 0x1D) << "port 64h shows the output buffer full inside the handler";
    // Seven bytes need 2.1 ms, so the limit of 5 ticks leaves slack.
    EXPECT_LE(PIC_Ticks - start, 5u) << "seven bytes 0.3 ms apart";
    // No bit left in service means the guest ended every interrupt it took.
    EXPECT_EQ(pics[0].isr, 0);
}

TEST_F(DeviceGuestTest, GuestRunsCom1InLoopbackByInterrupt) {
    const std::vector<uint8_t> got = RunGuest("serial_loopback");
    EXPECT_EQ(std::string(got.begin(), got.end()), "HELLO!");
    // 0xC4 has both FIFO bits, 0xC0, on top of 0x04 for received data.
    EXPECT_EQ(reg_cx & 0xFF, 0xC4) << "received data identified, FIFOs on";
    EXPECT_EQ(pics[0].isr, 0);
}

}  // namespace
