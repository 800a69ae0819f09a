// The normal interpreter core: the default run function of the emulated processor.
#include "cpu/core_normal.h"

#include "cpu/core_normal_exec.h"

NormalDecodeState core_state;

namespace {
bool core_running = false;

// A guest page fault or port fault raised inside an instruction runs the guest's handler in a
// nested loop; while no other core serves those nested runs this one does, so the interrupted
// instruction's decode state is kept aside and given back afterwards.
struct NestedRun {
    NormalDecodeState saved = core_state;
    bool outer = core_running;
    NestedRun() { core_running = true; }
    ~NestedRun() {
        if (outer) core_state = saved;
        core_running = outer;
    }
};
}  // namespace

int32_t CPU_Core_Normal_Run() {
    NestedRun guard;
    return CoreExec<NormalCorePolicy>::Run();
}

// One instruction under TF, then the single-step trap unless the instruction raised a software
// interrupt itself.
int32_t CPU_Core_Normal_Trap_Run() {
    const int32_t saved = CPU_Cycles;
    cpu.trap_skip = false;
    CPU_Cycles = 1;
    const int32_t ret = CPU_Core_Normal_Run();
    if (!cpu.trap_skip) CPU_DebugException(0x4000, reg_eip);
    cpudecoder = CPU_Core_Normal_Run;
    CPU_Cycles = saved - 1;
    return ret;
}

void CPU_Core_Normal_Init() {}
