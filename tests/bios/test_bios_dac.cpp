// The DAC sound services of INT 1Ah AH=81h-85h over a Sound Blaster or the Tandy DAC: the port
// and DMA programming of each block, the 64 KB block split and the end-of-transfer path.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "bios/bios_internal.h"
#include "support/bios_machine.h"

namespace {

// Which device the sound stand-ins below report.
enum class DacDevice { None, SoundBlaster, Tandy };
// Kept at file level because the two query functions below are free functions and cannot see the
// fixture. TearDown sets it back to None.
DacDevice dac_device = DacDevice::None;

// The test's own answers in place of the sound devices'.
bool SbAddress(unsigned long& base, unsigned long& irq, unsigned long& dma) {
    // The outputs are zeroed before the device is checked, so a "not present" answer leaves no
    // stale address behind.
    base = irq = dma = 0;
    if (dac_device != DacDevice::SoundBlaster) return false;
    base = 0x220;
    irq = 7;
    dma = 1;
    return true;
}

bool TandyAddress(unsigned long& base, unsigned long& irq, unsigned long& dma) {
    base = irq = dma = 0;
    if (dac_device != DacDevice::Tandy) return false;
    // The Tandy DAC's base is C4h, which is also what the status call returns. The test records
    // its rate writes at base + 2, C6h.
    base = 0xC4;
    irq = 7;
    dma = 1;
    return true;
}

using namespace guesttest;

struct PortWrite {
    uint16_t port;
    uint8_t val;
    bool operator==(const PortWrite& o) const { return port == o.port && val == o.val; }
};
// Writes to the recorded ports in the order they happen. Tests clear it between blocks to look at
// one block's programming alone.
std::vector<PortWrite> writes;

void RecordWrite(uint32_t port, uint32_t val, uint32_t) { writes.push_back({static_cast<uint16_t>(port), static_cast<uint8_t>(val)}); }

// Keeps the order within one port, which matters for the DMA address and count registers, as they
// take a low byte and then a high byte. The order between different ports is lost.
std::vector<PortWrite> WritesTo(uint16_t port) {
    std::vector<PortWrite> got;
    for (const PortWrite& w : writes)
        if (w.port == port) got.push_back(w);
    return got;
}

class BiosDacTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpBiosMachine(MACHINE_TANDY, 4);
        writes.clear();
        // These are the DMA controller's channel 1 address and count, mask, mode and byte-order
        // reset ports, and the page register of channel 1.
        for (uint16_t p : {0x02, 0x03, 0x0A, 0x0B, 0x0C, 0x83}) recorders.emplace_back(p);
    }
    void TearDown() override {
        dac_device = DacDevice::None;
        // The query table is global, so the real one goes back before the next test.
        bios_dac_queries = saved_queries;
        TearDownBiosMachine();
    }
    // The Tandy sound device asks for the services before the BIOS starts.
    void StartWith(DacDevice device, uint16_t extra_port) {
        dac_device = device;
        // The order matters. The queries must be in place and the request byte at 4D4h set before
        // BIOS_Setup looks for a device, and the byte must be written after BIOS_Release or it
        // would be lost. The extra port is recorded last, so writes made during start-up stay out
        // of the list.
        bios_dac_queries = BiosDacQueries{SbAddress, TandyAddress};
        BIOS_Release();  // its shut-down clears the request byte
        phys_writeb(0x4D4, 0xFF);
        BIOS_Setup();
        recorders.emplace_back(extra_port);
    }

    struct Recorders {
        void emplace_back(uint16_t port) {
            // Each handler object has its own allocation, so its address stays the same when the
            // vector grows.
            objects.push_back(std::make_unique<IO_WriteHandleObject>());
            objects.back()->Install(port, RecordWrite, IO_WIDTH_BYTE);
        }
        std::vector<std::unique_ptr<IO_WriteHandleObject>> objects;
    } recorders;
    // Copied when the fixture is constructed, before StartWith replaces the table.
    BiosDacQueries saved_queries = bios_dac_queries;
};

TEST_F(BiosDacTest, OffWithoutADevice) {
    StartWith(DacDevice::None, 0x22C);
    EXPECT_EQ(phys_readb(0x4D4), 0);
    EXPECT_EQ(phys_readb(0xFA084), 0) << "no silence bytes";
    BiosRegs status;
    status.ax = 0x8100;
    // AX comes back as it went in, so no service answered the call.
    EXPECT_EQ(CallBios(0x1A, status).ax, 0x8100);
}

TEST_F(BiosDacTest, SoundBlasterPlaybackSplitsAtThe64KBoundary) {
    StartWith(DacDevice::SoundBlaster, 0x22C);
    EXPECT_EQ(phys_readb(0x4D4), 0xFF) << "ready and idle";
    EXPECT_EQ(phys_readb(0xFA084), 0x80);
    const RealPt old_vec = RealGetVec(0x0F);

    // ES:BX is 1F80:0000, linear 1F800h, which leaves 800h bytes before the 64 KB boundary at
    // 20000h. The first block is therefore 800h bytes, and F000h - 800h = E800h bytes remain.
    BiosRegs play;
    play.ax = 0x8300;
    play.cx = 0xF000;
    play.dx = 0x001C;
    play.es = 0x1F80;
    play.bx = 0x0000;
    const BiosRegs out = CallBios(0x1A, play);
    EXPECT_FALSE(out.cf());
    EXPECT_EQ(phys_readw(0x4D0), 0xE800) << "left for the next block";
    EXPECT_EQ(phys_readb(0x4D4), 0x01);
    EXPECT_NE(RealGetVec(0x0F), old_vec) << "IRQ 7 hooked";
    // The old vector is kept in the data area so that the end of the last block can restore it.
    EXPECT_EQ(phys_readd(0x4D6), old_vec);
    EXPECT_EQ(pics[0].imr & 0x80, 0) << "IRQ 7 unmasked";
    const std::vector<PortWrite> dsp1 = {{0x22C, 0xD0}, {0x22C, 0xD1}, {0x22C, 0x40}, {0x22C, 0xF9},
                                         {0x22C, 0x14}, {0x22C, 0xFF}, {0x22C, 0x07}};
    EXPECT_EQ(WritesTo(0x22C), dsp1) << "halt, speaker on, time constant F9h, 8-bit output of 800h bytes";
    // Low byte first, F800h within page 1 is linear 1F800h. The count registers take the length
    // less one, 7FFh, as the DSP command above does.
    EXPECT_EQ(WritesTo(0x02), (std::vector<PortWrite>{{0x02, 0x00}, {0x02, 0xF8}}));
    EXPECT_EQ(WritesTo(0x83), (std::vector<PortWrite>{{0x83, 0x01}}));
    // Mode 49h is a single transfer on channel 1 that reads memory, the direction for playback.
    EXPECT_EQ(WritesTo(0x0B), (std::vector<PortWrite>{{0x0B, 0x49}}));
    EXPECT_EQ(WritesTo(0x03), (std::vector<PortWrite>{{0x03, 0xFF}, {0x03, 0x07}}));

    BiosRegs status;
    status.ax = 0x8100;
    const BiosRegs busy = CallBios(0x1A, status);
    EXPECT_EQ(busy.ax, 0x00C4);
    EXPECT_TRUE(busy.cf()) << "a transfer is in progress";
    EXPECT_TRUE(CallBios(0x1A, play).cf()) << "no second transfer meanwhile";

    // End of the first block: the next one starts at the next 64 KB page.
    writes.clear();
    // Calling the vector directly stands in for the device's IRQ 7. The second block starts at
    // 20000h, page 2 offset 0, and its E800h bytes are programmed as E7FFh.
    CALLBACK_RunRealInt(0x0F);
    EXPECT_EQ(phys_readw(0x4D0), 0);
    EXPECT_EQ(phys_readb(0x4D4), 0x02);
    EXPECT_EQ(WritesTo(0x02), (std::vector<PortWrite>{{0x02, 0x00}, {0x02, 0x00}}));
    EXPECT_EQ(WritesTo(0x03), (std::vector<PortWrite>{{0x03, 0xFF}, {0x03, 0xE7}}));

    // End of the last block: vector back, speaker off, the guest told through INT 15h 91h.
    writes.clear();
    CALLBACK_RunRealInt(0x0F);
    EXPECT_EQ(RealGetVec(0x0F), old_vec);
    EXPECT_EQ(WritesTo(0x22C), (std::vector<PortWrite>{{0x22C, 0xD3}}));
    EXPECT_EQ(pics[0].isr, 0);
}

TEST_F(BiosDacTest, TandyDacRecordingMarksTheControlWord) {
    StartWith(DacDevice::Tandy, 0xC6);
    BiosRegs rec;
    // AH=82h records, with the volume in AL. The buffer at linear 30000h is 100h bytes long and
    // stays inside one 64 KB page, so one block is enough.
    rec.ax = 0x8205;  // volume 5
    rec.cx = 0x0100;
    rec.dx = 0x0123;
    rec.es = 0x3000;
    const BiosRegs out = CallBios(0x1A, rec);
    EXPECT_FALSE(out.cf());
    // The stored word is the rate 123h with bit 12 added. Volume 5 does not show up in it.
    EXPECT_EQ(phys_readw(0x4D2), 0x1123) << "rate with the recording bit, volume bits cleared";
    EXPECT_EQ(WritesTo(0xC6), (std::vector<PortWrite>{{0xC6, 0x23}}));
    // Mode 45h differs from playback's 49h in direction: channel 1 now writes to memory.
    EXPECT_EQ(WritesTo(0x0B), (std::vector<PortWrite>{{0x0B, 0x45}}));
    BiosRegs status;
    status.ax = 0x8100;
    EXPECT_EQ(CallBios(0x1A, status).ax, 0x00C4) << "the Tandy DAC's port";
}

}  // namespace
