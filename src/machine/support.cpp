// Shared helpers: opening named files with a size bound, the text helpers (case, trimming,
// words and numbers of a command) and the command line of a program with its switches.
#include "machine/support.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/cross.h"

// The blank set of the string-object trim: no vertical tab.
static const char kTrimBlanks[] = " \r\t\f\n";

// White space of the C locale; the host's locale must not change what a blank is.
static bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// Plain ASCII arithmetic, so bytes outside a to z, code-page letters included, pass through
// whatever the host's locale is.
static char to_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
static char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ---------------------------------------------------------------------------------------------
// Named files

// errno is EINVAL after a refusal, so that callers tell it from a file that is not there.
static bool refused_by_stat(const struct stat& st, uint64_t max_bytes, std::string& why) {
    // Set ahead of the tests, so a file that passes also leaves EINVAL in errno; errno means
    // something only after a failure.
    errno = EINVAL;
    if (S_ISDIR(st.st_mode)) {
        why = "it is a folder";
    } else if (!S_ISREG(st.st_mode)) {
        why = "it is not a regular file";
    } else if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > max_bytes) {
        why = "it is larger than " + std::to_string(max_bytes) + " bytes";
    } else {
        return false;
    }
    return true;
}

// Two routes: a frontend path is judged by name and then opened, a host path is opened first and
// judged through its descriptor, so the file checked is the file read. Neither route creates or
// truncates a file. The caller owns the returned FILE and closes it.
FILE* OpenNamedFile(const char* path, const char* mode, uint64_t max_bytes, std::string& why) {
    why.clear();
    if (!path || !*path || !mode) {
        why = "no file is named";
        return nullptr;
    }
    // Only the plus sign counts; even a mode of "w" opens for reading.
    const bool update = strchr(mode, '+') != nullptr;
    struct stat st;
    if (host_is_vfs_path(path)) {
        // The frontend's files are files or folders, never FIFOs.
        if (host_stat(path, &st) != 0) {
            why = "it is not there";
            return nullptr;
        }
        if (refused_by_stat(st, max_bytes, why)) return nullptr;
        FILE* file = fopen_wrap(path, update ? "rb+" : "rb");
        if (!file) why = "it cannot be opened";
        return file;
    }
    // Without O_NONBLOCK the open of a FIFO waits for a writer; the check comes after it, on the
    // file actually opened.
    const int fd = open(path, (update ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file gets the same fixed words on both routes; other errors use the system's
        // text.
        why = errno == ENOENT ? "it is not there" : strerror(errno);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    // The order matters: st is filled before it is judged, and O_NONBLOCK is cleared last, once
    // the file is known to be regular, so that later reads behave normally.
    if (fstat(fd, &st) != 0 || refused_by_stat(st, max_bytes, why) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        // A refusal has already filled why; it is still empty only when a system call failed.
        if (why.empty()) why = strerror(errno);
        // close may overwrite errno, which the caller reads to tell a refusal from a missing file.
        const int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    // On success the FILE takes over the descriptor and fclose closes it; on failure it is still
    // ours to close.
    FILE* file = fdopen(fd, update ? "r+" : "r");
    if (!file) {
        why = strerror(errno);
        close(fd);
    }
    return file;
}

// ---------------------------------------------------------------------------------------------
// Text helpers

void upcase(std::string& str) {
    for (char& c : str) c = to_upper(c);
}

void lowcase(std::string& str) {
    for (char& c : str) c = to_lower(c);
}

char* upcase(char* str) {
    for (char* p = str; *p; p++) *p = to_upper(*p);
    return str;
}

char* lowcase(char* str) {
    for (char* p = str; *p; p++) *p = to_lower(*p);
    return str;
}

// Each end is cut only when a non-blank character exists, which is why an all-blank string is left
// whole: both searches give npos.
void trim(std::string& str) {
    std::string::size_type loc = str.find_first_not_of(kTrimBlanks);
    if (loc != std::string::npos) str.erase(0, loc);
    loc = str.find_last_not_of(kTrimBlanks);
    if (loc != std::string::npos) str.erase(loc + 1);
}

char* ltrim(char* str) {
    while (*str && is_space(*str)) str++;
    return str;
}

// Cuts in place by writing a new terminator, so the buffer must be writable. An all-blank string
// becomes empty, unlike with the std::string trim.
char* rtrim(char* str) {
    size_t len = strlen(str);
    while (len > 0 && is_space(str[len - 1])) len--;
    str[len] = 0;
    return str;
}

// The result may point past the start of str, so a caller that must free the buffer keeps the
// original pointer.
char* trim(char* str) { return ltrim(rtrim(str)); }

void strreplace(char* str, char from, char to) {
    for (; *str; str++) {
        if (*str == from) *str = to;
    }
}

// Looks for a slash followed by check, without case, and cuts it out of cmd. With check "P", "dir
// /p /w" becomes "dir  /w", both blanks kept.
bool ScanCMDBool(char* cmd, char const* check) {
    const size_t c_len = strlen(check);
    char* scan = cmd;
    while ((scan = strchr(scan, '/'))) {
        scan++;
        if (strncasecmp(scan, check, c_len) != 0) continue;
        // The name must end here, so that "P" does not match the start of "/pause". On a mismatch
        // the search goes on from the next slash.
        const char after = scan[c_len];
        if (after == 0 || after == '\t' || after == '/' || after == ' ') {
            // Drop the switch and the blanks it leaves at the end; earlier blanks stay.
            memmove(scan - 1, scan + c_len, strlen(scan + c_len) + 1);
            rtrim(scan - 1);
            return true;
        }
    }
    return false;
}

// Returns the first switch left in cmd, slash included, and null when there is none. It ends the
// text after that switch, so whatever followed in cmd is lost to the caller.
char* ScanCMDRemain(char* cmd) {
    char* found = strchr(cmd, '/');
    if (!found) return nullptr;
    char* scan = found + 1;
    while (*scan && !is_space(*scan)) scan++;
    *scan = 0;
    return found;
}

// Cuts the next word off line in place and moves line past it. With line at "copy a b" it returns
// "copy" and leaves line at "a b". At the end of the text it returns an empty string, not null.
char* StripWord(char*& line) {
    char* scan = ltrim(line);
    if (*scan == '"') {
        // A quoted word may hold blanks and is returned without its quotes. With no closing quote
        // the text is handled as a plain word and keeps its opening quote.
        char* end_quote = strchr(scan + 1, '"');
        if (end_quote) {
            *end_quote = 0;
            line = ltrim(end_quote + 1);
            return scan + 1;
        }
    }
    char* begin = scan;
    for (; *scan; scan++) {
        if (is_space(*scan)) {
            *scan++ = 0;
            break;
        }
    }
    line = scan;
    return begin;
}

// Digits are not checked: each character adds its distance from '0', so callers pass words already
// known to be numeric.
int32_t ConvDecWord(char* word) {
    bool negative = false;
    if (*word == '-') {
        negative = true;
        word++;
    }
    // Unsigned arithmetic: an overlong number wraps instead of overflowing.
    uint32_t ret = 0;
    for (; *word; word++) ret = ret * 10 + static_cast<uint32_t>(static_cast<unsigned char>(*word) - '0');
    // Negating while still unsigned lets "-2147483648" through, whose magnitude does not fit an
    // int32_t.
    if (negative) ret = 0u - ret;
    return static_cast<int32_t>(ret);
}

uint32_t ConvHexWord(char* word) {
    uint32_t ret = 0;
    for (; *word; word++) {
        const char c = to_upper(*word);
        // The shift by one digit happens for every character, so one that is no hex digit counts
        // as a zero: "1G2" gives 0x102. Beyond eight digits only the last eight remain.
        ret *= 16;
        if (c >= '0' && c <= '9') {
            ret += static_cast<uint32_t>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            ret += static_cast<uint32_t>(c - 'A' + 10);
        }
    }
    return ret;
}

double ConvDblWord(char* word) { return 0.0; }

// ---------------------------------------------------------------------------------------------
// Command line

CommandLine::CommandLine(int argc, char const* const argv[]) {
    if (argc > 0 && argv) {
        if (argv[0]) file_name = argv[0];
        // A null argument becomes an empty one, which keeps the positions of those after it.
        for (int i = 1; i < argc; i++) cmds.push_back(argv[i] ? argv[i] : "");
    }
}

// A small state machine over the characters, with inword and inquote never both set. For example,
// run "a b" x"y gives run, a b and x"y, since a quote inside a word is an ordinary character.
CommandLine::CommandLine(char const* name, char const* cmdline) {
    if (name) file_name = name;
    if (!cmdline) return;
    bool inword = false;
    bool inquote = false;
    std::string str;
    for (const char* c_cmdline = cmdline; *c_cmdline; c_cmdline++) {
        const char c = *c_cmdline;
        if (inquote) {
            if (c != '"') {
                str += c;
            } else {
                inquote = false;
                // The closing quote ends the argument at once, without a blank after it, and ""
                // yields an empty argument.
                cmds.push_back(str);
                str.clear();
            }
        } else if (inword) {
            if (c != ' ') {
                str += c;
            } else {
                inword = false;
                cmds.push_back(str);
                str.clear();
            }
        } else if (c == '"') {
            inquote = true;
        } else if (c != ' ') {
            str += c;
            inword = true;
        }
    }
    // The last word has no blank after it, and an unclosed quote runs to the end of the line.
    if (inword || inquote) cmds.push_back(str);
}

// Finds the first match only. With neednext, a match in last place fails, so callers may use the
// element after it without checking.
bool CommandLine::FindEntry(char const* name, cmd_it& it, bool neednext) {
    for (it = cmds.begin(); it != cmds.end(); ++it) {
        if (strcasecmp(it->c_str(), name) == 0) {
            if (neednext && std::next(it) == cmds.end()) return false;
            return true;
        }
    }
    return false;
}

bool CommandLine::FindExist(char const* name, bool remove) {
    cmd_it it;
    if (!name || !FindEntry(name, it, false)) return false;
    if (remove) cmds.erase(it);
    return true;
}

bool CommandLine::FindHex(char const* name, uint32_t& value, bool remove) {
    cmd_it it, it_next;
    if (!name || !FindEntry(name, it, true)) return false;
    it_next = std::next(it);
    unsigned int parsed;
    // When the next argument is not hexadecimal, value keeps what the caller put there, yet the
    // option still counts as found.
    if (sscanf(it_next->c_str(), "%X", &parsed) == 1) value = parsed;
    // The end of an erase range is exclusive; stepping past the value removes both the name and
    // its value.
    if (remove) cmds.erase(it, ++it_next);
    return true;
}

bool CommandLine::FindInt(char const* name, int32_t& value, bool remove) {
    cmd_it it, it_next;
    if (!name || !FindEntry(name, it, true)) return false;
    it_next = std::next(it);
    // As atoi, but a number beyond 32 bits stops at the nearest limit.
    const long long parsed = strtoll(it_next->c_str(), nullptr, 10);
    value = parsed > INT32_MAX ? INT32_MAX : parsed < INT32_MIN ? INT32_MIN : static_cast<int32_t>(parsed);
    if (remove) cmds.erase(it, ++it_next);
    return true;
}

bool CommandLine::FindString(char const* name, std::string& value, bool remove) {
    cmd_it it, it_next;
    if (!name || !FindEntry(name, it, true)) return false;
    it_next = std::next(it);
    value = *it_next;
    if (remove) cmds.erase(it, ++it_next);
    return true;
}

bool CommandLine::FindCommand(unsigned int which, std::string& value) const {
    if (which < 1 || which > cmds.size()) return false;
    auto it = cmds.begin();
    std::advance(it, which - 1);
    value = *it;
    return true;
}

// Gives what follows the prefix within the same argument: with begin "-d:", "-d:5" yields "5". An
// argument equal to the prefix yields an empty value and true.
bool CommandLine::FindStringBegin(char const* begin, std::string& value, bool remove) {
    if (!begin) return false;
    const size_t len = strlen(begin);
    for (cmd_it it = cmds.begin(); it != cmds.end(); ++it) {
        if (strncmp(begin, it->c_str(), len) == 0) {
            value = it->substr(len);
            if (remove) cmds.erase(it);
            return true;
        }
    }
    return false;
}

// Each argument after name is preceded by a blank, so a non-empty result starts with one. True
// with an empty value means that name came last.
bool CommandLine::FindStringRemain(char const* name, std::string& value) const {
    value.clear();
    if (!name) return false;
    auto it = cmds.begin();
    for (; it != cmds.end(); ++it) {
        if (strcasecmp(it->c_str(), name) == 0) break;
    }
    if (it == cmds.end()) return false;
    for (++it; it != cmds.end(); ++it) {
        value += " ";
        value += *it;
    }
    return true;
}

// Restores the quotes the line constructor removed, so that an argument with blanks stays whole
// when the text is split again.
static void append_quoted(std::string& value, std::string const& arg) {
    if (arg.find(' ') != std::string::npos) {
        value += '"';
        value += arg;
        value += '"';
    } else {
        value += arg;
    }
}

// An exact match anywhere wins over an earlier prefix match. With name "/c", the arguments /cdir
// and "a b" give dir "a b"; a separate /c before dir gives " dir", with a leading blank.
bool CommandLine::FindStringRemainBegin(char const* name, std::string& value) const {
    value.clear();
    if (!name) return false;
    auto it = cmds.begin();
    for (; it != cmds.end(); ++it) {
        if (strcasecmp(it->c_str(), name) == 0) break;
    }
    if (it == cmds.end()) {
        const size_t len = strlen(name);
        for (it = cmds.begin(); it != cmds.end(); ++it) {
            if (strncasecmp(it->c_str(), name, len) == 0) break;
        }
        if (it == cmds.end()) return false;
        append_quoted(value, it->substr(len));
    }
    for (++it; it != cmds.end(); ++it) {
        value += " ";
        append_quoted(value, *it);
    }
    return true;
}

bool CommandLine::GetStringRemain(std::string& value) const {
    if (cmds.empty()) return false;
    auto it = cmds.begin();
    value = *it++;
    for (; it != cmds.end(); ++it) {
        value += " ";
        value += *it;
    }
    return true;
}

// Takes one switch with its arguments off the front per call, so callers repeat it until it
// returns 1. With params a, b and the arguments b x a y, the calls return 3 with x, then 2 with y,
// then 1.
int CommandLine::GetParameterFromList(const char* const params[], std::vector<std::string>& output) {
    enum { P_START, P_FIRSTNOMATCH, P_FIRSTMATCH } parsestate = P_START;
    output.clear();
    int retval = 1;
    cmd_it it = cmds.begin();
    while (it != cmds.end()) {
        bool found = false;
        for (int i = 0; params && params[i] && *params[i]; i++) {
            if (strcasecmp(it->c_str(), params[i]) == 0) {
                found = true;
                // A second switch ends this group. Returning before the erase leaves it in the
                // list to start the next call.
                if (parsestate != P_START) return retval;
                retval = i + 2;
                parsestate = P_FIRSTMATCH;
                break;
            }
        }
        if (!found) {
            if (parsestate == P_START) {
                retval = 0;
                parsestate = P_FIRSTNOMATCH;
            }
            output.push_back(*it);
        }
        it = cmds.erase(it);
    }
    return retval;
}

void CommandLine::FillVector(std::vector<std::string>& vector) const {
    for (std::string const& cmd : cmds) vector.push_back(cmd);
}

// Moves the arguments down as a batch file's SHIFT does: the first becomes the file name. Once
// they run out, the name becomes empty.
void CommandLine::Shift(unsigned int amount) {
    while (amount--) {
        if (cmds.empty()) {
            file_name.clear();
        } else {
            file_name = cmds.front();
            cmds.pop_front();
        }
    }
}

uint16_t CommandLine::Get_arglength() const {
    if (cmds.empty()) return 0;
    size_t total = 0;
    // One extra per argument for its separator: "ab" and "c" count as 3 + 2 = 5.
    for (std::string const& cmd : cmds) total += cmd.size() + 1;
    return static_cast<uint16_t>(total);
}
