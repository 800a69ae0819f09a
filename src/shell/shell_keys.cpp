// ADDKEY: keys typed into the keyboard controller, at once or spaced out in time.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "hardware/keyboard.h"
#include "hardware/pic.h"
#include "machine/support.h"
#include "shell/shell_internal.h"

// Turns the words of ADDKEY into presses and releases at the keyboard controller. CMD_ADDKEY reads
// them left to right, looks each key up in the name table or the two character tables, and sends
// it at once while no time has been asked for. After that each press or release becomes a timer
// event that ends in one of these two functions. Keys before a faulty word have already been sent
// when the error is printed.
static void addkey_press(uint32_t key) { KEYBOARD_AddKey(static_cast<KBD_KEYS>(key), true); }
static void addkey_release(uint32_t key) { KEYBOARD_AddKey(static_cast<KBD_KEYS>(key), false); }

struct KeyName {
    const char* name;
    uint32_t key;
};
// A key number of 0 means not found in the lookup, so no entry may use it.
static const KeyName key_names[] = {
    {"enter", 52}, {"space", 53}, {"bs", 51},    {"tab", 50},    {"esc", 49},   {"escape", 49}, {"up", 84},
    {"down", 85},  {"left", 83},  {"right", 86}, {"ins", 77},    {"del", 80},   {"home", 78},   {"end", 81},
    {"pgup", 79},  {"pgdown", 82}, {"f1", 37},   {"f2", 38},     {"f3", 39},    {"f4", 40},     {"f5", 41},
    {"f6", 42},    {"f7", 43},    {"f8", 44},    {"f9", 45},     {"f10", 46},   {"f11", 47},    {"f12", 48},
    {"kp0", 96},   {"kp1", 87},   {"kp2", 88},   {"kp3", 89},    {"kp4", 90},   {"kp5", 91},    {"kp6", 92},
    {"kp7", 93},   {"kp8", 94},   {"kp9", 95}};
// Both strings list the same 47 keys in the same order, ten digits, 26 letters and 11 symbols,
// because CharKey turns a position in either into the key.
static const char plain_chars[] = "1234567890abcdefghijklmnopqrstuvwxyz-=[];'`\\,./";
static const char shifted_chars[] = "!@#$%^&*()ABCDEFGHIJKLMNOPQRSTUVWXYZ_+{}:\"~|<>?";

// Digits give 1 to 10, so '1' is 1 and '0' is 10. Letters are numbered by keyboard row from 11:
// 'q' gives 11, 'a' gives 21. The index must be below 47.
static uint32_t CharKey(size_t index) {
    if (index < 10) return static_cast<uint32_t>(index + 1);
    if (index < 36) {
        static const char letters[] = "qwertyuiopasdfghjklzxcvbnm";
        const char letter = static_cast<char>('a' + (index - 10));
        return static_cast<uint32_t>(std::strchr(letters, letter) - letters) + 11;
    }
    static const uint32_t symbols[] = {64, 65, 67, 68, 69, 70, 63, 66, 72, 71, 73};
    return symbols[index - 36];
}

void DOS_Shell::CMD_ADDKEY(char* args) {
    HELP("ADDKEY", "SHELL_CMD_ADDKEY_HELP");
    args = ltrim(args);
    if (!*args) {
        SyntaxError();
        return;
    }
    double offset = 0, hold = 0;
    auto send = [&](uint32_t key, bool press) {
        if (offset == 0) {
            KEYBOARD_AddKey(static_cast<KBD_KEYS>(key), press);
        } else {
            PIC_AddEvent(press ? addkey_press : addkey_release, static_cast<float>(offset), key);
            // Each event comes 1 ms after the last, which keeps their order: "p2000 4 enter"
            // presses 4 at 2000 and releases it at 2001, then presses Enter at 2002.
            offset += 1;
        }
    };
    while (*args) {
        char* word = StripWord(args);
        if (!*word) break;
        bool alt = false, ctrl = false, shift = false, modifiers = false;
        // Prefixes can be stacked. A lone "-" is not one, and "c--" is Ctrl with the minus key.
        while (word[0] && word[1] == '-') {
            const char m = static_cast<char>(std::tolower(static_cast<unsigned char>(word[0])));
            if (m == 'a') alt = true;
            else if (m == 'c') ctrl = true;
            else if (m == 's') shift = true;
            else return SyntaxError();
            modifiers = true;
            word += 2;
        }
        if (!*word) return SyntaxError();
        // Only a digit after p or l makes a time, so "p", "l" and "pgup" stay keys.
        if (!modifiers && (word[0] == 'p' || word[0] == 'l') && std::isdigit(static_cast<unsigned char>(word[1]))) {
            char* end = nullptr;
            const double value = std::strtod(word + 1, &end);
            // strtod also accepts forms such as 1.5 or 1e3; these are refused.
            for (char* d = word + 1; d < end; d++)
                if (!std::isdigit(static_cast<unsigned char>(*d))) return SyntaxError();
            if (*end) return SyntaxError();
            // Waits add up, while a hold time stays until the next l word replaces it.
            if (word[0] == 'p')
                offset += value;
            else
                hold = value;
            continue;
        }
        uint32_t key = 0;
        for (const KeyName& k : key_names)
            if (strcasecmp(k.name, word) == 0) key = k.key;
        if (!key && std::strlen(word) == 1) {
            const char* at = std::strchr(plain_chars, word[0]);
            if (at && word[0]) {
                key = CharKey(static_cast<size_t>(at - plain_chars));
            } else if ((at = std::strchr(shifted_chars, word[0])) && word[0]) {
                key = CharKey(static_cast<size_t>(at - shifted_chars));
                shift = true;
            }
        }
        if (!key) return SyntaxError();
        // Modifiers go down before the key and come up after it in reverse order, so the key is
        // seen with them held.
        if (shift) send(KBD_leftshift, true);
        if (ctrl) send(KBD_leftctrl, true);
        if (alt) send(KBD_leftalt, true);
        send(key, true);
        offset += hold;
        send(key, false);
        if (alt) send(KBD_leftalt, false);
        if (ctrl) send(KBD_leftctrl, false);
        if (shift) send(KBD_leftshift, false);
    }
}
