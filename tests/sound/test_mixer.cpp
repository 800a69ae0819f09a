// The mixer's channels, tick and pull as the frontend and the devices meet them.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "machine/support.h"
#include "sound/mixer.h"
#include "support/mixer_pull.h"

namespace {

// A channel handler that hands over a ramp 1, 2, 3... at the channel's rate, or nothing at all.
std::vector<int16_t> ramp;
uint32_t handler_calls = 0;
MixerChannel* current = nullptr;

void RampHandler(uint32_t len) {
    ++handler_calls;
    std::vector<int16_t> block(len);
    for (uint32_t i = 0; i < len; ++i) {
        ramp.push_back(static_cast<int16_t>(ramp.size() + 1));
        block[i] = ramp.back();
    }
    current->AddSamples_m16(len, block.data());
}

void IdleHandler(uint32_t) { ++handler_calls; }

int16_t held_value = 0;
void HeldHandler(uint32_t len) {
    std::vector<int16_t> block(len * 2, held_value);
    current->AddSamples_s16(len, block.data());
}

class Mixer : public ::testing::Test {
protected:
    void SetUp() override {
        while (mixer.channel_list) MIXER_DelChannel(mixer.channel_list);
        MIXER_Setup(44100, 1024, 25, false);
        ramp.clear();
        handler_calls = 0;
    }
    void TearDown() override {
        while (mixer.channel_list) MIXER_DelChannel(mixer.channel_list);
    }
    MixerChannel* Channel(MIXER_Handler h, uint32_t rate, const char* name = "TEST") {
        current = MIXER_AddChannel(h, rate, name);
        current->Enable(true);
        return current;
    }
    // The ring's left accumulators from the read position, as 16-bit samples.
    static std::vector<int64_t> Left(uint32_t frames) {
        std::vector<int64_t> v;
        for (uint32_t k = 0; k < frames; ++k) v.push_back(mixer.ring[(mixer.read_pos + k) & MIXER_BUFMASK][0] >> 13);
        return v;
    }
};

TEST_F(Mixer, ChannelAtTheMixerRateCarriesEachInputTwoFramesLate) {
    Channel(RampHandler, 44100);
    MIXER_Mix();
    const std::vector<int64_t> left = Left(mixer.frames_done);
    ASSERT_EQ(left.size(), 1103u);
    EXPECT_EQ(left[0], 0);
    EXPECT_EQ(left[1], 0);
    for (size_t n = 2; n < left.size(); ++n) ASSERT_EQ(left[n], static_cast<int64_t>(n) - 1) << "frame " << n;
}

// Every member of the family converts its input to the mixer's 16-bit scale; mono members give
// both sides the same value. Held three frames, the value shows from the third output frame on.
TEST_F(Mixer, EveryAddSamplesMemberConvertsItsInput) {
    static const uint8_t u8[] = {0xC0, 0x40, 0xC0, 0x40, 0xC0, 0x40};
    static const int8_t s8[] = {0x40, -0x40, 0x40, -0x40, 0x40, -0x40};
    static const int16_t s16[] = {1234, -4321, 1234, -4321, 1234, -4321};
    static const uint16_t u16[] = {0x8000 + 1234, 0x8000 - 4321, 0x8000 + 1234, 0x8000 - 4321, 0x8000 + 1234, 0x8000 - 4321};
    static const int32_t s32[] = {1234, -4321, 1234, -4321, 1234, -4321};
    const struct {
        const char* name;
        void (*add)(MixerChannel*, uint32_t);
        int64_t left, right;
    } cases[] = {
        {"m8", [](MixerChannel* c, uint32_t n) { c->AddSamples_m8(n, u8); }, 0x40 * 256, 0x40 * 256},
        {"s8", [](MixerChannel* c, uint32_t n) { c->AddSamples_s8(n, u8); }, 0x40 * 256, -0x40 * 256},
        {"m8s", [](MixerChannel* c, uint32_t n) { c->AddSamples_m8s(n, s8); }, 0x40 * 256, 0x40 * 256},
        {"s8s", [](MixerChannel* c, uint32_t n) { c->AddSamples_s8s(n, s8); }, 0x40 * 256, -0x40 * 256},
        {"m16", [](MixerChannel* c, uint32_t n) { c->AddSamples_m16(n, s16); }, 1234, 1234},
        {"s16", [](MixerChannel* c, uint32_t n) { c->AddSamples_s16(n, s16); }, 1234, -4321},
        {"m16u", [](MixerChannel* c, uint32_t n) { c->AddSamples_m16u(n, u16); }, 1234, 1234},
        {"s16u", [](MixerChannel* c, uint32_t n) { c->AddSamples_s16u(n, u16); }, 1234, -4321},
        {"m32", [](MixerChannel* c, uint32_t n) { c->AddSamples_m32(n, s32); }, 1234, 1234},
        {"s32", [](MixerChannel* c, uint32_t n) { c->AddSamples_s32(n, s32); }, 1234, -4321},
        {"m16_nonnative", [](MixerChannel* c, uint32_t n) { c->AddSamples_m16_nonnative(n, s16); }, 1234, 1234},
        {"s16_nonnative", [](MixerChannel* c, uint32_t n) { c->AddSamples_s16_nonnative(n, s16); }, 1234, -4321},
        {"m16u_nonnative", [](MixerChannel* c, uint32_t n) { c->AddSamples_m16u_nonnative(n, u16); }, 1234, 1234},
        {"s16u_nonnative", [](MixerChannel* c, uint32_t n) { c->AddSamples_s16u_nonnative(n, u16); }, 1234, -4321},
        {"m32_nonnative", [](MixerChannel* c, uint32_t n) { c->AddSamples_m32_nonnative(n, s32); }, 1234, 1234},
        {"s32_nonnative", [](MixerChannel* c, uint32_t n) { c->AddSamples_s32_nonnative(n, s32); }, 1234, -4321},
    };
    for (const auto& c : cases) {
        SetUp();
        MixerChannel* ch = Channel(IdleHandler, 44100);
        ch->frames_needed = 3;
        const bool mono = c.name[0] == 'm';
        for (int k = 0; k < 3; ++k) c.add(ch, 1);
        const int64_t* f = mixer.ring[(mixer.read_pos + 2) & MIXER_BUFMASK];
        EXPECT_EQ(f[0] >> 13, c.left) << c.name;
        EXPECT_EQ(f[1] >> 13, c.right) << c.name;
        EXPECT_EQ(ch->last_was_stereo, !mono) << c.name;
    }
}

// AddStretched spreads a block over exactly the frames still needed, starting from the held
// sample; with nothing left to fill it changes nothing.
TEST_F(Mixer, StretchedSamplesFillTheFramesStillNeeded) {
    MixerChannel* c = Channel(IdleHandler, 22050);
    const int16_t data[] = {1000, 2000, 3000, 4000, 5000};
    c->frames_needed = 10;
    c->AddStretched(5, data);
    EXPECT_EQ(c->frames_done, 10u);
    const std::vector<int64_t> left = Left(10);
    EXPECT_EQ(left, (std::vector<int64_t>{0, 500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500}));
    const int64_t before = mixer.ring[(mixer.read_pos + 10) & MIXER_BUFMASK][0];
    c->AddStretched(5, data);
    EXPECT_EQ(c->frames_done, 10u);
    EXPECT_EQ(mixer.ring[(mixer.read_pos + 10) & MIXER_BUFMASK][0], before);
}

// The resampling, whatever the rate and however the input comes in blocks, frame for frame as
// the plain algorithm gives it: a frame is the older held sample, or the interpolation toward the
// newer one, and a new sample is read whenever the position reaches a whole input sample.
TEST_F(Mixer, ResamplingFollowsThePlainAlgorithmFrameForFrame) {
    struct Reference {
        uint32_t phase = 0, done = 0;
        int32_t o[2] = {0, 0}, n[2] = {0, 0};
        std::vector<int64_t> frames;  // left, right
        void Add(uint32_t len, const int16_t* d, uint32_t step, bool interp, uint32_t needed) {
            uint32_t i = 0;
            for (;;) {
                if (phase >= 16384) {
                    while (phase >= 16384) {
                        if (i >= len) return;
                        phase -= 16384;
                        o[0] = n[0];
                        n[0] = d[2 * i];
                        o[1] = n[1];
                        n[1] = d[2 * i + 1];
                        ++i;
                    }
                } else if (i >= len && done >= needed) {
                    return;
                }
                for (int side = 0; side < 2; ++side)
                    frames.push_back(interp ? o[side] + (((n[side] - o[side]) * static_cast<int32_t>(phase)) >> 14) : o[side]);
                ++done;
                phase += step;
            }
        }
    };
    std::vector<int16_t> data(2 * 64);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<int16_t>((i * 2654435761u) >> 17);
    // Rate 0: a device that switches between a high and a low rate each block, so that a
    // low-rate block starts with several input samples still to be read.
    for (uint32_t rate : {8000u, 11025u, 22050u, 32000u, 44100u, 48000u, 49716u, 96000u, 0u}) {
        SetUp();
        MixerChannel* c = Channel(IdleHandler, rate ? rate : 8000);
        Reference ref;
        for (uint32_t k = 0; k < 60; ++k) {
            if (!rate) c->SetFreq(k % 2 ? 200000 : 8000);
            const uint32_t len = (k * 37) % 50;
            const uint32_t needed = c->frames_done + (k * 13) % 60;
            c->frames_needed = needed;
            c->AddSamples_s16(len, data.data() + (k % 8) * 2);
            ref.Add(len, data.data() + (k % 8) * 2, c->rate_step, c->interpolating, needed);
            ASSERT_EQ(c->frames_done, ref.done) << rate << " Hz, block " << k;
        }
        for (uint32_t f = 0; f < ref.done; ++f) {
            const int64_t* frame = mixer.ring[(mixer.read_pos + f) & MIXER_BUFMASK];
            ASSERT_EQ(frame[0] >> 13, ref.frames[f * 2]) << rate << " Hz, frame " << f;
            ASSERT_EQ(frame[1] >> 13, ref.frames[f * 2 + 1]) << rate << " Hz, frame " << f;
        }
    }
}

TEST_F(Mixer, VolumesScaleAndNamesMatchWithoutCase) {
    MixerChannel* c = MIXER_AddChannel(IdleHandler, 22050, "SPKR");
    EXPECT_EQ(c->rate_step, 8192u);
    c->SetVolume(0.5f, 1.0f);
    EXPECT_EQ(c->volume_mul[0], 4096);
    EXPECT_EQ(c->volume_mul[1], 8192);
    c->SetScale(1.5f);
    EXPECT_EQ(c->volume_mul[0], 6144);
    EXPECT_EQ(c->volume_mul[1], 12288);
    EXPECT_EQ(MIXER_FindChannel("spkr"), c);
    EXPECT_EQ(MIXER_FindChannel("spk"), nullptr);
    // Beyond the int32 range a multiplier clamps; NaN is silence.
    c->SetVolume(1e30f, std::nanf(""));
    EXPECT_EQ(c->volume_mul[0], INT32_MAX);
    EXPECT_EQ(c->volume_mul[1], 0);
    // A disabled channel records what is needed and calls nothing.
    c->Mix(500);
    EXPECT_EQ(c->frames_needed, 500u);
    EXPECT_EQ(handler_calls, 0u);
}

// A switched-off channel is not mixed: whatever a device still hands it leaves the ring and the
// channel's position alone, and once switched on the same call writes.
TEST_F(Mixer, DisabledChannelAddsNothing) {
    static const int16_t data[8] = {3000, 3000, 3000, 3000, 3000, 3000, 3000, 3000};
    static const int32_t wide[8] = {3000, 3000, 3000, 3000, 3000, 3000, 3000, 3000};
    const struct {
        const char* name;
        void (*add)(MixerChannel*);
    } rows[] = {
        {"m16", [](MixerChannel* c) { c->AddSamples_m16(4, data); }},
        {"s32", [](MixerChannel* c) { c->AddSamples_s32(4, wide); }},
        {"silence", [](MixerChannel* c) { c->AddSilence(); }},
        {"stretched", [](MixerChannel* c) { c->AddStretched(8, data); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (auto& frame : mixer.ring) frame[0] = frame[1] = 0;
        MixerChannel* c = Channel(IdleHandler, 44100);
        c->Enable(false);
        c->Mix(8);
        c->older_sample[0] = c->older_sample[1] = c->newer_sample[0] = c->newer_sample[1] = 3000;
        row.add(c);
        EXPECT_EQ(c->frames_done, 0u);
        EXPECT_EQ(Left(8), std::vector<int64_t>(8, 0));
        c->Enable(true);
        row.add(c);
        EXPECT_GT(c->frames_done, 0u);
        EXPECT_EQ(Left(1)[0], 3000);
        MIXER_DelChannel(c);
    }
}

TEST_F(Mixer, SilenceFadesAHeldSampleInStepsOfFour) {
    MixerChannel* c = Channel(IdleHandler, 44100);
    c->older_sample[0] = c->older_sample[1] = 1000;
    c->frames_needed = 300;
    c->AddSilence();
    const std::vector<int64_t> left = Left(300);
    EXPECT_EQ(left[0], 1000 * 8192 >> 13);
    EXPECT_EQ(left[249], 4);
    EXPECT_EQ(left[250], 0);
    EXPECT_EQ(c->frames_done, 300u);
    EXPECT_EQ(c->rate_phase, 16384u);
}

TEST_F(Mixer, InstallTakesNamesUpToThirtyOneCharacters) {
    static const std::string n31(31, 'A'), n32(32, 'B');
    {
        MixerObject o;
        EXPECT_NE(o.Install(IdleHandler, 44100, n31.c_str()), nullptr);
        EXPECT_THROW(o.Install(IdleHandler, 44100, n31.c_str()), FatalExit) << "a second install";
        MixerObject too_long;
        EXPECT_THROW(too_long.Install(IdleHandler, 44100, n32.c_str()), FatalExit);
    }
    EXPECT_EQ(mixer.channel_list, nullptr) << "the object took its channel along";
}

// A mixer built again keeps the channels whose owners outlive machines and drops those of an
// abandoned machine's devices, which would otherwise be mixed beside their successors.
TEST_F(Mixer, AMixerBuiltAgainDropsAbandonedDeviceChannels) {
    MixerObject device;
    MixerChannel* stale = device.Install(IdleHandler, 44100, "SPKR");
    MixerChannel* lasting = MIXER_AddChannel(IdleHandler, 22050, "CDAUDIO");
    MIXER_Setup(48000, 1024, 25, false);  // as if the device's machine had been abandoned
    EXPECT_EQ(MIXER_FindChannel("SPKR"), nullptr);
    EXPECT_EQ(MIXER_FindChannel("CDAUDIO"), lasting);
    EXPECT_EQ(lasting->rate_step, (22050u << 14) / 48000) << "at the new rate";
    delete stale;  // what the abandoned machine leaves behind
}

TEST_F(Mixer, TicksRaiseTheFramesNeededByTheRate) {
    EXPECT_EQ(mixer.frames_needed, 1103u);
    MIXER_Mix();
    EXPECT_EQ(mixer.frames_done, 1103u);
    EXPECT_EQ(mixer.frames_needed, 1103u + 45);
    uint32_t fours = 0, fives = 0;
    for (int ms = 0; ms < 100; ++ms) {
        const uint32_t before = mixer.frames_needed;
        MIXER_Mix();
        const uint32_t d = mixer.frames_needed - before;
        ASSERT_TRUE(d == 44 || d == 45) << d;
        (d == 44 ? fours : fives) += 1;
    }
    EXPECT_EQ(fives, 10u);
    EXPECT_EQ(fours, 90u);
}

// The pull by the frames ready: below 730 nothing, from 730 a stretch, from 1837 straight, and
// every accumulator saturated to 16 bits.
TEST_F(Mixer, PullsByTheFramesReady) {
    const struct {
        const char* name;
        uint32_t ready;
        bool written;
        uint32_t taken;
        uint32_t tick_rate;  // frames per second the pull steers to
    } cases[] = {
        {"729 ready: too short", 729, false, 0, 44100},
        {"730 ready: stretched", 730, true, 730, 44100 + 1102},
        {"1837 ready: straight", 1837, true, 735, 44100},
    };
    for (const auto& c : cases) {
        MIXER_Setup(44100, 1024, 25, false);
        for (uint32_t k = 0; k < c.ready; ++k) mixer.ring[k][0] = mixer.ring[k][1] = static_cast<int64_t>(k) << 13;
        mixer.frames_done = c.ready;
        mixer.frames_needed = c.ready + 44;
        std::vector<int16_t> out(735 * 2, 0x5555);
        MIXER_CallBack(nullptr, reinterpret_cast<uint8_t*>(out.data()), 735 * 4);
        EXPECT_EQ(out[0] != 0x5555, c.written) << c.name;
        EXPECT_EQ(mixer.read_pos, c.taken) << c.name;
        EXPECT_EQ(mixer.tick_step, static_cast<uint32_t>((static_cast<uint64_t>(c.tick_rate) << 24) / 1000)) << c.name;
        if (c.written) {
            EXPECT_EQ(out[734 * 2], c.taken == 735 ? 734 : 729) << c.name << ": last frame";
        }
    }
    const struct {
        int64_t acc;
        int16_t out;
    } saturation[] = {{0x0FFFE000, 32767}, {-0x10000000LL, -32768}, {8192, 1}, {0x7FFFFFFFLL * 1000, 32767}};
    for (const auto& s : saturation) {
        MIXER_Setup(44100, 1024, 0, false);
        mixer.ring[0][0] = s.acc;
        mixer.frames_done = 1;
        int16_t out[2] = {0, 0};
        MIXER_CallBack(nullptr, reinterpret_cast<uint8_t*>(out), 4);
        EXPECT_EQ(out[0], s.out) << s.acc;
    }
}

// Rates the 14-bit step cannot hold in 32 bits, or that round it to 0, and handlers that add
// nothing: each tick still ends, and the fast rates keep their pitch.
TEST_F(Mixer, EveryRateAndHandlerEndsTheTick) {
    const struct {
        const char* name;
        MIXER_Handler handler;
        uint32_t rate;
        uint32_t step;
    } cases[] = {
        {"adds nothing", IdleHandler, 44100, 16384},
        {"0 Hz", RampHandler, 0, 0},
        {"2 Hz", RampHandler, 2, 0},
        {"262144 Hz", RampHandler, 262144, 97391},
        {"1000000 Hz", RampHandler, 1000000, 371519},
        {"3579545 Hz", RampHandler, 3579545, 1329869},
    };
    for (const auto& c : cases) {
        SetUp();
        MixerChannel* ch = Channel(c.handler, c.rate);
        EXPECT_EQ(ch->rate_step, c.step) << c.name;
        for (int ms = 0; ms < 5; ++ms) MIXER_Mix();
        EXPECT_LT(handler_calls, 30u) << c.name;
        EXPECT_LE(ch->frames_done, mixer.frames_done + 2) << c.name;
        if (c.rate >= 262144) {
            // Input used at the channel's rate: about rate / 44100 samples a frame.
            const double per_frame = static_cast<double>(ramp.size()) / ch->frames_done;
            EXPECT_NEAR(per_frame, c.rate / 44100.0, 0.01 * c.rate / 44100.0) << c.name;
        }
        TearDown();
    }
}

// Channels overloaded by MIXER.COM or summed past 32 bits clip at the hand-off, not wrap.
TEST_F(Mixer, OverloadedChannelsClipInsteadOfWrapping) {
    held_value = 5000;
    MixerChannel* a = Channel(HeldHandler, 44100, "A");
    float l = 0, r = 0;
    MIXER_MakeVolume("10000", l, r);
    a->SetVolume(l, r);
    MixerChannel* b = Channel(HeldHandler, 44100, "B");
    b->SetVolume(l, r);
    const std::vector<int16_t> out = mixertest::Pull(735);
    for (size_t i = 4; i < out.size(); ++i) ASSERT_EQ(out[i], 32767) << "sample " << i;
}

// What MIXER.COM makes of its arguments: finite volumes, whatever the text.
TEST_F(Mixer, VolumeArgumentsStayFinite) {
    const struct {
        const char* text;
        float left, right;
    } cases[] = {
        {"50:80", 0.5f, 0.8f},   {"D-6", 0.50119f, 0.50119f}, {"-20", 1.0f, 1.0f}, {":30", 0.7f, 0.3f},
        {"abc", 0.7f, 0.7f},     {"nan", 0.7f, 0.7f},         {"inf", 0.7f, 0.7f}, {"1e30", 100.0f, 100.0f},
        {"D999", 100.0f, 100.0f}, {"40:", 0.4f, 0.7f},        {"D", 0.7f, 0.7f},   {"", 0.7f, 0.7f},
        {"Dnan:inf", 0.7f, 0.7f}, {"-inf", 0.7f, 0.7f},
    };
    for (const auto& c : cases) {
        float l = 0.7f, r = 0.7f;
        MIXER_MakeVolume(c.text, l, r);
        EXPECT_NEAR(l, c.left, 1e-4) << c.text;
        EXPECT_NEAR(r, c.right, 1e-4) << c.text;
    }
}

// A frame that lasts longer than the ring holds: the channels stop at the ring's end rather than
// write over frames not yet handed on.
TEST_F(Mixer, ALongFrameDropsTheNewestFrames) {
    MixerChannel* c = Channel(RampHandler, 48000);
    for (int ms = 0; ms < 500; ++ms) MIXER_Mix();
    EXPECT_LT(mixer.frames_needed, MIXER_BUFSIZE);
    EXPECT_LT(c->frames_done, MIXER_BUFSIZE);
    // The oldest frames are still the first of the ramp.
    EXPECT_LT(mixer.ring[(mixer.read_pos + 100) & MIXER_BUFMASK][0] >> 13, 120);
    std::vector<int16_t> out(735 * 2);
    MIXER_CallBack(nullptr, reinterpret_cast<uint8_t*>(out.data()), 735 * 4);
    EXPECT_LT(mixer.frames_done, MIXER_BUFSIZE);
}

}  // namespace
