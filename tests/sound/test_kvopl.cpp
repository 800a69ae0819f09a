// The KVOPL chip on its own: registers in, blocks of samples out. Every expected value follows
// from the OPL's documented register meanings: pitch from F-number and block, envelope steps in
// 0.1875 dB units, sustain levels in 3 dB steps.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sound/chips/kvopl.h"
#include "sound/fm_measure.h"

namespace {

using KVOPL::Chip;

// About 49715.9 samples per second, the rate the chip's pitch and envelope formulas are written
// for. Tests that count envelope steps run at 49716 so that one output sample stands for one chip
// step.
constexpr double kNative = 14318180.0 / 288.0;

struct Note {
    uint16_t fnum;
    uint8_t block;
};

// A fresh chip at rate with channel 0's carrier (operator offset 3) programmed: the modulator
// stays silent because its attack rate is 0.
struct Voice {
    // The tables are built before Setup, which derives the steps for the chosen output rate. No
    // test has to call InitTables itself.
    explicit Voice(uint32_t rate, bool opl3 = false) : chip(opl3), rate(rate) {
        KVOPL::InitTables();
        chip.Setup(rate);
    }
    // The hold bit (0x20) keeps the envelope at its sustain level while the key is down; without
    // it the note would go on falling at the release rate. Writing 0 to 0x43 selects full output
    // level with no key scaling, so the envelope alone sets the loudness. The key must be pressed
    // after this, by KeyOn.
    void Carrier(uint8_t mult, uint8_t attack, uint8_t decay, uint8_t sustain, uint8_t release, bool hold = true) {
        chip.WriteReg(0x23, static_cast<uint8_t>((hold ? 0x20 : 0) | mult));
        chip.WriteReg(0x43, 0x00);
        chip.WriteReg(0x63, static_cast<uint8_t>(attack << 4 | decay));
        chip.WriteReg(0x83, static_cast<uint8_t>(sustain << 4 | release));
    }
    // The low pitch byte goes first, so the pitch is complete when the second write sets the key
    // bit. For fnum 0x244 in block 4 the bytes are 0x44 and 0x20 | 0x10 | 0x02 = 0x32, the pair
    // other tests write by hand.
    void KeyOn(Note n, uint32_t channel = 0) {
        chip.WriteReg(0xA0 + channel, n.fnum & 0xFF);
        chip.WriteReg(0xB0 + channel, static_cast<uint8_t>(0x20 | n.block << 2 | n.fnum >> 8));
    }
    // Block and high F-number bits are written again with the key bit clear. Writing a bare 0
    // would also change the pitch, and with it the key code that feeds the release rate.
    void KeyOff(Note n, uint32_t channel = 0) {
        chip.WriteReg(0xB0 + channel, static_cast<uint8_t>(n.block << 2 | n.fnum >> 8));
    }
    // Mono frames, made in blocks of 512 as the handler does.
    std::vector<int32_t> Run(uint32_t frames) {
        std::vector<int32_t> out(frames);
        // The chip keeps its state between calls, so repeated short runs continue one stream. The
        // last block takes the remainder: 5000 frames end with a block of 392.
        for (uint32_t at = 0; at < frames; at += 512) chip.GenerateBlock2(std::min(512u, frames - at), &out[at]);
        return out;
    }
    // Two values per frame, left at even and right at odd indexes, so the result holds twice as
    // many values as frames and the write position is doubled too.
    std::vector<int32_t> RunStereo(uint32_t frames) {
        std::vector<int32_t> out(frames * 2);
        for (uint32_t at = 0; at < frames; at += 512) chip.GenerateBlock3(std::min(512u, frames - at), &out[at * 2]);
        return out;
    }
    Chip chip;
    uint32_t rate;
};

// Frequency from the upward zero crossings, interpolated.
double Frequency(const std::vector<int32_t>& s, uint32_t rate, size_t step = 1, size_t offset = 0) {
    std::vector<double> ups;
    for (size_t i = offset + step; i < s.size(); i += step) {
        const double a = s[i - step], b = s[i];
        // The fraction places the crossing between two samples: a = -30 and b = 10 give 30 / 40 =
        // 0.75 of a sample after a. Whole-sample positions would be too coarse for the 0.1%
        // tolerance on short periods.
        if (a < 0 && b >= 0) ups.push_back(static_cast<double>(i / step - 1) + a / (a - b));
    }
    // Fewer than three crossings count as no tone, so silence yields 0 and fails the comparison
    // instead of dividing by zero. Otherwise n crossings span n - 1 periods.
    if (ups.size() < 3) return 0;
    return (ups.size() - 1) / (ups.back() - ups.front()) * rate;
}

// The range is half open and cut at the end of the samples; an empty range gives 0.
int32_t Peak(const std::vector<int32_t>& s, size_t from, size_t to) {
    int32_t peak = 0;
    for (size_t i = from; i < to && i < s.size(); ++i) peak = std::max(peak, std::abs(s[i]));
    return peak;
}

double Db(double a, double b) { return 20.0 * std::log10(a / b); }

TEST(Kvopl, ToneFollowsFNumberBlockAndMultiplier) {
    struct Case {
        const char* name;
        Note note;
        uint8_t mult;
        // Kept apart from mult because the multiplier codes are not linear: 0 means one half, 11
        // acts as 10 and 13 as 12.
        double factor;
        uint32_t rate;
    };
    const Case cases[] = {
        {"A440 at 49716", {0x244, 4}, 1, 1, 49716},
        {"A440 at 44100", {0x244, 4}, 1, 1, 44100},
        {"low block", {0x200, 1}, 1, 1, 44100},
        {"high block", {0x181, 6}, 1, 1, 44100},
        {"small F-number", {0x050, 5}, 1, 1, 49716},
        {"at 22050", {0x244, 3}, 1, 1, 22050},
        {"multiplier 0 halves", {0x244, 4}, 0, 0.5, 44100},
        {"multiplier 2", {0x244, 4}, 2, 2, 44100},
        {"multiplier 5", {0x244, 2}, 5, 5, 44100},
        {"multiplier 10", {0x244, 2}, 10, 10, 44100},
        {"multiplier 11 is 10", {0x244, 2}, 11, 10, 44100},
        {"multiplier 13 is 12", {0x244, 2}, 13, 12, 44100},
        {"multiplier 15", {0x244, 1}, 15, 15, 44100},
    };
    for (const Case& c : cases) {
        Voice v(c.rate);
        v.Carrier(c.mult, 15, 0, 0, 0);
        v.KeyOn(c.note);
        const std::vector<int32_t> s = v.Run(c.rate);  // one second
        // For 0x244 (580) in block 4 this is 580 * 49715.9 / 65536, about 440 Hz. The output rate
        // is absent: the chip must give the same pitch at each rate.
        const double expected = c.note.fnum * kNative / std::pow(2.0, 20 - c.note.block) * c.factor;
        EXPECT_NEAR(Frequency(s, c.rate), expected, expected * 0.001) << c.name;
    }
}

TEST(Kvopl, AttackDecaySustainAndReleaseFollowTheirRates) {
    // Block 4 with F-number bit 9 set: key code 9, so the rate offset without key scaling is 2.
    const Note note{0x244, 4};
    const uint32_t ksr = 2;
    struct Case {
        uint8_t decay, sustain, release;
    };
    // Sustain 15 is left out because the OPL treats it as 93 dB, not as the 45 dB that the 3 dB
    // step would give.
    const Case cases[] = {{4, 2, 6}, {6, 5, 5}, {8, 14, 8}, {10, 0, 4}, {12, 10, 12}, {5, 8, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "decay " << int(c.decay) << " sustain " << int(c.sustain)
                                        << " release " << int(c.release));
        Voice v(49716);
        v.Carrier(1, 15, c.decay, c.sustain, c.release);
        v.KeyOn(note);
        // Index 1 is the carrier. Its volume counts attenuation, so 0 is loudest and 511 is
        // silent, and decay and release both make it grow.
        KVOPL::Operator& op = v.chip.chan[0].op[1];
        // The attack at rate 15 with this offset is instant: full level in the first sample.
        v.Run(1);
        EXPECT_EQ(op.volume, 0) << "full level in the first sample";
        EXPECT_EQ(op.state, KVOPL::Operator::ENV_DECAY);
        // Decay: volume units per native sample from the rate formula.
        auto slope = [&](uint32_t rate) {
            const uint32_t reff = 4 * rate + ksr;
            // Units of attenuation per sample. Decay 4 gives reff 18, so 6 / 8 / 2^8, about
            // 0.0029; falling to sustain 2 (32 units) then takes about 10900 samples.
            return (4.0 + (reff & 3)) / 8.0 / std::pow(2.0, 12 - (reff >> 2));
        };
        // One sustain step is 3 dB, which is 16 units of 0.1875 dB.
        const int32_t target = c.sustain * 16;
        uint32_t samples = 1;
        // The sample that completed the attack is already counted. The cap ends the loop if the
        // envelope never leaves decay, and the state check below then reports it.
        while (op.state == KVOPL::Operator::ENV_DECAY && samples < 10000000) {
            v.Run(1);
            ++samples;
        }
        // With sustain 0 there is no fall to time, and a tolerance relative to a target of 0 would
        // allow no deviation.
        if (target > 16) {
            EXPECT_NEAR(samples, target / slope(c.decay), target / slope(c.decay) * 0.02) << "decay slope";
        }
        EXPECT_EQ(op.state, KVOPL::Operator::ENV_SUSTAIN);
        // Sustain holds 3 dB per step below the peak.
        v.Run(2000);
        const std::vector<int32_t> held = v.Run(2000);
        const double peak = 4084.0 * std::pow(2.0, -1.0 / 256.0);
        // Half a decibel leaves room for integer samples: at sustain 14 the peak is only about 32,
        // where one step is nearly 0.3 dB.
        EXPECT_NEAR(Db(peak, Peak(held, 0, 2000)), 3.0 * c.sustain, 0.5) << "sustain level";
        EXPECT_EQ(op.volume, target) << "the fall stops at the sustain level";
        // Release after key-off at the release rate.
        v.KeyOff(note);
        uint32_t released = 0;
        const int32_t from = op.volume;
        while (op.state != KVOPL::Operator::ENV_OFF && released < 10000000) {
            v.Run(1);
            ++released;
        }
        // Release starts from the level held at key-off, so only the rest of the way to 511 is
        // timed. The extra 2 samples below cover rounding in short releases.
        const double expected = (511 - from) / slope(c.release);
        EXPECT_NEAR(released, expected, expected * 0.02 + 2) << "release slope";
        const std::vector<int32_t> after = v.Run(100);
        EXPECT_EQ(Peak(after, 0, 100), 0) << "silent once off";
    }
}

TEST(Kvopl, SlowAttackAndNoAttack) {
    Voice v(49716);
    v.Carrier(1, 0, 0, 0, 0);
    v.KeyOn({0x244, 4});
    EXPECT_EQ(Peak(v.Run(5000), 0, 5000), 0) << "attack 0 never sounds";
    Voice slow(49716);
    slow.Carrier(1, 15, 0, 0, 0);
    slow.KeyOn({0x244, 1});  // key code 2: offset 0, rate 60 takes a few samples
    slow.Run(1);
    // Attenuation above 0 means the attack is still under way, unlike the instant attack in the
    // envelope test.
    EXPECT_GT(slow.chip.chan[0].op[1].volume, 0) << "not full in the first sample";
    slow.Run(40);
    EXPECT_EQ(slow.chip.chan[0].op[1].volume, 0);
}

TEST(Kvopl, FreshChipIsSilentAndOpl2IgnoresTheSecondBank) {
    Voice v(44100);
    for (int32_t s : v.Run(2048)) ASSERT_EQ(s, 0);
    // A note in bank 1 while the OPL3 is off.
    v.chip.WriteReg(0x123, 0x21);
    v.chip.WriteReg(0x163, 0xF0);
    v.chip.WriteReg(0x1A0, 0x44);
    v.chip.WriteReg(0x1B0, 0x32);
    for (int32_t s : v.Run(2048)) ASSERT_EQ(s, 0);
    // Port offset 2 selects bank 1. While the OPL3 is off other registers fold back to bank 0, but
    // 0x105 has to stay reachable because it holds the switch that turns the OPL3 on.
    EXPECT_EQ(v.chip.WriteAddr(2, 0x05), 0x105u) << "register 5 of bank 1 is always reachable";
    EXPECT_EQ(v.chip.WriteAddr(2, 0xA0), 0xA0u);
    v.chip.WriteReg(0x105, 1);
    EXPECT_EQ(v.chip.WriteAddr(2, 0xA0), 0x1A0u);
    // No new key-on is needed: the note written to bank 1 earlier was kept and becomes audible
    // once both pan bits are set.
    v.chip.WriteReg(0x1C0, 0x30);
    EXPECT_GT(Peak(v.RunStereo(2048), 0, 4096), 1000) << "bank 1 sounds once the OPL3 is on";
}

TEST(Kvopl, Opl3PanBitsRouteAChannel) {
    struct Case {
        const char* name;
        uint8_t c0;
        bool left, right;
    };
    const Case cases[] = {{"left", 0x10, true, false}, {"right", 0x20, false, true}, {"both", 0x30, true, true},
                          {"neither", 0x00, false, false}};
    for (const Case& c : cases) {
        Voice v(44100, true);
        v.chip.WriteReg(0x105, 1);
        v.Carrier(1, 15, 0, 0, 0);
        v.chip.WriteReg(0xC0, c.c0);
        v.KeyOn({0x244, 4});
        const std::vector<int32_t> s = v.RunStereo(4410);
        int32_t l = 0, r = 0;
        for (size_t i = 0; i < s.size(); i += 2) {
            l = std::max(l, std::abs(s[i]));
            r = std::max(r, std::abs(s[i + 1]));
        }
        EXPECT_EQ(l > 1000, c.left) << c.name;
        EXPECT_EQ(r > 1000, c.right) << c.name;
        EXPECT_EQ(l == 0, !c.left) << c.name;
    }
}

TEST(Kvopl, FourOperatorPairSoundsAtTheFirstChannelsFrequency) {
    for (bool paired : {false, true}) {
        Voice v(44100, true);
        v.chip.WriteReg(0x105, 1);
        // Bit 0 of 0x104 joins channels 0 and 3 into one four-operator voice.
        v.chip.WriteReg(0x104, paired ? 1 : 0);
        // The last operator of the pair: channel 3's carrier (offset 0Bh), alone audible.
        v.chip.WriteReg(0x2B, 0x21);
        v.chip.WriteReg(0x6B, 0xF0);
        v.chip.WriteReg(0xC0, 0x30);
        v.chip.WriteReg(0xC3, 0x30);
        v.KeyOn({0x244, 4}, 0);
        // When paired, channel 3's own pitch must have no effect. The two F-numbers give about 440
        // Hz and 346 Hz, far enough apart to tell which one drives the operator.
        v.KeyOn({0x1C8, 4}, 3);
        const std::vector<int32_t> s = v.RunStereo(44100);
        const uint16_t fnum = paired ? 0x244 : 0x1C8;
        const double expected = fnum * kNative / std::pow(2.0, 16);
        EXPECT_NEAR(Frequency(s, 44100, 2), expected, expected * 0.001) << (paired ? "paired" : "apart");
    }
}

using fmtest::Flatness;

TEST(Kvopl, RhythmBassDrumAloneAndNoisyDrums) {
    // Channel 6's two operators (offsets 10h and 13h), keyed as a melodic channel and as the drum.
    auto program = [](Voice& v) {
        v.chip.WriteReg(0x30, 0x21);
        v.chip.WriteReg(0x50, 0x10);
        v.chip.WriteReg(0x70, 0xF0);
        v.chip.WriteReg(0x33, 0x21);
        v.chip.WriteReg(0x73, 0xF0);
        v.chip.WriteReg(0xC6, 0x04);
        v.chip.WriteReg(0xA6, 0x44);
    };
    Voice melodic(44100), drum(44100);
    program(melodic);
    program(drum);
    melodic.chip.WriteReg(0xB6, 0x32);
    // Same pitch as the melodic chip but without the key bit; 0xBD then turns rhythm mode on
    // (0x20) and strikes the bass drum (0x10).
    drum.chip.WriteReg(0xB6, 0x12);
    drum.chip.WriteReg(0xBD, 0x30);
    const std::vector<int32_t> a = melodic.Run(4096), b = drum.Run(4096);
    ASSERT_GT(Peak(a, 0, 4096), 1000);
    // Rhythm voices come out at double level. Both chips start fresh with the same settings, so
    // their phases agree and the samples can be compared exactly.
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(b[i], 2 * a[i]) << "sample " << i;

    // Each noisy drum against a tone.
    struct Case {
        const char* name;
        uint8_t bd;
        uint8_t offset;  // the drum's operator
        bool noisy;
    };
    const Case cases[] = {{"hi-hat", 0x21, 0x11, true}, {"snare", 0x28, 0x14, true},
                          {"cymbal", 0x22, 0x15, true}, {"tom-tom", 0x24, 0x12, false}};
    for (const Case& c : cases) {
        Voice v(44100);
        v.chip.WriteReg(0x20 + c.offset, 0x21);
        v.chip.WriteReg(0x60 + c.offset, 0xF0);
        // Both channels get a pitch, whichever drum is tested, because the hi-hat and cymbal
        // combine phases from channels 7 and 8. The key bits stay clear, leaving 0xBD to start the
        // drum.
        v.chip.WriteReg(0xA7, 0x44);
        v.chip.WriteReg(0xB7, 0x12);
        v.chip.WriteReg(0xA8, 0x44);
        v.chip.WriteReg(0xB8, 0x12);
        v.chip.WriteReg(0xBD, c.bd);
        const std::vector<int32_t> s = v.Run(4096);
        ASSERT_GT(Peak(s, 0, 4096), 500) << c.name;
        const double f = Flatness(s, 2048);
        if (c.noisy) EXPECT_GT(f, 0.05) << c.name;
        else EXPECT_LT(f, 0.01) << c.name;
    }
    // Rhythm off again gives channel 6 back its own routine and keys off the drums.
    drum.chip.WriteReg(0xBD, 0x00);
    EXPECT_EQ(drum.chip.chan[6].op[0].state, KVOPL::Operator::ENV_RELEASE);
}

TEST(Kvopl, RatesScaleFromTheNativeRate) {
    struct Case {
        uint32_t rate, lfo;
    };
    // The step grows as the output rate falls: 4096 * 49715.9 / 44100 is 4617.6, rounded to 4618.
    for (const Case c : {Case{49716, 4096}, Case{44100, 4618}}) {
        Voice v(c.rate);
        EXPECT_EQ(v.chip.lfoAdd, c.lfo) << c.rate;
    }
}

// FNV-1a over 32-bit words: a fingerprint of tables and sample streams.
uint32_t Fingerprint(uint32_t hash, const uint32_t* words, size_t count) {
    for (size_t i = 0; i < count; ++i)
        for (int b = 0; b < 4; ++b) hash = (hash ^ ((words[i] >> (b * 8)) & 0xFF)) * 16777619u;
    return hash;
}

// The steps every operator draws from, at the rates users pick. The fingerprints were taken from
// the first build of the chip: a change to any step changes the sound.
TEST(Kvopl, StepsAtEachRateMatchTheirReference) {
    struct Case {
        uint32_t rate, fingerprint;
    };
    const Case cases[] = {{8000, 3964285099u},  {11025, 2101134743u}, {22050, 1265268303u},
                          {32000, 627567357u},  {44100, 1121649748u}, {48000, 751001941u},
                          {49716, 3999866704u}, {96000, 2859412232u}};
    for (const Case& c : cases) {
        Voice v(c.rate);
        uint32_t h = 2166136261u;
        // Order and lengths are part of the fingerprint: hashing the same tables differently
        // changes the value even if the chip is unchanged.
        h = Fingerprint(h, v.chip.freqMul, 16);
        h = Fingerprint(h, v.chip.linearRates, 76);
        h = Fingerprint(h, v.chip.attackRates, 76);
        const uint32_t lfo[2] = {v.chip.lfoAdd, v.chip.noiseAdd};
        h = Fingerprint(h, lfo, 2);
        EXPECT_EQ(h, c.fingerprint) << c.rate;
    }
}

// A fixed stream of register writes over every channel, connection, waveform, envelope and the
// rhythm section, rendered and fingerprinted; the references were taken from the first build.
TEST(Kvopl, RenderedSequenceMatchesItsReference) {
    struct Case {
        const char* name;
        uint32_t rate;
        bool opl3;
        uint32_t fingerprint;
    };
    const Case cases[] = {{"OPL2 at 44100", 44100, false, 4169575381u},
                          {"OPL2 at 22050", 22050, false, 1315980869u},
                          {"OPL3 at 48000", 48000, true, 3337286357u},
                          {"OPL3 at 49716", 49716, true, 2082614509u}};
    for (const Case& c : cases) {
        Voice v(c.rate, c.opl3);
        uint32_t seed = 12345;
        // A fixed generator, so the stream is the same on each run. One write draws one byte;
        // adding, removing or reordering a draw shifts all later bytes and invalidates the
        // references.
        auto next = [&seed]() {
            seed = seed * 1103515245u + 12345u;
            return static_cast<uint8_t>(seed >> 16);
        };
        const uint32_t banks = c.opl3 ? 2 : 1;
        uint32_t h = 2166136261u;
        // Enables waveform selection; without it an OPL2 ignores the 0xE0 writes below.
        v.chip.WriteReg(0x01, 0x20);
        if (c.opl3) {
            v.chip.WriteReg(0x105, 1);
            // 0x2D sets bits 0, 2, 3 and 5, which pairs two sets of channels in each bank and
            // leaves the others with two operators.
            v.chip.WriteReg(0x104, 0x2D);
        }
        for (int round = 0; round < 6; ++round) {
            for (uint32_t bank = 0; bank < banks; ++bank) {
                const uint32_t base = bank * 0x100;
                for (uint32_t off = 0; off < 0x16; ++off) {
                    v.chip.WriteReg(base + 0x20 + off, next());
                    v.chip.WriteReg(base + 0x40 + off, next() & 0xC7);  // loud enough to hear
                    // Forces the attack rate to at least 4, so no operator is silenced by a random
                    // attack of 0.
                    v.chip.WriteReg(base + 0x60 + off, next() | 0x40);
                    v.chip.WriteReg(base + 0x80 + off, next());
                    v.chip.WriteReg(base + 0xE0 + off, next());
                }
                for (uint32_t ch = 0; ch < 9; ++ch) {
                    v.chip.WriteReg(base + 0xA0 + ch, next());
                    // In OPL3 mode a channel with neither pan bit set is silent, so both are
                    // forced on.
                    v.chip.WriteReg(base + 0xC0 + ch, next() | (c.opl3 ? 0x30 : 0));
                    v.chip.WriteReg(base + 0xB0 + ch, next() & 0x3F);
                }
            }
            v.chip.WriteReg(0x08, round & 1 ? 0x40 : 0);
            // The first three rounds allow only the tremolo and vibrato depth bits; later rounds
            // may also turn on rhythm mode and its drums. The chip is not reset between rounds.
            v.chip.WriteReg(0xBD, static_cast<uint8_t>(next() & (round >= 3 ? 0xFF : 0xC0)));
            const std::vector<int32_t> s = c.opl3 ? v.RunStereo(3000) : v.Run(3000);
            // Guards against a reference that would match mere silence.
            ASSERT_GT(Peak(s, 0, s.size()), 1000) << c.name << " round " << round;
            h = Fingerprint(h, reinterpret_cast<const uint32_t*>(s.data()), s.size());
        }
        EXPECT_EQ(h, c.fingerprint) << c.name;
    }
}

}  // namespace
