// Guest instructions per second of fixed real-mode workloads (workload.asm: integer;
// workload_x87.asm: x87; workload_mixed.asm: mixed; workload_calls.asm: calls;
// workload_x87_mandel.asm: mandel; workload_large.asm: large) on each interpreter core, and a
// plain run mode for counting host instructions per guest instruction:
//   karvel-bench                                 Google Benchmark table, one row per workload and core
//   karvel-bench --instructions N [--core NAME] [--workload integer|x87|mixed|calls|mandel|large]
//                                                runs N guest instructions once, for callgrind
//   karvel-bench --count TOOL [--core NAME] [--workload NAME]
//                                                runs itself under TOOL at two sizes for each
//                                                workload (or the one named) and prints host
//                                                instructions per guest instruction from the
//                                                difference; TOOL is "callgrind" (valgrind's) or
//                                                a counter that prints "insns COUNT" at exit,
//                                                as the ARM instruction counter does
//   karvel-bench --interleaved ROUNDS            every core in turn on each workload, ROUNDS times;
//                                                the median wall time of each, as a table
#if KARVEL_BENCH_TABLE
#include <benchmark/benchmark.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cores.h"
#if KARVEL_DYNREC
#include "cpu/recompiler/dynrec.h"
#endif
#include "cpu/cpu.h"
#include "cpu/fpu.h"
#include "cpu/lazyflags.h"
#include "cpu/paging.h"
#include "hardware/inout.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "machine/support.h"

namespace {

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
#if KARVEL_DYNREC
        {"dynamic", &CPU_Core_Dynrec_Run, 0},
#endif
    };
}

// Each workload is loaded at its own code segment, so both stay in memory together.
struct Workload {
    const char *name;
    const char *file;
    uint16_t code_seg;
    bool (*ran)();  // true once a round has left its results behind
};

// The integer workload's REP STOSW leaves its pattern behind once a round has run.
bool IntegerRan() { return real_readw(kDataSeg, 0x4000) == 0x5555 && real_readw(kDataSeg, 0x41FE) == 0x5555; }
// The mixed workload's REP STOSB leaves its bytes behind once a round has run.
bool MixedRan() { return real_readw(kDataSeg, 0x8300) == 0x5A5A && real_readw(kDataSeg, 0x831E) == 0x5A5A; }
// The calls workload's fill leaves its bytes behind once a round has run.
bool CallsRan() { return real_readw(kDataSeg, 0x8300) == 0xA5A5 && real_readw(kDataSeg, 0x8326) == 0xA5A5; }
// The x87 workload stores sqrt(3 * 7 + pi) / 3 rounded (2) and pi truncated (3).
// The large workload's far copy leaves the block behind, and its INT 21h handler counts.
bool LargeRan() {
    return real_readw(kDataSeg, 0x9200) == 0xC3C3 && real_readw(kDataSeg, 0x923E) == 0xC3C3 &&
           real_readd(kDataSeg, 0x9300) != 0;
}
bool X87Ran() { return real_readw(kDataSeg, 0x6004) == 2 && real_readw(kDataSeg, 0x6030) == 3; }
// The Mandelbrot workload marks each round it finished.
bool MandelRan() { return real_readw(kDataSeg, 0x7F00) == 0x1234; }

const std::vector<Workload> &Workloads() {
    static const std::vector<Workload> workloads = {
        {"integer", KARVEL_BENCH_DIR "/workload.bin", 0x1000, IntegerRan},
        {"x87", KARVEL_BENCH_DIR "/workload_x87.bin", 0x5000, X87Ran},
        {"mixed", KARVEL_BENCH_DIR "/workload_mixed.bin", 0x7000, MixedRan},
        {"calls", KARVEL_BENCH_DIR "/workload_calls.bin", 0x6000, CallsRan},
        {"mandel", KARVEL_BENCH_DIR "/workload_x87_mandel.bin", 0x4000, MandelRan},
        {"large", KARVEL_BENCH_DIR "/workload_large.bin", 0x8000, LargeRan},
    };
    return workloads;
}

bool SetUpMachine() {
    IO_Setup();
    PAGING_Setup();
    MEM_Setup(4);
    for (const Workload &w : Workloads()) {
        FILE *f = std::fopen(w.file, "rb");
        if (!f) {
            std::fprintf(stderr, "cannot open %s\n", w.file);
            return false;
        }
        std::vector<uint8_t> code(0x10000);
        const size_t size = std::fread(code.data(), 1, code.size(), f);
        std::fclose(f);
        if (size == 0) return false;
        MEM_BlockWrite(PhysMake(w.code_seg, 0), code.data(), static_cast<uint32_t>(size));
    }
    return true;
}

void ResetWorkload(const CoreEntry &core, const Workload &w) {
    CPU_ArchitectureType = CPU_ARCHTYPE_486NEWSLOW;
    CPU_extflags_toggle = 0x240000;
    CPU_PrefetchQueueSize = core.prefetch_queue;
    CPU_ResetProcessorState();
    DestroyConditionFlags();
    FPU_Init(nullptr);
    real_writew(kDataSeg, 0x4000, 0);
    real_writew(kDataSeg, 0x6004, 0);
    real_writew(kDataSeg, 0x6030, 0);
    for (uint32_t off = 0x8000; off < 0x8400; off += 2) real_writew(kDataSeg, off, static_cast<uint16_t>(off * 7));
    for (uint32_t off = 0x9000; off < 0x9400; off += 2) real_writew(kDataSeg, off, 0);
    SegSet16(cs, w.code_seg);
    SegSet16(ss, kStackSeg);
    SegSet16(ds, kDataSeg);
    SegSet16(es, kDataSeg);
    reg_eip = 0;
    reg_esp = 0xFFFE;
    PIC_IRQCheck = 0;
    cpudecoder = core.run;
}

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

#if KARVEL_BENCH_TABLE
void BM_Core(benchmark::State &state, CoreEntry core, Workload w) {
    ResetWorkload(core, w);
    int64_t total = 0;
    for (auto _ : state) total += BENCH_RunWorkload(kInstructionsPerIteration);
    if (!w.ran()) state.SkipWithError("the workload did not run as expected");
    state.SetItemsProcessed(total);
    state.counters["guest_ips"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
#endif

int RunPlain(int64_t instructions, const std::string &core_name, const std::string &workload_name) {
    const Workload *workload = nullptr;
    for (const Workload &w : Workloads())
        if (workload_name == w.name) workload = &w;
    if (!workload) {
        std::fprintf(stderr, "unknown workload %s\n", workload_name.c_str());
        return 1;
    }
    for (const auto &core : Cores()) {
        if (core_name != core.name) continue;
        ResetWorkload(core, *workload);
        const int64_t done = BENCH_RunWorkload(instructions);
        const bool ran = workload->ran();
        std::printf("%lld guest instructions of the %s workload on the %s core%s\n", static_cast<long long>(done),
                    workload->name, core.name, ran ? "" : " (the workload did not run as expected)");
        return ran ? 0 : 1;
    }
    std::fprintf(stderr, "unknown core %s\n", core_name.c_str());
    return 1;
}

// Instructions counted by `tool` for one plain run of this program; -1 when none came.
long long CountedRun(const std::string &tool, const std::string &self, int64_t instructions, const std::string &core,
                     const std::string &workload) {
    const std::string args = " '" + self + "' --instructions " + std::to_string(instructions) + " --core " + core +
                             " --workload " + workload + " 2>&1";
    const bool callgrind = tool == "callgrind";
    const std::string cmd =
        callgrind ? "valgrind --tool=callgrind --callgrind-out-file=/dev/null" + args : "'" + tool + "'" + args;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    long long count = -1;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        long long n;
        const char *at = std::strstr(line, callgrind ? "Collected :" : "insns ");
        if (at && std::sscanf(at + (callgrind ? 11 : 6), "%lld", &n) == 1) count = n;
    }
    return pclose(p) == 0 ? count : -1;
}

// Host instructions per guest instruction from two runs that differ only in their length, so
// that start-up and set-up cancel out.
int RunCounted(const std::string &tool, const std::string &self, const std::string &core_name,
               const std::string &workload_name) {
    constexpr int64_t kShort = 200000, kLong = 1200000;
    int failed = 0;
    for (const Workload &w : Workloads()) {
        if (!workload_name.empty() && workload_name != w.name) continue;
        const long long a = CountedRun(tool, self, kShort, core_name, w.name);
        const long long b = CountedRun(tool, self, kLong, core_name, w.name);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "%s on the %s core: no count from %s\n", w.name, core_name.c_str(), tool.c_str());
            failed = 1;
            continue;
        }
        std::printf("%-8s %-8s %8.2f instructions per guest instruction\n", w.name, core_name.c_str(),
                    static_cast<double>(b - a) / static_cast<double>(kLong - kShort));
    }
    return failed;
}

// Each core in turn on each workload, `rounds` times over, so that every core meets the same
// host conditions; prints the median wall time per million guest instructions.
int RunInterleaved(int rounds) {
    constexpr int64_t kInstructions = 20000000;
    std::printf("%-8s", "workload");
    for (const auto &core : Cores()) std::printf(" %14s", core.name);
    std::printf("   (median ms per %lld M guest instructions, %d interleaved rounds)\n",
                static_cast<long long>(kInstructions / 1000000), rounds);
    int failed = 0;
    for (const Workload &w : Workloads()) {
        std::vector<std::vector<double>> times(Cores().size());
        for (int r = 0; r < rounds; r++) {
            size_t i = 0;
            for (const auto &core : Cores()) {
                ResetWorkload(core, w);
                const auto t0 = std::chrono::steady_clock::now();
                BENCH_RunWorkload(kInstructions);
                const auto t1 = std::chrono::steady_clock::now();
                if (!w.ran()) failed = 1;
                times[i++].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            }
        }
        std::printf("%-8s", w.name);
        for (auto &t : times) {
            std::sort(t.begin(), t.end());
            std::printf(" %14.1f", t[t.size() / 2]);
        }
        std::printf("\n");
    }
    if (failed) std::printf("a workload did not run as expected\n");
    return failed;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        if (!SetUpMachine()) return 1;
#if KARVEL_DYNREC
        CPU_Core_Dynrec_Cache_Init(true);
#endif
        int64_t plain = 0;
        int interleaved = 0;
        std::string core_name = "normal";
        std::string workload_name;
        std::string count_tool;
        for (int i = 1; i + 1 < argc; i++) {
            if (!std::strcmp(argv[i], "--instructions")) plain = std::atoll(argv[i + 1]);
            if (!std::strcmp(argv[i], "--core")) core_name = argv[i + 1];
            if (!std::strcmp(argv[i], "--workload")) workload_name = argv[i + 1];
            if (!std::strcmp(argv[i], "--interleaved")) interleaved = std::atoi(argv[i + 1]);
            if (!std::strcmp(argv[i], "--count")) count_tool = argv[i + 1];
        }
        if (!count_tool.empty()) return RunCounted(count_tool, argv[0], core_name, workload_name);
        if (workload_name.empty()) workload_name = "integer";
        if (interleaved > 0) return RunInterleaved(interleaved);
        if (plain > 0) return RunPlain(plain, core_name, workload_name);
#if KARVEL_BENCH_TABLE
        for (const Workload &w : Workloads())
            for (const auto &core : Cores())
                benchmark::RegisterBenchmark((std::string(w.name) + "/" + core.name).c_str(), BM_Core, core, w)
                    ->Unit(benchmark::kMillisecond);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
#else
        std::fprintf(stderr, "built without the benchmark table: use --instructions N or --interleaved ROUNDS\n");
        return 2;
#endif
    } catch (const FatalExit &e) {
        std::fprintf(stderr, "fatal: %s\n", e.what());
        return 1;
    }
}
