// Flow control of batch files: IF, GOTO, SHIFT, CALL, REM and FOR, and CHOICE, whose key a
// batch file branches on.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "machine/messages.h"
#include "machine/support.h"
#include "shell/shell_internal.h"

// Treating '=' like a space lets "ERRORLEVEL 1" and "ERRORLEVEL=1" read alike, and takes in the
// blanks around "==".
static char* SkipSpaceEq(char* p) {
    while (*p && (std::isspace(static_cast<unsigned char>(*p)) || *p == '=')) p++;
    return p;
}

void DOS_Shell::CMD_IF(char* args) {
    HELP("IF", "SHELL_CMD_IF_HELP");
    args = SkipSpaceEq(args);
    bool has_not = false;
    while (strncasecmp(args, "NOT", 3) == 0) {
        // Without a separator after it, NOT is only the start of a longer word, as in "NOTE==X",
        // and is left for the comparison below.
        if (!std::isspace(static_cast<unsigned char>(args[3])) && args[3] != '=') break;
        args = SkipSpaceEq(args + 3);
        // Each NOT flips the flag, so two of them cancel out.
        has_not = !has_not;
    }
    if (strncasecmp(args, "ERRORLEVEL", 10) == 0) {
        args = SkipSpaceEq(args + 10);
        char* word = StripWord(args);
        if (!std::isdigit(static_cast<unsigned char>(*word))) {
            WriteOut("%s", MSG_Get("SHELL_CMD_IF_ERRORLEVEL_MISSING_NUMBER"));
            return;
        }
        uint8_t n = 0;
        do n = static_cast<uint8_t>(n * 10 + (*word - '0'));
        while (std::isdigit(static_cast<unsigned char>(*++word)));
        if (*word && !std::isspace(static_cast<unsigned char>(*word))) {
            WriteOut("%s", MSG_Get("SHELL_CMD_IF_ERRORLEVEL_INVALID_NUMBER"));
            return;
        }
        // The test holds for the given number and anything above it, so a batch file has to check
        // high values first. Comparing with has_not flips the result: with exit code 3,
        // "ERRORLEVEL 2" runs the command and "NOT ERRORLEVEL 2" does not.
        if ((dos.exit_code >= n) != has_not) DoCommand(args);
        return;
    }
    if (strncasecmp(args, "EXIST ", 6) == 0) {
        args = ltrim(args + 6);
        char* word = StripWord(args);
        if (!*word) {
            WriteOut("%s", MSG_Get("SHELL_CMD_IF_EXIST_MISSING_FILENAME"));
            return;
        }
        // The search writes its result to the current DTA. A temporary one takes its place so that
        // the caller's data survives, and the old one is back before the command runs.
        const RealPt save_dta = DOS_CurrentDTA();
        DOS_SetCurrentDTA(dos.temp_dta);
        // Only volume labels are masked out, so directories and hidden files count as existing
        // too.
        const bool found = DOS_FindFirst(word, 0xFFFF & ~DOS_ATTR_VOLUME);
        DOS_SetCurrentDTA(save_dta);
        if (found != has_not) DoCommand(args);
        return;
    }
    char* word1 = args;
    while (*args && !std::isspace(static_cast<unsigned char>(*args)) && *args != '=') args++;
    // The end is only remembered here. The zero is written once the rest of the line has been
    // checked.
    char* end_word1 = args;
    while (*args && *args != '=') args++;
    if (*args == 0 || args[1] != '=') {
        SyntaxError();
        return;
    }
    args = SkipSpaceEq(args + 2);
    char* word2 = args;
    while (*args && !std::isspace(static_cast<unsigned char>(*args)) && *args != '=') args++;
    // If the line ends with the second word there is no command, and nothing happens.
    if (*args) {
        *end_word1 = 0;
        char* end_word2 = args;
        // The skip must come before the zero is written: args still points at the end of word2,
        // and a zero there would stop the skip at once and lose the command.
        args = SkipSpaceEq(args);
        *end_word2 = 0;
        // Upper and lower case differ in this comparison.
        if ((std::strcmp(word1, word2) == 0) != has_not) DoCommand(args);
    }
}

void DOS_Shell::CMD_GOTO(char* args) {
    HELP("GOTO", "SHELL_CMD_GOTO_HELP");
    args = ltrim(args);
    // Outside a batch file there is nowhere to jump, and the command does nothing.
    if (!bf) return;
    // "GOTO :END" and "GOTO END" name the same label, which ends at the first blank.
    if (*args == ':') args++;
    char* non_space = args;
    while (*non_space && *non_space != ' ' && *non_space != '\t') non_space++;
    *non_space = 0;
    if (!*args) {
        WriteOut("%s", MSG_Get("SHELL_CMD_GOTO_MISSING_LABEL"));
        return;
    }
    if (!bf->Goto(args)) WriteOut(MSG_Get("SHELL_CMD_GOTO_LABEL_NOT_FOUND"), args);
}

void DOS_Shell::CMD_SHIFT(char* args) {
    HELP("SHIFT", "SHELL_CMD_SHIFT_HELP");
    if (bf) bf->Shift();
}

// CALL of a batch file that calls itself nests without end; past this depth it is refused.
static constexpr unsigned kMaxCallDepth = 64;

void DOS_Shell::CMD_CALL(char* args) {
    HELP("CALL", "SHELL_CMD_CALL_HELP");
    unsigned depth = 0;
    // The prev links lead from the running batch file back through those still open, so depth is 0
    // at the prompt.
    for (BatchFile* b = bf; b; b = b->prev) depth++;
    if (depth >= kMaxCallDepth) {
        WriteOut("%s", MSG_Get("SHELL_CALL_TOO_DEEP"));
        // The runaway chain ends so that the prompt comes back.
        while (bf) delete bf;
        return;
    }
    // The flag is up only while this line is run, and is cleared so that later lines do not count
    // as called.
    call = true;
    ParseLine(args);
    call = false;
}

void DOS_Shell::CMD_REM(char* args) { HELP("REM", "SHELL_CMD_REM_HELP"); }

// This is a writable array because CMD_CHOICE may turn the list to upper case in place.
static char default_choices[] = "yn";

void DOS_Shell::CMD_CHOICE(char* args) {
    HELP("CHOICE", "SHELL_CMD_CHOICE_HELP");
    char* rem = nullptr;
    char* ptr;
    const bool optN = ScanCMDBool(args, "N");
    const bool optS = ScanCMDBool(args, "S");
    // /T is taken out of the line but its result is not used. The known switches must go before
    // ScanCMDRemain, so that what it finds can only be /C or an unknown one.
    ScanCMDBool(args, "T");
    args = ltrim(args);
    // The end is noted before ScanCMDRemain cuts the line, as it can't be found with strlen
    // afterwards.
    char* const text_end = args + std::strlen(args);
    rem = ScanCMDRemain(args);
    if (rem && *rem && std::tolower(static_cast<unsigned char>(rem[1])) != 'c') {
        WriteOut(MSG_Get("SHELL_ILLEGAL_SWITCH"), rem);
        return;
    }
    // The switch came first, so the prompt text starts behind the zero that ends it. In "/C:ABC
    // Pick" the zero is at 6, before the end at 11, and args moves to 7, "Pick". With no text
    // behind the switch, args becomes an empty string.
    if (args == rem) {
        char* cut = std::strchr(rem, 0);
        args = cut < text_end ? cut + 1 : cut;
    }
    if (rem) rem += 2;
    if (rem && rem[0] == ':') rem++;
    if (!rem || !*rem) rem = default_choices;
    if (!optS) upcase(rem);
    const size_t num = std::strlen(rem);
    if (args && *args) {
        args = ltrim(args);
        const size_t argslen = std::strlen(args);
        // The length check keeps a lone quote from being taken for both the opening and the
        // closing one.
        if (argslen > 1 && args[0] == '"' && args[argslen - 1] == '"') {
            args[argslen - 1] = 0;
            args++;
        }
        WriteOut_NoParsing(args);
    }
    if (!optN) {
        if (args && *args) WriteOut(" ");
        WriteOut("[");
        // The last key is left for the line below, so "ABC" shows as "[A,B,C]?". Writing i + 1 <
        // num avoids going below zero when num is 0.
        for (size_t i = 0; i + 1 < num; i++) WriteOut("%c,", rem[i]);
        if (num) WriteOut("%c]?", rem[num - 1]);
    }
    if (!num) return;
    uint8_t c = 0;
    uint16_t n = 1;
    // Keys that are not in the list are ignored. A zero byte is ruled out first because strchr
    // would match it with the end of the list. When input ends, the command returns and leaves the
    // exit code as it was.
    do {
        n = 1;
        DOS_ReadFile(0, &c, &n);
        if (n == 0) return;
    } while (!c || !(ptr = std::strchr(rem, optS ? c : std::toupper(c))));
    c = optS ? c : static_cast<uint8_t>(std::toupper(c));
    n = 1;
    DOS_WriteFile(1, &c, &n);
    // The exit code is the position in the list counted from one: with "ABC", the key B gives 2.
    dos.exit_code = static_cast<uint8_t>(ptr - rem + 1);
}

// FOR %V IN (set) DO command: each word of the set, or each file a wildcard word finds, is put
// in place of %V in the command.
void DOS_Shell::CMD_FOR(char* args) {
    HELP("FOR", "SHELL_CMD_FOR_HELP");
    args = ltrim(args);
    if (args[0] != '%' || !args[1] || std::isspace(static_cast<unsigned char>(args[1]))) return SyntaxError();
    const char var = args[1];
    args = ltrim(args + 2);
    if (strncasecmp(args, "IN", 2) != 0) return SyntaxError();
    args = ltrim(args + 2);
    if (*args != '(') return SyntaxError();
    char* close = std::strchr(args, ')');
    if (!close) return SyntaxError();
    std::string set(args + 1, static_cast<size_t>(close - args - 1));
    args = ltrim(close + 1);
    if (strncasecmp(args, "DO", 2) != 0 || !std::isspace(static_cast<unsigned char>(args[2]))) return SyntaxError();
    const std::string command = ltrim(args + 2);
    if (command.empty()) return SyntaxError();

    // The words are gathered in full before the first command runs, so files that a command
    // creates or deletes do not change the list.
    std::vector<std::string> words;
    std::vector<char> setbuf(set.begin(), set.end());
    setbuf.push_back(0);
    char* s = setbuf.data();
    while (*s) {
        while (*s == ' ' || *s == ',' || *s == ';' || *s == '\t') s++;
        if (!*s) break;
        char* start = s;
        while (*s && *s != ' ' && *s != ',' && *s != ';' && *s != '\t') s++;
        std::string word(start, static_cast<size_t>(s - start));
        // A word without wildcards is taken as it stands, whether or not such a file exists.
        if (word.find_first_of("*?") == std::string::npos) {
            words.push_back(word);
            continue;
        }
        std::string dir;
        // The search returns bare file names, so the drive and folder are kept to put in front
        // again: "C:\TXT\*.TXT" keeps "C:\TXT\", and "A:*.BAT" keeps "A:".
        const size_t cut = word.find_last_of("\\:");
        if (cut != std::string::npos) dir = word.substr(0, cut + 1);
        const RealPt save_dta = DOS_CurrentDTA();
        DOS_SetCurrentDTA(dos.temp_dta);
        bool res = DOS_FindFirst(word.c_str(), 0xFFFF & ~(DOS_ATTR_VOLUME | DOS_ATTR_DIRECTORY));
        // This has to follow the switch above, so that results are read from the temporary DTA.
        DOS_DTA dta(DOS_CurrentDTA());
        while (res) {
            char name[DOS_NAMELENGTH_ASCII];
            uint32_t size;
            uint16_t date, time;
            uint8_t attr;
            dta.GetResult(name, size, date, time, attr);
            if (!(attr & DOS_ATTR_DIRECTORY)) words.push_back(dir + name);
            res = DOS_FindNext();
        }
        DOS_SetCurrentDTA(save_dta);
    }
    for (const std::string& w : words) {
        std::string line;
        for (size_t i = 0; i < command.size(); i++) {
            // The letter must match in case, and the inserted word is not searched again for the
            // variable.
            if (command[i] == '%' && i + 1 < command.size() && command[i + 1] == var) {
                line += w;
                i++;
            } else {
                line += command[i];
            }
        }
        // A line that would not fit with its terminating zero is skipped, and the loop goes on
        // with the next word.
        if (line.size() >= CMD_MAXLINE) continue;
        char buffer[CMD_MAXLINE];
        std::snprintf(buffer, sizeof(buffer), "%s", line.c_str());
        DoCommand(buffer);
        // Once exit is set, the remaining words are dropped.
        if (exit) break;
    }
}
