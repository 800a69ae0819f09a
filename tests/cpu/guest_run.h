// Runs a guest program of the processor tests (tests/guest/*.asm) loaded at linear 0x20000 and
// started there in real mode, on one core until it halts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cpu/core_prefetch.h"
#include "cpu/cores.h"
#include "cpu/cpu.h"
#if KARVEL_DYNREC
#include "cpu/recompiler/dynrec.h"
#endif
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "support/guest_machine.h"

namespace cputest {

constexpr uint32_t kGuestImage = 0x20000;

// Loads the program at 2000:0000 (its 64 KB segment at the most) and points CS, DS and SS at it,
// the stack at its top; false, with a failure, when the program is missing.
inline bool StartGuest(const std::string &name) {
    const std::vector<uint8_t> data = guesttest::LoadGuest(name);
    if (data.empty()) {
        ADD_FAILURE() << "missing guest program " << name;
        return false;
    }
    MEM_BlockWrite(kGuestImage, data.data(), static_cast<uint32_t>(std::min<size_t>(data.size(), 0x10000)));
    SegSet16(cs, kGuestImage >> 4);
    SegSet16(ds, kGuestImage >> 4);
    SegSet16(ss, kGuestImage >> 4);
    reg_eip = 0;
    reg_esp = 0xFFF0;
    CPU_Core_Prefetch_Flush();  // entered as by a far jump: no bytes of an earlier program queued
    return true;
}

// Runs core from CS:EIP in slices of 1000 cycles, no interrupt pending, until the program halts
// (the normal core is the decoder again then); false, with a failure, when it stops at a callback
// or has not halted within budget cycles. Each slice's cycles left are summed in *left.
inline bool RunToHalt(const std::string &name, CPU_Decoder core, int64_t budget, int64_t *left = nullptr) {
    PIC_IRQCheck = 0;
    CPU_CycleMax = 3000;
    CPU_CycleLeft = 3000;
    cpudecoder = core;
    if (left) *left = 0;
    for (; budget > 0; budget -= 1000) {
        CPU_Cycles = 1000;
        const int32_t ret = (*cpudecoder)();
        if (left) *left += CPU_Cycles;
        if (cpudecoder == &HLT_Decode) {
            cpudecoder = &CPU_Core_Normal_Run;
            return true;
        }
        if (ret != 0) {
            ADD_FAILURE() << name << " stopped at callback " << ret << " at " << std::hex << SegValue(cs) << ":"
                          << reg_eip;
            return false;
        }
    }
    ADD_FAILURE() << name << " did not halt; CS:EIP " << std::hex << SegValue(cs) << ":" << reg_eip;
    return false;
}

struct CoreRow {
    const char *name;
    CPU_Decoder run;
};

// Every core: the interpreters and, where it is built, the recompiler with an empty cache.
inline std::vector<CoreRow> EveryCore() {
    std::vector<CoreRow> cores = {{"normal", CPU_Core_Normal_Run},
                                  {"simple", CPU_Core_Simple_Run},
                                  {"prefetch", CPU_Core_Prefetch_Run},
                                  {"full", CPU_Core_Full_Run}};
#if KARVEL_DYNREC
    CPU_Core_Dynrec_Cache_Init(true);
    cores.push_back({"dynamic", CPU_Core_Dynrec_Run});
#endif
    return cores;
}

}  // namespace cputest
