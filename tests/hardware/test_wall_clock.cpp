// The machine's date and time under a fixed start: the calendar it runs through on the emulated
// clock (month and year ends, leap days, weekdays), and the starts it refuses.
#include <gtest/gtest.h>

#include <string>

#include "cpu/regs.h"
#include "hardware/pic.h"
#include "hardware/wall_clock.h"

namespace {

// Emulated time: whole milliseconds since the controllers started.
void At(uint32_t ms) {
    CPU_CycleMax = 1000;
    CPU_CycleLeft = CPU_CycleMax;
    CPU_Cycles = 0;
    PIC_Ticks = ms;
}

std::string Shown(const std::tm& t) {
    char text[96];  // room for any int in each field
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d wday %d yday %d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday, t.tm_yday);
    return text;
}

TEST(WallClock, AFixedStartRunsOnWithTheEmulatedTime) {
    const struct {
        const char* start;
        uint32_t later_ms;
        const char* shown;
    } cases[] = {
        {"1995-06-01T12:00:00", 0, "1995-06-01 12:00:00 wday 4 yday 151"},
        {"1995-06-01T12:00:00", 1999, "1995-06-01 12:00:01 wday 4 yday 151"},
        {"1995-06-01 23:59:59", 1000, "1995-06-02 00:00:00 wday 5 yday 152"},
        {"1999-12-31T23:59:59", 1000, "2000-01-01 00:00:00 wday 6 yday 0"},
        {"2000-02-28T23:59:59", 1000, "2000-02-29 00:00:00 wday 2 yday 59"},
        {"1900-02-28T23:59:59", 0, nullptr},
        {"2100-02-28T23:59:59", 0, nullptr},
        {"2023-02-28T23:59:59", 1000, "2023-03-01 00:00:00 wday 3 yday 59"},
        {"1980-01-01T00:00:00", 86400000u * 3, "1980-01-04 00:00:00 wday 5 yday 3"},
        {"1995-02-29T12:00:00", 0, nullptr},
        {"1995-06-01T24:00:00", 0, nullptr},
        {"1995-06-01", 0, nullptr},
        {"1995-06-01T12:00:00Z", 0, nullptr},
    };
    for (const auto& c : cases) {
        std::tm start{};
        const bool taken = CLOCK_ParseStart(c.start, start);
        ASSERT_EQ(taken, c.shown != nullptr) << c.start;
        if (!taken) continue;
        At(500);
        CLOCK_FixStart(start);
        std::tm now{};
        uint32_t ms = 99;
        CLOCK_LocalTime(now, ms);  // the first reading is the start
        EXPECT_EQ(ms, 0u) << c.start;
        At(500 + c.later_ms);
        CLOCK_LocalTime(now, ms);
        EXPECT_EQ(Shown(now), c.shown) << c.start << " + " << c.later_ms << " ms";
        EXPECT_EQ(ms, c.later_ms % 1000) << c.start;
    }
    CLOCK_FollowHost();
    EXPECT_FALSE(CLOCK_Fixed());
}

}  // namespace
