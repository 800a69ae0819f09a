// The video BIOS over the real adapter and renderer: a guest program prints through INT 10h in
// mode 03h and the frame the frontend receives shows the ROM font's glyphs dot for dot.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bios/int10.h"
#include "bios/int10_modes.h"
#include "hardware/inout.h"
#include "support/frame_capture.h"
#include "support/video_machine.h"
#include "video/vga.h"

namespace {

using namespace guesttest;

// The colour text attribute nibble i shows with the default palette registers and DAC, as text
// modes draw it: through RGB565, widened again for the frontend.
const uint8_t kPaletteRegs[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                  0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

// A DAC colour of 6-bit components as text modes draw it.
uint32_t RgbTextColor(uint32_t r6, uint32_t g6, uint32_t b6) {
    const uint32_t r5 = r6 >> 1, b5 = b6 >> 1;
    return ((r5 << 3) | (r5 >> 2)) << 16 | ((g6 << 2) | (g6 >> 4)) << 8 | ((b5 << 3) | (b5 >> 2));
}

// The colour of default DAC entry p (below 40h) as text modes draw it.
uint32_t DacTextColor(uint32_t p) {
    auto dac = [p](uint32_t primary, uint32_t secondary) {
        return ((p >> primary) & 1) * 0x2A + ((p >> secondary) & 1) * 0x15;
    };
    return RgbTextColor(dac(2, 5), dac(1, 4), dac(0, 3));
}

uint32_t TextColor(uint32_t i) { return DacTextColor(kPaletteRegs[i & 15]); }

class Int10Screen : public VideoMachine {
protected:
    void Build(SvgaChipKind chip) { VideoMachine::Build(MACHINE_VGA, chip); }
};

}  // namespace

TEST_F(Int10Screen, TextModeShowsTheRomFontDotForDot) {
    Build(SVGA_CHIP_NONE);
    Run(0x1000, "int10_text", 0);
    Run(0x2000, "svga_idle", 200);
    ASSERT_EQ(vga.mode, VGAMODE_TEXT);
    ASSERT_EQ(presented_width, 720u);
    ASSERT_EQ(presented_height, 400u);

    struct Cell {
        uint32_t row, col;
        uint8_t chr, attr;
    };
    std::vector<Cell> cells;
    const std::string line = "Karvel 0123 {|}";
    for (uint32_t i = 0; i < line.size(); ++i) cells.push_back({0, i, static_cast<uint8_t>(line[i]), 0x07});
    cells.push_back({0, static_cast<uint32_t>(line.size()), ' ', 0x07});
    for (uint32_t i = 0; i < 5; ++i) cells.push_back({2, 10 + i, 0xDB, 0x1E});
    cells.push_back({4, 0, 'g', 0x4F});
    cells.push_back({4, 1, 0xB3, 0x2A});
    cells.push_back({4, 2, 0xE1, 0x71});
    cells.push_back({3, 40, ' ', 0x07});

    for (const Cell &c : cells) {
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < 16; ++y) {
            const uint8_t glyph = int10_font_16[c.chr * 16 + y];
            for (uint32_t x = 0; x < 9; ++x) {
                // The ninth dot repeats the eighth for the line-drawing characters C0h-DFh.
                bool on = x < 8 ? (glyph & (0x80 >> x)) != 0 : (c.chr >= 0xC0 && c.chr <= 0xDF && (glyph & 1));
                const uint32_t expected = on ? TextColor(c.attr & 15) : TextColor((c.attr >> 4) & 7);
                const uint32_t got = presented[(c.row * 16 + y) * 720 + c.col * 9 + x];
                if (got != expected) wrong++;
            }
        }
        EXPECT_EQ(wrong, 0u) << "cell row " << c.row << " column " << c.col << " character " << int(c.chr);
    }
}

// Every mode of the S3 table set by a guest program on the S3 adapter: the modes its memory holds
// and the output can show are set, the adapter's drawing mode follows the row, and so do the
// frame's lines and, in the graphics kinds, its width; the rest are refused with the data area
// left alone.
TEST_F(Int10Screen, EveryS3ModeReachesTheAdapter) {
    Build(SVGA_CHIP_S3_TRIO64);
    for (const VideoModeEntry *row = INT10_VgaModeList(); row->mode != 0xFFFF; ++row) {
        const std::string name = "mode " + std::to_string(row->mode);
        const bool fits = VideoModeMemSize(static_cast<uint16_t>(row->mode)) <= vga.vram_size &&
                          row->screenWidth <= 1024 && row->screenHeight <= 768;
        const uint8_t before = phys_readb(0x449);
        Run(0x1000, "int10_setmode", static_cast<uint16_t>(row->mode));
        if (row->mode >= 0x100) {
            EXPECT_EQ(reg_ax, fits ? 0x004F : 0x014F) << name;
        }
        const uint8_t mode_byte = static_cast<uint8_t>(row->mode < 0x80 ? row->mode : row->mode + 0x68);
        EXPECT_EQ(reg_bx, fits ? mode_byte : before) << name;
        if (!fits) continue;
        Run(0x2000, "svga_idle", 80);
        EXPECT_EQ(vga.mode, row->kind) << name;
        // Mode 10Ah names 688 lines but displays 344.
        EXPECT_EQ(vga.draw.height, row->mode == 0x10A ? 344u : row->screenHeight) << name;
        if (row->kind != VGAMODE_TEXT && row->kind != VGAMODE_CGA2) {
            EXPECT_EQ(vga.draw.width, row->screenWidth) << name;
        }
    }
}

// The services that work through the adapter's planes and latches, on the real adapter.
TEST_F(Int10Screen, PlanarServicesOnTheAdapter) {
    Build(SVGA_CHIP_NONE);
    auto call = [](uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
        BiosRegs in;
        in.ax = ax, in.bx = bx, in.cx = cx, in.dx = dx;
        return CallBios(0x10, in);
    };
    // Mode 12h: pixels in four planes, read back plane by plane.
    call(0x0012);
    struct Pixel {
        uint16_t x, y;
        uint8_t colour, expect;
    } pixels[] = {{0, 0, 0x0F, 0x0F}, {639, 479, 0x05, 0x05}, {100, 7, 0x0A, 0x0A}, {101, 7, 0x03, 0x03},
                  {100, 7, 0x83, 0x09}};
    for (const Pixel &p : pixels) call(static_cast<uint16_t>(0x0C00 | p.colour), 0, p.x, p.y);
    for (const Pixel &p : pixels) {
        if (p.colour & 0x80) continue;
        if (p.x == 100) continue;
        EXPECT_EQ(call(0x0D00, 0, p.x, p.y).al(), p.expect) << p.x << "," << p.y;
    }
    EXPECT_EQ(call(0x0D00, 0, 100, 7).al(), 0x09) << "XOR of 0Ah with 03h";
    EXPECT_EQ(call(0x0D00, 0, 101, 7).al(), 0x03) << "the neighbour keeps its colour";
    // A character written in colour and read back.
    call(0x0200, 0, 0, 0x0A05);
    call(0x0947, 0x000C, 1);
    EXPECT_EQ(call(0x0800).al(), 'G');
    EXPECT_EQ(call(0x0D00, 0, 5 * 8 + 1, 10 * 16 + 5).al() & 0x0C, 0x0C);
    // Scrolling moves the character up one row, the planes copied through the latches.
    call(0x0601, 0x0000, 0x0000, 0x1D4F);
    call(0x0200, 0, 0, 0x0905);
    EXPECT_EQ(call(0x0800).al(), 'G');
    call(0x0200, 0, 0, 0x0A05);
    EXPECT_EQ(call(0x0800).al(), 0x00);

    // State save and restore carries the latches through (planar modes reach them).
    vga.latch = 0x11223344;
    BiosRegs in;
    in.ax = 0x1C01, in.cx = 1, in.es = 0x3000, in.bx = 0;
    EXPECT_EQ(CallBios(0x10, in).al(), 0x1C);
    EXPECT_EQ(phys_readd(0x30000 + 32 + 66), 0x11223344u);
    vga.latch = 0;
    in.ax = 0x1C02;
    EXPECT_EQ(CallBios(0x10, in).al(), 0x1C);
    EXPECT_EQ(vga.latch, 0x11223344u);
}

// The Tseng and Paradise modes: the BIOS programs the standard registers and the chip's own step
// finishes the mode.
TEST_F(Int10Screen, ChipModesFinishedByTheirChips) {
    struct Case {
        SvgaChipKind chip;
        uint16_t mode;
        VGAModes kind;
        uint32_t width, height;
    } cases[] = {
        {SVGA_CHIP_ET4000, 0x2E, VGAMODE_LIN8, 640, 480},
        {SVGA_CHIP_ET4000, 0x30, VGAMODE_LIN8, 800, 600},
        {SVGA_CHIP_ET4000, 0x13, VGAMODE_VGA, 320, 200},
        {SVGA_CHIP_PVGA1A, 0x5F, VGAMODE_LIN8, 640, 480},
        {SVGA_CHIP_PVGA1A, 0x12, VGAMODE_EGA, 640, 480},
    };
    for (const Case &c : cases) {
        Build(c.chip);
        Run(0x1000, "int10_setmode", c.mode);
        EXPECT_EQ(reg_bx, c.mode) << "mode " << c.mode;
        Run(0x2000, "svga_idle", 80);
        EXPECT_EQ(vga.mode, c.kind) << "mode " << c.mode;
        EXPECT_EQ(vga.draw.width, c.width) << "mode " << c.mode;
        EXPECT_EQ(vga.draw.height, c.height) << "mode " << c.mode;
        TearDown();
    }
}

// The PEL mask applies to the DAC index the attribute controller chose: in mode 03h a mask of
// FEh shows each colour's palette entry with bit 0 cleared, and FFh brings the picture back
// exactly; in mode 13h the mask applies to every one of the 256 entries.
TEST_F(Int10Screen, PelMaskAfterTheAttributeMapping) {
    Build(SVGA_CHIP_NONE);
    auto call = [](uint16_t ax) {
        BiosRegs in;
        in.ax = ax;
        return CallBios(0x10, in);
    };
    auto frame = [this]() {
        Run(0x2000, "svga_idle", 60);
        return presented;
    };
    call(0x0003);
    // Row 0: a full block in each of the 16 colours, on black.
    for (uint32_t i = 0; i < 16; i++) {
        mem_writeb(0xB8000 + 2 * i, 0xDB);
        mem_writeb(0xB8000 + 2 * i + 1, static_cast<uint8_t>(i));
    }
    const std::vector<uint32_t> before = frame();
    ASSERT_EQ(presented_width, 720u);
    IO_WriteB(0x3C6, 0xFE);
    const std::vector<uint32_t> masked = frame();
    for (uint32_t i = 0; i < 16; i++)
        EXPECT_EQ(masked[8 * 720 + i * 9 + 3], DacTextColor(kPaletteRegs[i] & 0xFE)) << "colour " << i << " under FEh";
    IO_WriteB(0x3C6, 0xFF);
    EXPECT_TRUE(frame() == before) << "mask FFh again: the picture as before";

    // The mask set first: a palette register written under it, and a DAC entry written under it,
    // show through the mask as well.
    IO_WriteB(0x3C6, 0xFE);
    BiosRegs set;
    set.ax = 0x1000, set.bx = 0x3B01;  // colour 1 takes entry 3Bh
    CallBios(0x10, set);
    std::vector<uint32_t> shown = frame();
    EXPECT_EQ(shown[8 * 720 + 1 * 9 + 3], DacTextColor(0x3A)) << "colour 1 set to 3Bh under FEh";
    uint8_t kept[3];
    IO_WriteB(0x3C7, 0x3A);
    for (uint8_t &k : kept) k = IO_ReadB(0x3C9);
    IO_WriteB(0x3C8, 0x3A);
    for (uint8_t v : {0x3F, 0x00, 0x00}) IO_WriteB(0x3C9, v);
    shown = frame();
    for (uint32_t i : {1, 10, 11})  // palette entries 3Bh, 3Ah, 3Bh: all show entry 3Ah
        EXPECT_EQ(shown[8 * 720 + i * 9 + 3], RgbTextColor(0x3F, 0, 0)) << "colour " << i << " after entry 3Ah changed";
    EXPECT_EQ(shown[8 * 720 + 9 * 9 + 3], DacTextColor(0x38)) << "colour 9 shows another entry";
    IO_WriteB(0x3C8, 0x3A);
    for (uint8_t k : kept) IO_WriteB(0x3C9, k);
    set.bx = 0x0101;
    CallBios(0x10, set);
    IO_WriteB(0x3C6, 0xFF);
    EXPECT_TRUE(frame() == before) << "entry, register and mask put back";

    // Mode 13h: a line of the 256 colours; under the mask 0Fh colour c shows as colour c & 0Fh.
    call(0x0013);
    frame();  // the first frame of the mode brings its size, the next ones the picture
    for (uint32_t c = 0; c < 256; c++) mem_writeb(0xA0000 + c, static_cast<uint8_t>(c));
    const std::vector<uint32_t> full = frame();
    const uint32_t xstep = presented_width / 320;
    IO_WriteB(0x3C6, 0x0F);
    const std::vector<uint32_t> low = frame();
    uint32_t wrong = 0;
    for (uint32_t c = 0; c < 256; c++)
        if (low[c * xstep] != full[(c & 0x0F) * xstep]) wrong++;
    EXPECT_EQ(wrong, 0u) << "colours not shown as their low four bits under mask 0Fh";
    EXPECT_NE(full[0x20 * xstep], full[0x00 * xstep]) << "the test's colours differ without the mask";
    IO_WriteB(0x3C6, 0xFF);
    EXPECT_TRUE(frame() == full);
}

// What the VESA list offers sets and draws a frame the output holds; a mode wider or taller than
// the output is refused by INT 10h AH=00h and by 4F02h, and the screen stays as it was.
TEST_F(Int10Screen, ModesBeyondTheOutputAreRefused) {
    Build(SVGA_CHIP_S3_TRIO64);
    BiosRegs in;
    in.ax = 0x4F00, in.es = 0x3000, in.di = 0;
    ASSERT_EQ(CallBios(0x10, in).ax, 0x004F);
    const PhysPt list = Real2Phys(phys_readd(0x30000 + 14));
    std::vector<uint16_t> modes;
    for (uint32_t n = 0; phys_readw(list + 2 * n) != 0xFFFF && n < 200; ++n) modes.push_back(phys_readw(list + 2 * n));
    ASSERT_FALSE(modes.empty());

    Run(0x1000, "int10_setmode", 0x0003);
    for (uint32_t i = 0; i < 80; i++) mem_writew(0xB8000 + 2 * i, 0x1E41);
    Run(0x2000, "svga_idle", 40);
    const uint32_t width = RQVTGFXwidth, height = RQVTGFXheight;
    for (uint16_t mode : {0x54, 0x55, 0x106, 0x107, 0x109, 0x10A, 0x207}) {
        const std::string name = "mode " + std::to_string(mode);
        EXPECT_EQ(std::count(modes.begin(), modes.end(), mode), 0) << name << " listed";
        Run(0x1000, "int10_setmode", mode);
        EXPECT_EQ(reg_bx, 0x03) << name << ": the mode byte as it was";
        if (mode >= 0x100) {
            EXPECT_EQ(reg_ax, 0x014F) << name;
        }
        in = BiosRegs{};
        in.ax = 0x4F01, in.cx = mode, in.es = 0x3000, in.di = 0;
        if (mode >= 0x100) {
            EXPECT_EQ(CallBios(0x10, in).ax, 0x014F) << name << ": no mode information";
        }
        Run(0x2000, "svga_idle", 40);
        EXPECT_TRUE(render.active && RQVTGFXwidth == width && RQVTGFXheight == height) << name << ": the output as it was";
        EXPECT_EQ(mem_readw(0xB8000), 0x1E41) << name << ": the text as it was";
    }

    for (uint16_t mode : modes) {
        const std::string name = "mode " + std::to_string(mode);
        Run(0x1000, "int10_setmode", mode);
        if (VideoModeMemSize(mode) > vga.vram_size) {
            EXPECT_EQ(reg_ax, 0x014F) << name << ": more than the memory";
            continue;
        }
        EXPECT_EQ(reg_ax, 0x004F) << name;
        Run(0x2000, "svga_idle", 40);
        // The output took the frame's size and draws it.
        EXPECT_TRUE(render.active) << name;
        EXPECT_GE(RQVTGFXwidth, vga.draw.width) << name;
        EXPECT_LE(RQVTGFXwidth, 1024u) << name;
        EXPECT_LE(RQVTGFXheight, 768u) << name;
    }
}
