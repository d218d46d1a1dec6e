#include "config/config_line.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelk {
namespace {

// The line is looked at in blocks of 64 characters, 16 at a step.
constexpr size_t kBlock = 64;
static_assert(kBlock <= TextReader::kLinePadding);

// For the 64 characters at `at`: bit k of `blanks` is set when character k
// is a blank or a tab, bit k of `comments` when it is the comment character.
void BlockMasks(const char* at, char comment, uint64_t& blanks, uint64_t& comments) {
#if defined(__SSE2__)
    const __m128i spaces = _mm_set1_epi8(' ');
    const __m128i tabs = _mm_set1_epi8('\t');
    const __m128i comment16 = _mm_set1_epi8(comment);
    blanks = comments = 0;
    for (size_t k = 0; k < kBlock; k += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + k));
        __m128i b = _mm_or_si128(_mm_cmpeq_epi8(v, spaces), _mm_cmpeq_epi8(v, tabs));
        blanks |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(b))) << k;
        comments |= static_cast<uint64_t>(
                        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comment16))))
                    << k;
    }
#else
    blanks = comments = 0;
    for (size_t k = 0; k < kBlock; ++k) {
        if (IsBlank(at[k])) blanks |= uint64_t{1} << k;
        if (at[k] == comment) comments |= uint64_t{1} << k;
    }
#endif
}

// Stores a word. Short ones are copied as one fixed block of 16 or 64 bytes
// (what follows the word lies inside the line's readable padding and beyond
// the word's length): most words are a few characters long.
void StoreWord(LineText& word, const char* from, size_t length) {
    constexpr size_t kSmall = 16;
    constexpr size_t kLarge = 64;
    static_assert(kLarge <= TextReader::kLinePadding);
    if (length <= kSmall) {
        std::memcpy(word.Chars, from, kSmall);
    } else if (length <= kLarge) {
        std::memcpy(word.Chars, from, kLarge);
    } else {
        // A word is never longer than its line; the bound tells the compiler.
        std::memcpy(word.Chars, from, length < LineText::kCapacity ? length : LineText::kCapacity);
    }
    word.Length = static_cast<uint16_t>(length);
}

// With a blank as comment character a line starting with a blank or tab has
// no words, any other has one: the characters up to its first blank or tab.
uint16_t SplitBlankComment(ConfigLine& line, std::string_view text) {
    if (text.empty() || IsBlank(text[0])) return 0;
    size_t end = 0;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    StoreWord(line.LineWords[1], text.data(), end);
    return 1;
}

// Words are runs of characters other than blank and tab before the first
// comment character (a tab as comment character is just a blank). Each block
// gives a mask of its word characters, whose runs are walked with bit scans.
uint16_t SplitWords(ConfigLine& line, std::string_view text, char comment) {
    const char* chars = text.data();
    const size_t length = text.size();
    // Many lines are blank or only a comment: they end here, before any block.
    size_t first = 0;
    while (first < length && IsBlank(chars[first])) ++first;
    if (first == length || chars[first] == comment) return 0;

    LineText* next = &line.LineWords[1];
    LineText* const last = &line.LineWords[kMaxLineWords];
    bool inWord = false;  // the last block ended inside a word
    size_t start = 0;
    for (size_t base = first; base < length; base += kBlock) {
        uint64_t blanks = 0;
        uint64_t comments = 0;
        BlockMasks(chars + base, comment, blanks, comments);
        size_t left = length - base;
        uint64_t inside = left < kBlock ? (uint64_t{1} << left) - 1 : ~uint64_t{0};
        uint64_t word = ~blanks & inside;
        comments &= inside & ~blanks;
        // Bits up to the first comment character.
        if (comments != 0) word &= (comments & (0 - comments)) - 1;
        const uint64_t before = (word << 1) | (inWord ? 1u : 0u);
        uint64_t starts = word & ~before;
        uint64_t ends = ~word & before;
        if (inWord) {
            // The word from the last block goes on into this one.
            if (ends == 0) continue;
            StoreWord(*next++, chars + start,
                      base + static_cast<size_t>(std::countr_zero(ends)) - start);
            ends &= ends - 1;
            inWord = false;
        }
        while (starts != 0) {
            if (next > last) {
                line.WordsDropped = true;
                return kMaxLineWords;
            }
            start = base + static_cast<size_t>(std::countr_zero(starts));
            starts &= starts - 1;
            if (ends == 0) {
                inWord = true;
                break;
            }
            size_t stop = base + static_cast<size_t>(std::countr_zero(ends));
            ends &= ends - 1;
            StoreWord(*next++, chars + start, stop - start);
        }
        if (comments != 0) break;
    }
    // A word still open after the last block runs to the end of the line.
    if (inWord) StoreWord(*next++, chars + start, length - start);
    return static_cast<uint16_t>(next - &line.LineWords[1]);
}

}  // namespace

bool ReadConfigLine(Session& session, TextReader& file, ConfigLine& line, char comment) {
    std::string_view text;
    StatusCode status = file.ReadLineView(text);
    if (status != kOk) return FatalStop(session, status, StopSite::ConfigLineRead);
    line.LineCut = file.LastLineCut();
    line.Raw = text;
    line.WordsDropped = false;
    // A tab reads as a blank: it is never the comment character itself, and
    // a blank as comment character cuts at the first blank or tab.
    uint16_t count =
        comment == ' ' ? SplitBlankComment(line, text) : SplitWords(line, text, comment);
    line.LineWordCount = count;
    line.LineHasWords = count > 0;
    return true;
}

}  // namespace zelk
