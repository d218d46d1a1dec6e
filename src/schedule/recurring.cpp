#include "schedule/recurring.h"

namespace zelk {
namespace {

constexpr std::string_view kPeriodNames[] = {"", "HOUR", "DAY", "WEEK", "MONTH"};
constexpr std::string_view kDayNames[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
constexpr int64_t kFirstMonday = 2;  // 2000-01-03 is day 2

// Floor division, so that the periods before 2000 count down from -1.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool SameLetters(std::string_view word, std::string_view upper) {
    if (word.size() != upper.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

// 0 Sunday to 6 Saturday; 7 for any other word.
uint8_t ReadDay(std::string_view word) {
    for (uint8_t day = 0; day < 7; ++day)
        if (SameLetters(word, kDayNames[day])) return day;
    return 7;
}

// MON, MON-FRI (a range may pass Sunday: FRI-MON) or a comma list of them.
bool ReadDays(std::string_view text, uint8_t& days) {
    days = 0;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (comma != std::string_view::npos && text.empty()) return false;
        const size_t dash = item.find('-');
        const uint8_t first = ReadDay(item.substr(0, dash));
        const uint8_t last =
            dash == std::string_view::npos ? first : ReadDay(item.substr(dash + 1));
        if (first > 6 || last > 6) return false;
        for (uint8_t day = first;; day = static_cast<uint8_t>((day + 1) % 7)) {
            days = static_cast<uint8_t>(days | (1u << day));
            if (day == last) break;
        }
    }
    return days != 0;
}

// H:MM or HH:MM, 00:00 to 23:59, as minutes after midnight.
bool ReadTime(std::string_view text, uint16_t& minutes) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon < 1 || colon > 2 || text.size() != colon + 3)
        return false;
    uint16_t hour = 0, minute = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == colon) continue;
        if (text[i] < '0' || text[i] > '9') return false;
        uint16_t& into = i < colon ? hour : minute;
        into = static_cast<uint16_t>(into * 10 + (text[i] - '0'));
    }
    if (hour > 23 || minute > 59) return false;
    minutes = static_cast<uint16_t>(hour * 60 + minute);
    return true;
}

bool HasDay(const WeeklyWindow& window, uint16_t weekday) {
    return (window.Days & (1u << (weekday % 7))) != 0;
}

WeeklyWindow Unreadable(WeeklyNote* note, WeeklyFinding finding, uint16_t word) {
    if (note) *note = WeeklyNote{finding, word};
    return {};
}

}  // namespace

CyclePeriod ReadCyclePeriod(std::string_view word) {
    for (size_t i = 1; i < std::size(kPeriodNames); ++i)
        if (SameLetters(word, kPeriodNames[i])) return static_cast<CyclePeriod>(i);
    return CyclePeriod::None;
}

std::string_view CyclePeriodName(CyclePeriod period) {
    return kPeriodNames[static_cast<uint8_t>(period)];
}

int64_t DaysSince2000(uint16_t year, uint16_t month, uint16_t day) {
    // Days from a year 0 of March-first years, so that the leap day ends one.
    const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
    const int64_t era = FloorDiv(y, 400);
    const int64_t yearOfEra = y - era * 400;
    const int64_t m = month > 2 ? month - 3 : month + 9;
    const int64_t dayOfYear = (153 * m + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    constexpr int64_t kDaysTo2000 = 730425;  // 2000-01-01 counted the same way
    return era * 146097 + dayOfEra - kDaysTo2000;
}

int64_t PeriodNumber(CyclePeriod period, const ClockReading& now) {
    const int64_t days = DaysSince2000(now.Year, now.Month, now.Day);
    switch (period) {
        case CyclePeriod::Hour:
            return days * 24 + now.Hour;
        case CyclePeriod::Day:
            return days;
        case CyclePeriod::Week:
            return FloorDiv(days - kFirstMonday, 7);
        case CyclePeriod::Month:
            return (static_cast<int64_t>(now.Year) - 2000) * 12 + now.Month - 1;
        case CyclePeriod::None:
            break;
    }
    return 0;
}

WeeklyWindow ParseWeekly(std::span<const LineText> words, WeeklyNote* note) {
    if (note) *note = {};
    WeeklyWindow window;
    if (words.empty()) return Unreadable(note, WeeklyFinding::NoDays, 0);
    if (!ReadDays(words[0].View(), window.Days)) return Unreadable(note, WeeklyFinding::BadDays, 0);
    window.End = 0;  // one time alone: to midnight
    // Words past the 64th are dropped by the line reader, so an index fits.
    for (size_t i = 1; i < words.size(); ++i) {
        const auto word = static_cast<uint16_t>(i);
        if (i > 2) return Unreadable(note, WeeklyFinding::ExtraWord, word);
        uint16_t& into = i == 1 ? window.Start : window.End;
        if (!ReadTime(words[i].View(), into)) return Unreadable(note, WeeklyFinding::BadTime, word);
        window.HasTimes = true;
    }
    if (window.HasTimes && window.Start == window.End && words.size() == 3)
        return Unreadable(note, WeeklyFinding::Empty, 2);
    window.Readable = true;
    return window;
}

bool Holds(const WeeklyWindow& window, const ClockReading& now) {
    if (!window.Readable) return false;
    if (!window.HasTimes) return HasDay(window, now.Weekday);
    const uint16_t minute = static_cast<uint16_t>(now.Hour * 60 + now.Minute);
    if (window.Start < window.End)
        return HasDay(window, now.Weekday) && minute >= window.Start && minute < window.End;
    // Past midnight: the evening of a listed day, or the early hours after one.
    if (minute >= window.Start) return HasDay(window, now.Weekday);
    return minute < window.End && HasDay(window, static_cast<uint16_t>(now.Weekday + 6));
}

}  // namespace zelk
