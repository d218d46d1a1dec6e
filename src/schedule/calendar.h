#pragma once
// The calendar of the override windows: leap years are those divisible by 4,
// and a moment is a date and time of one year.

#include <cstdint>
#include <string_view>

#include "base/clock.h"

namespace zelk {

// Day number within `year` (1 January is 1). A month outside 1 to 12 adds
// nothing to the day.
uint16_t DayOfYear(uint16_t year, uint16_t month, uint16_t day);

// Days of `month` (1 to 12) in `year`.
uint16_t DaysInMonth(uint16_t year, uint16_t month);

// 0 Sunday to 6 Saturday, by the Gregorian calendar.
uint16_t Weekday(uint16_t year, uint16_t month, uint16_t day);

// Reads a moment: "MM/DD HH:MM" or "MM/DD" of `year` (one-digit month, day
// and hour allowed), or "YYYY-MM-DD HH:MM" or "YYYY-MM-DD" of the year it
// names; blanks or tabs between date and time, and a date alone means 00:00.
// False for any other text or a date or time that does not exist.
bool ParseMoment(std::string_view text, uint16_t year, ClockReading& moment);

}  // namespace zelk
