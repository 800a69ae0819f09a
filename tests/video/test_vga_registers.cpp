// The adapter driven from the host through its ports and its memory window: derived values of
// the register writes, the DAC state machine, the memory handlers' layouts, the clock search,
// and what no sequence of guest values may break: bounded indexes and frames that keep coming.
#include <cstring>
#include <random>
#include <vector>

#include "hardware/inout.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "vga_machine.h"

using namespace vgatest;

namespace {

int frames_seen = 0;
void CountFrame(const void*, unsigned, unsigned, size_t) { frames_seen++; }

class VgaPorts : public VgaMachine {
protected:
    void SetUp() override {
        VgaMachine::SetUp();
        frames_seen = 0;
        retro_set_video_refresh(CountFrame);
        IO_WriteB(0x3C2, 0x67);  // CRTC at 3D4h
    }
    void TearDown() override {
        retro_set_video_refresh(nullptr);
        VgaMachine::TearDown();
    }
    static void Seq(uint8_t i, uint8_t v) { IO_WriteB(0x3C4, i), IO_WriteB(0x3C5, v); }
    static void Gfx(uint8_t i, uint8_t v) { IO_WriteB(0x3CE, i), IO_WriteB(0x3CF, v); }
    static void Crtc(uint8_t i, uint8_t v) { IO_WriteB(0x3D4, i), IO_WriteB(0x3D5, v); }
    static uint8_t CrtcRead(uint8_t i) { return IO_WriteB(0x3D4, i), IO_ReadB(0x3D5); }
    static void Attr(uint8_t i, uint8_t v) {
        IO_ReadB(0x3DA);
        IO_WriteB(0x3C0, i);
        IO_WriteB(0x3C0, v);
    }
};

TEST_F(VgaPorts, DerivedMasksOfTheGraphicsControllerAndSequencer) {
    Gfx(0x08, 0x81);
    EXPECT_EQ(vga.derived.bit_mask32, 0x81818181u);
    Seq(0x02, 0x05);
    EXPECT_EQ(vga.derived.map_mask32, 0x00FF00FFu);
    EXPECT_EQ(vga.derived.keep_mask32, 0xFF00FF00u);
    Gfx(0x01, 0x03);
    Gfx(0x00, 0x0A);
    EXPECT_EQ(vga.derived.forced_bits32, 0x0000FF00u);
    IO_WriteB(0x3CE, 0x1F);
    EXPECT_EQ(IO_ReadB(0x3CE), 0x0F);
    Gfx(0x03, 0x1B);
    EXPECT_EQ(vga.derived.rotate_count, 3);
    EXPECT_EQ(vga.derived.logic_op, 3);
}

TEST_F(VgaPorts, CrtcProtectionAndLineCompareBits) {
    Crtc(0x00, 0x5F);
    Crtc(0x11, 0x80);
    Crtc(0x00, 0x12);
    EXPECT_EQ(CrtcRead(0x00), 0x5F) << "protected";
    Crtc(0x07, 0x10);
    EXPECT_EQ(vga.derived.split_line & 0x100u, 0x100u) << "line compare bit 8 follows a protected overflow write";
    EXPECT_EQ(CrtcRead(0x07), 0x00);
    Crtc(0x11, 0x00);
    Crtc(0x09, 0x40);
    Crtc(0x18, 0x22);
    EXPECT_EQ(vga.derived.split_line, 0x322u);
    Crtc(0x0C, 0x12);
    Crtc(0x0D, 0x34);
    EXPECT_EQ(vga.derived.start_address, 0x1234u);
    EXPECT_EQ(CrtcRead(0x40), 0x00) << "no chip: unknown index reads 0";
}

TEST_F(VgaPorts, MiscellaneousOutputMovesTheCrtc) {
    IO_WriteB(0x3C2, 0x66);
    IO_WriteB(0x3B4, 0x13);
    IO_WriteB(0x3B5, 0x2A);
    EXPECT_EQ(vga.crtc.offset, 0x2A);
    IO_WriteB(0x3D4, 0x13);
    IO_WriteB(0x3D5, 0x55);
    EXPECT_EQ(vga.crtc.offset, 0x2A) << "3D5h is free again";
    EXPECT_EQ(IO_ReadB(0x3CC), 0x66);
}

TEST_F(VgaPorts, DacIndexStateMachine) {
    EXPECT_EQ(IO_ReadB(0x3C7), 3);
    IO_WriteB(0x3C8, 0x10);
    EXPECT_EQ(IO_ReadB(0x3C7), 0);
    IO_WriteB(0x3C9, 0x3F);
    IO_WriteB(0x3C9, 0x00);
    IO_WriteB(0x3C9, 0x15);
    EXPECT_EQ(vga.dac.rgb[0x10].red, 0x3F);
    EXPECT_EQ(vga.dac.rgb[0x10].blue, 0x15);
    EXPECT_EQ(IO_ReadB(0x3C8), 0x11);
    IO_WriteB(0x3C7, 0x10);
    EXPECT_EQ(IO_ReadB(0x3C9), 0x3F);
    EXPECT_EQ(IO_ReadB(0x3C9), 0x00);
    EXPECT_EQ(IO_ReadB(0x3C9), 0x15);
    EXPECT_EQ(vga.dac.read_index, 0x11);
    IO_WriteB(0x3C9, 0xFF);  // after a read index write the data goes to the entry after it
    IO_WriteB(0x3C9, 0xFF);
    IO_WriteB(0x3C9, 0xFF);
    EXPECT_EQ(vga.dac.rgb[0x11].red, 0x3F) << "components keep 6 bits";
}

TEST_F(VgaPorts, AttributePaletteSlotsSelectDacEntries) {
    struct Case {
        const char* name;
        uint8_t mode_control, color_select, plane_enable, palette5;
        uint8_t slot, entry;
    } cases[] = {
        {"plain", 0x00, 0x00, 0x0F, 0x3B, 5, 0x3B},
        {"colour select bits 2-3 on top", 0x00, 0x0A, 0x0F, 0x3B, 5, 0xBB},
        {"colour select as bits 4-7", 0x80, 0x0A, 0x0F, 0x3B, 5, 0xAB},
        {"plane enable masks the slot", 0x00, 0x00, 0x03, 0x3B, 5, 0x01},
    };
    for (const Case& c : cases) {
        Attr(0x01, 0x01);
        Attr(0x05, c.palette5);
        Attr(0x10, c.mode_control);
        Attr(0x14, c.color_select);
        Attr(0x12, c.plane_enable);
        EXPECT_EQ(vga.dac.combine[c.slot], c.entry) << c.name;
    }
    IO_ReadB(0x3DA);
    IO_WriteB(0x3C0, 0x21);  // palette closed to the CPU
    IO_WriteB(0x3C0, 0x3F);
    EXPECT_EQ(vga.attr.palette[1], 0x01);
}

TEST_F(VgaPorts, DotClockSearch) {
    struct Case {
        uint32_t slot, khz;
        uint8_t r, n, m;
    } cases[] = {{0, 25175, 3, 7, 125}, {1, 28322, 3, 4, 93}, {2, 32400, 3, 5, 125}, {3, 35900, 3, 1, 58}};
    for (const Case& c : cases) {
        VGA_SetClock(c.slot, c.khz);
        EXPECT_EQ(vga.s3.clk[c.slot].r, c.r) << c.khz;
        EXPECT_EQ(vga.s3.clk[c.slot].n, c.n) << c.khz;
        EXPECT_EQ(vga.s3.clk[c.slot].m, c.m) << c.khz;
    }
    VGA_SetCGA4Table(0, 1, 2, 3);
    EXPECT_EQ(CGA_4_Table[0x1B], 0x03020100u);
    EXPECT_EQ(CGA_4_HiRes_Table[0x0F], 0x01010101u);
}

// Sets the memory organisation and makes the mode current so the window is mapped.
void Organise(uint8_t seq_memory_mode, uint8_t gfx_misc, uint8_t gfx_mode, uint8_t attr_mode) {
    IO_WriteB(0x3C4, 0x04), IO_WriteB(0x3C5, seq_memory_mode);
    IO_WriteB(0x3CE, 0x05), IO_WriteB(0x3CF, gfx_mode);
    IO_WriteB(0x3CE, 0x06), IO_WriteB(0x3CF, gfx_misc);
    IO_ReadB(0x3DA);
    IO_WriteB(0x3C0, 0x30), IO_WriteB(0x3C0, attr_mode);
    VGA_DetermineMode();
}

TEST_F(VgaPorts, MemoryLayouts) {
    // Chain-4 interleaved: offset d lies in plane d AND 3 at planar address d AND NOT 3.
    vga.derived.chain4_interleaved = true;
    Organise(0x0E, 0x05, 0x40, 0x41);
    ASSERT_EQ(vga.mode, VGAMODE_VGA);
    mem_writeb(0xA0005, 0x77);
    EXPECT_EQ(vga.vram[17], 0x77);
    EXPECT_EQ(vga.pixel_cache[5], 0x77);
    EXPECT_EQ(vga.pixel_cache[65536 + 5], 0x77);
    mem_writeb(0xA0000 + 320, 0x66);
    EXPECT_EQ(vga.vram[1280], 0x66);
    EXPECT_EQ(vga.pixel_cache[65536 + 320], 0x00) << "no mirror from 320 on";
    EXPECT_EQ(mem_readb(0xB8000), 0xFF) << "memory map 1 leaves B0000h-BFFFFh empty";
    EXPECT_EQ(mem_readd(0xB8000), 0xFFFFFFFFu);

    // Planar, write mode 0: 5Ah in all planes, the pixel cache holds the colours.
    Organise(0x06, 0x05, 0x00, 0x01);
    ASSERT_EQ(vga.mode, VGAMODE_EGA);
    IO_WriteB(0x3C4, 0x02), IO_WriteB(0x3C5, 0x0F);
    IO_WriteB(0x3CE, 0x08), IO_WriteB(0x3CF, 0xFF);
    mem_writeb(0xA0010, 0x5A);
    EXPECT_EQ(vga.vram[0x40], 0x5A);
    EXPECT_EQ(vga.vram[0x43], 0x5A);
    const uint8_t colours[8] = {0, 15, 0, 15, 15, 0, 15, 0};
    EXPECT_EQ(std::memcmp(vga.pixel_cache + 8 * 0x10, colours, 8), 0);
    EXPECT_EQ(mem_readw(0xA0010), 0x005A);
    EXPECT_EQ(vga.latch, 0u) << "a word read leaves the latch of the second address";

    // Text without odd/even and map mask 4: only the font plane, which read map 2 reads back;
    // offsets past 64 KiB of the 128 KiB window wrap inside the font memory.
    Organise(0x06, 0x00, 0x00, 0x00);
    ASSERT_EQ(vga.mode, VGAMODE_TEXT);
    IO_WriteB(0x3C4, 0x02), IO_WriteB(0x3C5, 0x04);
    mem_writeb(0xA0020, 0x99);
    EXPECT_EQ(vga.draw.font[0x20], 0x99);
    EXPECT_EQ(vga.vram[0x20], 0x00);
    mem_writeb(0xB8020, 0x44);
    EXPECT_EQ(vga.draw.font[0x8020], 0x44);
    IO_WriteB(0x3CE, 0x04), IO_WriteB(0x3CF, 0x02);
    EXPECT_EQ(mem_readb(0xA0020), 0x99);
    EXPECT_EQ(mem_readb(0xB8020), 0x44);
    IO_WriteB(0x3CE, 0x04), IO_WriteB(0x3CF, 0x03);
    EXPECT_EQ(mem_readb(0xA0020), 0x00);
}

TEST_F(VgaPorts, PixelCacheStartsCleared) {
    std::memset(vga.pixel_cache, 0xAA, 4096);
    VGA_SetupMemory(nullptr);
    for (uint32_t i = 0; i < 2 * vga.vram_size + 4096; i++) ASSERT_EQ(vga.pixel_cache[i], 0) << "byte " << i;
}

TEST_F(VgaPorts, FramesKeepComingWithoutAMode) {
    // No register written: the frame timer still hands the frontend its frames.
    RunTime(1000.0);
    EXPECT_GE(frames_seen, 55);
    EXPECT_LE(frames_seen, 65);
    // Nor while drawing is suspended in a mode.
    VGA_DetermineMode();  // the zeroed registers: text
    RunTime(100.0);
    ASSERT_EQ(vga.mode, VGAMODE_TEXT);
    EXPECT_GT(vga.draw.timing.frame_period, 0.0) << "a mode set after the idle frames got its display set-up";
    VGA_SetOverride(true);
    frames_seen = 0;
    RunTime(1000.0);
    EXPECT_GE(frames_seen, 50);
    VGA_SetOverride(false);
}

TEST_F(VgaPorts, EgaVerticalRetraceInterrupt) {
    VGA_Memory_ShutDown(nullptr);
    machine = MACHINE_EGA;
    vga = VGA_State{};
    VGA_Init(nullptr);
    IO_WriteB(0x3C2, 0x23);
    // An EGA 350-line frame: 91 + 2 characters a line, 366 lines.
    static const uint8_t kCrtc[][2] = {{0x00, 0x5B}, {0x01, 0x4F}, {0x02, 0x53}, {0x03, 0x37}, {0x04, 0x52},
                                       {0x05, 0x00}, {0x06, 0x6C}, {0x07, 0x1F}, {0x09, 0x00}, {0x10, 0x5E},
                                       {0x12, 0x5D}, {0x13, 0x28}, {0x15, 0x5F}, {0x16, 0x0A}};
    for (const auto& r : kCrtc) Crtc(r[0], r[1]);
    Gfx(0x06, 0x05);
    Attr(0x10, 0x01);
    RunTime(100.0);
    ASSERT_EQ(vga.mode, VGAMODE_EGA);
    struct Case {
        const char* name;
        uint8_t crtc11;
        bool raised;
    } cases[] = {{"interrupt enabled", 0x10, true}, {"interrupt disabled", 0x20, false}, {"being cleared", 0x00, false}};
    for (const Case& c : cases) {
        Crtc(0x11, 0x00);  // acknowledge whatever came before
        EXPECT_FALSE(vga.draw.vretrace_irq_pending) << c.name;
        Crtc(0x11, c.crtc11);
        RunTime(40.0);
        EXPECT_EQ(vga.draw.vretrace_irq_pending, c.raised) << c.name;
        EXPECT_EQ((pics[1].irr & 0x02) != 0, c.raised) << c.name << ": IRQ 9";
        EXPECT_EQ((IO_ReadB(0x3C2) & 0x80) != 0, c.raised) << c.name << ": input status 0";
    }
    Crtc(0x11, 0x00);
    EXPECT_EQ(pics[1].irr & 0x02, 0) << "acknowledged";
}

// Every port of the adapter and every page of its window written with random values, in any
// order, with emulated time passing, unscaled and through plain scalers: the host stays safe
// and the frames keep coming.
TEST_F(VgaPorts, RandomRegisterValuesKeepTheHostSafe) {
    static const uint16_t kPorts[] = {0x3C0, 0x3C1, 0x3C2, 0x3C4, 0x3C5, 0x3C6, 0x3C7, 0x3C8, 0x3C9, 0x3CA,
                                      0x3CC, 0x3CE, 0x3CF, 0x3B4, 0x3B5, 0x3BA, 0x3D4, 0x3D5, 0x3DA};
    struct Case {
        const char* name;
        MachineKind machine;
        SvgaChipKind chip;
        uint32_t seed;
        const char* scaler;
    } cases[] = {
        {"VGA", MACHINE_VGA, SVGA_CHIP_NONE, 1, "none"},
        {"VGA", MACHINE_VGA, SVGA_CHIP_NONE, 12345, "none"},
        {"VGA", MACHINE_VGA, SVGA_CHIP_NONE, 777, "none"},
        {"EGA", MACHINE_EGA, SVGA_CHIP_NONE, 2024, "none"},
        {"VGA drawn in parts", MACHINE_VGA, SVGA_CHIP_S3_TRIO64, 99, "none"},
        {"S3 through TV3x", MACHINE_VGA, SVGA_CHIP_S3_TRIO64, 6, "tv3x"},
        // Retrace points past the vertical total, frame after frame.
        {"S3, retrace beyond the total", MACHINE_VGA, SVGA_CHIP_S3_TRIO64, 77, "none"},
        {"S3, retrace beyond the total", MACHINE_VGA, SVGA_CHIP_S3_TRIO64, 4242, "none"},
        {"VGA through RGB2x, forced", MACHINE_VGA, SVGA_CHIP_NONE, 31, "rgb2x forced"},
        {"S3 through Scan3x, forced", MACHINE_VGA, SVGA_CHIP_S3_TRIO64, 8, "scan3x forced"},
    };
    for (const Case& c : cases) {
        const uint32_t seed = c.seed;
        TearDown();
        SetUp();
        RenderSection()->HandleInputline(std::string("scaler=") + c.scaler);
        RENDER_Init(RenderSection());
        VGA_Memory_ShutDown(nullptr);
        machine = c.machine;
        svgaCard = c.chip;
        vga = VGA_State{};
        VGA_Init(nullptr);
        IO_WriteB(0x3C2, 0x67);
        std::mt19937 rng(seed);
        int frames_before = 0;
        double last_frame_time = PIC_EmulatedTime();
        double longest_gap = 0.0;
        const double end = PIC_EmulatedTime() + 3000.0;
        while (PIC_EmulatedTime() < end) {
            for (int i = 0; i < 40; i++) {
                const uint16_t port = kPorts[rng() % (sizeof(kPorts) / sizeof(kPorts[0]))];
                const uint8_t value = static_cast<uint8_t>(rng());
                switch (rng() % 4) {
                case 0: IO_ReadB(port); break;
                case 1: IO_WriteW(port, static_cast<uint16_t>(rng())); break;
                default: IO_WriteB(port, value); break;
                }
                // Keep the memory windows and the geometry moving too.
                const uint32_t addr = 0xA0000 + (rng() % 0x20000);
                switch (rng() % 6) {
                case 0: mem_writeb(addr, value); break;
                case 1: mem_writew(addr, static_cast<uint16_t>(rng())); break;
                case 2: mem_writed(addr, rng()); break;
                case 3: mem_readd(addr); break;
                default: break;
                }
            }
            if (rng() % 8 == 0) vga.derived.chain4_interleaved = rng() & 1;
            RunTime(2.0);
            if (frames_seen != frames_before) {
                frames_before = frames_seen;
                last_frame_time = PIC_EmulatedTime();
            }
            longest_gap = std::max(longest_gap, PIC_EmulatedTime() - last_frame_time);
        }
        // The slowest frame any register values give: 520 character clocks of 9 dots by 1025 lines
        // at 25.175 MHz, under 200 ms.
        EXPECT_LT(longest_gap, 250.0) << c.name << ", seed " << seed;
        EXPECT_GT(frames_seen, 12) << c.name << ", seed " << seed;
    }
}

}  // namespace
