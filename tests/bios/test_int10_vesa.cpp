// VESA BIOS extensions of the S3 machine: the records functions 00h and 01h write, windows, line
// length, display start, palette and the protected-mode interface.
#include <gtest/gtest.h>

#include <string>

#include "test_int10_rig.h"

using namespace int10test;

namespace {

// Sets the machine up as an S3 Trio64 before each TEST_F and takes it down afterwards. The last
// test stands outside this fixture because it needs other set-up arguments.
struct Int10Vesa : ::testing::Test {
    void SetUp() override { SetUpVideoBios(MACHINE_VGA, SVGA_CHIP_S3_TRIO64); }
    void TearDown() override { TearDownVideoBios(); }
};

// The far pointer is made linear once and then walked to the zero byte. The limit of 80 characters
// ends the walk if a record holds a bad pointer.
std::string GuestString(RealPt p) {
    std::string s;
    for (PhysPt a = Real2Phys(p); phys_readb(a) && s.size() < 80; ++a) s += static_cast<char>(phys_readb(a));
    return s;
}

// ES is always the test buffer's segment, so a test passes an offset in DI and reads the same
// bytes back through Buf with that offset.
BiosRegs VesaCall(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx, uint16_t di = 0) {
    BiosRegs in;
    in.ax = ax, in.bx = bx, in.cx = cx, in.dx = dx, in.es = kBufSeg, in.di = di;
    return Int10(in);
}

}  // namespace

// The request's signature, in either byte order, selects the 512-byte record, but only while the
// old-VBE flag is off. The other two cases get 256 bytes.
TEST_F(Int10Vesa, ControllerInformation) {
    struct Case {
        const char *name;
        uint32_t signature;
        bool oldvbe;
        uint16_t version;
        // Length of the record: byte cleared - 1 must be 0 and byte cleared must still hold the
        // filler.
        uint32_t cleared;
    } cases[] = {
        {"VBE2 request", 0x32454256u, false, 0x0200, 512},
        {"VBE2 reversed", 0x56424532u, false, 0x0200, 512},
        {"plain request", 0, false, 0x0200, 256},
        {"VBE2 under VESA 1.2", 0x32454256u, true, 0x0102, 256},
    };
    for (const Case &c : cases) {
        int10.vesaOldVbe = c.oldvbe;
        // The filler runs 32 bytes past the longer record, so an overrun shows. It has to come
        // before the signature, which is part of the request.
        for (uint32_t i = 0; i < 0x220; ++i) phys_writeb(Buf(0x1000) + i, 0xCC);
        phys_writed(Buf(0x1000), c.signature);
        BiosRegs out = VesaCall(0x4F00, 0, 0, 0, 0x1000);
        EXPECT_EQ(out.ax, 0x004F) << c.name;
        const PhysPt b = Buf(0x1000);
        EXPECT_EQ(phys_readd(b), 0x41534556u) << c.name;  // "VESA"
        EXPECT_EQ(phys_readw(b + 4), c.version) << c.name;
        EXPECT_EQ(phys_readw(b + 18), 64) << c.name << ": 4 MB in 64 KB units";
        EXPECT_EQ(phys_readb(b + c.cleared - 1), 0) << c.name;
        EXPECT_EQ(phys_readb(b + c.cleared), 0xCC) << c.name;
        EXPECT_EQ(GuestString(phys_readd(b + 6)), "S3 Incorporated. Trio64") << c.name;
        // The long record keeps its strings in the caller's own buffer, from offset 256. The first
        // takes 23 characters and a zero, 24 bytes, so the next starts at 256 + 24 = 280.
        if (c.cleared == 512) {
            EXPECT_EQ(phys_readd(b + 6), RealMake(kBufSeg, 0x1000 + 256)) << c.name;
            EXPECT_EQ(phys_readw(b + 20), 0x0200) << c.name;
            EXPECT_EQ(phys_readd(b + 22), RealMake(kBufSeg, 0x1000 + 280)) << c.name;
            EXPECT_EQ(GuestString(phys_readd(b + 22)), "Karvel Development Team") << c.name;
            EXPECT_EQ(GuestString(phys_readd(b + 26)), "Karvel - The DOS Emulator") << c.name;
            EXPECT_EQ(GuestString(phys_readd(b + 30)), "Karvel QEL-virezedo") << c.name;
        } else {
            // The short record has no room for strings, so its pointer leads to the BIOS's own
            // copy.
            EXPECT_EQ(phys_readd(b + 6), int10.vesaOemString) << c.name;
        }
        // The mode list: VESA numbers only, 120h and above hidden under VESA 1.2.
        PhysPt list = Real2Phys(phys_readd(b + 14));
        uint32_t n = 0;
        bool high = false;
        // FFFFh ends the list; the limit of 100 entries stops the walk if that end mark is
        // missing.
        for (; phys_readw(list + 2 * n) != 0xFFFF && n < 100; ++n) {
            EXPECT_GE(phys_readw(list + 2 * n), 0x100) << c.name;
            high |= phys_readw(list + 2 * n) >= 0x120;
        }
        // 106h, 107h, 109h-10Ch, 207h, 209h and 20Ah pass the output's 1024x768.
        EXPECT_EQ(n, 39u) << c.name << ": every VESA row the output can show, none refused without a chip hook";
        EXPECT_TRUE(high) << c.name << ": the list was built at start, before the flag changed";
    }
}

TEST_F(Int10Vesa, ModeInformation) {
    struct Case {
        // 4112h is 112h with bit 14, the linear frame buffer request, set. It must give the same
        // record as 112h.
        uint16_t mode;
        // Expected status: 1 makes AX 014Fh, and the zeros in the rest of such a row are not
        // compared.
        uint16_t ah;
        // Bytes per line follow from the layout: 640 pixels of 32 bits are 2560, 15-bit pixels
        // take two bytes each, and four planes of 800 pixels need 800 / 8 = 100.
        uint16_t attributes, bytes_per_line, width, height;
        // In the graphics rows, pages is one less than the images that fit in 4 MB when each is
        // rounded up to 64 KB. Mode 101h: 307200 bytes take 5 units, 64 / 5 = 12, so 11.
        uint8_t planes, bpp, model, pages, red_size, red_pos;
        uint16_t segment, granularity;
    } cases[] = {
        {0x112, 0, 0x9B, 2560, 640, 480, 1, 32, 6, 2, 8, 16, 0xA000, 64},
        {0x101, 0, 0x9B, 640, 640, 480, 1, 8, 4, 11, 0, 0, 0xA000, 64},
        {0x102, 0, 0x1B, 100, 800, 600, 4, 4, 3, 63, 0, 0, 0xA000, 64},
        {0x110, 0, 0x9B, 1280, 640, 480, 1, 15, 6, 5, 5, 10, 0xA000, 64},
        {0x111, 0, 0x9B, 1280, 640, 480, 1, 16, 6, 5, 5, 11, 0xA000, 64},
        {0x108, 0, 0x0F, 160, 80, 60, 4, 4, 0, 0, 0, 0, 0xB800, 32},
        {0x4112, 0, 0x9B, 2560, 640, 480, 1, 32, 6, 2, 8, 16, 0xA000, 64},
        {0x013, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0x119, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // With the filler in place, the zero expected in byte 255 can only come from the call.
        for (uint32_t i = 0; i < 256; ++i) phys_writeb(Buf(0x2000) + i, 0xCC);
        BiosRegs out = VesaCall(0x4F01, 0, c.mode, 0, 0x2000);
        EXPECT_EQ(out.ax, static_cast<uint16_t>(c.ah << 8 | 0x4F)) << "mode " << c.mode;
        if (c.ah) continue;
        const PhysPt b = Buf(0x2000);
        EXPECT_EQ(phys_readw(b + 0), c.attributes) << "mode " << c.mode;
        EXPECT_EQ(phys_readb(b + 2), 7) << "mode " << c.mode;
        EXPECT_EQ(phys_readw(b + 4), c.granularity) << "mode " << c.mode;
        EXPECT_EQ(phys_readw(b + 8), c.segment) << "mode " << c.mode;
        EXPECT_EQ(phys_readd(b + 12), int10.vesaSetWindow) << "mode " << c.mode;
        EXPECT_EQ(phys_readw(b + 16), c.bytes_per_line) << "mode " << c.mode;
        EXPECT_EQ(phys_readw(b + 18), c.width) << "mode " << c.mode;
        EXPECT_EQ(phys_readw(b + 20), c.height) << "mode " << c.mode;
        EXPECT_EQ(phys_readb(b + 24), c.planes) << "mode " << c.mode;
        EXPECT_EQ(phys_readb(b + 25), c.bpp) << "mode " << c.mode;
        EXPECT_EQ(phys_readb(b + 26), 1) << "mode " << c.mode;
        EXPECT_EQ(phys_readb(b + 27), c.model) << "mode " << c.mode;
        EXPECT_EQ(phys_readb(b + 29), c.pages) << "mode " << c.mode;
        EXPECT_EQ(phys_readb(b + 31), c.red_size) << "mode " << c.mode;
        EXPECT_EQ(phys_readb(b + 32), c.red_pos) << "mode " << c.mode;
        // Attribute bit 7 announces a linear frame buffer, so the address is filled in only for
        // modes that have it.
        EXPECT_EQ(phys_readd(b + 40), (c.attributes & 0x80) ? 0xC0000000u : 0u) << "mode " << c.mode;
        EXPECT_EQ(phys_readb(b + 255), 0) << "mode " << c.mode << ": the whole block written";
    }
}

// The steps share one machine, and later ones depend on the mode and line length set before them.
TEST_F(Int10Vesa, WindowLineLengthDisplayStartPalette) {
    // Mode 101h has one byte per pixel, so the line length in bytes (BX) and in pixels (CX) come
    // out equal below.
    EXPECT_EQ(Int10(0x4F02, 0x0101).ax, 0x004F);
    // Window: bank register CRTC 6Ah; positions past the memory and window B fail.
    EXPECT_EQ(VesaCall(0x4F05, 0x0000, 0, 0x0005).ax, 0x004F);
    EXPECT_EQ(Adapter().crtc[0x6A], 5);
    EXPECT_EQ(VesaCall(0x4F05, 0x0100, 0, 0).dx, 5);
    // 4 MB holds 64 windows of 64 KB, numbered 0 to 63, so 64 is the first position refused.
    EXPECT_EQ(VesaCall(0x4F05, 0x0000, 0, 64).ax, 0x014F);
    EXPECT_EQ(VesaCall(0x4F05, 0x0001, 0, 1).ax, 0x014F);
    EXPECT_EQ(VesaCall(0x4F05, 0x0200, 0, 1).ax, 0x014F);

    // Line length: 641 pixels is 81 units of 8.
    BiosRegs out = VesaCall(0x4F06, 0x0000, 641, 0);
    EXPECT_EQ(out.ax, 0x004F);
    EXPECT_EQ(out.bx, 648);
    EXPECT_EQ(out.cx, 648);
    // Whole lines that fit in video memory: 4194304 / 648 = 6472, the remainder dropped.
    EXPECT_EQ(out.dx, 4 * 1024 * 1024 / 648);
    out = VesaCall(0x4F06, 0x0001, 0, 0);
    EXPECT_EQ(out.cx, 648);
    EXPECT_EQ(VesaCall(0x4F06, 0x0000, 8192, 0).ax, 0x024F) << "1024 units is too wide";
    EXPECT_EQ(VesaCall(0x4F06, 0x0004, 0, 0).ax, 0xFF4F);
    out = VesaCall(0x4F06, 0x0003, 0, 0);
    // The largest line length is 1023 units of 8 pixels, which is why 8192 pixels, 1024 units, was
    // refused above.
    EXPECT_EQ(out.bx, 8 * 1023);

    // Display start round trip.
    VesaCall(0x4F06, 0x0000, 640, 0);
    // The line length is back at 640, so this start is pixel 30 * 640 + 17 = 19217. As 17 is no
    // multiple of 4 or 8, the round trip also covers the finest part of the position.
    EXPECT_EQ(VesaCall(0x4F07, 0x0000, 17, 30).ax, 0x004F);
    out = VesaCall(0x4F07, 0x0001, 0, 0);
    EXPECT_EQ(out.ax, 0x004F);
    EXPECT_EQ(out.cx, 17);
    EXPECT_EQ(out.dx, 30);
    EXPECT_EQ(out.bx >> 8, 0);
    EXPECT_EQ(VesaCall(0x4F07, 0x0002, 0, 0).ax, 0x014F);

    // Palette: four-byte entries blue, green, red, reserved.
    const uint8_t pal[] = {0x01, 0x02, 0x03, 0x00, 0x11, 0x12, 0x13, 0x00};
    for (uint32_t i = 0; i < sizeof(pal); ++i) phys_writeb(Buf(0x500) + i, pal[i]);
    EXPECT_EQ(VesaCall(0x4F09, 0x0000, 2, 0x10, 0x500).ax, 0x004F);
    // The DAC array is ordered red, green, blue, the reverse of the guest's entries: byte 2 of the
    // first entry lands in component 0.
    EXPECT_EQ(Adapter().dac[0x10][0], 0x03);
    EXPECT_EQ(Adapter().dac[0x11][2], 0x11);
    for (uint32_t i = 0; i < 8; ++i) phys_writeb(Buf(0x600) + i, 0xEE);
    EXPECT_EQ(VesaCall(0x4F09, 0x0001, 2, 0x10, 0x600).ax, 0x004F);
    EXPECT_EQ(phys_readb(Buf(0x600)), 0x01);
    EXPECT_EQ(phys_readb(Buf(0x602)), 0x03);
    EXPECT_EQ(phys_readb(Buf(0x603)), 0xEE) << "the fourth byte is left";
    // Registers 250 to 259 would run past the last one, 255. The next call starts beyond it, and
    // the third asks for an unknown subfunction.
    EXPECT_EQ(VesaCall(0x4F09, 0x0000, 10, 250, 0x500).ax, 0x014F);
    EXPECT_EQ(VesaCall(0x4F09, 0x0000, 1, 0x100, 0x500).ax, 0x014F);
    EXPECT_EQ(VesaCall(0x4F09, 0x0002, 1, 0, 0x500).ax, 0x014F);
    EXPECT_EQ(Int10(0x4F08).ax, 0x4F00) << "DAC width not supported";
}

TEST_F(Int10Vesa, ProtectedModeInterfaceAndRealWindowEntry) {
    BiosRegs out = VesaCall(0x4F0A, 0x0000, 0, 0);
    EXPECT_EQ(out.ax, 0x004F);
    EXPECT_EQ(out.es, RealSeg(int10.pmInterface));
    EXPECT_EQ(out.di, RealOff(int10.pmInterface));
    EXPECT_EQ(out.cx, int10.pmInterfaceSize);
    const PhysPt table = Real2Phys(int10.pmInterface);
    // The table is four words long, so the window routine starts right behind it at offset 8.
    EXPECT_EQ(phys_readw(table), 8);
    EXPECT_EQ(phys_readw(table + 2), int10.pmStartOffset);
    EXPECT_EQ(phys_readw(table + 4), int10.pmPaletteOffset);
    EXPECT_EQ(phys_readw(table + 6), 0);
    out = VesaCall(0x4F0A, 0x0001, 0, 0);
    EXPECT_EQ(out.di, RealOff(int10.pmInterface) + 8);
    // Subfunction 1 returns the window routine alone, which ends where the display start routine
    // begins.
    EXPECT_EQ(out.cx, int10.pmStartOffset - 8);
    EXPECT_EQ(VesaCall(0x4F0A, 0x0004, 0, 0).ax, 0x014F);
    // The far-call window entry of the mode information.
    EXPECT_EQ(phys_readb(Real2Phys(int10.vesaSetWindow)), 0xFE);
}

// Here the old-VBE flag is given at set-up, so it also governs which modes exist: 150h is refused.
// Setting the flag later, as the controller test does, leaves the mode list as built.
TEST(Int10VesaOld, VbeOneTwoHidesTheInterface) {
    SetUpVideoBios(MACHINE_VGA, SVGA_CHIP_S3_TRIO64, false, true);
    EXPECT_EQ(Int10(0x4F0A).ax, 0x014F);
    EXPECT_EQ(Int10(0x4F01, 0, 0x150).ax, 0x014F);
    TearDownVideoBios();
}
