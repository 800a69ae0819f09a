// Keyboard BIOS: the IRQ 1 handler that turns set-1 scan codes into key words of the BIOS ring,
// with the shift and lock state, and the INT 16h services that read the ring.
#include "bios/bios.h"

#include "bios/bios_internal.h"
#include "cpu/callback.h"
#include "cpu/cpu.h"
#include "cpu/regs.h"
#include "hardware/inout.h"
#include "machine/karvel.h"

// ---- Constants ----

// Key words by scan code: normal, with Shift, with Ctrl, with Alt. 0000h makes no key. For the
// keypad keys the Alt word's low byte is the digit Alt-keypad entry adds.
struct ScanRow {
    uint16_t normal, shift, control, alt;
};
static const ScanRow scan_to_scanascii[] = {
    {0x0000, 0x0000, 0x0000, 0x0000},  // 00h (none)
    {0x011B, 0x011B, 0x011B, 0x01F0},  // 01h Esc
    {0x0231, 0x0221, 0x0000, 0x7800},  // 02h 1
    {0x0332, 0x0340, 0x0300, 0x7900},  // 03h 2
    {0x0433, 0x0423, 0x0000, 0x7A00},  // 04h 3
    {0x0534, 0x0524, 0x0000, 0x7B00},  // 05h 4
    {0x0635, 0x0625, 0x0000, 0x7C00},  // 06h 5
    {0x0736, 0x075E, 0x071E, 0x7D00},  // 07h 6
    {0x0837, 0x0826, 0x0000, 0x7E00},  // 08h 7
    {0x0938, 0x092A, 0x0000, 0x7F00},  // 09h 8
    {0x0A39, 0x0A28, 0x0000, 0x8000},  // 0Ah 9
    {0x0B30, 0x0B29, 0x0000, 0x8100},  // 0Bh 0
    {0x0C2D, 0x0C5F, 0x0C1F, 0x8200},  // 0Ch minus
    {0x0D3D, 0x0D2B, 0x0000, 0x8300},  // 0Dh equals
    {0x0E08, 0x0E08, 0x0E7F, 0x0EF0},  // 0Eh Backspace
    {0x0F09, 0x0F00, 0x9400, 0x0000},  // 0Fh Tab
    {0x1071, 0x1051, 0x1011, 0x1000},  // 10h Q
    {0x1177, 0x1157, 0x1117, 0x1100},  // 11h W
    {0x1265, 0x1245, 0x1205, 0x1200},  // 12h E
    {0x1372, 0x1352, 0x1312, 0x1300},  // 13h R
    {0x1474, 0x1454, 0x1414, 0x1400},  // 14h T
    {0x1579, 0x1559, 0x1519, 0x1500},  // 15h Y
    {0x1675, 0x1655, 0x1615, 0x1600},  // 16h U
    {0x1769, 0x1749, 0x1709, 0x1700},  // 17h I
    {0x186F, 0x184F, 0x180F, 0x1800},  // 18h O
    {0x1970, 0x1950, 0x1910, 0x1900},  // 19h P
    {0x1A5B, 0x1A7B, 0x1A1B, 0x1AF0},  // 1Ah left bracket
    {0x1B5D, 0x1B7D, 0x1B1D, 0x1BF0},  // 1Bh right bracket
    {0x1C0D, 0x1C0D, 0x1C0A, 0x0000},  // 1Ch Enter
    {0x0000, 0x0000, 0x0000, 0x0000},  // 1Dh Ctrl
    {0x1E61, 0x1E41, 0x1E01, 0x1E00},  // 1Eh A
    {0x1F73, 0x1F53, 0x1F13, 0x1F00},  // 1Fh S
    {0x2064, 0x2044, 0x2004, 0x2000},  // 20h D
    {0x2166, 0x2146, 0x2106, 0x2100},  // 21h F
    {0x2267, 0x2247, 0x2207, 0x2200},  // 22h G
    {0x2368, 0x2348, 0x2308, 0x2300},  // 23h H
    {0x246A, 0x244A, 0x240A, 0x2400},  // 24h J
    {0x256B, 0x254B, 0x250B, 0x2500},  // 25h K
    {0x266C, 0x264C, 0x260C, 0x2600},  // 26h L
    {0x273B, 0x273A, 0x0000, 0x27F0},  // 27h semicolon
    {0x2827, 0x2822, 0x0000, 0x28F0},  // 28h quote
    {0x2960, 0x297E, 0x0000, 0x29F0},  // 29h grave accent
    {0x0000, 0x0000, 0x0000, 0x0000},  // 2Ah left Shift
    {0x2B5C, 0x2B7C, 0x2B1C, 0x2BF0},  // 2Bh backslash
    {0x2C7A, 0x2C5A, 0x2C1A, 0x2C00},  // 2Ch Z
    {0x2D78, 0x2D58, 0x2D18, 0x2D00},  // 2Dh X
    {0x2E63, 0x2E43, 0x2E03, 0x2E00},  // 2Eh C
    {0x2F76, 0x2F56, 0x2F16, 0x2F00},  // 2Fh V
    {0x3062, 0x3042, 0x3002, 0x3000},  // 30h B
    {0x316E, 0x314E, 0x310E, 0x3100},  // 31h N
    {0x326D, 0x324D, 0x320D, 0x3200},  // 32h M
    {0x332C, 0x333C, 0x0000, 0x33F0},  // 33h comma
    {0x342E, 0x343E, 0x0000, 0x34F0},  // 34h period
    {0x352F, 0x353F, 0x0000, 0x35F0},  // 35h slash
    {0x0000, 0x0000, 0x0000, 0x0000},  // 36h right Shift
    {0x372A, 0x372A, 0x9600, 0x37F0},  // 37h keypad multiply
    {0x0000, 0x0000, 0x0000, 0x0000},  // 38h Alt
    {0x3920, 0x3920, 0x3920, 0x3920},  // 39h Space
    {0x0000, 0x0000, 0x0000, 0x0000},  // 3Ah Caps Lock
    {0x3B00, 0x5400, 0x5E00, 0x6800},  // 3Bh F1
    {0x3C00, 0x5500, 0x5F00, 0x6900},  // 3Ch F2
    {0x3D00, 0x5600, 0x6000, 0x6A00},  // 3Dh F3
    {0x3E00, 0x5700, 0x6100, 0x6B00},  // 3Eh F4
    {0x3F00, 0x5800, 0x6200, 0x6C00},  // 3Fh F5
    {0x4000, 0x5900, 0x6300, 0x6D00},  // 40h F6
    {0x4100, 0x5A00, 0x6400, 0x6E00},  // 41h F7
    {0x4200, 0x5B00, 0x6500, 0x6F00},  // 42h F8
    {0x4300, 0x5C00, 0x6600, 0x7000},  // 43h F9
    {0x4400, 0x5D00, 0x6700, 0x7100},  // 44h F10
    {0x0000, 0x0000, 0x0000, 0x0000},  // 45h Num Lock
    {0x0000, 0x0000, 0x0000, 0x0000},  // 46h Scroll Lock
    {0x4700, 0x4737, 0x7700, 0x0007},  // 47h keypad 7, Home
    {0x4800, 0x4838, 0x8D00, 0x0008},  // 48h keypad 8, Up
    {0x4900, 0x4939, 0x8400, 0x0009},  // 49h keypad 9, Page Up
    {0x4A2D, 0x4A2D, 0x8E00, 0x4AF0},  // 4Ah keypad minus
    {0x4B00, 0x4B34, 0x7300, 0x0004},  // 4Bh keypad 4, Left
    {0x4CF0, 0x4C35, 0x8F00, 0x0005},  // 4Ch keypad 5
    {0x4D00, 0x4D36, 0x7400, 0x0006},  // 4Dh keypad 6, Right
    {0x4E2B, 0x4E2B, 0x9000, 0x4EF0},  // 4Eh keypad plus
    {0x4F00, 0x4F31, 0x7500, 0x0001},  // 4Fh keypad 1, End
    {0x5000, 0x5032, 0x9100, 0x0002},  // 50h keypad 2, Down
    {0x5100, 0x5133, 0x7600, 0x0003},  // 51h keypad 3, Page Down
    {0x5200, 0x5230, 0x9200, 0x0000},  // 52h keypad 0, Insert
    {0x5300, 0x532E, 0x9300, 0x0000},  // 53h keypad period, Delete
    {0x0000, 0x0000, 0x0000, 0x0000},  // 54h (none)
    {0x0000, 0x0000, 0x0000, 0x0000},  // 55h (none)
    {0x565C, 0x567C, 0x0000, 0x0000},  // 56h extra key of 102-key layouts
    {0x8500, 0x8700, 0x8900, 0x8B00},  // 57h F11
    {0x8600, 0x8800, 0x8A00, 0x8C00},  // 58h F12
};
static const uint8_t kLastScanCode = 0x58;
static_assert(sizeof(scan_to_scanascii) / sizeof(scan_to_scanascii[0]) == kLastScanCode + 1,
              "one row per scan code 00h-58h");

static const uint16_t kRingStart = 0x1E;
static const uint16_t kRingEnd = 0x3E;

// Shift flags 1 (0040:0017h).
enum : uint8_t {
    KF1_RSHIFT = 0x01,
    KF1_LSHIFT = 0x02,
    KF1_CTRL = 0x04,
    KF1_ALT = 0x08,
    KF1_SCROLL = 0x10,
    KF1_NUM = 0x20,
    KF1_CAPS = 0x40,
    KF1_INSERT = 0x80,
    KF1_SHIFTS = KF1_RSHIFT | KF1_LSHIFT,
};
// Shift flags 2 (0040:0018h).
enum : uint8_t {
    KF2_LCTRL = 0x01,
    KF2_LALT = 0x02,
    KF2_SYSREQ = 0x04,
    KF2_PAUSE = 0x08,
    KF2_SCROLL_DOWN = 0x10,
    KF2_NUM_DOWN = 0x20,
    KF2_CAPS_DOWN = 0x40,
    KF2_INSERT_DOWN = 0x80,
};
// Keyboard flags 3 (0040:0096h).
enum : uint8_t {
    KF3_E1 = 0x01,
    KF3_E0 = 0x02,
    KF3_RCTRL = 0x04,
    KF3_RALT = 0x08,
    KF3_ENHANCED = 0x10,
};
// LED flags (0040:0097h).
enum : uint8_t {
    LED_SCROLL = 0x01,
    LED_NUM = 0x02,
    LED_CAPS = 0x04,
    LED_ACK = 0x10,
};

// Return IP advances of the IRQ 1 stub: past its end of interrupt, or to the print-screen exit.
static const uint16_t kIrq1SkipEoi = 5;
static const uint16_t kIrq1PrintScreen = 7;

// No ring holds more words than this, so a walk over a ring whose bounds the guest broke ends.
static const uint32_t kMaxRingWalk = 0x8000;

// ---- Ring ----

struct KeyRing {
    uint16_t start, end;
};

static KeyRing RingBounds() {
    if (machine == MACHINE_PCJR) return KeyRing{kRingStart, kRingEnd};
    return KeyRing{BiosData::ReadW(BDA_KB_RING_START), BiosData::ReadW(BDA_KB_RING_END)};
}

static uint16_t RingNext(const KeyRing& ring, uint16_t pos) {
    const uint16_t next = static_cast<uint16_t>(pos + 2);
    // Also a position the guest put outside the ring wraps to its start.
    return (next >= ring.end || next < pos) ? ring.start : next;
}

static uint16_t KeyWordAt(uint16_t offset) { return real_readw(BIOS_DATA_SEG, offset); }

static uint32_t call_int16 = 0;

// A read halted in the INT 16h stub wakes at the next interrupt; a key the host puts into the
// ring without one must not wait for it.
static void WakeWaitingRead() {
    if (cpudecoder != &HLT_Decode || !call_int16) return;
    if (cpu.hlt.cs == CB_SEG && cpu.hlt.eip == CB_SOFFSET + CB_SIZE * call_int16 + CB_INT16_RESUME)
        cpudecoder = cpu.hlt.old_decoder;
}

bool BIOS_AddKeyToBuffer(uint16_t code) {
    if (BiosData::ReadB(BDA_KB_FLAGS2) & KF2_PAUSE) return true;
    const KeyRing ring = RingBounds();
    const uint16_t head = BiosData::ReadW(BDA_KB_HEAD);
    const uint16_t tail = BiosData::ReadW(BDA_KB_TAIL);
    const uint16_t next = RingNext(ring, tail);
    if (next == head) return false;
    real_writew(BIOS_DATA_SEG, tail, code);
    BiosData::WriteW(BDA_KB_TAIL, next);
    WakeWaitingRead();
    return true;
}

static bool RingEmpty() { return BiosData::ReadW(BDA_KB_HEAD) == BiosData::ReadW(BDA_KB_TAIL); }

static uint16_t RingRemove() {
    const uint16_t head = BiosData::ReadW(BDA_KB_HEAD);
    const uint16_t word = KeyWordAt(head);
    BiosData::WriteW(BDA_KB_HEAD, RingNext(RingBounds(), head));
    return word;
}

// ---- IRQ 1 ----

static void AddNonZero(uint16_t word) {
    if (word) BIOS_AddKeyToBuffer(word);
}

static void OrdinaryKey(uint8_t code, uint8_t flags1, bool e0) {
    const ScanRow& row = scan_to_scanascii[code];
    const bool shifted = (flags1 & KF1_SHIFTS) != 0;
    uint16_t word;
    if (flags1 & KF1_ALT)
        word = row.alt;
    else if (flags1 & KF1_CTRL)
        word = row.control;
    else if (shifted)
        word = row.shift;
    else
        word = row.normal;
    if (flags1 & KF1_CAPS) {
        const uint8_t ch = static_cast<uint8_t>(word);
        if (shifted && ch >= 'A' && ch <= 'Z')
            word = row.normal;
        else if (!shifted && ch >= 'a' && ch <= 'z')
            word = row.shift;
    }
    if (e0 && code == 0x35) {  // keypad divide
        BIOS_AddKeyToBuffer((flags1 & KF1_ALT) ? 0xA400 : (flags1 & KF1_CTRL) ? 0x9500 : 0xE02F);
    } else if (e0 && code == 0x1C) {  // keypad Enter
        BIOS_AddKeyToBuffer((flags1 & KF1_ALT) ? 0xA600 : static_cast<uint16_t>(0xE000 | (word & 0xFF)));
    } else {
        AddNonZero(word);
    }
}

static void KeypadKey(uint8_t code, uint8_t flags1, uint8_t& w2, bool e0) {
    const ScanRow& row = scan_to_scanascii[code];
    if (e0) {  // the grey cursor and editing keys
        if (code == 0x52) w2 |= KF2_INSERT_DOWN;
        if (flags1 & KF1_ALT) {
            AddNonZero(static_cast<uint16_t>(row.normal + 0x5000));
        } else if (flags1 & KF1_CTRL) {
            BIOS_AddKeyToBuffer(static_cast<uint16_t>((row.control & 0xFF00) | 0xE0));
        } else {
            const uint16_t word = ((flags1 & KF1_SHIFTS) || (flags1 & KF1_NUM)) ? row.shift : row.normal;
            BIOS_AddKeyToBuffer(static_cast<uint16_t>((word & 0xFF00) | 0xE0));
        }
        return;
    }
    if (flags1 & KF1_ALT) {
        const uint8_t acc = BiosData::ReadB(BDA_KB_ALT_KEYPAD);
        BiosData::WriteB(BDA_KB_ALT_KEYPAD, static_cast<uint8_t>(acc * 10 + (row.alt & 0xFF)));
    } else if (flags1 & KF1_CTRL) {
        AddNonZero(row.control);
    } else {
        const bool shifted = (flags1 & KF1_SHIFTS) != 0, num = (flags1 & KF1_NUM) != 0;
        if (shifted == num)
            BIOS_AddKeyToBuffer(row.normal);
        else
            AddNonZero(row.shift);
    }
}

static bool IsKeypadCode(uint8_t code) {
    return (code >= 0x47 && code <= 0x49) || (code >= 0x4B && code <= 0x4D) || (code >= 0x4F && code <= 0x53);
}

// A lock key toggles its lock and LED when pressed, once per press: the repeats of a held key
// find its down bit set.
static void ToggleLock(uint8_t lock, uint8_t down, uint8_t led, uint8_t& flags1, uint8_t& w2, uint8_t& leds) {
    if (w2 & down) return;
    w2 |= down;
    flags1 ^= lock;
    leds = static_cast<uint8_t>((leds & ~led) | ((flags1 & lock) ? led : 0));
}

static BIOS_KeyTranslator keyTranslator = nullptr;

void BIOS_SetKeyTranslator(BIOS_KeyTranslator translator) { keyTranslator = translator; }

uint32_t IRQ1_Handler() {
    const uint8_t code = reg_al;
    uint8_t flags1 = BiosData::ReadB(BDA_KB_FLAGS1);
    const uint8_t flags2 = BiosData::ReadB(BDA_KB_FLAGS2);
    uint8_t flags3 = BiosData::ReadB(BDA_KB_FLAGS3);
    uint8_t leds = BiosData::ReadB(BDA_KB_LEDS);
    uint8_t w2 = flags2;
    // Ctrl+Alt+Del (either Delete key) restarts the machine, whatever layout is loaded.
    if (code == 0x53 && (flags1 & (KF1_CTRL | KF1_ALT)) == (KF1_CTRL | KF1_ALT)) KARVEL_RequestReset();
    if (keyTranslator &&
        keyTranslator(code, flags1, static_cast<uint8_t>(w2 & ~(KF2_NUM_DOWN | KF2_CAPS_DOWN)), flags3))
        return 0;
    const bool e0 = (flags3 & KF3_E0) != 0, e1 = (flags3 & KF3_E1) != 0;

    switch (code) {
    case 0x1D:  // Ctrl down
        if (e1) break;
        flags1 |= KF1_CTRL;
        if (e0)
            flags3 |= KF3_RCTRL;
        else
            w2 |= KF2_LCTRL;
        break;
    case 0x2A:
        flags1 |= KF1_LSHIFT;
        break;
    case 0x36:
        flags1 |= KF1_RSHIFT;
        break;
    case 0x37:
        if (e0)  // Print Screen
            reg_ip = static_cast<uint16_t>(reg_ip + kIrq1PrintScreen);
        else
            OrdinaryKey(code, flags1, e0);
        break;
    case 0x38:  // Alt down
        flags1 |= KF1_ALT;
        if (e0)
            flags3 |= KF3_RALT;
        else
            w2 |= KF2_LALT;
        break;
    case 0x3A:
        ToggleLock(KF1_CAPS, KF2_CAPS_DOWN, LED_CAPS, flags1, w2, leds);
        break;
    case 0x45:
        if (e1) {  // Pause
            flags3 = static_cast<uint8_t>(flags3 & ~KF3_E1);
            BiosData::WriteB(BDA_KB_FLAGS3, flags3);
            if (flags2 & (KF2_LCTRL | KF2_PAUSE)) break;
            BiosData::WriteB(BDA_KB_FLAGS2, static_cast<uint8_t>(w2 | KF2_PAUSE));
            IO_WriteB(0x20, 0x20);
            // A later make code ends the pause from a nested IRQ 1.
            while (BiosData::ReadB(BDA_KB_FLAGS2) & KF2_PAUSE) CALLBACK_Idle();
            reg_ip = static_cast<uint16_t>(reg_ip + kIrq1SkipEoi);
            return 0;
        }
        ToggleLock(KF1_NUM, KF2_NUM_DOWN, LED_NUM, flags1, w2, leds);
        break;
    case 0x46:
        if (e0) break;  // Ctrl+Break's code, not Scroll Lock
        ToggleLock(KF1_SCROLL, KF2_SCROLL_DOWN, LED_SCROLL, flags1, w2, leds);
        break;
    case 0x9D:  // Ctrl up
        if (e1) break;
        if (e0)
            flags3 = static_cast<uint8_t>(flags3 & ~KF3_RCTRL);
        else
            w2 = static_cast<uint8_t>(w2 & ~KF2_LCTRL);
        if (!(flags3 & KF3_RCTRL) && !(w2 & KF2_LCTRL)) flags1 = static_cast<uint8_t>(flags1 & ~KF1_CTRL);
        break;
    case 0xAA:
        flags1 = static_cast<uint8_t>(flags1 & ~KF1_LSHIFT);
        break;
    case 0xB6:
        flags1 = static_cast<uint8_t>(flags1 & ~KF1_RSHIFT);
        break;
    case 0xB7:
        break;
    case 0xB8:  // Alt up
        if (e0)
            flags3 = static_cast<uint8_t>(flags3 & ~KF3_RALT);
        else
            w2 = static_cast<uint8_t>(w2 & ~KF2_LALT);
        if (!(flags3 & KF3_RALT) && !(w2 & KF2_LALT)) {
            flags1 = static_cast<uint8_t>(flags1 & ~KF1_ALT);
            const uint8_t typed = BiosData::ReadB(BDA_KB_ALT_KEYPAD);
            if (typed) {
                BIOS_AddKeyToBuffer(typed);
                BiosData::WriteB(BDA_KB_ALT_KEYPAD, 0);
            }
        }
        break;
    case 0xBA:
        w2 = static_cast<uint8_t>(w2 & ~KF2_CAPS_DOWN);
        break;
    case 0xC5:
        if (e1) {  // end of the Pause sequence
            flags3 = static_cast<uint8_t>(flags3 & ~KF3_E1);
        } else {
            w2 = static_cast<uint8_t>(w2 & ~KF2_NUM_DOWN);
        }
        break;
    case 0xC6:
        w2 = static_cast<uint8_t>(w2 & ~KF2_SCROLL_DOWN);
        break;
    case 0xD2:
        if (e0) {
            flags1 ^= KF1_INSERT;
            w2 = static_cast<uint8_t>(w2 & ~KF2_INSERT_DOWN);
        }
        break;
    case 0xE0:
        flags3 |= KF3_E0;
        break;
    case 0xE1:
        flags3 |= KF3_E1;
        break;
    case 0xFA:
        leds |= LED_ACK;
        break;
    default:
        if (IsKeypadCode(code))
            KeypadKey(code, flags1, w2, e0);
        else if (code <= kLastScanCode)
            OrdinaryKey(code, flags1, e0);
        break;
    }

    BiosData::WriteB(BDA_KB_FLAGS1, flags1);
    // Any key press ends a pause.
    if (!(code & 0x80)) w2 = static_cast<uint8_t>(w2 & ~KF2_PAUSE);
    BiosData::WriteB(BDA_KB_FLAGS2, w2);
    if (code != 0xE0) flags3 = static_cast<uint8_t>(flags3 & ~KF3_E0);
    BiosData::WriteB(BDA_KB_FLAGS3, flags3);
    BiosData::WriteB(BDA_KB_LEDS, leds);
    return 0;
}

// ---- INT 16h ----

static bool DroppedByStandard(uint16_t word) {
    const uint8_t high = static_cast<uint8_t>(word >> 8), low = static_cast<uint8_t>(word);
    return high > 0x84 || (low == 0xF0 && high != 0);
}

// A key word as the standard services hand it on.
static uint16_t StandardForm(uint16_t word) {
    const uint8_t high = static_cast<uint8_t>(word >> 8), low = static_cast<uint8_t>(word);
    if (high == 0xE0) return static_cast<uint16_t>(((low == 0x0D || low == 0x0A) ? 0x1C00 : 0x3500) | low);
    if (low == 0xE0 && high != 0) return static_cast<uint16_t>(word & 0xFF00);
    return word;
}

static uint16_t EnhancedForm(uint16_t word) {
    if ((word & 0xFF) == 0xF0 && (word >> 8) != 0) return static_cast<uint16_t>(word & 0xFF00);
    return word;
}

// Makes the guest come back through the stub's HLT, interrupts enabled, until a key is there.
static void WaitForKey() { reg_ip = static_cast<uint16_t>(reg_ip + 1); }

static void ReportHead(bool standard) {
    CALLBACK_SIF(true);
    for (uint32_t walk = 0; walk < kMaxRingWalk; walk++) {
        const uint16_t head = BiosData::ReadW(BDA_KB_HEAD), tail = BiosData::ReadW(BDA_KB_TAIL);
        const uint16_t word = KeyWordAt(head);
        CALLBACK_SCF(head < tail);
        if (head == tail) {
            CALLBACK_SZF(true);
            reg_ax = word;
            return;
        }
        CALLBACK_SZF(false);
        if (!standard) {
            reg_ax = EnhancedForm(word);
            return;
        }
        if (!DroppedByStandard(word) || (word >> 8) == 0xE0) {
            reg_ax = StandardForm(word);
            return;
        }
        RingRemove();
    }
}

uint32_t INT16_Handler() {
    switch (reg_ah) {
    case 0x00:
        for (uint32_t walk = 0; walk < kMaxRingWalk && !RingEmpty(); walk++) {
            const uint16_t word = RingRemove();
            if ((word >> 8) != 0xE0 && DroppedByStandard(word)) continue;
            reg_ax = StandardForm(word);
            return 0;
        }
        WaitForKey();
        break;
    case 0x01:
        ReportHead(true);
        break;
    case 0x02:
        reg_al = BiosData::ReadB(BDA_KB_FLAGS1);
        break;
    case 0x03:
        if (reg_al == 0x05) {
            IO_WriteB(0x60, 0xF3);
            IO_WriteB(0x60, static_cast<uint8_t>((reg_bl & 0x1F) | ((reg_bh & 0x03) << 5)));
        } else if (reg_al == 0x00) {
            IO_WriteB(0x60, 0xF3);
            IO_WriteB(0x60, 0x20);
        }
        break;
    case 0x05:
        reg_al = BIOS_AddKeyToBuffer(reg_cx) ? 0 : 1;
        break;
    case 0x10:
        if (RingEmpty())
            WaitForKey();
        else
            reg_ax = EnhancedForm(RingRemove());
        break;
    case 0x11:
        ReportHead(false);
        break;
    case 0x12: {
        const uint8_t flags2 = BiosData::ReadB(BDA_KB_FLAGS2);
        reg_al = BiosData::ReadB(BDA_KB_FLAGS1);
        reg_ah = static_cast<uint8_t>((flags2 & 0x73) | ((flags2 & KF2_SYSREQ) << 5) |
                                      (BiosData::ReadB(BDA_KB_FLAGS3) & (KF3_RCTRL | KF3_RALT)));
        break;
    }
    default:
        break;
    }
    return 0;
}

// ---- Start-up ----

void BIOS_SetupKeyboard() {
    BiosData::WriteW(BDA_KB_RING_START, kRingStart);
    BiosData::WriteW(BDA_KB_RING_END, kRingEnd);
    BiosData::WriteW(BDA_KB_HEAD, kRingStart);
    BiosData::WriteW(BDA_KB_TAIL, kRingStart);
    const bool caps = bios_state.startup_state_capslock, num = bios_state.startup_state_numlock;
    BiosData::WriteB(BDA_KB_FLAGS1, static_cast<uint8_t>((caps ? KF1_CAPS : 0) | (num ? KF1_NUM : 0)));
    BiosData::WriteB(BDA_KB_FLAGS2, 0);
    BiosData::WriteB(BDA_KB_FLAGS3, KF3_ENHANCED);
    BiosData::WriteB(BDA_KB_ALT_KEYPAD, 0);
    BiosData::WriteB(BDA_KB_LEDS, static_cast<uint8_t>(LED_ACK | (caps ? LED_CAPS : 0) | (num ? LED_NUM : 0)));

    call_int16 = CALLBACK_Allocate();
    CALLBACK_Setup(call_int16, INT16_Handler, STUB_INT16, "Keyboard");
    RealSetVec(0x16, CALLBACK_RealPointer(call_int16));

    const uint32_t call_irq1 = CALLBACK_Allocate();
    CALLBACK_Setup(call_irq1, IRQ1_Handler, STUB_IRQ1, PhysMake(BIOS_ROM_SEG, BIOS_IRQ1_STUB), "IRQ 1 Keyboard");
    RealSetVec(0x09, RealMake(BIOS_ROM_SEG, BIOS_IRQ1_STUB));

    if (machine == MACHINE_PCJR) {
        const uint32_t call_irq6 = CALLBACK_Allocate();
        CALLBACK_Setup(call_irq6, nullptr, STUB_SCANCODE_TO_INT9, "PCJr kb irq");
        RealSetVec(0x0E, CALLBACK_RealPointer(call_irq6));
    }
}
