// Shared helpers: the fatal-error path and the message sink every unit uses.
#pragma once

#include <cstdarg>

// Logs the formatted text at error level, marks the machine as exited and never returns.
[[noreturn]] void E_Exit(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Informational and warning texts of the machine; shown nowhere.
void GFX_ShowMsg(const char *format, ...) __attribute__((format(printf, 1, 2)));
