// The fatal stop: E_Exit logs its message, records how the machine ended and parks the emulator
// for good (on the frontend's side it throws, and the entry point abandons what it was doing).
#include "frontend/virezedo_internal.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "machine/logging.h"
#include "machine/support.h"

static char exitMessage[1024];

// How the machine ended, for KARVEL_MEMORY_RUN_END; empty while it runs.
std::string runEnd;

void EndedWithError(const char* message) {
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
    // Parked for good: the frontend's next retro_run takes the machine down.
    if (OnEmulator()) ParkStoppedMachine();
    // On the frontend's side the operation in progress is abandoned at the entry point.
    throw FatalExit(exitMessage);
}

// The machine's lines reach the frontend at their level, through the same line ends as its own.
static void FrontendLogSink(LogCategory, LogLevel level, const char* text) {
    static const retro_log_level kLevels[] = {RETRO_LOG_DEBUG, RETRO_LOG_INFO, RETRO_LOG_WARN, RETRO_LOG_ERROR};
    log_cb(kLevels[static_cast<unsigned>(level)], "%s", text);
}
// Installed with the library, so that every line of the machine takes the binding's path.
static const bool logSinkInstalled = (LOG_SetSink(FrontendLogSink), true);
