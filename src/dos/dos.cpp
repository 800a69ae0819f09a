// The INT 21h dispatcher, the other DOS interrupts, the multiplex interrupt and the DOS module.

#include <cctype>
#include <cstring>
#include <list>
#include <memory>

#include "cpu/callback.h"
#include "cpu/cpu.h"
#include "cpu/regs.h"
#include "dos/dos.h"
#include "shell/shell.h"
#include "drives/drives.h"
#include "dos/dos_internal.h"
#include "hardware/inout.h"
#include "hardware/serialport.h"
#include "machine/logging.h"
#include "machine/setup.h"
#include "machine/support.h"

namespace {

constexpr PhysPt kBiosTicks = 0x046C;
constexpr PhysPt kBiosCom1 = 0x0400;
constexpr uint16_t kNameBytes = 256;
constexpr unsigned kBytesPerIdle = 64;
// Indexed by month 1 to 12; entry 0 is only a filler. February has 28 here, and the users of the
// table add the leap day themselves.
constexpr uint8_t kDaysInMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// System file table entry fields.
enum : uint16_t {
    kSftRefs = 0x00, kSftMode = 0x02, kSftAttr = 0x04, kSftDevInfo = 0x05, kSftDpb = 0x07,
    kSftTime = 0x0D, kSftDate = 0x0F, kSftSize = 0x11, kSftPos = 0x15, kSftName = 0x20,
    kSftEntrySize = 59,
};

// BIOS tick count that function 2Ch takes as midnight; 0 means the BIOS count is used as it is.
uint32_t time_start = 0;
// Searched from the front, where the newest handler stands.
std::list<MultiplexHandler> multiplex_handlers;

// The guest's name at seg:off into buf; a name with no terminator before the end of its
// segment is no name.
bool GuestName(uint16_t seg, uint16_t off, char* buf) {
    if (DOS_GuestString(seg, off, buf, kNameBytes)) return true;
    DOS_SetError(DOSERR_PATH_NOT_FOUND);
    return false;
}

// Relies on the failed call having left its reason in dos.error_code; the carry goes to the flags
// the caller gets back on return.
void DosError() {
    reg_ax = dos.error_code;
    CALLBACK_SCF(true);
}

// A service's outcome: the carry clear, or the DOS error in AX with the carry set. Its results
// are stored before, as the carry lives in the caller's stack frame, which a buffer may overlap.
void Result(bool ok) {
    if (ok) CALLBACK_SCF(false);
    else DosError();
}

// False both when the read fails and when it succeeds with no byte, as at the end of a file. In
// the second case c is not to be relied on, so callers preset it or replace it.
bool ReadByte(uint16_t handle, uint8_t* c) {
    uint16_t n = 1;
    return DOS_ReadFile(handle, c, &n) && n == 1;
}

void WriteByte(uint16_t handle, uint8_t c) {
    uint16_t n = 1;
    DOS_WriteFile(handle, &c, &n);
}

// A transfer at DS:DX of CX bytes that would wrap its segment is cut at the segment's end.
uint16_t ClipCount(uint16_t count, uint16_t offset) {
    // Counts of FFF2h and more are first shortened by what the low digits of count and offset add
    // up to beyond a paragraph. FFFFh bytes at offset 0002h: 15 + 2 = 17, so one byte goes and
    // FFFEh remain, which just fill the segment.
    if (count >= 0xFFF2 && (count & 0xF) + (offset & 0xF) >= 17)
        count = static_cast<uint16_t>(count - (((count & 0xF) + (offset & 0xF)) & 0xF));
    // Still past the end of the segment: cut to what the segment holds from the offset.
    uint32_t room = 0x10000u - offset;
    // The room is kept in 32 bits because offset 0 leaves 10000h bytes, which a 16-bit value
    // cannot hold.
    if (count > room) count = static_cast<uint16_t>(room);
    return count;
}

// Inside a console step; a machine abandoned in one leaves it set, so each kernel starts clear.
bool console_stepping = false;

// Lets the machine run in the middle of a long console transfer. A DOS call from an interrupt
// served meanwhile goes on without such a step: else a fast timer whose handler calls DOS nests
// the host deeper at every tick. A machine reset unwinds through the step and drops the flag.
void ConsoleStep() {
    if (console_stepping) return;
    struct Step {
        Step() { console_stepping = true; }
        ~Step() { console_stepping = false; }
    } step;
    CALLBACK_Idle();
}

// Charges four cycles for each unit in AX, so it must run after AX has its result: 100h bytes
// moved cost 1024 cycles. If that would use up the current slice, all that is left is booked as
// removed and 5 cycles remain to finish on.
void TransferCost() {
    int32_t cost = 4 * reg_ax;
    if (cost + 5 < CPU_Cycles) {
        CPU_Cycles -= cost;
        CPU_IODelayRemoved += cost;
    } else {
        // The remainder has to be booked before the next line overwrites it.
        CPU_IODelayRemoved += CPU_Cycles;
        CPU_Cycles = 5;
    }
}

// Moves the date on a day at a time, so month and year ends are met one by one whatever the count.
void AdvanceDate(uint8_t days) {
    while (days--) {
        dos.date_day++;
        // A month above 12 borrows January's length, which keeps the index inside the table.
        uint8_t month_len = kDaysInMonth[dos.date_month <= 12 ? dos.date_month : 1];
        // February of a year divisible by four is handled apart: the 29th stands, and the day
        // after it counts as 30, less 29, which makes 1 March.
        if (dos.date_month == 2 && (dos.date_year % 4) == 0) {
            if (dos.date_day >= 30) {
                dos.date_day = static_cast<uint8_t>(dos.date_day - 29);
                dos.date_month = 3;
            }
        } else if (dos.date_day > month_len) {
            dos.date_day = static_cast<uint8_t>(dos.date_day - month_len);
            // 31 December becomes day 32, less 31 is day 1, and month 13 turns into January of the
            // next year.
            if (++dos.date_month > 12) {
                dos.date_month = 1;
                dos.date_year++;
            }
        }
    }
}

// INT 1Ah function 0 reports midnight in AL and clears the BIOS flag as it does so, so whoever
// calls it must move the date on or the day is lost. The guest's AX, CX and DX are put back, as
// the call returns its values in them.
void ReadBiosTicks() {
    uint16_t ax = reg_ax, cx = reg_cx, dx = reg_dx;
    reg_ah = 0;
    CALLBACK_RunRealInt(0x1A);
    uint8_t midnight = reg_al;
    uint32_t ticks = (static_cast<uint32_t>(reg_cx) << 16) | reg_dx;
    reg_ax = ax;
    reg_cx = cx;
    reg_dx = dx;
    if (midnight) AdvanceDate(midnight);
    (void)ticks;
}

// The buffer wraps inside DS, as the caller's segment arithmetic does.
void BufferedInput() {
    const PhysPt base = SegPhys(ds);
    const uint16_t off = reg_dx;
    // The cast to 16 bits does the wrapping: with DX = FFFFh the count byte at index 1 lies at
    // offset 0000h of DS.
    auto at = [&](uint32_t i) { return base + static_cast<uint16_t>(off + i); };
    // Byte 0 holds the buffer's capacity with the CR included, byte 1 receives the length without
    // it, and the text starts at byte 2.
    uint8_t free = mem_readb(at(0));
    // A capacity of zero cannot even take the CR, so nothing is read or stored.
    if (!free) return;
    uint8_t read = 0;
    for (unsigned turns = 1;; turns++) {
        // Standard input may be a file the echo itself makes longer: the machine runs on now and
        // then, as it does while a key is awaited, so that frames and interrupts go on.
        if (turns % kBytesPerIdle == 0) ConsoleStep();
        uint8_t c;
        // Standard input at its end: the line ends there, as if CR had been typed.
        if (!ReadByte(0, &c)) c = 0x0D;
        // CR ends the line, so the LF behind it in a redirected file is left for the next call,
        // which skips it here.
        if (c == 0x0A) continue;
        if (c == 0x08) {
            // Backspace, space, backspace wipes the character off the screen; at the start of the
            // line there is nothing to wipe and the key is ignored.
            if (read) {
                WriteByte(1, 0x08);
                WriteByte(1, ' ');
                WriteByte(1, 0x08);
                read--;
            }
            continue;
        }
        // The last place is kept for the CR: a capacity of 5 takes four characters, and a fifth
        // only rings the bell. CR itself passes this test at any length.
        if (read + 1 >= free && c != 0x0D) {
            WriteByte(1, 0x07);
            continue;
        }
        WriteByte(1, c);
        // The CR is stored too, but the loop ends before it is counted.
        mem_writeb(at(read + 2u), c);
        if (c == 0x0D) break;
        read++;
    }
    // Written last, so the count byte changes only once the line is complete.
    mem_writeb(at(1), read);
}

// Serves function 65h: AL picks the table or conversion. For the tables, ES:DI is the caller's
// buffer and CX its size, and CX returns the bytes the answer takes.
void ExtendedCountryInfo() {
    PhysPt data = SegPhys(es) + reg_di;
    uint8_t func = reg_al;
    uint16_t len = reg_cx;
    // The shortest answer, an id byte and a far pointer, takes five bytes, so the table
    // sub-functions refuse a smaller buffer before anything is written.
    if (func <= 7 && len <= 4) {
        dos.error_code = DOSERR_FUNCTION_NUMBER_INVALID;
        CALLBACK_SCF(true);
        return;
    }
    switch (func) {
    case 0x01: {
        // The answer is the id byte, a length word, the country, the code page and then the
        // country data. The length 38 covers what follows it: 2 + 2 + 34 bytes.
        mem_writeb(data, 0x01);
        mem_writew(data + 1, 38);
        mem_writew(data + 3, 1);
        if (len >= 7) mem_writew(data + 5, dos.active_codepage);
        // The first seven bytes are the header, and the country data gets what is left, at most
        // 22h: a buffer of 20 bytes receives 13 of them. The full answer is 7 + 34 = 41 bytes, the
        // 29h to which CX is limited below.
        if (len >= 9) {
            uint16_t n = static_cast<uint16_t>(len - 7);
            if (n > 0x22) n = 0x22;
            MEM_BlockWrite(data + 7, dos.country_info, n);
        }
        if (reg_cx > 0x29) reg_cx = 0x29;
        CALLBACK_SCF(false);
        return;
    }
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07: {
        RealPt table = func == 0x02 ? dos.upcase_table
                       : func == 0x05 ? dos.filename_char_table
                       : func == 0x06 ? dos.collating_table
                                      : dos.dbcs_table;
        mem_writeb(data, func);
        // The caller gets a far pointer to the table in DOS memory, not a copy of it.
        mem_writed(data + 1, table);
        reg_cx = 5;
        CALLBACK_SCF(false);
        return;
    }
    case 0x20:
        // Only the letters a to z are converted, here and in the string forms below; characters
        // from 80h up stay as they are.
        if (reg_dl >= 'a' && reg_dl <= 'z') reg_dl = static_cast<uint8_t>(reg_dl - 32);
        CALLBACK_SCF(false);
        return;
    case 0x21: {
        // In place within DS: a count reaching past the segment stops at its end.
        uint32_t n = reg_cx;
        if (n > 0x10000u - reg_dx) n = 0x10000u - reg_dx;
        for (uint32_t i = 0; i < n; i++) {
            PhysPt p = SegPhys(ds) + reg_dx + i;
            uint8_t c = mem_readb(p);
            if (c >= 'a' && c <= 'z') mem_writeb(p, static_cast<uint8_t>(c - 32));
        }
        CALLBACK_SCF(false);
        return;
    }
    case 0x22: {
        PhysPt p = SegPhys(ds) + reg_dx;
        // This form has no count: the string runs to its zero byte, and its length is taken before
        // the conversion starts.
        uint32_t n = mem_strlen(p);
        for (uint32_t i = 0; i < n; i++) {
            uint8_t c = mem_readb(p + i);
            if (c >= 'a' && c <= 'z') mem_writeb(p + i, static_cast<uint8_t>(c - 32));
        }
        CALLBACK_SCF(false);
        return;
    }
    default:
        // Sub-functions not served: the function-number error.
        reg_ax = DOSERR_FUNCTION_NUMBER_INVALID;
        dos.error_code = DOSERR_FUNCTION_NUMBER_INVALID;
        CALLBACK_SCF(true);
        return;
    }
}

// The month is checked before it indexes the table. Day 0 is refused, and February has 29 days in
// years divisible by four.
bool ValidDate(uint16_t year, uint8_t month, uint8_t day) {
    if (year < 1980 || month < 1 || month > 12 || day == 0) return false;
    uint8_t len = kDaysInMonth[month];
    if (month == 2 && (year % 4) == 0) len = 29;
    return day <= len;
}

}  // namespace

uint16_t DOS_PackDate(uint16_t year, uint16_t mon, uint16_t day) {
    // The field counts from 1980; an earlier year (a clock never set) packs as 1980.
    const unsigned years = year > 1980 ? year - 1980u : 0u;
    // Years since 1980 take bits 9 to 15, the month bits 5 to 8 and the day bits 0 to 4: 14 March
    // 1995 is 1E00h + 60h + 0Eh = 1E6Eh.
    return static_cast<uint16_t>((years << 9) | (mon << 5) | day);
}

uint16_t DOS_PackTime(uint16_t hour, uint16_t min, uint16_t sec) {
    // Seconds are kept in units of two, so an odd second is lost: 13:45:30 packs as 6800h + 5A0h +
    // 0Fh = 6DAFh.
    return static_cast<uint16_t>((hour << 11) | (min << 5) | (sec / 2));
}

// The BIOS start-up hands DOS the host's local date.
void DOS_SetDate(uint16_t year, uint8_t month, uint8_t day) {
    dos.date_year = year;
    dos.date_month = month;
    dos.date_day = day;
}

uint16_t DOS_PackNowDate() { return DOS_PackDate(dos.date_year, dos.date_month, dos.date_day); }

uint16_t DOS_PackNowTime() {
    uint32_t ticks = mem_readd(kBiosTicks);
    // The clock is taken as 18.2 ticks a second, so 91 ticks are 5 seconds and 65520 ticks one
    // hour. The products are formed in 64 bits because the tick count is a full 32-bit value.
    uint32_t seconds = static_cast<uint32_t>(static_cast<uint64_t>(ticks) * 5 / 91);
    uint32_t hours = static_cast<uint32_t>(static_cast<uint64_t>(ticks) * 10 / 655200);
    return static_cast<uint16_t>((hours << 11) | (((seconds % 3600) / 60) << 5) | ((seconds % 60) / 2));
}

// Serves INT 21h from the guest's registers and leaves the answer there. Functions that report
// through the carry use Result or CALLBACK_SCF, the others answer in registers alone. It also
// calls itself for functions 0Ch and 69h and is entered by INT 20h.
uint32_t DOS_21Handler() {
    // Kept apart from the register because the services below change AH while ah is still needed.
    const uint8_t ah = reg_ah;
    // The calls that read or set the current PSP leave its saved stack alone, as do 64h and the
    // functions above 6Bh.
    if (ah <= 0x6B && ah != 0x50 && ah != 0x51 && ah != 0x62 && ah != 0x64) {
        DOS_PSP psp(DOS_CurrentPSP());
        // Nine registers of two bytes are laid out below the caller's stack pointer, AX lowest and
        // ES highest, and the PSP is pointed at them. SP itself does not move, and the offsets
        // wrap inside SS.
        uint16_t frame_sp = static_cast<uint16_t>(reg_sp - 18);
        psp.SetStack(RealMake(SegValue(ss), frame_sp));
        const uint16_t regs[9] = {reg_ax, reg_bx, reg_cx, reg_dx, reg_si, reg_di, reg_bp, SegValue(ds), SegValue(es)};
        for (unsigned i = 0; i < 9; i++) mem_writew(SegPhys(ss) + static_cast<uint16_t>(frame_sp + 2 * i), regs[i]);
    }
    char name1[kNameBytes + 2];
    char name2[kNameBytes + 2];
    switch (ah) {
    case 0x00:
        // The interrupt pushed flags, CS and IP, so the word at SP + 2 is the caller's code
        // segment, which is taken as the PSP of the program to end.
        DOS_Terminate(mem_readw(SegPhys(ss) + static_cast<uint16_t>(reg_sp + 2)), false, 0);
        break;
    case 0x01: {
        uint8_t c = 0;
        // The console device echoes while this flag is set. It is cleared straight after the read
        // so that functions 07h and 08h stay silent.
        dos.echo_input = true;
        ReadByte(0, &c);
        dos.echo_input = false;
        reg_al = c;
        break;
    }
    case 0x02: {
        uint8_t c = reg_dl;
        WriteByte(1, c);
        // The console expands a tab into spaces, so AL reports a space as the last character
        // written.
        reg_al = c == 0x09 ? 0x20 : c;
        break;
    }
    case 0x03:
    case 0x04: {
        uint16_t port = mem_readw(kBiosCom1);
        if (port && serialports[0]) {
            // Port base + 4 is the UART's modem control register: 3 raises DTR and RTS for the
            // transfer, and after a send 1 leaves only DTR up.
            IO_WriteB(static_cast<uint16_t>(port + 4), 3);
            uint8_t lsr;
            if (ah == 0x03) {
                uint8_t c = 0;
                serialports[0]->Getchar(&c, &lsr, true, 0xFFFFFFFFu);
                reg_al = c;
            } else {
                serialports[0]->Putchar(reg_dl, true, true, 0xFFFFFFFFu);
                IO_WriteB(static_cast<uint16_t>(port + 4), 1);
            }
        }
        break;
    }
    case 0x05: {
        // To the printer device; without one the character is dropped.
        uint8_t dev = DOS_FindDevice("PRN");
        if (dev != DOS_DEVICES) {
            uint8_t c = reg_dl;
            uint16_t n = 1;
            Devices[dev]->Write(&c, &n);
        }
        break;
    }
    case 0x06:
        if (reg_dl == 0xFF) {
            reg_ip = static_cast<uint16_t>(reg_ip + 2);
            // This function never waits for a key: the byte is read only when the status says one
            // is there, and the zero flag tells the caller which case it was.
            if (DOS_GetSTDINStatus()) {
                uint8_t c = 0;
                ReadByte(0, &c);
                reg_al = c;
                CALLBACK_SZF(false);
            } else {
                reg_al = 0;
                CALLBACK_SZF(true);
            }
        } else {
            // Raw output makes the console write a tab as it is instead of expanding it; it holds
            // for this one byte.
            dos.raw_output = true;
            WriteByte(1, reg_dl);
            dos.raw_output = false;
            reg_al = reg_dl;
        }
        break;
    case 0x07:
    case 0x08: {
        uint8_t c = 0;
        ReadByte(0, &c);
        reg_al = c;
        break;
    }
    case 0x09: {
        // Up to the "$", within DS: a string that runs to the end of the segment wraps there.
        uint16_t off = reg_dx;
        for (uint32_t i = 0; i < 0x10000; i++) {
            // Up to 64 KB byte by byte, perhaps into a file: frames go on meanwhile.
            if (i % kBytesPerIdle == kBytesPerIdle - 1) ConsoleStep();
            uint8_t c = mem_readb(SegPhys(ds) + off);
            if (c == '$') break;
            WriteByte(1, c);
            off = static_cast<uint16_t>(off + 1);
        }
        reg_al = 0x24;
        break;
    }
    case 0x0A:
        BufferedInput();
        break;
    case 0x0B:
        reg_ip = static_cast<uint16_t>(reg_ip + 2);
        reg_al = DOS_GetSTDINStatus() ? 0xFF : 0x00;
        break;
    case 0x0C: {
        // Only a real console is emptied. If standard input is redirected to a file, draining it
        // would swallow the program's data. An unused handle fails the DOS_FILES test.
        uint8_t handle = DOS_PSP(DOS_CurrentPSP()).GetFileHandle(0);
        if (handle < DOS_FILES && Files[handle] && Files[handle]->IsName("CON")) {
            uint8_t c;
            // The guard ends the loop after 10000h reads even if the status keeps reporting input.
            for (unsigned guard = 0; guard < 0x10000 && DOS_GetSTDINStatus(); guard++) ReadByte(0, &c);
        }
        switch (reg_al) {
        case 0x01:
        case 0x06:
        case 0x07:
        case 0x08:
        case 0x0A: {
            // The input function named in AL is run by entering the dispatcher again with it in
            // AH. Only the five listed input functions are let through; afterwards the caller's AH
            // comes back and AL keeps the result.
            uint8_t oldah = reg_ah;
            reg_ah = reg_al;
            DOS_21Handler();
            reg_ah = oldah;
            break;
        }
        default:
            reg_al = 0;
            break;
        }
        break;
    }
    case 0x0D:
        // Disk reset: image drives write back and drop what they cached of their disks.
        fatDrive::EmptyCachesOver(nullptr);
        break;
    case 0x0E:
        DOS_SetDefaultDrive(reg_dl);
        reg_al = DOS_DRIVES;
        break;
    case 0x0F:
        reg_al = DOS_FCBOpen(SegValue(ds), reg_dx) ? 0x00 : 0xFF;
        break;
    case 0x10:
        reg_al = DOS_FCBClose(SegValue(ds), reg_dx) ? 0x00 : 0xFF;
        break;
    case 0x11:
        reg_al = DOS_FCBFindFirst(SegValue(ds), reg_dx) ? 0x00 : 0xFF;
        break;
    case 0x12:
        reg_al = DOS_FCBFindNext(SegValue(ds), reg_dx) ? 0x00 : 0xFF;
        break;
    case 0x13:
        reg_al = DOS_FCBDeleteFile(SegValue(ds), reg_dx) ? 0x00 : 0xFF;
        break;
    case 0x14:
        reg_al = DOS_FCBRead(SegValue(ds), reg_dx, 0);
        break;
    case 0x15:
        reg_al = DOS_FCBWrite(SegValue(ds), reg_dx, 0);
        break;
    case 0x16:
        reg_al = DOS_FCBCreate(SegValue(ds), reg_dx) ? 0x00 : 0xFF;
        break;
    case 0x17:
        reg_al = DOS_FCBRenameFile(SegValue(ds), reg_dx) ? 0x00 : 0xFF;
        break;
    case 0x19:
        reg_al = DOS_GetDefaultDrive();
        break;
    case 0x1A:
        DOS_SetCurrentDTA(RealMake(SegValue(ds), reg_dx));
        break;
    case 0x1B:
    case 0x1C: {
        uint16_t bytes, clusters;
        uint8_t sectors;
        if (DOS_GetAllocationInfo(ah == 0x1B ? 0 : reg_dl, &bytes, &sectors, &clusters)) {
            reg_cx = bytes;
            reg_al = sectors;
            reg_dx = clusters;
        } else {
            reg_al = 0xFF;
        }
        break;
    }
    case 0x1F:
    case 0x32: {
        // Function 32h numbers drives from 1 for A, with 0 for the default drive; the tables here
        // count from 0.
        uint8_t drive = ah == 0x1F ? DOS_GetDefaultDrive()
                                   : (reg_dl ? static_cast<uint8_t>(reg_dl - 1) : DOS_GetDefaultDrive());
        if (drive >= DOS_DRIVES || !Drives[drive] || Drives[drive]->isRemovable()) {
            reg_al = 0xFF;
        } else {
            reg_al = 0;
            SegSet16(ds, dos.dpb_segment);
            // The parameter blocks stand in one segment, 9 bytes apart in drive order, so drive C
            // (index 2) is at offset 18.
            reg_bx = static_cast<uint16_t>(drive * 9);
        }
        break;
    }
    case 0x21:
    case 0x22: {
        uint16_t toio = 1;
        reg_al = ah == 0x21 ? DOS_FCBRandomRead(SegValue(ds), reg_dx, &toio, true)
                            : DOS_FCBRandomWrite(SegValue(ds), reg_dx, &toio, true);
        break;
    }
    case 0x23:
        reg_al = DOS_FCBGetFileSize(SegValue(ds), reg_dx) ? 0x00 : 0xFF;
        break;
    case 0x24:
        DOS_FCBSetRandomRecord(SegValue(ds), reg_dx);
        break;
    case 0x25:
        RealSetVec(reg_al, RealMake(SegValue(ds), reg_dx));
        break;
    case 0x26:
        DOS_NewPSP(reg_dx, DOS_PSP(DOS_CurrentPSP()).GetSize());
        reg_al = 0xF0;
        break;
    case 0x27:
    case 0x28: {
        uint16_t toio = reg_cx;
        reg_al = ah == 0x27 ? DOS_FCBRandomRead(SegValue(ds), reg_dx, &toio, false)
                            : DOS_FCBRandomWrite(SegValue(ds), reg_dx, &toio, false);
        // CX returns the records really transferred, which can be fewer than were asked for.
        reg_cx = toio;
        break;
    }
    case 0x29: {
        char text[1024];
        DOS_GuestString(SegValue(ds), reg_si, text, sizeof(text));
        uint8_t difference = 0;
        reg_al = FCB_Parsename(SegValue(es), reg_di, reg_al, text, &difference);
        // SI moves past the text the parser used, so the caller can go on with the next name.
        reg_si = static_cast<uint16_t>(reg_si + difference);
        break;
    }
    case 0x2A: {
        // Comes before the date is read, so that a midnight not yet counted is included.
        ReadBiosTicks();
        reg_cx = dos.date_year;
        reg_dh = dos.date_month;
        reg_dl = dos.date_day;
        // January and February count as months 11 and 12 of the year before, which puts the leap
        // day at the year's end; 0 is Sunday. For 1 January 2000: a = 1, y = 1999, m = 11, and 1 +
        // 1999 + 499 - 19 + 4 + 28 = 2512, which leaves 6, a Saturday.
        int a = (14 - dos.date_month) / 12;
        int y = dos.date_year - a;
        int m = dos.date_month + 12 * a - 2;
        reg_al = static_cast<uint8_t>((dos.date_day + y + y / 4 - y / 100 + y / 400 + (31 * m) / 12) % 7);
        reg_ah = 0x2A;
        break;
    }
    case 0x2B:
        if (!ValidDate(reg_cx, reg_dh, reg_dl)) {
            reg_al = 0xFF;
        } else {
            dos.date_year = reg_cx;
            dos.date_month = reg_dh;
            dos.date_day = reg_dl;
            reg_al = 0;
        }
        break;
    case 0x2C: {
        uint16_t ax = reg_ax;
        reg_ah = 0;
        CALLBACK_RunRealInt(0x1A);
        uint8_t midnight = reg_al;
        // Only AX is put back at once: CX and DX still hold the tick count, which is read from
        // them below before the time replaces it.
        reg_ax = ax;
        if (midnight) AdvanceDate(midnight);
        uint32_t ticks = (static_cast<uint32_t>(reg_cx) << 16) | reg_dx;
        if (time_start <= ticks) ticks -= time_start;
        // One tick is about 5.49 hundredths of a second: 1000 ticks give 5492, that is 54 seconds
        // and 92 hundredths. The divisions then peel off hundredths, seconds, minutes and hours in
        // turn.
        uint32_t time = static_cast<uint32_t>(static_cast<double>(ticks) * 5.492540115422458);
        reg_dl = static_cast<uint8_t>(time % 100);
        time /= 100;
        reg_dh = static_cast<uint8_t>(time % 60);
        time /= 60;
        reg_cl = static_cast<uint8_t>(time % 60);
        time /= 60;
        reg_ch = static_cast<uint8_t>(time % 24);
        reg_ah = 0x2C;
        reg_ip = static_cast<uint16_t>(reg_ip + 2);
        break;
    }
    case 0x2D:
        if (reg_ch > 23 || reg_cl > 59 || reg_dh > 59 || reg_dl > 99) {
            reg_al = 0xFF;
        } else {
            reg_al = 0;
            // The BIOS count is left alone. Setting midnight exactly makes the present tick the
            // zero from which function 2Ch measures; another valid time drops that base again.
            if (reg_cx == 0 && reg_dx == 0) {
                time_start = mem_readd(kBiosTicks);
                LOG(Dos, Debug, "Warning: game messes with DOS time!");
            } else {
                time_start = 0;
            }
        }
        break;
    case 0x2E:
        dos.verify_flag = reg_al == 1;
        break;
    case 0x2F: {
        RealPt dta = DOS_CurrentDTA();
        SegSet16(es, RealSeg(dta));
        reg_bx = RealOff(dta);
        break;
    }
    case 0x30:
        // The value asked for in AL decides BH, so both tests must come before AL receives the
        // major version.
        if (reg_al == 0) reg_bh = 0xFF;
        if (reg_al == 1) reg_bh = 0x10;
        reg_bl = 0;
        reg_cx = 0;
        reg_al = dos.version_major;
        reg_ah = dos.version_minor;
        break;
    case 0x31: {
        uint16_t size = reg_dx;
        // The block is cut to the DX paragraphs the program keeps before it ends as resident; AL
        // is its exit code.
        DOS_ResizeMemory(DOS_CurrentPSP(), &size);
        DOS_Terminate(DOS_CurrentPSP(), true, reg_al);
        break;
    }
    case 0x33:
        switch (reg_al) {
        case 0:
            reg_dl = dos.break_flag;
            break;
        case 1:
            dos.break_flag = reg_dl != 0;
            break;
        case 2: {
            // An exchange: the old setting is saved first because DL carries the new one in and
            // the old one out.
            bool old = dos.break_flag;
            dos.break_flag = reg_dl != 0;
            reg_dl = old;
            break;
        }
        case 3:
        case 4:
            break;
        case 5:
            reg_dl = 3;
            break;
        case 6:
            reg_bl = dos.version_major;
            reg_bh = dos.version_minor;
            reg_dl = dos.version_revision;
            reg_dh = 0x10;
            break;
        default:
            reg_al = 0xFF;
            break;
        }
        break;
    case 0x34:
        SegSet16(es, DOS_SDA_SEG);
        reg_bx = DOS_SDA::kInDosFlag;
        break;
    case 0x35: {
        RealPt vec = RealGetVec(reg_al);
        SegSet16(es, RealSeg(vec));
        reg_bx = RealOff(vec);
        break;
    }
    case 0x36: {
        uint16_t bytes, freec, total;
        uint8_t sectors;
        if (DOS_GetFreeDiskSpace(reg_dl, &bytes, &sectors, &total, &freec)) {
            reg_ax = sectors;
            reg_bx = freec;
            reg_cx = bytes;
            reg_dx = total;
        } else {
            reg_ax = 0xFFFF;
        }
        break;
    }
    case 0x37:
        if (reg_al == 0 || reg_al == 2) {
            reg_dl = '/';
            reg_al = 0;
        } else if (reg_al == 1 || reg_al == 3) {
            reg_al = 0;
        }
        break;
    case 0x38:
        if (reg_al != 0) {
            CALLBACK_SCF(true);
            break;
        }
        MEM_BlockWrite(SegPhys(ds) + reg_dx, dos.country_info, 0x18);
        reg_ax = reg_bx = 1;
        CALLBACK_SCF(false);
        break;
    case 0x39:
    case 0x3A: {
        const bool ok =
            GuestName(SegValue(ds), reg_dx, name1) && (ah == 0x39 ? DOS_MakeDir(name1) : DOS_RemoveDir(name1));
        if (ok) reg_ax = 5;
        Result(ok);
        break;
    }
    case 0x3B: {
        const bool ok = GuestName(SegValue(ds), reg_dx, name1) && DOS_ChangeDir(name1);
        if (ok) reg_ax = 0;
        Result(ok);
        break;
    }
    case 0x3C:
    case 0x3D: {
        uint16_t handle;
        bool ok = GuestName(SegValue(ds), reg_dx, name1) &&
                  (ah == 0x3C ? DOS_CreateFile(name1, reg_cx, &handle) : DOS_OpenFile(name1, reg_al, &handle));
        if (ok) reg_ax = handle;
        Result(ok);
        break;
    }
    case 0x3E: {
        uint8_t refs = 0;
        const bool ok = DOS_CloseFile(reg_bx, false, &refs);
        if (ok) reg_al = refs;
        Result(ok);
        break;
    }
    case 0x3F: {
        uint16_t toread = ClipCount(reg_cx, reg_dx);
        dos.echo_input = true;
        // toread goes in as the wish and comes back as the bytes really read; only those are
        // copied to the guest and reported in AX.
        const bool ok = DOS_ReadFile(reg_bx, dos_copybuf, &toread);
        if (ok) {
            MEM_BlockWrite(SegPhys(ds) + reg_dx, dos_copybuf, toread);
            reg_ax = toread;
        }
        Result(ok);
        TransferCost();
        dos.echo_input = false;
        break;
    }
    case 0x40: {
        uint16_t towrite = ClipCount(reg_cx, reg_dx);
        // The data passes through dos_copybuf, as DOS_WriteFile works on host memory. ClipCount
        // keeps the block inside the segment.
        MEM_BlockRead(SegPhys(ds) + reg_dx, dos_copybuf, towrite);
        const bool ok = DOS_WriteFile(reg_bx, dos_copybuf, &towrite);
        if (ok) reg_ax = towrite;
        Result(ok);
        TransferCost();
        break;
    }
    case 0x41:
        Result(GuestName(SegValue(ds), reg_dx, name1) && DOS_UnlinkFile(name1));
        break;
    case 0x42: {
        // The offset is split over two registers both ways: CX = 1 and DX = 2 mean 10002h. The new
        // position comes back in DX:AX.
        uint32_t pos = (static_cast<uint32_t>(reg_cx) << 16) | reg_dx;
        const bool ok = DOS_SeekFile(reg_bx, &pos, reg_al);
        if (ok) {
            reg_dx = static_cast<uint16_t>(pos >> 16);
            reg_ax = static_cast<uint16_t>(pos & 0xFFFF);
        }
        Result(ok);
        break;
    }
    case 0x43:
        if (reg_al > 1) {
            reg_ax = DOSERR_FUNCTION_NUMBER_INVALID;
            CALLBACK_SCF(true);
            break;
        }
        if (!GuestName(SegValue(ds), reg_dx, name1)) {
            DosError();
        } else if (reg_al == 0) {
            uint16_t attr = 0;
            const bool ok = DOS_GetFileAttr(name1, &attr);
            if (ok) reg_ax = reg_cx = attr;
            Result(ok);
        } else {
            const bool ok = DOS_SetFileAttr(name1, reg_cx);
            if (ok) reg_ax = 0x202;
            Result(ok);
        }
        break;
    case 0x44:
        Result(DOS_IOCTL());
        break;
    case 0x45: {
        uint16_t handle;
        const bool ok = DOS_DuplicateEntry(reg_bx, &handle);
        if (ok) reg_ax = handle;
        Result(ok);
        break;
    }
    case 0x46: {
        const bool ok = DOS_ForceDuplicateEntry(reg_bx, reg_cx);
        if (ok) reg_ax = reg_cx;
        Result(ok);
        break;
    }
    case 0x47: {
        const bool ok = DOS_GetCurrentDir(reg_dl, name1);
        if (ok) {
            // The caller's buffer holds 64 bytes; it never runs past DS's end either.
            uint32_t len = static_cast<uint32_t>(std::strlen(name1) + 1);
            if (len > kCurrentDirBuffer) {
                len = kCurrentDirBuffer;
                name1[len - 1] = 0;
            }
            if (len > 0x10000u - reg_si) len = 0x10000u - reg_si;
            MEM_BlockWrite(SegPhys(ds) + reg_si, name1, len);
            reg_ax = 0x0100;
        }
        Result(ok);
        break;
    }
    case 0x48: {
        uint16_t size = reg_bx, seg;
        // size is both request and answer: after a failure BX takes the value the allocator left
        // in it, which lets the program try again with less.
        const bool ok = DOS_AllocateMemory(&seg, &size);
        if (ok)
            reg_ax = seg;
        else
            reg_bx = size;
        Result(ok);
        break;
    }
    case 0x49:
        Result(DOS_FreeMemory(SegValue(es)));
        break;
    case 0x4A: {
        uint16_t size = reg_bx;
        const bool ok = DOS_ResizeMemory(SegValue(es), &size);
        if (ok)
            reg_ax = SegValue(es);
        else
            reg_bx = size;
        Result(ok);
        break;
    }
    case 0x4B:
        // A failed name check skips the call. After a successful one nothing more is stored here:
        // the registers and flags stay as DOS_Execute left them.
        if (!GuestName(SegValue(ds), reg_dx, name1) || !DOS_Execute(name1, SegPhys(es) + reg_bx, reg_al))
            DosError();
        break;
    case 0x4C:
        DOS_Terminate(DOS_CurrentPSP(), false, reg_al);
        break;
    case 0x4D:
        reg_al = dos.exit_code;
        reg_ah = dos.exit_mode;
        CALLBACK_SCF(false);
        break;
    case 0x4E: {
        const bool ok = GuestName(SegValue(ds), reg_dx, name1) && DOS_FindFirst(name1, reg_cx);
        if (ok) reg_ax = 0;
        Result(ok);
        break;
    }
    case 0x4F: {
        const bool ok = DOS_FindNext();
        if (ok) reg_ax = 0;
        Result(ok);
        break;
    }
    case 0x50:
        DOS_SetCurrentPSP(reg_bx);
        break;
    case 0x51:
    case 0x62:
        reg_bx = DOS_CurrentPSP();
        break;
    case 0x52: {
        // Drives A and B are counted as always there. From C on, the count stops at the first gap
        // or removable drive: with C and D mounted and E free it is 4.
        uint8_t count = 2;
        for (uint8_t d = 2; d < DOS_DRIVES && Drives[d] && !Drives[d]->isRemovable(); d++) count++;
        dos_infoblock.SetBlockDevices(count);
        RealPt addr = dos_infoblock.GetPointer();
        SegSet16(es, RealSeg(addr));
        reg_bx = RealOff(addr);
        break;
    }
    case 0x53:
        // Building a parameter block from a BIOS one is not served.
        reg_ax = DOSERR_FUNCTION_NUMBER_INVALID;
        dos.error_code = DOSERR_FUNCTION_NUMBER_INVALID;
        CALLBACK_SCF(true);
        break;
    case 0x54:
        reg_al = dos.verify_flag;
        break;
    case 0x55:
        DOS_ChildPSP(reg_dx, reg_si);
        DOS_SetCurrentPSP(reg_dx);
        reg_al = 0xF0;
        break;
    case 0x56:
        // The terms are evaluated in order, so the rename runs only with both names read, and the
        // error reported is that of the first step to fail.
        Result(GuestName(SegValue(ds), reg_dx, name1) && GuestName(SegValue(es), reg_di, name2) &&
               DOS_Rename(name1, name2));
        break;
    case 0x57:
        if (reg_al == 0) {
            uint16_t time, date;
            if (DOS_GetFileDate(reg_bx, &time, &date)) {
                reg_cx = time;
                reg_dx = date;
                CALLBACK_SCF(false);
            } else {
                CALLBACK_SCF(true);
            }
        } else if (reg_al == 1) {
            Result(DOS_SetFileDate(reg_bx, reg_cx, reg_dx));
        }
        break;
    case 0x58:
        switch (reg_al) {
        case 0:
            reg_ax = DOS_GetMemAllocStrategy();
            CALLBACK_SCF(false);
            break;
        case 1:
            if (DOS_SetMemAllocStrategy(reg_bx)) {
                CALLBACK_SCF(false);
            } else {
                reg_ax = 1;
                CALLBACK_SCF(true);
            }
            break;
        case 2:
            reg_al = dos_infoblock.GetUMBChainState() & 1;
            CALLBACK_SCF(false);
            break;
        case 3:
            if (DOS_LinkUMBsToMemChain(reg_bx)) {
                CALLBACK_SCF(false);
            } else {
                reg_ax = 1;
                CALLBACK_SCF(true);
            }
            break;
        default:
            reg_ax = 1;
            CALLBACK_SCF(true);
            break;
        }
        break;
    case 0x59:
        reg_ax = dos.error_code;
        // Error class 8 means "not found"; the other errors get class 0.
        reg_bh = (dos.error_code == DOSERR_FILE_NOT_FOUND || dos.error_code == DOSERR_PATH_NOT_FOUND) ? 8 : 0;
        reg_bl = 1;
        reg_ch = 0;
        CALLBACK_SCF(false);
        break;
    case 0x5A: {
        uint16_t handle;
        // The caller's buffer holds the path and room for the name: 13 bytes more.
        if (!GuestName(SegValue(ds), reg_dx, name1) || std::strlen(name1) >= DOS_PATHLENGTH) {
            DOS_SetError(DOSERR_PATH_NOT_FOUND);
            DosError();
        } else {
            const bool ok = DOS_CreateTempFile(name1, &handle);
            if (ok) {
                // The caller's path is replaced in place by the full name, terminator included,
                // cut at the end of DS.
                uint32_t len = static_cast<uint32_t>(std::strlen(name1) + 1);
                if (len > 0x10000u - reg_dx) len = 0x10000u - reg_dx;
                MEM_BlockWrite(SegPhys(ds) + reg_dx, name1, len);
                reg_ax = handle;
            }
            Result(ok);
        }
        break;
    }
    case 0x5B: {
        uint16_t handle;
        if (!GuestName(SegValue(ds), reg_dx, name1)) {
            DosError();
        } else if (DOS_OpenFile(name1, 0, &handle)) {
            // An open that succeeds proves the file exists, which this function must refuse. The
            // probe's handle is given back first, and the error is set after the close so that it
            // is the one reported.
            DOS_CloseFile(handle);
            DOS_SetError(DOSERR_FILE_ALREADY_EXISTS);
            DosError();
        } else {
            const bool ok = DOS_CreateFile(name1, reg_cx, &handle);
            if (ok) reg_ax = handle;
            Result(ok);
        }
        break;
    }
    case 0x5C:
        DOS_SetError(DOSERR_FUNCTION_NUMBER_INVALID);
        DosError();
        break;
    case 0x5D:
        if (reg_al == 0x06) {
            SegSet16(ds, DOS_SDA_SEG);
            reg_si = 0;
            reg_cx = 0x80;
            reg_dx = 0x1A;
            CALLBACK_SCF(false);
        }
        break;
    case 0x5F:
        reg_ax = 1;
        CALLBACK_SCF(true);
        break;
    case 0x60: {
        const bool ok = GuestName(SegValue(ds), reg_si, name1) && DOS_Canonicalize(name1, name2);
        if (ok) {
            uint32_t len = static_cast<uint32_t>(std::strlen(name2) + 1);
            if (len > 0x10000u - reg_di) len = 0x10000u - reg_di;
            MEM_BlockWrite(SegPhys(es) + reg_di, name2, len);
        }
        Result(ok);
        break;
    }
    case 0x63:
        if (reg_al == 0) {
            SegSet16(ds, RealSeg(dos.dbcs_table));
            reg_si = RealOff(dos.dbcs_table);
            reg_al = 0;
            CALLBACK_SCF(false);
        } else {
            reg_al = 0xFF;
        }
        break;
    case 0x64:
        break;
    case 0x65:
        ExtendedCountryInfo();
        break;
    case 0x66:
        if (reg_al == 1) {
            reg_bx = reg_dx = dos.active_codepage;
            CALLBACK_SCF(false);
        }
        break;
    case 0x67:
        Result(DOS_PSP(DOS_CurrentPSP()).SetNumFiles(reg_bx));
        break;
    case 0x68:
    case 0x6A: {
        const bool ok = DOS_FlushFile(reg_bl);
        if (ok) reg_ah = 0x68;
        Result(ok);
        break;
    }
    case 0x69:
        if (reg_al <= 1) {
            uint16_t old_cx = reg_cx;
            // Rewritten as the generic IOCTL call 440Dh with CH = 08h, where CL = 66h gets the
            // volume data and 46h sets it. AL is tested before AX is overwritten, and CX is
            // restored as the caller did not pass it.
            uint8_t get = reg_al == 0;
            reg_ax = 0x440D;
            reg_ch = 0x08;
            reg_cl = get ? 0x66 : 0x46;
            DOS_21Handler();
            reg_cx = old_cx;
        } else {
            reg_ax = DOSERR_FUNCTION_NUMBER_INVALID;
            dos.error_code = DOSERR_FUNCTION_NUMBER_INVALID;
            CALLBACK_SCF(true);
        }
        break;
    case 0x6C: {
        uint16_t handle, status;
        const bool ok = GuestName(SegValue(ds), reg_si, name1) &&
                        DOS_OpenFileExtended(name1, reg_bx, reg_cx, reg_dx, &handle, &status);
        if (ok) {
            reg_ax = handle;
            reg_cx = status;
        }
        Result(ok);
        break;
    }
    case 0x71:
        // AX = 7100h with the carry set is the usual sign that long file names are not supported,
        // on which programs turn to the classic calls.
        reg_ax = 0x7100;
        CALLBACK_SCF(true);
        break;
    default:
        reg_al = 0x00;
        break;
    }
    return 0;
}

// ---- Other DOS interrupts ----

namespace {

uint32_t DOS_20Handler() {
    // INT 20h is function 00h, which finds the program to end through the caller's CS on the
    // stack.
    reg_ah = 0x00;
    DOS_21Handler();
    return 0;
}

// Changes the processor's own flags, not the copy on the stack. Interrupts 25h and 26h return with
// a far return that leaves the pushed flags in place, so the caller sees the carry set here.
void SetLiveCarry(bool on) {
    if (on) reg_flags |= FLAG_CF;
    else reg_flags &= ~FLAG_CF;
}

constexpr uint16_t kSectorBytes = 512;

// Absolute sectors of the FAT image drive AL; the status word for AX.
uint16_t DOS_SectorAccess(bool read) {
    // The cast holds only because DiskAccess has already checked the drive number and that the
    // drive calls itself a fatDrive; do not call this without those tests.
    auto* drive = static_cast<fatDrive*>(Drives[reg_al]);
    // The guest counts sectors from the start of the volume and readSector from the start of the
    // image, so the partition's start is added.
    const uint32_t start = drive->getPartitionStart();
    const uint64_t end = static_cast<uint64_t>(start) + drive->getSectorCount();
    uint32_t first;
    uint16_t count, bufseg, bufoff;
    // CX = FFFFh selects the packet form: DS:BX points at a 32-bit first sector, a count, and the
    // buffer's offset and segment, ten bytes in all.
    if (reg_cx == 0xFFFF) {
        PhysPt packet = SegPhys(ds) + reg_bx;
        first = start + mem_readd(packet);
        count = mem_readw(packet + 4);
        bufoff = mem_readw(packet + 6);
        bufseg = mem_readw(packet + 8);
    } else {
        // The register form has only 16 bits for the sector, so a volume that ends beyond FFFFh
        // must be reached through the packet.
        if (end > 0xFFFF) return 0x0207;
        first = start + reg_dx;
        count = reg_cx;
        bufseg = SegValue(ds);
        bufoff = reg_bx;
    }
    uint8_t sector[kSectorBytes];
    for (uint32_t i = 0; i < count; i++) {
        uint64_t sectnum = static_cast<uint64_t>(first) + i;
        // Checked sector by sector, so a request that runs over the end still transfers the
        // sectors before it and then reports the error.
        if (sectnum >= end) return 0x0408;
        // The buffer wraps inside its segment.
        auto byte_at = [&](uint32_t n) { return PhysMake(bufseg, static_cast<uint16_t>(bufoff + n)); };
        if (read) {
            if (drive->readSector(static_cast<uint32_t>(sectnum), sector) != 0) return 0x0408;
            for (uint32_t n = 0; n < kSectorBytes; n++) mem_writeb(byte_at(n), sector[n]);
        } else {
            for (uint32_t n = 0; n < kSectorBytes; n++) sector[n] = mem_readb(byte_at(n));
            if (drive->writeSector(static_cast<uint32_t>(sectnum), sector) != 0) return 0x0408;
        }
        bufoff = static_cast<uint16_t>(bufoff + kSectorBytes);
    }
    return 0;
}

uint32_t DiskAccess(bool read) {
    uint8_t drive = reg_al;
    // Only image drives have sectors to give; any other drive is refused, not faked.
    if (drive >= DOS_DRIVES || !Drives[drive] || std::strncmp(Drives[drive]->GetInfo(), "fatDrive", 8) != 0) {
        reg_ax = 0x8002;
        SetLiveCarry(true);
        return 0;
    }
    // Zero means success, so the carry can be taken straight from the status word.
    reg_ax = DOS_SectorAccess(read);
    SetLiveCarry(reg_ax != 0);
    return 0;
}

uint32_t DOS_25Handler() { return DiskAccess(true); }
uint32_t DOS_26Handler() { return DiskAccess(false); }

uint32_t DOS_27Handler() {
    // DX counts bytes and memory is kept in paragraphs, so a part paragraph is rounded up: 101h
    // bytes need 17.
    uint16_t para = static_cast<uint16_t>((reg_dx / 16) + ((reg_dx % 16) > 0));
    uint16_t psp = DOS_CurrentPSP();
    if (DOS_ResizeMemory(psp, &para)) DOS_Terminate(psp, true, 0);
    return 0;
}

uint32_t INT2A_Handler() { return 0; }

uint32_t INT2F_Handler() {
    // The first handler that returns true has served the call and ends the search; if none does,
    // the registers return unchanged by this loop.
    for (MultiplexHandler handler : multiplex_handlers)
        if (handler()) break;
    return 0;
}

// Builds the system file table entry numbered BX from the host's file objects and returns its
// address in ES:DI. It is filled afresh on each call, so what a program writes into it does not
// reach the file.
void BuildSftEntry() {
    uint16_t index = reg_bx;
    // The tables the list of lists chains hold headers only: the entry is built in the kernel's
    // own table, never over the device header and the SDA behind them.
    PhysPt entry = DOS_SftEntry(index);
    if (!entry) return;
    if (index >= DOS_FILES || !Files[index]) {
        // A reference count of zero marks the entry as free.
        mem_writeb(entry + kSftRefs, 0);
        return;
    }
    DOS_File* file = Files[index];
    // Cleared first, so nothing of the entry's former file is left in fields that are not filled
    // below.
    for (uint32_t i = 0; i < kSftEntrySize; i++) mem_writeb(entry + i, 0);
    mem_writeb(entry + kSftRefs, static_cast<uint8_t>(file->ref_count));
    uint8_t handle = DOS_PSP(DOS_CurrentPSP()).GetFileHandle(index);
    if (handle < DOS_FILES && Files[handle]) {
        DOS_File* f = Files[handle];
        mem_writew(entry + kSftMode, static_cast<uint16_t>(f->flags & 3));
        mem_writeb(entry + kSftAttr, static_cast<uint8_t>(f->attr));
        mem_writew(entry + kSftDevInfo, static_cast<uint16_t>(f->drive | 0x40));
        mem_writed(entry + kSftDpb, RealMake(dos.dpb_segment, static_cast<uint16_t>(f->drive * 9)));
        mem_writew(entry + kSftTime, f->time);
        mem_writew(entry + kSftDate, f->date);
        // The size is found by seeking to the end. The position is read before that and set again
        // afterwards, or asking for the entry would move the program's file pointer.
        uint32_t curpos = 0;
        f->Seek(&curpos, DOS_SEEK_CUR);
        uint32_t size = 0;
        f->Seek(&size, DOS_SEEK_END);
        mem_writed(entry + kSftSize, size);
        mem_writed(entry + kSftPos, curpos);
        f->Seek(&curpos, DOS_SEEK_SET);
    } else {
        mem_writew(entry + kSftMode, 2);
        mem_writew(entry + kSftDevInfo, file->GetInformation());
    }
    const char* name = file->GetName();
    if (name) {
        const char* base = name;
        for (const char* p = name; *p; p++)
            if (*p == '\\' || *p == '/') base = p + 1;
        const char* dot = std::strrchr(base, '.');
        // A name that begins with its dot has no base part to store, so the field stays zero.
        if (!(dot && dot == base)) {
            char fcbname[11];
            // Eight characters of name and three of extension, padded with blanks and without a
            // terminator: "A.TXT" becomes A, seven blanks, TXT.
            std::memset(fcbname, ' ', 11);
            size_t nlen = dot ? static_cast<size_t>(dot - base) : std::strlen(base);
            for (size_t i = 0; i < nlen && i < 8; i++) fcbname[i] = base[i];
            if (dot)
                for (size_t i = 0; i < 3 && dot[1 + i]; i++) fcbname[8 + i] = dot[1 + i];
            MEM_BlockWrite(entry + kSftName, fcbname, 11);
        }
    }
    // Turns the linear address into segment and offset with the smallest offset: 12345h becomes
    // 1234h:0005h.
    SegSet16(es, static_cast<uint16_t>(entry >> 4));
    reg_di = static_cast<uint16_t>(entry & 0xF);
    reg_ax = 0xC000;
}

// Returning true ends the search in INT2F_Handler, so an unknown function must return false to
// reach the other handlers.
bool DOS_MultiplexFunctions() {
    switch (reg_ax) {
    case 0x1216:
        // The carry refuses numbers above 7Fh, but only entries up to 0Fh are built; between the
        // two the call returns without a new address.
        CALLBACK_SCF(reg_bx > 0x7F);
        if (reg_bx <= 0x0F) BuildSftEntry();
        return true;
    case 0x1607:
        if (reg_bx == 0x18) return true;
        if (reg_bx == 0x15) {
            switch (reg_cx) {
            case 0x0000:
                reg_dx = 0x50;
                reg_cx = 1;
                SegSet16(es, 0x50);
                reg_bx = 0x60;
                return true;
            case 0x0001:
                reg_bx = reg_dx & 0x16;
                reg_ax = 0xB97C;
                reg_dx = 0xA2AB;
                return true;
            case 0x0003:
                if (reg_dx == 1) {
                    reg_dx = 0xA2AB;
                    reg_ax = 0xB97C;
                    reg_cx = 0x000E;
                }
                return true;
            case 0x0004:
                reg_dx = 0;
                return true;
            case 0x0005:
                reg_dx = 0;
                reg_ax = 0;
                return true;
            default:
                return false;
            }
        }
        return false;
    case 0x1680:
    case 0x1689:
    case 0x168F:
        return true;
    case 0x4A01:
    case 0x4A02:
        // ES:DI = FFFF:FFFF with BX = 0 tells the program that there is no free high memory area
        // to be had.
        SegSet16(es, 0xFFFF);
        reg_di = 0xFFFF;
        reg_bx = 0;
        return true;
    default:
        return false;
    }
}

// Holds the kernel's life: the constructor hooks the interrupts and builds files, devices, tables
// and memory, and the destructor closes the files before it takes the interrupts away.
class DOS : public Module_base {
public:
    explicit DOS(Section* configuration) : Module_base(configuration) {
        console_stepping = false;
        callback[0].Install(DOS_20Handler, STUB_IRET, "DOS Int 20");
        callback[0].Set_RealVec(0x20);
        callback[1].Install(DOS_21Handler, STUB_INT21, "DOS Int 21");
        callback[1].Set_RealVec(0x21);
        callback[2].Install(DOS_25Handler, STUB_STI_RETF, "DOS Int 25");
        callback[2].Set_RealVec(0x25);
        callback[3].Install(DOS_26Handler, STUB_STI_RETF, "DOS Int 26");
        callback[3].Set_RealVec(0x26);
        callback[4].Install(DOS_27Handler, STUB_IRET, "DOS Int 27");
        callback[4].Set_RealVec(0x27);
        // No handler is given for 28h and 29h: their stubs do all the work.
        callback[5].Install(nullptr, STUB_IRET, "DOS Int 28");
        callback[5].Set_RealVec(0x28);
        callback[6].Install(nullptr, STUB_INT29, "CON Output Int 29");
        callback[6].Set_RealVec(0x29);

        DOS_SetupFiles();
        DOS_SetupDevices();
        DOS_SetupTables();
        DOS_SetupMemory();
        DOS_SetupPrograms();
        DOS_SetupMisc();

        // Drives count from 0, so 25 is Z, the slot DOS_MountInternalDrive fills. The number is
        // written to the data area as well as set as the default.
        mem_writeb(DOS_SDA_DRIVE, 25);
        DOS_SetDefaultDrive(25);
        dos.raw_output = false;
        dos.program_output = false;
        dos.version_major = 5;
        dos.version_minor = 0;
    }
    ~DOS() override {
        DOS_CloseFilesAndDrives();
        // Released in the reverse order of their installation.
        for (int i = 6; i >= 0; i--) callback[i].Uninstall();
    }

private:
    static void DOS_SetupMisc() {
        uint32_t call_int2f = CALLBACK_Allocate();
        CALLBACK_Setup(call_int2f, INT2F_Handler, STUB_IRET, "DOS Int 2f");
        RealSetVec(0x2F, CALLBACK_RealPointer(call_int2f));
        // The kernel's own functions are entered first, and later handlers go in front of them, so
        // those can answer a call before the kernel does.
        DOS_AddMultiplexHandler(DOS_MultiplexFunctions);
        uint32_t call_int2a = CALLBACK_Allocate();
        CALLBACK_Setup(call_int2a, INT2A_Handler, STUB_IRET, "DOS Int 2a");
        RealSetVec(0x2A, CALLBACK_RealPointer(call_int2a));
    }

    CALLBACK_HandlerObject callback[7];
};

DOS* test = nullptr;

void DOS_ShutDown(Section* sec) {
    delete test;
    // Cleared after the delete so that no pointer to the dead kernel stays behind; a second call
    // would then delete null, which does nothing.
    test = nullptr;
}

}  // namespace

// Entered at the front, so the handler added last is asked first.
void DOS_AddMultiplexHandler(MultiplexHandler handler) { multiplex_handlers.push_front(handler); }

void DOS_DelMultiplexHandler(MultiplexHandler handler) {
    for (auto it = multiplex_handlers.begin(); it != multiplex_handlers.end(); ++it) {
        if (*it == handler) {
            // Only the first match is removed. Erasing ends the validity of the iterator, so the
            // loop must not go on.
            multiplex_handlers.erase(it);
            return;
        }
    }
}

void DOS_MountInternalDrive() { Drives[25] = new Virtual_Drive(); }

void DOS_Init(Section* sec) {
    // A kernel left by an abandoned machine is forgotten, not taken down: its callbacks and
    // guest memory are gone with that machine.
    multiplex_handlers.clear();
    test = new DOS(sec);
    // Ties the kernel's end to that of its configuration section.
    sec->AddDestroyFunction(DOS_ShutDown, false);
}
