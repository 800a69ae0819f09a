// A parser of raw OPL capture files, shared by the capture tests.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sound/sound_session.h"

namespace rawopl {

using soundtest::LE;
using soundtest::ReadFile;

// One event of a capture body. Codes 0 to 121 index the register table, with bit 7 adding 100h to
// the register, while 122 and 123 are delays.
struct Pair {
    uint8_t code, value;
    bool operator==(const Pair& o) const { return code == o.code && value == o.value; }
};
inline std::ostream& operator<<(std::ostream& os, const Pair& p) { return os << "(" << int(p.code) << "," << int(p.value) << ")"; }

// Header fields can be filled in while valid is still false, so check valid before using the rest.
struct RawFile {
    bool valid = false;
    uint32_t pairCount = 0, milliseconds = 0;
    uint8_t hardware = 0xFF;
    std::vector<Pair> pairs;
};

// The documented code table: five globals, five per operator, three per channel.
inline std::vector<uint8_t> CodeTable() {
    std::vector<uint8_t> t = {0x01, 0x04, 0x05, 0x08, 0xBD};
    for (uint8_t o : {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21})
        for (uint8_t r : {0x20, 0x40, 0x60, 0x80, 0xE0}) t.push_back(static_cast<uint8_t>(r + o));
    for (uint8_t c = 0; c < 9; ++c)
        for (uint8_t r : {0xA0, 0xB0, 0xC0}) t.push_back(static_cast<uint8_t>(r + c));
    return t;
}

// The inverse of CodeTable: 0xB0 sits at index 96, so 0xB0 gives 96 and 0x1B0 gives 224. A
// register outside the table gives 0xFF, which no table entry can produce.
inline uint8_t Code(uint32_t reg) {
    const std::vector<uint8_t> t = CodeTable();
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i] == (reg & 0xFF)) return static_cast<uint8_t>(i | ((reg & 0x100) ? 0x80 : 0));
    return 0xFF;
}

// The size check comes first because the fixed offsets up to 147 are read without further checks.
inline RawFile Parse(const std::string& path) {
    RawFile f;
    const std::string d = ReadFile(path);
    if (d.size() < 148 || d.compare(0, 8, "KVRAWOPL") != 0) return f;
    if (LE(d, 8, 2) != 2 || LE(d, 10, 2) != 0) return f;
    f.pairCount = LE(d, 12, 4);
    f.milliseconds = LE(d, 16, 4);
    f.hardware = static_cast<uint8_t>(d[20]);
    if (d[21] != 0 || d[22] != 0 || static_cast<uint8_t>(d[23]) != 122 || static_cast<uint8_t>(d[24]) != 123 ||
        static_cast<uint8_t>(d[25]) != 122)
        return f;
    const std::vector<uint8_t> table = CodeTable();
    if (d.compare(26, 122, std::string(table.begin(), table.end())) != 0) return f;
    // Demanding whole pairs that match the header's count also keeps d[at + 1] inside the string
    // in the loop below.
    if ((d.size() - 148) % 2 || (d.size() - 148) / 2 != f.pairCount) return f;
    for (size_t at = 148; at < d.size(); at += 2)
        f.pairs.push_back({static_cast<uint8_t>(d[at]), static_cast<uint8_t>(d[at + 1])});
    f.valid = true;
    return f;
}

}  // namespace rawopl
