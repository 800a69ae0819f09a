// Frames per second of the render pipeline through the Normal scaler, for the geometries of
// common modes, through the TV, Scan and RGB scalers (modes such as mode13h_tv2x) and through
// each smoothing scaler on mode 13h, with every line changed, with no line changed and with one
// block changed, and a plain run mode for counting host instructions per output pixel:
//   karvel-bench-video                      Google Benchmark table, one row per mode and change
//   karvel-bench-video --frames N --mode NAME [--unchanged | --block]
//                                           draws N frames once, for callgrind (--block: one
//                                           16-pixel block of one line changes per frame):
//   valgrind --tool=callgrind --toggle-collect='*BENCH_DrawFrames*' bench/karvel-bench-video --frames 200 --mode mode13h
//   valgrind --tool=callgrind --toggle-collect='*BENCH_DrawFrames*' bench/karvel-bench-video --frames 50 --mode mode13h_hq2x
// (HQ2x: the costliest smoothing scaler; divide by 50 frames and the output pixels). Built without
// Google Benchmark (the armhf build) the tool has the plain run mode only, for the ARM counter:
//   count bench/karvel-bench-video --frames 50 --mode mode13h_hq2x, less the count at --frames 10
// The plain modes take synthetic source lines, as the adapter's line converters hand them over;
// the adapter modes (adapter_text, adapter_13h, adapter_12h on the plain VGA, adapter_svga800x600x8
// and adapter_svga1024x768x16 on the S3) build the whole machine, set the
// mode through the video BIOS and let the adapter's frame timer convert video memory and draw
// through the renderer, without running guest code. Their drawing alone is counted with
//   valgrind --tool=callgrind --toggle-collect='*BENCH_AdapterFrames*' bench/karvel-bench-video --frames 50 --mode adapter_13h
#if KARVEL_BENCH_TABLE
#include <benchmark/benchmark.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bios/int10.h"
#include "frontend/gfx.h"
#include "frontend/virezedo.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "hardware/timer.h"
#include "machine/karvel.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "video/render.h"
#include "video/vga.h"

namespace {

struct Mode {
    const char* name;
    uint32_t width, height, bpp;
    bool dblw, dblh;
    const char* scaler;
};

// 80x25 text (9-dot characters, 16 lines), mode 13h (doubled both ways by the adapter),
// 640x480 in 16 colours (indices after the planar converter) and 800x600 in 256 colours.
const Mode kModes[] = {
    {"text", 720, 400, 8, false, false, "normal2x"},
    {"mode13h", 320, 200, 8, true, true, "normal2x"},
    {"planar16", 640, 480, 8, false, false, "normal2x"},
    {"svga256", 800, 600, 8, false, false, "normal2x"},
    {"mode13h_3x", 320, 200, 8, true, true, "normal3x"},
    // 16-bit colour at the largest size the frontend takes (svga256 is 800x600x8 unscaled).
    {"svga1024x768x16", 1024, 768, 16, false, false, "none"},
    // A doubled 16-bit source, as the 320x240 VESA modes give.
    {"vesa320x240x16", 320, 240, 16, true, true, "normal2x"},
};

// The TV, Scan and RGB scalers over mode 13h and the doubled 16-bit source: modes named
// SOURCE_SCALER, such as mode13h_tv2x.
const char* const kPlainScalers[] = {"tv2x", "tv3x", "scan2x", "scan3x", "rgb2x", "rgb3x"};
const char* const kPlainScalerSources[] = {"mode13h", "vesa320x240x16"};

const std::vector<Mode>& PlainScalerModes() {
    static std::deque<std::string> names;  // the modes point at them
    static std::vector<Mode> modes;
    if (modes.empty())
        for (const char* source : kPlainScalerSources)
            for (const Mode& m : kModes)
                if (!std::strcmp(m.name, source))
                    for (const char* scaler : kPlainScalers) {
                        names.push_back(std::string(source) + "_" + scaler);
                        Mode plain = m;
                        plain.name = names.back().c_str();
                        plain.scaler = scaler;
                        modes.push_back(plain);
                    }
    return modes;
}

// Mode 13h through each smoothing scaler.
const Mode kSmoothingModes[] = {
    {"mode13h_advmame2x", 320, 200, 8, true, true, "advmame2x"},
    {"mode13h_advmame3x", 320, 200, 8, true, true, "advmame3x"},
    {"mode13h_advinterp2x", 320, 200, 8, true, true, "advinterp2x"},
    {"mode13h_advinterp3x", 320, 200, 8, true, true, "advinterp3x"},
    {"mode13h_hq2x", 320, 200, 8, true, true, "hq2x"},
    {"mode13h_hq3x", 320, 200, 8, true, true, "hq3x"},
    {"mode13h_2xsai", 320, 200, 8, true, true, "2xsai"},
    {"mode13h_super2xsai", 320, 200, 8, true, true, "super2xsai"},
    {"mode13h_supereagle", 320, 200, 8, true, true, "supereagle"},
};

// What changes from one frame to the next.
enum class Change { All, None, Block };

std::vector<const Mode*> AllModes() {
    std::vector<const Mode*> modes;
    for (const Mode& m : kModes) modes.push_back(&m);
    for (const Mode& m : PlainScalerModes()) modes.push_back(&m);
    for (const Mode& m : kSmoothingModes) modes.push_back(&m);
    return modes;
}

std::unique_ptr<CommandLine> cmdline;
std::unique_ptr<Config> config;

// Two frames whose every word differs, so that alternating them changes every line, and the
// first with one 16-pixel block of its middle line changed.
std::vector<uint8_t> frames[3];
uint32_t lineBytes;
const Mode* current;
uint64_t framesDrawn;

void SetUpRenderer(const Mode& mode) {
    if (!config) {
        static const char* const args[] = {"karvel"};
        cmdline = std::make_unique<CommandLine>(1, args);
        config = std::make_unique<Config>(cmdline.get());
        control = config.get();
        KARVEL_Init();
    }
    Section_prop* section = static_cast<Section_prop*>(control->GetSection("render"));
    section->HandleInputline(std::string("scaler=") + mode.scaler);
    karvel_initialiazed = false;
    RENDER_Init(section);
    karvel_initialiazed = true;
    core_timing = 0;
    // The frontend never takes the picture, so frames stay in the back buffer.
    karvel_frontbuffer_uploaded = false;
    for (uint32_t i = 0; i < 256; i++) RENDER_SetPal(static_cast<uint8_t>(i), i, 255 - i, i ^ 0x55);
    RENDER_SetSize(mode.width, mode.height, mode.bpp, 70.0f, 1.0, mode.dblw, mode.dblh);
    lineBytes = mode.width * ((mode.bpp + 7) / 8);
    for (int f = 0; f < 2; f++) {
        frames[f].assign(lineBytes * mode.height + 4, 0);
        for (uint32_t i = 0; i < lineBytes * mode.height; i++)
            frames[f][i] = static_cast<uint8_t>(f ? ~(i * 7 + i / lineBytes) : (i * 7 + i / lineBytes));
    }
    frames[2] = frames[0];
    for (uint32_t i = 0; i < 16 * ((mode.bpp + 7) / 8); i++) frames[2][(mode.height / 2) * lineBytes + 160 + i] ^= 0xff;
    current = &mode;
}

const uint8_t* NextFrame(Change change) {
    const uint64_t n = framesDrawn++;
    if (change == Change::All) return frames[n & 1].data();
    if (change == Change::Block) return frames[(n & 1) ? 2 : 0].data();
    return frames[0].data();
}

__attribute__((noinline)) void BENCH_DrawFrames(int64_t count, Change change) {
    for (int64_t n = 0; n < count; n++) {
        const uint8_t* frame = NextFrame(change);
        if (!RENDER_StartUpdate()) continue;
        for (uint32_t y = 0; y < current->height; y++) RENDER_DrawLine(frame + y * lineBytes);
        RENDER_EndUpdate(false);
    }
}

#if KARVEL_BENCH_TABLE
void BM_Frame(benchmark::State& state, const Mode* mode, Change change) {
    SetUpRenderer(*mode);
    BENCH_DrawFrames(2, change);
    for (auto _ : state) BENCH_DrawFrames(1, change);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["out_px"] = RQVTGFXwidth * RQVTGFXheight;
}
#endif

// The adapter modes: the machine, the BIOS mode number, where the guest writes it (0: the
// linear frame buffer) and how many bytes.
struct AdapterMode {
    const char* name;
    const char* machine;
    uint16_t biosMode;
    uint32_t memory;
    uint32_t bytes;
};

const AdapterMode kAdapterModes[] = {
    {"adapter_text", "vgaonly", 0x03, 0xB8000, 80 * 25 * 2},
    {"adapter_13h", "vgaonly", 0x13, 0xA0000, 320 * 200},
    {"adapter_12h", "vgaonly", 0x12, 0xA0000, 640 * 480 / 8},
    {"adapter_svga800x600x8", "svga_s3", 0x103, 0, 800 * 600},
    {"adapter_svga1024x768x16", "svga_s3", 0x117, 0, 1024 * 768 * 2},
};

std::string machineBuilt;

void BuildMachine(const char* machine) {
    if (machineBuilt == machine) return;
    if (config) {
        // Another machine kind: the old one goes with its configuration.
        karvel_initialiazed = false;
        config.reset();
        control = nullptr;
    }
    static const KARVEL_HostClock clock = {[]() -> uint32_t {
                                               static uint32_t now = 0;
                                               return now++;
                                           },
                                           [](uint32_t) {}};
    KARVEL_SetHostClock(&clock);
    static const char* const args[] = {"karvel"};
    cmdline = std::make_unique<CommandLine>(1, args);
    config = std::make_unique<Config>(cmdline.get());
    control = config.get();
    KARVEL_Init();
    // The plain VGA's text modes have 9-dot characters; the SVGA modes need the S3.
    control->GetSection("karvel")->HandleInputline(std::string("machine=") + machine);
    core_timing = 0;
    config->Init();
    karvel_initialiazed = true;
    karvel_frontbuffer_uploaded = false;
    machineBuilt = machine;
}

// Advances emulated time by ms, running the due events and no guest code.
void RunEvents(double ms) {
    const double end = PIC_EmulatedTime() + ms;
    while (PIC_EmulatedTime() < end) {
        if (!PIC_RunQueue()) {
            TIMER_AddTick();
            continue;
        }
        CPU_Cycles = 0;
    }
}

// The guest's picture: every byte of the mode's memory, one of two patterns that differ in
// every word (text: characters and attributes, the planar mode all four planes at once).
void FillAdapterMemory(const AdapterMode& mode, int pattern) {
    const uint32_t base = mode.memory ? mode.memory : vga.lfb_address;
    for (uint32_t i = 0; i < mode.bytes; i++)
        mem_writeb(base + i, static_cast<uint8_t>(pattern ? ~(i * 13 + 7) : (i * 13 + 7)));
}

const AdapterMode* adapter;
double framePeriod;

void SetUpAdapter(const AdapterMode& mode) {
    BuildMachine(mode.machine);
    INT10_SetVideoMode(mode.biosMode);
    // The adapter's set-up waits for the mode to settle.
    RunEvents(200.0);
    framePeriod = render.src.fps > 0.0f ? 1000.0 / render.src.fps : 1000.0 / 60.0;
    adapter = &mode;
    FillAdapterMemory(mode, 0);
    RunEvents(3 * framePeriod);
}

__attribute__((noinline)) void BENCH_AdapterFrames(int64_t count) {
    for (int64_t n = 0; n < count; n++) RunEvents(framePeriod);
}

#if KARVEL_BENCH_TABLE
void BM_AdapterFrame(benchmark::State& state, const AdapterMode* mode, bool changed) {
    SetUpAdapter(*mode);
    int pattern = 0;
    for (auto _ : state) {
        if (changed) {
            state.PauseTiming();
            FillAdapterMemory(*mode, pattern ^= 1);
            state.ResumeTiming();
        }
        BENCH_AdapterFrames(1);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["out_px"] = RQVTGFXwidth * RQVTGFXheight;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // The machine goes before the units' own globals do at exit: its destroy functions use them.
    struct MachineTeardown {
        ~MachineTeardown() {
            config.reset();
            control = nullptr;
        }
    } teardown;
    int64_t plainFrames = 0;
    const char* modeName = "mode13h";
    bool unchanged = false;
    Change change = Change::All;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) plainFrames = std::atoll(argv[++i]);
        else if (!std::strcmp(argv[i], "--mode") && i + 1 < argc) modeName = argv[++i];
        else if (!std::strcmp(argv[i], "--unchanged")) unchanged = true, change = Change::None;
        else if (!std::strcmp(argv[i], "--block")) change = Change::Block;
    }
    const char* changeName = change == Change::All ? "changed" : change == Change::None ? "unchanged" : "one block changed";
    if (plainFrames > 0) {
        for (const AdapterMode& m : kAdapterModes) {
            if (std::strcmp(m.name, modeName) != 0) continue;
            SetUpAdapter(m);
            int pattern = 0;
            for (int64_t n = 0; n < plainFrames; n++) {
                if (!unchanged) FillAdapterMemory(m, pattern ^= 1);
                BENCH_AdapterFrames(1);
            }
            std::printf("%s %s: %lld frames of %ux%u output pixels, source %ux%u at %.3f Hz\n", m.name,
                        unchanged ? "unchanged" : "changed", static_cast<long long>(plainFrames), RQVTGFXwidth,
                        RQVTGFXheight, render.src.width, render.src.height, render.src.fps);
            return render.active ? 0 : 1;
        }
        for (const Mode* m : AllModes()) {
            if (std::strcmp(m->name, modeName) != 0) continue;
            SetUpRenderer(*m);
            BENCH_DrawFrames(2, change);
            BENCH_DrawFrames(plainFrames, change);
            std::printf("%s %s: %lld frames of %ux%u output pixels\n", m->name, changeName,
                        static_cast<long long>(plainFrames), RQVTGFXwidth, RQVTGFXheight);
            return render.active ? 0 : 1;
        }
        std::fprintf(stderr, "unknown mode %s\n", modeName);
        return 1;
    }
#if KARVEL_BENCH_TABLE
    for (const Mode* m : AllModes()) {
        benchmark::RegisterBenchmark((std::string(m->name) + "/all_lines").c_str(), BM_Frame, m, Change::All);
        benchmark::RegisterBenchmark((std::string(m->name) + "/no_line").c_str(), BM_Frame, m, Change::None);
        benchmark::RegisterBenchmark((std::string(m->name) + "/one_block").c_str(), BM_Frame, m, Change::Block);
    }
    for (const AdapterMode& m : kAdapterModes) {
        benchmark::RegisterBenchmark((std::string(m.name) + "/all_lines").c_str(), BM_AdapterFrame, &m, true);
        benchmark::RegisterBenchmark((std::string(m.name) + "/no_line").c_str(), BM_AdapterFrame, &m, false);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
#else
    std::fprintf(stderr, "built without Google Benchmark: only --frames N --mode NAME runs\n");
    return 2;
#endif
    return 0;
}
