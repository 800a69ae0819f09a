// Stand-in shell until the real one is built: the machine runs an idle guest loop until asked to
// exit. Timed events, ticks and frames go on as under a shell waiting at its prompt, and whatever
// core the CPU module installs meanwhile simply runs the loop.
#include "cpu/callback.h"
#include "cpu/regs.h"
#include "hardware/memory.h"
#include "machine/karvel.h"
#include "machine/standins.h"
#include "shell/shell.h"
#include "shell/shell_standin.h"

static bool shellExitRequested = false;

// Spends the rest of the slice; a non-zero result ends the run loop.
static uint32_t SHELL_StandinIdle() {
    if (shellExitRequested) return 1;
    CPU_Cycles = 0;
    return 0;
}

void SHELL_StandinRequestExit() { shellExitRequested = true; }

void SHELL_Init() {
    STANDIN_Record("SHELL_Init");
    CALLBACK_HandlerObject idle;
    idle.Install(SHELL_StandinIdle, STUB_RETF, "stand-in shell");
    // The stub is "callback; retf"; make it "callback; jmp back to the callback".
    const PhysPt stub = CALLBACK_PhysPointer(idle.Get_callback());
    phys_writeb(stub + 4, 0xEB);
    phys_writeb(stub + 5, 0xFA);
    SegSet16(cs, RealSeg(idle.Get_RealPointer()));
    reg_eip = RealOff(idle.Get_RealPointer());
    reg_flags &= ~FLAG_IF;
    KARVEL_RunMachine();
    shellExitRequested = false;
}

void AUTOEXEC_Init(Section* sec) { STANDIN_Record("AUTOEXEC_Init"); }
