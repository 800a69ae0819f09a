// A stand-in core for testing karvel-headless: it speaks the same entry points as the real one
// and reports through the frontend log what it was given (options, input, file system), so
// the tests can check the frontend side alone.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "platform/virezedo.h"

namespace {

// Plays the core's side of the retro_* interface with a one-colour picture and a ramp for sound,
// and turns what the frontend hands over into log lines. The retro_set_* functions keep the
// frontend's callbacks in globals, which retro_run calls without checking, so they must be set
// before the first run. The run counter drives the rest: it stamps the reports, picks the runs
// that repeat the picture, and decides when the core shuts down or holds. Keyboard, file system
// and MIDI are tried once, at the end of run 0.
const unsigned kWidth = 64;
const unsigned kHeight = 48;
// One frame's worth of sound at the rates given in retro_get_system_av_info: 44100 / 60 = 735.
const unsigned kSamplesPerFrame = 735;

retro_environment_t environ_cb;
retro_video_refresh_t video_cb;
retro_audio_sample_batch_t audio_batch_cb;
retro_input_poll_t poll_cb;
retro_input_state_t input_cb;
retro_log_printf_t log_cb;
retro_vfs_interface* vfs;
retro_midi_interface midi;
bool have_midi;

uint32_t frame_buffer[kWidth * kHeight];
int16_t audio[kSamplesPerFrame * 2];
// Counts finished runs, so it reads 0 during the first call of retro_run.
unsigned runs;
// Zero means never. The test comes after the counter has gone up, so 10 shuts down at the end of
// the tenth run.
unsigned shutdown_at;
// Zero means never. The test comes before the counter goes up, so 5 blocks the sixth call, after
// five whole runs.
unsigned hold_at;
uint32_t colour = 0x000000ff;
std::string save_dir;

// A null pair ends each list of values and an all-null entry ends the table. The last string of an
// entry is its default and has to be one of the listed values.
retro_core_option_definition options[] = {
    {"fake_colour", "Colour", "Fill colour", {{"blue", nullptr}, {"red", nullptr}, {nullptr, nullptr}}, "blue"},
    {"fake_shutdown_at", "Shut down", "Run at which to shut down",
     {{"0", nullptr}, {"10", nullptr}, {nullptr, nullptr}}, "0"},
    {"fake_hold_at", "Hold", "Run that never returns, as a core a guest holds",
     {{"0", nullptr}, {"5", nullptr}, {nullptr, nullptr}}, "0"},
    {"fake_hold_load", "Hold loading", "Loading that never returns, as a core held by a file it reads",
     {{"false", nullptr}, {"true", nullptr}, {nullptr, nullptr}}, "false"},
    {nullptr, nullptr, nullptr, {{nullptr, nullptr}}, nullptr},
};

const retro_controller_description kPadTypes[] = {{"Gamepad", RETRO_DEVICE_JOYPAD},
                                                  {"Keyboard", RETRO_DEVICE_KEYBOARD}};
// The 2 is the number of entries in kPadTypes and must follow it; the null entry ends the list of
// ports.
const retro_controller_info kPorts[] = {{kPadTypes, 2}, {kPadTypes, 2}, {nullptr, 0}};

void report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void report(const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  // Without a log interface the reports are dropped. Text beyond 511 characters has been cut off
  // by then.
  if (log_cb) log_cb(RETRO_LOG_INFO, "fake: %s\n", text);
}

void keyboard_event(bool down, unsigned keycode, uint32_t character, uint16_t) {
  report("run %u key %u %s char %u", runs, keycode, down ? "down" : "up", character);
}

// An option the frontend does not answer keeps its earlier value, and only the colour is reported.
void read_options() {
  retro_variable var = {"fake_colour", nullptr};
  if (environ_cb(RETRO_ENVIRONMENT_GET_VARIABLE, &var) && var.value) {
    colour = std::strcmp(var.value, "red") == 0 ? 0x00ff0000 : 0x000000ff;
    report("run %u option fake_colour=%s", runs, var.value);
  }
  var = {"fake_shutdown_at", nullptr};
  if (environ_cb(RETRO_ENVIRONMENT_GET_VARIABLE, &var) && var.value)
    shutdown_at = static_cast<unsigned>(std::atoi(var.value));
  var = {"fake_hold_at", nullptr};
  if (environ_cb(RETRO_ENVIRONMENT_GET_VARIABLE, &var) && var.value)
    hold_at = static_cast<unsigned>(std::atoi(var.value));
}

// Writes a file, checks its size, reads it back and deletes it. Once a step fails the later ones
// are skipped, and one line tells the result.
void probe_vfs() {
  if (!vfs) {
    report("vfs none");
    return;
  }
  const std::string path = save_dir + "/vfs-probe.txt";
  retro_vfs_file_handle* f = vfs->open(path.c_str(), RETRO_VFS_FILE_ACCESS_WRITE, 0);
  bool ok = f && vfs->write(f, "probe", 5) == 5 && vfs->close(f) == 0;
  int32_t size = 0;
  ok = ok && (vfs->stat(path.c_str(), &size) & RETRO_VFS_STAT_IS_VALID) && size == 5;
  // The zeros end the string: of the 8 bytes asked for only 5 may come, which also checks the
  // count of a short read.
  char back[8] = {};
  f = ok ? vfs->open(path.c_str(), RETRO_VFS_FILE_ACCESS_READ, 0) : nullptr;
  ok = f && vfs->read(f, back, 8) == 5 && std::strcmp(back, "probe") == 0 && vfs->close(f) == 0;
  // After the removal stat must give no flags at all, not even the valid one.
  ok = ok && vfs->remove(path.c_str()) == 0 && vfs->stat(path.c_str(), &size) == 0;
  report("vfs %s", ok ? "ok" : "failed");
}

}  // namespace

RETRO_API unsigned retro_api_version(void) { return RETRO_API_VERSION; }

RETRO_API void retro_set_environment(retro_environment_t cb) {
  environ_cb = cb;
  retro_log_callback log = {nullptr};
  if (cb(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &log)) log_cb = log.log;
  // Asks for version 3 of the interface, the one that brings the stat call probe_vfs needs.
  retro_vfs_interface_info info = {3, nullptr};
  vfs = cb(RETRO_ENVIRONMENT_GET_VFS_INTERFACE, &info) ? info.iface : nullptr;
  retro_core_options_intl intl = {options, nullptr};
  cb(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_INTL, &intl);
  cb(RETRO_ENVIRONMENT_SET_CONTROLLER_INFO, const_cast<retro_controller_info*>(kPorts));
}

RETRO_API void retro_set_video_refresh(retro_video_refresh_t cb) { video_cb = cb; }
RETRO_API void retro_set_audio_sample(retro_audio_sample_t) {}
RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t cb) { audio_batch_cb = cb; }
RETRO_API void retro_set_input_poll(retro_input_poll_t cb) { poll_cb = cb; }
RETRO_API void retro_set_input_state(retro_input_state_t cb) { input_cb = cb; }

RETRO_API void retro_init(void) {
  // Four bytes a pixel, which the uint32_t frame buffer and the pitch of kWidth * 4 rely on.
  retro_pixel_format format = RETRO_PIXEL_FORMAT_XRGB8888;
  environ_cb(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format);
  const char* dir = nullptr;
  if (environ_cb(RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY, &dir) && dir) save_dir = dir;
  have_midi = environ_cb(RETRO_ENVIRONMENT_GET_MIDI_INTERFACE, &midi);
}

RETRO_API void retro_deinit(void) { report("deinit after %u runs", runs); }

RETRO_API void retro_get_system_info(retro_system_info* info) {
  *info = {"Fake", "1", "com|exe", true, false};
}

RETRO_API void retro_get_system_av_info(retro_system_av_info* info) {
  info->geometry = {kWidth, kHeight, kWidth, kHeight, 4.0f / 3.0f};
  info->timing = {60.0, 44100.0};
}

RETRO_API void retro_set_controller_port_device(unsigned port, unsigned device) {
  report("port %u device %u", port, device);
}

RETRO_API void retro_reset(void) {}

RETRO_API void retro_run(void) {
  bool updated = false;
  // Run 0 reads the options at its end anyway, so without an update its picture still has the
  // initial blue.
  if (environ_cb(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &updated) && updated) read_options();
  // Held after the picture and sound of the runs before, as a guest keeps a core from its frame's end.
  if (hold_at && runs == hold_at)
    for (;;) pause();
  poll_cb();
  unsigned pad = 0;
  // Each button id becomes one bit: ids 0 and 8 held together report as 0x101.
  for (unsigned id = 0; id < 16; ++id)
    if (input_cb(0, RETRO_DEVICE_JOYPAD, 0, id)) pad |= 1u << id;
  const int lx = input_cb(1, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_X);
  const int mx = input_cb(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_X);
  const int my = input_cb(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_Y);
  const int ml = input_cb(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_LEFT);
  // Runs without input stay silent, so each such line in the log stands for input that arrived.
  if (pad || lx || mx || my || ml)
    report("run %u pad0 %#x analog1 %d mouse %d %d left %d", runs, pad, lx, mx, my, ml);

  for (uint32_t& p : frame_buffer) p = colour;
  // Differs from both fill colours, so a flipped picture or swapped colour channels would show.
  frame_buffer[0] = 0x00123456;
  // Every other run repeats the picture, as a core does when nothing changed.
  video_cb(runs % 2 ? nullptr : frame_buffer, kWidth, kHeight, kWidth * 4);
  // Left rises from 0 to 734 while right falls to -734, so swapped channels or lost samples can be
  // told.
  for (unsigned i = 0; i < kSamplesPerFrame; ++i) {
    audio[i * 2] = static_cast<int16_t>(i);
    audio[i * 2 + 1] = static_cast<int16_t>(-static_cast<int>(i));
  }
  audio_batch_cb(audio, kSamplesPerFrame);

  if (runs == 0) {
    retro_keyboard_callback kb = {keyboard_event};
    environ_cb(RETRO_ENVIRONMENT_SET_KEYBOARD_CALLBACK, &kb);
    read_options();
    probe_vfs();
    // A MIDI note-on: status byte, note 60, velocity 127, each with no delay.
    if (have_midi && midi.output_enabled()) {
      midi.write(0x90, 0);
      midi.write(0x3c, 0);
      midi.write(0x7f, 0);
      midi.flush();
    }
  }
  ++runs;
  if (shutdown_at && runs == shutdown_at) environ_cb(RETRO_ENVIRONMENT_SHUTDOWN, nullptr);
}

RETRO_API size_t retro_serialize_size(void) { return 0; }
RETRO_API bool retro_serialize(void*, size_t) { return false; }
RETRO_API bool retro_unserialize(const void*, size_t) { return false; }
RETRO_API void retro_cheat_reset(void) {}
RETRO_API void retro_cheat_set(unsigned, bool, const char*) {}
RETRO_API bool retro_load_game(const retro_game_info* game) {
  report("load %s", game && game->path ? game->path : "(none)");
  retro_variable var = {"fake_hold_load", nullptr};
  // Asked for here because read_options first runs within retro_run. The load report is already
  // out when the core holds.
  if (environ_cb(RETRO_ENVIRONMENT_GET_VARIABLE, &var) && var.value && std::strcmp(var.value, "true") == 0)
    for (;;) pause();
  return true;
}
RETRO_API bool retro_load_game_special(unsigned, const retro_game_info*, size_t) { return false; }
RETRO_API void retro_unload_game(void) {}
RETRO_API unsigned retro_get_region(void) { return RETRO_REGION_NTSC; }
RETRO_API void* retro_get_memory_data(unsigned) { return nullptr; }
RETRO_API size_t retro_get_memory_size(unsigned) { return 0; }
