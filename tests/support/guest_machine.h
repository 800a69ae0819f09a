// The minimal machine a guest-level test runs on: I/O ports, paging (off), a processor reset to
// real mode, RAM, callbacks, interrupt controllers and timer, the normal core, and a fake host
// clock so the main loop's pacing never waits for real time.
//
//   SetUpGuestMachine(4);        // in the fixture's SetUp, before the test's own devices
//   ...                          // the test's own set-up (DMA_Setup, descriptor tables, ...)
//   TearDownGuestMachine();      // in TearDown, after the test has released its own devices
//
// Guest programs assembled from tests/guest/NAME.asm are read with LoadGuest("NAME") and placed
// with Poke.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu/callback.h"
#include "cpu/cores.h"
#include "cpu/cpu.h"
#include "cpu/paging.h"
#include "cpu/regs.h"
#include "hardware/inout.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "hardware/timer.h"
#include "machine/karvel.h"

namespace guesttest {

// Every reading advances the fake clock by a millisecond; a sleep advances it by the time asked.
inline uint32_t &FakeClockNow() {
    static uint32_t now = 0;
    return now;
}
inline uint32_t FakeNow() { return FakeClockNow()++; }
inline void FakeSleep(uint32_t ms) { FakeClockNow() += ms; }
inline const KARVEL_HostClock kFakeClock = {FakeNow, FakeSleep};

inline void SetUpGuestMachine(uint32_t memory_mb) {
    KARVEL_SetHostClock(&kFakeClock);
    KARVEL_ResetLoopState();
    IO_Setup();
    PAGING_Setup();
    CPU_ResetProcessorState();
    MEM_Setup(memory_mb);
    CALLBACK_Reset(false);
    // The counters first: the timer times its first event from them, and a previous test may
    // have left them anywhere.
    CPU_ArchitectureType = CPU_ARCHTYPE_486NEWSLOW;
    CPU_CycleMax = 3000;
    CPU_CycleLeft = 3000;
    CPU_Cycles = 0;
    PIC_Setup(false);
    TIMER_Setup();
    cpudecoder = CPU_Core_Normal_Run;
}

inline void TearDownGuestMachine() {
    TIMER_Release();
    PIC_Release();
    MEM_Release();
    KARVEL_SetHostClock(nullptr);
    CPU_CycleLeft = CPU_CycleMax;
    CPU_Cycles = 0;
}

inline void Poke(PhysPt addr, const std::vector<uint8_t> &bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) phys_writeb(addr + static_cast<uint32_t>(i), bytes[i]);
}

// The assembled program tests/guest/NAME.asm; empty when it is missing.
inline std::vector<uint8_t> LoadGuest(const std::string &name) {
    std::ifstream in(std::string(KARVEL_GUEST_DIR) + "/" + name + ".bin", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Protected mode with paging for page-fault tests: a GDT at kPfGdt (null, ring-0 code 08h and
// data 10h, ring-3 code 18h and data 20h, TSS 28h), the #PF gate to kPfHandler, the TSS's ring-0
// stack at 10h:9000, and a page directory whose first table maps the low 4 MB one to one and whose
// second table (kPfHighTable, linear 400000h on) the test fills itself.
constexpr PhysPt kPfGdt = 0x1000, kPfIdt = 0x2000, kPfHandler = 0x3000, kPfTss = 0x4000;
constexpr PhysPt kPfDir = 0x10000, kPfLowTable = 0x11000, kPfHighTable = 0x12000;

inline void WritePageFaultLayout() {
    Poke(kPfGdt, {0, 0, 0, 0, 0, 0, 0, 0,                          //
                  0xFF, 0xFF, 0, 0, 0, 0x9A, 0xCF, 0,              //
                  0xFF, 0xFF, 0, 0, 0, 0x92, 0xCF, 0,              //
                  0xFF, 0xFF, 0, 0, 0, 0xFA, 0xCF, 0,              //
                  0xFF, 0xFF, 0, 0, 0, 0xF2, 0xCF, 0,              //
                  0x67, 0x00, 0x00, 0x40, 0x00, 0x89, 0x00, 0x00});
    Poke(kPfIdt + 14 * 8, {static_cast<uint8_t>(kPfHandler), static_cast<uint8_t>(kPfHandler >> 8), 0x08, 0x00,
                           0x00, 0x8E, 0x00, 0x00});
    phys_writed(kPfTss + 4, 0x9000);  // ESP0
    phys_writed(kPfTss + 8, 0x10);    // SS0
    phys_writed(kPfDir, kPfLowTable | 7);
    phys_writed(kPfDir + 4, kPfHighTable | 7);
    for (uint32_t i = 0; i < 1024; ++i) phys_writed(kPfLowTable + 4 * i, (i << 12) | 7);
}

// Loads the layout's tables and turns protection and paging on at CPL 0 (descriptor reads at
// MPL 3); false when its TSS cannot be loaded.
inline bool EnterPageFaultLayout() {
    CPU_LGDT(0x2F, kPfGdt);
    CPU_LIDT(0x7FF, kPfIdt);
    CPU_SET_CRX(3, kPfDir);
    CPU_SET_CRX(0, 0x80000011);
    cpu.cpl = 0;
    cpu.mpl = 3;
    return !CPU_LTR(0x28);
}

}  // namespace guesttest
