// CPU module: core choice, processor type, cycle settings and the speed hot keys.
#include "cpu/cpu_module.h"

#include <cctype>
#include <climits>
#include <cstdio>

#include "cpu/core_prefetch.h"
#include "cpu/cores.h"
#include "cpu/cpu.h"
#if KARVEL_DYNREC
#include "cpu/recompiler/dynrec.h"
#endif
#include "cpu/regs.h"
#include "machine/hotkeys.h"
#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/support.h"
#include "machine/video_sink.h"

namespace {

constexpr int32_t kDefaultCycles = 3000;
constexpr int32_t kDefaultCycleUp = 500;
constexpr int32_t kDefaultCycleDown = 20;
constexpr int32_t kMaxPercent = 105;
constexpr int32_t kPercentStep = 5;
constexpr int32_t kSkipAdjustFloor = 200;
constexpr int32_t kFixedCyclesHint = 15000;
constexpr int32_t kLowPercentHint = 70;

constexpr uint32_t kToggleAC = 0x40000;
constexpr uint32_t kToggleIDAC = 0x240000;
constexpr uint32_t kPrefetchQueue386 = 16;
constexpr uint32_t kPrefetchQueue486 = 32;

struct CpuType {
    const char* name;
    uint32_t arch;
    uint32_t prefetch_queue;  // 0: no prefetch emulation
};

const CpuType kCpuTypes[] = {
    {"386", CPU_ARCHTYPE_386FAST, 0},
    {"386_prefetch", CPU_ARCHTYPE_386FAST, kPrefetchQueue386},
    {"386_slow", CPU_ARCHTYPE_386SLOW, 0},
    {"486_slow", CPU_ARCHTYPE_486NEWSLOW, 0},
    {"486_prefetch", CPU_ARCHTYPE_486NEWSLOW, kPrefetchQueue486},
    {"pentium_slow", CPU_ARCHTYPE_PENTIUMSLOW, 0},
};

enum class CoreKind { Normal, Simple, Full, Dynamic, Auto };

CPU* current_module = nullptr;

// The core and processor type applied last, while a module lives.
struct AppliedCore {
    bool valid = false;
    std::string core, cputype;
    uint32_t auto_mode = 0;  // the core's bits of CPU_AutoDetermineMode
    bool accepted = true;
};
AppliedCore applied;
constexpr uint32_t kAutoCoreBits = 0x5;  // pending, and taken at the first protected mode

// Without the recompiler (hosts other than 32-bit ARM) "dynamic" runs on the normal core.
CPU_Decoder CoreRunFunction(CoreKind kind) {
    switch (kind) {
    case CoreKind::Simple: return CPU_Core_Simple_Run;
    case CoreKind::Full: return CPU_Core_Full_Run;
    case CoreKind::Dynamic:
#if KARVEL_DYNREC
        CPU_Core_Dynrec_Cache_Init(true);
        return CPU_Core_Dynrec_Run;
#else
    {
        static bool said = false;
        if (!said) LOG(Cpu, Info, "[karvel] the dynamic core exists on 32-bit ARM hosts only: the normal core runs\n");
        said = true;
    }
#endif
    case CoreKind::Normal:
    case CoreKind::Auto: break;
    }
    return CPU_Core_Normal_Run;
}

CoreKind ParseCore(const std::string& core) {
    if (core == "simple") return CoreKind::Simple;
    if (core == "full") return CoreKind::Full;
    if (core == "dynamic") return CoreKind::Dynamic;
    if (core == "auto") return CoreKind::Auto;
    return CoreKind::Normal;
}

// A signed decimal read as a stream reads it: leading blanks skipped, stops at the first
// character that is not part of the number, 0 when there is none.
int32_t ReadInt(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    int64_t value = 0;
    bool any = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); i++) {
        any = true;
        if (value <= INT32_MAX) value = value * 10 + (text[i] - '0');
    }
    if (!any) return 0;
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// "80%": a word whose only percent sign is its last character.
bool IsPercentWord(const std::string& word) {
    return !word.empty() && word.find('%') == word.size() - 1;
}

void ReadPercentWord(const std::string& word, CPU_CycleSetting& cycles) {
    const int32_t percent = ReadInt(word.substr(0, word.size() - 1));
    if (percent >= 1 && percent <= kMaxPercent) cycles.percent = percent;
}

// The word after "limit"; returns the number of words consumed beyond "limit".
unsigned ReadLimitWord(const CommandLine& cmd, unsigned which, CPU_CycleSetting& cycles) {
    std::string value;
    if (!cmd.FindCommand(which + 1, value)) return 0;
    const int32_t limit = ReadInt(value);
    if (limit >= 1) cycles.limit = limit;
    return 1;
}

}  // namespace

CPU_CycleSetting CPU_ParseCycles(const CPU_Settings& settings) {
    CPU_CycleSetting cycles;
    cycles.up = settings.cycleup >= 1 ? settings.cycleup : kDefaultCycleUp;
    cycles.down = settings.cycledown >= 1 ? settings.cycledown : kDefaultCycleDown;
    const std::string& type = settings.cycles_type;
    CommandLine cmd(nullptr, settings.cycles_parameters.c_str());
    const unsigned count = cmd.GetCount();
    std::string word;
    if (type == "max" || type == "auto") {
        const bool automatic = type == "auto";
        cycles.mode = automatic ? CPU_CycleMode::Auto : CPU_CycleMode::Max;
        for (unsigned i = 1; i <= count; i++) {
            if (!cmd.FindCommand(i, word)) break;
            if (IsPercentWord(word)) {
                ReadPercentWord(word, cycles);
            } else if (word == "limit") {
                i += ReadLimitWord(cmd, i, cycles);
            } else if (automatic) {
                const int32_t count_word = ReadInt(word);
                if (count_word >= 1) cycles.cycles = count_word;
            }
        }
        return cycles;
    }
    cycles.mode = CPU_CycleMode::Fixed;
    if (type == "fixed") {
        const int32_t fixed = cmd.FindCommand(1, word) ? ReadInt(word) : 0;
        cycles.cycles = fixed >= 1 ? fixed : kDefaultCycles;
    } else {
        // A bare number; one that reads as 0 leaves the count as it is.
        const int32_t fixed = ReadInt(type);
        cycles.cycles = fixed == 0 ? 0 : fixed >= 1 ? fixed : kDefaultCycles;
    }
    return cycles;
}

std::string CPU_CyclesText(const CPU_CycleSetting& cycles) {
    std::string text;
    char figure[24];
    switch (cycles.mode) {
    case CPU_CycleMode::Fixed:
        std::snprintf(figure, sizeof(figure), "%d", cycles.cycles);
        return figure;
    case CPU_CycleMode::Max:
        std::snprintf(figure, sizeof(figure), "max %d%%", cycles.percent);
        text = figure;
        break;
    case CPU_CycleMode::Auto:
        text = "auto";
        if (cycles.cycles != kDefaultCycles) {
            std::snprintf(figure, sizeof(figure), " %d", cycles.cycles);
            text += figure;
        }
        if (cycles.percent != 100) {
            std::snprintf(figure, sizeof(figure), " %d%%", cycles.percent);
            text += figure;
        }
        break;
    }
    if (cycles.limit >= 1) {
        std::snprintf(figure, sizeof(figure), " limit %d", cycles.limit);
        text += figure;
    }
    return text;
}

void CPU_SetCycles(const CPU_CycleSetting& cycles) {
    cpu_cycles.mode = cycles.mode;
    switch (cycles.mode) {
    case CPU_CycleMode::Max:
        cpu_cycles.max = cycles.cycles;
        cpu_cycles.percent = cycles.percent;
        cpu_cycles.limit = cycles.limit;
        cpu_cycles.auto_adjust = true;
        break;
    case CPU_CycleMode::Auto:
        // The adjustment starts at the first switch to protected mode.
        CPU_AutoDetermineMode |= 2;
        cpu_cycles.max = cycles.cycles;
        cpu_cycles.old_max = cycles.cycles;
        cpu_cycles.percent = cycles.percent;
        if (cycles.limit >= 1) cpu_cycles.limit = cycles.limit;
        cpu_cycles.auto_adjust = false;
        break;
    case CPU_CycleMode::Fixed:
        if (cycles.cycles != 0) cpu_cycles.max = cycles.cycles;
        cpu_cycles.auto_adjust = false;
        break;
    }
    if (cpu_cycles.max <= 0) cpu_cycles.max = kDefaultCycles;
    cpu_cycles.up = cycles.up;
    cpu_cycles.down = cycles.down;
}

namespace {

// Picks the core; false when the processor type's prefetch queue cannot run with it.
bool ApplyCoreAndType(const std::string& core, const std::string& cputype) {
    const CoreKind kind = ParseCore(core);
    cpudecoder = CoreRunFunction(kind);
    if (kind == CoreKind::Auto) CPU_AutoDetermineMode |= 1;

    bool accepted = true;
    CPU_ArchitectureType = CPU_ARCHTYPE_AUTO;
    for (const CpuType& t : kCpuTypes) {
        if (cputype != t.name) continue;
        CPU_ArchitectureType = t.arch;
        if (t.prefetch_queue) {
            if (kind == CoreKind::Normal || kind == CoreKind::Auto) {
                CPU_PrefetchQueueSize = t.prefetch_queue;
                cpudecoder = CPU_Core_Prefetch_Run;
                // The prefetch core stays in protected mode too.
                CPU_AutoDetermineMode &= ~1u;
            } else {
                // Refused rather than fatal: the chosen core runs the type without the queue.
                LOG(Cpu, Debug, "prefetch queue emulation requires the normal core setting.");
                accepted = false;
            }
        }
        break;
    }

    if (CPU_ArchitectureType >= CPU_ARCHTYPE_486NEWSLOW)
        CPU_extflags_toggle = kToggleIDAC;
    else if (CPU_ArchitectureType >= CPU_ARCHTYPE_486OLDSLOW)
        CPU_extflags_toggle = kToggleAC;
    else
        CPU_extflags_toggle = 0;
    return accepted;
}

void ShowCycles(int32_t value) { GFX_SetTitle(value, -1, false); }

}  // namespace

bool CPU::inited = false;

CPU_Settings CPU_ReadSettings(Section* sec) {
    CPU_Settings s;
    auto* section = static_cast<Section_prop*>(sec);
    if (!section) return s;
    if (Prop_multival* cycles = section->Get_multival("cycles")) {
        s.cycles_type = cycles->GetSection()->Get_string("type");
        s.cycles_parameters = cycles->GetSection()->Get_string("parameters");
    } else if (Prop_multival_remain* cycles = section->Get_multivalremain("cycles")) {
        s.cycles_type = cycles->GetSection()->Get_string("type");
        s.cycles_parameters = cycles->GetSection()->Get_string("parameters");
    }
    s.cycleup = section->Get_int("cycleup");
    s.cycledown = section->Get_int("cycledown");
    s.core = section->Get_string("core");
    s.cputype = section->Get_string("cputype");
    return s;
}

bool CPU_ApplySettings(const CPU_Settings& settings) {
    // The same core and type as before (a change of the cycles): the core runs on as it was,
    // with its translations, a halt and what core=auto chose; only the cycle figures change.
    const bool same_core = applied.valid && settings.core == applied.core && settings.cputype == applied.cputype;
    applied.auto_mode = CPU_AutoDetermineMode & kAutoCoreBits;
    CPU_AutoDetermineMode = 0;
    CPU_Cycles = 0;
    cpu_cycles.skip_auto_adjust = false;

    CPU_SetCycles(CPU_ParseCycles(settings));
    bool accepted = applied.accepted;
    if (same_core) {
        CPU_AutoDetermineMode |= applied.auto_mode;
    } else {
#if KARVEL_DYNREC
        // Another core or type starts without the earlier translations.
        if (applied.valid) CPU_Core_Dynrec_Cache_Close();
#endif
        accepted = ApplyCoreAndType(settings.core, settings.cputype);
        applied.valid = true;
        applied.core = settings.core;
        applied.cputype = settings.cputype;
        applied.accepted = accepted;
    }

    ShowCycles(cpu_cycles.auto_adjust ? cpu_cycles.percent : cpu_cycles.max);
    return accepted;
}

void CPU_Setup(const CPU_Settings& settings) {
    CPU::inited = true;
    applied = AppliedCore{};
    // The reset keeps FLAGS' upper bits; a new machine has none of an earlier one's (VM, RF).
    reg_flags = 0;
    CPU_ResetProcessorState();
    // A new machine holds no descriptor tables, task, halt, pending exception or prefetched
    // bytes from an earlier one in the same process.
    cpu.gdt = GDTDescriptorTableState{};
    cpu_tss = TaskStateSegment{};
    cpu.hlt.cs = 0;
    cpu.hlt.eip = 0;
    cpu.hlt.old_decoder = nullptr;
    cpu.exception.which = 0;
    cpu.exception.error = 0;
    CPU_Core_Prefetch_Flush();
    CPU_CycleLeft = 0;
    cpu.trap_skip = false;
    CPU_Core_Normal_Init();
    CPU_Core_Simple_Init();
    CPU_Core_Full_Init();
#if KARVEL_DYNREC
    CPU_Core_Dynrec_Init();
#endif
    MAPPER_AddHandler(CPU_CycleDecrease, MK_f11, 1, "cycledown", "Dec Cycles");
    MAPPER_AddHandler(CPU_CycleIncrease, MK_f12, 1, "cycleup", "Inc Cycles");
    CPU_ApplySettings(settings);
    CPU_JMP(false, 0, 0, 0);
}

CPU::CPU(Section* configuration) : Module_base(configuration) {
    if (inited) {
        Change_Config(configuration);
        return;
    }
    CPU_Setup(CPU_ReadSettings(configuration));
}

bool CPU::Change_Config(Section* newconfig) {
    CPU_ApplySettings(CPU_ReadSettings(newconfig));
    return true;
}

void CPU_CycleIncrease(bool pressed) {
    if (!pressed) return;
    if (cpu_cycles.auto_adjust) {
        cpu_cycles.percent += kPercentStep;
        if (cpu_cycles.percent > kMaxPercent) cpu_cycles.percent = kMaxPercent;
        LOG(Cpu, Debug, "CPU speed: max %d percent.", cpu_cycles.percent);
        ShowCycles(cpu_cycles.percent);
        return;
    }
    const int32_t old = cpu_cycles.max;
    if (cpu_cycles.up < 100) {
        const double grown = cpu_cycles.max * (1.0 + cpu_cycles.up / 100.0);
        cpu_cycles.max = grown >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(grown);
    } else {
        cpu_cycles.max = cpu_cycles.max > INT32_MAX - cpu_cycles.up ? INT32_MAX : cpu_cycles.max + cpu_cycles.up;
    }
    CPU_CycleLeft = 0;
    CPU_Cycles = 0;
    if (cpu_cycles.max == old && cpu_cycles.max < INT32_MAX) cpu_cycles.max++;
    if (cpu_cycles.max > kFixedCyclesHint)
        LOG(Cpu, Debug, "CPU speed: fixed %d cycles. If you need more than 20000, try core=dynamic in Karvel's options.",
                    cpu_cycles.max);
    else
        LOG(Cpu, Debug, "CPU speed: fixed %d cycles.", cpu_cycles.max);
    ShowCycles(cpu_cycles.max);
}

void CPU_CycleDecrease(bool pressed) {
    if (!pressed) return;
    if (cpu_cycles.auto_adjust) {
        cpu_cycles.percent -= kPercentStep;
        if (cpu_cycles.percent <= 0) cpu_cycles.percent = 1;
        if (cpu_cycles.percent <= kLowPercentHint)
            LOG(Cpu, Debug,
                "CPU speed: max %d percent. If the game runs too fast, try a fixed cycles amount in Karvel's options.",
                cpu_cycles.percent);
        else
            LOG(Cpu, Debug, "CPU speed: max %d percent.", cpu_cycles.percent);
        ShowCycles(cpu_cycles.percent);
        return;
    }
    if (cpu_cycles.down < 100)
        cpu_cycles.max = static_cast<int32_t>(cpu_cycles.max / (1.0 + cpu_cycles.down / 100.0));
    else
        cpu_cycles.max -= cpu_cycles.down;
    CPU_CycleLeft = 0;
    CPU_Cycles = 0;
    if (cpu_cycles.max <= 0) cpu_cycles.max = 1;
    LOG(Cpu, Debug, "CPU speed: fixed %d cycles.", cpu_cycles.max);
    ShowCycles(cpu_cycles.max);
}

void CPU_Enable_SkipAutoAdjust() {
    if (cpu_cycles.auto_adjust) {
        cpu_cycles.max /= 2;
        if (cpu_cycles.max < kSkipAdjustFloor) cpu_cycles.max = kSkipAdjustFloor;
    }
    cpu_cycles.skip_auto_adjust = true;
}

void CPU_Disable_SkipAutoAdjust() { cpu_cycles.skip_auto_adjust = false; }

void CPU_Reset_AutoAdjust() {
    CPU_IODelayRemoved = 0;
    ticksDone = 0;
    ticksScheduled = 0;
}

void CPU_ShutDown(Section* sec) {
    applied = AppliedCore{};
#if KARVEL_DYNREC
    // Before the memory goes: the code pages give their frames' own handlers back.
    CPU_Core_Dynrec_Cache_Close();
#endif
    delete current_module;
    current_module = nullptr;
}

void CPU_Init(Section* sec) {
    // A changed setting comes here without a shut-down: the module lives on and takes the
    // settings (the shut-down, when the machine goes, closes the recompiler's cache).
    if (current_module && CPU::inited) {
        current_module->Change_Config(sec);
        return;
    }
    // A new machine (one before it may not have shut its module down).
    delete current_module;
    current_module = new CPU(sec);
    sec->AddDestroyFunction(CPU_ShutDown, false);
}
