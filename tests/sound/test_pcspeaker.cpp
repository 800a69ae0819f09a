// The PC speaker: tones from timer counter 2 and port 61h, measured in the WAV the frontend was
// handed, and its rendering and idle rules on the event clock.
#include <gtest/gtest.h>

#include <cmath>

#include "cpu/regs.h"
#include "hardware/pic.h"
#include "machine/setup.h"
#include "sound/mixer.h"
#include "sound/pcspeaker.h"
#include "sound_session.h"

using namespace soundtest;

namespace {

const double kPitHz = 1193182.0;

// The run's WAV from the program's first loud sample on, with its square wave measured over the
// 0.7 s from 1.2 s after that, once the mixer's pull has settled its pace.
struct Tone {
    Wav wav;
    size_t start = 0;
    Square left;
    bool sides_equal = true;
};

Tone Play(const std::string& name, const std::string& line, const std::string& extra_conf = "", int frames = 200) {
    const std::string work = Machine(name, {"snd_tone", "snd_togl"}, line + "\n", extra_conf);
    RunCore(work, work + "/GAME.CONF", frames,
            {"--set", "karvel_qel_pcspeaker=true", "--wav", work + "/out.wav"});
    Tone t;
    t.wav = ReadWav(work + "/out.wav");
    t.start = FirstLoud(t.wav.left);
    const size_t from = t.start + t.wav.rate * 12 / 10, to = from + t.wav.rate * 7 / 10;
    t.left = Measure(t.wav.left, from, to);
    t.sides_equal = t.wav.left == t.wav.right;
    return t;
}

TEST(PcSpeaker, SquareWavesFollowTheTimerCount) {
    for (int count : {1193, 2711, 600}) {
        const Tone t = Play("tone_" + std::to_string(count), "snd_tone " + std::to_string(count));
        ASSERT_EQ(t.wav.rate, 44100u) << count;
        ASSERT_LT(t.start + t.wav.rate, t.wav.left.size()) << count << ": no tone";
        const double period = t.left.period / t.wav.rate, want = count / kPitHz;
        EXPECT_NEAR(period, want, want * 0.001) << count;
        EXPECT_NEAR(t.left.duty, 0.5, 0.01) << count;
        EXPECT_EQ(t.left.high, 5000) << count;
        EXPECT_EQ(t.left.low, -5000) << count;
        EXPECT_TRUE(t.sides_equal) << count;
    }
}

// The cone is AC-coupled: once a beep ends with the speaker data low, the output goes back to
// silence within a few tens of milliseconds, not after seconds at an offset.
TEST(PcSpeaker, ABeepLeavesNoOffset) {
    const std::string work = Machine("beep", {"snd_beep"}, "snd_beep\n");
    RunCore(work, work + "/GAME.CONF", 300, {"--set", "karvel_qel_pcspeaker=true", "--wav", work + "/out.wav"});
    const Wav wav = ReadWav(work + "/out.wav");
    const size_t start = FirstLoud(wav.left);
    // The beep lasts half a second; from 0.7 s after its start the second that follows is quiet.
    const size_t from = start + wav.rate * 7 / 10, to = from + wav.rate;
    ASSERT_LT(to, wav.left.size()) << "no beep, or too short a run";
    int loudest = 0;
    for (size_t i = from; i < to; ++i) loudest = std::max(loudest, std::abs(static_cast<int>(wav.left[i])));
    EXPECT_LT(loudest, 30) << "an offset after the beep";
    const Square tone = Measure(wav.left, start + wav.rate / 10, start + wav.rate * 4 / 10);
    EXPECT_EQ(tone.high, 5000) << "the tone itself keeps its levels";
    EXPECT_EQ(tone.low, -5000);
}

TEST(PcSpeaker, CountsAboveHalfTheRateAreSilenced) {
    const Tone quiet = Play("tone_54", "snd_tone 54");
    const Tone heard = Play("tone_55", "snd_tone 55");
    EXPECT_EQ(quiet.start, quiet.wav.left.size()) << "54 plays";
    EXPECT_LT(heard.start + heard.wav.rate, heard.wav.left.size()) << "55 is silent";
}

TEST(PcSpeaker, PortToggledByHandGivesItsDutyAndPeriod) {
    const Tone t = Play("toggle", "snd_togl");
    const double period = t.left.period / t.wav.rate, want = 2400 / kPitHz;
    EXPECT_NEAR(period, want, want * 0.001);
    EXPECT_NEAR(t.left.duty, 0.25, 0.01);
}

// MIXER.COM on the speaker's channel: the levels it prints and the plateaus that follow.
TEST(PcSpeaker, MixerProgramSetsTheChannelVolume) {
    const Tone half = Play("mixer_half", "mixer spkr 50 /noshow\nsnd_tone 1193");
    EXPECT_EQ(half.left.high, 2500);
    EXPECT_EQ(half.left.low, -2500);

    const struct {
        const char* args;
        const char* shown;
    } cases[] = {
        {"spkr 50:80", "SPKR      50:80   -6.02:-1.94"},
        {"master d-6", "MASTER    50:50   -6.00:-6.00"},
        {"spkr -20", "SPKR     100:100  +0.00:+0.00"},
        {"spkr 40:60\nmixer spkr :30", "SPKR      40:30   -7.96:-10.46"},
    };
    for (const auto& c : cases) {
        const std::string work = Machine("mixer_program", {}, std::string("mixer ") + c.args + "\n");
        const Result r = RunCore(work, work + "/GAME.CONF", 90, {"--set", "karvel_qel_pcspeaker=true"});
        EXPECT_TRUE(Contains(r.screen, c.shown)) << c.args << "\n" << r.screen;
        EXPECT_TRUE(Contains(r.screen, "Channel  Main    Main(dB)")) << c.args;
    }
    // /NOSHOW and /LISTMIDI (whose handlers list nothing) print nothing.
    for (const char* quiet : {"/noshow", "/listmidi"}) {
        const std::string work = Machine("mixer_quiet", {}, std::string("mixer ") + quiet + "\necho done\n");
        const Result r = RunCore(work, work + "/GAME.CONF", 90, {"--set", "karvel_qel_pcspeaker=true"});
        EXPECT_TRUE(Contains(r.screen, "done")) << quiet << "\n" << r.screen;
        EXPECT_FALSE(Contains(r.screen, "Channel")) << quiet << "\n" << r.screen;
    }
}

// The speaker module on its own, with the mixer and the event clock in the test's hands.
class Speaker : public ::testing::Test {
protected:
    void SetUp() override {
        MIXER_Setup(44100, 1024, 25, false);
        section.Add_bool("pcspeaker", Property::Changeable::WhenIdle, true);
        section.Add_int("pcrate", Property::Changeable::WhenIdle, 44100);
        CPU_CycleMax = 1000;
        At(1, 0);
        PCSPEAKER_Init(&section);
        channel = MIXER_FindChannel("SPKR");
    }
    // Emulated time: millisecond ms, fraction f of it executed.
    static void At(uint32_t ms, double f) {
        PIC_Ticks = ms;
        CPU_Cycles = 0;
        CPU_CycleLeft = CPU_CycleMax - static_cast<int32_t>(f * CPU_CycleMax);
    }
    static int16_t Sample(uint32_t i) { return reinterpret_cast<const int16_t*>(MixTemp)[i]; }
    Section_prop section{"speaker"};
    MixerChannel* channel = nullptr;
};

TEST_F(Speaker, AStepSlewsAcrossTheFirstSample) {
    ASSERT_NE(channel, nullptr);
    EXPECT_FALSE(channel->enabled) << "off until the first change";
    PCSPEAKER_SetType(0);
    EXPECT_TRUE(channel->enabled);
    PCSPEAKER_CallBack(44);
    EXPECT_EQ(Sample(43), -5000);
    At(2, 0);
    PCSPEAKER_SetType(2);
    PCSPEAKER_CallBack(44);
    EXPECT_EQ(Sample(0), -3376);
    EXPECT_EQ(Sample(4), 5000) << "a full swing takes 0.07 ms";
}

// A level held past any tone's half wave drains to silence; the channel goes off a second after
// the last change, the level being 0 by then.
TEST_F(Speaker, AnIdleSpeakerDrainsAndSwitchesOff) {
    PCSPEAKER_SetType(0);
    const struct {
        uint32_t ms;
        int low, high;  // the millisecond's last sample lies within
    } checks[] = {{2, -5000, -5000}, {20, -5000, -5000}, {30, -4000, -2000}, {60, -100, 0}, {100, 0, 0}, {1000, 0, 0}};
    uint32_t off_at = 0;
    for (uint32_t ms = 1; ms < 8000 && !off_at; ++ms) {
        At(ms, 0);
        PCSPEAKER_CallBack(44);
        for (const auto& c : checks)
            if (c.ms == ms) {
                EXPECT_GE(Sample(43), c.low) << "at " << ms << " ms";
                EXPECT_LE(Sample(43), c.high) << "at " << ms << " ms";
            }
        if (!channel->enabled) off_at = ms;
    }
    EXPECT_EQ(off_at, 1002u);
}

TEST_F(Speaker, ChangesBeyondTheEventListAreLost) {
    PCSPEAKER_SetType(3);
    for (int i = 0; i < 3000; ++i) {
        At(1, i / 3000.0);
        PCSPEAKER_SetType(i & 1 ? 1 : 3);
    }
    At(2, 0);
    PCSPEAKER_CallBack(44);
    PCSPEAKER_SetType(2);
    PCSPEAKER_CallBack(44);
    EXPECT_EQ(Sample(43), 5000) << "the next millisecond plays as usual";
}

}  // namespace
