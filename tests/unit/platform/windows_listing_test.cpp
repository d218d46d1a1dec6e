// Directory listings, name kinds and sizes of the Windows host, on the real
// file system (under wine in CI).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/listing_sink.h"
#include "platform/windows_platform.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

using Collect = test::CollectNames;

class WindowsListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        dir_ =
            fs::temp_directory_path() /
            ("zelk-listing-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "pics" / "sub");
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    static void Put(const std::string& name, const std::string& bytes = "x") {
        std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
    }

    fs::path previous_;
    fs::path dir_;
    const wchar_t* argv_[1] = {L"zelk"};
    WindowsPlatform os_{1, argv_};
};

TEST_F(WindowsListingTest, RegularFilesWithoutDotNamesOrFolders) {
    Put("pics/a.jpg");
    Put("pics/b.jpg");
    Put("pics/.hidden");
    Collect sink;
    bool more = true;
    EXPECT_EQ(os_.ListFiles("pics", sink, more), kOk);
    EXPECT_FALSE(more);
    EXPECT_EQ(sink.Sorted(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    for (const char* spelling : {"pics\\", "pics/", ".\\pics"}) {
        SCOPED_TRACE(spelling);
        Collect again;
        EXPECT_EQ(os_.ListFiles(spelling, again, more), kOk);
        EXPECT_EQ(again.Sorted(), sink.Sorted());
    }
}

// Explorer's desktop.ini and Thumbs.db are hidden or system files: left out
// as dot-names are. A plain file beside them, and one only read-only or
// archived, is listed.
TEST_F(WindowsListingTest, HiddenAndSystemFilesAreLeftOut) {
    struct Case {
        const char* name;
        DWORD attributes;
        bool listed;
    };
    const Case cases[] = {
        {"pics/desktop.ini", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, false},
        {"pics/Thumbs.db", FILE_ATTRIBUTE_HIDDEN, false},
        {"pics/system.jpg", FILE_ATTRIBUTE_SYSTEM, false},
        {"pics/a.jpg", FILE_ATTRIBUTE_NORMAL, true},
        {"pics/kept.jpg", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, true},
    };
    std::vector<std::string> listed;
    for (const Case& c : cases) {
        Put(c.name);
        ASSERT_TRUE(SetFileAttributesW(fs::path(c.name).wstring().c_str(), c.attributes)) << c.name;
        if (c.listed) listed.push_back(fs::path(c.name).filename().string());
    }
    std::sort(listed.begin(), listed.end());
    Collect sink;
    bool more = true;
    EXPECT_EQ(os_.ListFiles("pics", sink, more), kOk);
    EXPECT_EQ(sink.Sorted(), listed);
    for (const Case& c : cases) (void)SetFileAttributesW(fs::path(c.name).wstring().c_str(), 0);
}

TEST_F(WindowsListingTest, TheSinkChoosesAndMayStopTheListing) {
    for (const char* name : {"a.jpg", "b.png", "c.jpg"}) Put(name);
    Collect jpg(".jpg");
    bool more = true;
    EXPECT_EQ(os_.ListFiles("", jpg, more), kOk);
    EXPECT_FALSE(more);
    EXPECT_EQ(jpg.Sorted(), (std::vector<std::string>{"a.jpg", "c.jpg"}));
    Collect one(".jpg", 1);
    EXPECT_EQ(os_.ListFiles("", one, more), kOk);
    EXPECT_TRUE(more);
    EXPECT_EQ(one.taken.size(), 1u);
    Collect none;
    EXPECT_NE(os_.ListFiles("missing", none, more), kOk);
    EXPECT_TRUE(none.taken.empty());
}

TEST_F(WindowsListingTest, KindOfNamesAndSizeOfAnOpenFile) {
    Put("file.txt", "twelve bytes");
    EXPECT_EQ(os_.KindOf("pics"), NameKind::Directory);
    EXPECT_EQ(os_.KindOf("pics\\sub"), NameKind::Directory);
    EXPECT_EQ(os_.KindOf("file.txt"), NameKind::Other);
    EXPECT_EQ(os_.KindOf("missing.txt"), NameKind::Missing);
    EXPECT_EQ(os_.KindOf("missing\\x.txt"), NameKind::Missing);
    EXPECT_EQ(os_.KindOf("pics\\*.jpg"), NameKind::Missing);
    FileHandle file = kNoFile;
    ASSERT_EQ(os_.OpenRead("file.txt", file), kOk);
    uint64_t size = 0;
    EXPECT_TRUE(os_.GetSize(file, size));
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(os_.Close(file), kOk);
}

// Names lead to one file, in any spelling, or to none.
TEST_F(WindowsListingTest, IdsTellWhichNamesLeadToOneFile) {
    Put("file.txt");
    FileId pics, file, id;
    ASSERT_TRUE(os_.IdOf("pics", pics));
    ASSERT_TRUE(os_.IdOf("file.txt", file));
    EXPECT_FALSE(pics == file);
    for (const char* name : {"pics\\", "PICS", ".\\pics", "pics/.", "pics\\sub\\.."}) {
        EXPECT_TRUE(os_.IdOf(name, id) && id == pics) << name;
    }
    EXPECT_TRUE(os_.IdOf("FILE.TXT", id) && id == file);
    for (const char* name : {"missing.txt", "missing\\x.txt", ""})
        EXPECT_FALSE(os_.IdOf(name, id)) << name;
}

}  // namespace
}  // namespace zelk
