// Video state and information services: display combination code, functionality block, state
// save and restore, the EGA register interface, the font services and the ROM image.
#include <gtest/gtest.h>

#include <string>

#include "test_int10_rig.h"

using namespace int10test;

namespace {

// Exercises the INT 10h services that report, save or replace video state, and checks them against
// guest memory, the adapter's registers and the int10 font pointers. Tests on the fixture get a
// fresh plain VGA in mode 3; the others start and tear down a machine per chip or case. Services
// that take or return records use the scratch segment kBufSeg, and one BiosRegs is often reused so
// that a later call keeps the buffer address of the earlier one. RomSum ties the ROM tests
// together, since the image must sum to zero both at start and after a font reload.
struct Int10State_ : ::testing::Test {
    void SetUp() override { SetUpVideoBios(MACHINE_VGA); }
    void TearDown() override { TearDownVideoBios(); }
};
using Int10Info = Int10State_;

uint8_t RomSum() {
    uint8_t sum = 0;
    // The cast keeps the sum modulo 256, so a ROM with a correct checksum byte ends at 0 over its
    // 32 KB.
    for (uint32_t i = 0; i < 0x8000; ++i) sum = static_cast<uint8_t>(sum + phys_readb(0xC0000 + i));
    return sum;
}

}  // namespace

TEST_F(Int10Info, DisplayCombinationCode) {
    BiosRegs out = Int10(0x1A00);
    EXPECT_EQ(out.ax, 0x001A);
    EXPECT_EQ(out.bx, 0x0008);
    Int10(0x1A01, 0x0008);
    // Setting a combination stores its index in the table, not the code itself; reading goes back
    // through that index.
    EXPECT_EQ(Bda(0x8A), 11);
    Int10(0x1A01, 0x0108);
    EXPECT_EQ(Bda(0x8A), 12) << "entry 0801h matches the swapped value";
    Int10(0x1A01, 0x0909);
    // A pair found in neither order stores FFh, and the read then reports FFFFh for unknown.
    EXPECT_EQ(Bda(0x8A), 0xFF);
    EXPECT_EQ(Int10(0x1A00).bx, 0xFFFF);
}

TEST_F(Int10Info, FunctionalityBlock) {
    Int10(0x0013);
    BiosRegs in;
    in.ax = 0x1B00, in.es = kBufSeg, in.di = 0x40;
    EXPECT_EQ(Int10(in).al(), 0x1B);
    const PhysPt b = Buf(0x40);
    EXPECT_EQ(phys_readd(b), int10.staticFunctionality);
    EXPECT_EQ(phys_readb(b + 4), 0x13);
    EXPECT_EQ(phys_readw(b + 5), 40);
    EXPECT_EQ(phys_readb(b + 0x22), 25);
    EXPECT_EQ(phys_readw(b + 0x23), 8);
    EXPECT_EQ(phys_readw(b + 0x25), 0x0008);
    EXPECT_EQ(phys_readw(b + 0x27), 256);
    EXPECT_EQ(phys_readb(b + 0x29), 1);
    EXPECT_EQ(phys_readb(b + 0x2A), 0) << "its screen height is 200";
    EXPECT_EQ(phys_readb(b + 0x2D), 0x01);
    // Code 3 stands for 256 KB, the memory size the rig gives a plain VGA.
    EXPECT_EQ(phys_readb(b + 0x31), 3);
    const PhysPt sf = Real2Phys(int10.staticFunctionality);
    EXPECT_EQ(phys_readb(sf + 0), 0xFF);
    EXPECT_EQ(phys_readb(sf + 7), 0x07);
    // Only BX=0 is served here: with BX=1 the call fails, shown by AL not returning 1Bh.
    in.bx = 1;
    EXPECT_EQ(Int10(in).al(), 0x00);
}

TEST_F(Int10State_, SaveAndRestoreRoundTrip) {
    struct Size {
        uint16_t cx, bx;
        // BX counts 64-byte blocks, rounded up. The header takes 32 bytes, the hardware area (bit
        // 0) 70, the data area (bit 1) 58 and the DAC (bit 2) 772. CX=7 needs 932 bytes, so 15
        // blocks; CX=1 needs 102, so 2. AL=0 marks a refused mask: no area at all, or bit 3 on a
        // plain VGA.
        uint8_t al;
    } sizes[] = {{7, 15, 0x1C}, {1, 2, 0x1C}, {2, 2, 0x1C}, {4, 13, 0x1C}, {0, 0, 0x00}, {8, 0, 0x00}};
    for (const Size &s : sizes) {
        BiosRegs out = Int10(0x1C00, 0, s.cx);
        EXPECT_EQ(out.al(), s.al) << "CX " << s.cx;
        if (s.al) {
            EXPECT_EQ(out.bx, s.bx) << "CX " << s.cx;
        }
    }
    // Save, change registers, the data area and the DAC, restore.
    Adapter().crtc[0x0A] = 0x0D;
    Int10(0x1010, 0x0005, 0x1122, 0x3300);
    BiosRegs in;
    in.ax = 0x1C01, in.cx = 7, in.es = kBufSeg, in.bx = 0x100;
    EXPECT_EQ(Int10(in).al(), 0x1C);
    // The header begins with one offset word per saved area, in bit order, each counted from the
    // start of the buffer.
    EXPECT_EQ(phys_readw(Buf(0x100)), 32);
    EXPECT_EQ(phys_readw(Buf(0x102)), 32 + 70);
    EXPECT_EQ(phys_readw(Buf(0x104)), 32 + 70 + 58);
    // The mode set overwrites the CRTC, the data area and the DAC, so the checks below can pass
    // only if the restore brings them back.
    Int10(0x0013);
    Int10(0x1010, 0x0005, 0x0000, 0x0000);
    // CX, ES and BX still name the same areas and buffer as the save; a different mask would not
    // match what was stored.
    in.ax = 0x1C02;
    EXPECT_EQ(Int10(in).al(), 0x1C);
    EXPECT_EQ(Bda(0x49), 0x03);
    EXPECT_EQ(BdaW(0x4C), 0x1000);
    BiosRegs dac = Int10(0x1015, 5);
    EXPECT_EQ(dac.dx >> 8, 0x33);
    EXPECT_EQ(dac.cx, 0x1122);
    EXPECT_EQ(Adapter().crtc[0x09], 0x4F) << "mode 3 CRTC back";
    EXPECT_EQ(Adapter().seq[4], 0x03);
    EXPECT_EQ(Adapter().gfx[6], 0x0E);
    EXPECT_EQ(Adapter().attr[0x10], 0x0C);
}

TEST(Int10StateS3, ExtensionAreaRoundTrip) {
    SetUpVideoBios(MACHINE_VGA, SVGA_CHIP_S3_TRIO64);
    // Blocks of 64 bytes: with the hardware and DAC areas alone the S3 area's 87 bytes make
    // 961 bytes, which a short area would keep within 15 blocks.
    for (const auto& c : {std::pair<uint16_t, uint16_t>{0x0F, 16}, {0x0D, 16}})
        EXPECT_EQ(Int10(0x1C00, 0, c.first).bx, c.second) << "CX " << c.first;
    Adapter().crtc[0x40] = 0x5A;
    Adapter().seq[0x12] = 0x44;
    Adapter().s3Colors[0][0] = 1, Adapter().s3Colors[0][1] = 2, Adapter().s3Colors[0][2] = 3;
    BiosRegs in;
    // The same save through the VESA call: DL=1 saves, DL=2 restores, and CX=0Fh adds the S3 area
    // as bit 3.
    in.ax = 0x4F04, in.dx = 0x0001, in.cx = 0x0F, in.es = kBufSeg, in.bx = 0x0000;
    EXPECT_EQ(Int10(in).ax, 0x004F);
    const uint16_t s3 = phys_readw(Buf(6));
    EXPECT_EQ(s3, 32 + 70 + 58 + 772);
    // Sequencer registers are counted from 09h in this area, so register 12h is its byte 9.
    EXPECT_EQ(phys_readb(Buf(s3) + 0x12 - 0x09), 0x44);
    Adapter().crtc[0x40] = 0;
    Adapter().seq[0x12] = 0;
    Adapter().s3Colors[0][0] = Adapter().s3Colors[0][1] = Adapter().s3Colors[0][2] = 0;
    in.dx = 0x0002;
    EXPECT_EQ(Int10(in).ax, 0x004F);
    EXPECT_EQ(Adapter().crtc[0x40], 0x5A);
    EXPECT_EQ(Adapter().seq[0x12], 0x44);
    EXPECT_EQ(Adapter().s3Colors[0][0], 1);
    EXPECT_EQ(Adapter().s3Colors[0][2], 3);
    // DL=3 is no subfunction: AL=4Fh says the function exists, AH=01h that the call failed.
    in.dx = 0x0003;
    EXPECT_EQ(Int10(in).ax, 0x014F);
    TearDownVideoBios();
}

TEST_F(Int10Info, EgaRegisterInterface) {
    BiosRegs in;
    in.ax = 0xF100, in.bx = 0x770A, in.dx = 0x0000;
    // The register number in BL is replaced by the value written, so BX returns 77h in both
    // halves.
    EXPECT_EQ(Int10(in).bx, 0x7777);
    EXPECT_EQ(Adapter().crtc[0x0A], 0x77);
    in.ax = 0xF000, in.bx = 0x000A;
    EXPECT_EQ(Int10(in).bx & 0xFF, 0x77);
    in.dx = 0x0004, in.bx = 0x00AB;
    EXPECT_EQ(Int10(in).bx & 0xFF, 0xAB) << "DX 0004h is no group";
    // Range: graphics registers 6-8 into ES:BX; a count past the group is cut.
    in.ax = 0xF200, in.cx = 0x0610, in.dx = 0x0010, in.es = kBufSeg, in.bx = 0x300;
    // CH=06h is the first register and CL=10h asks for 16, but only 6, 7 and 8 remain. Three bytes
    // are written and this marker right behind them must survive.
    phys_writeb(Buf(0x303), 0xEE);
    Int10(in);
    EXPECT_EQ(phys_readb(Buf(0x300)), 0x0E);
    EXPECT_EQ(phys_readb(Buf(0x302)), 0xFF);
    EXPECT_EQ(phys_readb(Buf(0x303)), 0xEE);
    // Register set: sequencer 2 and the miscellaneous register.
    const uint8_t set[] = {0x08, 0x00, 0x02, 0x05, 0x20, 0x00, 0x00, 0x67};
    // Each entry is four bytes: the group as a word, the register, the value. So 08 00 02 05 puts
    // 05h in sequencer register 2, and CX=2 counts entries, not bytes.
    for (uint32_t i = 0; i < sizeof(set); ++i) phys_writeb(Buf(0x400) + i, set[i]);
    in.ax = 0xF500, in.cx = 2, in.bx = 0x400;
    Int10(in);
    EXPECT_EQ(Adapter().seq[2], 0x05);
    EXPECT_EQ(Adapter().misc, 0x67);
    BiosRegs v = Int10(0xFA00);
    EXPECT_EQ(v.es, 0xC000);
    EXPECT_EQ(v.bx, 0x0030);
}

TEST_F(Int10Info, RomImageFontsAndFontServices) {
    EXPECT_EQ(phys_readb(0xC0000), 0x55);
    EXPECT_EQ(phys_readb(0xC0001), 0xAA);
    // The size byte counts 512-byte units: 40h * 512 = 32 KB, the range RomSum adds up.
    EXPECT_EQ(phys_readb(0xC0002), 0x40);
    EXPECT_EQ(phys_readb(0xC001E), 'I');
    EXPECT_EQ(RomSum(), 0);
    EXPECT_EQ(RealOff(int10.font8First), 0x100);
    // The halves lie 400h apart, 128 glyphs of 8 bytes; the INT 1Fh vector must point at the
    // second.
    EXPECT_EQ(RealOff(int10.font8Second), 0x500);
    for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(phys_readb(Real2Phys(int10.font16) + i), int10_font_16[i]);
    EXPECT_EQ(phys_readd(0x1F * 4), int10.font8Second);
    EXPECT_EQ(phys_readd(0x1D * 4), RealMake(0xF000, 0xF0A4));
    EXPECT_EQ(phys_readb(0xFF0A4), 0x38);
    EXPECT_EQ(phys_readb(0xFFA6E + 8 * 'A'), int10_font_08[8 * 'A']);

    // AX=1130h BH=2: ES:BP at the 8x14 font in the ROM.
    BiosRegs out = Int10(0x1130, 0x0200);
    EXPECT_EQ(out.es, 0xC000);
    EXPECT_EQ(out.bp, RealOff(int10.font14));
    // CX gives the glyph height on screen, 16 in mode 3, not the 14 of the font asked for; DL is
    // the last row, 24.
    EXPECT_EQ(out.cx, 16);
    EXPECT_EQ(out.dx & 0xFF, 24);

    // The code-page loader overwrites the ROM fonts; reloading repairs them and the checksum.
    phys_writeb(Real2Phys(int10.font16) + 0x41 * 16 + 5, 0x00);
    phys_writeb(Real2Phys(int10.font16Alternate), 0x99);
    INT10_ReloadRomFonts();
    EXPECT_EQ(phys_readb(Real2Phys(int10.font16) + 0x41 * 16 + 5), int10_font_16[0x41 * 16 + 5]);
    // 1Dh is the character code that opens the replacement list.
    EXPECT_EQ(phys_readb(Real2Phys(int10.font16Alternate)), 0x1D);
    EXPECT_EQ(RomSum(), 0);

    // AX=1112h: the 8x8 font with rows recalculated: 50 rows in the 400-line mode 03h.
    Int10(0x1112);
    // 400 lines / 8 = 50 rows, stored as the last row number, 49.
    EXPECT_EQ(Bda(0x84), 49);
    EXPECT_EQ(Bda(0x85), 8);
    // The low byte of the last displayed line, 399 = 18Fh.
    EXPECT_EQ(Adapter().crtc[0x12], 0x8F);
    EXPECT_EQ(Adapter().crtc[0x09] & 0x1F, 7);
    // 80 * 50 * 2 = 8000 bytes for a page, plus 256.
    EXPECT_EQ(BdaW(0x4C), 8256);
    EXPECT_EQ(Adapter().crtc[0x0A], 6);
    EXPECT_EQ(Adapter().crtc[0x0B], 7);
}

TEST(Int10Rom, OtherMachinesHaveNoSignature) {
    struct Case {
        MachineKind kind;
        SvgaChipKind chip;
        uint16_t at;
        const char *text;
        uint16_t font8;
    } cases[] = {
        {MACHINE_CGA, SVGA_CHIP_NONE, 0, "", 3},
        {MACHINE_TANDY, SVGA_CHIP_NONE, 0, "", 3},
        {MACHINE_VGA, SVGA_CHIP_S3_TRIO64, 0x3F, "S3 86C764", 0},
        {MACHINE_VGA, SVGA_CHIP_PVGA1A, 0x7D, "VGA=", 0x100},
        {MACHINE_VGA, SVGA_CHIP_ET4000, 0x75, " Tseng ", 0x100},
    };
    for (const Case &c : cases) {
        SetUpVideoBios(c.kind, c.chip);
        if (c.kind == MACHINE_VGA) {
            for (uint32_t i = 0; c.text[i]; ++i) EXPECT_EQ(phys_readb(0xC0000 + c.at + i), c.text[i]);
            EXPECT_EQ(RomSum(), 0);
        } else {
            EXPECT_NE(phys_readb(0xC0000), 0x55);
        }
        // A zero in the table means the font offset is not checked for that chip.
        if (c.font8) {
            EXPECT_EQ(RealOff(int10.font8First), c.font8);
        }
        if (c.kind == MACHINE_TANDY) {
            EXPECT_EQ(phys_readb(0xFC000), '!');
            // The INT 44h vector points at the 8x8 font in the system ROM, the address read as
            // FFA6Eh in the test above.
            EXPECT_EQ(phys_readd(0x44 * 4), RealMake(0xF000, 0xFA6E));
        }
        TearDownVideoBios();
    }
}

// The 9-dot replacement glyphs go into the character generator only on the plain VGA.
TEST(Int10Rom, ReplacementListsOnlyOnThePlainVga) {
    struct Case {
        SvgaChipKind chip;
        uint16_t mode;
        uint8_t lines;  // AH=12h BL=30h AL: 1 350 lines, 2 400 lines
        bool replaced;
    } cases[] = {{SVGA_CHIP_NONE, 0x03, 2, true},     {SVGA_CHIP_S3_TRIO64, 0x03, 2, false},
                 {SVGA_CHIP_NONE, 0x07, 2, true},     {SVGA_CHIP_S3_TRIO64, 0x07, 2, false},
                 {SVGA_CHIP_NONE, 0x07, 1, true},     {SVGA_CHIP_NONE, 0x03, 1, false}};
    for (const Case &c : cases) {
        SetUpVideoBios(MACHINE_VGA, c.chip);
        // Mark the first glyph line of each list's first entry (character 1Dh).
        phys_writeb(Real2Phys(int10.font16Alternate) + 1, 0xAA);
        phys_writeb(Real2Phys(int10.font14Alternate) + 1, 0xAA);
        // The choice of scan lines takes effect at the next mode set, so it has to come first.
        Int10(static_cast<uint16_t>(0x1200 | c.lines), 0x0030);
        Int10(c.mode);
        const std::string name = "chip " + std::to_string(c.chip) + " mode " + std::to_string(c.mode) + " lines " +
                                 std::to_string(c.lines);
        // The generator gives every character 32 bytes whatever its height, so 1Dh starts at 3A0h.
        EXPECT_EQ(phys_readb(0xA0000 + 0x1D * 32) == 0xAA, c.replaced) << name;
        // Character 1Eh shows that the ordinary font of the right height was loaded; the ROM
        // tables pack glyphs by 16 or 14 bytes, unlike the generator.
        const uint8_t expect = c.lines == 2 ? int10_font_16[0x1E * 16 + 5] : int10_font_14[0x1E * 14 + 5];
        EXPECT_EQ(phys_readb(0xA0000 + 0x1E * 32 + 5), expect) << name;
        TearDownVideoBios();
    }
}
