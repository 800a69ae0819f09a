// The normal interpreter core: the default run function of the emulated processor.
#include "cpu/core_normal.h"

#include "cpu/core_normal_exec.h"

namespace {
// Internal, and its address never escapes: the compiler then knows guest memory stores cannot
// reach it and keeps the fetch position in a register across an instruction's bytes.
NormalDecodeState core_state;

// The fetch position: the EIP of the next instruction byte, with a window of EIP values
// [cpu_hot.code_window_start, cpu_hot.code_window_end) whose bytes sit in one page of guest RAM
// at host + eip. The window stops WINDOW_SLACK bytes short of the page end, so an instruction
// without prefixes whose first byte lies inside it is whole in the page: the loop checks that
// first byte, and the rest of the instruction is read with no check at all. The start is at or
// below eip whenever eip is set, as it only moves on from a checked value, and the end stays
// far enough below 2^32 that it cannot wrap. An end of 0 sends every first byte to the slow
// path, which looks the page up again: the translation buffer closes the window that way when
// the page under it may have moved. The bounds are only compared, so they stay in memory and
// leave the registers to the loop.
// The EIP is held pointer-wide, so that host + eip needs no widening before each fetch; it
// only ever holds a 32-bit value.
struct NormalFetchPos {
    uintptr_t eip;
    uintptr_t host;
};
// The longest instruction without prefixes: 0F, opcode, ModR/M, SIB, a 32-bit displacement and
// a 32-bit immediate. Prefixed instructions take the checked fetches.
constexpr uint32_t WINDOW_SLACK = 12;
constexpr uint32_t WINDOW_TOP = 0xFFFFFFE0u;
constexpr uint32_t IP16_TOP = 0x10000;

CORE_INLINE void CloseWindow() { cpu_hot.code_window_start = cpu_hot.code_window_end = 0; }

// The RAM block's place and size in bytes, taken at each run's start (they cannot change during
// one), so that opening a window calls nothing.
uintptr_t ram_base = 0;
uintptr_t ram_bytes = 0;

// Under CPU_ParkAtCodePage, at a first byte back in plain RAM, where the recompiler translates
// (a code page, or RAM it can make one): the cycles left parked, so that the run stops after
// this instruction.
__attribute__((noinline)) void ParkAtCodePage(uint32_t linear) {
    const uint32_t f = paging.tlb.readhandler[linear >> MEM_PAGE_SHIFT]->flags;
    constexpr uint32_t kRam = PFLAG_READABLE | PFLAG_WRITEABLE;
    if (((f & PFLAG_HASCODE) || (f & (kRam | PFLAG_HASROM | PFLAG_NOCODE)) == kRam) && !CPU_CyclesParked &&
        CPU_Cycles > 0) {
        CPU_CyclesParked = CPU_Cycles;
        CPU_CycleLeft += CPU_Cycles;
        CPU_Cycles = 0;
    }
}

// Opens the window around pos.eip from the translation buffer; whether it opened (pos.eip then
// lies in it). Only pages of the RAM block get one: a handler's host memory may be replaced
// while a stale window could still point at it. Code of size 0 (16-bit) or 1 (32-bit), or -1
// to read it from the code segment; parking under CPU_ParkAtCodePage.
template <int size, bool parking> CORE_INLINE bool OpenWindowAt(NormalFetchPos &pos) {
    const uint32_t eip = static_cast<uint32_t>(pos.eip);
    const bool big = size < 0 ? cpu.code.big : size > 0;
    // The window's top: in 16-bit code no instruction in it reaches offset 10000h, where IP wraps.
    const uint32_t top = !big && eip < IP16_TOP ? IP16_TOP - WINDOW_SLACK : WINDOW_TOP;
    const uint32_t linear = SegPhys(cs) + eip;
    const uint32_t off = linear & MEM_PAGE_MASK;
    const uintptr_t base = paging.tlb.read[linear >> MEM_PAGE_SHIFT];
    constexpr uint32_t span = MEM_PAGESIZE - WINDOW_SLACK;
    if (__builtin_expect(off >= span, 0) || __builtin_expect(!base, 0)) {
        CloseWindow();
        return false;
    }
    if (__builtin_expect(eip >= top, 0)) {
        // Short of the top, and so of the page end: the recompiler's test still sees the page.
        if (parking && eip < WINDOW_TOP) ParkAtCodePage(linear);
        CloseWindow();
        return false;
    }
    if (parking) ParkAtCodePage(linear);
    // The byte at eip, in the block's page if the byte is in the block; below it too, as the
    // difference wraps.
    const uintptr_t at = base + linear;
    if (__builtin_expect(at - ram_base >= ram_bytes, 0)) {
        CloseWindow();
        return false;
    }
    // The EIP of the page's first byte; below 0 (wrapped) when CS's base is not page aligned and
    // the page starts below it, where the window starts at 0. The distance to the top counts
    // from there modulo 2^32, so it is right either way.
    const uint32_t first = eip - off;
    cpu_hot.code_window_start = off > eip ? 0 : first;
    cpu_hot.code_window_end = top - first < span ? top : first + span;
    pos.host = at - eip;  // host + eip is the byte at eip, for eip in the window
    return true;
}
// Out of line, so that the common way calls nothing and needs few registers.
template <int size> __attribute__((noinline)) bool OpenWindowParking(NormalFetchPos &pos) {
    return OpenWindowAt<size, true>(pos);
}
template <int size> CORE_INLINE bool OpenWindowOf(NormalFetchPos &pos) {
    if (__builtin_expect(CPU_ParkAtCodePage, 0)) return OpenWindowParking<size>(pos);
    return OpenWindowAt<size, false>(pos);
}
bool OpenWindow(NormalFetchPos &pos) { return OpenWindowOf<-1>(pos); }

// The windows last opened over 16-bit code below IP 10000h, one slot per code segment base (by
// its paragraph's low bits): a far return or an interrupt comes back to a window as it was. A
// window depends only on the base, the code size and its page's entry in the translation
// buffer, which the slot keeps to compare: a page mapped elsewhere since fails the compare. An
// end of 0 marks a slot empty.
struct KeptWindow {
    uint32_t cs_base;
    uint32_t start;
    uint32_t end;
    uint32_t page;
    uintptr_t entry;  // paging.tlb.read[page] when the window was opened
    uintptr_t host;
};
constexpr uint32_t KEPT_WINDOWS = 8;
KeptWindow kept_windows[KEPT_WINDOWS];

CORE_INLINE KeptWindow &KeptWindowOf(uint32_t cs_base) { return kept_windows[(cs_base >> 4) & (KEPT_WINDOWS - 1)]; }

// The window opened afresh for 16-bit code and kept in its slot.
__attribute__((noinline)) bool OpenWindowKept(NormalFetchPos &pos) {
    if (__builtin_expect(CPU_ParkAtCodePage, 0)) return OpenWindowParking<0>(pos);
    if (!OpenWindowAt<0, false>(pos)) return false;
    if (pos.eip < IP16_TOP) {
        const uint32_t cs_base = SegPhys(cs);
        const uint32_t page = (cs_base + static_cast<uint32_t>(pos.eip)) >> MEM_PAGE_SHIFT;
        KeptWindow &k = KeptWindowOf(cs_base);
        k.cs_base = cs_base;
        k.start = cpu_hot.code_window_start;
        k.end = cpu_hot.code_window_end;
        k.page = page;
        k.entry = paging.tlb.read[page];
        k.host = pos.host;
    }
    return true;
}

// Out of the loop: the window opened again at pos for an instruction's first byte, after a far
// transfer or a jump below it closed it; whether the byte now lies in it.
template <bool big> __attribute__((noinline)) bool ReopenWindow(NormalFetchPos &pos) { return OpenWindowOf<big>(pos); }
template <> __attribute__((noinline)) bool ReopenWindow<false>(NormalFetchPos &pos) {
    const uint32_t cs_base = SegPhys(cs);
    const KeptWindow &k = KeptWindowOf(cs_base);
    const uint32_t eip = static_cast<uint32_t>(pos.eip);
    if (__builtin_expect(!CPU_ParkAtCodePage, 1) && k.cs_base == cs_base && eip >= k.start && eip < k.end &&
        paging.tlb.read[k.page] == k.entry) {
        cpu_hot.code_window_start = k.start;
        cpu_hot.code_window_end = k.end;
        pos.host = k.host;
        return true;
    }
    return OpenWindowKept(pos);
}

// Opens the stack window (CPU_HotState) over the page of RAM that holds SS:ESP, as far as the
// stack segment's offsets reach in it. For a 16-bit stack the window keeps ESP's high half and
// ends short of offset FFFFh, so that a slot in it never wraps SP: a pop there leaves SP below
// 10000h.
__attribute__((noinline)) void OpenStackWindow() {
    CPU_CloseStackWindow();
    const uint32_t mask = cpu_hot.stack_mask;
    const uint32_t off = reg_esp & mask;
    const uint32_t linear = SegPhys(ss) + off;
    const uintptr_t base = paging.tlb.read[linear >> MEM_PAGE_SHIFT];
    if (!base || base != paging.tlb.write[linear >> MEM_PAGE_SHIFT]) return;
    const uintptr_t page = base + (linear & ~MEM_PAGE_MASK);
    if (page - ram_base >= ram_bytes) return;
    const uint32_t in_page = linear & MEM_PAGE_MASK;
    const uint32_t lo = off > in_page ? off - in_page : 0;
    const uint64_t page_end = static_cast<uint64_t>(off) + (MEM_PAGESIZE - in_page);
    const uint32_t end = page_end < mask ? static_cast<uint32_t>(page_end) : mask;
    if (end - lo < 4) return;
    cpu_hot.stack_window_base = SegPhys(ss);
    cpu_hot.stack_window_mask = mask;
    cpu_hot.stack_window_lo = (reg_esp & ~mask) + lo;
    cpu_hot.stack_window_host = page + in_page - (off - lo);
    cpu_hot.stack_window_size2 = end - lo - 1;
    cpu_hot.stack_window_size4 = end - lo - 3;
}

template <class T> CORE_INLINE T WindowRead(const NormalFetchPos &pos, uintptr_t a) {
    const ConstHostPt p = reinterpret_cast<ConstHostPt>(pos.host + a);
    if (sizeof(T) == 1) return static_cast<T>(host_readb(p));
    if (sizeof(T) == 2) return static_cast<T>(host_readw(p));
    return static_cast<T>(host_readd(p));
}

// Out of line: the window is opened again at pos, then the fetch reads through it or, at a page
// end or outside RAM, through the translation buffer. A fault taken there runs the guest's
// handler in a nested run with a fetch position of its own.
template <class T> __attribute__((noinline)) T NormalFetchSlow(NormalFetchPos &pos) {
    OpenWindow(pos);
    const uint32_t a = static_cast<uint32_t>(pos.eip);
    if (!cpu.code.big && CodeIP16Wraps(a, sizeof(T))) {
        uint32_t ip = a;
        const T v = CodeFetchWrapped<T>(ip);
        pos.eip = ip;
        CloseWindow();
        return v;
    }
    pos.eip = static_cast<uint32_t>(a + sizeof(T));
    if (a < cpu_hot.code_window_end) return WindowRead<T>(pos, a);
    return NormalRead<T>(SegPhys(cs) + a);
}

// An instruction fetch at pos, which moves on.
template <class T> CORE_INLINE T NormalFetch(NormalFetchPos &pos) {
    const uintptr_t a = pos.eip;
    if (__builtin_expect(static_cast<uint32_t>(a) < cpu_hot.code_window_end, 1)) {
        pos.eip = a + sizeof(T);
        return WindowRead<T>(pos, a);
    }
    // A copy goes out of line, so the loop's own position never has its address taken.
    NormalFetchPos copy = pos;
    const T v = NormalFetchSlow<T>(copy);
    pos = copy;
    return v;
}
// A fetch inside an instruction whose first byte was found in the window.
template <class T> CORE_INLINE T NormalFetchDirect(NormalFetchPos &pos) {
    const uintptr_t a = pos.eip;
    pos.eip = a + sizeof(T);
    return WindowRead<T>(pos, a);
}

// The loop's policies (checked = false), one per code size, read an instruction's bytes after
// the first one with no check and address with the code size; prefixed instructions and first
// bytes outside the window run on the checked one. The out-of-line handlers beside the loop
// take their twin (outline), which only addresses memory another way.
template <bool checked, bool big = false, bool outline = false> struct NormalPolicyOf {
    using Pos = NormalFetchPos;
    using EAFunction = uint32_t (*)(Pos &pos);
    using Checked = NormalPolicyOf<true>;
    using OutOfLine = NormalPolicyOf<checked, big, true>;
    static constexpr bool EA16Jump = outline;
    static constexpr bool DirectCode = !checked;
    static constexpr bool Threaded = !checked;
    static constexpr int FixedAddress32 = checked ? -1 : (big ? 1 : 0);
    static const EAFunction *const EATable;
    CORE_INLINE static NormalDecodeState &st() { return core_state; }
    template <class T> CORE_INLINE static T Fetch(Pos &pos) {
        return checked ? NormalFetch<T>(pos) : NormalFetchDirect<T>(pos);
    }
    CORE_INLINE static uint8_t Fetchb(Pos &pos) { return Fetch<uint8_t>(pos); }
    CORE_INLINE static uint16_t Fetchw(Pos &pos) { return Fetch<uint16_t>(pos); }
    CORE_INLINE static uint32_t Fetchd(Pos &pos) { return Fetch<uint32_t>(pos); }
    CORE_INLINE static ConstHostPt CodeAt(const Pos &pos) { return reinterpret_cast<ConstHostPt>(pos.host + pos.eip); }
    CORE_INLINE static void Skip(Pos &pos, uint32_t n) { pos.eip += n; }
    // The threaded loop's first bytes, in the window, read ahead of the fetch position.
    CORE_INLINE static uint8_t PeekFirst(const Pos &pos, uint32_t ahead = 0) { return WindowRead<uint8_t>(pos, pos.eip + ahead); }
    // The loop's test before an instruction's first byte.
    CORE_INLINE static bool InWindow(const Pos &pos) { return __builtin_expect(static_cast<uint32_t>(pos.eip) < cpu_hot.code_window_end, 1); }
    // The threaded loop's way back into the window for a first byte outside it.
    CORE_INLINE static bool Reopen(Pos &pos) { return ReopenWindow<big>(pos); }
    // After a far transfer that kept the decode state: the window opened at the target, and the
    // loop goes on as after a jump. Not on the checked policy, which serves both code sizes, nor
    // where the code size changed or the recompiler waits for a code page.
    CORE_INLINE static bool EnterFarCode(Pos &pos) {
        if (checked || big || CPU_ParkAtCodePage) return false;
        pos.eip = reg_eip;
        return ReopenWindow<false>(pos);
    }
    template <class T> CORE_INLINE static T Read(uint32_t addr) { return NormalRead<T>(addr); }
    template <class T> CORE_INLINE static void Write(uint32_t addr, T v) { NormalWrite(addr, v); }
    CORE_INLINE static ConstHostPt ReadHost(uint32_t addr) { return NormalReadHost(addr); }
    CORE_INLINE static HostPt WriteHost(uint32_t addr) { return NormalWriteHost(addr); }
    template <class T> CORE_INLINE static bool WriteDirect(uint32_t addr, T v) { return NormalWriteDirect(addr, v); }
    static void OpenStackWindow() { ::OpenStackWindow(); }
    // A jump keeps the window when it lands inside it. Only a landing below it closes it here:
    // one at or above the end fails the next fetch's test, whose slow path opens it afresh.
    CORE_INLINE static void StartInstruction(Pos &pos) { StartAt(pos, reg_eip); }
    // The same for a jump to eip that leaves EIP unwritten (the threaded loop's lazy EIP).
    CORE_INLINE static void StartAt(Pos &pos, uint32_t eip) {
        pos.eip = eip;
        if (eip < cpu_hot.code_window_start) CloseWindow();
    }
    CORE_INLINE static uint32_t NextEIP(const Pos &pos) { return static_cast<uint32_t>(pos.eip); }
    CORE_INLINE static void RewindInstruction(Pos &pos) { StartInstruction(pos); }
    CORE_INLINE static void ForgetCode(Pos &) { CloseWindow(); }
    CORE_INLINE static void EnterRun() { CloseWindow(); }
    CORE_INLINE static void BeginInstruction() {}
    CORE_INLINE static void OnOpcode(uint32_t) {}
    CORE_INLINE static void OnInvalidOpcode() {}
    static constexpr CPU_Decoder TrapRun = CPU_Core_Normal_Trap_Run;
};
template <bool checked, bool big, bool outline>
inline const typename NormalPolicyOf<checked, big, outline>::EAFunction *const NormalPolicyOf<checked, big, outline>::EATable =
    EATableOf<NormalPolicyOf<checked, big, outline>>::table;
using NormalCorePolicy = NormalPolicyOf<false>;

bool core_running = false;

// A guest page fault or port fault raised inside an instruction runs the guest's handler in a
// nested loop; while no other core serves those nested runs this one does, so the interrupted
// instruction's decode state is kept aside and given back afterwards.
struct NestedRun {
    bool outer = core_running;
    NormalDecodeState saved;  // only for a nested run: the outer one sets its own up afresh

    NestedRun() {
        if (outer) saved = core_state;
        core_running = true;
    }
    ~NestedRun() {
        // The outer run looks its code page up again: the nested one may have changed the map.
        if (outer) {
            core_state = saved;
            CloseWindow();
        }
        core_running = outer;
    }
};
}  // namespace

int32_t CPU_Core_Normal_Run() {
    NestedRun guard;
    const uintptr_t base = reinterpret_cast<uintptr_t>(MemBase);
    const uintptr_t bytes = static_cast<uintptr_t>(MEM_TotalPages()) * MEM_PAGESIZE;
    // A new block (a machine set up afresh): the kept windows lay in the old one.
    if (__builtin_expect(base != ram_base || bytes != ram_bytes, 0)) {
        for (KeptWindow &k : kept_windows) k.end = 0;
        ram_base = base;
        ram_bytes = bytes;
    }
    using Small = CoreExec<NormalPolicyOf<false, false>>;
    using Big = CoreExec<NormalPolicyOf<false, true>>;
    // A fault that abandons an instruction is delivered and the loop starts again at the handler.
    return CPU_RunCatchingFaults([] {
        NormalCorePolicy::EnterRun();
        for (;;) {
            const int32_t ret = cpu.code.big ? Big::RunLoop<true>() : Small::RunLoop<false>();
            if (ret != Small::CODE_SIZE_CHANGED) return ret;
        }
    });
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
