// The recompiling core: guest code translated into ARM code, the rest on the normal core.
#pragma once

#include <cstdint>

#include "cpu/regs.h"

// The code with which a block returns to the dispatcher; for BLOCKRET_INTERPRET the next byte
// holds the number of instructions the block completed before the one to interpret.
enum BlockReturn : uint32_t {
    BLOCKRET_NORMAL = 0,
    BLOCKRET_CYCLES = 1,
    BLOCKRET_LINK1 = 2,
    BLOCKRET_LINK2 = 3,
    BLOCKRET_INTERPRET = 4,
    BLOCKRET_TRAPCHECK = 5,  // FLAGS may have changed: look at TF and the interrupt window
    BLOCKRET_CALLBACK = 6,
    BLOCKRET_SELFMODIFIED = 7,
    BLOCKRET_LINK3 = 8,  // the side exit not linked yet
};

int32_t CPU_Core_Dynrec_Run();
int32_t CPU_Core_Dynrec_Trap_Run();
void CPU_Core_Dynrec_Init();
void CPU_Core_Dynrec_Cache_Init(bool enable);
void CPU_Core_Dynrec_Cache_Close();
// True when this build translates (32-bit ARM hosts).
bool CPU_Core_Dynrec_Translates();
// Runs of the dynamic core on the stack now: translated code has no unwind tables, so nothing
// may unwind past one of them.
extern uint32_t dyn_core_runs;
