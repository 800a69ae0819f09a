// The core's entry points for a virezedo frontend, the emulator coroutine, the hand-off of each
// frame's picture and sound, the video output the renderer draws through, and the fatal exit.
#include "frontend/virezedo.h"
#include "shell/shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "cpu/callback.h"
#include "frontend/core_info.h"
#include "cpu/cpu_module.h"
#include "cpu/paging.h"
#include "dos/dos.h"
#include "drives/drives.h"
#include "frontend/gfx.h"
#include "frontend/text_screen.h"
#include "frontend/tool_memory.h"
#include "frontend/virezedo_disk.h"
#include "frontend/virezedo_mapper.h"
#include "frontend/virezedo_options.h"
#include "frontend/vkbd.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "hardware/wall_clock.h"
#include "bios/int10.h"
#include "hardware/timer.h"
#include "machine/cross.h"
#include "machine/karvel.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "platform/file_stream.h"
#include "sound/midi.h"
#include "sound/mixer.h"
#include "video/render.h"
#include "video/vga.h"

// The machine's nested run loops all live on this stack.
static const unsigned kEmuStackSize = 4 * 1024 * 1024;
static const unsigned kBaseWidth = 320;
static const unsigned kBaseHeight = 200;
static const float kDefaultFPS = 60.0f;
// Frame rate changes smaller than this are not announced.
static const float kFPSTolerance = 0.05f;
// A machine asked to go down reaches the main loop within one emulated millisecond, long before
// this many frames have ended.
static const unsigned kTeardownYields = 64;

// ---- Frontend connections ----

retro_environment_t environ_cb = nullptr;
retro_video_refresh_t video_cb = nullptr;
retro_audio_sample_batch_t audio_batch_cb = nullptr;
retro_input_poll_t poll_cb = nullptr;
retro_input_state_t input_cb = nullptr;
retro_log_printf_t frontend_log_cb = fallback_log;
static void line_log(enum retro_log_level level, const char* fmt, ...);
retro_log_printf_t log_cb = line_log;
struct retro_vfs_interface* host_vfs = nullptr;
unsigned host_vfs_version = 0;
static struct retro_midi_interface midiInterface;
struct retro_midi_interface* retro_midi_interface = nullptr;

std::string retro_system_directory;
std::string retro_save_directory;
std::string retro_content_directory;
const char* const retro_library_name = KARVEL_CORE_NAME;
const char slash = '/';
std::string content_path;
std::string content_full_path;
std::string config_path;

// ---- Coroutines and run state ----

cothread_t mainThread = nullptr;
cothread_t emuThread = nullptr;
// retro_load_game has entered the emulator; before that it has nothing to resume.
static bool emuStarted = false;
// retro_deinit takes the machine down on its own stack: what the guest was doing unwinds there,
// and the configuration's destroy functions free what the machine took.
static bool teardownRequested = false;
struct MachineTeardown {};
// The machine is gone and the coroutine parked for good.
static bool machineDown = false;
// A coroutine was deleted with its machine still standing: what it points at stays.
static bool machineAbandoned = false;

bool karvel_initialiazed = false;
bool karvel_exit = false;
bool karvel_last_screen = false;
uint32_t core_timing = 0;

// Set-up requests that a frontend may refuse once the game is loaded: made once, when accepted.
static bool noGameAnnounced = false;
static bool diskControlAnnounced = false;
static bool optionsRegistered = false;
static bool controllersAnnounced = false;

// ---- Pictures ----

uint32_t karvel_framebuffers[2][GFX_MAX_WIDTH * GFX_MAX_HEIGHT];
uint32_t* karvel_frontbuffer = karvel_framebuffers[0];
uint32_t* karvel_backbuffer = karvel_framebuffers[1];
bool karvel_frontbuffer_uploaded = false;
// The back buffer holds a finished picture newer than the front one: it waits there while the
// front one is on offer.
static bool backbufferNewer = false;
uint32_t RQVTGFXwidth = kBaseWidth;
uint32_t RQVTGFXheight = kBaseHeight;
uint32_t RQVTGFXpitch = kBaseWidth * 4;
uint32_t RQVTGFXcolorMode = RETRO_PIXEL_FORMAT_XRGB8888;
float karvel_aspect_ratio = 4.0f / 3.0f;
GFX_CallBack_t karvel_gfx_cb = nullptr;
uint32_t currentWidth = 0;
uint32_t currentHeight = 0;
float currentAspectRatio = 0.0f;
float currentFPS = kDefaultFPS;

// ---- Sound ----

int16_t audioData[AUDIO_BUFFER_FRAMES * 2];
uint32_t samplesPerFrame = 735;

// ---- Helpers ----

void fallback_log(enum retro_log_level level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
}

// A frontend prints each call as it comes, so a line without its end would run into the next one.
static void line_log(enum retro_log_level level, const char* fmt, ...) {
    char text[4096];
    text[0] = 0;
    va_list args;
    va_start(args, fmt);
    // One byte kept back for the newline.
    const int written = std::vsnprintf(text, sizeof(text) - 1, fmt, args);
    va_end(args);
    size_t length = written < 0 ? 0 : std::min(static_cast<size_t>(written), sizeof(text) - 2);
    text[length] = 0;
    if (length == 0 || text[length - 1] != '\n') {
        text[length++] = '\n';
        text[length] = 0;
    }
    frontend_log_cb(level, "%s", text);
}

static bool env(unsigned cmd, void* data) { return environ_cb && environ_cb(cmd, data); }

static bool OnEmulator() { return emuThread && co_active() == emuThread; }

bool karvel_config_alive() { return control != nullptr && !karvel_exit; }

uint32_t frames_for_rate(uint32_t rate, float fps) {
    if (!(fps > 0.0f)) fps = kDefaultFPS;
    const float frames = static_cast<float>(rate) / fps;
    if (!(frames < static_cast<float>(AUDIO_BUFFER_FRAMES))) return AUDIO_BUFFER_FRAMES;
    return frames > 0.0f ? static_cast<uint32_t>(frames) : 0;
}

std::string normalize_path(const std::string& path) {
    std::string result = path;
    for (char& c : result)
        if (c == '\\') c = '/';
    return result;
}

void restart_program(std::vector<std::string>& parameters) {
    log_cb(RETRO_LOG_WARN, "[karvel] program restart not supported\n");
}

// The coroutine is gone, and with it the configuration that lived on its stack.
static void DropEmulator() {
    if (emuStarted && !machineDown) machineAbandoned = true;
    co_delete(emuThread);
    emuThread = nullptr;
    emuStarted = false;
    control = nullptr;
    karvel_initialiazed = false;
    // A fatal stop while the last screen was drawn leaves the flag behind.
    karvel_last_screen = false;
}

// ---- Fatal exit and messages ----

static char exitMessage[1024];

// How the machine ended, for KARVEL_MEMORY_RUN_END; empty while it runs.
static std::string runEnd;

static void EndedWithError(const char* message) {
    runEnd = std::string("error ") + message;
    while (!runEnd.empty() && (runEnd.back() == '\n' || runEnd.back() == '\r')) runEnd.pop_back();
}

void E_Exit(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(exitMessage, sizeof(exitMessage), format, args);
    va_end(args);
    exitMessage[sizeof(exitMessage) - 1] = 0;
    // The text is an argument, never the format: a percent sign in a file name stays as it is.
    log_cb(RETRO_LOG_ERROR, "%s", exitMessage);
    if (runEnd.empty()) EndedWithError(exitMessage);
    karvel_exit = true;
    if (OnEmulator()) {
        // Parked for good: the frontend's next retro_run discards this coroutine.
        for (;;) {
            co_switch(mainThread);
            log_cb(RETRO_LOG_ERROR, "[karvel] running a dead Karvel instance\n");
        }
    }
    // On the frontend's side the operation in progress is abandoned at the entry point.
    throw FatalExit(exitMessage);
}

void GFX_ShowMsg(const char* format, ...) {}

// ---- Video output ----

uint32_t GFX_GetBestMode(uint32_t flags) { return GFX_CAN_32 | GFX_RGBONLY; }

uint32_t GFX_GetRGB(uint8_t red, uint8_t green, uint8_t blue) {
    return (static_cast<uint32_t>(red) << 16) | (static_cast<uint32_t>(green) << 8) | blue;
}

uint32_t GFX_SetSize(uint32_t width, uint32_t height, uint32_t flags, double scalex, double scaley,
                     GFX_CallBack_t callback) {
    // A picture the buffers cannot hold changes nothing; the renderer ends the machine.
    if (width > GFX_MAX_WIDTH || height > GFX_MAX_HEIGHT) return 0;
    std::memset(karvel_framebuffers, 0, sizeof(karvel_framebuffers));
    karvel_gfx_cb = callback;
    RQVTGFXwidth = width;
    RQVTGFXheight = height;
    RQVTGFXpitch = width * 4;
    const double denominator = static_cast<double>(height) * scaley;
    const double ratio = denominator > 0.0 ? static_cast<double>(width) * scalex / denominator : 0.0;
    karvel_aspect_ratio = (ratio > 0.0 && std::isfinite(ratio)) ? static_cast<float>(ratio) : 4.0f / 3.0f;
    return GFX_CAN_32 | GFX_RGBONLY;
}

bool GFX_StartUpdate(uint8_t*& pixels, uint32_t& pitch) {
    pitch = RQVTGFXpitch;
    pixels = reinterpret_cast<uint8_t*>(core_timing == 2 ? karvel_framebuffers[0] : karvel_backbuffer);
    return true;
}

// The last screen has a new picture for the frontend (under external timing it is handed over
// once, when it is complete).
static bool lastScreenChanged = false;
// Pictures the renderer has finished since the machine was built.
static uint32_t picturesDrawn = 0;

void GFX_EndUpdate(const uint16_t* changedLines) {
    if (changedLines) picturesDrawn++;
    if (core_timing == 2) {
        if (karvel_last_screen)
            lastScreenChanged |= changedLines != nullptr;
        else
            VKBD_Present(karvel_framebuffers[0], changedLines != nullptr, RQVTGFXwidth, RQVTGFXheight, RQVTGFXpitch);
        return;
    }
    if (!changedLines) return;
    // The front buffer is still on offer: the next frame is drawn over this one in the back buffer.
    if (!karvel_frontbuffer_uploaded) {
        backbufferNewer = true;
        return;
    }
    backbufferNewer = false;
    uint32_t* const drawn = karvel_backbuffer;
    karvel_backbuffer = karvel_frontbuffer;
    karvel_frontbuffer = drawn;
    karvel_frontbuffer_uploaded = false;
    // The new back buffer holds an older picture.
    if (karvel_gfx_cb) karvel_gfx_cb(GFX_CallBackRedraw);
}

void GFX_YieldFrame() {
    if (!karvel_last_screen && OnEmulator()) co_switch(mainThread);
}

void GFX_SetTitle(int32_t cycles, int32_t frameskip, bool paused) {}

void GFX_SetPalette(uint32_t start, uint32_t count, GFX_PalEntry* entries) {}

// The stop key was pressed: the machine ends at the main loop's next look at host events.
static bool stopRequested = false;
// The reset line was pulled: the machine is built again at the main loop's next look.
static bool resetRequested = false;
// What the main loop throws to end the machine from wherever the guest is.
struct MachineStop {};
struct MachineReset {};

void GFX_Events() {
    if (!OnEmulator()) return;
    if (teardownRequested) throw MachineTeardown();
    if (stopRequested) {
        stopRequested = false;
        throw MachineStop();
    }
    if (resetRequested) {
        resetRequested = false;
        throw MachineReset();
    }
}

void KARVEL_RequestReset() {
    if (karvel_config_alive()) resetRequested = true;
}

static void StopMachineKey(bool pressed) {
    if (pressed && karvel_config_alive()) stopRequested = true;
}

const uint32_t* GFX_ShownPicture(uint32_t& width, uint32_t& height, uint32_t& pitch) {
    width = RQVTGFXwidth;
    height = RQVTGFXheight;
    pitch = RQVTGFXpitch;
    return core_timing == 2 ? karvel_framebuffers[0] : karvel_frontbuffer;
}

void Mouse_AutoLock(bool enable) {}

void update_gfx_mode(bool changeRate) {
    retro_system_av_info avinfo = {};
    avinfo.geometry.base_width = RQVTGFXwidth;
    avinfo.geometry.base_height = RQVTGFXheight;
    avinfo.geometry.max_width = GFX_MAX_WIDTH;
    avinfo.geometry.max_height = GFX_MAX_HEIGHT;
    avinfo.geometry.aspect_ratio = karvel_aspect_ratio;
    avinfo.timing.fps = currentFPS;
    avinfo.timing.sample_rate = MIXER_RETRO_GetFrequency();

    const float oldFPS = currentFPS;
    bool accepted;
    if (changeRate) {
        float newFPS = kDefaultFPS;
        // A renderer without a video mode yet has no rate; the announced one stays.
        if (core_timing == 1 || core_timing == 2) newFPS = render.src.fps > 0.0f ? render.src.fps : currentFPS;
        avinfo.timing.fps = newFPS;
        accepted = env(RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO, &avinfo);
        currentFPS = newFPS;
        if (!accepted) log_cb(RETRO_LOG_WARN, "[karvel] SET_SYSTEM_AV_INFO failed\n");
    } else {
        accepted = env(RETRO_ENVIRONMENT_SET_GEOMETRY, &avinfo.geometry);
        if (!accepted) log_cb(RETRO_LOG_WARN, "[karvel] SET_GEOMETRY failed\n");
    }
    if (accepted) {
        log_cb(RETRO_LOG_INFO, "[karvel] resolution changed %dx%d @ %.3fHz AR: %.5f => %dx%d @ %.3fHz AR: %.5f\n",
               static_cast<int>(currentWidth), static_cast<int>(currentHeight), oldFPS, currentAspectRatio,
               static_cast<int>(RQVTGFXwidth), static_cast<int>(RQVTGFXheight), currentFPS, karvel_aspect_ratio);
    }
    currentWidth = RQVTGFXwidth;
    currentHeight = RQVTGFXheight;
    currentAspectRatio = karvel_aspect_ratio;
}

// ---- Emulator coroutine ----

void leave_thread(uint32_t value) {
    MIXER_CallBack(nullptr, reinterpret_cast<uint8_t*>(audioData), samplesPerFrame * 4);
    if (OnEmulator() && !karvel_last_screen) co_switch(mainThread);
    if (core_timing != 2) {
        // A timing switch while parked here may have queued the next one already.
        PIC_RemoveEvents(leave_thread);
        PIC_AddEvent(leave_thread, 1000.0f / currentFPS);
    }
}

static bool ExitOnProgramEnd() {
    retro_variable var = {"karvel_qel_exit_on_program_end", nullptr};
    return env(RETRO_ENVIRONMENT_GET_VARIABLE, &var) && var.value && std::strcmp(var.value, "true") == 0;
}

static void FetchMidiInterface() {
    if (env(RETRO_ENVIRONMENT_GET_MIDI_INTERFACE, &midiInterface))
        retro_midi_interface = &midiInterface;
    else
        retro_midi_interface = nullptr;
    log_cb(RETRO_LOG_INFO, "[karvel] MIDI interface %s.\n", retro_midi_interface ? "initialized" : "unavailable\n");
}

bool MIDI_HostOutputEnabled() {
    return retro_midi_interface && retro_midi_interface->output_enabled && retro_midi_interface->output_enabled();
}

void MIDI_HostWrite(uint8_t data, uint32_t delta) {
    if (retro_midi_interface && retro_midi_interface->write) retro_midi_interface->write(data, delta);
}

// The text screen as the machine left it when it ended, for requests after it is gone.
static std::string lastTextScreen;
static bool lastTextScreenKept = false;

// The machine ends with its shell: the screen a frontend is left with is the one as it stands
// now, not the last frame drawn before the program's last output. The lines the adapter drew
// before this point in the frame it is drawing may be older, so the machine idles for the rest
// of that frame and one whole frame more, within the frontend's current frame: the picture they
// leave is handed over as this frame's, and the frontend's next frame shuts the core down as
// always.
static void KeepTheLastScreen(bool stopped) {
    if (stopped) {
        // Stopped in the middle of whatever the guest was doing: the picture stays as it was.
        lastTextScreenKept = VGA_TextScreenUTF8(lastTextScreen);
        return;
    }
    const float fps = render.src.fps > 0.0f ? render.src.fps : kDefaultFPS;
    const double until = PIC_EmulatedTime() + 2.0 * 1000.0 / fps;
    karvel_last_screen = true;
    lastScreenChanged = false;
    // A machine that ends before its adapter has drawn anything waits for the first picture,
    // for half a second at most.
    const double limit = PIC_EmulatedTime() + 500.0;
    while ((PIC_EmulatedTime() < until || picturesDrawn == 0) && PIC_EmulatedTime() < limit) CALLBACK_Idle();
    karvel_last_screen = false;
    if (core_timing == 2) {
        VKBD_Present(karvel_framebuffers[0], lastScreenChanged, RQVTGFXwidth, RQVTGFXheight, RQVTGFXpitch);
    } else if (backbufferNewer) {
        // Under internal timing retro_run presents the front buffer once this returns.
        std::swap(karvel_frontbuffer, karvel_backbuffer);
        karvel_frontbuffer_uploaded = false;
        backbufferNewer = false;
    }
    lastTextScreenKept = VGA_TextScreenUTF8(lastTextScreen);
}

// What LoadGame found of a content path that names no file or folder, shown once the machine's
// console exists.
static std::string missingContent;

// Builds and runs the machine until its shell ends or an exception ends it.
static std::string ContentDirectoryName();

enum class ShellEnd { Ended, Stopped, Reset };

// A tool may start the machine's clock at a fixed moment, through a variable it answers
// without the core registering it ("YYYY-MM-DDTHH:MM:SS"); other frontends leave the host's.
static const char* const kClockStartKey = "karvel_qel_clock_start";

static void ChooseClock() {
    retro_variable var{kClockStartKey, nullptr};
    std::tm start{};
    if (!env(RETRO_ENVIRONMENT_GET_VARIABLE, &var) || !var.value || !*var.value) {
        CLOCK_FollowHost();
    } else if (CLOCK_ParseStart(var.value, start)) {
        CLOCK_FixStart(start);
        log_cb(RETRO_LOG_INFO, "[karvel] the clock starts at %s\n", var.value);
    } else {
        CLOCK_FollowHost();
        log_cb(RETRO_LOG_WARN, "[karvel] %s=%s is no date and time of 1980 to 2099: the host's clock is used\n",
               kClockStartKey, var.value);
    }
}

// The console's characters since the tool last asked, for KARVEL_MEMORY_CONSOLE: kept only once
// a tool has asked, and at most this much between two requests.
static const size_t kConsoleLimit = 16u << 20;
static std::string consolePending;
static std::string consoleTaken;
static bool consoleWanted = false;

static void ConsoleTap(uint8_t chr) {
    if (!consoleWanted || consolePending.size() >= kConsoleLimit) return;
    // A line is a line feed; the carriage return and the other controls move or beep only.
    if (chr == '\n' || chr == '\t') consolePending += static_cast<char>(chr);
    else if (chr >= 0x20) VGA_AppendCharacterUTF8(consolePending, chr);
}

// Runs the shell until it ends, the stop key ends the machine or a reset restarts it.
static ShellEnd RunShell(Config& config) {
    try {
        config.StartUp();
    } catch (const MachineStop&) {
        return ShellEnd::Stopped;
    } catch (const MachineReset&) {
        return ShellEnd::Reset;
    }
    return ShellEnd::Ended;
}

// Whether the overlay was to be mounted when the machine was first built: the mount clears the
// flag, and a machine built again after a reset mounts it again.
static bool overlayAtStart = false;

// Builds one machine and runs it; true when a reset asks for the next one.
static bool RunMachine(bool restarted) {
    bool reset = false;
    const bool exitOnEnd = ExitOnProgramEnd();
    std::vector<const char*> argv;
    argv.push_back("karvel");
    if (!content_path.empty()) {
        argv.push_back(content_path.c_str());
        if (exitOnEnd) argv.push_back("-exit");
    }
    try {
        CommandLine cmdline(static_cast<int>(argv.size()), argv.data());
        Config config(&cmdline);
        control = &config;
        karvel_initialiazed = false;
        // A new machine: its processor starts from reset, whatever an earlier run in this
        // process left behind.
        CPU::inited = false;
        lastTextScreenKept = false;
        picturesDrawn = 0;
        KARVEL_Init();
        MAPPER_AddHandler(VKBD_ToggleEvent, MK_f1, 1, "vkbd", "Keyboard");
        MAPPER_AddHandler(StopMachineKey, MK_f9, 1, "shutdown", "Shutdown");
        stopRequested = false;
        resetRequested = false;
        if (!config_path.empty()) config.ParseConfigFile(config_path.c_str());
        ChooseClock();
        runEnd.clear();
        if (restarted) mount_overlay = overlayAtStart;
        check_variables();
        overlayAtStart = mount_overlay;
        // The shell puts the save overlay over C: itself as C: is mounted, before any program
        // runs there: the content's own mount, or that of a configuration file's autoexec.
        autoexec_content_overlay.clear();
        const std::string overlayName = ContentDirectoryName();
        // The overlay stays inside the save directory whatever the content's folder is called.
        if (mount_overlay && !content_full_path.empty() && overlayName != "." && overlayName != "..") {
            autoexec_content_overlay = retro_save_directory + slash + overlayName + slash;
            autoexec_overlay_mount = mount_overlay_filesystem;
            mount_overlay = false;
        }
        config.Init();
        if (restarted) {
            // The disc in the drive stays in it.
            remount_disk_image();
            // The frontend's frame that saw the reset gets the new machine's first picture, empty
            // as yet; under the frontend's pacing nothing else would present one.
            if (core_timing == 2)
                VKBD_Present(karvel_framebuffers[0], true, RQVTGFXwidth, RQVTGFXheight, RQVTGFXpitch);
        }

        // Built: retro_load_game (or the retro_run that saw the reset) goes on; the next
        // retro_run continues here.
        co_switch(mainThread);
        if (teardownRequested) throw MachineTeardown();

        karvel_initialiazed = true;
        check_variables();
        if (midi_enable) FetchMidiInterface();
        if (core_timing == 2)
            KARVEL_UnlockSpeed(true);
        else
            PIC_AddEvent(leave_thread, 1000.0f / currentFPS);
        if (!missingContent.empty()) write_out_buffer("Karvel: %s\n", missingContent.c_str());
        const ShellEnd end = RunShell(config);
        if (end == ShellEnd::Reset) {
            log_cb(RETRO_LOG_INFO, "[karvel] machine reset\n");
            reset = true;
        } else {
            runEnd = end == ShellEnd::Stopped ? std::string("stopped") : "exit " + std::to_string(dos.exit_code);
            KeepTheLastScreen(end == ShellEnd::Stopped);
            log_cb(RETRO_LOG_INFO, "[karvel] core asked to exit\n");
            karvel_exit = true;
        }
        // Leaving the scope takes the machine down, last registered section first.
    } catch (const MachineTeardown&) {
        karvel_exit = true;
    } catch (const std::bad_alloc&) {
        log_cb(RETRO_LOG_ERROR, "core has run out of memory\n");
        if (runEnd.empty()) EndedWithError("core has run out of memory");
        karvel_exit = true;
    } catch (...) {
        log_cb(RETRO_LOG_ERROR, "core has thrown an unhandled exception\n");
        if (runEnd.empty()) EndedWithError("core has thrown an unhandled exception");
        karvel_exit = true;
    }
    control = nullptr;
    karvel_initialiazed = false;
    return reset;
}

static void wrap_karvel() {
    for (bool restarted = false; RunMachine(restarted);) restarted = true;
    machineDown = true;
    for (;;) {
        if (mainThread && emuThread) co_switch(mainThread);
        log_cb(RETRO_LOG_ERROR, "[karvel] running a dead Karvel instance\n");
    }
}

static void init_threads() {
    if (!mainThread) mainThread = co_active();
    if (emuThread) {
        log_cb(RETRO_LOG_WARN, "[karvel] init called more than once \n");
        return;
    }
    karvel_exit = false;
    karvel_initialiazed = false;
    emuStarted = false;
    machineDown = false;
    emuThread = co_create(kEmuStackSize, wrap_karvel);
}

// Runs frontend-side work that may reach machine code; a fatal stop there ends the machine at
// the next retro_run instead of unwinding into the frontend.
template <typename Work>
static void Guarded(Work work) {
    try {
        work();
    } catch (const FatalExit&) {
        karvel_exit = true;
    } catch (const std::bad_alloc&) {
        log_cb(RETRO_LOG_ERROR, "core has run out of memory\n");
        karvel_exit = true;
    } catch (...) {
        log_cb(RETRO_LOG_ERROR, "core has thrown an unhandled exception\n");
        karvel_exit = true;
    }
}

// The machine runs on until the main loop's next look at host events and unwinds from there,
// its destroy functions freeing what it took; nothing of it may reach the frontend any more. A
// machine that never comes back to the main loop is abandoned as it stands, and so is one that
// stopped on a fatal error: that may have come from inside translated code, which cannot be
// unwound.
static void TakeMachineDown() {
    if (!emuThread || !emuStarted || machineDown || karvel_exit) return;
    // Its screen stays readable once its video memory is gone.
    lastTextScreenKept = VGA_TextScreenUTF8(lastTextScreen);
    const retro_video_refresh_t video = video_cb;
    const retro_audio_sample_batch_t audio = audio_batch_cb;
    const retro_input_poll_t poll = poll_cb;
    const retro_input_state_t input = input_cb;
    video_cb = nullptr;
    audio_batch_cb = nullptr;
    poll_cb = nullptr;
    input_cb = nullptr;
    teardownRequested = true;
    for (unsigned yields = 0; yields < kTeardownYields && !machineDown; yields++) co_switch(emuThread);
    teardownRequested = false;
    video_cb = video;
    audio_batch_cb = audio;
    poll_cb = poll;
    input_cb = input;
}

// ---- Controller ports ----

static const retro_controller_description kFullPort[] = {
    {"Keyboard + Mouse", RETRO_DEVICE_KEYBOARD},
    {"Gamepad", RETRO_DEVICE_JOYPAD},
    {"Joystick", RETRO_DEVICE_SUBCLASS(RETRO_DEVICE_ANALOG, 1)},
    {"Disconnected", RETRO_DEVICE_NONE},
};
static const retro_controller_description kKeyboardPort[] = {
    {"Keyboard + Mouse", RETRO_DEVICE_KEYBOARD},
    {"Disconnected", RETRO_DEVICE_NONE},
};
static const retro_controller_info kControllerInfo[] = {
    {kFullPort, 4}, {kFullPort, 4}, {kKeyboardPort, 2}, {kKeyboardPort, 2},
    {kKeyboardPort, 2}, {kKeyboardPort, 2}, {nullptr, 0},
};

// ---- Exported functions ----

unsigned retro_api_version(void) { return RETRO_API_VERSION; }

void retro_set_environment(retro_environment_t cb) {
    if (!cb) return;
    // A frontend asked again after loading may refuse what it gave before: keep what we have.
    retro_vfs_interface_info vfs = {3, nullptr};
    if (cb(RETRO_ENVIRONMENT_GET_VFS_INTERFACE, &vfs) && vfs.iface) {
        if (vfs.required_interface_version >= 3) {
            host_vfs = vfs.iface;
            host_vfs_version = vfs.required_interface_version;
        }
        filestream_vfs_init(&vfs);
    } else if (!host_vfs) {
        vfs = {1, nullptr};
        if (cb(RETRO_ENVIRONMENT_GET_VFS_INTERFACE, &vfs) && vfs.iface) filestream_vfs_init(&vfs);
    }

    environ_cb = cb;

    retro_log_callback logging = {nullptr};
    if (cb(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &logging) && logging.log) frontend_log_cb = logging.log;

    if (!noGameAnnounced) {
        bool noGame = KARVEL_CORE_SUPPORTS_NO_GAME;
        noGameAnnounced = cb(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, &noGame);
    }
    if (!diskControlAnnounced) {
        const retro_disk_control_callback* disk = disk_control_interface();
        if (disk)
            diskControlAnnounced =
                cb(RETRO_ENVIRONMENT_SET_DISK_CONTROL_INTERFACE, const_cast<retro_disk_control_callback*>(disk));
    }
    if (!optionsRegistered) optionsRegistered = register_core_options();
    if (!controllersAnnounced)
        controllersAnnounced =
            cb(RETRO_ENVIRONMENT_SET_CONTROLLER_INFO, const_cast<retro_controller_info*>(kControllerInfo));
}

void retro_set_video_refresh(retro_video_refresh_t cb) { video_cb = cb; }
void retro_set_audio_sample(retro_audio_sample_t cb) {}
void retro_set_audio_sample_batch(retro_audio_sample_batch_t cb) { audio_batch_cb = cb; }
void retro_set_input_poll(retro_input_poll_t cb) { poll_cb = cb; }
void retro_set_input_state(retro_input_state_t cb) { input_cb = cb; }

static void StoreDirectory(unsigned cmd, std::string& where, const char* format) {
    const char* dir = nullptr;
    if (env(cmd, &dir) && dir) where = dir;
    log_cb(RETRO_LOG_INFO, format, where.c_str());
}

void retro_init(void) {
    log_cb(RETRO_LOG_INFO, "[karvel] Staring retro_init\n");
    RQVTGFXcolorMode = RETRO_PIXEL_FORMAT_XRGB8888;
    retro_pixel_format format = RETRO_PIXEL_FORMAT_XRGB8888;
    env(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format);
    init_threads();
    INT10_SetTeletypeTap(ConsoleTap);
    StoreDirectory(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, retro_system_directory, "[karvel] SYSTEM_DIRECTORY: %s\n");
    StoreDirectory(RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY, retro_save_directory, "[karvel] SAVE_DIRECTORY: %s\n");
    StoreDirectory(RETRO_ENVIRONMENT_GET_CONTENT_DIRECTORY, retro_content_directory,
                   "[karvel] CONTENT_DIRECTORY: %s\n");
    bool yes = true;
    env(RETRO_ENVIRONMENT_SET_SUPPORT_ACHIEVEMENTS, &yes);
}

void retro_deinit(void) {
    if (emuThread) {
        TakeMachineDown();
        DropEmulator();
    }
    // What the machines left for a next one goes too: the core may be unloaded now. An
    // abandoned machine may still point at it.
    if (!machineAbandoned) {
        DOS_ReleaseDevices();
        CALLBACK_ReleaseDescriptions();
        TIMER_ReleaseTickHandlers();
        VFILE_ReleaseAll();
        PAGING_Release();
    }
    machineAbandoned = false;
    karvel_exit = false;
    // The frontend's MIDI interface belongs to this session; a later one fetches it anew.
    retro_midi_interface = nullptr;
    // A core started again must not take the previous session's content or configuration.
    content_path.clear();
    content_full_path.clear();
    config_path.clear();
    missingContent.clear();
    lastTextScreenKept = false;
    runEnd.clear();
    consolePending.clear();
    consoleTaken.clear();
    consoleWanted = false;
    // Nor its announced picture and rate: the frontend starts again from retro_get_system_av_info.
    currentWidth = 0;
    currentHeight = 0;
    currentAspectRatio = 0.0f;
    currentFPS = kDefaultFPS;
    // A frontend that starts the core again sets it up anew.
    noGameAnnounced = false;
    diskControlAnnounced = false;
    optionsRegistered = false;
    controllersAnnounced = false;
}

void retro_get_system_info(struct retro_system_info* info) {
    info->library_name = retro_library_name;
    info->library_version = KARVEL_CORE_VERSION;
    info->valid_extensions = KARVEL_CORE_EXTENSIONS;
    info->need_fullpath = KARVEL_CORE_NEEDS_FULLPATH;
    info->block_extract = false;
}

void retro_get_system_av_info(struct retro_system_av_info* info) {
    info->geometry.base_width = kBaseWidth;
    info->geometry.base_height = kBaseHeight;
    info->geometry.max_width = GFX_MAX_WIDTH;
    info->geometry.max_height = GFX_MAX_HEIGHT;
    info->geometry.aspect_ratio = 4.0f / 3.0f;
    info->timing.fps = currentFPS;
    info->timing.sample_rate = MIXER_RETRO_GetFrequency();
}

unsigned retro_get_region(void) { return RETRO_REGION_NTSC; }

void retro_set_controller_port_device(unsigned port, unsigned device) {
    if (port >= MAPPER_MAX_PORTS) return;
    gamepad[port] = device == RETRO_DEVICE_JOYPAD;
    connected[port] = device == RETRO_DEVICE_JOYPAD || device == RETRO_DEVICE_SUBCLASS(RETRO_DEVICE_ANALOG, 1);
    Guarded([] { MAPPER_Init(); });
}

static std::string DefaultConfigPath() {
    const std::string path = normalize_path(retro_save_directory + slash + retro_library_name + ".conf");
    log_cb(RETRO_LOG_INFO, "[karvel] loading default configuration %s\n", path.c_str());
    return path;
}

// The content's path as the core keeps it: absolute, with '/' between its components and none
// of them "." or ".." or empty. The core moves into the content's folder before the shell mounts
// the path, so a relative one would be taken from there. Symbolic links are kept as named: the
// overlay folder is named after the content folder's own name.
static std::string AbsoluteContentPath(const char* given) {
    const std::string path = normalize_path(given);
    if (path.empty() || host_is_vfs_path(path.c_str())) return path;
    std::string full = path;
    if (path[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof(cwd))) full = std::string(cwd) + slash + path;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= full.size()) {
        size_t end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        const std::string part = full.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (full[0] != '/') parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result = full[0] == '/' ? "/" : "";
    for (size_t i = 0; i < parts.size(); i++) result += (i ? "/" : "") + parts[i];
    return result.empty() ? std::string(".") : result;
}

static void TakeContent(const char* path) {
    content_path = AbsoluteContentPath(path);
    content_full_path = content_path;
    // The extension is that of the last component: a dot in a folder's name is none.
    const size_t dot = content_path.rfind('.');
    const size_t cut = content_path.rfind('/');
    if (dot == std::string::npos || (cut != std::string::npos && dot < cut)) return;
    std::string extension = content_path.substr(dot + 1);
    lowcase(extension);
    if (extension == "conf") {
        config_path = content_path;
        content_path.clear();
    } else if (extension == "iso" || extension == "cue") {
        config_path = DefaultConfigPath();
        if (disk_count < DISK_MAX_IMAGES) disk_count++;
        log_cb(RETRO_LOG_INFO, "[karvel] disk count %u\n", disk_count);
        std::snprintf(disk_load_image, sizeof(disk_load_image), "%s", content_path.c_str());
        content_path.clear();
    } else if (config_path.empty()) {
        config_path = DefaultConfigPath();
    }
}

static bool LoadGame(const struct retro_game_info* game) {
    if (!emuThread) {
        log_cb(RETRO_LOG_WARN, "[karvel] load game called without emulator thread\n");
        return false;
    }
    // The machine is built once per coroutine; entering it again would start the shell instead.
    if (emuStarted) {
        log_cb(RETRO_LOG_WARN, "[karvel] load game called more than once\n");
        return false;
    }
    missingContent.clear();
    if (!game || !game->path) {
        config_path = DefaultConfigPath();
    } else {
        TakeContent(game->path);
        struct stat st;
        errno = 0;
        if (host_stat(content_full_path.c_str(), &st) != 0) {
            const char* why = errno ? std::strerror(errno) : "not found";
            log_cb(RETRO_LOG_ERROR, "[karvel] the content %s names no file or folder: %s\n", content_full_path.c_str(),
                   why);
            // The console takes control characters as commands.
            std::string shown = content_full_path;
            for (char& c : shown)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
            missingContent = shown + " names no file or folder (" + why + ")";
        }
    }

    const size_t cut = content_full_path.rfind('/');
    const std::string directory = cut == std::string::npos ? content_full_path : content_full_path.substr(0, cut);
    if (chdir(directory.c_str()) != 0) {
        log_cb(RETRO_LOG_WARN, "[karvel] failed to change current directory to \"%s\": %s\n", directory.c_str(),
               std::strerror(errno));
    }

    emuStarted = true;
    co_switch(emuThread);
    samplesPerFrame = frames_for_rate(MIXER_RETRO_GetFrequency(), currentFPS);
    return true;
}

bool retro_load_game(const struct retro_game_info* game) {
    bool loaded = false;
    Guarded([game, &loaded] { loaded = LoadGame(game); });
    return loaded;
}

bool retro_load_game_special(unsigned game_type, const struct retro_game_info* info, size_t num_info) {
    return false;
}

void retro_unload_game(void) {}

// The frontend's reset button pulls the machine's reset line.
void retro_reset(void) {
    if (!karvel_config_alive()) {
        log_cb(RETRO_LOG_WARN, "[karvel] reset called without a running machine\n");
        return;
    }
    KARVEL_RequestReset();
}

// The name the content's overlay folder takes: a folder's own name, else the last component of
// the directory that holds the content (saves already stored rely on that).
static std::string ContentDirectoryName() {
    struct stat st;
    const bool folder = host_stat(content_full_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    const size_t end = folder ? content_full_path.size() : content_full_path.find_last_of("/\\");
    const std::string directory = end == std::string::npos ? std::string() : content_full_path.substr(0, end);
    const size_t start = directory.find_last_of("/\\");
    return start == std::string::npos ? directory : directory.substr(start + 1);
}

static void RunFrame() {
    if (karvel_exit && emuThread) {
        DropEmulator();
        env(RETRO_ENVIRONMENT_SHUTDOWN, nullptr);
        return;
    }
    if (core_timing != 2) {
        bool fastForward = false;
        if (!env(RETRO_ENVIRONMENT_GET_FASTFORWARDING, &fastForward)) fastForward = false;
        KARVEL_UnlockSpeed(fastForward || KARVEL_SpeedLockKeys());
    }
    if (disk_load_image[0]) {
        Guarded([] { mount_disk_image(disk_load_image, false); });
        std::snprintf(disk_array[0], sizeof(disk_array[0]), "%s", disk_load_image);
        disk_load_image[0] = 0;
    }
    if (RQVTGFXwidth != currentWidth || RQVTGFXheight != currentHeight)
        update_gfx_mode(core_timing != 0);
    else if (core_timing != 0 && render.src.fps != 0.0f && std::fabs(render.src.fps - currentFPS) > kFPSTolerance)
        update_gfx_mode(true);
    else if (karvel_aspect_ratio != currentAspectRatio)
        update_gfx_mode(false);

    bool updated = false;
    if (env(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &updated) && updated) Guarded([] { check_variables(); });

    if (!emuThread || !emuStarted) {
        log_cb(RETRO_LOG_WARN, "[karvel] run called without emulator thread\n");
    } else {
        if (Drives[2] && mount_overlay && karvel_config_alive()) {
            const std::string overlay = retro_save_directory + slash + ContentDirectoryName() + slash;
            Guarded([&overlay] { mount_overlay_filesystem('C', overlay.c_str()); });
            mount_overlay = false;
        }
        MAPPER_Run(false);
        co_switch(emuThread);
        if (karvel_exit) {
            // The machine is gone: its mixer may be too.
            std::memset(audioData, 0, sizeof(audioData));
        } else if (core_timing == 2) {
            MIXER_CallBack(nullptr, reinterpret_cast<uint8_t*>(audioData), samplesPerFrame * 4);
        }
        if (core_timing != 2) {
            VKBD_Present(karvel_frontbuffer, !karvel_frontbuffer_uploaded, RQVTGFXwidth, RQVTGFXheight, RQVTGFXpitch);
            karvel_frontbuffer_uploaded = true;
        }
        if (audio_batch_cb) audio_batch_cb(audioData, samplesPerFrame);
    }

    // Bytes a SysEx gap held back go out once it has passed, at the latest with this frame.
    if (!karvel_exit) MIDI_FrameFlush();
    if (midi_enable && retro_midi_interface && retro_midi_interface->output_enabled &&
        retro_midi_interface->output_enabled() && retro_midi_interface->flush)
        retro_midi_interface->flush();
    samplesPerFrame = frames_for_rate(MIXER_RETRO_GetFrequency(), currentFPS);
}

void retro_run(void) { Guarded(RunFrame); }

size_t retro_serialize_size(void) { return 0; }
bool retro_serialize(void* data, size_t size) { return false; }
bool retro_unserialize(const void* data, size_t size) { return false; }
void retro_cheat_reset(void) {}
void retro_cheat_set(unsigned index, bool enabled, const char* code) {}

// The text screen snapshot of the last KARVEL_MEMORY_TEXT_SCREEN request.
static std::string textScreen;

// The current text screen, or the one a machine that has ended and is gone left.
static std::string* TextScreenSnapshot() {
    if (!karvel_config_alive() && lastTextScreenKept) return &lastTextScreen;
    return VGA_TextScreenUTF8(textScreen) ? &textScreen : nullptr;
}

void* retro_get_memory_data(unsigned id) {
    if (id == KARVEL_MEMORY_RUN_END) return runEnd.empty() ? nullptr : &runEnd[0];
    if (id == KARVEL_MEMORY_CONSOLE) {
        consoleWanted = true;
        consoleTaken.swap(consolePending);
        consolePending.clear();
        return &consoleTaken[0];
    }
    if (id == KARVEL_MEMORY_TEXT_SCREEN) {
        std::string* text = TextScreenSnapshot();
        return text ? &(*text)[0] : nullptr;
    }
    if (id != RETRO_MEMORY_SYSTEM_RAM || !karvel_config_alive()) return nullptr;
    return GetMemBase();
}

size_t retro_get_memory_size(unsigned id) {
    if (id == KARVEL_MEMORY_RUN_END) return runEnd.size();
    if (id == KARVEL_MEMORY_CONSOLE) return consoleTaken.size();
    if (id == KARVEL_MEMORY_TEXT_SCREEN) {
        const std::string* text = TextScreenSnapshot();
        return text ? text->size() : 0;
    }
    if (id != RETRO_MEMORY_SYSTEM_RAM || !karvel_config_alive()) return 0;
    return static_cast<size_t>(MEM_TotalPages()) * 4096;
}
