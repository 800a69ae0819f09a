// The command table and the basic internal commands.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "cpu/callback.h"
#include "cpu/regs.h"
#include "dos/dos.h"
#include "drives/drives.h"
#include "machine/messages.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "shell/shell_internal.h"

// Turns a typed line into a call of a shell command, a program or a configuration change, and
// holds the simpler commands for files, folders and the screen. DoCommand counts the nesting and
// passes the line to RunCommand, which splits off the first word and looks it up in this table.
// When no entry matches, Execute gets the word, then CheckConfig, and only then is it reported as
// illegal. Handlers receive the rest of the line, including the character that ended the word. The
// null entry at the end stops the loops here, so it has to stay last.
const SHELL_Cmd cmd_list[] = {
    {"DIR", 0, &DOS_Shell::CMD_DIR, "SHELL_CMD_DIR_HELP"},
    {"CHDIR", 1, &DOS_Shell::CMD_CHDIR, "SHELL_CMD_CHDIR_HELP"},
    {"ADDKEY", 1, &DOS_Shell::CMD_ADDKEY, "SHELL_CMD_ADDKEY_HELP"},
    {"ATTRIB", 1, &DOS_Shell::CMD_ATTRIB, "SHELL_CMD_ATTRIB_HELP"},
    {"CALL", 1, &DOS_Shell::CMD_CALL, "SHELL_CMD_CALL_HELP"},
    {"CD", 0, &DOS_Shell::CMD_CHDIR, "SHELL_CMD_CHDIR_HELP"},
    {"CHOICE", 1, &DOS_Shell::CMD_CHOICE, "SHELL_CMD_CHOICE_HELP"},
    {"CLS", 0, &DOS_Shell::CMD_CLS, "SHELL_CMD_CLS_HELP"},
    {"COPY", 0, &DOS_Shell::CMD_COPY, "SHELL_CMD_COPY_HELP"},
    {"DATE", 0, &DOS_Shell::CMD_DATE, "SHELL_CMD_DATE_HELP"},
    {"DEL", 0, &DOS_Shell::CMD_DELETE, "SHELL_CMD_DELETE_HELP"},
    {"DELETE", 1, &DOS_Shell::CMD_DELETE, "SHELL_CMD_DELETE_HELP"},
    {"ERASE", 1, &DOS_Shell::CMD_DELETE, "SHELL_CMD_DELETE_HELP"},
    {"ECHO", 1, &DOS_Shell::CMD_ECHO, "SHELL_CMD_ECHO_HELP"},
    {"EXIT", 0, &DOS_Shell::CMD_EXIT, "SHELL_CMD_EXIT_HELP"},
    {"FOR", 1, &DOS_Shell::CMD_FOR, "SHELL_CMD_FOR_HELP"},
    {"GOTO", 1, &DOS_Shell::CMD_GOTO, "SHELL_CMD_GOTO_HELP"},
    {"HELP", 1, &DOS_Shell::CMD_HELP, "SHELL_CMD_HELP_HELP"},
    {"IF", 1, &DOS_Shell::CMD_IF, "SHELL_CMD_IF_HELP"},
    {"LOADHIGH", 1, &DOS_Shell::CMD_LOADHIGH, "SHELL_CMD_LOADHIGH_HELP"},
    {"LH", 1, &DOS_Shell::CMD_LOADHIGH, "SHELL_CMD_LOADHIGH_HELP"},
    {"MKDIR", 1, &DOS_Shell::CMD_MKDIR, "SHELL_CMD_MKDIR_HELP"},
    {"MD", 0, &DOS_Shell::CMD_MKDIR, "SHELL_CMD_MKDIR_HELP"},
    {"PATH", 1, &DOS_Shell::CMD_PATH, "SHELL_CMD_PATH_HELP"},
    {"PAUSE", 1, &DOS_Shell::CMD_PAUSE, "SHELL_CMD_PAUSE_HELP"},
    {"RMDIR", 1, &DOS_Shell::CMD_RMDIR, "SHELL_CMD_RMDIR_HELP"},
    {"RD", 0, &DOS_Shell::CMD_RMDIR, "SHELL_CMD_RMDIR_HELP"},
    {"REM", 1, &DOS_Shell::CMD_REM, "SHELL_CMD_REM_HELP"},
    {"RENAME", 1, &DOS_Shell::CMD_RENAME, "SHELL_CMD_RENAME_HELP"},
    {"REN", 0, &DOS_Shell::CMD_RENAME, "SHELL_CMD_RENAME_HELP"},
    {"SET", 1, &DOS_Shell::CMD_SET, "SHELL_CMD_SET_HELP"},
    {"SHIFT", 1, &DOS_Shell::CMD_SHIFT, "SHELL_CMD_SHIFT_HELP"},
    {"SUBST", 1, &DOS_Shell::CMD_SUBST, "SHELL_CMD_SUBST_HELP"},
    {"TIME", 0, &DOS_Shell::CMD_TIME, "SHELL_CMD_TIME_HELP"},
    {"TYPE", 0, &DOS_Shell::CMD_TYPE, "SHELL_CMD_TYPE_HELP"},
    {"VER", 0, &DOS_Shell::CMD_VER, "SHELL_CMD_VER_HELP"},
    {nullptr, 0, nullptr, nullptr}};

// Compares the whole word without regard to case and returns a pointer into the static table, or
// null. An empty word finds nothing, because no entry has an empty name.
static const SHELL_Cmd* FindCommand(const char* word) {
    for (const SHELL_Cmd* c = cmd_list; c->name; c++)
        if (strcasecmp(c->name, word) == 0) return c;
    return nullptr;
}

// Returns true when /? was given and the help has been printed, so that the caller can stop there.
bool DOS_Shell::HelpRequested(char* args, const char* name, const char* help_key) {
    if (!ScanCMDBool(args, "?")) return false;
    WriteOut("%s", MSG_Get(help_key));
    WriteOut("\n");
    // The long text is stored under the short key plus a suffix, as in SHELL_CMD_CLS_HELP_LONG.
    const std::string long_key = std::string(help_key) + "_LONG";
    const char* long_help = MSG_Get(long_key.c_str());
    // MSG_Get is taken to answer an unknown key with this exact text, so changing that wording
    // there would print it as help. Without a long text, only the command name follows the short
    // help.
    if (std::strcmp(long_help, "Message not Found!\n") == 0)
        WriteOut("%s\n", name);
    else
        WriteOut("%s", long_help);
    return true;
}
// Commands that run a command line of their own (IF, FOR, CALL, LOADHIGH, COMMAND /C, INT 2Eh)
// nest on the emulator's stack, shells included; past this depth a line is refused.
static constexpr unsigned kMaxCommandNesting = 64;
// Shared by all shells and not a member, since a nested shell uses up the same host stack.
static unsigned command_nesting = 0;

// No DoCommand may be in progress here: a Nesting object still alive would later count down from 0
// and wrap the unsigned counter.
void SHELL_ResetCommandNesting() { command_nesting = 0; }

// Commands that run another command should come through here and not through RunCommand, which
// does no counting. With a limit of 64, the 65th nested line is refused.
void DOS_Shell::DoCommand(char* line) {
    if (command_nesting >= kMaxCommandNesting) {
        WriteOut("%s", MSG_Get("SHELL_NESTED_TOO_DEEP"));
        return;
    }
    // The destructor lowers the count on every way out of the function, so the number stays paired
    // with the calls in progress.
    struct Nesting {
        Nesting() { command_nesting++; }
        ~Nesting() { command_nesting--; }
    } nesting;
    RunCommand(line);
}

// Works directly on the caller's buffer; line moves forward until it points at the arguments.
void DOS_Shell::RunCommand(char* line) {
    line = trim(line);
    char cmd_buffer[CMD_MAXLINE];
    char* cmd_write = cmd_buffer;
    // A command word in double quotes may hold blanks (a content name of the autoexec).
    if (*line == '"') {
        // Without a closing quote the line is handled below like any other, with the quote as part
        // of the word.
        char* close = std::strchr(line + 1, '"');
        if (close) {
            const size_t len = static_cast<size_t>(close - line - 1);
            std::memcpy(cmd_buffer, line + 1, len);
            cmd_buffer[len] = 0;
            line = close + 1;
            // A quoted word goes straight to Execute, so neither the built-in commands nor the
            // settings are tried for it.
            if (!Execute(cmd_buffer, line)) WriteOut(MSG_Get("SHELL_EXECUTE_ILLEGAL_COMMAND"), cmd_buffer);
            return;
        }
    }
    while (*line) {
        if (*line == 32 || *line == '\t' || *line == '/' || *line == '=') break;
        // A dot or backslash ends the word only if what came before it is a command. CD..
        // therefore runs CD with "..", while in Z:\CONFIG the part "Z:" matches nothing and the
        // scan goes on to take the whole path.
        if (*line == '.' || *line == '\\') {
            *cmd_write = 0;
            const SHELL_Cmd* match = FindCommand(cmd_buffer);
            if (match) {
                (this->*(match->handler))(line);
                return;
            }
        }
        // Characters beyond the buffer are dropped but still skipped in the line, which leaves
        // room for the closing zero.
        if (cmd_write - cmd_buffer < static_cast<long>(CMD_MAXLINE) - 1) *cmd_write++ = *line;
        line++;
    }
    *cmd_write = 0;
    if (!*cmd_buffer) return;
    const SHELL_Cmd* match = FindCommand(cmd_buffer);
    if (match) {
        (this->*(match->handler))(line);
        return;
    }
    if (Execute(cmd_buffer, line)) return;
    if (CheckConfig(cmd_buffer, line)) return;
    WriteOut(MSG_Get("SHELL_EXECUTE_ILLEGAL_COMMAND"), cmd_buffer);
}

// Treats the word as the name of a setting: alone it prints the value, with more text it sets it.
// True means the line was dealt with, even if only by an error message, so RunCommand adds no
// second one.
bool DOS_Shell::CheckConfig(char* cmd_in, char* line) {
    Section* test = control->GetSectionFromProperty(cmd_in);
    if (!test) return false;
    if (line && !line[0]) {
        const std::string val = test->GetPropValue(cmd_in);
        if (val != "PROP_NOT_EXIST") WriteOut("%s\n", val.c_str());
        return true;
    }
    char newcom[1024];
    // No blank is needed before the last part, because line still begins with the separator that
    // ended the word.
    const int n = std::snprintf(newcom, sizeof(newcom), "z:\\config -set %s %s%s", test->GetName(), cmd_in,
                                line ? line : "");
    // A line that does not fit is refused rather than cut into another setting.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(newcom)) {
        WriteOut("%s", MSG_Get("SHELL_LINE_TOO_LONG"));
        return true;
    }
    // The change runs as a command line of its own and so counts as one more nesting level.
    DoCommand(newcom);
    return true;
}

void DOS_Shell::CMD_CLS(char* args) {
    HELP("CLS", "SHELL_CMD_CLS_HELP");
    // Function 0 of the video interrupt sets mode 3, the 80 by 25 colour text mode, and setting a
    // mode clears the screen. A program's other video mode is thus left as well.
    reg_ax = 0x0003;
    CALLBACK_RunRealInt(0x10);
}

// Puts the saved DTA back on every way out.
struct DtaKeeper {
    RealPt saved;
    // The search results go to the shell's own transfer area, so that they don't overwrite the one
    // a running program has set.
    DtaKeeper() : saved(DOS_CurrentDTA()) { DOS_SetCurrentDTA(dos.temp_dta); }
    ~DtaKeeper() { DOS_SetCurrentDTA(saved); }
};

void DOS_Shell::CMD_DELETE(char* args) {
    HELP("DELETE", "SHELL_CMD_DELETE_HELP");
    // Has to live until the last DOS_FindNext, which continues from the search state kept in the
    // current DTA.
    DtaKeeper keep;
    char* rem = ScanCMDRemain(args);
    if (rem) {
        WriteOut(MSG_Get("SHELL_ILLEGAL_SWITCH"), rem);
        return;
    }
    char pattern[512];
    // A leading dot stands for any name: "." becomes "*.*" and ".TXT" becomes "*.TXT". Paths
    // starting with ".." or ".\" are left as they are.
    if (args[0] == '.' && args[1] != '.' && args[1] != '\\') {
        if (args[1] == 0 || args[1] == ' ')
            std::snprintf(pattern, sizeof(pattern), "*.*");
        else
            std::snprintf(pattern, sizeof(pattern), "*%s", args);
    } else {
        std::snprintf(pattern, sizeof(pattern), "%s", args);
    }
    char* p = ltrim(pattern);
    char full[DOS_PATHLENGTH];
    if (!DOS_Canonicalize(p, full)) {
        WriteOut("%s", MSG_Get("SHELL_ILLEGAL_PATH"));
        return;
    }
    // Hidden and system files and directories are included in the search; the loop below sorts out
    // what may not be deleted.
    if (!DOS_FindFirst(p, 0xFFFF & ~DOS_ATTR_VOLUME)) {
        WriteOut(MSG_Get("SHELL_CMD_DEL_ERROR"), p);
        return;
    }
    // Keeps only the folder with its backslash, because the search returns bare names:
    // "C:\TMP\*.BAK" becomes "C:\TMP\", to which each name is added.
    char* end = std::strrchr(full, '\\');
    if (end) end[1] = 0;
    DOS_DTA dta(DOS_CurrentDTA());
    char name[DOS_NAMELENGTH_ASCII];
    uint32_t size;
    uint16_t time, date;
    uint8_t attr;
    do {
        dta.GetResult(name, size, date, time, attr);
        // Directories and read-only files are passed over without a message.
        if (!(attr & (DOS_ATTR_DIRECTORY | DOS_ATTR_READ_ONLY))) {
            char target[DOS_PATHLENGTH + DOS_NAMELENGTH_ASCII];
            std::snprintf(target, sizeof(target), "%s%s", full, name);
            // One file that can't be deleted is reported and the loop goes on with the next.
            if (!DOS_UnlinkFile(target)) WriteOut(MSG_Get("SHELL_CMD_DEL_ERROR"), target);
        }
    } while (DOS_FindNext());
}

void DOS_Shell::CMD_HELP(char* args) {
    HELP("HELP", "SHELL_CMD_HELP_HELP");
    const bool optall = ScanCMDBool(args, "ALL");
    if (!optall) WriteOut("%s", MSG_Get("SHELL_CMD_HELP"));
    unsigned write_count = 0;
    for (const SHELL_Cmd* c = cmd_list; c->name; c++) {
        // A nonzero flag marks commands listed only with /ALL; they can still be run.
        if (!optall && c->flags) continue;
        WriteOut("<\033[34;1m%-8s\033[0m> %s", c->name, MSG_Get(c->help));
        // Pauses after each 22 entries. The plain list has 13 and runs through, while /ALL has 36
        // and stops once, after MKDIR.
        if (++write_count % 22 == 0) CMD_PAUSE(const_cast<char*>(""));
    }
}

void DOS_Shell::CMD_PAUSE(char* args) {
    HELP("PAUSE", "SHELL_CMD_PAUSE_HELP");
    WriteOut("%s", MSG_Get("SHELL_CMD_PAUSE"));
    uint8_t c = 0;
    // The count is both the number of bytes wanted and the number read, which is why it is set
    // again before the second read.
    uint16_t n = 1;
    DOS_ReadFile(0, &c, &n);
    // Extended keys such as the arrows arrive as a zero followed by a second byte. That byte is
    // read too, or the next prompt would take it as typed input.
    if (n && c == 0) {
        n = 1;
        DOS_ReadFile(0, &c, &n);
    }
}

void DOS_Shell::CMD_RENAME(char* args) {
    HELP("RENAME", "SHELL_CMD_RENAME_HELP");
    args = ltrim(args);
    if (!*args) {
        SyntaxError();
        return;
    }
    // Wildcards are refused in either name, before the line is split.
    if (std::strchr(args, '*') || std::strchr(args, '?')) {
        WriteOut("%s", MSG_Get("SHELL_CMD_NO_WILD"));
        return;
    }
    char* arg1 = StripWord(args);
    args = ltrim(args);
    if (!*args) {
        SyntaxError();
        return;
    }
    // The new name is typed without a folder, so the source's folder is put in front: REN
    // C:\A\X.TXT Y.TXT gives the target C:\A\Y.TXT.
    char* slash = std::strrchr(arg1, '\\');
    if (slash) {
        char dir_source[DOS_PATHLENGTH + 4] = {0};
        // The array starts zeroed, so the copy stays terminated even when all 83 characters are
        // used.
        std::strncpy(dir_source, arg1, 83);
        char* dummy = std::strrchr(dir_source, '\\');
        // Happens when the first 83 characters of a long source hold no backslash.
        if (!dummy) {
            WriteOut("%s", MSG_Get("SHELL_ILLEGAL_PATH"));
            return;
        }
        dummy[1] = 0;
        char target[DOS_PATHLENGTH + CMD_MAXLINE];
        std::snprintf(target, sizeof(target), "%s%.512s", dir_source, args);
        DOS_Rename(arg1, target);
    } else {
        DOS_Rename(arg1, args);
    }
}

void DOS_Shell::CMD_ECHO(char* args) {
    if (!*args) {
        WriteOut("%s", MSG_Get(echo ? "SHELL_CMD_ECHO_ON" : "SHELL_CMD_ECHO_OFF"));
        return;
    }
    // The tests for ON, OFF and /? use a trimmed copy, so the text to be printed keeps its own
    // blanks.
    char buffer[512];
    std::snprintf(buffer, sizeof(buffer), "%s", args);
    char* pbuffer = ltrim(buffer);
    if (strcasecmp(pbuffer, "OFF") == 0) {
        echo = false;
        return;
    }
    if (strcasecmp(pbuffer, "ON") == 0) {
        echo = true;
        return;
    }
    // Help is shown only if /? is the whole text, which is why the HELP check of the other
    // commands isn't used: a /? inside a sentence must be printed.
    if (strcasecmp(pbuffer, "/?") == 0) {
        WriteOut("%s\nECHO\n", MSG_Get("SHELL_CMD_ECHO_HELP"));
        return;
    }
    // Drops the one character that separated the word from the text. ECHO. arrives as "." and so
    // prints an empty line, and ECHO.hi prints "hi".
    args++;
    const size_t len = std::strlen(args);
    // A text that already ends in a carriage return gets only the line feed.
    if (len && args[len - 1] == '\r')
        WriteOut_NoParsing(args), WriteOut_NoParsing("\n");
    else
        WriteOut_NoParsing(args), WriteOut_NoParsing("\r\n");
}

void DOS_Shell::CMD_EXIT(char* args) {
    HELP("EXIT", "SHELL_CMD_EXIT_HELP");
    // Only sets a flag; CMD_FOR also checks it to stop its loop.
    exit = true;
}

void DOS_Shell::CMD_CHDIR(char* args) {
    HELP("CHDIR", "SHELL_CMD_CHDIR_HELP");
    args = ltrim(args);
    const char drive = static_cast<char>(DOS_GetDefaultDrive() + 'A');
    char dir[DOS_PATHLENGTH];
    if (!*args) {
        DOS_GetCurrentDir(0, dir);
        WriteOut("%c:\\%s\n", drive, dir);
        return;
    }
    // A bare drive such as "D:" shows that drive's current folder and changes nothing.
    if (std::strlen(args) == 2 && args[1] == ':') {
        // Drives count from 1 here, as 0 means the default drive. Characters below A wrap to large
        // values, for instance '1' to 241, and fail the range test.
        const uint8_t targetdrive = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(args[0])) - 'A' + 1);
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(args[0])));
        if (targetdrive >= 1 && targetdrive <= 26 && DOS_GetCurrentDir(targetdrive, dir)) {
            WriteOut("%c:\\%s\n", letter, dir);
            if (drive == 'Z') WriteOut(MSG_Get("SHELL_CMD_CHDIR_HINT"), letter);
        } else if (drive == 'Z') {
            WriteOut(MSG_Get("SHELL_EXECUTE_DRIVE_NOT_FOUND"), letter);
        } else {
            WriteOut("%s", MSG_Get("SHELL_ILLEGAL_PATH"));
        }
        return;
    }
    // Everything after this only chooses a helpful message; the folder has not been changed.
    if (DOS_ChangeDir(args)) return;
    std::string temps(args), slashpart;
    if (!temps.empty() && (temps[0] == '\\' || temps[0] == '/')) {
        slashpart = temps.substr(0, 1);
        temps.erase(0, 1);
    }
    // Only the first part of the path is used for the suggested short name.
    const size_t separator = temps.find_first_of("\\/");
    if (separator != std::string::npos) temps.erase(separator);
    const size_t dot = temps.rfind('.');
    if (dot != std::string::npos) temps.erase(dot);
    const size_t space = temps.find(' ');
    // Guesses the 8.3 alias of a name with a blank: "\Program Files" is cut to "Program", then to
    // "Progra", and offered as "\Progra~1".
    if (space != std::string::npos) {
        temps.erase(space);
        if (temps.size() > 6) temps.erase(6);
        temps += "~1";
        WriteOut(MSG_Get("SHELL_CMD_CHDIR_HINT_2"), (slashpart + temps).c_str());
    } else if (temps.size() > 8) {
        temps.erase(6);
        temps += "~1";
        WriteOut(MSG_Get("SHELL_CMD_CHDIR_HINT_2"), (slashpart + temps).c_str());
    } else if (drive == 'Z') {
        WriteOut("%s", MSG_Get("SHELL_CMD_CHDIR_HINT_3"));
    } else {
        WriteOut(MSG_Get("SHELL_CMD_CHDIR_ERROR"), args);
    }
}

void DOS_Shell::CMD_MKDIR(char* args) {
    HELP("MKDIR", "SHELL_CMD_MKDIR_HELP");
    args = ltrim(args);
    char* rem = ScanCMDRemain(args);
    // A switch that is still left in the arguments is unknown to this command and is refused
    // before a folder is made.
    if (rem) {
        WriteOut(MSG_Get("SHELL_ILLEGAL_SWITCH"), rem);
        return;
    }
    if (!DOS_MakeDir(args)) WriteOut(MSG_Get("SHELL_CMD_MKDIR_ERROR"), args);
}

void DOS_Shell::CMD_RMDIR(char* args) {
    HELP("RMDIR", "SHELL_CMD_RMDIR_HELP");
    args = ltrim(args);
    char* rem = ScanCMDRemain(args);
    if (rem) {
        WriteOut(MSG_Get("SHELL_ILLEGAL_SWITCH"), rem);
        return;
    }
    if (!DOS_RemoveDir(args)) WriteOut(MSG_Get("SHELL_CMD_RMDIR_ERROR"), args);
}
