// Environment, flow control and the other internal commands.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cpu/callback.h"
#include "cpu/regs.h"
#include "dos/dos.h"
#include "drives/drives.h"
#include "hardware/keyboard.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "hardware/wall_clock.h"
#include "machine/messages.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "shell/shell_internal.h"

// Expands %VAR% and %% of a SET value.
static std::string ExpandValue(DOS_Shell* shell, const char* p) {
    // Copies the text and replaces each %NAME% by its value; an unknown name yields nothing. "%%"
    // gives one percent sign, and a percent sign with no partner is dropped, so "50% off" becomes
    // "50 off".
    std::string out;
    while (*p) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        p++;
        if (*p == '%') {
            out += '%';
            p++;
            continue;
        }
        const char* close = std::strchr(p, '%');
        if (!close) continue;
        std::string name(p, static_cast<size_t>(close - p));
        std::string entry;
        // GetEnvStr delivers the whole "NAME=value" entry; the part after the first equals sign is
        // the value.
        if (shell->GetEnvStr(name.c_str(), entry)) out += entry.substr(entry.find('=') + 1);
        p = close + 1;
        // Values can make the result far longer than the input, so expansion stops once the limit
        // is reached and the last value is cut below.
        if (out.size() >= CMD_MAXLINE - 1) break;
    }
    if (out.size() > CMD_MAXLINE - 1) out.resize(CMD_MAXLINE - 1);
    return out;
}

void DOS_Shell::CMD_SET(char* args) {
    HELP("SET", "SHELL_CMD_SET_HELP");
    args = ltrim(args);
    std::string line;
    if (!*args) {
        // Without arguments the whole environment is listed; entries GetEnvNum can't deliver are
        // skipped.
        const unsigned count = GetEnvCount();
        for (unsigned a = 0; a < count; a++)
            if (GetEnvNum(a, line)) WriteOut("%s\n", line.c_str());
        return;
    }
    while (*args == ' ' || *args == '\t') args++;
    if (std::strlen(args) >= 4 && strncasecmp(args, "/p ", 3) == 0) {
        // Reported instead of stopping the machine.
        WriteOut("%s", MSG_Get("SHELL_CMD_SET_P_UNSUPPORTED"));
        return;
    }
    // Splits at the first equals sign, so in A=B=C the name is A and the value "B=C". Without one,
    // the variable is shown instead.
    char* p = std::strpbrk(args, "=");
    if (!p) {
        if (!GetEnvStr(args, line)) WriteOut(MSG_Get("SHELL_CMD_SET_NOT_SET"), args);
        WriteOut("%s\n", line.c_str());
        return;
    }
    *p++ = 0;
    const std::string value = ExpandValue(this, p);
    // The value is expanded before it is stored, so SET PATH=%PATH%;C:\X appends to the old path.
    if (!SetEnv(args, value.c_str())) WriteOut("%s", MSG_Get("SHELL_CMD_SET_OUT_OF_SPACE"));
}

// Blanks and equals signs both count as separators between the parts of an IF line. Returns a
// pointer into the same buffer, at the closing zero if nothing follows.
static char* SkipSpaceEq(char* p) {
    while (*p && (std::isspace(static_cast<unsigned char>(*p)) || *p == '=')) p++;
    return p;
}

// Tests for ERRORLEVEL, then EXIST, and takes anything else as a comparison of two words. In each
// case args ends up at the command to run, and the command runs if the test's result differs from
// has_not.
void DOS_Shell::CMD_IF(char* args) {
    HELP("IF", "SHELL_CMD_IF_HELP");
    args = SkipSpaceEq(args);
    bool has_not = false;
    while (strncasecmp(args, "NOT", 3) == 0) {
        // NOT counts only as a separate word, so NOTHING==X is still read as a comparison.
        if (!std::isspace(static_cast<unsigned char>(args[3])) && args[3] != '=') break;
        args = SkipSpaceEq(args + 3);
        // Each further NOT reverses the last, so NOT NOT cancels out.
        has_not = !has_not;
    }
    if (strncasecmp(args, "ERRORLEVEL", 10) == 0) {
        args = SkipSpaceEq(args + 10);
        // StripWord takes the number off the front and leaves args at the command.
        char* word = StripWord(args);
        if (!std::isdigit(static_cast<unsigned char>(*word))) {
            WriteOut("%s", MSG_Get("SHELL_CMD_IF_ERRORLEVEL_MISSING_NUMBER"));
            return;
        }
        uint8_t n = 0;
        do n = static_cast<uint8_t>(n * 10 + (*word - '0'));
        while (std::isdigit(static_cast<unsigned char>(*++word)));
        // The digits may be followed only by a blank or the end, so "2x" is refused.
        if (*word && !std::isspace(static_cast<unsigned char>(*word))) {
            WriteOut("%s", MSG_Get("SHELL_CMD_IF_ERRORLEVEL_INVALID_NUMBER"));
            return;
        }
        // True for the given code or any higher one: with exit code 3, ERRORLEVEL 2 runs the
        // command and NOT ERRORLEVEL 2 does not. Batch files therefore test the highest code
        // first.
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
        // The search needs the shell's own transfer area. The old one is put back before
        // DoCommand, since the command may be a program or start a search of its own.
        const RealPt save_dta = DOS_CurrentDTA();
        DOS_SetCurrentDTA(dos.temp_dta);
        const bool found = DOS_FindFirst(word, 0xFFFF & ~DOS_ATTR_VOLUME);
        DOS_SetCurrentDTA(save_dta);
        if (found != has_not) DoCommand(args);
        return;
    }
    char* word1 = args;
    while (*args && !std::isspace(static_cast<unsigned char>(*args)) && *args != '=') args++;
    // The end of the first word is only remembered here. Writing the zero now could overwrite the
    // equals sign that the next loop looks for.
    char* end_word1 = args;
    while (*args && *args != '=') args++;
    // Two equals signs in a row are required; a single one is a syntax error.
    if (*args == 0 || args[1] != '=') {
        SyntaxError();
        return;
    }
    args = SkipSpaceEq(args + 2);
    char* word2 = args;
    while (*args && !std::isspace(static_cast<unsigned char>(*args)) && *args != '=') args++;
    // With no command after the second word nothing is run and no error is given.
    if (*args) {
        *end_word1 = 0;
        // The second word is cut off only after args has moved on, because SkipSpaceEq would stop
        // at the zero. In "A==B ECHO hi" this leaves "A", "B" and "ECHO hi".
        char* end_word2 = args;
        args = SkipSpaceEq(args);
        *end_word2 = 0;
        // The comparison respects case and takes quotes as ordinary characters, which lets a batch
        // file write "%1"=="" to test for a missing argument.
        if ((std::strcmp(word1, word2) == 0) != has_not) DoCommand(args);
    }
}

void DOS_Shell::CMD_GOTO(char* args) {
    HELP("GOTO", "SHELL_CMD_GOTO_HELP");
    args = ltrim(args);
    // Labels exist only in a batch file, so at the prompt the command does nothing.
    if (!bf) return;
    if (*args == ':') args++;
    // The label ends at the first blank; the rest of the line is ignored.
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
    // Acts on the innermost running batch file only.
    if (bf) bf->Shift();
}

// CALL of a batch file that calls itself nests without end; past this depth it is refused.
static constexpr unsigned kMaxCallDepth = 64;

void DOS_Shell::CMD_CALL(char* args) {
    HELP("CALL", "SHELL_CMD_CALL_HELP");
    unsigned depth = 0;
    // Counts the batch files in progress by following the chain from the innermost outwards.
    for (BatchFile* b = bf; b; b = b->prev) depth++;
    if (depth >= kMaxCallDepth) {
        // The loop below ends only because deleting a BatchFile is expected to set bf to the one
        // before it; a destructor that left bf alone would break it.
        WriteOut("%s", MSG_Get("SHELL_CALL_TOO_DEEP"));
        // The runaway chain ends so that the prompt comes back.
        while (bf) delete bf;
        return;
    }
    // The flag tells the code under ParseLine that the line came from CALL. It is cleared right
    // afterwards so that later lines aren't treated the same way.
    call = true;
    ParseLine(args);
    call = false;
}

// The text after REM is ignored, apart from a request for help.
void DOS_Shell::CMD_REM(char* args) { HELP("REM", "SHELL_CMD_REM_HELP"); }

void DOS_Shell::CMD_ATTRIB(char* args) { HELP("ATTRIB", "SHELL_CMD_ATTRIB_HELP"); }

void DOS_Shell::CMD_TYPE(char* args) {
    HELP("TYPE", "SHELL_CMD_TYPE_HELP");
    args = ltrim(args);
    if (!*args) {
        SyntaxError();
        return;
    }
    // Several files may be named and are shown one after another.
    while (*args) {
        char* word = StripWord(args);
        if (!*word) break;
        uint16_t handle = 0;
        if (!DOS_OpenFile(word, 0, &handle)) {
            WriteOut(MSG_Get("SHELL_CMD_FILE_NOT_FOUND"), word);
            // A file that can't be opened ends the command, so names after it aren't tried.
            return;
        }
        uint8_t c = 0;
        uint16_t n = 1;
        while (true) {
            // DOS_ReadFile replaces the count with the number of bytes read, so it must be 1 again
            // before each read.
            n = 1;
            DOS_ReadFile(handle, &c, &n);
            // 1Ah is the DOS end-of-text mark; whatever follows it in the file is not shown.
            if (n == 0 || c == 0x1A) break;
            // Writes to handle 1, the standard output, so that redirection applies.
            DOS_WriteFile(1, &c, &n);
        }
        DOS_CloseFile(handle);
    }
}

void DOS_Shell::CMD_DATE(char* args) {
    HELP("DATE", "SHELL_CMD_DATE_HELP");
    if (ScanCMDBool(args, "H")) {
        std::tm now{};
        uint32_t milliseconds = 0;
        CLOCK_LocalTime(now, milliseconds);
        const std::tm* loctime = &now;
        // The host structure counts years from 1900 and months from 0, while DOS expects the full
        // year and months from 1.
        reg_cx = static_cast<uint16_t>(loctime->tm_year + 1900);
        reg_dh = static_cast<uint8_t>(loctime->tm_mon + 1);
        reg_dl = static_cast<uint8_t>(loctime->tm_mday);
        reg_ah = 0x2B;
        CALLBACK_RunRealInt(0x21);
        return;
    }
    unsigned newday = 0, newmonth = 0, newyear = 0;
    // Input is read as month-day-year whatever the display format: 12-31-1999 loads CX with 1999,
    // DH with 12 and DL with 31.
    if (std::sscanf(args, "%u-%u-%u", &newmonth, &newday, &newyear) == 3) {
        reg_cx = static_cast<uint16_t>(newyear);
        reg_dh = static_cast<uint8_t>(newmonth);
        reg_dl = static_cast<uint8_t>(newday);
        reg_ah = 0x2B;
        CALLBACK_RunRealInt(0x21);
        // DOS answers FFh in AL when it refuses a date.
        if (reg_al == 0xFF) WriteOut("%s", MSG_Get("SHELL_CMD_DATE_ERROR"));
        return;
    }
    const bool dateonly = ScanCMDBool(args, "T");
    // Function 2Ah returns the year in CX, the month in DH, the day in DL and the weekday in AL,
    // with 0 for Sunday.
    reg_ah = 0x2A;
    CALLBACK_RunRealInt(0x21);
    const char* days = MSG_Get("SHELL_CMD_DATE_DAYS");
    std::string day;
    const size_t dlen = std::strlen(days);
    // The message starts with the width of a day name, followed by seven names of that width
    // without separators. For "3SunMonTueWedThuFriSat" the length is 22, and weekday 3 starts at
    // offset 10, "Wed". If the length doesn't fit, the day is left blank.
    if (days[0] >= '1' && days[0] <= '4') {
        const size_t n = static_cast<size_t>(days[0] - '0');
        if (dlen == 7 * n + 1 && reg_al < 7) day.assign(days + 1 + n * reg_al, n);
    }
    if (!dateonly) WriteOut("%s", MSG_Get("SHELL_CMD_DATE_NOW"));
    const char* format = MSG_Get("SHELL_CMD_DATE_FORMAT");
    // The format is three letters with two separators, so any other length prints no date.
    if (std::strlen(format) != 5) return;
    std::string date;
    char buf[16];
    for (int i = 0; i < 5; i++) {
        const char f = format[i];
        // Positions 1 and 3 are separators and are copied as they are. With "M/D/Y", 5 March 1995
        // is shown as 03/05/1995.
        if (i == 1 || i == 3) {
            date += f;
            continue;
        }
        if (f == 'M') std::snprintf(buf, sizeof(buf), "%02u", reg_dh), date += buf;
        else if (f == 'D') std::snprintf(buf, sizeof(buf), "%02u", reg_dl), date += buf;
        else if (f == 'Y') std::snprintf(buf, sizeof(buf), "%04u", reg_cx), date += buf;
    }
    WriteOut("%s %s\n", day.c_str(), date.c_str());
    if (!dateonly) WriteOut("%s", MSG_Get("SHELL_CMD_DATE_SETHLP"));
}

void DOS_Shell::CMD_TIME(char* args) {
    HELP("TIME", "SHELL_CMD_TIME_HELP");
    if (ScanCMDBool(args, "H")) {
        std::tm now{};
        uint32_t milliseconds = 0;
        CLOCK_LocalTime(now, milliseconds);
        const std::tm* loctime = &now;
        const double seconds = loctime->tm_hour * 3600.0 + loctime->tm_min * 60.0 + loctime->tm_sec;
        // Writes the 32-bit tick count at 0040:006Ch, which the BIOS keeps since midnight.
        // Fractions of a tick are cut off.
        mem_writed(PhysMake(0x40, 0x6C), static_cast<uint32_t>(seconds * 18.206481481));
        return;
    }
    const bool timeonly = ScanCMDBool(args, "T");
    // Function 2Ch returns hours in CH, minutes in CL, seconds in DH and hundredths in DL.
    reg_ah = 0x2C;
    CALLBACK_RunRealInt(0x21);
    if (timeonly) {
        WriteOut("%2u:%02u\n", reg_ch, reg_cl);
    } else {
        WriteOut("%s", MSG_Get("SHELL_CMD_TIME_NOW"));
        WriteOut("%2u:%02u:%02u,%02u\n", reg_ch, reg_cl, reg_dh, reg_dl);
    }
}

// Gives a folder of a local drive its own letter by building a MOUNT command for the matching host
// folder; /D removes the letter with MOUNT -u.
void DOS_Shell::CMD_SUBST(char* args) {
    HELP("SUBST", "SHELL_CMD_SUBST_HELP");
    args = ltrim(args);
    CommandLine command(nullptr, args);
    // Returns nothing, like the command itself, so each check can leave with "return fail(...)".
    // Code 1 selects the message for a drive that can't be removed.
    auto fail = [this](int code) {
        WriteOut("%s", MSG_Get(code == 1 ? "SHELL_CMD_SUBST_NO_REMOVE" : "SHELL_CMD_SUBST_FAILURE"));
    };
    if (command.GetCount() != 2) return fail(0);
    std::string arg;
    command.FindCommand(1, arg);
    if (arg.size() > 1 && arg[1] != ':') return fail(0);
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[0])));
    if (letter < 'A' || letter > 'Z') return fail(0);
    command.FindCommand(2, arg);
    char mountstring[612];
    if (arg == "/D" || arg == "/d") {
        // There must be a drive under the letter to remove.
        if (!Drives[letter - 'A']) return fail(1);
        std::snprintf(mountstring, sizeof(mountstring), "MOUNT -u %c", letter);
        ParseLine(mountstring);
        return;
    }
    // A letter already in use is not replaced.
    if (Drives[letter - 'A']) return fail(0);
    char fulldir[DOS_PATHLENGTH];
    uint8_t drive = 0;
    // Splits the DOS name into a drive index and a full path without the drive letter, completing
    // a relative path.
    if (!DOS_MakeName(arg.c_str(), fulldir, &drive)) return fail(0);
    // Only a localDrive has a host folder to mount. The cast also gives null for an empty slot, so
    // one test covers both cases.
    localDrive* ldp = dynamic_cast<localDrive*>(Drives[drive]);
    if (!ldp) return fail(0);
    char newname[DOS_Drive_Cache::kPathSize];
    if (std::snprintf(newname, sizeof(newname), "%s%s", ldp->GetBaseDir(), fulldir) >= static_cast<int>(sizeof(newname)))
        return fail(0);  // a cut host path would name another folder
    for (char* c = newname; *c; c++)
        if (*c == '\\') *c = '/';
    ldp->cache.ExpandName(newname);
    // A host name with a quote could not be passed on whole.
    if (std::strchr(newname, '"')) return fail(0);
    // The quotes keep a host path with blanks together as one argument. A command that doesn't fit
    // is refused, since a cut path would mount something else.
    const int n = std::snprintf(mountstring, sizeof(mountstring), "MOUNT %c \"%s\"", letter, newname);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(mountstring)) return fail(0);
    ParseLine(mountstring);
}

// Makes upper memory available to the command that follows, then puts the link state and the
// allocation strategy back. The old values have to be read before either is changed.
void DOS_Shell::CMD_LOADHIGH(char* args) {
    HELP("LOADHIGH", "SHELL_CMD_LOADHIGH_HELP");
    const uint16_t umb_start = dos_infoblock.GetStartOfUMBChain();
    const uint8_t umb_flag = dos_infoblock.GetUMBChainState();
    const uint16_t old_memstrat = static_cast<uint16_t>(DOS_GetMemAllocStrategy() & 0xFF);
    // 9FFFh is the start segment the upper memory chain has when there is one; otherwise the
    // command simply runs in the usual way.
    if (umb_start == 0x9FFF) {
        if ((umb_flag & 1) == 0) DOS_LinkUMBsToMemChain(1);
        // Strategy 80h makes DOS look for a block in upper memory first and then in conventional
        // memory.
        DOS_SetMemAllocStrategy(0x80);
        ParseLine(args);
        // The state is read again because the command may itself have linked or unlinked the
        // chain; it is changed back only if it differs.
        const uint8_t current_umb_flag = dos_infoblock.GetUMBChainState();
        if ((current_umb_flag & 1) != (umb_flag & 1)) DOS_LinkUMBsToMemChain(umb_flag);
        DOS_SetMemAllocStrategy(old_memstrat);
    } else {
        ParseLine(args);
    }
}

// An array and not a pointer to a literal, because upcase changes the choices in place.
static char default_choices[] = "yn";

void DOS_Shell::CMD_CHOICE(char* args) {
    HELP("CHOICE", "SHELL_CMD_CHOICE_HELP");
    char* rem = nullptr;
    char* ptr;
    const bool optN = ScanCMDBool(args, "N");
    const bool optS = ScanCMDBool(args, "S");
    ScanCMDBool(args, "T");
    args = ltrim(args);
    // Remembered before ScanCMDRemain, which can end the switch with a zero inside this same text;
    // the real end would then be lost.
    char* const text_end = args + std::strlen(args);
    rem = ScanCMDRemain(args);
    // Only /C may still be left at this point; any other switch is reported.
    if (rem && *rem && std::tolower(static_cast<unsigned char>(rem[1])) != 'c') {
        WriteOut(MSG_Get("SHELL_ILLEGAL_SWITCH"), rem);
        return;
    }
    // When the switch comes first, the prompt text lies behind the zero that ends it: for "/C:AB
    // Pick" args moves on to "Pick". The check against text_end prevents stepping past the line
    // when the switch was all there was.
    if (args == rem) {
        char* cut = std::strchr(rem, 0);
        args = cut < text_end ? cut + 1 : cut;
    }
    // Skips the switch and an optional colon, so "/C:AB" and "/CAB" both leave "AB". An empty list
    // falls back to the default.
    if (rem) rem += 2;
    if (rem && rem[0] == ':') rem++;
    if (!rem || !*rem) rem = default_choices;
    // Without /S the choices are put in capitals here and the typed key is too, further down,
    // which makes the comparison ignore case.
    if (!optS) upcase(rem);
    const size_t num = std::strlen(rem);
    if (args && *args) {
        args = ltrim(args);
        const size_t argslen = std::strlen(args);
        // One pair of surrounding quotes is removed; a single quote character alone is printed.
        if (argslen > 1 && args[0] == '"' && args[argslen - 1] == '"') {
            args[argslen - 1] = 0;
            args++;
        }
        WriteOut_NoParsing(args);
    }
    if (!optN) {
        if (args && *args) WriteOut(" ");
        WriteOut("[");
        // Commas follow all choices but the last, as in "[Y,N]?". Writing the bound as i + 1 < num
        // avoids a wrap for an empty list.
        for (size_t i = 0; i + 1 < num; i++) WriteOut("%c,", rem[i]);
        if (num) WriteOut("%c]?", rem[num - 1]);
    }
    if (!num) return;
    uint8_t c = 0;
    uint16_t n = 1;
    do {
        n = 1;
        DOS_ReadFile(0, &c, &n);
        // End of input leaves without a choice, and the exit code keeps its old value.
        if (n == 0) return;
    } while (!c || !(ptr = std::strchr(rem, optS ? c : std::toupper(c))));
    // The character is echoed in the form in which it was matched.
    c = optS ? c : static_cast<uint8_t>(std::toupper(c));
    n = 1;
    DOS_WriteFile(1, &c, &n);
    // The exit code is the position counted from 1: with "YN", N gives 2, ready for IF ERRORLEVEL.
    dos.exit_code = static_cast<uint8_t>(ptr - rem + 1);
}

void DOS_Shell::CMD_PATH(char* args) {
    HELP("PATH", "SHELL_CMD_PATH_HELP");
    if (args && *args) {
        char set_path[612];
        while (*args && (*args == ' ' || *args == '=')) args++;
        // Setting goes through the SET command, so expansion of %PATH% and the error for a full
        // environment are handled there.
        const int n = std::snprintf(set_path, sizeof(set_path), "set PATH=%s", args);
        if (n < 0 || static_cast<size_t>(n) >= sizeof(set_path)) {
            WriteOut("%s", MSG_Get("SHELL_LINE_TOO_LONG"));
            return;
        }
        ParseLine(set_path);
        return;
    }
    std::string line;
    // The entry already contains "PATH=", so no label is printed in front.
    if (GetEnvStr("PATH", line))
        WriteOut("%s", line.c_str());
    else
        WriteOut("PATH=(null)");
}

void DOS_Shell::CMD_VER(char* args) {
    HELP("VER", "SHELL_CMD_VER_HELP");
    if (args && *args) {
        char* word = StripWord(args);
        // Any other word is ignored, and the version isn't printed either.
        if (strcasecmp(word, "set") != 0) return;
        word = StripWord(args);
        // A bare "ver set" goes back to 5.0.
        if (!*args && !*word) {
            dos.version_major = 5;
            dos.version_minor = 0;
        } else if (*args) {
            // Two separate words give major and minor, as in "ver set 6 22".
            dos.version_major = static_cast<uint8_t>(std::atoi(word));
            dos.version_minor = static_cast<uint8_t>(std::atoi(args));
        } else {
            // In a single word the digits after the dot are read as a whole number: 6.22 gives 6
            // and 22, and 6.2 gives minor 2, not 20.
            char* dot = std::strchr(word, '.');
            dos.version_major = static_cast<uint8_t>(std::atoi(word));
            dos.version_minor = dot ? static_cast<uint8_t>(std::atoi(dot + 1)) : 0;
        }
        return;
    }
    WriteOut(MSG_Get("SHELL_CMD_VER_VER"), KARVEL_VERSION_TEXT, dos.version_major, dos.version_minor);
}

// ---- ADDKEY ----

static void addkey_press(uint32_t key) { KEYBOARD_AddKey(static_cast<KBD_KEYS>(key), true); }
// Press and release are separate functions because the timed event hands over only one value, the
// key.
static void addkey_release(uint32_t key) { KEYBOARD_AddKey(static_cast<KBD_KEYS>(key), false); }

struct KeyName {
    const char* name;
    uint32_t key;
};
// The numbers are cast to KBD_KEYS, so they have to follow that enumeration. None may be 0, which
// CMD_ADDKEY uses for "not found".
static const KeyName key_names[] = {
    {"enter", 52}, {"space", 53}, {"bs", 51},    {"tab", 50},    {"esc", 49},   {"escape", 49}, {"up", 84},
    {"down", 85},  {"left", 83},  {"right", 86}, {"ins", 77},    {"del", 80},   {"home", 78},   {"end", 81},
    {"pgup", 79},  {"pgdown", 82}, {"f1", 37},   {"f2", 38},     {"f3", 39},    {"f4", 40},     {"f5", 41},
    {"f6", 42},    {"f7", 43},    {"f8", 44},    {"f9", 45},     {"f10", 46},   {"f11", 47},    {"f12", 48},
    {"kp0", 96},   {"kp1", 87},   {"kp2", 88},   {"kp3", 89},    {"kp4", 90},   {"kp5", 91},    {"kp6", 92},
    {"kp7", 93},   {"kp8", 94},   {"kp9", 95}};
// The same index in both strings means the same key, without and with Shift. Digits take 0 to 9,
// letters 10 to 35 and symbols 36 to 46; CharKey depends on this order.
static const char plain_chars[] = "1234567890abcdefghijklmnopqrstuvwxyz-=[];'`\\,./";
static const char shifted_chars[] = "!@#$%^&*()ABCDEFGHIJKLMNOPQRSTUVWXYZ_+{}:\"~|<>?";

// Digits give 1 to 10. Letters are numbered in keyboard order and not by alphabet: 'a' has index
// 10, stands at place 10 of the letters string and becomes 21, while 'q' becomes 11.
static uint32_t CharKey(size_t index) {
    if (index < 10) return static_cast<uint32_t>(index + 1);
    if (index < 36) {
        static const char letters[] = "qwertyuiopasdfghjklzxcvbnm";
        const char letter = static_cast<char>('a' + (index - 10));
        return static_cast<uint32_t>(std::strchr(letters, letter) - letters) + 11;
    }
    // One entry for each symbol at the end of plain_chars, in the same order, so a new symbol
    // needs a place in both strings and here.
    static const uint32_t symbols[] = {64, 65, 67, 68, 69, 70, 63, 66, 72, 71, 73};
    return symbols[index - 36];
}

void DOS_Shell::CMD_ADDKEY(char* args) {
    HELP("ADDKEY", "SHELL_CMD_ADDKEY_HELP");
    args = ltrim(args);
    if (!*args) {
        SyntaxError();
        return;
    }
    // offset is the time of the next event counted from now, hold the extra time a key stays down.
    // Both carry over from word to word.
    double offset = 0, hold = 0;
    // While offset is 0 keys are sent at once. After that each event is scheduled one unit later
    // than the last, which keeps presses and releases in order.
    auto send = [&](uint32_t key, bool press) {
        if (offset == 0) {
            KEYBOARD_AddKey(static_cast<KBD_KEYS>(key), press);
        } else {
            PIC_AddEvent(press ? addkey_press : addkey_release, static_cast<float>(offset), key);
            offset += 1;
        }
    };
    while (*args) {
        char* word = StripWord(args);
        if (!*word) break;
        bool alt = false, ctrl = false, shift = false, modifiers = false;
        // Takes off prefixes such as "c-a-" in "c-a-del". A lone "-" isn't mistaken for one, since
        // its second character is the closing zero.
        while (word[0] && word[1] == '-') {
            const char m = static_cast<char>(std::tolower(static_cast<unsigned char>(word[0])));
            if (m == 'a') alt = true;
            else if (m == 'c') ctrl = true;
            else if (m == 's') shift = true;
            else return SyntaxError();
            modifiers = true;
            word += 2;
        }
        if (!*word) return SyntaxError();
        // The digit test separates "p100" from the keys "p" and "pgup"; after a modifier the word
        // is always a key.
        if (!modifiers && (word[0] == 'p' || word[0] == 'l') && std::isdigit(static_cast<unsigned char>(word[1]))) {
            char* end = nullptr;
            const double value = std::strtod(word + 1, &end);
            // strtod would also accept forms such as "1.5" or "1e3", so each character it used
            // must be a digit.
            for (char* d = word + 1; d < end; d++)
                if (!std::isdigit(static_cast<unsigned char>(*d))) return SyntaxError();
            if (*end) return SyntaxError();
            // Pauses add up, while a new hold time replaces the old. For "p100 l50 a", the press
            // comes at 100 and the release at 151.
            if (word[0] == 'p')
                offset += value;
            else
                hold = value;
            continue;
        }
        uint32_t key = 0;
        // Names are tried first; single characters are looked up only when no name matches.
        for (const KeyName& k : key_names)
            if (strcasecmp(k.name, word) == 0) key = k.key;
        if (!key && std::strlen(word) == 1) {
            const char* at = std::strchr(plain_chars, word[0]);
            if (at && word[0]) {
                key = CharKey(static_cast<size_t>(at - plain_chars));
            } else if ((at = std::strchr(shifted_chars, word[0])) && word[0]) {
                key = CharKey(static_cast<size_t>(at - shifted_chars));
                // A shifted character is its base key with Shift held, so "!" presses Shift and 1.
                shift = true;
            }
        }
        // Words before a faulty one have already been sent or scheduled and are not taken back.
        if (!key) return SyntaxError();
        if (shift) send(KBD_leftshift, true);
        if (ctrl) send(KBD_leftctrl, true);
        if (alt) send(KBD_leftalt, true);
        send(key, true);
        offset += hold;
        send(key, false);
        // Modifiers are released in the reverse order of pressing, so they enclose the key itself.
        if (alt) send(KBD_leftalt, false);
        if (ctrl) send(KBD_leftctrl, false);
        if (shift) send(KBD_leftshift, false);
    }
}

// ---- FOR ----

// FOR %V IN (set) DO command: each word of the set, or each file a wildcard word finds, is put
// in place of %V in the command.
void DOS_Shell::CMD_FOR(char* args) {
    HELP("FOR", "SHELL_CMD_FOR_HELP");
    args = ltrim(args);
    // The variable is exactly one character after the percent sign.
    if (args[0] != '%' || !args[1] || std::isspace(static_cast<unsigned char>(args[1]))) return SyntaxError();
    const char var = args[1];
    args = ltrim(args + 2);
    if (strncasecmp(args, "IN", 2) != 0) return SyntaxError();
    args = ltrim(args + 2);
    if (*args != '(') return SyntaxError();
    // The set ends at the first closing bracket, so a name in it can't contain one.
    char* close = std::strchr(args, ')');
    if (!close) return SyntaxError();
    std::string set(args + 1, static_cast<size_t>(close - args - 1));
    args = ltrim(close + 1);
    if (strncasecmp(args, "DO", 2) != 0 || !std::isspace(static_cast<unsigned char>(args[2]))) return SyntaxError();
    // Kept as a copy, because each pass needs the command with its %V still in place.
    const std::string command = ltrim(args + 2);
    if (command.empty()) return SyntaxError();

    // All words are collected before the first command runs, so commands that delete or create
    // files can't disturb a search in progress.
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
        // A word without wildcards is used as it stands, whether or not such a file exists.
        if (word.find_first_of("*?") == std::string::npos) {
            words.push_back(word);
            continue;
        }
        std::string dir;
        // Search results carry no folder, so the part up to the last backslash or colon is kept to
        // go in front: "C:\T\*.TXT" gives "C:\T\", and "A:*.BAT" gives "A:".
        const size_t cut = word.find_last_of("\\:");
        if (cut != std::string::npos) dir = word.substr(0, cut + 1);
        const RealPt save_dta = DOS_CurrentDTA();
        DOS_SetCurrentDTA(dos.temp_dta);
        bool res = DOS_FindFirst(word.c_str(), 0xFFFF & ~(DOS_ATTR_VOLUME | DOS_ATTR_DIRECTORY));
        DOS_DTA dta(DOS_CurrentDTA());
        // A wildcard that finds nothing adds no words, so the command isn't run for it.
        while (res) {
            char name[DOS_NAMELENGTH_ASCII];
            uint32_t size;
            uint16_t date, time;
            uint8_t attr;
            dta.GetResult(name, size, date, time, attr);
            if (!(attr & DOS_ATTR_DIRECTORY)) words.push_back(dir + name);
            res = DOS_FindNext();
        }
        // Put back before any command is run, so that programs find their own transfer area.
        DOS_SetCurrentDTA(save_dta);
    }
    for (const std::string& w : words) {
        std::string line;
        for (size_t i = 0; i < command.size(); i++) {
            // The variable's case matters, and it is replaced wherever it appears: with "A.TXT",
            // "COPY %F %F.BAK" becomes "COPY A.TXT A.TXT.BAK".
            if (command[i] == '%' && i + 1 < command.size() && command[i + 1] == var) {
                line += w;
                i++;
            } else {
                line += command[i];
            }
        }
        // A line that would not fit with its closing zero is skipped, and the loop goes on with
        // the next word.
        if (line.size() >= CMD_MAXLINE) continue;
        // DoCommand takes a buffer it can write to, so each pass gets a fresh one.
        char buffer[CMD_MAXLINE];
        std::snprintf(buffer, sizeof(buffer), "%s", line.c_str());
        DoCommand(buffer);
        // An EXIT run by the command ends the loop too, leaving the other words unused.
        if (exit) break;
    }
}
