// DIR and COPY.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "drives/drives.h"
#include "machine/messages.h"
#include "machine/support.h"
#include "shell/shell_internal.h"

namespace {

// Lists directories and copies files for the DOS shell, both built on the DOS find-first and
// find-next search. A search leaves its result in the current disk transfer area, so both commands
// hold a keeper object that swaps in a temporary area and puts the caller's back on return. The
// listing gathers its matches into a vector, then sorts, prints and totals them. The copy first
// turns the command line into sources with plus marks and a target, then gathers the matches of
// one source at a time before it opens files.
struct DtaResult {
    char name[DOS_NAMELENGTH_ASCII];
    uint32_t size;
    uint16_t date;
    uint16_t time;
    uint8_t attr;

    // Returns the tail from the last dot, dot included, so README.TXT gives ".TXT". The entries
    // "." and ".." start with a dot and count as having no extension.
    const char* Ext() const {
        const char* dot = std::strrchr(name, '.');
        if (!dot || name[0] == '.') return "";
        return dot;
    }
    static bool compareName(const DtaResult& a, const DtaResult& b) { return std::strcmp(a.name, b.name) < 0; }
    static bool compareExt(const DtaResult& a, const DtaResult& b) { return std::strcmp(a.Ext(), b.Ext()) < 0; }
    static bool compareSize(const DtaResult& a, const DtaResult& b) { return a.size < b.size; }
    // The packed DOS date holds the year in its top bits, then month, then day, so comparing the
    // raw numbers is already chronological. The time decides between equal dates.
    static bool compareDate(const DtaResult& a, const DtaResult& b) {
        return a.date < b.date || (a.date == b.date && a.time < b.time);
    }
};

// One name from the COPY line. The concat flag means that a plus follows this name, so the next
// source is appended to the same target.
struct CopySource {
    std::string filename;
    bool concat;
};

// Redirects search results to the temporary DTA for the life of the object. The destructor
// restores the old one, which covers the many early returns of the commands.
struct DtaKeeper {
    RealPt saved;
    DtaKeeper() : saved(DOS_CurrentDTA()) { DOS_SetCurrentDTA(dos.temp_dta); }
    ~DtaKeeper() { DOS_SetCurrentDTA(saved); }
};

}  // namespace

// Groups the digits in threes: 1234567 splits into m=1, k=234, u=567 and gives "1,234,567". The
// groups after the first are padded with zeros, so 1005 becomes "1,005". The largest 32-bit value
// needs 13 characters, well within the buffer.
static std::string FormatNumber(uint32_t num) {
    char buf[32];
    const uint32_t b = num / 1000000000u, m = (num / 1000000u) % 1000, k = (num / 1000u) % 1000, u = num % 1000;
    if (num < 1000)
        std::snprintf(buf, sizeof(buf), "%u", u);
    else if (num < 1000000)
        std::snprintf(buf, sizeof(buf), "%u,%03u", k, u);
    else if (num < 1000000000)
        std::snprintf(buf, sizeof(buf), "%u,%03u,%03u", m, k, u);
    else
        std::snprintf(buf, sizeof(buf), "%u,%03u,%03u,%03u", b, m, k, u);
    return buf;
}

// Works in stages: join the arguments with DIRCMD, read the switches, complete the pattern,
// search, filter, sort, print. The search finishes before any entry is printed, because sorting
// needs the whole list.
void DOS_Shell::CMD_DIR(char* args) {
    if (HelpRequested(args, "DIR", "SHELL_CMD_DIR_HELP")) return;
    std::string line;
    if (GetEnvStr("DIRCMD", line)) {
        // The variable arrives as NAME=value, so the text after the equals sign is used. It is
        // joined behind the typed arguments, and switches from both places take effect together.
        line = std::string(args) + " " + line.substr(line.find('=') + 1);
    } else {
        line = args;
    }
    // The scanning helpers take a writable C string, so they get a private copy with its own
    // terminator.
    std::vector<char> argbuf(line.begin(), line.end());
    argbuf.push_back(0);
    char* a = argbuf.data();

    bool optW = ScanCMDBool(a, "W");
    // The result is dropped: /S is accepted without effect, and scanning for it keeps it from
    // being reported as an illegal switch.
    ScanCMDBool(a, "S");
    bool optP = ScanCMDBool(a, "P");
    if (ScanCMDBool(a, "WP") || ScanCMDBool(a, "PW")) optW = optP = true;
    const bool optB = ScanCMDBool(a, "B");
    const bool optAD = ScanCMDBool(a, "AD");
    const bool optAminusD = ScanCMDBool(a, "A-D");
    const bool optON = ScanCMDBool(a, "ON"), optOminusN = ScanCMDBool(a, "O-N");
    const bool optOD = ScanCMDBool(a, "OD"), optOminusD = ScanCMDBool(a, "O-D");
    const bool optOE = ScanCMDBool(a, "OE"), optOminusE = ScanCMDBool(a, "O-E");
    const bool optOS = ScanCMDBool(a, "OS"), optOminusS = ScanCMDBool(a, "O-S");
    char* rem = ScanCMDRemain(a);
    if (rem) {
        WriteOut(MSG_Get("SHELL_ILLEGAL_SWITCH"), rem);
        return;
    }
    std::string pattern = trim(a);
    // A drive or directory prefix means its whole content: "C:" becomes "C:*.*". After this line
    // the pattern is not empty, which the index and back accesses below rely on.
    if (pattern.empty() || pattern.back() == '\\' || pattern.back() == ':') pattern += "*.*";
    // A bare extension gets a star, so ".TXT" becomes "*.TXT", while ".." and ".\SUB" stay paths.
    if (pattern == ".")
        pattern = "*.*";
    else if (pattern[0] == '.' && pattern.size() > 1 && pattern[1] != '.' && pattern[1] != '\\')
        pattern = "*" + pattern;
    // A plain name that is a directory lists what is inside it: "SUB" becomes "SUB\*.*". This must
    // come before the ".*" completion, which would turn the directory name into a file pattern.
    if (pattern.find_first_of("*?") == std::string::npos) {
        uint16_t attribute = 0;
        if (DOS_GetFileAttr(pattern.c_str(), &attribute) && (attribute & DOS_ATTR_DIRECTORY)) pattern += "\\*.*";
    }
    // A name without a dot matches any extension: "READ" becomes "READ.*".
    if (pattern.find('.') == std::string::npos) pattern += ".*";
    if (pattern.size() >= DOS_PATHLENGTH) {
        WriteOut("%s", MSG_Get("SHELL_ILLEGAL_PATH"));
        return;
    }

    char path[DOS_PATHLENGTH];
    if (!DOS_Canonicalize(pattern.c_str(), path)) {
        WriteOut("%s", MSG_Get("SHELL_ILLEGAL_PATH"));
        return;
    }
    // The canonical path serves the heading alone, cut after its last backslash. The search below
    // uses the pattern itself.
    char* lastslash = std::strrchr(path, '\\');
    if (lastslash) lastslash[1] = 0;
    if (!optB) WriteOut(MSG_Get("SHELL_CMD_DIR_INTRO"), path);

    DtaKeeper keep;
    // The mask asks for every attribute except the volume label, so hidden and system files and
    // directories are found too.
    if (!DOS_FindFirst(pattern.c_str(), 0xFFFF & ~DOS_ATTR_VOLUME)) {
        if (!optB) WriteOut(MSG_Get("SHELL_CMD_FILE_NOT_FOUND"), pattern.c_str());
        return;
    }
    DOS_DTA dta(DOS_CurrentDTA());
    std::vector<DtaResult> results;
    do {
        DtaResult r{};
        dta.GetResult(r.name, r.size, r.date, r.time, r.attr);
        const bool isdir = r.attr & DOS_ATTR_DIRECTORY;
        // In a do-while loop, continue jumps to the condition, so a filtered entry still advances
        // the search.
        if (optAD && !isdir) continue;
        if (optAminusD && isdir) continue;
        results.push_back(r);
    } while (DOS_FindNext());

    // One key is used, the first that matches in the order name, extension, date, size. With no
    // key the order of the search stays.
    if (optON || optOminusN)
        std::sort(results.begin(), results.end(), DtaResult::compareName);
    else if (optOE || optOminusE)
        std::sort(results.begin(), results.end(), DtaResult::compareExt);
    else if (optOD || optOminusD)
        std::sort(results.begin(), results.end(), DtaResult::compareDate);
    else if (optOS || optOminusS)
        std::sort(results.begin(), results.end(), DtaResult::compareSize);
    // Descending order is the ascending sort turned round, so the comparison functions need no
    // second version.
    if (optOminusN || optOminusD || optOminusE || optOminusS) std::reverse(results.begin(), results.end());

    uint32_t byte_count = 0, file_count = 0, dir_count = 0;
    unsigned w_count = 0, p_count = 0;
    for (size_t i = 0; i < results.size(); i++) {
        const DtaResult& r = results[i];
        const bool isdir = r.attr & DOS_ATTR_DIRECTORY;
        if (optB) {
            if (std::strcmp(r.name, ".") && std::strcmp(r.name, "..")) WriteOut("%s\n", r.name);
        } else {
            char name[DOS_NAMELENGTH_ASCII];
            // The name is split at its dot in place, hence a copy; the entry itself stays whole
            // for the wide and bare forms.
            std::snprintf(name, sizeof(name), "%s", r.name);
            const char* ext = "";
            char* dot = std::strrchr(name, '.');
            if (dot && name[0] != '.') {
                *dot = 0;
                ext = dot + 1;
            }
            // Unpacks the DOS date: 0x1C69 gives day 9, month 3 and year 14 + 1980 = 1994. The
            // time works likewise: 0x6DA0 is 13:45, and the low five bits with the seconds are not
            // shown.
            const unsigned day = r.date & 0x1F, month = (r.date >> 5) & 0x0F, year = (r.date >> 9) + 1980;
            const unsigned hour = (r.time >> 11) & 0x1F, minute = (r.time >> 5) & 0x3F;
            if (isdir) {
                dir_count++;
                if (optW) {
                    WriteOut("[%s]", r.name);
                    const size_t namelen = std::strlen(r.name);
                    // Brackets plus 14 characters make the same 16 columns that a file name gets:
                    // [GAME] takes 6 and is followed by 10 spaces.
                    if (namelen <= 14)
                        for (size_t n = namelen; n < 14; n++) WriteOut(" ");
                } else {
                    WriteOut("%-8s %-3s   %-16s %02u-%02u-%04u %2u:%02u\n", name, ext, "<DIR>", day, month, year,
                             hour, minute);
                }
            } else {
                file_count++;
                byte_count += r.size;
                if (optW) {
                    WriteOut("%-16s", r.name);
                } else {
                    WriteOut("%-8s %-3s   %16s %02u-%02u-%04u %2u:%02u\n", name, ext, FormatNumber(r.size).c_str(),
                             day, month, year, hour, minute);
                }
            }
            if (optW) w_count++;
        }
        // A page is 22 entries, or 110 in the wide form, which is 22 rows of five.
        if (optP && (++p_count % (optW ? 110u : 22u)) == 0) CMD_PAUSE(const_cast<char*>(""));
    }
    // Five columns of 16 make a row of 80 characters. A newline is added just for a last row that
    // is not full.
    if (optW && w_count % 5) WriteOut("\n");
    if (!optB) {
        WriteOut(MSG_Get("SHELL_CMD_DIR_BYTES_USED"), file_count, FormatNumber(byte_count).c_str());
        const uint8_t drive = dta.GetSearchDrive();
        // This figure of 100 MB is shown when the drive that was searched has no drive object to
        // ask.
        uint32_t free_space = 1024u * 1024u * 100u;
        if (drive < DOS_DRIVES && Drives[drive]) {
            uint16_t bytes_sector = 0, total_clusters = 0, free_clusters = 0;
            uint8_t sectors_cluster = 0;
            Drives[drive]->AllocationInfo(&bytes_sector, &sectors_cluster, &total_clusters, &free_clusters);
            // The cast makes the product unsigned 32 bit. For example 512 * 32 * 16000 gives
            // 262,144,000 bytes.
            free_space = static_cast<uint32_t>(bytes_sector) * sectors_cluster * free_clusters;
        }
        WriteOut(MSG_Get("SHELL_CMD_DIR_BYTES_FREE"), dir_count, FormatNumber(free_space).c_str());
    }
}

// Holds one block between a read and its write. The size must fit the 16-bit byte counts of the
// DOS read and write calls; 32768 does.
static uint8_t copy_buffer[32768];

// Parses the names, settles the target, then handles the sources in order. The flag carried over
// in oldsource decides whether a source creates the target or is appended to it.
void DOS_Shell::CMD_COPY(char* args) {
    if (HelpRequested(args, "COPY", "SHELL_CMD_COPY_HELP")) return;
    args = ltrim(args);
    DtaKeeper keep;
    // These switches may follow several names on one line, so the scan repeats until none is left.
    while (ScanCMDBool(args, "B")) {
    }
    while (ScanCMDBool(args, "T")) {
    }
    while (ScanCMDBool(args, "A")) {
    }
    ScanCMDBool(args, "Y");
    ScanCMDBool(args, "-Y");
    ScanCMDBool(args, "V");
    char* rem = ScanCMDRemain(args);
    if (rem) {
        WriteOut(MSG_Get("SHELL_ILLEGAL_SWITCH"), rem);
        return;
    }

    std::vector<CopySource> sources;
    while (*args) {
        char* source_p = StripWord(args);
        if (!source_p || !*source_p) break;
        std::string word = source_p;
        size_t pos = 0;
        // A word that starts with a plus, as in "A +B", joins the source of the word before it.
        if (word[0] == '+') {
            if (!sources.empty()) sources.back().concat = true;
            pos = 1;
        }
        // Splits at the plus signs: "A+B C" yields A with concat set, then B and C without it.
        while (pos < word.size()) {
            const size_t plus = word.find('+', pos);
            std::string piece = word.substr(pos, plus == std::string::npos ? std::string::npos : plus - pos);
            if (piece.size() > 511) piece.resize(511);
            const bool concat = plus != std::string::npos;
            pos = concat ? plus + 1 : word.size();
            if (piece.empty()) {
                if (concat && !sources.empty()) sources.back().concat = true;
                continue;
            }
            // It is not known yet which name is the target, so a directory target gets the
            // wildcard as well. The "*.*" is cut off again further down, which leaves the trailing
            // backslash that marks a directory.
            if (piece.back() != ':' && piece.find_first_of("*?") == std::string::npos) {
                if (DOS_FindFirst(piece.c_str(), 0xFFFF & ~DOS_ATTR_VOLUME)) {
                    DOS_DTA dta(DOS_CurrentDTA());
                    char name[DOS_NAMELENGTH_ASCII];
                    uint32_t size;
                    uint16_t date, time;
                    uint8_t attr;
                    dta.GetResult(name, size, date, time, attr);
                    if (attr & DOS_ATTR_DIRECTORY) piece += "\\*.*";
                }
            }
            sources.push_back({piece, concat});
        }
    }
    if (sources.empty() || sources[0].filename.empty()) {
        WriteOut("%s", MSG_Get("SHELL_MISSING_PARAMETER"));
        return;
    }
    CopySource target;
    // The last name is the target unless a plus joins it to the one before. "A+B C" has target C,
    // while "A+B" has none.
    if (sources.size() > 1 && !sources[sources.size() - 2].concat) {
        target = sources.back();
        sources.pop_back();
    } else {
        // The concat flag on this default marks that no target was named; the loop below tests for
        // it.
        target = {".", true};
    }

    CopySource oldsource = {"", false};
    uint32_t count = 0;
    for (size_t si = 0; si < sources.size(); si++) {
        CopySource source = sources[si];
        // Without a named target, the first file of a plus chain is the target itself. For "A+B",
        // A is not copied; it becomes the target, and B is appended to it.
        if (!oldsource.concat && source.concat && target.concat) {
            target = source;
            oldsource = source;
            continue;
        }
        char pathSource[DOS_PATHLENGTH + 4];
        char pathTarget[DOS_PATHLENGTH + 4];
        if (!DOS_Canonicalize(source.filename.c_str(), pathSource)) {
            WriteOut("%s", MSG_Get("SHELL_ILLEGAL_PATH"));
            return;
        }
        char* pos = std::strrchr(pathSource, '\\');
        if (pos) pos[1] = 0;
        if (!DOS_Canonicalize(target.filename.c_str(), pathTarget)) {
            WriteOut("%s", MSG_Get("SHELL_ILLEGAL_PATH"));
            return;
        }
        char* temp = std::strstr(pathTarget, "*.*");
        if (temp) *temp = 0;
        size_t tlen = std::strlen(pathTarget);
        // An existing directory named without a backslash gets one here, because the trailing
        // backslash is what tells a directory from a file below.
        if (tlen && pathTarget[tlen - 1] != '\\') {
            if (DOS_FindFirst(pathTarget, 0xFFFF & ~DOS_ATTR_VOLUME)) {
                DOS_DTA dta(DOS_CurrentDTA());
                char name[DOS_NAMELENGTH_ASCII];
                uint32_t size;
                uint16_t date, time;
                uint8_t attr;
                dta.GetResult(name, size, date, time, attr);
                if ((attr & DOS_ATTR_DIRECTORY) && tlen + 1 < sizeof(pathTarget)) std::strcat(pathTarget, "\\");
            }
        }
        tlen = std::strlen(pathTarget);
        const bool target_is_dir = tlen && pathTarget[tlen - 1] == '\\';

        // This search must come after the probe of the target, since both write their results to
        // the same temporary DTA.
        if (!DOS_FindFirst(source.filename.c_str(), 0xFFFF & ~DOS_ATTR_VOLUME)) {
            WriteOut(MSG_Get("SHELL_CMD_FILE_NOT_FOUND"), source.filename.c_str());
            return;
        }
        // The search runs in the temporary DTA; the names are gathered before files open.
        DOS_DTA dta(DOS_CurrentDTA());
        std::vector<DtaResult> entries;
        do {
            DtaResult r{};
            dta.GetResult(r.name, r.size, r.date, r.time, r.attr);
            entries.push_back(r);
            // A device name stands for one entry, so the search is not continued.
            if (r.attr & DOS_ATTR_DEVICE) break;
        } while (DOS_FindNext());

        bool second_file_of_current_source = false;
        for (const DtaResult& r : entries) {
            if (r.attr & DOS_ATTR_DIRECTORY) continue;
            char nameSource[DOS_PATHLENGTH + DOS_NAMELENGTH_ASCII + 4];
            std::snprintf(nameSource, sizeof(nameSource), "%s%s", pathSource, r.name);
            char nameTarget[DOS_PATHLENGTH + DOS_NAMELENGTH_ASCII + 4];
            // A directory target keeps the source names. Otherwise the target path is already the
            // full file name.
            std::snprintf(nameTarget, sizeof(nameTarget), "%s%s", pathTarget, target_is_dir ? r.name : "");

            // Creating the target afresh over its own source would lose the file, also when
            // another drive letter leads to the same host file.
            char canonSource[DOS_PATHLENGTH + 4];
            if (DOS_SameHostFile(nameSource, nameTarget) && DOS_Canonicalize(nameSource, canonSource)) {
                WriteOut(MSG_Get("SHELL_CMD_COPY_SAME_FILE"), canonSource);
                continue;
            }
            uint16_t sourceHandle = 0, targetHandle = 0;
            if (!DOS_OpenFile(nameSource, 0, &sourceHandle)) {
                WriteOut(MSG_Get("SHELL_CMD_COPY_FAILURE"), source.filename.c_str());
                continue;
            }
            // With several matches and one target file, the first match creates it and the later
            // ones are appended, as in COPY *.TXT ALL.TXT.
            if (!target_is_dir && second_file_of_current_source) oldsource.concat = true;
            bool opened;
            if (oldsource.concat) {
                opened = DOS_OpenFile(nameTarget, OPEN_READWRITE, &targetHandle);
                if (opened) {
                    uint32_t dummy = 0;
                    DOS_SeekFile(targetHandle, &dummy, DOS_SEEK_END);
                }
            } else {
                opened = DOS_CreateFile(nameTarget, 0, &targetHandle);
            }
            if (!opened) {
                DOS_CloseFile(sourceHandle);
                WriteOut(MSG_Get("SHELL_CMD_COPY_FAILURE"), target.filename.c_str());
                continue;
            }
            uint16_t toread = sizeof(copy_buffer);
            bool ok = true;
            // DOS_ReadFile puts the number of bytes read into toread, and a short block ends the
            // loop. A file of 70000 bytes goes as 32768, 32768 and 4464; one of exactly 32768
            // needs a second, empty read.
            do {
                toread = sizeof(copy_buffer);
                if (!DOS_ReadFile(sourceHandle, copy_buffer, &toread)) {
                    ok = false;
                    break;
                }
                // A separate count keeps toread intact, so a partial write, as on a full disk,
                // shows up as a difference.
                uint16_t towrite = toread;
                if (!DOS_WriteFile(targetHandle, copy_buffer, &towrite) || towrite != toread) {
                    ok = false;
                    break;
                }
            } while (toread == sizeof(copy_buffer));
            DOS_CloseFile(sourceHandle);
            DOS_CloseFile(targetHandle);
            if (!ok) {
                // Only files that arrived whole count as copied.
                WriteOut(MSG_Get("SHELL_CMD_COPY_FAILURE"), target.filename.c_str());
                continue;
            }
            WriteOut(" %s\n", r.name);
            // Counts results, not inputs: a source followed by a plus and a further match going
            // into the same file add nothing. "A+B C" reports one file.
            if (!source.concat && !(!target_is_dir && second_file_of_current_source)) count++;
            second_file_of_current_source = true;
        }
        // Hands the plus mark on to the next source and drops a mark set for several matches of
        // this one.
        oldsource = source;
    }
    WriteOut(MSG_Get("SHELL_CMD_COPY_SUCCESS"), count);
}
