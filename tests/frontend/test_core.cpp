// The core loaded as a frontend loads it: the entry points called in the frontend's order with
// recording callbacks, frame and sound hand-off in both timing modes, and the ways a machine ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "frontend/gfx.h"
#include "frontend/virezedo.h"
#include "frontend/virezedo_disk.h"
#include "frontend/virezedo_mapper.h"
#include "frontend/virezedo_options.h"
#include "frontend/vkbd.h"
#include "cpu/cpu.h"
#include "cpu/paging.h"
#include "cpu/recompiler/dynrec.h"
#include "cpu/regs.h"
#include "dos/dos.h"
#include "drives/drives.h"
#include "hardware/inout.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "machine/karvel.h"
#include "machine/messages.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "frontend/text_screen.h"
#include "platform/virezedo.h"
#include "sound/mixer_channel.h"
#include "support/fake_frontend.h"
#include "support/headless_picture.h"
#include "support/shell_keys.h"
#include "support/temp_folder.h"
#include "sound/mixer.h"
#include "video/render.h"

namespace {

// What the fake frontend saw.
struct FrontendRecord {
    int videoCalls = 0;
    int newPictures = 0;
    // The last picture handed over, XRGB8888 without padding.
    std::vector<uint32_t> picture;
    unsigned pictureWidth = 0, pictureHeight = 0;
    int audioCalls = 0;
    size_t audioFrames = 0;
    bool audioSizeMismatch = false;
    int shutdowns = 0;
    int controllerInfos = 0;
    int logInterfaceRequests = 0;
    bool refuseLogInterface = false;
    bool fastForward = false;
    bool exitOnProgramEnd = false;
    bool refuseAvChanges = false;
    int geometryRequests = 0;
    int avInfoRequests = 0;
    // Thrown from the frontend's side while retro_run asks for the fast-forward state.
    enum class Fault { none, fatal, memory, other } fastForwardFault = Fault::none;
    // MIDI: the option's value, whether the frontend gives its interface, and what came of it.
    // Further core options the frontend reports, by key.
    std::map<std::string, std::string> options;
    // Set to make the next look at the options report them changed.
    bool optionsChanged = false;
    bool midiOption = false;
    bool midiOffered = false;
    int midiRequests = 0;
    int midiFlushes = 0;
    std::vector<std::pair<int, std::string>> logs;
};

FrontendRecord rec;

bool MidiInputEnabled() { return false; }
bool MidiOutputEnabled() { return true; }
bool MidiRead(uint8_t*) { return false; }
bool MidiWrite(uint8_t, uint32_t) { return true; }
bool MidiFlush() {
    rec.midiFlushes++;
    return true;
}
const struct retro_midi_interface kFakeMidi = {MidiInputEnabled, MidiOutputEnabled, MidiRead, MidiWrite, MidiFlush};

void RecordLog(enum retro_log_level level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    rec.logs.emplace_back(static_cast<int>(level), LogText(fmt, args));
    va_end(args);
}

void SecondLogger(enum retro_log_level, const char*, ...) {}

bool FakeEnvironment(unsigned cmd, void* data) {
    switch (cmd) {
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
        rec.logInterfaceRequests++;
        if (rec.refuseLogInterface) return false;
        static_cast<retro_log_callback*>(data)->log = rec.logInterfaceRequests == 1 ? RecordLog : SecondLogger;
        return true;
    case RETRO_ENVIRONMENT_GET_FASTFORWARDING:
        switch (rec.fastForwardFault) {
        case FrontendRecord::Fault::fatal:
            E_Exit("frontend side stop");
        case FrontendRecord::Fault::memory:
            throw std::bad_alloc();
        case FrontendRecord::Fault::other:
            throw std::runtime_error("frontend side fault");
        case FrontendRecord::Fault::none:
            break;
        }
        *static_cast<bool*>(data) = rec.fastForward;
        return true;
    case RETRO_ENVIRONMENT_SET_GEOMETRY:
        rec.geometryRequests++;
        return !rec.refuseAvChanges;
    case RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO:
        rec.avInfoRequests++;
        return !rec.refuseAvChanges;
    case RETRO_ENVIRONMENT_GET_VARIABLE: {
        retro_variable* var = static_cast<retro_variable*>(data);
        if (std::strcmp(var->key, "karvel_qel_exit_on_program_end") == 0) {
            var->value = rec.exitOnProgramEnd ? "true" : "false";
            return true;
        }
        if (std::strcmp(var->key, "karvel_qel_midi") == 0) {
            var->value = rec.midiOption ? "true" : "false";
            return true;
        }
        const auto option = rec.options.find(var->key);
        if (option == rec.options.end()) return false;
        var->value = option->second.c_str();
        return true;
    }
    case RETRO_ENVIRONMENT_GET_MIDI_INTERFACE:
        rec.midiRequests++;
        if (!rec.midiOffered) return false;
        *static_cast<struct retro_midi_interface*>(data) = kFakeMidi;
        return true;
    case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
        *static_cast<bool*>(data) = rec.optionsChanged;
        rec.optionsChanged = false;
        return true;
    case RETRO_ENVIRONMENT_SHUTDOWN:
        rec.shutdowns++;
        return true;
    case RETRO_ENVIRONMENT_SET_CONTROLLER_INFO:
        rec.controllerInfos++;
        return true;
    default:
        return SharedEnvironment(cmd, data);
    }
}

void FakeVideo(const void* data, unsigned width, unsigned height, size_t pitch) {
    rec.videoCalls++;
    if (!data) return;
    rec.newPictures++;
    rec.picture.resize(static_cast<size_t>(width) * height);
    for (unsigned y = 0; y < height; y++)
        std::memcpy(&rec.picture[static_cast<size_t>(y) * width], static_cast<const uint8_t*>(data) + y * pitch,
                    width * 4);
    rec.pictureWidth = width;
    rec.pictureHeight = height;
}

size_t FakeAudio(const int16_t* data, size_t frames) {
    rec.audioCalls++;
    rec.audioFrames += frames;
    if (frames != samplesPerFrame) rec.audioSizeMismatch = true;
    return frames;
}

void FakePoll() {}
int16_t FakeInput(unsigned, unsigned, unsigned, unsigned) { return 0; }

bool LoggedAt(int level, const std::string& text) {
    for (const auto& entry : rec.logs)
        if (entry.first == level && entry.second.find(text) != std::string::npos) return true;
    return false;
}

class CoreSession : public ::testing::Test {
protected:
    void SetUp() override {
        rec = FrontendRecord();
        ResetSaveDirectory();
        KARVEL_SetHostClock(&kSteppingClock);
        char cwd[4096];
        workingDirectory = getcwd(cwd, sizeof(cwd)) ? cwd : "";
        disk_count = 0;
    }
    void TearDown() override {
        retro_deinit();
        core_timing = 0;
        midi_enable = false;
        KARVEL_UnlockSpeed(false);
        KARVEL_SetHostClock(nullptr);
        // Loading content moves the working directory next to it.
        if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) ADD_FAILURE() << "cwd lost";
        disk_count = 0;
        disk_array[0][0] = 0;
    }
    // The frontend's start-up order up to a loaded game, without content when path is null.
    void Start(uint32_t timing, const char* path = nullptr) {
        retro_set_environment(FakeEnvironment);
        retro_set_video_refresh(FakeVideo);
        retro_set_audio_sample_batch(FakeAudio);
        retro_set_input_poll(FakePoll);
        retro_set_input_state(FakeInput);
        retro_init();
        core_timing = timing;
        retro_game_info game = {path, nullptr, 0, nullptr};
        ASSERT_TRUE(retro_load_game(path ? &game : nullptr));
        ASSERT_NE(control, nullptr);
        ASSERT_FALSE(karvel_exit);
    }
    void Run(int frames) {
        for (int i = 0; i < frames; i++) retro_run();
    }
    // Ends the shell and lets the next run shut the core down.
    void Finish() {
        shelltest::TypeShellExit();
        Run(2);
        EXPECT_EQ(rec.shutdowns, 1);
    }
    std::string workingDirectory;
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
        // Timings 1 and 2 follow the adapter's text mode, 70.09 frames a second, from its first
        // set-up on; the frames before it went at 60.
        EXPECT_EQ(samplesPerFrame, timing == 0 ? 735u : 629u) << "timing " << timing;
        EXPECT_GE(rec.audioFrames, 120u * samplesPerFrame) << "timing " << timing;
        EXPECT_LE(rec.audioFrames, 120u * 735u) << "timing " << timing;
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
        shelltest::TypeShellExit();
        retro_run();
        EXPECT_TRUE(karvel_exit);
        EXPECT_EQ(control, nullptr);
        EXPECT_EQ(rec.shutdowns, 0);
        // A normal end: no warning.
        EXPECT_TRUE(LoggedAt(RETRO_LOG_INFO, "[karvel] core asked to exit\n"));
        EXPECT_FALSE(LoggedAt(RETRO_LOG_WARN, "[karvel] core asked to exit\n"));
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
    shelltest::TypeShellExit();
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
    shelltest::TypeShellExit();
    Run(2);
    // After the machine has gone, the ports still take the frontend's choice.
    retro_set_controller_port_device(0, RETRO_DEVICE_NONE);
    retro_set_controller_port_device(1, RETRO_DEVICE_NONE);
    EXPECT_FALSE(connected[0]);
    EXPECT_FALSE(connected[1]);
}

TEST_F(CoreSession, RepeatedEnvironmentKeepsWhatWasObtained) {
    Start(0);
    EXPECT_EQ(frontend_log_cb, RecordLog);
    // Frontends ask again once the game is loaded and may refuse then.
    rec.refuseLogInterface = true;
    retro_set_environment(FakeEnvironment);
    EXPECT_EQ(frontend_log_cb, RecordLog);
    rec.refuseLogInterface = false;
    retro_set_environment(FakeEnvironment);
    EXPECT_EQ(rec.controllerInfos, 1);
    shelltest::TypeShellExit();
    Run(2);
}

// The text screen as the core gives it to a frontend, one string per row; empty in graphics.
std::vector<std::string> TextRows() {
    std::vector<std::string> rows;
    const char* text = static_cast<const char*>(retro_get_memory_data(KARVEL_MEMORY_TEXT_SCREEN));
    const size_t size = text ? retro_get_memory_size(KARVEL_MEMORY_TEXT_SCREEN) : 0;
    std::string row;
    for (size_t i = 0; i < size; i++) {
        if (text[i] != '\n') {
            row += text[i];
            continue;
        }
        rows.push_back(row);
        row.clear();
    }
    return rows;
}

// Rows keep their trailing blanks, so a line that wraps reads on in the rows joined.
bool ScreenHolds(const std::string& what) {
    std::string screen;
    for (const std::string& row : TextRows()) screen += row;
    return screen.find(what) != std::string::npos;
}

// The machine stays standing until the frontend's next call. Until then the text screen a frontend
// asks for is the one the machine stopped with.
TEST_F(CoreSession, FatalExitOnTheEmulatorEndsTheMachine) {
    Start(0);
    Run(3);
    const std::vector<std::string> screen = TextRows();
    ASSERT_EQ(screen.size(), 25u);
    PIC_AddEvent([](uint32_t value) { E_Exit("test stop %u at 100%%", value); }, 1.0f, 7);
    retro_run();
    EXPECT_TRUE(karvel_exit);
    EXPECT_EQ(rec.shutdowns, 0);
    EXPECT_TRUE(LoggedAt(RETRO_LOG_ERROR, "test stop 7 at 100%"));
    EXPECT_FALSE(karvel_config_alive());
    EXPECT_EQ(TextRows(), screen) << "the text screen after the stop";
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

// Descriptors the process holds open now.
int OpenDescriptors() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        count++;
    }
    return count;
}

// A disc image holding one file of the given name.
void MakeDisc(const std::string& dir, const std::string& iso, const std::string& name) {
    std::filesystem::remove_all(dir + "/cd");
    std::filesystem::create_directory(dir + "/cd");
    std::ofstream(dir + "/cd/" + name) << name;
    std::filesystem::remove(iso);
    ASSERT_EQ(std::system(("xorriso -as mkisofs -quiet -o '" + iso + "' '" + dir + "/cd' 2>/dev/null").c_str()), 0);
}

// A machine that stopped on a fatal error goes through its destroy functions whichever way the
// frontend lets it go: the disc image it held is closed (the descriptors are back to where they
// were before the load), the image can be made anew, and the next load of it runs a new machine
// that reads the new disc.
TEST_F(CoreSession, FatalStopLeavesNothingOpenForTheNextLoad) {
    if (std::system("command -v xorriso >/dev/null 2>&1") != 0) GTEST_SKIP() << "xorriso missing";
    enum class Stop { Emulator, FrontendSide };
    enum class Leave { RunUnloadDeinit, Unload, LoadAgain, Deinit };
    const struct {
        const char* name;
        uint32_t timing;
        Stop stop;
        Leave leave;
    } cases[] = {
        {"stop in the machine, shut down, unload, deinit", 0, Stop::Emulator, Leave::RunUnloadDeinit},
        {"stop in the machine under the frontend's pacing, unload, load", 2, Stop::Emulator, Leave::Unload},
        {"stop in the machine, load again at once", 0, Stop::Emulator, Leave::LoadAgain},
        {"stop on the frontend's side, deinit", 0, Stop::FrontendSide, Leave::Deinit},
        {"stop on the frontend's side, shut down, unload, deinit", 0, Stop::FrontendSide, Leave::RunUnloadDeinit},
        {"stop in the machine under the frontend's pacing, deinit", 2, Stop::Emulator, Leave::Deinit},
    };
    for (const auto& c : cases) {
        SetUp();
        const std::string dir = testfolder::Fresh("karvel_fatal_reload");
        const std::string iso = dir + "/disc.iso";
        MakeDisc(dir, iso, "A.TXT");
        const int before = OpenDescriptors();
        Start(c.timing, iso.c_str());
        Run(10);
        ASSERT_NE(Drives[3], nullptr) << c.name;
        EXPECT_TRUE(Drives[3]->FileExists("A.TXT")) << c.name;
        EXPECT_GT(OpenDescriptors(), before) << c.name << ": the image is open";
        if (c.stop == Stop::Emulator) {
            PIC_AddEvent([](uint32_t) { E_Exit("stopped with a disc in the drive"); }, 1.0f, 0);
        } else {
            rec.fastForwardFault = FrontendRecord::Fault::fatal;
        }
        retro_run();
        rec.fastForwardFault = FrontendRecord::Fault::none;
        ASSERT_TRUE(karvel_exit) << c.name;
        switch (c.leave) {
        case Leave::RunUnloadDeinit:
            retro_run();
            EXPECT_EQ(rec.shutdowns, 1) << c.name;
            retro_unload_game();
            retro_deinit();
            break;
        case Leave::Unload:
            retro_unload_game();
            break;
        case Leave::LoadAgain:
            break;
        case Leave::Deinit:
            retro_deinit();
            break;
        }
        if (c.leave != Leave::LoadAgain) {
            EXPECT_EQ(control, nullptr) << c.name;
            EXPECT_EQ(OpenDescriptors(), before) << c.name << ": descriptors left open";
        }
        MakeDisc(dir, iso, "B.TXT");
        if (c.leave == Leave::RunUnloadDeinit || c.leave == Leave::Deinit) {
            Start(c.timing, iso.c_str());
        } else {
            retro_game_info game = {iso.c_str(), nullptr, 0, nullptr};
            ASSERT_TRUE(retro_load_game(&game)) << c.name;
            EXPECT_EQ(OpenDescriptors(), before) << c.name << ": descriptors left open";
        }
        ASSERT_FALSE(karvel_exit) << c.name;
        const int videoBefore = rec.videoCalls;
        Run(10);
        EXPECT_EQ(rec.videoCalls, videoBefore + 10) << c.name;
        ASSERT_NE(Drives[3], nullptr) << c.name;
        EXPECT_TRUE(Drives[3]->FileExists("B.TXT")) << c.name << ": the new disc";
        EXPECT_FALSE(Drives[3]->FileExists("A.TXT")) << c.name << ": the old disc";
        const int shutdowns = rec.shutdowns;
        shelltest::TypeShellExit();
        Run(2);
        EXPECT_EQ(rec.shutdowns, shutdowns + 1) << c.name;
        TearDown();
        EXPECT_EQ(OpenDescriptors(), before) << c.name << ": descriptors left open at the end";
    }
}

// A fatal stop from inside the dynamic core cannot unwind through translated code: the machine's
// configuration is taken down where it stopped, which closes the disc image all the same, and the
// next load runs a new machine.
TEST_F(CoreSession, FatalStopInsideTheDynamicCoreIsTakenDownInPlace) {
    if (std::system("command -v xorriso >/dev/null 2>&1") != 0) GTEST_SKIP() << "xorriso missing";
    const std::string dir = testfolder::Fresh("karvel_fatal_in_place");
    const std::string iso = dir + "/disc.iso";
    MakeDisc(dir, iso, "A.TXT");
    const int before = OpenDescriptors();
    Start(0, iso.c_str());
    Run(10);
    ASSERT_NE(Drives[3], nullptr);
    PIC_AddEvent([](uint32_t) {
        // As a helper called from a translated block sees it.
        dyn_core_runs++;
        E_Exit("stopped inside the dynamic core");
    }, 1.0f, 0);
    retro_run();
    ASSERT_TRUE(karvel_exit);
    retro_run();
    EXPECT_EQ(rec.shutdowns, 1);
    EXPECT_EQ(control, nullptr);
    EXPECT_EQ(dyn_core_runs, 0u);
    EXPECT_EQ(OpenDescriptors(), before) << "descriptors left open";
    EXPECT_FALSE(LoggedAt(RETRO_LOG_ERROR, "[karvel] running a dead Karvel instance"));
    retro_unload_game();
    retro_deinit();
    MakeDisc(dir, iso, "B.TXT");
    Start(0, iso.c_str());
    Run(10);
    ASSERT_NE(Drives[3], nullptr);
    EXPECT_TRUE(Drives[3]->FileExists("B.TXT"));
    shelltest::TypeShellExit();
    Run(2);
    EXPECT_EQ(rec.shutdowns, 2);
}

// A frontend that unloads a running machine and loads other content without deinit gets a new
// machine with nothing of the content before: a configuration file given as content then is not
// read for a program now.
TEST_F(CoreSession, LoadAfterUnloadTakesNothingOfTheContentBefore) {
    const std::string dir = testfolder::Fresh("karvel_unload");
    std::ofstream(dir + "/GAME.CONF") << "[cpu]\ncycles=fixed 1234\n";
    std::ofstream(dir + "/RUN.BAT", std::ios::binary) << "@echo off\r\n";
    Start(0, (dir + "/GAME.CONF").c_str());
    Run(3);
    EXPECT_EQ(control->GetSection("cpu")->GetPropValue("cycles"), "fixed 1234");
    retro_unload_game();
    EXPECT_EQ(control, nullptr);
    EXPECT_TRUE(config_path.empty());
    const std::string program = dir + "/RUN.BAT";
    retro_game_info game = {program.c_str(), nullptr, 0, nullptr};
    ASSERT_TRUE(retro_load_game(&game));
    EXPECT_EQ(config_path, saveDirectory + "/Karvel-QEL.conf");
    ASSERT_NE(control, nullptr);
    EXPECT_NE(control->GetSection("cpu")->GetPropValue("cycles"), "fixed 1234");
    const int videoBefore = rec.videoCalls;
    Run(5);
    EXPECT_EQ(rec.videoCalls, videoBefore + 5);
    Finish();
}

// Lines the core writes without their end still reach the frontend as whole lines: an image of
// no known kind names its extension last, a fatal stop its own text.
TEST_F(CoreSession, EveryLogLineEndsWithANewline) {
    Start(0);
    Run(2);
    disk_count = 1;
    EXPECT_FALSE(mount_disk_image("game.zip", true));
    PIC_AddEvent([](uint32_t) { E_Exit("stopped at 100%%"); }, 1.0f, 0);
    retro_run();
    EXPECT_TRUE(LoggedAt(RETRO_LOG_INFO, "[karvel] unsupported disk image\n .zip\n"));
    EXPECT_TRUE(LoggedAt(RETRO_LOG_ERROR, "stopped at 100%\n"));
    for (const auto& entry : rec.logs)
        EXPECT_TRUE(!entry.second.empty() && entry.second.back() == '\n') << "\"" << entry.second << "\"";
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

std::vector<std::string> StartupArguments() {
    std::vector<std::string> args = {control->command_line->GetFileName()};
    std::vector<std::string> rest;
    control->command_line->FillVector(rest);
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

TEST_F(CoreSession, ContentDecidesConfigurationCommandLineAndDisc) {
    const std::string dir = testfolder::Fresh("karvel_content");
    // A dot in a folder's name is no extension.
    const std::string dotted = dir + "/my.games";
    ASSERT_EQ(mkdir(dotted.c_str(), 0755), 0);
    // A configuration file as content is read: it gives the machine 8 MB.
    std::ofstream(dir + "/GAME.CONF") << "[karvel]\nmemsize=8\n";
    std::ofstream(dotted + "/GAME.CONF") << "[karvel]\nmemsize=8\n";
    struct Case {
        const char* name;
        std::string content;  // relative to dir when not absolute
        std::string full;     // the content as the core keeps it, when not the content itself
        bool exitOption;
        std::string config;  // "default" for the save directory's file
        std::vector<std::string> args;
        bool disc;
        size_t memory;
    } cases[] = {
        {"configuration file in capitals", dir + "/GAME.CONF", "", true, dir + "/GAME.CONF", {"karvel"}, false, 8},
        {"disc image", dir + "/disc.CUE", "", true, "default", {"karvel"}, true, 16},
        // The autoexec takes "-exit" off the command line for its own exit line.
        {"program with exit switch", dir + "/GAME.EXE", "", true, "default", {"karvel", dir + "/GAME.EXE"}, false, 16},
        {"program without exit switch", dir + "/GAME.EXE", "", false, "default", {"karvel", dir + "/GAME.EXE"}, false,
         16},
        {"no extension", dir + "/GAME", "", false, "", {"karvel", dir + "/GAME"}, false, 16},
        {"program in a dotted folder", dotted + "/GAME.EXE", "", false, "default", {"karvel", dotted + "/GAME.EXE"},
         false, 16},
        {"configuration file in a dotted folder", dotted + "/GAME.CONF", "", false, dotted + "/GAME.CONF", {"karvel"},
         false, 8},
        {"no extension in a dotted folder", dotted + "/GAME", "", false, "", {"karvel", dotted + "/GAME"}, false, 16},
        // Taken from the frontend's folder, absolute from then on.
        {"relative configuration file", "my.games/./GAME.CONF", dotted + "/GAME.CONF", false, dotted + "/GAME.CONF",
         {"karvel"}, false, 8},
        {"relative program", "./my.games/../my.games//GAME.EXE", dotted + "/GAME.EXE", false, "default",
         {"karvel", dotted + "/GAME.EXE"}, false, 16},
    };
    for (const Case& c : cases) {
        SetUp();
        rec.exitOnProgramEnd = c.exitOption;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        Start(0, c.content.c_str());
        const std::string config = c.config == "default" ? saveDirectory + "/Karvel-QEL.conf" : c.config;
        const std::string full = c.full.empty() ? c.content : c.full;
        EXPECT_EQ(config_path, config) << c.name;
        EXPECT_EQ(content_full_path, full) << c.name;
        EXPECT_EQ(StartupArguments(), c.args) << c.name;
        EXPECT_FALSE(LoggedAt(RETRO_LOG_WARN, "failed to change current directory")) << c.name;
        // Only the configuration files are there.
        const bool missing = c.memory != 8;
        EXPECT_EQ(LoggedAt(RETRO_LOG_ERROR, "[karvel] the content " + full + " names no file or folder: "), missing)
            << c.name;
        EXPECT_EQ(disk_count, c.disc ? 1u : 0u) << c.name;
        EXPECT_EQ(std::string(disk_load_image), c.disc ? full : std::string()) << c.name;
        // The disc is mounted by the first run, before the machine goes on.
        retro_run();
        EXPECT_EQ(disk_load_image[0], 0) << c.name;
        EXPECT_EQ(std::string(disk_array[0]), c.disc ? full : std::string()) << c.name;
        EXPECT_EQ(retro_get_memory_size(RETRO_MEMORY_SYSTEM_RAM), c.memory * 1024 * 1024) << c.name;
        Finish();
        TearDown();
    }
}

// A program given by a relative path or by a bare name runs as one given in full, and a path
// that names nothing is said both in the log and on the screen.
TEST_F(CoreSession, RelativeContentRunsAndMissingContentIsShown) {
    const std::string dir = testfolder::Fresh("karvel_relative");
    const std::string prog = dir + "/prog.d";
    ASSERT_EQ(mkdir(prog.c_str(), 0755), 0);
    std::filesystem::copy_file(KARVEL_GUEST_DIR "/shell_hello_exe.bin", prog + "/HELLO.EXE");
    struct Case {
        const char* name;
        std::string from;  // the frontend's folder
        const char* content;
        const char* shown;
    } cases[] = {
        {"relative path", dir, "prog.d/HELLO.EXE", "EXE RAN"},
        {"bare name", prog, "HELLO.EXE", "EXE RAN"},
        {"nothing there", dir, "prog.d/NONE.EXE", "prog.d/NONE.EXE names no file or folder (No such file or directory)"},
        // The console would take the backspace as a command.
        {"nothing there, a control character in the name", dir, "prog.d/NO\bNE.EXE",
         "prog.d/NO?NE.EXE names no file or folder (No such file or directory)"},
    };
    for (const Case& c : cases) {
        SetUp();
        ASSERT_EQ(chdir(c.from.c_str()), 0);
        Start(0, c.content);
        Run(30);
        EXPECT_TRUE(ScreenHolds(c.shown)) << c.name;
        EXPECT_FALSE(LoggedAt(RETRO_LOG_WARN, "failed to change current directory")) << c.name;
        const std::string content = c.content;
        const bool missing = content.find("NE.EXE") != std::string::npos;
        const std::string logged = content.substr(content.find('/') + 1) + " names no file or folder: No such file or directory";
        EXPECT_EQ(LoggedAt(RETRO_LOG_ERROR, logged), missing) << c.name;
        Finish();
        TearDown();
    }
}

// The text screen reads in the code page DOS has loaded: what TYPE prints of a byte is the
// character the font of that code page draws, not code page 437's.
TEST_F(CoreSession, TextScreenReadsInTheLoadedCodePage) {
    struct Case {
        const char* name;
        const char* keyb;  // the line that loads a code page, empty for none
        const char* bytes;
        const char* shown;
    } cases[] = {
        {"code page 437 at start", "", "[\xF5]", "[\u2321]"},
        {"German layout on code page 850", "keyb gr", "[\xF5]", "[\u00A7]"},
        {"Maltese layout on code page 853", "keyb mt 853", "[\xE5\xE8]", "[\u0121\u0127]"},
        // The font draws Cyrillic A with Latin A's glyph; the text is still Cyrillic.
        {"Russian layout on code page 866", "keyb ru 866", "[\x80]", "[\u0410]"},
    };
    for (const Case& c : cases) {
        SetUp();
        const std::string dir = testfolder::Fresh("karvel_codepage");
        std::ofstream(dir + "/CHARS.TXT", std::ios::binary) << c.bytes;
        std::ofstream(dir + "/RUN.BAT", std::ios::binary) << "@echo off\r\n" << c.keyb << "\r\ntype CHARS.TXT\r\n";
        Start(0, (dir + "/RUN.BAT").c_str());
        Run(60);
        EXPECT_TRUE(ScreenHolds(c.shown)) << c.name;
        Finish();
        TearDown();
    }
}

// The rows of the picture that show anything, for a text screen of the given rows.
std::vector<bool> LitRows(size_t rows) {
    std::vector<bool> lit(rows, false);
    const size_t band = rows ? rec.pictureHeight / rows : 0;
    for (size_t y = 0; band && y < rows * band; y++)
        for (size_t x = 0; x < rec.pictureWidth; x++)
            if (rec.picture[y * rec.pictureWidth + x] & 0xFFFFFF) lit[y / band] = true;
    return lit;
}

// A machine that ends with its program leaves the screen as it stands at the end: in the text
// screen the frontend asks for afterwards, and in the last picture, whose rows show what the text
// rows hold (and at most one row more below them, the cursor).
TEST_F(CoreSession, MachineEndedByItsProgramLeavesItsLastScreen) {
    struct Case {
        const char* name;
        uint32_t timing;
        const char* program;
        const char* output;  // the program's last line
    } cases[] = {
        {"ends in its first frame, frontend's pacing", 2, "HELLO.EXE", "EXE RAN"},
        {"ends in its first frame, core's pacing", 0, "HELLO.EXE", "EXE RAN"},
        {"ends after a third of a second, frontend's pacing", 2, "PROBE.COM", "made"},
        {"ends after a third of a second, core's pacing", 0, "PROBE.COM", "made"},
    };
    for (const Case& c : cases) {
        SetUp();
        // The probe leaves a file behind, and says so when it finds one.
        const std::string dir = testfolder::Fresh("karvel_ending");
        std::filesystem::copy_file(KARVEL_GUEST_DIR "/shell_hello_exe.bin", dir + "/HELLO.EXE");
        std::filesystem::copy_file(KARVEL_GUEST_DIR "/run_probe.bin", dir + "/PROBE.COM");
        rec.exitOnProgramEnd = true;
        Start(c.timing, (dir + "/" + c.program).c_str());
        for (int i = 0; i < 200 && rec.shutdowns == 0; i++) retro_run();
        EXPECT_EQ(rec.shutdowns, 1) << c.name;
        const std::vector<std::string> rows = TextRows();
        EXPECT_EQ(rows.size(), 25u) << c.name;
        if (rows.size() != 25) {
            TearDown();
            continue;
        }
        size_t last = 0, output = rows.size();
        for (size_t r = 0; r < rows.size(); r++) {
            if (rows[r].find_first_not_of(' ') != std::string::npos) last = r;
            if (rows[r] == c.output + std::string(80 - std::strlen(c.output), ' ')) output = r;
        }
        EXPECT_LT(output, rows.size()) << c.name << ": no line \"" << c.output << "\"";
        // The shell's own EXIT line comes last.
        EXPECT_EQ(rows[last].substr(0, 8), "C:\\>exit") << c.name;
        EXPECT_EQ(rec.pictureHeight, 400u) << c.name;
        const std::vector<bool> lit = LitRows(rows.size());
        int extra = 0;
        for (size_t r = 0; r < rows.size(); r++) {
            const bool text = rows[r].find_first_not_of(' ') != std::string::npos;
            if (text) {
                EXPECT_TRUE(lit[r]) << c.name << ": row " << r << " \"" << rows[r] << "\" is not in the picture";
            } else if (lit[r]) {
                extra++;
                EXPECT_GT(r, last) << c.name << ": row " << r << " is blank but drawn";
            }
        }
        EXPECT_LE(extra, 1) << c.name;
        TearDown();
    }
}

TEST_F(CoreSession, ExceptionOnTheEmulatorTakesTheMachineDown) {
    struct Case {
        const char* name;
        void (*raise)(uint32_t);
        const char* message;
    } cases[] = {
        {"allocation failed", [](uint32_t) { throw std::bad_alloc(); }, "core has run out of memory\n"},
        {"value of another kind", [](uint32_t) { throw Value::WrongType(); },
         "core has thrown an unhandled exception\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        Start(0);
        Run(2);
        PIC_AddEvent(c.raise, 1.0f);
        retro_run();
        EXPECT_TRUE(karvel_exit) << c.name;
        EXPECT_TRUE(LoggedAt(RETRO_LOG_ERROR, c.message)) << c.name;
        EXPECT_FALSE(LoggedAt(RETRO_LOG_INFO, "[karvel] core asked to exit\n")) << c.name;
        EXPECT_EQ(control, nullptr) << c.name;
        // The configuration went down with the exception: its destroy functions ran (the Sound
        // Blaster's took its mixer channel with it).
        EXPECT_EQ(MIXER_FindChannel("SB"), nullptr) << c.name;
        EXPECT_EQ(rec.shutdowns, 0) << c.name;
        retro_run();
        EXPECT_EQ(rec.shutdowns, 1) << c.name;
        EXPECT_EQ(emuThread, nullptr) << c.name;
        TearDown();
    }
}

TEST_F(CoreSession, FaultOnTheFrontendSideEndsTheMachineAtTheNextRun) {
    struct Case {
        const char* name;
        FrontendRecord::Fault fault;
        const char* message;
    } cases[] = {
        {"fatal exit", FrontendRecord::Fault::fatal, "frontend side stop"},
        {"allocation failed", FrontendRecord::Fault::memory, "core has run out of memory\n"},
        {"other exception", FrontendRecord::Fault::other, "core has thrown an unhandled exception\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        Start(0);
        Run(2);
        rec.fastForwardFault = c.fault;
        EXPECT_NO_THROW(retro_run()) << c.name;
        rec.fastForwardFault = FrontendRecord::Fault::none;
        EXPECT_TRUE(karvel_exit) << c.name;
        EXPECT_TRUE(LoggedAt(RETRO_LOG_ERROR, c.message)) << c.name;
        EXPECT_EQ(rec.shutdowns, 0) << c.name;
        const int video = rec.videoCalls;
        retro_run();
        EXPECT_EQ(rec.shutdowns, 1) << c.name;
        EXPECT_EQ(emuThread, nullptr) << c.name;
        EXPECT_EQ(rec.videoCalls, video) << c.name;
        TearDown();
    }
}

TEST_F(CoreSession, VideoModeRateUnderTimingOne) {
    Start(1);
    EXPECT_FLOAT_EQ(currentFPS, 60.0f);
    // The video BIOS's text mode: 28.322 MHz / 9 dots, 100 x 449 character clocks a frame.
    Run(3);
    EXPECT_NEAR(currentFPS, 70.0866f, 0.001f);
    EXPECT_FLOAT_EQ(currentFPS, render.src.fps);
    EXPECT_EQ(samplesPerFrame, 629u);
    const int asked = rec.avInfoRequests;
    EXPECT_GE(asked, 1);
    // Each run advances the machine by one frame of that rate.
    const double before = PIC_EmulatedTime();
    Run(10);
    EXPECT_NEAR((PIC_EmulatedTime() - before) / 10.0, 1000.0 / currentFPS, 0.01);
    EXPECT_EQ(rec.avInfoRequests, asked);
    EXPECT_FALSE(rec.audioSizeMismatch);
    // Back to timing 0: 60 frames a second again.
    core_timing = 0;
    update_gfx_mode(true);
    EXPECT_FLOAT_EQ(currentFPS, 60.0f);
    Finish();
}

TEST_F(CoreSession, GeometryAnnouncedOnceEvenWhenRefused) {
    struct Case {
        const char* name;
        uint32_t timing;
        bool refuse;
        const char* log;
        int level;
    } cases[] = {
        {"accepted", 0, false, "=> 640x400 @ 60.000Hz AR: 1.60000\n", RETRO_LOG_INFO},
        {"geometry refused", 0, true, "[karvel] SET_GEOMETRY failed\n", RETRO_LOG_WARN},
        {"rate refused", 1, true, "[karvel] SET_SYSTEM_AV_INFO failed\n", RETRO_LOG_WARN},
    };
    for (const Case& c : cases) {
        SetUp();
        rec.refuseAvChanges = c.refuse;
        Start(c.timing);
        Run(4);
        // At most once more when the adapter's first set-up brings the mode's rate; never again
        // for a geometry and rate already announced.
        const int asked = rec.geometryRequests + rec.avInfoRequests;
        EXPECT_GE(asked, 1) << c.name;
        EXPECT_LE(asked, 2) << c.name;
        Run(8);
        EXPECT_EQ(rec.geometryRequests + rec.avInfoRequests, asked) << c.name;
        EXPECT_TRUE(LoggedAt(c.level, c.log)) << c.name;
        EXPECT_EQ(currentWidth, 640u) << c.name;
        EXPECT_FLOAT_EQ(currentAspectRatio, 1.6f) << c.name;
        Finish();
        TearDown();
    }
}

TEST_F(CoreSession, NothingDrawnRepeatsThePictureAndStillSendsSound) {
    Start(0);
    Run(3);
    // A still picture: the text cursor off, so that no blink changes a line.
    IO_WriteB(0x3D4, 0x0A);
    IO_WriteB(0x3D5, 0x20);
    Run(20);
    // The renderer no longer hears redraw requests, so it draws nothing new.
    karvel_gfx_cb = nullptr;
    Run(2);
    const int pictures = rec.newPictures;
    Run(10);
    EXPECT_EQ(rec.newPictures, pictures);
    EXPECT_EQ(rec.videoCalls, 35);
    EXPECT_EQ(rec.audioCalls, 35);
    EXPECT_EQ(rec.audioFrames, 35u * samplesPerFrame);
    Finish();
}

TEST_F(CoreSession, EntryPointsWithoutAMachine) {
    // Without retro_init there is no emulator to load into.
    retro_set_environment(FakeEnvironment);
    EXPECT_FALSE(retro_load_game(nullptr));
    EXPECT_TRUE(LoggedAt(RETRO_LOG_WARN, "[karvel] load game called without emulator thread\n"));
    retro_set_video_refresh(FakeVideo);
    retro_set_audio_sample_batch(FakeAudio);
    retro_init();
    retro_init();
    EXPECT_TRUE(LoggedAt(RETRO_LOG_WARN, "[karvel] init called more than once \n"));
    EXPECT_TRUE(LoggedAt(RETRO_LOG_INFO, "[karvel] SAVE_DIRECTORY: " + saveDirectory + "\n"));
    EXPECT_TRUE(LoggedAt(RETRO_LOG_INFO, "[karvel] CONTENT_DIRECTORY: \n"));
    // Not loaded yet: the coroutine is not started and nothing is presented.
    retro_run();
    EXPECT_TRUE(LoggedAt(RETRO_LOG_WARN, "[karvel] run called without emulator thread\n"));
    EXPECT_EQ(rec.videoCalls, 0);
    EXPECT_EQ(rec.audioCalls, 0);
    EXPECT_EQ(control, nullptr);
    EXPECT_EQ(retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM), nullptr);
    retro_reset();
    EXPECT_TRUE(LoggedAt(RETRO_LOG_WARN, "[karvel] reset called without a running machine\n"));
    // A coroutine that never ran is dropped without being entered.
    retro_deinit();
    EXPECT_EQ(emuThread, nullptr);
    EXPECT_EQ(rec.videoCalls, 0);
}

// A core started again in the same process builds a new machine: the content, the announced
// picture and the processor of the first run are all gone.
TEST_F(CoreSession, RestartedCoreForgetsThePreviousContentAndProcessor) {
    // Identity page tables for the first 4 MiB, so that guest code stays reachable with paging.
    const PhysPt directory = 0x70000, table = 0x71000;
    auto identityPaging = [&] {
        phys_writed(directory, table | 7);
        for (uint32_t i = 0; i < 1024; i++) phys_writed(table + i * 4, (i << 12) | 7);
        CPU_SET_CRX(3, directory);
    };
    const std::string conf = testfolder::Fresh("karvel_restart") + "/karvel_restart.conf";
    std::ofstream(conf) << "[karvel]\nmemsize=8\n";
    Start(1, conf.c_str());
    Run(3);
    Finish();
    EXPECT_NEAR(currentFPS, 70.0866f, 0.001f);
    // The first machine is left in protected mode with paging, at CPL 3 in virtual-8086 mode,
    // with descriptor tables of its own (set once its shell has ended: with tables of nothing
    // the shell's own interrupts would shut the processor down).
    identityPaging();
    CPU_SET_CRX(0, cpu.cr0 | CR0_PROTECTION | CR0_PAGING);
    cpu.cpl = 3;
    reg_flags |= FLAG_VM;
    cpu.gdt.gdt_base = 0x1000;
    cpu.gdt.gdt_limit = 0xFF;
    cpu.gdt.ldt_base = 0x2000;
    cpu.gdt.ldt_limit = 0x7F;
    cpu.gdt.ldt_value = 0x28;
    cpu.idt.base = 0x3000;
    cpu.idt.limit = 0x7FF;
    ASSERT_TRUE(cpu.pmode);
    ASSERT_TRUE(PAGING_Enabled());
    // It also ends with a task loaded (LTR), halted with an interrupt due, and a fault raised
    // but not yet delivered.
    cpu_tss.selector = 0x30;
    cpu_tss.base = 0x4000;
    cpu_tss.limit = 0x67;
    cpu_tss.valid = true;
    CPU_HLT(0x1234);
    cpu.exception.which = EXCEPTION_GP;
    cpu.exception.error = 0x30;
    PIC_ActivateIRQ(0);
    retro_deinit();
    core_timing = 0;
    rec = FrontendRecord();
    Start(0);
    EXPECT_EQ(config_path, saveDirectory + "/Karvel-QEL.conf");
    EXPECT_EQ(content_full_path, "");
    EXPECT_EQ(retro_get_memory_size(RETRO_MEMORY_SYSTEM_RAM), 16u * 1024 * 1024);

    EXPECT_FALSE(cpu.pmode);
    EXPECT_EQ(cpu.cr0 & (CR0_PROTECTION | CR0_PAGING), 0u);
    EXPECT_FALSE(PAGING_Enabled());
    EXPECT_EQ(cpu.cpl, 0u);
    EXPECT_EQ(reg_flags & FLAG_VM, 0u);
    EXPECT_EQ(cpu.gdt.gdt_base, 0u);
    EXPECT_EQ(cpu.gdt.gdt_limit, 0u);
    EXPECT_EQ(cpu.gdt.ldt_base, 0u);
    EXPECT_EQ(cpu.gdt.ldt_limit, 0u);
    EXPECT_EQ(cpu.gdt.ldt_value, 0u);
    EXPECT_EQ(cpu.idt.base, 0u);
    EXPECT_EQ(cpu.idt.limit, 0x3FFu);
    EXPECT_EQ(CPU_STR(), 0u);
    EXPECT_FALSE(cpu_tss.valid);
    EXPECT_EQ(cpu.hlt.cs, 0u);
    EXPECT_EQ(cpu.hlt.eip, 0u);
    EXPECT_EQ(cpu.hlt.old_decoder, nullptr);
    EXPECT_NE(cpudecoder, &HLT_Decode);
    EXPECT_EQ(cpu.exception.which, 0u);
    EXPECT_EQ(cpu.exception.error, 0u);
    // The new machine's own switch into protected mode with paging takes effect.
    identityPaging();
    CPU_SET_CRX(0, cpu.cr0 | CR0_PROTECTION | CR0_PAGING);
    EXPECT_TRUE(cpu.pmode);
    EXPECT_TRUE(PAGING_Enabled());
    CPU_SET_CRX(0, cpu.cr0 & ~(CR0_PROTECTION | CR0_PAGING));
    EXPECT_FALSE(PAGING_Enabled());

    // The callbacks given before the first start still serve the new one, and its picture is
    // announced anew.
    Run(2);
    EXPECT_EQ(rec.videoCalls, 2);
    // Announced anew at the first run, and once more when the adapter's first set-up comes.
    EXPECT_GE(rec.geometryRequests, 1);
    EXPECT_LE(rec.geometryRequests, 2);
    EXPECT_FLOAT_EQ(currentFPS, 60.0f);
    Finish();
}

// The special keys the shell's intro lists, pressed as a frontend reports them: right Alt down,
// the key down, a frame, both up, a frame.
void SpecialKey(unsigned key) {
    keyboard_event(true, RETROK_RALT, 0, 0);
    keyboard_event(true, key, 0, 0);
    retro_run();
    keyboard_event(false, key, 0, 0);
    keyboard_event(false, RETROK_RALT, 0, 0);
    retro_run();
}

// The fast-forward hot keys: right Ctrl with F12 holds it for as many frames as the key is down,
// right Alt with Home latches it until pressed again; then the frontend's state takes over again.
// Under external timing fast forward stays on.
TEST_F(CoreSession, SpeedLockKeysUnderEachTiming) {
    struct Case {
        uint32_t timing;
        bool lockedAfterRelease;
    };
    const Case cases[] = {{0, false}, {1, false}, {2, true}};
    for (const Case& c : cases) {
        SetUp();
        Start(c.timing);
        Run(2);
        EXPECT_EQ(ticksLocked, c.timing == 2) << "timing " << c.timing;
        keyboard_event(true, RETROK_RCTRL, 0, 0);
        keyboard_event(true, RETROK_F12, 0, 0);
        Run(1);
        EXPECT_TRUE(ticksLocked) << "timing " << c.timing << ", key held";
        Run(3);
        EXPECT_TRUE(ticksLocked) << "timing " << c.timing << ", key held for frames";
        keyboard_event(false, RETROK_F12, 0, 0);
        keyboard_event(false, RETROK_RCTRL, 0, 0);
        Run(3);
        EXPECT_EQ(ticksLocked, c.lockedAfterRelease) << "timing " << c.timing << ", key let go";
        SpecialKey(RETROK_HOME);
        Run(3);
        EXPECT_TRUE(ticksLocked) << "timing " << c.timing << ", right Alt+Home latched";
        SpecialKey(RETROK_HOME);
        Run(3);
        EXPECT_EQ(ticksLocked, c.lockedAfterRelease) << "timing " << c.timing << ", right Alt+Home again";
        Finish();
        TearDown();
    }
}

// Every key the shell's intro lists among its special keys has a handler once a machine runs.
TEST_F(CoreSession, EverySpecialKeyTheIntroListsIsBound) {
    Start(0);
    Run(3);
    const std::string text = MSG_Get("PROGRAM_INTRO_SPECIAL");
    const std::regex listed("Right (Alt|Ctrl)\\+(F([0-9]+)|Home)");
    int keys = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), listed), end; it != end; ++it, ++keys) {
        const std::smatch& m = *it;
        const MapKeys key = m[3].matched ? static_cast<MapKeys>(MK_f1 + std::stoi(m[3].str()) - 1) : MK_home;
        const uint32_t mods = m[1].str() == "Alt" ? 1 : 2;
        EXPECT_TRUE(MAPPER_HasHotKey(key, mods)) << m[0].str() << " is listed but does nothing";
    }
    EXPECT_GE(keys, 10);
    Finish();
}

// A key typed at the shell's prompt, which waits in the keyboard BIOS, is echoed within the
// frames it took when the wait spun through every cycle of the slice.
TEST_F(CoreSession, KeyTypedAtThePromptShowsWithinItsFrames) {
    const struct {
        uint32_t timing;
        int frames;  // runs until the key shows
    } cases[] = {{0, 1}, {1, 1}, {2, 1}};
    for (const auto& c : cases) {
        SetUp();
        Start(c.timing);
        Run(30);
        auto shown = [] {
            const char* text = static_cast<const char*>(retro_get_memory_data(KARVEL_MEMORY_TEXT_SCREEN));
            return text && std::strstr(text, ">q") != nullptr;
        };
        ASSERT_FALSE(shown()) << "timing " << c.timing;
        keyboard_event(true, RETROK_q, 'q', 0);
        int frames = 0;
        while (!shown() && frames < 20) {
            Run(1);
            frames++;
        }
        keyboard_event(false, RETROK_q, 'q', 0);
        EXPECT_LE(frames, c.frames) << "timing " << c.timing;
        shelltest::TypeKeys("\b");
        Finish();
        TearDown();
    }
}

TEST_F(CoreSession, MidiInterfaceTakenWhenTheOptionIsOn) {
    struct Case {
        const char* name;
        bool option;
        bool offered;
        int requests;
        bool armed;
        const char* log;
    };
    const Case cases[] = {
        {"option on, interface given", true, true, 1, true, "[karvel] MIDI interface initialized.\n"},
        {"option on, interface refused", true, false, 1, false, "[karvel] MIDI interface unavailable\n"},
        {"option off", false, true, 0, false, nullptr},
    };
    for (const Case& c : cases) {
        SetUp();
        rec.midiOption = c.option;
        rec.midiOffered = c.offered;
        Start(0);
        // Asked for by the first run, not while the machine is built.
        EXPECT_EQ(rec.midiRequests, 0) << c.name;
        Run(3);
        EXPECT_EQ(rec.midiRequests, c.requests) << c.name;
        EXPECT_EQ(retro_midi_interface != nullptr, c.armed) << c.name;
        EXPECT_EQ(rec.midiFlushes, c.armed ? 3 : 0) << c.name << ": flushed once a frame";
        if (c.log) {
            EXPECT_TRUE(LoggedAt(RETRO_LOG_INFO, c.log)) << c.name;
        }
        retro_deinit();
        EXPECT_EQ(retro_midi_interface, nullptr) << c.name << ": the session's interface is gone";
        TearDown();
    }
}

bool PictureHolds(uint32_t colour) {
    return std::find(rec.picture.begin(), rec.picture.end(), colour) != rec.picture.end();
}

// Right Alt+F1 shows the on-screen keyboard and hides it again, as the joypad's Select does, and
// like Select does nothing while the keyboard's option is off.
TEST_F(CoreSession, RightAltF1ShowsAndHidesTheOnScreenKeyboard) {
    const uint32_t kHighlight = 0x2860C8;
    const struct {
        const char* name;
        bool enabled;
    } cases[] = {{"keyboard on", true}, {"keyboard option off", false}};
    for (const auto& c : cases) {
        SetUp();
        Start(0);
        Run(30);
        vkbd_enabled = c.enabled;
        ASSERT_FALSE(PictureHolds(kHighlight)) << c.name;
        SpecialKey(RETROK_F1);
        EXPECT_EQ(VKBD_Visible(), c.enabled) << c.name;
        EXPECT_EQ(PictureHolds(kHighlight), c.enabled) << c.name;
        SpecialKey(RETROK_F1);
        EXPECT_FALSE(VKBD_Visible()) << c.name;
        EXPECT_FALSE(PictureHolds(kHighlight)) << c.name;
        // F1 on its own is the guest's.
        keyboard_event(true, RETROK_F1, 0, 0);
        Run(1);
        keyboard_event(false, RETROK_F1, 0, 0);
        Run(1);
        EXPECT_FALSE(VKBD_Visible()) << c.name;
        vkbd_enabled = true;
        VKBD_Reset();
        Finish();
        TearDown();
    }
}

// Right Alt+F5 writes the picture the frontend shows, the scaler's output, into the capture
// folder (beside the program) as a PNG, numbered after the captures already there, under either
// pacing, and after a switch to the frontend's pacing while a program keeps drawing (made when the
// core's own pacing shows its second buffer, which the frontend's pacing leaves behind).
TEST_F(CoreSession, RightAltF5WritesTheShownPictureIntoTheCaptureFolder) {
    const struct {
        const char* name;
        uint32_t timing;
        const char* program;
        const char* scaler;
        int width, height;
        int frames;                // before the switch, or before the keys without one
        const char* switch_timing; // the pacing option's value then, or none
    } cases[] = {
        {"DOS prompt, core's pacing", 0, "HELLO.EXE", "none", 640, 400, 40, nullptr},
        {"DOS prompt, frontend's pacing", 2, "HELLO.EXE", "none", 640, 400, 40, nullptr},
        {"mode 13h through tv3x", 0, "SCALPIC.COM", "tv3x", 960, 600, 40, nullptr},
        {"drawing, switched to the frontend's pacing", 0, "TICKS.BAT", "none", 640, 400, 40, "external"},
    };
    for (const auto& c : cases) {
        SetUp();
        const std::string dir = testfolder::Fresh("karvel_shots");
        std::filesystem::copy_file(KARVEL_GUEST_DIR "/shell_hello_exe.bin", dir + "/HELLO.EXE");
        std::filesystem::copy_file(KARVEL_GUEST_DIR "/scaler_picture.bin", dir + "/SCALPIC.COM");
        std::filesystem::copy_file(KARVEL_GUEST_DIR "/bios_ticks.bin", dir + "/TICKS.COM");
        // A count the test never reaches: the program draws on through the keys.
        std::ofstream(dir + "/TICKS.BAT", std::ios::binary) << "@echo off\r\nTICKS 100000\r\n";
        rec.options["karvel_qel_scaler"] = c.scaler;
        Start(c.timing, (dir + "/" + c.program).c_str());
        Run(c.frames);
        if (c.switch_timing) {
            for (int i = 0; i < 100 && karvel_frontbuffer != karvel_framebuffers[1]; i++) retro_run();
            ASSERT_EQ(karvel_frontbuffer, karvel_framebuffers[1]) << c.name;
            rec.options["karvel_qel_core_timing"] = c.switch_timing;
            rec.optionsChanged = true;
            // Long enough for the program to draw new pictures under the new pacing.
            Run(30);
        }
        std::vector<std::vector<uint32_t>> shown;
        for (int shot = 0; shot < 2; shot++) {
            shown.push_back(rec.picture);
            SpecialKey(RETROK_F5);
        }
        const std::string shots = dir + "/capture";
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(shots, ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        ASSERT_EQ(names.size(), 2u) << c.name;
        const std::string prefix = names[0].substr(0, names[0].size() - 7);
        EXPECT_EQ(names[0], prefix + "000.png") << c.name;
        EXPECT_EQ(names[1], prefix + "001.png") << c.name;
        for (size_t i = 0; i < names.size(); i++) {
            const guesttest::Picture png = guesttest::ReadPng(shots + "/" + names[i]);
            EXPECT_EQ(png.width, c.width) << names[i] << ", " << c.name;
            EXPECT_EQ(png.height, c.height) << names[i] << ", " << c.name;
            std::vector<uint32_t> expected = shown[i];
            for (uint32_t& pixel : expected) pixel &= 0xFFFFFF;
            EXPECT_TRUE(png.pixels == expected) << names[i] << ", " << c.name << ": not the picture shown";
        }
        retro_deinit();
        TearDown();
    }
}

// Right Alt+F9 ends the machine as the end of its program does: its destroy functions run, the
// frontend is asked to shut down at the next frame; also while a program holds the machine and
// never returns to DOS. A machine started after it takes the key again.
TEST_F(CoreSession, RightAltF9EndsTheMachineAsItsProgramsEndDoes) {
    const std::string dir = testfolder::Fresh("karvel_stop");
    std::filesystem::copy_file(KARVEL_GUEST_DIR "/busy_loop.bin", dir + "/BUSY.COM");
    const std::string busy = dir + "/BUSY.COM";
    const struct {
        const char* name;
        uint32_t timing;
        const char* content;
    } cases[] = {
        {"at the prompt", 0, nullptr},
        {"in a program that holds the machine", 0, busy.c_str()},
        {"in a program that holds the machine, frontend's pacing", 2, busy.c_str()},
    };
    for (const auto& c : cases) {
        SetUp();
        for (int start = 0; start < 2; start++) {
            rec.logs.clear();
            rec.logInterfaceRequests = 0;
            Start(c.timing, c.content);
            Run(20);
            ASSERT_FALSE(karvel_exit) << c.name;
            ASSERT_NE(MIXER_FindChannel("SB"), nullptr) << c.name;
            keyboard_event(true, RETROK_RALT, 0, 0);
            keyboard_event(true, RETROK_F9, 0, 0);
            retro_run();
            EXPECT_TRUE(karvel_exit) << c.name << ", start " << start;
            EXPECT_EQ(control, nullptr) << c.name << ", start " << start;
            EXPECT_EQ(MIXER_FindChannel("SB"), nullptr) << c.name << ": destroy functions ran";
            const char* const ended = "[karvel] core asked to exit\n";
            EXPECT_TRUE(LoggedAt(RETRO_LOG_INFO, ended) || LoggedAt(RETRO_LOG_WARN, ended)) << c.name;
            EXPECT_FALSE(LoggedAt(RETRO_LOG_ERROR, "core has thrown")) << c.name;
            EXPECT_EQ(rec.shutdowns, start) << c.name;
            keyboard_event(false, RETROK_F9, 0, 0);
            keyboard_event(false, RETROK_RALT, 0, 0);
            retro_run();
            EXPECT_EQ(rec.shutdowns, start + 1) << c.name << ", start " << start;
            EXPECT_EQ(emuThread, nullptr) << c.name;
            retro_deinit();
        }
        TearDown();
    }
}

// Lines in a host file; 0 when there is none.
int LinesIn(const std::string& path) {
    std::ifstream file(path);
    int lines = 0;
    for (std::string line; std::getline(file, line);) lines++;
    return lines;
}

// The disc that was loaded as content is in the drive of the machine built after a reset.
TEST_F(CoreSession, ResetKeepsTheDiscInTheDrive) {
    if (std::system("command -v xorriso >/dev/null 2>&1") != 0) GTEST_SKIP() << "xorriso missing";
    const std::string dir = testfolder::Fresh("karvel_reset_cd");
    std::filesystem::create_directory(dir + "/cd");
    std::ofstream(dir + "/cd/A.TXT") << "a";
    const std::string iso = dir + "/disc.iso";
    ASSERT_EQ(std::system(("xorriso -as mkisofs -quiet -o '" + iso + "' '" + dir + "/cd' 2>/dev/null").c_str()), 0);
    Start(0, iso.c_str());
    Run(10);
    ASSERT_NE(Drives[3], nullptr);
    retro_reset();
    Run(10);
    EXPECT_TRUE(LoggedAt(RETRO_LOG_INFO, "[karvel] machine reset\n"));
    EXPECT_NE(Drives[3], nullptr);
    EXPECT_EQ(rec.shutdowns, 0);
    EXPECT_FALSE(karvel_exit);
}

// A reset takes the machine down and builds it again in the same session, with its content and
// its save overlay: the start-up runs again, so the program adds a second line to its log (and,
// finding the log, does not reset again), and frames keep coming without a shutdown. Delete with
// only one of Ctrl and Alt held resets nothing.
TEST_F(CoreSession, ResetBuildsTheMachineAgainAndRunsItsStartUpAgain) {
    enum class Press { None, CtrlAltDel, CtrlAltKeypadDel, CtrlDel, AltDel, ResetButton };
    const struct {
        const char* name;
        const char* mode;
        uint32_t timing;
        Press press;
        bool resets = true;
    } cases[] = {
        {"port 92h bit 0", "92", 0, Press::None},
        {"port 92h bit 0, frontend's pacing", "92", 2, Press::None},
        {"keyboard controller's reset pulse", "64", 0, Press::None},
        {"port 92h from protected mode with paging", "pm", 0, Press::None},
        {"a triple fault in protected mode", "tf", 0, Press::None},
        {"Ctrl+Alt+Del", "key", 0, Press::CtrlAltDel},
        {"Ctrl+Alt+Del on the keypad", "key", 0, Press::CtrlAltKeypadDel},
        {"Ctrl+Del alone", "key", 0, Press::CtrlDel, false},
        {"Alt+Del alone", "key", 0, Press::AltDel, false},
        {"the frontend's reset", "key", 0, Press::ResetButton},
    };
    for (const auto& c : cases) {
        SetUp();
        // As at load: the frontend offers no overlay option, so the flag is all there is.
        mount_overlay = true;
        const std::string dir = testfolder::Fresh("karvel_reset");
        std::filesystem::copy_file(KARVEL_GUEST_DIR "/machine_reset.bin", dir + "/RESET.COM");
        std::ofstream(dir + "/RUN.BAT", std::ios::binary) << "@echo off\r\nRESET " << c.mode << "\r\n";
        const std::string log = saveDirectory + "/" + std::filesystem::path(dir).filename().string() + "/LOG.TXT";
        Start(c.timing, (dir + "/RUN.BAT").c_str());
        int runs = 0;
        const auto runUntil = [&](int lines) {
            for (int i = 0; i < 300 && LinesIn(log) < lines; i++, runs++) retro_run();
        };
        runUntil(1);
        ASSERT_EQ(LinesIn(log), 1) << c.name;
        const unsigned del = c.press == Press::CtrlAltKeypadDel ? RETROK_KP_PERIOD : RETROK_DELETE;
        if (c.press != Press::None && c.press != Press::ResetButton) {
            const bool ctrl = c.press != Press::AltDel, alt = c.press != Press::CtrlDel;
            if (ctrl) keyboard_event(true, RETROK_LCTRL, 0, 0);
            if (alt) keyboard_event(true, RETROK_LALT, 0, 0);
            keyboard_event(true, del, 0, 0);
            retro_run();
            keyboard_event(false, del, 0, 0);
            if (alt) keyboard_event(false, RETROK_LALT, 0, 0);
            if (ctrl) keyboard_event(false, RETROK_LCTRL, 0, 0);
            runs++;
        } else if (c.press == Press::ResetButton) {
            retro_reset();
        }
        if (!c.resets) {
            Run(60);
            EXPECT_EQ(LinesIn(log), 1) << c.name;
            EXPECT_FALSE(LoggedAt(RETRO_LOG_INFO, "[karvel] machine reset\n")) << c.name;
            TearDown();
            continue;
        }
        runUntil(2);
        EXPECT_EQ(LinesIn(log), 2) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir + "/LOG.TXT")) << c.name << ": the overlay is on again";
        EXPECT_TRUE(LoggedAt(RETRO_LOG_INFO, "[karvel] machine reset\n")) << c.name;
        // The new machine runs on, frame after frame.
        Run(30);
        EXPECT_EQ(LinesIn(log), 2) << c.name;
        EXPECT_EQ(rec.videoCalls, runs + 30) << c.name;
        EXPECT_EQ(rec.shutdowns, 0) << c.name;
        EXPECT_FALSE(karvel_exit) << c.name;
        EXPECT_NE(control, nullptr) << c.name;
        EXPECT_FALSE(LoggedAt(RETRO_LOG_ERROR, "core has thrown")) << c.name;
        TearDown();
    }
}

// A protected-mode program whose page-fault handler never returns to the faulting instruction
// (tests/guest/pf_exit.asm goes back to real mode and ends the program with exit code 7, as a
// DOS extender reports a crash): the batch file that ran it goes on, on every core.
TEST_F(CoreSession, ProgramEndedFromItsPageFaultHandlerLetsTheBatchFileGoOn) {
    const struct {
        const char* name;
        const char* core;
        const char* type;
    } cases[] = {
        {"normal core", "normal", "auto"},
        {"simple core", "simple", "auto"},
        {"prefetch core", "normal", "386_prefetch"},
        {"recompiler", "dynamic", "auto"},
    };
    for (const auto& c : cases) {
        SetUp();
        rec.options["karvel_qel_cpu_core"] = c.core;
        rec.options["karvel_qel_cpu_type"] = c.type;
        const std::string dir = testfolder::Fresh("karvel_pfexit");
        std::filesystem::copy_file(KARVEL_GUEST_DIR "/pf_exit.bin", dir + "/PFEXIT.COM");
        std::ofstream(dir + "/RUN.BAT", std::ios::binary)
            << "@echo off\r\nPFEXIT\r\nif errorlevel 7 echo ended>LOG.TXT\r\necho next>>LOG.TXT\r\n";
        const std::string overlaid =
            saveDirectory + "/" + std::filesystem::path(dir).filename().string() + "/LOG.TXT";
        const auto lines = [&] { return LinesIn(overlaid) + LinesIn(dir + "/LOG.TXT"); };
        Start(0, (dir + "/RUN.BAT").c_str());
        for (int i = 0; i < 300 && lines() < 2; i++) retro_run();
        EXPECT_EQ(lines(), 2) << c.name << ": exit code 7, and the next line";
        Run(5);
        EXPECT_EQ(rec.shutdowns, 0) << c.name;
        EXPECT_FALSE(karvel_exit) << c.name;
        EXPECT_FALSE(LoggedAt(RETRO_LOG_ERROR, "")) << c.name;
        TearDown();
    }
}

}  // namespace
