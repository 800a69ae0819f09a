// A real-mode guest served by the interrupt controllers: timer and CMOS interrupts delivered
// between CPU slices of the main loop, end of interrupt through the ports, and a DMA channel the
// guest programs and the host then reads.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu/callback.h"
#include "cpu/cores.h"
#include "cpu/cpu.h"
#include "cpu/paging.h"
#include "cpu/regs.h"
#include "hardware/cmos.h"
#include "hardware/dma.h"
#include "hardware/inout.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "hardware/timer.h"
#include "machine/karvel.h"

namespace {

constexpr uint16_t kProgramSeg = 0x1000;

uint32_t g_now = 0;
uint32_t FakeNow() { return g_now++; }
void FakeSleep(uint32_t ms) { g_now += ms; }
const KARVEL_HostClock kFakeClock = {FakeNow, FakeSleep};

std::vector<uint8_t> LoadGuest(const char* name) {
    std::ifstream in(std::string(KARVEL_GUEST_DIR) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PicGuestTest : public ::testing::Test {
protected:
    void SetUp() override {
        KARVEL_SetHostClock(&kFakeClock);
        KARVEL_ResetLoopState();
        IO_Setup();
        PAGING_Setup();
        CPU_ResetProcessorState();
        MEM_Setup(4);
        CALLBACK_Reset(false);
        // The counters first: the timer times its first event from them, and a previous test may
        // have left them anywhere.
        CPU_ArchitectureType = CPU_ARCHTYPE_486NEWSLOW;
        CPU_CycleMax = 3000;
        CPU_CycleLeft = 3000;
        CPU_Cycles = 0;
        PIC_Setup(false);
        TIMER_Setup();
        DMA_Setup(true);
        CMOS_Setup(MEM_TotalPages());
        cpudecoder = CPU_Core_Normal_Run;
        SegSet16(ss, 0x0000);
        reg_esp = 0x7000;
        SegSet16(cs, 0x0123);
        reg_eip = 0x0456;
    }
    void TearDown() override {
        CMOS_Release();
        DMA_Release();
        TIMER_Release();
        PIC_Release();
        MEM_Release();
        KARVEL_SetHostClock(nullptr);
    }
};

TEST_F(PicGuestTest, TimerAndClockInterruptsReachTheGuest) {
    const std::vector<uint8_t> program = LoadGuest("pic_timer.bin");
    ASSERT_FALSE(program.empty());
    for (size_t i = 0; i < program.size(); i++) phys_writeb(kProgramSeg * 16 + static_cast<uint32_t>(i), program[i]);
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
