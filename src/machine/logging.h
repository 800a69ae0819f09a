// The machine's one logger: every unit logs under its own category at one of four levels, and
// the frontend installs the sink that shows the lines.
#pragma once

#include <cstdint>

enum class LogLevel : uint8_t { Debug, Info, Warning, Error };

// One category per unit: X(enumerator, name).
#define KARVEL_LOG_CATEGORIES(X) \
    X(Machine, "machine")        \
    X(Config, "config")          \
    X(Messages, "messages")      \
    X(Cpu, "cpu")                \
    X(Paging, "paging")          \
    X(Callback, "callback")      \
    X(Dynrec, "dynrec")          \
    X(Memory, "memory")          \
    X(Pic, "pic")                \
    X(Dma, "dma")                \
    X(Serial, "serial")          \
    X(Vga, "vga")                \
    X(Render, "render")          \
    X(Bios, "bios")              \
    X(Ems, "ems")                \
    X(Xms, "xms")                \
    X(Dos, "dos")                \
    X(Codepage, "codepage")      \
    X(Layout, "layout")          \
    X(Drives, "drives")          \
    X(Cdrom, "cdrom")            \
    X(Shell, "shell")            \
    X(Mixer, "mixer")            \
    X(Midi, "midi")              \
    X(Adlib, "adlib")            \
    X(SBlaster, "sblaster")      \
    X(Tandy, "tandy")            \
    X(Capture, "capture")        \
    X(Frontend, "frontend")      \
    X(Mapper, "mapper")

#define KARVEL_LOG_ENUMERATOR(id, name) id,
enum class LogCategory : uint8_t { KARVEL_LOG_CATEGORIES(KARVEL_LOG_ENUMERATOR) Count };
#undef KARVEL_LOG_ENUMERATOR

// Receives each shown line as formatted, without an added newline.
using LogSink = void (*)(LogCategory category, LogLevel level, const char* text);

// Null brings back the default sink, which writes to standard error with a newline at the end.
// Returns the sink it replaces.
LogSink LOG_SetSink(LogSink sink);
// Lines below the threshold are neither formatted nor shown; Info until debug lines are asked for.
void LOG_SetThreshold(LogLevel level);
const char* LOG_CategoryName(LogCategory category);

// Read inline so that a filtered call costs one comparison.
extern LogLevel log_threshold;
inline bool LOG_Shown(LogLevel level) { return level >= log_threshold; }

// Formats into 4096 bytes and hands the text to the sink. Call it through LOG.
void LOG_Write(LogCategory category, LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// LOG(Unit, Level, format, ...): the arguments are evaluated only when the level is shown.
#define LOG(category, level, ...)                                                                       \
    do {                                                                                                \
        if (LOG_Shown(LogLevel::level)) LOG_Write(LogCategory::category, LogLevel::level, __VA_ARGS__); \
    } while (0)
