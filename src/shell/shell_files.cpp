// Files and drives: TYPE, ATTRIB (its help only) and SUBST, which mounts a folder of a local
// drive as a drive of its own.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "drives/drives.h"
#include "machine/messages.h"
#include "machine/support.h"
#include "shell/shell_internal.h"

void DOS_Shell::CMD_ATTRIB(char* args) { HELP("ATTRIB", "SHELL_CMD_ATTRIB_HELP"); }

void DOS_Shell::CMD_TYPE(char* args) {
    HELP("TYPE", "SHELL_CMD_TYPE_HELP");
    args = ltrim(args);
    if (!*args) {
        SyntaxError();
        return;
    }
    // Several names may follow one another. The first that cannot be opened ends the command, so
    // the names after it are not shown.
    while (*args) {
        char* word = StripWord(args);
        if (!*word) break;
        uint16_t handle = 0;
        if (!DOS_OpenFile(word, 0, &handle)) {
            WriteOut(MSG_Get("SHELL_CMD_FILE_NOT_FOUND"), word);
            return;
        }
        uint8_t c = 0;
        uint16_t n = 1;
        while (true) {
            // n is the count asked for on the way in and the count read on the way out, so it must
            // be set again before each read.
            n = 1;
            DOS_ReadFile(handle, &c, &n);
            // Zero bytes read means the end of the file. 0x1A is Ctrl-Z, the DOS end of text mark,
            // and nothing after it is shown.
            if (n == 0 || c == 0x1A) break;
            DOS_WriteFile(1, &c, &n);
        }
        DOS_CloseFile(handle);
    }
}

void DOS_Shell::CMD_SUBST(char* args) {
    HELP("SUBST", "SHELL_CMD_SUBST_HELP");
    args = ltrim(args);
    CommandLine command(nullptr, args);
    auto fail = [this](int code) {
        WriteOut("%s", MSG_Get(code == 1 ? "SHELL_CMD_SUBST_NO_REMOVE" : "SHELL_CMD_SUBST_FAILURE"));
    };
    // There must be two arguments: the new drive, then a folder or /D.
    if (command.GetCount() != 2) return fail(0);
    std::string arg;
    command.FindCommand(1, arg);
    if (arg.size() > 1 && arg[1] != ':') return fail(0);
    // An empty first argument yields a zero character here, which the range check below refuses.
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[0])));
    if (letter < 'A' || letter > 'Z') return fail(0);
    command.FindCommand(2, arg);
    char mountstring[612];
    if (arg == "/D" || arg == "/d") {
        if (!Drives[letter - 'A']) return fail(1);
        std::snprintf(mountstring, sizeof(mountstring), "MOUNT -u %c", letter);
        ParseLine(mountstring);
        return;
    }
    // A letter already in use is refused, so an existing drive has to be removed with /D first.
    if (Drives[letter - 'A']) return fail(0);
    char fulldir[DOS_PATHLENGTH];
    uint8_t drive = 0;
    if (!DOS_MakeName(arg.c_str(), fulldir, &drive)) return fail(0);
    // The cast gives null for an empty drive slot as well as for a drive of another kind. Only a
    // localDrive has the host folder needed below.
    localDrive* ldp = dynamic_cast<localDrive*>(Drives[drive]);
    if (!ldp) return fail(0);
    char newname[DOS_Drive_Cache::kPathSize];
    if (std::snprintf(newname, sizeof(newname), "%s%s", ldp->GetBaseDir(), fulldir) >= static_cast<int>(sizeof(newname)))
        return fail(0);  // a cut host path would name another folder
    for (char* c = newname; *c; c++)
        if (*c == '\\') *c = '/';
    // This must come before the quote test, which has to see the name in the form MOUNT will get.
    ldp->cache.ExpandName(newname);
    // A host name with a quote could not be passed on whole.
    if (std::strchr(newname, '"')) return fail(0);
    // The quotes keep a host path with spaces together as one argument.
    const int n = std::snprintf(mountstring, sizeof(mountstring), "MOUNT %c \"%s\"", letter, newname);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(mountstring)) return fail(0);
    ParseLine(mountstring);
}
