// CD images from CUE sheets: the track table the sheet gives, sector reads on every track kind,
// audio tracks decoded from WAV, FLAC, MP3 and Ogg files made with sox, flac, lame and oggenc at
// test time, and sheets and audio files that are damaged.
#include <cmath>
#include <random>

#include "drive_support.h"
#include "sound/mixer.h"
#include "support/mixer_pull.h"

using namespace drivetest;

namespace {

void WriteBytes(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
    fclose(f);
}

// Takes raw as 16-bit samples in the host's byte order, with the channels still interleaved. An
// odd last byte is dropped.
std::vector<int16_t> Samples(const std::string& raw) {
    std::vector<int16_t> s(raw.size() / 2);
    memcpy(s.data(), raw.data(), s.size() * 2);
    return s;
}

// The best normalised correlation of b against a over small shifts (lossy coders add delay).
double Correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int maxShift, int* bestShift) {
    // -1 is the lowest value a normalised correlation can have, so the first shift tried normally
    // replaces it. If either signal is silent the result is 0.
    double best = -1;
    for (int shift = -maxShift; shift <= maxShift; ++shift) {
        double ab = 0, aa = 0, bb = 0;
        // The first and last 4000 samples are left out, so the edges of the tone do not weigh in.
        // A step of 2 stays on the left channel, and a shift counts whole frames, hence 2 * shift
        // samples.
        for (size_t i = 4000; i + 4000 < a.size(); i += 2) {
            long j = static_cast<long>(i) + 2 * shift;
            // A pair that falls outside b is left out of all three sums, so the energies cover the
            // same overlap as the product.
            if (j < 0 || static_cast<size_t>(j) >= b.size()) continue;
            ab += static_cast<double>(a[i]) * b[j];
            aa += static_cast<double>(a[i]) * a[i];
            bb += static_cast<double>(b[j]) * b[j];
        }
        double c = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
        if (c > best) {
            best = c;
            if (bestShift) *bestShift = shift;
        }
    }
    return best;
}

// Everything a test makes lies in one scratch folder, dir: tones, encoded files and sheets. A
// sheet can therefore name its track files without a path.
class CdImage : public DriveTest {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        // The whole group is skipped if any one encoder is missing, even for tests that need no
        // audio.
        if (Shell("command -v sox && command -v flac && command -v lame && command -v oggenc") != 0)
            GTEST_SKIP() << "audio tools missing";
        dir = tmp.path();
    }

    // A 44100 Hz stereo tone of the given length, as a WAV and as raw samples.
    std::string MakeTone(const std::string& name, double seconds, int rate = 44100, int channels = 2) {
        std::string log;
        // These checks are EXPECT and not ASSERT because a fatal assertion cannot be used in a
        // function that returns a value. A failed command therefore shows first here and then
        // again in the caller.
        EXPECT_EQ(Shell("cd " + ShellWord(dir) + " && sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                            " -b 16 " + name + ".wav synth " + std::to_string(seconds) + " sine 440 sine 660 gain -3",
                        &log),
                  0)
            << log;
        // The raw file is converted from the finished WAV and not synthesised again, so both hold
        // the same samples and can be compared one for one.
        EXPECT_EQ(Shell("cd " + ShellWord(dir) + " && sox " + name + ".wav -t raw " + name + ".raw", &log), 0) << log;
        return ReadHost(dir + "/" + name + ".raw");
    }

    // Writing a sheet under a name already used replaces it, which the loops rely on when they
    // load many variants in turn.
    std::string Sheet(const std::string& name, const std::string& text) {
        std::string path = dir + "/" + name;
        WriteBytes(path, text);
        return path;
    }

    TempDir tmp;
    std::string dir;
};

TEST_F(CdImage, SingleFileSheetTrackTable) {
    // 45000 data sectors and then audio bytes, all in one BIN file: the layout of the classic
    // mixed-mode disc, given by INDEX, PREGAP and INDEX 00 lines.
    std::string bin = std::string(45000u * 2352, '\0') + std::string(2352 * 10 + 100, '\x11');
    // Every 997th sector carries a mark in byte 16, the first one after the 12 sync and 4 header
    // bytes of a raw MODE1 sector. Sector 997 is marked 997 & 0x7F, or 101.
    for (uint32_t s = 0; s < 45000; s += 997) bin[s * 2352 + 16] = static_cast<char>(s & 0x7F);
    WriteBytes(dir + "/mixed.bin", bin);
    struct Case {
        const char* name;
        const char* sheet;
        // PREGAP adds silence that is not in the file: 00:02:00 moves the start on the disc by 150
        // sectors to 45150, while the file offset stays the same.
        int track2Start;
        // INDEX 00 marks a pause that is in the file, so it cuts track 1 short without moving
        // track 2: 09:58:00 is sector 44850.
        int track1Length;
    } cases[] = {
        {"plain", "FILE mixed.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 10:00:00\n",
         45000, 45000},
        {"pregap", "FILE \"mixed.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nPREGAP 00:02:00\nINDEX 01 10:00:00\n",
         45150, 45000},
        {"index 00", "file mixed.bin binary\r\ntrack 01 mode1/2352\r\nindex 01 00:00:00\r\ntrack 02 audio\r\nindex 00 09:58:00\r\nindex 01 10:00:00\r\n",
         45000, 44850},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDROM_Interface_Image image(0);
        ASSERT_TRUE(image.LoadCueSheet(Sheet("mixed.cue", c.sheet).c_str()));
        const auto& t = image.Tracks();
        // The table has one entry more than the sheet has tracks, because the lead-out closes it.
        ASSERT_EQ(t.size(), 3u);
        EXPECT_EQ(t[0].start, 0);
        EXPECT_EQ(t[0].length, c.track1Length);
        EXPECT_EQ(t[1].start, c.track2Start);
        EXPECT_EQ(t[1].fileOffset, 45000LL * 2352);
        EXPECT_EQ(t[1].attribute, 0);
        EXPECT_EQ(t[2].start, c.track2Start + 11) << "lead-out after the audio's sectors, rounded up";
        uint8_t sector[2352];
        ASSERT_TRUE(image.ReadSector(sector, false, 997));
        EXPECT_EQ(sector[0], 997 & 0x7F) << "cooked read skips the raw header";
        // The sector number is a place on the disc, so with a PREGAP the read must take the gap
        // off again to reach the first audio byte in the file.
        ASSERT_TRUE(image.ReadSector(sector, true, static_cast<uint32_t>(c.track2Start)));
        EXPECT_EQ(sector[0], 0x11);
        EXPECT_TRUE(image.HasDataTrack());
    }
}

TEST_F(CdImage, BadSheetsFailToLoad) {
    std::string bin = std::string(2352 * 20, '\0');
    WriteBytes(dir + "/d.bin", bin);
    // Each sheet breaks one rule: a file that is missing, an unknown keyword, an unknown sector
    // size, numbering that does not start at 1 or that skips a track, indexes that run backwards,
    // and times that are malformed, far too large or negative. The backward indexes all lie inside
    // the 20 sectors of the file, so running past its end cannot be the reason for the failure.
    const char* sheets[] = {
        "FILE missing.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n",
        "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nWHATEVER 1\n",
        "FILE d.bin BINARY\nTRACK 01 MODE1/9999\nINDEX 01 00:00:00\n",
        "FILE d.bin BINARY\nTRACK 02 MODE1/2352\nINDEX 01 00:00:00\n",
        "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 03 AUDIO\nINDEX 01 00:00:10\n",
        "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:10\nTRACK 02 AUDIO\nINDEX 01 00:00:05\n",
        "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:00:12\nINDEX 01 00:00:10\n",
        "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 0:0\n",
        "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nPREGAP 99999999:00:00\nINDEX 01 00:00:00\n",
        "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nPREGAP 9999:00:00\nINDEX 01 00:00:10\nTRACK 03 AUDIO\nPREGAP 9999:00:00\nINDEX 01 00:00:15\n",
        "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 -1:00:00\n",
    };
    for (const char* text : sheets) {
        SCOPED_TRACE(text);
        CDROM_Interface_Image image(0);
        EXPECT_FALSE(image.LoadCueSheet(Sheet("bad.cue", text).c_str()));
        // SetDevice gets the file Sheet wrote a line above, so both ways of opening an image have
        // to refuse it.
        EXPECT_FALSE(image.SetDevice((dir + "/bad.cue").c_str(), 0));
    }
    // A line over 511 characters, and one of exactly 511.
    std::string longRem = "REM " + std::string(507, 'x');
    ASSERT_EQ(longRem.size(), 511u);
    CDROM_Interface_Image ok(0);
    EXPECT_TRUE(ok.LoadCueSheet(Sheet("l.cue", longRem + "\nFILE d.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n").c_str()));
    CDROM_Interface_Image tooLong(0);
    EXPECT_FALSE(tooLong.LoadCueSheet(Sheet("l.cue", longRem + "x\nFILE d.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n").c_str()));

    // An INDEX beyond the end of its file leaves the last track no bytes: the sheet fails.
    CDROM_Interface_Image beyond(0);
    // 10:00:00 is sector 45000, far beyond the 20 in the file.
    EXPECT_FALSE(beyond.LoadCueSheet(
        Sheet("b.cue", "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 10:00:00\n").c_str()));
    // Sectors past a file's end, in a track that begins inside it, read as failures.
    CDROM_Interface_Image inside(0);
    ASSERT_TRUE(inside.LoadCueSheet(
        Sheet("i.cue", "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n").c_str()));
    uint8_t sector[2352];
    // Sector 19 is the last of the 20, and 20 is already the lead-out.
    EXPECT_TRUE(inside.ReadSector(sector, true, 19));
    EXPECT_FALSE(inside.ReadSector(sector, true, 20));
}

// One way to store the test tone. The command has {i} and {o} where the input and output paths go,
// and ext names the file it makes.
struct Format {
    const char* name;
    const char* command;  // makes NAME.<ext> from NAME.wav
    const char* ext;
    // True for lossless formats, whose length and samples must match the source one for one. The
    // others are held to a rough length and a correlation.
    bool exact;
};

// For WAV the input and the output are the same file, tone.wav, so its command does nothing but
// succeed.
const Format kFormats[] = {
    {"WAV", "true", "wav", true},
    {"FLAC", "flac -s -f -o {o} {i}", "flac", true},
    {"MP3", "lame --quiet -b 192 {i} {o}", "mp3", false},
    {"Ogg", "oggenc -Q -q 6 -o {o} {i}", "ogg", false},
};

// Each loop runs until no mark is left, so a path put in must not contain the mark it replaces.
// The paths are expected to be quoted for the shell already.
std::string Expand(std::string cmd, const std::string& in, const std::string& out) {
    size_t p;
    while ((p = cmd.find("{i}")) != std::string::npos) cmd.replace(p, 3, in);
    while ((p = cmd.find("{o}")) != std::string::npos) cmd.replace(p, 3, out);
    return cmd;
}

TEST_F(CdImage, AudioTracksDecodeInEveryFormat) {
    const std::string raw = MakeTone("tone", 1.5);
    const std::vector<int16_t> source = Samples(raw);
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        const std::string in = dir + "/tone.wav";
        const std::string out = dir + "/tone." + f.ext;
        std::string log;
        ASSERT_EQ(Shell(Expand(f.command, ShellWord(in), ShellWord(out)), &log), 0) << log;
        CDAudioStream* s = CDAudio_Open(out.c_str());
        ASSERT_TRUE(s);
        const uint64_t frames = CDAudio_Frames(s);
        // The source is stereo, so it has half as many frames as samples. Lossy coders pad the
        // ends, and 3000 frames, about 68 ms, are allowed for that.
        if (f.exact) EXPECT_EQ(frames, source.size() / 2);
        else EXPECT_NEAR(static_cast<double>(frames), source.size() / 2.0, 3000.0);
        // Read the way the CD player does, one sector of 588 frames at a time.
        std::vector<int16_t> got;
        std::vector<uint8_t> sector(2352);
        for (uint64_t at = 0; at < frames; at += 588) {
            unsigned long n = CDAudio_Read(s, at, sector.data(), 588);
            // Reading nothing before the announced end would mean that the frame count promises
            // more than the decoder gives.
            ASSERT_GT(n, 0u);
            size_t old = got.size();
            // The last read may be short. The 66150 frames of the exact formats are 112 sectors
            // and 294 frames, so got grows by the n frames returned and not by 588.
            got.resize(old + n * 2);
            memcpy(got.data() + old, sector.data(), n * 4);
        }
        EXPECT_EQ(CDAudio_Read(s, frames, sector.data(), 588), 0u) << "nothing past the end";
        if (f.exact) {
            EXPECT_TRUE(got == source) << "sample-exact";
        } else {
            int shift = 0;
            // Shifts of up to 2000 frames either way, about 45 ms, absorb the delay the coder
            // adds.
            double c = Correlation(source, got, 2000, &shift);
            EXPECT_GT(c, 0.99) << "shift " << shift;
        }
        // A read that goes back seeks the decoder.
        std::vector<int16_t> again(200);
        // Frame 1000 lies well before the point the loop reached, and its samples start at index
        // 2000 of got, two for each frame.
        ASSERT_EQ(CDAudio_Read(s, 1000, reinterpret_cast<uint8_t*>(again.data()), 100), 100u);
        if (f.exact) {
            EXPECT_TRUE(std::equal(again.begin(), again.end(), got.begin() + 2000));
        } else {
            // A lossy decoder may restart a frame differently after a seek (it does on ARM):
            // the samples must still be the same stretch of the track.
            double ab = 0, aa = 0, bb = 0;
            // The comparison is with the first pass over the same file and not with the source, so
            // the coder's delay plays no part and no shift has to be searched.
            for (size_t i = 0; i < again.size(); i++) {
                ab += static_cast<double>(again[i]) * got[2000 + i];
                aa += static_cast<double>(again[i]) * again[i];
                bb += static_cast<double>(got[2000 + i]) * got[2000 + i];
            }
            EXPECT_GT(aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0, 0.95) << "after a seek back";
        }
        CDAudio_Close(s);
    }
}

TEST_F(CdImage, HalfRateMonoIsInterpolated) {
    const std::vector<int16_t> source = Samples(MakeTone("mono", 0.2, 22050, 1));
    CDAudioStream* s = CDAudio_Open((dir + "/mono.wav").c_str());
    ASSERT_TRUE(s);
    // One mono sample at 22050 Hz becomes two stereo frames at 44100 Hz: the 4410 samples of 0.2
    // seconds give 8820 frames.
    ASSERT_EQ(CDAudio_Frames(s), source.size() * 2);
    std::vector<int16_t> out(2000);
    ASSERT_EQ(CDAudio_Read(s, 0, reinterpret_cast<uint8_t*>(out.data()), 1000), 1000u);
    for (size_t j = 0; j < 999; ++j) {
        const size_t i = j / 2;
        // Even frames repeat a source sample and odd ones lie halfway to the next. The halved
        // difference is cut toward zero, so the direction matters: 10 followed by 13 gives 11, but
        // 13 followed by 10 gives 12. Both channels carry the same value.
        const int expect = (j % 2) ? source[i] + (source[i + 1] - source[i]) / 2 : source[i];
        ASSERT_EQ(out[2 * j], expect) << j;
        ASSERT_EQ(out[2 * j + 1], expect) << j;
    }
    CDAudio_Close(s);
}

TEST_F(CdImage, DamagedAudioFilesFailOrReadShort) {
    MakeTone("t", 1.0);
    std::string log;
    ASSERT_EQ(Shell("cd " + ShellWord(dir) + " && flac -s -f -o t.flac t.wav && lame --quiet t.wav t.mp3",
                    &log),
              0)
        << log;
    // Ogg streams of fixed serial numbers (the same damage on every run), several of them: each
    // puts the damage in other places of its headers.
    std::vector<std::pair<std::string, std::string>> sources = {{"wav", "t.wav"}, {"flac", "t.flac"}, {"mp3", "t.mp3"}};
    for (int serial = 1; serial <= 12; ++serial) {
        const std::string name = "t" + std::to_string(serial) + ".ogg";
        ASSERT_EQ(Shell("cd " + ShellWord(dir) + " && oggenc -Q -s " + std::to_string(serial) + " -o " + name + " t.wav", &log), 0)
            << log;
        sources.emplace_back("ogg", name);
    }
    // A fixed seed puts the damage in the same places on every run, so a failure can be repeated.
    std::mt19937 rng(5);
    for (const auto& [ext, source] : sources) {
        const std::string whole = ReadHost(dir + "/" + source);
        // Variants 0 to 2 cut the file to 3 bytes, to a third and to 60 bytes; 3 to 7 keep its
        // length and overwrite up to 40 bytes. Nothing is asserted about the audio: refusing the
        // file and reading it short are both fine, as long as the calls return.
        for (int variant = 0; variant < 8; ++variant) {
            SCOPED_TRACE(source + " variant " + std::to_string(variant));
            std::string damaged = whole;
            if (variant == 0) damaged.resize(3);
            else if (variant == 1) damaged.resize(damaged.size() / 3);
            else if (variant == 2) damaged.resize(60);
            else
                for (int i = 0; i < 40; ++i) damaged[rng() % damaged.size()] = static_cast<char>(rng());
            const std::string path = dir + "/bad." + ext;
            WriteBytes(path, damaged);
            CDAudioStream* s = CDAudio_Open(path.c_str());
            if (!s) continue;
            const uint64_t frames = CDAudio_Frames(s);
            std::vector<uint8_t> sector(2352);
            // A damaged header may announce an enormous length, so the loop ends after four
            // seconds, or 300 sectors, whatever the frame count says.
            for (uint64_t at = 0; at < frames && at < 44100 * 4; at += 588) {
                if (!CDAudio_Read(s, at, sector.data(), 588)) break;
            }
            // A jump to the middle also takes the decoder's seek path through the damaged data;
            // its result does not matter.
            CDAudio_Read(s, frames / 2, sector.data(), 588);
            CDAudio_Close(s);
        }
    }
    // An Ogg file cut short keeps the audio of its whole pages; one damaged in its first page is refused.
    MakeTone("long", 8.0);
    ASSERT_EQ(Shell("cd " + ShellWord(dir) + " && oggenc -Q -s 1 -o long.ogg long.wav", &log), 0) << log;
    const std::string ogg = ReadHost(dir + "/long.ogg");
    WriteBytes(dir + "/cut.ogg", ogg.substr(0, ogg.size() / 2));
    CDAudioStream* cut = CDAudio_Open((dir + "/cut.ogg").c_str());
    ASSERT_NE(cut, nullptr);
    // Half of the file should give roughly half of the eight seconds. The bounds are wide because
    // the cut falls at a byte count, not at a time.
    EXPECT_GT(CDAudio_Frames(cut), 44100u);
    EXPECT_LT(CDAudio_Frames(cut), 8 * 44100u);
    CDAudio_Close(cut);
    std::string flipped = ogg;
    // An Ogg page carries a checksum over its contents, so a single changed bit is enough to spoil
    // the page.
    flipped[40] = static_cast<char>(flipped[40] ^ 1);
    WriteBytes(dir + "/flipped.ogg", flipped);
    EXPECT_EQ(CDAudio_Open((dir + "/flipped.ogg").c_str()), nullptr);

    EXPECT_EQ(CDAudio_Open((dir + "/none.wav").c_str()), nullptr);
    WriteBytes(dir + "/junk.bin", std::string(5000, 'j'));
    EXPECT_EQ(CDAudio_Open((dir + "/junk.bin").c_str()), nullptr) << "no magic and no MP3 frames";
}

TEST_F(CdImage, SheetWithDataAndAudioTracksInEveryFormat) {
    MakeTone("a", 1.0);
    std::string log;
    ASSERT_EQ(Shell("cd " + ShellWord(dir) + " && flac -s -f -o a.flac a.wav && oggenc -Q -o a.ogg a.wav && lame --quiet a.wav a.mp3",
                    &log),
              0)
        << log;
    std::string data(2048 * 40, '\0');
    // Sector 16 gets the first seven bytes of an ISO 9660 primary volume descriptor: type 1, the
    // identifier CD001 and version 1. The rest of the image stays zero.
    data[16 * 2048] = 1;
    memcpy(&data[16 * 2048 + 1], "CD001", 5);
    data[16 * 2048 + 6] = 1;
    WriteBytes(dir + "/data.iso", data);
    const std::string sheet =
        "CATALOG 1234567890123\n"
        "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
        "FILE \"a.wav\" WAVE\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n"
        "FILE \"a.flac\" WAVE\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n"
        "FILE \"a.mp3\" MP3\n  TRACK 04 AUDIO\n    INDEX 01 00:00:00\n"
        "FILE \"a.ogg\" WAVE\n  TRACK 05 AUDIO\n    TITLE \"x\"\n    INDEX 01 00:00:00\n";
    CDROM_Interface_Image image(0);
    ASSERT_TRUE(image.SetDevice(Sheet("disc.cue", sheet).c_str(), 0));
    const auto& t = image.Tracks();
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[0].length, 40);
    // Track 2 starts at 190: 40 data sectors and two seconds of pregap. Its one second of audio is
    // 75 sectors, which puts track 3 at 265.
    EXPECT_EQ(t[1].start, 40 + 150) << "pregap before track 2";
    EXPECT_EQ(t[1].length, 75);
    EXPECT_EQ(t[2].start, t[1].start + 75);
    int first = 0, last = 0;
    SMSF leadOut{};
    ASSERT_TRUE(image.GetAudioTracks(first, last, leadOut));
    // The last track is number 5; the sixth table entry, the lead-out, is not counted as a track.
    EXPECT_EQ(last, 5);
    unsigned char attr = 0;
    // Eight bytes hold seven digits and the terminator, so only the start of the 13-digit catalog
    // number comes back.
    char upc[8];
    image.GetUPC(attr, upc);
    EXPECT_STREQ(upc, "1234567");
    uint8_t sector[2352];
    const std::vector<int16_t> source = Samples(ReadHost(dir + "/a.raw"));
    // Track 3 is the FLAC file. Its second sector starts 588 frames into the tone, which is 588 *
    // 2 samples into the source.
    ASSERT_TRUE(image.ReadSector(sector, true, static_cast<uint32_t>(t[2].start + 1)));
    EXPECT_EQ(memcmp(sector, source.data() + 588 * 2, 2352), 0) << "FLAC sector exact";
}

TEST_F(CdImage, FuzzedSheetsNeverCrash) {
    WriteBytes(dir + "/d.bin", std::string(2352 * 50, '\x22'));
    MakeTone("f", 0.3);
    const std::string base =
        "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:00:20\n"
        "INDEX 01 00:00:25\nFILE f.wav WAVE\nTRACK 03 AUDIO\nPREGAP 00:01:00\nINDEX 01 00:00:00\n";
    std::mt19937 rng(77);
    // The characters are those that sheets are made of, so an edit often leaves text that still
    // gets past the first checks of the parser. The draws use sizeof - 1 to leave out the
    // terminator.
    const char alphabet[] = "0123456789:\" \n\r\tABFILETRACKINDEXPREGAPMODE/";
    for (int round = 0; round < 300; ++round) {
        std::string text = base;
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            // The text cannot run empty, which would make this a division by zero: six edits take
            // away at most 30 characters of a much longer base. An erase that reaches past the end
            // is clipped by the string.
            const size_t at = rng() % text.size();
            switch (rng() % 3) {
                case 0: text[at] = alphabet[rng() % (sizeof(alphabet) - 1)]; break;
                case 1: text.insert(at, 1, alphabet[rng() % (sizeof(alphabet) - 1)]); break;
                default: text.erase(at, 1 + rng() % 5); break;
            }
        }
        CDROM_Interface_Image image(0);
        if (!image.LoadCueSheet(Sheet("fuzz.cue", text).c_str())) continue;
        uint8_t sector[2352];
        // The table includes the lead-out, so these reads also go past the end of the disc. Their
        // results are ignored, and the rounds alternate between cooked and raw reads.
        for (const auto& tr : image.Tracks())
            for (int s = tr.start; s < tr.start + 3; ++s) image.ReadSector(sector, (round & 1) != 0, static_cast<uint32_t>(s));
    }
}

}  // namespace

namespace {

using mixertest::FindFrames;
using mixertest::Pull;

TEST_F(CdImage, AudioPlaysThroughTheMixerChannel) {
    const std::vector<int16_t> source = Samples(MakeTone("p", 2.0));
    std::string data(2048 * 40, '\0');
    WriteBytes(dir + "/d.iso", data);
    CDROM_Interface_Image image(0);
    ASSERT_TRUE(image.LoadCueSheet(Sheet("p.cue",
                                         "FILE d.iso BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"
                                         "FILE p.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n")
                                       .c_str()));
    // The data track is 40 sectors long and there is no pregap, so the audio starts at sector 40.
    const int start = image.Tracks()[1].start;
    mixertest::SetUpMixer();
    Pull(735);  // whatever was pending before
    // Play 10 sectors from sector 5 of the track: the channel delivers exactly those samples,
    // within the millisecond the play began in, silence before and after.
    ASSERT_TRUE(image.PlayAudioSector(static_cast<unsigned long>(start + 5), 10));
    std::vector<int16_t> got;
    // Twelve pulls of 735 frames make 8820, which holds the 5880 frames played and leaves room for
    // the silence on both sides.
    for (int i = 0; i < 12; ++i) {
        std::vector<int16_t> f = Pull(735);
        got.insert(got.end(), f.begin(), f.end());
    }
    // n counts samples, two for each frame, while FindFrames takes and returns frames; hence n / 2
    // below and at * 2 in the ranges.
    const size_t n = 10 * 588 * 2;
    const long at = FindFrames(got, source.data() + 5 * 588 * 2, n / 2);
    ASSERT_GE(at, 0) << "sample-exact";
    EXPECT_LE(at, 46);
    EXPECT_TRUE(std::all_of(got.begin(), got.begin() + at * 2, [](int16_t s) { return s == 0; })) << "silence before";
    // The first 20 samples after the range, ten frames, are not checked, because the channel fades
    // to zero instead of stopping dead.
    EXPECT_TRUE(std::all_of(got.begin() + at * 2 + static_cast<long>(n) + 20, got.end(), [](int16_t s) { return s == 0; }))
        << "silence after the range";
    bool playing = true, paused = true;
    image.GetAudioStatus(playing, paused);
    EXPECT_FALSE(playing) << "stopped at the end of the range";

    // Pause keeps the position, resume goes on from it; the Q channel follows the sectors.
    ASSERT_TRUE(image.PlayAudioSector(static_cast<unsigned long>(start), 100));
    Pull(588 * 3);
    unsigned char attr, track, index;
    SMSF rel{}, abs{};
    ASSERT_TRUE(image.GetAudioSub(attr, track, index, rel, abs));
    EXPECT_EQ(track, 2);
    const int relFrames = rel.min * 4500 + rel.sec * 75 + rel.fr;
    // Three sectors have been pulled, and the position may already be in the fourth when the mixer
    // has worked ahead.
    EXPECT_GE(relFrames, 3);
    EXPECT_LE(relFrames, 4);
    // The absolute time counts from 150 frames before sector 0, the relative one from the start of
    // the track. With start at 40 and 3 frames played it is 193, or 00:02:43.
    EXPECT_EQ(abs.min * 4500 + abs.sec * 75 + abs.fr, start + relFrames + 150);
    // The argument means resume: false pauses the play and true lets it go on.
    image.PauseAudio(false);
    std::vector<int16_t> quiet = Pull(735);
    // Paused, the channel fades from its last values toward zero, 4 a frame: no tone.
    // (The first millisecond's frames were made before the pause.)
    for (size_t i = 2 * 46; i < quiet.size(); ++i) ASSERT_LE(std::abs(quiet[i]), std::abs(quiet[i - 2])) << "paused: a fade at " << i;
    SMSF rel2{};
    ASSERT_TRUE(image.GetAudioSub(attr, track, index, rel2, abs));
    EXPECT_EQ(rel2.fr, rel.fr) << "paused: the position stays";
    image.PauseAudio(true);
    std::vector<int16_t> more = Pull(735);
    EXPECT_FALSE(std::all_of(more.begin(), more.end(), [](int16_t s) { return s == 0; })) << "resumed";
    image.StopAudio();
    image.GetAudioStatus(playing, paused);
    EXPECT_FALSE(playing);

    // Channel control: left only, at half volume.
    ASSERT_TRUE(image.PlayAudioSector(static_cast<unsigned long>(start), 2));
    // The first list names the input that feeds each output, the second its volume. Both outputs
    // take the left input here, but the right one has volume 0. The call comes before anything is
    // pulled, so the first sector already plays this way.
    image.ChannelControl(SCtrl{{0, 0, 2, 3}, {0x80, 0x00, 0xFF, 0xFF}});
    std::vector<int16_t> ctl = Pull(588 + 100);
    std::vector<int16_t> want(588 * 2, 0);
    // The volume is a fraction of 255 and the product is cut toward zero, so a sample of 1000
    // becomes 501. The right samples stay at the 0 they were created with.
    for (size_t i = 0; i < 588; ++i) want[i * 2] = static_cast<int16_t>(source[i * 2] * (128 / 255.0));
    EXPECT_GE(FindFrames(ctl, want.data(), 588), 0) << "left at half volume, right silent";
    image.ChannelControl(SCtrl{{0, 1, 2, 3}, {0xFF, 0xFF, 0xFF, 0xFF}});
    image.StopAudio();
    Pull(735);
}

}  // namespace

// A sheet naming a FIFO (or being one) fails to load at once instead of waiting for a writer.
TEST_F(CdImage, SheetsNamingNonRegularFilesFailWithoutBlocking) {
    const std::string fifo = dir + "/pipe.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string sheets[] = {
        "FILE \"pipe.bin\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n",
        "FILE \"pipe.bin\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
    };
    for (const std::string& text : sheets) {
        CDROM_Interface_Image image(0);
        EXPECT_FALSE(image.LoadCueSheet(Sheet("fifo.cue", text).c_str())) << text;
        // Both sheets must give the same message, so the file's type is checked for audio tracks
        // as well as for BINARY ones.
        EXPECT_EQ(image.LoadFailure(), "line 1 of the CUE sheet: the track file \"pipe.bin\" it names is not a regular file");
    }
    CDROM_Interface_Image image(0);
    EXPECT_FALSE(image.SetDevice(fifo.c_str(), 0)) << "the image itself a FIFO";
}

// Sheets made on DOS or Windows name their files in any case: a name missing as written takes the
// one file of its folder that matches it ignoring case, and two such files refuse the sheet.
TEST_F(DriveTest, SheetNamesMatchTheirFilesIgnoringCase) {
    // This test builds on DriveTest and makes its own folder, so it also runs where the audio
    // tools are missing.
    TempDir tmp;
    const std::string dir = tmp.path();
    const std::string sectors(2048u * 20, '\x22');
    ASSERT_EQ(Shell("mkdir -p " + ShellWord(dir + "/Data") + " " + ShellWord(dir + "/Folder.bin")), 0);
    // Twin.bin and TWIN.BIN can only exist side by side on a host file system that tells case
    // apart.
    for (const char* name : {"MYGAME.ISO", "Data/Track01.BIN", "Twin.bin", "TWIN.BIN"}) WriteBytes(dir + "/" + name, sectors);
    // The DOS path case needs the backslash taken as a folder separator and the case ignored in
    // both parts, so that DATA\track01.bin finds Data/Track01.BIN.
    struct Case {
        const char* name;
        const char* file;
        const char* failure;  // null: the sheet loads with the 20 sectors
    } cases[] = {
        {"exact", "MYGAME.ISO", nullptr},
        {"lower case", "mygame.iso", nullptr},
        {"mixed case", "MyGame.Iso", nullptr},
        {"DOS path, folder and file in other case", "DATA\\track01.bin", nullptr},
        {"two files match", "twin.BIN",
         "line 1 of the CUE sheet: the track file \"twin.BIN\" it names is not there, and \"TWIN.BIN\" and "
         "\"Twin.bin\" match it when case is ignored: rename all but one"},
        {"a folder is no track file", "FOLDER.BIN", "line 1 of the CUE sheet: the track file \"FOLDER.BIN\" it names"},
        {"no such file", "other.iso", "line 1 of the CUE sheet: the track file \"other.iso\" it names is not there"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sheet = dir + "/disc.cue";
        WriteBytes(sheet, std::string("FILE \"") + c.file + "\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n");
        CDROM_Interface_Image image(0);
        const bool loaded = image.LoadCueSheet(sheet.c_str());
        if (!c.failure) {
            ASSERT_TRUE(loaded) << image.LoadFailure();
            ASSERT_EQ(image.Tracks().size(), 2u);
            EXPECT_EQ(image.Tracks()[0].length, 20);
            uint8_t sector[2048];
            // Sector 19 is the last of the 20, so the matched file must be readable to its end.
            ASSERT_TRUE(image.ReadSector(sector, false, 19));
            EXPECT_EQ(sector[0], 0x22);
        } else {
            EXPECT_FALSE(loaded);
            // Only the beginning of the message is compared: rfind with position 0 can match
            // nowhere else. The folder case uses this and gives just the part that names the file.
            EXPECT_EQ(image.LoadFailure().rfind(c.failure, 0), 0u) << image.LoadFailure();
        }
    }
}
