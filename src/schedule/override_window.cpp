/*
 * Turns the words of an override into start and end pairs, and decides whether a clock reading
 * lies between them. ParseWindow splits each word at its separators, stores the numbers through
 * Take even when they are out of range, and lets a Reporter note oddities if the caller passed a
 * report. Holds works from the stored pairs and counts alone, filling in defaults for missing
 * dates and times. The notes keep views into the words, so the words must outlive the report.
 */
#include "schedule/override_window.h"

#include "schedule/calendar.h"

namespace zelk {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A text that reads as 0 because it is a zero ("0", "00", "-0", "$0"), not
// because it cannot be read.
bool IsZeroText(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i < text.size() && text[i] == '$') ++i;
    // A sign or "$" without digits, like an empty text, is unreadable rather than zero.
    if (i == text.size()) return false;
    for (; i < text.size(); ++i)
        if (text[i] != '0') return false;
    return true;
}

uint16_t MinuteOfDay(WindowPair time) {
    return static_cast<uint16_t>(time.First * 60u + time.Second);
}

// The text before the separator and the (at most) two characters after it.
struct WordFields {
    std::string_view First;
    std::string_view Second;
    WindowPair Value;
};

WordFields Split(std::string_view word, size_t separator) {
    // The separator was found in the word, so separator + 1 is at most its size and substr cannot
    // throw; "12/" gives an empty Second, which reads as 0. In a word with both separators the
    // later one's First contains the earlier: "12/24:18" gives the date 12/24 and the time 0:18.
    WordFields f{word.substr(0, separator), word.substr(separator + 1, 2), {}};
    f.Value = WindowPair{ReadWindowNumber(f.First), ReadWindowNumber(f.Second)};
    return f;
}

// The first word that gives a field pair sets the start, every later one the
// end.
void Take(WindowPair value, WindowPair& start, WindowPair& end, uint16_t& given) {
    if (given == 0) {
        start = value;
    } else {
        end = value;
    }
    // Stops at the maximum instead of wrapping to 0, which would make the next word a start again.
    if (given < UINT16_MAX) ++given;
}

class Reporter {
public:
    Reporter(WindowReport* report, uint16_t word) : report_(report), word_(word) {}

    void Note(WindowFinding finding, std::string_view field = {}, uint16_t value = 0) {
        // Each of the first kMaxWindowWords words adds at most four notes, a replacement and a
        // field note for both date and time, and the two crossings fill the last places.
        if (report_ == nullptr || report_->Count >= std::size(report_->Notes)) return;
        report_->Notes[report_->Count++] = WindowNote{finding, word_, field, value};
    }

    // Notes the first oddity that applies. Needs an active report, as it reads the year from it.
    // The order matters: unreadable text is told apart from a written zero, and the month's range
    // is settled before DaysInMonth indexes with it.
    void Date(const WordFields& f, std::string_view word, size_t slash, bool alsoTime) {
        const uint16_t month = f.Value.First, day = f.Value.Second;
        if (month == 0 && !IsZeroText(f.First)) {
            Note(WindowFinding::MonthReadsZero, f.First);
        } else if (day == 0 && !IsZeroText(f.Second)) {
            Note(WindowFinding::DayReadsZero, f.Second);
        } else if (month < 1 || month > 12) {
            Note(WindowFinding::MonthOutOfRange, {}, month);
        } else if (day < 1 || day > 31) {
            Note(WindowFinding::DayOutOfRange, {}, day);
        } else if (day > DaysInMonth(report_->Year, month)) {
            Note(month == 2 ? WindowFinding::DayBeyondFebruary : WindowFinding::DayBeyondMonth, {},
                 day);
        } else if (!alsoTime && word.size() > slash + 3) {
            // Two characters behind the slash were read: "12/251" has 6 characters, more than 2 +
            // 3, and counts as day 25. With a time in the word, the rest is not surplus.
            Note(WindowFinding::DayCut, f.Second);
        }
    }

    void Time(const WordFields& f, std::string_view word, size_t colon) {
        const uint16_t hour = f.Value.First, minute = f.Value.Second;
        if (hour == 0 && !IsZeroText(f.First)) {
            Note(WindowFinding::HourReadsZero, f.First);
        } else if (minute == 0 && !IsZeroText(f.Second)) {
            Note(WindowFinding::MinuteReadsZero, f.Second);
        } else if (hour > 23) {
            Note(WindowFinding::HourOutOfRange, {}, hour);
        } else if (minute > 59) {
            Note(WindowFinding::MinuteOutOfRange, {}, minute);
        } else if (word.size() > colon + 3) {
            Note(WindowFinding::MinuteCut, f.Second);
        }
    }

    bool Active() const { return report_ != nullptr; }

private:
    WindowReport* report_;
    uint16_t word_;
};

}  // namespace

uint16_t ReadWindowNumber(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The sign comes before the "$", so "-$1" is read and "$-1" gives 0.
    bool hex = i < text.size() && text[i] == '$';
    if (hex) ++i;
    if (i == text.size()) return 0;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        int digit =
            hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0) return 0;
        value = value * (hex ? 16u : 10u) + static_cast<unsigned>(digit);
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
        if (value > (hex ? 0xFFFFFFFFu : 2147483647u)) return 0;
    }
    uint32_t number = static_cast<uint32_t>(value);
    if (negative) number = 0u - number;
    // Keeps the low 16 bits: "70000" gives 4464 and "-1" gives 65535.
    return static_cast<uint16_t>(number);
}

OverrideWindow ParseWindow(std::span<const LineText> words, WindowReport* report) {
    OverrideWindow w;
    for (size_t i = 0; i < words.size(); ++i) {
        std::string_view word = words[i].View();
        // Later words still shape the window; they just leave no notes.
        Reporter out(i < kMaxWindowWords ? report : nullptr, static_cast<uint16_t>(i));
        size_t slash = word.find('/');
        size_t colon = word.find(':');
        bool hasDate = slash != std::string_view::npos;
        bool hasTime = colon != std::string_view::npos;
        if (!hasDate && !hasTime) out.Note(WindowFinding::NoSeparator);
        if (hasDate) {
            WordFields f = Split(word, slash);
            Take(f.Value, w.DateStart, w.DateEnd, w.Dates);
            if (w.Dates > 2) out.Note(WindowFinding::ReplacesEndDate);
            if (out.Active()) out.Date(f, word, slash, hasTime);
        }
        if (hasTime) {
            WordFields f = Split(word, colon);
            Take(f.Value, w.TimeStart, w.TimeEnd, w.Times);
            if (w.Times > 2) out.Note(WindowFinding::ReplacesEndTime);
            if (out.Active()) out.Time(f, word, colon);
        }
    }
    // Crossings wait until all words are read, since a later word can replace an end.
    if (report != nullptr) {
        Reporter out(report, 0);
        const uint16_t year = report->Year;
        if (w.Dates >= 2 && DayOfYear(year, w.DateEnd.First, w.DateEnd.Second) <
                                DayOfYear(year, w.DateStart.First, w.DateStart.Second))
            out.Note(WindowFinding::CrossesYearEnd);
        if (w.Times >= 2 && MinuteOfDay(w.TimeEnd) < MinuteOfDay(w.TimeStart))
            out.Note(WindowFinding::CrossesMidnight);
    }
    return w;
}

bool Holds(const OverrideWindow& window, const ClockReading& now) {
    const WindowPair dateStart =
        window.Dates >= 1 ? window.DateStart : WindowPair{now.Month, now.Day};
    // A single date is both start and end. Without dates both are today, so the date test passes.
    const WindowPair dateEnd = window.Dates >= 2 ? window.DateEnd : dateStart;
    const WindowPair timeStart = window.Times >= 1 ? window.TimeStart : WindowPair{0, 0};
    const WindowPair timeEnd = window.Times >= 2 ? window.TimeEnd : WindowPair{23, 59};

    uint16_t today = DayOfYear(now.Year, now.Month, now.Day);
    // Both bounds must hold at once, with no wrap at the year's end: 12/20 to 01/05 is day 354 to
    // day 5 in a common year, which no day meets.
    if (today < DayOfYear(now.Year, dateStart.First, dateStart.Second) ||
        today > DayOfYear(now.Year, dateEnd.First, dateEnd.Second))
        return false;
    uint16_t minute = MinuteOfDay(WindowPair{now.Hour, now.Minute});
    // Seconds do not count, so an end of 17:30, minute 1050, holds through that whole minute.
    return minute >= MinuteOfDay(timeStart) && minute <= MinuteOfDay(timeEnd);
}

}  // namespace zelk
