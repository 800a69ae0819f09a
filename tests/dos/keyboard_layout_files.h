// Layout files, libraries, CPI fonts and compressed images in the formats the loader reads,
// made by the tests themselves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kltest {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// A layout data block: codes XX and YY123; a base submapping (code page 0) with Q = a/A/@ (AltGr),
// Y = z/Z following Caps Lock and [ a dead key (^) with { shifted; an 850 submapping with W = 81h
// and the dead-key table ^ + a = 83h, ^ + e = 88h. One additional plane: Ctrl+Alt.
struct LayoutOffsets {
    uint32_t codes_len, submappings, base_keys, cp_keys, cp_diacritics, q_flags;
};

inline Bytes LayoutBlock(LayoutOffsets* where = nullptr, const char* first = "XX", uint16_t first_num = 0,
                  const char* second = "YY", uint16_t second_num = 123) {
    Bytes codes;
    Put16(codes, first_num);
    for (const char* p = first; *p; ++p) codes.push_back(static_cast<uint8_t>(*p));
    codes.push_back(',');
    Put16(codes, second_num);
    for (const char* p = second; *p; ++p) codes.push_back(static_cast<uint8_t>(*p));
    Bytes b;
    b.push_back(static_cast<uint8_t>(codes.size()));
    b.insert(b.end(), codes.begin(), codes.end());
    const uint32_t k = static_cast<uint32_t>(b.size());
    b.push_back(2);  // submappings
    b.push_back(1);  // additional planes
    b.resize(k + 0x14, 0);
    const uint32_t subs = static_cast<uint32_t>(b.size());
    b.resize(subs + 16, 0);
    // Plane 0: Ctrl and Alt down.
    Put16(b, 0x000C), Put16(b, 0x0000), Put16(b, 0), Put16(b, 0);
    auto set16 = [&](uint32_t at, uint32_t v) {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    const uint32_t base_keys = static_cast<uint32_t>(b.size());
    const uint32_t q_flags = base_keys + 1;
    const uint8_t base[] = {0x10, 0x02, 0x00, 'a', 'A', '@',  //
                            0x15, 0x41, 0x00, 'z', 'Z',       //
                            0x1A, 0x01, 0x01, 200, '{',       //
                            0x00};
    b.insert(b.end(), std::begin(base), std::end(base));
    const uint32_t cp_keys = static_cast<uint32_t>(b.size());
    const uint8_t keys850[] = {0x11, 0x00, 0x00, 0x81, 0x00};
    b.insert(b.end(), std::begin(keys850), std::end(keys850));
    const uint32_t cp_diacritics = static_cast<uint32_t>(b.size());
    const uint8_t dia[] = {'^', 2, 'a', 0x83, 'e', 0x88, 0};
    b.insert(b.end(), std::begin(dia), std::end(dia));
    set16(subs + 0, 0), set16(subs + 2, base_keys - k), set16(subs + 4, 0);
    set16(subs + 8, 850), set16(subs + 10, cp_keys - k), set16(subs + 12, cp_diacritics - k);
    if (where) *where = {0, k, base_keys, cp_keys, cp_diacritics, q_flags};
    return b;
}

inline Bytes LayoutFile(const Bytes& block) {
    Bytes f = {'K', 'L', 'F', 0, 0};
    f.insert(f.end(), block.begin(), block.end());
    return f;
}

// A library of the given blocks.
inline Bytes Library(const std::vector<Bytes>& blocks) {
    Bytes f = {'K', 'C', 'F', 0, 0, 0, 4, 't', 'e', 's', 't'};
    for (const Bytes& block : blocks) {
        Put16(f, static_cast<uint32_t>(block.size() - 1));
        f.insert(f.end(), block.begin(), block.end());
    }
    return f;
}

inline uint8_t Glyph(uint32_t height, uint32_t ch, uint32_t line) {
    return static_cast<uint8_t>((ch * 7 + line * 13 + height) ^ 0x5A);
}

// A CPI file: a printer entry for 850 with other glyphs first, then the screen entry for 850 with
// fonts of 16, 14 and 8 lines.
inline Bytes CpiFile(uint16_t codepage = 850) {
    Bytes f = {0xFF, 'F', 'O', 'N', 'T', ' ', ' ', ' '};
    f.resize(0x13, 0);
    Put16(f, 0x17), Put16(f, 0);
    Put16(f, 2);  // entries
    auto entry = [&](uint16_t device, uint32_t next, uint32_t header) {
        Put16(f, 0x1C), Put16(f, next & 0xFFFF), Put16(f, next >> 16), Put16(f, device);
        for (char c : std::string("EGA     ")) f.push_back(static_cast<uint8_t>(c));
        Put16(f, codepage);
        f.resize(f.size() + 6, 0);
        Put16(f, header & 0xFFFF), Put16(f, header >> 16);
    };
    const uint32_t e0 = 0x19, e1 = e0 + 0x1C, printer = e1 + 0x1C;
    const uint32_t screen = printer + 6 + 6 + 256;
    entry(2, e1, printer);
    entry(1, 0, screen);
    Put16(f, 1), Put16(f, 1), Put16(f, 0);
    f.push_back(1), f.push_back(8), f.resize(f.size() + 4, 0);
    f.resize(f.size() + 256, 0xFF);
    EXPECT_EQ(f.size(), screen);
    Put16(f, 1), Put16(f, 3), Put16(f, 0);
    for (uint32_t h : {16u, 14u, 8u}) {
        f.push_back(static_cast<uint8_t>(h)), f.push_back(8), f.resize(f.size() + 4, 0);
        for (uint32_t c = 0; c < 256; c++)
            for (uint32_t l = 0; l < h; l++) f.push_back(Glyph(h, c, l));
    }
    return f;
}

// A compressed-looking image: its stub copies the CPI that follows it to offset 100h (through a
// copy of itself high in the segment, since the data overwrites it) and returns far.
inline Bytes CpxFile(const Bytes& cpi, uint8_t version = 13) {
    Bytes f(0x80, 0x90);
    f[0] = 0xE9, f[1] = 0x3D, f[2] = 0x00;  // jmp 0140h
    std::memcpy(&f[8], "UPX!", 4);
    f[12] = version;
    const uint8_t mover[] = {0xBE, 0x60, 0x01,   // mov si, 0160h
                             0xBF, 0x00, 0xF0,   // mov di, F000h
                             0xB9, 0x20, 0x00,   // mov cx, 20h
                             0xFC, 0xF3, 0xA4,   // cld; rep movsb
                             0xE9, 0x00, 0x00};  // jmp F000h
    std::memcpy(&f[0x40], mover, sizeof(mover));
    const uint16_t rel = static_cast<uint16_t>(0xF000 - (0x140 + sizeof(mover)));
    f[0x40 + 13] = static_cast<uint8_t>(rel), f[0x40 + 14] = static_cast<uint8_t>(rel >> 8);
    const uint16_t len = static_cast<uint16_t>(cpi.size());
    const uint8_t copier[] = {0xBE, 0x80, 0x01,                                               // mov si, 0180h
                              0xBF, 0x00, 0x01,                                               // mov di, 0100h
                              0xB9, static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8),  // mov cx, len
                              0xF3, 0xA4,                                                     // rep movsb
                              0xCB};                                                          // retf
    std::memcpy(&f[0x60], copier, sizeof(copier));
    f.insert(f.end(), cpi.begin(), cpi.end());
    return f;
}

}  // namespace kltest
