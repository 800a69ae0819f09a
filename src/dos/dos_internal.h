// Kernel-internal helpers shared by the kernel's units.
#pragma once

#include <cstdint>

#include "dos/dos.h"

class DOS_Device;

DOS_Device* DOS_NewConsole();

// Copies a NUL-terminated guest string into buf, cut to size-1 bytes; false when the segment
// ends before a terminator does (such a string is no name).
bool DOS_GuestString(uint16_t seg, uint16_t off, char* buf, uint32_t size);

// Maps a handle of the current PSP (or in FCB mode a file index) to its Files index, or
// DOS_FILES when it names nothing.
uint8_t DOS_FileIndex(uint16_t entry, bool fcb);

// INT 21h entry.
uint32_t DOS_21Handler();
void DOS_MountInternalDrive();

// Entry of the kernel's own system file table (16 entries), 0 beyond it.
PhysPt DOS_SftEntry(uint16_t index);
