/*
 * Reads the same text in two ways and describes the first line on which they differ. PlainLines
 * works on the whole string in memory, one character at a time, and ReaderLines sends it through a
 * fake host, TextReader and ReadConfigLine, with reads cut to chosen sizes. Both deliver PlainLine
 * values, which CompareReaders compares in order; an empty result means agreement.
 */
#include "config/plain_reader.h"

#include <memory>

#include "config/config_line.h"

namespace zelk::test {
namespace {

constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kCtrlZ = 26;
constexpr size_t kMaxLine = 255;
constexpr size_t kMaxWords = 64;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void SplitPlain(PlainLine& line, char comment) {
    const std::string& text = line.Raw;
    if (comment == ' ') {
        // A blank as comment character: the characters up to the first blank.
        if (!text.empty() && !IsBlank(text[0]))
            line.Words.push_back(text.substr(0, text.find_first_of(" \t")));
        return;
    }
    std::string word;
    // Runs one step past the last character, so that a word reaching the end of the line is stored
    // as well. The size test comes first and keeps text[i] within the text.
    for (size_t i = 0; i <= text.size(); ++i) {
        const bool atEnd = i == text.size() || (text[i] == comment && !IsBlank(text[i]));
        if (atEnd || IsBlank(text[i])) {
            if (!word.empty()) {
                // Only the start of a 65th word's storage sets the mark; blanks or a comment
                // behind the 64th do not.
                if (line.Words.size() == kMaxWords) {
                    line.WordsDropped = true;
                    return;
                }
                line.Words.push_back(word);
                word.clear();
            }
            if (atEnd) return;
        } else {
            word += text[i];
        }
    }
}

// Hands out the file in reads of the given sizes.
class ChoppyHost final : public FakePlatform {
public:
    explicit ChoppyHost(const std::vector<size_t>& fills) : fills_(fills) {}
    StatusCode Read(FileHandle file, char* buffer, size_t size, size_t& got) override {
        if (!fills_.empty()) {
            // The sizes are used in rotation: {3, 1} limits the reads to 3, 1, 3, 1 bytes. A 0
            // leaves the request as it is, since an empty read could pass for the end of the file.
            size_t fill = fills_[next_++ % fills_.size()];
            if (fill > 0 && fill < size) size = fill;
        }
        return FakePlatform::Read(file, buffer, size, got);
    }

private:
    std::vector<size_t> fills_;
    size_t next_ = 0;
};

std::string Show(const PlainLine& line) {
    std::string s = "raw \"" + line.Raw + "\"" + (line.Cut ? " cut" : "") + " words";
    for (const std::string& w : line.Words) s += " [" + w + "]";
    return s + (line.WordsDropped ? " dropped" : "");
}

}  // namespace

std::vector<PlainLine> PlainLines(std::string_view text, char comment) {
    std::vector<PlainLine> lines;
    size_t pos = 0;
    // Text that ends with a line end gives no extra empty line, because pos has then reached the
    // end.
    while (pos < text.size() && text[pos] != kCtrlZ) {
        size_t stop = pos;
        while (stop < text.size() && text[stop] != kCarriageReturn && text[stop] != kLineFeed &&
               text[stop] != kCtrlZ)
            ++stop;
        PlainLine line;
        line.Raw = std::string(text.substr(pos, std::min(stop - pos, kMaxLine)));
        line.Cut = stop - pos > kMaxLine;
        SplitPlain(line, comment);
        lines.push_back(line);
        if (stop == text.size() || text[stop] == kCtrlZ) break;
        pos = stop + 1;
        // Skips the LF of a CR LF pair; an LF after another LF remains and makes an empty line.
        if (text[stop] == kCarriageReturn && pos < text.size() && text[pos] == kLineFeed) ++pos;
    }
    return lines;
}

std::vector<PlainLine> ReaderLines(const std::string& text, char comment,
                                   const std::vector<size_t>& fills) {
    auto host = std::make_unique<ChoppyHost>(fills);
    host->AddFile("T", text);
    Session session{*host};
    auto reader = std::make_unique<TextReader>();
    auto line = std::make_unique<ConfigLine>();
    std::vector<PlainLine> lines;
    // A failure here or in the loop returns the lines read so far, so it shows up as missing lines
    // in the comparison.
    if (reader->Open(*host, PathString::From("T")) != kOk) return lines;
    for (;;) {
        bool end = false;
        if (reader->AtEnd(end) != kOk || end) break;
        if (!ReadConfigLine(session, *reader, *line, comment)) break;
        PlainLine got;
        got.Raw = std::string(line->Raw);
        got.Cut = line->LineCut;
        // Copies only the counted entries, because the reused ConfigLine keeps words of earlier
        // lines above them.
        for (uint16_t i = 1; i <= line->LineWordCount; ++i)
            got.Words.emplace_back(line->LineWords[i].View());
        got.WordsDropped = line->WordsDropped;
        lines.push_back(got);
    }
    (void)reader->Close();
    return lines;
}

std::string CompareReaders(const std::string& text, char comment,
                           const std::vector<size_t>& fills) {
    std::vector<PlainLine> plain = PlainLines(text, comment);
    std::vector<PlainLine> fast = ReaderLines(text, comment, fills);
    // Runs to the longer of the two lists, so a missing or surplus line is a difference too and is
    // shown as "(none)".
    for (size_t i = 0; i < std::max(plain.size(), fast.size()); ++i) {
        if (i < plain.size() && i < fast.size() && plain[i] == fast[i]) continue;
        std::string s = "line " + std::to_string(i + 1) + ":\n";
        s += "  plain: " + (i < plain.size() ? Show(plain[i]) : "(none)") + "\n";
        s += "  fast:  " + (i < fast.size() ? Show(fast[i]) : "(none)") + "\n";
        return s;
    }
    return {};
}

}  // namespace zelk::test
