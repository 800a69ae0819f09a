// What the fake frontends of the binding tests share: a host clock that never waits for real
// time, a save directory, and the text of a log call. Each test file gets its own copy, so one
// file's clock or directory never leaks into another's.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "machine/karvel.h"
#include "platform/virezedo.h"
#include "support/temp_folder.h"

namespace {

// A clock that runs one millisecond per reading, so the machine never waits for real time.
uint32_t steppingNow = 0;
uint32_t SteppingClock() { return steppingNow += 1; }
void NoSleep(uint32_t ms) { steppingNow += ms; }
const KARVEL_HostClock kSteppingClock = {SteppingClock, NoSleep};

// The directory the fake frontend reports for saves and system files.
std::string saveDirectory;

// A folder of the test process's own, without a trailing slash, as a frontend reports one: the
// core writes its configuration and overlays there.
void ResetSaveDirectory() {
    static const std::string dir = testfolder::Fresh("karvel-saves");
    saveDirectory = dir;
}

// The answers the fakes share, for what a test does not look at: the save and system directory,
// no file system, MIDI or content directory, and any other call taken.
bool SharedEnvironment(unsigned cmd, void* data) {
    switch (cmd) {
    case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY:
    case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
        *static_cast<const char**>(data) = saveDirectory.c_str();
        return true;
    case RETRO_ENVIRONMENT_GET_VFS_INTERFACE:
    case RETRO_ENVIRONMENT_GET_MIDI_INTERFACE:
    case RETRO_ENVIRONMENT_GET_CONTENT_DIRECTORY:
        return false;
    default:
        return true;
    }
}

// A log call's text, cut at 2047 characters.
inline std::string LogText(const char* fmt, va_list args) {
    char text[2048];
    std::vsnprintf(text, sizeof(text), fmt, args);
    return text;
}

}  // namespace
