/*
 * Does the date arithmetic for override windows and reads a typed moment into a ClockReading. The
 * small readers share a position `at` that they move forward through the text; ParseMoment chains
 * them, then checks the ranges, and fills the result last.
 */
#include "schedule/calendar.h"

#include "base/text.h"

namespace zelk {
namespace {

// Entry m - 1 holds the days before month m in a common year. The 13th entry lets DaysInMonth
// subtract for December too: 365 - 334 = 31.
constexpr uint16_t kDaysBefore[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

bool IsLeapYear(uint16_t year) { return year % 4 == 0; }

// Reads minDigits to maxDigits digits at `at`.
bool ReadNumber(std::string_view text, size_t& at, size_t minDigits, size_t maxDigits,
                uint16_t& value) {
    // `at` stays behind the digits read even when there are too few, so a caller that wants to try
    // another form must restore it.
    size_t start = at;
    value = 0;
    while (at < text.size() && at - start < maxDigits && text[at] >= '0' && text[at] <= '9')
        value = static_cast<uint16_t>(value * 10 + (text[at++] - '0'));
    return at - start >= minDigits;
}

bool ReadSmall(std::string_view text, size_t& at, size_t minDigits, uint16_t& value) {
    return ReadNumber(text, at, minDigits, 2, value);
}

bool Take(std::string_view text, size_t& at, char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

// "YYYY-MM-DD", which sets the year, or "MM/DD" of the year given.
bool ReadDate(std::string_view text, size_t& at, uint16_t& year, uint16_t& month, uint16_t& day) {
    size_t start = at;
    uint16_t value = 0;
    if (ReadNumber(text, at, 4, 4, value) && Take(text, at, '-')) {
        year = value;
        return year >= 1 && ReadSmall(text, at, 2, month) && Take(text, at, '-') &&
               ReadSmall(text, at, 2, day);
    }
    // "03/14" stops the four-digit attempt after "03"; going back to the start lets the month be
    // read again.
    at = start;
    return ReadSmall(text, at, 1, month) && Take(text, at, '/') && ReadSmall(text, at, 1, day);
}

}  // namespace

uint16_t DayOfYear(uint16_t year, uint16_t month, uint16_t day) {
    if (month < 1 || month > 12) return day;
    unsigned added = kDaysBefore[month - 1];
    // From March on the leap day lies behind: 1 March 2024 is 1 + 59 + 1 = 61.
    if (IsLeapYear(year) && month >= 3) ++added;
    return static_cast<uint16_t>(day + added);
}

uint16_t DaysInMonth(uint16_t year, uint16_t month) {
    unsigned days = kDaysBefore[month] - kDaysBefore[month - 1];
    // The leap day ends February.
    if (month == 2 && IsLeapYear(year)) ++days;
    return static_cast<uint16_t>(days);
}

uint16_t Weekday(uint16_t year, uint16_t month, uint16_t day) {
    constexpr int kOffset[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, which puts the leap day at the end of the
    // counted year. For 1 January 2026: (2025 + 506 - 20 + 5 + 0 + 1) % 7 = 4, a Thursday.
    int y = month < 3 ? year - 1 : year;
    return static_cast<uint16_t>((y + y / 4 - y / 100 + y / 400 + kOffset[month - 1] + day) % 7);
}

bool ParseMoment(std::string_view text, uint16_t year, ClockReading& moment) {
    size_t at = 0;
    uint16_t month = 0, day = 0, hour = 0, minute = 0;
    if (!ReadDate(text, at, year, month, day)) return false;
    // A date alone is its first minute.
    if (at != text.size()) {
        size_t blanks = at;
        while (at < text.size() && IsBlank(text[at])) ++at;
        // Something follows the date, so a blank must part it from the time.
        if (at == blanks) return false;
        if (!ReadSmall(text, at, 1, hour) || !Take(text, at, ':')) return false;
        if (!ReadSmall(text, at, 2, minute) || at != text.size()) return false;
    }
    // The month is tested first because DaysInMonth uses it as an unchecked table index.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59)
        return false;
    moment = ClockReading{year, month, day, Weekday(year, month, day), hour, minute, 0, 0};
    return true;
}

}  // namespace zelk
