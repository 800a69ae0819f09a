// The built core library as a frontend opens it: only its exported entry points, called in the
// frontend's order, run the machine and hand over frames.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "platform/virezedo.h"

namespace {

int libraryFrames = 0;
size_t libraryAudioFrames = 0;

bool LibraryEnvironment(unsigned cmd, void* data) {
    switch (cmd) {
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
    case RETRO_ENVIRONMENT_GET_VFS_INTERFACE:
    case RETRO_ENVIRONMENT_GET_VARIABLE:
    case RETRO_ENVIRONMENT_GET_MIDI_INTERFACE:
    case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY:
    case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
    case RETRO_ENVIRONMENT_GET_CONTENT_DIRECTORY:
        return false;
    case RETRO_ENVIRONMENT_GET_FASTFORWARDING:
        *static_cast<bool*>(data) = true;  // no waiting for real time
        return true;
    case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
        *static_cast<bool*>(data) = false;
        return true;
    default:
        return true;
    }
}

void LibraryVideo(const void*, unsigned, unsigned, size_t) { libraryFrames++; }
size_t LibraryAudio(const int16_t*, size_t frames) {
    libraryAudioFrames += frames;
    return frames;
}
void LibraryPoll() {}
int16_t LibraryInput(unsigned, unsigned, unsigned, unsigned) { return 0; }

template <typename F>
F Entry(void* library, const char* name) {
    return reinterpret_cast<F>(dlsym(library, name));
}

TEST(CoreLibrary, RunsFramesThroughItsExportedEntryPoints) {
    const std::string path = KARVEL_CORE_LIBRARY;
    ASSERT_EQ(access(path.c_str(), R_OK), 0) << "no core library at " << path;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // Nothing but the entry points is visible.
    EXPECT_EQ(dlsym(library, "KARVEL_RunMachine"), nullptr);

    auto api_version = Entry<unsigned (*)()>(library, "retro_api_version");
    auto set_environment = Entry<void (*)(retro_environment_t)>(library, "retro_set_environment");
    auto set_video = Entry<void (*)(retro_video_refresh_t)>(library, "retro_set_video_refresh");
    auto set_audio = Entry<void (*)(retro_audio_sample_batch_t)>(library, "retro_set_audio_sample_batch");
    auto set_poll = Entry<void (*)(retro_input_poll_t)>(library, "retro_set_input_poll");
    auto set_input = Entry<void (*)(retro_input_state_t)>(library, "retro_set_input_state");
    auto init = Entry<void (*)()>(library, "retro_init");
    auto load_game = Entry<bool (*)(const retro_game_info*)>(library, "retro_load_game");
    auto get_av_info = Entry<void (*)(retro_system_av_info*)>(library, "retro_get_system_av_info");
    auto run = Entry<void (*)()>(library, "retro_run");
    auto deinit = Entry<void (*)()>(library, "retro_deinit");
    ASSERT_TRUE(api_version && set_environment && set_video && set_audio && set_poll && set_input && init &&
                load_game && get_av_info && run && deinit);

    EXPECT_EQ(api_version(), 1u);
    set_environment(LibraryEnvironment);
    set_video(LibraryVideo);
    set_audio(LibraryAudio);
    set_poll(LibraryPoll);
    set_input(LibraryInput);
    init();
    ASSERT_TRUE(load_game(nullptr));
    retro_system_av_info av;
    get_av_info(&av);
    EXPECT_DOUBLE_EQ(av.timing.fps, 60.0);
    EXPECT_DOUBLE_EQ(av.timing.sample_rate, 44100.0);
    for (int i = 0; i < 30; i++) run();
    EXPECT_EQ(libraryFrames, 30);
    EXPECT_EQ(libraryAudioFrames, 30u * 735u);
    deinit();
    EXPECT_EQ(libraryFrames, 30);
    dlclose(library);
}

}  // namespace
