// I/O port bus: unclaimed ports, splitting of word and dword accesses onto narrower handlers,
// the I/O delay and the handle objects.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/regs.h"
#include "hardware/inout.h"
#include "machine/support.h"

namespace {

using Access = std::tuple<uint32_t, uint32_t, uint32_t>;  // port, value, width
// Handlers are plain functions with no context argument, so both record here. A read stores 0 in
// the value field, which lets one comparison cover call order, port and width for both directions.
std::vector<Access> g_log;

// Builds a value that tells which port answered: a word read at 0x302 yields 0xABCDEF02, of which
// the bus may pass on only 0xEF02.
uint32_t LogRead(uint32_t port, uint32_t iolen) {
    g_log.emplace_back(port, 0, iolen);
    return (port & 0xFF) | 0xABCDEF00;  // junk above the width must not leak
}
void LogWrite(uint32_t port, uint32_t val, uint32_t iolen) { g_log.emplace_back(port, val, iolen); }

class IoTest : public ::testing::Test {
protected:
    void SetUp() override {
        IO_Setup();
        CPU_ResetProcessorState();
        g_log.clear();
        CPU_CycleMax = 3000;
        CPU_CycleLeft = 3000;
        // With CPU_Cycles at 0 a port access finds nothing to charge, so only the delay test,
        // which sets its own count, sees cycles taken.
        CPU_Cycles = 0;
    }
    // Leaves a consistent, empty slice for whatever runs next.
    void TearDown() override {
        IO_Setup();
        CPU_CycleLeft = CPU_CycleMax;
        CPU_Cycles = 0;
    }
};

TEST_F(IoTest, UnclaimedPortsReadAllOnesAndSwallowWrites) {
    struct Case {
        const char *name;
        uint32_t port;
    } cases[] = {{"low port", 0x123}, {"top port", 0xFFFF}, {"port wraps at 64K", 0x10123}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (int pass = 0; pass < 2; ++pass) {  // the second pass meets the blocked handlers
            EXPECT_EQ(IO_ReadB(c.port), 0xFF);
            // At port 0xFFFF the wide accesses reach beyond the last port and must still give all
            // ones.
            EXPECT_EQ(IO_ReadW(c.port), 0xFFFF);
            EXPECT_EQ(IO_ReadD(c.port), 0xFFFFFFFFu);
            IO_WriteB(c.port, 0x12);
            IO_WriteW(c.port, 0x1234);
            IO_WriteD(c.port, 0x12345678);
        }
    }
}

struct SplitCase {
    const char *name;
    uint32_t mask;  // widths the device registers at ports 0x300-0x303
    uint32_t width;
    bool write;
    uint32_t value;           // written, or expected read
    std::vector<Access> log;  // handler calls in order
};

TEST_F(IoTest, WideAccessesSplitOntoNarrowerHandlers) {
    // The lowest port carries the least significant part: 0xBEEF goes out as 0xEF to 0x300, then
    // 0xBE to 0x301. For the dword read on a word handler, 0xEF00 from 0x300 and 0xEF02 from 0x302
    // join to 0xEF02EF00.
    const SplitCase cases[] = {
        {"word write on byte handler", IO_WIDTH_BYTE, 2, true, 0xBEEF, {{0x300, 0xEF, 1}, {0x301, 0xBE, 1}}},
        {"dword write on byte handler", IO_WIDTH_BYTE, 4, true, 0x44332211,
         {{0x300, 0x11, 1}, {0x301, 0x22, 1}, {0x302, 0x33, 1}, {0x303, 0x44, 1}}},
        {"dword write on word handler", IO_WIDTH_BYTE | IO_WIDTH_WORD, 4, true, 0x44332211,
         {{0x300, 0x2211, 2}, {0x302, 0x4433, 2}}},
        {"word write on word handler", IO_WIDTH_BYTE | IO_WIDTH_WORD, 2, true, 0x2211, {{0x300, 0x2211, 2}}},
        {"dword write on dword handler", IO_WIDTH_ALL, 4, true, 0x44332211, {{0x300, 0x44332211, 4}}},
        {"word read on byte handler", IO_WIDTH_BYTE, 2, false, 0x0100, {{0x300, 0, 1}, {0x301, 0, 1}}},
        {"dword read on byte handler", IO_WIDTH_BYTE, 4, false, 0x03020100,
         {{0x300, 0, 1}, {0x301, 0, 1}, {0x302, 0, 1}, {0x303, 0, 1}}},
        {"dword read on word handler", IO_WIDTH_BYTE | IO_WIDTH_WORD, 4, false, 0xEF02EF00,
         {{0x300, 0, 2}, {0x302, 0, 2}}},
        {"byte read keeps the low byte", IO_WIDTH_BYTE, 1, false, 0x00, {{0x300, 0, 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Handlers left by the preceding case could be wider than this mask and answer in one
        // call, so every case starts from an empty bus.
        IO_Setup();
        IO_RegisterReadHandler(0x300, LogRead, c.mask, 4);
        IO_RegisterWriteHandler(0x300, LogWrite, c.mask, 4);
        g_log.clear();
        if (c.write) {
            if (c.width == 1) IO_WriteB(0x300, static_cast<uint8_t>(c.value));
            if (c.width == 2) IO_WriteW(0x300, static_cast<uint16_t>(c.value));
            if (c.width == 4) IO_WriteD(0x300, c.value);
        } else {
            const uint32_t got = c.width == 1 ? IO_ReadB(0x300) : c.width == 2 ? IO_ReadW(0x300) : IO_ReadD(0x300);
            EXPECT_EQ(got, c.value);
        }
        // Comparing the whole log also catches extra calls and a wrong order.
        EXPECT_EQ(g_log, c.log);
    }
}

TEST_F(IoTest, PartlyClaimedRangesFallBackToAllOnes) {
    IO_RegisterReadHandler(0x3F8, LogRead, IO_WIDTH_BYTE, 1);
    // Port 0x3F8 supplies 0xF8 and its unclaimed neighbour 0xFF; starting one port lower swaps the
    // two bytes.
    EXPECT_EQ(IO_ReadW(0x3F8), 0xFFF8);
    EXPECT_EQ(IO_ReadW(0x3F7), 0xF8FF);
    IO_FreeReadHandler(0x3F8, IO_WIDTH_BYTE, 1);
    EXPECT_EQ(IO_ReadB(0x3F8), 0xFF);
    // A null handler is never installed.
    IO_RegisterReadHandler(0x3F8, nullptr, IO_WIDTH_ALL, 1);
    IO_RegisterWriteHandler(0x3F8, nullptr, IO_WIDTH_ALL, 1);
    EXPECT_EQ(IO_ReadD(0x3F8), 0xFFFFFFFFu);
    IO_WriteD(0x3F8, 0);
    // Ranges running past the last port stop there.
    g_log.clear();
    // A hundred ports from 0xFFFE would run to 0x10061, so only two of them exist.
    IO_RegisterWriteHandler(0xFFFE, LogWrite, IO_WIDTH_BYTE, 100);
    IO_WriteB(0xFFFF, 1);
    EXPECT_EQ(g_log, (std::vector<Access>{{0xFFFF, 1, 1}}));
}

TEST_F(IoTest, EachByteAndWordAccessChargesADelay) {
    // All widths are claimed so that each access is a single handler call and no split into
    // narrower ones blurs the charge.
    IO_RegisterReadHandler(0x300, LogRead, IO_WIDTH_ALL, 4);
    IO_RegisterWriteHandler(0x300, LogWrite, IO_WIDTH_ALL, 4);
    struct Case {
        const char *name;
        int32_t cycles;
        void (*access)();
        int32_t taken;
    } cases[] = {
        {"byte read", 100, [] { IO_ReadB(0x300); }, 2},
        {"byte write", 100, [] { IO_WriteB(0x300, 0); }, 2},
        {"word read", 100, [] { IO_ReadW(0x300); }, 2},
        {"word write", 100, [] { IO_WriteW(0x300, 0); }, 2},
        {"dword read", 100, [] { IO_ReadD(0x300); }, 0},
        {"dword write", 100, [] { IO_WriteD(0x300, 0); }, 0},
        {"capped at the slice", 1, [] { IO_ReadB(0x300); }, 1},
        {"spent slice", 0, [] { IO_WriteB(0x300, 0); }, 0},
        {"overdrawn slice", -5, [] { IO_ReadB(0x300); }, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // At 100 cycles a byte access leaves 98; with 1 left only that one goes, and at 0 or below
        // the count stays put, so a delay never overdraws the slice further.
        CPU_Cycles = c.cycles;
        // A running total that the loop does not reset, hence the difference.
        const int64_t removed = CPU_IODelayRemoved;
        c.access();
        EXPECT_EQ(CPU_Cycles, c.cycles - c.taken);
        EXPECT_EQ(CPU_IODelayRemoved - removed, c.taken);
    }
}

TEST_F(IoTest, HandleObjectsOwnTheirRange) {
    {
        IO_ReadHandleObject reader;
        IO_WriteHandleObject writer;
        reader.Install(0x200, LogRead, IO_WIDTH_BYTE, 2);
        writer.Install(0x200, LogWrite, IO_WIDTH_BYTE, 2);
        EXPECT_EQ(IO_ReadB(0x201), 0x01);
        // An object holds one range at a time: a second Install without Uninstall ends in
        // FatalExit.
        EXPECT_THROW(reader.Install(0x208, LogRead, IO_WIDTH_BYTE), FatalExit);
        EXPECT_THROW(writer.Install(0x208, LogWrite, IO_WIDTH_BYTE), FatalExit);
        reader.Uninstall();
        // Repeating Uninstall must be harmless, and the object can be installed again afterwards.
        reader.Uninstall();
        EXPECT_EQ(IO_ReadB(0x201), 0xFF);
        reader.Install(0x210, LogRead, IO_WIDTH_BYTE);
        EXPECT_EQ(IO_ReadB(0x210), 0x10);
    }
    // Destroyed objects release their ports.
    g_log.clear();
    // The reader was moved to 0x210 and the writer still held 0x200 when the block ended, so both
    // releases come from the destructors.
    EXPECT_EQ(IO_ReadB(0x210), 0xFF);
    IO_WriteB(0x200, 5);
    EXPECT_TRUE(g_log.empty());
}

}  // namespace
