// Raw OPL capture: a 148-byte header with the code table, then code/value pairs; two delay
// codes carry the time between writes in milliseconds.
#include "sound/adlib_capture.h"

#include <cstring>

#include "hardware/pic.h"
#include "sound/capture.h"

namespace Adlib {

// Turns a stream of chip register writes into a file, and starts and ends that file by itself.
// DoWrite is the entry: with no file open it waits for a key-on or a drum, then writes a
// provisional header, the code table, the state held in the cache and the triggering write. Later
// writes go through AddWrite, which maps a register to its one-byte code, into a buffer that
// ClearBuf empties to disk while counting pairs. CloseFile, run by a long pause or the destructor,
// goes back to fill in the totals.
static const uint32_t kMaxPauseMs = 30000;
static const uint32_t kHeaderSize = 26;
static const uint8_t kHwOpl2 = 0, kHwDualOpl2 = 1, kHwOpl3 = 2;
static const uint8_t kBank1 = 0x80;

static void PutLE(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

Capture::Capture(const uint8_t* registerCache, OPL_Mode oplMode) : cache(registerCache), mode(oplMode) {
    MakeTables();
    ClearBuf();
}

Capture::~Capture() { CloseFile(); }

void Capture::MakeTables() {
    // 0xFF marks a register without a code, and writes to it are dropped. Codes are handed out in
    // order: 5 globals, 18 operators with 5 registers and 9 channels with 3 make 122, so the delay
    // codes become 122 and 123 and bit 7 stays free for the bank.
    std::memset(ToReg, 0xFF, sizeof ToReg);
    std::memset(ToRaw, 0xFF, sizeof ToRaw);
    uint8_t index = 0;
    auto add = [&](uint8_t reg) {
        ToReg[index] = reg;
        ToRaw[reg] = index;
        ++index;
    };
    static const uint8_t globals[5] = {0x01, 0x04, 0x05, 0x08, 0xBD};
    for (uint8_t r : globals) add(r);
    for (uint8_t o = 0; o < 0x16; ++o) {
        if ((o & 7) >= 6) continue;
        add(0x20 + o);
        add(0x40 + o);
        add(0x60 + o);
        add(0x80 + o);
        add(0xE0 + o);
    }
    for (uint8_t c = 0; c < 9; ++c) {
        add(0xA0 + c);
        add(0xB0 + c);
        add(0xC0 + c);
    }
    RawUsed = index;
    delay256 = RawUsed;
    delayShift8 = RawUsed + 1;
}

void Capture::ClearBuf() {
    if (handle && bufUsed) {
        std::fwrite(buf, 1, bufUsed, handle);
        header.pairs += bufUsed / 2;
    }
    bufUsed = 0;
}

void Capture::AddBuf(uint8_t raw, uint8_t val) {
    buf[bufUsed++] = raw;
    buf[bufUsed++] = val;
    // The buffer size is even and pairs go in whole, so a flush cannot split one.
    if (bufUsed >= sizeof buf) ClearBuf();
}

void Capture::AddWrite(uint32_t reg, uint8_t val) {
    const uint8_t regMask = reg & 0xFF;
    // The hardware byte only moves up within a file: dual OPL2 can still become OPL3, but nothing
    // leads back.
    if (reg == 0x104 && val && header.hardware != kHwOpl3 && cache[0x105]) {
        header.hardware = kHwOpl3;
    } else if (header.hardware == kHwOpl2 && reg >= 0x1B0 && reg <= 0x1B8 && val) {
        header.hardware = kHwDualOpl2;
    }
    uint8_t raw = ToRaw[regMask];
    if (raw == 0xFF) return;
    if (reg & 0x100) raw |= kBank1;
    AddBuf(raw, val);
}

void Capture::WriteCache() {
    // Saved without key-on or drum bits, so that no note starts from the saved state.
    for (uint32_t i = 0; i < 256; ++i) {
        for (uint32_t bank = 0; bank < 2; ++bank) {
            const uint32_t reg = i + bank * 0x100;
            uint8_t val = cache[reg];
            if (i >= 0xB0 && i <= 0xB8) val &= ~0x20;
            if (reg == 0xBD) val &= ~0x1F;
            if (val) AddWrite(reg, val);
        }
    }
}

void Capture::CloseFile() {
    if (!handle) return;
    // Flush first, since this also adds the last pairs to the count written below.
    ClearBuf();
    uint8_t head[kHeaderSize];
    std::memcpy(head, "KVRAWOPL", 8);
    PutLE(head + 8, 2, 2);
    PutLE(head + 10, 0, 2);
    PutLE(head + 12, header.pairs, 4);
    PutLE(head + 16, header.milliseconds, 4);
    head[20] = header.hardware;
    head[21] = 0;  // interleaved pairs
    head[22] = 0;  // no compression
    head[23] = delay256;
    head[24] = delayShift8;
    head[25] = RawUsed;
    std::fseek(handle, 0, SEEK_SET);
    std::fwrite(head, 1, sizeof head, handle);
    std::fclose(handle);
    handle = nullptr;
}

bool Capture::DoWrite(uint32_t reg, uint8_t val) {
    const uint8_t regMask = reg & 0xFF;
    const uint32_t now = PIC_Ticks;
    if (handle) {
        // lastTicks is left alone here, so the time of a skipped write goes into the delay before
        // the next recorded one.
        if (ToRaw[regMask] == 0xFF || cache[reg] == val) return true;
        uint32_t passed = now - lastTicks;
        lastTicks = now;
        header.milliseconds += passed;
        // After closing, control reaches the start check below, so the write that ends a long
        // pause can open the next file itself.
        if (passed > kMaxPauseMs) {
            CloseFile();
        } else {
            while (passed > 0) {
                // Example: 1000 ms gives delayShift8 with 2, for 3 x 256, then delay256 with 231,
                // for the remaining 232. Exactly 256 takes one delay256 pair with 255. The pause
                // limit keeps passed >> 8 at 117 or less, so it fits the byte.
                if (passed > 256) {
                    AddBuf(delayShift8, static_cast<uint8_t>((passed >> 8) - 1));
                    passed &= 0xFF;
                } else {
                    AddBuf(delay256, static_cast<uint8_t>(passed - 1));
                    passed = 0;
                }
            }
            AddWrite(reg, val);
            return true;
        }
    }
    // Armed: a key-on, or a drum keyed with rhythm on, starts a file.
    const bool keyOn = regMask >= 0xB0 && regMask <= 0xB8 && (val & 0x20);
    const bool drum = reg == 0xBD && (val & 0x3F) > 0x20;
    if (!keyOn && !drum) return true;
    handle = OpenCaptureFile("Raw Opl", ".kro");
    if (!handle) return false;
    header.milliseconds = 0;
    header.pairs = 0;
    header.hardware = kHwOpl2;
    bufUsed = 0;
    uint8_t head[kHeaderSize];
    std::memset(head, 0, sizeof head);
    std::memcpy(head, "KVRAWOPL", 8);
    PutLE(head + 8, 2, 2);
    head[23] = delay256;
    head[24] = delayShift8;
    head[25] = RawUsed;
    std::fwrite(head, 1, sizeof head, handle);
    std::fwrite(ToReg, 1, RawUsed, handle);
    WriteCache();
    AddWrite(reg, val);
    lastTicks = now;
    return true;
}

}  // namespace Adlib
