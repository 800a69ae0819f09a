// Guest instructions per second of a fixed real-mode workload (workload.asm) on each interpreter
// core, and a plain run mode for counting host instructions per guest instruction:
//   karvel-bench                                 Google Benchmark table, one row per core
//   karvel-bench --instructions N [--core NAME]  runs N guest instructions once, for callgrind
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/lazyflags.h"
#include "cpu/paging.h"
#include "hardware/inout.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "machine/support.h"

int32_t CPU_Core_Normal_Run();
int32_t CPU_Core_Simple_Run();
int32_t CPU_Core_Prefetch_Run();
// A core that is not in every build yet; when missing it is left out of the table.
int32_t CPU_Core_Full_Run() __attribute__((weak));

namespace {

constexpr uint16_t kCodeSeg = 0x1000;
constexpr uint16_t kStackSeg = 0x2000;
constexpr uint16_t kDataSeg = 0x3000;
constexpr int32_t kSlice = 10000;                    // instructions per core call, as a main-loop slice
constexpr int64_t kInstructionsPerIteration = 1000000;
constexpr uint32_t kPrefetchQueueBytes = 32;

struct CoreEntry {
    const char *name;
    CPU_Decoder run;
    uint32_t prefetch_queue;
};

std::vector<CoreEntry> Cores() {
    return {
        {"normal", &CPU_Core_Normal_Run, 0},
        {"simple", &CPU_Core_Simple_Run, 0},
        {"prefetch", &CPU_Core_Prefetch_Run, kPrefetchQueueBytes},
        {"full", &CPU_Core_Full_Run, 0},
    };
}

bool SetUpMachine() {
    IO_Setup();
    PAGING_Setup();
    MEM_Setup(4);
    FILE *f = std::fopen(KARVEL_BENCH_WORKLOAD, "rb");
    if (!f) {
        std::fprintf(stderr, "cannot open %s\n", KARVEL_BENCH_WORKLOAD);
        return false;
    }
    std::vector<uint8_t> code(0x10000);
    const size_t size = std::fread(code.data(), 1, code.size(), f);
    std::fclose(f);
    MEM_BlockWrite(PhysMake(kCodeSeg, 0), code.data(), static_cast<uint32_t>(size));
    return size > 0;
}

void ResetWorkload(const CoreEntry &core) {
    CPU_ArchitectureType = CPU_ARCHTYPE_486NEWSLOW;
    CPU_extflags_toggle = 0x240000;
    CPU_PrefetchQueueSize = core.prefetch_queue;
    CPU_ResetProcessorState();
    DestroyConditionFlags();
    SegSet16(cs, kCodeSeg);
    SegSet16(ss, kStackSeg);
    SegSet16(ds, kDataSeg);
    SegSet16(es, kDataSeg);
    reg_eip = 0;
    reg_esp = 0xFFFE;
    PIC_IRQCheck = 0;
    cpudecoder = core.run;
}

// The workload's REP STOSW leaves its pattern behind once a round has run.
bool WorkloadRan() { return real_readw(kDataSeg, 0x4000) == 0x5555 && real_readw(kDataSeg, 0x41FE) == 0x5555; }

}  // namespace

// Runs the active core for about `instructions` guest instructions in main-loop sized slices;
// returns how many it ran. Kept out of line so that callgrind can collect exactly this.
__attribute__((noinline)) int64_t BENCH_RunWorkload(int64_t instructions) {
    int64_t done = 0;
    while (done < instructions) {
        const int64_t left = instructions - done;
        const int32_t slice = left < kSlice ? static_cast<int32_t>(left) : kSlice;
        CPU_Cycles = slice;
        (*cpudecoder)();
        done += slice - CPU_Cycles;
    }
    return done;
}

namespace {

void BM_Core(benchmark::State &state, CoreEntry core) {
    ResetWorkload(core);
    int64_t total = 0;
    for (auto _ : state) total += BENCH_RunWorkload(kInstructionsPerIteration);
    if (!WorkloadRan()) state.SkipWithError("the workload did not run as expected");
    state.SetItemsProcessed(total);
    state.counters["guest_ips"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

int RunPlain(int64_t instructions, const std::string &core_name) {
    for (const auto &core : Cores()) {
        if (core_name != core.name) continue;
        if (!core.run) {
            std::fprintf(stderr, "the %s core is not part of this build\n", core.name);
            return 1;
        }
        ResetWorkload(core);
        const int64_t done = BENCH_RunWorkload(instructions);
        std::printf("%lld guest instructions on the %s core%s\n", static_cast<long long>(done), core.name,
                    WorkloadRan() ? "" : " (the workload did not run as expected)");
        return WorkloadRan() ? 0 : 1;
    }
    std::fprintf(stderr, "unknown core %s\n", core_name.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        if (!SetUpMachine()) return 1;
        int64_t plain = 0;
        std::string core_name = "normal";
        for (int i = 1; i + 1 < argc; i++) {
            if (!std::strcmp(argv[i], "--instructions")) plain = std::atoll(argv[i + 1]);
            if (!std::strcmp(argv[i], "--core")) core_name = argv[i + 1];
        }
        if (plain > 0) return RunPlain(plain, core_name);

        for (const auto &core : Cores()) {
            if (!core.run) continue;
            benchmark::RegisterBenchmark((std::string("core/") + core.name).c_str(), BM_Core, core)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    } catch (const FatalExit &e) {
        std::fprintf(stderr, "fatal: %s\n", e.what());
        return 1;
    }
}
