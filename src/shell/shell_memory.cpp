// LOADHIGH: a command run with its memory taken from the upper memory blocks first.
#include "dos/dos.h"
#include "shell/shell_internal.h"

// Runs the rest of the line as a command with upper memory linked and searched first when the
// chain starts at 9FFFh, and otherwise runs it with the memory settings untouched.
void DOS_Shell::CMD_LOADHIGH(char* args) {
    HELP("LOADHIGH", "SHELL_CMD_LOADHIGH_HELP");
    const uint16_t umb_start = dos_infoblock.GetStartOfUMBChain();
    const uint8_t umb_flag = dos_infoblock.GetUMBChainState();
    const uint16_t old_memstrat = static_cast<uint16_t>(DOS_GetMemAllocStrategy() & 0xFF);
    if (umb_start == 0x9FFF) {
        if ((umb_flag & 1) == 0) DOS_LinkUMBsToMemChain(1);
        DOS_SetMemAllocStrategy(0x80);
        ParseLine(args);
        // The command may have changed the link state itself, so it is read again before being put
        // back.
        const uint8_t current_umb_flag = dos_infoblock.GetUMBChainState();
        if ((current_umb_flag & 1) != (umb_flag & 1)) DOS_LinkUMBsToMemChain(umb_flag);
        DOS_SetMemAllocStrategy(old_memstrat);
    } else {
        ParseLine(args);
    }
}
