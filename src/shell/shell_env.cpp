// The environment programs are given: SET and PATH, and VER, the DOS version they are told.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "machine/messages.h"
#include "machine/support.h"
#include "shell/shell_internal.h"

// Expands %VAR% and %% of a SET value.
static std::string ExpandValue(DOS_Shell* shell, const char* p) {
    std::string out;
    while (*p) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        p++;
        // A doubled sign stands for one real sign, so "100%%" gives "100%".
        if (*p == '%') {
            out += '%';
            p++;
            continue;
        }
        const char* close = std::strchr(p, '%');
        // p is already past the opening sign here, so a sign with no partner is dropped and the
        // rest is copied as plain text: "a%b" gives "ab".
        if (!close) continue;
        std::string name(p, static_cast<size_t>(close - p));
        std::string entry;
        // The entry holds the name, '=' and the value, and only what follows the first '=' is
        // added. A name that is not set adds nothing.
        if (shell->GetEnvStr(name.c_str(), entry)) out += entry.substr(entry.find('=') + 1);
        p = close + 1;
        if (out.size() >= CMD_MAXLINE - 1) break;
    }
    // One character is kept back for the terminating zero of a CMD_MAXLINE buffer.
    if (out.size() > CMD_MAXLINE - 1) out.resize(CMD_MAXLINE - 1);
    return out;
}

// With no argument the whole environment is listed, a bare name shows that entry, and text with
// '=' sets or changes one.
void DOS_Shell::CMD_SET(char* args) {
    HELP("SET", "SHELL_CMD_SET_HELP");
    args = ltrim(args);
    std::string line;
    if (!*args) {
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
    // The split is at the first '=', so the value may hold more of them: "A=B=C" sets A to "B=C".
    char* p = std::strpbrk(args, "=");
    if (!p) {
        if (!GetEnvStr(args, line)) WriteOut(MSG_Get("SHELL_CMD_SET_NOT_SET"), args);
        WriteOut("%s\n", line.c_str());
        return;
    }
    *p++ = 0;
    // Expansion comes before SetEnv, so a value can use the old content of the variable being set,
    // as in PATH=%PATH%;C:\TOOLS.
    const std::string value = ExpandValue(this, p);
    if (!SetEnv(args, value.c_str())) WriteOut("%s", MSG_Get("SHELL_CMD_SET_OUT_OF_SPACE"));
}

void DOS_Shell::CMD_PATH(char* args) {
    HELP("PATH", "SHELL_CMD_PATH_HELP");
    if (args && *args) {
        char set_path[612];
        while (*args && (*args == ' ' || *args == '=')) args++;
        // The work is passed on as a SET line. snprintf returns the length it needed, so a result
        // of 612 or more means the path was cut. "set PATH=" takes 9 characters, which leaves 602
        // for the path.
        const int n = std::snprintf(set_path, sizeof(set_path), "set PATH=%s", args);
        if (n < 0 || static_cast<size_t>(n) >= sizeof(set_path)) {
            WriteOut("%s", MSG_Get("SHELL_LINE_TOO_LONG"));
            return;
        }
        ParseLine(set_path);
        return;
    }
    std::string line;
    if (GetEnvStr("PATH", line))
        WriteOut("%s", line.c_str());
    else
        WriteOut("PATH=(null)");
}

void DOS_Shell::CMD_VER(char* args) {
    HELP("VER", "SHELL_CMD_VER_HELP");
    if (args && *args) {
        char* word = StripWord(args);
        if (strcasecmp(word, "set") != 0) return;
        word = StripWord(args);
        // SET without a number goes back to 5.0.
        if (!*args && !*word) {
            dos.version_major = 5;
            dos.version_minor = 0;
        } else if (*args) {
            dos.version_major = static_cast<uint8_t>(std::atoi(word));
            dos.version_minor = static_cast<uint8_t>(std::atoi(args));
        } else {
            // A single word carries both numbers: "6.22" gives 6 and 22, and "6" alone gives 6 and
            // 0. The part after the dot is read as a whole number, so "6.2" means minor 2, not 20.
            char* dot = std::strchr(word, '.');
            dos.version_major = static_cast<uint8_t>(std::atoi(word));
            dos.version_minor = dot ? static_cast<uint8_t>(std::atoi(dot + 1)) : 0;
        }
        return;
    }
    WriteOut(MSG_Get("SHELL_CMD_VER_VER"), KARVEL_VERSION_TEXT, dos.version_major, dos.version_minor);
}
