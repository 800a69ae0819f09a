// The prefetch core's fetch/decode policy: instruction bytes come from an emulated prefetch queue
// filled from guest memory ahead of execution, so code that rewrites the bytes just ahead of
// itself runs what was queued before the write. Data goes through the translation buffer as in
// the normal core.
#pragma once

#include <cstdint>
#include <cstring>

#include "cpu/core_normal.h"
#include "cpu/core_normal_exec.h"

// The queue: bytes[i] was read from linear address start + i, for i below length. A fill that
// reaches a page it may not read stops there, so length can be short of the queue size. limit
// is what the fetch path tests: the usable length, 0 while the queue is invalid or its window
// would run past the top of the address space (such a window never hits).
struct PrefetchQueue {
    bool valid;
    uint32_t start;
    uint32_t length;
    uint32_t size;   // CPU_PrefetchQueueSize when it was filled
    uint32_t limit;
    uint8_t bytes[32 + 4];  // room for a four-byte copy at any kept position
};
constexpr uint32_t PREFETCH_QUEUE_MAX = 32;

extern PrefetchQueue prefetch_queue;
extern NormalDecodeState prefetch_state;
extern bool prefetch_flush_pending;
// Non-zero for the opcode indexes (see core_normal_exec.h) after which the queue is discarded.
struct PrefetchFlushTable {
    uint8_t v[1024];
};
extern const PrefetchFlushTable prefetch_flush_index;

// Out of line: a miss refills from a and returns the position after the item (in 16-bit code
// an item reaching offset 10000h of CS is taken from the segment's start, and IP wraps); a hit
// that leaves 1 to 4 bytes behind item_end tops up.
uint32_t PREFETCH_Refill(uint32_t a, uint32_t n);
void PREFETCH_TopUp(uint32_t item_end, uint32_t left);

// Empties the queue (tools that load unrelated code between runs).
void CPU_Core_Prefetch_Flush();

// Queue size in use; the configuration never asks for more than the buffer holds, and a core
// run without a size set (tools, tests) gets the 386's queue.
constexpr uint32_t PREFETCH_QUEUE_386 = 16;
CORE_INLINE uint32_t PrefetchQueueSize() {
    if (CPU_PrefetchQueueSize < PREFETCH_QUEUE_386) return PREFETCH_QUEUE_386;
    return CPU_PrefetchQueueSize < PREFETCH_QUEUE_MAX ? CPU_PrefetchQueueSize : PREFETCH_QUEUE_MAX;
}

CORE_INLINE void PrefetchInvalidate() {
    prefetch_queue.valid = false;
    prefetch_queue.limit = 0;
}

// A byte may be the last of the window; a word or dword must leave one window byte after it.
template <class T> CORE_INLINE T PrefetchFetch(uint32_t &pos) {
    constexpr uint32_t n = sizeof(T);
    const uint32_t a = pos;
    PrefetchQueue &q = prefetch_queue;
    const uint32_t off = a - q.start;
    const uint32_t limit = q.limit;
    T v;
    if (n == 1 ? off < limit : off + n < limit && off < limit) {
        std::memcpy(&v, q.bytes + off, n);
        const uint32_t left = limit - (off + n);
        if (left - 1 < 4) PREFETCH_TopUp(a + n, left);
        pos = a + n;
    } else {
        pos = PREFETCH_Refill(a, n);
        std::memcpy(&v, q.bytes, n);
    }
    return v;
}

struct PrefetchCorePolicy {
    using Pos = uint32_t;  // linear address of the next instruction byte
    using EAFunction = uint32_t (*)(Pos &pos);
    static const EAFunction *const EATable;
    CORE_INLINE static NormalDecodeState &st() { return prefetch_state; }
    // The fetch position is the run loop's local, so it stays in a register.
    CORE_INLINE static uint8_t Fetchb(uint32_t &pos) { return PrefetchFetch<uint8_t>(pos); }
    CORE_INLINE static uint16_t Fetchw(uint32_t &pos) { return PrefetchFetch<uint16_t>(pos); }
    CORE_INLINE static uint32_t Fetchd(uint32_t &pos) { return PrefetchFetch<uint32_t>(pos); }
    // At the decode record's position, for tools and tests that fetch outside a run.
    CORE_INLINE static uint8_t Fetchb() { return Fetchb(prefetch_state.fetch_address); }
    CORE_INLINE static uint16_t Fetchw() { return Fetchw(prefetch_state.fetch_address); }
    CORE_INLINE static uint32_t Fetchd() { return Fetchd(prefetch_state.fetch_address); }
    template <class T> CORE_INLINE static T Read(uint32_t addr) { return NormalRead<T>(addr); }
    template <class T> CORE_INLINE static void Write(uint32_t addr, T v) { NormalWrite(addr, v); }
    CORE_INLINE static ConstHostPt ReadHost(uint32_t addr) { return NormalReadHost(addr); }
    CORE_INLINE static HostPt WriteHost(uint32_t addr) { return NormalWriteHost(addr); }
    template <class T> CORE_INLINE static bool WriteDirect(uint32_t addr, T v) { return NormalWriteDirect(addr, v); }
    CORE_INLINE static void StartInstruction(uint32_t &pos) { pos = SegPhys(cs) + reg_eip; }
    CORE_INLINE static uint32_t NextEIP(const uint32_t &pos) { return pos - SegPhys(cs); }
    CORE_INLINE static void RewindInstruction(uint32_t &pos) { pos = SegPhys(cs) + reg_eip; }
    CORE_INLINE static void ForgetCode(uint32_t &) {}
    // A flush-class instruction empties the queue only when another instruction follows it in
    // the same call.
    // The queue size changes only between runs (a new CPU type); a queue filled for another
    // size is not used.
    CORE_INLINE static void EnterRun() {
        prefetch_flush_pending = false;
        if (prefetch_queue.size != CPU_PrefetchQueueSize) PrefetchInvalidate();
    }
    CORE_INLINE static void BeginInstruction() {
        if (prefetch_flush_pending) {
            PrefetchInvalidate();
            prefetch_flush_pending = false;
        }
    }
    // The byte after the last prefix decides; every 0F opcode flushes.
    CORE_INLINE static void OnOpcode(uint32_t index) {
        prefetch_flush_pending = prefetch_flush_index.v[index & 0x3FF] != 0;
    }
    CORE_INLINE static void OnInvalidOpcode() { prefetch_flush_pending = true; }
    static constexpr CPU_Decoder TrapRun = CPU_Core_Prefetch_Trap_Run;
};
inline const PrefetchCorePolicy::EAFunction *const PrefetchCorePolicy::EATable = EATableOf<PrefetchCorePolicy>::table;
