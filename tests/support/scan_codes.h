// Runs the keyboard machine (timer, PIC, keyboard controller) for some emulated milliseconds and
// collects what the BIOS handler would read from port 60h at each rise of IRQ 1.
#pragma once

#include <cstdint>
#include <vector>

#include "cpu/regs.h"
#include "hardware/inout.h"
#include "hardware/pic.h"
#include "hardware/timer.h"

namespace guesttest {

inline std::vector<uint8_t> RunForScanCodes(double for_ms) {
    std::vector<uint8_t> seen;
    const double until = PIC_EmulatedTime() + for_ms;
    for (;;) {
        if (!PIC_RunQueue()) {
            TIMER_AddTick();
            continue;
        }
        if (pics[0].irr & 0x02) {
            PIC_DeActivateIRQ(1);
            seen.push_back(static_cast<uint8_t>(IO_ReadB(0x60)));
        }
        const double slice_end = PIC_EmulatedTime() + static_cast<double>(CPU_Cycles) / CPU_CycleMax;
        if (slice_end > until) break;
        CPU_Cycles = 0;
    }
    return seen;
}

}  // namespace guesttest
