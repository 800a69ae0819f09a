// The "cpu" section turned into run settings: core, processor type, cycles per emulated
// millisecond and the speed hot keys.
#pragma once

#include <cstdint>
#include <string>

#include "cpu/regs.h"
#include "machine/setup.h"

// The values of the "cpu" section as it holds them (the cycles in their text form, which
// CPU_ParseCycles reads), so that the module can be driven without a configuration.
struct CPU_Settings {
    std::string cycles_type = "auto";
    std::string cycles_parameters;
    int32_t cycleup = 10;
    int32_t cycledown = 20;
    std::string core = "auto";
    std::string cputype = "auto";
};

// The "cycles" setting and the speed key steps, parsed once from their text ("max 80%",
// "auto 3000 50% limit 40000", "fixed 12000", "12000") and handed to the CPU with CPU_SetCycles.
struct CPU_CycleSetting {
    CPU_CycleMode mode = CPU_CycleMode::Auto;
    // Fixed: the count, where 0 (a bare "0") keeps the count that runs; Auto: the real-mode
    // count; Max: the count the adjustment starts from.
    int32_t cycles = 3000;
    int32_t percent = 100;  // Max and Auto: 1 to 105
    int32_t limit = -1;     // Max and Auto: upper bound of adjusted cycles; -1 none (Auto keeps the one set)
    int32_t up = 500;       // speed key steps, at least 1
    int32_t down = 20;
};

class CPU : public Module_base {
public:
    explicit CPU(Section* configuration);
    bool Change_Config(Section* newconfig) override;

    // The processor state is reset and the hot keys registered once per run.
    static bool inited;
};

// Applies the settings to the cycle, core and type globals (what Change_Config does with a
// section). False when the core and type combination was refused; the type then runs without
// its prefetch queue.
bool CPU_ApplySettings(const CPU_Settings& settings);
// What the first module construction does: resets the processor, registers the hot keys,
// applies the settings and starts at 0000:0000. Used by CPU::CPU and by tests.
void CPU_Setup(const CPU_Settings& settings);
CPU_Settings CPU_ReadSettings(Section* sec);

// The cycle record of the section's values: its "cycles" text parsed, with the steps.
CPU_CycleSetting CPU_ParseCycles(const CPU_Settings& settings);
// The "cycles" text that parses to the record ("max" always names its percentage).
std::string CPU_CyclesText(const CPU_CycleSetting& cycles);
// Makes the record the cycles the machine runs with (cpu_cycles).
void CPU_SetCycles(const CPU_CycleSetting& cycles);

// Speed hot keys (Ctrl+F11 and Ctrl+F12 on the host); act on press only.
void CPU_CycleIncrease(bool pressed);
void CPU_CycleDecrease(bool pressed);

// Lets slow host operations pause the automatic cycle adjustment.
void CPU_Enable_SkipAutoAdjust();
void CPU_Disable_SkipAutoAdjust();
void CPU_Reset_AutoAdjust();

void CPU_Init(Section* sec);
void CPU_ShutDown(Section* sec);
