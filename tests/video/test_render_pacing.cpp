// Frame pacing as a frontend sees it: the core loaded and run frame by frame under each timing
// mode, with frame skipping and with a picture the renderer cannot show.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <string>

#include "frontend/gfx.h"
#include "frontend/virezedo.h"
#include "hardware/pic.h"
#include "machine/karvel.h"
#include "machine/setup.h"
#include "platform/virezedo.h"
#include "support/shell_keys.h"
#include "support/fake_frontend.h"
#include "video/render.h"

namespace {

struct Seen {
    int videoCalls = 0;
    int newPictures = 0;
    int audioCalls = 0;
};
Seen seen;

void QuietLog(enum retro_log_level, const char*, ...) {}

bool PacingEnvironment(unsigned cmd, void* data) {
    switch (cmd) {
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
        static_cast<retro_log_callback*>(data)->log = QuietLog;
        return true;
    case RETRO_ENVIRONMENT_GET_FASTFORWARDING:
        *static_cast<bool*>(data) = false;
        return true;
    case RETRO_ENVIRONMENT_GET_VARIABLE:
        return false;
    case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
        *static_cast<bool*>(data) = false;
        return true;
    default:
        return SharedEnvironment(cmd, data);
    }
}

void PacingVideo(const void* data, unsigned, unsigned, size_t) {
    seen.videoCalls++;
    if (data) seen.newPictures++;
}
size_t PacingAudio(const int16_t*, size_t frames) {
    seen.audioCalls++;
    return frames;
}
void PacingPoll() {}
int16_t PacingInput(unsigned, unsigned, unsigned, unsigned) { return 0; }

class Pacing : public ::testing::Test {
protected:
    void SetUp() override {
        seen = Seen();
        ResetSaveDirectory();
        KARVEL_SetHostClock(&kSteppingClock);
        char cwd[4096];
        workingDirectory = getcwd(cwd, sizeof(cwd)) ? cwd : "";
    }
    void TearDown() override {
        // The shell ends, so the machine is taken down as a whole before the core is.
        if (emuThread && !karvel_exit) {
            shelltest::TypeShellExit();
            for (int i = 0; i < 2 && emuThread; i++) retro_run();
        }
        retro_deinit();
        core_timing = 0;
        KARVEL_UnlockSpeed(false);
        KARVEL_SetHostClock(nullptr);
        if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) ADD_FAILURE() << "cwd lost";
    }
    void Start(uint32_t timing) {
        retro_set_environment(PacingEnvironment);
        retro_set_video_refresh(PacingVideo);
        retro_set_audio_sample_batch(PacingAudio);
        retro_set_input_poll(PacingPoll);
        retro_set_input_state(PacingInput);
        retro_init();
        core_timing = timing;
        ASSERT_TRUE(retro_load_game(nullptr));
        ASSERT_NE(control, nullptr);
    }
    // A render setting changed while the machine is parked, as an option change does it.
    void SetRender(const std::string& line) {
        Section* render = control->GetSection("render");
        render->HandleInputline(line);
        render->ExecuteInit(false);
    }
    // Emulated milliseconds per retro_run over a number of runs.
    double PeriodOver(int runs) {
        const double before = PIC_EmulatedTime();
        for (int i = 0; i < runs; i++) retro_run();
        return (PIC_EmulatedTime() - before) / runs;
    }
    std::string workingDirectory;
};

TEST_F(Pacing, OneFramePerRunInEveryTimingMode) {
    const struct {
        const char* name;
        uint32_t timing;
        int frameskip;
    } cases[] = {
        {"internal 60 Hz", 0, 0},           {"internal 60 Hz, frameskip 2", 0, 2},
        {"internal at the mode's rate", 1, 0}, {"internal at the mode's rate, frameskip 2", 1, 2},
        {"external", 2, 0},                 {"external, frameskip 2", 2, 2},
    };
    for (const auto& c : cases) {
        SetUp();
        Start(c.timing);
        for (int i = 0; i < 5; i++) retro_run();
        SetRender("frameskip=" + std::to_string(c.frameskip));
        const float modeRate = render.src.fps;
        ASSERT_GT(modeRate, 0.0f) << c.name;
        const int videoBefore = seen.videoCalls, audioBefore = seen.audioCalls;
        const int runs = 30;
        const double period = PeriodOver(runs);
        EXPECT_EQ(seen.videoCalls - videoBefore, runs) << c.name;
        EXPECT_EQ(seen.audioCalls - audioBefore, runs) << c.name;
        EXPECT_FALSE(karvel_exit) << c.name;
        // Internal timing runs by the announced rate; external timing by the adapter's frames,
        // of which frames skipped do not end a run.
        double expected = 1000.0 / 60.0;
        if (c.timing == 1) expected = 1000.0 / modeRate;
        if (c.timing == 2) expected = (c.frameskip + 1) * 1000.0 / modeRate;
        EXPECT_NEAR(period, expected, expected * 0.02) << c.name;
        TearDown();
    }
}

TEST_F(Pacing, ExternalTimingReturnsEveryFramePeriodWithoutAPicture) {
    const struct {
        const char* name;
        uint32_t width, height;
    } cases[] = {
        {"source larger than the output", 1280, 1024},
        {"source beyond the adapter's range", 2048, 400},
    };
    for (const auto& c : cases) {
        SetUp();
        Start(2);
        for (int i = 0; i < 5; i++) retro_run();
        const float modeRate = render.src.fps;
        // Parked: the frontend's side sets the size, as the adapter's set-up would.
        RENDER_SetSize(c.width, c.height, 8, modeRate, 1.0, false, false);
        ASSERT_FALSE(render.active) << c.name;
        const int videoBefore = seen.videoCalls, picturesBefore = seen.newPictures;
        const int runs = 20;
        const double period = PeriodOver(runs);
        EXPECT_EQ(seen.videoCalls - videoBefore, runs) << c.name;
        EXPECT_EQ(seen.newPictures, picturesBefore) << c.name;
        EXPECT_NEAR(period, 1000.0 / modeRate, 1000.0 / modeRate * 0.1) << c.name;
        EXPECT_FALSE(karvel_exit) << c.name;
        TearDown();
    }
}

}  // namespace
