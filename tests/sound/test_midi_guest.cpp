// MIDI through the MPU-401 from guest programs, as the frontend's MIDI interface receives it.
#include <gtest/gtest.h>

#include <cmath>

#include "sound_session.h"

using namespace soundtest;

namespace {

std::vector<uint8_t> Bytes(const std::vector<MidiByte>& got) {
    std::vector<uint8_t> b;
    for (const MidiByte& m : got) b.push_back(m.byte);
    return b;
}

// UART mode: every byte of every line reaches the frontend unchanged and in order.
TEST(MidiGuest, UartModePassesEveryByte) {
    const std::string work = Machine("midi_uart", {"mpu_uart"}, "mpu_uart\n");
    const std::vector<uint8_t> got = Bytes(MidiBytes(RunCoreLog(work, work + "/GAME.CONF", 150, {"--set", "karvel_qel_midi=true"})));
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } lines[] = {
        {"running status", {0x90, 0x3C, 0x64, 0x3E, 0x64}},
        {"real-time byte inside a message", {0x90, 0xF8, 0x3C, 0x7F}},
        {"SysEx", {0xF0, 0x41, 0x10, 0x16, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}},
        {"data bytes without status", {0x3C, 0x40}},
    };
    std::vector<uint8_t> all;
    for (const auto& l : lines) {
        EXPECT_NE(std::search(got.begin(), got.end(), l.bytes.begin(), l.bytes.end()), got.end()) << l.name;
        all.insert(all.end(), l.bytes.begin(), l.bytes.end());
    }
    EXPECT_EQ(got, all) << "nothing else, in order";
}

// Intelligent mode: the guest answers the card's track requests; each note comes out in the frame
// of its emulated time, counted from the direct message that marks the start of play.
TEST(MidiGuest, IntelligentModePlaysTheTrackOnTime) {
    const std::string work = Machine("midi_host", {"mpu_host"}, "mpu_host\n");
    const std::vector<MidiByte> got = MidiBytes(RunCoreLog(work, work + "/GAME.CONF", 200, {"--set", "karvel_qel_midi=true"}));
    long start = -1;
    std::vector<std::pair<long, uint8_t>> notes;  // frame, note
    for (size_t i = 0; i + 2 < got.size(); ++i) {
        if (got[i].byte == 0xB0 && got[i + 1].byte == 0x07 && start < 0) start = got[i].frame;
        if ((got[i].byte & 0xF0) == 0x90 || (got[i].byte & 0xF0) == 0x80) notes.push_back({got[i].frame, got[i + 1].byte});
    }
    ASSERT_GE(start, 0) << "the starting mark";
    ASSERT_EQ(notes.size(), 4u);
    const struct {
        uint8_t note;
        int ticks;  // the sum of the timing bytes up to this note
    } want[] = {{0x3C, 20}, {0x3E, 30}, {0x40, 60}, {0x40, 100}};
    const double frame_ms = 1000.0 / 70.087;
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(notes[i].second, want[i].note) << "in order";
        const double expected = start + want[i].ticks * 5.0 / frame_ms;
        EXPECT_LE(std::fabs(notes[i].first - expected), 1.0 + 1e-9) << "note " << i << " in frame " << notes[i].first;
    }
}

}  // namespace
