#include "config/source_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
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

std::vector<std::string> Entries(const List& list, SourceEntries& entries) {
    std::vector<std::string> names;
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

// The fake host lists a folder in reverse byte order, so a choice made in
// the listing's own order keeps other files than byte order does.
TEST_F(SourceEntriesTest, BeyondTheLimitTheFirstFilesInByteOrderAreKept) {
    os_.Directories.insert("huge");
    const int files = static_cast<int>(kMaxEntries) + 5;
    for (int i = 0; i < files; ++i) os_.AddFile("huge/f" + std::to_string(100000 + i));
    struct Case {
        std::vector<std::string> lines;
        size_t firstOfFolder;  // where the folder's entries begin
        uint32_t kept;         // of the folder's files
    };
    const Case cases[] = {
        {{"huge"}, 0, kMaxEntries},
        {{"one.txt", "two.txt", "huge"}, 2, kMaxEntries - 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.size());
        std::vector<std::string> got = Expand(c.lines);
        ASSERT_EQ(got.size(), kMaxEntries);
        EXPECT_TRUE(entries_.Lines[c.lines.size()].More);
        for (uint32_t i : {0u, 1u, c.kept / 2, c.kept - 1}) {
            EXPECT_EQ(got[c.firstOfFolder + i], In("huge", "f" + std::to_string(100000 + i)));
        }
    }
}

// Which files are kept beyond the limit depends on their names only: a new
// file that sorts after the kept ones changes nothing, one that sorts before
// them takes the place of the last, whatever order the folder lists them in.
TEST_F(SourceEntriesTest, ANewFileBeyondTheLimitChangesAtMostOneKeptFile) {
    os_.Directories.insert("huge");
    const int files = static_cast<int>(kMaxEntries) + 5;
    for (int i = 0; i < files; ++i) os_.AddFile("huge/f" + std::to_string(100000 + i));
    const std::vector<std::string> before = Expand({"one.txt", "huge"});
    ASSERT_EQ(before.size(), kMaxEntries);
    std::vector<std::string> withFirst = before;
    withFirst.insert(withFirst.begin() + 1, In("huge", "a0"));
    withFirst.pop_back();
    struct Case {
        const char* added;
        const std::vector<std::string>& kept;
    };
    const Case cases[] = {{"zz", before}, {"f9", before}, {"a0", withFirst}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.added);
        os_.AddFile(std::string("huge/") + c.added);
        EXPECT_TRUE(Expand({"one.txt", "huge"}) == c.kept);
    }
}

// Past the room left, a listing holds at most twice the room at once: the
// names let go are dropped from the storage and the kept ones moved down.
TEST_F(SourceEntriesTest, AListingFarBeyondTheRoomKeepsItsFirstNames) {
    os_.Directories.insert("many");
    for (int i = 0; i < 65500; ++i) os_.AddFile("many/" + std::to_string(100000 + i));
    os_.Directories.insert("late");
    std::vector<std::string> late;
    for (int i = 0; i < 200; ++i) {
        // Names of many lengths, so that moving them down shows.
        std::string name = std::string(static_cast<size_t>(1 + i % 7), 'n') + std::to_string(i);
        os_.AddFile("late/" + name);
        late.push_back(In("late", name));
    }
    std::sort(late.begin(), late.end());
    std::vector<std::string> got = Expand({"many", "late"});
    ASSERT_EQ(got.size(), kMaxEntries);
    EXPECT_TRUE(entries_.Dropped);
    EXPECT_EQ(entries_.Lines[2].Count, kMaxEntries - 65500);
    EXPECT_EQ(std::vector<std::string>(got.begin() + 65500, got.end()),
              std::vector<std::string>(late.begin(), late.begin() + (kMaxEntries - 65500)));
}

// The first entry asked of a line is found by a selection, later ones after a
// sort: whichever comes first, each is the one byte order puts there.
TEST_F(SourceEntriesTest, AnyEntryAskedFirstIsTheOneInByteOrder) {
    os_.Directories.insert("mixed");
    std::vector<std::string> sorted;
    for (int i = 0; i < 300; ++i) {
        std::string name = std::to_string((i * 7919) % 1000) + (i % 3 ? ".jpg" : ".JPG");
        os_.AddFile("mixed/" + name);
        sorted.push_back(In("mixed", name));
    }
    std::sort(sorted.begin(), sorted.end());
    const List list({"one.txt", "mixed"});
    for (uint16_t first : std::vector<uint16_t>{2, 3, 150, 301}) {
        SCOPED_TRACE(first);
        ExpandSources(os_, list.Lines, list.Count, entries_);
        EXPECT_EQ(SourceEntry(list.Lines, entries_, first), sorted[first - 2]);
        EXPECT_EQ(SourceEntry(list.Lines, entries_, 1), "one.txt");
        for (uint16_t i : std::vector<uint16_t>{301, 2, 77})
            EXPECT_EQ(SourceEntry(list.Lines, entries_, i), sorted[i - 2]);
    }
}

// A list read in many blocks costs one look at each name in the run.
TEST_F(SourceEntriesTest, EachNameIsLookedAtOnceInARun) {
    for (int block = 0; block < 3; ++block) Expand({"one.txt", "pics", "missing.txt"});
    EXPECT_EQ(os_.Count(Call::KindOf), 3);
    EXPECT_EQ(os_.Count(Call::ListFiles), 3);
}

// A pattern that names nothing is looked at again: a copy of this run may
// have made a file of that name since.
TEST_F(SourceEntriesTest, APatternIsLookedAtAgain) {
    EXPECT_EQ(Expand({"new*.txt"}), std::vector<std::string>{});
    os_.AddFile("new*.txt");
    os_.AddFile("newer.txt");
    EXPECT_EQ(Expand({"new*.txt"}), std::vector<std::string>{"new*.txt"});
    EXPECT_EQ(os_.Count(Call::KindOf), 2);
}

// The first forms are kept in the entries themselves, the rest on the heap:
// names past both the inline slots and the inline bytes keep their forms.
TEST_F(SourceEntriesTest, TheFormsKeptSurviveTheirMoveToTheHeap) {
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        std::string name = std::string(70, static_cast<char>('a' + i % 26)) + std::to_string(i);
        if (i % 5 == 0) {
            os_.Directories.insert(name);
            os_.AddFile(name + "/x");
        } else {
            os_.AddFile(name);
        }
        names.push_back(name);
    }
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < names.size(); ++i) {
            const std::vector<std::string> want = i % 5 == 0
                                                      ? std::vector<std::string>{In(names[i], "x")}
                                                      : std::vector<std::string>{names[i]};
            EXPECT_EQ(Expand({names[i]}), want) << round << " " << i;
        }
    }
    EXPECT_EQ(entries_.Known.Count, names.size());
    EXPECT_EQ(os_.Count(Call::KindOf), static_cast<int>(names.size()));
}

TEST_F(SourceEntriesTest, TheFormsKeptAreBounded) {
    const uint32_t names = kMaxKnownForms + 10;
    for (uint32_t i = 0; i < names; ++i) {
        Expand({"file" + std::to_string(i)});
    }
    EXPECT_EQ(entries_.Known.Count, kMaxKnownForms);
    EXPECT_EQ(os_.Count(Call::KindOf), static_cast<int>(names));
    // The first are known, the last are looked at again.
    Expand({"file0", "file" + std::to_string(names - 1)});
    EXPECT_EQ(os_.Count(Call::KindOf), static_cast<int>(names) + 1);
}

}  // namespace
}  // namespace zelk
