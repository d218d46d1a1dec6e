// Directory listings, name kinds and sizes of the POSIX host, on a real
// directory.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/listing_sink.h"
#include "platform/posix_failing_calls.h"
#include "platform/posix_platform.h"
#include "platform/scratch_dir.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

using Collect = test::CollectNames;

class PosixListingTest : public test::ScratchDirTest {
protected:
    void SetUp() override {
        MakeScratch("zelk-listing");
        os_ = std::make_unique<PosixPlatform>(0, nullptr);
    }
    void TearDown() override { RemoveScratch(); }

    std::unique_ptr<PosixPlatform> os_;
};

// A link to a directory is that directory; a link to a file names none.
TEST_F(PosixListingTest, ALinkToAFolderIsTheFolder) {
    fs::create_directory(At("pics"));
    Put("pics/a.jpg");
    Put("pics/b.jpg");
    Put("file.jpg");
    fs::create_symlink("pics", At("plink"));
    fs::create_symlink(At("pics"), At("absolute"));
    fs::create_symlink("plink", At("twice"));
    fs::create_symlink("file.jpg", At("filelink"));
    for (const char* name : {"plink", "plink/", "absolute", "twice"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(os_->KindOf(At(name)), NameKind::Directory);
        Collect sink;
        bool more = true;
        EXPECT_EQ(os_->ListFiles(At(name), sink, more), kOk);
        EXPECT_EQ(sink.Sorted(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    }
    Collect none;
    bool more = false;
    EXPECT_EQ(os_->ListFiles(At("filelink"), none, more), kPathNotFound);
    EXPECT_TRUE(none.Sorted().empty());
}

// In a sticky directory that others may write, a link to a folder is
// followed only when its owner is the run's user or the directory's.
TEST_F(PosixListingTest, AFolderLinkInAStickyDirectoryFollowsTheLinkRules) {
    if (geteuid() != 0) GTEST_SKIP() << "only root gives files away";
    // The folder's owner reaches the pictures too: root follows a link in
    // another user's folder with that user's rights.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    fs::create_directory(At("pics"));
    Put("pics/a.jpg");
    ASSERT_EQ(chmod(At("pics/a.jpg").c_str(), 0644), 0);
    fs::create_directory(At("shared"));
    ASSERT_EQ(chmod(At("shared").c_str(), 01777), 0);
    ASSERT_EQ(chown(At("shared").c_str(), 65534, 65534), 0);
    fs::create_symlink(At("pics"), At("shared/theirs"));
    fs::create_symlink(At("pics"), At("shared/planted"));
    ASSERT_EQ(lchown(At("shared/theirs").c_str(), 65534, 65534), 0);
    ASSERT_EQ(lchown(At("shared/planted").c_str(), 65533, 65533), 0);
    Collect sink;
    bool more = false;
    EXPECT_EQ(os_->ListFiles(At("shared/theirs"), sink, more), kOk);
    EXPECT_EQ(sink.Sorted(), (std::vector<std::string>{"a.jpg"}));
    Collect refused;
    EXPECT_EQ(os_->ListFiles(At("shared/planted"), refused, more), kAccessDenied);
    EXPECT_TRUE(refused.Sorted().empty());
}

TEST_F(PosixListingTest, RegularFilesAfterLinksWithoutDotNames) {
    fs::create_directory(At("pics"));
    fs::create_directory(At("pics/sub"));
    Put("pics/a.jpg");
    Put("pics/b.jpg");
    Put("pics/.hidden");
    Put("elsewhere.jpg");
    fs::create_symlink("../elsewhere.jpg", At("pics/link.jpg"));
    fs::create_symlink("sub", At("pics/dirlink"));
    fs::create_symlink("gone", At("pics/dangling"));
    ASSERT_EQ(mkfifo(At("pics/fifo").c_str(), 0600), 0);
    Collect sink;
    bool more = true;
    EXPECT_EQ(os_->ListFiles(At("pics"), sink, more), kOk);
    EXPECT_FALSE(more);
    EXPECT_EQ(sink.Sorted(), (std::vector<std::string>{"a.jpg", "b.jpg", "link.jpg"}));
    // Dot-names are never even offered.
    for (const std::string& name : sink.asked) EXPECT_NE(name.front(), '.');
    // A trailing separator names the same directory.
    Collect again;
    EXPECT_EQ(os_->ListFiles(At("pics/"), again, more), kOk);
    EXPECT_EQ(again.Sorted(), sink.Sorted());
}

TEST_F(PosixListingTest, TheSinkChoosesAndMayStopTheListing) {
    for (const char* name : {"a.jpg", "b.png", "c.jpg", "d.jpg"}) Put(name);
    Collect jpg(".jpg");
    bool more = true;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    EXPECT_EQ(os_->ListFiles("", jpg, more), kOk);  // the current directory
    EXPECT_FALSE(more);
    EXPECT_EQ(jpg.Sorted(), (std::vector<std::string>{"a.jpg", "c.jpg", "d.jpg"}));
    Collect two(".jpg", 2);
    EXPECT_EQ(os_->ListFiles(dir_, two, more), kOk);
    EXPECT_TRUE(more);
    EXPECT_EQ(two.taken.size(), 2u);
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(PosixListingTest, AFolderThatCannotBeListedGivesItsStatus) {
    Put("file.txt");
    Collect sink;
    bool more = true;
    EXPECT_EQ(os_->ListFiles(At("missing"), sink, more), kFileNotFound);
    EXPECT_EQ(os_->ListFiles(At("missing/deeper"), sink, more), kPathNotFound);
    EXPECT_EQ(os_->ListFiles(At("file.txt"), sink, more), kPathNotFound);
    EXPECT_FALSE(more);
    EXPECT_TRUE(sink.taken.empty());
    if (geteuid() != 0) {
        fs::create_directory(At("closed"));
        fs::permissions(At("closed"), fs::perms::none);
        EXPECT_EQ(os_->ListFiles(At("closed"), sink, more), kAccessDenied);
        fs::permissions(At("closed"), fs::perms::owner_all);
    }
}

TEST_F(PosixListingTest, KindOfNames) {
    fs::create_directory(At("dir"));
    Put("file.txt");
    fs::create_symlink("dir", At("dirlink"));
    fs::create_symlink("nothing", At("dangling"));
    struct Case {
        std::string name;
        NameKind kind;
    };
    const Case cases[] = {
        {At("dir"), NameKind::Directory},      {At("dir/"), NameKind::Directory},
        {At("dirlink"), NameKind::Directory},  {At("file.txt"), NameKind::Other},
        {At("missing"), NameKind::Missing},    {At("dangling"), NameKind::Missing},
        {At("file.txt/x"), NameKind::Missing}, {"", NameKind::Missing},
        {"/dev/null", NameKind::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(os_->KindOf(c.name), c.kind);
    }
}

// Names lead to one file, through links and other spellings, or to none.
TEST_F(PosixListingTest, IdsTellWhichNamesLeadToOneFile) {
    fs::create_directory(At("dir"));
    Put("dir/a.txt");
    Put("b.txt");
    fs::create_symlink("dir", At("dirlink"));
    fs::create_symlink("dir/a.txt", At("alink"));
    fs::create_symlink("nothing", At("dangling"));
    const std::vector<std::vector<std::string>> same = {
        {At("dir"), At("dir/"), At("dirlink"), At("dirlink/"), At("./dir"), At("dir/.")},
        {At("dir/a.txt"), At("dirlink/a.txt"), At("alink"), At("dir//a.txt")},
        {At("b.txt")},
    };
    std::vector<FileId> ids;
    for (const std::vector<std::string>& names : same) {
        FileId first;
        ASSERT_TRUE(os_->IdOf(names.front(), first)) << names.front();
        for (const std::string& name : names) {
            FileId id;
            EXPECT_TRUE(os_->IdOf(name, id) && id == first) << name;
        }
        for (const FileId& other : ids) EXPECT_FALSE(first == other) << names.front();
        ids.push_back(first);
    }
    for (const std::string& name : {At("missing"), At("dangling"), At("b.txt/x"), std::string()}) {
        FileId id;
        EXPECT_FALSE(os_->IdOf(name, id)) << name;
    }
}

TEST_F(PosixListingTest, SizeOfAnOpenFileAndNamesLongerThan80Characters) {
    std::string dir(70, 'd');
    std::string name(200, 'n');
    fs::create_directory(At(dir));
    Put(dir + "/" + name, "twelve bytes");
    FileHandle file = kNoFile;
    ASSERT_EQ(os_->OpenRead(At(dir + "/" + name), file), kOk);
    uint64_t size = 0;
    EXPECT_TRUE(os_->GetSize(file, size));
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(os_->Close(file), kOk);
}

TEST_F(PosixListingTest, FailingCallsOfAListing) {
    for (const char* name : {"a", "b", "c"}) Put(name);
    struct Case {
        const char* what;
        test::Sys kind;
        int nth;
        int error;
        StatusCode status;
        size_t found;  // names handed out before the failure
    };
    const Case cases[] = {
        {"the first read", test::Sys::ReadEntries, 1, EIO, kReadFault, 0},
        // The first read holds all three names.
        {"a later read", test::Sys::ReadEntries, 2, EIO, kReadFault, 3},
        {"an interrupted read, read again", test::Sys::ReadEntries, 1, EINTR, kOk, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::Faults().Reset();
        test::Faults().Fail(c.kind, c.nth, c.error);
        PosixPlatform os(0, nullptr, test::FailingCalls());
        Collect sink;
        bool more = true;
        EXPECT_EQ(os.ListFiles(dir_, sink, more), c.status);
        EXPECT_FALSE(more);
        EXPECT_EQ(sink.taken.size(), c.found);
    }
    test::Faults().Reset();
}

}  // namespace
}  // namespace zelk
