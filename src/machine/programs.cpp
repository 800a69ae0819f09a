// The program framework: the .COM images on drive Z:, the callback that runs their host code,
// the Program base class, and the CONFIG program.
#include "machine/programs.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cpu/callback.h"
#include "cpu/regs.h"
#include "dos/dos.h"
#include "drives/drives.h"
#include "hardware/memory.h"
#include "machine/cross.h"
#include "machine/hotkeys.h"
#include "machine/karvel.h"
#include "machine/messages.h"
#include "machine/setup.h"
#include "shell/shell.h"

// Host-side programs appear on drive Z: as tiny .COM images that carry a callback number and a
// one-byte index. When DOS runs such an image, its callback enters PROGRAMS_Handler, which reads
// the index back from guest memory, lets the matching factory build a Program, runs it and deletes
// it. Program gives these objects their command line, output and environment access, all through
// the current PSP. CONFIG is one such program and works on the global control object.
// PROGRAMS_Init has to run before other programs are registered, because it empties the lists and
// allocates the callback number.
std::string full_arguments;

// The position in this list is the index byte stored in the image, so entries are not removed
// singly: that would shift the programs behind them.
static std::vector<PROGRAMS_Main*> internal_progs;
// The images drive Z: serves and the names they go by; withdrawn together with the machine.
static std::vector<std::unique_ptr<uint8_t[]>> program_images;
static std::vector<std::string> program_names;
static Section* programs_owner = nullptr;  // the section of the machine that made them
// Copied into each image as it is made, so PROGRAMS_Init sets it before the first
// PROGRAMS_MakeFile.
static uint32_t call_program = 0;
// Kept between calls, so that a CR ending one piece of output and an LF starting the next still
// count as a pair.
static char last_written_character = 0;

// mov sp,0400h; mov bx,0040h; mov ah,4Ah; int 21h; callback; mov ax,4C00h; int 21h; index
static const uint8_t exe_block[] = {0xBC, 0x00, 0x04, 0xBB, 0x40, 0x00, 0xB4, 0x4A, 0xCD, 0x21,
                                    0xFE, 0x38, 0x00, 0x00, 0xB8, 0x00, 0x4C, 0xCD, 0x21};
// Offset of the two zero bytes after FE 38 in exe_block: the instructions before them take 3 + 3 +
// 2 + 2 bytes and the callback opcode 2 more, which makes 12.
static constexpr uint32_t kCallbackPos = 12;
static constexpr uint8_t kBadImageExitCode = 1;

// Builds a 20-byte image: the 19 bytes of exe_block with the callback number patched in, then the
// index. The image stays owned by program_images, while drive Z: is given a plain pointer to it. A
// factory is called anew for each run of its program.
void PROGRAMS_MakeFile(const char* name, PROGRAMS_Main* main) {
    // The index has to fit in one byte, so 256 programs, 0 to 255, are the limit.
    if (internal_progs.size() >= 256)
        E_Exit("PROGRAMS_MakeFile program size too large (%d)", static_cast<int>(internal_progs.size()));
    const uint8_t index = static_cast<uint8_t>(internal_progs.size());
    internal_progs.push_back(main);
    // The vector may move its unique_ptrs when it grows, but the arrays they own stay where they
    // are, so pointers registered earlier remain valid.
    program_images.emplace_back(new uint8_t[32]);
    uint8_t* comdata = program_images.back().get();
    std::memcpy(comdata, exe_block, sizeof(exe_block));
    // Low byte first, as the processor reads it: callback 0123h is stored as 23 01.
    comdata[kCallbackPos] = static_cast<uint8_t>(call_program & 0xFF);
    comdata[kCallbackPos + 1] = static_cast<uint8_t>((call_program >> 8) & 0xFF);
    comdata[sizeof(exe_block)] = index;
    VFILE_Register(name, comdata, sizeof(exe_block) + 1);
    program_names.emplace_back(name);
}

// Drive Z: must not keep serving images that are freed: a rebuilt machine would list them twice
// and read the old ones from freed memory.
static void PROGRAMS_Withdraw() {
    // The files go first, while both the names and the image bytes still exist; only then are the
    // lists emptied.
    for (const std::string& name : program_names) VFILE_Remove(name.c_str());
    program_names.clear();
    program_images.clear();
    internal_progs.clear();
}

static void PROGRAMS_ShutDown(Section* sec) {
    // A rebuilt machine may already have run PROGRAMS_Init and taken ownership by the time the old
    // section is destroyed. Without this test the old section would remove the new machine's
    // files.
    if (sec != programs_owner) return;  // a later machine's programs stay
    PROGRAMS_Withdraw();
    programs_owner = nullptr;
}

// Runs when the callback instruction in an image is reached. It relies on the current PSP being
// that of the program just started, since both the index and the command line are found through
// it.
static uint32_t PROGRAMS_Handler() {
    const uint16_t pspseg = DOS_CurrentPSP();
    // A .COM image is loaded at offset 256 of its PSP segment, so the index that follows the 19
    // code bytes lies at offset 275.
    const uint8_t index = mem_readb(PhysMake(pspseg, 256 + sizeof(exe_block)));
    if (index >= internal_progs.size()) {
        // A damaged or forged image: said, and the program ends with an error through its
        // PSP's INT 21h entry instead of the machine stopping.
        static const char kMessage[] = "something is messing with the memory\r\n";
        for (const char* c = kMessage; *c; c++) {
            // DOS_WriteFile takes the count by pointer and may change it, so it is set again for
            // every character.
            uint16_t one = 1;
            DOS_WriteFile(1, reinterpret_cast<const uint8_t*>(c), &one);
        }
        // Function 4Ch, terminate, in AH and exit code 1 in AL. Execution then goes on at the
        // PSP's entry point instead of returning to the image.
        reg_ax = 0x4C00 | kBadImageExitCode;
        SegSet16(cs, pspseg);
        reg_ip = DOS_PSP::kService;
        return 0;
    }
    // Stays null when a factory creates no object; in that case there is nothing to run. Otherwise
    // the object belongs to this function.
    Program* new_program = nullptr;
    internal_progs[index](&new_program);
    if (new_program) {
        new_program->Run();
        delete new_program;
    }
    return 0;
}

// ---- Program ----

Program::Program() {
    psp = new DOS_PSP(DOS_CurrentPSP());
    const uint16_t envseg = psp->GetEnvironment();
    // The program's path follows the environment's final empty string and a word.
    PhysPt envscan = PhysMake(envseg, 0);
    // Each round skips one string and its zero byte, until a string starts with zero. Both loops
    // advance the same guard, so an environment without an end stops the scan after about 32768
    // steps.
    for (uint32_t guard = 0; guard < 32768 && mem_readb(envscan); guard++) {
        while (mem_readb(envscan) && guard++ < 32768) envscan++;
        envscan++;
    }
    // One byte for the empty string and two for the word. With "A=1" as the only entry, the scan
    // stops at offset 4 and the path starts at offset 7.
    envscan += 3;
    char filename[257];
    MEM_StrCopy(envscan, filename, 256);
    filename[256] = 0;
    char tail[128];
    MEM_BlockRead(PhysMake(psp->GetSegment(), DOS_PSP::kCmdTail), tail, 128);
    // The cast matters where char is signed: a length byte of 200 would otherwise turn negative.
    const uint8_t length = static_cast<uint8_t>(tail[0]);
    char text[128];
    // The first of the 128 bytes is the length, and text needs room for its final zero, so at most
    // 126 characters are taken. A length byte of 200 gives 126, one of 5 gives 5.
    const unsigned count = length < 127 ? length : 126;
    std::memcpy(text, tail + 1, count);
    text[count] = 0;
    cmd = new CommandLine(filename, text);
}

// Frees whichever command line is current, the one from the constructor or the replacement from
// ChangeToLongCmd.
Program::~Program() {
    delete cmd;
    delete psp;
}

// The PSP's tail holds at most 126 usable characters. When the parsed arguments are longer than
// 100, the command line is built again from full_arguments, which can hold more.
void Program::ChangeToLongCmd() {
    if (cmd->Get_arglength() > 100) {
        // The new object is made first because it takes the file name from the old one.
        CommandLine* replacement = new CommandLine(cmd->GetFileName(), full_arguments.c_str());
        delete cmd;
        cmd = replacement;
    }
    // Cleared even when it was not used, so that one program's arguments cannot reach the next.
    full_arguments.clear();
}

// Writes to standard output, DOS handle 1, one character at a time, and puts a CR before each LF
// that does not follow one. "a\nb" goes out as a, CR, LF, b, while "a\r\nb" is unchanged.
void Program::WriteOut_NoParsing(const char* text) {
    // Set only for the duration of the writes and cleared again on the way out.
    dos.program_output = true;
    for (const char* c = text; *c; c++) {
        uint16_t one = 1;
        if (*c == '\n' && last_written_character != '\r') {
            uint8_t cr = '\r';
            DOS_WriteFile(1, &cr, &one);
            // The count went to DOS_WriteFile by pointer for the CR, so it is restored before the
            // character itself is written.
            one = 1;
        }
        last_written_character = *c;
        DOS_WriteFile(1, reinterpret_cast<const uint8_t*>(c), &one);
    }
    dos.program_output = false;
}

// Formats into a fixed buffer, so one call shows at most 2046 characters and the rest is dropped.
// Text that may hold percent signs has to be passed as an argument to "%s", not as the format.
void Program::WriteOut(const char* format, ...) {
    char buf[2048];
    va_list msg;
    va_start(msg, format);
    vsnprintf(buf, 2047, format, msg);
    va_end(msg);
    buf[2047] = 0;
    WriteOut_NoParsing(buf);
}

// Reads one environment entry of at most 1024 bytes; returns the address after it.
static PhysPt ReadEnvEntry(PhysPt at, std::string& entry) {
    char buf[1025];
    MEM_StrCopy(at, buf, 1024);
    buf[1024] = 0;
    entry = buf;
    return at + static_cast<PhysPt>(entry.size()) + 1;
}

// Gives back the whole entry, "NAME=value", not the value alone. The name is compared without
// regard to case, and result is empty whenever the return is false.
bool Program::GetEnvStr(const char* name, std::string& result) {
    result.clear();
    if (!name || !*name) return false;
    const size_t namelen = std::strlen(name);
    PhysPt env_read = PhysMake(psp->GetEnvironment(), 0);
    std::string entry;
    // Bounds the search to 4096 entries in case guest memory holds no empty one.
    for (unsigned guard = 0; guard < 4096; guard++) {
        env_read = ReadEnvEntry(env_read, entry);
        if (entry.empty()) break;
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        // Comparing the position of '=' first keeps a name from matching a longer one: PATH has
        // length 4 and does not match "PATHS=x", where '=' is at 5.
        if (eq == namelen && strncasecmp(entry.c_str(), name, namelen) == 0) {
            result = entry;
            return true;
        }
    }
    return false;
}

// Entries are counted from 0, and entries without '=' count too. On false, which means num is past
// the last entry, result keeps its old content.
bool Program::GetEnvNum(unsigned int num, std::string& result) {
    PhysPt env_read = PhysMake(psp->GetEnvironment(), 0);
    std::string entry;
    for (unsigned i = 0; i < 4096; i++) {
        env_read = ReadEnvEntry(env_read, entry);
        if (entry.empty()) return false;
        if (i == num) {
            result = entry;
            return true;
        }
    }
    return false;
}

// Counts the entries up to the first empty one, so valid numbers for GetEnvNum run from 0 to one
// less than this.
unsigned int Program::GetEnvCount() {
    PhysPt env_read = PhysMake(psp->GetEnvironment(), 0);
    std::string entry;
    unsigned count = 0;
    while (count < 4096) {
        env_read = ReadEnvEntry(env_read, entry);
        if (entry.empty()) break;
        count++;
    }
    return count;
}

// Rewrites the environment in place: every other variable is copied down over the gap the old one
// leaves, then the new entry is appended. An empty value therefore removes the variable. Entries
// without '=' are not carried over.
bool Program::SetEnv(const char* name, const char* value) {
    const uint16_t envseg = psp->GetEnvironment();
    const PhysPt env_start = PhysMake(envseg, 0);
    // The memory control block sits one paragraph below the environment's segment and gives its
    // size in paragraphs of 16 bytes: 32 paragraphs make 512 bytes.
    const uint16_t env_size = static_cast<uint16_t>(DOS_MCB(envseg - 1).GetSize() * 16);
    const size_t namelen = std::strlen(name);
    PhysPt env_read = env_start, env_write = env_start;
    std::string entry;
    // Entries only move down, so reading ahead of the write position is safe.
    while (env_read < env_start + env_size) {
        env_read = ReadEnvEntry(env_read, entry);
        if (entry.empty()) break;
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        if (eq == namelen && strncasecmp(entry.c_str(), name, namelen) == 0) continue;
        // The 2 covers the entry's own zero byte and the empty string that has to end the
        // environment.
        if (env_write + entry.size() + 2 > env_start + env_size) break;
        MEM_BlockWrite(env_write, entry.c_str(), static_cast<uint32_t>(entry.size() + 1));
        env_write += static_cast<PhysPt>(entry.size() + 1);
    }
    // The 3 stands for '=', the entry's zero byte and the final empty string. With 20 bytes in
    // use, a name of 4 and a value of 3, the sum is 30, which passes in a 32-byte block.
    const size_t needed = (env_write - env_start) + namelen + std::strlen(value) + 3;
    if (needed >= env_size) {
        // The old entry is already gone at this point, so a false return leaves the variable unset
        // and the remaining entries properly ended.
        mem_writeb(env_write, 0);
        return false;
    }
    if (*value) {
        // Names are stored in upper case, however the caller spelled them.
        std::string upname = name;
        upcase(upname);
        char line[1025];
        std::snprintf(line, sizeof(line), "%s=%s", upname.c_str(), value);
        const size_t len = std::strlen(line);
        MEM_BlockWrite(env_write, line, static_cast<uint32_t>(len + 1));
        env_write += static_cast<PhysPt>(len + 1);
    }
    // Ends the list right behind the last kept entry; leftovers of the longer, older environment
    // after it are no longer reached.
    mem_writeb(env_write, 0);
    return true;
}

// ---- CONFIG ----

class CONFIG : public Program {
public:
    void Run() override;

private:
    void writeconf(std::string name, bool configdir);
    bool SecureRefused();
};

static void CONFIG_ProgramStart(Program** make) { *make = new CONFIG; }

// The order is tied to the enum below, whose values are two higher because the first two stand for
// no match and no parameters: "-set" at index 17 is P_SETPROP, 19. A new switch goes into both at
// the same place, before the empty string that ends the list.
static const char* const params[] = {
    "-r",    "-wcp", "-wcd",       "-wc",    "-writeconf",  "-l",        "-rmconf",  "-h",
    "-help", "-?",   "-axclear",   "-axadd", "-axtype",     "-avistart", "-avistop", "-startmapper",
    "-get",  "-set", "-writelang", "-wl",    "-securemode", ""};
enum {
    P_NOMATCH,
    P_NOPARAMS,
    P_RESTART,
    P_WRITECONF_PORTABLE,
    P_WRITECONF_DEFAULT,
    P_WRITECONF,
    P_WRITECONF2,
    P_LISTCONF,
    P_KILLCONF,
    P_HELP,
    P_HELP2,
    P_HELP3,
    P_AUTOEXEC_CLEAR,
    P_AUTOEXEC_ADD,
    P_AUTOEXEC_TYPE,
    P_REC_AVI_START,
    P_REC_AVI_STOP,
    P_START_MAPPER,
    P_GETPROP,
    P_SETPROP,
    P_WRITELANG,
    P_WRITELANG2,
    P_SECURE
};

// Prints the refusal itself, so a caller only has to return when this is true.
bool CONFIG::SecureRefused() {
    if (!control->IsSecureMode()) return false;
    WriteOut("%s", MSG_Get("PROGRAM_CONFIG_SECURE_DISALLOW"));
    return true;
}

// Takes the name by value because it may put the directory in front. The two are joined as they
// are, without adding a separator.
void CONFIG::writeconf(std::string name, bool configdir) {
    if (configdir) {
        std::string config_path;
        Cross::GetPlatformConfigDir(config_path);
        name = config_path + name;
    }
    // The message is used as a format here. That works with a language file too, since its text is
    // accepted only when it takes the same arguments.
    WriteOut(MSG_Get("PROGRAM_CONFIG_FILE_WHICH"), name.c_str());
    if (!control->PrintConfig(name.c_str())) WriteOut(MSG_Get("PROGRAM_CONFIG_FILE_ERROR"), name.c_str());
}

// Null for a section of another kind, and also for a null pointer, so the result has to be tested.
static Section_prop* AsProp(Section* sec) { return dynamic_cast<Section_prop*>(sec); }

// Splits pvars[index] at the first separator into two parameters.
static void SplitAt(std::vector<std::string>& pvars, size_t index, size_t pos) {
    // Copied before the erase below cuts it off.
    std::string rest = pvars[index].substr(pos + 1);
    pvars[index].erase(pos);
    pvars.insert(pvars.begin() + static_cast<long>(index) + 1, rest);
}

// Each round fetches one switch and its parameters into pvars. A case that ends in break lets the
// next switch run, while one that returns drops the rest of the line, so "-axclear -axtype" does
// both.
void CONFIG::Run() {
    bool first = true;
    std::vector<std::string> pvars;
    while (true) {
        const int presult = cmd->GetParameterFromList(params, pvars);
        switch (presult) {
            case P_NOMATCH: WriteOut("%s", MSG_Get("PROGRAM_CONFIG_USAGE")); return;
            case P_NOPARAMS:
                // Running out of switches is an error only in the first round, when CONFIG was
                // started with none; later it is the normal end.
                if (first) WriteOut("%s", MSG_Get("PROGRAM_CONFIG_USAGE"));
                return;
            case P_RESTART: {
                if (SecureRefused()) return;
                std::vector<std::string> restart_params;
                if (!pvars.empty()) {
                    // The new command line starts with the program's file name, as an argument
                    // vector does, and the given parameters follow.
                    restart_params.push_back(control->command_line->GetFileName());
                    for (const std::string& p : pvars) restart_params.push_back(p);
                    cmd->FillVector(restart_params);
                } else {
                    // Without parameters, the restart repeats those of the first start.
                    restart_params = control->startup_parameters;
                }
                restart_program(restart_params);
                return;
            }
            case P_WRITECONF:
            case P_WRITECONF2:
                if (SecureRefused()) return;
                if (pvars.size() > 1) return;
                if (pvars.size() == 1) {
                    // A relative name goes to the configuration directory, an absolute one is used
                    // as given.
                    writeconf(pvars[0], !Cross::IsPathAbsolute(pvars[0]));
                } else if (!control->loaded_files.empty()) {
                    // The first loaded file is the primary one, and its name is already complete,
                    // so no directory is added.
                    writeconf(control->loaded_files.front(), false);
                } else {
                    WriteOut("%s", MSG_Get("PROGRAM_CONFIG_NOCONFIGFILE"));
                }
                break;
            case P_WRITECONF_PORTABLE:
                if (SecureRefused()) return;
                if (pvars.size() > 1) return;
                if (pvars.size() == 1) {
                    // Unlike -wc, a relative name is left relative here.
                    writeconf(pvars[0], false);
                } else if (!control->loaded_files.empty()) {
                    writeconf("karvel.conf", false);
                } else {
                    WriteOut("%s", MSG_Get("PROGRAM_CONFIG_NOCONFIGFILE"));
                }
                break;
            case P_WRITECONF_DEFAULT: {
                if (SecureRefused()) return;
                if (!pvars.empty()) return;
                std::string confname;
                Cross::GetPlatformConfigName(confname);
                writeconf(confname, true);
                break;
            }
            case P_LISTCONF: {
                std::string config_path;
                Cross::GetPlatformConfigDir(config_path);
                WriteOut(MSG_Get("PROGRAM_CONFIG_CONFDIR"), KARVEL_VERSION_TEXT, config_path.c_str());
                if (control->loaded_files.empty()) {
                    WriteOut("%s", MSG_Get("PROGRAM_CONFIG_NOCONFIGFILE"));
                } else {
                    // The first entry of loaded_files is shown as the primary file, the others as
                    // additional ones.
                    WriteOut(MSG_Get("PROGRAM_CONFIG_PRIMARY_CONF"), control->loaded_files.front().c_str());
                    if (control->loaded_files.size() > 1) {
                        WriteOut("%s", MSG_Get("PROGRAM_CONFIG_ADDITIONAL_CONF"));
                        for (size_t i = 1; i < control->loaded_files.size(); i++)
                            WriteOut("%s\n", control->loaded_files[i].c_str());
                    }
                }
                if (!control->startup_parameters.empty()) {
                    std::string test;
                    for (const std::string& p : control->startup_parameters) test += p + " ";
                    WriteOut(MSG_Get("PROGRAM_CONFIG_PRINT_STARTUP"), test.c_str());
                }
                break;
            }
            case P_KILLCONF:
                // Recognised so that its parameters are consumed; it has no action.
                break;
            case P_HELP:
            case P_HELP2:
            case P_HELP3: {
                if (pvars.size() == 1 && strcasecmp(pvars[0].c_str(), "sections") == 0) {
                    WriteOut("%s", MSG_Get("PROGRAM_CONFIG_HLP_SECTLIST"));
                    for (size_t i = 0; i < control->Num_sections(); i++)
                        WriteOut("%s\n", control->GetSection(static_cast<int>(i))->GetName());
                    return;
                }
                // A single name that is no section is tried as a property, and its section is put
                // in front. The code below then sees the same two names as if both had been typed.
                if (pvars.size() == 1 && !control->GetSection(pvars[0])) {
                    Section* sec = control->GetSectionFromProperty(pvars[0].c_str());
                    if (!sec) {
                        WriteOut("%s", MSG_Get("PROGRAM_CONFIG_PROPERTY_ERROR"));
                        return;
                    }
                    pvars.insert(pvars.begin(), sec->GetName());
                } else if (pvars.size() == 2) {
                    Section* sec = control->GetSectionFromProperty(pvars[1].c_str());
                    if (sec != control->GetSection(pvars[0])) WriteOut("%s", MSG_Get("PROGRAM_CONFIG_PROPERTY_ERROR"));
                }
                if (pvars.empty() || pvars.size() > 2) {
                    WriteOut("%s", MSG_Get("PROGRAM_CONFIG_USAGE"));
                    return;
                }
                Section* sec = control->GetSection(pvars[0]);
                if (!sec) {
                    WriteOut("%s", MSG_Get("PROGRAM_CONFIG_PROPERTY_ERROR"));
                    return;
                }
                // A section without properties holds plain lines, so its whole content is shown in
                // place of a property list.
                Section_prop* psec = AsProp(sec);
                if (!psec) {
                    Section_line* lsec = dynamic_cast<Section_line*>(sec);
                    if (!lsec) {
                        WriteOut("%s", MSG_Get("PROGRAM_CONFIG_PROPERTY_ERROR"));
                        return;
                    }
                    WriteOut(MSG_Get("PROGRAM_CONFIG_HLP_LINEHLP"), lsec->GetName(),
                             MSG_Get("AUTOEXEC_CONFIGFILE_HELP"), lsec->lines.c_str());
                    return;
                }
                if (pvars.size() == 1) {
                    WriteOut(MSG_Get("PROGRAM_CONFIG_HLP_SECTHLP"), pvars[0].c_str());
                    for (size_t i = 0; i < psec->Num_props(); i++)
                        WriteOut("%s\n", psec->Get_prop(static_cast<int>(i))->propname.c_str());
                    return;
                }
                Property* p = nullptr;
                for (size_t i = 0; i < psec->Num_props(); i++) {
                    Property* candidate = psec->Get_prop(static_cast<int>(i));
                    if (strcasecmp(candidate->propname.c_str(), pvars[1].c_str()) == 0) {
                        p = candidate;
                        break;
                    }
                }
                // The section has no property of this name: nothing more is printed, and the next
                // switch is read.
                if (!p) break;
                std::string propvalues;
                if (p->Get_Default_Value().type == Value::V_INT) {
                    Prop_int* pint = dynamic_cast<Prop_int*>(p);
                    // Equal limits mean there is no range to show. Limits of 1 and 10 are shown as
                    // "1..10".
                    if (pint && !(pint->getMin() == pint->getMax())) {
                        propvalues += pint->getMin().ToString() + ".." + pint->getMax().ToString();
                    }
                } else if (p->Get_Default_Value().type == Value::V_BOOL) {
                    propvalues += "true, false";
                }
                const std::vector<Value>& pv = p->GetValues();
                for (size_t k = 0; k < pv.size(); k++) {
                    // "%u" in a value list stands for any positive number and is shown as words:
                    // the values "auto" and "%u" become "auto, positive integer".
                    if (pv[k].ToString() == "%u")
                        propvalues += MSG_Get("PROGRAM_CONFIG_HLP_POSINT");
                    else
                        propvalues += pv[k].ToString();
                    if (k + 1 < pv.size()) propvalues += ", ";
                }
                WriteOut(MSG_Get("PROGRAM_CONFIG_HLP_PROPHLP"), p->propname.c_str(), sec->GetName(), p->Get_help(),
                         propvalues.c_str(), p->Get_Default_Value().ToString().c_str(),
                         p->GetValue().ToString().c_str());
                if (p->getChange() == Property::Changeable::OnlyAtStart)
                    WriteOut("%s", MSG_Get("PROGRAM_CONFIG_HLP_NOCHANGE"));
                return;
            }
            case P_AUTOEXEC_CLEAR: {
                Section_line* sec = dynamic_cast<Section_line*>(control->GetSection("autoexec"));
                if (sec) sec->lines.clear();
                break;
            }
            case P_AUTOEXEC_ADD: {
                if (pvars.empty()) {
                    WriteOut("%s", MSG_Get("PROGRAM_CONFIG_MISSINGPARAM"));
                    return;
                }
                Section* sec = control->GetSection("autoexec");
                if (sec)
                    for (const std::string& line : pvars) sec->HandleInputline(line);
                break;
            }
            case P_AUTOEXEC_TYPE: {
                Section_line* sec = dynamic_cast<Section_line*>(control->GetSection("autoexec"));
                // The lines are user text and may hold percent signs, so they are not used as the
                // format.
                if (sec) WriteOut("\n%s", sec->lines.c_str());
                break;
            }
            case P_REC_AVI_START:
            case P_REC_AVI_STOP:
                // There is no video capture; the switches are accepted.
                break;
            case P_START_MAPPER:
                if (SecureRefused()) return;
                MAPPER_Run(false);
                break;
            case P_GETPROP: {
                if (pvars.empty()) {
                    WriteOut("%s", MSG_Get("PROGRAM_CONFIG_GET_SYNTAX"));
                    return;
                }
                // A quoted "sect prop" arrives as one parameter; splitting it gives the same two
                // parameters as the unquoted form.
                const size_t spcpos = pvars[0].find(' ');
                if (spcpos != std::string::npos) SplitAt(pvars, 0, spcpos);
                if (pvars.size() == 1) {
                    // Sections are tried first, so a name that belongs to both a section and a
                    // property lists the section.
                    Section* sec = control->GetSection(pvars[0]);
                    if (sec) {
                        Section_prop* psec = AsProp(sec);
                        if (psec) {
                            for (size_t i = 0; i < psec->Num_props(); i++) {
                                Property* p = psec->Get_prop(static_cast<int>(i));
                                WriteOut("%s=%s\n", p->propname.c_str(), p->GetValue().ToString().c_str());
                            }
                        } else {
                            Section_line* lsec = dynamic_cast<Section_line*>(sec);
                            if (lsec) WriteOut("%s", lsec->lines.c_str());
                        }
                        return;
                    }
                    sec = control->GetSectionFromProperty(pvars[0].c_str());
                    if (!sec) {
                        WriteOut("%s", MSG_Get("PROGRAM_CONFIG_PROPERTY_ERROR"));
                        return;
                    }
                    const std::string val = sec->GetPropValue(pvars[0]);
                    WriteOut("%s", val.c_str());
                    // The value is also stored as CONFIG in the first shell's environment, where
                    // it outlasts this program. There may be no first shell, hence the test.
                    if (first_shell) first_shell->SetEnv("CONFIG", val.c_str());
                    return;
                }
                if (pvars.size() == 2) {
                    Section* sec = control->GetSection(pvars[0]);
                    if (!sec) {
                        WriteOut(MSG_Get("PROGRAM_CONFIG_SECTION_ERROR"), pvars[0].c_str());
                        return;
                    }
                    const std::string val = sec->GetPropValue(pvars[1]);
                    // GetPropValue reports an unknown property by this text, not by an empty
                    // string, so that an empty value can still be shown.
                    if (val == "PROP_NOT_EXIST") {
                        WriteOut(MSG_Get("PROGRAM_CONFIG_NO_PROPERTY"), pvars[1].c_str(), pvars[0].c_str());
                        return;
                    }
                    WriteOut("%s", val.c_str());
                    if (first_shell) first_shell->SetEnv("CONFIG", val.c_str());
                    return;
                }
                WriteOut("%s", MSG_Get("PROGRAM_CONFIG_GET_SYNTAX"));
                return;
            }
            // Brings the accepted spellings into one form, section, property, value, before
            // anything is changed. "prop=5", "prop 5", "sect prop 5" and "sect prop=5" all end up
            // as "sect", "prop", "5".
            case P_SETPROP: {
                if (pvars.empty()) {
                    WriteOut("%s", MSG_Get("PROGRAM_CONFIG_SET_SYNTAX"));
                    return;
                }
                std::string rest;
                if (cmd->GetStringRemain(rest) && !rest.empty()) pvars.push_back(rest);
                const size_t eq0 = pvars[0].find('=');
                const size_t sp0 = pvars[0].find(' ');
                // An '=' before any space means that the first word is a property. In "prop=5" it
                // is at 4 with no space, while in "sect prop=5" the space at 4 comes before the
                // '=' at 9, so the other branch runs.
                if (eq0 != std::string::npos && (sp0 == std::string::npos || eq0 < sp0)) {
                    SplitAt(pvars, 0, eq0);
                    Section* sec = control->GetSectionFromProperty(pvars[0].c_str());
                    if (!sec) {
                        WriteOut("%s", MSG_Get("PROGRAM_CONFIG_PROPERTY_ERROR"));
                        return;
                    }
                    pvars.insert(pvars.begin(), sec->GetName());
                } else {
                    if (sp0 != std::string::npos) SplitAt(pvars, 0, sp0);
                    if (control->GetSection(pvars[0])) {
                        if (pvars.size() < 2) {
                            WriteOut("%s", MSG_Get("PROGRAM_CONFIG_SET_SYNTAX"));
                            return;
                        }
                        const size_t eq1 = pvars[1].find('=');
                        const size_t sp1 = pvars[1].find(' ');
                        if (eq1 != std::string::npos && (sp1 == std::string::npos || eq1 < sp1))
                            SplitAt(pvars, 1, eq1);
                        else if (sp1 != std::string::npos)
                            SplitAt(pvars, 1, sp1);
                        // The first word is a section, but the second is no property. If the first
                        // word is also a property's name, it is read as that, and its section goes
                        // in front: "name", "5" becomes "sect", "name", "5".
                        if (!control->GetSectionFromProperty(pvars[1].c_str())) {
                            Section* sec = control->GetSectionFromProperty(pvars[0].c_str());
                            if (sec) pvars.insert(pvars.begin(), sec->GetName());
                        }
                    } else {
                        Section* sec = control->GetSectionFromProperty(pvars[0].c_str());
                        if (!sec) {
                            WriteOut("%s", MSG_Get("PROGRAM_CONFIG_PROPERTY_ERROR"));
                            return;
                        }
                        pvars.insert(pvars.begin(), sec->GetName());
                    }
                }
                if (pvars.size() < 3) {
                    WriteOut("%s", MSG_Get("PROGRAM_CONFIG_SET_SYNTAX"));
                    return;
                }
                if (!control->GetSectionFromProperty(pvars[1].c_str())) {
                    WriteOut(MSG_Get("PROGRAM_CONFIG_NO_PROPERTY"), pvars[1].c_str(), pvars[0].c_str());
                    return;
                }
                std::string value = pvars[2];
                // Strips what is left of a spaced '='. "prop = 5" is split at its first space,
                // which leaves "= 5" as the value, and this makes it "5".
                const size_t start = value.find_first_not_of(" =");
                value = start == std::string::npos ? std::string() : value.substr(start);
                // Further parameters belong to the value and are joined again with single spaces.
                for (size_t i = 3; i < pvars.size(); i++) value += " " + pvars[i];
                if (value.empty()) {
                    WriteOut("%s", MSG_Get("PROGRAM_CONFIG_SET_SYNTAX"));
                    return;
                }
                Section* tsec = control->GetSection(pvars[0]);
                if (!tsec) {
                    WriteOut(MSG_Get("PROGRAM_CONFIG_SECTION_ERROR"), pvars[0].c_str());
                    return;
                }
                // The section is shut down before its value changes and started again after it, so
                // its code never sees the setting change while it runs. The restart also happens
                // when the value is refused; otherwise the section would stay down.
                tsec->ExecuteDestroy(false);
                if (!tsec->HandleInputline(pvars[1] + "=" + value))
                    WriteOut(MSG_Get("PROGRAM_CONFIG_VALUE_ERROR"), value.c_str(), pvars[1].c_str());
                tsec->ExecuteInit(false);
                return;
            }
            case P_WRITELANG:
            case P_WRITELANG2:
                if (SecureRefused()) return;
                if (pvars.empty()) {
                    WriteOut("%s", MSG_Get("PROGRAM_CONFIG_MISSINGPARAM"));
                    return;
                }
                if (!MSG_Write(pvars[0].c_str())) {
                    WriteOut(MSG_Get("PROGRAM_CONFIG_FILE_ERROR"), pvars[0].c_str());
                    return;
                }
                break;
            case P_SECURE:
                // CONFIG has no switch that leaves secure mode. Returning here also means that
                // switches later on the same line are not run.
                control->EnterSecureMode();
                WriteOut("%s", MSG_Get("PROGRAM_CONFIG_SECURE_ON"));
                return;
            default: return;
        }
        // From here on, an empty result from the parser means the end of the line, not a call
        // without switches.
        first = false;
    }
}

// Sets up the programs for one machine. The callback has to exist before CONFIG.COM is made,
// because its number is copied into the image. With the lists just emptied, CONFIG gets index 0.
void PROGRAMS_Init(Section* sec) {
    // Drive Z: is new with every machine, and so is the list of its programs.
    PROGRAMS_Withdraw();
    programs_owner = sec;
    sec->AddDestroyFunction(&PROGRAMS_ShutDown);
    call_program = CALLBACK_Allocate();
    CALLBACK_Setup(call_program, &PROGRAMS_Handler, STUB_RETF, "internal program");
    PROGRAMS_MakeFile("CONFIG.COM", CONFIG_ProgramStart);

    // MSG_Add keeps a text already loaded from a language file if its conversions match the one
    // given here. These texts therefore define the arguments: changing a conversion means changing
    // the WriteOut call that uses it.
    MSG_Add("PROGRAM_CONFIG_NOCONFIGFILE", "No config file loaded!\n");
    MSG_Add("PROGRAM_CONFIG_PRIMARY_CONF", "Primary config file: \n%s\n");
    MSG_Add("PROGRAM_CONFIG_ADDITIONAL_CONF", "Additional config files:\n");
    MSG_Add("PROGRAM_CONFIG_CONFDIR", "Karvel %s configuration directory: \n%s\n\n");
    MSG_Add("PROGRAM_CONFIG_FILE_ERROR", "\nCan't open file %s\n");
    MSG_Add("PROGRAM_CONFIG_FILE_WHICH", "Writing config file %s");
    // Shown through a single WriteOut call, so anything beyond 2046 characters would be cut off.
    MSG_Add("PROGRAM_CONFIG_USAGE",
            "Config tool:\n-writeconf or -wc without parameter: write to primary loaded config file.\n"
            "-writeconf or -wc with filename: write file to config directory.\n"
            "Use -writelang or -wl filename to write the current language strings.\n"
            "-r [parameters]\n Restart Karvel, either using the previous parameters or any that are appended.\n"
            "-wcp [filename]\n Write config file to the program directory, karvel.conf or the specified \n filename.\n"
            "-wcd\n Write to the default config file in the config directory.\n"
            "-l lists configuration parameters.\n"
            "-h, -help, -? sections / sectionname / propertyname\n"
            " Without parameters, displays this help screen. Add \"sections\" for a list of\n"
            " sections. For info about a specific section or property add its name behind.\n"
            "-axclear clears the autoexec section.\n"
            "-axadd [line] adds a line to the autoexec section.\n"
            "-axtype prints the content of the autoexec section.\n"
            "-securemode switches to secure mode.\n"
            "-avistart starts AVI recording.\n"
            "-avistop stops AVI recording.\n"
            "-startmapper starts the keymapper.\n"
            "-get \"section property\" returns the value of the property.\n"
            "-set \"section property=value\" sets the value.");
    // The six strings are, in order, the property, its section, the help text, the possible
    // values, the default and the current value. A translation has to keep that order, because the
    // match check sees only six strings.
    MSG_Add("PROGRAM_CONFIG_HLP_PROPHLP",
            "Purpose of property \"%s\" (contained in section \"%s\"):\n%s\n\nPossible Values: %s\n"
            "Default value: %s\nCurrent value: %s\n");
    MSG_Add("PROGRAM_CONFIG_HLP_LINEHLP", "Purpose of section \"%s\":\n%s\nCurrent value:\n%s\n");
    MSG_Add("PROGRAM_CONFIG_HLP_NOCHANGE", "This property cannot be changed at runtime.\n");
    // Has no line end because it is inserted into the list of possible values.
    MSG_Add("PROGRAM_CONFIG_HLP_POSINT", "positive integer");
    MSG_Add("PROGRAM_CONFIG_HLP_SECTHLP", "Section %s contains the following properties:\n");
    MSG_Add("PROGRAM_CONFIG_HLP_SECTLIST", "Karvel configuration contains the following sections:\n\n");
    MSG_Add("PROGRAM_CONFIG_SECURE_ON", "Switched to secure mode.\n");
    MSG_Add("PROGRAM_CONFIG_SECURE_DISALLOW", "This operation is not permitted in secure mode.\n");
    MSG_Add("PROGRAM_CONFIG_SECTION_ERROR", "Section %s doesn't exist.\n");
    MSG_Add("PROGRAM_CONFIG_VALUE_ERROR", "\"%s\" is not a valid value for property %s.\n");
    MSG_Add("PROGRAM_CONFIG_PROPERTY_ERROR", "No such section or property.\n");
    MSG_Add("PROGRAM_CONFIG_NO_PROPERTY", "There is no property %s in section %s.\n");
    MSG_Add("PROGRAM_CONFIG_SET_SYNTAX", "Correct syntax: config -set \"section property\".\n");
    MSG_Add("PROGRAM_CONFIG_GET_SYNTAX", "Correct syntax: config -get \"section property\".\n");
    MSG_Add("PROGRAM_CONFIG_PRINT_STARTUP", "\nKarvel was started with the following command line parameters:\n%s");
    MSG_Add("PROGRAM_CONFIG_MISSINGPARAM", "Missing parameter.");
}
