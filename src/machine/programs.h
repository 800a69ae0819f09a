// Built-in DOS programs: each is a 20-byte .COM file on drive Z: whose callback runs host code.
#pragma once

#include <cstdint>
#include <string>

#include "machine/support.h"

class DOS_PSP;
class Section;

class Program {
public:
    Program();
    virtual ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    virtual void Run() = 0;

    // Takes the shell's full argument text when the PSP's tail was too short for it.
    void ChangeToLongCmd();
    // Formatted output to DOS standard output; a bare LF gets a CR in front.
    void WriteOut(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void WriteOut_NoParsing(const char* text);
    // The whole entry "NAME=value" of the variable, the name matched without case.
    bool GetEnvStr(const char* name, std::string& result);
    bool GetEnvNum(unsigned int num, std::string& result);
    unsigned int GetEnvCount();
    // An empty value removes the variable; false when the block has no room.
    bool SetEnv(const char* name, const char* value);

    std::string temp_line;
    CommandLine* cmd;
    DOS_PSP* psp;
};

using PROGRAMS_Main = void(Program**);
void PROGRAMS_MakeFile(const char* name, PROGRAMS_Main* main);
void PROGRAMS_Init(Section* sec);

// The full argument text of the last command the shell ran (the tail holds 126 characters).
extern std::string full_arguments;
