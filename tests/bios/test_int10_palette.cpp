// Palette and DAC services through INT 10h AH=0Bh and AH=10h.
#include <gtest/gtest.h>

#include "test_int10_rig.h"

using namespace int10test;

namespace {

// Drives the palette and DAC services with guest INT 10h calls, then compares the returned
// registers, the recording adapter's register files and the BIOS data area with worked values. The
// fixture starts a fresh VGA BIOS in mode 3 for each test, so no palette state passes between
// tests. Inside a test the order matters, because later calls read what earlier ones wrote. The
// last test uses no fixture and starts a CGA and then an EGA machine itself.
struct Int10Palette : ::testing::Test {
    void SetUp() override { SetUpVideoBios(MACHINE_VGA); }
    void TearDown() override { TearDownVideoBios(); }
};

}  // namespace

TEST_F(Int10Palette, ModeSetLoadsTheDefaultPalettes) {
    struct Case {
        uint16_t mode;
        uint8_t entry, red, green, blue;
    } cases[] = {
        {0x03, 0x07, 0x2A, 0x2A, 0x2A}, {0x03, 0x3F, 0x3F, 0x3F, 0x3F}, {0x03, 0x14, 0x2A, 0x15, 0x00},
        {0x13, 0x06, 0x2A, 0x15, 0x00}, {0x13, 0x1F, 0x3F, 0x3F, 0x3F}, {0x13, 0x20, 0x00, 0x00, 0x3F},
        {0x13, 0x24, 0x3F, 0x00, 0x3F}, {0x13, 0x37, 0x00, 0x10, 0x3F}, {0x13, 0xF7, 0x0B, 0x0C, 0x10},
        {0x04, 0x12, 0x15, 0x3F, 0x15}, {0x07, 0x18, 0x3F, 0x3F, 0x3F}, {0x07, 0x08, 0x2A, 0x2A, 0x2A},
    };
    for (const Case &c : cases) {
        Int10(c.mode);
        // AX=1015h returns red in DH, green in CH and blue in CL, which is how the shifts below
        // split the colour.
        BiosRegs out = Int10(0x1015, c.entry);
        EXPECT_EQ(out.dx >> 8, c.red) << "mode " << c.mode << " entry " << int(c.entry);
        EXPECT_EQ(out.cx >> 8, c.green) << "mode " << c.mode << " entry " << int(c.entry);
        EXPECT_EQ(out.cx & 0xFF, c.blue) << "mode " << c.mode << " entry " << int(c.entry);
    }
    // 248 entries in 256-colour modes: the last eight keep their values.
    Int10(0x1010, 0xFC, 0x0102, 0x0300);
    Int10(0x0013);
    BiosRegs out = Int10(0x1015, 0xFC);
    EXPECT_EQ(out.dx, 0x0300);
    EXPECT_EQ(out.cx, 0x0102);
}

TEST_F(Int10Palette, AttributeAndDacCalls) {
    // Single register, overscan, all registers, read back.
    Int10(0x1000, 0x2A05);
    EXPECT_EQ(Adapter().attr[5], 0x2A);
    EXPECT_EQ(Int10(0x1007, 0x0005).bx >> 8, 0x2A);
    Int10(0x1001, 0x1100);
    EXPECT_EQ(Int10(0x1008).bx >> 8, 0x11);
    BiosRegs before;
    // BL=15h is one past the last attribute register, 14h, and 77h in BH is a marker that an
    // ignored call must leave.
    before.ax = 0x1007, before.bx = 0x7715;
    EXPECT_EQ(Int10(before).bx, 0x7715) << "register 15h leaves BH";
    // Sixteen palette registers and then the overscan make the 17 bytes.
    for (uint8_t i = 0; i < 17; ++i) phys_writeb(Buf(0x20) + i, static_cast<uint8_t>(0x30 + i));
    BiosRegs all;
    all.ax = 0x1002, all.es = kBufSeg, all.dx = 0x20;
    Int10(all);
    // ES stays as set and only the offset moves, so the read cannot pass by finding the source
    // bytes.
    all.ax = 0x1009, all.dx = 0x80;
    Int10(all);
    for (uint8_t i = 0; i < 17; ++i) EXPECT_EQ(phys_readb(Buf(0x80) + i), 0x30 + i) << "register " << int(i);

    // DAC blocks.
    for (uint32_t i = 0; i < 6; ++i) phys_writeb(Buf(0x100) + i, static_cast<uint8_t>(i * 5));
    BiosRegs blk;
    blk.ax = 0x1012, blk.bx = 0x40, blk.cx = 2, blk.es = kBufSeg, blk.dx = 0x100;
    Int10(blk);
    blk.ax = 0x1017, blk.dx = 0x200;
    Int10(blk);
    // The largest byte is 25, which fits the six bits the adapter keeps of each DAC write.
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(phys_readb(Buf(0x200) + i), i * 5);

    // PEL mask, DAC paging.
    Int10(0x1018, 0x00F0);
    EXPECT_EQ(Int10(0x1019).bx, 0x00F0);
    Int10(0x1013, 0x0301);
    // With four pages of 64 colours the page number sits two bits up: 3 << 2 = 0Ch. Sixteen-page
    // mode below stores 7 unshifted.
    EXPECT_EQ(Adapter().attr[0x14], 0x0C) << "page 3 of four";
    BiosRegs page = Int10(0x101A);
    EXPECT_EQ(page.bx, 0x0300);
    Int10(0x1013, 0x0100);
    Int10(0x1013, 0x0701);
    EXPECT_EQ(Adapter().attr[0x14], 0x07) << "page 7 of sixteen";
    EXPECT_EQ(Int10(0x101A).bx, 0x0701);

    // Blinking bit in the mode control register and the CGA mirror.
    Int10(0x1003, 0x0000);
    EXPECT_EQ(Adapter().attr[0x10] & 0x08, 0);
    EXPECT_EQ(Bda(0x65) & 0x20, 0);
    Int10(0x1003, 0x0001);
    EXPECT_EQ(Adapter().attr[0x10] & 0x08, 0x08);
    EXPECT_EQ(Bda(0x65) & 0x20, 0x20);
}

TEST_F(Int10Palette, GreyScaleSumming) {
    // Summing on (AH=12h BL=33h AL=0): (63, 0, 0) becomes grey 19.
    EXPECT_EQ(Int10(0x1200, 0x0033).al(), 0x12);
    // At the usual 30 percent weight for red, 63 gives 18.9, rounded to 19.
    Int10(0x1010, 0x0021, 0x0000, 0x3F00);
    BiosRegs out = Int10(0x1015, 0x21);
    EXPECT_EQ(out.dx >> 8, 19);
    EXPECT_EQ(out.cx, 19 << 8 | 19);
    // Summing must be off here, or the next write would already store grey and AX=101Bh would have
    // nothing to prove.
    Int10(0x1201, 0x0033);
    // AX=101Bh with CX = 300 converts only 256 entries, from BX on.
    Int10(0x1010, 0x0000, 0x0000, 0x3F00);
    // Cleared after the preparing write, whose three bytes would otherwise be counted.
    Adapter().dacWrites = 0;
    Int10(0x101B, 0x0000, 300);
    EXPECT_EQ(Adapter().dacWrites, 256u * 3);
    EXPECT_EQ(Int10(0x1015, 0).dx >> 8, 19);
}

TEST_F(Int10Palette, BackgroundAndColourSelect) {
    Int10(0x0004);
    EXPECT_EQ(Bda(0x66), 0x30);
    Int10(0x0B00, 0x001A);
    EXPECT_EQ(Adapter().attr[0x11], 0x12);
    EXPECT_EQ(Adapter().attr[0x00], 0x12);
    // Colours 1 to 3 are 2, 4 and 6, plus 10h for brightness and 1 for the palette chosen in bit 5
    // of 0040:0066: 10h + 2 + 1 = 13h.
    EXPECT_EQ(Adapter().attr[0x01], 0x13);
    EXPECT_EQ(Adapter().attr[0x02], 0x15);
    EXPECT_EQ(Adapter().attr[0x03], 0x17);
    // BH=1 with BL=0 picks the other palette, so each colour loses its bit 0 while the brightness
    // stays: 13h becomes 12h.
    Int10(0x0B00, 0x0100);
    EXPECT_EQ(Bda(0x66) & 0x20, 0);
    EXPECT_EQ(Adapter().attr[0x01], 0x12);
    EXPECT_EQ(Adapter().attr[0x02], 0x14);
    EXPECT_EQ(Adapter().attr[0x03], 0x16);
}

TEST(Int10PaletteMachines, SubfunctionsByMachine) {
    // AL=03h: nothing on CGA, blinking on EGA; AL=07h (a VGA read) nothing on EGA.
    SetUpVideoBios(MACHINE_CGA);
    BiosRegs out = Int10(0x1003, 0x0001);
    EXPECT_EQ(out.ax, 0x1003);
    TearDownVideoBios();

    SetUpVideoBios(MACHINE_EGA);
    Int10(0x1003, 0x0001);
    EXPECT_EQ(Adapter().attr[0x10], 0x08);
    Int10(0x1003, 0x0000);
    EXPECT_EQ(Adapter().attr[0x10], 0x00);
    // 55h in BH is a marker; a served read would replace it with the register's value.
    out = Int10(0x1007, 0x5501);
    EXPECT_EQ(out.bx, 0x5501);
    TearDownVideoBios();
}
