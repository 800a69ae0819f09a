// Raw OPL capture on the event clock: armed by its key, opened by the first note, the saved
// starting state, the delay codes, dropped repeats, the 30-second pause that ends a file and the
// hardware code, all read back by a parser of the file format.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hardware/inout.h"
#include "hardware/pic.h"
#include "machine/setup.h"
#include "sound/adlib.h"
#include "sound/capture.h"
#include "sound/chips/kvopl.h"
#include "sound/mixer.h"
#include "sound/raw_opl_file.h"
#include "sound/sound_session.h"
#include "support/guest_machine.h"

namespace {

using soundtest::FilesEndingIn;
using soundtest::FreshDir;
using soundtest::LE;
using soundtest::ReadFile;
using namespace rawopl;

// Plays register writes at chosen milliseconds with capture armed, then reads the resulting files
// back through Parse and compares their pairs, durations and hardware codes. A test calls Build,
// presses the capture key with OPL_SaveRawEvent, and alternates At and Reg; a second press ends
// the capture, and Files returns what was written. The capture folder is emptied for each test,
// and the clock stands still between calls to At, so the expected delays are exact.
class RawCapture : public ::testing::Test {
protected:
    void SetUp() override {
        guesttest::SetUpGuestMachine(1);
        MIXER_Setup(44100, 1024, 25, false);
        dir = FreshDir("raw_opl_capture") + "/captures";
        hardware.Add_path("captures", Property::Changeable::Always, dir.c_str());
        HARDWARE_Init(&hardware);
        At(1000);
    }
    void TearDown() override {
        OPL_ShutDown(section.get());
        hardware.ExecuteDestroy(true);
        guesttest::TearDownGuestMachine();
    }
    // Does not shut down an earlier module, so a test that builds twice must call OPL_ShutDown
    // first.
    void Build(OPL_Mode mode) {
        section.reset(new Section_prop("sblaster"));
        section->Add_hex("sbbase", Property::Changeable::WhenIdle, 0x220);
        section->Add_int("oplrate", Property::Changeable::WhenIdle, 44100);
        section->Add_string("oplemu", Property::Changeable::WhenIdle, "default");
        section->Add_bool("sbmixer", Property::Changeable::WhenIdle, true);
        OPL_Init(section.get(), mode);
    }
    static void At(uint32_t ms) {
        PIC_Ticks = ms;
        CPU_Cycles = 0;
        CPU_CycleLeft = CPU_CycleMax;
    }
    // With base 0x222 a register below 100h goes to the right half of a dual OPL2.
    static void Reg(uint32_t reg, uint8_t val, uint32_t base = 0x388) {
        IO_WriteB(base + ((reg >> 7) & 2), static_cast<uint8_t>(reg));
        IO_WriteB(base + 1 + ((reg >> 7) & 2), val);
    }
    // Files come in the order of their names. A file that fails to parse is still returned, with
    // valid false, so the tests check that flag before the contents.
    std::vector<RawFile> Files() {
        std::vector<RawFile> files;
        for (const std::string& n : FilesEndingIn(dir, ".kro")) files.push_back(Parse(dir + "/" + n));
        return files;
    }
    std::string dir;
    Section_prop hardware{"karvel"};
    std::unique_ptr<Section_prop> section;
};

TEST_F(RawCapture, RecordsTheGuestsWritesWithTheirDelays) {
    Build(OPL_MODE_OPL2);
    Reg(0x20, 0x21);
    Reg(0x60, 0xF0);
    Reg(0xA0, 0x44);
    Reg(0xBD, 0xFF);  // drums keyed before the capture: not in the saved state
    // A press followed by a release. The press is what toggles capture, here arming it.
    OPL_SaveRawEvent(true);
    OPL_SaveRawEvent(false);
    Reg(0xA0, 0x45);  // armed, no note yet: not recorded
    At(1300);
    Reg(0xB0, 0x32);  // the first note opens the file
    At(1600);
    Reg(0xB0, 0x12);
    At(1700);
    Reg(0xB0, 0x12);  // a repeat is dropped
    Reg(0x02, 0x10);  // timers are not FM registers
    // The dropped repeat does not count as an event: the next delay runs from the write at 1600,
    // giving 300 ms.
    At(1900);
    Reg(0xA0, 0x50);
    At(31900);
    Reg(0xA0, 0x51);  // exactly 30000 ms
    At(61901);
    Reg(0xB0, 0x32);  // 30001 ms: the file ends and this note starts the next
    At(62000);
    OPL_SaveRawEvent(true);
    OPL_SaveRawEvent(false);
    At(63000);
    // Capture has been stopped, so this write must appear in neither file.
    Reg(0xB0, 0x12);

    const std::vector<RawFile> files = Files();
    ASSERT_EQ(files.size(), 2u);
    ASSERT_TRUE(files[0].valid && files[1].valid);
    // The saved state lists registers in ascending order and leaves out those at zero. BDh drops
    // from FFh to E0h because the five drum key bits are cleared. A delay is 123 for (value + 1) x
    // 256 ms, then 122 for value + 1 ms: 300 = 256 + 44 and 30000 = 117 x 256 + 48.
    const std::vector<Pair> first = {
        {Code(0x20), 0x21}, {Code(0x60), 0xF0}, {Code(0xA0), 0x45}, {Code(0xBD), 0xE0},  // saved state
        {Code(0xB0), 0x32},                                                              // the note
        {123, 0},           {122, 43},          {Code(0xB0), 0x12},                     // 300 ms
        {123, 0},           {122, 43},          {Code(0xA0), 0x50},                     // 300 ms
        {123, 116},         {122, 47},          {Code(0xA0), 0x51},                     // 30000 ms
    };
    EXPECT_EQ(files[0].pairs, first);
    // The 30001 ms pause that ended the file counts towards its length, although no delay pair
    // records it. The sum equals 61901 - 1300.
    EXPECT_EQ(files[0].milliseconds, 300u + 300u + 30000u + 30001u);
    EXPECT_EQ(files[0].hardware, 0);
    const std::vector<Pair> second = {{Code(0x20), 0x21}, {Code(0x60), 0xF0}, {Code(0xA0), 0x51},
                                      {Code(0xB0), 0x12}, {Code(0xBD), 0xE0}, {Code(0xB0), 0x32}};
    EXPECT_EQ(files[1].pairs, second) << "the key-on bit is masked out of the saved state";
    EXPECT_EQ(files[1].milliseconds, 0u) << "stopped by the key before any further write";
}

TEST_F(RawCapture, HardwareCodeAndDrumStart) {
    struct Case {
        const char* name;
        OPL_Mode mode;
        uint8_t hardware;
    };
    const Case cases[] = {{"opl2 drum", OPL_MODE_OPL2, 0}, {"opl3 after 105h and 104h", OPL_MODE_OPL3, 2},
                          {"dual opl2 bank 1 key-on", OPL_MODE_DUALOPL2, 1}};
    for (const Case& c : cases) {
        Build(c.mode);
        // Removes the file of the case before, so that files[0] belongs to this one.
        std::system(("rm -f '" + dir + "'/*.kro").c_str());
        OPL_SaveRawEvent(true);
        At(2000);
        if (c.mode == OPL_MODE_OPL2) {
            Reg(0xBD, 0x20);  // rhythm on alone starts nothing
            Reg(0xBD, 0x30);
        } else if (c.mode == OPL_MODE_OPL3) {
            Reg(0x105, 0x01);
            Reg(0xB0, 0x30);
            At(2010);
            Reg(0x104, 0x01);
        } else {
            // Port 222h leads to the right half, which is recorded as the second bank.
            Reg(0xB0, 0x30, 0x222);
        }
        OPL_SaveRawEvent(true);
        const std::vector<RawFile> files = Files();
        ASSERT_EQ(files.size(), 1u) << c.name;
        ASSERT_TRUE(files[0].valid) << c.name;
        EXPECT_EQ(files[0].hardware, c.hardware) << c.name;
        ASSERT_FALSE(files[0].pairs.empty()) << c.name;
        if (c.mode == OPL_MODE_OPL2) {
            // The 20h comes from the saved state and the 30h, which adds the bass drum key, is the
            // write that opened the file. No time passed, so no delay stands between them.
            EXPECT_EQ(files[0].pairs, (std::vector<Pair>{{Code(0xBD), 0x20}, {Code(0xBD), 0x30}})) << c.name;
        }
        if (c.mode == OPL_MODE_DUALOPL2) {
            EXPECT_EQ(files[0].pairs.back(), (Pair{static_cast<uint8_t>(Code(0xB0) | 0x80), 0x30})) << c.name;
        }
        // Shuts down while the section still exists. After the last case this also leaves no
        // module for the key presses below.
        OPL_ShutDown(section.get());
        section.reset();
    }
    const size_t before = Files().size();
    OPL_SaveRawEvent(true);  // no module: the key does nothing
    OPL_SaveRawEvent(false);
    EXPECT_EQ(Files().size(), before);
}

// A tune played through the ports while capturing, then the file replayed into a fresh chip:
// the same samples as the same writes at the same times.
TEST_F(RawCapture, ReplayGivesTheSameNotes) {
    struct Write {
        uint32_t ms;
        uint32_t reg;
        uint8_t val;
    };
    // The writes at 1000 come before the first key-on at 1010, so they reach the file only as
    // saved state. The two at 1185 share a millisecond and must replay with no delay between them.
    const std::vector<Write> tune = {
        {1000, 0x20, 0x01}, {1000, 0x23, 0x21}, {1000, 0x40, 0x18}, {1000, 0x63, 0xF4}, {1000, 0x83, 0x35},
        {1000, 0xC0, 0x06}, {1000, 0x60, 0xF2}, {1000, 0xA0, 0x44},                                     // set-up
        {1010, 0xB0, 0x32}, {1130, 0xB0, 0x12}, {1185, 0xA0, 0x81}, {1185, 0xB0, 0x35}, {1450, 0xB0, 0x15},
        {1455, 0xA0, 0x44}, {1700, 0xB0, 0x2E}, {1760, 0xB0, 0x0E}};
    Build(OPL_MODE_OPL2);
    OPL_SaveRawEvent(true);
    for (const Write& w : tune) {
        At(w.ms);
        Reg(w.reg, w.val);
    }
    OPL_SaveRawEvent(true);
    const std::vector<RawFile> files = Files();
    ASSERT_EQ(files.size(), 1u);
    ASSERT_TRUE(files[0].valid);
    const std::vector<uint8_t> table = CodeTable();

    const uint32_t rate = 44100, total = rate;  // one second from the first note
    // Renders one second from a new chip. feed receives a write function and calls it with times
    // in ascending order, counted from the first note.
    auto render = [&](auto&& feed) {
        KVOPL::InitTables();
        KVOPL::Chip chip(false);
        chip.Setup(rate);
        std::vector<int32_t> out(total);
        uint32_t at = 0;
        feed([&](uint32_t ms, uint32_t reg, uint8_t val) {
            // Generates samples up to the moment of the write before applying it: 120 ms becomes
            // sample 5292. Blocks are held to 512 samples, and a time past the end is cut to
            // total.
            const uint32_t until = std::min(total, ms * rate / 1000);
            for (; at < until; at += std::min(512u, until - at)) chip.GenerateBlock2(std::min(512u, until - at), &out[at]);
            chip.WriteReg(reg, val);
        });
        for (; at < total; at += std::min(512u, total - at)) chip.GenerateBlock2(std::min(512u, total - at), &out[at]);
        return out;
    };
    const std::vector<int32_t> direct = render([&](auto&& write) {
        // Set-up writes are moved to time 0, where the file's saved state also lands. Without this
        // the unsigned subtraction would wrap.
        for (const Write& w : tune) write(w.ms < 1010 ? 0 : w.ms - 1010, w.reg, w.val);
    });
    const std::vector<int32_t> replayed = render([&](auto&& write) {
        uint32_t ms = 0;
        for (const Pair& p : files[0].pairs) {
            // Undoes the delay coding: 123 with 0 and then 122 with 43 adds 256 + 44 = 300 ms.
            // Delays must be tested before the table lookup, since both codes lie past its last
            // index, 121.
            if (p.code == 122) ms += p.value + 1u;
            else if (p.code == 123) ms += (p.value + 1u) * 256;
            else write(ms, table[p.code & 0x7F] | ((p.code & 0x80) ? 0x100u : 0u), p.value);
        }
    });
    int32_t loudest = 0;
    for (int32_t v : direct) loudest = std::max(loudest, std::abs(v));
    // Two silent renders would also be equal, so the tune must first be shown to sound.
    EXPECT_GT(loudest, 1000);
    EXPECT_EQ(direct, replayed);
}

}  // namespace
