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
// Fetches at or above this address would read past the end of the guest memory block.
extern uint32_t simple_fetch_limit;

// Beyond the block the bytes come through the page handlers instead.
template <class T> T SIMPLE_FetchOutside(uint32_t addr);

template <class T> CORE_INLINE T SimpleFetch(uint32_t &pos) {
    const uint32_t a = pos;
    pos = a + sizeof(T);
    if (a < simple_fetch_limit) {
        if (sizeof(T) == 1) return static_cast<T>(host_readb(MemBase + a));
        if (sizeof(T) == 2) return static_cast<T>(host_readw(MemBase + a));
        return static_cast<T>(host_readd(MemBase + a));
    }
    return SIMPLE_FetchOutside<T>(a);
}

struct SimpleCorePolicy {
    using Pos = uint32_t;  // linear address of the next instruction byte
    CORE_INLINE static NormalDecodeState &st() { return simple_state; }
    // The fetch position is the run loop's local, so it stays in a register.
    CORE_INLINE static uint8_t Fetchb(uint32_t &pos) { return SimpleFetch<uint8_t>(pos); }
    CORE_INLINE static uint16_t Fetchw(uint32_t &pos) { return SimpleFetch<uint16_t>(pos); }
    CORE_INLINE static uint32_t Fetchd(uint32_t &pos) { return SimpleFetch<uint32_t>(pos); }
    template <class T> CORE_INLINE static T Read(uint32_t addr) { return NormalRead<T>(addr); }
    template <class T> CORE_INLINE static void Write(uint32_t addr, T v) { NormalWrite(addr, v); }
    CORE_INLINE static void StartInstruction(uint32_t &pos) { pos = SegPhys(cs) + reg_eip; }
    CORE_INLINE static uint32_t NextEIP(const uint32_t &pos) { return pos - SegPhys(cs); }
    CORE_INLINE static void RewindInstruction(uint32_t &pos) { pos = SegPhys(cs) + reg_eip; }
    CORE_INLINE static void ForgetCode(uint32_t &) {}
    static void EnterRun();
    CORE_INLINE static void BeginInstruction() {}
    CORE_INLINE static void OnOpcode(uint32_t) {}
    CORE_INLINE static void OnInvalidOpcode() {}
    static constexpr CPU_Decoder TrapRun = CPU_Core_Simple_Trap_Run;
};
