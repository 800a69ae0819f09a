// Serial ports: UART registers and line timing, loopback, FIFO trigger levels and the character
// timeout, interrupt identification and the OUT2 gate, line status errors, the dummy back end's
// transmit timing, the serial section's port list, and the COM device's time-outs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cpu/callback.h"
#include "cpu/cores.h"
#include "cpu/cpu.h"
#include "cpu/paging.h"
#include "cpu/regs.h"
#include "hardware/inout.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "hardware/serialport.h"
#include "hardware/timer.h"
#include "machine/karvel.h"
#include "support/guest_machine.h"

namespace {

// At a million cycles per millisecond one cycle is 1 ns, so a margin of 0.01 ms in the timing
// checks is 10000 cycles wide.
constexpr int32_t kCyclesPerMs = 1000000;
constexpr uint16_t kCom1 = 0x3F8;
// One bit time in milliseconds at divisor 1: 1000 / 115200. Divisor 12 gives 0.104 ms per bit,
// which is 9600 baud.
constexpr float kBit115200Ms = 0.008680556f;

// Offsets from the port base, named after the read side. The same offsets serve other registers: a
// write to RBR transmits, a write to IIR sets FIFO control, and with LCR bit 7 (DLAB) set, RBR and
// IER are the divisor's low and high bytes.
enum : uint16_t { RBR = 0, IER = 1, IIR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6, SCR = 7 };

class SerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        IO_Setup();
        PIC_Setup(false);
        reg_flags = 0x2;  // requests stay in IRR
        CPU_CycleMax = kCyclesPerMs;
        CPU_CycleLeft = kCyclesPerMs;
        CPU_Cycles = 0;
        TIMER_Setup();
        Build({{"dummy", ""}, {"dummy", ""}, {"disabled", ""}, {"disabled", ""}});
    }
    void TearDown() override {
        SERIAL_Release();
        TIMER_Release();
        PIC_Release();
    }

    // Needs four settings, one for each COM port. Tests that want other ports, or a port with no
    // history, call SERIAL_Release() first and then this; bios receives each port's base address,
    // or 0 where none was created.
    void Build(std::vector<SERIAL_PortSetting> settings) {
        SERIAL_Setup(settings.data(), bios);
    }

    static uint8_t In(uint16_t reg) { return IO_ReadB(kCom1 + reg); }
    static void Out(uint16_t reg, uint8_t v) { IO_WriteB(kCom1 + reg, v); }
    // Looks at the request bit in the first PIC. SetUp leaves interrupts disabled, so a request is
    // not taken by the CPU and the bit shows the state of the line.
    static bool Irq4() { return (pics[0].irr & 0x10) != 0; }

    // Runs the event queue up to until_ms (ticks included).
    static void RunTo(double until_ms) {
        for (;;) {
            // False means the current millisecond is used up; the tick starts the next one and the
            // queue is tried again.
            if (!PIC_RunQueue()) {
                TIMER_AddTick();
                continue;
            }
            // CPU_Cycles is the slice granted up to the next event, so this is the time at which
            // that slice would end. Stopping before a slice that crosses until_ms leaves emulated
            // time at or before until_ms, not exactly on it.
            const double slice_end = PIC_EmulatedTime() + static_cast<double>(CPU_Cycles) / CPU_CycleMax;
            if (slice_end > until_ms) break;
            // Counts the slice as executed without running guest code, which moves emulated time
            // to its end.
            CPU_Cycles = 0;
        }
    }
    static void RunFor(double ms) { RunTo(PIC_EmulatedTime() + ms); }

    uint16_t bios[SERIAL_PORTS] = {};
};

TEST_F(SerialTest, DefaultPortsAndRegistersAfterStart) {
    EXPECT_EQ(bios[0], 0x3F8);
    EXPECT_EQ(bios[1], 0x2F8);
    EXPECT_EQ(bios[2], 0);
    EXPECT_EQ(bios[3], 0);
    ASSERT_NE(serialports[0], nullptr);
    EXPECT_EQ(serialports[0]->GetIrq(), 4u);
    EXPECT_EQ(serialports[1]->GetIrq(), 3u);

    struct Case {
        const char* name;
        uint16_t port;
        uint8_t expected;
    };
    const Case cases[] = {
        {"COM1 scratch", 0x3FF, 0xFF},
        {"COM2 scratch", 0x2FF, 0xFF},
        {"COM1 line control 8N1", 0x3FB, 0x03},
        {"COM1 line status: transmitter empty", 0x3FD, 0x60},
        {"COM1 nothing pending", 0x3FA, 0x01},
        {"COM1 modem control off", 0x3FC, 0x00},
        {"COM1 modem status: lines low, deltas read", 0x3FE, 0x00},
        {"COM3 absent", 0x3EF, 0xFF},
        {"COM4 absent", 0x2E8, 0xFF},
    };
    // The first modem status read clears the deltas the dummy set at start.
    IO_ReadB(0x3FE);
    // The modem status case relies on the read just above: without it the change bits set at start
    // would still show.
    for (const Case& c : cases) EXPECT_EQ(IO_ReadB(c.port), c.expected) << c.name;
}

// Bits per byte are one start bit, the data bits, an optional parity bit and the stop bits. 8E2 is
// 1 + 8 + 1 + 2 = 12, and at divisor 96 that makes 96 * 12 * 0.00868 = 10 ms.
TEST_F(SerialTest, DivisorLatchAndByteTime) {
    struct Case {
        const char* name;
        uint16_t divisor;
        uint8_t lcr;
        float bits;  // byte time in bit times
    };
    const Case cases[] = {
        {"9600 8N1", 12, 0x03, 10.0f},
        {"divisor 0 times as 1", 0, 0x03, 10.0f},
        {"7 data bits", 1, 0x02, 9.0f},
        {"5 data bits, 2 stop bits", 3, 0x04, 8.0f},
        {"8E2", 96, 0x1F, 12.0f},
    };
    for (const Case& c : cases) {
        // DLAB has to be set before the divisor bytes are written, or they would go out as data
        // and into the interrupt enable register. The second LCR write clears it again and leaves
        // the line format in place.
        Out(LCR, 0x80 | c.lcr);
        Out(RBR, static_cast<uint8_t>(c.divisor & 0xFF));
        Out(IER, static_cast<uint8_t>(c.divisor >> 8));
        EXPECT_EQ(In(RBR), c.divisor & 0xFF) << c.name;
        EXPECT_EQ(In(IER), c.divisor >> 8) << c.name;
        Out(LCR, c.lcr);
        // Divisor 0 is timed as 1 but still reads back as 0, so the substitution belongs in the
        // time calculation and not in the latch.
        const float bit = static_cast<float>(c.divisor ? c.divisor : 1) * kBit115200Ms;
        EXPECT_NEAR(serialports[0]->GetByteTime(), bit * c.bits, 1e-5) << c.name;
    }
    Out(LCR, 0x03);
    Out(IER, 0x0F);
    EXPECT_EQ(In(IER), 0x0F) << "without DLAB, register 1 is IER again";
}

// A byte spends 0.1 byte times in the holding register and one full byte time on the line, hence
// 1.1. The byte time is asked of the port because the test sets no divisor of its own.
TEST_F(SerialTest, LoopbackDeliversBytesInOrderAndOnTime) {
    Out(MCR, 0x10);
    const float byte = serialports[0]->GetByteTime();
    const double start = PIC_EmulatedTime();
    Out(RBR, 0x55);
    RunTo(start + byte * 1.1 - 0.01);
    EXPECT_EQ(In(LSR) & 0x01, 0) << "first byte not there before 1.1 byte times";
    RunTo(start + byte * 1.1 + 0.01);
    EXPECT_EQ(In(LSR) & 0x01, 1);
    EXPECT_EQ(In(RBR), 0x55);
    Out(RBR, 0xAA);
    RunFor(byte * 3);
    EXPECT_EQ(In(RBR), 0xAA);
}

TEST_F(SerialTest, LoopbackWithFifosKeepsEveryByte) {
    // Both bytes are written with no time in between. The transmit FIFO has to hold the second one
    // while the first is still waiting.
    Out(IIR, 0x01);
    Out(MCR, 0x10);
    Out(RBR, 0x55);
    Out(RBR, 0xAA);
    RunFor(serialports[0]->GetByteTime() * 3);
    EXPECT_EQ(In(RBR), 0x55);
    EXPECT_EQ(In(RBR), 0xAA);
    EXPECT_EQ(In(LSR) & 0x01, 0);
    EXPECT_EQ(In(RBR), 0xAA) << "an empty receiver returns the previous byte again";
}

// Loopback feeds the four MCR outputs back into MSR in a different bit order: RTS (02h) to CTS
// (10h), DTR (01h) to DSR (20h), OUT1 (04h) to RI (40h), OUT2 (08h) to CD (80h).
TEST_F(SerialTest, LoopbackModemStatusFollowsTheOutputs) {
    struct Case {
        const char* name;
        uint8_t mcr;
        uint8_t lines;  // MSR bits 4-7
    };
    const Case cases[] = {
        {"RTS is CTS", 0x12, 0x10},
        {"DTR is DSR", 0x11, 0x20},
        {"OUT1 is RI", 0x14, 0x40},
        {"OUT2 is CD", 0x18, 0x80},
        {"all four", 0x1F, 0xF0},
    };
    for (const Case& c : cases) {
        // Drops all outputs but stays in loopback, and the MSR read discards the resulting deltas,
        // so each case starts from the same state.
        Out(MCR, 0x10);
        In(MSR);
        Out(MCR, c.mcr);
        EXPECT_EQ(In(MSR) & 0xF0, c.lines) << c.name;
        EXPECT_EQ(In(MSR) & 0x0F, 0) << c.name << ": deltas cleared by the read";
    }
    Out(MCR, 0x10);
    In(MSR);
    Out(MCR, 0x13);
    EXPECT_EQ(In(MSR) & 0x0F, 0x03) << "DTR and RTS changes set delta DSR and delta CTS";
    // Raises OUT1 and drops DTR and RTS in one write. The read throws those deltas away, so that
    // the next write changes OUT1 alone.
    Out(MCR, 0x14);
    In(MSR);
    Out(MCR, 0x10);
    EXPECT_EQ(In(MSR) & 0x0F, 0x04) << "OUT1 falling sets the trailing-edge RI bit";
}

// FCR bits 6 and 7 choose the level. In IIR, C0h says the FIFOs are on, the low bits 1 mean
// nothing pending and 4 means received data: at level 4, three bytes read C1h and the fourth C4h.
TEST_F(SerialTest, FifoTriggerLevels) {
    struct Case {
        const char* name;
        uint8_t fcr;
        uint32_t trigger;
    };
    const Case cases[] = {
        {"1 byte", 0x01, 1},
        {"4 bytes", 0x41, 4},
        {"8 bytes", 0x81, 8},
        {"14 bytes", 0xC1, 14},
    };
    for (const Case& c : cases) {
        // A new port for each case, so no bytes are left over from the previous level.
        SERIAL_Release();
        Build({{"dummy", ""}, {"disabled", ""}, {"disabled", ""}, {"disabled", ""}});
        Out(IIR, c.fcr);
        Out(IER, 0x01);
        for (uint32_t i = 1; i < c.trigger; i++) {
            // Hands the byte straight to the receiver. No emulated time is run here, so the
            // character timeout cannot come due and blur the result.
            serialports[0]->receiveByte(static_cast<uint8_t>(i));
            EXPECT_EQ(In(IIR), 0xC1) << c.name << " after " << i << " bytes";
        }
        serialports[0]->receiveByte(0xEE);
        EXPECT_EQ(In(IIR), 0xC4) << c.name << " at the trigger level";
        In(RBR);
        EXPECT_EQ(In(IIR), 0xC1) << c.name << " below the trigger after a read";
    }
}

TEST_F(SerialTest, CharacterTimeoutBelowTheTriggerLevel) {
    // Both set-up orders: the timeout belongs to the FIFO receiver whichever the guest enables first.
    for (bool fifo_first : {true, false}) {
        SERIAL_Release();
        Build({{"dummy", ""}, {"disabled", ""}, {"disabled", ""}, {"disabled", ""}});
        const char* order = fifo_first ? "FIFO first" : "IER first";
        if (fifo_first) {
            Out(IIR, 0x41);
            Out(IER, 0x01);
        } else {
            Out(IER, 0x01);
            Out(IIR, 0x41);
        }
        Out(MCR, 0x18);  // loopback, OUT2
        const float byte = serialports[0]->GetByteTime();
        for (uint8_t b : {0x31, 0x32, 0x33}) Out(RBR, b);
        // The three bytes go out back to back and arrive 1.1, 2.1 and 3.1 byte times after the
        // writes. The timeout runs four byte times from the last arrival, so it is due at 7.1.
        const double third_arrives = PIC_EmulatedTime() + byte * 3.1;
        RunTo(third_arrives + byte * 4 - 0.02);
        EXPECT_EQ(In(IIR), 0xC1) << order << ": no interrupt before the timeout";
        EXPECT_FALSE(Irq4()) << order;
        RunTo(third_arrives + byte * 4 + 0.02);
        EXPECT_EQ(In(IIR), 0xCC) << order << ": character timeout";
        EXPECT_TRUE(Irq4()) << order;
        for (uint8_t b : {0x31, 0x32, 0x33}) EXPECT_EQ(In(RBR), b) << order;
        EXPECT_EQ(In(IIR), 0xC1) << order;
        EXPECT_FALSE(Irq4()) << order << ": the line drops when nothing is pending";
    }
}

TEST_F(SerialTest, FourthByteReachesTheTriggerBeforeAnyTimeout) {
    Out(IIR, 0x41);
    Out(IER, 0x01);
    Out(MCR, 0x18);
    const float byte = serialports[0]->GetByteTime();
    for (uint8_t b : {0x31, 0x32, 0x33, 0x34}) Out(RBR, b);
    const double start = PIC_EmulatedTime();
    RunTo(start + byte * 3.1 + 0.02);
    EXPECT_EQ(In(IIR), 0xC1) << "three bytes, no timeout yet";
    RunTo(start + byte * 4.1 + 0.02);
    EXPECT_EQ(In(IIR), 0xC4) << "received data at the fourth";
    EXPECT_TRUE(Irq4());
    // Leaves three bytes, one below the trigger. With nothing more arriving, they have to be
    // announced by the timeout.
    In(RBR);
    EXPECT_EQ(In(IIR), 0xC1) << "below the trigger again";
    RunFor(byte * 4 + 0.02);
    EXPECT_EQ(In(IIR), 0xCC) << "the rest times out after four byte times";
}

TEST_F(SerialTest, TransmitterEmptyInterruptAndOut2Gate) {
    Out(MCR, 0x00);
    // The holding register is already empty, so enabling the interrupt makes the source pending at
    // once, without a byte being sent.
    Out(IER, 0x02);
    EXPECT_EQ(In(IIR), 0x02);
    EXPECT_FALSE(Irq4()) << "OUT2 clear keeps the line low";
    EXPECT_EQ(In(IIR), 0x01) << "reading the identification clears the source";

    // The IIR read used up the source. Switching the enable bit off and on makes it pending again.
    Out(IER, 0x00);
    Out(IER, 0x02);
    Out(MCR, 0x08);
    EXPECT_TRUE(Irq4()) << "setting OUT2 with a source pending raises the line";
    Out(MCR, 0x00);
    EXPECT_FALSE(Irq4()) << "clearing OUT2 lowers it";
    Out(MCR, 0x08);
    EXPECT_TRUE(Irq4());
    EXPECT_EQ(In(IIR), 0x02);
    EXPECT_FALSE(Irq4());
}

TEST_F(SerialTest, InterruptPriorities) {
    struct Case {
        const char* name;
        uint8_t ier;
        uint8_t error;  // receive a byte with this error; 0 none, FF no byte
        bool thr;       // transmitter-empty source waiting
        uint8_t expected;
    };
    const Case cases[] = {
        {"line status above received data", 0x07, SERIAL_LSR_PARITY, true, 0x06},
        {"received data above transmitter empty", 0x07, 0x00, true, 0x04},
        {"transmitter empty above modem status", 0x0A, 0xFF, true, 0x02},
        {"modem status last", 0x08, 0xFF, false, 0x00},
        {"masked sources give none", 0x00, SERIAL_LSR_FRAMING, true, 0x01},
    };
    for (const Case& c : cases) {
        SERIAL_Release();
        Build({{"dummy", ""}, {"disabled", ""}, {"disabled", ""}, {"disabled", ""}});
        Out(MCR, 0x10);
        // The delta is left unread on purpose, so a modem status source waits in every case and
        // the higher ones have to win over it.
        Out(MCR, 0x11);  // loopback DTR change: modem status source
        if (c.error != 0xFF) serialports[0]->receiveByteEx(0x41, c.error);
        // Enabling bit 1 is what makes the transmitter-empty source pending. The masked case
        // enables it here and takes it away in the next line, so IER is 00h with sources still
        // waiting.
        Out(IER, c.thr ? (c.ier | 0x02) : c.ier);
        if (!(c.ier & 0x02) && c.thr) Out(IER, c.ier);
        EXPECT_EQ(In(IIR), c.expected) << c.name;
    }
}

TEST_F(SerialTest, LineStatusErrors) {
    Out(IER, 0x04);
    serialports[0]->receiveByteEx(0x41, SERIAL_LSR_BREAK);
    EXPECT_EQ(In(IIR), 0x06);
    // 61h is data ready plus both transmitter-empty bits.
    EXPECT_EQ(In(LSR), 0x61 | SERIAL_LSR_BREAK | SERIAL_LSR_FRAMING) << "a break counts as a framing error";
    EXPECT_EQ(In(IIR), 0x01) << "the LSR read clears the source";
    EXPECT_EQ(In(LSR), 0x61) << "and the error bits";
    EXPECT_EQ(serialports[0]->Errors().breaks, 1u);
    EXPECT_EQ(serialports[0]->Errors().framing, 1u);

    // Empties the receiver, so that only the second of the next two bytes overruns.
    In(RBR);
    serialports[0]->receiveByte(1);
    serialports[0]->receiveByte(2);
    EXPECT_EQ(In(LSR) & SERIAL_LSR_OVERRUN, SERIAL_LSR_OVERRUN) << "a second byte without FIFOs overruns";
    // The counts are kept until a summary runs about a second after the errors; 1001 ms gets past
    // it.
    RunFor(1001.0);
    EXPECT_EQ(serialports[0]->Errors().rx_overrun, 0u) << "the summary clears the counts";
}

TEST_F(SerialTest, FifoErrorsAreReportedWhenTheirByteComesUp) {
    Out(IIR, 0x01);
    Out(IER, 0x04);
    serialports[0]->receiveByte(0x10);
    serialports[0]->receiveByteEx(0x11, SERIAL_LSR_PARITY);
    // Bit 7 reports an error anywhere in the FIFO. This read must not clear the parity error,
    // because its byte is not in front yet.
    EXPECT_EQ(In(LSR), 0xE1) << "data ready, transmitter empty and an error somewhere in the FIFO";
    EXPECT_EQ(In(IIR), 0xC1) << "the clean byte in front hides the error";
    EXPECT_EQ(In(RBR), 0x10);
    EXPECT_EQ(In(IIR), 0xC6) << "now the faulty byte is in front";
    EXPECT_EQ(In(LSR), 0xE1 | SERIAL_LSR_PARITY);
    EXPECT_EQ(In(RBR), 0x11);
    EXPECT_EQ(In(LSR), 0x60);
}

TEST_F(SerialTest, FullTransmitFifoReplacesItsNewestByte) {
    Out(IIR, 0x07);
    Out(MCR, 0x10);
    // No time passes between the writes, so no byte leaves the FIFO: 16 fill it and the 17th
    // overwrites the 16th. The expected output is therefore 1 to 15 followed by 17.
    for (uint8_t b = 1; b <= 17; b++) Out(RBR, b);
    EXPECT_EQ(serialports[0]->Errors().tx_overrun, 1u);
    // Sixteen bytes take 16.1 byte times. They are read only afterwards, so the receive FIFO has
    // to hold all of them.
    RunFor(serialports[0]->GetByteTime() * 20);
    std::vector<uint8_t> got;
    while (In(LSR) & 0x01) got.push_back(In(RBR));
    std::vector<uint8_t> expected;
    for (uint8_t b = 1; b <= 15; b++) expected.push_back(b);
    expected.push_back(17);
    EXPECT_EQ(got, expected);
}

// LSR bit 5 is the holding register empty, bit 6 the whole transmitter empty. The first byte moves
// to the line at 0.1 and ends at 1.1; the second then moves up at once and ends at 2.1, without
// another tenth of delay.
TEST_F(SerialTest, DummyTransmitTiming) {
    const float byte = serialports[0]->GetByteTime();
    const double start = PIC_EmulatedTime();
    Out(RBR, 0x41);
    EXPECT_EQ(In(LSR) & 0x60, 0x00) << "holding register and transmitter busy";
    RunTo(start + byte * 0.1 + 0.01);
    EXPECT_EQ(In(LSR) & 0x60, 0x20) << "holding register free after a tenth";
    Out(RBR, 0x42);
    RunTo(start + byte * 1.1 + 0.01);
    EXPECT_EQ(In(LSR) & 0x60, 0x20) << "second byte moved to the line";
    RunTo(start + byte * 2.1 - 0.01);
    EXPECT_EQ(In(LSR) & 0x40, 0x00);
    RunTo(start + byte * 2.1 + 0.01);
    EXPECT_EQ(In(LSR) & 0x60, 0x60) << "idle one byte time after the first finished";
}

// An unusable irq value does not reject the port, which keeps COM1's default of 4. An unknown
// parameter such as foo:1 is skipped, and a type that cannot be created leaves both the port
// pointer and the BIOS address empty.
TEST_F(SerialTest, PortTypesAndIrqParameter) {
    struct Case {
        const char* name;
        SERIAL_PortSetting setting;
        bool exists;
        uint32_t irq;
    };
    const Case cases[] = {
        {"irq 5", {"dummy", "irq:5"}, true, 5},
        {"irq 1 is out of range", {"dummy", "irq:1"}, true, 4},
        {"irq 16 is out of range", {"dummy", "irq:16"}, true, 4},
        {"irq 2 is the cascade: redirected to 9", {"dummy", "irq:2"}, true, 9},
        {"irq 15", {"dummy", "foo:1 irq:15"}, true, 15},
        {"modem is not built", {"modem", ""}, false, 0},
        {"disabled", {"disabled", ""}, false, 0},
    };
    for (const Case& c : cases) {
        SERIAL_Release();
        Build({c.setting, {"disabled", ""}, {"disabled", ""}, {"disabled", ""}});
        EXPECT_EQ(serialports[0] != nullptr, c.exists) << c.name;
        EXPECT_EQ(bios[0], c.exists ? 0x3F8 : 0) << c.name;
        if (c.exists) {
            EXPECT_EQ(serialports[0]->GetIrq(), c.irq) << c.name;
        }
    }
}

TEST_F(SerialTest, IrqTwoDoesNotStopTheMachine) {
    SERIAL_Release();
    Build({{"dummy", "irq:2"}, {"disabled", ""}, {"disabled", ""}, {"disabled", ""}});
    Out(MCR, 0x08);
    Out(IER, 0x02);
    // IRQ 9 is input 1 of the second PIC, hence bit 1 of its request register.
    EXPECT_EQ(pics[1].irr & 0x02, 0x02) << "raised on IRQ 9";
}

TEST_F(SerialTest, ReleasedPortsFreeTheirRegisters) {
    Out(SCR, 0x5A);
    EXPECT_EQ(In(SCR), 0x5A);
    // TearDown releases once more, so SERIAL_Release() has to accept ports that are already gone.
    SERIAL_Release();
    EXPECT_EQ(serialports[0], nullptr);
    IO_WriteB(0x3FF, 0x12);
    EXPECT_EQ(IO_ReadB(0x3FF), 0xFF);
}

// COM device: DOS reads and writes run the machine while they wait for DSR and CTS.
class ComDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        guesttest::SetUpGuestMachine(4);
        IO_WriteB(0x21, 0xFF);  // no guest interrupt handlers exist
        IO_WriteB(0xA1, 0xFF);
        // The waits run the guest machine, so the stack has to point into usable memory; this is
        // linear address 7000h.
        SegSet16(ss, 0x0000);
        reg_esp = 0x7000;
        std::vector<SERIAL_PortSetting> settings = {
            {"dummy", ""}, {"disabled", ""}, {"disabled", ""}, {"disabled", ""}};
        uint16_t bios[SERIAL_PORTS];
        SERIAL_Setup(settings.data(), bios);
    }
    void TearDown() override {
        SERIAL_Release();
        guesttest::TearDownGuestMachine();
    }
};

// The dummy never raises DSR or CTS, so not one character passes. Ten bytes still cost one second
// and not ten: the call gives up at the first time-out. Write reports failure, while Read succeeds
// with a size of 0.
TEST_F(ComDeviceTest, DummyPortTimesOutAfterOneSecond) {
    device_COM dev(serialports[0], "COM1");
    EXPECT_EQ(dev.GetInformation(), 0x80A0);
    uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

    double start = PIC_EmulatedTime();
    uint16_t size = 10;
    EXPECT_FALSE(dev.Write(data, &size));
    EXPECT_EQ(size, 0);
    EXPECT_NEAR(PIC_EmulatedTime() - start, 1000.0, 2.0);
    EXPECT_EQ(IO_ReadB(0x3FC), 0x01) << "RTS dropped after the write";

    start = PIC_EmulatedTime();
    size = 10;
    EXPECT_TRUE(dev.Read(data, &size));
    EXPECT_EQ(size, 0);
    EXPECT_NEAR(PIC_EmulatedTime() - start, 1000.0, 2.0);
}

TEST_F(ComDeviceTest, CharactersPassWhileTheModemLinesAreUp) {
    CSerial* port = serialports[0];
    IO_WriteB(0x3FC, 0x13);  // loopback: DTR and RTS come back as DSR and CTS
    double start = PIC_EmulatedTime();
    // With loopback on, the character sent here comes back to the same port's receiver, where
    // Getchar picks it up.
    EXPECT_TRUE(port->Putchar('K', true, true, 1000));
    uint8_t data = 0;
    uint8_t lsr = 0;
    EXPECT_TRUE(port->Getchar(&data, &lsr, true, 1000));
    EXPECT_EQ(data, 'K');
    EXPECT_EQ(lsr & 0x01, 0x01);
    EXPECT_LT(PIC_EmulatedTime() - start, 20.0) << "no time-out on the way";

    start = PIC_EmulatedTime();
    // The modem lines are still up, so this wait ends on the missing data alone, and the returned
    // line status has data ready clear.
    EXPECT_FALSE(port->Getchar(&data, &lsr, true, 1000)) << "nothing more arrives";
    EXPECT_EQ(lsr & 0x01, 0x00);
    EXPECT_NEAR(PIC_EmulatedTime() - start, 1000.0, 2.0);
}

TEST_F(ComDeviceTest, ReadyDataIsTakenEvenWhenTheTimeOutHasRunOut) {
    CSerial* port = serialports[0];
    port->receiveByte(0x5A);
    uint8_t data = 0;
    uint8_t lsr = 0;
    // A time-out of 0 has expired from the start. The call can succeed only if the receiver is
    // checked before giving up.
    EXPECT_TRUE(port->Getchar(&data, &lsr, false, 0));
    EXPECT_EQ(data, 0x5A);
}

}  // namespace
