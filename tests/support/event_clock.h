// Emulated time for device tests on the event queue: placing the clock inside a millisecond, and
// running the main loop's slices while watching one IRQ line.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "cpu/regs.h"
#include "hardware/pic.h"
#include "hardware/timer.h"

namespace event_clock {

// Places emulated time at ms without running the queue.
inline void SetTime(double ms) {
    const double whole = std::floor(ms);
    PIC_Ticks = static_cast<uint32_t>(whole);
    CPU_Cycles = 0;
    CPU_CycleLeft = CPU_CycleMax - static_cast<int32_t>(std::lround((ms - whole) * CPU_CycleMax));
}

// Runs the main loop's slices up to the end time and returns when the IRQ was raised, lowering
// it each time and then calling onRaise (the guest's handler). Stops before a slice that would
// cross the end, so every event due by then has run.
template <typename OnRaise>
std::vector<double> CollectIrq(uint32_t irq, double until_ms, OnRaise onRaise) {
    std::vector<double> times;
    for (;;) {
        if (!PIC_RunQueue()) {
            TIMER_AddTick();
            continue;
        }
        if (pics[irq >> 3].irr & (1u << (irq & 7))) {
            times.push_back(PIC_EmulatedTime());
            PIC_DeActivateIRQ(irq);
            onRaise();
        }
        const double slice_end = PIC_EmulatedTime() + static_cast<double>(CPU_Cycles) / CPU_CycleMax;
        if (slice_end > until_ms) break;
        CPU_Cycles = 0;
    }
    return times;
}

inline std::vector<double> CollectIrq(uint32_t irq, double until_ms) {
    return CollectIrq(irq, until_ms, [] {});
}

}  // namespace event_clock
