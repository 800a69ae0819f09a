// The date and time the emulated machine sees: the host's local time at each reading, or, once a
// start is fixed, that start run on by the emulated clock, so that runs with the same input read
// the same times whatever the host's clock and time zone.
#pragma once

#include <cstdint>
#include <ctime>

// Fixes the start at the given date and time (the fields of std::tm, no time zone); the next
// reading is that moment, later ones add the emulated time since.
void CLOCK_FixStart(const std::tm& start);
// The host's clock again.
void CLOCK_FollowHost();
bool CLOCK_Fixed();
// The local date and time now, and the milliseconds of its second.
void CLOCK_LocalTime(std::tm& out, uint32_t& milliseconds);
// The moment now as a host time stamp (host file times): the host's now, or the fixed clock's
// local time taken in the host's zone.
std::time_t CLOCK_HostStamp();
// Reads "YYYY-MM-DDTHH:MM:SS" (a space may stand for the T); false when it is not a valid moment
// of the years 1980 to 2099, which DOS and the CMOS clock can hold.
bool CLOCK_ParseStart(const char* text, std::tm& out);
