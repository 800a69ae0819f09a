// Whole-machine work of the cores on DOS programs, as a frontend drives the core (external
// timing, fixed cycles): the shell starts a guest program, the frames run, and the figure is host
// instructions per frame once the program is running. The programs:
//   pmplay   tests/guest/pm_player.asm: 32-bit protected mode under its own extender, mixing
//            Sound Blaster audio in its interrupt and drawing on the text screen, calling DOS
//            and the BIOS through real mode
//   dosloop  tests/guest/bios_dos_loop.asm: real mode, INT 10h teletype and INT 21h in a loop
//   pmrefl   tests/guest/pm_reflect.asm: 32-bit protected mode with its code mapped away from its
//            memory, every IRQ reflected to real mode, mixing Sound Blaster audio in its main
//            loop and polling the keyboard through real mode each time round
//   idle     the shell's prompt, waiting for a key
//   pixels   tests/guest/bios_pixels.asm: drawing every pixel through INT 10h AH=0Ch
//   ticks    tests/guest/bios_ticks.asm: pacing by polling the BIOS clock, INT 1Ah
//   lzcopy   tests/guest/lz_copy.asm: real mode, an archiver's LZ77 unpacking (short overlapping
//            REP MOVSB copies, a byte table) and a CRC-32 table loop over what came out
//   pidigits tests/guest/pi_digits.asm: digits of pi by a spigot in 16-bit arithmetic, a word
//            MUL and a long division by DIV each step, printed through DOS a line at a time
//   pmtogl   tests/guest/pm_toggle.asm: 32-bit protected mode whose code runs over some 500 pages,
//            turning paging off and on for every DOS call and every reflected IRQ, as an
//            extender does, and a DOS call every few dozen instructions
//
//   karvel-bench-programs --program NAME --core normal|dynamic|auto [--frames N] [--cycles C]
//       runs N frames (default 400) at C fixed cycles (default 10000) and prints the frames, the
//       wall time per frame and, for the dynamic core, the code cache's counters
//   karvel-bench-programs --count TOOL [--warm-up W] [--frames N] [--cycles C] [--program NAME]
//       runs itself under TOOL (the ARM instruction counter: "TOOL PROGRAM ARGS" prints
//       "insns COUNT") for each program and core, W + N and W frames (default 200 and 200), and
//       prints ARM instructions per frame from the difference; needs the armhf build
// The runs to compare, under the ARM counter on the armhf Release build:
//   karvel-bench-programs --count TOOL                                   every program at 10000
//   karvel-bench-programs --count TOOL --program idle --cycles 50000    the prompt's wait at a
//       higher speed: it halts until the next interrupt, so it costs what it does at 10000
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/text_screen.h"
#include "machine/karvel.h"
#include "platform/virezedo.h"
#if KARVEL_DYNREC
#include "cpu/recompiler/code_page.h"
#endif

namespace {

struct Program {
    const char *name;
    const char *batch;  // the content: a batch file the shell runs
};
const Program kPrograms[] = {
    {"pmplay", "PMPLAY\r\n"},
    {"dosloop", "DOSLOOP\r\n"},
    {"pmrefl", "PMREFL\r\n"},
    {"idle", "REM\r\n"},
    {"pixels", "PIXELS\r\n"},
    {"ticks", "TICKS\r\n"},
    {"lzcopy", "LZCOPY\r\n"},
    {"pidigits", "PIDIGITS\r\n"},
    {"pmtogl", "PMTOGL\r\n"},
};
const char *const kCores[] = {"normal", "dynamic", "auto"};

struct Options {
    std::string program, core = "normal", count_tool;
    long frames = 0, warm_up = 200, cycles = 10000;
};

Options options;
std::string folder;  // the scratch folder: content and frontend directories
std::string cycles_coarse, cycles_fine;

bool Environment(unsigned cmd, void *data) {
    switch (cmd) {
    case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY:
    case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
        *static_cast<const char **>(data) = folder.c_str();
        return true;
    case RETRO_ENVIRONMENT_GET_VARIABLE: {
        auto *var = static_cast<retro_variable *>(data);
        const std::string key = var->key;
        if (key == "karvel_qel_core_timing")
            var->value = "external";
        else if (key == "karvel_qel_cpu_core")
            var->value = options.core.c_str();
        else if (key == "karvel_qel_cpu_cycles_mode")
            var->value = "fixed";
        else if (key == "karvel_qel_cpu_cycles_multiplier")
            var->value = "10000";
        else if (key == "karvel_qel_cpu_cycles")
            var->value = cycles_coarse.c_str();
        else if (key == "karvel_qel_cpu_cycles_multiplier_fine")
            var->value = "1000";
        else if (key == "karvel_qel_cpu_cycles_fine")
            var->value = cycles_fine.c_str();
        else
            return false;
        return true;
    }
    case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
        *static_cast<bool *>(data) = false;
        return true;
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
    case RETRO_ENVIRONMENT_GET_VFS_INTERFACE:
    case RETRO_ENVIRONMENT_GET_MIDI_INTERFACE:
    case RETRO_ENVIRONMENT_GET_CONTENT_DIRECTORY:
        return false;
    default:
        return true;
    }
}

void Video(const void *, unsigned, unsigned, size_t) {}
size_t Audio(const int16_t *, size_t frames) { return frames; }
void Poll() {}
int16_t Input(unsigned, unsigned, unsigned, unsigned) { return 0; }

bool CopyFile(const std::string &from, const std::string &to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return in && out;
}

const Program *FindProgram(const std::string &name) {
    for (const Program &p : kPrograms)
        if (name == p.name) return &p;
    return nullptr;
}

// Runs the program on the core for the frames asked; false when it could not start.
bool RunProgram(const Program &program) {
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/karvel-bench-programs-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) return false;
    folder = name.data();
    static const char *const kFiles[][2] = {{"pm_player", "PMPLAY"},
                                            {"bios_dos_loop", "DOSLOOP"},
                                            {"pm_reflect", "PMREFL"},
                                            {"bios_pixels", "PIXELS"},
                                            {"bios_ticks", "TICKS"},
                                            {"lz_copy", "LZCOPY"},
                                            {"pi_digits", "PIDIGITS"},
                                            {"pm_toggle", "PMTOGL"}};
    for (const auto &f : kFiles) {
        if (!CopyFile(std::string(KARVEL_GUEST_BIN_DIR "/") + f[0] + ".bin", folder + "/" + f[1] + ".COM")) {
            fprintf(stderr, "the guest programs are missing from %s\n", KARVEL_GUEST_BIN_DIR);
            return false;
        }
    }
    const std::string content = folder + "/RUN.BAT";
    std::ofstream(content) << program.batch;
    cycles_coarse = std::to_string(options.cycles / 10000);
    cycles_fine = std::to_string(options.cycles % 10000 / 1000);

    retro_set_environment(Environment);
    retro_set_video_refresh(Video);
    retro_set_audio_sample_batch(Audio);
    retro_set_input_poll(Poll);
    retro_set_input_state(Input);
    retro_init();
    retro_game_info game = {content.c_str(), nullptr, 0, nullptr};
    if (!retro_load_game(&game)) return false;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < options.frames; i++) retro_run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("%s on the %s core: %ld frames at %ld cycles, %.3f ms of host time per frame\n", program.name,
           options.core.c_str(), options.frames, options.cycles, seconds * 1000 / static_cast<double>(options.frames));
    const char *text = static_cast<const char *>(retro_get_memory_data(KARVEL_MEMORY_TEXT_SCREEN));
    if (text) {
        const char *end = strchr(text, '\n');
        printf("  first line: %.*s\n", static_cast<int>(end ? end - text : strlen(text)), text);
    }
#if KARVEL_DYNREC
    const DynStats &d = dyn_stats;
    printf("  code cache: %u translations, %u flushes, %u pages purged, %u released, %u runs on the normal "
           "core outside RAM, %u hand-overs, %u links (%u unlinked at mapping changes), %u full lookups\n",
           d.blocks_translated, d.cache_flushes, d.page_purges, d.pages_released, d.normal_slices, d.hand_overs,
           d.links_made, d.links_unmapped, d.full_lookups);
#endif
    fflush(stdout);
    // The machine is left as it is: taking it down would only add the same work to every run.
    return system(("rm -rf '" + folder + "'").c_str()) == 0;
}

// ARM instructions of one run of this tool under the counter; -1 when none came.
long long Counted(const std::string &self, const Program &program, const char *core, long frames) {
    const std::string cmd = "'" + options.count_tool + "' '" + self + "' --program " + program.name + " --core " +
                            core + " --frames " + std::to_string(frames) + " --cycles " +
                            std::to_string(options.cycles) + " 2>&1 >/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    long long insns = -1;
    char line[512];
    while (fgets(line, sizeof line, p)) sscanf(line, "insns %lld", &insns);
    pclose(p);
    return insns;
}

int CountAll() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    printf("ARM instructions per frame, frames %ld to %ld at %ld cycles\n", options.warm_up,
           options.warm_up + options.frames, options.cycles);
    printf("%-10s %14s %14s %14s %10s %10s\n", "program", "normal", "dynamic", "auto", "dyn/norm", "auto/norm");
    for (const Program &program : kPrograms) {
        if (!options.program.empty() && options.program != program.name) continue;
        double per_frame[3];
        for (int c = 0; c < 3; c++) {
            const long long a = Counted(self, program, kCores[c], options.warm_up);
            const long long b = Counted(self, program, kCores[c], options.warm_up + options.frames);
            if (a < 0 || b < 0) {
                fprintf(stderr, "%s on the %s core: no count from %s\n", program.name, kCores[c],
                        options.count_tool.c_str());
                return 1;
            }
            per_frame[c] = static_cast<double>(b - a) / static_cast<double>(options.frames);
        }
        printf("%-10s %14.0f %14.0f %14.0f %10.3f %10.3f\n", program.name, per_frame[0], per_frame[1], per_frame[2],
               per_frame[1] / per_frame[0], per_frame[2] / per_frame[0]);
        fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--program") {
            options.program = value;
        } else if (arg == "--core") {
            options.core = value;
        } else if (arg == "--frames") {
            options.frames = atol(value.c_str());
        } else if (arg == "--warm-up") {
            options.warm_up = atol(value.c_str());
        } else if (arg == "--cycles") {
            options.cycles = atol(value.c_str());
        } else if (arg == "--count") {
            options.count_tool = value;
        } else {
            fprintf(stderr, "unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    if (options.cycles < 1000 || options.cycles % 1000 || options.cycles > 99000) {
        fprintf(stderr, "--cycles takes a multiple of 1000 up to 99000\n");
        return 2;
    }
    if (!options.count_tool.empty()) {
        if (options.frames <= 0) options.frames = 200;
        return CountAll();
    }
    if (options.frames <= 0) options.frames = 400;
    if (options.program.empty()) options.program = "pmplay";
    const Program *program = FindProgram(options.program);
    if (!program) {
        fprintf(stderr, "unknown program %s (pmplay, dosloop, pmrefl, idle, pixels, ticks, lzcopy, pidigits, pmtogl)\n",
                options.program.c_str());
        return 2;
    }
    return RunProgram(*program) ? 0 : 1;
}
