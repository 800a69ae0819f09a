// Guest programs that set up the adapter by port, without a BIOS, and the frames that reach the
// frontend, checked pixel by pixel against what the test computes from video memory, the font
// and the DAC; and the geometry, rate and aspect the frontend is given.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "hardware/inout.h"
#include "support/event_clock.h"
#include "vga_machine.h"

using namespace vgatest;

namespace {

constexpr PhysPt kFontBuffer = 0x30000;
constexpr PhysPt kCellBuffer = 0x40000;
constexpr PhysPt kPixelBuffer = 0x20000;
constexpr PhysPt kReadResults = 0x50000;


class VgaGuest : public VgaMachine {};

TEST_F(VgaGuest, TextModeFromPortsAndAFontLoadedIntoPlaneTwo) {
    // A plain VGA draws 9-dot cells in RGB565; with an SVGA chip the cells are 8 dots of 8-bit
    // palette indices.
    struct Case {
        const char* name;
        SvgaChipKind chip;
        uint8_t cursor_start;  // CRTC 0Ah: 20h cursor off
    } cases[] = {
        {"cursor off", SVGA_CHIP_NONE, 0x20},
        {"cursor on lines 13-14", SVGA_CHIP_NONE, 0x0D},
        {"SVGA chip, cursor on", SVGA_CHIP_S3_TRIO64, 0x0D},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        VGA_Memory_ShutDown(nullptr);
        svgaCard = c.chip;
        vga = VGA_State{};
        VGA_Init(nullptr);
        const std::vector<uint8_t> font = TestFont();
        std::vector<uint8_t> cells(4000);
        std::mt19937 rng(7);
        for (auto& b : cells) b = static_cast<uint8_t>(rng());
        const uint8_t first_cells[] = {'A', 0x1E, 0xB3, 0x1E, 0x01, 0x1E, 0xE1, 0x1E, 0x00, 0x1E};
        std::memcpy(cells.data(), first_cells, sizeof(first_cells));
        guesttest::Poke(kFontBuffer, font);
        guesttest::Poke(kCellBuffer, cells);
        RunGuest("vga_text", c.cursor_start);
        const bool cursor_on = c.cursor_start == 0x0D;
        if (cursor_on) {
            // Into the first frame of a blink phase that shows the cursor, and to its end.
            while (!(vga.draw.cursor.frame_count & 0x10)) RunTime(1.0);
            RunTime(15.0);
        }

        const bool plain = c.chip == SVGA_CHIP_NONE;
        const uint32_t dots = plain ? 9 : 8;
        EXPECT_EQ(vga.mode, VGAMODE_TEXT) << c.name;
        ASSERT_EQ(RQVTGFXwidth, 80 * dots) << c.name;
        ASSERT_EQ(RQVTGFXheight, 400u) << c.name;
        EXPECT_NEAR(render.src.fps, 70.086, 0.001) << c.name;
        EXPECT_NEAR(vga.draw.aspect, plain ? 1.35 : 1.2, 1e-9) << c.name;
        EXPECT_NEAR(render.src.ratio, plain ? 1.35 : 1.2, 1e-3) << c.name;

        // The same screen as text, code page 437 in UTF-8.
        std::string text;
        ASSERT_TRUE(VGA_TextScreenUTF8(text)) << c.name;
        EXPECT_EQ(text.substr(0, 10), "A\u2502\u263A\u00DF ") << c.name;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25) << c.name;

        static const uint8_t kPalette[16] = {0, 1, 2, 3, 4, 5, 0x14, 7, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
        const bool cursor_shown = cursor_on && (vga.draw.cursor.frame_count & 0x10);
        EXPECT_EQ(cursor_shown, cursor_on) << c.name;
        const uint32_t cursor_cell = 0x53;
        uint32_t mismatches = 0;
        for (uint32_t y = 0; y < 400 && mismatches < 5; y++) {
            const uint32_t row = y / 16, l = y % 16;
            for (uint32_t x = 0; x < 80 * dots && mismatches < 5; x++) {
                const uint32_t col = x / dots, px = x % dots, cell = row * 80 + col;
                const uint8_t ch = cells[cell * 2], a = cells[cell * 2 + 1];
                const uint8_t f = FontByte(ch, l);
                bool on = px < 8 ? (f & (0x80 >> px)) != 0 : (ch >= 0xC0 && ch <= 0xDF && (f & 1));
                uint32_t index = on ? (a & 15) : (a >> 4);
                if (cursor_shown && cell == cursor_cell && l >= 13 && l <= 14 && px < 8) index = a & 15;
                uint8_t r, g, b;
                Ramp(kPalette[index], r, g, b);
                const uint32_t want = plain ? Rgb565Pixel(r, g, b) : Palette8Pixel(r, g, b);
                ExpectFramePixel(x, y, want, mismatches, c.name);
            }
        }
    }
}

// A text screen already drawn follows a palette change, an underline line and both blink
// phases: the cell colours the adapter keeps between frames are renewed with them.
TEST_F(VgaGuest, TextColoursFollowThePaletteUnderlineAndBlink) {
    const std::vector<uint8_t> font = TestFont();
    std::vector<uint8_t> cells(4000);
    std::mt19937 rng(11);
    for (auto& b : cells) b = static_cast<uint8_t>(rng());
    guesttest::Poke(kFontBuffer, font);
    guesttest::Poke(kCellBuffer, cells);
    RunGuest("vga_text", 0x20);
    RunTime(30.0);

    static const uint8_t kPalette[16] = {0, 1, 2, 3, 4, 5, 0x14, 7, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
    uint8_t dac[64][3];
    for (uint32_t e = 0; e < 64; e++) Ramp(e, dac[e][0], dac[e][1], dac[e][2]);
    auto check = [&](const char* label, bool blink, uint32_t underline) {
        const bool phase = vga.draw.blink_phase;
        uint32_t mismatches = 0;
        for (uint32_t y = 0; y < 400 && mismatches < 5; y++) {
            const uint32_t l = y % 16;
            for (uint32_t x = 0; x < 720 && mismatches < 5; x++) {
                const uint32_t cell = (y / 16) * 80 + x / 9, px = x % 9;
                const uint8_t ch = cells[cell * 2], a = cells[cell * 2 + 1], f = FontByte(ch, l);
                const bool on = px < 8 ? (f & (0x80 >> px)) != 0 : (ch >= 0xC0 && ch <= 0xDF && (f & 1));
                uint32_t fg = a & 15, bg = blink ? (a >> 4) & 7 : a >> 4;
                if ((a & 0x80) && !phase) fg = bg;
                if (l == underline && (a & 0x77) == 0x01) bg = fg;
                const uint8_t* rgb = dac[kPalette[on ? fg : bg]];
                ExpectFramePixel(x, y, Rgb565Pixel(rgb[0], rgb[1], rgb[2]), mismatches, label);
            }
        }
    };
    check("as set", false, 0x1F);

    const uint8_t kNew[][4] = {{1, 63, 0, 0}, {0x3F, 0, 20, 63}, {0, 7, 9, 11}};
    for (const auto& e : kNew) {
        IO_WriteB(0x3C8, e[0]);
        for (int k = 1; k < 4; k++) IO_WriteB(0x3C9, e[k]);
        std::memcpy(dac[e[0]], e + 1, 3);
    }
    RunTime(30.0);
    check("palette changed", false, 0x1F);

    IO_WriteB(0x3D4, 0x14);
    IO_WriteB(0x3D5, 0x0D);
    RunTime(30.0);
    check("underline on line 13", false, 13);

    // Attribute mode control with blinking on.
    IO_ReadB(0x3DA);
    IO_WriteB(0x3C0, 0x30);
    IO_WriteB(0x3C0, 0x0C);
    ASSERT_EQ(vga.draw.blink_enabled, 1u);
    for (bool shown : {false, true}) {
        // Into the phase, and a frame drawn in it.
        while (vga.draw.blink_phase != shown) RunTime(1.0);
        RunTime(30.0);
        check(shown ? "blink, shown" : "blink, hidden", true, 13);
    }
}

TEST_F(VgaGuest, Chain4ModeShowsThePixelsAsWritten) {
    // A plain VGA draws each of the 200 rows twice in RGB565, one line per event, and the
    // renderer doubles the width; with an SVGA chip the adapter draws 8-bit lines in four parts
    // and the renderer doubles both ways.
    struct Case {
        const char* name;
        SvgaChipKind chip;
        bool interleaved;  // the video BIOS's chain-4 layout
        uint32_t out_width, out_height;
    } cases[] = {
        {"linear chain-4", SVGA_CHIP_NONE, false, 640, 400},
        {"interleaved chain-4", SVGA_CHIP_NONE, true, 640, 400},
        {"interleaved chain-4, SVGA chip", SVGA_CHIP_S3_TRIO64, true, 320, 200},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        VGA_Memory_ShutDown(nullptr);
        svgaCard = c.chip;
        vga = VGA_State{};
        VGA_Init(nullptr);
        vga.derived.chain4_interleaved = c.interleaved;
        std::vector<uint8_t> pixels(64000);
        for (uint32_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<uint8_t>((i * 7) ^ (i / 320));
        guesttest::Poke(kPixelBuffer, pixels);
        RunGuest("vga_chain4");

        EXPECT_EQ(vga.mode, VGAMODE_VGA) << c.name;
        std::string text = "stale";
        EXPECT_FALSE(VGA_TextScreenUTF8(text)) << c.name << ": graphics have no text screen";
        EXPECT_TRUE(text.empty()) << c.name;
        ASSERT_EQ(RQVTGFXwidth, c.out_width) << c.name;
        ASSERT_EQ(RQVTGFXheight, c.out_height) << c.name;
        EXPECT_EQ(vga.draw.width, 320u) << c.name;
        EXPECT_TRUE(vga.draw.double_width) << c.name;
        EXPECT_NEAR(render.src.fps, 70.086, 0.001) << c.name;
        EXPECT_NEAR(vga.draw.aspect, 1.2, 1e-9) << c.name;
        const bool plain = c.chip == SVGA_CHIP_NONE;
        uint32_t mismatches = 0;
        for (uint32_t y = 0; y < c.out_height && mismatches < 5; y++) {
            for (uint32_t x = 0; x < c.out_width && mismatches < 5; x++) {
                const uint8_t index = plain ? pixels[(y / 2) * 320 + x / 2] : pixels[y * 320 + x];
                uint8_t r, g, b;
                Ramp(index, r, g, b);
                const uint32_t want = plain ? Rgb565Pixel(r, g, b) : Palette8Pixel(r, g, b);
                ExpectFramePixel(x, y, want, mismatches, c.name);
            }
        }
    }
}

TEST_F(VgaGuest, PresetRowScanBeyondTheRowWrapsAtTheNextLine) {
    std::vector<uint8_t> pixels(64000);
    for (uint32_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<uint8_t>(1 + i / 320);
    guesttest::Poke(kPixelBuffer, pixels);
    RunGuest("vga_chain4");
    // Preset row scan 20 in rows of 2 lines: the first row ends after its first line.
    IO_WriteB(0x3D4, 0x08);
    IO_WriteB(0x3D5, 0x14);
    RunTime(100.0);
    ASSERT_EQ(RQVTGFXheight, 400u);
    for (uint32_t y = 0; y < 400; y++) {
        const uint32_t row = (y + 1) / 2;
        const uint32_t want = RampPixel(row < 200 ? pixels[row * 320] : 0);
        ASSERT_EQ(FramePixel(0, y), want) << "line " << y;
    }
}

TEST_F(VgaGuest, InputStatusFollowsTheBeamOfTheTextMode) {
    guesttest::Poke(kFontBuffer, std::vector<uint8_t>(4096));
    guesttest::Poke(kCellBuffer, std::vector<uint8_t>(4000));
    RunGuest("vga_text", 0x20);
    // 28.322 MHz / 9 dots: lines of 100 characters; 400 displayed lines, retrace from line 412
    // to 414, horizontal blanking from character 80 to 98.
    const double line = 100 * 1000.0 / (28322000 / 9);
    EXPECT_NEAR(vga.draw.timing.line_period, line, 1e-9);
    struct Case {
        const char* name;
        double at;  // ms after the frame start
        uint8_t status;
    } cases[] = {
        {"visible part of a line", 5 * line + 10 * line / 100, 0x04},
        {"horizontal blanking of a displayed line", 5 * line + 90 * line / 100, 0x05},
        {"below the display, before the retrace", 405 * line, 0x05},
        {"vertical retrace", 413 * line, 0x0D},
    };
    for (const Case& c : cases) {
        event_clock::SetTime(vga.draw.timing.frame_start + c.at);
        EXPECT_EQ(IO_ReadB(0x3DA), c.status) << c.name;
    }
}

// The colour of pixel x of planar address p, from the four planes in video memory.
uint32_t PlanarColour(uint32_t p, uint32_t bit) {
    uint32_t colour = 0;
    for (uint32_t j = 0; j < 4; j++) colour |= ((vga.vram[4 * p + j] >> (7 - bit)) & 1) << j;
    return colour;
}

TEST_F(VgaGuest, PlanarWriteAndReadModes) {
    RunGuest("vga_planar");
    EXPECT_EQ(vga.mode, VGAMODE_EGA);
    ASSERT_EQ(RQVTGFXwidth, 640u);
    ASSERT_EQ(RQVTGFXheight, 480u);
    EXPECT_NEAR(render.src.fps, 25175000.0 / 8 / (100 * 525), 0.001);
    EXPECT_DOUBLE_EQ(vga.draw.aspect, 1.0);

    // What each operation left in the planes: the colours of the 8 pixels of one byte.
    struct Case {
        const char* name;
        uint32_t line, byte;
        uint8_t colours[8];
    } cases[] = {
        {"set/reset fill", 0, 40, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"set/reset fill, line 9", 9, 79, {10, 10, 10, 10, 10, 10, 10, 10}},
        {"write mode 2 under bit mask 80h", 10, 13, {13, 0, 0, 0, 0, 0, 0, 0}},
        {"XOR with the latch", 11, 5, {10, 10, 10, 10, 5, 5, 5, 5}},
        {"map mask 05h", 12, 0, {5, 0, 5, 0, 5, 0, 5, 0}},
        {"write mode 3", 13, 70, {12, 12, 12, 12, 0, 0, 0, 0}},
        {"write mode 1 copies the latches", 14, 33, {2, 2, 2, 2, 2, 2, 2, 2}},
        {"rotate by 3", 15, 2, {15, 15, 15, 0, 0, 0, 0, 15}},
        {"bit mask 3Ch over colour 1", 16, 7, {1, 1, 7, 7, 7, 7, 1, 1}},
        {"word read leaves the second byte's latch", 17, 0, {4, 4, 4, 4, 4, 4, 4, 4}},
        {"untouched", 17, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        for (uint32_t bit = 0; bit < 8; bit++)
            EXPECT_EQ(PlanarColour(c.line * 80 + c.byte, bit), c.colours[bit]) << c.name << ", pixel " << bit;
    }
    struct Read {
        const char* name;
        uint32_t offset;
        uint8_t value;
    } reads[] = {
        {"read map 1", 0, 0x00},
        {"read map 2", 1, 0xAA},
        {"colour compare 5", 2, 0xAA},
        {"colour don't care 0", 3, 0xFF},
        {"colour compare 0Ch", 4, 0xF0},
    };
    for (const Read& r : reads) EXPECT_EQ(phys_readb(kReadResults + r.offset), r.value) << r.name;

    // The frame shows the planes through the pixel cache and the DAC.
    uint32_t mismatches = 0;
    for (uint32_t y = 0; y < 480 && mismatches < 5; y++) {
        for (uint32_t x = 0; x < 640 && mismatches < 5; x++) {
            const uint32_t want = RampPixel(PlanarColour(y * 80 + x / 8, x % 8));
            ExpectFramePixel(x, y, want, mismatches);
        }
    }
}

TEST_F(VgaGuest, EgaMachineDrawsThePlanesInItsMonitorColours) {
    VGA_Memory_ShutDown(nullptr);
    machine = MACHINE_EGA;
    vga = VGA_State{};
    VGA_Init(nullptr);
    RunGuest("vga_planar", 2);
    // The EGA's own 640x350 timing.
    IO_WriteB(0x3C2, 0xA7);
    static const uint8_t kCrtc[][2] = {{0x00, 0x5B}, {0x01, 0x4F}, {0x02, 0x53}, {0x03, 0x37}, {0x04, 0x52},
                                       {0x05, 0x00}, {0x06, 0x6C}, {0x07, 0x1F}, {0x09, 0x00}, {0x10, 0x5E},
                                       {0x11, 0x2B}, {0x12, 0x5D}, {0x15, 0x5F}, {0x16, 0x0A}};
    for (const auto& r : kCrtc) IO_WriteB(0x3D4, r[0]), IO_WriteB(0x3D5, r[1]);
    RunTime(200.0);
    EXPECT_EQ(vga.mode, VGAMODE_EGA);
    EXPECT_EQ(vga.draw.schedule, DRAW_SCHEDULE_EGA_LINES);
    ASSERT_EQ(RQVTGFXwidth, 640u);
    ASSERT_EQ(RQVTGFXheight, 350u);
    // 16.257 MHz / 8 over 93 characters: a 21.85 kHz line, so the 350-line monitor's colours,
    // with bit 3 the blue intensity.
    EXPECT_NEAR(1.0 / vga.draw.timing.line_period, 16257000 / 8 / 93 / 1000.0, 0.01);
    auto monitor = [](uint32_t i) {
        const uint8_t r = (i & 4) ? 0x2A : 0, g = (i & 2) ? 0x2A : 0;
        const uint8_t b = static_cast<uint8_t>(((i & 1) ? 0x2A : 0) + ((i & 8) ? 0x15 : 0));
        return Palette8Pixel(r, g, b);
    };
    uint32_t mismatches = 0;
    for (uint32_t y = 0; y < 350 && mismatches < 5; y++) {
        for (uint32_t x = 0; x < 640 && mismatches < 5; x++) {
            const uint32_t want = monitor(PlanarColour(y * 80 + x / 8, x % 8));
            ExpectFramePixel(x, y, want, mismatches);
        }
    }
    EXPECT_EQ(PlanarColour(9 * 80, 0), 10u) << "the planes as on the VGA";
}

TEST_F(VgaGuest, PannedPictureWithASplitScreen) {
    RunGuest("vga_planar", 1);
    ASSERT_EQ(RQVTGFXwidth, 640u);
    ASSERT_EQ(RQVTGFXheight, 480u);
    const uint32_t start = 80 * 100 + 2, panning = 3, split = 200;
    EXPECT_EQ(vga.derived.latched_start, start);
    EXPECT_EQ(vga.derived.pixel_panning, panning);
    uint32_t mismatches = 0;
    for (uint32_t y = 0; y < 480 && mismatches < 5; y++) {
        for (uint32_t x = 0; x < 640 && mismatches < 5; x++) {
            // Up to the line compare the picture starts at the start address, panned; below it
            // memory from address 0, not panned (attribute mode control bit 5).
            const uint32_t p = y <= split ? start * 8 + panning + y * 640 + x : (y - split - 1) * 640 + x;
            const uint32_t want = RampPixel(PlanarColour(p / 8, p % 8));
            ExpectFramePixel(x, y, want, mismatches);
        }
    }
}

}  // namespace
