// The machine a video test looks at the picture of: a registered configuration, the real adapter
// with the renderer behind it and the frontend's video callback capturing every frame as it ends,
// on the BIOS test machine with the video BIOS started, or on the bare guest machine for tests
// that bring their own INT 10h.
//
//   class MyVideo : public guesttest::VideoMachine {};
//   Build(MACHINE_CGA);                                          // in the test
//   Build(MACHINE_VGA, SVGA_CHIP_S3_TRIO64, VideoBios::None);   // no BIOS, no video BIOS
//   Run(0x1000, "int10_text", 0);   // tests/guest/int10_text.asm at 1000h:0000, called far with AX = 0
//
// A fixture that must change the machine after the renderer starts and before the adapter does
// overrides BeforeAdapter.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bios/int10.h"
#include "frontend/gfx.h"
#include "frontend/virezedo.h"
#include "machine/karvel.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "support/bios_machine.h"
#include "support/frame_capture.h"
#include "support/guest_machine.h"
#include "video/render.h"
#include "video/vga.h"

namespace guesttest {

// A registered configuration as the core keeps it, made the current one.
class TestConfig {
public:
    void Create() {
        static const char *const args[] = {"karvel"};
        cmdline_ = std::make_unique<CommandLine>(1, args);
        config_ = std::make_unique<Config>(cmdline_.get());
        control = config_.get();
        KARVEL_Init();
    }
    void Release() {
        config_.reset();
        control = nullptr;
    }
    Config *get() const { return config_.get(); }

private:
    std::unique_ptr<CommandLine> cmdline_;
    std::unique_ptr<Config> config_;
};

enum class VideoBios { Real, None };

class VideoMachine : public ::testing::Test {
protected:
    void Build(MachineKind kind, SvgaChipKind chip = SVGA_CHIP_NONE, VideoBios bios = VideoBios::Real) {
        config_.Create();
        core_timing = 2;  // each frame goes to the frontend as it ends
        video_cb = CaptureFrame;
        ResetCapture();
        svgaCard = chip;
        bios_ = bios;
        if (bios == VideoBios::Real) {
            SetUpBiosMachine(kind, 16);
        } else {
            machine = kind;
            SetUpGuestMachine(16);
        }
        RENDER_Init(control->GetSection("render"));
        vga = VGA_State{};
        BeforeAdapter();
        section_ = std::make_unique<Section_prop>("vga");
        VGA_Init(section_.get());
        if (bios == VideoBios::Real) INT10_Init(nullptr);
        SegSet16(ss, 0x0000);
        reg_esp = 0x7000;
    }
    // Between the renderer's start and the adapter's.
    virtual void BeforeAdapter() {}

    void TearDown() override {
        if (!section_) return;
        section_->ExecuteDestroy();
        section_.reset();
        if (bios_ == VideoBios::Real) TearDownBiosMachine();
        else TearDownGuestMachine();
        video_cb = nullptr;
        core_timing = 0;
        config_.Release();
        svgaCard = SVGA_CHIP_NONE;
        // The adapter's chip hooks and state must not reach the next test's machine.
        svga = SVGA_Hooks{};
        vga = VGA_State{};
    }

    // Calls seg:0000 far with the stack at 0000h:7000h.
    static void CallGuest(uint16_t seg) {
        SegSet16(ss, 0x0000);
        reg_esp = 0x7000;
        CALLBACK_RunRealFar(seg, 0x0000);
    }
    // Runs tests/guest/NAME.asm, loaded at seg:0000, with AX = ax.
    static void Run(uint16_t seg, const char *name, uint16_t ax) {
        const std::vector<uint8_t> program = LoadGuest(name);
        ASSERT_FALSE(program.empty()) << name;
        Poke(seg * 16u, program);
        reg_eax = ax;
        CallGuest(seg);
    }

private:
    TestConfig config_;
    std::unique_ptr<Section_prop> section_;
    VideoBios bios_ = VideoBios::Real;
};

}  // namespace guesttest
