// The command shell's entry from the machine start-up.
#pragma once

class Section;

// Runs the first shell; returns when it exits.
void SHELL_Init();
void AUTOEXEC_Init(Section* sec);
