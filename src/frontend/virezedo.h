// The binding's shared state: frontend callbacks, coroutines, run state and the frame's sound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/libco.h"
#include "platform/virezedo.h"

// Frontend connections. The video, audio and input callbacks are null while disarmed.
extern retro_environment_t environ_cb;
extern retro_video_refresh_t video_cb;
extern retro_audio_sample_batch_t audio_batch_cb;
extern retro_input_poll_t poll_cb;
extern retro_input_state_t input_cb;
// The machine's log (machine/logging.h) reaches the frontend through log_cb, which hands each
// line to the frontend's own (frontend_log_cb) ending in a newline.
extern retro_log_printf_t log_cb;
extern retro_log_printf_t frontend_log_cb;
extern retro_vfs_interface* host_vfs;
extern unsigned host_vfs_version;
// Null unless the frontend gave one.
extern struct retro_midi_interface* retro_midi_interface;

// Writes to standard error; the logger until the frontend offers its own.
void fallback_log(enum retro_log_level level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

extern std::string retro_system_directory;
extern std::string retro_save_directory;
extern std::string retro_content_directory;
extern const char* const retro_library_name;
extern const char slash;
extern std::string content_path;
extern std::string content_full_path;
extern std::string config_path;

extern cothread_t mainThread;
extern cothread_t emuThread;
extern bool karvel_initialiazed;
extern bool karvel_exit;
// Set while the machine that has ended draws its last screen: frame ends do not yield then.
extern bool karvel_last_screen;

extern float currentFPS;
extern uint32_t currentWidth;
extern uint32_t currentHeight;
extern float currentAspectRatio;

// One frame's sound: stereo frames of two signed 16-bit samples. Room for the highest mixer rate
// at the lowest frame rate the binding announces; samplesPerFrame never exceeds it.
constexpr uint32_t AUDIO_MIN_FPS = 10;
constexpr uint32_t AUDIO_MAX_RATE = 49716;
constexpr uint32_t AUDIO_BUFFER_FRAMES = (AUDIO_MAX_RATE + AUDIO_MIN_FPS - 1) / AUDIO_MIN_FPS;
extern int16_t audioData[AUDIO_BUFFER_FRAMES * 2];
extern uint32_t samplesPerFrame;

// Stereo frames per frontend frame for the mixer rate and the frame rate, within audioData.
uint32_t frames_for_rate(uint32_t rate, float fps);
// Timed event of internal timing: fetches the frame's sound and yields to the frontend.
void leave_thread(uint32_t value);
// Announces the current geometry, and with changeRate also a new frame rate.
void update_gfx_mode(bool changeRate);
std::string normalize_path(const std::string& path);
// True while the machine's configuration exists and may be changed from the frontend's side.
bool karvel_config_alive();
