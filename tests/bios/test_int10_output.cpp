// Text and pixel output through INT 10h: teletype, scrolling, cursor, pages, characters, strings
// and pixels, checked in video memory, the data area and the CRTC.
#include <gtest/gtest.h>

#include <string>

#include "hardware/pic.h"
#include "test_int10_rig.h"

using namespace int10test;

namespace {

struct Int10Text : ::testing::Test {
    void SetUp() override { SetUpVideoBios(MACHINE_VGA); }
    void TearDown() override { TearDownVideoBios(); }
};

uint16_t Cell(uint32_t row, uint32_t col, uint32_t page = 0) {
    return phys_readw(0xB8000 + page * 0x1000 + (row * 80 + col) * 2);
}
void PutCell(uint32_t row, uint32_t col, uint16_t v) { phys_writew(0xB8000 + (row * 80 + col) * 2, v); }
void Cursor(uint8_t row, uint8_t col, uint8_t page = 0) { Int10(0x0200, static_cast<uint16_t>(page << 8), 0, static_cast<uint16_t>(row << 8 | col)); }
void Teletype(const std::string &s, uint8_t color = 7) {
    for (char c : s) Int10(static_cast<uint16_t>(0x0E00 | static_cast<uint8_t>(c)), color);
}

}  // namespace

TEST_F(Int10Text, TeletypeMovesWrapsAndScrolls) {
    Teletype("AB\r\nC");
    EXPECT_EQ(Cell(0, 0) & 0xFF, 'A');
    EXPECT_EQ(Cell(0, 1) & 0xFF, 'B');
    EXPECT_EQ(Cell(1, 0) & 0xFF, 'C');
    EXPECT_EQ(Bda(0x50), 1);
    EXPECT_EQ(Bda(0x51), 1);
    // The hardware cursor follows the active page's cursor.
    EXPECT_EQ(Adapter().crtc[0x0E] << 8 | Adapter().crtc[0x0F], 81);

    Teletype("\r\b");
    EXPECT_EQ(Bda(0x50), 0) << "backspace in column 0 stays";

    Cursor(5, 79);
    Teletype("Z");
    EXPECT_EQ(Cell(5, 79) & 0xFF, 'Z');
    EXPECT_EQ(Bda(0x50), 0);
    EXPECT_EQ(Bda(0x51), 6) << "wrapped to the next row";

    // A line feed on the last row scrolls with the attribute under the cursor.
    PutCell(1, 0, 0x1E43);
    PutCell(24, 3, 0x4F20);
    Cursor(24, 3);
    Teletype("\n");
    EXPECT_EQ(Bda(0x51), 24);
    EXPECT_EQ(Bda(0x50), 3);
    EXPECT_EQ(Cell(0, 0), 0x1E43) << "row 1 moved up";
    EXPECT_EQ(Cell(24, 0), 0x4F20);
    EXPECT_EQ(Cell(24, 79), 0x4F20);
}

TEST_F(Int10Text, ScrollUpDownWithAttribute) {
    struct Case {
        const char *name;
        uint16_t ax, bx, cx, dx;  // AH 06h up / 07h down, BH attribute, CX top-left, DX bottom-right
        uint32_t row, col;
        uint16_t expect;
    } cases[] = {
        {"up 2: row 2 moves to 0", 0x0602, 0x1F00, 0x0000, 0x0A0A, 0, 0, 0x0700 | 'c'},
        {"up 2: vacated rows take the attribute", 0x0602, 0x1F00, 0x0000, 0x0A0A, 10, 5, 0x1F20},
        {"up 2: outside the window untouched", 0x0602, 0x1F00, 0x0000, 0x0A0A, 0, 11, 0x0700 | 'a'},
        {"down 1: row 3 moves to 4", 0x0701, 0x2E00, 0x0300, 0x0605, 4, 0, 0x0700 | 'd'},
        {"down 1: top row cleared", 0x0701, 0x2E00, 0x0300, 0x0605, 3, 5, 0x2E20},
        {"clear: right beyond the last column clipped", 0x0600, 0x4400, 0x1400, 0x15FF, 21, 79, 0x4420},
        {"clear: below the window untouched", 0x0600, 0x4400, 0x1400, 0x15FF, 22, 79, 0x0700 | 'w'},
        {"more lines than the window clears it", 0x0650, 0x5500, 0x1700, 0x1801, 24, 1, 0x5520},
        {"top below bottom does nothing", 0x0600, 0x6600, 0x1800, 0x1700, 24, 2, 0x0700 | 'y'},
    };
    for (const Case &c : cases) {
        for (uint32_t r = 0; r < 25; ++r)
            for (uint32_t col = 0; col < 80; ++col) PutCell(r, col, static_cast<uint16_t>(0x0700 | ('a' + r)));
        BiosRegs in;
        in.ax = c.ax, in.bx = c.bx, in.cx = c.cx, in.dx = c.dx;
        Int10(in);
        EXPECT_EQ(Cell(c.row, c.col), c.expect) << c.name;
    }
}

TEST_F(Int10Text, CursorShapeAndPages) {
    struct Shape {
        uint8_t first, last, crtc_a, crtc_b;
    } shapes[] = {{6, 7, 0x0D, 0x0E}, {0x20, 0, 0x1E, 0}, {0, 7, 0, 15}, {1, 2, 1, 2}, {6, 3, 3, 15}};
    for (const Shape &s : shapes) {
        Int10(0x0100, 0, static_cast<uint16_t>(s.first << 8 | s.last));
        EXPECT_EQ(Adapter().crtc[0x0A], s.crtc_a) << int(s.first) << "/" << int(s.last);
        EXPECT_EQ(Adapter().crtc[0x0B], s.crtc_b) << int(s.first) << "/" << int(s.last);
        EXPECT_EQ(BdaW(0x60), s.last | s.first << 8);
    }
    // Page 2: start address is half the byte offset in text modes; its own cursor is shown.
    Cursor(3, 4, 2);
    Int10(0x0502);
    EXPECT_EQ(Bda(0x62), 2);
    EXPECT_EQ(BdaW(0x4E), 0x2000);
    EXPECT_EQ(Adapter().crtc[0x0C] << 8 | Adapter().crtc[0x0D], 0x1000);
    EXPECT_EQ(Adapter().crtc[0x0E] << 8 | Adapter().crtc[0x0F], 0x1000 + 3 * 80 + 4);
    BiosRegs out = Int10(0x0300, 0x0200);
    EXPECT_EQ(out.dx, 0x0304);
    Teletype("P");
    EXPECT_EQ(Cell(3, 4, 2) & 0xFF, 'P');
}

TEST_F(Int10Text, WriteAndReadCharacters) {
    Cursor(7, 79);
    Int10(0x0941, 0x001E, 3);
    EXPECT_EQ(Cell(7, 79), 0x1E41);
    EXPECT_EQ(Cell(8, 0), 0x1E41);
    EXPECT_EQ(Cell(8, 1), 0x1E41);
    EXPECT_EQ(Cell(8, 2), 0x0720);
    EXPECT_EQ(Bda(0x50), 79) << "the cursor stays";
    Int10(0x0A42, 0x0055, 1);
    EXPECT_EQ(Cell(7, 79), 0x1E42) << "AH=0Ah keeps the attribute";
    BiosRegs out = Int10(0x0800);
    EXPECT_EQ(out.ax, 0x1E42);

    // AH=13h: a string of character/attribute pairs, cursor moved.
    const uint8_t text[] = {'h', 0x21, 'i', 0x32};
    for (uint32_t i = 0; i < sizeof(text); ++i) phys_writeb(Buf(0x10) + i, text[i]);
    BiosRegs in;
    in.ax = 0x1303, in.bx = 0x0000, in.cx = 2, in.dx = 0x0A05, in.es = kBufSeg, in.bp = 0x10;
    Int10(in);
    EXPECT_EQ(Cell(10, 5), 0x2168);
    EXPECT_EQ(Cell(10, 6), 0x3269);
    EXPECT_EQ(Bda(0x50), 7);
    // Without bit 0 the cursor returns.
    in.ax = 0x1300, in.bx = 0x0047, in.dx = 0x0B00;
    Int10(in);
    EXPECT_EQ(Cell(11, 0), 0x4768);
    EXPECT_EQ(Bda(0x50), 7);
    EXPECT_EQ(Bda(0x51), 10);
}

TEST_F(Int10Text, BellWaitsAThirdOfASecond) {
    const double before = PIC_EmulatedTime();
    Int10(0x0E07);
    EXPECT_GE(PIC_EmulatedTime() - before, 333.0);
    EXPECT_EQ(IO_ReadB(0x61) & 3, 0) << "speaker off again";
    EXPECT_EQ(Bda(0x50), 0);
}

TEST_F(Int10Text, GraphicsCharactersAndPixels) {
    // Mode 13h: AH=09h with BH as background colour; AH=08h finds the glyph again.
    Int10(0x0013);
    Cursor(1, 2);
    Int10(0x0941, 0x040E, 1);
    uint32_t fg = 0, bg = 0;
    for (uint32_t y = 8; y < 16; ++y)
        for (uint32_t x = 16; x < 24; ++x) {
            uint8_t p = phys_readb(0xA0000 + y * 320 + x);
            if (p == 0x0E) fg++;
            else if (p == 0x04) bg++;
        }
    EXPECT_GT(fg, 0u);
    EXPECT_EQ(fg + bg, 64u);
    Int10(0x0941, 0x000E, 1);  // background 0: the glyph alone, which AH=08h recognises
    EXPECT_EQ(Int10(0x0800).al(), 'A');
    Int10(0x0C2A, 0, 100, 50);
    EXPECT_EQ(phys_readb(0xA0000 + 50 * 320 + 100), 0x2A);
    EXPECT_EQ(Int10(0x0D00, 0, 100, 50).al(), 0x2A);

    // Mode 04h: colour 81h flips the pixel's low bit; odd lines in the second bank.
    Int10(0x0004);
    Int10(0x0C02, 0, 5, 3);
    EXPECT_EQ(phys_readb(0xB8000 + 0x2000 + 80 + 1), 0x02 << 4);
    Int10(0x0C81, 0, 5, 3);
    EXPECT_EQ(Int10(0x0D00, 0, 5, 3).al(), 3);
    Int10(0x0C81, 0, 5, 3);
    EXPECT_EQ(Int10(0x0D00, 0, 5, 3).al(), 2);

    // Mode 06h: one bit a pixel.
    Int10(0x0006);
    Int10(0x0C01, 0, 9, 0);
    EXPECT_EQ(phys_readb(0xB8000 + 1), 0x40);
    EXPECT_EQ(Int10(0x0D00, 0, 9, 0).al(), 1);
    Cursor(0, 3);
    Int10(0x0A58, 0x0001, 1);  // 'X' in colour 1
    EXPECT_EQ(Int10(0x0800).al(), 'X');
}
