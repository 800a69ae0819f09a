// What the shell's units share among themselves.
#pragma once

#include <cstdint>

#include "shell/shell.h"

// DOS open modes.
constexpr uint8_t OPEN_READ = 0;
constexpr uint8_t OPEN_READWRITE = 2;
constexpr uint8_t OPEN_READ_NO_INHERIT = 0x80;

void SHELL_RegisterMessages();
// A new machine's first shell starts with no command in progress.
void SHELL_ResetCommandNesting();
// The first shell exists: AUTOEXEC.BAT is served again from now on.
void AUTOEXEC_ShellStarted();

extern const SHELL_Cmd cmd_list[];
// /? on an internal command prints its help instead of running it.
#define HELP(command, key) \
    if (HelpRequested(args, command, key)) return

// Drive index of the internal drive (Z: at start).
extern int32_t ZDRIVE_NUM;
// Unmounts a drive letter or a BIOS disk number '0'..'3'; the message to print.
const char* UnmountHelper(char umount);
