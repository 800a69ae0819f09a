// Time from loading the core to the shell's prompt, measured in host time in-process, as a
// frontend sees it: retro_load_game and the first retro_run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "frontend/virezedo.h"
#include "hardware/memory.h"
#include "machine/karvel.h"
#include "platform/virezedo.h"
#include "support/fake_frontend.h"
#include "support/shell_keys.h"

namespace {

bool Environment(unsigned cmd, void* data) { return SharedEnvironment(cmd, data); }
void Video(const void*, unsigned, unsigned, size_t) {}
size_t Audio(const int16_t*, size_t frames) { return frames; }
void Poll() {}
int16_t Input(unsigned, unsigned, unsigned, unsigned) { return 0; }

// Whether the text screen holds the prompt Z:\> at the start of a row.
bool PromptShown() {
    if (!MemBase) return false;
    for (int row = 0; row < 25; row++) {
        const PhysPt at = 0xB8000 + row * 160;
        if (mem_readb(at) == 'Z' && mem_readb(at + 2) == ':' && mem_readb(at + 4) == '\\' && mem_readb(at + 6) == '>')
            return true;
    }
    return false;
}

TEST(ShellStartup, PromptWithinTheFirstFrames) {
    ResetSaveDirectory();
    // Emulated time does not wait for the host: what is measured is the work alone.
    KARVEL_SetHostClock(&kSteppingClock);
    retro_set_environment(Environment);
    retro_set_video_refresh(Video);
    retro_set_audio_sample_batch(Audio);
    retro_set_input_poll(Poll);
    retro_set_input_state(Input);
    retro_init();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(retro_load_game(nullptr));
    int frames = 0;
    while (!PromptShown() && frames < 10) {
        retro_run();
        frames++;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(PromptShown());
    EXPECT_EQ(frames, 1);
    std::printf("load to prompt: %.2f ms\n", ms);
    RecordProperty("load_to_prompt_us", static_cast<int>(ms * 1000));
    shelltest::TypeShellExit();
    for (int i = 0; i < 3 && !karvel_exit; i++) retro_run();
    EXPECT_TRUE(karvel_exit);
    retro_run();
    retro_deinit();
    KARVEL_SetHostClock(nullptr);
}

}  // namespace
