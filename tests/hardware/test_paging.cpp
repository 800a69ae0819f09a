// Paging: the page walk with its user/supervisor and read-only rules, accessed and dirty bits,
// translation-buffer refills, page frames and tables outside RAM, and the page handler layout.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/paging.h"
#include "cpu/regs.h"
#include "hardware/inout.h"
#include "hardware/memory.h"
#include "machine/support.h"

namespace {

constexpr PhysPt kDir = 0x10000;
constexpr PhysPt kTable = 0x11000;      // page table for linear 0x400000-0x7FFFFF
constexpr LinearPt kLin = 0x400000;     // linear page under test
constexpr PhysPt kFrame = 0x200000;     // its physical page
constexpr uint32_t P = X86_PAGE_P, RW = X86_PAGE_RW, US = X86_PAGE_US;

class PagingTest : public ::testing::Test {
protected:
    void SetUp() override {
        IO_Setup();
        PAGING_Setup();
        CPU_ResetProcessorState();
        MEM_Setup(4);
        cpu.mpl = 3;
    }
    void TearDown() override {
        PAGING_Enable(false);
        PAGING_Setup();
        cpu.cpl = 0;
        CPU_ArchitectureType = CPU_ARCHTYPE_AUTO;
        MEM_Release();
    }

    // Directory entry 1 names the table; table entry 0 maps kLin to kFrame.
    void MapTestPage(uint32_t pde_flags, uint32_t pte_flags, PhysPt frame = kFrame) {
        phys_writed(kDir + 4, kTable | pde_flags);
        phys_writed(kTable, frame | pte_flags);
        PAGING_SetDirBase(kDir);
        PAGING_Enable(true);
        PAGING_ClearTLB();
    }
    static uint32_t Pte() { return phys_readd(kTable); }
    static bool Linked(LinearPt addr) { return PAGING_GetReadHandler(addr >> 12) != PAGING_InitPageHandler(); }
};

struct RuleCase {
    const char *name;
    uint32_t arch;
    uint32_t pde, pte;
    uint32_t cpl;
    bool write;
    bool faults;
    uint32_t error;      // page-fault error code when it faults
    uint32_t ad_after;   // A and D bits of the table entry after a completed access
};

TEST_F(PagingTest, WalkAppliesUserSupervisorAndWriteRules) {
    const uint32_t A = X86_PAGE_A, D = X86_PAGE_D;
    const RuleCase cases[] = {
        {"user read of a user page: accessed, not dirty", 69, P | RW | US, P | RW | US, 3, false, false, 0, A},
        {"user write of a user page", 69, P | RW | US, P | RW | US, 3, true, false, 0, A | D},
        {"user write to a read-only page", 69, P | RW | US, P | US, 3, true, true, 7, 0},
        {"user read, table entry supervisor on 486", 69, P | RW | US, P | RW, 3, false, true, 5, 0},
        {"user read, table entry supervisor on 386", 53, P | RW | US, P | RW, 3, false, true, 5, 0},
        {"user read, directory entry supervisor on 386", 48, P | RW, P | RW | US, 3, false, true, 5, 0},
        {"user read of a user page on 386", 53, P | RW | US, P | RW | US, 3, false, false, 0, A},
        {"user read, both entries supervisor on 386", 53, P | RW, P | RW, 3, false, true, 5, 0},
        {"user read, directory entry supervisor on pentium", 80, P | RW, P | RW | US, 3, false, true, 5, 0},
        {"user read of a page not present", 69, P | RW | US, RW | US, 3, false, true, 4, 0},
        {"user write, table not present", 69, RW | US, P | RW | US, 3, true, true, 6, 0},
        {"supervisor write, page not present", 69, P | RW, RW, 0, true, true, 2, 0},
        {"supervisor read of a supervisor page on 486", 69, P | RW | US, P | RW, 0, false, false, 0, A},
        {"supervisor write to a read-only page on 486", 69, P | RW | US, P | US, 0, true, false, 0, A | D},
        {"supervisor read of a read-only page on 386", 53, P | RW | US, P | US, 0, false, false, 0, A},
        {"supervisor write to a read-only page on 386", 53, P | RW | US, P | US, 0, true, false, 0, A | D},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CPU_ArchitectureType = c.arch;
        cpu.cpl = c.cpl;
        cpu.exception.which = 0;
        paging.cr2 = 0;
        phys_writed(kFrame + 0x10, 0x11223344);
        MapTestPage(c.pde, c.pte);
        const LinearPt addr = kLin + 0x10;
        bool fault;
        uint32_t value = 0;
        if (c.write) {
            fault = mem_writed_checked(addr, 0xCAFEF00D);
        } else {
            fault = mem_readd_checked(addr, &value);
        }
        EXPECT_EQ(fault, c.faults);
        if (c.faults) {
            EXPECT_EQ(cpu.exception.which, 14u);
            EXPECT_EQ(cpu.exception.error, c.error);
            EXPECT_EQ(paging.cr2, addr);
            EXPECT_EQ(phys_readd(kFrame + 0x10), 0x11223344u);
        } else {
            EXPECT_EQ(c.write ? phys_readd(kFrame + 0x10) : value, c.write ? 0xCAFEF00Du : 0x11223344u);
            EXPECT_EQ(Pte() & (X86_PAGE_A | X86_PAGE_D), c.ad_after);
            EXPECT_TRUE(phys_readd(kDir + 4) & X86_PAGE_A);
        }
    }
}

TEST_F(PagingTest, SupervisorAccessesThatStayChecked) {
    CPU_ArchitectureType = CPU_ARCHTYPE_486NEWSLOW;
    cpu.cpl = 0;
    phys_writeb(kFrame, 0x5A);

    // A supervisor read of a page that users may not touch completes but is not kept linked.
    MapTestPage(P | RW | US, P | RW);
    EXPECT_EQ(mem_readb(kLin), 0x5A);
    EXPECT_FALSE(Linked(kLin));

    // A supervisor write to a read-only page completes; the page stays read-only linked.
    MapTestPage(P | RW | US, P | US);
    mem_writeb(kLin, 0x66);
    EXPECT_EQ(phys_readb(kFrame), 0x66);
    EXPECT_TRUE(Linked(kLin));
    EXPECT_EQ(PAGING_GetWriteHandler(kLin >> 12), PAGING_InitPageUserROHandler());
    EXPECT_EQ(PAGING_HostWritePt(kLin), nullptr);
    mem_writeb(kLin + 1, 0x77);
    EXPECT_EQ(phys_readb(kFrame + 1), 0x77);
    // A user write to it is checked anew.
    cpu.cpl = 3;
    EXPECT_TRUE(mem_writeb_checked(kLin + 2, 0x88));
    EXPECT_EQ(cpu.exception.error, 7u);
    EXPECT_EQ(phys_readb(kFrame + 2), 0x00);

    // An ordinary page is linked with host pointers into the frame; until its first write
    // marks it dirty, writes go through the walk.
    cpu.cpl = 0;
    MapTestPage(P | RW | US, P | RW | US);
    EXPECT_EQ(mem_readb(kLin), 0x66);
    EXPECT_EQ(PAGING_HostReadPt(kLin + 5), MemBase + kFrame + 5);
    EXPECT_EQ(PAGING_HostWritePt(kLin + 5), nullptr);
    EXPECT_FALSE(Pte() & X86_PAGE_D);
    mem_writeb(kLin + 5, 0x99);
    EXPECT_TRUE(Pte() & X86_PAGE_D);
    EXPECT_EQ(phys_readb(kFrame + 5), 0x99);
    EXPECT_EQ(PAGING_HostWritePt(kLin + 5), MemBase + kFrame + 5);
}

TEST_F(PagingTest, TranslationBufferRefillsOnlyWhenCleared) {
    cpu.cpl = 0;
    phys_writeb(kFrame, 0x01);
    phys_writeb(kFrame + 0x1000, 0x02);
    MapTestPage(P | RW | US, P | RW | US);
    EXPECT_EQ(mem_readb(kLin), 0x01);

    // Changing the entry alone does not reach a linked page.
    phys_writed(kTable, (kFrame + 0x1000) | P | RW | US);
    EXPECT_EQ(mem_readb(kLin), 0x01);

    struct Case {
        const char *name;
        void (*flush)();
    } cases[] = {
        {"clear", [] { PAGING_ClearTLB(); }},
        {"CR3 rewritten", [] { PAGING_SetDirBase(kDir); }},
        {"unlink of the page", [] { PAGING_UnlinkPages(kLin >> 12, 1); }},
        {"paging switched off and on", [] {
             PAGING_Enable(false);
             PAGING_Enable(true);
         }},
    };
    PhysPt frame = kFrame + 0x1000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.flush();
        EXPECT_EQ(mem_readb(kLin), phys_readb(frame));
        EXPECT_EQ(paging.tlb.phys_page[kLin >> 12], frame >> 12);
        // Swap frames for the next case.
        frame = frame == kFrame ? kFrame + 0x1000 : kFrame;
        phys_writed(kTable, frame | P | RW | US);
    }
}

// Paging switched off and on again keeps the links of the state it left: back there, the
// first access through an entry puts its link back only where a walk now would make the same
// one; whatever the guest changed in between (the entries, the level it runs at, the first
// megabyte's map) is seen as a walk sees it. The entry unchanged comes back without a walk.
TEST_F(PagingTest, KeptLinksComeBackOnlyAsAWalkWouldMakeThem) {
    const uint32_t A = X86_PAGE_A, D = X86_PAGE_D;
    constexpr PhysPt kOther = kFrame + 0x1000;
    struct Case {
        const char *name;
        uint32_t arch;
        uint32_t first;             // the table entry's flags when it is first written through
        uint32_t pte;               // the table entry written while paging is off
        uint32_t cpl;               // the level of the access after the return
        bool write;
        bool kept;                  // the link comes back (no walk)
        bool faults;
        uint32_t error;
        PhysPt frame;               // where the access lands
        uint32_t ad_after;          // A and D of the table entry afterwards
    } cases[] = {
        {"nothing changed", 69, P | RW | US, kFrame | P | RW | US | A | D, 0, false, true, false, 0, kFrame, A | D},
        {"nothing changed, a write", 69, P | RW | US, kFrame | P | RW | US | A | D, 0, true, true, false, 0, kFrame, A | D},
        {"another frame", 69, P | RW | US, kOther | P | RW | US | A | D, 0, false, false, false, 0, kOther, A | D},
        {"accessed bit cleared", 69, P | RW | US, kFrame | P | RW | US | D, 0, false, false, false, 0, kFrame, A | D},
        {"dirty bit cleared, then a write", 69, P | RW | US, kFrame | P | RW | US | A, 0, true, false, false, 0, kFrame, A | D},
        {"dirty bit cleared, a read", 69, P | RW | US, kFrame | P | RW | US | A, 0, false, false, false, 0, kFrame, A},
        {"not present", 69, P | RW | US, kFrame | RW | US | A | D, 0, false, false, true, 0, kFrame, 0},
        {"made supervisor, a user read", 53, P | RW | US, kFrame | P | RW | A | D, 3, false, false, true, 5, kFrame, 0},
        {"made read-only, a user write", 69, P | RW | US, kFrame | P | US | A | D, 3, true, false, true, 7, kFrame, 0},
        {"a supervisor page, then a user read", 53, P | RW, kFrame | P | RW | A | D, 3, false, false, true, 5, kFrame, 0},
        {"a supervisor page, a supervisor read", 53, P | RW, kFrame | P | RW | A | D, 0, false, true, false, 0, kFrame, A | D},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CPU_ArchitectureType = c.arch;
        cpu.cpl = 0;
        cpu.exception.which = 0;
        phys_writed(kFrame, 0x11111111);
        phys_writed(kOther, 0x22222222);
        // Linked by a write, so that the entry has A and D as a kept link needs.
        MapTestPage(P | RW | US, kFrame | c.first);
        ASSERT_FALSE(mem_writed_checked(kLin, 0x11111111));
        PAGING_Enable(false);
        phys_writed(kTable, c.pte);
        PAGING_Enable(true);
        EXPECT_TRUE(PAGING_KeptLink(kLin >> 12));
        cpu.cpl = c.cpl;
        const bool kept = PAGING_ResolveKeptLink(kLin >> 12);
        EXPECT_EQ(kept, c.kept);
        uint32_t value = 0;
        const bool fault = c.write ? mem_writed_checked(kLin, 0x33333333) : mem_readd_checked(kLin, &value);
        EXPECT_EQ(fault, c.faults);
        if (fault) {
            EXPECT_EQ(cpu.exception.error, c.error);
            continue;
        }
        if (c.write)
            EXPECT_EQ(phys_readd(c.frame), 0x33333333u);
        else
            EXPECT_EQ(value, phys_readd(c.frame));
        EXPECT_EQ(paging.tlb.phys_page[kLin >> 12], c.frame >> 12);
        EXPECT_EQ(Pte() & (A | D), c.ad_after);
    }
}

// A real-mode stay's links come back after a protected-mode one, in place at once (with paging
// off nothing but the first megabyte's map decides them), unless that map moved meanwhile (the
// A20 gate here).
TEST_F(PagingTest, RealModeLinksKeptUnlessTheMapMoves) {
    cpu.cpl = 0;
    phys_writeb(0x000123, 0x5A);
    phys_writeb(0x100123, 0xA5);
    MEM_A20_Enable(true);
    MapTestPage(P | RW | US, kFrame | P | RW | US);
    PAGING_Enable(false);
    EXPECT_EQ(mem_readb(0x100123), 0xA5);
    PAGING_Enable(true);
    EXPECT_EQ(PAGING_HostReadPt(0x100123), nullptr);
    PAGING_Enable(false);
    EXPECT_FALSE(PAGING_KeptLink(0x100));
    ASSERT_NE(PAGING_HostReadPt(0x100123), nullptr);
    EXPECT_EQ(*PAGING_HostReadPt(0x100123), 0xA5);
    EXPECT_EQ(paging.tlb.phys_page[0x100], 0x100u);
    EXPECT_EQ(mem_readb(0x100123), 0xA5);
    // Kept again, unchanged, across a second trip.
    PAGING_Enable(true);
    PAGING_Enable(false);
    EXPECT_NE(PAGING_HostReadPt(0x100123), nullptr);
    PAGING_Enable(true);
    MEM_A20_Enable(false);
    PAGING_Enable(false);
    EXPECT_FALSE(PAGING_KeptLink(0x100));
    EXPECT_EQ(PAGING_HostReadPt(0x100123), nullptr);
    EXPECT_EQ(mem_readb(0x100123), 0x5A);
    MEM_A20_Enable(true);
}

TEST_F(PagingTest, LinkListOverflowClearsEarlierLinks) {
    const uint32_t first = 0x20000;
    for (uint32_t i = 0; i < PAGING_LINKS; ++i) PAGING_LinkPage(first + i, 0x200);
    EXPECT_EQ(paging.links.used, PAGING_LINKS);
    EXPECT_NE(PAGING_HostReadPt(first << 12), nullptr);
    PAGING_LinkPage(first + PAGING_LINKS, 0x200);
    EXPECT_EQ(paging.links.used, 1u);
    EXPECT_EQ(PAGING_HostReadPt(first << 12), nullptr);
    EXPECT_EQ(PAGING_HostReadPt((first + PAGING_LINKS) << 12), MemBase + 0x200000);
    EXPECT_THROW(PAGING_LinkPage(0x100000, 0), FatalExit);
    EXPECT_THROW(PAGING_LinkPage(0, 0x100000), FatalExit);
}

TEST_F(PagingTest, FirstMegabyteMapWithPagingOff) {
    struct Case {
        const char *name;
        bool a20;
        uint32_t lin_page;
        uint32_t phys_page;
    } cases[] = {
        {"high memory area, gate closed", false, 0x100, 0x000},
        {"high memory area, gate open", true, 0x100, 0x100},
        {"end of the area, gate closed", false, 0x10F, 0x00F},
        {"above the area", false, 0x110, 0x110},
        {"conventional memory", false, 0x050, 0x050},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MEM_A20_Enable(c.a20);
        uint32_t page = c.lin_page;
        EXPECT_TRUE(PAGING_MakePhysPage(page));
        EXPECT_EQ(page, c.phys_page);
        mem_readb(c.lin_page << 12);
        EXPECT_EQ(paging.tlb.phys_page[c.lin_page], c.phys_page);
    }
}

TEST_F(PagingTest, TablesAndFramesOutsideRamNeverReachTheHost) {
    cpu.cpl = 3;
    CPU_ArchitectureType = CPU_ARCHTYPE_486NEWSLOW;
    struct Case {
        const char *name;
        PhysPt cr3;
        uint32_t pde;  // written at cr3 + 4 when cr3 is in RAM
        uint32_t pte;  // written at kTable
        bool present;
    } cases[] = {
        {"directory beyond RAM", 0x7FFFF000, 0, 0, false},
        {"directory at the top of the space", 0xFFFFF000, 0, 0, false},
        {"table beyond RAM", kDir, 0x3FF0000 | P | RW | US, 0, false},
        {"frame beyond RAM", kDir, kTable | P | RW | US, 0x3000000 | P | RW | US, true},
        {"top frame", kDir, kTable | P | RW | US, 0xFFFFF000 | P | RW | US, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.cr3 == kDir) phys_writed(kDir + 4, c.pde);
        phys_writed(kTable, c.pte);
        PAGING_SetDirBase(c.cr3);
        PAGING_Enable(true);
        PAGING_ClearTLB();
        uint32_t page = kLin >> 12;
        EXPECT_EQ(PAGING_MakePhysPage(page), c.present);
        uint32_t value = 0;
        if (!c.present) {
            EXPECT_TRUE(mem_readd_checked(kLin, &value));
            EXPECT_EQ(cpu.exception.error, 4u);
            EXPECT_TRUE(mem_writed_checked(kLin, 1));
            EXPECT_EQ(cpu.exception.error, 6u);
        } else {
            EXPECT_FALSE(mem_writed_checked(kLin, 0x12345678));
            EXPECT_FALSE(mem_readd_checked(kLin, &value));
            EXPECT_EQ(value, 0xFFFFFFFFu);
            EXPECT_EQ(mem_readb(kLin + 3), 0xFF);
            EXPECT_EQ(PAGING_HostReadPt(kLin), nullptr);
        }
        PAGING_Enable(false);
    }
}

TEST_F(PagingTest, ForcePageInitLinksOnce) {
    cpu.cpl = 0;
    MapTestPage(P | RW | US, P | US);
    EXPECT_TRUE(PAGING_ForcePageInit(kLin));
    EXPECT_TRUE(Linked(kLin));
    EXPECT_EQ(Pte() & (X86_PAGE_A | X86_PAGE_D), X86_PAGE_A);
    EXPECT_FALSE(PAGING_ForcePageInit(kLin));
}

// The recompiler calls page handlers through fixed virtual slots; check the compiler's layout.
template <class F> size_t VirtualSlot(F member) {
    struct Raw {
        uintptr_t ptr;
        ptrdiff_t adj;
    };
    static_assert(sizeof(F) == sizeof(Raw), "two-word member function pointer");
    Raw raw;
    std::memcpy(&raw, &member, sizeof(raw));
#if defined(__arm__) || defined(__aarch64__)
    EXPECT_TRUE(raw.adj & 1) << "not virtual";
    return raw.ptr / sizeof(void *);
#else
    EXPECT_TRUE(raw.ptr & 1) << "not virtual";
    return (raw.ptr - 1) / sizeof(void *);
#endif
}

TEST(PageHandlerLayout, VirtualSlotsFollowTheFixedOrder) {
    // Slots 0 and 1 are the two destructors.
    EXPECT_EQ(VirtualSlot(&PageHandler::readb), 2u);
    EXPECT_EQ(VirtualSlot(&PageHandler::readw), 3u);
    EXPECT_EQ(VirtualSlot(&PageHandler::readd), 4u);
    EXPECT_EQ(VirtualSlot(&PageHandler::writeb), 5u);
    EXPECT_EQ(VirtualSlot(&PageHandler::writew), 6u);
    EXPECT_EQ(VirtualSlot(&PageHandler::writed), 7u);
    EXPECT_EQ(VirtualSlot(&PageHandler::GetHostReadPt), 8u);
    EXPECT_EQ(VirtualSlot(&PageHandler::GetHostWritePt), 9u);
    EXPECT_EQ(VirtualSlot(&PageHandler::readb_checked), 10u);
    EXPECT_EQ(VirtualSlot(&PageHandler::readw_checked), 11u);
    EXPECT_EQ(VirtualSlot(&PageHandler::readd_checked), 12u);
    EXPECT_EQ(VirtualSlot(&PageHandler::writeb_checked), 13u);
    EXPECT_EQ(VirtualSlot(&PageHandler::writew_checked), 14u);
    EXPECT_EQ(VirtualSlot(&PageHandler::writed_checked), 15u);
    EXPECT_EQ(offsetof(PagingState, tlb), 16u);
}

TEST(PageHandlerLayout, BaseHandlerComposesBytesAndStopsWithoutThem) {
    struct ByteOnly : PageHandler {
        uint8_t readb(LinearPt addr) override { return static_cast<uint8_t>(addr); }
    } h;
    EXPECT_EQ(h.readw(0x12), 0x1312);
    EXPECT_EQ(h.readd(0x40), 0x43424140u);
    EXPECT_EQ(h.GetHostReadPt(0), nullptr);
    EXPECT_THROW(h.writeb(0x10, 1), FatalExit);
    EXPECT_THROW(h.writew(0x10, 1), FatalExit);
    PageHandler plain;
    EXPECT_THROW(plain.readd(0), FatalExit);
}

}  // namespace
