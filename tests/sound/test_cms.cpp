// The Game Blaster: the SAA1099's tones, levels, noise and sound enable rendered by the chip, the
// card's detection ports, idle rule and long requests through the module, and a guest run.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "hardware/inout.h"
#include "hardware/pic.h"
#include "machine/setup.h"
#include "sound/chips/saa1099.h"
#include "sound/cms.h"
#include "sound/mixer.h"
#include "sound_session.h"
#include "support/guest_machine.h"

using namespace soundtest;

namespace {

// Kept as a double so that ToneHz divides without truncating; the Chip below is built with the
// same clock.
const double kClock = 7159090.0;

// Each octave doubles the pitch, and a higher code shortens the divider 511 - code. Octave 4 with
// code 200 gives 7159090 x 16 / (512 x 311), about 719.4 Hz, the tone the guest run at the end
// plays.
double ToneHz(int octave, int code) { return kClock * (1 << octave) / (512.0 * (511 - code)); }

struct Chip {
    saa1099_device dev{"", nullptr, 7159090};
    Chip() {
        // The output rate goes in before device_start, so the chip starts with the 44100 that the
        // expected periods are worked out from.
        dev.streamRate = 44100;
        dev.device_start();
    }
    // Selects each register and then writes its value, in list order. The order matters: selecting
    // 0x18 can itself step an envelope.
    void Set(std::initializer_list<std::pair<uint8_t, uint8_t>> regs) {
        for (const auto& r : regs) {
            dev.control_w(0, 0, r.first);
            dev.data_w(0, 0, r.second);
        }
    }
    // Refills both buffers with n samples. The chip keeps its state, so a second call carries on
    // where the first stopped. The pointers are taken after assign, which may move the storage.
    void Render(std::vector<int16_t>& left, std::vector<int16_t>& right, int n) {
        left.assign(n, 0);
        right.assign(n, 0);
        sound_stream stream;
        stream_sample_t* out[2] = {left.data(), right.data()};
        dev.sound_stream_update(stream, nullptr, out, n);
    }
};

TEST(Saa1099, TonesFollowOctaveAndCode) {
    const struct {
        int octave, code;
    } cases[] = {{0, 0}, {2, 100}, {4, 200}, {5, 17}, {7, 255}};
    for (const auto& c : cases) {
        Chip chip;
        chip.Set({{0x00, 0x4F}, {0x08, static_cast<uint8_t>(c.code)}, {0x10, static_cast<uint8_t>(c.octave)},
                  {0x14, 0x01}, {0x18, 0x00}, {0x1C, 0x01}});
        std::vector<int16_t> l, r;
        // Two seconds hold some 54 periods of the lowest case, 27.4 Hz, which gives the average a
        // fair base; the highest, 6991 Hz, has a period of only 6.3 samples.
        chip.Render(l, r, 44100 * 2);
        const Square ql = MeasureAboutMiddle(l, 100, l.size()), qr = MeasureAboutMiddle(r, 100, r.size());
        const double want = 44100.0 / ToneHz(c.octave, c.code);
        EXPECT_NEAR(ql.period, want, want * 0.001) << "octave " << c.octave << " code " << c.code;
        // The envelopes are 16 once voice 1 has clocked them: the levels are the amplitudes.
        EXPECT_EQ(ql.high, 30719 / 6) << "octave " << c.octave << " code " << c.code;
        EXPECT_EQ(qr.high, 8191 / 6) << "octave " << c.octave << " code " << c.code;
        // A tone swings between 0 and its level, not about zero, so the low half is exactly 0.
        EXPECT_EQ(ql.low, 0);
    }
}

TEST(Saa1099, SoundEnableOffIsSilence) {
    Chip chip;
    // Voice 0 is at full amplitude on both sides, with all six tone bits and all six noise bits
    // set, so the cleared bit in 0x1C is what is being tested.
    chip.Set({{0x00, 0xFF}, {0x14, 0x3F}, {0x15, 0x3F}, {0x18, 0x82}, {0x1C, 0x00}});
    std::vector<int16_t> l, r;
    chip.Render(l, r, 4410);
    EXPECT_EQ(*std::max_element(l.begin(), l.end()), 0);
    EXPECT_EQ(*std::min_element(l.begin(), l.end()), 0);
    EXPECT_EQ(*std::max_element(r.begin(), r.end()), 0);
}

TEST(Saa1099, EnvelopesStartAtZeroUntilClocked) {
    Chip chip;
    // Envelope 0 driven by control writes: no voice half-wave clocks it.
    chip.Set({{0x00, 0xFF}, {0x14, 0x01}, {0x18, 0x20}, {0x1C, 0x01}});
    std::vector<int16_t> l, r;
    // Set selected 0x18 before 0x20 was stored there, and the later select of 0x1C does not count
    // as a step, so the envelope is still at 0.
    chip.Render(l, r, 4410);
    EXPECT_EQ(*std::max_element(l.begin(), l.end()), 0) << "silent before the envelope steps";
    chip.dev.control_w(0, 0, 0x18);  // off: the step sets 16
    chip.Render(l, r, 4410);
    EXPECT_EQ(*std::max_element(l.begin(), l.end()), 30719 / 6);
}

TEST(Saa1099, NoiseVoicesSoundAsNoise) {
    for (int clock : {0, 1, 2}) {
        Chip chip;
        // Register 0x15 mixes noise into voice 0 while its tone bit in 0x14 stays clear, so the
        // changes counted below come from the noise.
        chip.Set({{0x00, 0xFF}, {0x15, 0x01}, {0x16, static_cast<uint8_t>(clock)}, {0x18, 0x00}, {0x1C, 0x01}});
        std::vector<int16_t> l, r;
        chip.Render(l, r, 44100);
        std::set<size_t> runs;
        size_t length = 0, changes = 0;
        for (size_t i = 1000; i < l.size(); ++i) {
            ++length;
            // Collects the distinct lengths of runs of equal samples. A steady square wave would
            // give just a few lengths, noise gives many.
            if (l[i] != l[i - 1]) runs.insert(length), length = 0, ++changes;
        }
        EXPECT_GT(changes, 1000u) << "noise clock " << clock;
        EXPECT_GT(runs.size(), 5u) << "noise clock " << clock;
        // Noise pulls the output below zero by half the level: 30719 x 16 / 32 = 15359, and a
        // sixth of that is 2559, truncated at both steps.
        EXPECT_EQ(*std::min_element(l.begin(), l.end()), -(30719 * 16 / 32) / 6) << "noise clock " << clock;
    }
}

// Every register with every value, rendered after each, stays within the chip's state.
TEST(Saa1099, EveryRegisterTakesEveryValue) {
    Chip chip;
    std::vector<int16_t> l, r;
    for (int reg = 0; reg < 32; ++reg) {
        for (int v = 0; v < 256; ++v) {
            chip.dev.control_w(0, 0, static_cast<uint8_t>(reg));
            chip.dev.data_w(0, 0, static_cast<uint8_t>(v));
            // Sound is enabled again after each value, 0x1C's own included, so every render runs
            // with the output on. The chip is kept throughout, and settings pile up from one
            // register to the next.
            chip.dev.write(1, 0, static_cast<uint8_t>(0x1C));
            chip.dev.write(0, 0, 0x01);
            chip.Render(l, r, 8);
        }
    }
    SUCCEED();
}

// The card as the Sound Blaster module builds it.
class GameBlaster : public ::testing::Test {
protected:
    void SetUp() override {
        guesttest::SetUpGuestMachine(1);
        MIXER_Setup(44100, 1024, 25, false);
        PIC_Ticks = 5;
    }
    void TearDown() override {
        CMS_ShutDown(section.get());
        guesttest::TearDownGuestMachine();
    }
    void Build(const char* type) {
        // The old module goes while its section still exists. The channel is looked up afresh
        // afterwards, since a pointer from before the rebuild may be stale.
        if (section) CMS_ShutDown(section.get());
        section.reset(new Section_prop("sblaster"));
        section->Add_string("sbtype", Property::Changeable::WhenIdle, type);
        section->Add_hex("sbbase", Property::Changeable::WhenIdle, 0x220);
        section->Add_int("oplrate", Property::Changeable::WhenIdle, 44100);
        CMS_Init(section.get());
        channel = MIXER_FindChannel("CMS");
    }
    std::unique_ptr<Section_prop> section;
    MixerChannel* channel = nullptr;
};

TEST_F(GameBlaster, DetectionPortsAnswerOnlyOnTheGameBlaster) {
    Build("gb");
    EXPECT_EQ(IO_ReadB(0x224), 0x7F);
    // A byte written to 0x226 or 0x227 is held and read back at both 0x22A and 0x22B.
    IO_WriteB(0x226, 0x5A);
    EXPECT_EQ(IO_ReadB(0x22A), 0x5A);
    EXPECT_EQ(IO_ReadB(0x22B), 0x5A);
    IO_WriteB(0x227, 0xA5);
    EXPECT_EQ(IO_ReadB(0x22A), 0xA5);
    EXPECT_EQ(IO_ReadB(0x225), 0xFF);
    Build("sb16");
    ASSERT_NE(channel, nullptr);
    IO_WriteB(0x226, 0x11);
    EXPECT_EQ(IO_ReadB(0x224), 0xFF) << "left to the Sound Blaster";
    EXPECT_EQ(IO_ReadB(0x22A), 0xFF);
}

TEST_F(GameBlaster, ChannelStopsTenSecondsAfterTheLastWrite) {
    Build("gb");
    EXPECT_FALSE(channel->enabled);
    IO_WriteB(0x221, 0x1C);
    IO_WriteB(0x220, 0x01);
    ASSERT_TRUE(channel->enabled);
    // The writes came at tick 5, so ten seconds end at 10005; the channel goes off in the first
    // tick beyond that.
    EXPECT_EQ(SwitchOffTick(channel, CMS_CallBack, 6, 12000, 44), 10006u);
    // Selecting a register on the second chip is enough to count as a write.
    IO_WriteB(0x223, 0x00);
    EXPECT_TRUE(channel->enabled) << "the next write restarts it";
}

TEST_F(GameBlaster, LongRequestsAreServedWhole) {
    Build("gb");
    IO_WriteB(0x221, 0x1C);
    IO_WriteB(0x220, 0x01);
    channel->frames_done = 0;
    channel->frames_needed = 5000;
    CMS_CallBack(5000);
    EXPECT_GE(channel->frames_done, 5000u);
}

// Through the whole machine with the Game Blaster card: the guest finds the card and plays.
TEST(GameBlasterGuest, DetectedCardPlaysItsTone) {
    const std::string work = Machine("cms_tone", {"snd_cms"}, "snd_cms 4 200\n");
    const Result run = RunCore(work, work + "/GAME.CONF", 200,
                               {"--set", "karvel_qel_sblaster_type=gb", "--wav", work + "/out.wav"});
    ASSERT_TRUE(Contains(run.screen, "cms 7F 5A")) << run.screen;
    const Wav w = ReadWav(work + "/out.wav");
    const size_t start = FirstLoud(w.left, 100);
    ASSERT_LT(start + w.rate, w.left.size()) << "no tone";
    // Skips the first fifth of a second after the onset, then measures one whole second.
    const Square q = MeasureAboutMiddle(w.left, start + w.rate / 5, start + w.rate * 6 / 5);
    const double want = w.rate / ToneHz(4, 200);
    EXPECT_NEAR(q.period, want, want * 0.001);
    const Square qr = MeasureAboutMiddle(w.right, start + w.rate / 5, start + w.rate * 6 / 5);
    // Compares the ratio of the sides, 3.75, because the mixer's volume may scale both levels
    // alike.
    EXPECT_NEAR(static_cast<double>(q.high) / qr.high, 5119.0 / 1365.0, 0.01);
}

}  // namespace
