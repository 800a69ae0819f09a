// DATE and TIME: the DOS clock shown and set, or taken from the host's clock.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cpu/callback.h"
#include "cpu/regs.h"
#include "hardware/memory.h"
#include "hardware/wall_clock.h"
#include "machine/messages.h"
#include "shell/shell_internal.h"

// Serves the DATE and TIME commands by loading CPU registers and running DOS interrupt 21h, so the
// emulated DOS keeps the date and this code only converts and prints. With /H both take the host's
// local time instead: the date goes in through the DOS set-date call, the time straight into the
// BIOS tick counter. The display paths read the registers the interrupt leaves behind, so nothing
// may overwrite them between the call and the output.
void DOS_Shell::CMD_DATE(char* args) {
    HELP("DATE", "SHELL_CMD_DATE_HELP");
    if (ScanCMDBool(args, "H")) {
        std::tm now{};
        uint32_t milliseconds = 0;
        CLOCK_LocalTime(now, milliseconds);
        const std::tm* loctime = &now;
        reg_cx = static_cast<uint16_t>(loctime->tm_year + 1900);
        reg_dh = static_cast<uint8_t>(loctime->tm_mon + 1);
        reg_dl = static_cast<uint8_t>(loctime->tm_mday);
        reg_ah = 0x2B;
        CALLBACK_RunRealInt(0x21);
        return;
    }
    unsigned newday = 0, newmonth = 0, newyear = 0;
    // All three numbers must be read for the date to be set; anything less falls through to the
    // display below.
    if (std::sscanf(args, "%u-%u-%u", &newmonth, &newday, &newyear) == 3) {
        reg_cx = static_cast<uint16_t>(newyear);
        reg_dh = static_cast<uint8_t>(newmonth);
        reg_dl = static_cast<uint8_t>(newday);
        reg_ah = 0x2B;
        CALLBACK_RunRealInt(0x21);
        if (reg_al == 0xFF) WriteOut("%s", MSG_Get("SHELL_CMD_DATE_ERROR"));
        return;
    }
    const bool dateonly = ScanCMDBool(args, "T");
    reg_ah = 0x2A;
    CALLBACK_RunRealInt(0x21);
    const char* days = MSG_Get("SHELL_CMD_DATE_DAYS");
    std::string day;
    const size_t dlen = std::strlen(days);
    if (days[0] >= '1' && days[0] <= '4') {
        const size_t n = static_cast<size_t>(days[0] - '0');
        // Day names are packed after a width digit: with width 3 and reg_al 2 the name starts at
        // offset 7.
        if (dlen == 7 * n + 1 && reg_al < 7) day.assign(days + 1 + n * reg_al, n);
    }
    if (!dateonly) WriteOut("%s", MSG_Get("SHELL_CMD_DATE_NOW"));
    const char* format = MSG_Get("SHELL_CMD_DATE_FORMAT");
    if (std::strlen(format) != 5) return;
    std::string date;
    char buf[16];
    for (int i = 0; i < 5; i++) {
        const char f = format[i];
        if (i == 1 || i == 3) {
            date += f;
            continue;
        }
        if (f == 'M') std::snprintf(buf, sizeof(buf), "%02u", reg_dh), date += buf;
        else if (f == 'D') std::snprintf(buf, sizeof(buf), "%02u", reg_dl), date += buf;
        else if (f == 'Y') std::snprintf(buf, sizeof(buf), "%04u", reg_cx), date += buf;
    }
    WriteOut("%s %s\n", day.c_str(), date.c_str());
    if (!dateonly) WriteOut("%s", MSG_Get("SHELL_CMD_DATE_SETHLP"));
}

void DOS_Shell::CMD_TIME(char* args) {
    HELP("TIME", "SHELL_CMD_TIME_HELP");
    if (ScanCMDBool(args, "H")) {
        std::tm now{};
        uint32_t milliseconds = 0;
        CLOCK_LocalTime(now, milliseconds);
        const std::tm* loctime = &now;
        const double seconds = loctime->tm_hour * 3600.0 + loctime->tm_min * 60.0 + loctime->tm_sec;
        // The BIOS counts about 18.2 ticks a second since midnight, so 01:00:00 is stored as
        // 65543.
        mem_writed(PhysMake(0x40, 0x6C), static_cast<uint32_t>(seconds * 18.206481481));
        return;
    }
    const bool timeonly = ScanCMDBool(args, "T");
    reg_ah = 0x2C;
    CALLBACK_RunRealInt(0x21);
    // The short form leaves out the label, the seconds and the hundredths.
    if (timeonly) {
        WriteOut("%2u:%02u\n", reg_ch, reg_cl);
    } else {
        WriteOut("%s", MSG_Get("SHELL_CMD_TIME_NOW"));
        WriteOut("%2u:%02u:%02u,%02u\n", reg_ch, reg_cl, reg_dh, reg_dl);
    }
}
