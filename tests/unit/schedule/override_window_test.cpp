#include "schedule/override_window.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fake_platform.h"

namespace zelk {
namespace {

using test::FakePlatform;

// The words of `text`, split at blanks, as the line reader leaves them.
ConfigLine Words(std::string_view text) {
    ConfigLine line;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find(' ', i);
        if (end == std::string_view::npos) end = text.size();
        if (end > i) line.LineWords[++line.LineWordCount].Assign(text.substr(i, end - i));
        i = end + 1;
    }
    line.LineHasWords = line.LineWordCount > 0;
    return line;
}

TEST(DayOfYear, AddsTheDaysOfTheMonthsBefore) {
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

TEST(DayOfYear, OddMonthsAndDaysAreUsedUnchanged) {
    EXPECT_EQ(DayOfYear(2024, 0, 5), 5);
    EXPECT_EQ(DayOfYear(2024, 13, 5), 5);
    EXPECT_EQ(DayOfYear(2024, 65535, 7), 7);
    EXPECT_EQ(DayOfYear(2026, 1, 0), 0);
    EXPECT_EQ(DayOfYear(2026, 2, 40), 71);
    EXPECT_EQ(DayOfYear(2026, 12, 65535), 333);  // 334 + 65535, modulo 65536
}

TEST(ReadWindowNumber, ReadsSignedDecimalAndHexadecimal) {
    struct Case {
        const char* text;
        uint16_t expected;
    };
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

class EvaluateOverrideTest : public ::testing::Test {
protected:
    bool Evaluate(std::string_view text) { return EvaluateOverride(os, Words(text), state); }
    FakePlatform os;
    OverrideState state;
};

struct Moment {
    uint16_t month, day, hour, minute;
    uint16_t year = 2026;
};

struct WindowCase {
    const char* window;  // the words after the file name
    Moment at;
    bool inForce;
};

TEST_F(EvaluateOverrideTest, WindowHoldsWithinItsDatesAndTimesBoundsIncluded) {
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
        os.SetClock(c.at.month, c.at.day, c.at.hour, c.at.minute, 59, 99, c.at.year);
        state = OverrideState{};
        std::string line = std::string("OVERRIDE boot/xmas.bat ") + c.window;
        EXPECT_EQ(Evaluate(line), c.inForce);
        EXPECT_EQ(state.OverrideActive, c.inForce);
        EXPECT_EQ(state.SourcePath.View(), c.inForce ? "boot/xmas.bat" : "");
        EXPECT_EQ(state.CurrentYear, c.at.year);
    }
}

TEST_F(EvaluateOverrideTest, FileIsKeptAsWrittenAndCutTo80Characters) {
    ASSERT_TRUE(Evaluate("override Boot/Xmas.Bat"));
    EXPECT_EQ(state.SourcePath.View(), "Boot/Xmas.Bat");

    std::string longName = "d/" + std::string(98, 'n');  // 100 characters
    ASSERT_TRUE(Evaluate("OVERRIDE " + longName));
    EXPECT_EQ(state.SourcePath.View(), longName.substr(0, 80));
}

TEST_F(EvaluateOverrideTest, LineWithoutFileIsNeverInForce) {
    ConfigLine line = Words("TARGET motd.txt");
    line.LineWords[1].Assign("OVERRIDE");
    line.LineWordCount = 1;  // LineWords[2] still holds the earlier path
    EXPECT_FALSE(EvaluateOverride(os, line, state));
    EXPECT_FALSE(state.OverrideActive);
    EXPECT_TRUE(state.SourcePath.Empty());
}

TEST_F(EvaluateOverrideTest, SeveralLinesOfOneBlock) {
    os.SetClock(12, 25, 12, 0);
    struct Case {
        const char* what;
        const char* first;
        const char* second;
        bool active;
        const char* source;
    };
    const Case cases[] = {
        {"both in force: the last wins", "OVERRIDE a.txt 12/25", "OVERRIDE b.txt 12/24 12/26", true,
         "b.txt"},
        {"in force, then not: the first stays", "OVERRIDE a.txt 12/25", "OVERRIDE b.txt 1/1", true,
         "a.txt"},
        {"not, then in force", "OVERRIDE a.txt 1/1", "OVERRIDE b.txt 12:00", true, "b.txt"},
        {"neither", "OVERRIDE a.txt 1/1", "OVERRIDE b.txt 13:00", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state = OverrideState{};
        (void)Evaluate(c.first);
        (void)Evaluate(c.second);
        EXPECT_EQ(state.OverrideActive, c.active);
        EXPECT_EQ(state.SourcePath.View(), c.source);
    }
}

TEST_F(EvaluateOverrideTest, WindowStateDoesNotCarryOverBetweenLines) {
    os.SetClock(12, 25, 12, 0);
    // A date on the first line must not become the start of the second.
    ASSERT_FALSE(Evaluate("OVERRIDE a.txt 1/1 1/2 1:00 2:00"));
    EXPECT_TRUE(Evaluate("OVERRIDE b.txt 12/25"));
    state = OverrideState{};
    EXPECT_TRUE(Evaluate("OVERRIDE c.txt"));
}

// A clock that moves on by one minute at each reading, from 23:59 on
// 25 December: a second reading within one evaluation lands on another day.
class TickingClock : public FakePlatform {
public:
    ClockReading Now() override {
        ++Readings;
        ClockReading now = Clock;
        SetClock(12, 26, 0, 0);
        return now;
    }
    int Readings = 0;
};

TEST(EvaluateOverrideClock, ReadsTheClockOncePerLine) {
    TickingClock os;
    os.SetClock(12, 25, 23, 59, 0, 0, 2024);
    OverrideState state;
    EXPECT_TRUE(EvaluateOverride(os, Words("OVERRIDE a.txt 12/25 23:59"), state));
    EXPECT_EQ(os.Readings, 1);
    EXPECT_EQ(state.CurrentYear, 2024);
    EXPECT_FALSE(EvaluateOverride(os, Words("OVERRIDE b.txt 12/25"), state));
    EXPECT_EQ(os.Readings, 2);
    EXPECT_EQ(state.CurrentYear, 2026);
}

}  // namespace
}  // namespace zelk
