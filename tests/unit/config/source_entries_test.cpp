/*
 * Checks how the lines of a source list turn into numbered file entries: a file stands for itself,
 * a folder or a pattern for the files found there. The fixture builds a small file tree in a fake
 * platform; Expand runs ExpandSources over a list and reads the names back through SourceEntry.
 * Both lines and entries count from 1. The later tests look at the record kept for a line, the
 * platform calls made, failing listings and the limits.
 */
#include "config/source_entries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake_platform.h"

namespace zelk {
namespace {

using test::FakePlatform;
using Call = FakePlatform::Call;

// A block's source list, lines 1 to n.
struct List {
    // Entry 0 stays unused, so that an index is the line number; hence one element more than
    // kMaxSources.
    PathString Lines[kMaxSources + 1];
    uint16_t Count = 0;
    explicit List(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) Lines[++Count] = PathString::From(line);
    }
};

// A file found in a folder named without a separator at its end.
std::string In(const std::string& folder, const std::string& name) {
    return folder + kJoinSeparator + name;
}

std::vector<std::string> Entries(const List& list, const SourceEntries& entries) {
    std::vector<std::string> names;
    // The counter is wider than the entry number: with 65535 entries a 16-bit one would wrap to 0
    // after the last and the loop would not end.
    for (uint32_t i = 1; i <= entries.Count; ++i) {
        names.emplace_back(SourceEntry(list.Lines, entries, static_cast<uint16_t>(i)));
    }
    return names;
}

class SourceEntriesTest : public testing::Test {
protected:
    // Names are added out of order, so a sorted result cannot come from the order of adding.
    // star*.txt is a real file whose name is also a pattern; sub and fifo are the two that are no
    // regular files.
    SourceEntriesTest() {
        os_.Directories = {"pics", "empty", "deep/er"};
        for (const char* name :
             {"pics/b.jpg", "pics/a.jpg", "pics/C.jpg", "pics/a.png", "pics/.hidden.jpg",
              "pics/10.jpg", "pics/9.jpg", "one.txt", "two.txt", "star*.txt", "deep/er/x.jpg"}) {
            os_.AddFile(name, name);
        }
        os_.AddFile("pics/sub").Directory = true;
        os_.AddFile("pics/fifo").Regular = false;
    }
    std::vector<std::string> Expand(const std::vector<std::string>& lines) {
        // The list is kept in the fixture because SourceEntry needs its lines again after the
        // expansion, here and in the tests. entries_ is used again by the next call, which must
        // leave nothing of the earlier result.
        list_ = std::make_unique<List>(lines);
        ExpandSources(os_, list_->Lines, list_->Count, entries_);
        return Entries(*list_, entries_);
    }

    FakePlatform os_;
    std::unique_ptr<List> list_;
    SourceEntries entries_;
};

struct ExpandCase {
    std::vector<std::string> lines;
    std::vector<std::string> entries;
};

TEST_F(SourceEntriesTest, EachLineBecomesItsFilesInByteOrder) {
    // Byte order compares character codes: 10.jpg comes before 9.jpg because 1 is below 9, and
    // C.jpg before a.jpg because capitals are below small letters.
    const ExpandCase cases[] = {
        // Files, existing or not, are themselves, in list order.
        {{"two.txt", "one.txt", "missing.txt"}, {"two.txt", "one.txt", "missing.txt"}},
        // A folder: its regular files, dot-names, folders and devices left out.
        {{"pics"},
         {In("pics", "10.jpg"), In("pics", "9.jpg"), In("pics", "C.jpg"), In("pics", "a.jpg"),
          In("pics", "a.png"), In("pics", "b.jpg")}},
        {{"pics/"},
         {"pics/10.jpg", "pics/9.jpg", "pics/C.jpg", "pics/a.jpg", "pics/a.png", "pics/b.jpg"}},
        // A pattern matches the last part; the directory part is kept as written.
        {{"pics/*.jpg"}, {"pics/10.jpg", "pics/9.jpg", "pics/C.jpg", "pics/a.jpg", "pics/b.jpg"}},
        {{"pics/[ab].*"}, {"pics/a.jpg", "pics/a.png", "pics/b.jpg"}},
        {{"*.txt"}, {"one.txt", "star*.txt", "two.txt"}},
        {{"deep/er/*"}, {"deep/er/x.jpg"}},
        // A wildcard that names an existing file is that file.
        {{"star*.txt"}, {"star*.txt"}},
        // Lines mix, each expanded in its place.
        {{"one.txt", "pics/?.jpg", "two.txt"},
         {"one.txt", "pics/9.jpg", "pics/C.jpg", "pics/a.jpg", "pics/b.jpg", "two.txt"}},
        // Nothing matched, an empty folder, a missing directory: no entry.
        {{"pics/*.gif", "empty", "nowhere/*.jpg", "one.txt"}, {"one.txt"}},
        {{"pics/*.gif"}, {}},
    };
    for (const ExpandCase& c : cases) {
        SCOPED_TRACE(c.lines.front());
        EXPECT_EQ(Expand(c.lines), c.entries);
        EXPECT_FALSE(entries_.Dropped);
    }
}

TEST_F(SourceEntriesTest, LinesTellWhatEachBecame) {
    // The lines give 1, 1, 0 and 6 entries, 8 in all. A line without entries uses up no number, so
    // the folder starts at 3, right after the pattern's entry 2.
    Expand({"one.txt", "pics/*.png", "nowhere/*.jpg", "pics"});
    EXPECT_EQ(entries_.Count, 8);
    const LineEntries& file = entries_.Lines[1];
    EXPECT_EQ(file.Form, EntryForm::File);
    EXPECT_EQ(file.First, 1);
    EXPECT_EQ(file.Count, 1);
    const LineEntries& pattern = entries_.Lines[2];
    EXPECT_EQ(pattern.Form, EntryForm::Pattern);
    EXPECT_EQ(pattern.First, 2);
    EXPECT_EQ(pattern.Count, 1);
    const LineEntries& nothing = entries_.Lines[3];
    EXPECT_EQ(nothing.Form, EntryForm::Pattern);
    EXPECT_EQ(nothing.Count, 0);
    EXPECT_EQ(nothing.Status, kFileNotFound);
    const LineEntries& folder = entries_.Lines[4];
    EXPECT_EQ(folder.Form, EntryForm::Folder);
    EXPECT_EQ(folder.First, 3);
    EXPECT_EQ(folder.Count, 6);
    EXPECT_EQ(SourceEntry(list_->Lines, entries_, 3), In("pics", "10.jpg"));
}

TEST_F(SourceEntriesTest, AListOfFilesIsLookedAtOnceAndListsNothing) {
    Expand({"one.txt", "two.txt", "pics/a.jpg"});
    EXPECT_FALSE(entries_.Expanded);
    // One look per line is enough to tell that it is a file.
    EXPECT_EQ(os_.Count(Call::KindOf), 3);
    EXPECT_EQ(os_.Count(Call::ListFiles), 0);
    EXPECT_EQ(entries_.Names.capacity(), 0u);
    // Each folder is listed once.
    Expand({"pics", "pics/*.jpg", "one.txt"});
    // The first list added no listing to this count, so the two are the folder line and the
    // pattern line, although both look into pics.
    EXPECT_EQ(os_.Count(Call::ListFiles), 2);
}

TEST_F(SourceEntriesTest, AFailingListingKeepsTheNamesItFound) {
    os_.Fail(Call::ListFiles, 1, kAccessDenied);
    EXPECT_EQ(Expand({"pics", "one.txt"}), std::vector<std::string>{"one.txt"});
    EXPECT_EQ(entries_.Lines[1].Status, kAccessDenied);
}

TEST_F(SourceEntriesTest, NamesReachTheirFullLength) {
    // With the separator the joined name has 70 + 1 + 200 = 271 characters, more than 255.
    std::string dir(70, 'd');
    std::string file(200, 'f');
    os_.Directories.insert(dir);
    os_.AddFile(dir + "/" + file);
    EXPECT_EQ(Expand({dir}), std::vector<std::string>{In(dir, file)});
}

TEST_F(SourceEntriesTest, AtMost65535EntriesInAll) {
    os_.Directories.insert("many");
    // Starting at 100000 gives every name six digits, so byte order is also number order, and 1*
    // matches all of them.
    for (int i = 0; i < 40000; ++i) os_.AddFile("many/" + std::to_string(100000 + i));
    std::vector<std::string> got = Expand({"one.txt", "many", "many/1*", "two.txt"});
    EXPECT_EQ(got.size(), kMaxEntries);
    EXPECT_TRUE(entries_.Dropped);
    EXPECT_EQ(entries_.Lines[2].Count, 40000);
    EXPECT_FALSE(entries_.Lines[2].More);
    // one.txt and the folder take 40001 entries, which leaves 65535 - 40001 = 25534 for the
    // pattern. More marks the line that was cut, Dropped the list as a whole; two.txt then finds
    // no room.
    EXPECT_EQ(entries_.Lines[3].Count, kMaxEntries - 40001);
    EXPECT_TRUE(entries_.Lines[3].More);
    EXPECT_EQ(entries_.Lines[4].Count, 0);
    EXPECT_EQ(got.front(), "one.txt");
    EXPECT_EQ(got[1], In("many", "100000"));
}

}  // namespace
}  // namespace zelk
