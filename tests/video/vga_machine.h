// The machine a VGA test runs on: the shared guest machine with a plain VGA adapter, the render
// pipeline with scaler "none" behind it and the frontend binding's video output under external
// timing, so that every finished frame lies in the first frame buffer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/gfx.h"
#include "frontend/virezedo.h"
#include "machine/karvel.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "support/guest_machine.h"
#include "support/video_machine.h"
#include "video/render.h"
#include "video/vga.h"

namespace vgatest {

// The tests' own 8x16 font: every character distinct, bit 0 set on some lines.
inline uint8_t FontByte(uint32_t c, uint32_t line) {
    return static_cast<uint8_t>((c * 37 + line * 11) ^ (c >> 3) ^ (line << 4));
}
// That font as 256 characters of 16 bytes each.
inline std::vector<uint8_t> TestFont() {
    std::vector<uint8_t> font(256 * 16);
    for (uint32_t ch = 0; ch < 256; ch++)
        for (uint32_t l = 0; l < 16; l++) font[ch * 16 + l] = FontByte(ch, l);
    return font;
}

class VgaMachine : public ::testing::Test {
protected:
    void SetUp() override {
        config.Create();
        core_timing = 2;
        karvel_initialiazed = false;
        RenderSection()->HandleInputline("scaler=none");
        RENDER_Init(RenderSection());
        karvel_initialiazed = true;
        guesttest::SetUpGuestMachine(4);
        machine = MACHINE_VGA;
        svgaCard = SVGA_CHIP_NONE;
        vga = VGA_State{};
        VGA_Init(nullptr);
        SegSet16(ss, 0x0000);
        reg_esp = 0x7000;
    }
    void TearDown() override {
        VGA_Memory_ShutDown(nullptr);
        guesttest::TearDownGuestMachine();
        karvel_initialiazed = false;
        core_timing = 0;
        config.Release();
    }
    Section_prop* RenderSection() { return static_cast<Section_prop*>(control->GetSection("render")); }

    // Runs tests/guest/NAME.asm, loaded at seg:0000, called far with AL = al.
    void RunGuest(const std::string& name, uint8_t al = 0, uint16_t seg = 0x1000) {
        const std::vector<uint8_t> program = guesttest::LoadGuest(name);
        ASSERT_FALSE(program.empty()) << name;
        guesttest::Poke(static_cast<PhysPt>(seg) * 16, program);
        reg_al = al;
        CALLBACK_RunRealFar(seg, 0x0000);
    }
    // Runs the machine for ms emulated milliseconds with the guest halted.
    void RunTime(double ms) {
        const double end = PIC_EmulatedTime() + ms;
        while (PIC_EmulatedTime() < end) {
            if (!PIC_RunQueue()) {
                TIMER_AddTick();
                continue;
            }
            CPU_Cycles = 0;
        }
    }

    static uint32_t FramePixel(uint32_t x, uint32_t y) { return karvel_framebuffers[0][y * (RQVTGFXpitch / 4) + x]; }
    // Reports a frame pixel that is not want, named by the case's label when there is one, and
    // counts it, so that a loop can stop after a few.
    static void ExpectFramePixel(uint32_t x, uint32_t y, uint32_t want, uint32_t& mismatches,
                                 const char* label = nullptr) {
        if (FramePixel(x, y) == want) return;
        if (label)
            ADD_FAILURE() << label << ": pixel " << x << "," << y << " is " << std::hex << FramePixel(x, y)
                          << " instead of " << want;
        else
            ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << FramePixel(x, y) << " instead of "
                          << want;
        mismatches++;
    }

    // The DAC ramp of the guest programs: entry i = (i, 63 - i, 5i) AND 3Fh.
    static void Ramp(uint32_t i, uint8_t& r, uint8_t& g, uint8_t& b) {
        r = i & 0x3F;
        g = (63 - i) & 0x3F;
        b = (5 * i) & 0x3F;
    }
    // A DAC entry as the frontend gets it through the adapter's RGB565 path.
    static uint32_t Rgb565Pixel(uint8_t r, uint8_t g, uint8_t b) {
        const uint32_t r5 = (r & 0x3E) >> 1, g6 = g & 0x3F, b5 = b >> 1;
        const uint32_t r8 = (r5 << 3) | (r5 >> 2), g8 = (g6 << 2) | (g6 >> 4), b8 = (b5 << 3) | (b5 >> 2);
        return (r8 << 16) | (g8 << 8) | b8;
    }
    // A DAC entry as the frontend gets it through the renderer's 8-bit palette.
    static uint32_t Palette8Pixel(uint8_t r, uint8_t g, uint8_t b) {
        auto c8 = [](uint8_t c) { return static_cast<uint32_t>(((c << 2) | (c >> 4)) & 0xFF); };
        return (c8(r) << 16) | (c8(g) << 8) | c8(b);
    }
    static uint32_t RampPixel(uint32_t entry) {
        uint8_t r, g, b;
        Ramp(entry, r, g, b);
        return Rgb565Pixel(r, g, b);
    }

    guesttest::TestConfig config;
};

}  // namespace vgatest
