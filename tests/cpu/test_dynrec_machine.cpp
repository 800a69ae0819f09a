// Guest programs on the whole machine, run as a frontend runs the core (external timing, fixed
// cycles) on the normal and on the dynamic core: the same results, and the code cache's counters
// of the dynamic run. Code in the BIOS and in callbacks goes to the normal
// core without emptying the cache, and a program that switches modes and reloads CR3 keeps its
// translations and their links.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "dynrec_not_built.h"

#if KARVEL_DYNREC
#include "cpu/recompiler/code_page.h"
#include "cpu/regs.h"
#include "frontend/text_screen.h"
#include "machine/karvel.h"
#include "platform/virezedo.h"
#include "support/fake_frontend.h"
#endif

namespace {

#if KARVEL_DYNREC

const char *session_core = "normal";
const char *session_cycles = "1";  // coarse steps of 10000
bool session_update = false;       // the options changed since the frontend last asked
std::string session_folder;

bool Environment(unsigned cmd, void *data) {
    if (cmd == RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY || cmd == RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY) {
        *static_cast<const char **>(data) = session_folder.c_str();
        return true;
    }
    if (cmd == RETRO_ENVIRONMENT_GET_LOG_INTERFACE) return false;
    if (cmd == RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE) {
        *static_cast<bool *>(data) = session_update;
        session_update = false;
        return true;
    }
    if (cmd != RETRO_ENVIRONMENT_GET_VARIABLE) return SharedEnvironment(cmd, data);
    auto *var = static_cast<retro_variable *>(data);
    static const struct {
        const char *key;
        const char *value;
    } kOptions[] = {
        {"karvel_qel_core_timing", "external"}, {"karvel_qel_cpu_cycles_mode", "fixed"},
        {"karvel_qel_cpu_cycles_multiplier", "10000"},
        {"karvel_qel_cpu_cycles_fine", "0"},
    };
    if (std::strcmp(var->key, "karvel_qel_cpu_core") == 0) {
        var->value = session_core;
        return true;
    }
    if (std::strcmp(var->key, "karvel_qel_cpu_cycles") == 0) {
        var->value = session_cycles;
        return true;
    }
    for (const auto &o : kOptions) {
        if (std::strcmp(var->key, o.key) == 0) {
            var->value = o.value;
            return true;
        }
    }
    return false;
}

void Video(const void *, unsigned, unsigned, size_t) {}
size_t Audio(const int16_t *, size_t frames) { return frames; }
void Poll() {}
int16_t Input(unsigned, unsigned, unsigned, unsigned) { return 0; }

struct Session {
    std::string screen;
    DynStats stats;  // what the run added to the counters (those the tests look at)
    uint32_t translated_late = 0;  // translations from frame `late` of RunProgram on
    uint32_t probes_late = 0;      // walks of link pages' mappings from then on
    uint32_t scanned_late = 0;     // blocks looked at for links to drop from then on
    uint32_t lookups_late = 0;     // full lookups of CS:EIP from then on
    int32_t cycles = 0;            // per millisecond at the end
};

// The shell runs `command` with the guest program tests/guest/NAME.bin as PROGRAM.COM, for
// `frames` frames on the core; from frame `change_cycles` on (where given) at 20000 cycles
// instead of 10000, the option changed as a player changes it while the program runs.
Session RunProgram(const char *core, const char *name, const char *command, int frames, int late = 0,
                   int change_cycles = -1) {
    Session s;
    ResetSaveDirectory();
    session_folder = saveDirectory + "/dynrec-machine-XXXXXX";
    if (!mkdtemp(&session_folder[0])) {
        ADD_FAILURE() << "no scratch folder";
        return s;
    }
    {
        std::ifstream in(std::string(KARVEL_GUEST_DIR) + "/" + name + ".bin", std::ios::binary);
        std::ofstream out(session_folder + "/PROGRAM.COM", std::ios::binary);
        out << in.rdbuf();
        std::ofstream(session_folder + "/RUN.BAT") << command << "\r\n";
    }
    session_core = core;
    char cwd[4096];
    const std::string working = getcwd(cwd, sizeof cwd) ? cwd : "";
    KARVEL_SetHostClock(&kSteppingClock);
    retro_set_environment(Environment);
    retro_set_video_refresh(Video);
    retro_set_audio_sample_batch(Audio);
    retro_set_input_poll(Poll);
    retro_set_input_state(Input);
    retro_init();
    const std::string content = session_folder + "/RUN.BAT";
    retro_game_info game = {content.c_str(), nullptr, 0, nullptr};
    session_cycles = "1";
    session_update = false;
    const DynStats before = dyn_stats;
    DynStats at_late;
    if (retro_load_game(&game)) {
        for (int i = 0; i < frames; i++) {
            if (i == late) at_late = dyn_stats;
            if (i == change_cycles) {
                session_cycles = "2";
                session_update = true;
            }
            retro_run();
        }
        s.translated_late = dyn_stats.blocks_translated - at_late.blocks_translated;
        s.probes_late = dyn_stats.link_page_probes - at_late.link_page_probes;
        s.scanned_late = dyn_stats.blocks_scanned - at_late.blocks_scanned;
        s.lookups_late = dyn_stats.full_lookups - at_late.full_lookups;
        s.cycles = CPU_CycleMax;
        const char *text = static_cast<const char *>(retro_get_memory_data(KARVEL_MEMORY_TEXT_SCREEN));
        if (text) s.screen = text;
    } else {
        ADD_FAILURE() << "the core did not load " << content;
    }
    const DynStats &after = dyn_stats;
    s.stats.blocks_translated = after.blocks_translated - before.blocks_translated;
    s.stats.cache_flushes = after.cache_flushes - before.cache_flushes;
    s.stats.page_purges = after.page_purges - before.page_purges;
    s.stats.normal_slices = after.normal_slices - before.normal_slices;
    s.stats.hand_overs = after.hand_overs - before.hand_overs;
    s.stats.full_lookups = after.full_lookups - before.full_lookups;
    s.stats.links_made = after.links_made - before.links_made;
    s.stats.links_unmapped = after.links_unmapped - before.links_unmapped;
    retro_deinit();
    KARVEL_SetHostClock(nullptr);
    // Loading content moves the working directory next to it.
    if (!working.empty() && chdir(working.c_str()) != 0) ADD_FAILURE() << "working directory lost";
    std::error_code ignored;
    std::filesystem::remove_all(session_folder, ignored);
    return s;
}

// The eight hex digits the program printed after `mark` (the rest of the row is its picture).
std::string HexAfter(const std::string &screen, const char *mark) {
    const size_t at = screen.find(mark);
    if (at == std::string::npos) return "";
    const std::string digits = screen.substr(at + std::strlen(mark), 8);
    return digits.find_first_not_of("0123456789ABCDEF") == std::string::npos ? digits : "";
}

// A real-mode program printing through INT 10h and asking INT 21h for the time, 2000 times:
// the program's loop and the BIOS and DOS stubs' code in ROM translated once and found again at
// each return without a lookup.
TEST(DynrecMachine, BiosAndDosCallsInALoop) {
    const Session normal = RunProgram("normal", "bios_dos_loop", "PROGRAM 2000", 40);
    ASSERT_NE(normal.screen.find("LOOP DONE"), std::string::npos) << normal.screen;
    const Session dynamic = RunProgram("dynamic", "bios_dos_loop", "PROGRAM 2000", 40);
    EXPECT_EQ(dynamic.screen, normal.screen);
    EXPECT_EQ(dynamic.stats.cache_flushes, 0u);
    EXPECT_EQ(dynamic.stats.page_purges, 0u);
    EXPECT_LE(dynamic.stats.blocks_translated, 100u);
    // Nothing of it on the normal core: the stubs' delay loop in ROM runs translated.
    EXPECT_EQ(dynamic.stats.normal_slices, 0u);
    EXPECT_LE(dynamic.stats.hand_overs, 200u);
    // Into the BIOS and back to the loop's blocks without the whole lookup each time.
    EXPECT_LE(dynamic.stats.full_lookups, 400u);
}

// A protected-mode program with its own extender: paging on, and off again for every DOS and
// BIOS call and every interrupt carried to real mode (CR3 reloaded with the same tables each
// time); it mixes Sound Blaster audio in its interrupt and ends with a checksum of all it mixed.
// The dynamic core keeps its blocks and links through all the switches. (Its sound, byte for
// byte, is compared by a test of its own, in processes of their own: machines started one after
// another in one process do not boot in step.)
TEST(DynrecMachine, ProtectedModeProgramWithSoundAndModeSwitches) {
    const Session normal = RunProgram("normal", "pm_player", "PROGRAM 10", 140);
    const std::string checksum = HexAfter(normal.screen, "PMPLAY DONE ");
    ASSERT_EQ(checksum.size(), 8u) << normal.screen;
    for (const char *core : {"dynamic", "auto"}) {
        SCOPED_TRACE(core);
        const Session s = RunProgram(core, "pm_player", "PROGRAM 10", 140);
        EXPECT_EQ(HexAfter(s.screen, "PMPLAY DONE "), checksum);
        EXPECT_EQ(s.stats.cache_flushes, 0u);
        EXPECT_EQ(s.stats.links_unmapped, 0u);
        EXPECT_LE(s.stats.blocks_translated, 400u);
        EXPECT_LE(s.stats.links_made, 400u);
    }
}

// A protected-mode program whose code runs at a linear address its memory is not at: every
// IRQ is reflected to real mode, and its main loop mixes sound and polls the keyboard through
// real mode each time round (given no key, it takes none). The dynamic core gives the same
// sound; its runs on the normal core stay within a bound per frame (the BIOS's INT 16h and IRQ
// code), the mode switches between are translated (control registers and descriptor tables
// included), and turning paging off and on again with the same tables unlinks nothing: while
// paging is off nothing reaches the code whose pages then map elsewhere.
TEST(DynrecMachine, ReflectingExtenderKeepsItsLinksThroughTheSwitches) {
    const Session normal = RunProgram("normal", "pm_reflect", "PROGRAM 8", 120);
    const std::string checksum = HexAfter(normal.screen, "PMREFL DONE ");
    ASSERT_EQ(checksum.size(), 8u) << normal.screen;
    EXPECT_EQ(HexAfter(normal.screen, "PMREFL KEYS "), "00000000") << "no key was given\n" << normal.screen;
    const Session s = RunProgram("dynamic", "pm_reflect", "PROGRAM 8", 120);
    EXPECT_EQ(HexAfter(s.screen, "PMREFL DONE "), checksum) << s.screen;
    EXPECT_EQ(HexAfter(s.screen, "PMREFL KEYS "), "00000000") << "no key was given\n" << s.screen;
    // The counters while it plays (until Esc), not at the shell's prompt after it.
    constexpr int kFrames = 60;
    constexpr uint32_t kHandOversPerFrame = 2, kNormalSlicesPerFrame = 120;
    const Session playing = RunProgram("dynamic", "pm_reflect", "PROGRAM", kFrames);
    EXPECT_EQ(playing.stats.cache_flushes, 0u);
    EXPECT_EQ(playing.stats.links_unmapped, 0u);
    EXPECT_LE(playing.stats.links_made, 400u);
    EXPECT_LE(playing.stats.blocks_translated, 400u);
    EXPECT_LE(playing.stats.hand_overs, kHandOversPerFrame * uint32_t{kFrames});
    EXPECT_LE(playing.stats.normal_slices, kNormalSlicesPerFrame * uint32_t{kFrames});
}

// Programs that spend their time in the BIOS: one drawing every pixel through INT 10h, one
// pacing itself by polling INT 1Ah. Both cores leave the same screen. On the dynamic core the
// calls go from the translated loop to the BIOS's callback and back with no run on the normal
// core, the BIOS's own code in ROM (the timer's IRQ, mode sets) translated as well.
TEST(DynrecMachine, BiosBoundProgramsLeaveTheSameScreen) {
    static const struct {
        const char *name, *command, *done;
    } kPrograms[] = {
        {"bios_pixels", "PROGRAM 300", "PIXELS DONE "},
        {"bios_ticks", "PROGRAM 20", "TICKS DONE "},
    };
    for (const auto &p : kPrograms) {
        SCOPED_TRACE(p.name);
        const Session normal = RunProgram("normal", p.name, p.command, 100);
        ASSERT_EQ(HexAfter(normal.screen, p.done).size(), 8u) << normal.screen;
        const Session dynamic = RunProgram("dynamic", p.name, p.command, 100);
        EXPECT_EQ(dynamic.screen, normal.screen);
        EXPECT_EQ(dynamic.stats.cache_flushes, 0u);
        EXPECT_LE(dynamic.stats.normal_slices, 400u);
    }
}

// An extender that turns paging off and on around every DOS call and every reflected IRQ (some
// five hundred a frame), its code spread over some five hundred pages linked to each other: the
// same sound on both cores, no link dropped, and once every page is linked, a switch
// back to a mapping the tables still give costs no walk of the link pages.
TEST(DynrecMachine, PagingSwitchedOffAndOnCostsNoWalkOfTheLinks) {
    const Session normal = RunProgram("normal", "pm_toggle", "PROGRAM 8", 120);
    const std::string checksum = HexAfter(normal.screen, "PMTOGL DONE ");
    ASSERT_EQ(checksum.size(), 8u) << normal.screen;
    const Session s = RunProgram("dynamic", "pm_toggle", "PROGRAM 8", 120);
    EXPECT_EQ(HexAfter(s.screen, "PMTOGL DONE "), checksum) << s.screen;
    constexpr int kFrames = 50, kLate = 30;
    const Session playing = RunProgram("dynamic", "pm_toggle", "PROGRAM", kFrames, kLate);
    EXPECT_EQ(playing.stats.cache_flushes, 0u);
    EXPECT_EQ(playing.stats.links_unmapped, 0u);
    EXPECT_GE(playing.stats.links_made, 500u) << "the routines' pages linked";
    // Twenty frames of some five hundred switches each over as many link pages: a walk at each
    // switch would be millions.
    EXPECT_LE(playing.probes_late, 2000u);
    // Back in a mapping left before, the code's pages keep their links in the translation
    // buffer: the blocks reached first after a switch are found again without a full lookup
    // (some thirteen thousand in these frames, twice that when every switch emptied it).
    EXPECT_LE(playing.lookups_late, 18000u);
}

// A program that has EMS map another page over the code it runs and XMS move code over its own
// before it runs it, round after round, with some eight hundred linked routines: the same sum on
// both cores, and each EMS map costs the dynamic core a look at the blocks of the page it moved,
// not at every link (hundreds of maps a frame over as many links would take it far past its
// frame).
TEST(DynrecMachine, CodeThatEmsAndXmsMoveUnderItself) {
    const Session normal = RunProgram("normal", "ems_xms_code", "PROGRAM 400", 60);
    const std::string sum = HexAfter(normal.screen, "EMSXMS DONE ");
    ASSERT_EQ(sum.size(), 8u) << normal.screen;
    const Session s = RunProgram("dynamic", "ems_xms_code", "PROGRAM 400", 60);
    EXPECT_EQ(HexAfter(s.screen, "EMSXMS DONE "), sum) << s.screen;
    EXPECT_EQ(s.stats.cache_flushes, 0u);
    constexpr int kFrames = 40, kLate = 20;
    const Session playing = RunProgram("dynamic", "ems_xms_code", "PROGRAM", kFrames, kLate);
    EXPECT_GE(playing.stats.links_made, 800u) << "the routines linked";
    // Over a hundred maps a frame, a few blocks each; a look at every link at each would be
    // hundreds of thousands a frame.
    EXPECT_LE(playing.scanned_late, 2000u * (kFrames - kLate));
}

// A change of the cycles while a program runs its translated loops (pi's digits, until a key)
// keeps the translations: the frames after it translate no more than those of a run without the
// change (what the program reaches for the first time then), and the new speed holds.
TEST(DynrecMachine, CyclesChangeKeepsTheTranslations) {
    constexpr int kFrames = 40, kLate = 20, kChange = 25;
    const Session steady = RunProgram("dynamic", "pi_digits", "PROGRAM", kFrames, kLate);
    EXPECT_EQ(steady.cycles, 10000);
    const Session changed = RunProgram("dynamic", "pi_digits", "PROGRAM", kFrames, kLate, kChange);
    EXPECT_EQ(changed.cycles, 20000);
    EXPECT_EQ(changed.stats.cache_flushes, 0u);
    EXPECT_LE(changed.translated_late, steady.translated_late + 4) << "translated again after the change";
}
// The guest fuzzer's BIOS mode: before each call it patches the number of its INT, which lies
// between its caller's code and the random-number routine that code calls. A block that follows
// the call spans the INT without reading it: the patch leaves the block alone, so the loop is
// translated a few times in all, not several times per call (which kept the frames of such
// a program on the translator, and under emulation of the host, far over their time).
TEST(DynrecMachine, PatchBetweenACallAndItsCalleeKeepsTheBlock) {
    const char *command = "PROGRAM 106 B 20000";
    constexpr int kFrames = 60;
    const Session normal = RunProgram("normal", "fuzz", command, kFrames);
    const size_t at = normal.screen.rfind("FUZZ 106 B ");
    ASSERT_NE(at, std::string::npos) << normal.screen;
    const std::string reached = normal.screen.substr(at, 16);
    const Session s = RunProgram("dynamic", "fuzz", command, kFrames);
    EXPECT_NE(s.screen.find(reached), std::string::npos) << reached << " in " << s.screen;
    EXPECT_EQ(s.stats.cache_flushes, 0u);
    EXPECT_LE(s.stats.blocks_translated, 400u);
    EXPECT_LE(s.stats.hand_overs, 100u);
}
#else

KARVEL_DYNREC_NOT_BUILT(DynrecMachine, NotRun)

#endif

}  // namespace
