// The emulator coroutine: builds the machine and runs it beside the frontend's thread, hands
// control back at each frame's end, keeps the screen a machine ends on, and takes the machine
// down when the frontend lets the core go.
#include "frontend/virezedo_internal.h"

#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "cpu/callback.h"
#include "cpu/cpu_module.h"
#include "cpu/recompiler/dynrec.h"
#include "dos/dos.h"
#include "frontend/gfx.h"
#include "frontend/virezedo_disk.h"
#include "frontend/virezedo_mapper.h"
#include "frontend/virezedo_options.h"
#include "frontend/vkbd.h"
#include "hardware/pic.h"
#include "hardware/wall_clock.h"
#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "shell/shell.h"
#include "sound/mixer.h"
#include "video/render.h"
#include "video/vga.h"

// The machine's nested run loops all live on this stack.
static const unsigned kEmuStackSize = 4 * 1024 * 1024;
// A machine asked to go down reaches the main loop within one emulated millisecond, long before
// this many frames have ended.
static const unsigned kTeardownYields = 64;

cothread_t mainThread = nullptr;
cothread_t emuThread = nullptr;
// retro_load_game has entered the emulator; before that it has nothing to resume.
bool emuStarted = false;
// retro_deinit takes the machine down on its own stack: what the guest was doing unwinds there,
// and the configuration's destroy functions free what the machine took.
static bool teardownRequested = false;
struct MachineTeardown {};
// The machine is gone and the coroutine parked for good.
static bool machineDown = false;
// A coroutine was deleted with its machine still standing: what it points at stays.
bool machineAbandoned = false;

bool karvel_initialiazed = false;
bool karvel_exit = false;
bool karvel_last_screen = false;

// The coroutine is gone, and with it the configuration that lived on its stack.
void DropEmulator() {
    if (emuStarted && !machineDown) machineAbandoned = true;
    co_delete(emuThread);
    emuThread = nullptr;
    emuStarted = false;
    // A run of the dynamic core left on that stack never unwound.
    dyn_core_runs = 0;
    control = nullptr;
    karvel_initialiazed = false;
    // A fatal stop while the last screen was drawn leaves the flag behind.
    karvel_last_screen = false;
}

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

void YieldToFrontend() {
    co_switch(mainThread);
    // Resumed only to go: no guest code runs again.
    if (teardownRequested) throw MachineTeardown();
}

// A machine whose stop came from inside translated code cannot unwind: its configuration is
// taken down where the machine stands, and the frames above stay as they are until the
// coroutine goes.
static void EndMachineInPlace() {
    if (control) control->~Config();
    control = nullptr;
    karvel_initialiazed = false;
    machineDown = true;
}

void ParkStoppedMachine() {
    const bool unwinds = dyn_core_runs == 0;
    for (;;) {
        co_switch(mainThread);
        if (teardownRequested && !machineDown) {
            if (unwinds) throw MachineTeardown();
            EndMachineInPlace();
            continue;
        }
        LOG(Frontend, Error, "[karvel] running a dead Karvel instance\n");
    }
}

void leave_thread(uint32_t value) {
    MIXER_CallBack(nullptr, reinterpret_cast<uint8_t*>(audioData), samplesPerFrame * 4);
    if (OnEmulator() && !karvel_last_screen) YieldToFrontend();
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

// The text screen as the machine left it when it ended, for requests after it is gone.
std::string lastTextScreen;
bool lastTextScreenKept = false;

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
std::string missingContent;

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
        LOG(Frontend, Info, "[karvel] the clock starts at %s\n", var.value);
    } else {
        CLOCK_FollowHost();
        LOG(Frontend, Warning, "[karvel] %s=%s is no date and time of 1980 to 2099: the host's clock is used\n",
               kClockStartKey, var.value);
    }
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
        YieldToFrontend();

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
            LOG(Frontend, Info, "[karvel] machine reset\n");
            reset = true;
        } else {
            runEnd = end == ShellEnd::Stopped ? std::string("stopped") : "exit " + std::to_string(dos.exit_code);
            KeepTheLastScreen(end == ShellEnd::Stopped);
            LOG(Frontend, Info, "[karvel] core asked to exit\n");
            karvel_exit = true;
        }
        // Leaving the scope takes the machine down, last registered section first.
    } catch (const MachineTeardown&) {
        karvel_exit = true;
    } catch (const std::bad_alloc&) {
        LOG(Frontend, Error, "core has run out of memory\n");
        if (runEnd.empty()) EndedWithError("core has run out of memory");
        karvel_exit = true;
    } catch (...) {
        LOG(Frontend, Error, "core has thrown an unhandled exception\n");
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
        LOG(Frontend, Error, "[karvel] running a dead Karvel instance\n");
    }
}

void init_threads() {
    if (!mainThread) mainThread = co_active();
    if (emuThread) {
        LOG(Frontend, Warning, "[karvel] init called more than once \n");
        return;
    }
    karvel_exit = false;
    karvel_initialiazed = false;
    emuStarted = false;
    machineDown = false;
    emuThread = co_create(kEmuStackSize, wrap_karvel);
}

// The machine unwinds from where it is parked (a frame's end or its fatal stop; one running on
// unwinds at the main loop's next look at host events), its destroy functions freeing what it
// took; nothing of it may reach the frontend any more. A machine that never comes back is
// abandoned as it stands.
void TakeMachineDown() {
    if (!emuThread || !emuStarted || machineDown) return;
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
