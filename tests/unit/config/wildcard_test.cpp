#include "config/wildcard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zelk {
namespace {

struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

TEST(MatchesWildcard, Table) {
    const MatchCase cases[] = {
        // "*": any run, none included, anywhere in the pattern.
        {"*", "a", true},
        {"*", "", true},
        {"*.jpg", "sea.jpg", true},
        {"*.jpg", ".jpg", true},
        {"*.jpg", "sea.jpeg", false},
        {"*.jpg", "sea.jpg.txt", false},
        {"a*b*c", "abc", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYcZ", false},
        {"**x", "x", true},
        {"*a*a*a", "aaaa", true},
        {"*a*a*a", "aab", false},
        // "?": exactly one byte.
        {"?", "a", true},
        {"?", "", false},
        {"?", "ab", false},
        {"img??.png", "img07.png", true},
        {"img??.png", "img7.png", false},
        // Sets, ranges and their negation.
        {"[abc].txt", "b.txt", true},
        {"[abc].txt", "d.txt", false},
        {"[a-c]x", "cx", true},
        {"[a-c]x", "dx", false},
        {"[!a-c]x", "dx", true},
        {"[!a-c]x", "ax", false},
        {"[0-9][0-9]", "42", true},
        {"[0-9][0-9]", "4a", false},
        {"[]]", "]", true},
        {"[!]]", "]", false},
        {"[!]]", "a", true},
        {"[a-]", "-", true},
        {"[-a]", "-", true},
        {"[*?]", "*", true},
        {"[*?]", "a", false},
        // An open "[" is an ordinary byte.
        {"a[b", "a[b", true},
        {"a[b", "ab", false},
        // Letter case counts (in POSIX names); bytes above 127 are bytes
        // like any other.
        {"*.JPG", "sea.jpg", false},
        {"caf\xc3\xa9*", "caf\xc3\xa9.txt", true},
        {"[\x80-\xff]*", "\xc3\xa9t\xc3\xa9", true},
        {"[\x80-\xff]*", "ete", false},
        // Without wildcards, the name itself.
        {"sea.jpg", "sea.jpg", true},
        {"sea.jpg", "Sea.jpg", false},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
        EXPECT_EQ(MatchesWildcard(c.pattern, c.name, NameStyle::Posix), c.matches);
    }
}

// Windows compares names case-blind (the letters A to Z), as `dir *.jpg`
// does; POSIX names keep their case.
TEST(MatchesWildcard, LetterCaseAsTheHostComparesNames) {
    struct Case {
        const char* pattern;
        const char* name;
        bool windows;
        bool posix;
    };
    const Case cases[] = {
        {"*.jpg", "IMG_0002.JPG", true, false},
        {"*.JPG", "img_0002.jpg", true, false},
        {"img_????.jpg", "IMG_0002.Jpg", true, false},
        {"[a-c]*.jpg", "B.jpg", true, false},
        {"[A-C]*.jpg", "b.jpg", true, false},
        {"[!a]*.jpg", "A.jpg", false, true},
        {"[xyz].txt", "Y.TXT", true, false},
        {"*.jpg", "a.jpeg", false, false},
        {"caf\xc3\xa9.txt", "CAF\xc3\x89.TXT", false, false},  // beyond A to Z: as it is
        {"*.jpg", "a.jpg", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
        EXPECT_EQ(MatchesWildcard(c.pattern, c.name, NameStyle::Windows), c.windows);
        EXPECT_EQ(MatchesWildcard(c.pattern, c.name, NameStyle::Posix), c.posix);
    }
}

TEST(HoldsWildcard, StarQuestionMarkOrAClosedSet) {
    EXPECT_TRUE(HoldsWildcard("*.jpg"));
    EXPECT_TRUE(HoldsWildcard("a?"));
    EXPECT_TRUE(HoldsWildcard("[ab]"));
    EXPECT_TRUE(HoldsWildcard("[]]"));
    EXPECT_FALSE(HoldsWildcard("a[b"));
    EXPECT_FALSE(HoldsWildcard("[]"));
    EXPECT_FALSE(HoldsWildcard("plain.txt"));
    EXPECT_FALSE(HoldsWildcard(""));
}

TEST(ByteOrderBefore, UnsignedBytesAndShorterPrefixFirst) {
    std::vector<std::string> names = {"b",  "B",  "a10", "a2", "a", "\xc3\xa9",
                                      "_x", "a1", "~",   "A",  "0"};
    std::sort(names.begin(), names.end(),
              [](const std::string& x, const std::string& y) { return ByteOrderBefore(x, y); });
    const std::vector<std::string> expected = {"0",   "A",  "B", "_x", "a",       "a1",
                                               "a10", "a2", "b", "~",  "\xc3\xa9"};
    EXPECT_EQ(names, expected);
    EXPECT_FALSE(ByteOrderBefore("a", "a"));
    EXPECT_TRUE(ByteOrderBefore("", "a"));
}

}  // namespace
}  // namespace zelk
