#pragma once
// Configuration texts shaped like the ones people write: comments, blank
// lines, indented notes and file lists of realistic lengths, LF line ends.
// The same mix as the large file bench/run generates.

#include <cstdint>
#include <string>

namespace zelk::bench {

inline std::string FillerLines(size_t bytes, uint32_t seed = 12345) {
    static const char* const kWords[] = {"lobby",  "screen", "morning", "pictures", "daily",
                                         "backup", "kept",   "for",     "the",      "archive",
                                         "motd",   "banner", "office",  "winter",   "img"};
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    auto words = [&](std::string& out, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            if (i > 0) out += next(8) == 0 ? "\t" : " ";
            out += kWords[next(15)];
        }
    };
    std::string text;
    text.reserve(bytes + 256);
    while (text.size() < bytes) {
        uint32_t kind = next(20);
        if (kind < 6) {  // a comment line
            text += next(3) == 0 ? "\t% " : "% ";
            words(text, 3 + next(12));
        } else if (kind < 9) {   // empty
        } else if (kind < 10) {  // blanks and tabs only
            text += " \t  \t";
        } else if (kind < 15) {  // a line no keyword claims
            text += next(2) == 0 ? "\t" : "";
            text += "NOTE ";
            words(text, 2 + next(10));
            if (next(2) == 0) {
                text += "  % ";
                words(text, 2 + next(5));
            }
        } else {  // a path with words after it
            text += "/srv/pictures/";
            words(text, 1);
            text += "/2026/img_";
            text += std::to_string(10000 + next(90000));
            text += ".jpg   ";
            words(text, next(6));
        }
        text += '\n';
    }
    return text;
}

}  // namespace zelk::bench
