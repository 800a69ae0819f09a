// The full core with a fault inside one of its own instructions: a read-modify-write operand on
// a missing or read-only page raises a guest page fault in the middle of the instruction, which
// is abandoned; the guest's handler (with prefixes and stack operands of its own) runs, maps the
// page and returns, and the instruction then runs again from its first prefix and completes.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/cores.h"
#include "cpu/lazyflags.h"
#include "support/guest_machine.h"

namespace {

using guesttest::Poke;

using namespace guesttest;
constexpr PhysPt kGdt = kPfGdt, kIdt = kPfIdt, kHandler = kPfHandler, kTss = kPfTss, kCode = 0x5000;
constexpr PhysPt kDir = kPfDir, kLowTable = kPfLowTable, kHighTable = kPfHighTable;
constexpr PhysPt kErrorSlot = 0x6000;
constexpr LinearPt kPage = 0x400000;  // described by the first entry of kHighTable
constexpr PhysPt kFrame = 0x200000;

class FullCoreNestedFault : public ::testing::Test {
protected:
    void SetUp() override {
        guesttest::SetUpGuestMachine(4);
        cpudecoder = CPU_Core_Full_Run;
        DestroyConditionFlags();

        guesttest::WritePageFaultLayout();

        // push eax; mov eax,[ss:esp+4]; mov [kErrorSlot],eax; mov dword [kHighTable],entry;
        // pop eax; add esp,4; iretd
        const uint32_t entry = kFrame | X86_PAGE_P | X86_PAGE_RW | X86_PAGE_US;
        Poke(kHandler, {0x50, 0x36, 0x8B, 0x44, 0x24, 0x04, 0xA3, 0x00, 0x60, 0x00, 0x00, 0xC7, 0x05, 0x00,
                        0x20, 0x01, 0x00, static_cast<uint8_t>(entry), static_cast<uint8_t>(entry >> 8),
                        static_cast<uint8_t>(entry >> 16), static_cast<uint8_t>(entry >> 24), 0x58, 0x83, 0xC4,
                        0x04, 0xCF});
        // es: add [ebx+10h],eax; nop
        Poke(kCode, {0x26, 0x01, 0x43, 0x10, 0x90});

        ASSERT_TRUE(EnterPageFaultLayout());
    }
    void TearDown() override {
        cpu.cpl = 0;
        CPU_SET_CRX(0, 0x10);
        cpu.code.big = false;
        TIMER_Release();
        PIC_Release();
        // The other processor tests keep one machine for the whole run: leave its memory set up.
        MEM_Setup(4);
        PAGING_Setup();
        KARVEL_SetHostClock(nullptr);
        CPU_CycleLeft = CPU_CycleMax;
        CPU_Cycles = 0;
    }

    void EnterRing(uint32_t ring) {
        cpu.cpl = ring;
        const uint32_t code = ring ? 0x1B : 0x08, data = ring ? 0x23 : 0x10;
        ASSERT_FALSE(CPU_SetSegGeneral(ss, data));
        ASSERT_FALSE(CPU_SetSegGeneral(ds, data));
        ASSERT_FALSE(CPU_SetSegGeneral(es, data));
        Segs.val[cs] = static_cast<uint16_t>(code);
        Segs.phys[cs] = 0;
        cpu.code.big = true;
        reg_esp = 0x8000;
        reg_eip = kCode;
    }
};

TEST_F(FullCoreNestedFault, InterruptedInstructionRestartsAfterTheHandler) {
    const struct {
        const char *name;
        uint32_t ring;
        uint32_t entry_before;
        uint32_t error;  // which half of the read-modify-write faulted
    } cases[] = {
        {"the read half, page not present", 0, 0, 0},
        {"the write half, read-only user page", 3, kFrame | X86_PAGE_P | X86_PAGE_US, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        phys_writed(kHighTable, c.entry_before);
        phys_writed(kErrorSlot, 0xFFFFFFFF);
        phys_writed(kFrame + 0x10, 0x600DF00D);
        PAGING_ClearTLB();
        EnterRing(c.ring);
        reg_eax = 5;
        reg_ebx = kPage;
        // One instruction a slice: the faulting one, the handler's seven, the restarted one.
        int slices = 0;
        for (; slices < 40 && reg_eip != kCode + 4; slices++) {
            CPU_Cycles = 1;
            EXPECT_EQ(CPU_Core_Full_Run(), 0);
        }
        EXPECT_EQ(slices, 9);
        EXPECT_EQ(phys_readd(kErrorSlot), c.error);
        EXPECT_EQ(phys_readd(kFrame + 0x10), 0x600DF012u);
        EXPECT_EQ(reg_eip, kCode + 4);
        EXPECT_EQ(reg_esp, 0x8000u);
        EXPECT_EQ(reg_eax, 5u);
        EXPECT_EQ(cpu.cpl, c.ring);
        EXPECT_FALSE(get_ZF());
        EXPECT_EQ(cpudecoder, &CPU_Core_Full_Run);
    }
}

}  // namespace
