// The fatal stop: E_Exit logs its message, records how the machine ended and parks the emulator
// for good (on the frontend's side it throws, and the entry point abandons what it was doing).
#include "frontend/virezedo_internal.h"

#include <cstdarg>
#include <cstdio>
#include <string>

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
