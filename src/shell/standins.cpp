// Stand-in shell until the real one is built: the machine runs, with no guest code, until asked
// to exit. Timed events, ticks and frames go on as under a shell waiting at its prompt.
#include "cpu/regs.h"
#include "machine/karvel.h"
#include "machine/standins.h"
#include "shell/shell.h"
#include "shell/shell_standin.h"

static bool shellExitRequested = false;

// Spends every slice without executing anything; a negative result ends the run loop.
static int32_t SHELL_StandinIdleCore() {
    if (shellExitRequested) return -1;
    CPU_Cycles = 0;
    return 0;
}

void SHELL_StandinRequestExit() { shellExitRequested = true; }

void SHELL_Init() {
    STANDIN_Record("SHELL_Init");
    const CPU_Decoder saved = cpudecoder;
    cpudecoder = SHELL_StandinIdleCore;
    KARVEL_RunMachine();
    cpudecoder = saved;
    shellExitRequested = false;
}

void AUTOEXEC_Init(Section* sec) { STANDIN_Record("AUTOEXEC_Init"); }
