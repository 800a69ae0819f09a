// What the shell's units share among themselves.
#pragma once

#include <cstdint>
#include <string>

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

// The built-in programs of drive Z:, made by DOS_SetupPrograms.
void MOUNT_ProgramStart(Program** make);
void IMGMOUNT_ProgramStart(Program** make);
void RESCAN_ProgramStart(Program** make);
void BOOT_ProgramStart(Program** make);
void LOADROM_ProgramStart(Program** make);
void MEM_ProgramStart(Program** make);
void LOADFIX_ProgramStart(Program** make);
void INTRO_ProgramStart(Program** make);
void KEYB_ProgramStart(Program** make);
// In secure mode a program that reaches the host says so and refuses: true when it did.
bool SecureRefused(Program* p);
// A host image under the save overlay's folder is written through its copy there (IMGMOUNT, BOOT).
bool WritableThroughOverlay(Program* p, std::string& path);
