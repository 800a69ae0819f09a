// The core loaded as a frontend loads it: the entry points called in the frontend's order with
// recording callbacks, frame and sound hand-off in both timing modes, and the ways a machine ends.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/gfx.h"
#include "frontend/virezedo.h"
#include "frontend/virezedo_mapper.h"
#include "hardware/pic.h"
#include "machine/karvel.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "platform/virezedo.h"
#include "shell/shell_standin.h"
#include "sound/mixer.h"

namespace {

// What the fake frontend saw.
struct FrontendRecord {
    int videoCalls = 0;
    int newPictures = 0;
    int audioCalls = 0;
    size_t audioFrames = 0;
    bool audioSizeMismatch = false;
    int shutdowns = 0;
    int controllerInfos = 0;
    int logInterfaceRequests = 0;
    bool refuseLogInterface = false;
    bool fastForward = false;
    bool exitOnProgramEnd = false;
    std::vector<std::pair<int, std::string>> logs;
};

FrontendRecord rec;
std::string saveDirectory;

void RecordLog(enum retro_log_level level, const char* fmt, ...) {
    char text[2048];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    rec.logs.emplace_back(static_cast<int>(level), text);
}

void SecondLogger(enum retro_log_level, const char*, ...) {}

bool FakeEnvironment(unsigned cmd, void* data) {
    switch (cmd) {
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
        rec.logInterfaceRequests++;
        if (rec.refuseLogInterface) return false;
        static_cast<retro_log_callback*>(data)->log = rec.logInterfaceRequests == 1 ? RecordLog : SecondLogger;
        return true;
    case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY:
    case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
        *static_cast<const char**>(data) = saveDirectory.c_str();
        return true;
    case RETRO_ENVIRONMENT_GET_FASTFORWARDING:
        *static_cast<bool*>(data) = rec.fastForward;
        return true;
    case RETRO_ENVIRONMENT_GET_VARIABLE: {
        retro_variable* var = static_cast<retro_variable*>(data);
        if (std::strcmp(var->key, "karvel_qel_exit_on_program_end") == 0) {
            var->value = rec.exitOnProgramEnd ? "true" : "false";
            return true;
        }
        return false;
    }
    case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
        *static_cast<bool*>(data) = false;
        return true;
    case RETRO_ENVIRONMENT_SHUTDOWN:
        rec.shutdowns++;
        return true;
    case RETRO_ENVIRONMENT_SET_CONTROLLER_INFO:
        rec.controllerInfos++;
        return true;
    case RETRO_ENVIRONMENT_GET_VFS_INTERFACE:
    case RETRO_ENVIRONMENT_GET_MIDI_INTERFACE:
    case RETRO_ENVIRONMENT_GET_CONTENT_DIRECTORY:
        return false;
    default:
        return true;
    }
}

void FakeVideo(const void* data, unsigned width, unsigned height, size_t pitch) {
    rec.videoCalls++;
    if (data) rec.newPictures++;
}

size_t FakeAudio(const int16_t* data, size_t frames) {
    rec.audioCalls++;
    rec.audioFrames += frames;
    if (frames != samplesPerFrame) rec.audioSizeMismatch = true;
    return frames;
}

void FakePoll() {}
int16_t FakeInput(unsigned, unsigned, unsigned, unsigned) { return 0; }

// A clock that runs one millisecond per reading, so the machine never waits for real time.
uint32_t steppingNow = 0;
uint32_t SteppingClock() { return steppingNow += 1; }
void NoSleep(uint32_t ms) { steppingNow += ms; }
const KARVEL_HostClock kSteppingClock = {SteppingClock, NoSleep};

bool LoggedAt(int level, const std::string& text) {
    for (const auto& entry : rec.logs)
        if (entry.first == level && entry.second.find(text) != std::string::npos) return true;
    return false;
}

class CoreSession : public ::testing::Test {
protected:
    void SetUp() override {
        rec = FrontendRecord();
        saveDirectory = ::testing::TempDir();
        if (!saveDirectory.empty() && saveDirectory.back() == '/') saveDirectory.pop_back();
        KARVEL_SetHostClock(&kSteppingClock);
    }
    void TearDown() override {
        retro_deinit();
        core_timing = 0;
        KARVEL_UnlockSpeed(false);
        KARVEL_SetHostClock(nullptr);
    }
    // The frontend's start-up order up to a loaded game without content.
    void Start(uint32_t timing) {
        retro_set_environment(FakeEnvironment);
        retro_set_video_refresh(FakeVideo);
        retro_set_audio_sample_batch(FakeAudio);
        retro_set_input_poll(FakePoll);
        retro_set_input_state(FakeInput);
        retro_init();
        core_timing = timing;
        ASSERT_TRUE(retro_load_game(nullptr));
        ASSERT_NE(control, nullptr);
        ASSERT_FALSE(karvel_exit);
    }
    void Run(int frames) {
        for (int i = 0; i < frames; i++) retro_run();
    }
};

TEST_F(CoreSession, OneFrameOfPictureAndSoundPerRunInBothTimingModes) {
    const uint32_t timings[] = {0, 1, 2};
    for (uint32_t timing : timings) {
        SetUp();
        Start(timing);
        Run(120);
        EXPECT_EQ(rec.videoCalls, 120) << "timing " << timing;
        EXPECT_GE(rec.newPictures, 1) << "timing " << timing;
        EXPECT_EQ(rec.audioCalls, 120) << "timing " << timing;
        EXPECT_EQ(samplesPerFrame, 735u) << "timing " << timing;
        EXPECT_EQ(rec.audioFrames, 120u * samplesPerFrame) << "timing " << timing;
        EXPECT_FALSE(rec.audioSizeMismatch) << "timing " << timing;
        EXPECT_EQ(rec.shutdowns, 0) << "timing " << timing;
        EXPECT_TRUE(karvel_initialiazed);
        EXPECT_EQ(currentWidth, 640u);
        EXPECT_EQ(currentHeight, 400u);
        EXPECT_FLOAT_EQ(currentAspectRatio, 1.6f);
        EXPECT_EQ(retro_get_memory_size(RETRO_MEMORY_SYSTEM_RAM), 16u * 1024 * 1024);
        EXPECT_NE(retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM), nullptr);
        EXPECT_EQ(retro_get_memory_size(RETRO_MEMORY_SAVE_RAM), 0u);

        // The shell ends in the next run; the run after it asks the frontend to shut down.
        SHELL_StandinRequestExit();
        retro_run();
        EXPECT_TRUE(karvel_exit);
        EXPECT_EQ(control, nullptr);
        EXPECT_EQ(rec.shutdowns, 0);
        EXPECT_TRUE(LoggedAt(RETRO_LOG_WARN, "[karvel] core asked to exit\n"));
        retro_run();
        EXPECT_EQ(rec.shutdowns, 1) << "timing " << timing;
        EXPECT_EQ(emuThread, nullptr);
        EXPECT_EQ(retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM), nullptr);
        TearDown();
    }
}

TEST_F(CoreSession, DefaultConfigurationAndWorkingDirectoryWithoutContent) {
    Start(0);
    EXPECT_EQ(config_path, saveDirectory + "/Karvel-QEL.conf");
    EXPECT_TRUE(LoggedAt(RETRO_LOG_INFO, "[karvel] loading default configuration "));
    EXPECT_TRUE(LoggedAt(RETRO_LOG_WARN, "[karvel] failed to change current directory to \"\""));
    EXPECT_FALSE(retro_load_game(nullptr));
    SHELL_StandinRequestExit();
    Run(2);
    EXPECT_EQ(rec.shutdowns, 1);
}

TEST_F(CoreSession, ControllerPortsWithAndWithoutAMachine) {
    // Before anything is loaded there is no configuration to change.
    retro_set_controller_port_device(0, RETRO_DEVICE_JOYPAD);
    EXPECT_TRUE(connected[0]);
    EXPECT_TRUE(gamepad[0]);
    Start(0);
    retro_set_controller_port_device(0, RETRO_DEVICE_JOYPAD);
    EXPECT_EQ(control->GetSection("joystick")->GetPropValue("joysticktype"), "4axis");
    retro_set_controller_port_device(1, RETRO_DEVICE_SUBCLASS(RETRO_DEVICE_ANALOG, 1));
    EXPECT_TRUE(connected[1]);
    EXPECT_FALSE(gamepad[1]);
    EXPECT_EQ(control->GetSection("joystick")->GetPropValue("joysticktype"), "2axis");
    retro_set_controller_port_device(99, RETRO_DEVICE_JOYPAD);
    SHELL_StandinRequestExit();
    Run(2);
    // After the machine has gone, the ports still take the frontend's choice.
    retro_set_controller_port_device(0, RETRO_DEVICE_NONE);
    retro_set_controller_port_device(1, RETRO_DEVICE_NONE);
    EXPECT_FALSE(connected[0]);
    EXPECT_FALSE(connected[1]);
}

TEST_F(CoreSession, RepeatedEnvironmentKeepsWhatWasObtained) {
    Start(0);
    EXPECT_EQ(log_cb, RecordLog);
    // Frontends ask again once the game is loaded and may refuse then.
    rec.refuseLogInterface = true;
    retro_set_environment(FakeEnvironment);
    EXPECT_EQ(log_cb, RecordLog);
    rec.refuseLogInterface = false;
    retro_set_environment(FakeEnvironment);
    EXPECT_EQ(rec.controllerInfos, 1);
    SHELL_StandinRequestExit();
    Run(2);
}

// A machine abandoned without its destroy functions: a later start builds the machine anew over it.
TEST_F(CoreSession, FatalExitOnTheEmulatorEndsTheMachine) {
    Start(0);
    Run(3);
    PIC_AddEvent([](uint32_t value) { E_Exit("test stop %u at 100%%", value); }, 1.0f, 7);
    retro_run();
    EXPECT_TRUE(karvel_exit);
    EXPECT_EQ(rec.shutdowns, 0);
    EXPECT_TRUE(LoggedAt(RETRO_LOG_ERROR, "test stop 7 at 100%"));
    EXPECT_FALSE(karvel_config_alive());
    const int videoBefore = rec.videoCalls;
    retro_run();
    EXPECT_EQ(rec.shutdowns, 1);
    EXPECT_EQ(emuThread, nullptr);
    EXPECT_EQ(control, nullptr);
    EXPECT_EQ(rec.videoCalls, videoBefore);
    // Nothing is left to resume.
    retro_deinit();
    EXPECT_EQ(rec.videoCalls, videoBefore);
}

TEST_F(CoreSession, DeinitWhileRunningReachesNoFrontendCallback) {
    Start(2);  // the resumed machine would present a frame of its own
    Run(5);
    EXPECT_EQ(rec.videoCalls, 5);
    const int audio = rec.audioCalls;
    retro_deinit();
    EXPECT_EQ(rec.videoCalls, 5);
    EXPECT_EQ(rec.audioCalls, audio);
    EXPECT_EQ(emuThread, nullptr);
    EXPECT_EQ(control, nullptr);
}

TEST(CoreFrontendSide, FatalExitOffTheEmulatorThrows) {
    karvel_exit = false;
    EXPECT_THROW(E_Exit("stop %d", 1), FatalExit);
    EXPECT_TRUE(karvel_exit);
    karvel_exit = false;
}

TEST(CoreFrontendSide, SetSizeRefusesOversizeWithoutChangingThePicture) {
    const uint32_t width = RQVTGFXwidth, height = RQVTGFXheight, pitch = RQVTGFXpitch;
    const float aspect = karvel_aspect_ratio;
    struct Case {
        uint32_t w, h;
    } cases[] = {{1025, 400}, {640, 769}, {4096, 4096}};
    for (const Case& c : cases) {
        EXPECT_EQ(GFX_SetSize(c.w, c.h, 0, 1.0, 1.0, nullptr), 0u) << c.w << "x" << c.h;
        EXPECT_EQ(RQVTGFXwidth, width);
        EXPECT_EQ(RQVTGFXheight, height);
        EXPECT_EQ(RQVTGFXpitch, pitch);
        EXPECT_EQ(karvel_aspect_ratio, aspect);
    }
    EXPECT_EQ(GFX_SetSize(640, 400, 0, 1.0, 1.0, nullptr), 0x108u);
    EXPECT_EQ(RQVTGFXpitch, 2560u);
    EXPECT_FLOAT_EQ(karvel_aspect_ratio, 1.6f);
    EXPECT_EQ(GFX_SetSize(1024, 768, 0, 1.0, 1.0, nullptr), 0x108u);
    EXPECT_EQ(GFX_GetRGB(0x12, 0x34, 0x56), 0x123456u);
}

int redraws = 0;
void CountRedraw(GFX_CallBackFunctions_t function) {
    if (function == GFX_CallBackRedraw) redraws++;
}

TEST(CoreFrontendSide, InternalTimingSwapsOnlyAfterThePictureWasHandedOut) {
    core_timing = 0;
    redraws = 0;
    GFX_SetSize(320, 200, 0, 1.0, 1.0, CountRedraw);
    uint16_t lines[2] = {0, 200};
    karvel_frontbuffer_uploaded = false;
    uint32_t* const front = karvel_frontbuffer;
    GFX_EndUpdate(lines);  // front still on offer: drawn over in the back buffer
    EXPECT_EQ(karvel_frontbuffer, front);
    EXPECT_EQ(redraws, 0);
    karvel_frontbuffer_uploaded = true;
    GFX_EndUpdate(nullptr);  // nothing new
    EXPECT_EQ(karvel_frontbuffer, front);
    GFX_EndUpdate(lines);
    EXPECT_NE(karvel_frontbuffer, front);
    EXPECT_FALSE(karvel_frontbuffer_uploaded);
    EXPECT_EQ(redraws, 1);
    uint8_t* pixels = nullptr;
    uint32_t pitch = 0;
    ASSERT_TRUE(GFX_StartUpdate(pixels, pitch));
    EXPECT_EQ(pixels, reinterpret_cast<uint8_t*>(karvel_backbuffer));
    EXPECT_EQ(pitch, 1280u);
}

TEST(CoreFrontendSide, FramesPerRunStayWithinTheSoundBuffer) {
    struct Case {
        uint32_t rate;
        float fps;
        uint32_t frames;
    } cases[] = {
        {44100, 60.0f, 735}, {44100, 70.086f, 629}, {49716, 60.0f, 828}, {22050, 50.0f, 441},
    };
    for (const Case& c : cases) EXPECT_EQ(frames_for_rate(c.rate, c.fps), c.frames) << c.rate << "@" << c.fps;
    const float lowRates[] = {10.0f, 5.0f, 0.5f, 0.0f, -1.0f};
    for (float fps : lowRates) EXPECT_LE(frames_for_rate(49716, fps), AUDIO_BUFFER_FRAMES) << fps;
    EXPECT_GE(AUDIO_BUFFER_FRAMES, 49716u / 10u);
}

TEST(CoreFrontendSide, SystemRecords) {
    retro_system_info info;
    retro_get_system_info(&info);
    EXPECT_STREQ(info.library_name, "Karvel-QEL");
    EXPECT_STREQ(info.valid_extensions, "exe|com|bat|conf|cue|iso|img");
    EXPECT_TRUE(info.need_fullpath);
    EXPECT_FALSE(info.block_extract);
    retro_system_av_info av;
    retro_get_system_av_info(&av);
    EXPECT_EQ(av.geometry.base_width, 320u);
    EXPECT_EQ(av.geometry.max_height, 768u);
    EXPECT_FLOAT_EQ(av.geometry.aspect_ratio, 4.0f / 3.0f);
    EXPECT_DOUBLE_EQ(av.timing.sample_rate, MIXER_RETRO_GetFrequency());
    EXPECT_EQ(retro_api_version(), 1u);
    EXPECT_EQ(retro_get_region(), 0u);
    EXPECT_EQ(normalize_path("C:\\GAMES\\x.exe"), "C:/GAMES/x.exe");
}

}  // namespace
