#include "config/config_line.h"

#include <bit>
#include <cstring>

namespace zelk {
namespace {

constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHighs = 0x8080808080808080u;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// End of the word that starts at `i`: the first blank, tab or comment
// character, or the end of the text. Eight characters a step, up to the end
// of the text's storage (characters behind the length are read but never
// taken): one test finds the first character of code 32 or below or equal to
// the comment character, which ends the word unless it is some other control
// character.
uint16_t WordEnd(const LineText& text, uint16_t i, char comment) {
    const char* chars = text.Chars;
    const uint16_t length = text.Length;
    if constexpr (std::endian::native == std::endian::little) {
        const uint64_t comments = kOnes * static_cast<uint8_t>(comment);
        while (i < length && i + 8 <= LineText::kCapacity) {
            uint64_t w;
            std::memcpy(&w, chars + i, 8);
            uint64_t c = w ^ comments;
            uint64_t stops = ((w - kOnes * 33) & ~w & kHighs) | ((c - kOnes) & ~c & kHighs);
            if (stops == 0) {
                i = static_cast<uint16_t>(i + 8);
                continue;
            }
            i = static_cast<uint16_t>(i + std::countr_zero(stops) / 8);
            if (i >= length || IsBlank(chars[i]) || chars[i] == comment) break;
            ++i;
        }
        if (i >= length) return length;
    }
    while (i < length && !IsBlank(chars[i]) && chars[i] != comment) ++i;
    return i;
}

// Stores a word; short ones are copied as one fixed block (whatever follows
// the word in either text lies inside both and beyond the length).
void StoreWord(LineText& word, const LineText& text, uint16_t start, uint16_t length) {
    constexpr uint16_t kBlock = 32;
    if (length <= kBlock && start + kBlock <= LineText::kCapacity) {
        std::memcpy(word.Chars, text.Chars + start, kBlock);
    } else {
        std::memcpy(word.Chars, text.Chars + start, length);
    }
    word.Length = length;
}

}  // namespace

bool ReadConfigLine(Session& session, TextReader& file, ConfigLine& line, char comment) {
    LineText text;
    StatusCode status = file.ReadLine(text);
    if (status != kOk) return FatalStop(session, status, StopSite::ConfigLineRead);
    line.LineCut = file.LastLineCut();
    line.WordsDropped = false;
    line.LineWordCount = 0;
    line.LineHasWords = false;

    // A tab reads as a blank: it is never the comment character itself, and
    // a blank as comment character cuts at the first blank or tab.
    uint16_t count = 0;
    uint16_t i = 0;
    if (comment == ' ' && text.Length > 0 && IsBlank(text.Chars[0])) i = text.Length;
    for (;;) {
        while (i < text.Length && IsBlank(text.Chars[i])) ++i;
        if (i >= text.Length || text.Chars[i] == comment) break;
        if (count == kMaxLineWords) {
            line.WordsDropped = true;
            break;
        }
        uint16_t start = i;
        i = WordEnd(text, i, comment);
        ++count;
        StoreWord(line.LineWords[count], text, start, static_cast<uint16_t>(i - start));
        if (comment == ' ') break;
    }
    line.LineWordCount = count;
    line.LineHasWords = count > 0;
    return true;
}

}  // namespace zelk
