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
#include "machine/karvel.h"
#include "cpu/callback.h"
#include "support/guest_machine.h"

using namespace guesttest;

namespace {

std::vector<uint32_t> g_reads, g_writes, g_write_widths;
uint32_t DeviceRead(uint32_t port, uint32_t iolen) {
    g_reads.push_back(port);
    // The dword already carries the mark the monitor below ORs into EAX.
    return iolen == 1 ? 0x5A : iolen == 2 ? 0x5A6B : 0xEE6B7C8D;
}
void DeviceWrite(uint32_t port, uint32_t val, uint32_t iolen) {
    g_writes.push_back(val);
    g_write_widths.push_back(iolen);
}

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
        g_write_widths.clear();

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

        // Virtual-8086 task, interrupted at 0123:0456 by a host service. IOPL 3 does not lift
        // the bitmap's refusal.
        reg_flags = FLAG_VM | FLAG_IOPL | 0x2;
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

    // The monitor (32-bit code): drop the error code, do the access the faulting stub asked for,
    // leave a mark in the high half of EAX, step over the stub instruction and return.
    static void InstallMonitor(std::vector<uint8_t> port_instruction, uint8_t stub_length) {
        std::vector<uint8_t> code = {0x83, 0xC4, 0x04};
        code.insert(code.end(), port_instruction.begin(), port_instruction.end());
        const std::vector<uint8_t> tail = {0x0D, 0x00, 0x00, 0x00, 0xEE,  // or eax,0EE000000h
                                           0x83, 0x04, 0x24, stub_length, 0xCF};
        code.insert(code.end(), tail.begin(), tail.end());
        Poke(kHandler, code);
    }
    void ExpectTaskStateKept(uint32_t eax = 0x11112222) {
        EXPECT_EQ(SegValue(cs), 0x0123);
        EXPECT_EQ(reg_eip, 0x0456u);
        EXPECT_EQ(reg_esp, 0x7000u);
        EXPECT_EQ(reg_eax, eax);
        EXPECT_EQ(reg_edx, 0x33334444u);
        EXPECT_TRUE(GETFLAG(FLAG_VM));
        EXPECT_EQ(cpudecoder, &CPU_Core_Normal_Run);
    }
};

struct FaultCase {
    const char *name;
    uint32_t width;
    bool write;
    std::vector<uint8_t> monitor_access;  // as 32-bit code
    uint8_t stub_length;                  // of the stub's port instruction (16-bit code)
    uint32_t value;                       // read from the device, or written by the host
    uint32_t eax_after;                   // the accessed part restored, the rest as the monitor left it
};

TEST_F(IoFaultTest, ForbiddenAccessIsPerformedByTheMonitor) {
    const FaultCase cases[] = {
        {"byte read", 1, false, {0xEC}, 1, 0x5A, 0xFF112222},
        {"word read", 2, false, {0x66, 0xED}, 1, 0x5A6B, 0xFF112222},
        {"dword read", 4, false, {0xED}, 2, 0xEE6B7C8D, 0x11112222},
        {"byte write", 1, true, {0xEE}, 1, 0x77, 0xFF112222},
        {"word write", 2, true, {0x66, 0xEF}, 1, 0x7788, 0xFF112222},
        {"dword write", 4, true, {0xEF}, 2, 0x778899AA, 0x11112222},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != cases) {
            TearDown();
            SetUp();
        }
        InstallMonitor(c.monitor_access, c.stub_length);
        const int64_t delay_before = CPU_IODelayRemoved;
        if (c.write) {
            if (c.width == 1) IO_WriteB(kForbiddenPort, static_cast<uint8_t>(c.value));
            if (c.width == 2) IO_WriteW(kForbiddenPort, static_cast<uint16_t>(c.value));
            if (c.width == 4) IO_WriteD(kForbiddenPort, c.value);
            EXPECT_EQ(g_writes, std::vector<uint32_t>{c.value});
            EXPECT_EQ(g_write_widths, std::vector<uint32_t>{c.width});
        } else {
            uint32_t got = 0;
            if (c.width == 1) got = IO_ReadB(kForbiddenPort);
            if (c.width == 2) got = IO_ReadW(kForbiddenPort);
            if (c.width == 4) got = IO_ReadD(kForbiddenPort);
            EXPECT_EQ(got, c.value);
            EXPECT_EQ(g_reads, std::vector<uint32_t>{kForbiddenPort});
        }
        ExpectTaskStateKept(c.eax_after);
        EXPECT_EQ(CPU_IODelayRemoved, delay_before);
    }
}

// A monitor that goes elsewhere instead of back through the stub (it ends the program, and the
// run it stops is the one around the host service): the service is abandoned for that run, and
// the next forbidden access is served as ever.
TEST_F(IoFaultTest, MonitorThatStopsElsewhereEndsTheRunAroundTheService) {
    Poke(kHandler, {0xFE, 0x38, static_cast<uint8_t>(call_stop), 0x00});
    try {
        IO_ReadB(kForbiddenPort);
        ADD_FAILURE() << "the access came back";
    } catch (const KARVEL_RunStop &stop) {
        EXPECT_NE(stop.code, 0u);
    }
    EXPECT_EQ(cpudecoder, &CPU_Core_Normal_Run);
    EXPECT_TRUE(g_reads.empty());

    TearDown();
    SetUp();
    InstallMonitor({0xEC}, 1);
    EXPECT_EQ(IO_ReadB(kForbiddenPort), 0x5Au);
    ExpectTaskStateKept(0xFF112222);
}

TEST_F(IoFaultTest, PermittedPortGoesStraightToItsHandler) {
    InstallMonitor({0xF4}, 1);  // hlt: never reached
    CPU_Cycles = 100;
    EXPECT_EQ(IO_ReadB(kAllowedPort), 0x5A);
    EXPECT_EQ(g_reads, std::vector<uint32_t>{kAllowedPort});
    EXPECT_EQ(CPU_Cycles, 98);
    ExpectTaskStateKept();
}

}  // namespace
