// The Sound Blaster from guest programs: detection and identification per card type, DMA and
// direct sound measured in the WAV the frontend was handed, and the block-end interrupts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "sound_session.h"

using namespace soundtest;

namespace {

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
        s += ' ';
    }
    return s;
}

// What sbdetect writes: the BLASTER value, then fixed-size answers.
struct Detection {
    std::string blaster;
    std::string bytes;  // the answers after the value's zero byte
};

Detection Detect(const std::string& name, const std::vector<std::string>& options, const std::string& conf = "") {
    const std::string work = Machine(name, {"sbdetect"}, "sbdetect\n", conf);
    std::vector<std::string> all = options;
    RunCore(work, work + "/GAME.CONF", 60, all);
    const std::string out = ReadFile(work + "/c/SB.OUT");
    Detection d;
    const size_t zero = out.find('\0');
    if (zero == std::string::npos) return d;
    d.blaster = out.substr(0, zero);
    d.bytes = out.substr(zero + 1);
    return d;
}

const std::string kNotice = std::string("COPYRIGHT (C) CREATIVE TECHNOLOGY LTD, 1992.") + '\0';

// The answers in the program's order: reset (E before and after 0.02 ms, then A), E1h, the
// E3h notice and the status after it, E0h 55h, E8h after E4h 5Ah, 04h, the E2h byte, mixer 22h
// after 00h and FFh, 0Eh after 22h, then 80h, 81h and 82h.
// Then E2h three more times (the accumulator moves by 165, -151 and 90), 20h and F8h, and on an
// SB16 08h 03h, 0Fh of registers 9 and 5, 0Fh after 0Eh, F9h 0Eh and 37h, and 0Fh 83h twice after
// the 04h F1h that starts the inverting of register 83h.
std::string Answers(const std::string& version, uint8_t answer04, const std::string& mixer) {
    std::string a = std::string("\x7F\xFF\xAA", 3) + version + kNotice + "\x7F" + "\xAA\x5A" +
                    static_cast<char>(answer04) + "\x40" + mixer + "\xE5\x4E\xA8\x7F" + '\0';
    if (version[0] == 4) a += std::string("\x18\xF8\x01\x5A\xFF\x38\xFF\x00", 8);
    return a;
}

TEST(SoundBlaster, DetectionAndIdentificationPerCardType) {
    const std::string no_mixer(6, '\xFF');
    const struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* conf;
        const char* blaster;
        std::string answers;
    } cases[] = {
        {"sb1", {}, "", "A220 I7 D1 T1", Answers("\x01\x05", 0xFF, no_mixer)},
        {"sb2", {}, "", "A220 I7 D1 T3", Answers("\x02\x01", 0x88, no_mixer)},
        {"sbpro1", {}, "", "A220 I7 D1 T2", Answers(std::string("\x03\x00", 2), 0x7B, std::string("\x11\xFF\x33\x04\x22\x00", 6))},
        {"sbpro2", {}, "", "A220 I7 D1 T4", Answers("\x03\x02", 0x7B, std::string("\x11\xFF\x33\x04\x22\x00", 6))},
        {"sb16", {}, "", "A220 I7 D1 H5 T6", Answers("\x04\x05", 0x7F, std::string("\x00\xFF\x33\x04\x22\x20", 6))},
        // No second DMA controller on a CGA machine: an SB Pro 2.
        {"sb16", {"--set", "karvel_qel_machine_type=cga"}, "", "A220 I7 D1 T4",
         Answers("\x03\x02", 0x7B, std::string("\x11\xFF\x33\x04\x22\x00", 6))},
        // With IRQ 11 register 80h reads as 81h does.
        {"sb16", {"--set", "karvel_qel_sblaster_irq=11"}, "", "A220 I11 D1 H5 T6",
         Answers("\x04\x05", 0x7F, std::string("\x00\xFF\x33\x22\x22\x20", 6))},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::vector<std::string> options = c.options;
        options.push_back("--set");
        options.push_back(std::string("karvel_qel_sblaster_type=") + c.name);
        const Detection d = Detect("sb_detect_" + std::to_string(n++), options, c.conf);
        EXPECT_EQ(d.blaster, c.blaster) << c.name << " " << c.conf;
        EXPECT_EQ(Hex(d.bytes), Hex(c.answers)) << c.name << " " << c.conf;
    }
}

TEST(SoundBlaster, NoCardAnswersNothing) {
    const Detection d = Detect("sb_detect_none", {"--set", "karvel_qel_sblaster_type=none"});
    EXPECT_EQ(d.blaster, "");
    // Every read gives FFh, and DMA brings no E2h byte.
    std::string want(3 + 2 + 45 + 1 + 3, '\xFF');
    want += '\0';
    want += std::string(6, '\xFF');
    want += std::string(3, '\0');
    want += "\xFF\xFF";
    EXPECT_EQ(Hex(d.bytes), Hex(want));
}

// ---- DMA playback ----

// The bytes sbplay puts in its DMA buffer.
std::vector<uint8_t> Pattern() {
    std::vector<uint8_t> b(8192);
    uint16_t x = 1234;
    for (uint8_t& v : b) {
        x = static_cast<uint16_t>(x * 25173u + 13849u);
        v = static_cast<uint8_t>(x >> 8);
    }
    return b;
}

// ADPCM as the card decodes it: per code width the scale of each step index and code, and the
// index adjustment.
struct Adpcm {
    std::vector<int> scale, adjust;
};
Adpcm AdpcmTables(int bits) {
    Adpcm t;
    if (bits == 4) {
        for (int group = 0; group < 4; ++group)
            for (int sign : {1, -1})
                for (int code = 0; code < 8; ++code) t.scale.push_back(sign * (group == 0 ? code : (2 * code + 1) << (group - 1)));
        for (int i = 0; i < 64; ++i) {
            const int code = i % 8, row = i / 8;
            t.adjust.push_back(code >= 5 && row < 6 ? 16 : (code == 0 && row >= 2 ? -16 : 0));
        }
    } else if (bits == 3) {
        t.scale = {0, 1, 2, 3, 0, -1, -2, -3, 1, 3, 5, 7, -1, -3, -5, -7, 2, 6, 10, 14, -2, -6, -10, -14,
                   4, 12, 20, 28, -4, -12, -20, -28, 5, 15, 25, 35, -5, -15, -25, -35};
        t.adjust = {0, 0, 0, 8, 0, 0, 0, 8};
        for (int i = 0; i < 6; ++i) t.adjust.insert(t.adjust.end(), {-8, 0, 0, 8});
        t.adjust.insert(t.adjust.end(), {-8, 0, 0, 0, -8, 0, 0, 0});
    } else {
        t.scale = {0, 1, 0, -1, 1, 3, -1, -3, 2, 6, -2, -6, 4, 12, -4, -12, 8, 24, -8, -24, 16, 48, -16, -48};
        t.adjust = {0, 4, 0, 4};
        for (int i = 0; i < 8; ++i) t.adjust.insert(t.adjust.end(), {-4, 4});
        t.adjust.insert(t.adjust.end(), {-4, 0, -4, 0});
    }
    return t;
}

// Decoded 8-bit samples of bytes (the first one the reference).
std::vector<int32_t> DecodeAdpcm(int bits, const std::vector<uint8_t>& bytes) {
    const Adpcm t = AdpcmTables(bits);
    int ref = bytes[0], step = 0;
    std::vector<int32_t> out;
    const auto code = [&](int c) {
        const int index = std::clamp(step + c, 0, static_cast<int>(t.scale.size()) - 1);
        ref = std::clamp(ref + t.scale[index], 0, 255);
        step = (step + t.adjust[index]) & 0xFF;
        out.push_back((ref - 128) * 256);
    };
    for (size_t i = 1; i < bytes.size(); ++i) {
        const int b = bytes[i];
        if (bits == 4) {
            code(b >> 4);
            code(b & 15);
        } else if (bits == 3) {
            code(b >> 5);
            code((b >> 2) & 7);
            code((b & 3) << 1);
        } else {
            for (int sh = 6; sh >= 0; sh -= 2) code((b >> sh) & 3);
        }
    }
    return out;
}

// The channel's resampling: a 14-bit phase between two held samples, both 0 at the start.
std::vector<std::pair<int32_t, int32_t>> Resample(const std::vector<int32_t>& l, const std::vector<int32_t>& r,
                                                  uint32_t rate, uint32_t mixer_rate) {
    const uint32_t step = static_cast<uint32_t>((static_cast<uint64_t>(rate) << 14) / mixer_rate);
    uint32_t phase = 16384;
    size_t i = 0;
    int32_t o0 = 0, n0 = 0, o1 = 0, n1 = 0;
    std::vector<std::pair<int32_t, int32_t>> out;
    for (;;) {
        while (phase >= 16384) {
            // Frames after the last sample depend on how the mixer's pulls fell.
            if (i + 1 >= l.size()) return out;
            phase -= 16384;
            o0 = n0;
            n0 = l[i];
            o1 = n1;
            n1 = r[i];
            ++i;
        }
        out.push_back({o0 + (((n0 - o0) * static_cast<int32_t>(phase)) >> 14),
                       o1 + (((n1 - o1) * static_cast<int32_t>(phase)) >> 14)});
        phase += step;
    }
}

enum class Data { U8Mono, U8Stereo, S16Stereo, S16Mono, Adpcm2, Adpcm3, Adpcm4 };

struct PlayCase {
    const char* name;
    const char* type;
    std::string tail;
    Data data;
    uint32_t units;       // DMA units played (bytes, or words of 16-bit data)
    uint32_t rate;        // the channel's rate
    uint32_t interrupts;  // expected, one per block
    double block_ms;      // apart
    bool silent;
    double pause_ms = 0;  // of the guest before the last block: that block takes longer
};

// The channel's input for the units played.
void Input(const PlayCase& c, std::vector<int32_t>& l, std::vector<int32_t>& r) {
    const std::vector<uint8_t> b = Pattern();
    const auto s16 = [&](size_t at) { return static_cast<int32_t>(static_cast<int16_t>(b[at] | (b[at + 1] << 8))); };
    switch (c.data) {
        case Data::U8Mono:
            for (uint32_t i = 0; i < c.units; ++i) l.push_back((b[i] - 128) * 256);
            r = l;
            break;
        case Data::U8Stereo:
            for (uint32_t i = 0; i + 1 < c.units; i += 2) {
                l.push_back((b[i] - 128) * 256);
                r.push_back((b[i + 1] - 128) * 256);
            }
            break;
        case Data::S16Stereo:
            for (uint32_t i = 0; i + 1 < c.units; i += 2) {
                l.push_back(s16(2 * i));
                r.push_back(s16(2 * i + 2));
            }
            break;
        case Data::S16Mono:
            for (uint32_t i = 0; i < c.units; ++i) l.push_back(s16(2 * i));
            r = l;
            break;
        default: {
            const int bits = c.data == Data::Adpcm2 ? 2 : c.data == Data::Adpcm3 ? 3 : 4;
            l = DecodeAdpcm(bits, std::vector<uint8_t>(b.begin(), b.begin() + c.units));
            r = l;
        }
    }
}

struct Played {
    Wav wav;
    bool finished = false;  // the program wrote its result
    std::vector<uint16_t> stamps;
};

Played Play(const std::string& name, const std::string& type, const std::string& tail, const std::string& conf = "") {
    const std::string work = Machine(name, {"sbplay"}, "sbplay " + tail + "\n", conf);
    RunCore(work, work + "/GAME.CONF", 90,
            {"--set", "karvel_qel_sblaster_type=" + type, "--wav", work + "/out.wav"});
    Played p;
    p.wav = ReadWav(work + "/out.wav");
    const std::string out = ReadFile(work + "/c/SB.OUT");
    if (out.size() < 34) return p;
    p.finished = true;
    const uint32_t n = LE(out, 0, 2);
    for (uint32_t i = 0; i < n && i < 16; ++i) p.stamps.push_back(static_cast<uint16_t>(LE(out, 2 + 2 * i, 2)));
    return p;
}

size_t FirstSound(const Wav& w) {
    size_t i = 0;
    while (i < w.left.size() && w.left[i] == 0 && w.right[i] == 0) ++i;
    return i;
}

void CheckInterrupts(const PlayCase& c, const Played& p) {
    ASSERT_TRUE(p.finished) << c.name;
    ASSERT_EQ(p.stamps.size(), c.interrupts) << c.name;
    for (size_t i = 1; i < p.stamps.size(); ++i) {
        const double ms = static_cast<uint16_t>(p.stamps[i - 1] - p.stamps[i]) / 1193.182;
        // The last block ends single-cycle, and those read their final minimum chunk (3 ms of
        // units) at once.
        const bool last = i + 1 == p.stamps.size();
        const double early = last ? 3.0 : 0.0, block = c.block_ms + (last ? c.pause_ms : 0.0);
        EXPECT_GE(ms, block - early - 1.0) << c.name << " interrupt " << i;
        EXPECT_LE(ms, block + 1.0) << c.name << " interrupt " << i;
    }
}

void CheckSound(const PlayCase& c, const Played& p) {
    const size_t at = FirstSound(p.wav);
    if (c.silent) {
        EXPECT_EQ(at, p.wav.left.size()) << c.name << ": sound while the speaker is off";
        return;
    }
    if (c.pause_ms) {
        EXPECT_LT(at, p.wav.left.size()) << c.name;
        return;
    }
    std::vector<int32_t> l, r;
    Input(c, l, r);
    const auto want = Resample(l, r, c.rate, p.wav.rate);
    size_t from = 0;
    while (from < want.size() && want[from].first == 0 && want[from].second == 0) ++from;
    ASSERT_GT(want.size(), from + 100) << c.name;
    ASSERT_LE(at + want.size() - from, p.wav.left.size()) << c.name << ": too short";
    size_t wrong = 0;
    for (size_t k = from; k < want.size(); ++k) {
        const size_t f = at + k - from;
        if (p.wav.left[f] != want[k].first || p.wav.right[f] != want[k].second) {
            if (wrong++ < 3)
                ADD_FAILURE() << c.name << " frame " << k << ": " << p.wav.left[f] << "," << p.wav.right[f]
                              << " want " << want[k].first << "," << want[k].second;
        }
    }
    EXPECT_EQ(wrong, 0u) << c.name << " of " << want.size() - from;
}

const double kMs22222 = 1000.0 / 22222;

TEST(SoundBlaster, DmaBlocksPlayAndInterruptAtEachEnd) {
    const PlayCase cases[] = {
        {"pcm8 single", "sb16", "1 K1 D1 T 40 D3 14 E7 03", Data::U8Mono, 1000, 22222, 1, 0, false},
        // DAh ends the auto-initialised transfer after the block in progress.
        {"pcm8 auto", "sb16", "3 K1 D1 T 40 D3 48 E7 03 1C / DA", Data::U8Mono, 3000, 22222, 3, 1000 * kMs22222, false},
        // Stereo pairs at half the DSP rate: 2000 bytes take 2000 / 43478 s.
        {"pro stereo", "sbpro2", "3 K1 M0E02 D1 T 40 E9 48 CF 07 1C / DA", Data::U8Stereo, 6000, 21739, 3,
         2000 * 1000.0 / 43478, false},
        {"sb16 stereo 16-bit", "sb16", "3 K5 D1 T 41 AC 44 B6 30 E7 03 / D9", Data::S16Stereo, 3000, 44100, 3,
         1000 * 1000.0 / 88200, false},
        // No 16-bit channel: the words go over channel 1, the length doubled.
        {"aliased 16-bit", "sb16", "1 M8102 K1 D1 T 41 56 22 B2 10 E7 03", Data::S16Mono, 1000, 22050, 1, 0, false},
        {"adpcm4", "sb16", "1 K1 D1 T 40 D3 75 F3 01", Data::Adpcm4, 500, 22222, 1, 0, false},
        {"adpcm2", "sb16", "1 K1 D1 T 40 D3 17 F3 01", Data::Adpcm2, 500, 22222, 1, 0, false},
        {"adpcm3", "sb16", "1 K1 D1 T 40 D3 77 F3 01", Data::Adpcm3, 500, 22222, 1, 0, false},
        // The speaker switch: an SB Pro goes silent with its interrupts still paced; an SB16
        // plays on.
        {"pro speaker off", "sbpro2", "3 K1 T 40 D3 48 E7 03 1C / DA", Data::U8Mono, 3000, 22222, 3, 1000 * kMs22222, true},
        {"pro stereo speaker off", "sbpro2", "3 K1 M0E02 T 40 E9 48 CF 07 1C / DA", Data::U8Stereo, 6000, 21739, 3,
         2000 * 1000.0 / 43478, true},
        // 333333 Hz: its byte rate needs more than 32 bits on the way.
        {"pro fast speaker off", "sbpro2", "3 K1 T 40 FD 48 3F 1F 1C / DA", Data::U8Mono, 3000, 333333, 3,
         8000 * 1000.0 / 333333, true},
        // D0h pauses for the guest's 20 ms, D4h goes on.
        {"paused", "sb16", "3 K1 D1 T 40 D3 48 F3 01 1C / D0 P D4 DA", Data::U8Mono, 1500, 22222, 3, 500 * kMs22222,
         false, 20},
        // Masking and unmasking the channel, and pausing, keep one block end pending at a time.
        {"pro masked and unmasked", "sbpro2", "3 K1 T 40 D3 48 E7 03 1C U / U DA", Data::U8Mono, 3000, 22222, 3,
         1000 * kMs22222, true},
        {"sb16 speaker off", "sb16", "3 K1 D3 T 40 D3 48 E7 03 1C / DA", Data::U8Mono, 3000, 22222, 3, 1000 * kMs22222, false},
    };
    int n = 0;
    for (const PlayCase& c : cases) {
        const Played p = Play("sb_play_" + std::to_string(n++), c.type, c.tail);
        CheckInterrupts(c, p);
        CheckSound(c, p);
    }
}

// Direct DAC samples written at 19886 Hz: each is stretched over the frames of its millisecond,
// two entries per sample, so each value is held for at least one frame, in order.
TEST(SoundBlaster, DirectDacSamplesAppearInOrder) {
    for (const char* type : {"sb16", "sbpro2"}) {
        const Played p = Play(std::string("sb_dac_") + type, type, "0 D1 T Q");
        const std::vector<uint8_t> b = Pattern();
        const size_t at = FirstSound(p.wav);
        size_t f = at, matched = 0;
        for (; matched < 1000; ++matched) {
            const int want = (b[matched] - 128) * 256;
            while (f < p.wav.left.size() && p.wav.left[f] != want) ++f;
            if (f == p.wav.left.size()) break;
        }
        EXPECT_EQ(matched, 1000u) << type;
        const double span = (f - at) * 1000.0 / p.wav.rate, want = 1000 * 60 / 1193.182;
        EXPECT_NEAR(span, want, 2.0) << type;
        EXPECT_EQ(p.wav.left, p.wav.right) << type;
    }
}

// The sum of the left side's magnitudes.
double Loudness(const Wav& w) {
    double sum = 0;
    for (int16_t v : w.left) sum += std::abs(v);
    return sum;
}

// One block at mixer chip settings: the amplitude falls by the card's attenuation in decibels.
TEST(SoundBlaster, MixerChipLevelsAttenuateTheBlock) {
    const std::string block = " K1 D1 T 40 D3 14 E7 03";
    const struct Case {
        const char* type;
        const char* settings;
        double db;
        const char* conf;
    } cases[] = {
        {"sbpro2", "M22BB", 7, ""},         // master 23: 8 steps down, less 1
        {"sbpro2", "M0499", 11, ""},        // voice 19: 12 steps down, less 1
        {"sbpro2", "M2277", 16, ""},        // 16 steps down as they stand
        {"sbpro2", "M2255", 21, ""},        // 20 steps down, plus 1
        {"sbpro2", "M22DD M04DD", 6, ""},   // 3 dB each
        {"sb16", "M30C0 M31C0", 14, ""},    // master 24: 2 dB a step
        {"sb16", "M32A0 M33A0", 22, ""},    // voice 20
        {"sb16", "M3050 M3150", 41, ""},    // master 10: 21 steps, less 1 beyond 20
        {"sb16", "M30C0 M31C0", 0, "[sblaster]\nsbmixer=false\n"},
    };
    double reference[2] = {0, 0};
    for (int t = 0; t < 2; ++t) {
        const char* type = t ? "sb16" : "sbpro2";
        reference[t] = Loudness(Play(std::string("sb_level_ref_") + type, type, "1" + block).wav);
        ASSERT_GT(reference[t], 0) << type;
    }
    int n = 0;
    for (const Case& c : cases) {
        const Played p = Play("sb_level_" + std::to_string(n++), c.type, std::string("1 ") + c.settings + block, c.conf);
        const double ratio = Loudness(p.wav) / reference[std::string(c.type) == "sb16"];
        const double want = std::pow(10.0, -c.db / 20);
        EXPECT_NEAR(ratio, want, want * 0.005) << c.type << " " << c.settings << " " << c.conf;
    }
}

// Random bytes at every port, the DMA channel masked and unmasked at random, transfers at a rate
// of 0 and at minimum chunks beyond the transfer buffer: the machine runs on, frame after frame,
// with its sound.
TEST(SoundBlaster, RandomInputKeepsTheMachineRunning) {
    const struct {
        const char* type;
        int seed;
    } cases[] = {{"sbpro2", 1}, {"sb16", 2}, {"sb16", 77}, {"sb1", 5}};
    for (const auto& c : cases) {
        const std::string work = Machine(std::string("sb_fuzz_") + c.type + std::to_string(c.seed), {"sbfuzz"},
                                         "sbfuzz " + std::to_string(c.seed) + "\n");
        const std::string log = RunCoreLog(work, work + "/GAME.CONF", 240,
                                           {"--set", std::string("karvel_qel_sblaster_type=") + c.type});
        const std::string where = std::string(c.type) + " " + std::to_string(c.seed);
        EXPECT_TRUE(Contains(log, "frames=240 ")) << where << "\n" << log;
        EXPECT_TRUE(Contains(log, "shutdown=no")) << where << "\n" << log;
        EXPECT_FALSE(Contains(log, "Sanitizer")) << where << "\n" << log;
        EXPECT_FALSE(Contains(log, "runtime error")) << where << "\n" << log;
        const size_t at = log.find("audio_frames=");
        ASSERT_NE(at, std::string::npos) << where;
        // 630 frames of sound a 70 Hz video frame.
        EXPECT_GT(std::atol(log.c_str() + at + 13), 240L * 600) << where;
    }
}

// The DSP keeps one 80h silence pending, and a reset drops it; no DMA channel, no interrupt.
TEST(SoundBlaster, SilenceBlocksInterruptOnceAndNotAfterAReset) {
    const struct {
        const char* name;
        const char* tail;
        size_t interrupts;
    } cases[] = {
        {"80h", "1 40 D3 80 E7 03", 1},
        {"80h twice", "1 40 D3 80 E7 03 80 E7 03", 1},
        {"80h then a reset", "0 40 D3 80 E7 03 R", 0},
        // Without an 8-bit channel transfers, recording and E2h take their bytes and do nothing.
        {"no DMA channel", "0 M8100 K1 D1 40 D3 14 E7 03 48 E7 03 1C 24 E7 03 E2 00 B6 30 E7 03", 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        const Played p = Play("sb_silence_" + std::to_string(n++), "sb16", c.tail);
        ASSERT_TRUE(p.finished) << c.name;
        EXPECT_EQ(p.stamps.size(), c.interrupts) << c.name;
    }
}

// Command 38h sends its byte to the MIDI interface.
TEST(SoundBlaster, MidiBytesReachTheInterface) {
    const std::string work = Machine("sb_midi", {"sbplay"}, "sbplay 0 38 90 38 3C 38 64\n");
    const std::vector<MidiByte> got =
        MidiBytes(RunCoreLog(work, work + "/GAME.CONF", 60, {"--set", "karvel_qel_midi=true"}));
    std::string bytes;
    for (const MidiByte& m : got) bytes += static_cast<char>(m.byte);
    EXPECT_EQ(Hex(bytes), Hex("\x90\x3C\x64"));
}

}  // namespace
