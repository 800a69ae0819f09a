// Mode setting through INT 10h AH=00h and VESA AX=4F02h: BIOS data area, adapter registers, frame
// geometry, the video parameter table against what the mode set writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bios/int10_modes.h"
#include "test_int10_rig.h"

using namespace int10test;

namespace {

struct Int10Vga : ::testing::Test {
    void SetUp() override { SetUpVideoBios(MACHINE_VGA); }
    void TearDown() override { TearDownVideoBios(); }
};

struct Int10S3 : ::testing::Test {
    void SetUp() override { SetUpVideoBios(MACHINE_VGA, SVGA_CHIP_S3_TRIO64); }
    void TearDown() override { TearDownVideoBios(); }
};

// Displayed characters, lines and the line step the CRTC was given, overflow bits included.
struct Geometry {
    uint32_t hde, vde, offset;
};
// Puts split values together again. In mode 12h, register 12h holds DFh and bit 1 of register 07h
// is set: 223 + 1 + 256 = 480 lines. Registers 51h, 5Dh and 5Eh are the S3's extensions and have
// to read 0 on other adapters, or the sums come out too large.
Geometry CrtcGeometry() {
    const RecordingAdapter &a = Adapter();
    Geometry g;
    g.hde = a.crtc[0x01] + 1u + ((a.crtc[0x5D] & 0x02) ? 256u : 0u);
    g.vde = a.crtc[0x12] + 1u + ((a.crtc[0x07] & 0x02) ? 256u : 0u) + ((a.crtc[0x07] & 0x40) ? 512u : 0u) +
            ((a.crtc[0x5E] & 0x02) ? 1024u : 0u);
    // Bits 4 and 5 of register 51h are bits 8 and 9 of the line step, hence the shift by 4.
    g.offset = a.crtc[0x13] | ((a.crtc[0x51] & 0x30u) << 4);
    return g;
}

}  // namespace

// Every mode of the S3 table through the path a program would take, with what the data area and
// the adapter then hold. Text rows below 08h use their 400-line variant (the start-up default).
TEST_F(Int10S3, EveryModeOfTheTableSets) {
    // The table ends with a row of mode FFFFh.
    for (const VideoModeEntry *row = INT10_VgaModeList(); row->mode != 0xFFFF; ++row) {
        const std::string name = "mode " + std::to_string(row->mode);
        // Clears what the previous mode left, so a register that this mode set fails to write
        // cannot pass with an old value.
        std::memset(Adapter().crtc, 0, sizeof(Adapter().crtc));
        if (row->screenWidth > 1024 || row->screenHeight > 768) {
            // More than the output shows: refused, the mode as it was.
            Int10(0x0003);
            // AH=00h has no error to return, so for these modes only the unchanged mode byte tells
            // of the refusal.
            if (row->mode < 0x100) {
                Int10(static_cast<uint16_t>(row->mode));
            } else {
                EXPECT_EQ(Int10(0x4F02, static_cast<uint16_t>(row->mode)).ax, 0x014F) << name;
            }
            EXPECT_EQ(Bda(0x49), 0x03) << name;
            continue;
        }
        if (row->mode < 0x100) {
            Int10(static_cast<uint16_t>(row->mode));
        } else {
            BiosRegs out = Int10(0x4F02, static_cast<uint16_t>(row->mode));
            EXPECT_EQ(out.ax, 0x004F) << name;
            // AX=4F03h must name the VESA number again, although the data area has only a byte for
            // it.
            BiosRegs cur = Int10(0x4F03);
            EXPECT_EQ(cur.bx, row->mode) << name;
        }
        // VESA numbers do not fit the mode byte and are stored with 68h added and cut to 8 bits:
        // 101h becomes 69h, 105h becomes 6Dh.
        const uint8_t expected_byte = static_cast<uint8_t>(row->mode < 0x80 ? row->mode : row->mode + 0x68);
        EXPECT_EQ(Bda(0x49), expected_byte) << name;
        EXPECT_EQ(BdaW(0x4A), row->textColumns) << name;
        EXPECT_EQ(BdaW(0x4C), static_cast<uint16_t>(row->pageLength)) << name;  // 64 KB pages wrap to 0
        // The two monochrome modes have their CRTC at 3B4h, the others at 3D4h.
        EXPECT_EQ(BdaW(0x63), (row->mode == 7 || row->mode == 0x0F) ? 0x3B4 : 0x3D4) << name;
        EXPECT_EQ(Bda(0x84), row->textRows - 1) << name;
        EXPECT_EQ(BdaW(0x85), row->charHeight) << name;
        EXPECT_EQ(Bda(0x87), 0x60) << name;
        Geometry g = CrtcGeometry();
        EXPECT_EQ(g.hde, row->horizDisplayEnd) << name;
        EXPECT_EQ(g.vde, row->vertDisplayEnd) << name;
        // The register holds the total less 5: 5Fh in mode 03h is 95 + 5 = 100 characters. Bit 0
        // of register 5Dh is the ninth bit.
        const uint32_t htotal = Adapter().crtc[0x00] + 5u + ((Adapter().crtc[0x5D] & 1) ? 256u : 0u);
        EXPECT_EQ(htotal, row->horizTotal) << name;
        // The line step covers the width: bytes per line = offset x 8 in the linear kinds.
        switch (row->kind) {
        // One byte a pixel: 640 pixels need a step of 80. The 15-bit and 16-bit kinds need twice
        // that, the 32-bit kind four times.
        case VGAMODE_LIN8: EXPECT_EQ(g.offset * 8, row->screenWidth) << name; break;
        case VGAMODE_LIN15:
        case VGAMODE_LIN16: EXPECT_EQ(g.offset * 8, row->screenWidth * 2) << name; break;
        case VGAMODE_LIN32: EXPECT_EQ(g.offset * 8, row->screenWidth * 4) << name; break;
        // The other kinds step by half the displayed characters: 80 characters give 40, the 28h in
        // the standard tables.
        default: EXPECT_EQ(g.offset, row->horizDisplayEnd / 2) << name; break;
        }
        // Bit 7 of register 11h locks registers 00h to 07h. A mode set has to open the lock to
        // write them and close it afterwards.
        EXPECT_EQ(Adapter().crtc[0x11] & 0x80, 0x80) << name << ": CRTC protection back on";
        // The start address is back at page 0, whatever page the previous mode showed.
        EXPECT_EQ(Adapter().crtc[0x0C], 0) << name;
        EXPECT_EQ(Adapter().crtc[0x0D], 0) << name;
    }
}

// The standard VGA values of mode 03h, 13h and 12h, as programs that read the registers expect.
TEST_F(Int10Vga, StandardRegisterValues) {
    struct Case {
        uint16_t mode;
        uint8_t misc;
        std::vector<uint8_t> crtc;  // 00h-18h
        std::vector<uint8_t> seq;   // 1-4
    } cases[] = {
        {0x03, 0x67, {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
                      0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
         {0x00, 0x03, 0x00, 0x03}},
        {0x13, 0x63, {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
         {0x01, 0x0F, 0x00, 0x0E}},
        {0x12, 0xE3, {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0x0B, 0x3E, 0x00, 0x40, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0xEA, 0x8C, 0xDF, 0x28, 0x00, 0xE7, 0x04, 0xE3, 0xFF},
         {0x01, 0x0F, 0x00, 0x06}},
    };
    for (const Case &c : cases) {
        Int10(c.mode);
        const RecordingAdapter &a = Adapter();
        EXPECT_EQ(a.misc, c.misc) << "mode " << c.mode;
        for (uint32_t i = 0; i < c.crtc.size(); ++i)
            EXPECT_EQ(a.crtc[i], c.crtc[i]) << "mode " << c.mode << " CRTC " << i;
        // The list starts at register 1; the sequencer's reset register 0 is not compared.
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(a.seq[i + 1], c.seq[i]) << "mode " << c.mode << " seq " << i + 1;
    }
}

// Each entry of the video parameter table equals the registers its mode set leaves, and entry 3
// begins with the standard values.
TEST_F(Int10Vga, ParameterTableEntriesEqualTheModeSet) {
    const PhysPt table = Real2Phys(int10.videoParameterTable);
    // Takes the way a program would: the pointer at 0040:00A8h leads to the save pointer table,
    // whose first entry is the parameter table. Asserted because everything below reads through
    // this address.
    ASSERT_EQ(phys_readd(Real2Phys(phys_readd(0x4A8))), int10.videoParameterTable);
    struct Entry {
        uint32_t index;
        uint16_t mode;
        // Bits 7 and 4 choose the text scan lines: 80h gives 200, 00h gives 350 and 51h gives 400.
        // Entries 3, 22 and 24 all set mode 03h and differ only in this byte.
        uint8_t modeset;  // 0040:0089h for the variant
    } entries[] = {
        {0, 0x00, 0x80}, {1, 0x01, 0x80}, {2, 0x02, 0x80}, {3, 0x03, 0x80}, {4, 0x04, 0x51}, {5, 0x05, 0x51},
        {6, 0x06, 0x51}, {7, 0x07, 0x00}, {13, 0x0D, 0x51}, {14, 0x0E, 0x51}, {17, 0x0F, 0x51}, {18, 0x10, 0x51},
        {19, 0x00, 0x00}, {20, 0x01, 0x00}, {21, 0x02, 0x00}, {22, 0x03, 0x00}, {23, 0x01, 0x51}, {24, 0x03, 0x51},
        {25, 0x07, 0x51}, {26, 0x11, 0x51}, {27, 0x12, 0x51}, {28, 0x13, 0x51},
    };
    for (const Entry &e : entries) {
        // Has to precede the mode set, which reads the selection when it picks the variant.
        phys_writeb(0x489, e.modeset);
        Int10(e.mode);
        // An entry is 64 bytes: columns, rows less one, character height, page length as a word, 4
        // sequencer registers, the miscellaneous register at 9, 25 CRTC registers at 10, 20
        // attribute registers at 35 and 9 graphics registers at 55.
        const PhysPt p = table + e.index * 64;
        const RecordingAdapter &a = Adapter();
        const std::string name = "entry " + std::to_string(e.index);
        EXPECT_EQ(phys_readb(p + 0), Bda(0x4A)) << name;
        EXPECT_EQ(phys_readb(p + 1), Bda(0x84)) << name;
        EXPECT_EQ(phys_readb(p + 2), Bda(0x85)) << name;
        EXPECT_EQ(phys_readw(p + 3), BdaW(0x4C)) << name;
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(phys_readb(p + 5 + i), a.seq[i + 1]) << name << " seq " << i + 1;
        EXPECT_EQ(phys_readb(p + 9), a.misc) << name;
        for (uint32_t i = 0; i < 0x19; ++i) {
            if (i >= 0x0C && i <= 0x0F) continue;  // start and cursor address are the page's
            EXPECT_EQ(phys_readb(p + 10 + i), a.crtc[i]) << name << " CRTC " << i;
        }
        for (uint32_t i = 0; i < 0x14; ++i) EXPECT_EQ(phys_readb(p + 35 + i), a.attr[i]) << name << " attr " << i;
        for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(phys_readb(p + 55 + i), a.gfx[i]) << name << " gfx " << i;
    }
    // These indexes have no mode in the list above and have to stay blank.
    for (uint32_t zero : {8u, 9u, 10u, 11u, 12u, 15u, 16u})
        for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(phys_readb(table + zero * 64 + i), 0) << "entry " << zero;
    // Entry 3 is the 200-line variant, up to the end of its CRTC registers: 80 columns, 18h for 25
    // rows, height 8, page length 1000h. It therefore differs from the 400-line mode 03h of
    // StandardRegisterValues, for example with C7h and not 4Fh in register 09h.
    const std::vector<uint8_t> head = {0x50, 0x18, 0x08, 0x00, 0x10, 0x01, 0x03, 0x00, 0x03, 0x63,
                                       0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0xC7,
                                       0x06, 0x07, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28,
                                       0x1F, 0x96, 0xB9, 0xA3, 0xFF};
    for (uint32_t i = 0; i < head.size(); ++i) EXPECT_EQ(phys_readb(table + 3 * 64 + i), head[i]) << "byte " << i;
}

// Entries 3 and 22 are both held against the same mode 03h call, so on this adapter both have to
// match it. Sequencer and attribute registers are not compared here.
TEST(Int10Ega, ParameterTableEntriesEqualTheModeSet) {
    SetUpVideoBios(MACHINE_EGA);
    const PhysPt table = Real2Phys(int10.videoParameterTable);
    struct Entry {
        uint32_t index;
        uint16_t mode;
    } entries[] = {{0, 0}, {3, 3}, {4, 4}, {6, 6}, {7, 7}, {13, 0x0D}, {14, 0x0E}, {17, 0x0F}, {18, 0x10}, {22, 3}};
    for (const Entry &e : entries) {
        Int10(e.mode);
        const PhysPt p = table + e.index * 64;
        const RecordingAdapter &a = Adapter();
        for (uint32_t i = 0; i < 0x19; ++i) {
            if (i >= 0x0C && i <= 0x0F) continue;
            EXPECT_EQ(phys_readb(p + 10 + i), a.crtc[i]) << "entry " << e.index << " CRTC " << i;
        }
        EXPECT_EQ(phys_readb(p + 9), a.misc) << "entry " << e.index;
        for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(phys_readb(p + 55 + i), a.gfx[i]) << "entry " << e.index;
    }
    // 23 entries: the secondary pointers are VGA's, so the save pointer table follows directly.
    EXPECT_EQ(RealOff(int10.videoSavePointers), RealOff(int10.videoParameterTable) + 23 * 64);
    TearDownVideoBios();
}

TEST_F(Int10Vga, ModeVariantsAndMemoryKeeping) {
    // Mode 83h keeps video memory and reports bit 7 through AH=0Fh.
    phys_writew(0xB8000, 0x1741);
    // Bit 7 of AL asks to keep video memory. The data area stores the mode without it, and AH=0Fh
    // puts it back into the number it returns.
    Int10(0x0083);
    EXPECT_EQ(phys_readw(0xB8000), 0x1741);
    EXPECT_EQ(Bda(0x49), 0x03);
    BiosRegs out = Int10(0x0F00);
    EXPECT_EQ(out.al(), 0x83);
    EXPECT_EQ(out.ah(), 80);
    Int10(0x0003);
    // Without the bit the screen is cleared to blanks, 20h, with attribute 07h.
    EXPECT_EQ(phys_readw(0xB8000), 0x0720);

    struct Case {
        uint8_t scanlines;  // AH=12h BL=30h AL
        uint16_t mode;
        uint32_t height, cell;
        // Bits 7 and 6 are the sync polarities, which tell the monitor the line count: 10b for 350
        // lines (A3h, A6h), 01b for 400 (67h, 66h). 200 lines are scanned twice and so count as
        // 400, as in 63h. Bit 0 is clear in the monochrome values.
        uint8_t misc;
    } cases[] = {
        {1, 0x03, 350, 14, 0xA3}, {2, 0x03, 400, 16, 0x67}, {0, 0x03, 200, 8, 0x63},
        {1, 0x07, 350, 14, 0xA6}, {2, 0x07, 400, 16, 0x66}, {0, 0x01, 200, 8, 0x63},
    };
    for (const Case &c : cases) {
        BiosRegs sel = Int10(0x1200 | c.scanlines, 0x0030);
        // AL=12h says that the selection was taken. It takes effect only with the next mode set,
        // so the mode call has to follow.
        EXPECT_EQ(sel.al(), 0x12);
        Int10(c.mode);
        EXPECT_EQ(CurMode->screenHeight, c.height) << "lines " << int(c.scanlines) << " mode " << c.mode;
        EXPECT_EQ(BdaW(0x85), c.cell) << "lines " << int(c.scanlines) << " mode " << c.mode;
        EXPECT_EQ(Adapter().misc, c.misc) << "lines " << int(c.scanlines) << " mode " << c.mode;
    }
}

TEST(Int10Machines, ModeRefusalsAndVesaFlags) {
    struct Case {
        const char *name;
        MachineKind kind;
        SvgaChipKind chip;
        bool nolfb, oldvbe;
        uint16_t ax, bx;   // the call
        uint8_t mode_after;  // 0040:0049h afterwards (mode 3 before)
        // The same value as ax means that nothing answered the call, as for AX=4F02h without the
        // S3.
        uint16_t ax_after;   // for VESA calls
    } cases[] = {
        {"CGA refuses 07h", MACHINE_CGA, SVGA_CHIP_NONE, false, false, 0x0007, 0, 0x03, 0x0007},
        {"Tandy sets 00h for 07h", MACHINE_TANDY, SVGA_CHIP_NONE, false, false, 0x0007, 0, 0x00, 0x0007},
        {"linear 101h refused without LFB", MACHINE_VGA, SVGA_CHIP_S3_TRIO64, true, false, 0x4F02, 0x4101, 0x03,
         0x014F},
        {"101h without the linear bit", MACHINE_VGA, SVGA_CHIP_S3_TRIO64, true, false, 0x4F02, 0x0101, 0x69, 0x004F},
        {"150h hidden by VBE 1.2", MACHINE_VGA, SVGA_CHIP_S3_TRIO64, false, true, 0x4F02, 0x0150, 0x03, 0x014F},
        {"11Fh and below under VBE 1.2", MACHINE_VGA, SVGA_CHIP_S3_TRIO64, false, true, 0x4F02, 0x0118, 0x80,
         0x004F},
        {"105h stored as 6Dh", MACHINE_VGA, SVGA_CHIP_S3_TRIO64, false, false, 0x4F02, 0x0105, 0x6D, 0x004F},
        {"4112h refused without LFB", MACHINE_VGA, SVGA_CHIP_S3_TRIO64, true, false, 0x4F02, 0x4112, 0x03,
         0x014F},
        {"no VESA without the S3", MACHINE_VGA, SVGA_CHIP_NONE, false, false, 0x4F02, 0x0101, 0x03, 0x4F02},
    };
    for (const Case &c : cases) {
        SetUpVideoBios(c.kind, c.chip, c.nolfb, c.oldvbe);
        // Kept as a pointer to the table row. Comparing it afterwards is stricter than the mode
        // byte, since mode 03h has several variants.
        const VideoModeEntry *before = CurMode;
        BiosRegs out = Int10(c.ax, c.bx);
        EXPECT_EQ(Bda(0x49), c.mode_after) << c.name;
        EXPECT_EQ(out.ax, c.ax_after) << c.name;
        // In this table a final mode 03h means a refused call, which must not have moved CurMode
        // on its way to the error.
        if (c.mode_after == 0x03 && c.kind != MACHINE_TANDY) {
            EXPECT_EQ(CurMode, before) << c.name;
        }
        TearDownVideoBios();
    }
}

TEST_F(Int10S3, CurModeFollowsTheDataAreaAndVesaModes) {
    Int10(0x4F02, 0x0105);
    // The data area now holds 6Dh. Matching CurMode against it has to allow for the 68h that was
    // added, or the VESA mode would be lost.
    INT10_SetCurMode();
    EXPECT_EQ(CurMode->mode, 0x105u);
    // A program that writes the mode byte itself is followed.
    phys_writeb(0x449, 0x13);
    // Only queries the state, and still the handler has to bring CurMode in line with the changed
    // byte.
    Int10(0x0F00);
    EXPECT_EQ(CurMode->mode, 0x13u);
    EXPECT_EQ(VideoModeMemSize(0x13), 0u);
    // 640 x 480 x 4 bytes. Text modes count two bytes a cell, and a mode that is not in the table
    // gives 0.
    EXPECT_EQ(VideoModeMemSize(0x112), 1228800u);
    EXPECT_EQ(VideoModeMemSize(0x0003), 80u * 25 * 2);
    EXPECT_EQ(VideoModeMemSize(0x0777), 0u);
}

// The 6845 machines: registers from the row, the data area and the CGA mirrors.
TEST(Int10Machines, OlderAdaptersModeSet) {
    struct Case {
        const char *name;
        MachineKind kind;
        uint16_t mode;
        uint8_t mode_byte, columns;
        uint16_t page_length, crtc_port;
        uint8_t mode_ctl, color;
        // Register 6 counts displayed rows and register 9 the lines of a row less one, so their
        // product is the picture height: 100 x 2 on the CGA and 50 x 4 on the Tandy make 200, 25 x
        // 14 on the Hercules 350.
        uint8_t r0, r1, r4, r6, r7, r9;
    } cases[] = {
        {"CGA 80x25 text", MACHINE_CGA, 0x03, 0x03, 80, 0x1000, 0x3D4, 0x29, 0x30, 113, 80, 31, 25, 27, 7},
        {"CGA 320x200", MACHINE_CGA, 0x04, 0x04, 40, 0x4000, 0x3D4, 0x2A, 0x30, 56, 40, 127, 100, 112, 1},
        {"CGA 640x200", MACHINE_CGA, 0x06, 0x06, 80, 0x4000, 0x3D4, 0x1E, 0x3F, 56, 40, 127, 100, 112, 1},
        {"Tandy 320x200x16", MACHINE_TANDY, 0x09, 0x09, 40, 0x2000, 0x3D4, 0x2B, 0x30, 113, 80, 63, 50, 55, 3},
        {"Tandy 640x200x4", MACHINE_TANDY, 0x0A, 0x0A, 80, 0x2000, 0x3D4, 0x3B, 0x3F, 113, 80, 63, 50, 55, 3},
        {"Hercules text", MACHINE_HERCULES, 0x07, 0x07, 80, 0x1000, 0x3B4, 0x29, 0x00, 97, 80, 25, 25, 24, 13},
    };
    for (const Case &c : cases) {
        SetUpVideoBios(c.kind);
        // Cleared first, so the colour byte checked below can only come from this mode set.
        phys_writeb(0x466, 0);
        Int10(c.mode);
        EXPECT_EQ(Bda(0x49), c.mode_byte) << c.name;
        EXPECT_EQ(BdaW(0x4A), c.columns) << c.name;
        EXPECT_EQ(BdaW(0x4C), c.page_length) << c.name;
        EXPECT_EQ(BdaW(0x63), c.crtc_port) << c.name;
        EXPECT_EQ(Bda(0x65), c.mode_ctl) << c.name;
        // The Hercules row's colour is only a filler and is not checked.
        if (c.kind != MACHINE_HERCULES) {
            EXPECT_EQ(Bda(0x66), c.color) << c.name;
        }
        const RecordingAdapter &a = Adapter();
        EXPECT_EQ(a.crtc[0], c.r0) << c.name;
        EXPECT_EQ(a.crtc[1], c.r1) << c.name;
        // Horizontal sync starts one character behind the displayed ones in all of these modes.
        EXPECT_EQ(a.crtc[2], c.r1 + 1) << c.name;
        EXPECT_EQ(a.crtc[4], c.r4) << c.name;
        EXPECT_EQ(a.crtc[6], c.r6) << c.name;
        EXPECT_EQ(a.crtc[7], c.r7) << c.name;
        EXPECT_EQ(a.crtc[9], c.r9) << c.name;
        TearDownVideoBios();
    }
}

TEST(Int10Ega, EveryModeOfTheTableSets) {
    SetUpVideoBios(MACHINE_EGA);
    struct Case {
        uint16_t mode;
        // Rows times height give the displayed lines: 25 x 14 = 350, 25 x 8 = 200. The width hde
        // is in characters, so it equals the columns.
        uint32_t columns, rows, height, hde, vde;
        uint16_t crtc;
    } cases[] = {
        {0x00, 40, 25, 14, 40, 350, 0x3D4}, {0x03, 80, 25, 14, 80, 350, 0x3D4}, {0x04, 40, 25, 8, 40, 200, 0x3D4},
        {0x06, 80, 25, 8, 80, 200, 0x3D4},  {0x07, 80, 25, 14, 80, 350, 0x3B4}, {0x0D, 40, 25, 8, 40, 200, 0x3D4},
        {0x0E, 80, 25, 8, 80, 200, 0x3D4},  {0x0F, 80, 25, 14, 80, 350, 0x3B4}, {0x10, 80, 25, 14, 80, 350, 0x3D4},
    };
    for (const Case &c : cases) {
        Int10(c.mode);
        EXPECT_EQ(Bda(0x49), c.mode);
        EXPECT_EQ(BdaW(0x4A), c.columns) << "mode " << c.mode;
        EXPECT_EQ(Bda(0x84), c.rows - 1) << "mode " << c.mode;
        EXPECT_EQ(BdaW(0x85), c.height) << "mode " << c.mode;
        EXPECT_EQ(BdaW(0x63), c.crtc) << "mode " << c.mode;
        EXPECT_EQ(Bda(0x8A), 0) << "mode " << c.mode << ": the display combination index is VGA's";
        Geometry g = CrtcGeometry();
        EXPECT_EQ(g.hde, c.hde) << "mode " << c.mode;
        EXPECT_EQ(g.vde, c.vde) << "mode " << c.mode;
    }
    EXPECT_EQ(Int10(0x0013).ax, 0x0013) << "no mode 13h on the EGA";
    // 10h is the mode of the last case above and has to survive the refused call. A case added
    // behind it changes the value expected here.
    EXPECT_EQ(Bda(0x49), 0x10);
    TearDownVideoBios();
}
