#pragma once
// The words of the last configuration line read.

#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "config/text_reader.h"
#include "session/session.h"

namespace zelk {

inline constexpr uint16_t kMaxLineWords = 64;

struct ConfigLine {
    // LineWords[1] to LineWords[LineWordCount] are the words of the last line
    // read; entry 0 is unused. The table is never cleared: entries above the
    // count, and all of them after a line without words, keep older words.
    LineText LineWords[kMaxLineWords + 1];
    uint16_t LineWordCount = 0;
    bool LineHasWords = false;
    // The line was longer than 255 characters, or held more than 64 words
    // (the 65th and later are dropped). For the configuration check.
    bool LineCut = false;
    bool WordsDropped = false;
    // The text of the line (its first 255 characters), as read: it shows
    // what the splitting removed. Valid until the next read of the file.
    std::string_view Raw;
};

// Reads the next line of `file` and splits it into words: tabs count as
// blanks, `comment` and everything after it are removed, words are runs of
// characters other than the blank. A failing read is the fatal I/O stop.
[[nodiscard]] bool ReadConfigLine(Session& session, TextReader& file, ConfigLine& line,
                                  char comment);

}  // namespace zelk
