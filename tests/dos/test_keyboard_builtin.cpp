// The layout libraries built into the core: every entry is sound and loads for each of its code
// pages, and typed keys give the national characters in the BIOS buffer.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "bios/bios.h"
#include "dos/dos_keyboard_layout.h"
#include "dos/dos_machine.h"
#include "dos/layout_machine.h"
#include "dos/keyboard_layout_files.h"

namespace {

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

struct Entry {
    std::string library, name;  // the name that selects this entry: its first code and number
    std::vector<uint16_t> codepages;
};

// Walks a library as the reader does and checks what the reader takes on trust: tables inside the
// entry, dead-key commands within the submapping's dead-key table, reloads naming a submapping of
// the same code page.
std::vector<Entry> WalkLibrary(const KeyboardBuiltin& lib) {
    std::vector<Entry> entries;
    const uint8_t* d = lib.data;
    EXPECT_GE(lib.size, 7u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), 3), "KCF");
    uint32_t pos = 7u + d[6];
    while (pos + 5 <= lib.size) {
        const uint32_t len = Get16(d + pos);
        const uint32_t block = pos + 2, end = pos + 3 + len;
        EXPECT_LE(end, lib.size) << lib.name;
        if (end > lib.size) break;
        const uint8_t* b = d + block;
        const uint32_t size = end - block;
        Entry e{lib.name, "", {}};
        const uint32_t codes_len = b[0];
        std::string first;
        for (uint32_t i = 3; i < 1 + codes_len && b[i] != ','; i++) first += static_cast<char>(b[i]);
        const uint16_t number = Get16(b + 1);
        e.name = first + (number ? std::to_string(number) : "");
        const uint32_t k = 1 + codes_len;
        const uint32_t subs = b[k], planes = b[k + 1];
        EXPECT_LE(planes, 8u) << e.name;
        std::map<uint32_t, uint16_t> sub_cp;
        for (uint32_t i = 0; i < subs; i++) sub_cp[i] = Get16(b + k + 0x14 + 8 * i);
        for (uint32_t i = 0; i < subs; i++) {
            const uint8_t* s = b + k + 0x14 + 8 * i;
            const uint16_t cp = Get16(s), keys = Get16(s + 2), dia = Get16(s + 4);
            if (cp) e.codepages.push_back(cp);
            EXPECT_EQ(cp == 0, i == 0) << e.name << ": submapping 0 alone is for any code page";
            uint32_t dead = 0;
            if (dia) {
                uint32_t p = k + dia;
                while (p < size && b[p] != 0) {
                    EXPECT_LT(p + 1, size);
                    p += 2u + 2u * b[p + 1];
                    dead++;
                }
                EXPECT_LT(p, size) << e.name << ": dead-key table ends inside the entry";
                EXPECT_LE(p - (k + dia), 2047u) << e.name;
            }
            EXPECT_NE(keys, 0) << e.name;
            if (!keys) continue;
            uint32_t p = k + keys;
            while (p < size && b[p] != 0) {
                const uint8_t scan = b[p], flags = b[p + 1], commands = b[p + 2];
                const uint32_t count = (flags & 7u) + 1;
                EXPECT_LE(scan, 0x58) << e.name;
                EXPECT_LE(count, planes + 3u) << e.name << " key " << int(scan);
                EXPECT_EQ(flags & 0x80, 0) << e.name;
                for (uint32_t n = 0; n < count; n++) {
                    const uint8_t c = b[p + 3 + n];
                    if (!(commands & (1u << n)) || !c) continue;
                    if (c >= 200) {
                        EXPECT_LT(c - 200u, dead) << e.name << " key " << int(scan) << " cp " << cp;
                    } else if (c >= 120 && c <= 139) {
                        EXPECT_LT(c - 119u, subs) << e.name;
                        EXPECT_EQ(sub_cp[c - 119u], cp) << e.name << ": a reload keeps the code page";
                    } else {
                        EXPECT_EQ(c, 160) << e.name;
                    }
                }
                p += 3 + count;
            }
            EXPECT_LT(p, size) << e.name << ": key table ends inside the entry";
        }
        EXPECT_FALSE(e.codepages.empty()) << e.name;
        entries.push_back(e);
        pos = end;
    }
    EXPECT_EQ(pos, lib.size) << lib.name << ": entries fill the library";
    return entries;
}

class BuiltinLayouts : public kltest::LayoutMachine {};

TEST_F(BuiltinLayouts, EveryEntryIsSoundAndLoadsForItsCodePages) {
    std::set<std::string> names;
    size_t count = 0;
    for (const KeyboardBuiltin& lib : keyboard_builtin_libraries) {
        for (const Entry& e : WalkLibrary(lib)) {
            count++;
            EXPECT_TRUE(names.insert(e.name).second) << e.name << " names one entry only";
            for (uint16_t cp : e.codepages)
                EXPECT_EQ(DOS_LoadKeyboardLayout(e.name.c_str(), cp, "none"), KEYB_NOERROR) << e.name << " " << cp;
            EXPECT_EQ(DOS_LoadKeyboardLayout(e.name.c_str(), 30000, "none"), KEYB_LAYOUTNOTFOUND) << e.name;
            keyboard_layout probe;
            EXPECT_EQ(probe.extract_codepage(e.name.c_str()), e.codepages[0]) << e.name;
        }
    }
    EXPECT_GT(count, 0u);
    // German: the base and the 850 submapping; no Greek code page.
    EXPECT_EQ(DOS_LoadKeyboardLayout("gr", 850, "none"), KEYB_NOERROR);
    EXPECT_EQ(DOS_LoadKeyboardLayout("gr", 737, "none"), KEYB_LAYOUTNOTFOUND);
    EXPECT_EQ(DOS_LoadKeyboardLayout("de", 850, "none"), KEYB_NOERROR) << "a second code finds the entry";
}

constexpr uint8_t E0 = 0xE0;
// Scan codes of a key press and release under held modifiers.
std::vector<uint8_t> Shift(uint8_t k) { return {0x2A, k, static_cast<uint8_t>(k | 0x80), 0xAA}; }
std::vector<uint8_t> AltGr(uint8_t k) { return {E0, 0x38, k, static_cast<uint8_t>(k | 0x80), E0, 0xB8}; }
std::vector<uint8_t> CtrlAlt(uint8_t k) { return {0x1D, 0x38, k, static_cast<uint8_t>(k | 0x80), 0xB8, 0x9D}; }
std::vector<uint8_t> Ctrl(uint8_t k) { return {0x1D, k, static_cast<uint8_t>(k | 0x80), 0x9D}; }
std::vector<uint8_t> Tap(std::initializer_list<uint8_t> keys) {
    std::vector<uint8_t> out;
    for (uint8_t k : keys) out.push_back(k), out.push_back(static_cast<uint8_t>(k | 0x80));
    return out;
}
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(BuiltinLayouts, TypedKeysGiveTheNationalCharacters) {
    const struct {
        const char* layout;
        uint16_t codepage;
        std::vector<uint8_t> codes;
        std::vector<uint16_t> keys;
    } cases[] = {
        {"gr", 850, Tap({0x15, 0x2C}), {0x157A, 0x2C79}},               // z and y change places
        {"gr", 850, Tap({0x1A}) + Shift(0x1A), {0x1A81, 0x1A9A}},       // ü Ü
        {"gr", 850, {0x3A, 0x1A, 0x9A, 0x10, 0x90, 0xBA, 0x3A, 0xBA}, {0x1A9A, 0x1051}},  // Caps Lock: Ü Q
        {"gr", 850, Shift(0x04), {0x04F5}},                             // §
        {"gr", 437, Shift(0x04), {0x0415}},                             // ... where 437 shows it
        {"gr", 850, AltGr(0x10) + CtrlAlt(0x10), {0x1040, 0x1040}},     // @ by AltGr and by Ctrl+Alt
        {"gr", 850, AltGr(0x12), {}},                                   // no euro sign in 850
        {"gr", 858, AltGr(0x12), {0x12D5}},                             // ... but in 858
        {"gr", 850, Ctrl(0x2C) + Ctrl(0x15), {0x2C19, 0x151A}},          // Ctrl+Y, Ctrl+Z where they moved
        {"gr", 850, Tap({0x0D, 0x12}), {0x1282}},                       // dead acute + e: é
        {"gr", 850, Tap({0x0D, 0x39}), {0x39EF}},                       // dead acute + space: the accent
        {"gr", 437, Tap({0x0D, 0x39}), {0x3927}},                       // ... an apostrophe without one
        {"gr", 850, Tap({0x29}) + Shift(0x1E), {0x1EB6}},               // dead circumflex + A: Â
        {"gr", 850, Tap({0x29, 0x2D}), {0x2D5E, 0x2D78}},               // no pair: the accent, then x
        {"fr", 850, Tap({0x10, 0x1E, 0x02, 0x03}), {0x1061, 0x1E71, 0x0226, 0x0382}},
        {"fr", 850, Shift(0x02) + AltGr(0x0B), {0x0231, 0x0B40}},       // 1, @
        {"fr", 850, Tap({0x1A, 0x12}) + Ctrl(0x10), {0x1288, 0x1001}},   // ê; Ctrl+A on its key
        {"uk", 850, Shift(0x03) + Shift(0x04) + Tap({0x2B}), {0x0322, 0x049C, 0x2B23}},
        {"ru", 866, Tap({0x10}) + Shift(0x10), {0x10A9, 0x1089}},       // й Й
        {"ru", 855, Tap({0x10}), {0x10BD}},
        {"ce", 866, Tap({0x10}) + Shift(0x10), {0x10A9, 0x1089}},       // Chechen: the Russian keys
        {"ce443", 855, Tap({0x10}), {0x10BD}},
        {"ru", 866, Ctrl(0x2A) + Tap({0x10}) + Ctrl(0x36) + Tap({0x10}), {0x1071, 0x10A9}},  // Latin and back
        {"gk", 737, Tap({0x1E, 0x27, 0x1E}) + Shift(0x1E), {0x1E98, 0x1EE1, 0x1E80}},        // α ά Α
        {"gk", 737, Ctrl(0x2A) + Tap({0x1E}), {0x1E61}},
        {"ua", 1125, Tap({0x1F}), {0x1FF7}},                            // і
        {"ua", 866, Tap({0x1F}), {0x1F69}},                             // i where 866 lacks it
        {"cz243", 852, Tap({0x03, 0x15}), {0x03D8, 0x157A}},            // ě, z
        // Layouts of other scripts whose letters no page holds start on the Latin keys; their own
        // keys type nothing for a letter; Latin again.
        {"hy", 437, Tap({0x1E}) + Ctrl(0x36) + Tap({0x1E, 0x2B}) + Ctrl(0x2A) + Tap({0x1E}), {0x1E61, 0x2BAF, 0x1E61}},
        {"mt", 853, AltGr(0x28) + Tap({0x2E}) + AltGr(0x28) + Shift(0x22), {0x2E86, 0x229D}},  // ĉ Ĝ
        {"vi", 850, AltGr(0x07) + Tap({0x1E}) + AltGr(0x09) + Tap({0x1E}), {0x1E61, 0x1EA0}},  // hook: nothing; á
    };
    const std::map<uint16_t, const char*> files = {{850, "EGA.CPI"}, {858, "EGA.CPI"}, {437, "EGA.CPI"},
                                                   {852, "EGA.CPI"}, {866, "EGA3.CPI"}, {855, "EGA3.CPI"},
                                                   {737, "EGA5.CPI"}, {1125, "EGA4.CPI"},
                                                   {853, "EGA.CPI"}};
    for (const auto& c : cases) {
        // A font file for the code page, so that reloads by the switch keys find it in use.
        const std::string font = dir + "/" + files.at(c.codepage);
        dostest::WriteHostFile(font, kltest::CpiFile(c.codepage));
        ASSERT_EQ(DOS_LoadKeyboardLayout(c.layout, c.codepage, "auto"), KEYB_NOERROR) << c.layout << " " << c.codepage;
        std::remove(font.c_str());
        Keys();
        Press(c.codes);
        EXPECT_EQ(Keys(), c.keys) << c.layout << " " << c.codepage << " case " << (&c - cases);
        DOS_KeyboardLayout_ShutDown(nullptr);
    }
}

// The scan codes of a key in one of the states the layout table names.
std::vector<uint8_t> InState(const std::string& state, uint8_t k) {
    if (state == "plain") return Tap({k});
    if (state == "shift") return Shift(k);
    if (state == "caps") return Tap({0x3A}) + Tap({k}) + Tap({0x3A});
    if (state == "altgr") return AltGr(k);
    if (state == "shiftaltgr") return std::vector<uint8_t>{0x2A} + AltGr(k) + std::vector<uint8_t>{0xAA};
    if (state == "ctrlalt") return CtrlAlt(k);
    if (state == "shiftctrlalt") return std::vector<uint8_t>{0x2A} + CtrlAlt(k) + std::vector<uint8_t>{0xAA};
    if (state == "ctrl") return Ctrl(k);
    ADD_FAILURE() << "state " << state;
    return {};
}

// Every key of every entry in every plane, against the table tests/generated/layout_table.py writes
// from the Debian keymaps the entries come from: lines "NAME CP MODE KEY STATE WORDS", MODE start
// (as loaded), latin (after Ctrl+Left Shift) or national (after Ctrl+Right Shift), STATE a plane or
// dead-STATE-KEY (a dead key, then a key), WORDS the BIOS buffer's key words, "-" for none or "bios"
// for what the BIOS gives with no layout.
TEST_F(BuiltinLayouts, EveryKeyMatchesItsKeymap) {
    const char* path = std::getenv("KARVEL_LAYOUT_TABLE");
    if (!path) GTEST_SKIP() << "run by tests/generated/layout_table.py, which writes the table from the keymaps";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    const char* const states[] = {"plain", "shift", "caps", "altgr", "shiftaltgr", "ctrlalt", "shiftctrlalt", "ctrl"};
    std::map<std::pair<std::string, uint32_t>, std::vector<uint16_t>> bios;
    for (const char* state : states)
        for (uint32_t k = 1; k <= 0x58; k++) {
            Press(InState(state, static_cast<uint8_t>(k)));
            bios[{state, k}] = Keys();
        }
    std::set<std::string> seen;
    std::string loaded, at_mode, line;
    int32_t loaded_cp = -1;
    uint32_t failures = 0, lines = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, mode, state, want;
        int32_t cp = 0;
        uint32_t key = 0;
        ASSERT_TRUE(fields >> name >> cp >> mode >> std::hex >> key >> std::dec >> state >> want) << line;
        lines++;
        if (name != loaded || cp != loaded_cp) {
            ASSERT_EQ(DOS_LoadKeyboardLayout(name.c_str(), cp, "none"), KEYB_NOERROR) << name << " " << cp;
            dos.active_codepage = cp;  // the switch keys reload for the code page in use
            loaded = name, loaded_cp = cp, at_mode = "start";
            seen.insert(name);
        }
        if (mode != at_mode) {
            Press(Ctrl(mode == "latin" ? 0x2A : 0x36));
            at_mode = mode;
        }
        std::vector<uint8_t> codes;
        if (state.compare(0, 5, "dead-") == 0) {
            const size_t dash = state.rfind('-');
            codes = InState(state.substr(5, dash - 5), static_cast<uint8_t>(key)) +
                    Tap({static_cast<uint8_t>(std::stoul(state.substr(dash + 1), nullptr, 16))});
        } else {
            codes = InState(state, static_cast<uint8_t>(key));
        }
        Keys();
        Press(codes);
        const std::vector<uint16_t> got = Keys();
        std::vector<uint16_t> expected;
        if (want == "bios") {
            expected = bios[{state, key}];
        } else if (want != "-") {
            std::istringstream words(want);
            std::string w;
            while (std::getline(words, w, ',')) expected.push_back(static_cast<uint16_t>(std::stoul(w, nullptr, 16)));
        }
        if (got != expected && ++failures <= 40) {
            std::ostringstream g;
            for (uint16_t w : got) g << std::hex << w << " ";
            ADD_FAILURE() << line << ": got " << (got.empty() ? std::string("nothing") : g.str());
        }
        // A dead key left waiting is used up before the next line.
        Press(Tap({0x39}));
    }
    EXPECT_EQ(failures, 0u) << "of " << lines << " keys";
    for (const KeyboardBuiltin& lib : keyboard_builtin_libraries)
        for (const Entry& e : WalkLibrary(lib)) EXPECT_TRUE(seen.count(e.name)) << e.name << " is in no keymap";
}

}  // namespace
