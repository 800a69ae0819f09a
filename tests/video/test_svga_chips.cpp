// The SVGA chips' extension registers through the standard register ports: the S3 Trio64's
// extended CRTC and sequencer, the Tseng ET4000 and ET3000 extended registers and segment select,
// and the Paradise PVGA1A's locked graphics registers, with their video memory sizes, clocks and
// the finishing step of a BIOS mode set.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "bios/int10.h"
#include "hardware/inout.h"
#include "hardware/memory.h"
#include "machine/karvel.h"
#include "machine/setup.h"
#include "support/guest_machine.h"
#include "video/vga.h"
#include "video/vga_paradise.h"
#include "video/vga_s3.h"
#include "video/vga_tseng.h"
#include "video/vga_xga.h"

namespace {

using namespace guesttest;

constexpr uint32_t kKiB = 1024, kMiB = 1024 * 1024;

// A VGA machine with the given chip, built as the machine start builds it.
class SvgaMachine : public ::testing::Test {
protected:
    void Build(SvgaChipKind chip) {
        SetUpGuestMachine(16);
        machine = MACHINE_VGA;
        svgaCard = chip;
        vga = VGA_State{};
        section_ = std::make_unique<Section_prop>("cpu");
        VGA_Init(section_.get());
        IO_WriteB(0x3C2, 0x63);  // colour I/O: the CRTC at 3D4h
        built_ = true;
    }
    void TearDown() override {
        if (!built_) return;
        section_->ExecuteDestroy();
        section_.reset();
        TearDownGuestMachine();
        svgaCard = SVGA_CHIP_NONE;
    }

    static void Crtc(uint8_t index, uint8_t value) {
        IO_WriteB(0x3D4, index);
        IO_WriteB(0x3D5, value);
    }
    static uint8_t CrtcRead(uint8_t index) {
        IO_WriteB(0x3D4, index);
        return IO_ReadB(0x3D5);
    }
    static void Seq(uint8_t index, uint8_t value) {
        IO_WriteB(0x3C4, index);
        IO_WriteB(0x3C5, value);
    }
    static uint8_t SeqRead(uint8_t index) {
        IO_WriteB(0x3C4, index);
        return IO_ReadB(0x3C5);
    }
    static void Gfx(uint8_t index, uint8_t value) {
        IO_WriteB(0x3CE, index);
        IO_WriteB(0x3CF, value);
    }
    static uint8_t GfxRead(uint8_t index) {
        IO_WriteB(0x3CE, index);
        return IO_ReadB(0x3CF);
    }

    std::unique_ptr<Section_prop> section_;
    bool built_ = false;
};

// ---- S3 Trio64 ----

TEST_F(SvgaMachine, S3VideoMemorySizes) {
    struct Case {
        uint32_t before, after;
        uint8_t cr36;
    };
    const Case cases[] = {
        {0, 2 * kMiB, 0x9A},           {256 * kKiB, 512 * kKiB, 0xFA}, {1 * kMiB, 1 * kMiB, 0xDA},
        {1536 * kKiB, 1 * kMiB, 0xDA}, {2 * kMiB, 2 * kMiB, 0x9A},     {3 * kMiB, 3 * kMiB, 0x5A},
        {8 * kMiB, 4 * kMiB, 0x1A},
    };
    for (const Case &c : cases) {
        vga = VGA_State{};
        vga.vram_size = c.before;
        SVGA_Setup_S3Trio();
        EXPECT_EQ(vga.vram_size, c.after) << "from " << c.before;
        EXPECT_EQ(vga.s3.cr36, c.cr36) << "from " << c.before;
    }
}

TEST_F(SvgaMachine, S3IdentityAndLockedBank) {
    Build(SVGA_CHIP_S3_TRIO64);
    EXPECT_EQ(vga.vram_size, 2 * kMiB);
    EXPECT_EQ(CrtcRead(0x2D), 0x88);
    EXPECT_EQ(CrtcRead(0x2E), 0x11);
    EXPECT_EQ(CrtcRead(0x30), 0xE1);
    EXPECT_EQ(CrtcRead(0x36), 0x9A);
    Crtc(0x36, 0x00);
    EXPECT_EQ(CrtcRead(0x36), 0x9A) << "memory configuration is read-only";
    // CRTC 35h moves the low bank bits only behind the lock, and keeps the higher ones.
    Crtc(0x6A, 0x25);
    Crtc(0x35, 0x03);
    EXPECT_EQ(vga.bank.read, 0x25);
    Crtc(0x38, 0x48);
    Crtc(0x35, 0xA3);
    EXPECT_EQ(vga.bank.read, 0x23);
    EXPECT_EQ(vga.bank.write, 0x23);
    EXPECT_EQ(CrtcRead(0x35), 0xA3);
    EXPECT_EQ(CrtcRead(0x6A), 0x23);
    // CRTC 51h bits 2-3 are bank bits 4-5.
    Crtc(0x51, 0x0C);
    EXPECT_EQ(vga.bank.read, 0x33);
}

TEST_F(SvgaMachine, S3StartAddressAndLineWidthBits) {
    Build(SVGA_CHIP_S3_TRIO64);
    Crtc(0x51, 0x03);
    EXPECT_EQ(CrtcRead(0x51) & 0x03, 0x03) << "display start bits 18-19";
    EXPECT_EQ(vga.derived.start_address >> 16, 0x0Cu);
    Crtc(0x31, 0x38);  // bits 4-5: start bits 16-17
    EXPECT_EQ(vga.derived.start_address >> 16, 0x0Fu);
    EXPECT_EQ(CrtcRead(0x51) & 0x03, 0x03) << "independent of CRTC 31h";
    Crtc(0x69, 0x15);
    EXPECT_EQ(vga.derived.start_address >> 16, 0x15u);
    EXPECT_EQ(CrtcRead(0x69), 0x15);
    // Line width bits 8 (CRTC 43h bit 2) and 8-9 (CRTC 51h bits 4-5).
    Crtc(0x13, 0x40);
    Crtc(0x51, 0x10);
    EXPECT_EQ(vga.derived.line_offset, 0x140u);
    Crtc(0x43, 0x04);
    EXPECT_EQ(CrtcRead(0x43) & 0x04, 0x04);
    Crtc(0x51, 0x20);
    EXPECT_EQ(vga.derived.line_offset, 0x240u);
    EXPECT_EQ((CrtcRead(0x51) >> 4) & 3, 2);
    // Line compare bit 10 from CRTC 5Eh bit 6.
    Crtc(0x5E, 0x40);
    EXPECT_EQ(vga.derived.split_line & 0x400, 0x400u);
    Crtc(0x5E, 0x00);
    EXPECT_EQ(vga.derived.split_line & 0x400, 0u);
}

TEST_F(SvgaMachine, S3MemoryConfigurationPicksTheWrapAndMode) {
    Build(SVGA_CHIP_S3_TRIO64);
    Crtc(0x31, 0x00);
    EXPECT_EQ(vga.vram_wrap, 256 * kKiB);
    EXPECT_TRUE(vga.derived.chain4_interleaved);
    Crtc(0x31, 0x08);
    EXPECT_EQ(vga.vram_wrap, 2 * kMiB);
    EXPECT_FALSE(vga.derived.chain4_interleaved);
    // CRTC 67h picks the colour depth whatever the other registers say.
    const struct {
        uint8_t cr67;
        VGAModes mode;
    } depths[] = {{0x30, VGAMODE_LIN15}, {0x50, VGAMODE_LIN16}, {0xD0, VGAMODE_LIN32}, {0x10, VGAMODE_LIN8}};
    for (const auto &d : depths) {
        Crtc(0x67, d.cr67);
        EXPECT_EQ(vga.mode, d.mode) << std::hex << "67h = " << int(d.cr67);
    }
    Crtc(0x67, 0x20);
    EXPECT_EQ(vga.mode, VGAMODE_LIN8) << "an unlisted depth keeps the mode";
}

TEST_F(SvgaMachine, S3AcceleratorFormat) {
    Build(SVGA_CHIP_S3_TRIO64);
    const struct {
        uint8_t cr50;
        uint32_t mode, width;
    } cases[] = {
        {0x00, VGAMODE_LIN8, 1024},  {0x01, VGAMODE_LIN8, 1152},  {0x40, VGAMODE_LIN8, 640},
        {0x80, VGAMODE_LIN8, 800},   {0xC0, VGAMODE_LIN8, 1280},  {0x41, VGAMODE_LIN8, 1024},
        {0x10, VGAMODE_LIN16, 1024}, {0x70, VGAMODE_LIN32, 640},  {0xA0, VGAMODE_LIN32, 800},
    };
    for (const auto &c : cases) {
        Crtc(0x50, c.cr50);
        EXPECT_EQ(vga.s3.accel_mode, c.mode) << std::hex << "50h = " << int(c.cr50);
        EXPECT_EQ(vga.s3.accel_width, c.width) << std::hex << "50h = " << int(c.cr50);
        EXPECT_EQ(CrtcRead(0x50), c.cr50);
    }
}

TEST_F(SvgaMachine, S3HardwareCursorRegisters) {
    Build(SVGA_CHIP_S3_TRIO64);
    Crtc(0x46, 0x01);
    Crtc(0x47, 0x23);
    Crtc(0x48, 0x02);
    Crtc(0x49, 0x34);
    EXPECT_EQ(vga.s3.cursor_x, 0x123);
    EXPECT_EQ(vga.s3.cursor_y, 0x234);
    EXPECT_EQ(CrtcRead(0x47), 0x23);
    // Reading 45h resets the colour stacks: three writes fill entries 0-2, a fourth entry 0.
    EXPECT_EQ(CrtcRead(0x45) & 0xA0, 0xA0);
    Crtc(0x4A, 0x11);
    Crtc(0x4A, 0x22);
    Crtc(0x4A, 0x33);
    Crtc(0x4A, 0x44);
    EXPECT_EQ(vga.s3.fg_stack[0], 0x44);
    EXPECT_EQ(vga.s3.fg_stack[1], 0x22);
    EXPECT_EQ(vga.s3.fg_stack[2], 0x33);
    CrtcRead(0x45);
    EXPECT_EQ(CrtcRead(0x4A), 0x44);
    Crtc(0x4B, 0x55);
    Crtc(0x4B, 0x66);
    Crtc(0x4B, 0x77);
    EXPECT_EQ(CrtcRead(0x4B), 0x55) << "past the three entries reads the one the next write fills";
    // The 1 KiB pattern must lie inside the 2 MiB: 7FFh fits, F00h keeps only the low byte.
    Crtc(0x4D, 0xFF);
    Crtc(0x4C, 0x07);
    EXPECT_EQ(vga.s3.cursor_addr, 0x7FF);
    Crtc(0x4D, 0x00);
    Crtc(0x4C, 0x0F);
    EXPECT_EQ(vga.s3.cursor_addr, 0x000);
    Crtc(0x4E, 0xFF);
    Crtc(0x4F, 0x41);
    EXPECT_EQ(vga.s3.cursor_dx, 0x3F);
    EXPECT_EQ(vga.s3.cursor_dy, 0x01);
    EXPECT_EQ(CrtcRead(0x4C), 0) << "write-only";
    ASSERT_NE(svga.hardware_cursor_active, nullptr);
    EXPECT_FALSE(svga.hardware_cursor_active());
    Crtc(0x45, 0x01);
    EXPECT_TRUE(svga.hardware_cursor_active());
}

TEST_F(SvgaMachine, S3SequencerLockAndClock) {
    Build(SVGA_CHIP_S3_TRIO64);
    Seq(0x08, 0x00);
    Seq(0x12, 0x21);
    EXPECT_EQ(SeqRead(0x12), 0x00) << "locked";
    EXPECT_EQ(SeqRead(0x1B), 0x1B) << "locked, index 1Bh and up read their index";
    Seq(0x08, 0x06);
    Seq(0x12, 0x21);  // r 1, n 1
    Seq(0x13, 47);
    EXPECT_EQ(SeqRead(0x12), 0x21);
    EXPECT_EQ(SeqRead(0x13), 47);
    Seq(0x10, 0x45);
    Seq(0x11, 0xFF);
    EXPECT_EQ(SeqRead(0x10), 0x45);
    EXPECT_EQ(SeqRead(0x11), 0x7F);
    IO_WriteB(0x3C2, 0x0F);  // clock select 3
    const uint32_t clock = 1000 * ((47 * 14318 + 28636) / 6);
    EXPECT_EQ(svga.get_clock(), clock);
    Seq(0x15, 0x10);
    EXPECT_EQ(svga.get_clock(), clock >> 1);
    Seq(0x15, 0x00);
    IO_WriteB(0x3C2, 0x03);
    EXPECT_EQ(svga.get_clock(), 25175000u);
    IO_WriteB(0x3C2, 0x07);
    EXPECT_EQ(svga.get_clock(), 28322000u);
    IO_WriteB(0x3C2, 0x0B);
    EXPECT_EQ(svga.get_clock(), 14318000u) << "slot 2 is never filled";
}

TEST_F(SvgaMachine, S3FrameBufferStaysOffGuestMemory) {
    // The frame buffer and the accelerator window 16 MiB above it follow CRTC 59h/5Ah, but a
    // window that would cover guest RAM (the legacy window lies inside it) is not mapped at all.
    Build(SVGA_CHIP_S3_TRIO64);
    ASSERT_EQ(MEM_RamSize(), 16 * kMiB);
    struct Case {
        uint8_t hi, lo;
        bool mapped;
    };
    const Case cases[] = {{0xE0, 0x00, true}, {0x00, 0x0A, false}, {0x00, 0xF0, false}, {0x01, 0x00, true}, {0x00, 0x00, false}};
    for (const Case &c : cases) {
        Crtc(0x59, c.hi);
        Crtc(0x5A, c.lo);
        EXPECT_EQ(CrtcRead(0x59), c.hi);
        EXPECT_EQ(CrtcRead(0x5A), c.lo);
        const uint32_t page = (static_cast<uint32_t>(c.hi) << 12) | (static_cast<uint32_t>(c.lo) << 4);
        uint32_t lfb_pages = 0;
        for (uint32_t p = page; p < page + vga.vram_size / 4096; ++p)
            if (MEM_GetPageHandler(p) == vga.lfb_handler && vga.lfb_handler) ++lfb_pages;
        EXPECT_EQ(lfb_pages, c.mapped ? vga.vram_size / 4096 : 0) << std::hex << "window at page " << page;
        if (c.mapped) {
            EXPECT_EQ(MEM_GetPageHandler(page)->GetHostReadPt(page), vga.vram);
            EXPECT_EQ(mem_readw((page + 0x1000) * 4096 + 0x9AE8), 0x0400)
                << "accelerator registers 16 MiB above";
        }
    }
}

TEST_F(SvgaMachine, S3AcceleratorWindowAtA0000) {
    Build(SVGA_CHIP_S3_TRIO64);
    Crtc(0x67, 0x10);  // a drawing mode, so the window is mapped
    Crtc(0x53, 0x10);
    // The window reaches the accelerator: a packed write and the status read.
    mem_writed(0xA8100, (0x123u << 16) | 0x045);
    EXPECT_EQ(xga.cur_x, 0x123);
    EXPECT_EQ(xga.cur_y, 0x045);
    EXPECT_EQ(mem_readw(0xA9AE8), 0x0400);
    // Its CRTC offsets: index and data, bytewise and as a word.
    mem_writew(0xA83D4, 0x3A58);
    EXPECT_EQ(vga.s3.cr58, 0x3A);
    mem_writeb(0xA83D4, 0x58);
    EXPECT_EQ(mem_readb(0xA83D5), 0x3A);
    // A double word splits into the index, the data and two bytes that reach nothing.
    mem_writed(0xA83D4, 0xFFFF2152);
    EXPECT_EQ(vga.s3.cr52, 0x21);
    EXPECT_EQ(mem_readw(0xA83D4), 0x2152);
    Crtc(0x53, 0x00);
    EXPECT_NE(mem_readw(0xA9AE8), 0x0400) << "window back to video memory";
}

// ---- What every chip shares ----

TEST_F(SvgaMachine, ModesMustFitBelowTheVideoMemory) {
    // The comparison is strict: a mode needing exactly the whole video memory is refused.
    Build(SVGA_CHIP_S3_TRIO64);
    EXPECT_TRUE(svga.accepts_mode(0x107)) << "1280 x 1024 x 8 in 2 MiB";
    EXPECT_FALSE(svga.accepts_mode(0x118)) << "1024 x 768 x 32 needs 3 MiB";
    EXPECT_TRUE(svga.accepts_mode(0x1FF)) << "a mode missing from the table needs nothing";
    const uint32_t need = VideoModeMemSize(0x101);
    ASSERT_GT(need, 0u);
    const uint32_t size = vga.vram_size;
    vga.vram_size = need;
    EXPECT_FALSE(svga.accepts_mode(0x101));
    vga.vram_size = need + 4;
    EXPECT_TRUE(svga.accepts_mode(0x101));
    vga.vram_size = size;
    TearDown();
    built_ = false;
    Build(SVGA_CHIP_ET3000);
    EXPECT_TRUE(svga.accepts_mode(0x13));
    EXPECT_FALSE(svga.accepts_mode(0x2F)) << "no such mode on the ET3000";
    EXPECT_FALSE(svga.accepts_mode(0x38)) << "nothing above 37h on the ET3000";
    TearDown();
    built_ = false;
    Build(SVGA_CHIP_PVGA1A);
    EXPECT_TRUE(svga.accepts_mode(0x13));
}

TEST_F(SvgaMachine, AMachineBuiltAgainStartsFresh) {
    // A core restarted with another machine type builds its adapter from nothing: the chip's own
    // video memory, and no S3 register of the machine before.
    Build(SVGA_CHIP_S3_TRIO64);
    Crtc(0x67, 0x50);
    Crtc(0x50, 0x10);
    TearDown();
    built_ = false;
    Build(SVGA_CHIP_NONE);
    EXPECT_EQ(vga.vram_size, 256 * kKiB);
    EXPECT_EQ(vga.s3.misc_control2, 0) << "a plain VGA decides its mode from its own registers";
    TearDown();
    built_ = false;
    // Build() clears the record first; a restart keeps it, as here.
    SetUpGuestMachine(16);
    svgaCard = SVGA_CHIP_S3_TRIO64;
    section_ = std::make_unique<Section_prop>("cpu");
    VGA_Init(section_.get());
    built_ = true;
    EXPECT_EQ(vga.vram_size, 2 * kMiB) << "not the 512 KiB a 256 KiB card before would give";
    EXPECT_EQ(vga.s3.accel_mode, 0u);
}

TEST_F(SvgaMachine, AcceleratorPortsOnEveryVgaMachine) {
    // The accelerator's ports answer on a VGA machine whatever the chip, even none.
    for (const SvgaChipKind chip : {SVGA_CHIP_NONE, SVGA_CHIP_ET4000, SVGA_CHIP_PVGA1A}) {
        Build(chip);
        EXPECT_EQ(IO_ReadW(0x9AE8), 0x0400) << "chip " << chip;
        IO_WriteW(0x86E8, 0x123);
        EXPECT_EQ(xga.cur_x, 0x123) << "chip " << chip;
        TearDown();
        built_ = false;
    }
}

// ---- Tseng ET4000 and ET3000 ----

TEST_F(SvgaMachine, TsengVideoMemorySizes) {
    // The set-up keeps a size given before it within the chip's choices; a machine start gives
    // none (the ET4000 then has 1 MiB).
    struct Case {
        uint32_t before, after;
    };
    const Case cases[] = {{0, 1 * kMiB}, {256 * kKiB, 256 * kKiB}, {512 * kKiB, 512 * kKiB}, {768 * kKiB, 512 * kKiB}, {2 * kMiB, 1 * kMiB}};
    for (const Case &c : cases) {
        vga = VGA_State{};
        vga.vram_size = c.before;
        SetUpGuestMachine(1);
        SVGA_Setup_TsengET4K();
        TearDownGuestMachine();
        EXPECT_EQ(vga.vram_size, c.after) << "from " << c.before;
    }
    vga = VGA_State{};
    vga.vram_size = 2 * kMiB;
    SetUpGuestMachine(1);
    SVGA_Setup_TsengET3K();
    TearDownGuestMachine();
    EXPECT_EQ(vga.vram_size, 512 * kKiB);
}

TEST_F(SvgaMachine, Et4000Registers) {
    Build(SVGA_CHIP_ET4000);
    // Display start and cursor bits 16-17.
    Crtc(0x33, 0x0E);
    EXPECT_EQ(vga.derived.start_address >> 16, 2u);
    EXPECT_EQ(vga.derived.cursor_address >> 16, 3u);
    EXPECT_EQ(CrtcRead(0x33), 0x0E);
    // Overflow bits into the shared extended layout: 35h bit 1 total, 2 display end, 0 blank,
    // 3 retrace, 4 line compare.
    Crtc(0x35, 0x1F);
    EXPECT_EQ(vga.s3.ver_overflow, 0x57);
    EXPECT_EQ(vga.derived.split_line & 0x400, 0x400u);
    Crtc(0x3F, 0xFF);
    EXPECT_EQ(vga.s3.hor_overflow, 0x15);
    EXPECT_EQ(CrtcRead(0x3F), 0xFF);
    EXPECT_EQ(CrtcRead(0x22), 0) << "no register";
    // Segment select: write bank low nibble, read bank high nibble.
    IO_WriteB(0x3CD, 0x5A);
    EXPECT_EQ(vga.bank.write, 0x0A);
    EXPECT_EQ(vga.bank.read, 0x05);
    EXPECT_EQ(IO_ReadB(0x3CD), 0x5A);
    // Sequencer 06h/07h and attribute 16h/17h read back.
    Seq(0x06, 0x12);
    Seq(0x07, 0x34);
    EXPECT_EQ(SeqRead(0x06), 0x12);
    EXPECT_EQ(SeqRead(0x07), 0x34);
    EXPECT_EQ(SeqRead(0x08), 0x00);
}

TEST_F(SvgaMachine, Et4000MemoryWrapStaysInsideVideoMemory) {
    // CRTC 37h chooses the addressed memory; the wrap stays a power of two within the 1 MiB.
    Build(SVGA_CHIP_ET4000);
    struct Case {
        uint8_t cr37;
        uint32_t wrap;
    };
    const Case cases[] = {{0x0D, 256 * kKiB}, {0x0E, 512 * kKiB}, {0x0F, 1 * kMiB}, {0x01, 64 * kKiB},
                          {0x03, 256 * kKiB}, {0x00, 32 * kKiB},  {0x08, 128 * kKiB}, {0xFF, 1 * kMiB}};
    for (const Case &c : cases) {
        Crtc(0x37, c.cr37);
        EXPECT_EQ(vga.vram_wrap, c.wrap) << std::hex << "37h = " << int(c.cr37);
        EXPECT_EQ(CrtcRead(0x37), c.cr37);
    }
    vga.vram_size = 256 * kKiB;  // a smaller card (the buffer stays the larger one)
    Crtc(0x37, 0x0D);
    Crtc(0x37, 0x0F);
    EXPECT_EQ(vga.vram_wrap, 256 * kKiB) << "never more than the card has";
}

TEST_F(SvgaMachine, Et3000Registers) {
    Build(SVGA_CHIP_ET3000);
    Crtc(0x23, 0x03);
    EXPECT_EQ(vga.derived.start_address >> 16, 1u);
    EXPECT_EQ(vga.derived.cursor_address >> 16, 1u);
    Crtc(0x25, 0x10);
    EXPECT_EQ(vga.s3.ver_overflow, 0x40);
    Crtc(0x1D, 0x77);
    EXPECT_EQ(CrtcRead(0x1D), 0x77);
    Crtc(0x22, 0x77);
    EXPECT_EQ(CrtcRead(0x22), 0x00);
    // Segment select: 64 KiB banks with bit 6, 128 KiB without.
    IO_WriteB(0x3CD, 0x40);
    EXPECT_EQ(vga.bank.size, 64 * kKiB);
    EXPECT_EQ(IO_ReadB(0x3CD), 0x40);
    IO_WriteB(0x3CD, 0x00);
    EXPECT_EQ(vga.bank.size, 128 * kKiB);
    EXPECT_EQ(IO_ReadB(0x3CD), 0x00);
    IO_WriteB(0x3CD, 0x6B);
    EXPECT_EQ(vga.bank.read, 5);
    EXPECT_EQ(vga.bank.write, 3);
    EXPECT_EQ(IO_ReadB(0x3CD), 0x6B);
}

TEST_F(SvgaMachine, TsengClockFitAndReadBack) {
    // 640 x 480 (100 characters by 525 lines): 25.2 MHz, clock 0 on both chips; 800 x 600 and
    // 1024 x 768 find 39.9 and 64.9 MHz on the ET4000.
    Build(SVGA_CHIP_ET4000);
    EXPECT_EQ(SVGA_TsengClockFit(et4k.clocks, 16, 100, 525), 0u);
    EXPECT_EQ(SVGA_TsengClockFit(et4k.clocks, 16, 132, 628), 4u);
    EXPECT_EQ(SVGA_TsengClockFit(et4k.clocks, 16, 168, 806), 10u);
    EXPECT_EQ(SVGA_TsengClockFit(et4k.clocks, 16, 1, 1), 0u) << "nearest is the lowest clock";
    const uint32_t far[2] = {900000000, 900000000};
    EXPECT_EQ(SVGA_TsengClockFit(far, 2, 1, 1), 1u) << "nothing within 100 MHz keeps index 1";
    VGA_ModeExtraData mode{};
    mode.mode_number = 0x38;
    mode.h_total_chars = 168;
    mode.v_total_lines = 806;
    svga.set_video_mode(0x3D4, &mode);
    EXPECT_EQ(svga.get_clock(), 64900000u);
    EXPECT_EQ((vga.misc_output >> 2) & 3, 2);
    EXPECT_EQ(CrtcRead(0x37), 0x0F);
    EXPECT_EQ(IO_ReadB(0x3CD), 0x00);
    EXPECT_EQ(vga.vram_wrap, vga.vram_size);
    TearDown();
    built_ = false;
    Build(SVGA_CHIP_ET3000);
    EXPECT_EQ(SVGA_TsengClockFit(et3k.clocks, 8, 100, 525), 0u);
    mode.mode_number = 0x30;
    mode.h_total_chars = 132;
    mode.v_total_lines = 628;
    svga.set_video_mode(0x3D4, &mode);
    EXPECT_EQ(svga.get_clock(), 39900000u);
    EXPECT_EQ(IO_ReadB(0x3CD), 0x40);
    EXPECT_EQ(SeqRead(0x07), 0x40);
}

TEST_F(SvgaMachine, TsengDrawingModeByBiosMode) {
    Build(SVGA_CHIP_ET4000);
    IO_ReadB(0x3DA);
    IO_WriteB(0x3C0, 0x30);
    IO_WriteB(0x3C0, 0x41);  // graphics
    Gfx(0x05, 0x40);
    Gfx(0x06, 0x05);
    VGA_ModeExtraData mode{};
    mode.mode_number = 0x13;
    mode.h_total_chars = 100;
    mode.v_total_lines = 449;
    svga.set_video_mode(0x3D4, &mode);
    EXPECT_EQ(vga.mode, VGAMODE_VGA);
    mode.mode_number = 0x2E;
    svga.set_video_mode(0x3D4, &mode);
    EXPECT_EQ(vga.mode, VGAMODE_LIN8);
    Gfx(0x05, 0x00);
    VGA_DetermineMode();
    EXPECT_EQ(vga.mode, VGAMODE_LIN4);
    Gfx(0x05, 0x20);
    VGA_DetermineMode();
    EXPECT_EQ(vga.mode, VGAMODE_CGA4);
    Gfx(0x05, 0x00);
    Gfx(0x06, 0x0D);
    VGA_DetermineMode();
    EXPECT_EQ(vga.mode, VGAMODE_CGA2);
}

// ---- Paradise PVGA1A ----

TEST_F(SvgaMachine, ParadiseVideoMemorySizes) {
    struct Case {
        uint32_t before, after, pr1;
    };
    const Case cases[] = {{0, 512 * kKiB, 0x80}, {256 * kKiB, 256 * kKiB, 0x40}, {512 * kKiB, 512 * kKiB, 0x80}, {600 * kKiB, 1 * kMiB, 0xC0}};
    for (const Case &c : cases) {
        vga = VGA_State{};
        vga.vram_size = c.before;
        SetUpGuestMachine(1);
        SVGA_Setup_ParadisePVGA1A();
        TearDownGuestMachine();
        EXPECT_EQ(vga.vram_size, c.after) << "from " << c.before;
        EXPECT_EQ(pvga1a.pr1, c.pr1) << "from " << c.before;
    }
}

TEST_F(SvgaMachine, ParadiseLockAndBanks) {
    Build(SVGA_CHIP_PVGA1A);
    Gfx(0x09, 0x12);
    EXPECT_EQ(GfxRead(0x09), 0x00) << "locked";
    EXPECT_EQ(vga.bank.read, 0);
    Gfx(0x0F, 0x05);
    EXPECT_EQ(GfxRead(0x0F), 0x05);
    Gfx(0x09, 0x12);
    EXPECT_EQ(GfxRead(0x09), 0x12);
    EXPECT_EQ(vga.bank.size, 4 * kKiB);
    EXPECT_EQ(vga.bank.read, 0x12);
    EXPECT_EQ(vga.bank.write, 0x12);
    // Separate banks selected: 09h no longer moves them.
    Gfx(0x0B, 0xFF);
    EXPECT_EQ(GfxRead(0x0B), 0x88) << "only bit 3 is writable";
    Gfx(0x09, 0x20);
    EXPECT_EQ(vga.bank.read, 0x12);
    Gfx(0x0B, 0x00);
    EXPECT_EQ(vga.bank.read, 0x20);
    Gfx(0x0D, 0x18);
    EXPECT_EQ(vga.derived.start_address >> 16, 3u);
    EXPECT_EQ(vga.derived.cursor_address >> 16, 3u);
    // The mode set leaves the lock as it was.
    Gfx(0x0F, 0x00);
    VGA_ModeExtraData mode{};
    mode.mode_number = 0x5F;
    svga.set_video_mode(0x3D4, &mode);
    EXPECT_EQ(GfxRead(0x0F), 0x00);
    EXPECT_EQ(pvga1a.pr0a, 0u);
    EXPECT_EQ(pvga1a.pr3, 0u);
    Gfx(0x0F, 0x05);
    EXPECT_EQ(GfxRead(0x0B), 0x80);
}

TEST_F(SvgaMachine, ParadiseClocks) {
    Build(SVGA_CHIP_PVGA1A);
    const uint32_t expected[4] = {25175000, 28322000, 32400000, 35900000};
    for (uint32_t i = 0; i < 4; ++i) {
        IO_WriteB(0x3C2, static_cast<uint8_t>(0x03 | (i << 2)));
        EXPECT_EQ(svga.get_clock(), expected[i]) << "select " << i;
    }
}

}  // namespace
