// The compatible emulator's two builds and the YM3812 on their own: pitch from F-number, block
// and multiplier, the envelope's slopes in decibels against the chip's documented rates, stereo
// routing and the four-operator pair of the OPL3 build, and random register writes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "sound/chips/compat_opl.h"
#include "sound/chips/ym3812.h"
#include "sound/chips/ymf262.h"
#include "sound/fm_measure.h"

namespace {

// The chip's own sample rate, about 49716 Hz. Pitch and envelope speeds follow from it, whatever
// output rate is asked for.
constexpr double kNative = 14318180.0 / 288.0;

// The YM3812 behind the same plain functions, one chip at a time.
FM_OPL* ym = nullptr;
// Frees the chip of the previous run first, so each test starts from a fresh one. The clock of
// 3600000 divided by 72 gives the 50000 Hz listed for it in kBuilds.
void YmInit(uint32_t rate) {
    if (ym) ym3812_shutdown(ym);
    ym = ym3812_init(nullptr, 3600000, rate);
}
// Port 0 latches the register number and port 1 takes its value, so the two writes must stay
// together and in this order.
void YmWrite(uint32_t reg, uint8_t val) {
    ym3812_write(ym, 0, static_cast<int>(reg));
    ym3812_write(ym, 1, val);
}
void YmGet(int16_t* out, int32_t n) { ym3812_update_one(ym, out, n); }

// The YMF262 likewise, outputs 0 and 1 interleaved.
YMF262::OPL3* ymf = nullptr;
// Here the clock is divided by 288: 14400000 / 288 is again 50000 Hz.
void YmfInit(uint32_t rate) {
    if (ymf) ymf262_shutdown(ymf);
    ymf = ymf262_init(nullptr, 14400000, rate);
}
// Registers from 0x100 up are selected through port 2, the second bank. The chip remembers the
// bank with the address, so the value goes to port 1 either way: 0x105 becomes 0x05 at port 2,
// then the data.
void YmfWrite(uint32_t reg, uint8_t val) {
    ymf262_write(ymf, reg >= 0x100 ? 2 : 0, static_cast<int>(reg & 0xFF));
    ymf262_write(ymf, 1, val);
}
// The chip fills four separate buffers, so all four must exist even though outputs 2 and 3 are
// dropped. Output 0 goes to the even samples and 1 to the odd, the layout Render expects of a
// stereo build.
void YmfGet(int16_t* out, int32_t n) {
    std::vector<int16_t> o[4];
    int16_t* buffers[4];
    for (int x = 0; x < 4; ++x) {
        o[x].resize(static_cast<size_t>(n));
        buffers[x] = o[x].data();
    }
    ymf262_update_one(ymf, buffers, n);
    for (int32_t i = 0; i < n; ++i) {
        out[2 * i] = o[0][static_cast<size_t>(i)];
        out[2 * i + 1] = o[1][static_cast<size_t>(i)];
    }
}

// Lets one test body run on each emulator through plain function pointers. With stereo set, get
// writes two samples a frame, so a buffer needs 2 x frames entries. The native rate feeds the
// expected pitches and slopes.
struct Build {
    const char* name;
    void (*init)(uint32_t);
    void (*write)(uint32_t, uint8_t);
    void (*get)(int16_t*, int32_t);
    bool stereo;
    double native;
};
// Some tests pick entries by index: 0 and 1 are the compatible emulator's builds, 1 and 3 the
// stereo ones. Keep the order or change those tests too.
const Build kBuilds[] = {{"OPL2", OPL2::adlib_init, OPL2::adlib_write, OPL2::adlib_getsample, false, kNative},
                         {"OPL3", OPL3::adlib_init, OPL3::adlib_write, OPL3::adlib_getsample, true, kNative},
                         {"YM3812", YmInit, YmWrite, YmGet, false, 50000.0},
                         {"YMF262", YmfInit, YmfWrite, YmfGet, true, 50000.0}};

// Left samples (the only ones in OPL2); right ones into right when asked.
std::vector<int32_t> Render(const Build& b, uint32_t frames, std::vector<int32_t>* right = nullptr) {
    // Sized in samples, while get is told the number of frames. For a mono build the right side
    // stays all zero.
    std::vector<int16_t> raw(frames * (b.stereo ? 2 : 1));
    b.get(raw.data(), static_cast<int32_t>(frames));
    std::vector<int32_t> left(frames);
    if (right) right->assign(frames, 0);
    for (uint32_t i = 0; i < frames; ++i) {
        left[i] = b.stereo ? raw[2 * i] : raw[i];
        if (right && b.stereo) (*right)[i] = raw[2 * i + 1];
    }
    return left;
}

// Channel 0's carrier (slot 3) alone: the modulator keeps attack rate 0 and stays silent.
void Carrier(const Build& b, uint8_t mult, uint8_t ad, uint8_t sr, uint16_t fnum, uint8_t block) {
    // Bit 0x20 holds the note at its sustain level until key off; without it the sustain checks
    // would see the level go on falling.
    b.write(0x23, static_cast<uint8_t>(0x20 | mult));
    b.write(0x43, 0x00);
    b.write(0x63, ad);
    b.write(0x83, sr);
    b.write(0xA0, fnum & 0xFF);
    // Key on comes last, when the envelope and pitch are in place. F-number 0x244 in block 4 gives
    // 0x44 in A0h and 0x20 | 0x10 | 0x02 = 0x32 here.
    b.write(0xB0, static_cast<uint8_t>(0x20 | block << 2 | fnum >> 8));
}

// Finds the upward zero crossings and averages over all periods between the first and the last.
// Fewer than three crossings return 0, which silence does too.
double Frequency(const std::vector<int32_t>& s, uint32_t rate) {
    std::vector<double> ups;
    for (size_t i = 1; i < s.size(); ++i) {
        const double a = s[i - 1], c = s[i];
        // Places the crossing between two samples by a straight line: from -100 to 300 it lies 100
        // / 400 = 0.25 past the first. As a is below zero, the divisor cannot be 0.
        if (a < 0 && c >= 0) ups.push_back(static_cast<double>(i - 1) + a / (a - c));
    }
    if (ups.size() < 3) return 0;
    return (ups.size() - 1) / (ups.back() - ups.front()) * rate;
}

// Peak level in dB (re 1) over [from, from + n).
double Level(const std::vector<int32_t>& s, size_t from, size_t n) {
    int32_t p = 0;
    for (size_t i = from; i < from + n && i < s.size(); ++i) p = std::max(p, std::abs(s[i]));
    // The floor of 1 keeps silence at 0 dB instead of minus infinity. A peak of 1000 reads as 60
    // dB.
    return 20.0 * std::log10(std::max(p, 1));
}

TEST(FmEmulators, ToneFollowsFNumberBlockAndMultiplier) {
    struct Case {
        uint16_t fnum;
        uint8_t block, mult;
        double factor;
    };
    // Multiplier 0 halves the pitch, and 11 acts as 10, so the factor is listed apart from the
    // register value.
    const Case cases[] = {{0x244, 4, 1, 1}, {0x200, 1, 1, 1}, {0x181, 6, 1, 1}, {0x244, 4, 0, 0.5},
                          {0x244, 2, 5, 5}, {0x244, 2, 11, 10}, {0x244, 1, 15, 15}};
    for (const Build& b : kBuilds) {
        for (const Case& c : cases) {
            b.init(44100);
            Carrier(b, c.mult, 0xF0, 0x00, c.fnum, c.block);
            const std::vector<int32_t> s = Render(b, 44100);
            // F-number 0x244 is 580, so in block 4 at 49716 Hz the pitch is 580 x 49716 / 65536,
            // about 440 Hz.
            const double expected = c.fnum * b.native / std::pow(2.0, 20 - c.block) * c.factor;
            EXPECT_NEAR(Frequency(s, 44100), expected, expected * 0.001)
                << b.name << " fnum " << c.fnum << " block " << int(c.block) << " mult " << int(c.mult);
        }
    }
}

// Least-squares slope (dB per sample) of the level over [from, to), one window per period.
double Slope(const std::vector<int32_t>& s, size_t from, size_t to, size_t period) {
    // Sums for a straight-line fit of level against time. The result is negated, so a falling
    // level gives a positive slope. The range must hold at least two windows, or the divisor is 0.
    double st = 0, sl = 0, stt = 0, stl = 0, n = 0;
    for (size_t t = from; t + period <= to; t += period) {
        const double l = Level(s, t, period);
        st += t;
        sl += l;
        stt += static_cast<double>(t) * t;
        stl += t * l;
        ++n;
    }
    return -(n * stl - st * sl) / (n * stt - st * st);
}

TEST(FmEmulators, EnvelopeFollowsTheDocumentedRates) {
    const uint32_t rate = 44100;
    const uint32_t kso = 3;  // block 6 without key scaling
    const size_t period = 25;  // 1760 Hz
    struct Case {
        uint8_t decay, sustain, release;
    };
    const Case cases[] = {{4, 8, 6}, {6, 10, 5}, {8, 14, 8}, {10, 12, 4}, {9, 9, 9}};
    for (const Build& b : kBuilds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << b.name << " decay " << int(c.decay) << " sustain " << int(c.sustain)
                                            << " release " << int(c.release));
            auto slope = [&](uint32_t r) {  // dB per output sample
                // Four rate steps double the speed, and the low two bits choose 4 to 7 eighths in
                // between. Decay 4 gives 4 x 4 + 3 = 19, so 0.1875 x 7/8 / 2^8 dB per native
                // sample, about 0.00072 dB per output sample at 49716 Hz.
                const uint32_t reff = 4 * r + kso;
                return 0.1875 * (4.0 + (reff & 3)) / 8.0 / std::pow(2.0, 12 - (reff >> 2)) * b.native / rate;
            };
            b.init(rate);
            Carrier(b, 1, static_cast<uint8_t>(0xF0 | c.decay), static_cast<uint8_t>(c.sustain << 4 | c.release), 0x244, 6);
            // One sustain step is 3 dB: sustain 8 lies 24 dB below the peak, which decay 4 reaches
            // after about 33200 samples. The extra 20000 samples rendered leave a steady stretch
            // for the sustain check.
            const double drop = 3.0 * c.sustain;
            const size_t decayLength = static_cast<size_t>(drop / slope(c.decay));
            const std::vector<int32_t> s = Render(b, static_cast<uint32_t>(decayLength + 20000));
            const double peak = Level(s, 0, 44);
            EXPECT_GT(peak, 20 * std::log10(3500.0)) << "full level within the first millisecond";
            // The fit leaves out the first and last tenth, so neither the attack nor the bend into
            // the sustain level tilts it.
            EXPECT_NEAR(Slope(s, decayLength / 10, decayLength * 9 / 10, period), slope(c.decay), slope(c.decay) * 0.02)
                << "decay slope";
            EXPECT_NEAR(peak - Level(s, s.size() - 2000, 1000), drop, 0.5) << "sustain level";
            // Key off from full level: the release slope over the first 36 dB.
            b.init(rate);
            // Decay and sustain are 0 here, so the note stays at full level until the key is
            // released.
            Carrier(b, 1, 0xF0, c.release, 0x244, 6);
            Render(b, 1000);
            // Clears the key-on bit but keeps block 6, so the rate offset kso still holds during
            // the release.
            b.write(0xB0, 0x18);
            const size_t releaseSpan = static_cast<size_t>(36.0 / slope(c.release));
            const std::vector<int32_t> r = Render(b, static_cast<uint32_t>(releaseSpan + 200));
            EXPECT_NEAR(Slope(r, period * 4, releaseSpan, period), slope(c.release), slope(c.release) * 0.02)
                << "release slope";
        }
    }
}

TEST(FmEmulators, Opl3RoutesChannelsAndPairsOperators) {
  for (const Build& b : {kBuilds[1], kBuilds[3]}) {
    struct Case {
        const char* name;
        uint8_t c0;
        bool left, right;
    };
    for (const Case& c : {Case{"left", 0x10, true, false}, Case{"right", 0x20, false, true}, Case{"both", 0x30, true, true}}) {
        b.init(44100);
        // Turns OPL3 mode on before the pan bits and the note, as init leaves it off.
        b.write(0x105, 1);
        b.write(0xC0, c.c0);
        Carrier(b, 1, 0xF0, 0x00, 0x244, 4);
        std::vector<int32_t> right;
        const std::vector<int32_t> left = Render(b, 4410, &right);
        // The 60 dB limit is a peak of 1000: well under the tone, well above a silent side.
        EXPECT_EQ(Level(left, 0, 4410) > 60, c.left) << b.name << " " << c.name;
        EXPECT_EQ(Level(right, 0, 4410) > 60, c.right) << b.name << " " << c.name;
    }
    // OPL3 mode off: mono on both sides whatever the pan bits.
    b.init(44100);
    b.write(0xC0, 0x10);
    Carrier(b, 1, 0xF0, 0x00, 0x244, 4);
    std::vector<int32_t> right;
    // Render fills right before the two are compared, since the check takes right by reference.
    EXPECT_EQ(Render(b, 4410, &right), right);
    // A four-operator pair sounds at its first channel's frequency.
    for (bool paired : {false, true}) {
        b.init(44100);
        b.write(0x105, 1);
        b.write(0x104, paired ? 1 : 0);
        // Only channel 3's carrier gets an attack rate, so it is the one operator heard; in a pair
        // it is the last of the four.
        b.write(0x2B, 0x21);
        b.write(0x6B, 0xF0);
        b.write(0xC0, 0x30);
        b.write(0xC3, 0x30);
        // Channel 0 is set to 0x244 and channel 3 to 0x1C8, both in block 4. The same operator
        // should sound at about 440 Hz when paired and 346 Hz when apart, on the OPL3 build.
        b.write(0xA0, 0x44);
        b.write(0xB0, 0x32);
        b.write(0xA3, 0xC8);
        b.write(0xB3, 0x31);
        const std::vector<int32_t> s = Render(b, 44100);
        const double expected = (paired ? 0x244 : 0x1C8) * b.native / std::pow(2.0, 16);
        EXPECT_NEAR(Frequency(s, 44100), expected, expected * 0.001) << b.name << (paired ? " paired" : " apart");
    }
  }
}

TEST(FmEmulators, VibratoOnAHighNoteKeepsItsPitch) {
    // 6.2 kHz with deep vibrato: the phase step times the vibrato value passes 32 bits.
    for (const Build& b : {kBuilds[0], kBuilds[1]}) {
        b.init(44100);
        b.write(0xBD, 0x40);
        // Multiplier 1 with the sustain bit 0x20 and the vibrato bit 0x40.
        b.write(0x23, 0x61);
        b.write(0x63, 0xF0);
        b.write(0xA0, 0xFF);
        b.write(0xB0, 0x3F);
        const double expected = 0x3FF * kNative / std::pow(2.0, 13);
        const std::vector<int32_t> s = Render(b, 44100);
        // Over a whole second the swings up and down nearly cancel, so the mean must stay at the
        // plain pitch.
        EXPECT_NEAR(Frequency(s, 44100), expected, expected * 0.005) << b.name;
        // The deepest swing, in windows of 10 ms: the top vibrato step is 8 / 8 x 70 / 50000.
        double deepest = 0;
        for (size_t at = 0; at + 441 <= s.size(); at += 441) {
            const std::vector<int32_t> w(s.begin() + at, s.begin() + at + 441);
            deepest = std::max(deepest, std::abs(Frequency(w, 44100) / expected - 1));
        }
        // Comes to 7 x 70 / 50000 = 0.0098, a swing of about 61 Hz around 6208 Hz.
        EXPECT_NEAR(deepest, 7.0 * 4587520 / 50000 / 65536, 0.003) << b.name;
    }
}

TEST(FmEmulators, RhythmBassDrumAloneAndNoisyDrums) {
    for (const Build& b : kBuilds) {
        // Channel 6's operators (slots 10h and 13h) as a melodic voice, then as the bass drum.
        auto program = [&]() {
            // The init makes both renders start from the same phase and envelope, which the
            // comparison sample by sample depends on. The key is left off here, as each caller
            // turns it on its own way.
            b.init(44100);
            b.write(0x30, 0x21);
            b.write(0x50, 0x10);
            b.write(0x70, 0xF0);
            b.write(0x33, 0x21);
            b.write(0x73, 0xF0);
            b.write(0xC6, 0x04);
            b.write(0xA6, 0x44);
        };
        program();
        b.write(0xB6, 0x32);
        const std::vector<int32_t> melodic = Render(b, 4096);
        program();
        // Block and F-number without key on: the drum is started by BDh instead, where 0x20 is
        // rhythm mode and 0x10 the bass drum.
        b.write(0xB6, 0x12);
        b.write(0xBD, 0x30);
        const std::vector<int32_t> drum = Render(b, 4096);
        // Guards the comparison below, which two silent renders would also pass.
        ASSERT_GT(Level(melodic, 0, 4096), 60) << b.name;
        if (b.init == YmfInit) {
            // The YMF262's bass drum keeps the one-sample delay its melodic channels lost: twice
            // as loud, not the same samples.
            EXPECT_NEAR(Level(drum, 0, 4096) - Level(melodic, 0, 4096), 6.0, 0.5) << b.name;
        } else {
            for (size_t i = 0; i < drum.size(); ++i) ASSERT_EQ(drum[i], 2 * melodic[i]) << b.name << " sample " << i;
        }
        // Hi-hat and snare against the tom-tom's tone.
        struct Case {
            const char* name;
            uint8_t bd, slot;
            bool noisy;
        };
        // Each BDh value is rhythm mode plus one drum's key bit, and the slot is the operator that
        // drum sounds through.
        for (const Case& c : {Case{"hi-hat", 0x21, 0x11, true}, Case{"snare", 0x28, 0x14, true},
                              Case{"tom-tom", 0x24, 0x12, false}}) {
            b.init(44100);
            b.write(0x20 + c.slot, 0x21);
            b.write(0x60 + c.slot, 0xF0);
            // Channels 7 and 8 both get a pitch but no key on. The hi-hat takes its phase from
            // operators of both, so one setup serves all three drums.
            b.write(0xA7, 0x44);
            b.write(0xB7, 0x12);
            b.write(0xA8, 0x44);
            b.write(0xB8, 0x12);
            b.write(0xBD, c.bd);
            const std::vector<int32_t> s = Render(b, 4096);
            ASSERT_GT(Level(s, 0, 4096), 50) << b.name << " " << c.name;
            // Noise spreads over the spectrum and scores high, a tone gathers in a few lines and
            // scores near 0. The gap between 0.01 and 0.05 keeps the two apart.
            const double f = fmtest::Flatness(s, 2048);
            if (c.noisy) EXPECT_GT(f, 0.05) << b.name << " " << c.name;
            else EXPECT_LT(f, 0.01) << b.name << " " << c.name;
        }
    }
}

TEST(FmEmulators, RandomWritesStayInBounds) {
    // A fixed seed, so a failing run can be repeated. The sequence runs on from one build to the
    // next, so the order of kBuilds decides which values each one gets.
    std::mt19937 rng(113);
    for (const Build& b : kBuilds) {
        b.init(22050);
        // The YM3812 ignores its waveform registers until this bit is set, so the random writes
        // start with them in play.
        if (b.write == YmWrite) b.write(0x01, 0x20);
        for (int round = 0; round < 300; ++round) {
            // The mask 0x1FF reaches both register banks of the stereo builds. Rendering 1 to 700
            // frames between bursts lets odd settings run for a while before the next change.
            for (int i = 0; i < 32; ++i) b.write(rng() & (b.stereo ? 0x1FF : 0xFF), static_cast<uint8_t>(rng()));
            Render(b, 1 + rng() % 700);
        }
    }
}

}  // namespace
