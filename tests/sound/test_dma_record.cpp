// Sound cards writing guest memory by DMA: a recording lands in RAM and leaves the BIOS ROM as
// it was, while the channel counts and ends the transfer and the card interrupts either way.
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

TEST(DmaRecording, WritesRamAndLeavesTheRomAlone) {
    const std::string work = Machine("dma_record", {"dmarec"}, "dmarec\n");
    const Result run = RunCore(work, work + "/GAME.CONF", 60, {"--set", "karvel_qel_gus=true"});
    const std::string out = ReadFile(work + "/c/DMA.OUT");
    ASSERT_EQ(out.size(), 4 * kRecord) << "the program did not finish:\n" << run.screen;

    const std::string prefill(kBytes, '\x11');
    const struct Case {
        const char* what;
        bool rom;
        std::string recorded;  // what the card sends
        uint8_t status;        // terminal counts, no requests: the cards are done
        uint16_t address;      // where the channel stopped
    } cases[] = {
        {"Sound Blaster into RAM", false, std::string(kBytes, '\x80'), 0x02, 0x0040},
        {"Sound Blaster onto the ROM", true, std::string(kBytes, '\x80'), 0x02, 0xFF40},
        {"GUS into RAM", false, CardBytes(), 0x08, 0x0040},
        {"GUS onto the ROM", true, CardBytes(), 0x08, 0xFF40},
    };
    for (size_t i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        const std::string rec = out.substr(i * kRecord, kRecord);
        const std::string before = rec.substr(0, kBytes), after = rec.substr(kBytes, kBytes);
        if (c.rom) {
            // The ROM refused the program's own write, and holds something else than the card sends.
            EXPECT_NE(before, prefill) << c.what;
            EXPECT_NE(before, c.recorded) << c.what;
            EXPECT_EQ(after, before) << c.what;
        } else {
            EXPECT_EQ(before, prefill) << c.what;
            EXPECT_EQ(after, c.recorded) << c.what;
        }
        EXPECT_EQ(static_cast<uint8_t>(rec[2 * kBytes]), c.status) << c.what << ": status";
        EXPECT_EQ(LE(rec, 2 * kBytes + 1, 2), c.address) << c.what;
        EXPECT_EQ(LE(rec, 2 * kBytes + 3, 2), 0xFFFFu) << c.what << ": count after the terminal count";
        EXPECT_EQ(static_cast<uint8_t>(rec[2 * kBytes + 5]), 1) << c.what << ": interrupts";
    }
}

}  // namespace
