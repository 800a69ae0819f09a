// The machine's date and time: the host's, or a fixed start run on by the emulated clock.
#include "hardware/wall_clock.h"

#include <chrono>
#include <cstdio>

#include "hardware/pic.h"

// Gives date and time from one of two sources, chosen by wall_clock.fixed. CLOCK_FixStart stores a
// start as a count of seconds; the first CLOCK_LocalTime after it ties that start to the emulated
// clock, and later readings add the emulated time passed and turn the sum back into calendar
// fields. CLOCK_HostStamp reads through CLOCK_LocalTime while the start is fixed, so it too can be
// that first reading. CLOCK_ParseStart uses the same calendar conversions to check a text.
static const int kFirstYear = 1980;
static const int kLastYear = 2099;

static struct {
    bool fixed = false;
    int64_t start_seconds = 0;  // the fixed start, counted as if in UTC
    bool started = false;       // the first reading took place
    double started_at = 0.0;    // emulated milliseconds at the first reading
} wall_clock;

// Days from 1970-01-01 of a date of the proleptic Gregorian calendar.
static int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so a leap day is the last day of its year and needs no special
    // case. 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080
    // is 719468, which the last term brings to 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

static void CivilFromSeconds(int64_t seconds, std::tm& out) {
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Division rounds towards zero, so a moment before 1970 must move to the day before: -1
    // becomes day -1 with rest 86399, which is 23:59:59.
    if (rest < 0) rest += 86400, days--;
    out = std::tm{};
    out.tm_hour = static_cast<int>(rest / 3600);
    out.tm_min = static_cast<int>(rest / 60 % 60);
    out.tm_sec = static_cast<int>(rest % 60);
    out.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
    out.tm_year = static_cast<int>(y - 1900);
    out.tm_mon = static_cast<int>(m - 1);
    out.tm_mday = static_cast<int>(d);
    out.tm_yday = static_cast<int>(DaysFromCivil(y, m, d) - DaysFromCivil(y, 1, 1));
    out.tm_isdst = 0;
}

static double EmulatedNow() {
    return CPU_CycleMax > 0 ? PIC_EmulatedTime() : static_cast<double>(PIC_Ticks);
}

void CLOCK_FixStart(const std::tm& start) {
    wall_clock.fixed = true;
    wall_clock.start_seconds = DaysFromCivil(start.tm_year + 1900, static_cast<unsigned>(start.tm_mon + 1),
                                             static_cast<unsigned>(start.tm_mday)) * 86400 +
                               start.tm_hour * 3600 + start.tm_min * 60 + start.tm_sec;
    // Makes the next reading tie the new start to the emulated clock; otherwise the time since an
    // earlier tie would be added to it.
    wall_clock.started = false;
}

void CLOCK_FollowHost() { wall_clock.fixed = false; }

bool CLOCK_Fixed() { return wall_clock.fixed; }

void CLOCK_LocalTime(std::tm& out, uint32_t& milliseconds) {
    if (!wall_clock.fixed) {
        const auto now = std::chrono::system_clock::now();
        const std::time_t secs = std::chrono::system_clock::to_time_t(now);
        const auto since = now.time_since_epoch();
        milliseconds = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000);
        if (!localtime_r(&secs, &out)) out = std::tm{};
        return;
    }
    const double now = EmulatedNow();
    if (!wall_clock.started) {
        wall_clock.started = true;
        wall_clock.started_at = now;
    }
    // An emulated clock behind the first reading counts as no time passed. With 1500.7 ms passed,
    // the result is the start plus 1 second, and milliseconds is 500.
    const double elapsed = now > wall_clock.started_at ? now - wall_clock.started_at : 0.0;
    const int64_t ms = static_cast<int64_t>(elapsed);
    CivilFromSeconds(wall_clock.start_seconds + ms / 1000, out);
    milliseconds = static_cast<uint32_t>(ms % 1000);
}

std::time_t CLOCK_HostStamp() {
    if (!wall_clock.fixed) return std::time(nullptr);
    std::tm local{};
    uint32_t ms = 0;
    CLOCK_LocalTime(local, ms);
    // CivilFromSeconds sets 0 here; -1 lets mktime decide whether daylight saving applies on that
    // date.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

bool CLOCK_ParseStart(const char* text, std::tm& out) {
    int year, month, day, hour, minute, second, used = -1;
    char sep = 0;
    // %n is not counted in the 7, and used stays -1 when the scan stops before it. text[used] must
    // be the end of the text, so trailing characters are refused.
    if (std::sscanf(text, "%4d-%2d-%2d%c%2d:%2d:%2d%n", &year, &month, &day, &sep, &hour, &minute, &second,
                    &used) != 7 ||
        used < 0 || text[used] != 0 || (sep != 'T' && sep != ' '))
        return false;
    // %2d also accepts a sign, so the time fields need a test for negative values too.
    if (year < kFirstYear || year > kLastYear || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 ||
        second > 59 || hour < 0 || minute < 0 || second < 0)
        return false;
    const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    CivilFromSeconds(days * 86400 + hour * 3600 + minute * 60 + second, out);
    // A day past the month's end (02-30) comes out in the next month.
    return out.tm_mday == day;
}
