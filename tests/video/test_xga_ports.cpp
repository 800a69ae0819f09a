// The accelerator through its ports and memory-mapped offsets: register packing, the colour and
// multifunction register rules, the status ports, command decoding, and image transfers through
// the pixel-data port checked against the same picture drawn in host memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hardware/inout.h"
#include "machine/karvel.h"
#include "video/vga.h"
#include "video/vga_xga.h"

namespace {

constexpr uint32_t kVramSize = 1024 * 1024;
constexpr uint32_t kGuard = 4096;
constexpr uint8_t kGuardByte = 0x5C;

class XgaPorts : public ::testing::Test {
protected:
    void SetUp() override {
        IO_Setup();
        saved_machine_ = machine;
        machine = MACHINE_VGA;
        VGA_SetupXGA();
        memory_.assign(kVramSize + kGuard, 0);
        for (uint32_t i = kVramSize; i < memory_.size(); ++i) memory_[i] = kGuardByte;
        saved_vga_ = vga;
        vga.vram = memory_.data();
        vga.vram_size = kVramSize;
        vga.mode = VGAMODE_LIN8;
    }
    void TearDown() override {
        vga = saved_vga_;
        machine = saved_machine_;
        IO_Setup();
    }

    // The accelerator's screen format as CRTC 50h sets it.
    static void Format(uint32_t accel_mode, uint32_t width) {
        vga.s3.accel_mode = accel_mode;
        vga.s3.accel_width = width;
    }

    uint32_t Pixel8(uint32_t x, uint32_t y) const { return memory_[y * vga.s3.accel_width + x]; }

    bool GuardIntact() const {
        for (uint32_t i = kVramSize; i < memory_.size(); ++i)
            if (memory_[i] != kGuardByte) return false;
        return true;
    }

    std::vector<uint8_t> memory_;
    VGA_State saved_vga_{};
    MachineKind saved_machine_ = MACHINE_VGA;
};

TEST_F(XgaPorts, StartState) {
    EXPECT_EQ(xga.scissor_left, 0);
    EXPECT_EQ(xga.scissor_top, 0);
    EXPECT_EQ(xga.scissor_right, 0xFFF);
    EXPECT_EQ(xga.scissor_bottom, 0xFFF);
    EXPECT_EQ(xga.fore_color, 0u);
    EXPECT_EQ(xga.back_color, 0u);
    EXPECT_EQ(xga.fore_mix, 0);
    EXPECT_EQ(xga.back_mix, 0);
}

TEST_F(XgaPorts, PackedOffsetsSplitByWidth) {
    struct Case {
        const char *name;
        uint32_t offset, value, len;
        uint16_t XGA_State::*low;
        uint16_t low_value;
        uint16_t XGA_State::*high;
        uint16_t high_value;  // 0 when the high register must stay unchanged
    };
    const Case cases[] = {
        {"current y, x, 4 bytes", 0x8100, 0x0ABC0123, 4, &XGA_State::cur_y, 0x123, &XGA_State::cur_x, 0xABC},
        {"current y alone, 2 bytes", 0x8100, 0x0ABC0123, 2, &XGA_State::cur_y, 0x123, &XGA_State::cur_x, 0},
        {"destination y, x", 0x8108, 0x3FFF2001, 4, &XGA_State::dest_y, 0x2001, &XGA_State::dest_x, 0x3FFF},
        {"minor, major count", 0x8148, 0x00400020, 4, &XGA_State::minor_count, 0x20, &XGA_State::major_count, 0x40},
        {"scissors top, left", 0x8138, 0x01110222, 4, &XGA_State::scissor_top, 0x222, &XGA_State::scissor_left, 0x111},
        {"background, foreground mix", 0x8134, 0x00270005, 4, &XGA_State::back_mix, 0x05, &XGA_State::fore_mix, 0x27},
        {"register 0Eh, read select", 0x8144, 0x000F0200, 4, &XGA_State::misc_control, 0x200, &XGA_State::read_select, 7},
    };
    for (const Case &c : cases) {
        xga = XGA_State{};
        XGA_Write(c.offset, c.value, c.len);
        EXPECT_EQ(xga.*c.low, c.low_value) << c.name;
        EXPECT_EQ(xga.*c.high, c.high_value) << c.name;
    }
}

TEST_F(XgaPorts, PortsMaskTheirRegisters) {
    struct Case {
        uint16_t port;
        uint16_t value;
        uint16_t XGA_State::*reg;
        uint16_t expected;
    };
    const Case cases[] = {
        {0x82E8, 0xFFFF, &XGA_State::cur_y, 0xFFF},       {0x86E8, 0xF123, &XGA_State::cur_x, 0x123},
        {0x8AE8, 0xFFFF, &XGA_State::dest_y, 0x3FFF},     {0x8EE8, 0xC001, &XGA_State::dest_x, 0x0001},
        {0x92E8, 0xFFFF, &XGA_State::error_term, 0x3FFF}, {0x96E8, 0xFFFF, &XGA_State::major_count, 0xFFF},
        {0xB6E8, 0x1234, &XGA_State::back_mix, 0x1234},   {0xBAE8, 0x0067, &XGA_State::fore_mix, 0x0067},
    };
    for (const Case &c : cases) {
        xga = XGA_State{};
        IO_WriteW(c.port, c.value);
        EXPECT_EQ(xga.*c.reg, c.expected) << std::hex << "port " << c.port;
        // A byte to the upper half of a register changes nothing.
        IO_WriteB(c.port + 1, 0x55);
        EXPECT_EQ(xga.*c.reg, c.expected) << std::hex << "port " << c.port + 1;
    }
}

TEST_F(XgaPorts, ColourRegistersByFormat) {
    // 32-bit pixels through a 16-bit port: low half, then high half; reads toggle the same way.
    Format(VGAMODE_LIN32, 640);
    IO_WriteW(0xA6E8, 0x1234);
    IO_WriteW(0xA6E8, 0xABCD);
    EXPECT_EQ(xga.fore_color, 0xABCD1234u);
    EXPECT_EQ(xga.misc_control & 0x10, 0);
    EXPECT_EQ(IO_ReadW(0xA6E8), 0x1234);
    EXPECT_EQ(IO_ReadW(0xA6E8), 0xABCD);
    // Bit 9 takes the register whole; the write still toggles bit 4, a read leaves it alone.
    XGA_Write(0x8144, 0x0200, 2);
    IO_WriteD(0xA2E8, 0xCAFEF00D);
    EXPECT_EQ(xga.back_color, 0xCAFEF00Du);
    EXPECT_EQ(xga.misc_control & 0x10, 0x10);
    EXPECT_EQ(IO_ReadD(0xA2E8), 0xCAFEF00Du);
    EXPECT_EQ(xga.misc_control & 0x10, 0x10);

    Format(VGAMODE_LIN8, 640);
    IO_WriteW(0xAAE8, 0x1234);
    EXPECT_EQ(xga.write_mask, 0x34u);
    Format(VGAMODE_LIN16, 640);
    IO_WriteD(0xAEE8, 0x87654321);
    EXPECT_EQ(xga.read_mask, 0x4321u);
    EXPECT_EQ(IO_ReadW(0xAEE8), 0x4321);

    // Before CRTC 50h sets a format the ports store nothing; the packed offsets still do.
    Format(0, 0);
    xga.fore_color = 7;
    IO_WriteW(0xA6E8, 0x1111);
    EXPECT_EQ(xga.fore_color, 7u);
    EXPECT_EQ(IO_ReadW(0xA6E8), 0);
    XGA_Write(0x8124, 0x01020304, 4);
    EXPECT_EQ(xga.fore_color, 0x01020304u);
}

TEST_F(XgaPorts, MultifunctionRegister) {
    IO_WriteW(0xBEE8, 0x2ABC);
    EXPECT_EQ(xga.scissor_left, 0xABC);
    IO_WriteW(0xBEE8, 0x5123);  // index 5 holds nothing
    EXPECT_EQ(xga.scissor_left, 0xABC);
    IO_WriteW(0xBEE8, 0x0011);
    IO_WriteW(0xBEE8, 0x1022);
    IO_WriteW(0xBEE8, 0x3044);
    IO_WriteW(0xBEE8, 0x4055);
    IO_WriteW(0xBEE8, 0xA0C0);
    IO_WriteW(0xBEE8, 0xD077);
    IO_WriteW(0xBEE8, 0xE088);
    IO_WriteW(0xBEE8, 0xF000);
    const uint16_t expected[] = {0x011, 0x022, 0xABC, 0x044, 0x055, 0x0C0, 0x088, 0, 0, 0, 0x077, 0};
    for (uint32_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i)
        EXPECT_EQ(IO_ReadW(0xBEE8), expected[i]) << "read select " << i;
}

TEST_F(XgaPorts, StatusPorts) {
    EXPECT_EQ(IO_ReadW(0x9AE8), 0x0400);
    EXPECT_EQ(IO_ReadB(0x9AE9), 0x00);
    EXPECT_EQ(XGA_Read(0x81EC, 2), 0x7000u);
    EXPECT_EQ(XGA_Read(0x8100, 4), 0xFFFFFFFFu) << "packed offsets read all ones";
    Format(VGAMODE_LIN8, 640);
    IO_WriteW(0x96E8, 3);
    IO_WriteW(0x9AE8, 0x4000 | 0x0100 | 0x11);
    EXPECT_EQ(IO_ReadB(0x9AE9), 0x04) << "waiting for pixel data";
    IO_WriteW(0x9AE8, 0x4000 | 0x11);
    EXPECT_EQ(IO_ReadB(0x9AE9), 0x00) << "a plain fill ends the transfer";
}

TEST_F(XgaPorts, UnhandledCommandIsStoredAndDrawsNothing) {
    Format(VGAMODE_LIN8, 640);
    xga.fore_mix = 0x22;  // all ones from the foreground
    IO_WriteW(0x9AE8, 0x6000 | 0xB1);
    EXPECT_EQ(xga.command, 0x60B1u);
    for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(memory_[i], 0) << i;
}

// Host model of a rectangle transfer: pixels in order, left to right, top to bottom.
struct TransferModel {
    uint32_t x0, y0, w;
    uint32_t n = 0;
    void Put(std::vector<uint8_t> &img, uint32_t pitch, uint32_t bpp, uint32_t value) {
        const uint32_t x = x0 + n % w, y = y0 + n / w;
        for (uint32_t b = 0; b < bpp; ++b) img[(y * pitch + x) * bpp + b] = static_cast<uint8_t>(value >> (8 * b));
        ++n;
    }
};

TEST_F(XgaPorts, ImageTransferThroughThePixelDataPort) {
    // A rectangle of colour data at each pixel format and bus width, fed row by row; the picture
    // in video memory must equal the same pixels placed by the host.
    struct Case {
        const char *name;
        VGAModes format;
        uint32_t bus_bits;  // command bits 9-10
        uint32_t write_len;
        uint32_t pixels_per_write;
    };
    const Case cases[] = {
        {"8-bit pixels, 8-bit bus", VGAMODE_LIN8, 0x000, 1, 1},
        {"8-bit pixels, 16-bit bus", VGAMODE_LIN8, 0x200, 2, 2},
        {"8-bit pixels, 32-bit bus", VGAMODE_LIN8, 0x400, 4, 4},
        {"16-bit pixels, 16-bit bus", VGAMODE_LIN16, 0x200, 2, 1},
        {"15-bit pixels, 32-bit bus", VGAMODE_LIN15, 0x400, 4, 2},
        {"32-bit pixels, 16-bit bus in halves", VGAMODE_LIN32, 0x200, 2, 0},
        {"32-bit pixels, 32-bit bus", VGAMODE_LIN32, 0x400, 4, 1},
    };
    for (const Case &c : cases) {
        std::fill(memory_.begin(), memory_.begin() + kVramSize, 0);
        xga = XGA_State{};
        xga.scissor_right = xga.scissor_bottom = 0xFFF;
        vga.mode = c.format;
        Format(c.format, 640);
        const uint32_t bpp = c.format == VGAMODE_LIN8 ? 1 : c.format == VGAMODE_LIN32 ? 4 : 2;
        const uint32_t mask = c.format == VGAMODE_LIN15 ? 0x7FFF : 0xFFFFFFFFu >> (32 - 8 * bpp);
        const uint32_t w = 24, h = 10;  // widths divisible by every pixels-per-write
        IO_WriteW(0x86E8, 100);
        IO_WriteW(0x82E8, 50);
        IO_WriteW(0x96E8, w - 1);
        IO_WriteW(0xBEE8, h - 1);
        IO_WriteW(0xBAE8, 0x47);  // function S from CPU data
        IO_WriteW(0x9AE8, 0x4000 | c.bus_bits | 0x0100 | 0xB1);
        std::vector<uint8_t> model(kVramSize, 0);
        TransferModel tm{100, 50, w};
        uint32_t seed = 0x1234567;
        auto next = [&seed]() { return seed = seed * 1103515245u + 12345u; };
        for (uint32_t p = 0; p < w * h;) {
            const uint32_t v = next();
            if (c.pixels_per_write == 0) {  // 32-bit pixel in two 16-bit writes
                IO_WriteW(0xE2E8, static_cast<uint16_t>(v));
                IO_WriteW(0xE2E8, static_cast<uint16_t>(v >> 16));
                tm.Put(model, 640, bpp, v);
                ++p;
                continue;
            }
            if (c.write_len == 1) IO_WriteB(0xE2E8, static_cast<uint8_t>(v));
            else if (c.write_len == 2) IO_WriteW(0xE2E8, static_cast<uint16_t>(v));
            else IO_WriteD(0xE2E8, v);
            for (uint32_t k = 0; k < c.pixels_per_write; ++k, ++p) {
                const uint32_t bits = 8 * c.write_len / c.pixels_per_write;
                const uint32_t piece = bits == 32 ? v : (v >> (bits * k)) & ((1u << bits) - 1);
                tm.Put(model, 640, bpp, piece & mask);
            }
        }
        std::string diff;
        for (uint32_t i = 0; i < kVramSize && diff.empty(); ++i)
            if (memory_[i] != model[i]) diff = "byte " + std::to_string(i);
        EXPECT_EQ(diff, "") << c.name;
        EXPECT_TRUE(xga.transfer.waiting) << c.name << ": a colour transfer takes one more row than the count";
        EXPECT_TRUE(GuardIntact()) << c.name;
    }
}

TEST_F(XgaPorts, TransferRowEnds) {
    Format(VGAMODE_LIN8, 640);
    xga.fore_mix = 0x47;
    // 32-bit bus, rectangle 3 wide: the fourth byte of a write starts the next row.
    XGA_Write(0x8100, (10u << 16) | 20, 4);
    XGA_Write(0x8148, (2u << 16) | 1, 4);
    IO_WriteW(0x9AE8, 0x4000 | 0x0400 | 0x0100 | 0xB1);
    IO_WriteD(0xE2E8, 0x44332211);
    EXPECT_EQ(Pixel8(10, 20), 0x11u);
    EXPECT_EQ(Pixel8(12, 20), 0x33u);
    EXPECT_EQ(Pixel8(10, 21), 0x44u);
    // 16-bit bus: a write whose first byte ends a row drops the second.
    XGA_Write(0x8100, (10u << 16) | 30, 4);
    XGA_Write(0x8148, (0u << 16) | 1, 4);
    IO_WriteW(0x9AE8, 0x4000 | 0x0200 | 0x0100 | 0xB1);
    IO_WriteW(0xE2E8, 0xBBAA);
    EXPECT_EQ(Pixel8(10, 30), 0xAAu);
    EXPECT_EQ(Pixel8(10, 31), 0x00u);
    IO_WriteW(0xE2E8, 0xDDCC);
    EXPECT_EQ(Pixel8(10, 31), 0xCCu);
}

TEST_F(XgaPorts, MonochromeTransfer) {
    // 10 pixels wide on an 8-bit bus: the first write gives 8 pixels, the top two bits of the
    // second the last two, and the next row starts with the following write. Set bits draw the
    // foreground colour, clear bits the background colour; the transfer ends after its rows.
    Format(VGAMODE_LIN8, 640);
    xga.fore_color = 0xF0;
    xga.back_color = 0x0B;
    xga.fore_mix = 0x27;
    xga.back_mix = 0x07;
    xga.pixel_control = 0x80;
    XGA_Write(0x8100, (5u << 16) | 7, 4);
    XGA_Write(0x8148, (9u << 16) | 2, 4);
    IO_WriteW(0x9AE8, 0x4000 | 0x0100 | 0xB1);
    const uint8_t rows[3][2] = {{0xA5, 0xC0}, {0xFF, 0x40}, {0x01, 0x80}};
    for (const auto &r : rows) {
        IO_WriteB(0xE2E8, r[0]);
        IO_WriteB(0xE2E8, r[1]);
    }
    EXPECT_FALSE(xga.transfer.waiting);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 10; ++x) {
            const uint32_t bits = (rows[y][0] << 8) | rows[y][1];
            const uint32_t expect = (bits >> (15 - x)) & 1 ? 0xF0 : 0x0B;
            EXPECT_EQ(Pixel8(5 + x, 7 + y), expect) << "pixel " << x << ", row " << y;
        }
    EXPECT_EQ(Pixel8(15, 7), 0u) << "nothing right of the rectangle";
    IO_WriteB(0xE2E8, 0xFF);
    EXPECT_EQ(Pixel8(5, 10), 0u) << "data after the end draws nothing";
}

TEST_F(XgaPorts, PixelDataThroughTheWindowOffsets) {
    // Offsets 0000h-4000h of the memory-mapped window take pixel data like port E2E8h.
    Format(VGAMODE_LIN8, 640);
    xga.fore_mix = 0x47;
    XGA_Write(0x8100, 0, 4);
    XGA_Write(0x8148, (7u << 16) | 0, 4);
    XGA_Write(0x8118, 0x4000 | 0x0400 | 0x0100 | 0xB1, 2);
    XGA_Write(0x0000, 0x04030201, 4);
    XGA_Write(0x3FFC, 0x08070605, 4);
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(Pixel8(x, 0), x + 1) << x;
}

TEST_F(XgaPorts, FillThroughPorts) {
    Format(VGAMODE_LIN16, 800);
    IO_WriteW(0xA6E8, 0xBEEF);
    IO_WriteW(0xBAE8, 0x27);
    IO_WriteW(0x86E8, 790);
    IO_WriteW(0x82E8, 3);
    IO_WriteW(0x96E8, 19);  // runs past the right edge into the next line, as the hardware does
    IO_WriteW(0xBEE8, 0x0001);
    IO_WriteW(0x9AE8, 0x40B1);
    auto px = [this](uint32_t i) { return memory_[2 * i] | (memory_[2 * i + 1] << 8); };
    for (uint32_t r = 3; r < 5; ++r)
        for (uint32_t c = 790; c < 810; ++c) EXPECT_EQ(px(r * 800 + c), 0xBEEF) << c << "," << r;
    EXPECT_EQ(px(3 * 800 + 789), 0);
    EXPECT_EQ(xga.cur_x, 810);
    EXPECT_EQ(xga.cur_y, 5);
}

}  // namespace
