// The simple core's fetch/decode policy: instruction bytes are plain host loads from the guest
// memory block at the linear address (the core runs only while paging is off), so the video
// window and remapped pages are fetched from RAM beneath them. Data goes through the translation
// buffer as in the normal core.
#pragma once

#include <cstdint>

#include "cpu/core_normal.h"
#include "cpu/core_normal_exec.h"
#include "hardware/memory.h"

extern NormalDecodeState simple_state;
// Fetches at or above this linear address would read past the end of the guest memory block.
extern uint32_t simple_fetch_limit;
// The same bound as an EIP in the running code segment, so a fetch is one compare.
extern uint32_t simple_eip_limit;

// Beyond the block the bytes come through the page handlers instead; addr is the fetch's EIP,
// which a wrap of IP in 16-bit code moves.
template <class T> T SIMPLE_FetchOutside(uint32_t &eip);

// The fetch position: the EIP of the next instruction byte, and the host address of the byte
// at EIP 0 of the code segment.
struct SimpleFetchPos {
    uint32_t eip;
    HostPt host;
};

// Takes the code segment's base: below the limit, CS base + EIP never wraps. In 16-bit code
// the limit also stops short of the offset where IP wraps.
inline void SimpleTakeCodeSegment(SimpleFetchPos &pos) {
    const uint32_t base = SegPhys(cs);
    const bool inside = base < simple_fetch_limit;
    simple_eip_limit = inside ? simple_fetch_limit - base : 0;
    if (!cpu.code.big && simple_eip_limit > 0xFFFC) simple_eip_limit = 0xFFFC;
    pos.host = MemBase + (inside ? base : 0);
}

template <class T> CORE_INLINE T SimpleFetch(SimpleFetchPos &pos) {
    const uint32_t a = pos.eip;
    pos.eip = a + sizeof(T);
    if (__builtin_expect(a < simple_eip_limit, 1)) {
        if (sizeof(T) == 1) return static_cast<T>(host_readb(pos.host + a));
        if (sizeof(T) == 2) return static_cast<T>(host_readw(pos.host + a));
        return static_cast<T>(host_readd(pos.host + a));
    }
    // A copy goes out of line, so the loop's own position never has its address taken.
    uint32_t eip = a;
    const T v = SIMPLE_FetchOutside<T>(eip);
    pos.eip = eip;
    return v;
}

struct SimpleCorePolicy {
    using Pos = SimpleFetchPos;
    using EAFunction = uint32_t (*)(Pos &pos);
    static const EAFunction *const EATable;
    CORE_INLINE static NormalDecodeState &st() { return simple_state; }
    CORE_INLINE static uint8_t Fetchb(Pos &pos) { return SimpleFetch<uint8_t>(pos); }
    CORE_INLINE static uint16_t Fetchw(Pos &pos) { return SimpleFetch<uint16_t>(pos); }
    CORE_INLINE static uint32_t Fetchd(Pos &pos) { return SimpleFetch<uint32_t>(pos); }
    template <class T> CORE_INLINE static T Read(uint32_t addr) { return NormalRead<T, false>(addr); }
    template <class T> CORE_INLINE static void Write(uint32_t addr, T v) { NormalWrite<false>(addr, v); }
    CORE_INLINE static ConstHostPt ReadHost(uint32_t addr) { return NormalReadHost(addr); }
    CORE_INLINE static HostPt WriteHost(uint32_t addr) { return NormalWriteHost(addr); }
    template <class T> CORE_INLINE static bool WriteDirect(uint32_t addr, T v) { return NormalWriteDirect<false>(addr, v); }
    CORE_INLINE static void StartInstruction(Pos &pos) { pos.eip = reg_eip; }
    CORE_INLINE static uint32_t NextEIP(const Pos &pos) { return pos.eip; }
    CORE_INLINE static void RewindInstruction(Pos &pos) { pos.eip = reg_eip; }
    CORE_INLINE static void ForgetCode(Pos &pos) { SimpleTakeCodeSegment(pos); }
    static void EnterRun();
    CORE_INLINE static void BeginInstruction() {}
    CORE_INLINE static void OnOpcode(uint32_t) {}
    CORE_INLINE static void OnInvalidOpcode() {}
    static constexpr CPU_Decoder TrapRun = CPU_Core_Simple_Trap_Run;
};
inline const SimpleCorePolicy::EAFunction *const SimpleCorePolicy::EATable = EATableOf<SimpleCorePolicy>::table;
