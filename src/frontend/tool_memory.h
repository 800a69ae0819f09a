// Private memory areas of the core beside the text screen (text_screen.h), for tools that load
// the core as a frontend does and want to know what the machine did.
//
// KARVEL_MEMORY_RUN_END: how the machine ended, as one line of text: "exit N" when its shell
// ended (N the DOS exit code of the last program, 0 to 255), "stopped" for the stop key, "error
// MESSAGE" for a fatal stop; null while the machine runs.
//
// KARVEL_MEMORY_CONSOLE: what went through the console (DOS's console output and the BIOS
// teletype) since the last request, as UTF-8 in the loaded code page, lines ending in a line
// feed. The first request switches the collection on; retro_get_memory_size answers the length
// of what the last request returned.
#pragma once

constexpr unsigned KARVEL_MEMORY_RUN_END = 0x4B45;  // "KE"
constexpr unsigned KARVEL_MEMORY_CONSOLE = 0x4B43;  // "KC"
