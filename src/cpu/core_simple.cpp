// The simple interpreter core: the normal core's instruction set for unpaged programs, with
// instruction bytes read straight out of guest RAM.
#include "cpu/core_simple.h"

#include "cpu/paging.h"

NormalDecodeState simple_state;
uint32_t simple_fetch_limit = 0;
uint32_t simple_eip_limit = 0;

namespace {
bool core_running = false;

// Should guest code ever run on this core from inside one of its instructions (a fault
// handler's nested loop), the interrupted instruction gets its decode state back afterwards.
struct NestedRun {
    NormalDecodeState saved = simple_state;
    bool outer = core_running;
    NestedRun() { core_running = true; }
    // The outer run goes on in the code segment the nested one returned to.
    ~NestedRun() {
        if (outer) {
            simple_state = saved;
            SimpleFetchPos pos{};
            SimpleTakeCodeSegment(pos);
        }
        core_running = outer;
    }
};
}  // namespace

template <class T> T SIMPLE_FetchOutside(uint32_t &eip) {
    if (!cpu.code.big && CodeIP16Wraps(eip, sizeof(T))) return CodeFetchWrapped<T>(eip);
    const uint32_t a = eip;
    eip = a + sizeof(T);
    return NormalRead<T>(SegPhys(cs) + a);
}
template uint8_t SIMPLE_FetchOutside<uint8_t>(uint32_t &);
template uint16_t SIMPLE_FetchOutside<uint16_t>(uint32_t &);
template uint32_t SIMPLE_FetchOutside<uint32_t>(uint32_t &);

// A dword load below the limit still ends inside the block. Installed while paging is on (a
// core change in a paged program), every fetch takes the translated path instead.
void SimpleCorePolicy::EnterRun() {
    const uint32_t ram = MEM_RamSize();
    simple_fetch_limit = ram > 3 && !paging.enabled ? ram - 3 : 0;
}

int32_t CPU_Core_Simple_Run() {
    NestedRun guard;
    return CoreExec<SimpleCorePolicy>::Run();
}

// One instruction under TF, then the single-step trap unless it raised a software interrupt.
int32_t CPU_Core_Simple_Trap_Run() {
    const int32_t saved = CPU_Cycles;
    cpu.trap_skip = false;
    CPU_Cycles = 1;
    const int32_t ret = CPU_Core_Simple_Run();
    if (!cpu.trap_skip) CPU_DebugException(0x4000, reg_eip);
    cpudecoder = CPU_Core_Simple_Run;
    CPU_Cycles = saved - 1;
    return ret;
}

void CPU_Core_Simple_Init() {}
