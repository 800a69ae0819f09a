// Built-in layouts through karvel-headless, with no layout or font file anywhere: chosen by the
// configuration or loaded by KEYB, their keys typed through the frontend give the layout's characters.
#include <gtest/gtest.h>

#include <sstream>

#include "shell_session.h"

using namespace shelltest;

TEST(BuiltinKeyboardLayout, ConfiguredGermanLayoutTypesOnTheCommandLine) {
    const std::string work = FreshDir("keyboard_builtin");
    WriteFile(work + "/GAME.CONF", "[dos]\nkeyboardlayout=gr\n[autoexec]\n@echo off\ncls\n");
    // y z [ ; ' then the acute dead key and e, then AltGr+Q.
    Result r = RunCore(work, work + "/GAME.CONF", 220,
                       {"--keys",
                        "140:y,144:z,148:leftbracket,152:semicolon,156:quote,160:equals,164:e,168:+ralt,170:q,"
                        "176:-ralt"});
    EXPECT_TRUE(Contains(r.screen, ">zy\xC3\xBC\xC3\xB6\xC3\xA4\xC3\xA9@")) << r.screen << r.summary;
}

// Cyrillic and Greek: the configured layout with its code page's built-in font, the national letters
// from the start, Ctrl+Left Shift for Latin and Ctrl+Right Shift back; COPY CON writes the bytes typed.
TEST(BuiltinKeyboardLayout, NationalLettersAndTheLatinSwitchReachAFile) {
    const struct {
        const char* layout;
        const char* keys;
        std::string bytes;
    } cases[] = {
        {"ru", "140:q,144:w,148:e,152:+lctrl,154:lshift,160:-lctrl,164:q,168:+lctrl,170:rshift,176:-lctrl,180:q",
         "\xA9\xE6\xE3q\xA9"},  // code page 866
        {"gk", "140:a,144:semicolon,148:a,152:+lctrl,154:lshift,160:-lctrl,164:a", "\x98\xE1" "a"},  // 737
    };
    for (const auto& c : cases) {
        const std::string work = FreshDir(std::string("keyboard_builtin_") + c.layout);
        const std::string game = work + "/game";
        std::system(("mkdir -p '" + game + "'").c_str());
        WriteFile(work + "/GAME.CONF", std::string("[dos]\nkeyboardlayout=") + c.layout +
                                           "\n[autoexec]\n@echo off\nmount c \"" + game + "\"\nc:\ncopy con OUT.TXT\n");
        Result r = RunCore(work, work + "/GAME.CONF", 220,
                           {"--keys", std::string(c.keys) + ",190:+lctrl,192:z,196:-lctrl,200:enter"});
        EXPECT_EQ(ReadFile(game + "/OUT.TXT").substr(0, c.bytes.size()), c.bytes) << c.layout << r.summary;
    }
}

// KEYB with no layout or font file anywhere: each entry comes from the built-in libraries with the
// code page it names first, and its distinctive keys, typed through the frontend, reach a program
// reading INT 16h as that page's characters (a key whose letter the page lacks gives nothing).
// Names no library has, and code pages an entry lacks, are still refused.
TEST(BuiltinKeyboardLayout, KeybLoadsEachEntryAndItsKeysReachInt16) {
    const struct {
        const char* keyb;  // KEYB's arguments
        int codepage;      // the code page it reports
        const char* keys;  // frame offsets within the entry's turn: key
        std::vector<uint16_t> words;
    } cases[] = {
        {"tt", 866, "0:q,4:+ralt,5:w,9:-ralt", {0x10A9, 0x11E6}},      // й; ц on AltGr, not the Tatar ө
        {"az", 857, "0:rightbracket,4:semicolon", {0x1BA7, 0x278D}},    // ğ ı
        {"bn", 437, "0:1,4:+lshift,5:1,9:-lshift", {0x0231, 0x0221}},   // on its Latin keys: 1 !
        {"fo", 850, "0:semicolon,4:quote", {0x2791, 0x289B}},           // æ ø
        // On its Latin keys: a; Ctrl+Right Shift, then an Armenian letter: nothing; »
        {"hy", 437, "0:a,4:+lctrl,5:rshift,9:-lctrl,10:a,14:backslash", {0x1E61, 0x2BAF}},
        {"ka", 437, "0:q,4:+lshift,5:q,9:-lshift", {0x1071, 0x1051}},   // on its Latin keys: q Q
        {"kk", 866, "0:q,4:3", {0x10A9, 0x0469}},                       // й; і as i
        {"ky", 866, "0:equals,4:q", {0x10A9}},                          // ң: nothing; й
        {"mn", 866, "0:q,4:minus", {0x10E4, 0x0CA5}},                   // ф е
        {"mt 853", 853, "0:leftbracket,4:rightbracket,8:grave", {0x1AE5, 0x1BE8, 0x2991}},  // ġ ħ ċ
        {"ne", 437, "0:period,4:+lshift,5:period,9:-lshift", {0x342E, 0x343E}},  // on its Latin keys: . >
        {"ng", 850, "0:+lshift,1:4,5:-lshift,6:+ralt,7:4,11:-ralt", {0x0524}},  // naira: nothing; $
        {"ph", 437, "0:+ralt,1:n,5:-ralt", {0x31A4}},                   // ñ
        {"sq", 852, "0:semicolon,4:leftbracket", {0x2789, 0x1A87}},     // ë ç
        {"tj", 866, "0:w,4:e", {0x12E3}},                               // қ: nothing; у
        {"tm", 852, "0:q,4:grave", {0x1084, 0x29A7}},                   // ä ž
        {"uz", 866, "0:o", {0x18F7}},                                   // ў
        {"vi", 850, "0:2,4:+ralt,5:8,9:-ralt,10:a", {0x0383, 0x1EA0}},  // â; dead acute + a: á
    };
    constexpr int kFirst = 150, kTurn = 18;
    const std::string work = FreshDir("keyboard_builtin_entries");
    const std::string game = work + "/game";
    std::system(("mkdir -p '" + game + "'").c_str());
    ASSERT_TRUE(PlaceGuest("key_words", game + "/KEYWORDS.COM"));
    std::string batch = "@echo off\r\n", keys;
    int n = 0;
    for (const auto& c : cases) {
        batch += std::string("keyb ") + c.keyb + ">>OUT.TXT\r\nkeywords " + std::to_string(c.words.size()) + " K" +
                 std::to_string(n) + ".BIN\r\n";
        std::stringstream items(c.keys);
        std::string item;
        while (std::getline(items, item, ',')) {
            const size_t colon = item.find(':');
            keys += std::to_string(kFirst + n * kTurn + std::stoi(item.substr(0, colon))) + item.substr(colon) + ",";
        }
        n++;
    }
    batch += "keyb zz>>OUT.TXT\r\nkeyb mt 866>>OUT.TXT\r\n";
    WriteFile(game + "/RUN.BAT", batch);
    const Result r = RunCore(work, game + "/RUN.BAT", kFirst + n * kTurn + 40, {"--keys", keys});
    const std::string out = ReadFile(game + "/OUT.TXT");
    n = 0;
    for (const auto& c : cases) {
        const std::string name = std::string(c.keyb).substr(0, 2);
        EXPECT_TRUE(Contains(out, "Keyboard layout " + name + " loaded for codepage " + std::to_string(c.codepage) +
                                      "\r\n"))
            << c.keyb << "\n" << out << r.summary;
        const std::string got = ReadFile(game + "/K" + std::to_string(n++) + ".BIN");
        std::vector<uint16_t> words;
        for (size_t i = 0; i + 1 < got.size(); i += 2)
            words.push_back(static_cast<uint16_t>(static_cast<uint8_t>(got[i]) | static_cast<uint8_t>(got[i + 1]) << 8));
        EXPECT_EQ(words, c.words) << c.keyb;
    }
    // The entries that start on their Latin keys say so, and how to switch; no other does.
    const std::string latin = "Its letters are in none of its code pages, so it types Latin letters:\r\n"
                              "Ctrl+Right Shift switches to its own keys, Ctrl+Left Shift back to Latin.\r\n";
    for (const char* name : {"bn", "hy", "ka", "ne"})
        EXPECT_TRUE(Contains(out, std::string("Keyboard layout ") + name + " loaded for codepage 437\r\n" + latin))
            << name << "\n" << out;
    size_t count = 0;
    for (size_t at = out.find(latin); at != std::string::npos; at = out.find(latin, at + 1)) count++;
    EXPECT_EQ(count, 4u) << out;
    EXPECT_TRUE(Contains(out, "Keyboard file zz not found\r\n")) << out;
    EXPECT_TRUE(Contains(out, "No layout in mt for codepage 866\r\n")) << out;
}
