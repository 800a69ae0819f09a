// The FM chip from guest programs through the Sound Blaster card: timer detection at 388h and at
// the card's base + 8 in every OPL mode, the pitch and the stereo routing of a programmed tone in
// the WAV for each emulator, and the raw OPL capture armed by its hot key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "sound/raw_opl_file.h"
#include "sound_session.h"

using namespace soundtest;

namespace {

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : bytes) s += std::string{digits[c >> 4], digits[c & 15], ' '};
    return s;
}

std::vector<std::string> Options(const std::string& mode, const std::string& emu) {
    return {"--set", "karvel_qel_sblaster_type=sb16", "--set", "karvel_qel_sblaster_opl_mode=" + mode,
            "--set", "karvel_qel_sblaster_opl_emu=" + emu};
}

// The four status reads: after 80h, after timer 1 ran out, after 80h again with the timer
// running, and after it ran out once more. The frontend's timing and 3000 fixed cycles put the
// timer's period on the same point of the program in every run.
TEST(FmGuest, TimerDetectionAtBothPortsInEveryMode) {
    const std::string opl2("\x06\xC6\x06\xC6", 4), opl3("\x00\xC0\x00\xC0", 4);
    const struct {
        const char* mode;
        const std::string& want;
    } cases[] = {{"opl2", opl2}, {"dualopl2", opl2}, {"opl3", opl3}, {"opl3gold", opl3}};
    for (const auto& c : cases) {
        for (const char* port : {"904", "552"}) {  // 388h, 228h
            const std::string name = std::string("fm_probe_") + c.mode + "_" + port;
            const std::string work = Machine(name, {"oplprobe"}, std::string("oplprobe ") + port + "\n");
            std::vector<std::string> options = Options(c.mode, "default");
            for (const char* o : {"karvel_qel_core_timing=external", "karvel_qel_cpu_cycles=3",
                                  "karvel_qel_cpu_cycles_multiplier=1000"})
                options.insert(options.end(), {"--set", o});
            RunCore(work, work + "/GAME.CONF", 60, options);
            EXPECT_EQ(Hex(ReadFile(work + "/c/OPL.OUT")), Hex(c.want)) << c.mode << " at " << port;
        }
    }
}

struct Tone {
    double left = 0, right = 0;  // frequency in Hz, 0 when that side is silent
    int leftPeak = 0, rightPeak = 0;
};

// The zero-crossing frequency of each side over what follows the first 50 ms of the tone.
Tone Listen(const Wav& w) {
    Tone t;
    const size_t onset = std::min(FirstLoud(w.left), FirstLoud(w.right)) + w.rate / 20;
    const auto side = [&](const std::vector<int16_t>& s, double& hz, int& peak) {
        for (size_t i = onset; i < s.size(); ++i) peak = std::max(peak, std::abs(static_cast<int>(s[i])));
        if (peak <= 1000 || s.size() < onset + w.rate / 2) return;
        const Crossings c = FindCrossings(s, onset, s.size());
        if (c.up.size() < 2) return;
        const double period = (c.up.back() - c.up.front()) / static_cast<double>(c.up.size() - 1);
        hz = w.rate / period;
    };
    side(w.left, t.left, t.leftPeak);
    side(w.right, t.right, t.rightPeak);
    return t;
}

// A tone keyed on channel 0 sounds at fnum x native / 2^(20 - block), on the sides that the mode
// routes it to; the other side stays silent.
TEST(FmGuest, ToneHasTheFNumberPitchOnItsSides) {
    enum Sides { Both, Left, Right };
    const struct Case {
        const char* mode;
        int port;  // decimal, as the program takes it
        int c0;
        bool opl3;
        Sides sides;
        int fnum, block;
        const char* conf;
    } cases[] = {
        {"opl2", 904, 0, false, Both, 0x244, 4, ""},
        {"opl2", 904, 0, false, Both, 0x1A0, 3, ""},
        {"opl2", 552, 0, false, Both, 0x3FF, 5, ""},
        // The chip's rate away from the mixer's leaves the pitch as it is.
        {"opl2", 904, 0, false, Both, 0x244, 4, "[sblaster]\noplrate=49716\n"},
        // Dual OPL2: base + 0 is the left chip, base + 2 the right; 388h reaches both.
        {"dualopl2", 544, 0, false, Left, 0x244, 4, ""},
        {"dualopl2", 546, 0, false, Right, 0x2B0, 4, ""},
        {"dualopl2", 904, 0, false, Both, 0x244, 4, ""},
        // OPL3: the pan bits of C0h.
        {"opl3", 904, 0x10, true, Left, 0x244, 4, ""},
        {"opl3", 904, 0x20, true, Right, 0x181, 5, ""},
        {"opl3", 544, 0x30, true, Both, 0x244, 4, ""},
    };
    const struct {
        const char* emu;
        double native;
    } emus[] = {{"default", 14318180.0 / 288}, {"compat", 14318180.0 / 288}, {"mame", 50000.0}};
    int n = 0;
    for (const auto& e : emus) {
        for (const Case& c : cases) {
            const std::string where = std::string(e.emu) + " " + c.mode + " port " + std::to_string(c.port) + " C0 " +
                                      std::to_string(c.c0) + " fnum " + std::to_string(c.fnum) + "/" +
                                      std::to_string(c.block) + " " + c.conf;
            const std::string work =
                Machine("fm_tone_" + std::to_string(n++), {"opltone"},
                        "opltone " + std::to_string(c.port) + " " + std::to_string(c.fnum) + " " +
                            std::to_string(c.block) + " " + std::to_string(c.c0) + " " + (c.opl3 ? "1" : "0") + " 0 0 0\n",
                        c.conf);
            std::vector<std::string> options = Options(c.mode, e.emu);
            options.insert(options.end(), {"--wav", work + "/out.wav"});
            RunCore(work, work + "/GAME.CONF", 150, options);
            const Tone t = Listen(ReadWav(work + "/out.wav"));
            const double want = c.fnum * e.native / std::pow(2.0, 20 - c.block);
            if (c.sides != Right) {
                EXPECT_NEAR(t.left, want, want * 0.001) << where << " left";
            }
            if (c.sides != Left) {
                EXPECT_NEAR(t.right, want, want * 0.001) << where << " right";
            }
            if (c.sides == Left) {
                EXPECT_LE(t.rightPeak, 16) << where << " right";
            }
            if (c.sides == Right) {
                EXPECT_LE(t.leftPeak, 16) << where << " left";
            }
        }
    }
}

// OPL3 Gold: the control chip's left volume scales the left side of the channel by (v & 1Fh) / 31
// when the card's mixer is on, and leaves it at full without; after FEh the chip plays the tone.
TEST(FmGuest, GoldControlChipVolumeScalesTheFmChannel) {
    const struct {
        int volume;
        const char* conf;
        double ratio;
    } cases[] = {{15, "", 15.0 / 31}, {0xE7, "", 7.0 / 31}, {15, "[sblaster]\nsbmixer=false\n", 1.0}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string work = Machine("fm_gold_" + std::to_string(n++), {"opltone"},
                                         "opltone 904 580 4 48 1 0 0 " + std::to_string(c.volume) + "\n", c.conf);
        std::vector<std::string> options = Options("opl3gold", "default");
        options.insert(options.end(), {"--wav", work + "/out.wav"});
        RunCore(work, work + "/GAME.CONF", 150, options);
        const Tone t = Listen(ReadWav(work + "/out.wav"));
        const std::string where = std::to_string(c.volume) + " " + c.conf;
        EXPECT_NEAR(t.right, 580 * 14318180.0 / 288 / 65536, 0.44) << where;
        ASSERT_GT(t.rightPeak, 4000) << where;
        EXPECT_NEAR(static_cast<double>(t.leftPeak) / t.rightPeak, c.ratio, 0.01) << where;
    }
}

// Right Ctrl+F7 arms the capture before the program plays; its first key-on opens the file,
// which holds the program's registers as the start state, the key-on, the delay the program
// held the note for and the key-off; the key again closes it.
TEST(FmGuest, RightCtrlF7CapturesTheGuestsNote) {
    using rawopl::Code;
    using rawopl::Pair;
    const std::string work = Machine("fm_capture", {"opltone"}, "opltone 904 580 4 0 0 36 6 0\n");
    WriteFile(work + "/GAME.CONF", "[karvel]\ncaptures=" + work + "/captures\n" + ReadFile(work + "/GAME.CONF"));
    std::vector<std::string> options = Options("opl2", "default");
    options.insert(options.end(), {"--keys", "10:+rctrl,11:f7,16:-rctrl,260:+rctrl,261:f7,266:-rctrl"});
    RunCore(work, work + "/GAME.CONF", 280, options);
    const std::vector<std::string> files = FilesEndingIn(work + "/captures", ".kro");
    ASSERT_EQ(files.size(), 1u);
    rawopl::RawFile f = rawopl::Parse(work + "/captures/" + files[0]);
    ASSERT_TRUE(f.valid);
    EXPECT_EQ(f.hardware, 0) << "an OPL2";
    // Six BIOS ticks from the key-on: past five tick edges and up to the sixth.
    ASSERT_EQ(f.pairs.size(), 7u);
    EXPECT_EQ(f.pairs[4].code, 123) << "a delay beyond 256 ms";
    EXPECT_EQ(f.pairs[5].code, 122);
    const double held = 256.0 * (f.pairs[4].value + 1) + f.pairs[5].value + 1, tick = 65536 / 1193.182;
    EXPECT_GE(held, 5 * tick - 1);
    EXPECT_LE(held, 6 * tick + 1);
    f.pairs.erase(f.pairs.begin() + 4, f.pairs.begin() + 6);
    const std::vector<Pair> want = {
        {Code(0x23), 0x21}, {Code(0x63), 0xF0}, {Code(0xA0), 0x44}, {Code(0xB0), 0x32}, {Code(0xB0), 0x12}};
    EXPECT_EQ(f.pairs, want);
    EXPECT_EQ(f.pairCount, 7u);
    EXPECT_NEAR(f.milliseconds, held, 1);
}

}  // namespace
