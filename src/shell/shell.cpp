// The shell object, its main loop, the line parser with redirection, the first DOS process,
// COMMAND.COM and INT 2Eh.
#include "shell/shell.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cpu/callback.h"
#include "cpu/regs.h"
#include "dos/dos.h"
#include "hardware/memory.h"
#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/messages.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "shell/shell_internal.h"

// The shell that SHELL_Init makes and runs. It is null before that and again once the shell has
// ended; the temporary shells in Run and INT2E_Handler are not recorded here.
DOS_Shell* first_shell = nullptr;
static uint32_t call_shellstop = 0;

static uint32_t shellstop_handler() { return 1; }

static void SHELL_ProgramStart(Program** make) { *make = new DOS_Shell; }

DOS_Shell::DOS_Shell() = default;

// The loop relies on the destructor of a batch file putting its caller, or null, back into bf;
// otherwise it would delete the same object twice.
DOS_Shell::~DOS_Shell() {
    // EXIT inside a batch file leaves it (and those that called it) running: they end here.
    while (bf) delete bf;
    completion_list.clear();
    history_list.clear();
}

void DOS_Shell::SyntaxError() { WriteOut("%s", MSG_Get("SHELL_SYNTAXERROR")); }

// 0xFF in the handle table of the PSP marks a closed handle.
static bool HandleOpen(DOS_PSP& psp, uint16_t handle) { return psp.GetFileHandle(handle) != 0xFF; }

// Redirection rests on DOS giving out the lowest free handle: close 0 or 1, open the file, and it
// lands there. The command then runs with the changed handles, and the console is opened in their
// place afterwards.
void DOS_Shell::ParseLine(char* line) {
    // A leading @ only hides the echo.
    if (line[0] == '@') line[0] = ' ';
    line = trim(line);

    char* in = nullptr;
    char* out = nullptr;
    bool append = false;
    const uint32_t num = GetRedirection(line, &in, &out, &append);
    if (num > 1) LOG(Shell, Debug, "SHELL: Multiple command on 1 line not supported");
    if (!in && !out) {
        DoCommand(line);
        return;
    }

    DOS_PSP psp(DOS_CurrentPSP());
    const bool normalstdin = HandleOpen(psp, 0);
    const bool normalstdout = HandleOpen(psp, 1);
    uint16_t dummy = 0, dummy2 = 0;
    if (in) {
        // Opened once as a trial, so that a missing file leaves standard input as it was. Only
        // then is handle 0 given up and the file opened again to take its place.
        if (DOS_OpenFile(in, 0, &dummy)) {
            DOS_CloseFile(dummy);
            LOG(Shell, Debug, "SHELL: Redirect input from %s", in);
            if (normalstdin) DOS_CloseFile(0);
            DOS_OpenFile(in, 0, &dummy);
        }
    }
    if (out) {
        LOG(Shell, Debug, "SHELL: Redirect output to %s", out);
        if (normalstdout) DOS_CloseFile(1);
        // With handle 0 closed, the output file would land there instead of on 1. The console
        // fills the gap for the moment and is closed again below.
        if (!normalstdin && !in) DOS_OpenFile("con", OPEN_READWRITE, &dummy);
        bool status = true;
        if (append) {
            if ((status = DOS_OpenFile(out, OPEN_READWRITE, &dummy))) {
                uint32_t pos = 0;
                DOS_SeekFile(1, &pos, DOS_SEEK_END);
            } else if (!DOS_FileExists(out)) {
                // Only a missing file is created: one that failed to open (no free handle,
                // read-only) keeps its contents.
                status = DOS_CreateFile(out, DOS_ATTR_ARCHIVE, &dummy);
            }
        } else {
            status = DOS_OpenFileExtended(out, OPEN_READWRITE, DOS_ATTR_ARCHIVE, 0x12, &dummy, &dummy2);
        }
        // If the file cannot be opened, the console goes back to handle 1 and the command still
        // runs, with its output on the screen.
        if (!status && normalstdout) DOS_OpenFile("con", OPEN_READWRITE, &dummy);
        if (!normalstdin && !in) DOS_CloseFile(0);
    }

    DoCommand(line);

    if (in) {
        DOS_CloseFile(0);
        if (normalstdin) DOS_OpenFile("con", OPEN_READWRITE, &dummy);
        free(in);
    }
    if (out) {
        DOS_CloseFile(1);
        // The same filler as before: the first open takes handle 0 so that the next one gets 1,
        // and the filler is closed last.
        if (!normalstdin) DOS_OpenFile("con", OPEN_READWRITE, &dummy);
        if (normalstdout) DOS_OpenFile("con", OPEN_READWRITE, &dummy);
        if (!normalstdin) DOS_CloseFile(0);
        free(out);
    }
}

// Copies a redirection name from lr into a new string; returns the character that ended it.
static char* TakeName(char*& lr, const char* stops) {
    char* start = lr;
    while (*lr && !std::strchr(stops, *lr)) lr++;
    size_t len = static_cast<size_t>(lr - start);
    // Drops one trailing colon, so "prn:" becomes "prn". lr stays on the character that ended the
    // name, and GetRedirection goes on from there.
    if (len > 0 && start[len - 1] == ':') len--;
    char* name = static_cast<char*>(malloc(len + 1));
    std::memcpy(name, start, len);
    name[len] = 0;
    return name;
}

// Takes the redirections out of s in place and returns the number of bars. "dir > a.txt" leaves
// "dir " in s, sets *ofn to "a.txt" and returns 0. lw never overtakes lr, so one buffer is enough.
// The names are allocated and the caller frees them.
uint32_t DOS_Shell::GetRedirection(char* s, char** ifn, char** ofn, bool* append) {
    char* lr = s;
    char* lw = s;
    char ch;
    uint32_t num = 0;
    bool quote = false;
    while ((ch = *lr++)) {
        // Between quotes everything is copied as it is, so a > or | there stays part of the
        // command.
        if (quote && ch != '"') {
            *lw++ = ch;
            continue;
        }
        switch (ch) {
        case '"':
            quote = !quote;
            *lw++ = ch;
            break;
        case '>': {
            *append = (*lr == '>');
            if (*append) lr++;
            lr = ltrim(lr);
            char* name = TakeName(lr, " |<");
            // The last name wins: with ">b >c" only c is kept, and b is never opened.
            if (*ofn) free(*ofn);
            *ofn = name;
            break;
        }
        case '<': {
            lr = ltrim(lr);
            char* name = TakeName(lr, " |>");
            if (*ifn) free(*ifn);
            *ifn = name;
            break;
        }
        case '|':
            // The zero written here ends the string for DoCommand, so "dir | more" runs only "dir
            // ". The scan goes on, and a redirection behind the bar is still picked up.
            ch = 0;
            num++;
            *lw++ = ch;
            break;
        default:
            *lw++ = ch;
            break;
        }
    }
    *lw = 0;
    return num;
}

// Batch lines run without a key being waited for: let the machine run now and then so that
// frames and sound keep flowing through a long or endless batch file.
static void LetMachineRun() {
    // The count is shared by all shells, so lines run by nested ones add to it as well.
    static unsigned lines = 0;
    if (++lines % 8 == 0) CALLBACK_Idle();
}

// The next line of the batch file in progress, shown after the prompt while echo is on (unless it
// starts with @), then run.
void DOS_Shell::RunBatchLine(char* input_line) {
    if (!bf->ReadLine(input_line)) return;
    if (echo && input_line[0] != '@') {
        ShowPrompt();
        WriteOut_NoParsing(input_line);
        WriteOut_NoParsing("\n");
    }
    ParseLine(input_line);
    // echo is read again after the line has run, so a line that turned it off is not followed by
    // an empty one.
    if (echo) WriteOut_NoParsing("\n");
    LetMachineRun();
}

// Runs what a preceding ParseLine has started: starting a batch file only sets bf, and its lines
// are read here until bf is null.
void DOS_Shell::RunInternal() {
    char input_line[CMD_MAXLINE] = {0};
    while (bf) RunBatchLine(input_line);
}

void DOS_Shell::Run() {
    char input_line[CMD_MAXLINE] = {0};
    std::string line;
    if (cmd->FindStringRemainBegin("/C", line)) {
        std::snprintf(input_line, CMD_MAXLINE, "%s", line.c_str());
        char* sep = std::strpbrk(input_line, "\r\n");
        if (sep) *sep = 0;
        // A separate shell runs the /C command, so batch files already open in this one are not
        // touched. Only the echo state is handed on.
        DOS_Shell temp;
        temp.echo = echo;
        temp.ParseLine(input_line);
        temp.RunInternal();
        return;
    }
    if (cmd->FindString("/INIT", line, true)) {
        WriteOut(MSG_Get("SHELL_STARTUP_BEGIN"), KARVEL_VERSION_TEXT);
        if (machine == MACHINE_CGA) WriteOut("%s", MSG_Get("SHELL_STARTUP_CGA"));
        if (machine == MACHINE_HERCULES) WriteOut("%s", MSG_Get("SHELL_STARTUP_HERC"));
        WriteOut("%s", MSG_Get("SHELL_STARTUP_END"));
        std::snprintf(input_line, CMD_MAXLINE, "%s", line.c_str());
        line.clear();
        // With the tail that SHELL_Init writes, this line is AUTOEXEC.BAT; the batch file it
        // starts is then read by the loop below.
        ParseLine(input_line);
    } else {
        WriteOut(MSG_Get("SHELL_STARTUP_SUB"), KARVEL_VERSION_TEXT);
    }
    do {
        RecoverConsole();
        // One batch line per pass, so exit is checked between lines and not only at the end of the
        // file.
        if (bf) {
            RunBatchLine(input_line);
        } else {
            if (echo) ShowPrompt();
            InputCommand(input_line);
            ParseLine(input_line);
            // Left out when the command has just started a batch file, since its lines print their
            // own spacing.
            if (echo && !bf) WriteOut_NoParsing("\n");
        }
    } while (!exit);
}

static uint32_t INT2E_Handler() {
    // Return to the caller's interrupt frame later without popping it.
    const RealPt save_ret = mem_readd(SegPhys(ss) + reg_sp);
    const uint16_t save_psp = DOS_CurrentPSP();
    DOS_SetCurrentPSP(DOS_PSP::rootpsp);
    DOS_PSP psp(DOS_PSP::rootpsp);
    psp.SetCommandTail(RealMake(SegValue(ds), reg_si));
    SegSet16(ss, RealSeg(psp.GetStack()));
    reg_sp = 2046;

    char tail[CMD_MAXLINE];
    MEM_BlockRead(PhysMake(DOS_PSP::rootpsp, DOS_PSP::kCmdTail + 1), tail, 127);
    uint8_t len = mem_readb(PhysMake(DOS_PSP::rootpsp, DOS_PSP::kCmdTail));
    // 127 bytes were read after the count byte, so with at most 126 the terminator stays inside
    // them whatever count the caller supplied.
    if (len > 126) len = 126;
    tail[len] = 0;
    char* crlf = std::strpbrk(tail, "\r\n");
    if (crlf) *crlf = 0;
    if (tail[0]) {
        DOS_Shell temp;
        temp.ParseLine(tail);
        temp.RunInternal();
    }
    DOS_SetCurrentPSP(save_psp);
    SegSet16(cs, RealSeg(save_ret));
    reg_ip = RealOff(save_ret);
    reg_ax = 0;
    return 0;
}

void SHELL_Init() {
    // A machine abandoned earlier may have left its shell behind.
    first_shell = nullptr;
    SHELL_ResetCommandNesting();
    SHELL_RegisterMessages();

    call_shellstop = CALLBACK_Allocate();
    SegSet16(cs, RealSeg(CALLBACK_RealPointer(call_shellstop)));
    reg_ip = RealOff(CALLBACK_RealPointer(call_shellstop));
    CALLBACK_Setup(call_shellstop, shellstop_handler, STUB_IRET, "shell stop");
    PROGRAMS_MakeFile("COMMAND.COM", SHELL_ProgramStart);

    SegSet16(ss, DOS_GetMemory(128));
    // 128 paragraphs of 16 bytes are 2048 bytes, so the stack starts at its last word.
    reg_sp = 2046;

    // The first process: PSP at 0118h, its environment at 012Bh.
    constexpr uint16_t psp_seg = 0x118;
    constexpr uint16_t env_seg = 0x12B;
    // 0xEA is the opcode of a far jump, and the old INT 24h vector written behind it is the
    // target. The new vector thus leads through the PSP's block to the old handler.
    mem_writeb(PhysMake(psp_seg, 0x110), 0xEA);
    mem_writed(PhysMake(psp_seg, 0x111), RealGetVec(0x24));
    RealSetVec(0x24, RealMake(psp_seg, 0x110));
    RealSetVec(0x23, RealMake(psp_seg, 0));

    // Callbacks are made afresh with every machine, so plain slots serve here.
    CALLBACK_Setup(CALLBACK_Allocate(), &INT2E_Handler, STUB_STI_IRET, PhysMake(psp_seg, 0x118), "Shell Int 2e");
    // Segment psp_seg + 0x11 with offset 8 is the same address as psp_seg:0118h, where the stub
    // was just placed.
    RealSetVec(0x2E, RealMake(psp_seg + 0x11, 8));

    DOS_MCB pspmcb(psp_seg - 1);
    pspmcb.SetPSPSeg(psp_seg);
    // 0x12 paragraphs from 0118h end at 012Ah, exactly where the block header of the environment
    // sits. They cover the PSP as well as the jump and the stub behind it.
    pspmcb.SetSize(0x12);
    pspmcb.SetType(DOS_MCB::kMore);
    DOS_MCB envmcb(env_seg - 1);
    envmcb.SetPSPSeg(psp_seg);
    envmcb.SetSize(0x44);
    envmcb.SetType(DOS_MCB::kMore);

    static const char path_string[] = "PATH=Z:\\";
    static const char comspec_string[] = "COMSPEC=Z:\\COMMAND.COM";
    static const char full_name[] = "Z:\\COMMAND.COM";
    PhysPt env = PhysMake(env_seg, 0);
    MEM_BlockWrite(env, path_string, sizeof(path_string));
    env += sizeof(path_string);
    MEM_BlockWrite(env, comspec_string, sizeof(comspec_string));
    env += sizeof(comspec_string);
    // Each sizeof above includes the string's own zero; this extra one ends the list of variables.
    // DOS expects a word count and the program's full path after it.
    mem_writeb(env++, 0);
    mem_writew(env, 1);
    env += 2;
    MEM_BlockWrite(env, full_name, sizeof(full_name));

    DOS_PSP psp(psp_seg);
    psp.MakeNew(0);
    DOS_SetCurrentPSP(psp_seg);
    DOS_PSP::rootpsp = psp_seg;

    uint16_t dummy = 0;
    DOS_OpenFile("CON", OPEN_READWRITE, &dummy);
    DOS_OpenFile("CON", OPEN_READWRITE, &dummy);
    // The order settles the handles: 0 is closed and then made a duplicate of 1, as is 2, so all
    // three share one open file. The next two opens then get 3 and 4.
    DOS_CloseFile(0);
    DOS_ForceDuplicateEntry(1, 0);
    DOS_ForceDuplicateEntry(1, 2);
    DOS_OpenFile("CON", OPEN_READWRITE, &dummy);
    DOS_OpenFile("PRN", OPEN_READWRITE, &dummy);
    for (uint16_t h = 0; h < 5; h++) {
        const uint8_t slot = psp.GetFileHandle(h);
        // The shared console entry is reached through three handles and so gains three references
        // here. The range check keeps a closed handle from indexing past Files.
        if (slot < DOS_FILES && Files[slot]) Files[slot]->AddRef();
    }

    // The first process is its own parent, as is usual for a DOS command interpreter at the root.
    psp.SetParent(psp_seg);
    psp.SetEnvironment(env_seg);
    static const char init_line[] = "/INIT AUTOEXEC.BAT";
    const PhysPt tail = PhysMake(psp_seg, DOS_PSP::kCmdTail);
    for (uint32_t i = 0; i < 128; i++) mem_writeb(tail + i, 0);
    // The tail starts with its length, 18 for this text, and the characters follow from the next
    // byte.
    mem_writeb(tail, static_cast<uint8_t>(std::strlen(init_line)));
    MEM_BlockWrite(tail + 1, init_line, static_cast<uint32_t>(std::strlen(init_line)));
    DOS_SetCurrentDTA(RealMake(psp_seg, DOS_PSP::kCmdTail));
    DOS_SetCurrentPSP(psp_seg);

    // A machine stopped, reset or taken down leaves Run by an exception: the shell goes with it.
    struct ShellOwner {
        ~ShellOwner() {
            delete first_shell;
            first_shell = nullptr;
        }
    } owner;
    // The owner already exists at this point, so an exception from either of the next two calls
    // still deletes the shell.
    first_shell = new DOS_Shell;
    AUTOEXEC_ShellStarted();
    first_shell->Run();
}
