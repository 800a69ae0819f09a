// A path put into a command for /bin/sh: in single quotes, so that a folder name with blanks or
// other characters the shell reads (a clone anywhere) stays one word.
#pragma once

#include <string>

inline std::string ShellWord(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
