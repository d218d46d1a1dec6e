/*
 * Checks the calendar arithmetic behind override windows and given moments: day of the year,
 * length of a month, weekday, and reading a moment from text. The day count and the month length
 * treat each year divisible by four as a leap year, while the weekday follows the Gregorian rule,
 * so they part ways in years such as 2100. Out-of-range input to the day count is computed as it
 * stands, whereas the moment reader turns it down.
 */
#include "schedule/calendar.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(DayOfYear, AddsTheDaysOfTheMonthsBefore) {
    // Days that lie before the first of each month. Day 1 and day 10 are both tried, so the day
    // must be added on top: 10 March 2025 is 59 + 10 = 69.
    const uint16_t common[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const uint16_t leap[12] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};
    for (uint16_t month = 1; month <= 12; ++month) {
        SCOPED_TRACE(month);
        EXPECT_EQ(DayOfYear(2026, month, 1), common[month - 1] + 1);
        EXPECT_EQ(DayOfYear(2025, month, 10), common[month - 1] + 10);
        EXPECT_EQ(DayOfYear(2024, month, 1), leap[month - 1] + 1);
    }
}

TEST(DayOfYear, LeapYearIsEveryYearDivisibleByFour) {
    struct Case {
        uint16_t year, month, day, expected;
    };
    // 2100 and 1900 count as leap years here, so 1 March 2100 is 31 + 29 + 1 = 61. In 2026, 29
    // February gives 60, the same day as 1 March; a window for 2/29 relies on that.
    const Case cases[] = {
        {2024, 3, 1, 61},  {2024, 12, 31, 366}, {2026, 3, 1, 60}, {2026, 12, 31, 365},
        {2024, 2, 29, 60}, {2026, 2, 29, 60},   {2100, 3, 1, 61}, {1900, 12, 31, 366},
        {2000, 3, 1, 61},  {2023, 3, 1, 60},    {0, 3, 1, 61},    {2024, 2, 28, 59},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
        EXPECT_EQ(DayOfYear(c.year, c.month, c.day), c.expected);
    }
}

// A month outside 1 to 12 adds no days, so only the day remains. Days are not limited to the
// month: 2/40 is 31 + 40 = 71. The sum is kept in 16 bits.
TEST(DayOfYear, OddMonthsAndDaysAreUsedUnchanged) {
    EXPECT_EQ(DayOfYear(2024, 0, 5), 5);
    EXPECT_EQ(DayOfYear(2024, 13, 5), 5);
    EXPECT_EQ(DayOfYear(2024, 65535, 7), 7);
    EXPECT_EQ(DayOfYear(2026, 1, 0), 0);
    EXPECT_EQ(DayOfYear(2026, 2, 40), 71);
    EXPECT_EQ(DayOfYear(2026, 12, 65535), 333);  // 334 + 65535, modulo 65536
}

TEST(DaysInMonth, FebruaryHas29DaysInEveryFourthYear) {
    const uint16_t common[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (uint16_t month = 1; month <= 12; ++month) {
        SCOPED_TRACE(month);
        EXPECT_EQ(DaysInMonth(2026, month), common[month - 1]);
        EXPECT_EQ(DaysInMonth(2024, month), month == 2 ? 29 : common[month - 1]);
    }
    // Must agree with DayOfYear, which also gives February 2100 a 29th day.
    EXPECT_EQ(DaysInMonth(2100, 2), 29);
}

TEST(Weekday, FollowsTheGregorianCalendar) {
    struct Case {
        uint16_t year, month, day, weekday;
    };
    // Sunday is 0 and Saturday 6. 1 March 2100 is a Monday only if that February has 28 days,
    // unlike in the two functions above.
    const Case cases[] = {
        {2026, 12, 25, 5}, {2024, 2, 29, 4}, {2000, 1, 1, 6}, {2100, 3, 1, 1}, {2027, 1, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
        EXPECT_EQ(Weekday(c.year, c.month, c.day), c.weekday);
    }
}

// The year argument completes a date written as month/day and decides whether 2/29 exists. A year
// in the text takes its place, so 2027-02-29 fails even when 2028 is passed.
TEST(ParseMoment, ReadsMonthDayHourAndMinuteOfTheYear) {
    struct Case {
        const char* text;
        uint16_t year;
        bool valid;
        ClockReading moment;
    };
    // Month, day and hour may have one digit, but minutes need exactly two. A blank or a tab must
    // stand between date and time, and nothing may follow the text. The dashed form needs four,
    // two and two digits and a year above 0.
    const Case cases[] = {
        {"12/24 18:00", 2026, true, {2026, 12, 24, 4, 18, 0, 0, 0}},
        {"1/2 3:04", 2026, true, {2026, 1, 2, 5, 3, 4, 0, 0}},
        {"2/29\t0:00", 2024, true, {2024, 2, 29, 4, 0, 0, 0, 0}},
        {"2/29 0:00", 2026, false, {}},
        {"4/31 0:00", 2026, false, {}},
        {"13/1 0:00", 2026, false, {}},
        {"0/1 0:00", 2026, false, {}},
        {"1/0 0:00", 2026, false, {}},
        {"1/1 24:00", 2026, false, {}},
        {"1/1 0:60", 2026, false, {}},
        {"1/1 0:5", 2026, false, {}},
        {"1/1 0:005", 2026, false, {}},
        {"1/1 00:00 ", 2026, false, {}},
        {"1/100:00", 2026, false, {}},
        {"123/1 0:00", 2026, false, {}},
        {"", 2026, false, {}},
        // A date alone is 00:00.
        {"12/25", 2026, true, {2026, 12, 25, 5, 0, 0, 0, 0}},
        {"2/29", 2026, false, {}},
        {"12/25 ", 2026, false, {}},
        // A full date names its own year, also for the leap day.
        {"2028-02-29 10:00", 2026, true, {2028, 2, 29, 2, 10, 0, 0, 0}},
        {"2027-02-29 10:00", 2028, false, {}},
        {"2026-12-25", 2027, true, {2026, 12, 25, 5, 0, 0, 0, 0}},
        {"2026-12-25\t9:30", 2026, true, {2026, 12, 25, 5, 9, 30, 0, 0}},
        {"2026-1-05 10:00", 2026, false, {}},
        {"26-12-25 10:00", 2026, false, {}},
        {"0000-01-01 00:00", 2026, false, {}},
        {"2026-12-25T09:00", 2026, false, {}},
        {"2026/12/25 09:00", 2026, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts with ones so that a field left unset shows up, above all the seconds and
        // hundredths that have to become 0.
        ClockReading moment{1, 1, 1, 1, 1, 1, 1, 1};
        EXPECT_EQ(ParseMoment(c.text, c.year, moment), c.valid);
        // After a failed read the contents of the moment are not checked, so callers should go by
        // the return value.
        if (!c.valid) continue;
        EXPECT_EQ(moment.Year, c.moment.Year);
        EXPECT_EQ(moment.Month, c.moment.Month);
        EXPECT_EQ(moment.Day, c.moment.Day);
        EXPECT_EQ(moment.Weekday, c.moment.Weekday);
        EXPECT_EQ(moment.Hour, c.moment.Hour);
        EXPECT_EQ(moment.Minute, c.moment.Minute);
        EXPECT_EQ(moment.Second, 0);
        EXPECT_EQ(moment.Hundredths, 0);
    }
}

}  // namespace
}  // namespace zelk
