// Host work per output frame of the FM emulators, at 44100 Hz: 9 sounding OPL2 channels, or 18
// sounding OPL3 channels with one four-operator pair, vibrato and tremolo on.
//   karvel-bench-fm                                   Google Benchmark table
//   karvel-bench-fm --emu kvopl|compat|mame [--opl3] --seconds S
//                                                     S seconds of sound, with the real-time factor
//   valgrind --tool=callgrind --toggle-collect='*BENCH_Render*' bench/karvel-bench-fm --emu kvopl --opl3 --seconds 10
// Callgrind's total divided by the frames printed gives instructions per output frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sound/chips/compat_opl.h"
#include "sound/chips/kvopl.h"
#include "sound/chips/ym3812.h"
#include "sound/chips/ymf262.h"

namespace {

const uint32_t kRate = 44100;

// One emulator behind register writes and mono or stereo blocks of samples.
struct Emu {
    // Make hands out a unique_ptr to this base, so the virtual destructor is what lets the MAME
    // wrappers shut their chips down.
    virtual ~Emu() = default;
    virtual void Write(uint32_t reg, uint8_t val) = 0;
    // A call may ask for at most 512 frames, the length of each output array in Ymf262;
    // BENCH_Render keeps to that.
    virtual void Render(uint32_t frames) = 0;
};

struct Kvopl : Emu {
    explicit Kvopl(bool opl3) : chip(opl3) {
        KVOPL::InitTables();
        chip.Setup(kRate);
    }
    void Write(uint32_t reg, uint8_t val) override { chip.WriteReg(reg, val); }
    void Render(uint32_t frames) override {
        if (chip.opl3Active) chip.GenerateBlock3(frames, buffer);
        else chip.GenerateBlock2(frames, buffer);
    }
    KVOPL::Chip chip;
    int32_t buffer[1024];
};

// The emulator is reached through namespace functions without a handle, so its chip state lives
// outside this object and constructing another one sets that same state up again.
struct Compat2 : Emu {
    Compat2() { OPL2::adlib_init(kRate); }
    void Write(uint32_t reg, uint8_t val) override { OPL2::adlib_write(reg, val); }
    void Render(uint32_t frames) override { OPL2::adlib_getsample(buffer, static_cast<int32_t>(frames)); }
    int16_t buffer[1024];
};

struct Compat3 : Emu {
    Compat3() { OPL3::adlib_init(kRate); }
    void Write(uint32_t reg, uint8_t val) override { OPL3::adlib_write(reg, val); }
    void Render(uint32_t frames) override { OPL3::adlib_getsample(buffer, static_cast<int32_t>(frames)); }
    int16_t buffer[2048];
};

struct Ym3812 : Emu {
    Ym3812() : chip(ym3812_init(nullptr, 3600000, kRate)) {}
    ~Ym3812() override { ym3812_shutdown(chip); }
    void Write(uint32_t reg, uint8_t val) override {
        // The chip takes a register in two steps: port 0 selects it, then port 1 carries the
        // value, so the order matters.
        ym3812_write(chip, 0, static_cast<int>(reg));
        ym3812_write(chip, 1, val);
    }
    void Render(uint32_t frames) override { ym3812_update_one(chip, buffer, static_cast<int>(frames)); }
    FM_OPL* chip;
    int16_t buffer[1024];
};

struct Ymf262 : Emu {
    Ymf262() : chip(ymf262_init(nullptr, 14400000, kRate)) {}
    ~Ymf262() override { ymf262_shutdown(chip); }
    void Write(uint32_t reg, uint8_t val) override {
        // Bit 8 of reg picks the address port and only the low byte is sent: 0x105 becomes port 2
        // with 0x05. The value goes through port 1 for either bank.
        ymf262_write(chip, reg >= 0x100 ? 2 : 0, static_cast<int>(reg & 0xFF));
        ymf262_write(chip, 1, val);
    }
    void Render(uint32_t frames) override {
        int16_t* buffers[4] = {out[0], out[1], out[2], out[3]};
        ymf262_update_one(chip, buffers, static_cast<int>(frames));
    }
    YMF262::OPL3* chip;
    int16_t out[4][512];
};

// The values are also the bare first arguments of the BM_Fm registrations, so renumbering must
// change both.
enum Kind { KIND_KVOPL = 0, KIND_COMPAT = 1, KIND_MAME = 2 };

std::unique_ptr<Emu> Make(int kind, bool opl3) {
    const bool compat = kind == KIND_COMPAT;
    std::unique_ptr<Emu> e;
    if (kind == KIND_MAME && opl3) e = std::make_unique<Ymf262>();
    else if (kind == KIND_MAME) e = std::make_unique<Ym3812>();
    else if (!compat) e = std::make_unique<Kvopl>(opl3);
    else if (opl3) e = std::make_unique<Compat3>();
    else e = std::make_unique<Compat2>();
    // Offset of each channel's first operator; the second lies 3 higher, so channel 3 uses 8 and
    // 11.
    static const uint8_t offsets[9] = {0, 1, 2, 8, 9, 10, 16, 17, 18};
    if (opl3) {
        // OPL3 mode has to be on before the four-operator select in the second bank can take
        // effect, hence 0x105 first.
        e->Write(0x105, 1);
        e->Write(0x104, 0x01);  // channels 0 and 3 as one pair
    }
    e->Write(0xBD, 0xC0);  // deep vibrato and tremolo
    for (uint32_t bank = 0; bank < (opl3 ? 2u : 1u); ++bank) {
        const uint32_t b = bank * 0x100;
        for (uint32_t c = 0; c < 9; ++c) {
            for (uint32_t o : {uint32_t{offsets[c]}, offsets[c] + 3u}) {
                e->Write(b + 0x20 + o, 0xE1);  // tremolo, vibrato, sustain, multiplier 1
                e->Write(b + 0x40 + o, 0x10);
                // Attack 15, decay 4; the next write sets sustain level 2, release 4. With the
                // sustain bit set above, a keyed note holds its level, so the load stays steady
                // however long the run.
                e->Write(b + 0x60 + o, 0xF4);
                e->Write(b + 0x80 + o, 0x24);
            }
            e->Write(b + 0xC0 + c, 0x36);  // both sides, feedback 3
            e->Write(b + 0xA0 + c, static_cast<uint8_t>(0x40 + c * 9));
            // Key-on goes last, once the operators and pitch are set. Even channels get 0x31
            // (block 4), odd ones 0x35 (block 5), both with F-number high bits 1: channel 1 plays
            // 0x149 in block 5.
            e->Write(b + 0xB0 + c, static_cast<uint8_t>(0x31 + (c & 1) * 4));
        }
    }
    return e;
}

// Kept out of line so that callgrind's toggle pattern finds it and leaves Make uncounted.
__attribute__((noinline)) uint64_t BENCH_Render(Emu& e, uint64_t frames) {
    // The last block is cut to fit: 4410 frames run as eight blocks of 512 and one of 314.
    for (uint64_t done = 0; done < frames; done += 512) e.Render(static_cast<uint32_t>(frames - done < 512 ? frames - done : 512));
    return frames;
}

// Set-up stays outside the timed loop, and one emulator plays on through all iterations. Frames
// over kRate are seconds of sound, which kIsRate divides by the measured time.
void BM_Fm(benchmark::State& state) {
    std::unique_ptr<Emu> e = Make(static_cast<int>(state.range(0)), state.range(1) != 0);
    uint64_t frames = 0;
    for (auto _ : state) frames += BENCH_Render(*e, kRate / 10);
    state.counters["x realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}
// Emulator 0 KVOPL, 1 compatible, 2 YM3812 / YMF262.
BENCHMARK(BM_Fm)->ArgNames({"emu", "opl3"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Args({2, 0})->Args({2, 1});

}  // namespace

int main(int argc, char** argv) {
    uint32_t seconds = 0;
    bool opl3 = false;
    int kind = KIND_KVOPL;
    const char* name = "kvopl";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = static_cast<uint32_t>(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--opl3")) opl3 = true;
        else if (!std::strcmp(argv[i], "--emu") && i + 1 < argc) {
            name = argv[++i];
            kind = !std::strcmp(name, "compat") ? KIND_COMPAT : !std::strcmp(name, "mame") ? KIND_MAME : KIND_KVOPL;
        }
    }
    // Zero seconds, also what atoi gives for text that is no number, falls through to the
    // benchmark table.
    if (seconds) {
        std::unique_ptr<Emu> e = Make(kind, opl3);
        const auto start = std::chrono::steady_clock::now();
        // Widened before multiplying, since 32 bits would overflow beyond 97391 seconds.
        const uint64_t frames = BENCH_Render(*e, static_cast<uint64_t>(seconds) * kRate);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s %s: %llu frames, %.1fx real time\n", name, opl3 ? "opl3" : "opl2",
                    static_cast<unsigned long long>(frames), seconds / wall);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
