// Guest memory: the A20 gate and port 92h, accesses that cross a page end, physical pages beyond
// RAM, page chains and the string helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/paging.h"
#include "cpu/regs.h"
#include "hardware/inout.h"
#include "hardware/memory.h"
#include "machine/support.h"

namespace {

class MemoryTest : public ::testing::Test {
protected:
    // Two megabytes are 512 pages. Chains start at page 272, just past the 64 KB above 1 MB, which
    // leaves 240 pages to allocate.
    void SetUp() override { Build(2); }
    void TearDown() override { MEM_Release(); }
    void Build(uint32_t megabytes) {
        IO_Setup();
        PAGING_Setup();
        CPU_ResetProcessorState();
        MEM_Setup(megabytes);
    }
};

// ---- A20 ----

enum class Gate { Untouched, Function, Port };

struct A20Case {
    const char *name;
    Gate how;
    bool open;
    bool aliases;  // a write at 1 MB lands at physical 0
    uint8_t port92;
};

TEST_F(MemoryTest, A20GateWrapsTheHighMemoryArea) {
    // The cases share one machine and run in order: the first sees the untouched gate, and each
    // closing follows an opening, so a call that did nothing would show.
    const A20Case cases[] = {
        {"closed at start", Gate::Untouched, false, true, 0x00},
        {"opened by function", Gate::Function, true, false, 0x02},
        {"closed by function", Gate::Function, false, true, 0x00},
        {"opened by port 92h", Gate::Port, true, false, 0x02},
        {"closed by port 92h", Gate::Port, false, true, 0x00},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.how == Gate::Port) IO_WriteB(0x92, c.open ? 0x02 : 0x00);
        if (c.how == Gate::Function) MEM_A20_Enable(c.open);
        // The phys_ calls reach memory without the gate and lay distinct marks at both possible
        // targets; the mem_ write goes through it, so whichever mark changes tells where it
        // landed.
        phys_writeb(0, 0x11);
        phys_writeb(0x100000, 0x22);
        mem_writeb(0x100000, 0x5A);
        EXPECT_EQ(MEM_A20_Enabled(), c.open);
        EXPECT_EQ(phys_readb(0), c.aliases ? 0x5A : 0x11);
        EXPECT_EQ(phys_readb(0x100000), c.aliases ? 0x22 : 0x5A);
        EXPECT_EQ(IO_ReadB(0x92), c.port92);
        // Above the 64 KB area nothing wraps.
        mem_writeb(0x110000, 0x77);
        EXPECT_EQ(phys_readb(0x110000), 0x77);
        // Dropping address bit 20 would turn 0x110000 into 0x10000, which must still hold its
        // initial zero.
        EXPECT_EQ(phys_readb(0x10000), 0x00);
    }
}

TEST_F(MemoryTest, Port92KeepsOtherBitsAndIgnoresReset) {
    // Bit 1 is the gate and bit 0 the reset line; the upper four bits are merely stored and read
    // back.
    IO_WriteB(0x92, 0xF2);
    EXPECT_EQ(IO_ReadB(0x92), 0xF2);
    IO_WriteB(0x92, 0xF0);
    EXPECT_EQ(IO_ReadB(0x92), 0xF0);
    EXPECT_FALSE(MEM_A20_Enabled());
    // The reset bit stops nothing; the A20 bit of the same write still counts.
    EXPECT_NO_THROW(IO_WriteB(0x92, 0x03));
    EXPECT_TRUE(MEM_A20_Enabled());
}

// ---- page-crossing accesses ----

// Records how it was reached, so that a split access shows up as byte calls.
class RecordingHandler : public PageHandler {
public:
    RecordingHandler() : PageHandler(0) {}
    // Each byte carries its own offset, while the word and dword reads return fixed patterns, so
    // the value alone tells which path an access took.
    uint8_t readb(LinearPt addr) override {
        calls.push_back("rb");
        return static_cast<uint8_t>(0xA0 + (addr & 0xF));
    }
    uint16_t readw(LinearPt) override {
        calls.push_back("rw");
        return 0xBEEF;
    }
    uint32_t readd(LinearPt) override {
        calls.push_back("rd");
        return 0xDEADBEEF;
    }
    void writeb(LinearPt addr, uint8_t val) override {
        calls.push_back("wb");
        // Byte 0x44 at offset 1 is recorded as 0x144.
        written.push_back(static_cast<uint32_t>((addr & 0xFFF) << 8 | val));
    }
    void writew(LinearPt, uint16_t) override { calls.push_back("ww"); }
    void writed(LinearPt, uint32_t) override { calls.push_back("wd"); }
    std::vector<std::string> calls;
    std::vector<uint32_t> written;  // page offset << 8 | byte
};

struct CrossCase {
    const char *name;
    LinearPt addr;
    uint32_t width;
    uint32_t expected;  // value read
    std::vector<std::string> calls;
};

TEST_F(MemoryTest, AccessesCrossingAPageEndGoByteByByte) {
    // Page 0x7F is RAM holding 11 22 33 at its end; page 0x80 belongs to the recording handler.
    RecordingHandler handler;
    MEM_SetPageHandler(0x80, 1, &handler);
    // Drops translations that may still lead to the old handler of the page.
    PAGING_ClearTLB();
    phys_writeb(0x7FFFD, 0x11);
    phys_writeb(0x7FFFE, 0x22);
    phys_writeb(0x7FFFF, 0x33);
    // Addresses rise from the low byte up: the dword at 0x7FFFE takes 22 33 from RAM and A0 A1
    // from the handler, giving 0xA1A03322. An access ending exactly at offset FFF does not cross,
    // so it makes no handler call.
    const CrossCase cases[] = {
        {"word at offset FFF", 0x7FFFF, 2, 0xA033, {"rb"}},
        {"word at offset FFE stays in RAM", 0x7FFFE, 2, 0x3322, {}},
        {"dword at offset FFD", 0x7FFFD, 4, 0xA0332211, {"rb"}},
        {"dword at offset FFE", 0x7FFFE, 4, 0xA1A03322, {"rb", "rb"}},
        {"dword at offset FFF", 0x7FFFF, 4, 0xA2A1A033, {"rb", "rb", "rb"}},
        {"dword at offset FFC stays in RAM", 0x7FFFC, 4, 0x33221100, {}},
        {"word inside the handler page", 0x80010, 2, 0xBEEF, {"rw"}},
        {"dword inside the handler page", 0x80010, 4, 0xDEADBEEF, {"rd"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        handler.calls.clear();
        const uint32_t got = c.width == 2 ? mem_readw(c.addr) : mem_readd(c.addr);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(handler.calls, c.calls);
        uint32_t checked = 0;
        handler.calls.clear();
        if (c.width == 2) {
            uint16_t w = 0;
            // The checked forms return false when no fault occurred and pass the value through the
            // pointer; they must split the same way.
            EXPECT_FALSE(mem_readw_checked(c.addr, &w));
            checked = w;
        } else {
            EXPECT_FALSE(mem_readd_checked(c.addr, &checked));
        }
        EXPECT_EQ(checked, c.expected);
        EXPECT_EQ(handler.calls, c.calls);
    }

    handler.calls.clear();
    // Bytes 11 and 22 fit in RAM; 33 and 44 go to the handler at offsets 0 and 1.
    mem_writed(0x7FFFE, 0x44332211);
    EXPECT_EQ(phys_readw(0x7FFFE), 0x2211);
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"wb", "wb"}));
    EXPECT_EQ(handler.written, (std::vector<uint32_t>{0x033, 0x144}));
    handler.calls.clear();
    handler.written.clear();
    mem_writew(0x7FFFF, 0x5566);
    EXPECT_EQ(phys_readb(0x7FFFF), 0x66);
    EXPECT_EQ(handler.written, (std::vector<uint32_t>{0x055}));
    // The handler is a local object, so the page and any cached translation must let go of it
    // before it is destroyed.
    MEM_ResetPageHandler(0x80, 1);
    PAGING_ClearTLB();
}

// ---- beyond RAM ----

TEST_F(MemoryTest, PhysicalPagesBeyondRamAreUnmapped) {
    const uint32_t ram = MEM_RamSize();
    ASSERT_EQ(ram, 2u * 1024 * 1024);
    EXPECT_EQ(MEM_GetPageHandler(ram >> 12), MEM_IllegalPageHandler());
    EXPECT_EQ(MEM_GetPageHandler(0xFFFFF), MEM_IllegalPageHandler());

    struct Case {
        const char *name;
        LinearPt addr;
    } cases[] = {{"first page past RAM", ram}, {"16 MB, where an empty frame-buffer window has its mmio pages", 0x1000000}, {"far above RAM", 0x3000000}, {"top of the space", 0xFFFFF000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mem_writed(c.addr, 0x12345678);
        EXPECT_EQ(mem_readb(c.addr), 0xFF);
        EXPECT_EQ(mem_readw(c.addr), 0xFFFF);
        EXPECT_EQ(mem_readd(c.addr), 0xFFFFFFFFu);
        EXPECT_EQ(phys_readd(c.addr), 0xFFFFFFFFu);
        phys_writed(c.addr, 0);
        EXPECT_EQ(MEM_PhysHostPt(c.addr, 1), nullptr);
    }
    // The last bytes of RAM are reachable, a dword hanging over the end is not.
    phys_writeb(ram - 1, 0x42);
    EXPECT_EQ(phys_readb(ram - 1), 0x42);
    // Two of the four bytes are in RAM, one of them 0x42, yet the whole dword reads as ones: a
    // physical access is not split at the end of RAM.
    EXPECT_EQ(phys_readd(ram - 2), 0xFFFFFFFFu);
    EXPECT_NE(MEM_PhysHostPt(ram - 4, 4), nullptr);
    EXPECT_EQ(MEM_PhysHostPt(ram - 4, 5), nullptr);

    // Handler ranges reaching beyond RAM are clipped to it.
    MEM_SetPageHandler((ram >> 12) - 1, 100, MEM_ROMPageHandler());
    // Of the 100 pages asked for, only the last RAM page takes the handler.
    EXPECT_EQ(MEM_GetPageHandler((ram >> 12) - 1), MEM_ROMPageHandler());
    EXPECT_EQ(MEM_GetPageHandler(ram >> 12), MEM_IllegalPageHandler());
}

TEST_F(MemoryTest, RomPagesIgnoreGuestWrites) {
    // The phys_ write fills the ROM; the mem_ writes are what the guest does and must leave it as
    // it was.
    phys_writeb(0xF0000, 0xEA);
    mem_writeb(0xF0000, 0x00);
    mem_writed(0xC0000, 0);
    EXPECT_EQ(mem_readb(0xF0000), 0xEA);
    EXPECT_EQ(MEM_GetPageHandler(0xC7), MEM_ROMPageHandler());
    EXPECT_EQ(MEM_GetPageHandler(0xC8), MEM_RAMPageHandler());
    RemoveEMSPageFrame();
    EXPECT_EQ(MEM_GetPageHandler(0xEF), MEM_ROMPageHandler());
}

TEST_F(MemoryTest, FrameBufferWindowAndItsMmioPages) {
    RecordingHandler lfb, mmio;
    mem_readb(0xE0000000);  // linked to the unmapped handler before the window exists
    // The mmio pages sit 0x1000 pages, or 16 MB, after the window start and number 16: 0xE0000 +
    // 0x1000 = 0xE1000.
    MEM_SetLFB(0xE0000, 0x100, &lfb, &mmio);
    struct Case {
        const char *name;
        uint32_t page;
        PageHandler *expected;
    } cases[] = {
        {"window start", 0xE0000, &lfb},
        {"window end", 0xE00FF, &lfb},
        {"past the window", 0xE0100, MEM_IllegalPageHandler()},
        {"mmio start", 0xE1000, &mmio},
        {"mmio end", 0xE100F, &mmio},
        {"past mmio", 0xE1010, MEM_IllegalPageHandler()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MEM_GetPageHandler(c.page), c.expected);
    }
    // The translation buffer was cleared, so the window answers at once.
    EXPECT_EQ(mem_readb(0xE0000003), 0xA3);
    EXPECT_EQ(lfb.calls, std::vector<std::string>{"rb"});
    MEM_SetLFB(0, 0, nullptr, nullptr);
    EXPECT_EQ(mem_readb(0xE0000003), 0xFF);
}

TEST_F(MemoryTest, PcjrCartridgeAreaIsRom) {
    EXPECT_EQ(MEM_GetPageHandler(0xE0), MEM_RAMPageHandler());
    MEM_Release();
    // The second argument turns page 0xE0 into ROM but leaves 0xD0 as RAM; after
    // PreparePCJRCartRom page 0xDF is ROM too.
    MEM_Setup(1, true);
    EXPECT_EQ(MEM_GetPageHandler(0xE0), MEM_ROMPageHandler());
    EXPECT_EQ(MEM_GetPageHandler(0xD0), MEM_RAMPageHandler());
    PreparePCJRCartRom();
    EXPECT_EQ(MEM_GetPageHandler(0xDF), MEM_ROMPageHandler());
}

TEST_F(MemoryTest, MemorySizeIsClamped) {
    struct Case {
        uint32_t megabytes;
        uint32_t pages;
    } cases[] = {{0, 256}, {1, 256}, {32, 32 * 256}, {63, 63 * 256}, {64, 63 * 256}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.megabytes);
        Build(c.megabytes);
        EXPECT_EQ(MEM_TotalPages(), c.pages);
        EXPECT_EQ(MEM_RamSize(), c.pages * 4096);
    }
}

// ---- page chains ----

// Takes every extended page as a one-page chain, then frees the given runs (first, length).
void LeaveFreeRuns(const std::vector<std::pair<uint32_t, uint32_t>> &runs) {
    // Read once up front because every allocation lowers it. Handles are page numbers, handed out
    // upward from 272; as each page is its own chain, single pages can be released to shape the
    // gaps. A failed ASSERT leaves only this helper, not the calling test.
    const uint32_t total = MEM_FreeTotal();
    for (uint32_t i = 0; i < total; ++i) ASSERT_EQ(MEM_AllocatePages(1, true), static_cast<MemHandle>(272 + i));
    for (const auto &r : runs)
        for (uint32_t p = r.first; p < r.first + r.second; ++p) MEM_ReleasePages(static_cast<MemHandle>(p));
}

TEST_F(MemoryTest, ContiguousAllocationPicksTheBestFit) {
    struct Case {
        const char *name;
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        uint32_t request;
        MemHandle expected;
    } cases[] = {
        {"exact run wins over an earlier longer one", {{300, 5}, {400, 3}}, 3, 400},
        {"shortest longer run", {{300, 5}, {400, 4}}, 3, 400},
        {"first of equal runs", {{300, 4}, {400, 4}}, 3, 300},
        {"nothing fits", {{300, 2}, {400, 2}}, 3, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Build(2);
        LeaveFreeRuns(c.runs);
        EXPECT_EQ(MEM_AllocatePages(c.request, true), c.expected);
    }
}

TEST_F(MemoryTest, ScatteredAllocationUsesTheSmallestRunsFirst) {
    struct Case {
        const char *name;
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        uint32_t request;
        std::vector<MemHandle> chain;
    } cases[] = {
        {"short run, then the longer one", {{300, 5}, {400, 2}}, 4, {400, 401, 300, 301}},
        {"a lone page first", {{300, 3}, {350, 1}, {400, 2}}, 3, {350, 400, 401}},
        {"too few free pages", {{300, 1}, {400, 1}}, 3, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Build(2);
        LeaveFreeRuns(c.runs);
        // The run of two at 400 is used up before the longer one is opened, so four pages come out
        // as 400, 401, 300, 301; this keeps long runs whole for contiguous requests.
        const MemHandle h = MEM_AllocatePages(c.request, false);
        std::vector<MemHandle> chain;
        // A link of -1 ends a chain and a failed request returns 0, so testing for positive values
        // covers both and leaves the vector empty on failure.
        for (MemHandle p = h; p > 0; p = MEM_NextHandle(p)) chain.push_back(p);
        EXPECT_EQ(chain, c.chain);
    }
}

TEST_F(MemoryTest, ChainsAllocateShrinkAndRelease) {
    const uint32_t free_at_start = MEM_FreeTotal();
    EXPECT_EQ(free_at_start, 512u - 272u);
    EXPECT_EQ(MEM_FreeLargest(), free_at_start);

    MemHandle h = MEM_AllocatePages(4, true);
    ASSERT_EQ(h, 272);
    EXPECT_EQ(MEM_AllocatedPages(h), 4u);
    EXPECT_EQ(MEM_NextHandleAt(h, 3), 275);
    EXPECT_EQ(MEM_NextHandle(275), -1);

    ASSERT_TRUE(MEM_ReAllocatePages(h, 1, true));
    EXPECT_EQ(MEM_NextHandle(h), -1);
    EXPECT_EQ(MEM_FreeTotal(), free_at_start - 1);

    // Size 0 frees the whole chain and sets the caller's handle to -1, so a stale handle is not
    // kept.
    ASSERT_TRUE(MEM_ReAllocatePages(h, 0, true));
    EXPECT_EQ(h, -1);
    EXPECT_EQ(MEM_FreeTotal(), free_at_start);

    EXPECT_EQ(MEM_AllocatePages(0, true), 0);
    EXPECT_EQ(MEM_AllocatePages(free_at_start + 1, false), 0);
    EXPECT_EQ(MEM_AllocatedPages(-1), 0u);
}

TEST_F(MemoryTest, NoExtendedPagesOnAOneMegabyteMachine) {
    Build(1);
    // The machine has 256 pages, fewer than the 272 below the first extended one, so an unguarded
    // subtraction would wrap to a huge count.
    EXPECT_EQ(MEM_FreeTotal(), 0u);
    EXPECT_EQ(MEM_FreeLargest(), 0u);
    EXPECT_EQ(MEM_AllocatePages(1, true), 0);
    EXPECT_EQ(MEM_AllocatePages(1, false), 0);
    EXPECT_EQ(MEM_GetNextFreePage(), 0);
}

TEST_F(MemoryTest, GrowingAScatteredChainMovesThePagesInChainOrder) {
    // Free pages 300, 302 and 304 only: a non-contiguous chain of three scattered pages.
    LeaveFreeRuns({{300, 1}, {302, 1}, {304, 1}});
    MemHandle h = MEM_AllocatePages(3, false);
    ASSERT_EQ(h, 300);
    ASSERT_EQ(MEM_NextHandle(300), 302);
    ASSERT_EQ(MEM_NextHandle(302), 304);
    // Each page gets its own fill, so the copy can be checked for order. Copying three consecutive
    // pages from 300 would pick up 301, which belongs to another chain.
    for (uint32_t i = 0; i < 3; ++i) std::memset(MemBase + MEM_NextHandleAt(h, i) * 4096, 0x10 + i, 4096);
    // Room for a contiguous run of five elsewhere.
    for (uint32_t p = 400; p < 405; ++p) MEM_ReleasePages(static_cast<MemHandle>(p));
    ASSERT_EQ(MEM_FreeLargest(), 5u);

    ASSERT_TRUE(MEM_ReAllocatePages(h, 5, true));
    // The chain moved, so the handle was updated through the reference; older copies of it no
    // longer name the chain.
    ASSERT_EQ(h, 400);
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const uint8_t *page = MemBase + (400 + i) * 4096;
        EXPECT_EQ(page[0], 0x10 + i);
        EXPECT_EQ(page[4095], 0x10 + i);
    }
    EXPECT_EQ(MEM_AllocatedPages(h), 5u);
    // A link of 0 marks a free page: the old pages went back after the copy.
    EXPECT_EQ(MEM_NextHandle(300), 0);
}

TEST_F(MemoryTest, GrowingInPlaceAndByAppending) {
    MemHandle h = MEM_AllocatePages(2, true);
    ASSERT_EQ(h, 272);
    // Pages 274 and 275 are free right behind the chain, so it grows without moving.
    ASSERT_TRUE(MEM_ReAllocatePages(h, 4, true));
    EXPECT_EQ(h, 272);
    EXPECT_EQ(MEM_NextHandleAt(h, 3), 275);
    MemHandle blocker = MEM_AllocatePages(1, true);
    ASSERT_EQ(blocker, 276);
    // Page 276 is now taken. Without the contiguous flag the chain continues at 277 and keeps its
    // first page.
    ASSERT_TRUE(MEM_ReAllocatePages(h, 6, false));
    EXPECT_EQ(h, 272);
    EXPECT_EQ(MEM_NextHandleAt(h, 4), 277);
    EXPECT_EQ(MEM_AllocatedPages(h), 6u);
}

// ---- strings and blocks ----

TEST_F(MemoryTest, StringHelpers) {
    const char abc[] = "ABC";
    MEM_BlockWrite(0x2000, abc, 4);
    std::vector<uint8_t> long_run(1024, 'x');
    MEM_BlockWrite(0x3000, long_run.data(), 1024);
    // The zero lies one byte past the 1024 that are searched, so the length comes back as 0, the
    // same as for an empty string.
    mem_writeb(0x3400, 0);
    MEM_BlockWrite(0x4000, "ABCDE", 6);

    struct Case {
        const char *name;
        LinearPt addr;
        uint32_t expected;
    } lens[] = {{"three letters", 0x2000, 3}, {"no zero in 1024 bytes", 0x3000, 0}, {"empty", 0x2003, 0}};
    for (const auto &c : lens) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mem_strlen(c.addr), c.expected);
    }

    char buf[8];
    // The filler shows that MEM_StrCopy writes the terminator itself when the limit of 3 cuts the
    // string.
    std::memset(buf, '#', sizeof(buf));
    MEM_StrCopy(0x4000, buf, 3);
    EXPECT_STREQ(buf, "ABC");
    MEM_StrCopy(0x2000, buf, 7);
    EXPECT_STREQ(buf, "ABC");

    mem_strcpy(0x5000, 0x4000);
    char out[6];
    MEM_BlockRead(0x5000, out, 6);
    EXPECT_STREQ(out, "ABCDE");

    // Upward overlapping copy repeats the source bytes.
    mem_memcpy(0x4001, 0x4000, 4);
    // Each byte is read after the one before it was written, so the A at 0x4000 travels through
    // all five places.
    MEM_BlockRead(0x4000, out, 6);
    EXPECT_EQ(std::string(out, 5), "AAAAA");
}

TEST_F(MemoryTest, BlockTransfersAcrossPagesAndHandlers) {
    std::vector<uint8_t> data(3 * 4096 + 10);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    // From offset FFB the block covers 5 bytes, three whole pages and 5 bytes more, so both ends
    // are partial.
    MEM_BlockWrite(0x20FFB, data.data(), static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> back(data.size());
    MEM_BlockRead(0x20FFB, back.data(), static_cast<uint32_t>(back.size()));
    EXPECT_EQ(back, data);
    // Across the end of RAM: RAM part kept, the rest reads as all ones.
    const uint32_t ram = MEM_RamSize();
    // Two bytes land in RAM and two beyond it; the transfer must not drop the part that fits.
    MEM_BlockWrite(ram - 2, data.data(), 4);
    uint8_t edge[4];
    MEM_BlockRead(ram - 2, edge, 4);
    EXPECT_EQ(edge[0], data[0]);
    EXPECT_EQ(edge[1], data[1]);
    EXPECT_EQ(edge[2], 0xFF);
    EXPECT_EQ(edge[3], 0xFF);
}

}  // namespace
