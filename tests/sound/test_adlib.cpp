// The AdLib module through its ports, as a DOS program reaches it: the timer detection, the
// status bits of each mode, dual OPL2's routing, the AdLib Gold control chip, the channel "FM"
// and its idle rule on the event clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frontend/virezedo_mapper.h"
#include "hardware/inout.h"
#include "hardware/pic.h"
#include "machine/setup.h"
#include "sound/adlib.h"
#include "sound/mixer.h"
#include "support/guest_machine.h"

namespace {

// Drives the module with port writes and a hand-set clock, then checks port reads, the register
// cache, the mixer channel and the mixed samples. Each test calls Build for the mode, rate and
// emulator it needs, moves time with At and writes registers with Reg. Nothing advances the clock
// by itself, so timers and the idle rule see just the moments a test sets. The module, the mixer
// and the PIC counters are global, which is why Build shuts down the former module before it makes
// the next.
class AdlibModule : public ::testing::Test {
protected:
    void SetUp() override {
        guesttest::SetUpGuestMachine(1);
        MIXER_Setup(44100, 1024, 25, false);
        At(1, 0);
    }
    void TearDown() override {
        OPL_ShutDown(section.get());
        section.reset();
        guesttest::TearDownGuestMachine();
    }
    // Can be called repeatedly within a test. The old module is shut down while its section still
    // exists, and channel is looked up again because the pointer belongs to the build before.
    void Build(OPL_Mode mode, int32_t rate = 44100, bool sbmixer = true, const char* emu = "default") {
        if (section) OPL_ShutDown(section.get());
        section.reset(new Section_prop("sblaster"));
        section->Add_hex("sbbase", Property::Changeable::WhenIdle, 0x220);
        section->Add_int("oplrate", Property::Changeable::WhenIdle, rate);
        section->Add_string("oplemu", Property::Changeable::WhenIdle, emu);
        section->Add_bool("sbmixer", Property::Changeable::WhenIdle, sbmixer);
        OPL_Init(section.get(), mode);
        channel = MIXER_FindChannel("FM");
    }
    // Emulated time: millisecond ms, fraction f of it executed.
    static void At(uint32_t ms, double f) {
        // The executed part of the millisecond is CPU_CycleMax less the cycles left, so f = 0.3
        // leaves 70% of them and reads as 0.3 ms past the tick.
        PIC_Ticks = ms;
        CPU_Cycles = 0;
        CPU_CycleLeft = CPU_CycleMax - static_cast<int32_t>(f * CPU_CycleMax);
    }
    static void Reg(uint32_t base, uint32_t reg, uint8_t val) {
        // Bit 8 of reg picks the second port pair: 0x105 at base 0x388 writes index 05h to 0x38A
        // and the value to 0x38B, while 0x0BD stays on 0x388 and 0x389.
        IO_WriteB(base + ((reg >> 7) & 2), static_cast<uint8_t>(reg));
        IO_WriteB(base + 1 + ((reg >> 7) & 2), val);
    }
    static const uint8_t* Cache() { return OPL_RegisterCache(); }
    std::unique_ptr<Section_prop> section;
    MixerChannel* channel = nullptr;
};

TEST_F(AdlibModule, TimerDetectionAsADosProgramDoesIt) {
    struct Case {
        const char* name;
        OPL_Mode mode;
        uint32_t port;
        uint8_t idle, fired;
    };
    const Case cases[] = {
        {"opl2 at 388h", OPL_MODE_OPL2, 0x388, 0x06, 0xC6},
        {"opl2 at base+8", OPL_MODE_OPL2, 0x228, 0x06, 0xC6},
        {"opl3 at 388h", OPL_MODE_OPL3, 0x388, 0x00, 0xC0},
        {"opl3 at base+8", OPL_MODE_OPL3, 0x228, 0x00, 0xC0},
        {"opl3 at base", OPL_MODE_OPL3, 0x220, 0x00, 0xC0},
        {"dual opl2 left half", OPL_MODE_DUALOPL2, 0x220, 0x06, 0xC6},
        {"opl3gold", OPL_MODE_OPL3GOLD, 0x388, 0x00, 0xC0},
    };
    for (const Case& c : cases) {
        Build(c.mode);
        At(5, 0.3);
        // The usual detection sequence: 60h masks both timers and 80h clears their flags, so the
        // next read shows the idle status of the chip type.
        Reg(c.port, 4, 0x60);
        Reg(c.port, 4, 0x80);
        EXPECT_EQ(IO_ReadB(c.port), c.idle) << c.name;
        // Timer 1 counts up from this value in 80 us steps, so FFh overflows after one step. The
        // 21h that follows starts timer 1 and keeps timer 2 masked.
        Reg(c.port, 2, 0xFF);
        Reg(c.port, 4, 0x21);
        At(5, 0.35);  // 50 us: not yet
        EXPECT_EQ(IO_ReadB(c.port) & 0xE0, 0) << c.name;
        At(5, 0.42);  // 120 us after the start
        EXPECT_EQ(IO_ReadB(c.port), c.fired) << c.name;
        // 80h clears the flags but the timer runs on and fires again.
        Reg(c.port, 4, 0x80);
        EXPECT_EQ(IO_ReadB(c.port), c.idle) << c.name;
        At(5, 0.6);
        EXPECT_EQ(IO_ReadB(c.port), c.fired) << c.name;
        if (c.mode != OPL_MODE_DUALOPL2) {
            EXPECT_EQ(IO_ReadB(0x389), 0xFF) << c.name;
            EXPECT_EQ(IO_ReadB(0x38B), 0xFF) << c.name;
        }
    }
}

TEST_F(AdlibModule, TimersMaskAndSecondTimer) {
    Build(OPL_MODE_OPL2);
    Reg(0x388, 2, 0xFF);
    Reg(0x388, 4, 0x41);  // timer 1 started but masked
    At(10, 0);
    EXPECT_EQ(IO_ReadB(0x388), 0x06) << "a masked timer is never reported";
    // The timer counts 256 - 254 = 2 steps. Starts fall on multiples of 0.32 ms, so a start at 10
    // ms counts from 9.92 and expires at 10.56, between the two reads below.
    Reg(0x388, 3, 0xFE);  // timer 2: 2 x 0.32 ms
    // Bit 0 is clear, which stops timer 1, so the A0h in the later status comes from timer 2
    // alone.
    Reg(0x388, 4, 0x02);
    At(10, 0.5);  // the start is aligned to the clock: 0.58 ms after it
    EXPECT_EQ(IO_ReadB(0x388), 0x06);
    At(10, 0.6);  // 0.68 ms
    EXPECT_EQ(IO_ReadB(0x388), 0xA6);
    EXPECT_EQ(Cache()[2], 0) << "timer registers stay out of the cache";
}

TEST_F(AdlibModule, DualOpl2HalvesSoundOnTheirOwnSide) {
    Build(OPL_MODE_DUALOPL2);
    EXPECT_EQ(Cache()[0x105], 1) << "the one OPL3 runs both halves";
    struct Case {
        const char* name;
        uint32_t port;
        uint8_t c0, c1c0;
    };
    // The value written is 30h, both OPL3 pan bits, but the module puts in its own: 50h holds the
    // left bit (10h) and A0h the right bit (20h). Port 388h reaches both halves.
    const Case cases[] = {{"left half", 0x220, 0x50, 0x00}, {"right half", 0x222, 0x00, 0xA0}, {"both", 0x388, 0x50, 0xA0}};
    for (const Case& c : cases) {
        // A fresh module for each port, so that a zero expected in one half cannot be spoiled by
        // the case before.
        Build(OPL_MODE_DUALOPL2);
        IO_WriteB(c.port, 0xC0);
        IO_WriteB(c.port + 1, 0x30);
        EXPECT_EQ(Cache()[0xC0], c.c0) << c.name;
        EXPECT_EQ(Cache()[0x1C0], c.c1c0) << c.name;
        // Passed through, this zero would clear the OPL3 enable bit in 105h, and the second
        // register bank depends on it.
        IO_WriteB(c.port, 0x05);
        IO_WriteB(c.port + 1, 0x00);
        EXPECT_EQ(Cache()[0x105], 1) << c.name << ": register 5 never reaches the chip";
        IO_WriteB(c.port, 0xE0);
        IO_WriteB(c.port + 1, 0xFF);
        // Joining both halves with OR lets one check serve all three ports: a bit above the low
        // two in either half would show.
        EXPECT_EQ(Cache()[0xE0] | Cache()[0x1E0], 0x03) << c.name << ": four waveforms";
    }
    // A note on the left half only: the right side of the output stays silent.
    Build(OPL_MODE_DUALOPL2);
    // A tone from the carrier of channel 0. B0h = 32h is key-on (20h), block 4 and the top
    // F-number bits 2, which with 44h make F-number 244h, about 440 Hz.
    for (auto [r, v] : {std::pair{0x23, 0x21}, {0x63, 0xF0}, {0xC0, 0x00}, {0xA0, 0x44}, {0xB0, 0x32}}) {
        IO_WriteB(0x220, static_cast<uint8_t>(r));
        IO_WriteB(0x221, static_cast<uint8_t>(v));
    }
    ASSERT_TRUE(channel->enabled);
    channel->Mix(2048);
    int64_t left = 0, right = 0;
    // Scans the whole ring for the peaks, so the check does not depend on where the mixer placed
    // the frames.
    for (uint32_t i = 0; i < MIXER_BUFSIZE; ++i) {
        left = std::max<int64_t>(left, std::llabs(mixer.ring[i][0]));
        right = std::max<int64_t>(right, std::llabs(mixer.ring[i][1]));
    }
    EXPECT_GT(left, 1000);
    EXPECT_EQ(right, 0);
}

TEST_F(AdlibModule, Opl3GoldControlChip) {
    Build(OPL_MODE_OPL3GOLD);
    // FFh turns 38Ah and 38Bh into the control chip's index and data ports until FEh is written.
    // In between, the same ports do not reach the second register bank.
    IO_WriteB(0x38A, 0xFF);
    IO_WriteB(0x38A, 0x09);
    IO_WriteB(0x38B, 0x1F);
    EXPECT_EQ(IO_ReadB(0x38B), 0x1F);
    EXPECT_EQ(IO_ReadB(0x38A), 0x00);
    IO_WriteB(0x38A, 0x0A);
    IO_WriteB(0x38B, 0x0F);
    // Index 09h sets the left volume and 0Ah the right, on a scale of 31: 1Fh gives 31/31 and 0Fh
    // gives 15/31.
    EXPECT_FLOAT_EQ(channel->volume[0], 1.0f);
    EXPECT_FLOAT_EQ(channel->volume[1], 15.0f / 31.0f);
    IO_WriteB(0x38A, 0x00);
    EXPECT_EQ(IO_ReadB(0x38B), 0x70);
    EXPECT_EQ(Cache()[0x09] | Cache()[0x0A], 0) << "control writes stay off the chip";
    IO_WriteB(0x38A, 0xFE);
    Reg(0x388, 0x20, 0x21);
    EXPECT_EQ(Cache()[0x20], 0x21) << "FEh hands the ports back";
    EXPECT_EQ(IO_ReadB(0x38B), 0xFF);
}

TEST_F(AdlibModule, ChannelRateAndIdleRule) {
    Build(OPL_MODE_OPL2, 4000);
    const uint32_t keys = MAPPER_HotKeyCount();
    Build(OPL_MODE_OPL2, 4000);
    EXPECT_EQ(MAPPER_HotKeyCount(), keys) << "a rebuilt module registers its capture key once";
    EXPECT_EQ(channel->freq, 8000u) << "oplrate below 8000";
    Build(OPL_MODE_OPL3, 49716);
    EXPECT_EQ(channel->freq, 49716u);
    EXPECT_FALSE(channel->enabled) << "off until the first write";
    At(100, 0);
    Reg(0x388, 0x20, 0x01);
    EXPECT_TRUE(channel->enabled);
    struct Step {
        uint32_t ms;
        bool enabled;
    };
    // The last write was at 100 ms, so 30100 is exactly 30 s later and still on, and one
    // millisecond more switches off. The callbacks themselves do not restart the wait, or the one
    // at 30000 would keep the channel on.
    for (Step s : {Step{30000, true}, Step{30100, true}, Step{30101, false}}) {
        At(s.ms, 0);
        OPL_CallBack(50);
        EXPECT_EQ(channel->enabled, s.enabled) << s.ms;
    }
    // A key held on keeps the channel running.
    At(40000, 0);
    Reg(0x388, 0xB0, 0x20);
    // 40 s after the last write, well past the idle limit, so only the held key can explain a
    // running channel.
    At(80000, 0);
    OPL_CallBack(50);
    EXPECT_TRUE(channel->enabled) << "key on";
    At(110000, 0);
    OPL_CallBack(50);
    EXPECT_TRUE(channel->enabled) << "still on";
    Reg(0x388, 0xB0, 0x00);
    At(140001, 0);
    OPL_CallBack(50);
    EXPECT_FALSE(channel->enabled) << "30 s after the key-off";
}

// The channel's output as the mixer holds it: frames from the ring, left side.
std::vector<double> MixLeft(MixerChannel* channel, uint32_t frames) {
    // Clears what earlier mixing left in the ring, so that the samples returned come from this
    // call.
    std::memset(mixer.ring, 0, sizeof mixer.ring);
    const uint32_t start = mixer.read_pos + channel->frames_done;
    // Mix takes a total that includes frames already done, hence the sum. The new frames begin at
    // start and may wrap, so the index is masked, and frames must not exceed the ring size.
    channel->Mix(channel->frames_done + frames);
    std::vector<double> s(frames);
    for (uint32_t i = 0; i < frames; ++i) s[i] = static_cast<double>(mixer.ring[(start + i) & MIXER_BUFMASK][0]);
    return s;
}

}  // namespace

namespace {

// Random writes to every register through every port, in every mode, with the output made
// between them: nothing reads or writes outside the chip's tables (the sanitizer build checks)
// and every request finishes.
// A carrier-only tone through the ports, for each emulator, mode and rate: its pitch follows
// F-number and block at the emulator's native rate, whatever the channel's rate.
TEST_F(AdlibModule, EveryEmulatorPlaysTheProgrammedPitch) {
    struct Case {
        const char* emu;
        OPL_Mode mode;
        int32_t rate;
        uint16_t fnum;
        uint8_t block;
    };
    const Case cases[] = {
        {"default", OPL_MODE_OPL2, 44100, 0x244, 4}, {"default", OPL_MODE_OPL3, 49716, 0x244, 4},
        {"fast", OPL_MODE_OPL2, 22050, 0x1C8, 3},    {"compat", OPL_MODE_OPL2, 44100, 0x244, 4},
        {"compat", OPL_MODE_OPL3, 49716, 0x244, 4},  {"compat", OPL_MODE_OPL3, 44100, 0x300, 5},
        {"mame", OPL_MODE_OPL2, 44100, 0x244, 4},    {"mame", OPL_MODE_OPL2, 49716, 0x1C8, 3},
        {"mame", OPL_MODE_OPL3, 44100, 0x244, 4},    {"mame", OPL_MODE_OPL3GOLD, 49716, 0x300, 5},
        {"mame", OPL_MODE_DUALOPL2, 44100, 0x244, 4},
    };
    for (const Case& c : cases) {
        Build(c.mode, c.rate, true, c.emu);
        // Shifts bind tighter than the ORs: block 3 with F-number 1C8h gives 20h | 0Ch | 01h = 2Dh
        // for B0h and C8h for A0h.
        for (auto [r, v] : {std::pair{0x23, 0x21}, {0x63, 0xF0}, {0xA0, c.fnum & 0xFF},
                            {0xB0, 0x20 | c.block << 2 | c.fnum >> 8}})
            Reg(0x388, static_cast<uint32_t>(r), static_cast<uint8_t>(v));
        const std::vector<double> s = MixLeft(channel, 8192);
        std::vector<double> ups;
        // Collects rising zero crossings, placed between samples by linear interpolation.
        // Whole-sample positions would be too coarse for the 0.1% tolerance below.
        for (size_t i = 1; i < s.size(); ++i)
            if (s[i - 1] < 0 && s[i] >= 0) ups.push_back(static_cast<double>(i - 1) + s[i - 1] / (s[i - 1] - s[i]));
        ASSERT_GT(ups.size(), 10u) << c.emu << " " << c.rate;
        // One period fewer than there are crossings, over the samples between first and last. The
        // factor is the mixer's 44100 and not c.rate, since the ring holds frames already
        // converted to the mixer's rate.
        const double f = (ups.size() - 1) / (ups.back() - ups.front()) * 44100;
        // The YM3812 and YMF262 run at 50 kHz, the others at 14.31818 MHz / 288.
        const double native = std::string(c.emu) == "mame" ? 50000.0 : 14318180.0 / 288;
        // F-number 244h in block 4 gives 580 x 49716 / 65536 = 440 Hz, or 442.5 Hz at 50 kHz. The
        // tolerance is narrow enough to tell these two clocks apart.
        const double expected = c.fnum * native / std::pow(2.0, 20 - c.block);
        EXPECT_NEAR(f, expected, expected * 0.001) << c.emu << " mode " << c.mode << " rate " << c.rate;
    }
}

TEST_F(AdlibModule, RequestsAreCutOrSplitAsEachEmulatorDoes) {
    struct Case {
        const char* emu;
        OPL_Mode mode;
        uint32_t asked, made;
    };
    const Case cases[] = {{"default", OPL_MODE_OPL2, 600, 512},
                          {"default", OPL_MODE_OPL3, 512, 512},
                          {"compat", OPL_MODE_OPL2, 2500, 2500},
                          {"compat", OPL_MODE_OPL3, 2500, 2500},
                          {"mame", OPL_MODE_OPL2, 2500, 2500},
                          {"mame", OPL_MODE_OPL3, 2500, 2500}};
    for (const Case& c : cases) {
        Build(c.mode, 44100, true, c.emu);
        Reg(0x388, 0x20, 0x01);  // the channel on
        // More than the two calls can make together (at most 5000), so the demand does not limit
        // the count.
        channel->frames_needed = 16000;
        OPL_CallBack(c.asked);  // the first call also fills the interpolation's held sample
        const uint32_t before = channel->frames_done;
        OPL_CallBack(c.asked);
        EXPECT_EQ(channel->frames_done - before, c.made) << c.emu << " " << c.asked;
    }
}

TEST_F(AdlibModule, RandomRegisterWritesStayInBounds) {
    // A fixed seed repeats the same writes on every run, so a failure can be reproduced.
    std::mt19937 rng(31);
    const uint32_t ports[] = {0x388, 0x389, 0x38A, 0x38B, 0x220, 0x221, 0x222, 0x223, 0x228, 0x229};
    for (const char* emu : {"default", "compat", "mame"})
    for (OPL_Mode mode : {OPL_MODE_OPL2, OPL_MODE_DUALOPL2, OPL_MODE_OPL3, OPL_MODE_OPL3GOLD}) {
        Build(mode, 44100, true, emu);
        for (int round = 0; round < 200; ++round) {
            for (int i = 0; i < 64; ++i) {
                const uint32_t reg = rng() & 0x1FF;
                const uint32_t port = ports[rng() % 10];
                // Sets the index through the address port of the group that port belongs to. The
                // next write goes to port itself, which may be another address port, so mismatched
                // index and data orders are covered too.
                IO_WriteB((port & ~3u) | ((reg >> 7) & 2), static_cast<uint8_t>(reg));
                IO_WriteB(port, static_cast<uint8_t>(rng()));
                if (rng() % 8 == 0) IO_ReadB(port);
            }
            // Asks for 1 to 700 frames, which includes requests above the 512 that the default
            // emulator makes in one call.
            OPL_CallBack(1 + rng() % 700);
        }
        // The clock has not moved since SetUp, so the idle rule has no reason to switch the
        // channel off.
        EXPECT_TRUE(channel->enabled) << mode;
    }
}

}  // namespace
