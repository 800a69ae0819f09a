// The normal core's fetch/decode policy: instruction bytes and data both go through the
// translation buffer's inline fast path.
#pragma once

#include "cpu/cores.h"
#include "cpu/ea.h"
#include "cpu/instructions.h"
#include "hardware/memory.h"

extern NormalDecodeState core_state;

// The translation buffer's fast path, inlined: one lookup and a host access; handler pages and
// values that cross a page end go out of line.
template <class T> CORE_INLINE T NormalRead(uint32_t addr) {
    const uintptr_t base = paging.tlb.read[addr >> MEM_PAGE_SHIFT];
    if (sizeof(T) == 1) {
        if (base) return host_readb(reinterpret_cast<ConstHostPt>(base + addr));
        return static_cast<T>(PAGING_SlowReadB(addr));
    }
    if ((addr & MEM_PAGE_MASK) <= MEM_PAGESIZE - sizeof(T)) {
        if (sizeof(T) == 2) {
            if (base) return static_cast<T>(host_readw(reinterpret_cast<ConstHostPt>(base + addr)));
            return static_cast<T>(PAGING_SlowReadW(addr));
        }
        if (base) return static_cast<T>(host_readd(reinterpret_cast<ConstHostPt>(base + addr)));
        return static_cast<T>(PAGING_SlowReadD(addr));
    }
    return sizeof(T) == 2 ? static_cast<T>(mem_unalignedreadw(addr)) : static_cast<T>(mem_unalignedreadd(addr));
}
CORE_INLINE void NormalWrite(uint32_t addr, uint8_t v) {
    const uintptr_t base = paging.tlb.write[addr >> MEM_PAGE_SHIFT];
    if (base)
        host_writeb(reinterpret_cast<HostPt>(base + addr), v);
    else
        PAGING_SlowWriteB(addr, v);
}
CORE_INLINE void NormalWrite(uint32_t addr, uint16_t v) {
    if ((addr & MEM_PAGE_MASK) != MEM_PAGE_MASK) {
        const uintptr_t base = paging.tlb.write[addr >> MEM_PAGE_SHIFT];
        if (base)
            host_writew(reinterpret_cast<HostPt>(base + addr), v);
        else
            PAGING_SlowWriteW(addr, v);
    } else {
        mem_unalignedwritew(addr, v);
    }
}
CORE_INLINE void NormalWrite(uint32_t addr, uint32_t v) {
    if ((addr & MEM_PAGE_MASK) <= MEM_PAGESIZE - 4) {
        const uintptr_t base = paging.tlb.write[addr >> MEM_PAGE_SHIFT];
        if (base)
            host_writed(reinterpret_cast<HostPt>(base + addr), v);
        else
            PAGING_SlowWriteD(addr, v);
    } else {
        mem_unalignedwrited(addr, v);
    }
}

// An instruction fetch at pos, which moves on. A fault taken in the slow path runs the guest's
// handler in a nested run that gives the decode state back afterwards; storing the position
// again there tells the compiler so, and it keeps the position in a register across fetches.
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
    const T v = NormalRead<T>(a);
    pos = a + sizeof(T);
    return v;
}

struct NormalCorePolicy {
    CORE_INLINE static NormalDecodeState &st() { return core_state; }
    CORE_INLINE static uint8_t Fetchb() { return NormalFetch<uint8_t>(core_state.fetch_address); }
    CORE_INLINE static uint16_t Fetchw() { return NormalFetch<uint16_t>(core_state.fetch_address); }
    CORE_INLINE static uint32_t Fetchd() { return NormalFetch<uint32_t>(core_state.fetch_address); }
    template <class T> CORE_INLINE static T Read(uint32_t addr) { return NormalRead<T>(addr); }
    template <class T> CORE_INLINE static void Write(uint32_t addr, T v) { NormalWrite(addr, v); }
    CORE_INLINE static void StartInstruction() { core_state.fetch_address = SegPhys(cs) + reg_eip; }
    CORE_INLINE static uint32_t NextEIP() { return core_state.fetch_address - SegPhys(cs); }
    CORE_INLINE static void RewindInstruction() { core_state.fetch_address = SegPhys(cs) + reg_eip; }
    CORE_INLINE static void EnterRun() {}
    CORE_INLINE static void BeginInstruction() {}
    CORE_INLINE static void OnOpcode(uint32_t) {}
    CORE_INLINE static void OnInvalidOpcode() {}
    static constexpr CPU_Decoder TrapRun = CPU_Core_Normal_Trap_Run;
    static constexpr const EAFunction *EATable = EATableOf<NormalCorePolicy>::table;
};
