/*
 * Checks how the words after an override's file name become a window of dates and times, and
 * whether that window holds at a given moment. Words with a slash give dates and words with a
 * colon give times. Their numbers go through a lenient reader that yields 0 for text it cannot
 * read, so odd words still produce a window instead of an error. A report can be passed along to
 * collect notes on such words without changing the window. Days are compared as days of the year
 * and times as minutes of the day, both in 16 bits.
 */
#include "schedule/override_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zelk {
namespace {

// The words of `text`, split at blanks, as the line reader leaves them.
std::vector<LineText> Words(std::string_view text) {
    std::vector<LineText> words;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find(' ', i);
        if (end == std::string_view::npos) end = text.size();
        // Runs of blanks produce no empty words, and an empty text gives an empty list, which
        // stands for a window without limits.
        if (end > i) words.push_back(LineText::From(text.substr(i, end - i)));
        i = end + 1;
    }
    return words;
}

TEST(ReadWindowNumber, ReadsSignedDecimalAndHexadecimal) {
    struct Case {
        const char* text;
        uint16_t expected;
    };
    // The number is read in a wider range and then cut to its low 16 bits: 70000 - 65536 = 4464,
    // and -1 becomes 65535. Decimal magnitudes go up to 2147483647 and hexadecimal values up to
    // $FFFFFFFF; beyond that the result is 0, not the low bits, so $100000001 gives 0 and not 1.
    // As bad text also gives 0, the result alone cannot tell it from a real zero.
    const Case cases[] = {
        {"7", 7},
        {"+7", 7},
        {"-1", 65535},
        {"-0", 0},
        {"007", 7},
        {"65535", 65535},
        {"65536", 0},
        {"65537", 1},
        {"70000", 4464},
        {"2147483647", 65535},
        {"-2147483647", 1},
        {"$1F", 31},
        {"$1f", 31},
        {"-$1", 65535},
        {"+$10", 16},
        {"-$10", 65520},
        {"$12345678", 0x5678},
        {"$FFFFFFFF", 65535},
        {"-$FFFFFFFF", 1},
        {"$0000000000FFFF", 65535},
        // Out of range: 0.
        {"2147483648", 0},
        {"2147483649", 0},
        {"3000000000", 0},
        {"-2147483648", 0},
        {"99999999999999999999", 0},
        {"$100000000", 0},
        {"$100000001", 0},
        // Not a number: 0.
        {"", 0},
        {"+", 0},
        {"-", 0},
        {"$", 0},
        {"-$", 0},
        {"+-1", 0},
        {"$-1", 0},
        {"12a", 0},
        {"x", 0},
        {" 1", 0},
        {"1 ", 0},
        {"1.5", 0},
        {"1e3", 0},
        {"0x10", 0},
        {"$G", 0},
        {"$1G", 0},
        {"12/25-10", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ReadWindowNumber(c.text), c.expected);
    }
}

struct Moment {
    uint16_t month, day, hour, minute;
    // Most cases do not depend on the year, so only those about 29 February name one.
    uint16_t year = 2026;
};

struct WindowCase {
    const char* window;  // the words after the file name
    Moment at;
    bool inForce;
};

// One date covers just that day, while one time runs from there to the end of the day. Two of a
// kind are start and end, and dates and times may be mixed in any order. A third date moves the
// end, so "1/1 2/1 3/1" runs to 3/1.
TEST(Holds, WindowHoldsWithinItsDatesAndTimesBoundsIncluded) {
    // Times apply on each day of the range, so 12/25 2:00 lies outside "12/24 12/26 18:00 20:00".
    // A start after its end holds at no moment: 12/30 to 1/2 does not wrap around the year, nor
    // 22:00 to 2:00 around midnight. The text after a separator is cut to two characters, so
    // 12/251 is 12/25. In 12/25-10:30 the one word serves as the date 12/25 and as the time 0:30,
    // because "12/25-10" reads as hour 0.
    const WindowCase cases[] = {
        {"", {1, 1, 0, 0}, true},
        {"", {12, 31, 23, 59}, true},
        {"", {2, 29, 12, 0, 2024}, true},
        {"12/25", {12, 25, 0, 0}, true},
        {"12/25", {12, 25, 23, 59}, true},
        {"12/25", {12, 24, 23, 59}, false},
        {"12/25", {12, 26, 0, 0}, false},
        {"12/24 12/26", {12, 24, 0, 0}, true},
        {"12/24 12/26", {12, 26, 23, 59}, true},
        {"12/24 12/26", {12, 23, 23, 59}, false},
        {"12/24 12/26", {12, 27, 0, 0}, false},
        {"8:00 17:30", {3, 3, 8, 0}, true},
        {"8:00 17:30", {3, 3, 17, 30}, true},
        {"8:00 17:30", {3, 3, 7, 59}, false},
        {"8:00 17:30", {3, 3, 17, 31}, false},
        {"17:30", {6, 1, 17, 29}, false},
        {"17:30", {6, 1, 17, 30}, true},
        {"17:30", {6, 1, 23, 59}, true},
        {"12/24 12/26 18:00 20:00", {12, 24, 18, 0}, true},
        {"12/24 12/26 18:00 20:00", {12, 25, 20, 0}, true},
        {"12/24 12/26 18:00 20:00", {12, 26, 19, 0}, true},
        {"12/24 12/26 18:00 20:00", {12, 24, 21, 0}, false},
        {"12/24 12/26 18:00 20:00", {12, 25, 2, 0}, false},
        {"12/24 12/26 18:00 20:00", {12, 26, 17, 59}, false},
        {"12/24 12/26 18:00 20:00", {12, 27, 19, 0}, false},
        {"18:00 12/24 20:00 12/26", {12, 25, 20, 0}, true},
        {"18:00 12/24 20:00 12/26", {12, 24, 21, 0}, false},
        {"18:00 12/24 20:00 12/26", {12, 27, 19, 0}, false},
        {"1/1 2/1 3/1", {2, 15, 12, 0}, true},
        {"1/1 2/1 3/1", {3, 1, 23, 59}, true},
        {"1/1 2/1 3/1", {3, 2, 0, 0}, false},
        {"12/30 1/2", {12, 31, 12, 0}, false},
        {"12/30 1/2", {1, 1, 12, 0}, false},
        {"12/30 1/2", {12, 30, 0, 0}, false},
        {"22:00 2:00", {5, 5, 23, 0}, false},
        {"22:00 2:00", {5, 5, 1, 0}, false},
        {"22:00 2:00", {5, 5, 22, 0}, false},
        {"2/29", {2, 29, 12, 0, 2024}, true},
        {"2/29", {3, 1, 12, 0, 2024}, false},
        {"2/29", {3, 1, 12, 0, 2026}, true},
        {"2/29", {2, 28, 12, 0, 2026}, false},
        {"2/29", {3, 1, 12, 0, 2100}, false},
        {"12/251", {12, 25, 12, 0}, true},
        {"12/251", {12, 26, 12, 0}, false},
        {"9:5", {4, 4, 9, 4}, false},
        {"9:5", {4, 4, 9, 5}, true},
        {"10:30pm", {4, 4, 10, 29}, false},
        {"10:30pm", {4, 4, 10, 30}, true},
        {"10:30pm", {4, 4, 23, 59}, true},
        {"x/5", {1, 5, 12, 0}, true},
        {"x/5", {1, 4, 12, 0}, false},
        {"x/5", {5, 5, 12, 0}, false},
        {"1/2/1993", {1, 2, 12, 0}, false},
        {"1/2/1993", {1, 1, 0, 0}, false},
        {"12/25-10:30", {12, 25, 0, 29}, false},
        {"12/25-10:30", {12, 25, 0, 30}, true},
        {"12/25-10:30", {12, 25, 23, 59}, true},
        {"12/25-10:30", {12, 24, 12, 0}, false},
        // Words with neither separator are ignored.
        {"12/25 soon", {12, 25, 12, 0}, true},
        {"always", {7, 7, 7, 7}, true},
        // Numbers as the reader takes them, in 16-bit arithmetic.
        {"$C/25", {12, 25, 12, 0}, true},
        {"12/$19", {12, 1, 12, 0}, true},  // the day text is "$1"
        {"12/$19", {12, 25, 12, 0}, false},
        {"+12/+5", {12, 5, 12, 0}, true},
        {"1:-1", {8, 8, 0, 58}, false},  // 60 + 65535 wraps to minute 59
        {"1:-1", {8, 8, 0, 59}, true},
        {"0:00 -1:00", {8, 8, 23, 59}, true},  // 65535 hours end at minute 65476
        {"24:00", {8, 8, 23, 59}, false},
        {"0:00 23:58", {8, 8, 23, 59}, false},
        {"12/25 12/24", {12, 25, 12, 0}, false},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "\"" << c.window << "\" at " << c.at.year << "-" << c.at.month << "-"
                     << c.at.day << " " << c.at.hour << ":" << c.at.minute);
        // Second 59 and hundredth 99 show that the end minute counts in full. The weekday is
        // passed as 0 for all dates, so a rule that used it would need real values here.
        const ClockReading now{c.at.year, c.at.month, c.at.day, 0, c.at.hour, c.at.minute, 59, 99};
        std::vector<LineText> words = Words(c.window);
        EXPECT_EQ(Holds(ParseWindow(words), now), c.inForce);
    }
}

// What the configuration check is told about each word, in the year given.
TEST(ParseWindow, ReportsWhatTheWordsMeanBeyondWhatTheySay) {
    using F = WindowFinding;
    // A plain copy of a reported note, with its own string for the field. Word is the index of the
    // word, from 0; Field holds text that was misread or cut, Value a number that was out of
    // range.
    struct Note {
        F finding;
        uint16_t word;
        std::string field;
        uint16_t value;
        bool operator==(const Note&) const = default;
    };
    struct Case {
        const char* window;
        uint16_t year;
        std::vector<Note> notes;
    };
    // The notes must come in this order, word by word. "x/5" and "0/5" both give month 0, but the
    // first is noted as unreadable and the second as out of range. In "13/1 4/31 1/32" the third
    // word is noted twice, first for replacing the end date and then for its day.
    const Case cases[] = {
        {"12/24 12/26 8:00 20:00", 2026, {}},
        {"soon 12/25", 2026, {{F::NoSeparator, 0, "", 0}}},
        {"x/5", 2026, {{F::MonthReadsZero, 0, "x", 0}}},
        {"0/5 $0:00", 2026, {{F::MonthOutOfRange, 0, "", 0}}},
        {"1/2/1993", 2026, {{F::DayReadsZero, 0, "2/", 0}}},
        {"13/1 4/31 1/32",
         2026,
         {{F::MonthOutOfRange, 0, "", 13},
          {F::DayBeyondMonth, 1, "", 31},
          {F::ReplacesEndDate, 2, "", 0},
          {F::DayOutOfRange, 2, "", 32}}},
        {"2/29", 2026, {{F::DayBeyondFebruary, 0, "", 29}}},
        {"2/29", 2024, {}},
        {"12/251", 2026, {{F::DayCut, 0, "25", 0}}},
        {"12/25-10:30", 2026, {{F::HourReadsZero, 0, "12/25-10", 0}}},
        {"1:x 24:00 1:60",
         2026,
         {{F::MinuteReadsZero, 0, "x", 0},
          {F::HourOutOfRange, 1, "", 24},
          {F::ReplacesEndTime, 2, "", 0},
          {F::MinuteOutOfRange, 2, "", 60}}},
        {"10:30pm", 2026, {{F::MinuteCut, 0, "30", 0}}},
        {"12/30 1/2", 2026, {{F::CrossesYearEnd, 0, "", 0}}},
        {"22:00 2:00", 2026, {{F::CrossesMidnight, 0, "", 0}}},
        // Whether 2/29 lies before 3/1 depends on the year.
        {"3/1 2/29", 2024, {{F::CrossesYearEnd, 0, "", 0}}},
        {"3/1 2/29", 2026, {{F::DayBeyondFebruary, 1, "", 29}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "\"" << c.window << "\" in " << c.year);
        std::vector<LineText> words = Words(c.window);
        auto report = std::make_unique<WindowReport>();
        // The year must be set before parsing, since it decides the notes on 2/29. In 2024, 3/1 is
        // day 61 and 2/29 day 60, so the range runs backwards; in 2026 both are day 60 and only
        // the date itself is noted.
        report->Year = c.year;
        OverrideWindow window = ParseWindow(words, report.get());
        std::vector<Note> notes;
        // Only the first Count entries of Notes belong to this parse.
        for (uint16_t i = 0; i < report->Count; ++i) {
            const WindowNote& n = report->Notes[i];
            notes.push_back({n.Finding, n.Word, std::string(n.Field), n.Value});
        }
        EXPECT_EQ(notes, c.notes);
        // The report changes nothing about the window.
        OverrideWindow plain = ParseWindow(words);
        // The configuration check and a real run have to see the same window, so parsing with and
        // without a report is compared.
        EXPECT_EQ(window.Dates, plain.Dates);
        EXPECT_EQ(window.Times, plain.Times);
        EXPECT_EQ(window.DateEnd.Second, plain.DateEnd.Second);
    }
}

}  // namespace
}  // namespace zelk
