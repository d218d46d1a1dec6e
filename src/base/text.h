#pragma once
// Fixed-capacity texts. The program's limits (names cut at 80 characters,
// lines, words and messages at 255) are behaviour, so every text carries its
// capacity in its type and silently keeps only what fits.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zelk {

template <uint16_t Capacity>
struct Text {
    uint16_t Length = 0;
    char Chars[Capacity] = {};

    static constexpr uint16_t kCapacity = Capacity;

    // Builds a text from any characters, keeping the first Capacity of them.
    static Text From(std::string_view s) {
        Text t;
        t.Assign(s);
        return t;
    }
    template <uint16_t Other>
    static Text From(const Text<Other>& other) {
        return From(other.View());
    }

    void Assign(std::string_view s) {
        Length = 0;
        Append(s);
    }
    // Appends as much of s as still fits; the rest is dropped.
    void Append(std::string_view s) {
        size_t room = Capacity - Length;
        size_t n = s.size() < room ? s.size() : room;
        if (n > 0) std::memcpy(Chars + Length, s.data(), n);
        Length = static_cast<uint16_t>(Length + n);
    }
    template <uint16_t Other>
    void Append(const Text<Other>& other) {
        Append(other.View());
    }
    void Push(char c) {
        if (Length < Capacity) Chars[Length++] = c;
    }
    void Clear() { Length = 0; }

    std::string_view View() const { return std::string_view(Chars, Length); }
    // A text is handed to the host as the characters it holds.
    operator std::string_view() const { return View(); }
    bool Empty() const { return Length == 0; }
    bool Contains(char c) const { return View().find(c) != std::string_view::npos; }

    friend bool operator==(const Text& a, std::string_view b) { return a.View() == b; }
    template <uint16_t Other>
    friend bool operator==(const Text& a, const Text<Other>& b) {
        return a.View() == b.View();
    }
};

// A file name or path: at most 80 characters.
using PathString = Text<80>;
// A configuration line, a word, a message or a log line: at most 255.
using LineText = Text<255>;

// Copy of s with a to z replaced by A to Z; every other byte, 128 to 255
// included, is kept. Used for keyword comparisons and for every name shown in
// a report, never for a name handed to the file system.
inline LineText UpperStr(std::string_view s) {
    LineText t = LineText::From(s);
    for (uint16_t i = 0; i < t.Length; ++i) {
        char c = t.Chars[i];
        if (c >= 'a' && c <= 'z') t.Chars[i] = static_cast<char>(c - 32);
    }
    return t;
}
template <uint16_t N>
LineText UpperStr(const Text<N>& t) {
    return UpperStr(t.View());
}

// Appends value as exactly `width` digits in `base` (10 or 16, upper-case
// letters), leading zeros included. Stamps and codes have fixed columns, so
// digits above the width are dropped rather than widening the field.
template <uint16_t N>
void AppendDigits(Text<N>& t, uint32_t value, uint16_t width, uint32_t base) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char digits[32];
    if (width > sizeof digits) width = sizeof digits;
    for (uint16_t i = width; i > 0; --i) {
        digits[i - 1] = kDigits[value % base];
        value /= base;
    }
    t.Append(std::string_view(digits, width));
}
template <uint16_t N>
void AppendDecimal(Text<N>& t, uint32_t value, uint16_t width) {
    AppendDigits(t, value, width, 10);
}
template <uint16_t N>
void AppendHex(Text<N>& t, uint32_t value, uint16_t width) {
    AppendDigits(t, value, width, 16);
}
// Appends value in as many decimal digits as it needs.
template <uint16_t N>
void AppendDecimal(Text<N>& t, uint32_t value) {
    uint16_t width = 1;
    for (uint32_t rest = value / 10; rest != 0; rest /= 10) ++width;
    AppendDecimal(t, value, width);
}

// A name shown to a person or written to a log may hold any byte. A control
// byte would end the line early or forge another, hold the text end mark that
// cuts a log on its next open, or reach a terminal as an escape: each byte 0
// to 31 and 127 becomes "?".
inline void MaskControlBytes(char* chars, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        unsigned char c = static_cast<unsigned char>(chars[i]);
        if (c < 32 || c == 127) chars[i] = '?';
    }
}
template <uint16_t N>
void MaskControlBytes(Text<N>& t) {
    MaskControlBytes(t.Chars, t.Length);
}

}  // namespace zelk
