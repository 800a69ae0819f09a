// Capture files made with their hot keys from the frontend's keyboard: the WAV of what was heard
// and the standard MIDI file of what was sent; and that guest-chosen program names stay inside
// the capture folder.
#include <gtest/gtest.h>

#include <algorithm>

#include "dos/dos.h"
#include "machine/setup.h"
#include "sound/capture.h"
#include "sound_session.h"

using namespace soundtest;

namespace {

std::string CapturesConf(const std::string& work) {
    return "[karvel]\ncaptures=" + work + "/captures\n";
}

TEST(WaveCapture, RightAltF6TwiceRecordsWhatWasHeard) {
    const std::string work = Machine("wave_capture", {"snd_tone"}, "snd_tone 1193\n", "");
    WriteFile(work + "/GAME.CONF", CapturesConf(work) + ReadFile(work + "/GAME.CONF"));
    RunCore(work, work + "/GAME.CONF", 200,
            {"--set", "karvel_qel_pcspeaker=true", "--wav", work + "/all.wav", "--keys",
             "60:+ralt,61:f6,66:-ralt,120:+ralt,121:f6,126:-ralt"});
    const std::vector<std::string> files = FilesEndingIn(work + "/captures", ".wav");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], "snd_tone_000.wav");
    const std::string path = work + "/captures/" + files[0];

    std::string info;
    FILE* pipe = popen(("sox --i '" + path + "' 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buf[256];
    while (fgets(buf, sizeof buf, pipe)) info += buf;
    pclose(pipe);
    EXPECT_TRUE(Contains(info, "Channels       : 2")) << info;
    EXPECT_TRUE(Contains(info, "Sample Rate    : 44100")) << info;
    EXPECT_TRUE(Contains(info, "Precision      : 16-bit")) << info;

    const std::string data = ReadFile(path);
    ASSERT_GT(data.size(), 44u);
    const uint32_t bytes = static_cast<uint32_t>(data.size() - 44);
    const struct {
        size_t at;
        int size;
        uint32_t value;
    } fields[] = {{4, 4, bytes + 36}, {16, 4, 16}, {20, 2, 1}, {22, 2, 2}, {24, 4, 44100},
                  {28, 4, 44100 * 4}, {32, 2, 4}, {34, 2, 16}, {40, 4, bytes}};
    for (const auto& f : fields) EXPECT_EQ(LE(data, f.at, f.size), f.value) << "header offset " << f.at;
    EXPECT_EQ(data.substr(0, 4) + data.substr(8, 8) + data.substr(36, 4), "RIFFWAVEfmt data");

    // The capture is the stretch of what the frontend was handed between the presses.
    const Wav all = ReadWav(work + "/all.wav"), cap = ReadWav(path);
    const size_t frames = cap.left.size();
    EXPECT_NEAR(static_cast<double>(frames), 60 * 44100 / 70.087, 630.0) << "sixty frames";
    bool found = false;
    for (size_t at = 0; at + frames <= all.left.size() && !found; ++at)
        found = std::equal(cap.left.begin(), cap.left.end(), all.left.begin() + static_cast<long>(at)) &&
                std::equal(cap.right.begin(), cap.right.end(), all.right.begin() + static_cast<long>(at));
    EXPECT_TRUE(found);
    EXPECT_GT(*std::max_element(cap.left.begin(), cap.left.end()), 4000) << "the tone is in it";
}

// The standard MIDI file of the UART stream, read back: the header, the track length, the deltas
// in emulated milliseconds, the messages and the SysEx as sent, and the end of the track.
TEST(MidiCapture, RightCtrlF8RecordsTheStreamAsAStandardMidiFile) {
    const std::string work = Machine("midi_capture", {"mpu_uart"}, "mpu_uart\n");
    WriteFile(work + "/GAME.CONF", CapturesConf(work) + ReadFile(work + "/GAME.CONF"));
    RunCore(work, work + "/GAME.CONF", 200,
            {"--set", "karvel_qel_midi=true", "--keys", "10:+rctrl,11:f8,16:-rctrl,180:+rctrl,181:f8,186:-rctrl"});
    const std::vector<std::string> files = FilesEndingIn(work + "/captures", ".mid");
    ASSERT_EQ(files.size(), 1u);
    const std::string d = ReadFile(work + "/captures/" + files[0]);
    ASSERT_GE(d.size(), 22u);
    EXPECT_EQ(d.substr(0, 4), "MThd");
    const auto BE = [&d](size_t at, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(d[at + i]);
        return v;
    };
    EXPECT_EQ(BE(4, 4), 6u);
    EXPECT_EQ(BE(8, 2), 0u) << "format 0";
    EXPECT_EQ(BE(10, 2), 1u) << "one track";
    EXPECT_EQ(BE(12, 2), 500u) << "ticks per quarter note";
    EXPECT_EQ(d.substr(14, 4), "MTrk");
    EXPECT_EQ(BE(18, 4), d.size() - 22) << "track length";
    const std::string track = d.substr(22);
    const std::string want = std::string("\x00\x90\x3C\x64\x00\x90\x3E\x64", 8) +   // running status, both whole
                             std::string("\x81\x48\x90\x3C\x7F", 5) +              // 200 ms on; F8 not stored
                             std::string("\x81\x48\xF0\x0A\x41\x10\x16\x12\x40\x00\x7F\x00\x41\xF7", 14) +
                             std::string("\x00\xFF\x2F\x00", 4);                   // the data bytes dropped
    EXPECT_EQ(track, want);
}

TEST(MidiCapture, DisarmedBeforeAnyByteWritesNoFile) {
    const std::string work = Machine("midi_disarm", {"mpu_uart"}, "mpu_uart\n");
    WriteFile(work + "/GAME.CONF", CapturesConf(work) + ReadFile(work + "/GAME.CONF"));
    RunCore(work, work + "/GAME.CONF", 120,
            {"--set", "karvel_qel_midi=true", "--keys", "10:+rctrl,11:f8,16:-rctrl,20:+rctrl,21:f8,26:-rctrl"});
    EXPECT_TRUE(FilesEndingIn(work + "/captures", ".mid").empty());
}

// Whatever name a program gives itself in its memory block, the capture file is made inside the
// capture folder, named with letters, digits and "_" only.
TEST(CaptureNames, EveryProgramNameStaysInTheFolder) {
    std::string every;
    for (int c = 0x20; c < 0x7F; ++c) every += static_cast<char>(c);
    const struct {
        const char* name;
        std::string program;
        const char* file;  // empty: only checked to be inside
    } cases[] = {
        {"plain", "GAME", "game_000.wav"},
        {"parent", "../../ab", "______ab_000.wav"},
        {"drive and slashes", "C:\\X/Y", "c__x_y_000.wav"},
        {"every printable byte", every, ""},
    };
    for (const auto& c : cases) {
        const std::string work = FreshDir(std::string("capture_names"));
        const std::string dir = work + "/a/b/captures";
        std::system(("mkdir -p '" + dir + "'").c_str());
        Section_prop section("karvel");
        section.Add_path("captures", Property::Changeable::Always, dir.c_str());
        HARDWARE_Init(&section);
        RunningProgram = c.program;
        FILE* f = OpenCaptureFile("Wave Output", ".wav");
        ASSERT_NE(f, nullptr) << c.name;
        std::fclose(f);
        const std::vector<std::string> inside = FilesEndingIn(dir, ".wav");
        ASSERT_EQ(inside.size(), 1u) << c.name;
        if (*c.file) {
            EXPECT_EQ(inside[0], c.file) << c.name;
        }
        for (char ch : inside[0].substr(0, inside[0].size() - 4))
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_') << c.name;
        EXPECT_TRUE(FilesEndingIn(work, ".wav").empty() && FilesEndingIn(work + "/a", ".wav").empty()) << c.name;
        section.ExecuteDestroy(true);
    }
    RunningProgram = "KARVEL";
}

}  // namespace
