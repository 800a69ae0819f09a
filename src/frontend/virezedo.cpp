// The core's entry points for a virezedo frontend: the frontend's connections, the content it
// loads, each frame's run with its picture and sound, and the core's memory areas for tools. The
// emulator coroutine, the video sink and the fatal stop have files of their own.
#include "frontend/virezedo.h"
#include "frontend/virezedo_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "cpu/callback.h"
#include "cpu/paging.h"
#include "frontend/core_info.h"
#include "dos/dos.h"
#include "drives/drives.h"
#include "frontend/gfx.h"
#include "frontend/text_screen.h"
#include "frontend/tool_memory.h"
#include "frontend/virezedo_disk.h"
#include "frontend/virezedo_mapper.h"
#include "frontend/virezedo_options.h"
#include "frontend/vkbd.h"
#include "bios/int10.h"
#include "hardware/memory.h"
#include "hardware/timer.h"
#include "machine/cross.h"
#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "platform/file_stream.h"
#include "sound/midi.h"
#include "sound/mixer.h"
#include "video/render.h"
#include "video/vga.h"

// Frame rate changes smaller than this are not announced.
static const float kFPSTolerance = 0.05f;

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
struct retro_midi_interface* retro_midi_interface = nullptr;

std::string retro_system_directory;
std::string retro_save_directory;
std::string retro_content_directory;
const char* const retro_library_name = KARVEL_CORE_NAME;
const char slash = '/';
std::string content_path;
std::string content_full_path;
std::string config_path;

// Set-up requests that a frontend may refuse once the game is loaded: made once, when accepted.
static bool noGameAnnounced = false;
static bool diskControlAnnounced = false;
static bool optionsRegistered = false;
static bool controllersAnnounced = false;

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
    LOG(Frontend, Warning, "[karvel] program restart not supported\n");
}

// ---- The frontend's MIDI output ----

static struct retro_midi_interface midiInterface;

void FetchMidiInterface() {
    if (env(RETRO_ENVIRONMENT_GET_MIDI_INTERFACE, &midiInterface))
        retro_midi_interface = &midiInterface;
    else
        retro_midi_interface = nullptr;
    LOG(Frontend, Info, "[karvel] MIDI interface %s.\n", retro_midi_interface ? "initialized" : "unavailable\n");
}

bool MIDI_HostOutputEnabled() {
    return retro_midi_interface && retro_midi_interface->output_enabled && retro_midi_interface->output_enabled();
}

void MIDI_HostWrite(uint8_t data, uint32_t delta) {
    if (retro_midi_interface && retro_midi_interface->write) retro_midi_interface->write(data, delta);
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

// Runs frontend-side work that may reach machine code; a fatal stop there ends the machine at
// the next retro_run instead of unwinding into the frontend.
template <typename Work>
static void Guarded(Work work) {
    try {
        work();
    } catch (const FatalExit&) {
        karvel_exit = true;
    } catch (const std::bad_alloc&) {
        LOG(Frontend, Error, "core has run out of memory\n");
        karvel_exit = true;
    } catch (...) {
        LOG(Frontend, Error, "core has thrown an unhandled exception\n");
        karvel_exit = true;
    }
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
    // Debug lines cost their formatting, so they are made only for a frontend that asks for them.
    const char* debug = std::getenv("KARVEL_LOG_DEBUG");
    LOG_SetThreshold(debug && *debug && std::strcmp(debug, "0") != 0 ? LogLevel::Debug : LogLevel::Info);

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
    LOG(Frontend, Info, format, where.c_str());
}

// Between retro_init and retro_deinit: a load after an unload or a stop gets a new coroutine.
static bool coreStarted = false;

// A later load must not take the previous content's paths or configuration.
static void ForgetContent() {
    content_path.clear();
    content_full_path.clear();
    config_path.clear();
    missingContent.clear();
}

void retro_init(void) {
    LOG(Frontend, Info, "[karvel] Staring retro_init\n");
    coreStarted = true;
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
    coreStarted = false;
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
    ForgetContent();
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
    LOG(Frontend, Info, "[karvel] loading default configuration %s\n", path.c_str());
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
        LOG(Frontend, Info, "[karvel] disk count %u\n", disk_count);
        std::snprintf(disk_load_image, sizeof(disk_load_image), "%s", content_path.c_str());
        content_path.clear();
    } else if (config_path.empty()) {
        config_path = DefaultConfigPath();
    }
}

static bool LoadGame(const struct retro_game_info* game) {
    // A machine that has stopped goes before another is built; one unloaded or gone already
    // left no coroutine.
    if (emuStarted && karvel_exit) {
        TakeMachineDown();
        DropEmulator();
    }
    if (!emuThread && coreStarted) {
        init_threads();
        ForgetContent();
    }
    if (!emuThread) {
        LOG(Frontend, Warning, "[karvel] load game called without emulator thread\n");
        return false;
    }
    // The machine is built once per coroutine; entering it again would start the shell instead.
    if (emuStarted) {
        LOG(Frontend, Warning, "[karvel] load game called more than once\n");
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
            LOG(Frontend, Error, "[karvel] the content %s names no file or folder: %s\n", content_full_path.c_str(),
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
        LOG(Frontend, Warning, "[karvel] failed to change current directory to \"%s\": %s\n", directory.c_str(),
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

// The machine goes with its content, through its destroy functions: its memory and the files it
// holds open (images, captures, the save overlay) are free before another content is loaded.
void retro_unload_game(void) {
    if (emuThread && emuStarted) {
        TakeMachineDown();
        DropEmulator();
    }
    ForgetContent();
}

// The frontend's reset button pulls the machine's reset line.
void retro_reset(void) {
    if (!karvel_config_alive()) {
        LOG(Frontend, Warning, "[karvel] reset called without a running machine\n");
        return;
    }
    KARVEL_RequestReset();
}

// The name the content's overlay folder takes: a folder's own name, else the last component of
// the directory that holds the content (saves already stored rely on that).
std::string ContentDirectoryName() {
    struct stat st;
    const bool folder = host_stat(content_full_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    const size_t end = folder ? content_full_path.size() : content_full_path.find_last_of("/\\");
    const std::string directory = end == std::string::npos ? std::string() : content_full_path.substr(0, end);
    const size_t start = directory.find_last_of("/\\");
    return start == std::string::npos ? directory : directory.substr(start + 1);
}

static void RunFrame() {
    if (karvel_exit && emuThread) {
        // A fatal stop leaves the machine standing: its units go now, as after a normal end.
        TakeMachineDown();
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
        LOG(Frontend, Warning, "[karvel] run called without emulator thread\n");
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
