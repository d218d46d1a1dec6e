#pragma once
// The calendar of the lines that recur: the periods a CYCLE line counts
// (hours, days, weeks, months of local time) and the weekday windows of a
// WEEKLY line.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/clock.h"
#include "base/text.h"

namespace zelk {

enum class CyclePeriod : uint8_t { None, Hour, Day, Week, Month };

// HOUR, DAY, WEEK or MONTH in any letter case; None for any other word.
CyclePeriod ReadCyclePeriod(std::string_view word);
std::string_view CyclePeriodName(CyclePeriod period);

// The number of the period `now` lies in: hours, days and months counted
// from 2000-01-01 00:00 (period 0), weeks from Monday 2000-01-03 00:00;
// negative before. By the Gregorian calendar, in local time as read.
int64_t PeriodNumber(CyclePeriod period, const ClockReading& now);

// Days from 2000-01-01 (day 0) to the date, by the Gregorian calendar.
int64_t DaysSince2000(uint16_t year, uint16_t month, uint16_t day);

// A WEEKLY window: weekdays, and within them a time of day from Start
// (held) to End (not held), in minutes after midnight. An End not after
// Start passes midnight: the window then belongs to the day it starts on.
struct WeeklyWindow {
    uint8_t Days = 0;  // bit 0 Sunday to bit 6 Saturday
    bool HasTimes = false;
    uint16_t Start = 0;
    uint16_t End = 0;
    bool Readable = false;  // every word read; a window that is not never holds
};

// What keeps a WEEKLY window from being read, for the configuration check.
enum class WeeklyFinding : uint8_t {
    None,
    NoDays,     // no word after the file
    BadDays,    // Word: not a list of weekdays (MON-FRI, SAT,SUN)
    BadTime,    // Word: not HH:MM
    ExtraWord,  // Word: a word after the two times
    Empty,      // the start time is the end time: it never holds
};

struct WeeklyNote {
    WeeklyFinding Finding = WeeklyFinding::None;
    uint16_t Word = 0;  // index into the words
};

// Reads the words after the file: DAYS [HH:MM [HH:MM]]. One time alone
// holds from then to midnight.
WeeklyWindow ParseWeekly(std::span<const LineText> words, WeeklyNote* note = nullptr);

// Whether the window holds at `now`.
bool Holds(const WeeklyWindow& window, const ClockReading& now);

}  // namespace zelk
