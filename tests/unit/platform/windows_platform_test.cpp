// The Windows host against the real file system (under wine in CI). Our own
// handles conflict with each other as another process's would: sharing is
// checked per open, not per process.

#include "platform/windows_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zelk {
namespace {

namespace fs = std::filesystem;

class WindowsPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        dir_ = fs::temp_directory_path() /
               ("zelk-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "sub");
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(previous_);
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored)) {
            fs::permissions(entry.path(), fs::perms::owner_all, ignored);
        }
        fs::remove_all(dir_, ignored);
    }

    static void Put(const std::string& name, const std::string& bytes) {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    static std::string Get(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static std::vector<std::string> Names(const std::string& directory) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static void MakeReadOnly(const std::string& name) {
        fs::permissions(name,
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }

    const char* argv_[1] = {"zelk"};
    WindowsPlatform os_{1, argv_};
    fs::path previous_;
    fs::path dir_;
};

TEST(WindowsStatusTest, ErrorTable) {
    struct Case {
        uint32_t error;
        StatusCode status;
    };
    const Case cases[] = {
        {2, 2},     {3, 3},    {4, 4},   {5, 5},   {19, 5}, {32, 162}, {33, 162},   {39, 101},
        {112, 101}, {30, 100}, {123, 3}, {206, 3}, {31, 5}, {87, 5},   {1224, 162}, {0xFFFF, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(StatusFromWindowsError(c.error), c.status);
    }
}

TEST_F(WindowsPlatformTest, OpenReadStatuses) {
    Put("here.txt", "x");
    struct Case {
        const char* name;
        StatusCode status;
    };
    const Case cases[] = {
        {"here.txt", kOk},
        {"none.txt", kFileNotFound},
        {"nodir/none.txt", kPathNotFound},
        {"nodir\\none.txt", kPathNotFound},
        {"sub", kAccessDenied},
        {"", kFileNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileHandle file = 99;
        EXPECT_EQ(os_.OpenRead(PathString::From(c.name), file), c.status);
        if (c.status == kOk) {
            EXPECT_NE(file, kNoFile);
            EXPECT_EQ(os_.Close(file), kOk);
        } else {
            EXPECT_EQ(file, kNoFile);
        }
    }
}

// Cut at the NUL, the name would be another file's.
TEST_F(WindowsPlatformTest, NameWithNulNamesNoFile) {
    Put("here.txt", "x");
    const std::string_view name("here.txt\0x", 10);
    FileHandle file;
    EXPECT_EQ(os_.OpenRead(PathString::From(name), file), kPathNotFound);
    EXPECT_EQ(os_.OpenAppend(LineText::From(name), file), kPathNotFound);
    EXPECT_EQ(os_.CreateAppend(LineText::From(std::string_view("new\0x", 5)), file), kPathNotFound);
    EXPECT_EQ(os_.BeginReplace(kNoFile, PathString::From(std::string_view("cut\0x", 5)), file),
              kPathNotFound);
    EXPECT_EQ(Get("here.txt"), "x");
    EXPECT_EQ(Names("."), (std::vector<std::string>{"here.txt", "sub"}));
}

TEST_F(WindowsPlatformTest, ReadsBytesAsTheyAre) {
    const std::string bytes("a\r\nb\n\x1a\0z\r", 9);
    Put("bin.txt", bytes);
    FileHandle file;
    ASSERT_EQ(os_.OpenRead(PathString::From("bin.txt"), file), kOk);
    char buffer[16];
    size_t got = 0;
    ASSERT_EQ(os_.Read(file, buffer, 4, got), kOk);
    EXPECT_EQ(std::string(buffer, got), bytes.substr(0, 4));
    ASSERT_EQ(os_.Read(file, buffer, sizeof(buffer), got), kOk);
    EXPECT_EQ(std::string(buffer, got), bytes.substr(4));
    ASSERT_EQ(os_.Read(file, buffer, sizeof(buffer), got), kOk);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(os_.Close(file), kOk);
}

// Reading shares reading only; writing shares nothing. A conflict is 162.
TEST_F(WindowsPlatformTest, OpensShareAsLocksWould) {
    Put("f.txt", "data");
    const PathString name = PathString::From("f.txt");
    const LineText log = LineText::From("f.txt");
    FileHandle reader1, reader2, other;

    ASSERT_EQ(os_.OpenRead(name, reader1), kOk);
    EXPECT_EQ(os_.OpenRead(name, reader2), kOk);
    EXPECT_EQ(os_.OpenAppend(log, other), kFileInUse);
    EXPECT_EQ(os_.CreateAppend(log, other), kFileInUse);
    EXPECT_EQ(os_.BeginReplace(kNoFile, name, other), kFileInUse);
    EXPECT_EQ(os_.Close(reader2), kOk);
    EXPECT_EQ(os_.Close(reader1), kOk);

    FileHandle writer;
    ASSERT_EQ(os_.OpenAppend(log, writer), kOk);
    EXPECT_EQ(os_.OpenRead(name, other), kFileInUse);
    EXPECT_EQ(os_.BeginReplace(kNoFile, name, other), kFileInUse);
    EXPECT_EQ(os_.Close(writer), kOk);

    FileHandle replacing;
    ASSERT_EQ(os_.BeginReplace(kNoFile, name, replacing), kOk);
    EXPECT_EQ(os_.OpenRead(name, other), kFileInUse);
    EXPECT_EQ(os_.OpenAppend(log, other), kFileInUse);
    os_.AbandonReplace(replacing);

    EXPECT_EQ(os_.OpenRead(name, other), kOk);
    EXPECT_EQ(os_.Close(other), kOk);
    EXPECT_EQ(Get("f.txt"), "data");
}

TEST_F(WindowsPlatformTest, AppendCutsAtFirstCtrlZOfLast128Bytes) {
    const std::string far = "x\x1a" + std::string(130, '0');
    struct Case {
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {"old\r\n\x1a", "old\r\nNEW\r\n"},
        {"old\r\n\x1a" + std::string(40, '0'), "old\r\nNEW\r\n"},
        {"a\x1a"
         "b\x1a"
         "c",
         "aNEW\r\n"},
        {far, far + "NEW\r\n"},
        {"", "NEW\r\n"},
        {"plain", "plainNEW\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before.size());
        Put("log.txt", c.before);
        FileHandle file;
        ASSERT_EQ(os_.OpenAppend(LineText::From("log.txt"), file), kOk);
        size_t written = 0;
        ASSERT_EQ(os_.Write(file, "NEW\r\n", 5, written), kOk);
        EXPECT_EQ(written, 5u);
        ASSERT_EQ(os_.Close(file), kOk);
        EXPECT_EQ(Get("log.txt"), c.after);
    }
}

TEST_F(WindowsPlatformTest, MissingLogIsCreatedOnlyByCreateAppend) {
    const LineText name = LineText::From("sub/new.LOG");
    FileHandle file;
    EXPECT_EQ(os_.OpenAppend(name, file), kFileNotFound);
    EXPECT_FALSE(fs::exists("sub/new.LOG"));
    EXPECT_EQ(os_.CreateAppend(LineText::From("nodir/new.LOG"), file), kPathNotFound);

    size_t written = 0;
    ASSERT_EQ(os_.CreateAppend(name, file), kOk);
    ASSERT_EQ(os_.Write(file, "one\r\n", 5, written), kOk);
    ASSERT_EQ(os_.Close(file), kOk);
    ASSERT_EQ(os_.CreateAppend(name, file), kOk);
    ASSERT_EQ(os_.Write(file, "two\r\n", 5, written), kOk);
    ASSERT_EQ(os_.Close(file), kOk);
    EXPECT_EQ(Get("sub/new.LOG"), "one\r\ntwo\r\n");
}

TEST_F(WindowsPlatformTest, ReadOnlyOrDirectoryLogIsAccessDenied) {
    Put("ro.LOG", "kept\r\n");
    MakeReadOnly("ro.LOG");
    FileHandle file;
    EXPECT_EQ(os_.OpenAppend(LineText::From("ro.LOG"), file), kAccessDenied);
    EXPECT_EQ(os_.CreateAppend(LineText::From("ro.LOG"), file), kAccessDenied);
    EXPECT_EQ(os_.OpenAppend(LineText::From("sub"), file), kAccessDenied);
    EXPECT_EQ(Get("ro.LOG"), "kept\r\n");
}

TEST_F(WindowsPlatformTest, ConsoleNamesOpenNoFile) {
    for (const char* name : {"CON", "con", "CON.LOG", "Con.txt"}) {
        SCOPED_TRACE(name);
        FileHandle file;
        ASSERT_EQ(os_.OpenAppend(LineText::From(name), file), kOk);
        size_t written = 0;
        EXPECT_EQ(os_.Write(file, "", 0, written), kOk);
        EXPECT_EQ(os_.Close(file), kOk);
    }
    EXPECT_EQ(Names("."), std::vector<std::string>{"sub"});
}

class ReplaceTest : public WindowsPlatformTest {
protected:
    // A copy as the rotation makes it, with fixed times.
    StatusCode Replace(const std::string& target, const std::string& bytes) {
        FileHandle file;
        StatusCode status = os_.BeginReplace(kNoFile, PathString::From(target), file);
        if (status != kOk) return status;
        size_t written = 0;
        EXPECT_EQ(os_.Write(file, bytes.data(), bytes.size(), written), kOk);
        EXPECT_EQ(written, bytes.size());
        EXPECT_TRUE(os_.SetTimes(file, kTimes));
        EXPECT_EQ(os_.Flush(file), kOk);
        return os_.CommitReplace(file);
    }
    FileTimes TimesOf(const std::string& name) {
        FileHandle file;
        FileTimes times;
        EXPECT_EQ(os_.OpenRead(PathString::From(name), file), kOk);
        EXPECT_TRUE(os_.GetTimes(file, times));
        EXPECT_EQ(os_.Close(file), kOk);
        return times;
    }
    // The host keeps 100-nanosecond steps.
    static constexpr FileTimes kTimes{1600000000, 123456700, 1500000000, 987654300};
};

TEST_F(ReplaceTest, ExistingTargetGetsBytesAndTimes) {
    Put("sub/target.txt", "old content, longer than the new one");
    ASSERT_EQ(Replace("sub/target.txt", "new\r\n\x1a"), kOk);
    // Before any read: reading may move the access time.
    FileTimes times = TimesOf("sub/target.txt");
    EXPECT_EQ(Get("sub/target.txt"), "new\r\n\x1a");
    EXPECT_EQ(times.ModifySeconds, kTimes.ModifySeconds);
    EXPECT_EQ(times.ModifyNanoseconds, kTimes.ModifyNanoseconds);
    EXPECT_EQ(times.AccessSeconds, kTimes.AccessSeconds);
    EXPECT_EQ(times.AccessNanoseconds, kTimes.AccessNanoseconds);
    EXPECT_EQ(Names("sub"), std::vector<std::string>{"target.txt"});
}

TEST_F(ReplaceTest, ASourceGivesItsTimesFromBeforeItWasRead) {
    ASSERT_EQ(Replace("src.txt", std::string(70000, 'x')), kOk);
    FileHandle file;
    ASSERT_EQ(os_.OpenRead(PathString::From("src.txt"), file), kOk);
    char buffer[4096];
    size_t got = 0;
    do {
        ASSERT_EQ(os_.Read(file, buffer, sizeof(buffer), got), kOk);
    } while (got > 0);
    FileTimes times;
    ASSERT_TRUE(os_.GetTimes(file, times));
    EXPECT_EQ(os_.Close(file), kOk);
    EXPECT_EQ(times.AccessSeconds, kTimes.AccessSeconds);
    EXPECT_EQ(times.AccessNanoseconds, kTimes.AccessNanoseconds);
    EXPECT_EQ(times.ModifySeconds, kTimes.ModifySeconds);
}

TEST_F(ReplaceTest, NewTargetIsCreated) {
    ASSERT_EQ(Replace("sub\\fresh.txt", "fresh"), kOk);
    EXPECT_EQ(Get("sub/fresh.txt"), "fresh");
    EXPECT_EQ(TimesOf("sub/fresh.txt").ModifySeconds, kTimes.ModifySeconds);
    EXPECT_EQ(Names("sub"), std::vector<std::string>{"fresh.txt"});
}

TEST_F(ReplaceTest, BytesGoToATemporaryFileBesideTheTarget) {
    Put("sub/target.txt", "old");
    FileHandle file;
    ASSERT_EQ(os_.BeginReplace(kNoFile, PathString::From("sub/target.txt"), file), kOk);
    size_t written = 0;
    ASSERT_EQ(os_.Write(file, "partial", 7, written), kOk);
    std::vector<std::string> during = Names("sub");
    ASSERT_EQ(during.size(), 2u);
    EXPECT_EQ(during[0].rfind(".target.txt.zelk-", 0), 0u) << during[0];
    EXPECT_EQ(during[1], "target.txt");
    EXPECT_EQ(Names("."), std::vector<std::string>{"sub"});
    // The target is held, shared with nobody, until the rename.
    EXPECT_EQ(Get("sub/target.txt"), "");

    os_.AbandonReplace(file);
    EXPECT_EQ(Get("sub/target.txt"), "old");
    EXPECT_EQ(Names("sub"), std::vector<std::string>{"target.txt"});
}

TEST_F(ReplaceTest, RefusedTargetsAreLeftAlone) {
    Put("ro.txt", "kept");
    MakeReadOnly("ro.txt");
    struct Case {
        const char* target;
        StatusCode status;
    };
    const Case cases[] = {
        {"ro.txt", kAccessDenied},
        {"sub", kAccessDenied},
        {"nodir/t.txt", kPathNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        FileHandle file = 99;
        EXPECT_EQ(os_.BeginReplace(kNoFile, PathString::From(c.target), file), c.status);
        EXPECT_EQ(file, kNoFile);
    }
    EXPECT_EQ(Get("ro.txt"), "kept");
    EXPECT_EQ(Names("."), (std::vector<std::string>{"ro.txt", "sub"}));
    EXPECT_TRUE(fs::is_empty("sub"));
}

TEST_F(ReplaceTest, ReplacedAgainWhileAReaderWaitsIsInUse) {
    Put("t.txt", "old");
    FileHandle reader;
    ASSERT_EQ(os_.OpenRead(PathString::From("t.txt"), reader), kOk);
    EXPECT_EQ(Replace("t.txt", "new"), kFileInUse);
    EXPECT_EQ(os_.Close(reader), kOk);
    EXPECT_EQ(Replace("t.txt", "new"), kOk);
    EXPECT_EQ(Get("t.txt"), "new");
}

TEST_F(WindowsPlatformTest, ProgramPathIsThisExecutable) {
    std::string path(os_.ProgramPath().View());
    ASSERT_GT(path.size(), 20u);
    EXPECT_EQ(path.substr(1, 2), ":\\") << path;
    const std::string exe = "\\zelk_unit_tests.exe";
    EXPECT_EQ(path.substr(path.size() - exe.size()), exe) << path;
}

}  // namespace
}  // namespace zelk
