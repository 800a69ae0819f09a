// The Sound Blaster from guest programs: detection and identification per card type, DMA and
// direct sound measured in the WAV the frontend was handed, and the block-end interrupts.
#include <gtest/gtest.h>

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
std::string Answers(const std::string& version, uint8_t answer04, const std::string& mixer) {
    return std::string("\x7F\xFF\xAA", 3) + version + kNotice + "\x7F" + "\xAA\x5A" + static_cast<char>(answer04) +
           "\x40" + mixer;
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
    EXPECT_EQ(Hex(d.bytes), Hex(want));
}

}  // namespace
