/*
 * Checks how ReadConfigLine turns one line of a file into a numbered table of words, reading
 * through a TextReader on a fake host. The words of a line sit in entries 1 to LineWordCount;
 * entries above that keep what earlier lines left there, so the tests mark the table beforehand or
 * look at the leftovers. Reading past the end succeeds with an empty line, so loops ask AtEnd
 * before each read. Further tests cover line ends, the limits of 255 characters and 64 words,
 * buffer boundaries and a failing read.
 */
#include "config/config_line.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fake_platform.h"

namespace zelk {
namespace {

using test::FakePlatform;

// A configuration file in the fake host, read line by line.
class ConfigLineTest : public ::testing::Test {
protected:
    // A failing ASSERT in here only leaves this helper; the test that called it runs on, already
    // marked as failed.
    void Open(const std::string& data) {
        os.AddFile("F.CFG", data);
        ASSERT_EQ(reader->Open(os, PathString::From("F.CFG")), kOk);
    }
    bool Read(char comment = '%') { return ReadConfigLine(session, *reader, line, comment); }
    // Fills the whole table with marks, so that a test sees what a line left.
    void MarkTable() {
        // The bound is included: the table has kMaxLineWords + 1 entries, because entry 0 exists
        // but is not used for words.
        for (uint16_t i = 0; i <= kMaxLineWords; ++i)
            line.LineWords[i] = LineText::From("old" + std::to_string(i));
    }
    // Returns the whole table, leftovers included, while Words() stops at LineWordCount and starts
    // at entry 1.
    std::vector<std::string> Table() const {
        std::vector<std::string> words;
        for (uint16_t i = 0; i <= kMaxLineWords; ++i) words.emplace_back(line.LineWords[i].View());
        return words;
    }
    std::vector<std::string> Words() const {
        std::vector<std::string> words;
        for (uint16_t i = 1; i <= line.LineWordCount; ++i)
            words.emplace_back(line.LineWords[i].View());
        return words;
    }
    // Uses EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
    // value.
    bool AtEnd() {
        bool end = false;
        EXPECT_EQ(reader->AtEnd(end), kOk);
        return end;
    }

    FakePlatform os;
    Session session{os};
    std::unique_ptr<TextReader> reader = std::make_unique<TextReader>();
    ConfigLine line;
};

TEST_F(ConfigLineTest, SplitsLinesIntoWordsAndLeavesTheRestOfTheTable) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> words;
        bool cut = false;
    };
    const std::string longWord(300, 'w');
    // The 255-character limit applies to the line before it is split: 250 blanks leave 5
    // characters, so "ABCDEFGH" becomes "ABCDE". Only blanks and tabs separate words; a form feed
    // stays inside "A\fB". A line of exactly 255 characters is not reported as cut.
    const Case cases[] = {
        {"words and a comment", "TARGET C:\\OUT.TXT % daily target", {"TARGET", "C:\\OUT.TXT"}},
        {"only a comment", "% only a comment", {}},
        {"empty line", "", {}},
        {"only blanks and tabs", "  \t \t  ", {}},
        {"tab, SOURCE, tab", "\tSOURCE\t", {"SOURCE"}},
        {"runs of blanks", "  A.TXT   B.TXT  ", {"A.TXT", "B.TXT"}},
        {"tabs between words", "A\t\tB \t C", {"A", "B", "C"}},
        {"single character", "A", {"A"}},
        {"comment right behind a word", "X%", {"X"}},
        {"comment inside a word", "AB%CD EF", {"AB"}},
        {"comment after blanks and a tab", "  \t% x y", {}},
        {"300 characters without a blank", longWord, {std::string(255, 'w')}, true},
        {"control characters belong to words", "A\fB \x01 \x7f\xff", {"A\fB", "\x01", "\x7f\xff"}},
        {"letter case kept", "Source SOURCE source", {"Source", "SOURCE", "source"}},
        {"255 characters exactly", std::string(254, 'a') + "b", {std::string(254, 'a') + "b"}},
        {"word at the 255-character cut", std::string(250, ' ') + "ABCDEFGH", {"ABCDE"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform host;
        host.AddFile("F.CFG", c.text + "\r\nNEXT\r\n");
        auto file = std::make_unique<TextReader>();
        ASSERT_EQ(file->Open(host, PathString::From("F.CFG")), kOk);
        Session run{host};
        MarkTable();
        // The expected table is the marked one with the words laid over it from entry 1 on, so a
        // write to an entry beyond the last word fails the comparison.
        std::vector<std::string> expected = Table();
        for (size_t i = 0; i < c.words.size(); ++i) expected[i + 1] = c.words[i];

        ASSERT_TRUE(ReadConfigLine(run, *file, line, '%'));
        EXPECT_EQ(Table(), expected);
        EXPECT_EQ(line.LineWordCount, c.words.size());
        EXPECT_EQ(line.LineHasWords, !c.words.empty());
        EXPECT_EQ(line.LineCut, c.cut);
        EXPECT_FALSE(line.WordsDropped);

        // The second read shows that the rest of a cut line was skipped instead of being handed
        // out as a line of its own, and that LineCut is set anew for each line.
        ASSERT_TRUE(ReadConfigLine(run, *file, line, '%'));
        EXPECT_EQ(Words(), std::vector<std::string>{"NEXT"});
        EXPECT_FALSE(line.LineCut);
    }
}

// Code that looks at an entry has to check LineWordCount first. After "END" entry 2 still holds
// "X.TXT", and after a blank or comment line even entry 1 is the word of an earlier line.
TEST_F(ConfigLineTest, TableIsNeverCleared) {
    Open("TARGET X.TXT Y.TXT\r\nEND\r\n\r\n% comment\r\n \t\r\nA B\r\n");
    ASSERT_TRUE(Read());
    EXPECT_EQ(Words(), (std::vector<std::string>{"TARGET", "X.TXT", "Y.TXT"}));
    ASSERT_TRUE(Read());
    EXPECT_EQ(Words(), std::vector<std::string>{"END"});
    EXPECT_EQ(line.LineWords[2].View(), "X.TXT");
    EXPECT_EQ(line.LineWords[3].View(), "Y.TXT");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(Read());
        EXPECT_EQ(line.LineWordCount, 0);
        EXPECT_FALSE(line.LineHasWords);
        EXPECT_EQ(line.LineWords[1].View(), "END");
        EXPECT_EQ(line.LineWords[3].View(), "Y.TXT");
    }
    ASSERT_TRUE(Read());
    EXPECT_EQ(Words(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(line.LineWords[3].View(), "Y.TXT");
}

TEST_F(ConfigLineTest, LineEnds) {
    struct Case {
        const char* what;
        std::string data;
        std::vector<std::vector<std::string>> lines;  // words of each line read
    };
    // CR LF counts as one line end, so in "A\r\n\nB" only the second LF makes an empty line. The
    // literals are split behind \x1a because a following C would be taken as another digit of the
    // escape.
    const Case cases[] = {
        {"CR LF", "A 1\r\nB\r\n", {{"A", "1"}, {"B"}}},
        {"CR alone", "A 1\rB\r", {{"A", "1"}, {"B"}}},
        {"LF alone", "A 1\nB\n", {{"A", "1"}, {"B"}}},
        {"LF after CR LF is an empty line", "A\r\n\nB", {{"A"}, {}, {"B"}}},
        {"no line end at the end", "A\r\nB C", {{"A"}, {"B", "C"}}},
        {"Ctrl-Z ends the file",
         "A\r\nB\x1a"
         "C\r\nD\r\n",
         {{"A"}, {"B"}}},
        {"Ctrl-Z inside a word",
         "AB\x1a"
         "CD",
         {{"AB"}}},
        {"line after a 300-character line",
         std::string(300, 'x') + " y\r\nNEXT\r\n",
         {{std::string(255, 'x')}, {"NEXT"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform host;
        host.AddFile("F.CFG", c.data);
        auto file = std::make_unique<TextReader>();
        ASSERT_EQ(file->Open(host, PathString::From("F.CFG")), kOk);
        Session run{host};
        ConfigLine words;
        std::vector<std::vector<std::string>> lines;
        // The limit of 10 lines ends the loop even if the end were never reported; no case has
        // more than three lines.
        for (bool end = false; lines.size() < 10;) {
            ASSERT_EQ(file->AtEnd(end), kOk);
            if (end) break;
            ASSERT_TRUE(ReadConfigLine(run, *file, words, '%'));
            std::vector<std::string> got;
            for (uint16_t i = 1; i <= words.LineWordCount; ++i)
                got.emplace_back(words.LineWords[i].View());
            lines.push_back(got);
        }
        EXPECT_EQ(lines, c.lines);
    }
}

// Ctrl-Z counts as the end of the file, yet reads behind it still return true and deliver lines
// without words. A loop that waits for a failing read would not finish, and entry 1 keeps "A" the
// whole time.
TEST_F(ConfigLineTest, AfterCtrlZEveryLineIsEmpty) {
    Open("A B\x1aZELKCFGID\r\nC\r\n");
    ASSERT_TRUE(Read());
    EXPECT_EQ(Words(), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(AtEnd());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Read());
        EXPECT_FALSE(line.LineHasWords);
        EXPECT_EQ(line.LineWords[1].View(), "A");
    }
}

TEST_F(ConfigLineTest, WordsBeyondSixtyFourAreDropped) {
    // The 70 words take 9 * 3 + 61 * 4 = 271 characters, so the cut at 255 leaves w1 to w66, still
    // two more than the table holds.
    std::string many;
    std::vector<std::string> first64;
    for (int i = 1; i <= 70; ++i) {
        many += " w" + std::to_string(i);
        if (i <= 64) first64.push_back("w" + std::to_string(i));
    }
    // These 64 words take 9 * 3 + 55 * 4 = 247 characters and are therefore not cut. The blank
    // behind the last one must not count as a dropped word.
    std::string exactly;
    for (int i = 1; i <= 64; ++i) exactly += "e" + std::to_string(i) + " ";
    Open(many + "\r\n" + exactly + "\r\nshort\r\n");
    MarkTable();

    ASSERT_TRUE(Read());
    EXPECT_EQ(line.LineWordCount, 64);
    EXPECT_EQ(Words(), first64);
    EXPECT_TRUE(line.WordsDropped);
    EXPECT_TRUE(line.LineHasWords);
    EXPECT_EQ(line.LineWords[0].View(), "old0");  // entry 0 is not used

    ASSERT_TRUE(Read());
    EXPECT_EQ(line.LineWordCount, 64);
    EXPECT_EQ(line.LineWords[64].View(), "e64");
    EXPECT_FALSE(line.WordsDropped);

    ASSERT_TRUE(Read());
    EXPECT_EQ(Words(), std::vector<std::string>{"short"});
    EXPECT_EQ(line.LineWords[2].View(), "e2");
}

// The comment character is a parameter; with '#' a percent sign is an ordinary part of a word.
TEST_F(ConfigLineTest, OtherCommentCharacter) {
    Open("A%B #C D\r\n");
    ASSERT_TRUE(Read('#'));
    EXPECT_EQ(Words(), std::vector<std::string>{"A%B"});
}

// A line end or a word split between two fills of the reader's buffer.
TEST_F(ConfigLineTest, BufferBoundaries) {
    const size_t fill = TextReader::kBufferSize;
    struct Case {
        const char* what;
        std::string around;  // placed so that its byte `split` is the first of the second fill
        size_t split;
        std::vector<std::vector<std::string>> tail;  // words of the lines from the split line on
    };
    const Case cases[] = {
        {"CR | LF", "A\r\nB\r\n", 2, {{"A"}, {"B"}}},
        {"CR LF | LF", "A\r\n\nB\r\n", 3, {{"A"}, {}, {"B"}}},
        {"CR | CR LF", "A\r\r\nB\r\n", 2, {{"A"}, {}, {"B"}}},
        {"word | word", "ABCDEF GH\r\n", 3, {{"ABCDEF", "GH"}}},
        {"blank | word", "AB CD\r\n", 3, {{"AB", "CD"}}},
        {"comment | word", "AB %CD\r\nE\r\n", 4, {{"AB"}, {"E"}}},
        {"word | Ctrl-Z",
         "AB\x1a"
         "CD\r\n",
         2,
         {{"AB"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Filler lines of 10 bytes, then a partial one, so that the split
        // falls where the case wants it.
        std::string data;
        // The text before the case is made exactly this long, so that byte `split` of the case
        // lands at offset kBufferSize, the first byte of the second fill.
        const size_t before = fill - c.split;
        size_t fillerLines = 0;
        // Stops with 4 to 13 bytes left: with 14 left another filler line still goes in and leaves
        // 4, with 13 it does not.
        while (data.size() + 10 <= before - 4) {
            data += "filler  \r\n";
            ++fillerLines;
        }
        // Takes up the remaining bytes: "x", one to ten blanks and the line end, which makes 4 to
        // 13 bytes. The 3 subtracted are the "x", the CR and the LF.
        data += "x" + std::string(before - data.size() - 3, ' ') + "\r\n";
        ASSERT_EQ(data.size(), before);
        data += c.around;

        FakePlatform host;
        host.AddFile("F.CFG", data);
        auto file = std::make_unique<TextReader>();
        ASSERT_EQ(file->Open(host, PathString::From("F.CFG")), kOk);
        Session run{host};
        ConfigLine words;
        std::vector<std::vector<std::string>> lines;
        for (bool end = false; lines.size() < fillerLines + 10;) {
            ASSERT_EQ(file->AtEnd(end), kOk);
            if (end) break;
            ASSERT_TRUE(ReadConfigLine(run, *file, words, '%'));
            std::vector<std::string> got;
            for (uint16_t i = 1; i <= words.LineWordCount; ++i)
                got.emplace_back(words.LineWords[i].View());
            lines.push_back(got);
        }
        // The lines are the filler, the one "x" line and those of the case. A line end counted
        // twice or lost at the boundary changes the total.
        ASSERT_EQ(lines.size(), fillerLines + 1 + c.tail.size());
        EXPECT_EQ(lines[fillerLines], std::vector<std::string>{"x"});
        EXPECT_EQ(
            std::vector<std::vector<std::string>>(lines.begin() + fillerLines + 1, lines.end()),
            c.tail);
    }
}

// A failing read returns false and ends the session with the status as exit code. The table is not
// touched, so entry 1 keeps its mark.
TEST_F(ConfigLineTest, FailingReadIsTheFatalStop) {
    Open("A B\r\n");
    MarkTable();
    os.Fail(FakePlatform::Call::Read, 1, kReadFault);
    EXPECT_FALSE(Read());
    EXPECT_TRUE(session.Ended);
    EXPECT_EQ(session.ExitCode, kReadFault);
    EXPECT_EQ(os.Stdout, "Runtime error 100 at 0002:0010.\r\n");
    EXPECT_EQ(line.LineWords[1].View(), "old1");
}

}  // namespace
}  // namespace zelk
