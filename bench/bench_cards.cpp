// Host work of the smaller sound cards per output frame: the Game Blaster's two SAA1099 with all
// twelve voices and both noise generators, the Tandy generator with three tones and noise, and
// the Disney Sound Source fed at 11025 Hz. Plain run mode for counting host instructions:
//   karvel-bench-cards                          Google Benchmark table ("realtime" is the factor)
//   karvel-bench-cards --device cms|tandy|disney --seconds S
//   valgrind --tool=callgrind --toggle-collect='*BENCH_Render*' bench/karvel-bench-cards --device cms --seconds 10
// Callgrind's total divided by the frames printed gives instructions per output frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu/regs.h"
#include "frontend/virezedo_options.h"
#include "hardware/inout.h"
#include "hardware/pic.h"
#include "machine/setup.h"
#include "sound/chips/saa1099.h"
#include "sound/chips/sn76496.h"
#include "sound/disney.h"
#include "sound/mixer.h"

namespace {

const uint32_t kRate = 44100;
const uint32_t kBlock = 44;  // about a millisecond

saa1099_device* cms[2];
sn76496_device* psg;
int16_t left[kBlock], right[kBlock];

void SetUpCms() {
    for (saa1099_device*& chip : cms) {
        delete chip;
        chip = new saa1099_device("", nullptr, 7159090);
        chip->streamRate = kRate;
        chip->device_start();
        const uint8_t regs[][2] = {{0x00, 0xFF}, {0x01, 0xEE}, {0x02, 0xDD}, {0x03, 0xCC}, {0x04, 0xBB}, {0x05, 0xAA},
                                   {0x08, 10},   {0x09, 60},   {0x0A, 110},  {0x0B, 160},  {0x0C, 210},  {0x0D, 250},
                                   {0x10, 0x32}, {0x11, 0x54}, {0x12, 0x76}, {0x14, 0x3F}, {0x15, 0x3F}, {0x16, 0x10},
                                   {0x18, 0x8A}, {0x19, 0x8E}, {0x1C, 0x01}};
        for (const auto& r : regs) {
            chip->control_w(0, 0, r[0]);
            chip->data_w(0, 0, r[1]);
        }
    }
}

void SetUpTandy() {
    delete psg;
    psg = new sn76496_device(3579545);
    psg->device_start();
    psg->convert_samplerate(kRate);
    for (uint8_t b : {0x8E, 0x0F, 0x90, 0xA5, 0x08, 0xB2, 0xC9, 0x03, 0xD4, 0xE4, 0xF1}) psg->write(b);
}

Section_prop* disney_section = nullptr;
double disney_time = 1.0;
MixerChannel* disney_channel = nullptr;

void SetUpDisney() {
    if (disney_section) return;
    IO_Setup();
    PIC_Setup(false);
    CPU_CycleMax = 1000;
    disney_init = true;
    disney_section = new Section_prop("speaker");
    disney_section->Add_bool("disney", Property::Changeable::WhenIdle, true);
    MIXER_Setup(kRate, 1024, 25, false);
    DISNEY_Init(disney_section);
    disney_channel = MIXER_FindChannel("DISNEY");
}

// frames output frames of one device; returns them.
__attribute__((noinline)) uint64_t BENCH_RenderCms(uint64_t frames) {
    sound_stream stream;
    stream_sample_t* out[2] = {left, right};
    for (uint64_t done = 0; done < frames; done += kBlock) {
        cms[0]->sound_stream_update(stream, nullptr, out, kBlock);
        cms[1]->sound_stream_update(stream, nullptr, out, kBlock);
    }
    return frames;
}

__attribute__((noinline)) uint64_t BENCH_RenderTandy(uint64_t frames) {
    sound_stream stream;
    stream_sample_t* out[2] = {left, nullptr};
    for (uint64_t done = 0; done < frames; done += kBlock) psg->sound_stream_update(stream, nullptr, out, kBlock);
    return frames;
}

// Eleven port writes and one request a millisecond, the request's resampling into the ring
// included.
__attribute__((noinline)) uint64_t BENCH_RenderDisney(uint64_t frames) {
    for (uint64_t done = 0; done < frames; done += kBlock) {
        for (int i = 0; i < 11; ++i) {
            disney_time += 1000.0 / 11025.0;
            PIC_Ticks = static_cast<uint32_t>(disney_time);
            CPU_Cycles = 0;
            CPU_CycleLeft = CPU_CycleMax - static_cast<int32_t>((disney_time - PIC_Ticks) * CPU_CycleMax);
            io_writehandlers[0][0x378](0x378, static_cast<uint32_t>(done + i) & 0xFF, 1);
        }
        disney_channel->frames_done = 0;
        disney_channel->frames_needed = kBlock;
        DISNEY_CallBack(11);
    }
    return frames;
}

template <uint64_t (*Render)(uint64_t), void (*SetUp)()>
void BM_Card(benchmark::State& state) {
    SetUp();
    uint64_t frames = 0;
    for (auto _ : state) frames += Render(kRate / 10);
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK_TEMPLATE(BM_Card, BENCH_RenderCms, SetUpCms)->Name("GameBlaster");
BENCHMARK_TEMPLATE(BM_Card, BENCH_RenderTandy, SetUpTandy)->Name("TandyGenerator");
BENCHMARK_TEMPLATE(BM_Card, BENCH_RenderDisney, SetUpDisney)->Name("Disney11025");

}  // namespace

int main(int argc, char** argv) {
    std::string device;
    uint32_t seconds = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--device") && i + 1 < argc) device = argv[++i];
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = static_cast<uint32_t>(std::atoi(argv[++i]));
    }
    if (seconds && !device.empty()) {
        uint64_t frames = 0;
        if (device == "cms") SetUpCms(), frames = BENCH_RenderCms(uint64_t{kRate} * seconds);
        else if (device == "tandy") SetUpTandy(), frames = BENCH_RenderTandy(uint64_t{kRate} * seconds);
        else if (device == "disney") SetUpDisney(), frames = BENCH_RenderDisney(uint64_t{kRate} * seconds);
        else return 2;
        std::printf("frames=%llu\n", static_cast<unsigned long long>(frames));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
