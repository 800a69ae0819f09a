// AUTOEXEC.BAT: built in memory from the configuration, the start-up switches and the content,
// and served by drive Z:.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "dos/dos.h"
#include "drives/drives.h"
#include "machine/cross.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "shell/shell_internal.h"

std::string autoexec_content_overlay;
bool (*autoexec_overlay_mount)(char drive, const char* path) = nullptr;

// Each line with the object that put it there: two objects may hold the same text.
struct AutoexecEntry {
    std::string text;
    const AutoexecObject* owner;
};
static std::list<AutoexecEntry> autoexec_strings;
// The file's text with its terminating zero; it only grows, so that a reader of drive Z: keeps a
// valid buffer while lines are blanked out.
static std::vector<char> autoexec_data(1, 0);

const char* AUTOEXEC_Text() { return autoexec_data.data(); }

static void RegisterAutoexec() {
    VFILE_Remove("AUTOEXEC.BAT");
    VFILE_Register("AUTOEXEC.BAT", reinterpret_cast<uint8_t*>(autoexec_data.data()),
                   static_cast<uint32_t>(std::strlen(autoexec_data.data())));
}

static bool IsSetLine(const std::string& line) { return line.size() >= 5 && strncasecmp(line.c_str(), "set ", 4) == 0; }

void AutoexecObject::Install(const std::string& in) {
    if (installed) E_Exit("autoexec: already created %s", buf.c_str());
    installed = true;
    buf = in;
    autoexec_strings.push_back({buf, this});
    CreateAutoexec();
    if (first_shell && IsSetLine(buf)) {
        std::string rest = buf.substr(4);
        const size_t eq = rest.find('=');
        if (eq == std::string::npos) {
            first_shell->SetEnv(rest.c_str(), "");
        } else {
            first_shell->SetEnv(rest.substr(0, eq).c_str(), rest.substr(eq + 1).c_str());
        }
    }
}

void AutoexecObject::InstallBefore(const std::string& in) {
    if (installed) E_Exit("autoexec: already created %s", buf.c_str());
    installed = true;
    buf = in;
    autoexec_strings.push_front({buf, this});
    CreateAutoexec();
}

void AutoexecObject::CreateAutoexec() {
    std::string text;
    for (const AutoexecEntry& line : autoexec_strings) {
        const std::string& entry = line.text;
        std::string copy;
        for (size_t i = 0; i < entry.size(); i++) {
            if (entry[i] == '\n' && (i == 0 || entry[i - 1] != '\r')) copy += '\r';
            copy += entry[i];
        }
        text += copy + "\r\n";
    }
    if (autoexec_data.size() < text.size() + 1) autoexec_data.resize(text.size() + 1);
    std::memcpy(autoexec_data.data(), text.c_str(), text.size() + 1);
    if (first_shell) RegisterAutoexec();
}

// True while AUTOEXEC.BAT runs, also under a batch file it called.
static bool AutoexecRunning() {
    if (!first_shell) return false;
    for (const BatchFile* b = first_shell->bf; b; b = b->prev) {
        if (b->filename.find("AUTOEXEC.BAT") != std::string::npos) return true;
    }
    return false;
}

AutoexecObject::~AutoexecObject() {
    if (!installed) return;
    if (IsSetLine(buf) && buf.find('=') != std::string::npos && first_shell) {
        first_shell->SetEnv(buf.substr(4, buf.find('=') - 4).c_str(), "");
    }
    // A running batch keeps its read position as a byte offset: the line is blanked in place,
    // line ends kept, so nothing it has still to read moves.
    const bool blank = AutoexecRunning();
    for (auto it = autoexec_strings.begin(); it != autoexec_strings.end(); ++it) {
        if (it->owner != this) continue;
        if (blank) {
            for (char& c : it->text) {
                if (c != '\r' && c != '\n') c = ' ';
            }
            it->owner = nullptr;
        } else {
            autoexec_strings.erase(it);
        }
        break;
    }
    CreateAutoexec();
}

void AUTOEXEC_ShellStarted() {
    RegisterAutoexec();
}

// A DOS 8.3 name the shell can run as it stands.
static bool PlainDosName(const std::string& name) {
    const size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return false;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '.') continue;
        if (u <= ' ' || std::strchr("\"*+,/:;<=>?[\\]|&^()@", c)) return false;
    }
    return true;
}

// A host path or name as a batch line must hold it: AUTOEXEC.BAT expands a single % as a variable.
static std::string BatchText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

// The name the autoexec's CALL or program line uses: the DOS short name the drive will show
// for a host name that is no 8.3 name, or the name in quotes when none is found.
static std::string ContentCommandName(const std::string& dir, const std::string& name) {
    std::string upper = name;
    upcase(upper);
    if (PlainDosName(upper)) return BatchText(upper);
    DOS_Drive_Cache cache((dir + "/").c_str());
    char shortname[DOS_NAMELENGTH_ASCII + 4] = {0};
    const std::string full = dir + "/" + name;
    if (cache.GetShortName(full.c_str(), shortname) && PlainDosName(shortname)) return BatchText(shortname);
    if (upper.find('"') != std::string::npos) return std::string();
    return "\"" + BatchText(upper) + "\"";
}

// The BIOS geometry of a hard-disk image given as content: one larger than the largest floppy,
// or one whose first sector holds a partition table rather than a floppy's boot sector. False
// for anything else, which boots as the floppy it is.
static bool HardDiskGeometry(const std::string& path, uint32_t& heads, uint32_t& sectors, uint32_t& cylinders) {
    static const uint64_t kLargestFloppy = 2880 * 1024;
    struct stat st;
    if (host_stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    FILE* f = fopen_wrap(path.c_str(), "rb");
    if (!f) return false;
    uint8_t mbr[512];
    const bool read = fread(mbr, 1, sizeof(mbr), f) == sizeof(mbr);
    fclose(f);
    if (!read) return false;
    const uint64_t total = static_cast<uint64_t>(st.st_size) / 512;
    auto rd32 = [](const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); };
    const bool fatBoot = (mbr[0] == 0xEB || mbr[0] == 0xE9) && mbr[0x0B] == 0x00 && mbr[0x0C] == 0x02;
    bool table = mbr[510] == 0x55 && mbr[511] == 0xAA && !fatBoot;
    const uint8_t* first = nullptr;
    for (int i = 0; i < 4 && table; ++i) {
        const uint8_t* e = mbr + 0x1BE + 16 * i;
        const uint32_t start = rd32(e + 8), count = rd32(e + 12);
        if (e[0] != 0 && e[0] != 0x80) table = false;
        else if (e[4] != 0 && count != 0) {
            if (start == 0 || static_cast<uint64_t>(start) + count > total) table = false;
            else if (!first) first = e;
        }
    }
    table = table && first;
    if (!table && static_cast<uint64_t>(st.st_size) <= kLargestFloppy) return false;
    // The first partition's end gives the geometry it was made with; else the usual 16 x 63.
    heads = table && first[5] ? first[5] + 1u : 16;
    sectors = table && (first[6] & 0x3F) ? first[6] & 0x3Fu : 63;
    const uint64_t cyl = total / (heads * sectors);
    if (cyl == 0 || cyl > 0xFFFF) return false;
    cylinders = static_cast<uint32_t>(cyl);
    return true;
}

class AUTOEXEC : public Module_base {
public:
    explicit AUTOEXEC(Section* configuration);

private:
    AutoexecObject autoexec[17];
    AutoexecObject autoexec_echo;
};

static const char kConfigLine[] = "z:\\config.com -securemode";

AUTOEXEC::AUTOEXEC(Section* configuration) : Module_base(configuration) {
    Section_line* section = static_cast<Section_line*>(configuration);
    CommandLine* command = control->command_line;
    const bool secure = command->FindExist("-securemode", true);
    if (!secure && !command->FindExist("-noautoexec", true)) {
        std::string extra = section->lines;
        const size_t first_end = extra.find_first_of("\r\n");
        std::string first = extra.substr(0, first_end);
        trim(first);
        if (strcasecmp(first.c_str(), "echo off") == 0 || strcasecmp(first.c_str(), "@echo off") == 0) {
            size_t cut = first_end == std::string::npos ? extra.size() : first_end;
            if (cut < extra.size() && extra[cut] == '\r') cut++;
            if (cut < extra.size() && extra[cut] == '\n') cut++;
            extra.erase(0, cut);
            autoexec_echo.InstallBefore("@echo off");
        }
        if (!extra.empty()) autoexec[0].Install(extra);
    }

    std::string line;
    unsigned index = 1;
    while (command->FindString("-c", line, true)) {
        if (index <= 11) autoexec[index++].Install(line);
    }
    const bool addexit = command->FindExist("-exit", true);

    bool taken = false;
    for (unsigned i = 1; i <= command->GetCount() && !taken; i++) {
        std::string arg;
        if (!command->FindCommand(i, arg)) break;
        if (arg.size() > 512) continue;
        struct stat test;
        if (host_stat(arg.c_str(), &test)) {
            char cwd[513];
            if (!getcwd(cwd, sizeof(cwd) - 1)) continue;
            std::string candidate = std::string(cwd) + "/" + arg;
            if (candidate.size() > 512 || host_stat(candidate.c_str(), &test)) continue;
            arg = candidate;
        }
        // A quote could not be passed on inside the MOUNT line's own quotes.
        if (S_ISDIR(test.st_mode)) {
            if (arg.find('"') != std::string::npos) continue;
            autoexec[12].Install("MOUNT C \"" + BatchText(arg) + "\"");
            autoexec[13].Install("C:");
            if (secure) autoexec[14].Install(kConfigLine);
            taken = true;
            break;
        }
        size_t slash = arg.rfind('/');
        if (slash == std::string::npos) {
            char cwd[513];
            if (!getcwd(cwd, sizeof(cwd) - 1)) continue;
            arg = std::string(cwd) + "/" + arg;
            if (host_stat(arg.c_str(), &test)) continue;
            slash = arg.rfind('/');
        }
        const std::string dir = slash == 0 ? std::string("/") : arg.substr(0, slash);
        const std::string name = arg.substr(slash + 1);
        if (host_access(dir.c_str()) != 0) continue;
        if (dir.find('"') != std::string::npos || name.empty()) continue;
        std::string upper = name;
        upcase(upper);
        if (upper.find(".BAT") != std::string::npos) {
            const std::string run = ContentCommandName(dir, name);
            if (run.empty()) continue;
            autoexec[12].Install("MOUNT C \"" + BatchText(dir) + "\"");
            autoexec[13].Install("C:");
            if (secure) autoexec[14].Install(kConfigLine);
            autoexec[15].Install("CALL " + run);
            if (addexit) autoexec[16].Install("exit");
        } else if (upper.find(".IMG") != std::string::npos || upper.find(".IMA") != std::string::npos) {
            if (name.find('"') != std::string::npos) continue;
            autoexec[12].Install("MOUNT C \"" + BatchText(dir) + "\"");
            autoexec[13].Install("C:");
            uint32_t heads = 0, sectors = 0, cylinders = 0;
            if (HardDiskGeometry(arg, heads, sectors, cylinders)) {
                // The first hard disk, booted from its own first sector.
                autoexec[14].Install("IMGMOUNT 2 \"" + BatchText(name) + "\" -t hdd -fs none -size 512," +
                                     std::to_string(sectors) + "," + std::to_string(heads) + "," +
                                     std::to_string(cylinders));
                autoexec[15].Install("BOOT -l C");
            } else {
                autoexec[15].Install("BOOT \"" + BatchText(name) + "\"");
            }
        } else if (upper.find(".ISO") != std::string::npos || upper.find(".CUE") != std::string::npos) {
            if (name.find('"') != std::string::npos) continue;
            autoexec[12].Install("MOUNT C \"" + BatchText(dir) + "\"");
            autoexec[13].Install("C:");
            autoexec[14].Install("IMGMOUNT D \"" + BatchText(name) + "\" -t iso");
            if (secure) autoexec[15].Install(kConfigLine);
        } else {
            const std::string run = ContentCommandName(dir, name);
            if (run.empty()) continue;
            autoexec[12].Install("MOUNT C \"" + BatchText(dir) + "\"");
            autoexec[13].Install("C:");
            if (secure) autoexec[14].Install(kConfigLine);
            autoexec[15].Install(run);
            if (addexit) autoexec[16].Install("exit");
        }
        taken = true;
    }
    if (!taken && secure) autoexec[12].Install(kConfigLine);
    RegisterAutoexec();
}

// Lives to the end of the process (no destroy function), or until a machine is built again.
static std::unique_ptr<AUTOEXEC> test;

void AUTOEXEC_Forget() {
    autoexec_strings.clear();
    autoexec_data.assign(1, 0);
}

void AUTOEXEC_Init(Section* sec) {
    // The shell of an abandoned machine is gone. The lines of the devices built before this
    // section (SET BLASTER, SET ULTRASND and the like) stay; a machine built again starts from
    // none (AUTOEXEC_Forget).
    first_shell = nullptr;
    test.reset();
    test.reset(new AUTOEXEC(sec));
}
