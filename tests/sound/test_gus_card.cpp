// The GUS card on its own, with I/O, memory and the DMA controllers in the test's hands.
#include <gtest/gtest.h>

#include "cpu/paging.h"
#include "hardware/dma.h"
#include "hardware/inout.h"
#include "hardware/memory.h"
#include "machine/karvel.h"
#include "machine/setup.h"
#include "sound/gus.h"
#include "sound/mixer.h"

namespace {

const uint32_t kBase = 0x240;

class GusCard : public ::testing::Test {
protected:
    void SetUp() override {
        IO_Setup();
        PAGING_Setup();
        MEM_Setup(4);
        DMA_Setup(true);
        MIXER_Setup(44100, 1024, 25, false);
        machine = MACHINE_VGA;
        section.Add_bool("gus", Property::Changeable::WhenIdle, true);
        section.Add_hex("gusbase", Property::Changeable::WhenIdle, kBase);
        section.Add_int("gusirq", Property::Changeable::WhenIdle, 5);
        section.Add_int("gusdma", Property::Changeable::WhenIdle, 5);
        section.Add_string("ultradir", Property::Changeable::WhenIdle, "C:\\ULTRASND");
        GUS_Init(&section);
    }
    void TearDown() override {
        section.ExecuteDestroy(true);
        while (mixer.channel_list) MIXER_DelChannel(mixer.channel_list);
        DMA_Release();
        MEM_Release();
    }
    static void Register(uint8_t reg, uint8_t hi) {
        IO_WriteB(kBase + 0x103, reg);
        IO_WriteB(kBase + 0x105, hi);
    }
    Section_prop section{"gus"};
};

// Closing the second controller takes channels 5-7 away from under the card: a block asked for
// on its channel 5, before and after the close, moves nothing and touches no channel.
TEST_F(GusCard, ClosedSecondControllerLeavesTheCardWithoutItsChannel) {
    IO_WriteB(0xD4, 0x05);  // channel 5 masked
    Register(0x41, 0x01);
    DmaChannel* five = GetDMAChannel(5);
    ASSERT_NE(five, nullptr);
    EXPECT_NE(five->callback, nullptr);
    CloseSecondDMAController();
    ASSERT_EQ(GetDMAChannel(5), nullptr);
    for (uint8_t control : {0x01, 0x00, 0x05}) {
        Register(0x41, control);
        Register(0x49, control);
        EXPECT_EQ(myGUS.dmaControl, control);
    }
    // The card picks another channel through the IRQ/DMA control and uses it.
    IO_WriteB(kBase + 0x000, 0x0B);
    IO_WriteB(kBase + 0x00B, 2);  // DMA 3
    IO_WriteB(0x0A, 0x07);
    Register(0x41, 0x01);
    EXPECT_NE(GetDMAChannel(3)->callback, nullptr);
}

}  // namespace
