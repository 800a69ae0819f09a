// The Disney Sound Source on the printer port: device detection, rate analysis, playback and
// switch-off, in guest runs measured in the WAV and on the event clock.
#include <gtest/gtest.h>

#include <memory>

#include "frontend/virezedo_options.h"
#include "hardware/inout.h"
#include "hardware/pic.h"
#include "hardware/timer.h"
#include "machine/setup.h"
#include "sound/disney.h"
#include "sound/mixer.h"
#include "sound_session.h"
#include "support/guest_machine.h"

using namespace soundtest;

namespace {

const double kWriteRate = 1193182.0 / 108;  // the guest's pace

Wav PlayDisney(const std::string& name, int mode, bool on = true) {
    const std::string work = Machine(name, {"snd_dsny"}, "snd_dsny " + std::to_string(mode) + "\n");
    RunCore(work, work + "/GAME.CONF", 220,
            {"--set", std::string("karvel_qel_disney=") + (on ? "on" : "off"), "--wav", work + "/out.wav"});
    return ReadWav(work + "/out.wav");
}

TEST(Disney, GuestDacPlaysItsPatternThenFallsSilent) {
    const Wav w = PlayDisney("disney_plain", 0);
    const size_t start = FirstLoud(w.left);
    ASSERT_LT(start + w.rate * 2, w.left.size()) << "no sound";
    const Square q = Measure(w.left, start + w.rate / 4, start + w.rate * 3 / 2);
    const double want = w.rate * 32 / kWriteRate;
    EXPECT_NEAR(q.period, want, want * 0.005);
    EXPECT_EQ(q.high, 16384);
    EXPECT_EQ(q.low, -16384);
    EXPECT_EQ(w.left, w.right);
    // Once the writes stop the buffer runs dry and silence follows.
    size_t end = w.left.size();
    while (end > 0 && w.left[end - 1] == 0) --end;
    EXPECT_NEAR((end - start) / static_cast<double>(w.rate), 22050 / kWriteRate, 0.01);
}

TEST(Disney, GuestLatchedChannelsPlayInStereo) {
    const Wav w = PlayDisney("disney_stereo", 1);
    const size_t start = FirstLoud(w.left);
    ASSERT_LT(start + w.rate * 2, w.left.size()) << "no sound";
    const Square left = Measure(w.left, start + w.rate / 4, start + w.rate * 3 / 2);
    const Square right = Measure(w.right, start + w.rate / 4, start + w.rate * 3 / 2);
    const double want = w.rate * 32 / kWriteRate;
    EXPECT_NEAR(left.period, want, want * 0.005);
    EXPECT_NEAR(right.period, want, want * 0.005);
    EXPECT_EQ(left.high, 16384);
    EXPECT_EQ(right.high, 8192);
}

TEST(Disney, WithoutTheOptionNothingPlays) {
    const Wav w = PlayDisney("disney_off", 0, false);
    ASSERT_GT(w.left.size(), w.rate * 2);
    EXPECT_EQ(FirstLoud(w.left, 0), w.left.size());
}

// The device on its own, with the event clock in the test's hands.
class DisneyDevice : public ::testing::Test {
protected:
    void SetUp() override {
        guesttest::SetUpGuestMachine(1);
        MIXER_Setup(44100, 1024, 25, false);
        disney_init = true;
        PIC_Ticks = 1;
    }
    void TearDown() override {
        DISNEY_ShutDown(section.get());
        disney_init = false;
        guesttest::TearDownGuestMachine();
    }
    void Build(bool on) {
        if (section) DISNEY_ShutDown(section.get());
        section.reset(new Section_prop("speaker"));
        section->Add_bool("disney", Property::Changeable::WhenIdle, on);
        DISNEY_Init(section.get());
        channel = MIXER_FindChannel("DISNEY");
    }
    static void At(double ms) {
        PIC_Ticks = static_cast<uint32_t>(ms);
        CPU_Cycles = 0;
        CPU_CycleLeft = CPU_CycleMax - static_cast<int32_t>((ms - PIC_Ticks) * CPU_CycleMax);
    }
    static void Out(uint32_t port, uint8_t v) { io_writehandlers[0][port](port, v, 1); }
    static uint8_t In(uint32_t port) { return IO_ReadB(port); }
    static void Strobe(uint8_t bit) {
        Out(0x37A, bit);
        Out(0x37A, 0);
    }
    std::unique_ptr<Section_prop> section;
    MixerChannel* channel = nullptr;
};

TEST_F(DisneyDevice, PlainDacStartsWithTheThirtyEighthWrite) {
    Build(true);
    ASSERT_NE(channel, nullptr);
    for (int n = 1; n <= 38; ++n) {
        At(10.0 + n * 1000.0 / 11025.0);
        Out(0x378, 0x80);
        EXPECT_EQ(channel->enabled, n == 38) << "write " << n;
    }
    EXPECT_NEAR(channel->freq, 11025u, 3u);
}

TEST_F(DisneyDevice, PlaybackSwitchesOffAHundredMillisecondsAfterTheLastWrite) {
    Build(true);
    for (int n = 1; n <= 40; ++n) {
        At(10.0 + n * 1000.0 / 11025.0);
        Out(0x378, 0x80);
    }
    ASSERT_TRUE(channel->enabled);
    uint32_t off_at = 0;
    for (uint32_t ms = 14; ms < 300 && !off_at; ++ms) {
        At(ms);
        DISNEY_CallBack(11);
        while (PIC_RunQueue()) CPU_Cycles = 0;
        if (!channel->enabled) off_at = ms;
    }
    EXPECT_EQ(off_at, 114u) << "the last write came at 13 ms";
}

TEST_F(DisneyDevice, FifoDeviceStartsAtSevenKilohertz) {
    Build(true);
    Out(0x378, 0x80);
    for (int n = 1; n <= 6; ++n) {
        EXPECT_FALSE(channel->enabled) << "strobe " << n;
        Strobe(8);
    }
    EXPECT_TRUE(channel->enabled);
    EXPECT_EQ(channel->freq, 7000u);
    for (int n = 1; n < 16; ++n) {
        EXPECT_EQ(In(0x379), 0x07) << n << " buffered";
        Strobe(8);
    }
    EXPECT_EQ(In(0x379), 0x43);
    Out(0x378, 0x00);
    EXPECT_EQ(In(0x379), 0xC3);
}

// A buffer running dry holds its last byte, but a trailing 0 counts as the end of the sound and
// the byte before it is held instead. A device built again starts with empty buffers, so the
// second round hears nothing of the first.
TEST_F(DisneyDevice, ARunDryBufferHoldsItsLastByteButNotATrailingZero) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Build(true);
        Out(0x378, 0x80);
        for (int n = 0; n < 6; ++n) Strobe(8);
        for (uint8_t b : {0x90, 0x00}) {
            Out(0x378, b);
            Strobe(8);
        }
        for (auto& f : mixer.ring) f[0] = f[1] = 0;
        channel->frames_done = 0;
        channel->frames_needed = 120;
        DISNEY_CallBack(20);
        EXPECT_EQ(mixer.ring[(mixer.read_pos + 110) & MIXER_BUFMASK][0] >> MIXER_SHIFT, 0x10 << 8);
        for (auto& f : mixer.ring) f[0] = f[1] = 0;
        channel->frames_done = 0;
        DISNEY_CallBack(20);
        EXPECT_EQ(mixer.ring[(mixer.read_pos + 110) & MIXER_BUFMASK][0], 0) << "an empty buffer plays silence";
        for (int n = 0; n < 30; ++n) Strobe(8);  // left in the buffer when the device goes
    }
}

// Bad timing: writes within one cycle measure an interval of 0.
TEST_F(DisneyDevice, WritesWithoutTimeBetweenThemStartNothing) {
    Build(true);
    At(5.0);
    for (int n = 0; n < 200; ++n) Out(0x378, 0x80);
    EXPECT_FALSE(channel->enabled);
}

// Requests above the 128-sample buffers are served whole.
TEST_F(DisneyDevice, LongRequestsAreServedWhole) {
    Build(true);
    for (int n = 0; n < 6; ++n) Strobe(8);
    for (int n = 0; n < 100; ++n) {
        Out(0x378, static_cast<uint8_t>(n));
        Strobe(8);
    }
    channel->frames_done = 0;
    channel->frames_needed = 1000;
    DISNEY_CallBack(700);
    EXPECT_GT(channel->frames_done, 700u * 44100 / 7000 - 2);

    // A full buffer asked for a little more: the rest holds its last byte.
    for (int n = 0; n < 128; ++n) {
        Out(0x378, 0xC0);
        Strobe(8);
    }
    for (auto& f : mixer.ring) f[0] = f[1] = 0;
    channel->frames_done = 0;
    channel->frames_needed = 820;
    DISNEY_CallBack(130);
    EXPECT_EQ(mixer.ring[(mixer.read_pos + 815) & MIXER_BUFMASK][0] >> MIXER_SHIFT, 0x40 << 8);
}

TEST_F(DisneyDevice, ASwitchOffLeftPendingDoesNotReachTheNextDevice) {
    Build(true);
    for (int n = 0; n < 6; ++n) Strobe(8);
    At(300.0);
    DISNEY_CallBack(7);  // long after the last write: schedules the switch-off
    Build(true);
    for (int n = 0; n < 6; ++n) Strobe(8);
    ASSERT_TRUE(channel->enabled);
    while (PIC_RunQueue()) CPU_Cycles = 0;
    TIMER_AddTick();
    while (PIC_RunQueue()) CPU_Cycles = 0;
    EXPECT_TRUE(channel->enabled) << "the old device's switch-off ran on the new one";
}

TEST_F(DisneyDevice, WithDisneyFalseNothingAnswers) {
    Build(false);
    EXPECT_EQ(IO_ReadB(0x379), 0xFF);
    EXPECT_EQ(channel, nullptr);
}

}  // namespace

namespace {

// Any bytes at the three ports at any pace, with the mixer asking as it goes.
TEST_F(DisneyDevice, RandomWritesStayInBounds) {
    Build(true);
    uint32_t seed = 777;
    const auto next = [&]() { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    double now = 1.0;
    for (int i = 0; i < 200000; ++i) {
        now += (next() % 100) / 1000.0;
        At(now);
        Out(0x378 + next() % 3, static_cast<uint8_t>(next()));
        if (i % 50 == 0) {
            channel->frames_done = 0;
            channel->frames_needed = 50;
            DISNEY_CallBack(next() % 400);
            while (PIC_RunQueue()) CPU_Cycles = 0;
        }
    }
    SUCCEED();
}

}  // namespace
