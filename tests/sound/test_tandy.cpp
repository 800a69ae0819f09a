// Tandy and PCjr sound: the generator's tones, levels and noise measured in the WAV of guest
// runs, the DAC playing a DMA block with its interrupt, and the module's rules on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "hardware/dma.h"
#include "hardware/inout.h"
#include "hardware/pic.h"
#include "machine/karvel.h"
#include "machine/setup.h"
#include "sound/chips/sn76496.h"
#include "sound/mixer.h"
#include "sound/tandy_sound.h"
#include "sound_session.h"
#include "support/guest_machine.h"

using namespace soundtest;

namespace {

// Input clock of the sound chip. A tone of period p repeats every 32 * p of these clocks, so
// period 254 takes 8128 clocks and sounds at about 440 Hz.
const double kChipHz = 3579545.0;
// Peak sample for each attenuation step, indexed by the 4-bit register value. Each step is 2 dB, a
// factor of about 0.794 (8191 to 6506), except that 15 is full silence and not another 2 dB down.
const int kLevels[16] = {8191, 6506, 5168, 4105, 3260, 2590, 2057, 1634, 1298, 1031, 819, 650, 516, 410, 326, 0};

struct TandyRun {
    Wav wav;
    // Index into wav.left where the sound begins. The tests place their windows relative to it, so
    // the guest's startup time does not matter.
    size_t start = 0;
    std::string screen;
};

// Runs one guest program under the emulator with its output recorded, then reads back both the WAV
// and the screen text. The default sb16 leaves the Tandy DAC out; a test that needs the DAC must
// pass "none" for sblaster.
TandyRun Tandy(const std::string& name, const std::string& program, const std::string& args,
               const std::string& machine_type = "tandy", const std::string& tandy = "auto",
               const std::string& sblaster = "sb16") {
    const std::string work = Machine(name, {program}, program + " " + args + "\n");
    const Result r = RunCore(work, work + "/GAME.CONF", 200,
                             {"--set", "karvel_qel_machine_type=" + machine_type, "--set", "karvel_qel_tandy=" + tandy,
                              "--set", "karvel_qel_sblaster_type=" + sblaster, "--wav", work + "/out.wav"});
    TandyRun run;
    run.wav = ReadWav(work + "/out.wav");
    run.start = FirstLoud(run.wav.left, 100);
    run.screen = r.screen;
    return run;
}

TEST(TandySound, TonesFollowTheirPeriod) {
    const struct {
        const char* machine;
        const char* tandy;
        int period;
    } cases[] = {
        {"tandy", "auto", 0},  {"tandy", "auto", 254}, {"tandy", "auto", 1023},
        {"pcjr", "auto", 50},  {"pcjr", "auto", 0},    {"svga_s3", "on", 254},
    };
    for (const auto& c : cases) {
        const std::string row = std::string(c.machine) + " period " + std::to_string(c.period);
        const TandyRun r = Tandy(std::string("tandy_tone_") + c.machine, "snd_tndy", std::to_string(c.period) + " 0 8",
                            c.machine, c.tandy);
        ASSERT_LT(r.start + r.wav.rate, r.wav.left.size()) << row << ": no tone";
        // Skips the first fifth of a second and measures over one second. The tone swings between
        // 0 and a single peak and not around zero, hence the measure about its middle.
        const Square q = MeasureAboutMiddle(r.wav.left, r.start + r.wav.rate / 5, r.start + r.wav.rate * 6 / 5);
        // A period register of 0 counts as 0x400, giving the lowest tone: 32 * 1024 clocks, about
        // 109 Hz. Period 254 at a 44100 Hz recording gives about 100.1 samples per cycle.
        const double want = r.wav.rate * 32.0 * (c.period ? c.period : 0x400) / kChipHz;
        EXPECT_NEAR(q.period, want, want * 0.001) << row;
        // The Tandy variant's output is inverted, the PCjr's is not.
        const bool pcjr = std::string(c.machine) == "pcjr";
        EXPECT_EQ(pcjr ? q.high : -q.low, 8191) << row;
        EXPECT_EQ(pcjr ? q.low : q.high, 0) << row;
    }
}

TEST(TandySound, AttenuationStepsTwoDecibels) {
    // The runs use the PCjr because its output is positive, so the largest sample is the level
    // itself.
    for (int att : {1, 4, 9, 14, 15}) {
        const TandyRun r = Tandy("tandy_att", "snd_tndy", "100 " + std::to_string(att) + " 8", "pcjr");
        int hi = 0;
        // The window is fixed at 0.5 to 2 seconds of the recording and does not use r.start, since
        // attenuation 15 has no loud sample to start from.
        for (size_t i = r.wav.rate / 2; i < r.wav.rate * 2 && i < r.wav.left.size(); ++i)
            hi = std::max<int>(hi, r.wav.left[i]);
        EXPECT_EQ(hi, kLevels[att]) << "attenuation " << att;
    }
}

// White noise changes level at irregular intervals; the periodic kind repeats a short pattern.
TEST(TandySound, NoiseModesSoundAsNoise) {
    for (int mode : {0, 4, 5}) {
        const TandyRun r = Tandy("tandy_noise", "snd_tndy", "0 0 " + std::to_string(mode), "tandy");
        ASSERT_LT(r.start + r.wav.rate, r.wav.left.size()) << "mode " << mode << ": silent";
        // Distinct lengths, in samples, of the stretches between level changes. Samples 0 0 5 5 5
        // 0 record the lengths 2 and 3.
        std::set<size_t> runs;
        size_t length = 0, changes = 0;
        for (size_t i = r.start + 1; i < r.start + r.wav.rate; ++i) {
            ++length;
            if (r.wav.left[i] != r.wav.left[i - 1]) {
                runs.insert(length);
                length = 0;
                ++changes;
            }
        }
        EXPECT_GT(changes, 200u) << "mode " << mode;
        // Bit 2 of the mode selects white noise, so modes 4 and 5 must show many different run
        // lengths, while mode 0 only has to keep changing.
        if (mode & 4) {
            EXPECT_GT(runs.size(), 8u) << "mode " << mode;
        }
    }
}

TEST(TandySound, DacPlaysADmaBlockAndInterruptsAtItsEnd) {
    const struct {
        int divider, amplitude;
    } cases[] = {{325, 7}, {162, 3}};
    for (const auto& c : cases) {
        const std::string row = "divider " + std::to_string(c.divider);
        // The DAC is there only without a Sound Blaster, whose DMA channel and IRQ it would share.
        const TandyRun r = Tandy("tandy_dac", "snd_tdac", std::to_string(c.divider) + " " + std::to_string(c.amplitude),
                                 "tandy", "auto", "none");
        EXPECT_TRUE(Contains(r.screen, "irqs 1")) << row << "\n" << r.screen;
        // The rate is cut to a whole number, as the DAC's mixer channel does with its frequency:
        // divider 325 gives 11013 Hz, not 11013.98. The expected period is worked out from this
        // cut rate.
        const uint32_t rate = static_cast<uint32_t>(static_cast<float>(kChipHz) / c.divider);
        const double out_per_in = static_cast<double>(r.wav.rate) / rate;
        ASSERT_LT(r.start + r.wav.rate, r.wav.left.size()) << row << ": silent";
        // Ends at input sample 8000 of the 8192 in the block, so the held level after the block
        // does not enter the measurement. One cycle of the wave is 64 input samples.
        const Square q = Measure(r.wav.left, r.start + 200, r.start + static_cast<size_t>(8000 * out_per_in));
        EXPECT_NEAR(q.period, 64 * out_per_in, 64 * out_per_in * 0.002) << row;
        // Amplitude 7 is full scale at 16384; amplitude 3 gives 49152 / 7, cut to 7021.
        const int level = 16384 * c.amplitude / 7;
        EXPECT_NEAR(q.high, level, 3) << row;
        EXPECT_NEAR(q.low, -level, 3) << row;
        // After the block its last sample (C0h) is held.
        const size_t end = r.start + static_cast<size_t>(8192 * out_per_in);
        for (size_t i = end + 10; i < end + 4000 && i < r.wav.left.size(); ++i)
            ASSERT_NEAR(r.wav.left[i], level, 3) << row << " at " << i - end;
    }
}

// The module on its own: resources, the DAC's ports and the idle rule.
class TandyModule : public ::testing::Test {
protected:
    void SetUp() override {
        guesttest::SetUpGuestMachine(1);
        DMA_Setup(true);
        MIXER_Setup(44100, 1024, 25, false);
        saved_machine = machine;
    }
    void TearDown() override {
        // A test that never calls Build has no section and so nothing to shut down. The module
        // goes first, while the machine kind it was built with and the DMA channels still exist.
        if (section) TANDYSOUND_ShutDown(section.get());
        machine = saved_machine;
        DMA_Release();
        guesttest::TearDownGuestMachine();
    }
    // May be called repeatedly in one test. The old module is shut down with its own section and
    // machine kind before either is replaced, and machine is set before the Init call that depends
    // on it.
    void Build(MachineKind kind, const char* setting) {
        if (section) TANDYSOUND_ShutDown(section.get());
        machine = kind;
        section.reset(new Section_prop("speaker"));
        section->Add_string("tandy", Property::Changeable::WhenIdle, setting);
        section->Add_int("tandyrate", Property::Changeable::WhenIdle, 44100);
        TANDYSOUND_Init(section.get());
    }
    std::unique_ptr<Section_prop> section;
    MachineKind saved_machine = MACHINE_VGA;
};

TEST_F(TandyModule, ResourcesFollowMachineAndSetting) {
    const struct {
        MachineKind machine;
        const char* tandy;
        bool generator, dac, second_dma;
    } cases[] = {
        {MACHINE_TANDY, "auto", true, true, true},
        {MACHINE_PCJR, "on", true, true, true},
        {MACHINE_TANDY, "off", false, false, true},
        {MACHINE_VGA, "auto", false, false, true},
        {MACHINE_VGA, "on", true, true, false},
    };
    for (const auto& c : cases) {
        // Fresh DMA controllers for each row, so a row that takes the second one away, as the last
        // does, cannot affect another wherever it stands in the table.
        DMA_Release();
        DMA_Setup(true);
        Build(c.machine, c.tandy);
        // Starting at 1 makes the zeros expected without a DAC prove that the call wrote them.
        unsigned long base = 1, irq = 1, dma = 1;
        EXPECT_EQ(TS_Get_Address(base, irq, dma), c.dac) << c.machine << " " << c.tandy;
        EXPECT_EQ(base, c.dac ? 0xC4u : 0u) << c.machine << " " << c.tandy;
        EXPECT_EQ(irq, c.dac ? 7u : 0u);
        EXPECT_EQ(dma, c.dac ? 1u : 0u);
        EXPECT_EQ(MIXER_FindChannel("TANDY") != nullptr, c.generator) << c.machine << " " << c.tandy;
        // A port nobody handles reads FFh, so any other value shows that the DAC has claimed it.
        EXPECT_EQ(IO_ReadB(0xC7) != 0xFF, c.dac) << c.machine << " " << c.tandy;
        // The second controller's ports begin at C0h, where the sound ports also lie. Of these
        // rows only VGA with "on" gives the controller up.
        EXPECT_EQ(SecondDMAControllerAvailable(), c.second_dma) << c.machine << " " << c.tandy;
    }
}

TEST_F(TandyModule, DacRegistersReadBack) {
    Build(MACHINE_TANDY, "auto");
    IO_WriteB(0xC6, 0x45);
    IO_WriteB(0xC7, 0xA3);
    IO_WriteB(0xC4, 0x7F);
    EXPECT_EQ(IO_ReadB(0xC6), 0x45);
    EXPECT_EQ(IO_ReadB(0xC7), 0xA3);
    EXPECT_EQ(IO_ReadB(0xC4), 0x77) << "bit 3 (the IRQ flag) is never set";
    EXPECT_EQ(IO_ReadB(0xC5), 0xFF);
    MixerChannel* dac = MIXER_FindChannel("TANDYDAC");
    ASSERT_NE(dac, nullptr);
    // The 12-bit divider takes its low byte from C6h and its top four bits from the low nibble of
    // C7h: 45h and A3h make 345h, or 837, for a rate of 4276 Hz. The A is not part of it.
    EXPECT_EQ(dac->freq, static_cast<uint32_t>(3579545.0f / 0x345));
    EXPECT_TRUE(dac->enabled);
}

// Requests beyond the chip's block and the DAC's buffer are served whole.
TEST_F(TandyModule, LongRequestsAreServedWhole) {
    Build(MACHINE_TANDY, "auto");
    MixerChannel* gen = MIXER_FindChannel("TANDY");
    IO_WriteB(0xC0, 0x90);
    // The frame counters are set by hand in place of a running mixer, so the update call alone has
    // to supply the frames.
    gen->frames_done = 0;
    gen->frames_needed = 5000;
    SN76496Update(5000);
    EXPECT_GE(gen->frames_done, 5000u);
    EXPECT_TRUE(gen->enabled);

    // Divider 1: 3.58 MHz, far more than a buffer a millisecond; a long block is read whole.
    DmaChannel* ch = GetDMAChannel(1);
    ch->pagebase = 0x10000;
    ch->baseaddr = 0;
    ch->curraddr = 0;
    // A DMA count is one less than the transfers it stands for, so 9999 describes a block of 10000
    // bytes. That is more than the 3000 requested below, so the block does not end during the
    // test.
    ch->basecnt = ch->currcnt = 9999;
    ch->increment = true;
    ch->autoinit = false;
    ch->SetMask(false);
    IO_WriteB(0xC6, 1);
    IO_WriteB(0xC7, 0xE0);
    IO_WriteB(0xC4, 0x0F);
    MixerChannel* dac = MIXER_FindChannel("TANDYDAC");
    dac->frames_done = 0;
    dac->frames_needed = 100;
    TandyDACUpdate(3000);
    EXPECT_EQ(ch->currcnt, 9999 - 3000) << "the DMA read went on past one buffer";
}

TEST_F(TandyModule, GeneratorFallsSilentFiveSecondsAfterItsLastWrite) {
    Build(MACHINE_TANDY, "auto");
    MixerChannel* gen = MIXER_FindChannel("TANDY");
    PIC_Ticks = 10;
    IO_WriteB(0xC0, 0x90);
    ASSERT_TRUE(gen->enabled);
    // The write came at tick 10, so tick 5010 is exactly five seconds later and still sounds; 5011
    // is the first tick past the limit.
    EXPECT_EQ(SwitchOffTick(gen, SN76496Update, 11, 7000, 44), 5011u);
    IO_WriteB(0xC0, 0x90);
    EXPECT_TRUE(gen->enabled) << "the next write restarts it";
}

// Register decoding of the two variants, through rendered samples.
TEST(Sn76496, VariantsDecodeWritesTheirWay) {
    sound_stream stream;
    int16_t buf[64];
    stream_sample_t* out[2] = {buf, nullptr};
    // Renders the next 64 samples and returns the largest magnitude. Taking the absolute value
    // lets one helper serve both the inverted and the plain output.
    const auto peak = [&](sn76496_base_device& chip) {
        chip.sound_stream_update(stream, nullptr, out, 64);
        int m = 0;
        for (int16_t v : buf) m = std::max(m, std::abs(static_cast<int>(v)));
        return m;
    };
    ncr8496_device ncr(3579545);
    sn76496_device ti(3579545);
    for (sn76496_base_device* chip : {static_cast<sn76496_base_device*>(&ncr), static_cast<sn76496_base_device*>(&ti)}) {
        chip->device_start();
        chip->convert_samplerate(44100);
        chip->write(0x81);  // tone 0 period 1: toggles every counter step
        chip->write(0x00);
        // Latches tone 0's attenuation at 15. The data byte that follows then decides the result:
        // a chip that accepts it drops to attenuation 0, full volume, and one that ignores it
        // stays silent.
        chip->write(0x9F);  // silent
        chip->write(0x00);  // data byte after an attenuation latch
    }
    EXPECT_EQ(peak(ncr), 0) << "the NCR part ignores the data byte";
    EXPECT_EQ(peak(ti), 8191) << "the TI part takes it";
}

}  // namespace

namespace {

// Any bytes in any order at every port, with the mixer asking as it goes.
TEST_F(TandyModule, RandomWritesStayInBounds) {
    Build(MACHINE_TANDY, "auto");
    DmaChannel* ch = GetDMAChannel(1);
    ch->pagebase = 0x20000;
    ch->basecnt = ch->currcnt = 0xFFFF;
    ch->increment = true;
    // Reloads the 64 KB block whenever it runs out, so the DAC still has data to fetch late in the
    // run.
    ch->autoinit = true;
    ch->SetMask(false);
    MixerChannel* gen = MIXER_FindChannel("TANDY");
    MixerChannel* dac = MIXER_FindChannel("TANDYDAC");
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    uint32_t seed = 12345;
    // Returns the upper 16 bits, because the low bits of such a generator repeat after very short
    // cycles. The multiplication is meant to wrap at 32 bits.
    const auto next = [&]() { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    for (uint32_t ms = 1; ms < 3000; ++ms) {
        PIC_Ticks = ms;
        for (int i = 0; i < 8; ++i) IO_WriteB(0xC0 + next() % 8, static_cast<uint8_t>(next()));
        // Renews the demand each millisecond; otherwise the frames already delivered would satisfy
        // the channels for the rest of the run.
        for (MixerChannel* c : {gen, dac}) c->frames_done = 0, c->frames_needed = 50;
        // The added 1 keeps the requests from being zero: 1 to 3000 here and 1 to 5000 for the
        // DAC.
        SN76496Update(1 + next() % 3000);
        TandyDACUpdate(1 + next() % 5000);
    }
    // No result is compared. The test passes by getting here without a crash.
    SUCCEED();
}

}  // namespace
