// Host work per output frame of the mixer (the channels' AddSamples and the frontend's pull) and
// of the PC speaker's rendering, and a plain run mode for counting host instructions:
//   karvel-bench-sound                                  Google Benchmark table
//   karvel-bench-sound --channels N --seconds S         N channels (one at the mixer rate, the
//                                                       others interpolating), S seconds of sound
//   karvel-bench-sound --speaker --seconds S            the speaker playing a 1 kHz square wave
//   karvel-bench-sound --gus --seconds S                the GUS with 32 voices of interpolated
//                                                       16-bit samples at 19294 Hz
//   karvel-bench-sound --sb8 --seconds S                the Sound Blaster playing 8-bit mono at
//                                                       22050 Hz by auto-initialised DMA
//   karvel-bench-sound --sb16 --seconds S               ... 16-bit stereo at 44100 Hz
//   valgrind --tool=callgrind --toggle-collect='*BENCH_Mix*' bench/karvel-bench-sound --channels 4 --seconds 10
// Callgrind's total divided by the frames printed (and by the channels) gives instructions per
// output frame (per channel).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/regs.h"
#include "hardware/dma.h"
#include "hardware/inout.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "machine/karvel.h"
#include "machine/setup.h"
#include "sound/mixer.h"
#include "sound/gus.h"
#include "sound/pcspeaker.h"
#include "sound/sblaster.h"

namespace {

const uint32_t kRate = 44100;
const uint32_t kFrameFrames = 735;  // a frontend frame at 60 Hz
const uint32_t kChannelRates[] = {44100, 22050, 48000, 32000, 11025, 49716, 16000, 8000};

std::vector<int16_t> source;  // stereo input, long enough for any request
MixerChannel* channels[8];
uint32_t channel_count = 0;

template <int index>
void Feed(uint32_t len) {
    channels[index]->AddSamples_s16(len, source.data());
}
const MIXER_Handler kFeeds[] = {Feed<0>, Feed<1>, Feed<2>, Feed<3>, Feed<4>, Feed<5>, Feed<6>, Feed<7>};

void SetUpChannels(uint32_t n) {
    while (mixer.channel_list) MIXER_DelChannel(mixer.channel_list);
    MIXER_Setup(kRate, 1024, 25, false);
    source.resize(8192 * 2);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<int16_t>((i * 7919) & 0x3FFF);
    channel_count = n;
    for (uint32_t i = 0; i < n; ++i) {
        channels[i] = MIXER_AddChannel(kFeeds[i], kChannelRates[i], "BENCH");
        channels[i]->Enable(true);
    }
}

int16_t out[kFrameFrames * 2];

// ms emulated milliseconds of ticks, with a pull after every 16 or 17 of them; returns the frames
// handed on.
__attribute__((noinline)) uint64_t BENCH_MixFrames(uint32_t ms) {
    uint64_t frames = 0;
    for (uint32_t t = 1; t <= ms; ++t) {
        ++PIC_Ticks;
        MIXER_Mix();
        if (t * 3 % 50 < 3) {  // every 16 2/3 ms
            MIXER_CallBack(nullptr, reinterpret_cast<uint8_t*>(out), sizeof out);
            frames += kFrameFrames;
        }
    }
    return frames;
}

Section_prop* speaker_section = nullptr;

void SetUpSpeaker() {
    while (mixer.channel_list) MIXER_DelChannel(mixer.channel_list);
    MIXER_Setup(kRate, 1024, 25, false);
    if (!speaker_section) {
        speaker_section = new Section_prop("speaker");
        speaker_section->Add_bool("pcspeaker", Property::Changeable::WhenIdle, true);
        speaker_section->Add_int("pcrate", Property::Changeable::WhenIdle, kRate);
        PCSPEAKER_Init(speaker_section);
    }
    CPU_CycleMax = 1000;
    CPU_CycleLeft = CPU_CycleMax;
    CPU_Cycles = 0;
    PIC_Ticks = 1;
    PCSPEAKER_SetCounter(1193, 3);
    PCSPEAKER_SetType(3);
}

Section_prop* gus_section = nullptr;
const uint32_t kGusBase = 0x240;

void GusRegister(uint8_t reg, uint16_t value) {
    IO_WriteB(kGusBase + 0x103, reg);
    IO_WriteW(kGusBase + 0x104, value);
}

// Every voice loops its own stretch of 16-bit noise, interpolated (steps below 512), panned and
// at full volume; the timers and ramps stay still.
void SetUpGus() {
    // The card goes before the mixer is built again, its channel with it.
    if (gus_section) gus_section->ExecuteDestroy(true);
    while (mixer.channel_list) MIXER_DelChannel(mixer.channel_list);
    MIXER_Setup(kRate, 1024, 25, false);
    if (!gus_section) {
        machine = MACHINE_VGA;
        gus_section = new Section_prop("gus");
        gus_section->Add_bool("gus", Property::Changeable::WhenIdle, true);
        gus_section->Add_hex("gusbase", Property::Changeable::WhenIdle, kGusBase);
        gus_section->Add_int("gusirq", Property::Changeable::WhenIdle, 5);
        gus_section->Add_int("gusdma", Property::Changeable::WhenIdle, 3);
        gus_section->Add_string("ultradir", Property::Changeable::WhenIdle, "C:\\ULTRASND");
    }
    GUS_Init(gus_section);
    for (uint32_t i = 0; i < 65536; ++i) gusMemory[i] = static_cast<uint8_t>((i * 7919) >> 3);
    GusRegister(0x4C, 0x0000);
    GusRegister(0x4C, 0x0100);
    GusRegister(0x4C, 0x0300);
    GusRegister(0x0E, 31 << 8);
    for (uint32_t v = 0; v < 32; ++v) {
        IO_WriteB(kGusBase + 0x102, static_cast<uint8_t>(v));
        const uint32_t start = v * 1000, end = start + 900;  // in samples
        GusRegister(0x02, static_cast<uint16_t>((start << 9) >> 16));
        GusRegister(0x03, static_cast<uint16_t>(start << 9));
        GusRegister(0x04, static_cast<uint16_t>((end << 9) >> 16));
        GusRegister(0x05, static_cast<uint16_t>(end << 9));
        GusRegister(0x0A, static_cast<uint16_t>((start << 9) >> 16));
        GusRegister(0x0B, static_cast<uint16_t>(start << 9));
        GusRegister(0x01, static_cast<uint16_t>((200 + v * 9) << 1));
        GusRegister(0x09, 0xFFF0);
        GusRegister(0x0C, static_cast<uint16_t>((v & 15) << 8));
        GusRegister(0x0D, 0x0300);
        GusRegister(0x00, 0x0C00);  // 16-bit, looping
    }
    PIC_Ticks = 1;
}

void BM_Gus(benchmark::State& state) {
    SetUpGus();
    uint64_t frames = 0;
    for (auto _ : state) frames += BENCH_MixFrames(50);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Gus);

Section_prop* sb_section = nullptr;

// The card on its own bus, memory and DMA controllers, playing an auto-initialised transfer of
// 4096-unit blocks from a 64 KB buffer the DMA controller also repeats.
void SetUpBlaster(bool sixteen) {
    while (mixer.channel_list) MIXER_DelChannel(mixer.channel_list);
    MIXER_Setup(kRate, 1024, 25, false);
    if (!sb_section) {
        IO_Setup();
        MEM_Setup(2);
        DMA_Setup(true);
        PIC_Setup(false);
        machine = MACHINE_VGA;
        sb_section = new Section_prop("sblaster");
        sb_section->Add_string("sbtype", Property::Changeable::WhenIdle, "sb16");
        sb_section->Add_hex("sbbase", Property::Changeable::WhenIdle, 0x220);
        sb_section->Add_int("irq", Property::Changeable::WhenIdle, 7);
        sb_section->Add_int("dma", Property::Changeable::WhenIdle, 1);
        sb_section->Add_int("hdma", Property::Changeable::WhenIdle, 5);
        sb_section->Add_bool("sbmixer", Property::Changeable::WhenIdle, true);
        sb_section->Add_string("oplmode", Property::Changeable::WhenIdle, "none");
        SBLASTER_Init(sb_section);
    }
    for (uint32_t a = 0x20000; a < 0x40000; ++a) phys_writeb(a, static_cast<uint8_t>(a * 7919 >> 3));
    CPU_CycleMax = 1000;
    CPU_CycleLeft = CPU_CycleMax;
    CPU_Cycles = 0;
    PIC_Ticks = 1;
    IO_WriteB(0x226, 1);
    IO_WriteB(0x226, 0);
    if (sixteen) {
        // Channel 5, words at 20000h.
        IO_WriteB(0xD4, 5);
        IO_WriteB(0xD8, 0);
        IO_WriteB(0xD6, 0x59);
        IO_WriteB(0xC4, 0);
        IO_WriteB(0xC4, 0);
        IO_WriteB(0x8B, 2);
        IO_WriteB(0xC6, 0xFF);
        IO_WriteB(0xC6, 0x7F);
        IO_WriteB(0xD4, 1);
    } else {
        IO_WriteB(0x0A, 5);
        IO_WriteB(0x0C, 0);
        IO_WriteB(0x0B, 0x59);
        IO_WriteB(0x02, 0);
        IO_WriteB(0x02, 0);
        IO_WriteB(0x83, 2);
        IO_WriteB(0x03, 0xFF);
        IO_WriteB(0x03, 0xFF);
        IO_WriteB(0x0A, 1);
    }
    // Speaker on, the rate, then 4096-unit blocks: 8-bit mono at 22050 Hz, or 16-bit signed
    // stereo at 44100 Hz.
    const std::vector<uint8_t> commands = sixteen ? std::vector<uint8_t>{0xD1, 0x41, 0xAC, 0x44, 0xB6, 0x30, 0xFF, 0x0F}
                                                  : std::vector<uint8_t>{0xD1, 0x41, 0x56, 0x22, 0x48, 0xFF, 0x0F, 0x1C};
    for (uint8_t b : commands) IO_WriteB(0x22C, b);
}

void BM_Mixer(benchmark::State& state) {
    SetUpChannels(static_cast<uint32_t>(state.range(0)));
    uint64_t frames = 0;
    for (auto _ : state) frames += BENCH_MixFrames(50);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mixer)->Arg(1)->Arg(4)->Arg(8);

void BM_Speaker(benchmark::State& state) {
    SetUpSpeaker();
    uint64_t frames = 0;
    for (auto _ : state) {
        frames += BENCH_MixFrames(50);
        if (PIC_Ticks > 5000) SetUpSpeaker();  // before the idle rule fades it out
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Speaker);

void BM_Blaster(benchmark::State& state) {
    SetUpBlaster(state.range(0) != 0);
    uint64_t frames = 0;
    for (auto _ : state) frames += BENCH_MixFrames(50);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Blaster)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
    uint32_t n = 0, seconds = 0;
    bool speaker = false, gus = false;
    int blaster = -1;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--channels") && i + 1 < argc) n = static_cast<uint32_t>(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = static_cast<uint32_t>(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--speaker")) speaker = true;
        else if (!std::strcmp(argv[i], "--gus")) gus = true;
        else if (!std::strcmp(argv[i], "--sb8")) blaster = 0;
        else if (!std::strcmp(argv[i], "--sb16")) blaster = 1;
    }
    if (seconds && blaster >= 0) {
        SetUpBlaster(blaster != 0);
        BENCH_MixFrames(50);
        const uint64_t frames = BENCH_MixFrames(seconds * 1000);
        std::printf("frames=%llu channels=1 mode=%u left=%u\n", static_cast<unsigned long long>(frames), sb.mode, sb.dma.left);
        return 0;
    }
    if (seconds && (n || speaker || gus)) {
        if (gus) {
            SetUpGus();
        } else if (speaker) {
            SetUpSpeaker();
            // Within the speaker's 10 s before it goes idle.
            if (seconds > 9) seconds = 9;
        } else {
            SetUpChannels(n > 8 ? 8 : n);
        }
        BENCH_MixFrames(50);  // past the first tick's reserve
        const uint64_t frames = BENCH_MixFrames(seconds * 1000);
        std::printf("frames=%llu channels=%u\n", static_cast<unsigned long long>(frames), speaker || gus ? 1 : n);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
