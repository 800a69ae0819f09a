// Port accesses made by the host while the guest runs in virtual-8086 mode: a port the task's
// I/O bitmap forbids is handed to the guest's monitor, whose #GP handler performs the access at
// the privileged-I/O stub; a permitted port goes straight to its handler.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/cores.h"
#include "cpu/cpu.h"
#include "cpu/regs.h"
#include "hardware/inout.h"
#include "hardware/memory.h"
#include "support/guest_machine.h"

using namespace guesttest;

namespace {

std::vector<uint32_t> g_reads, g_writes;
uint32_t DeviceRead(uint32_t port, uint32_t) {
    g_reads.push_back(port);
    return 0x5A;
}
void DeviceWrite(uint32_t port, uint32_t val, uint32_t) { g_writes.push_back(port << 16 | val); }

constexpr PhysPt kGdt = 0x1000, kIdt = 0x2000, kHandler = 0x3000, kTss = 0x4000;
constexpr uint32_t kForbiddenPort = 0x300, kAllowedPort = 0x301;

class IoFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpGuestMachine(1);
        CPU_Cycles = 100;
        IO_RegisterReadHandler(kForbiddenPort, DeviceRead, IO_WIDTH_ALL, 2);
        IO_RegisterWriteHandler(kForbiddenPort, DeviceWrite, IO_WIDTH_ALL, 2);
        g_reads.clear();
        g_writes.clear();

        // null, flat code 08h, flat data 10h, 32-bit TSS 18h with a full I/O bitmap
        Poke(kGdt, {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0x9A, 0xCF, 0, 0xFF, 0xFF, 0, 0, 0, 0x92, 0xCF, 0,
                    0x68, 0x20, 0x00, 0x40, 0x00, 0x89, 0x00, 0x00});
        Poke(kIdt + 13 * 8, {static_cast<uint8_t>(kHandler), static_cast<uint8_t>(kHandler >> 8), 0x08, 0x00, 0x00,
                             0x8E, 0x00, 0x00});
        phys_writed(kTss + 4, 0x9000);  // ESP0
        phys_writed(kTss + 8, 0x10);    // SS0
        phys_writew(kTss + 0x66, 0x68);
        phys_writeb(kTss + 0x68 + kForbiddenPort / 8, 1u << (kForbiddenPort % 8));
        CPU_LGDT(31, kGdt);
        CPU_LIDT(0x7FF, kIdt);
        CPU_SET_CRX(0, 0x11);
        cpu.cpl = 0;
        ASSERT_FALSE(CPU_LTR(0x18));

        // Virtual-8086 task, interrupted at 0123:0456 by a host service.
        reg_flags = FLAG_VM | 0x2;
        cpu.cpl = 3;
        SegSet16(cs, 0x0123);
        ASSERT_FALSE(CPU_SetSegGeneral(ss, 0x0000));
        ASSERT_FALSE(CPU_SetSegGeneral(ds, 0x0000));
        ASSERT_FALSE(CPU_SetSegGeneral(es, 0x0000));
        cpu.code.big = false;
        reg_esp = 0x7000;
        reg_eip = 0x0456;
        reg_eax = 0x11112222;
        reg_edx = 0x33334444;
    }
    void TearDown() override {
        reg_flags = 0x2;
        cpu.cpl = 0;
        CPU_SET_CRX(0, 0x10);
        TearDownGuestMachine();
        IO_Setup();
    }

    // The monitor: drop the error code, do the access at the faulting stub, step over it, return.
    static void InstallMonitor(uint8_t port_instruction) {
        Poke(kHandler, {0x83, 0xC4, 0x04, port_instruction, 0xFF, 0x04, 0x24, 0xCF});
    }
    void ExpectTaskStateKept() {
        EXPECT_EQ(SegValue(cs), 0x0123);
        EXPECT_EQ(reg_eip, 0x0456u);
        EXPECT_EQ(reg_esp, 0x7000u);
        EXPECT_EQ(reg_eax, 0x11112222u);
        EXPECT_EQ(reg_edx, 0x33334444u);
        EXPECT_TRUE(GETFLAG(FLAG_VM));
        EXPECT_EQ(cpudecoder, &CPU_Core_Normal_Run);
    }
};

TEST_F(IoFaultTest, ForbiddenReadIsPerformedByTheMonitor) {
    InstallMonitor(0xEC);  // in al,dx
    const int64_t delay_before = CPU_IODelayRemoved;
    EXPECT_EQ(IO_ReadB(kForbiddenPort), 0x5A);
    EXPECT_EQ(g_reads, std::vector<uint32_t>{kForbiddenPort});
    ExpectTaskStateKept();
    EXPECT_EQ(CPU_IODelayRemoved, delay_before);
}

TEST_F(IoFaultTest, ForbiddenWriteIsPerformedByTheMonitor) {
    InstallMonitor(0xEE);  // out dx,al
    IO_WriteB(kForbiddenPort, 0x77);
    EXPECT_EQ(g_writes, std::vector<uint32_t>{kForbiddenPort << 16 | 0x77});
    ExpectTaskStateKept();
}

TEST_F(IoFaultTest, PermittedPortGoesStraightToItsHandler) {
    InstallMonitor(0xF4);  // hlt: never reached
    CPU_Cycles = 100;
    EXPECT_EQ(IO_ReadB(kAllowedPort), 0x5A);
    EXPECT_EQ(g_reads, std::vector<uint32_t>{kAllowedPort});
    EXPECT_EQ(CPU_Cycles, 98);
    ExpectTaskStateKept();
}

}  // namespace
