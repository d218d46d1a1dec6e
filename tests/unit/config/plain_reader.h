#pragma once
// The configuration lines of a text, read the plain way: one character at a
// time, the whole text at once. The reference the fast reader and splitter
// must agree with byte for byte.

#include <string>
#include <string_view>
#include <vector>

#include "platform/fake_platform.h"

namespace zelk::test {

struct PlainLine {
    std::string Raw;  // at most 255 characters
    bool Cut = false;
    std::vector<std::string> Words;  // at most 64
    bool WordsDropped = false;
    bool operator==(const PlainLine&) const = default;
};

std::vector<PlainLine> PlainLines(std::string_view text, char comment);

// The lines as the program reads them from a file holding `text`, through
// reads of the sizes in `fills` (in turn; empty: whole buffers).
std::vector<PlainLine> ReaderLines(const std::string& text, char comment,
                                   const std::vector<size_t>& fills);

// The first line where the two differ, shown; empty when they agree.
std::string CompareReaders(const std::string& text, char comment, const std::vector<size_t>& fills);

}  // namespace zelk::test
