// The logger's sink and threshold.
#include "machine/logging.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Formats a printf-style message on the stack and passes it to the one installed sink, standard
// error until another is set. The threshold is not checked here: LOG compares it before calling
// LOG_Write.
LogLevel log_threshold = LogLevel::Info;

// Until a frontend installs its own: standard error, one line per call.
static void stderr_sink(LogCategory, LogLevel, const char* text) {
    const size_t length = std::strlen(text);
    std::fprintf(stderr, "%s%s", text, length && text[length - 1] == '\n' ? "" : "\n");
}

static LogSink log_sink = stderr_sink;

LogSink LOG_SetSink(LogSink sink) {
    const LogSink previous = log_sink;
    log_sink = sink ? sink : stderr_sink;
    return previous;
}

void LOG_SetThreshold(LogLevel level) { log_threshold = level; }

const char* LOG_CategoryName(LogCategory category) {
#define KARVEL_LOG_NAME(id, name) name,
    static const char* const kNames[] = {KARVEL_LOG_CATEGORIES(KARVEL_LOG_NAME)};
#undef KARVEL_LOG_NAME
    const auto index = static_cast<size_t>(category);
    // Count, or a value past it, gives "?" instead of a read beyond the table.
    return index < sizeof(kNames) / sizeof(kNames[0]) ? kNames[index] : "?";
}

void LOG_Write(LogCategory category, LogLevel level, const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // On a formatting error the buffer's content is not reliable, so the sink gets an empty text.
    if (written < 0) text[0] = 0;
    log_sink(category, level, text);
}
