// Guest page faults raised by host accesses: the guest's handler runs in a nested main loop and,
// once it has made the page entry present (or writable) and returned to the faulting point,
// the host access completes with the new mapping. A handler that leaves the page missing stops
// the machine.
#include <gtest/gtest.h>

#include "machine/karvel.h"

#include "cpu/callback.h"
#include "cpu/cores.h"
#include "cpu/cpu.h"
#include "cpu/paging.h"
#include "cpu/regs.h"
#include "hardware/memory.h"
#include "machine/support.h"
#include "support/guest_machine.h"

using namespace guesttest;

namespace {

constexpr PhysPt kGdt = kPfGdt, kIdt = kPfIdt, kHandler = kPfHandler, kTss = kPfTss;
constexpr PhysPt kDir = kPfDir, kLowTable = kPfLowTable, kHighTable = kPfHighTable;
constexpr PhysPt kErrorSlot = 0x6000;
constexpr LinearPt kFaultAddr = 0x400010;  // table entry 0 of kHighTable
constexpr PhysPt kFrame = 0x200000;

// Protected mode with paging: the first 4 MB identity-mapped for everyone, linear 0x400000
// described by kHighTable. The #PF handler stores its error code at kErrorSlot, writes
// newEntry into kHighTable's first entry and returns.
class GuestPageFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpGuestMachine(4);

        WritePageFaultLayout();
        phys_writed(kErrorSlot, 0xFFFFFFFF);
        phys_writed(kFrame + 0x10, 0x600DF00D);

        ASSERT_TRUE(EnterPageFaultLayout());
        EnterRing(0);
    }
    void TearDown() override {
        cpu.cpl = 0;
        CPU_SET_CRX(0, 0x10);
        cpu.code.big = false;
        TearDownGuestMachine();
    }

    // The guest was interrupted at CS:5000 by a host service.
    void EnterRing(uint32_t ring) {
        cpu.cpl = ring;
        const uint32_t code = ring ? 0x1B : 0x08, data = ring ? 0x23 : 0x10;
        ASSERT_FALSE(CPU_SetSegGeneral(ss, data));
        ASSERT_FALSE(CPU_SetSegGeneral(ds, data));
        Segs.val[cs] = static_cast<uint16_t>(code);
        Segs.phys[cs] = 0;
        cpu.code.big = true;
        reg_esp = 0x8000;
        reg_eip = 0x5000;
    }

    // mov eax,[esp]; mov [kErrorSlot],eax; mov dword [kHighTable],new_entry; add esp,4; iretd
    static void InstallHandler(uint32_t new_entry) {
        Poke(kHandler, {0x8B, 0x04, 0x24, 0xA3, 0x00, 0x60, 0x00, 0x00, 0xC7, 0x05, 0x00, 0x20, 0x01, 0x00,
                        static_cast<uint8_t>(new_entry), static_cast<uint8_t>(new_entry >> 8),
                        static_cast<uint8_t>(new_entry >> 16), static_cast<uint8_t>(new_entry >> 24), 0x83, 0xC4,
                        0x04, 0xCF});
    }

    void ExpectBackAtTheFaultingPoint(uint16_t code) {
        EXPECT_EQ(SegValue(cs), code);
        EXPECT_EQ(reg_eip, 0x5000u);
        EXPECT_EQ(reg_esp, 0x8000u);
        EXPECT_EQ(cpu.mpl, 3u);
        EXPECT_EQ(cpudecoder, &CPU_Core_Normal_Run);
    }
};

struct FaultCase {
    const char *name;
    uint32_t ring;
    uint32_t entry_before;  // table entry of kFaultAddr's page
    bool write;
    uint32_t error;         // error code the handler sees
};

TEST_F(GuestPageFaultTest, HandlerFixesTheEntryAndTheHostAccessGoesOn) {
    const uint32_t P = X86_PAGE_P, RW = X86_PAGE_RW, US = X86_PAGE_US;
    const FaultCase cases[] = {
        {"supervisor read, page not present", 0, 0, false, 0},
        {"supervisor write, page not present", 0, 0, true, 2},
        {"user read, page not present", 3, 0, false, 4},
        {"user write to a read-only page", 3, kFrame | P | US, true, 7},
        {"user read of a supervisor page", 3, kFrame | P | RW, false, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        phys_writed(kHighTable, c.entry_before);
        phys_writed(kErrorSlot, 0xFFFFFFFF);
        phys_writed(kFrame + 0x10, 0x600DF00D);
        PAGING_ClearTLB();
        InstallHandler(kFrame | P | RW | US);
        EnterRing(c.ring);
        const uint16_t code = SegValue(cs);
        if (c.write) {
            mem_writew(kFaultAddr, 0xBEEF);
            EXPECT_EQ(phys_readw(kFrame + 0x10), 0xBEEF);
            EXPECT_TRUE(phys_readd(kHighTable) & X86_PAGE_D);
        } else {
            EXPECT_EQ(mem_readd(kFaultAddr), 0x600DF00Du);
        }
        EXPECT_EQ(phys_readd(kErrorSlot), c.error);
        EXPECT_EQ(paging.cr2, kFaultAddr);
        EXPECT_TRUE(phys_readd(kHighTable) & X86_PAGE_A);
        ExpectBackAtTheFaultingPoint(code);
        // Linked for good: the next access takes the fast path.
        EXPECT_EQ(PAGING_HostReadPt(kFaultAddr), MemBase + kFrame + 0x10);
    }
}

TEST_F(GuestPageFaultTest, WritesToAPageLinkedReadOnlyFaultOnlyAtUserLevel) {
    const uint32_t P = X86_PAGE_P, RW = X86_PAGE_RW, US = X86_PAGE_US;
    phys_writed(kHighTable, kFrame | P | US);
    InstallHandler(kFrame | P | RW | US);

    // A supervisor read of the read-only page links it read-only; a supervisor write then goes
    // straight into the frame.
    EXPECT_EQ(mem_readd(kFaultAddr), 0x600DF00Du);
    ASSERT_EQ(PAGING_GetWriteHandler(kFaultAddr >> 12), PAGING_InitPageUserROHandler());
    mem_writew(kFaultAddr, 0x1234);
    EXPECT_EQ(phys_readw(kFrame + 0x10), 0x1234);
    EXPECT_EQ(phys_readd(kErrorSlot), 0xFFFFFFFFu);

    // A user write faults with a protection error; once the handler has made the page writable
    // the write lands and the page is linked writable.
    EnterRing(3);
    mem_writew(kFaultAddr, 0xBEEF);
    EXPECT_EQ(phys_readd(kErrorSlot), 7u);
    EXPECT_EQ(paging.cr2, kFaultAddr);
    EXPECT_EQ(phys_readw(kFrame + 0x10), 0xBEEF);
    // The entry the handler wrote is the one marked accessed and dirty.
    EXPECT_EQ(phys_readd(kHighTable), kFrame | P | RW | US | X86_PAGE_A | X86_PAGE_D);
    EXPECT_EQ(PAGING_HostWritePt(kFaultAddr), MemBase + kFrame + 0x10);
    ExpectBackAtTheFaultingPoint(0x1B);
}

// The handler ends the nested run through the stop callback without touching the tables (as
// one that ends the program does): the stop belongs to the run around the service whose access
// faulted, which the service is abandoned for.
TEST_F(GuestPageFaultTest, HandlerThatStopsElsewhereEndsTheRunAroundTheService) {
    phys_writed(kHighTable, 0);
    Poke(kHandler, {0xFE, 0x38, static_cast<uint8_t>(call_stop), 0x00});
    try {
        mem_readb(kFaultAddr);
        ADD_FAILURE() << "the access came back";
    } catch (const KARVEL_RunStop &stop) {
        EXPECT_NE(stop.code, 0u);
    }
    EXPECT_EQ(cpudecoder, &CPU_Core_Normal_Run);
}

}  // namespace
