#include "config/wildcard.h"

#include <cstddef>
#include <cstring>

namespace zelk {
namespace {

// The position of the "]" that closes the set opening at `open`, or npos.
size_t SetEnd(std::string_view pattern, size_t open) {
    size_t at = open + 1;
    if (at < pattern.size() && pattern[at] == '!') ++at;
    // A "]" first in the set is a member.
    if (at < pattern.size() && pattern[at] == ']') ++at;
    return pattern.find(']', at);
}

bool InSet(std::string_view pattern, size_t open, size_t close, unsigned char c) {
    size_t at = open + 1;
    bool negated = pattern[at] == '!';
    if (negated) ++at;
    bool found = false;
    while (at < close) {
        auto low = static_cast<unsigned char>(pattern[at]);
        if (at + 2 < close && pattern[at + 1] == '-') {
            auto high = static_cast<unsigned char>(pattern[at + 2]);
            found = found || (c >= low && c <= high);
            at += 3;
        } else {
            found = found || c == low;
            ++at;
        }
    }
    return found != negated;
}

// Matches one pattern element at p against the byte c; `next` is where the
// element after it begins.
bool MatchesOne(std::string_view pattern, size_t p, unsigned char c, size_t& next) {
    if (pattern[p] == '?') {
        next = p + 1;
        return true;
    }
    if (pattern[p] == '[') {
        size_t close = SetEnd(pattern, p);
        if (close != std::string_view::npos) {
            next = close + 1;
            return InSet(pattern, p, close, c);
        }
    }
    next = p + 1;
    return static_cast<unsigned char>(pattern[p]) == c;
}

}  // namespace

bool HoldsWildcard(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '*' || text[i] == '?') return true;
        if (text[i] == '[' && SetEnd(text, i) != std::string_view::npos) return true;
    }
    return false;
}

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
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
                   MatchesOne(pattern, p, static_cast<unsigned char>(name[n]), next)) {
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
