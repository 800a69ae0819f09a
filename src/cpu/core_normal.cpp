// The normal interpreter core: the default run function of the emulated processor.
#include "cpu/core_normal.h"

#include "cpu/core_normal_exec.h"

namespace {
// Internal, and its address never escapes: the compiler then knows guest memory stores cannot
// reach it and keeps the fetch position in a register across an instruction's bytes.
NormalDecodeState core_state;

// An instruction fetch at pos, which moves on. A fault taken in the slow path runs the guest's
// handler in a nested run with a fetch position of its own.
template <class T> CORE_INLINE T NormalFetch(uint32_t &pos) {
    const uint32_t a = pos;
    pos = a + sizeof(T);
    const uintptr_t base = paging.tlb.read[a >> MEM_PAGE_SHIFT];
    if (base && (sizeof(T) == 1 || (a & MEM_PAGE_MASK) <= MEM_PAGESIZE - sizeof(T))) {
        const ConstHostPt p = reinterpret_cast<ConstHostPt>(base + a);
        if (sizeof(T) == 1) return static_cast<T>(host_readb(p));
        if (sizeof(T) == 2) return static_cast<T>(host_readw(p));
        return static_cast<T>(host_readd(p));
    }
    return NormalRead<T>(a);
}

struct NormalCorePolicy {
    CORE_INLINE static NormalDecodeState &st() { return core_state; }
    // The fetch position is the run loop's local, so it stays in a register.
    CORE_INLINE static uint8_t Fetchb(uint32_t &pos) { return NormalFetch<uint8_t>(pos); }
    CORE_INLINE static uint16_t Fetchw(uint32_t &pos) { return NormalFetch<uint16_t>(pos); }
    CORE_INLINE static uint32_t Fetchd(uint32_t &pos) { return NormalFetch<uint32_t>(pos); }
    template <class T> CORE_INLINE static T Read(uint32_t addr) { return NormalRead<T>(addr); }
    template <class T> CORE_INLINE static void Write(uint32_t addr, T v) { NormalWrite(addr, v); }
    CORE_INLINE static void StartInstruction(uint32_t &pos) { pos = SegPhys(cs) + reg_eip; }
    CORE_INLINE static uint32_t NextEIP(uint32_t pos) { return pos - SegPhys(cs); }
    CORE_INLINE static void RewindInstruction(uint32_t &pos) { pos = SegPhys(cs) + reg_eip; }
    CORE_INLINE static void EnterRun() {}
    CORE_INLINE static void BeginInstruction() {}
    CORE_INLINE static void OnOpcode(uint32_t) {}
    CORE_INLINE static void OnInvalidOpcode() {}
    static constexpr CPU_Decoder TrapRun = CPU_Core_Normal_Trap_Run;
    static constexpr const EAFunction *EATable = EATableOf<NormalCorePolicy>::table;
};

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
