#include "config/wildcard.h"

#include <cstddef>
#include <cstring>

namespace zelk {
namespace {

// A byte as a name of that style compares it: A to Z as a to z on Windows.
unsigned char Folded(unsigned char c, NameStyle style) {
    if (style == NameStyle::Windows && c >= 'A' && c <= 'Z')
        return static_cast<unsigned char>(c + 32);
    return c;
}

// The position of the "]" that closes the set opening at `open`, or npos.
size_t SetEnd(std::string_view pattern, size_t open) {
    size_t at = open + 1;
    if (at < pattern.size() && pattern[at] == '!') ++at;
    // A "]" first in the set is a member.
    if (at < pattern.size() && pattern[at] == ']') ++at;
    return pattern.find(']', at);
}

bool InSet(std::string_view pattern, size_t open, size_t close, unsigned char c, NameStyle style) {
    size_t at = open + 1;
    bool negated = pattern[at] == '!';
    if (negated) ++at;
    bool found = false;
    while (at < close) {
        auto low = static_cast<unsigned char>(pattern[at]);
        if (at + 2 < close && pattern[at + 1] == '-') {
            auto high = static_cast<unsigned char>(pattern[at + 2]);
            // A range holds the byte as it is, or as the other case of a letter.
            found = found || (c >= low && c <= high) ||
                    (style == NameStyle::Windows && Folded(c, style) >= Folded(low, style) &&
                     Folded(c, style) <= Folded(high, style));
            at += 3;
        } else {
            found = found || Folded(c, style) == Folded(low, style);
            ++at;
        }
    }
    return found != negated;
}

// Matches one pattern element at p against the byte c; `next` is where the
// element after it begins.
bool MatchesOne(std::string_view pattern, size_t p, unsigned char c, NameStyle style,
                size_t& next) {
    if (pattern[p] == '?') {
        next = p + 1;
        return true;
    }
    if (pattern[p] == '[') {
        size_t close = SetEnd(pattern, p);
        if (close != std::string_view::npos) {
            next = close + 1;
            return InSet(pattern, p, close, c, style);
        }
    }
    next = p + 1;
    return Folded(static_cast<unsigned char>(pattern[p]), style) == Folded(c, style);
}

}  // namespace

bool HoldsWildcard(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '*' || text[i] == '?') return true;
        if (text[i] == '[' && SetEnd(text, i) != std::string_view::npos) return true;
    }
    return false;
}

bool MatchesWildcard(std::string_view pattern, std::string_view name, NameStyle style) {
    // A "*" that fails later is retried one byte further on; only the last
    // "*" needs retrying, since a later one can take up whatever an earlier
    // one would have.
    size_t p = 0, n = 0;
    size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        size_t next = 0;
        if (p < pattern.size() && pattern[p] == '*') {
            starP = ++p;
            starN = n;
        } else if (p < pattern.size() &&
                   MatchesOne(pattern, p, static_cast<unsigned char>(name[n]), style, next)) {
            p = next;
            ++n;
        } else if (starP != std::string_view::npos) {
            p = starP;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool ByteOrderBefore(std::string_view a, std::string_view b) {
    size_t common = a.size() < b.size() ? a.size() : b.size();
    int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
    return order != 0 ? order < 0 : a.size() < b.size();
}

}  // namespace zelk
