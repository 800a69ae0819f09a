// The normal core's fetch/decode policy: instruction bytes and data both go through the
// translation buffer's inline fast path.
#pragma once

#include "cpu/cores.h"
#include "cpu/ea.h"
#include "cpu/instructions.h"
#include "hardware/memory.h"

// Whether a word at addr stays in its page: by_add tests its second byte with one add and test.
// The two forms are equal; which one leaves a core's loop the more registers differs by core, so
// each core's policy takes the one measured better for it.
template <bool by_add> CORE_INLINE bool WordInPage(uint32_t addr) {
    return by_add ? ((addr + 1) & MEM_PAGE_MASK) != 0 : (addr & MEM_PAGE_MASK) != MEM_PAGE_MASK;
}

// The translation buffer's fast path, inlined: one lookup and a host access; handler pages and
// values that cross a page end go out of line.
template <class T, bool by_add = true> CORE_INLINE T NormalRead(uint32_t addr) {
    const uintptr_t base = paging.tlb.read[addr >> MEM_PAGE_SHIFT];
    if (sizeof(T) == 1) {
        if (base) return host_readb(reinterpret_cast<ConstHostPt>(base + addr));
        return static_cast<T>(PAGING_SlowReadB(addr));
    }
    if (by_add && sizeof(T) == 2 ? WordInPage<true>(addr) : (addr & MEM_PAGE_MASK) <= MEM_PAGESIZE - sizeof(T)) {
        if (sizeof(T) == 2) {
            if (base) return static_cast<T>(host_readw(reinterpret_cast<ConstHostPt>(base + addr)));
            return static_cast<T>(PAGING_SlowReadW(addr));
        }
        if (base) return static_cast<T>(host_readd(reinterpret_cast<ConstHostPt>(base + addr)));
        return static_cast<T>(PAGING_SlowReadD(addr));
    }
    return sizeof(T) == 2 ? static_cast<T>(mem_unalignedreadw(addr)) : static_cast<T>(mem_unalignedreadd(addr));
}
// The host byte behind a linear address when its page is read (written) straight from host
// memory, else null: block operations take whole runs of a page through it.
// A mapped byte is never at host address 0: telling the compiler so spares the callers a
// second null test.
CORE_INLINE ConstHostPt NormalReadHost(uint32_t addr) {
    const uintptr_t base = paging.tlb.read[addr >> MEM_PAGE_SHIFT];
    if (!base) return nullptr;
    const uintptr_t at = base + addr;
    if (!at) __builtin_unreachable();
    return reinterpret_cast<ConstHostPt>(at);
}
CORE_INLINE HostPt NormalWriteHost(uint32_t addr) {
    const uintptr_t base = paging.tlb.write[addr >> MEM_PAGE_SHIFT];
    if (!base) return nullptr;
    const uintptr_t at = base + addr;
    if (!at) __builtin_unreachable();
    return reinterpret_cast<HostPt>(at);
}
// A write that cannot fault: made where the page is mapped directly and the value lies within
// it (true), else left to the caller.
template <bool by_add = true, class T> CORE_INLINE bool NormalWriteDirect(uint32_t addr, T v) {
    if (sizeof(T) == 2 ? !WordInPage<by_add>(addr) : (addr & MEM_PAGE_MASK) > MEM_PAGESIZE - sizeof(T)) return false;
    const uintptr_t base = paging.tlb.write[addr >> MEM_PAGE_SHIFT];
    if (!base) return false;
    if (sizeof(T) == 1) host_writeb(reinterpret_cast<HostPt>(base + addr), static_cast<uint8_t>(v));
    if (sizeof(T) == 2) host_writew(reinterpret_cast<HostPt>(base + addr), static_cast<uint16_t>(v));
    if (sizeof(T) == 4) host_writed(reinterpret_cast<HostPt>(base + addr), static_cast<uint32_t>(v));
    return true;
}
template <bool by_add = true> CORE_INLINE void NormalWrite(uint32_t addr, uint8_t v) {
    const uintptr_t base = paging.tlb.write[addr >> MEM_PAGE_SHIFT];
    if (base)
        host_writeb(reinterpret_cast<HostPt>(base + addr), v);
    else
        PAGING_SlowWriteB(addr, v);
}
template <bool by_add = true> CORE_INLINE void NormalWrite(uint32_t addr, uint16_t v) {
    if (WordInPage<by_add>(addr)) {
        const uintptr_t base = paging.tlb.write[addr >> MEM_PAGE_SHIFT];
        if (base)
            host_writew(reinterpret_cast<HostPt>(base + addr), v);
        else
            PAGING_SlowWriteW(addr, v);
    } else {
        mem_unalignedwritew(addr, v);
    }
}
template <bool by_add = true> CORE_INLINE void NormalWrite(uint32_t addr, uint32_t v) {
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
