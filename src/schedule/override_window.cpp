#include "schedule/override_window.h"

namespace zelk {
namespace {

constexpr uint16_t kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

struct Pair {
    uint16_t First = 0;
    uint16_t Second = 0;
};

// The text before the first `separator` and the (at most) two characters
// after it, each read as a number.
Pair ReadPair(std::string_view word, size_t separator) {
    return Pair{ReadWindowNumber(word.substr(0, separator)),
                ReadWindowNumber(word.substr(separator + 1, 2))};
}

// A window field pair: the first word that gives it sets the start, every
// later one the end.
struct Field {
    Pair Start;
    Pair End;
    bool StartGiven = false;
    bool EndGiven = false;

    void Take(Pair value) {
        if (!StartGiven) {
            Start = value;
            StartGiven = true;
        } else {
            End = value;
            EndGiven = true;
        }
    }
};

uint16_t MinuteOfDay(Pair time) { return static_cast<uint16_t>(time.First * 60u + time.Second); }

}  // namespace

uint16_t ReadWindowNumber(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = i < text.size() && text[i] == '$';
    if (hex) ++i;
    if (i == text.size()) return 0;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        int digit =
            hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0) return 0;
        value = value * (hex ? 16u : 10u) + static_cast<unsigned>(digit);
        if (value > (hex ? 0xFFFFFFFFu : 2147483647u)) return 0;
    }
    uint32_t number = static_cast<uint32_t>(value);
    if (negative) number = 0u - number;
    return static_cast<uint16_t>(number);
}

uint16_t DayOfYear(uint16_t year, uint16_t month, uint16_t day) {
    if (month < 1 || month > 12) return day;
    unsigned added = kDaysBefore[month - 1];
    if (year % 4 == 0 && month >= 3) ++added;
    return static_cast<uint16_t>(day + added);
}

bool EvaluateOverride(Platform& os, const ConfigLine& line, OverrideState& state) {
    ClockReading now = os.Now();
    state.CurrentYear = now.Year;
    // Without a file of its own the line would name a word of an earlier line.
    if (line.LineWordCount < 2) return false;

    Field date;
    Field time;
    for (uint16_t i = 3; i <= line.LineWordCount; ++i) {
        std::string_view word = line.LineWords[i].View();
        size_t slash = word.find('/');
        if (slash != std::string_view::npos) date.Take(ReadPair(word, slash));
        size_t colon = word.find(':');
        if (colon != std::string_view::npos) time.Take(ReadPair(word, colon));
    }
    if (!date.StartGiven) date.Start = Pair{now.Month, now.Day};
    if (!date.EndGiven) date.End = date.Start;
    if (!time.StartGiven) time.Start = Pair{0, 0};
    if (!time.EndGiven) time.End = Pair{23, 59};

    uint16_t today = DayOfYear(state.CurrentYear, now.Month, now.Day);
    uint16_t first = DayOfYear(state.CurrentYear, date.Start.First, date.Start.Second);
    uint16_t last = DayOfYear(state.CurrentYear, date.End.First, date.End.Second);
    if (today < first || today > last) return false;

    uint16_t minute = MinuteOfDay(Pair{now.Hour, now.Minute});
    if (minute < MinuteOfDay(time.Start) || minute > MinuteOfDay(time.End)) return false;

    state.OverrideActive = true;
    state.SourcePath = PathString::From(line.LineWords[2]);
    return true;
}

}  // namespace zelk
