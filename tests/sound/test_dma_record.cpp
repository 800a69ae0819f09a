// Sound cards writing guest memory by DMA: a recording lands in RAM and leaves the BIOS ROM and
// a page without memory as they were, while the channel counts and ends the transfer and the
// card interrupts either way.
#include <gtest/gtest.h>

#include <string>

#include "sound_session.h"

using namespace soundtest;

namespace {

constexpr size_t kBytes = 64;
constexpr size_t kRecord = 2 * kBytes + 6;

std::string CardBytes() {
    std::string s;
    for (size_t i = 0; i < kBytes; ++i) s += static_cast<char>(0xC0 + i);
    return s;
}

TEST(DmaRecording, WritesRamAndLeavesTheRomAndPagesWithoutMemoryAlone) {
    const std::string work = Machine("dma_record", {"dmarec"}, "dmarec\n");
    const Result run = RunCore(work, work + "/GAME.CONF", 60, {"--set", "karvel_qel_gus=true"});
    const std::string out = ReadFile(work + "/c/DMA.OUT");
    ASSERT_EQ(out.size(), 5 * kRecord + 2 * kBytes) << "the program did not finish:\n" << run.screen;

    const std::string prefill(kBytes, '\x11');
    const std::string none(kBytes, '\xFF');  // what a page without memory reads as
    enum class Target { ram, rom, none };
    const struct Case {
        const char* what;
        Target target;
        std::string recorded;  // what the card sends
        uint8_t status;        // terminal counts, no requests: the cards are done
        uint16_t address;      // where the channel stopped
    } cases[] = {
        {"Sound Blaster into RAM", Target::ram, std::string(kBytes, '\x80'), 0x02, 0x0040},
        {"Sound Blaster onto the ROM", Target::rom, std::string(kBytes, '\x80'), 0x02, 0xFF40},
        {"GUS into RAM", Target::ram, CardBytes(), 0x08, 0x0040},
        {"GUS onto the ROM", Target::rom, CardBytes(), 0x08, 0xFF40},
        {"Sound Blaster into a page without memory", Target::none, std::string(kBytes, '\x80'), 0x02, 0x0040},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const Case& c = cases[i];
        // The fifth record follows the first playback.
        const std::string rec = out.substr(i * kRecord + (c.target == Target::none ? kBytes : 0), kRecord);
        const std::string before = rec.substr(0, kBytes), after = rec.substr(kBytes, kBytes);
        if (c.target == Target::rom) {
            // The ROM refused the program's own write, and holds something else than the card sends.
            EXPECT_NE(before, prefill) << c.what;
            EXPECT_NE(before, c.recorded) << c.what;
            EXPECT_EQ(after, before) << c.what;
        } else if (c.target == Target::none) {
            EXPECT_EQ(before, none) << c.what;
            EXPECT_EQ(after, none) << c.what;
        } else {
            EXPECT_EQ(before, prefill) << c.what;
            EXPECT_EQ(after, c.recorded) << c.what;
        }
        EXPECT_EQ(static_cast<uint8_t>(rec[2 * kBytes]), c.status) << c.what << ": status";
        EXPECT_EQ(LE(rec, 2 * kBytes + 1, 2), c.address) << c.what;
        EXPECT_EQ(LE(rec, 2 * kBytes + 3, 2), 0xFFFFu) << c.what << ": count after the terminal count";
        EXPECT_EQ(static_cast<uint8_t>(rec[2 * kBytes + 5]), 1) << c.what << ": interrupts";
    }
    // What a playback of the page without memory takes is the same after the recording as
    // before it: the recording landed nowhere.
    const std::string played_before = out.substr(4 * kRecord, kBytes);
    EXPECT_EQ(out.substr(5 * kRecord + kBytes, kBytes), played_before) << "the playback after the recording";
    EXPECT_NE(played_before, std::string(kBytes, '\x80')) << "the playback before the recording";
}

}  // namespace
