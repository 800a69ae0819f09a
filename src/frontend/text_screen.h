// The adapter's text screen as a private memory area of the core, for tools that load the core
// as a frontend does: retro_get_memory_data with this id makes a UTF-8 snapshot of the current
// text screen (one line per row, trailing blanks kept) and returns it, null in graphics modes or
// before the adapter exists; retro_get_memory_size with it answers the snapshot's byte length.
#pragma once

constexpr unsigned KARVEL_MEMORY_TEXT_SCREEN = 0x4B54;  // "KT"
