#include "schedule/recurring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schedule/calendar.h"

namespace zelk {
namespace {

ClockReading At(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0,
                uint16_t minute = 0) {
    return ClockReading{year, month, day, Weekday(year, month, day), hour, minute, 0, 0};
}

TEST(DaysSince2000, CountsEveryDayOnceAcrossMonthsYearsAndLeapDays) {
    // Day after day from 1999 to 2101, each date one more than the last and
    // on the weekday the Gregorian calendar gives it (2000-01-01: Saturday).
    int64_t expected = DaysSince2000(1999, 1, 1);
    EXPECT_EQ(expected, -365);
    for (uint16_t year = 1999; year <= 2101; ++year) {
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        for (uint16_t month = 1; month <= 12; ++month) {
            const uint16_t days = month == 2 ? (leap ? 29 : 28) : DaysInMonth(2001, month);
            for (uint16_t day = 1; day <= days; ++day) {
                SCOPED_TRACE(testing::Message() << year << "-" << month << "-" << day);
                ASSERT_EQ(DaysSince2000(year, month, day), expected);
                ASSERT_EQ((expected % 7 + 7 + 6) % 7, Weekday(year, month, day));
                ++expected;
            }
        }
    }
    EXPECT_EQ(DaysSince2000(2000, 1, 1), 0);
    EXPECT_EQ(DaysSince2000(2100, 3, 1) - DaysSince2000(2100, 2, 28), 1);  // no 29 February
}

TEST(PeriodNumber, CountsFromTheStartOf2000) {
    struct Case {
        CyclePeriod period;
        ClockReading now;
        int64_t expected;
    };
    const Case cases[] = {
        {CyclePeriod::Hour, At(2000, 1, 1), 0},
        {CyclePeriod::Hour, At(2000, 1, 1, 23, 59), 23},
        {CyclePeriod::Hour, At(2000, 1, 2), 24},
        {CyclePeriod::Hour, At(1999, 12, 31, 23, 59), -1},
        {CyclePeriod::Day, At(2000, 1, 1, 23, 59), 0},
        {CyclePeriod::Day, At(2000, 1, 2), 1},
        {CyclePeriod::Day, At(2000, 3, 1), 60},  // 2000 is a leap year
        {CyclePeriod::Day, At(2001, 1, 1), 366},
        {CyclePeriod::Day, At(1999, 12, 31), -1},
        {CyclePeriod::Week, At(2000, 1, 1), -1},  // Saturday, before the first Monday
        {CyclePeriod::Week, At(2000, 1, 2, 23, 59), -1},
        {CyclePeriod::Week, At(2000, 1, 3), 0},  // Monday
        {CyclePeriod::Week, At(2000, 1, 9, 23, 59), 0},
        {CyclePeriod::Week, At(2000, 1, 10), 1},
        {CyclePeriod::Week, At(1999, 12, 26), -2},
        {CyclePeriod::Month, At(2000, 1, 31, 23, 59), 0},
        {CyclePeriod::Month, At(2000, 2, 1), 1},
        {CyclePeriod::Month, At(2026, 12, 31), 323},
        {CyclePeriod::Month, At(2027, 1, 1), 324},
        {CyclePeriod::Month, At(1999, 12, 1), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << CyclePeriodName(c.period) << " " << c.now.Year << "-" << c.now.Month << "-"
                     << c.now.Day << " " << c.now.Hour << ":" << c.now.Minute);
        EXPECT_EQ(PeriodNumber(c.period, c.now), c.expected);
    }
}

TEST(PeriodNumber, StepsByOneAtEachBoundary) {
    // The last minute of a period and the first of the next, at month and
    // year ends, leap days and week starts.
    struct Case {
        CyclePeriod period;
        ClockReading last, first;
    };
    const Case cases[] = {
        {CyclePeriod::Hour, At(2026, 12, 31, 23, 59), At(2027, 1, 1, 0, 0)},
        {CyclePeriod::Hour, At(2027, 3, 14, 9, 59), At(2027, 3, 14, 10, 0)},
        {CyclePeriod::Day, At(2024, 2, 28, 23, 59), At(2024, 2, 29)},
        {CyclePeriod::Day, At(2024, 2, 29, 23, 59), At(2024, 3, 1)},
        {CyclePeriod::Day, At(2027, 2, 28, 23, 59), At(2027, 3, 1)},
        {CyclePeriod::Day, At(2026, 12, 31, 23, 59), At(2027, 1, 1)},
        {CyclePeriod::Week, At(2027, 1, 3, 23, 59), At(2027, 1, 4)},  // Sunday to Monday
        {CyclePeriod::Week, At(2026, 12, 27, 23, 59), At(2026, 12, 28)},
        {CyclePeriod::Month, At(2027, 1, 31, 23, 59), At(2027, 2, 1)},
        {CyclePeriod::Month, At(2026, 12, 31, 23, 59), At(2027, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << CyclePeriodName(c.period) << " " << c.first.Year << "-"
                                        << c.first.Month << "-" << c.first.Day);
        EXPECT_EQ(PeriodNumber(c.period, c.first), PeriodNumber(c.period, c.last) + 1);
    }
    // Within a week, Monday to Sunday, one period.
    for (uint16_t day = 4; day <= 10; ++day)
        EXPECT_EQ(PeriodNumber(CyclePeriod::Week, At(2027, 1, day, 12)),
                  PeriodNumber(CyclePeriod::Week, At(2027, 1, 4)));
}

TEST(ReadCyclePeriod, TakesTheFourPeriodsInAnyCase) {
    EXPECT_EQ(ReadCyclePeriod("HOUR"), CyclePeriod::Hour);
    EXPECT_EQ(ReadCyclePeriod("day"), CyclePeriod::Day);
    EXPECT_EQ(ReadCyclePeriod("Week"), CyclePeriod::Week);
    EXPECT_EQ(ReadCyclePeriod("mOnTh"), CyclePeriod::Month);
    for (const char* word : {"", "DAYS", "DA", "YEAR", "MINUTE", "1"})
        EXPECT_EQ(ReadCyclePeriod(word), CyclePeriod::None) << word;
}

std::vector<LineText> Words(std::initializer_list<const char*> words) {
    std::vector<LineText> out;
    for (const char* word : words) out.push_back(LineText::From(word));
    return out;
}

TEST(ParseWeekly, ReadsDaysAndTimes) {
    struct Case {
        std::vector<LineText> words;
        uint8_t days;
        bool hasTimes;
        uint16_t start, end;
    };
    // Bit 0 Sunday to bit 6 Saturday.
    const Case cases[] = {
        {Words({"MON-FRI"}), 0b0111110, false, 0, 0},
        {Words({"sat,sun"}), 0b1000001, false, 0, 0},
        {Words({"FRI-MON"}), 0b1100011, false, 0, 0},  // a range that passes Sunday
        {Words({"WED"}), 0b0001000, false, 0, 0},
        {Words({"MON,WED-THU,SUN"}), 0b0011011, false, 0, 0},
        {Words({"SUN-SAT"}), 0b1111111, false, 0, 0},
        {Words({"MON", "8:00", "17:30"}), 0b0000010, true, 480, 1050},
        {Words({"FRI", "22:00", "02:00"}), 0b0100000, true, 1320, 120},
        {Words({"TUE", "07:15"}), 0b0000100, true, 435, 0},  // to midnight
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0].View());
        WeeklyNote note;
        const WeeklyWindow window = ParseWeekly(c.words, &note);
        EXPECT_TRUE(window.Readable);
        EXPECT_EQ(note.Finding, WeeklyFinding::None);
        EXPECT_EQ(window.Days, c.days);
        EXPECT_EQ(window.HasTimes, c.hasTimes);
        EXPECT_EQ(window.Start, c.start);
        EXPECT_EQ(window.End, c.end);
    }
}

TEST(ParseWeekly, AWindowThatCannotBeReadWholeNeverHolds) {
    struct Case {
        std::vector<LineText> words;
        WeeklyFinding finding;
        uint16_t word;
    };
    const Case cases[] = {
        {{}, WeeklyFinding::NoDays, 0},
        {Words({"MON-FUN"}), WeeklyFinding::BadDays, 0},
        {Words({"MONDAY"}), WeeklyFinding::BadDays, 0},
        {Words({"MON,"}), WeeklyFinding::BadDays, 0},
        {Words({",MON"}), WeeklyFinding::BadDays, 0},
        {Words({"8:00"}), WeeklyFinding::BadDays, 0},
        {Words({"MON", "8:00", "24:00"}), WeeklyFinding::BadTime, 2},
        {Words({"MON", "8", "9:00"}), WeeklyFinding::BadTime, 1},
        {Words({"MON", "8:0", "9:00"}), WeeklyFinding::BadTime, 1},
        {Words({"MON", "8:60", "9:00"}), WeeklyFinding::BadTime, 1},
        {Words({"MON", "08:00am", "9:00"}), WeeklyFinding::BadTime, 1},
        {Words({"MON", "8:00", "9:00", "10:00"}), WeeklyFinding::ExtraWord, 3},
        {Words({"MON", "8:00", "8:00"}), WeeklyFinding::Empty, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.empty() ? std::string("(none)") : std::string(c.words[0].View()));
        WeeklyNote note;
        const WeeklyWindow window = ParseWeekly(c.words, &note);
        EXPECT_FALSE(window.Readable);
        EXPECT_EQ(note.Finding, c.finding);
        EXPECT_EQ(note.Word, c.word);
        for (uint16_t day = 3; day <= 9; ++day)  // 2027-01-03 is a Sunday
            for (uint16_t hour : std::initializer_list<uint16_t>{0, 8, 12, 23})
                EXPECT_FALSE(Holds(window, At(2027, 1, day, hour)));
    }
}

TEST(WeeklyHolds, OnTheDaysWithinTheTimes) {
    struct Case {
        std::vector<LineText> words;
        ClockReading now;
        bool holds;
    };
    // 2027-01-04 is a Monday, 2027-01-08 a Friday, 2027-01-09 a Saturday.
    const Case cases[] = {
        {Words({"MON-FRI"}), At(2027, 1, 4, 0, 0), true},
        {Words({"MON-FRI"}), At(2027, 1, 8, 23, 59), true},
        {Words({"MON-FRI"}), At(2027, 1, 9, 0, 0), false},
        {Words({"SAT,SUN"}), At(2027, 1, 9, 12, 0), true},
        {Words({"SAT,SUN"}), At(2027, 1, 10, 23, 59), true},
        {Words({"SAT,SUN"}), At(2027, 1, 11, 0, 0), false},
        // The start minute holds, the end minute does not.
        {Words({"MON", "8:00", "17:30"}), At(2027, 1, 4, 7, 59), false},
        {Words({"MON", "8:00", "17:30"}), At(2027, 1, 4, 8, 0), true},
        {Words({"MON", "8:00", "17:30"}), At(2027, 1, 4, 17, 29), true},
        {Words({"MON", "8:00", "17:30"}), At(2027, 1, 4, 17, 30), false},
        {Words({"MON", "8:00", "17:30"}), At(2027, 1, 5, 9, 0), false},
        // Past midnight: the early hours belong to the day the window starts.
        {Words({"FRI", "22:00", "02:00"}), At(2027, 1, 8, 21, 59), false},
        {Words({"FRI", "22:00", "02:00"}), At(2027, 1, 8, 22, 0), true},
        {Words({"FRI", "22:00", "02:00"}), At(2027, 1, 9, 1, 59), true},
        {Words({"FRI", "22:00", "02:00"}), At(2027, 1, 9, 2, 0), false},
        {Words({"FRI", "22:00", "02:00"}), At(2027, 1, 8, 1, 0), false},  // Thursday's night
        {Words({"FRI", "22:00", "02:00"}), At(2027, 1, 9, 22, 30), false},
        {Words({"SAT", "23:00", "00:30"}), At(2027, 1, 10, 0, 15), true},  // Sunday morning
        {Words({"SUN", "23:00", "00:30"}), At(2027, 1, 4, 0, 15), true},   // over the week's end
        {Words({"TUE", "07:15"}), At(2027, 1, 5, 7, 14), false},
        {Words({"TUE", "07:15"}), At(2027, 1, 5, 23, 59), true},
        {Words({"TUE", "07:15"}), At(2027, 1, 6, 0, 0), false},
        {Words({"TUE", "00:00"}), At(2027, 1, 5, 0, 0), true},
        {Words({"TUE", "00:00"}), At(2027, 1, 6, 0, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.words[0].View() << " at " << c.now.Day << " "
                                        << c.now.Hour << ":" << c.now.Minute);
        EXPECT_EQ(Holds(ParseWeekly(c.words), c.now), c.holds);
    }
}

}  // namespace
}  // namespace zelk
