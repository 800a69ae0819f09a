// A real-mode guest served by the interrupt controllers: timer and CMOS interrupts delivered
// between CPU slices of the main loop, end of interrupt through the ports, and a DMA channel the
// guest programs and the host then reads.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/callback.h"
#include "cpu/regs.h"
#include "hardware/cmos.h"
#include "hardware/dma.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "support/guest_machine.h"

using namespace guesttest;

namespace {

constexpr uint16_t kProgramSeg = 0x1000;

class PicGuestTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpGuestMachine(4);
        DMA_Setup(true);
        CMOS_Setup(MEM_TotalPages());
        SegSet16(ss, 0x0000);
        reg_esp = 0x7000;
        SegSet16(cs, 0x0123);
        reg_eip = 0x0456;
    }
    void TearDown() override {
        CMOS_Release();
        DMA_Release();
        TearDownGuestMachine();
    }
};

TEST_F(PicGuestTest, TimerAndClockInterruptsReachTheGuest) {
    const std::vector<uint8_t> program = LoadGuest("pic_timer");
    ASSERT_FALSE(program.empty());
    Poke(kProgramSeg * 16, program);
    for (uint32_t i = 0; i < 16; i++) phys_writeb(0x21000 + i, static_cast<uint8_t>(0xc0 + i));

    const uint32_t start_ticks = PIC_Ticks;
    CALLBACK_RunRealFar(kProgramSeg, 0x0000);

    // 20 timer periods of 0.99984 ms, then 8 clock periods of 0.977 ms during which the timer
    // keeps interrupting.
    const uint32_t elapsed = PIC_Ticks - start_ticks;
    EXPECT_GE(elapsed, 27u);
    EXPECT_LE(elapsed, 30u);
    EXPECT_GE(reg_ax, 27);
    EXPECT_LE(reg_ax, 29);
    EXPECT_EQ(reg_bx, 8);
    EXPECT_EQ(pics[0].isr, 0);
    EXPECT_EQ(pics[1].isr, 0);

    DmaChannel* chan = GetDMAChannel(1);
    ASSERT_NE(chan, nullptr);
    EXPECT_FALSE(chan->masked);
    uint8_t buffer[16];
    EXPECT_EQ(chan->Read(16, buffer), 16u);
    for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(buffer[i], 0xc0 + i) << "byte " << i;
    EXPECT_TRUE(chan->masked);
}

}  // namespace
