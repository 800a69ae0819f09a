// The console device CON: keys through INT 16h, output through the video BIOS teletype with
// tab expansion and the ANSI escape sequences programs use.

#include <cstring>

#include "cpu/callback.h"
#include "cpu/regs.h"
#include "dos/dos.h"
#include "dos/dos_internal.h"
#include "bios/int10.h"
#include "machine/karvel.h"
#include "video/vga.h"

namespace {

// BIOS data area fields the console reads.
constexpr PhysPt kBdaColumns = 0x044A;
constexpr PhysPt kBdaCursorPos = 0x0450;
constexpr PhysPt kBdaActivePage = 0x0462;
constexpr PhysPt kBdaRows = 0x0484;
constexpr PhysPt kBdaKbdHead = 0x041A;
constexpr PhysPt kBdaKbdTail = 0x041C;
constexpr PhysPt kBdaKbdStart = 0x0480;
constexpr PhysPt kBdaKbdEnd = 0x0482;

constexpr uint8_t kDefaultAttr = 0x07;
constexpr unsigned kAnsiParams = 10;

uint8_t ActivePage() { return mem_readb(kBdaActivePage); }
// The BIOS keeps one word per page, column in the low byte and row in the high one: page 2's
// column is at 0454h and its row at 0455h.
uint8_t CursorCol(uint8_t page) { return mem_readb(kBdaCursorPos + page * 2u); }
uint8_t CursorRow(uint8_t page) { return mem_readb(kBdaCursorPos + page * 2u + 1); }
bool EgaOrVga() { return machine == MACHINE_EGA || machine == MACHINE_VGA; }
// The EGA and VGA BIOS stores the number of the last row, so a stored 24 means 25 rows.
uint16_t ScreenRows() { return EgaOrVga() ? static_cast<uint16_t>(mem_readb(kBdaRows) + 1) : 25; }
uint16_t ScreenCols() { return mem_readw(kBdaColumns); }
bool TextMode() { return CurMode && CurMode->kind == VGAMODE_TEXT; }

class device_CON : public DOS_Device {
public:
    device_CON() { SetName("CON"); }
    bool Read(uint8_t* data, uint16_t* size) override;
    bool Write(const uint8_t* data, uint16_t* size) override;
    bool Seek(uint32_t* pos, uint32_t type) override {
        *pos = 0;
        return true;
    }
    bool Close() override { return true; }
    uint16_t GetInformation() override;
    bool ReadFromControlChannel(PhysPt bufptr, uint16_t size, uint16_t* retcode) override { return false; }
    bool WriteToControlChannel(PhysPt bufptr, uint16_t size, uint16_t* retcode) override { return false; }

private:
    // Drops only the sequence being parsed; the attribute, the saved cursor and ansi_active
    // outlive it.
    void ClearAnsi();
    void Output(uint8_t chr);
    void Final(uint8_t letter);

    // Scan code of an extended key that found no room in the caller's buffer, handed out first by
    // the next Read; 0 means none.
    uint8_t pending_byte = 0;
    bool ansi_escape = false;
    bool ansi_bracket = false;
    // Set by the first byte after ESC [ while program_output is off. Nothing in the class clears
    // it, so Output keeps to the attribute path from then on.
    bool ansi_active = false;
    uint8_t ansi_attribute = kDefaultAttr;
    uint8_t ansi_params[kAnsiParams] = {};
    // Can reach kAnsiParams, one past the last element, so it is checked before each use as an
    // index.
    uint8_t ansi_param_index = 0;
    uint8_t saved_row = 0;
    uint8_t saved_col = 0;
};

void device_CON::ClearAnsi() {
    ansi_escape = false;
    ansi_bracket = false;
    std::memset(ansi_params, 0, sizeof(ansi_params));
    ansi_param_index = 0;
}

// Blocks in INT 16h until CR arrives or the buffer is full. AX is saved and put back because the
// keyboard calls return the key in it.
bool device_CON::Read(uint8_t* data, uint16_t* size) {
    INT10_SetCurMode();
    uint16_t oldax = reg_ax;
    uint16_t count = 0;
    if (*size == 0) return true;
    if (pending_byte) {
        data[count++] = pending_byte;
        if (dos.echo_input) INT10_TeletypeOutput(pending_byte, kDefaultAttr);
        pending_byte = 0;
        if (*size == 1) {
            reg_ax = oldax;
            *size = 1;
            return true;
        }
    }
    while (count < *size) {
        // Function 10h also reports the keys of the enhanced keyboard, some of them with E0h in
        // AL; other machines get the older function 00h.
        reg_ah = EgaOrVga() ? 0x10 : 0x00;
        CALLBACK_RunRealInt(0x16);
        uint8_t chr = reg_al, scan = reg_ah;
        if (chr == 0x0D) {
            data[count++] = 0x0D;
            // LF joins the CR only if it fits, so a one-byte read gets the CR alone.
            if (count < *size) data[count++] = 0x0A;
            if (dos.echo_input) {
                INT10_TeletypeOutput(0x0D, kDefaultAttr);
                INT10_TeletypeOutput(0x0A, kDefaultAttr);
            }
            break;
        }
        // A one-byte read receives backspace as data. Longer reads edit the buffer instead: the
        // last byte is dropped and its cell blanked, and with echo on the common echo below sends
        // the second backspace. With nothing typed yet the key is ignored.
        if (chr == 0x08 && *size != 1) {
            if (count == 0) continue;
            count--;
            INT10_TeletypeOutput(0x08, kDefaultAttr);
            INT10_TeletypeOutput(' ', kDefaultAttr);
        } else if (chr == 0x00 || (chr == 0xE0 && scan != 0)) {
            // An extended key becomes two bytes, 00h and the scan code. F1 (scan code 3Bh) read
            // one byte at a time gives 00h now and 3Bh on the next call.
            data[count++] = 0x00;
            if (count < *size) data[count++] = scan;
            else pending_byte = scan;
        } else {
            data[count++] = chr;
        }
        if (dos.echo_input) INT10_TeletypeOutput(chr, kDefaultAttr);
    }
    *size = count;
    reg_ax = oldax;
    return true;
}

void device_CON::Output(uint8_t chr) {
    if (!dos.program_output && !ansi_active) {
        INT10_TeletypeOutput(chr, kDefaultAttr);
        return;
    }
    uint8_t page = ActivePage();
    uint16_t rows = ScreenRows();
    uint16_t cols = ScreenCols();
    // On the last row a character that would move the cursor down is preceded by a scroll made
    // here, so the new line takes ansi_attribute. With 25 rows and LF at row 24, the screen
    // scrolls, the cursor goes to row 23 and the LF brings it back to 24.
    if (TextMode() && CursorRow(page) + 1 == rows) {
        bool last_col = CursorCol(page) + 1 == cols;
        if (chr == 0x0A || (last_col && chr != 0x07 && chr != 0x08 && chr != 0x0D)) {
            // A negative count scrolls up, as INT 10h function 06h does.
            INT10_ScrollWindow(0, 0, static_cast<uint8_t>(rows - 1), static_cast<uint8_t>(cols - 1), -1, ansi_attribute,
                               page);
            INT10_SetCursorPos(static_cast<uint8_t>(CursorRow(page) - 1), CursorCol(page), page);
        }
    }
    INT10_TeletypeOutputAttr(chr, ansi_attribute, true);
}

void device_CON::Final(uint8_t letter) {
    uint8_t page = ActivePage();
    uint16_t rows = ScreenRows();
    uint16_t cols = ScreenCols();
    // A missing or zero count means one.
    uint8_t n = ansi_params[0] ? ansi_params[0] : 1;
    uint8_t row = CursorRow(page), col = CursorCol(page);
    switch (letter) {
    case 'A':
        INT10_SetCursorPos(row > n ? static_cast<uint8_t>(row - n) : 0, col, page);
        break;
    case 'B':
        INT10_SetCursorPos(static_cast<uint8_t>(row + n >= rows ? rows - 1 : row + n), col, page);
        break;
    case 'C':
        INT10_SetCursorPos(row, static_cast<uint8_t>(col + n >= cols ? cols - 1 : col + n), page);
        break;
    case 'D':
        INT10_SetCursorPos(row, col > n ? static_cast<uint8_t>(col - n) : 0, page);
        break;
    case 'H':
    case 'f': {
        // Positions arrive one-based and the BIOS counts from zero: "10;20H" goes to row 9, column
        // 19.
        uint16_t r = ansi_params[0] ? ansi_params[0] : 1;
        uint16_t c = ansi_params[1] ? ansi_params[1] : 1;
        if (r > rows) r = rows;
        if (c > cols) c = cols;
        INT10_SetCursorPos(static_cast<uint8_t>(r - 1), static_cast<uint8_t>(c - 1), page);
        break;
    }
    case 'J':
        INT10_ScrollWindow(0, 0, 255, 255, 0, ansi_attribute, page);
        INT10_SetCursorPos(0, 0, page);
        break;
    case 'K':
        // Blanks from the cursor to the end of the row: column 70 of 80 gives 10 cells.
        if (cols > col) INT10_WriteChar(' ', ansi_attribute, page, static_cast<uint16_t>(cols - col), true);
        break;
    case 'M':
        // More lines than the screen has clear the area; a negative count scrolls up.
        INT10_ScrollWindow(row, 0, static_cast<uint8_t>(rows - 1), static_cast<uint8_t>(cols - 1),
                           static_cast<int8_t>(-(n > rows ? rows : n)), ansi_attribute, page);
        break;
    case 'm':
        // The index names the last parameter begun, hence the inclusive bound: a bare ESC [ m
        // still handles entry 0, whose 0 resets the attribute. Codes add up in order, so "0;1;33"
        // goes 07h, 0Fh, 0Eh.
        for (unsigned i = 0; i <= ansi_param_index && i < kAnsiParams; i++) {
            uint8_t v = ansi_params[i];
            // ANSI numbers red 1 and blue 4, the attribute byte the other way round.
            static const uint8_t kColours[8] = {0, 4, 2, 6, 1, 5, 3, 7};
            if (v == 0) ansi_attribute = kDefaultAttr;
            else if (v == 1) ansi_attribute |= 0x08;
            else if (v == 5) ansi_attribute |= 0x80;
            else if (v == 7) ansi_attribute = 0x70;
            else if (v >= 30 && v <= 36) ansi_attribute = static_cast<uint8_t>((ansi_attribute & 0xF8) | kColours[v - 30]);
            else if (v == 37) ansi_attribute |= 0x07;
            else if (v >= 40 && v <= 46) ansi_attribute = static_cast<uint8_t>((ansi_attribute & 0x8F) | (kColours[v - 40] << 4));
            else if (v == 47) ansi_attribute |= 0x70;
        }
        break;
    case 's':
        saved_row = row;
        saved_col = col;
        break;
    case 'u':
        INT10_SetCursorPos(saved_row, saved_col, page);
        break;
    default:
        break;
    }
}

// The parse state lives in members, so a sequence split over several writes is still recognised.
bool device_CON::Write(const uint8_t* data, uint16_t* size) {
    INT10_SetCurMode();
    for (uint16_t i = 0; i < *size; i++) {
        uint8_t chr = data[i];
        if (!ansi_escape) {
            if (chr == 0x09 && !dos.raw_output) {
                // At least one space goes out, then more up to a multiple of 8: column 8 moves on
                // to 16.
                do {
                    Output(' ');
                } while (CursorCol(ActivePage()) % 8);
            } else if (chr == 0x1B) {
                ClearAnsi();
                ansi_escape = true;
            } else {
                Output(chr);
            }
            continue;
        }
        if (!ansi_bracket) {
            // ESC followed by anything else swallows both bytes.
            if (chr == '[') ansi_bracket = true;
            else ClearAnsi();
            continue;
        }
        if (!dos.program_output) ansi_active = true;
        if (chr >= '0' && chr <= '9') {
            // Parameters beyond the tenth are read and dropped.
            if (ansi_param_index < kAnsiParams)
                ansi_params[ansi_param_index] = static_cast<uint8_t>(ansi_params[ansi_param_index] * 10 + (chr - '0'));
        } else if (chr == ';') {
            if (ansi_param_index < kAnsiParams) ansi_param_index++;
        } else if (std::strchr("ABCDHfJKMmsu", chr) && chr) {
            // NUL cannot get here: strchr would match it against the string's terminator, so the
            // condition tests chr as well.
            Final(chr);
            ClearAnsi();
        } else {
            ClearAnsi();
        }
    }
    return true;
}

// The two answers differ in bit 6, which is set when no key waits.
uint16_t device_CON::GetInformation() {
    uint16_t head = mem_readw(kBdaKbdHead);
    uint16_t tail = mem_readw(kBdaKbdTail);
    if (head == tail) return pending_byte ? 0x8093 : 0x80D3;
    // A buffer word of 0 is no key. It is removed by moving the head on, wrapping at the buffer's
    // end, so that it does not hide the keys behind it.
    if (pending_byte || real_readw(0x40, head)) return 0x8093;
    head = static_cast<uint16_t>(head + 2);
    if (head >= mem_readw(kBdaKbdEnd)) head = mem_readw(kBdaKbdStart);
    mem_writew(kBdaKbdHead, head);
    return 0x80D3;
}

}  // namespace

DOS_Device* DOS_NewConsole() { return new device_CON(); }
