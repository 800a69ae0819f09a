// Interrupt controllers: initialisation words, priorities, end of interrupt, masks, the PCjr
// mask rule and the cascade, seen through the ports and through delivery to a real-mode CPU.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/paging.h"
#include "cpu/regs.h"
#include "hardware/inout.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "machine/support.h"

namespace {

// Vector v points at segment kVectorSegBase + v, so the CS after a delivery names the vector.
constexpr uint16_t kVectorSegBase = 0x1000;

using PortWrites = std::vector<std::pair<uint16_t, uint8_t>>;

void WritePorts(const PortWrites& writes) {
    for (const auto& w : writes) IO_WriteB(w.first, w.second);
}

class PicTest : public ::testing::Test {
protected:
    void SetUp() override { Build(false); }
    void TearDown() override {
        PIC_Release();
        MEM_Release();
    }

    void Build(bool pcjr) {
        IO_Setup();
        PAGING_Setup();
        MEM_Setup(1);
        CPU_ResetProcessorState();
        for (uint32_t v = 0; v < 256; v++) RealSetVec(static_cast<uint8_t>(v), RealMake(static_cast<uint16_t>(kVectorSegBase + v), 0));
        CPU_CycleMax = 10000;
        CPU_CycleLeft = 10000;
        CPU_Cycles = 0;
        PIC_Setup(pcjr);
        ResetCpu();
    }

    static void ResetCpu() {
        SegSet16(cs, 0x0800);
        SegSet16(ss, 0x2000);
        reg_esp = 0xfff0;
        reg_eip = 0x100;
        reg_flags = FLAG_IF | 0x2;
    }

    // Serves one interrupt as the main loop would; returns its vector or -1.
    static int Deliver() {
        ResetCpu();
        PIC_runIRQs();
        const uint16_t seg = SegValue(cs);
        if (seg == 0x0800) return -1;
        return seg - kVectorSegBase;
    }

    static std::vector<int> DeliverAll() {
        std::vector<int> got;
        for (int i = 0; i < 20; i++) {
            // Re-evaluate as an EOI or a new request would; a delivered input stays in service.
            if (!PIC_IRQCheck) break;
            const int v = Deliver();
            if (v < 0) break;
            got.push_back(v);
        }
        return got;
    }
};

TEST_F(PicTest, InitialisationSequences) {
    struct Case {
        const char* name;
        PortWrites writes;
        uint32_t next_word;
        bool auto_eoi;
        uint8_t vector_base;
    };
    const Case cases[] = {
        {"cascade with ICW4", {{0x20, 0x11}, {0x21, 0x08}, {0x21, 0x04}, {0x21, 0x01}}, 0, false, 0x08},
        {"single with ICW4 and auto EOI", {{0x20, 0x13}, {0x21, 0x50}, {0x21, 0x03}}, 0, true, 0x50},
        {"single without ICW4", {{0x20, 0x12}, {0x21, 0x48}}, 0, false, 0x48},
        {"ICW2 keeps only bits 3-7", {{0x20, 0x12}, {0x21, 0x4f}}, 0, false, 0x48},
        {"cascade waits for ICW3", {{0x20, 0x11}, {0x21, 0x20}}, 2, false, 0x20},
        {"ICW3 then ICW4 awaited", {{0x20, 0x11}, {0x21, 0x20}, {0x21, 0x04}}, 3, false, 0x20},
        {"new ICW1 restarts the sequence", {{0x20, 0x11}, {0x21, 0x20}, {0x20, 0x11}, {0x21, 0x30}}, 2, false, 0x30},
        {"special fully nested mode accepted", {{0x20, 0x11}, {0x21, 0x08}, {0x21, 0x04}, {0x21, 0x11}}, 0, false, 0x08},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PIC_Setup(false);
        WritePorts(c.writes);
        EXPECT_EQ(pics[0].icw_index, c.next_word);
        EXPECT_EQ(pics[0].auto_eoi, c.auto_eoi);
        EXPECT_EQ(pics[0].vector_base, c.vector_base);
    }
}

TEST_F(PicTest, Icw1ClearsTheMaskAndCompletedSequenceWritesTheMask) {
    EXPECT_EQ(IO_ReadB(0x21), 0xf8);
    EXPECT_EQ(IO_ReadB(0xa1), 0xfe);
    WritePorts({{0x20, 0x11}});
    EXPECT_EQ(IO_ReadB(0x21), 0x00);
    WritePorts({{0x21, 0x08}, {0x21, 0x04}, {0x21, 0x01}, {0x21, 0xbc}});
    EXPECT_EQ(IO_ReadB(0x21), 0xbc);
    EXPECT_EQ(pics[0].vector_base, 0x08);
}

// Modes a guest may ask for that are not modelled: the controller goes on as without them and
// still serves a request afterwards.
TEST_F(PicTest, UnmodelledModesAreIgnored) {
    struct Case {
        const char* name;
        PortWrites writes;
    };
    const Case cases[] = {
        {"4 byte interval", {{0x20, 0x15}, {0x21, 0x08}, {0x21, 0x04}, {0x21, 0x01}, {0x21, 0xf8}}},
        {"level triggered", {{0x20, 0x19}, {0x21, 0x08}, {0x21, 0x04}, {0x21, 0x01}, {0x21, 0xf8}}},
        {"8080 mode", {{0xa0, 0x31}, {0xa1, 0x70}, {0xa1, 0x02}, {0xa1, 0x01}}},
        {"rotating non-specific EOI", {{0x20, 0xa0}}},
        {"rotating specific EOI", {{0x20, 0xe1}}},
        {"ICW4 8085 mode", {{0x20, 0x11}, {0x21, 0x08}, {0x21, 0x04}, {0x21, 0x00}, {0x21, 0xf8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PIC_Setup(false);
        EXPECT_NO_THROW(WritePorts(c.writes));
        PIC_ActivateIRQ(1);
        EXPECT_EQ(Deliver(), 0x09);
    }
}

// A poll command makes the next read of the command port answer with the request it acknowledges:
// the request leaves the IRR, and after its EOI only the requests still pending are delivered.
TEST_F(PicTest, PollAnswersAndAcknowledges) {
    struct Case {
        const char* name;
        std::vector<uint32_t> irqs;
        uint8_t answer;
        uint8_t isr;
        uint8_t irr;
        std::vector<int> after_eoi;
    };
    const Case cases[] = {
        {"nothing pending", {}, 0x00, 0x00, 0x00, {}},
        {"IRQ 1 pending", {1}, 0x81, 0x02, 0x00, {}},
        {"highest priority first", {3, 1}, 0x81, 0x02, 0x08, {0x0b}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PIC_Setup(false);
        WritePorts({{0x21, 0x00}});
        for (uint32_t irq : c.irqs) PIC_ActivateIRQ(irq);
        IO_WriteB(0x20, 0x0c);
        EXPECT_EQ(IO_ReadB(0x20), c.answer);
        EXPECT_EQ(pics[0].isr, c.isr);
        // The read after it is a plain register read again.
        EXPECT_EQ(IO_ReadB(0x20), c.irr);
        IO_WriteB(0x20, 0x20);
        EXPECT_EQ(DeliverAll(), c.after_eoi);
    }
}

TEST_F(PicTest, PrioritiesAndInService) {
    struct Case {
        const char* name;
        PortWrites setup;
        std::vector<uint32_t> irqs;
        std::vector<int> vectors;  // delivered before any EOI
    };
    const Case cases[] = {
        {"lowest number first", {}, {1, 0}, {0x08}},
        {"single request", {}, {1}, {0x09}},
        {"cascade input ranks as IRQ 2", {}, {8, 1}, {0x09}},
        {"slave after master IRQ 0", {}, {0, 8}, {0x08}},
        {"masked input waits", {{0x21, 0xf9}}, {0, 1}, {0x09}},
        {"slave input behind masked cascade", {{0x21, 0xfc}}, {8}, {}},
        {"masked slave input", {{0xa1, 0xff}}, {8}, {}},
        {"unmasked slave input 3", {{0xa1, 0xf7}, {0x21, 0xf8}}, {11}, {0x73}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PIC_Setup(false);
        WritePorts(c.setup);
        for (uint32_t irq : c.irqs) PIC_ActivateIRQ(irq);
        EXPECT_EQ(DeliverAll(), c.vectors);
    }
}

TEST_F(PicTest, RequestsOfLowerPriorityWaitForTheEoi) {
    PIC_ActivateIRQ(0);
    EXPECT_EQ(Deliver(), 0x08);
    EXPECT_EQ(pics[0].active_irq, 0u);
    // With IRQ 0 in service nothing else competes, IRQ 0 again included.
    PIC_ActivateIRQ(1);
    PIC_ActivateIRQ(8);
    PIC_ActivateIRQ(0);
    EXPECT_EQ(PIC_IRQCheck, 0);
    EXPECT_EQ(Deliver(), -1);
    EXPECT_EQ(pics[0].irr, 0x07);  // inputs 0, 1 and 2 (the cascade) requested
    IO_WriteB(0x20, 0x20);
    EXPECT_EQ(DeliverAll(), (std::vector<int>{0x08}));
    IO_WriteB(0x20, 0x20);
    EXPECT_EQ(DeliverAll(), (std::vector<int>{0x09}));
    IO_WriteB(0x20, 0x20);
    EXPECT_EQ(DeliverAll(), (std::vector<int>{0x70}));
}

TEST_F(PicTest, SpecialMaskModeServesLowerInputsDuringService) {
    IO_WriteB(0x20, 0x68);
    PIC_ActivateIRQ(0);
    EXPECT_EQ(Deliver(), 0x08);
    PIC_ActivateIRQ(1);
    EXPECT_EQ(Deliver(), 0x09);
    EXPECT_EQ(pics[0].isr, 0x03);
    // An input in service never competes with itself.
    PIC_ActivateIRQ(0);
    EXPECT_EQ(Deliver(), -1);
    // Back in fully nested mode the new IRQ 0 request waits until its earlier service ends.
    IO_WriteB(0x20, 0x48);
    EXPECT_EQ(Deliver(), -1);
    IO_WriteB(0x20, 0x60);  // specific EOI for input 0
    EXPECT_EQ(Deliver(), 0x08);
}

TEST_F(PicTest, EndOfInterrupt) {
    // ISR 05h: the cascade (via IRQ 8) and then IRQ 0, which outranks it.
    PIC_ActivateIRQ(8);
    EXPECT_EQ(Deliver(), 0x70);
    PIC_ActivateIRQ(0);
    EXPECT_EQ(Deliver(), 0x08);
    EXPECT_EQ(pics[0].isr, 0x05);
    EXPECT_EQ(pics[0].active_irq, 0u);

    IO_WriteB(0x20, 0x62);  // specific EOI for input 2
    EXPECT_EQ(pics[0].isr, 0x01);
    EXPECT_EQ(pics[0].active_irq, 0u);
    IO_WriteB(0x20, 0x20);
    EXPECT_EQ(pics[0].isr, 0x00);
    EXPECT_EQ(pics[0].active_irq, 8u);
    EXPECT_EQ(pics[0].isrr, 0xff);
    // Nothing in service: a further non-specific EOI changes nothing.
    IO_WriteB(0x20, 0x20);
    EXPECT_EQ(pics[0].isr, 0x00);
    // The slave's input 0 is still in service until its own EOI.
    EXPECT_EQ(pics[1].isr, 0x01);
    IO_WriteB(0xa0, 0x60);
    EXPECT_EQ(pics[1].isr, 0x00);
    EXPECT_EQ(pics[1].active_irq, 8u);
}

TEST_F(PicTest, AutomaticEoiRecordsNothingInService) {
    WritePorts({{0x20, 0x11}, {0x21, 0x08}, {0x21, 0x04}, {0x21, 0x03}, {0x21, 0xf8}});
    PIC_ActivateIRQ(1);
    EXPECT_EQ(Deliver(), 0x09);
    EXPECT_EQ(pics[0].isr, 0x00);
    PIC_ActivateIRQ(1);
    EXPECT_EQ(Deliver(), 0x09);
    // Rotation on automatic EOI is not modelled: priorities stay as they are.
    IO_WriteB(0x20, 0x80);
    PIC_ActivateIRQ(1);
    EXPECT_EQ(Deliver(), 0x09);
    EXPECT_EQ(pics[0].isr, 0x00);
}

TEST_F(PicTest, ReadRegisterSelection) {
    PIC_ActivateIRQ(1);
    PIC_ActivateIRQ(0);
    EXPECT_EQ(Deliver(), 0x08);
    struct Case {
        const char* name;
        uint8_t ocw3;
        uint8_t expected;
    };
    const Case cases[] = {
        {"ISR after 0Bh", 0x0b, 0x01},
        {"IRR after 0Ah", 0x0a, 0x02},
        {"bit 1 clear keeps the selection", 0x08, 0x02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IO_WriteB(0x20, c.ocw3);
        EXPECT_EQ(IO_ReadB(0x20), c.expected);
        EXPECT_EQ(IO_ReadB(0x20), c.expected);  // reads change nothing
    }
    EXPECT_EQ(IO_ReadB(0x21), 0xf8);
}

TEST_F(PicTest, MasksDelayAndReleaseRequests) {
    PIC_SetIRQMask(1, true);
    EXPECT_EQ(IO_ReadB(0x21), 0xfa);
    PIC_ActivateIRQ(1);
    EXPECT_EQ(PIC_IRQCheck, 0);
    EXPECT_EQ(Deliver(), -1);
    PIC_SetIRQMask(1, false);
    EXPECT_NE(PIC_IRQCheck, 0);
    EXPECT_EQ(Deliver(), 0x09);

    // Unmasking a slave line raises the cascade.
    PIC_ActivateIRQ(12);
    IO_WriteB(0x20, 0x20);
    EXPECT_EQ(DeliverAll(), std::vector<int>{});
    PIC_SetIRQMask(12, false);
    EXPECT_EQ(IO_ReadB(0xa1), 0xee);
    EXPECT_EQ(DeliverAll(), (std::vector<int>{0x74}));
}

TEST_F(PicTest, PcjrKeepsIrq6Unmasked) {
    PIC_Release();
    MEM_Release();
    Build(true);
    EXPECT_EQ(IO_ReadB(0x21), 0xb8);
    IO_WriteB(0x21, 0xff);
    EXPECT_EQ(IO_ReadB(0x21), 0xbf);
    PIC_SetIRQMask(6, true);
    EXPECT_EQ(IO_ReadB(0x21), 0xbf);
    // The slave has no such rule.
    IO_WriteB(0xa1, 0xff);
    EXPECT_EQ(IO_ReadB(0xa1), 0xff);
    PIC_ActivateIRQ(6);
    EXPECT_EQ(Deliver(), 0x0e);
}

TEST_F(PicTest, CascadeDeliversSlaveVectors) {
    WritePorts({{0xa0, 0x11}, {0xa1, 0x28}, {0xa1, 0x02}, {0xa1, 0x01}, {0xa1, 0x00}});
    PIC_ActivateIRQ(15);
    PIC_ActivateIRQ(9);
    EXPECT_EQ(DeliverAll(), (std::vector<int>{0x29}));
    EXPECT_EQ(pics[1].isr, 0x02);
    EXPECT_EQ(pics[0].isr, 0x04);
    EXPECT_EQ(pics[0].irr & 0x04, 0);
    // The slave's EOI alone keeps the cascade in service on the master.
    IO_WriteB(0xa0, 0x20);
    EXPECT_EQ(DeliverAll(), std::vector<int>{});
    IO_WriteB(0x20, 0x20);
    EXPECT_EQ(DeliverAll(), (std::vector<int>{0x2f}));
}

TEST_F(PicTest, LoweringARequestBeforeItIsServed) {
    PIC_ActivateIRQ(3);
    PIC_SetIRQMask(3, false);
    EXPECT_NE(PIC_IRQCheck, 0);
    PIC_DeActivateIRQ(3);
    EXPECT_EQ(PIC_IRQCheck, 0);
    EXPECT_EQ(Deliver(), -1);

    // A slave line that goes away lowers the cascade unless another slave input is eligible.
    PIC_SetIRQMask(9, false);
    PIC_ActivateIRQ(8);
    PIC_ActivateIRQ(9);
    PIC_DeActivateIRQ(8);
    EXPECT_EQ(pics[0].irr & 0x04, 0x04);
    EXPECT_EQ(DeliverAll(), (std::vector<int>{0x71}));
    IO_WriteB(0xa0, 0x20);
    IO_WriteB(0x20, 0x20);
    PIC_ActivateIRQ(8);
    PIC_DeActivateIRQ(8);
    EXPECT_EQ(pics[0].irr & 0x04, 0);
    EXPECT_EQ(PIC_IRQCheck, 0);
}

TEST_F(PicTest, InterruptFlagClearDefersDelivery) {
    PIC_ActivateIRQ(1);
    reg_flags = 0x2;
    PIC_runIRQs();
    EXPECT_EQ(SegValue(cs), 0x0800);
    EXPECT_NE(PIC_IRQCheck, 0);
    EXPECT_EQ(Deliver(), 0x09);
    EXPECT_EQ(PIC_IRQCheck, 0);
}

// Input 2 raised directly, with nothing on the slave to give a vector: the request is dropped and
// the inputs behind it are served.
TEST_F(PicTest, MasterIrq2WithoutSlaveRequestIsDropped) {
    WritePorts({{0x21, 0x00}});
    PIC_ActivateIRQ(2);
    PIC_ActivateIRQ(3);
    EXPECT_EQ(Deliver(), -1);
    EXPECT_EQ(pics[0].irr & 0x04, 0);
    EXPECT_EQ(Deliver(), 0x0b);
}

// The drop happens at the start of a slice: the slice ends at once, so IRQ 3 behind it is served
// at the next look rather than a whole slice later.
TEST_F(PicTest, DroppedIrq2EndsTheSliceForTheRequestBehindIt) {
    WritePorts({{0x21, 0x00}});
    PIC_ActivateIRQ(2);
    PIC_ActivateIRQ(3);
    CPU_CycleLeft = 5000;
    CPU_Cycles = 100;
    ResetCpu();
    PIC_runIRQs();
    EXPECT_EQ(SegValue(cs), 0x0800) << "nothing delivered for the drop";
    EXPECT_EQ(CPU_Cycles, 0);
    EXPECT_EQ(CPU_CycleLeft, 5100);
    EXPECT_NE(PIC_IRQCheck, 0);
    EXPECT_EQ(Deliver(), 0x0b);
}

TEST_F(PicTest, RequestCutsTheRunningSlice) {
    struct Case {
        const char* name;
        int32_t cycles;
        int32_t expect_cycles;
        int32_t expect_left;
    };
    const Case cases[] = {
        {"inside a slice two cycles remain", 100, 2, 5000 + 98},
        {"between slices nothing is given back", 0, 0, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PIC_Setup(false);
        CPU_CycleLeft = 5000;
        CPU_Cycles = c.cycles;
        PIC_ActivateIRQ(1);
        EXPECT_EQ(CPU_Cycles, c.expect_cycles);
        EXPECT_EQ(CPU_CycleLeft, c.expect_left);
        EXPECT_EQ(PIC_IRQCheck, 1);
    }
    // A masked request leaves the slice alone.
    PIC_Setup(false);
    CPU_CycleLeft = 5000;
    CPU_Cycles = 100;
    PIC_ActivateIRQ(5);
    EXPECT_EQ(CPU_Cycles, 100);
    EXPECT_EQ(CPU_CycleLeft, 5000);
}

TEST_F(PicTest, OutOfRangeLinesAreIgnored) {
    PIC_ActivateIRQ(16);
    PIC_DeActivateIRQ(99);
    PIC_SetIRQMask(16, true);
    EXPECT_EQ(pics[0].irr, 0);
    EXPECT_EQ(pics[1].irr, 0);
    EXPECT_EQ(IO_ReadB(0x21), 0xf8);
}

}  // namespace
