// The TV, Scan and RGB scalers behind the S3 adapter, with the mode set by a guest through the
// video BIOS: a forced scaler enlarges an undoubled screen as the reference does, an unforced
// one leaves it alone, and a pixel the guest changes redraws only its source line's output lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hardware/memory.h"
#include "scaler_reference.h"
#include "support/video_machine.h"

namespace {

using namespace guesttest;

uint8_t PictureByte(uint32_t i) { return static_cast<uint8_t>(i * 7 + i / 320); }

// Runs of the frames that changed something, as the frontend was handed them.
std::vector<std::vector<uint16_t>> changedRuns;

void RecordFrame(const void* data, unsigned width, unsigned height, size_t pitch) {
    CaptureFrame(data, width, height, pitch);
    if (Scaler_ChangedLineIndex > 0)
        changedRuns.emplace_back(Scaler_ChangedLines, Scaler_ChangedLines + Scaler_ChangedLineIndex + 1);
}

class ScalerGuest : public VideoMachine {
protected:
    void BeforeAdapter() override {
        Section_prop* section = static_cast<Section_prop*>(control->GetSection("render"));
        section->HandleInputline("scaler=" + scaler);
        RENDER_Init(section);
    }
    // A machine with the scaler setting, the mode set and the guest's picture drawn; the frames
    // from then on are recorded.
    void Show(const std::string& setting, uint16_t mode, bool undoubled) {
        TearDown();
        scaler = setting;
        Build(MACHINE_VGA, SVGA_CHIP_S3_TRIO64);
        Run(0x1000, "int10_setmode", mode);
        if (undoubled) Run(0x1000, "scaler_undouble", 0);
        for (uint32_t i = 0; i < 64000; i++) mem_writeb(0xA0000 + i, PictureByte(i));
        Run(0x2000, "svga_idle", 100);
        video_cb = RecordFrame;
        changedRuns.clear();
    }

    std::string scaler;
};

TEST_F(ScalerGuest, ForcedScalerOnAnUndoubledScreen) {
    Show("none", 0x150, true);
    ASSERT_EQ(presented_width, 320u);
    ASSERT_EQ(presented_height, 200u);
    ASSERT_FALSE(render.src.dblw || render.src.dblh);
    const std::vector<uint32_t> source = presented;
    Show("rgb3x", 0x150, true);
    EXPECT_EQ(scalerref::PictureDifference(presented, source, 320), "") << "not forced";
    for (const auto& s : scalerref::kSettings) {
        Show(std::string(s.name) + " forced", 0x150, true);
        EXPECT_EQ(presented_width, 320 * s.factor) << s.name;
        EXPECT_EQ(scalerref::PictureDifference(presented, scalerref::Scaled(source, 320, 200, s.family, s.factor),
                                               presented_width),
                  "")
            << s.name;
    }
}

TEST_F(ScalerGuest, OneChangedPixelRedrawsItsSourceLineOnly) {
    for (const auto& s : scalerref::kSettings) {
        Show(s.name, 0x13, false);
        ASSERT_EQ(presented_height, 200 * s.factor) << s.name;
        mem_writeb(0xA0000 + 57 * 320 + 100, static_cast<uint8_t>(~PictureByte(57 * 320 + 100)));
        Run(0x2000, "svga_idle", 60);
        const uint16_t f = static_cast<uint16_t>(s.factor);
        EXPECT_EQ(changedRuns, (std::vector<std::vector<uint16_t>>{{static_cast<uint16_t>(57 * f), f,
                                                                     static_cast<uint16_t>(142 * f)}}))
            << s.name;
    }
}

}  // namespace
