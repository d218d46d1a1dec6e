/*
 * Checks the fast configuration reader against the plain one, on random texts and on hand-picked
 * edge cases. Both tests hand a text, a comment character and a list of read sizes to
 * CompareReaders and expect an empty string back, which means that the two agree. RandomText
 * supplies the texts of the first test; the second runs a fixed table.
 */
#include "config/plain_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace zelk::test {
namespace {

// Random texts of what the reader and the splitter look at: every line end,
// Ctrl-Z, NUL, blanks and tabs, comment characters, lines around 64, 255
// and 256 characters and with more than 64 words, read through random fills.
std::string RandomText(std::mt19937& random) {
    auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    static const std::string kPieces[] = {
        "\r\n", "\r",  "\n", " ", "\t", "%", "#", "a", "bc", "TARGET", std::string(1, '\0'),
        "\x1a", "\xe9"};
    std::string text;
    const int lines = below(40);
    for (int i = 0; i < lines; ++i) {
        // One line in four is 230 to 289 characters long, on both sides of the 255 limit; the
        // others have 0 to 79.
        int length = below(4) == 0 ? 230 + below(60) : below(80);
        while (length > 0) {
            // Indexes 3 to 12 only: the first three pieces are line ends and would break the line
            // before its length is reached.
            const std::string& piece = kPieces[3 + below(static_cast<int>(std::size(kPieces)) - 3)];
            // Ctrl-Z ends the file, so 19 in 20 of them become a plain z; otherwise little text
            // would be left to compare.
            text += piece == "\x1a" && below(20) != 0 ? "z" : piece;
            length -= static_cast<int>(piece.size());
        }
        text += kPieces[below(3)];
    }
    return text;
}

TEST(PlainReader, FastReaderAndSplitterAgreeWithThePlainOnes) {
    std::mt19937 random(1224);
    const char comments[] = {'%', '%', '%', ' ', '\t', '#', '\0'};
    for (int i = 0; i < 600; ++i) {
        std::string text = RandomText(random);
        char comment = comments[random() % std::size(comments)];
        std::vector<size_t> fills;
        if (random() % 2) {
            for (int k = 0; k < 8; ++k) fills.push_back(1 + random() % 300);
        }
        SCOPED_TRACE(testing::Message() << "text " << i << " comment " << int{comment});
        EXPECT_EQ(CompareReaders(text, comment, fills), "");
        if (HasFailure()) break;
    }
}

TEST(PlainReader, EveryLineEndAndTheLongLines) {
    struct Case {
        const char* what;
        std::string text;
    };
    const std::string words65 = [] {
        std::string s;
        for (int i = 0; i < 65; ++i) s += "w ";
        return s;
    }();
    // The 4095 x's put CR at the end of a 4096-character read and LF at the start of the next. The
    // Ctrl-Z literal is split because the c after it would be taken as a hex digit.
    const Case cases[] = {
        {"CR LF", "a b\r\nc\r\n"},
        {"CR alone and LF alone", "a\rb\nc"},
        {"CR LF across a fill", std::string(4095, 'x') + "\r\n" + "y\r\n"},
        {"Ctrl-Z ends the file",
         "a\r\nb\x1a"
         "c\r\n"},
        {"empty lines", "\r\n\r\n\n\r"},
        {"255 and 256 characters", std::string(255, 'a') + "\r\n" + std::string(256, 'b') + "\r\n"},
        {"more than 64 words", words65 + "\r\n"},
        {"comment inside a word", "c:\\a%b.txt x\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::vector<size_t>& fills :
             {std::vector<size_t>{}, std::vector<size_t>{1}, std::vector<size_t>{4096, 7}}) {
            EXPECT_EQ(CompareReaders(c.text, '%', fills), "");
        }
    }
}

}  // namespace
}  // namespace zelk::test
