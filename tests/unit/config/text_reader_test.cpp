#include "config/text_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/fake_platform.h"

namespace zelk {
namespace {

using test::FakePlatform;

// Reads every line until the end test says the file has ended.
std::vector<std::string> ReadAll(const std::string& data, std::vector<bool>* cuts = nullptr) {
    FakePlatform os;
    os.AddFile("F", data);
    auto reader = std::make_unique<TextReader>();
    EXPECT_EQ(reader->Open(os, PathString::From("F")), kOk);
    std::vector<std::string> lines;
    for (int guard = 0; guard < 100000; ++guard) {
        bool end = false;
        EXPECT_EQ(reader->AtEnd(end), kOk);
        if (end) break;
        LineText line;
        EXPECT_EQ(reader->ReadLine(line), kOk);
        lines.emplace_back(line.View());
        if (cuts) cuts->push_back(reader->LastLineCut());
    }
    EXPECT_EQ(reader->Close(), kOk);
    return lines;
}

TEST(TextReader, LineEnds) {
    struct Case {
        const char* what;
        std::string data;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"LF alone", "a\nb\n", {"a", "b"}},
        {"CR alone", "a\rb\r", {"a", "b"}},
        {"mixed; CR LF is one end", "a\r\n\nb\rc", {"a", "", "b", "c"}},
        {"LF CR is two ends", "a\n\rb", {"a", "", "b"}},
        {"no final line end", "a\r\nlast", {"a", "last"}},
        {"empty file", "", {}},
        {"Ctrl-Z ends the file",
         "a\r\nb\x1a"
         "c\r\nd\r\n",
         {"a", "b"}},
        {"Ctrl-Z at a line start",
         "a\r\n\x1a"
         "b\r\n",
         {"a"}},
        {"NUL and form feed are characters",
         std::string("a\0b\f\r\n", 5),
         {std::string("a\0b\f", 4)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadAll(c.data), c.lines);
    }
}

TEST(TextReader, LongLinesAreCutAndTheirRestSkipped) {
    std::string longLine(300, 'x');
    std::vector<bool> cuts;
    auto lines = ReadAll(longLine + "\r\nnext\r\n" + std::string(255, 'y') + "\n", &cuts);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(255, 'x'));
    EXPECT_EQ(lines[1], "next");
    EXPECT_EQ(lines[2], std::string(255, 'y'));
    EXPECT_EQ(cuts, (std::vector<bool>{true, false, false}));
}

TEST(TextReader, LineEndSplitAcrossBufferFills) {
    // The CR is the last byte of the first fill, the LF the first of the next.
    std::string data(TextReader::kBufferSize - 1, 'a');
    data += "\r\nb\r\n";
    auto lines = ReadAll(data);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "b");
}

TEST(TextReader, ReadingAtTheEndGivesEmptyLines) {
    FakePlatform os;
    os.AddFile("F", "only");
    auto reader = std::make_unique<TextReader>();
    ASSERT_EQ(reader->Open(os, PathString::From("F")), kOk);
    LineText line;
    ASSERT_EQ(reader->ReadLine(line), kOk);
    EXPECT_EQ(line.View(), "only");
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(reader->ReadLine(line), kOk);
        EXPECT_TRUE(line.Empty());
    }
    EXPECT_EQ(reader->Close(), kOk);
}

TEST(TextReader, ReadFailureIsReported) {
    FakePlatform os;
    os.AddFile("F", "abc\r\n");
    os.Fail(FakePlatform::Call::Read, 1, kReadFault);
    auto reader = std::make_unique<TextReader>();
    ASSERT_EQ(reader->Open(os, PathString::From("F")), kOk);
    bool end = false;
    EXPECT_EQ(reader->AtEnd(end), kReadFault);
}

}  // namespace
}  // namespace zelk
