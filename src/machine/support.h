// Shared helpers: the fatal-error path, the text helpers and the command line (the log is in
// machine/logging.h).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <list>
#include <stdexcept>
#include <string>
#include <vector>

// Logs the formatted text at error level, marks the machine as exited and never returns.
[[noreturn]] void E_Exit(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What E_Exit throws where it cannot park the emulator (tests, the frontend's side).
struct FatalExit : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Files the configuration or a command names (language file, layouts, code pages, images) are
// opened only when they are regular files of at most max_bytes: a FIFO blocks the open and a
// device never ends. mode is "r" or "r+" (a 'b' or 't' in it changes nothing). Null when the file
// cannot be opened or is refused; why then says so in a few words, and errno is ENOENT only when
// it is not there.
FILE* OpenNamedFile(const char* path, const char* mode, uint64_t max_bytes, std::string& why);

// Case folding of ASCII letters, in place.
void upcase(std::string& str);
void lowcase(std::string& str);
char* upcase(char* str);
char* lowcase(char* str);

// Removes blanks, CR, tabs, form feeds and LF at both ends; an all-blank string stays as it is.
void trim(std::string& str);
// White space of the C locale (vertical tab included).
char* ltrim(char* str);
char* rtrim(char* str);
char* trim(char* str);
void strreplace(char* str, char from, char to);

// DOS switch scanners of the shell.
bool ScanCMDBool(char* cmd, char const* check);
char* ScanCMDRemain(char* cmd);
char* StripWord(char*& line);

int32_t ConvDecWord(char* word);
uint32_t ConvHexWord(char* word);
double ConvDblWord(char* word);

// A program name and its arguments. Names are matched without case unless said otherwise;
// queries that take a remove flag consume what they found.
class CommandLine {
public:
    CommandLine(int argc, char const* const argv[]);
    // The raw line is split at blanks; a double quote at the start of an argument quotes it.
    CommandLine(char const* name, char const* cmdline);

    const char* GetFileName() const { return file_name.c_str(); }

    bool FindExist(char const* name, bool remove = false);
    bool FindHex(char const* name, uint32_t& value, bool remove = false);
    bool FindInt(char const* name, int32_t& value, bool remove = false);
    bool FindString(char const* name, std::string& value, bool remove = false);
    // Positions count from 1.
    bool FindCommand(unsigned int which, std::string& value) const;
    // The prefix is compared with case.
    bool FindStringBegin(char const* begin, std::string& value, bool remove = false);
    bool FindStringRemain(char const* name, std::string& value) const;
    bool FindStringRemainBegin(char const* name, std::string& value) const;
    bool GetStringRemain(std::string& value) const;
    // params ends with an empty text. 1: no arguments; 0: the first one is no switch; else the
    // switch's index + 2. output receives the arguments up to the next switch.
    int GetParameterFromList(const char* const params[], std::vector<std::string>& output);
    void FillVector(std::vector<std::string>& vector) const;
    unsigned int GetCount() const { return static_cast<unsigned int>(cmds.size()); }
    void Shift(unsigned int amount = 1);
    uint16_t Get_arglength() const;

private:
    using cmd_it = std::list<std::string>::iterator;
    bool FindEntry(char const* name, cmd_it& it, bool neednext = false);

    std::list<std::string> cmds;
    std::string file_name;
};
