// The information programs of drive Z: and their kin: MEM (free memory), LOADFIX (a program
// run above the first 64 KB), INTRO (help on getting started) and KEYB (the keyboard layout and
// code page shown or loaded).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu/callback.h"
#include "cpu/regs.h"
#include "dos/dos.h"
#include "dos/dos_keyboard_layout.h"
#include "hardware/memory.h"
#include "machine/messages.h"
#include "machine/support.h"
#include "shell/shell_internal.h"

// ---- MEM ----

class MEM : public Program {
public:
    void Run() override;
};

// Measures each kind of memory and prints a line for those it finds. Free sizes come from asking
// DOS for FFFFh paragraphs: the request fails, and DOS puts the size of the largest free block in
// its place.
void MEM::Run() {
    WriteOut("\n");
    const uint16_t umb_start = dos_infoblock.GetStartOfUMBChain();
    const uint8_t umb_flag = dos_infoblock.GetUMBChainState();
    const uint8_t old_memstrat = static_cast<uint8_t>(DOS_GetMemAllocStrategy() & 0xFF);
    if (umb_start != 0xFFFF) {
        // Upper blocks are unlinked and the strategy set to low memory, first fit, so that the
        // figure below counts conventional memory alone.
        if (umb_flag & 1) DOS_LinkUMBsToMemChain(0);
        DOS_SetMemAllocStrategy(0);
    }
    uint16_t seg = 0, blocks = 0xFFFF;
    DOS_AllocateMemory(&seg, &blocks);
    // Sizes are in paragraphs of 16 bytes: 9000h of them, 36864, print as 576 KB.
    WriteOut(MSG_Get("PROGRAM_MEM_CONVEN"), blocks * 16 / 1024);
    if (umb_start != 0xFFFF) {
        DOS_LinkUMBsToMemChain(1);
        DOS_SetMemAllocStrategy(0x40);
        uint16_t largest = 0, total = 0, count = 0;
        for (unsigned guard = 0; guard < 256; guard++) {
            blocks = 0xFFFF;
            DOS_AllocateMemory(&seg, &blocks);
            if (blocks == 0) break;
            total = static_cast<uint16_t>(total + blocks);
            if (blocks > largest) largest = blocks;
            count++;
            // Taking the block just reported makes the next round report the next largest one,
            // until none is left; the guard ends the loop after 256 rounds at the latest.
            if (!DOS_AllocateMemory(&seg, &blocks)) break;
        }
        const uint8_t current_umb_flag = dos_infoblock.GetUMBChainState();
        // Link state and strategy are DOS-wide, so both go back to what they were on entry; only
        // bit 0 of the flag tells whether the chain is linked.
        if ((current_umb_flag & 1) != (umb_flag & 1)) DOS_LinkUMBsToMemChain(umb_flag);
        DOS_SetMemAllocStrategy(old_memstrat);
        if (count > 0) WriteOut(MSG_Get("PROGRAM_MEM_UPPER"), total * 16 / 1024, count, largest * 16 / 1024);
    }
    // INT 2Fh AX=4300h answers 80h in AL when an XMS driver is present; AX=4310h then gives its
    // entry point in ES:BX, which is called far.
    reg_ax = 0x4300;
    CALLBACK_RunRealInt(0x2F);
    if (reg_al == 0x80) {
        reg_ax = 0x4310;
        CALLBACK_RunRealInt(0x2F);
        const uint16_t xms_seg = SegValue(es), xms_off = reg_bx;
        reg_ah = 8;
        CALLBACK_RunRealFar(xms_seg, xms_off);
        // Function 08h leaves the total free extended memory in DX, already in KB.
        if (!reg_bl) WriteOut(MSG_Get("PROGRAM_MEM_EXTEND"), reg_dx);
    }
    uint16_t handle = 0;
    // The EMS driver shows itself as a device of this name, so opening it tests for one before INT
    // 67h is called.
    if (DOS_OpenFile("EMMXXXX0", 0, &handle)) {
        DOS_CloseFile(handle);
        reg_ah = 0x42;
        CALLBACK_RunRealInt(0x67);
        // BX holds the number of free EMS pages of 16 KB each: 256 pages print as 4096.
        WriteOut(MSG_Get("PROGRAM_MEM_EXPAND"), reg_bx * 16);
    }
}

void MEM_ProgramStart(Program** make) { *make = new MEM; }

// ---- LOADFIX ----

class LOADFIX : public Program {
public:
    void Run() override;
};

// Takes a block of memory, runs the given program while it is held and frees it afterwards.
// Without a program the block stays taken until a later run with -d or -f.
void LOADFIX::Run() {
    uint32_t kb = 64;
    unsigned commandNr = 1;
    std::string temp_line;
    if (cmd->FindCommand(commandNr, temp_line) && !temp_line.empty() && temp_line[0] == '-') {
        const char ch = temp_line.size() > 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(temp_line[1]))) : 0;
        if (ch == 'D' || ch == 'F') {
            DOS_FreeProcessMemory(0x40);
            WriteOut("%s", MSG_Get("PROGRAM_LOADFIX_DEALLOCALL"));
            return;
        }
        // A switch that is not a number gives 0 and so the default of 64; "--5" gives -5 and is
        // refused.
        const long value = std::atol(temp_line.c_str() + 1);
        // A count outside 1..1023 KB cannot be allocated below 1 MB: refused, not wrapped.
        if (value < 0 || value > 1023) {
            WriteOut("%s", MSG_Get("PROGRAM_LOADFIX_ERROR"));
            return;
        }
        kb = value == 0 ? 64 : static_cast<uint32_t>(value);
        commandNr = 2;
    }
    uint16_t segment = 0;
    // 64 KB are 4096 paragraphs; the limit of 1023 KB gives 65472, which still fits 16 bits, where
    // 1024 would wrap to 0.
    uint16_t blocks = static_cast<uint16_t>(kb * 1024 / 16);
    if (!DOS_AllocateMemory(&segment, &blocks)) {
        WriteOut("%s", MSG_Get("PROGRAM_LOADFIX_ERROR"));
        return;
    }
    // The block's MCB lies one paragraph below it. Owner 40h in place of this program's PSP is
    // what -d and -f free by.
    DOS_MCB mcb(static_cast<uint16_t>(segment - 1));
    mcb.SetPSPSeg(0x40);
    WriteOut(MSG_Get("PROGRAM_LOADFIX_ALLOC"), kb);
    if (!cmd->FindCommand(commandNr++, temp_line)) return;
    char filename[128];
    std::snprintf(filename, sizeof(filename), "%s", temp_line.c_str());
    char args[257] = {0};
    std::string arg;
    while (cmd->FindCommand(commandNr++, arg)) {
        // Stops at the first word that does not fit with its trailing space, leaving the last byte
        // of the buffer for the terminator.
        if (std::strlen(args) + arg.size() + 1 > 256) break;
        std::strcat(args, arg.c_str());
        std::strcat(args, " ");
    }
    DOS_Shell shell;
    shell.Execute(filename, args);
    DOS_FreeMemory(segment);
    WriteOut(MSG_Get("PROGRAM_LOADFIX_DEALLOC"), kb);
}

void LOADFIX_ProgramStart(Program** make) { *make = new LOADFIX; }

// ---- INTRO ----

class INTRO : public Program {
public:
    void Run() override;

private:
    void WaitKey() {
        uint8_t c;
        uint16_t n = 1;
        DOS_ReadFile(0, &c, &n);
    }
};

void INTRO::Run() {
    // Only for the first shell, which is its own parent.
    DOS_PSP parent(psp->GetParent());
    if (parent.GetParent() != psp->GetParent()) return;
    if (cmd->FindExist("cdrom", false)) {
        WriteOut("%s", MSG_Get("PROGRAM_INTRO_CDROM"));
        return;
    }
    if (cmd->FindExist("mount", false)) {
        WriteOut("\033[2J");
        WriteOut("%s", MSG_Get("PROGRAM_INTRO_MOUNT_START"));
        WriteOut("%s", MSG_Get("PROGRAM_INTRO_MOUNT_OTHER"));
        WriteOut("%s", MSG_Get("PROGRAM_INTRO_MOUNT_END"));
        return;
    }
    if (cmd->FindExist("special", false)) {
        WriteOut("%s", MSG_Get("PROGRAM_INTRO_SPECIAL"));
        return;
    }
    // With no topic given, the pages follow one another with a key press between them.
    WriteOut("%s", MSG_Get("PROGRAM_INTRO"));
    WaitKey();
    WriteOut("%s", MSG_Get("PROGRAM_INTRO_MOUNT_START"));
    WriteOut("%s", MSG_Get("PROGRAM_INTRO_MOUNT_OTHER"));
    WriteOut("%s", MSG_Get("PROGRAM_INTRO_MOUNT_END"));
    WaitKey();
    WriteOut("%s", MSG_Get("PROGRAM_INTRO_CDROM"));
    WaitKey();
    WriteOut("%s", MSG_Get("PROGRAM_INTRO_SPECIAL"));
}

void INTRO_ProgramStart(Program** make) { *make = new INTRO; }

// ---- KEYB ----

class KEYB : public Program {
public:
    void Run() override;
};

// Without words it shows the layout and code page in use. One word switches to that layout; with a
// second word, the code page, the layout is loaded instead, using the code page file in the third
// word or "auto".
void KEYB::Run() {
    std::string temp_line;
    if (!cmd->FindCommand(1, temp_line)) {
        if (const char* layout = DOS_GetLoadedLayout())
            WriteOut(MSG_Get("PROGRAM_KEYB_INFO_LAYOUT"), dos.active_codepage, layout);
        else
            WriteOut(MSG_Get("PROGRAM_KEYB_INFO"), dos.active_codepage);
        return;
    }
    std::string second;
    const bool has_second = cmd->FindCommand(2, second);
    if (temp_line == "?" && has_second) {
        WriteOut("%s", MSG_Get("PROGRAM_KEYB_SHOWHELP"));
        return;
    }
    int32_t codepage = -1;
    uint32_t result;
    if (has_second) {
        codepage = atoi(second.c_str());
        std::string cpfile;
        if (!cmd->FindCommand(3, cpfile)) cpfile = "auto";
        if (cpfile.size() > 255) cpfile.resize(255);
        result = DOS_LoadKeyboardLayout(temp_line.c_str(), codepage, cpfile.c_str());
    } else {
        result = DOS_SwitchKeyboardLayout(temp_line.c_str(), codepage);
    }
    switch (result) {
    case KEYB_NOERROR:
        // Prints the code page active after the call, not the one asked for, as a switch by layout
        // alone names none.
        WriteOut(MSG_Get("PROGRAM_KEYB_NOERROR"), temp_line.c_str(), dos.active_codepage);
        if (DOS_LayoutOnLatinKeys()) WriteOut("%s", MSG_Get("PROGRAM_KEYB_LATINKEYS"));
        break;
    case KEYB_FILENOTFOUND:
        WriteOut(MSG_Get("PROGRAM_KEYB_FILENOTFOUND"), temp_line.c_str());
        WriteOut("%s", MSG_Get("PROGRAM_KEYB_SHOWHELP"));
        break;
    case KEYB_INVALIDFILE: WriteOut(MSG_Get("PROGRAM_KEYB_INVALIDFILE"), temp_line.c_str()); break;
    case KEYB_LAYOUTNOTFOUND: WriteOut(MSG_Get("PROGRAM_KEYB_LAYOUTNOTFOUND"), temp_line.c_str(), codepage); break;
    case KEYB_INVALIDCPFILE:
        WriteOut(MSG_Get("PROGRAM_KEYB_INVCPFILE"), temp_line.c_str());
        WriteOut("%s", MSG_Get("PROGRAM_KEYB_SHOWHELP"));
        break;
    default: break;
    }
}

void KEYB_ProgramStart(Program** make) { *make = new KEYB; }
