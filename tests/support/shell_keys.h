// Typing at the shell's prompt from a test: keys go into the BIOS keyboard buffer, which the
// shell reads while it waits for input.
#pragma once

#include <cstdint>
#include <string>

#include "bios/bios.h"

namespace shelltest {

// Scan codes of the characters the tests type (US layout, unshifted row order).
inline uint8_t ScanCode(char c) {
    static const char* const rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
    static const uint8_t firsts[] = {0x02, 0x10, 0x1E, 0x2B};
    static const char* const shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
    if (c == '\r') return 0x1C;
    if (c == ' ') return 0x39;
    if (c == 27) return 0x01;
    if (c == 8) return 0x0E;
    if (c == '\t') return 0x0F;
    for (int r = 0; r < 4; r++) {
        const std::string row = rows[r], shift = shifted[r];
        size_t at = row.find(c);
        if (at == std::string::npos) at = shift.find(c);
        if (at != std::string::npos) return static_cast<uint8_t>(firsts[r] + at);
    }
    return 0;
}

// Puts the text into the keyboard buffer (it holds 15 keys); false when it did not fit.
inline bool TypeKeys(const std::string& text) {
    for (char c : text) {
        const uint16_t code = static_cast<uint16_t>((ScanCode(c) << 8) | static_cast<uint8_t>(c));
        if (!BIOS_AddKeyToBuffer(code)) return false;
    }
    return true;
}

// The shell at its prompt ends at the next frame: EXIT and Enter.
inline bool TypeShellExit() { return TypeKeys("exit\r"); }

}  // namespace shelltest
