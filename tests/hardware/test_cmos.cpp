// CMOS clock and RAM: clock registers in BCD and binary, stored-register masks, memory and disk
// registers, the periodic interrupt on IRQ 8, polled flags and the module's life cycle.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cpu/paging.h"
#include "cpu/regs.h"
#include "hardware/cmos.h"
#include "hardware/inout.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "hardware/timer.h"
#include "machine/setup.h"
#include "support/event_clock.h"

namespace {

// Checks the emulated CMOS through ports 70h and 71h, as a guest reaches it. The fixture feeds the
// module a fixed date and a settable disk table, so the expected register values are constants.
// Tests either move emulated time directly and poll a register, or let the event clock run the
// main loop and collect the moments at which IRQ 8 was raised. I/O ports, PIC and cycle counters
// have to be in place before CMOS_Setup, and the disk table may change afterwards.
constexpr int32_t kCyclesPerMs = 1 << 20;
// Status A starts as 26h, whose rate 6 is 1024 Hz, and 1000 / 1024 ms gives this period. It is
// exact in binary, so its multiples add no rounding error.
constexpr double kRate6PeriodMs = 0.9765625;

// Tuesday 5 March 2024, 10:45:37.
void FakeClock(std::tm& out) {
    // Clears the fields not set below. In std::tm the month counts from 0, the year from 1900 and
    // the weekday from Sunday as 0, so 2, 124 and 2 mean March, 2024 and Tuesday.
    out = std::tm{};
    out.tm_sec = 37;
    out.tm_min = 45;
    out.tm_hour = 10;
    out.tm_mday = 5;
    out.tm_mon = 2;
    out.tm_year = 124;
    out.tm_wday = 2;
}

// The geometry outlives a test. SetUp resets just the present flags, which is enough because
// FakeDisks looks at an entry only when its flag is set.
CMOS_DiskInfo disks[4];
bool present[4];
bool FakeDisks(unsigned slot, CMOS_DiskInfo& info) {
    if (slot > 3 || !present[slot]) return false;
    info = disks[slot];
    return true;
}

// The selected register stays selected after the call, so a later bare read of port 71h addresses
// the same one.
uint8_t ReadReg(uint8_t reg) {
    IO_WriteB(0x70, reg);
    return IO_ReadB(0x71);
}

void WriteReg(uint8_t reg, uint8_t val) {
    IO_WriteB(0x70, reg);
    IO_WriteB(0x71, val);
}

class CmosTest : public ::testing::Test {
protected:
    void SetUp() override {
        IO_Setup();
        PIC_Setup(false);
        // With the interrupt flag clear the CPU accepts no maskable interrupt, so a raised IRQ 8
        // stays pending for the tests to find.
        reg_flags = 0x2;  // IRQ 8 stays in the slave's IRR where the tests look
        CPU_CycleMax = kCyclesPerMs;
        // No cycle of the current millisecond is used up, so each test starts at the beginning of
        // a tick.
        CPU_CycleLeft = kCyclesPerMs;
        CPU_Cycles = 0;
        CMOS_SetTimeSource(FakeClock);
        for (bool& p : present) p = false;
        CMOS_SetDiskQuery(FakeDisks);
        CMOS_Setup(4096);
    }
    void TearDown() override {
        CMOS_Release();
        CMOS_SetTimeSource(nullptr);
        CMOS_SetDiskQuery(nullptr);
        PIC_Release();
    }

    static void SetTime(double ms) { event_clock::SetTime(ms); }

    // Runs the main loop's slices up to the end time; returns when IRQ 8 was raised. With
    // acknowledge the guest reads register 0Ch after each one, as its handler would.
    static std::vector<double> CollectIrq8(double until_ms, bool acknowledge) {
        // The callback reads 0Ch, which clears the flags and lets the next period raise IRQ 8
        // again. It expects C0h: bit 6 for the periodic event and bit 7 for an interrupt request.
        return event_clock::CollectIrq(8, until_ms, [acknowledge] {
            if (acknowledge) {
                EXPECT_EQ(ReadReg(0x0c), 0xc0);
            }
        });
    }
};

TEST_F(CmosTest, ClockRegisters) {
    struct Case {
        const char* name;
        uint8_t reg;
        uint8_t bcd;
        uint8_t binary;
    };
    const Case cases[] = {
        {"seconds", 0x00, 0x37, 37},
        {"minutes", 0x02, 0x45, 45},
        {"hours", 0x04, 0x10, 10},
        {"day of the week, Sunday 1", 0x06, 0x03, 3},
        {"day of the month", 0x07, 0x05, 5},
        {"month", 0x08, 0x03, 3},
        {"year", 0x09, 0x24, 24},
        {"century", 0x32, 0x20, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bit 2 of status B picks the number format: with 02h it is clear and the seconds read 37h
        // in BCD, with 06h they read 37, which is 25h.
        WriteReg(0x0b, 0x02);
        EXPECT_EQ(ReadReg(c.reg), c.bcd);
        WriteReg(0x0b, 0x06);
        EXPECT_EQ(ReadReg(c.reg), c.binary);
        // The guest cannot set the clock.
        WriteReg(c.reg, 0x00);
        // Status B still holds 06h here, so the unchanged value is compared in binary.
        EXPECT_EQ(ReadReg(c.reg), c.binary);
    }
}

TEST_F(CmosTest, StoredRegisters) {
    struct Case {
        const char* name;
        uint8_t reg;
        uint8_t written;
        uint8_t read;
    };
    const Case cases[] = {
        {"RAM loses bit 7", 0x3e, 0xff, 0x7f},
        {"alarm seconds keep every bit", 0x01, 0xff, 0xff},
        {"alarm hours", 0x05, 0x9a, 0x9a},
        {"status B loses bit 7", 0x0b, 0x86, 0x06},
        {"status D keeps only bit 7", 0x0d, 0x7f, 0x00},
        {"status D valid bit", 0x0d, 0xff, 0x80},
        {"39h reads 0", 0x39, 0x55, 0x00},
        {"3Ah reads 0", 0x3a, 0x55, 0x00},
    };
    // The cases share one CMOS, and the status B case leaves it in binary mode with 06h. No case
    // after it reads the clock, so the order does no harm.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteReg(c.reg, c.written);
        EXPECT_EQ(ReadReg(c.reg), c.read);
    }
    // The BIOS's writes are stored unmasked.
    CMOS_SetRegister(0x14, 0xff);
    // The same value written through port 71h to RAM would come back as 7Fh.
    EXPECT_EQ(ReadReg(0x14), 0xff);
}

TEST_F(CmosTest, SelectKeepsSixBits) {
    // 40h selects 00h (seconds): the write is ignored and the clock is read.
    IO_WriteB(0x70, 0x40);
    // 40h & 3Fh is 0. Had bit 6 been kept, the 12h would have been stored elsewhere and read back
    // instead of the BCD seconds.
    IO_WriteB(0x71, 0x12);
    EXPECT_EQ(IO_ReadB(0x71), 0x37);
    // The NMI bit does not change the selection.
    WriteReg(0x3e, 0x22);
    // BEh & 3Fh is 3Eh, the register just written.
    EXPECT_EQ(ReadReg(0xbe), 0x22);
    // Port 70h cannot be read.
    EXPECT_EQ(IO_ReadB(0x70), 0xff);
}

TEST_F(CmosTest, StartUpState) {
    // Bit 7 reports an update in progress and depends on the position within the current
    // millisecond, so the expected value is worked out from the same fraction: A6h in the first
    // 0.002 of a tick, 26h after that.
    EXPECT_EQ(ReadReg(0x0a), 0x26 | ((PIC_TickFraction() < 0.002f) ? 0x80 : 0));
    EXPECT_EQ(ReadReg(0x0b), 0x02);
    EXPECT_EQ(ReadReg(0x0d), 0x80);
    EXPECT_EQ(ReadReg(0x15), 0x80);
    EXPECT_EQ(ReadReg(0x16), 0x02);
    // Nothing is queued until the guest enables the periodic interrupt.
    EXPECT_TRUE(CollectIrq8(20.0, false).empty());
}

TEST_F(CmosTest, MemorySizeRegisters) {
    struct Case {
        const char* name;
        uint32_t pages;
        uint8_t low, high;
    };
    const Case cases[] = {
        {"16 MB", 4096, 0x00, 0x3c},
        {"1 MB has no extended memory", 256, 0x00, 0x00},
        {"63 MB", 63 * 256, 0x00, 0xf8},
        {"2 MB", 512, 0x00, 0x04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count is in 4 KB pages and the registers hold the KB above the first megabyte. 4096
        // pages are 16384 KB, less 1024 leaves 15360, or 3C00h: low byte 00h, high byte 3Ch. Both
        // register pairs carry the same number.
        CMOS_Setup(c.pages);
        EXPECT_EQ(ReadReg(0x17), c.low);
        EXPECT_EQ(ReadReg(0x18), c.high);
        EXPECT_EQ(ReadReg(0x30), c.low);
        EXPECT_EQ(ReadReg(0x31), c.high);
    }
}

TEST_F(CmosTest, DiskRegisters) {
    present[0] = true;
    // The fields are floppy type, heads, cylinders and sectors. Slots 0 and 1 are the floppies,
    // whose types 4 and 2 form the nibbles of 42h; slots 2 and 3 are C: and D:.
    disks[0] = {4, 2, 80, 18};
    present[1] = true;
    disks[1] = {2, 2, 80, 15};
    present[2] = true;
    disks[2] = {0, 16, 0x3ff, 63};
    struct Case {
        const char* name;
        uint8_t reg;
        uint8_t expected;
    };
    const Case cases[] = {
        {"floppy types", 0x10, 0x42},
        {"hard disk types, C: only", 0x12, 0x0f},
        {"C: extended type 47", 0x19, 0x2f},
        {"D: empty", 0x1a, 0x00},
        {"C: cylinders low", 0x1b, 0xff},
        {"C: cylinders high", 0x1c, 0x03},
        {"C: heads", 0x1d, 0x10},
        {"C: precompensation", 0x1e, 0xff},
        {"C: precompensation high", 0x1f, 0xff},
        {"C: control byte with more than 8 heads", 0x20, 0xc8},
        {"C: landing zone low", 0x21, 0xff},
        {"C: landing zone high", 0x22, 0x03},
        {"C: sectors", 0x23, 0x3f},
        {"D: heads", 0x26, 0x00},
        {"D: control byte", 0x29, 0x00},
        {"D: sectors", 0x2c, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadReg(c.reg), c.expected);
    }
    // The second hard disk appears after setup and without another CMOS_Setup, so the registers
    // must query the disks when they are read.
    present[3] = true;
    disks[3] = {0, 8, 0x132, 17};
    EXPECT_EQ(ReadReg(0x12), 0xff);
    EXPECT_EQ(ReadReg(0x1a), 0x2f);
    EXPECT_EQ(ReadReg(0x24), 0x32);
    EXPECT_EQ(ReadReg(0x25), 0x01);
    // Eight heads are not more than eight, so bit 3 stays clear, unlike the C8h of the 16-head
    // disk.
    EXPECT_EQ(ReadReg(0x29), 0xc0);
    EXPECT_EQ(ReadReg(0x2c), 17);
    // The computed registers ignore writes.
    WriteReg(0x23, 0x11);
    EXPECT_EQ(ReadReg(0x23), 0x3f);
}

TEST_F(CmosTest, PeriodicInterruptNeedsAcknowledgement) {
    // Starting off a multiple shows that the phase does not come from the moment of enabling: the
    // first interrupt is due at 0.977 ms, not 1.277 ms. The fifth falls at 4.883 ms and the sixth
    // at 5.859 ms, past the end at 5.2.
    SetTime(0.3);
    WriteReg(0x0b, 0x42);
    std::vector<double> irqs = CollectIrq8(5.2, true);
    ASSERT_EQ(irqs.size(), 5u);
    // Interrupts fall on whole multiples of the period in emulated time.
    for (size_t i = 0; i < irqs.size(); i++) EXPECT_NEAR(irqs[i], kRate6PeriodMs * (i + 1), 1e-4) << "interrupt " << i;

    // Without reading 0Ch the guest gets no further IRQ 8, though the flags keep being set.
    irqs = CollectIrq8(12.0, false);
    // This is the one at 5.859 ms. Its flags stay unread, which holds back the later periods.
    EXPECT_EQ(irqs.size(), 1u);
    EXPECT_EQ(ReadReg(0x0c), 0xc0);
    EXPECT_EQ(ReadReg(0x0c), 0x00);  // read clears it
    irqs = CollectIrq8(14.0, false);
    // Reading 0Ch has rearmed the line, so 12.695 ms raises it; 13.672 ms finds the flags unread
    // again.
    EXPECT_EQ(irqs.size(), 1u);

    // Disabling stops the chain.
    WriteReg(0x0b, 0x02);
    // Clears leftover flags, so that the silence that follows can come only from the disabled
    // interrupt.
    ReadReg(0x0c);
    EXPECT_TRUE(CollectIrq8(20.0, true).empty());
}

TEST_F(CmosTest, PeriodicRates) {
    struct Case {
        const char* name;
        uint8_t status_a;
        double period;
    };
    const Case cases[] = {
        {"rate 0 gives 512 Hz", 0x20, 1.953125},
        {"rate 3 gives 8192 Hz", 0x23, 0.1220703125},
        {"rate 15 gives 2 Hz", 0x2f, 500.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMOS_Setup(4096);
        // Rounds up to a whole millisecond so that time never runs backwards between cases.
        const double start = std::ceil(PIC_EmulatedTime());
        SetTime(start);
        WriteReg(0x0a, c.status_a);
        WriteReg(0x0b, 0x42);
        // Three and a half periods should hold three multiples. At 2 Hz, starting a few
        // milliseconds in, these are 500, 1000 and 1500 ms.
        const std::vector<double> irqs = CollectIrq8(start + c.period * 3.5, true);
        ASSERT_EQ(irqs.size(), 3u);
        EXPECT_NEAR(irqs[1] - irqs[0], c.period, 1e-4);
        EXPECT_NEAR(irqs[2] - irqs[1], c.period, 1e-4);
        EXPECT_NEAR(std::fmod(irqs[0], c.period), 0.0, 1e-4);
        WriteReg(0x0b, 0x02);
    }
}

TEST_F(CmosTest, PolledFlags) {
    struct Case {
        const char* name;
        double time;
        uint8_t status_c;
    };
    const Case cases[] = {
        {"before a period", 0.5, 0x00},
        {"after a period", 1.0, 0x40},
        {"not again at once", 1.0, 0x00},
        {"after another period", 2.0, 0x40},
        {"after a second: update ended too", 1000.5, 0x50},
        {"half a second later only periodic", 1500.0, 0x40},
    };
    // The cases build on each other and cannot be reordered: each read clears the flags and the
    // next one reports what has elapsed since. Status B keeps its start value, so bit 7 stays
    // clear and a passed period shows as 40h, not C0h.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetTime(c.time);
        EXPECT_EQ(ReadReg(0x0c), c.status_c);
    }
}

TEST_F(CmosTest, UpdateInProgressAtTheStartOfEachMillisecond) {
    SetTime(7.001);
    EXPECT_EQ(ReadReg(0x0a), 0xa6);
    SetTime(7.5);
    EXPECT_EQ(ReadReg(0x0a), 0x26);
}

TEST_F(CmosTest, InitRegistersADestroyThatSurvivesSettingChanges) {
    // Undoes the fixture's setup, so that what is read below comes from CMOS_Init. Memory is set
    // up first because the size registers are expected to show its 16 MB.
    CMOS_Release();
    PAGING_Setup();
    MEM_Setup(16);
    {
        Section_prop sec("test");
        CMOS_Init(&sec);
        EXPECT_EQ(ReadReg(0x18), 0x3c);
        // A changed setting runs only the changeable destroy functions: the clock stays.
        sec.ExecuteDestroy(false);
        EXPECT_EQ(ReadReg(0x15), 0x80);
        sec.ExecuteDestroy(true);
        // Register 15h is still selected, and FFh instead of 80h shows that the port handler is
        // gone. TearDown then calls CMOS_Release once more.
        EXPECT_EQ(IO_ReadB(0x71), 0xff);
    }
    MEM_Release();
}

}  // namespace
