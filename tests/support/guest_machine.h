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

}  // namespace guesttest
