#pragma once
// Override windows: the dates and times written after the file of an
// OVERRIDE line, and whether a clock reading lies within them.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/clock.h"
#include "base/text.h"

namespace zelk {

// Reads a number as the window words write it: optional sign, decimal digits
// or "$" and hexadecimal digits, to the end of the text; anything else, and
// values beyond 32 bits, read as 0. The low 16 bits, unsigned.
uint16_t ReadWindowNumber(std::string_view text);

// Month and day, or hour and minute.
struct WindowPair {
    uint16_t First = 0;
    uint16_t Second = 0;
};

// A word with a "/" gives a date, one with a ":" a time (a word may give
// both). The first date is the start, every later one the end; times alike.
struct OverrideWindow {
    WindowPair DateStart, DateEnd;
    WindowPair TimeStart, TimeEnd;
    uint16_t Dates = 0;  // words that gave a date
    uint16_t Times = 0;  // words that gave a time
};

// What the window words mean beyond what they say, for the configuration
// check; in the order of the words, the crossings last.
enum class WindowFinding : uint8_t {
    NoSeparator,        // a word without "/" or ":", ignored
    ReplacesEndDate,    // a third or later date
    ReplacesEndTime,    // a third or later time
    MonthReadsZero,     // Field: the month text
    DayReadsZero,       // Field: the day text
    MonthOutOfRange,    // Value: the month
    DayOutOfRange,      // Value: the day
    DayBeyondMonth,     // Value: the day
    DayBeyondFebruary,  // Value: the day; only in a leap year would it exist
    DayCut,             // Field: the two characters read as the day
    HourReadsZero,      // Field: the hour text
    MinuteReadsZero,    // Field: the minute text
    HourOutOfRange,     // Value: the hour
    MinuteOutOfRange,   // Value: the minute
    MinuteCut,          // Field: the two characters read as the minute
    CrossesYearEnd,     // the end date lies before the start: never holds
    CrossesMidnight,    // the end time lies before the start: never holds
};

struct WindowNote {
    WindowFinding Finding = WindowFinding::NoSeparator;
    uint16_t Word = 0;       // index into the words; 0 for the crossings
    std::string_view Field;  // a part of the word
    uint16_t Value = 0;
};

inline constexpr uint16_t kMaxWindowWords = 64;

struct WindowReport {
    uint16_t Year = 0;  // the year the dates are read in, set by the caller
    WindowNote Notes[4 * kMaxWindowWords + 2];
    uint16_t Count = 0;
};

// Reads the window words (those after the file). With a report, it also
// says what each word means beyond what it says (at most kMaxWindowWords
// words are looked at for that).
OverrideWindow ParseWindow(std::span<const LineText> words, WindowReport* report = nullptr);

// Whether the window holds at `now`: its dates (default: today; one date:
// that day) and its times (default: all day; one time: from then to 23:59),
// bounds included, in now's year.
bool Holds(const OverrideWindow& window, const ClockReading& now);

}  // namespace zelk
