// DMA controllers: register programming, transfers with wrap and auto-initialisation, 16-bit
// channels, masks and callbacks, the EMS frame snapshot and transfers aimed beyond RAM.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "cpu/paging.h"
#include "hardware/dma.h"
#include "hardware/inout.h"
#include "hardware/memory.h"

namespace {

// Drives both DMA controllers through their I/O ports as a guest would, then plays the device by
// calling Read and Write on the channel objects. Program puts a channel into a known state using
// the port numbers from PortsOf, and Pattern gives guest memory contents that depend on the
// address, so a transfer from a wrong place shows up in the data. Callbacks append to a shared
// event list, which tests empty after registering because registration itself reports an event.
// The fixture builds ports, paging, memory and DMA in that order.
struct ChannelPorts {
    uint16_t addr, count, page, mask, mode, flipflop;
};

// The page ports follow no formula, hence the table. The second controller's registers are two
// ports apart: channel 5 gives r = 2, so its address is at C4h and its count at C6h.
ChannelPorts PortsOf(uint8_t chan) {
    static const uint16_t kPage[8] = {0x87, 0x83, 0x81, 0x82, 0x8f, 0x8b, 0x89, 0x8a};
    if (chan < 4) {
        return {static_cast<uint16_t>(chan * 2), static_cast<uint16_t>(chan * 2 + 1), kPage[chan], 0x0a, 0x0b, 0x0c};
    }
    const uint16_t r = static_cast<uint16_t>((chan - 4) * 2);
    return {static_cast<uint16_t>(0xc0 + 2 * r), static_cast<uint16_t>(0xc0 + 2 * (r + 1)), kPage[chan], 0xd4, 0xd6, 0xd8};
}

// Programs a channel as a guest driver does and unmasks it.
void Program(uint8_t chan, uint8_t page, uint16_t addr, uint16_t count, bool autoinit) {
    const ChannelPorts p = PortsOf(chan);
    // Bit 2 set masks the channel chosen by the low two bits, so it cannot run on half-written
    // values. The last write repeats this without bit 2 and unmasks it.
    IO_WriteB(p.mask, static_cast<uint8_t>(0x04 | (chan & 3)));
    // Any value resets the flip-flop. Without this an odd number of earlier accesses would swap
    // the low and high bytes below.
    IO_WriteB(p.flipflop, 0);
    IO_WriteB(p.addr, static_cast<uint8_t>(addr));
    IO_WriteB(p.addr, static_cast<uint8_t>(addr >> 8));
    // The count is one less than the number of units to move, so 0 moves one and 3 moves four. For
    // channels 5 to 7 address and count are in 16-bit words.
    IO_WriteB(p.count, static_cast<uint8_t>(count));
    IO_WriteB(p.count, static_cast<uint8_t>(count >> 8));
    IO_WriteB(p.page, page);
    // 48h is single mode with a transfer out of memory, and bit 4 adds auto-initialisation. Tests
    // that call Write use this mode too, so the method called sets the direction of the copy.
    IO_WriteB(p.mode, static_cast<uint8_t>(0x48 | (autoinit ? 0x10 : 0) | (chan & 3)));
    IO_WriteB(p.mask, static_cast<uint8_t>(chan & 3));
}

// Mixes in the upper address bytes because the low byte alone would repeat every 256 bytes. An
// address exactly 64 KB too high, as after a missed wrap, changes the result by 31.
uint8_t Pattern(uint32_t a) {
    return static_cast<uint8_t>(a * 7 + (a >> 8) * 13 + (a >> 16) * 31);
}

// Global because the callback is a plain function with no context pointer. SetUp empties it, so
// events do not carry over between tests.
std::vector<std::pair<uint8_t, DMAEvent>> events;
void RecordEvent(DmaChannel* chan, DMAEvent event) {
    events.push_back({chan->channum, event});
}

class DmaTest : public ::testing::Test {
protected:
    static constexpr uint32_t kMegabytes = 4;

    void SetUp() override {
        IO_Setup();
        PAGING_Setup();
        MEM_Setup(kMegabytes);
        // True asks for the second controller as well, which provides channels 4 to 7.
        DMA_Setup(true);
        events.clear();
    }
    void TearDown() override {
        DMA_Release();
        MEM_Release();
    }

    static void FillPattern(uint32_t from, uint32_t to) {
        for (uint32_t a = from; a < to; a++) phys_writeb(a, Pattern(a));
    }
};

TEST_F(DmaTest, AddressAndCountBytesThroughTheFlipFlop) {
    IO_WriteB(0x0c, 0);
    IO_WriteB(0x02, 0x34);
    IO_WriteB(0x02, 0x12);
    IO_WriteB(0x03, 0x78);
    IO_WriteB(0x03, 0x56);
    DmaChannel* chan = GetDMAChannel(1);
    ASSERT_NE(chan, nullptr);
    // A port write loads the base and the current value together; the base is what
    // auto-initialisation later returns to.
    EXPECT_EQ(chan->baseaddr, 0x1234);
    EXPECT_EQ(chan->curraddr, 0x1234u);
    EXPECT_EQ(chan->basecnt, 0x5678);
    EXPECT_EQ(chan->currcnt, 0x5678);
    IO_WriteB(0x0c, 0);
    EXPECT_EQ(IO_ReadB(0x02), 0x34);
    EXPECT_EQ(IO_ReadB(0x02), 0x12);
    EXPECT_EQ(IO_ReadB(0x03), 0x78);
    EXPECT_EQ(IO_ReadB(0x03), 0x56);
    // The flip-flop is shared by every register of the controller.
    IO_WriteB(0x0c, 0);
    IO_WriteB(0x00, 0xcd);
    // The single byte sent to channel 0 moved the flip-flop on to the high byte, so channel 1's
    // count answers 56h and not 78h.
    EXPECT_EQ(IO_ReadB(0x03), 0x56);
    // The second controller's registers sit on even ports.
    IO_WriteB(0xd8, 0);
    IO_WriteB(0xc4, 0x11);
    IO_WriteB(0xc4, 0x22);
    // Low byte first here too: 11h then 22h gives 2211h.
    EXPECT_EQ(GetDMAChannel(5)->baseaddr, 0x2211);
}

TEST_F(DmaTest, PageRegisters) {
    struct Case {
        const char* name;
        uint8_t chan;
        uint8_t page;
        uint32_t pagebase;
    };
    const Case cases[] = {
        {"channel 2 at 81h", 2, 0x12, 0x120000},
        {"channel 0 at 87h", 0, 0x0f, 0x0f0000},
        {"channel 5 ignores page bit 0", 5, 0x13, 0x120000},
        {"channel 7 at 8Ah", 7, 0x04, 0x040000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t port = PortsOf(c.chan).page;
        IO_WriteB(port, c.page);
        EXPECT_EQ(IO_ReadB(port), c.page);
        // The page supplies address bits 16 and up. Word channels drop its bit 0, since their
        // doubled address already covers 128 KB: 13h gives 120000h, while the port still reads
        // back 13h.
        EXPECT_EQ(GetDMAChannel(c.chan)->pagebase, c.pagebase);
    }
}

TEST_F(DmaTest, TransfersReadGuestMemory) {
    struct Case {
        const char* name;
        uint8_t chan;
        uint8_t page;
        uint16_t addr;
        uint16_t count;
        bool autoinit;
        // Mask applied to the address as it advances, in units of the channel. FFFFh turns FFFFh +
        // 1 into 0, which brings a byte channel back to 10000h; with FFFFFFFFh it goes on to
        // 20000h.
        uint32_t wrap;
        // Units the device asks for. It may exceed what the count allows, in which case Read
        // returns the smaller number actually moved.
        uint32_t want;
        std::vector<uint32_t> bytes;  // physical addresses read, in order
    };
    const Case cases[] = {
        {"byte channel", 1, 0x02, 0x1000, 9, false, 0xffff, 4, {0x21000, 0x21001, 0x21002, 0x21003}},
        {"count 0 moves one unit", 1, 0x00, 0x0500, 0, false, 0xffff, 10, {0x500}},
        {"autoinit restarts at the base",
         3, 0x00, 0x0600, 3, true, 0xffff, 10,
         {0x600, 0x601, 0x602, 0x603, 0x600, 0x601, 0x602, 0x603, 0x600, 0x601}},
        {"wraps within the 64 KB page", 3, 0x01, 0xffff, 3, false, 0xffff, 3, {0x1ffff, 0x10000, 0x10001}},
        {"wrap mask FFFFFFFFh runs on", 3, 0x01, 0xffff, 3, false, 0xffffffff, 3, {0x1ffff, 0x20000, 0x20001}},
        {"word channel", 5, 0x13, 0x0010, 2, false, 0xffff, 3,
         {0x120020, 0x120021, 0x120022, 0x120023, 0x120024, 0x120025}},
        {"word channel wraps within 128 KB", 5, 0x12, 0xffff, 1, false, 0xffff, 2,
         {0x13fffe, 0x13ffff, 0x120000, 0x120001}},
    };
    // Covers all 4 MB, so wrong addresses within RAM hold pattern data too.
    FillPattern(0, kMegabytes << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DMA_SetWrapping(c.wrap);
        Program(c.chan, c.page, c.addr, c.count, c.autoinit);
        // The eight extra bytes keep the 5Ah filler, so an overrun becomes visible.
        std::vector<uint8_t> buffer(c.bytes.size() + 8, 0x5a);
        // The list holds byte addresses, so a word channel moves half as many units. Channel 5 at
        // word 10h starts at 120000h + 20h = 120020h, and its three words cover six bytes.
        const uint32_t units = static_cast<uint32_t>(c.bytes.size()) >> (c.chan > 3 ? 1 : 0);
        EXPECT_EQ(GetDMAChannel(c.chan)->Read(c.want, buffer.data()), units);
        for (size_t i = 0; i < c.bytes.size(); i++) EXPECT_EQ(buffer[i], Pattern(c.bytes[i])) << "byte " << i;
        EXPECT_EQ(buffer[c.bytes.size()], 0x5a) << "nothing beyond the units moved";
    }
}

TEST_F(DmaTest, WriteFillsGuestMemory) {
    Program(6, 0x02, 0x0100, 9, false);
    const uint8_t data[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(GetDMAChannel(6)->Write(3, data), 3u);
    // Page 02h and word address 0100h make 20000h + 200h = 20200h.
    for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(phys_readb(0x20200 + i), data[i]) << "byte " << i;
    // The channel counts in words: three moved take the address from 100h to 103h and the count
    // from 9 to 6.
    EXPECT_EQ(GetDMAChannel(6)->curraddr, 0x103u);
    EXPECT_EQ(GetDMAChannel(6)->currcnt, 6);
}

TEST_F(DmaTest, TerminalCountWithoutAutoinit) {
    Program(1, 0x00, 0x0500, 0, false);
    DmaChannel* chan = GetDMAChannel(1);
    chan->Register_Callback(RecordEvent);
    // Registering reports the mask state at once, and that event does not belong to the transfer.
    events.clear();
    uint8_t buffer[10];
    // Count 0 is a single unit, so the request for ten stops after one.
    EXPECT_EQ(chan->Read(10, buffer), 1u);
    EXPECT_TRUE(chan->tcount);
    EXPECT_TRUE(chan->masked);
    // The count steps from 0 below zero and stays at FFFFh, because without auto-initialisation
    // nothing reloads it.
    EXPECT_EQ(chan->currcnt, 0xffff);
    EXPECT_EQ(chan->curraddr, 0x501u);
    using E = std::pair<uint8_t, DMAEvent>;
    // The order matters to a device: it hears of the terminal count before it hears that the
    // channel masked itself.
    EXPECT_EQ(events, (std::vector<E>{{1, DMA_REACHED_TC}, {1, DMA_MASKED}}));
    // A masked channel still answers when asked; the device decides.
    // Status: terminal count bits once, request bits while a callback is registered.
    EXPECT_EQ(IO_ReadB(0x08), 0x22);
    EXPECT_EQ(IO_ReadB(0x08), 0x20);
    chan->Register_Callback(nullptr);
    EXPECT_EQ(IO_ReadB(0x08), 0x00);
}

TEST_F(DmaTest, AutoinitReportsEveryTerminalCount) {
    Program(3, 0x00, 0x0600, 3, true);
    DmaChannel* chan = GetDMAChannel(3);
    chan->Register_Callback(RecordEvent);
    events.clear();
    uint8_t buffer[10];
    EXPECT_EQ(chan->Read(10, buffer), 10u);
    using E = std::pair<uint8_t, DMAEvent>;
    // Blocks of four end after units 4 and 8 of the ten. The last two units leave the count at 3 -
    // 2 = 1 and the address at 602h.
    EXPECT_EQ(events, (std::vector<E>{{3, DMA_REACHED_TC}, {3, DMA_REACHED_TC}}));
    EXPECT_FALSE(chan->masked);
    EXPECT_EQ(chan->currcnt, 1);
    EXPECT_EQ(chan->curraddr, 0x602u);
    // Exactly one block: the channel reloads and stays ready.
    events.clear();
    // Two units finish the open block and the next four make up a whole one, so two more terminal
    // counts arrive and the channel stands at its base values.
    EXPECT_EQ(chan->Read(2, buffer), 2u);
    EXPECT_EQ(chan->Read(4, buffer), 4u);
    EXPECT_EQ(chan->currcnt, 3);
    EXPECT_EQ(chan->curraddr, 0x600u);
    EXPECT_EQ(events.size(), 2u);
}

// Ports 0Ah and D4h change one channel, picked by the low two bits, and mask it if bit 2 is set;
// 06h masks channel 2. Port 0Fh takes one bit per channel, so 05h masks 0 and 2. In that case
// channel 1 stays unmasked and its callback still runs once, so devices must accept a report that
// changes nothing.
TEST_F(DmaTest, MaskRegisters) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        std::vector<bool> masked;  // channels 0-3
        size_t callbacks;          // events seen by channel 1's callback
    };
    const Case cases[] = {
        {"single mask sets one", {{0x0a, 0x06}}, {false, false, true, false}, 0},
        {"single mask on channel 1", {{0x0a, 0x05}}, {false, true, false, false}, 1},
        {"write all masks", {{0x0f, 0x05}}, {true, false, true, false}, 1},
        {"master clear masks all", {{0x0d, 0x00}}, {true, true, true, true}, 1},
        {"clear mask unmasks all", {{0x0f, 0x0f}, {0x0e, 0x00}}, {false, false, false, false}, 2},
        {"second controller is separate", {{0xd4, 0x05}, {0xde, 0x0f}}, {false, false, false, false}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DMA_Setup(true);
        // Channels start masked, so all are opened first to make visible which ones a case closes.
        IO_WriteB(0x0e, 0);
        GetDMAChannel(1)->Register_Callback(RecordEvent);
        events.clear();
        for (const auto& w : c.writes) IO_WriteB(w.first, w.second);
        for (uint8_t ch = 0; ch < 4; ch++) EXPECT_EQ(GetDMAChannel(ch)->masked, c.masked[ch]) << "channel " << int(ch);
        EXPECT_EQ(events.size(), c.callbacks);
    }
}

TEST_F(DmaTest, RegisterCallbackReportsTheMaskAtOnce) {
    DmaChannel* chan = GetDMAChannel(2);
    chan->Register_Callback(RecordEvent);
    using E = std::pair<uint8_t, DMAEvent>;
    // A device may attach after the guest has programmed the channel, so it is told the current
    // state without waiting for a change. Channel 2 is still masked here.
    EXPECT_EQ(events, (std::vector<E>{{2, DMA_MASKED}}));
    EXPECT_TRUE(chan->request);
    IO_WriteB(0x0a, 0x02);
    EXPECT_EQ(events.back(), (E{2, DMA_UNMASKED}));
    chan->Register_Callback(nullptr);
    EXPECT_FALSE(chan->request);
    IO_WriteB(0x0a, 0x06);
    // Still the two earlier events: detaching reports nothing, and the mask write after it reaches
    // no callback.
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(DmaTest, ModeRegister) {
    // The low two bits pick the channel and bit 4 is auto-initialisation: 59h has it set and 69h
    // has it clear.
    IO_WriteB(0x0b, 0x59);  // channel 1, autoinit, read transfer
    EXPECT_TRUE(GetDMAChannel(1)->autoinit);
    EXPECT_FALSE(GetDMAChannel(1)->increment);
    IO_WriteB(0x0b, 0x69);
    EXPECT_FALSE(GetDMAChannel(1)->autoinit);
    EXPECT_TRUE(GetDMAChannel(1)->increment);
    // Registers 9-15 read as FFh.
    for (uint16_t port = 0x09; port <= 0x0f; port++) EXPECT_EQ(IO_ReadB(port), 0xff) << "port " << port;
}

TEST_F(DmaTest, ChannelsStartMaskedWithTheirNumberAndWidth) {
    for (uint8_t n = 0; n < 8; n++) {
        SCOPED_TRACE(n);
        const DmaChannel* chan = GetDMAChannel(n);
        ASSERT_NE(chan, nullptr);
        EXPECT_EQ(chan->channum, n);
        EXPECT_EQ(chan->DMA16, n >= 4 ? 1 : 0);
        EXPECT_TRUE(chan->masked);
        // Channel 4 is the cascade input: everything but its number, width and mask is zero.
        EXPECT_EQ(chan->increment, n != 4);
        EXPECT_FALSE(chan->autoinit);
        EXPECT_FALSE(chan->tcount);
        EXPECT_FALSE(chan->request);
        EXPECT_EQ(chan->callback, nullptr);
        EXPECT_EQ(chan->curraddr, 0u);
        EXPECT_EQ(chan->currcnt, 0);
        EXPECT_EQ(chan->pagebase, 0u);
    }
}

TEST_F(DmaTest, MachinesWithoutTheSecondController) {
    // Replaces the fixture's setup without a release in between.
    DMA_Setup(false);
    EXPECT_FALSE(SecondDMAControllerAvailable());
    for (uint8_t ch = 4; ch < 8; ch++) EXPECT_EQ(GetDMAChannel(ch), nullptr) << "channel " << int(ch);
    EXPECT_NE(GetDMAChannel(3), nullptr);
    // Channel numbers past 7 give null as well, so callers must check the pointer.
    EXPECT_EQ(GetDMAChannel(8), nullptr);
    EXPECT_EQ(IO_ReadB(0xc0), 0xff);
    EXPECT_EQ(IO_ReadB(0x89), 0xff);

    DMA_Setup(true);
    EXPECT_TRUE(SecondDMAControllerAvailable());
    EXPECT_NE(GetDMAChannel(5), nullptr);
    CloseSecondDMAController();
    EXPECT_FALSE(SecondDMAControllerAvailable());
    EXPECT_EQ(GetDMAChannel(5), nullptr);
    IO_WriteB(0x8b, 0x12);  // the port is free: nothing happens
    EXPECT_EQ(IO_ReadB(0x8b), 0xff);
    // Closing an already closed controller must be harmless; there is nothing to compare, the call
    // just has to return.
    CloseSecondDMAController();
}

TEST_F(DmaTest, EmsFrameSeenAsWhenTheControllerWasProgrammed) {
    // The table is indexed by 4 KB page: entry E0h covers E0000h, and 50h sends it to 50000h. It
    // belongs to the paging module, so the old entry is put back at the end.
    const uint32_t saved = paging.firstmb[0xe0];
    paging.firstmb[0xe0] = 0x50;  // an EMS page mapped into the frame
    FillPattern(0x50000, 0x51000);
    // Page 0Eh with address 0010h is E0010h, which the current mapping turns into 50010h. The
    // channel keeps this view while being programmed.
    Program(1, 0x0e, 0x0010, 15, false);
    paging.firstmb[0xe0] = 0x60;  // remapped after programming
    uint8_t buffer[4];
    EXPECT_EQ(GetDMAChannel(1)->Read(4, buffer), 4u);
    // A lookup at transfer time would have gone to 60010h, which was not filled with the pattern.
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(buffer[i], Pattern(0x50010 + i)) << "byte " << i;
    paging.firstmb[0xe0] = saved;
}

TEST_F(DmaTest, TransfersBeyondRamStayInsideTheGuestBlock) {
    struct Case {
        const char* name;
        uint8_t chan;
        uint8_t page;
        uint16_t addr;
        uint32_t wrap;
    };
    const Case cases[] = {
        {"byte channel at 16 MB", 1, 0xff, 0xfff0, 0xffff},
        {"word channel at 16 MB", 5, 0xfe, 0xfff0, 0xffff},
        {"running past the last page", 3, 0x3f, 0xfff8, 0xffffffff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DMA_SetWrapping(c.wrap);
        // The largest count keeps the terminal count out of the way of the 32 units.
        Program(c.chan, c.page, c.addr, 0xffff, false);
        std::vector<uint8_t> data(64, 0xa5);
        // Write reports all units as moved even where there is no RAM to take them, so the
        // device's own progress is not disturbed.
        EXPECT_EQ(GetDMAChannel(c.chan)->Write(32, data.data()), 32u);
        // The write advanced the address, so the channel is set back to its start before reading.
        Program(c.chan, c.page, c.addr, 0xffff, false);
        std::vector<uint8_t> back(64, 0);
        EXPECT_EQ(GetDMAChannel(c.chan)->Read(32, back.data()), 32u);
        // Bytes inside RAM round-trip; bytes beyond it read as open bus.
        const uint32_t unit = c.chan > 3 ? 2 : 1;
        const uint32_t base = GetDMAChannel(c.chan)->pagebase + c.addr * unit;
        for (uint32_t i = 0; i < 32 * unit; i++) {
            // Takes no account of wrapping. The first two cases do wrap, but land on FF0000h and
            // FE0000h, still above the 4 MB. In the third, 3FFFF8h leaves eight bytes in RAM and
            // 24 beyond it.
            const bool in_ram = base + i < (kMegabytes << 20);
            EXPECT_EQ(back[i], in_ram ? 0xa5 : 0xff) << "byte " << i;
        }
    }
}

}  // namespace
