// Text lines the adapter keeps from frame to frame: after every change of what a line is drawn
// from (cells, font, colours, blink, cursor, underline, line graphics, panning, a split screen,
// the start address, the character maps) the frame is the one drawn with nothing kept, for the
// 8-bit, RGB565 and 32-bit text converters.
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "hardware/inout.h"
#include "hardware/memory.h"
#include "vga_machine.h"
#include "video/vga_draw_internal.h"

using namespace vgatest;

namespace {

constexpr PhysPt kFontBuffer = 0x30000;
constexpr PhysPt kCellBuffer = 0x40000;

void Crtc(uint8_t index, uint8_t value) {
    IO_WriteB(0x3D4, index);
    IO_WriteB(0x3D5, value);
}
void Seq(uint8_t index, uint8_t value) {
    IO_WriteB(0x3C4, index);
    IO_WriteB(0x3C5, value);
}
void Gfx(uint8_t index, uint8_t value) {
    IO_WriteB(0x3CE, index);
    IO_WriteB(0x3CF, value);
}
// The palette slots take writes only with the display off, so every write turns it off and on.
void Attr(uint8_t index, uint8_t value) {
    IO_ReadB(0x3DA);
    IO_WriteB(0x3C0, index);
    IO_WriteB(0x3C0, value);
    IO_WriteB(0x3C0, 0x20);
}

// Font byte `line` of character c in the 8 KiB font block `block`, through plane 2 as a program
// loads it.
void WriteFont(uint32_t block, uint32_t c, uint32_t line, uint8_t value) {
    Seq(0x02, 0x04);
    Seq(0x04, 0x06);
    Gfx(0x04, 0x02);
    Gfx(0x05, 0x00);
    Gfx(0x06, 0x04);
    mem_writeb(0xA0000 + 0x2000 * block + 32 * c + line, value);
    Seq(0x02, 0x03);
    Seq(0x04, 0x02);
    Gfx(0x04, 0x00);
    Gfx(0x05, 0x10);
    Gfx(0x06, 0x0E);
}

void WriteCell(uint32_t cell, uint8_t ch, uint8_t attr) {
    mem_writeb(0xB8000 + 2 * cell, ch);
    mem_writeb(0xB8000 + 2 * cell + 1, attr);
}

class VgaTextLines : public VgaMachine {
protected:
    std::vector<uint32_t> Frame() {
        std::vector<uint32_t> f(static_cast<size_t>(RQVTGFXwidth) * RQVTGFXheight);
        for (uint32_t y = 0; y < RQVTGFXheight; y++)
            for (uint32_t x = 0; x < RQVTGFXwidth; x++) f[static_cast<size_t>(y) * RQVTGFXwidth + x] = FramePixel(x, y);
        return f;
    }
    // A frame a few frames into the phase of the cursor and blink counter asked for (bit 4 of
    // the frame counter: the cursor shown), then the frame drawn with no line kept, in the phase.
    void KeptAndFresh(bool shown, std::vector<uint32_t>& kept, std::vector<uint32_t>& fresh) {
        const uint8_t phase = shown ? 0x10 : 0;
        for (int attempt = 0; attempt < 8; attempt++) {
            while ((vga.draw.cursor.frame_count & 0x10) != phase) RunTime(1.0);
            RunTime(30.0);
            kept = Frame();
            VGA_ForgetTextLines();
            RunTime(30.0);
            fresh = Frame();
            if ((vga.draw.cursor.frame_count & 0x10) == phase) return;
        }
        ADD_FAILURE() << "no two frames in one blink phase";
    }
};

TEST_F(VgaTextLines, EveryChangeOfALineDrawsItAgain) {
    struct Form {
        const char* name;
        SvgaChipKind chip;
        const char* scaler;
    } forms[] = {
        {"32-bit lines", SVGA_CHIP_NONE, "none"},
        {"RGB565 lines", SVGA_CHIP_NONE, "tv2x"},
        {"8-bit lines", SVGA_CHIP_S3_TRIO64, "none"},
    };
    struct Change {
        const char* name;
        bool plain_only;  // the 8-bit converter draws no panning, underline, line graphics or 9th dot
        std::function<void()> apply;
    } changes[] = {
        {"character of a cell", false, [] { WriteCell(81, 0xC4, 0x1E); }},
        {"attribute of a cell", false, [] { WriteCell(82, 'A', 0x4F); }},
        {"font byte of a shown character", false, [] { WriteFont(0, 0xC4, 5, 0x55); }},
        {"DAC entry", false,
         [] {
             IO_WriteB(0x3C8, 0x3E);
             IO_WriteB(0x3C9, 63);
             IO_WriteB(0x3C9, 0);
             IO_WriteB(0x3C9, 0);
         }},
        {"attribute palette slot", false, [] { Attr(0x01, 0x3B); }},
        {"blinking on", false, [] { Attr(0x10, 0x0C); }},
        {"blinking off", false, [] { Attr(0x10, 0x04); }},
        {"line graphics off", true, [] { Attr(0x10, 0x00); }},
        {"line graphics on", true, [] { Attr(0x10, 0x04); }},
        {"cursor shown", false,
         [] {
             Crtc(0x0A, 0x00);
             Crtc(0x0B, 0x0F);
         }},
        {"cursor moved", false, [] { Crtc(0x0F, 0x54); }},
        {"cursor cell's attribute", false, [] { mem_writeb(0xB8000 + 2 * 0x54 + 1, 0x2C); }},
        {"cursor shape", false,
         [] {
             Crtc(0x0A, 0x06);
             Crtc(0x0B, 0x08);
         }},
        {"underline line", true, [] { Crtc(0x14, 0x0D); }},
        {"pel panning", true, [] { Attr(0x13, 0x03); }},
        {"pel panning back", true, [] { Attr(0x13, 0x08); }},
        {"line compare at line 384", false,
         [] {
             Crtc(0x09, 0x0F);
             Crtc(0x18, 0x80);
         }},
        {"start address above the split", false, [] { Crtc(0x0C, 0x01); }},
        {"start address in a row", false, [] { Crtc(0x0D, 0x50); }},
        {"second character map", false, [] { Seq(0x03, 0x04); }},
        {"font byte of the second map", false, [] { WriteFont(2, 'A', 3, 0x81); }},
        {"8-dot cells", true, [] { Seq(0x01, 0x01); }},
    };
    for (const Form& form : forms) {
        TearDown();
        SetUp();
        karvel_initialiazed = false;
        RenderSection()->HandleInputline(std::string("scaler=") + form.scaler);
        RENDER_Init(RenderSection());
        karvel_initialiazed = true;
        VGA_Memory_ShutDown(nullptr);
        svgaCard = form.chip;
        vga = VGA_State{};
        VGA_Init(nullptr);
        const std::vector<uint8_t> font = TestFont();
        std::vector<uint8_t> cells(4000);
        std::mt19937 rng(5);
        for (auto& b : cells) b = static_cast<uint8_t>(rng());
        // Line graphics and blinking attributes where the changes look, and rows without a
        // blinking attribute, which the blink phases leave as they are.
        const uint8_t row1[] = {0xC4, 0x1E, 0xB3, 0x9E, 0xDB, 0x01, 0xC0, 0x81, 'A', 0x09};
        std::memcpy(cells.data() + 160, row1, sizeof(row1));
        for (uint32_t i = 10 * 160; i < 13 * 160; i += 2) cells[i + 1] &= 0x7F;
        guesttest::Poke(kFontBuffer, font);
        guesttest::Poke(kCellBuffer, cells);
        RunGuest("vga_text", 0x20);
        ASSERT_EQ(vga.mode, VGAMODE_TEXT) << form.name;
        // Each change in both phases of the counter, against the frames before it in the same phase.
        std::vector<uint32_t> before[2], kept[2], fresh;
        for (int shown = 0; shown < 2; shown++) {
            KeptAndFresh(shown, before[shown], fresh);
            ASSERT_EQ(before[shown], fresh) << form.name << ": nothing changed";
        }
        for (const Change& change : changes) {
            change.apply();
            for (int shown = 0; shown < 2; shown++) {
                KeptAndFresh(shown, kept[shown], fresh);
                EXPECT_EQ(kept[shown], fresh) << form.name << ", " << change.name << (shown ? ", cursor shown" : "");
            }
            if (form.chip == SVGA_CHIP_NONE || !change.plain_only) {
                EXPECT_TRUE(kept[0] != before[0] || kept[1] != before[1])
                    << form.name << ", " << change.name << ": the picture does not change";
            }
            before[0] = kept[0];
            before[1] = kept[1];
        }
    }
}

}  // namespace
