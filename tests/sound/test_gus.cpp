// The Gravis UltraSound: detection, voices, ramps, pan, IRQs, timers and DMA, driven by guest
// programs and measured on the screen and in the WAV the frontend was handed.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "sound_session.h"

using namespace soundtest;

namespace {

const uint32_t kFullVolume = 4095u << 10;

// The card's gain table: 8192 at the top, each step down divided by 1.002709201.
std::vector<uint16_t> VolumeTable() {
    std::vector<uint16_t> t(4096);
    double v = 8192.0;
    for (int i = 4095; i >= 0; --i) {
        t[i] = static_cast<uint16_t>(v);
        v /= 1.002709201;
    }
    return t;
}

// Attenuation of pan position i: full cut at 0, else -131072 * log2(i / 15).
uint32_t PanAttenuation(int i) {
    return i == 0 ? 4095u * 1024 : static_cast<uint32_t>(std::lround(-131072.0 * std::log2(i / 15.0)));
}

int32_t Gain(uint32_t volume, uint32_t attenuation) {
    static const std::vector<uint16_t> table = VolumeTable();
    const int32_t v = static_cast<int32_t>(volume) - static_cast<int32_t>(attenuation);
    return v <= 0 ? 0 : table[v >> 10];
}

// The hex words a guest printed, in order.
std::vector<uint32_t> HexWords(const std::string& screen, const std::string& after = "") {
    std::vector<uint32_t> words;
    size_t at = after.empty() ? 0 : screen.find(after);
    if (at == std::string::npos) return words;
    std::istringstream in(screen.substr(at + after.size()));
    std::string token;
    while (in >> token) {
        if (token.size() != 4 || token.find_first_not_of("0123456789ABCDEF") != std::string::npos) continue;
        words.push_back(static_cast<uint32_t>(std::stoul(token, nullptr, 16)));
    }
    return words;
}

struct GusRun {
    Result result;
    Wav wav;
};

GusRun Play(const std::string& name, const std::string& lines, int frames = 150,
         const std::vector<std::string>& options = {}) {
    const std::string work = Machine(name, {"gusprobe", "gusplay", "gustimer", "gusarm", "gusfuzz", "gusloud"}, lines + "\n");
    std::vector<std::string> all = {"--set", "karvel_qel_gus=true", "--wav", work + "/out.wav"};
    all.insert(all.end(), options.begin(), options.end());
    GusRun r;
    r.result = RunCore(work, work + "/GAME.CONF", frames, all);
    r.wav = ReadWav(work + "/out.wav");
    return r;
}

TEST(Gus, AnnouncesItselfAndLeavesResetInTwoSteps) {
    const GusRun r = Play("gus_probe", "set\necho probe:\ngusprobe");
    EXPECT_TRUE(Contains(r.result.screen, "ULTRASND=240,3,3,5,5")) << r.result.screen;
    EXPECT_TRUE(Contains(r.result.screen, "ULTRADIR=C:\\ULTRASND")) << r.result.screen;
    const struct {
        const char* what;
        uint32_t want;
    } rows[] = {
        {"4Ch after the first write of 7", 0x0100},
        {"4Ch after the second", 0x0700},
        {"peek 12345h", 0x5A},
        {"peek FFFFFh", 0xA5},
        {"peek 0", 0x11},
        {"DMA to the guest, bytes 0-1", 0x0201},
        {"DMA to the guest, bytes 2-3", 0x0403},
        {"41h with the block done", 0x4300},
        {"channel count after a block cut at the memory's end", 0x0053},
    };
    const std::vector<uint32_t> got = HexWords(r.result.screen, "probe:");
    ASSERT_EQ(got.size(), std::size(rows)) << r.result.screen;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], rows[i].want) << rows[i].what;

    const GusRun off = Play("gus_off", "set\ngusprobe", 90, {"--set", "karvel_qel_gus=false"});
    EXPECT_FALSE(Contains(off.result.screen, "ULTRASND")) << off.result.screen;
    EXPECT_TRUE(Contains(off.result.screen, "FFFF FFFF 00FF")) << off.result.screen;
}

// A looping voice of step s over 100 samples sounds at rate * s / (512 * 100); the three uploads
// read back the same signed sine.
TEST(Gus, LoopingVoiceFollowsItsStepAndTheActiveVoices) {
    const struct {
        const char* name;
        int mode, voices, step;
        std::vector<uint32_t> readback;
        std::vector<std::string> options;
    } rows[] = {
        {"poked, 14 voices", 0, 14, 512, {0x00, 0x08, 0x10, 0x18}, {}},
        {"poked, interpolated", 0, 14, 300, {0x00, 0x08, 0x10, 0x18}, {}},
        {"poked, 32 voices", 0, 32, 1024, {0x00, 0x08, 0x10, 0x18}, {}},
        {"DMA 8-bit, sign flipped", 1, 14, 700, {0x00, 0x08, 0x10, 0x18}, {}},
        {"DMA 16-bit on channel 5", 2, 20, 512, {0x00, 0x00, 0x00, 0x08}, {"--set", "karvel_qel_gusdma=5"}},
    };
    for (const auto& row : rows) {
        char line[64];
        std::snprintf(line, sizeof(line), "echo play:\ngusplay %d %d %d 7 7", row.mode, row.voices, row.step);
        const GusRun r = Play("gus_voice", line, 150, row.options);
        EXPECT_EQ(HexWords(r.result.screen, "play:"), row.readback) << row.name << "\n" << r.result.screen;
        const size_t start = FirstLoud(r.wav.left);
        ASSERT_LT(start + r.wav.rate * 14 / 10, r.wav.left.size()) << row.name << ": no tone";
        const Crossings c = FindCrossings(r.wav.left, start + r.wav.rate / 5, start + r.wav.rate * 12 / 10);
        ASSERT_GT(c.up.size(), 10u) << row.name;
        const double period = (c.up.back() - c.up.front()) / static_cast<double>(c.up.size() - 1);
        // 44100 Hz for 14 voices, 19294 for 32.
        const double rate = std::floor(1000000.0 / (1.619695497 * row.voices) + 0.5);
        const double want = rate * row.step / (512.0 * 100.0);
        EXPECT_NEAR(r.wav.rate / period, want, want * 0.0005) << row.name;
    }
}

// Pan positions scale the sides by the gain table at full volume less each side's attenuation.
TEST(Gus, PanPositionsGiveTheTablesRatio) {
    for (int pan : {0, 3, 7, 12, 15}) {
        const GusRun r = Play("gus_pan", "gusplay 0 14 512 " + std::to_string(pan) + " 7");
        const size_t start = std::min(FirstLoud(r.wav.left), FirstLoud(r.wav.right));
        ASSERT_LT(start + r.wav.rate, r.wav.left.size()) << pan;
        int peakL = 0, peakR = 0;
        for (size_t i = start + r.wav.rate / 5; i < start + r.wav.rate; ++i) {
            peakL = std::max(peakL, std::abs(static_cast<int>(r.wav.left[i])));
            peakR = std::max(peakR, std::abs(static_cast<int>(r.wav.right[i])));
        }
        const int32_t gainL = Gain(kFullVolume, PanAttenuation(15 - pan));
        const int32_t gainR = Gain(kFullVolume, PanAttenuation(pan));
        EXPECT_NEAR(peakL, (127 * 256 * gainL) >> 14, 2) << pan;
        EXPECT_NEAR(peakR, (127 * 256 * gainR) >> 14, 2) << pan;
    }
}

// A constant level ramped from index 1024 to 3840: it takes (end - start) / step frames.
TEST(Gus, LinearRampTakesItsFrames) {
    const struct {
        int rateByte;
        uint32_t step;  // 1/1024 index per frame
    } rows[] = {{0x41, 128}, {0x0A, 10240}, {0x83, 48}};
    for (const auto& row : rows) {
        const GusRun r = Play("gus_ramp", "gusplay 3 14 " + std::to_string(row.rateByte) + " 15 7");
        const std::vector<int16_t>& s = r.wav.right;
        const size_t begin = FirstLoud(s, 0);
        ASSERT_LT(begin, s.size()) << row.rateByte;
        const int16_t top = static_cast<int16_t>((127 * 256 * Gain(0xF0u * 16384, 0)) >> 14);
        size_t end = begin;
        while (end < s.size() && s[end] != top) ++end;
        ASSERT_LT(end, s.size()) << row.rateByte << ": never reached " << top;
        const double frames = std::ceil((0xF0 - 0x40) * 16384.0 / row.step);
        EXPECT_NEAR(static_cast<double>(end - begin), frames, 2) << row.rateByte;
    }
}

// A one-shot voice stops at its end and raises its wave IRQ; the handler's 8Fh read names
// voice 3 with the ramp bit clear (40h) and the wave bit pending (80h absent). With the DAC off
// the voice still runs and interrupts, in silence.
TEST(Gus, OneShotVoiceStopsAndInterrupts) {
    for (int reset : {7, 5}) {
        const GusRun r = Play("gus_oneshot", "echo play:\ngusplay 4 14 512 7 " + std::to_string(reset));
        const std::vector<uint32_t> want = {0x00, 0x08, 0x10, 0x18, 0x0001, 0x0063, 0x2100};
        EXPECT_EQ(HexWords(r.result.screen, "play:"), want) << reset << "\n" << r.result.screen;
        const size_t loud = FirstLoud(r.wav.left, 0);
        if (reset == 5) {
            EXPECT_EQ(loud, r.wav.left.size()) << "sound with the DAC off";
        } else {
            ASSERT_LT(loud, r.wav.left.size());
            size_t last = loud;
            for (size_t i = loud; i < r.wav.left.size(); ++i)
                if (r.wav.left[i] != 0) last = i;
            EXPECT_NEAR(static_cast<double>(last - loud), 100, 3) << "the one shot is 100 samples";
        }
    }
}

// Timer 1 ticks every (256 - count) * 80 us, timer 2 every (256 - count) * 320 us; the guest
// counts their interrupts over a PIT-timed second. Stopping and starting timer 1 every 25 ms
// begins a new 20 ms period each time, so it interrupts once per restart, not once more per
// restart ever after.
TEST(Gus, TimersInterruptAtTheirPeriods) {
    const struct {
        int count1, count2, restart;
        int want1, want2;  // -1: not checked
    } rows[] = {
        {6, 131, 0, 50, 25},
        {156, 206, 0, 125, 62},
        // The guest's handler may lose a timer 2 tick that falls between its status read and
        // its clear, which the restarts make likely.
        {6, 131, 1, 40, -1},
    };
    for (const auto& row : rows) {
        char line[64];
        std::snprintf(line, sizeof(line), "echo timers:\ngustimer %d %d %d", row.count1, row.count2, row.restart);
        const GusRun r = Play("gus_timer", line, 150);
        const std::vector<uint32_t> got = HexWords(r.result.screen, "timers:");
        ASSERT_EQ(got.size(), 2u) << line << "\n" << r.result.screen;
        EXPECT_NEAR(static_cast<int>(got[0]), row.want1, 1) << line;
        if (row.want2 >= 0) {
            EXPECT_NEAR(static_cast<int>(got[1]), row.want2, 1) << line;
        }
    }
}

}  // namespace

namespace {

// A block armed on a masked channel, the card built again by a typed setting, then the channel
// unmasked: the old card's transfer must not run into its freed memory.
TEST(Gus, CardBuiltAgainLeavesNoTransferBehind) {
    for (const char* setting : {"gus=false"}) {
        const GusRun r = Play("gus_rebuilt", std::string("gusarm 1\n") + setting + "\necho armed:\ngusarm 2", 90);
        EXPECT_EQ(HexWords(r.result.screen, "armed:"), std::vector<uint32_t>{1}) << setting << "\n" << r.result.screen;
    }
}

}  // namespace

namespace {

// Random port writes, register writes and DMA blocks of any address and length, with frames still
// coming and the voices mixing whatever the registers say.
TEST(Gus, RandomWritesStayWithinTheCard) {
    const GusRun r = Play("gus_fuzz", "echo fuzz:\ngusfuzz", 260, {"--set", "karvel_qel_gusdma=5"});
    EXPECT_EQ(HexWords(r.result.screen, "fuzz:"), std::vector<uint32_t>{1}) << r.result.screen;
    EXPECT_GT(r.wav.left.size(), 44100u * 3);
}

}  // namespace

namespace {

TEST(Gus, FullScaleVoicesSaturate) {
    const GusRun r = Play("gus_loud", "gusloud", 120);
    const size_t start = FirstLoud(r.wav.left, 0);
    ASSERT_LT(start + r.wav.rate, r.wav.left.size()) << "silent";
    int low = 32767, high = -32768;
    for (size_t i = start + r.wav.rate / 10; i < start + r.wav.rate / 2; ++i) {
        low = std::min<int>(low, r.wav.left[i]);
        high = std::max<int>(high, r.wav.left[i]);
    }
    EXPECT_EQ(low, 32767);
    EXPECT_EQ(high, 32767);
}

}  // namespace

namespace {

// A looping ramp that starts above its end reflects the volume far past the table's top: it
// plays at the top entry, full scale, until the volume wraps.
TEST(Gus, RampBeyondItsEndKeepsToTheTable) {
    const GusRun r = Play("gus_ramp_over", "gusplay 5 14 63 15 7");
    const std::vector<int16_t>& s = r.wav.right;
    const size_t begin = FirstLoud(s, 0);
    ASSERT_LT(begin + 300, s.size()) << "silent";
    const int16_t top = static_cast<int16_t>((127 * 256 * 8192) >> 14);
    for (size_t i = begin + 2; i < begin + 300; ++i) ASSERT_EQ(s[i], top) << "frame " << i - begin;
}

}  // namespace

namespace {

// A card's section rebuilt by a line of the running AUTOEXEC.BAT takes its SET lines out of the
// file and puts new ones in; every later line of the batch still runs, and the new value holds.
// The change may come from a batch file that AUTOEXEC.BAT called.
TEST(CardLines, SectionRebuiltWhileAutoexecRunsKeepsTheBatchGoing) {
    const struct {
        const char* name;
        const char* option;  // switches the card on
        const char* change;  // the line that rebuilds its section
        const char* called;  // when set, CHANGE.BAT holds the change and the batch calls it
        const char* want;    // the environment entry afterwards
    } rows[] = {
        {"gus_line", "karvel_qel_gus=true", "gusirq=7", nullptr, "ULTRASND=240,3,3,7,7"},
        {"gus_config", "karvel_qel_gus=true", "config -set gus gusdma=1", nullptr, "ULTRASND=240,1,1,5,5"},
        {"sb_base", "karvel_qel_sblaster_type=sb16", "sbbase=240", nullptr, "BLASTER=A240 "},
        {"sb_irq", "karvel_qel_sblaster_type=sb16", "irq=5", "call change", " I5 "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string first = row.called ? row.called : row.change;
        const std::string work = Machine(std::string("cardlines_") + row.name, {},
                                         first + "\necho one>ONE.TXT\nset>ENV.TXT\necho two>TWO.TXT\necho three>THREE.TXT\n");
        if (row.called) WriteFile(work + "/c/CHANGE.BAT", std::string(row.change) + "\r\n");
        const Result r = RunCore(work, work + "/GAME.CONF", 60, {"--set", row.option});
        EXPECT_FALSE(Contains(r.screen, "Illegal")) << r.screen;
        EXPECT_TRUE(Contains(ReadFile(work + "/c/ONE.TXT"), "one")) << r.screen;
        EXPECT_TRUE(Contains(ReadFile(work + "/c/TWO.TXT"), "two")) << r.screen;
        EXPECT_TRUE(Contains(ReadFile(work + "/c/THREE.TXT"), "three")) << r.screen;
        EXPECT_TRUE(Contains(ReadFile(work + "/c/ENV.TXT"), row.want)) << ReadFile(work + "/c/ENV.TXT");
    }
}

}  // namespace
