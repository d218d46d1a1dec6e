// The Windows host against the real file system (under wine in CI). Our own
// handles conflict with each other as another process's would (sharing is
// checked per open, not per process), except where a log meets our own read.

#include "platform/windows_platform.h"

#include "platform/windows/open_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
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

    const wchar_t* argv_[1] = {L"zelk"};
    WindowsPlatform os_{1, argv_};
    fs::path previous_;
    fs::path dir_;
};

TEST(WindowsStatusTest, ErrorTable) {
    struct Case {
        uint32_t error;
        StatusCode any;      // from an open, a write, a rename
        StatusCode reading;  // from a read
    };
    const Case cases[] = {
        {2, 2, 2},
        {3, 3, 3},
        {4, 4, 4},
        {5, 5, 5},
        {19, 5, 5},
        {32, 162, 162},
        {33, 162, 162},
        {39, 101, 101},
        {112, 101, 101},
        {1295, 101, 101},
        {30, 100, 100},
        {23, 100, 100},
        {1117, 5, 100},
        {21, 5, 100},
        {64, 5, 100},
        {59, 5, 100},
        {123, 3, 3},
        {206, 3, 3},
        {31, 5, 5},
        {87, 5, 5},
        {1224, 162, 162},
        {0xFFFF, 5, 5},
        // A share name that does not exist is a path not found.
        {67, 3, 3},
        // A device gone, a network timeout, a cloud file's provider that
        // cannot bring the data: a read fault on a read, as EIO on POSIX.
        {121, 5, 100},
        {483, 5, 100},
        {1112, 5, 100},
        {1167, 5, 100},
        {1617, 5, 100},
        {362, 5, 100},
        {363, 5, 100},
        {386, 5, 100},
        {388, 5, 100},
        {389, 5, 100},
        {393, 5, 100},
        {398, 5, 100},
        {404, 5, 100},
        {426, 5, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(StatusFromWindowsError(c.error), c.any);
        EXPECT_EQ(StatusFromWindowsError(c.error, ErrorSide::Reading), c.reading);
    }
}

TEST(WindowsNamesTest, WideTextBecomesUtf8) {
    struct Case {
        std::wstring wide;
        std::string bytes;
    };
    const Case cases[] = {
        {L"daily.cfg", "daily.cfg"},
        {L"caf\u00e9", "caf\xc3\xa9"},
        {L"\uff43\uff4f\uff4e", "\xef\xbd\x83\xef\xbd\x8f\xef\xbd\x8e"},  // full-width "con"
        {L"\xd83d\xde00", "\xf0\x9f\x98\x80"},                            // a pair
        {L"a\xd83d", "a?"},                                               // half a pair
        {L"\xde00"
         L"b",
         "?b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        char out[64];
        size_t n = Utf8FromWide(c.wide.data(), c.wide.size(), out, sizeof(out));
        EXPECT_EQ(std::string(out, n), c.bytes);
    }
    // Cut before a character that does not fit whole.
    char out[4];
    EXPECT_EQ(Utf8FromWide(L"ab\u00e9", 3, out, 3), 2u);
}

TEST(WindowsNamesTest, BytesBecomeWindowsNamesByOneRule) {
    struct Case {
        std::string bytes;
        bool converts;
        std::wstring wide;
    };
    const Case cases[] = {
        {"motd.txt", true, L"motd.txt"},
        {"caf\xc3\xa9.txt", true, L"caf\u00e9.txt"},  // valid UTF-8
        {"\xef\xbd\x83on", true, L"\uff43on"},        // stays full-width
        {std::string("a\0b", 3), false, L""},         // would end early
        {"", true, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        wchar_t wide[16];
        EXPECT_EQ(WideFromBytes(c.bytes, wide, 16), c.converts);
        if (c.converts) {
            EXPECT_EQ(std::wstring(wide), c.wide);
        }
    }
    wchar_t small[4];
    EXPECT_FALSE(WideFromBytes("long.txt", small, 4));
}

// Bytes that are not UTF-8 are read in the ANSI code page: under wine and on
// western systems Windows-1252, where 0xE9 is e acute.
TEST(WindowsNamesTest, OtherBytesAreReadInTheAnsiCodePage) {
    wchar_t wide[16];
    ASSERT_TRUE(WideFromBytes("caf\xe9.txt", wide, 16));
    if (std::wstring(wide) != L"caf\u00e9.txt") GTEST_SKIP() << "the ANSI code page is not 1252";
    // 0xC3 0xA9 is UTF-8 for e acute; with a byte after it that makes it no
    // UTF-8, all three are Windows-1252 characters.
    ASSERT_TRUE(WideFromBytes("\xc3\xa9\xe9", wide, 16));
    EXPECT_EQ(std::wstring(wide), L"\u00c3\u00a9\u00e9");
}

TEST(WindowsNamesTest, LongFullNamesGetTheLongForm) {
    const std::wstring deep = L"C:\\" + std::wstring(300, L'd') + L"\\t.txt";
    const std::wstring share = L"\\\\server\\share\\" + std::wstring(300, L'd');
    struct Case {
        std::wstring full;
        std::wstring system;
    };
    const Case cases[] = {
        {L"C:\\work\\t.txt", L"C:\\work\\t.txt"},
        {L"\\\\.\\NUL", L"\\\\.\\NUL"},
        {deep, L"\\\\?\\" + deep},
        {L"\\\\?\\" + deep, L"\\\\?\\" + deep},
        {share, L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L'd')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.full.size());
        wchar_t out[400];
        ASSERT_TRUE(SystemForm(c.full.c_str(), out, 400));
        EXPECT_EQ(std::wstring(out), c.system);
    }
    wchar_t small[300];
    EXPECT_FALSE(SystemForm(deep.c_str(), small, 300));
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

// A file found in a directory is opened by its whole name, beyond the
// 255 characters of any name the program reads.
TEST_F(WindowsPlatformTest, FoundNamesOpenWhole) {
    const std::string name = std::string(70, 'd') + "\\" + std::string(200, 'f');
    fs::create_directories(std::string(70, 'd'));
    Put(name, "x");
    FileHandle file;
    ASSERT_EQ(os_.OpenRead(name, file), kOk);
    EXPECT_EQ(os_.Close(file), kOk);
}

// Cut at the NUL, the name would be another file's.
TEST_F(WindowsPlatformTest, NameWithNulNamesNoFile) {
    Put("here.txt", "x");
    const std::string_view name("here.txt\0x", 10);
    FileHandle file;
    EXPECT_EQ(os_.OpenRead(PathString::From(name), file), kPathNotFound);
    EXPECT_EQ(os_.OpenAppend(LineText::From(name), file), kPathNotFound);
    EXPECT_EQ(os_.CreateAppend(LineText::From(std::string_view("new\0x", 5)), file), kPathNotFound);
    EXPECT_EQ(
        os_.BeginReplace(kNoFile, kNoFile, PathString::From(std::string_view("cut\0x", 5)), file),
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

// A log on a file we are reading (the configuration as its own log) is not
// in use to us: the reads go on in their slots where they were, and the
// line goes in at the end. Both opens of the log take it alike.
TEST_F(WindowsPlatformTest, OwnReadsMakeNoLogInUse) {
    for (bool create : {false, true}) {
        SCOPED_TRACE(create ? "CreateAppend" : "OpenAppend");
        Put("c.cfg", "abcdef");
        const LineText log = LineText::From("c.cfg");
        FileHandle reader1, reader2, writer;
        ASSERT_EQ(os_.OpenRead(PathString::From("c.cfg"), reader1), kOk);
        ASSERT_EQ(os_.OpenRead(PathString::From("C.CFG"), reader2), kOk);
        char buffer[16];
        size_t got = 0;
        ASSERT_EQ(os_.Read(reader1, buffer, 3, got), kOk);
        ASSERT_EQ(std::string(buffer, got), "abc");

        ASSERT_EQ(create ? os_.CreateAppend(log, writer) : os_.OpenAppend(log, writer), kOk);
        size_t written = 0;
        ASSERT_EQ(os_.Write(writer, "XY", 2, written), kOk);
        EXPECT_EQ(written, 2u);
        ASSERT_EQ(os_.Read(reader1, buffer, 3, got), kOk);
        EXPECT_EQ(std::string(buffer, got), "def");
        ASSERT_EQ(os_.Read(reader2, buffer, 3, got), kOk);
        EXPECT_EQ(std::string(buffer, got), "abc");

        EXPECT_EQ(os_.Close(writer), kOk);
        EXPECT_EQ(os_.Close(reader2), kOk);
        EXPECT_EQ(os_.Close(reader1), kOk);
        EXPECT_EQ(Get("c.cfg"), "abcdefXY");
    }
}

// Two runs that share a log, each with its own table of files.
struct PausingWaits final : windows::Waits {
    void Pause() override { Sleep(windows::kPauseMilliseconds); }
};

// Runs that share a log take turns line by line, as long as a run takes to
// write its line: a run waits for another's line longer than the second
// that a file another program holds is waited for, and each line goes in
// whole at the end.
TEST_F(WindowsPlatformTest, RunsSharingALogWaitForEachOthersLine) {
    for (bool create : {false, true}) {
        SCOPED_TRACE(create ? "CreateAppend" : "OpenAppend");
        Put("run.LOG", "old\r\n");
        PausingWaits waits;
        windows::OpenFiles first(RealWindowsCalls(), waits);
        windows::OpenFiles second(RealWindowsCalls(), waits);
        FileHandle one, two;
        ASSERT_EQ(first.OpenLog("run.LOG", create, one), kOk);
        StatusCode later = kAccessDenied;
        std::thread other([&] {
            size_t written = 0;
            later = second.OpenLog("run.LOG", create, two);
            if (later == kOk) later = second.Write(two, "two\r\n", 5, written);
            if (later == kOk) later = second.Close(two);
        });
        Sleep(1500);
        size_t written = 0;
        EXPECT_EQ(first.Write(one, "one\r\n", 5, written), kOk);
        EXPECT_EQ(first.Close(one), kOk);
        other.join();
        EXPECT_EQ(later, kOk);
        EXPECT_EQ(Get("run.LOG"), "old\r\none\r\ntwo\r\n");
    }
}

// The Ctrl-Z cut rewrites the log's end, so it needs the log alone: while
// another run has it open the log is in use; once alone, it is cut.
TEST_F(WindowsPlatformTest, CtrlZCutNeedsTheLogAlone) {
    Put("run.LOG", "old\r\n");
    const LineText log = LineText::From("run.LOG");
    FileHandle first, second;
    ASSERT_EQ(os_.OpenAppend(log, first), kOk);
    size_t written = 0;
    ASSERT_EQ(os_.Write(first, "\x1a", 1, written), kOk);
    EXPECT_EQ(os_.OpenAppend(log, second), kFileInUse);
    EXPECT_EQ(os_.Close(first), kOk);
    EXPECT_EQ(Get("run.LOG"), "old\r\n\x1a");

    ASSERT_EQ(os_.OpenAppend(log, second), kOk);
    ASSERT_EQ(os_.Write(second, "two\r\n", 5, written), kOk);
    EXPECT_EQ(os_.Close(second), kOk);
    EXPECT_EQ(Get("run.LOG"), "old\r\ntwo\r\n");
}

// Reading shares reading only; writing shares nothing. A conflict is 162.
// Our own reads never make a file in use to our own replacement of it (the
// configuration file as a target), as our own locks on POSIX do not.
TEST_F(WindowsPlatformTest, OpensShareAsLocksWould) {
    Put("f.txt", "data");
    const PathString name = PathString::From("f.txt");
    const LineText log = LineText::From("f.txt");
    FileHandle reader1, reader2, other;

    ASSERT_EQ(os_.OpenRead(name, reader1), kOk);
    EXPECT_EQ(os_.OpenRead(name, reader2), kOk);
    EXPECT_EQ(os_.BeginReplace(kNoFile, kNoFile, name, other), kOk);
    os_.AbandonReplace(other);
    EXPECT_EQ(os_.Close(reader2), kOk);
    EXPECT_EQ(os_.Close(reader1), kOk);

    FileHandle writer;
    ASSERT_EQ(os_.OpenAppend(log, writer), kOk);
    EXPECT_EQ(os_.OpenRead(name, other), kFileInUse);
    EXPECT_EQ(os_.BeginReplace(kNoFile, kNoFile, name, other), kFileInUse);
    EXPECT_EQ(os_.Close(writer), kOk);

    FileHandle replacing;
    ASSERT_EQ(os_.BeginReplace(kNoFile, kNoFile, name, replacing), kOk);
    EXPECT_EQ(os_.OpenRead(name, other), kFileInUse);
    EXPECT_EQ(os_.OpenAppend(log, other), kFileInUse);
    os_.AbandonReplace(replacing);

    EXPECT_EQ(os_.OpenRead(name, other), kOk);
    EXPECT_EQ(os_.Close(other), kOk);
    EXPECT_EQ(Get("f.txt"), "data");
}

TEST_F(WindowsPlatformTest, AppendCutsAtFirstCtrlZOfLast128Bytes) {
    const std::string distant = "x\x1a" + std::string(130, '0');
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
        {distant, distant + "NEW\r\n"},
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
        StatusCode status = os_.BeginReplace(kNoFile, kNoFile, PathString::From(target), file);
        if (status != kOk) return status;
        size_t written = 0;
        EXPECT_EQ(os_.Write(file, bytes.data(), bytes.size(), written), kOk);
        EXPECT_EQ(written, bytes.size());
        EXPECT_TRUE(os_.SetTimes(file, kTimes));
        EXPECT_EQ(os_.Flush(file), kOk);
        StatusCode committed = os_.CommitReplace(file, kNoFile);
        // A failed commit leaves the destination open for the caller to abandon.
        if (committed != kOk) os_.AbandonReplace(file);
        return committed;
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
    ASSERT_EQ(os_.BeginReplace(kNoFile, kNoFile, PathString::From("sub/target.txt"), file), kOk);
    size_t written = 0;
    ASSERT_EQ(os_.Write(file, "partial", 7, written), kOk);
    std::vector<std::string> during = Names("sub");
    ASSERT_EQ(during.size(), 2u);
    EXPECT_EQ(during[0].rfind(".target.txt.zelk-", 0), 0u) << during[0];
    EXPECT_EQ(during[1], "target.txt");
    EXPECT_EQ(Names("."), std::vector<std::string>{"sub"});
    // The target is held until the rename, shared for reading: a viewer
    // still shows the old bytes, another writer or an unshared reader waits.
    EXPECT_EQ(Get("sub/target.txt"), "old");
    FileHandle other;
    EXPECT_EQ(os_.OpenRead(PathString::From("sub/target.txt"), other), kFileInUse);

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
        EXPECT_EQ(os_.BeginReplace(kNoFile, kNoFile, PathString::From(c.target), file), c.status);
        EXPECT_EQ(file, kNoFile);
    }
    EXPECT_EQ(Get("ro.txt"), "kept");
    EXPECT_EQ(Names("."), (std::vector<std::string>{"ro.txt", "sub"}));
    EXPECT_TRUE(fs::is_empty("sub"));
}

// Our own read of the target is no holder that makes it in use; where the
// rename replaces no file that is open (wine), the rename waits for it and
// the target is in use after all, its bytes kept, until the read ends.
TEST_F(ReplaceTest, ReplacedAgainWhileAReaderWaitsIsInUse) {
    Put("t.txt", "old");
    FileHandle reader;
    ASSERT_EQ(os_.OpenRead(PathString::From("t.txt"), reader), kOk);
    StatusCode first = Replace("t.txt", "newer");
    EXPECT_TRUE(first == kOk || first == kFileInUse) << first;
    EXPECT_EQ(Get("t.txt"), first == kOk ? "newer" : "old");
    EXPECT_EQ(os_.Close(reader), kOk);
    EXPECT_EQ(Replace("t.txt", "new"), kOk);
    EXPECT_EQ(Get("t.txt"), "new");
}

// A target just short of MAX_PATH (259 characters) whose temporary name
// would pass it.
TEST_F(ReplaceTest, TemporaryNameNeverMakesAValidTargetFail) {
    const std::string name(60, 'n');
    const size_t base = dir_.wstring().size() + 1;
    ASSERT_LT(base, size_t{150});
    fs::path padded = dir_ / std::string(259 - name.size() - 1 - base, 'p');
    fs::create_directories(padded);
    fs::current_path(padded);
    ASSERT_EQ((fs::current_path() / name).wstring().size(), size_t{259});

    ASSERT_EQ(Replace(name, "new"), kOk);
    ASSERT_EQ(Replace(name, "newer"), kOk);
    EXPECT_EQ(Get(name), "newer");
    EXPECT_EQ(Names("."), std::vector<std::string>{name});
    fs::current_path(dir_);
}

// The random part as a test sets it: the same value twice, then another.
uint64_t g_draws = 0;
uint64_t SameTwiceThenAnother() { return g_draws++ < 2 ? 0xA : 0xB; }

// A file with the temporary file's name is never written over or in place
// of the target: the fixed name held by another run (open, sharing
// nothing) is left to it, and a random name is drawn, again on a clash.
TEST_F(WindowsPlatformTest, TemporaryNameClashDrawsANewName) {
    const wchar_t* argv[] = {L"zelk"};
    WindowsPlatform os(1, argv, SameTwiceThenAnother);
    g_draws = 0;
    Put("t.txt", "old");
    Put(".t.txt.zelk-swap", "another run's");
    Put(".t.txt.zelk-000000000000000a", "someone's");
    HANDLE other = CreateFileW(L".t.txt.zelk-swap", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    FileHandle file;
    ASSERT_EQ(os.BeginReplace(kNoFile, kNoFile, PathString::From("t.txt"), file), kOk);
    size_t written = 0;
    ASSERT_EQ(os.Write(file, "new", 3, written), kOk);
    EXPECT_EQ(g_draws, 3u);
    EXPECT_EQ(Names("."), (std::vector<std::string>{".t.txt.zelk-000000000000000a",
                                                    ".t.txt.zelk-000000000000000b",
                                                    ".t.txt.zelk-swap", "sub", "t.txt"}));
    EXPECT_EQ(Get("t.txt"), "old");
    ASSERT_EQ(os.CommitReplace(file, kNoFile), kOk);
    CloseHandle(other);
    EXPECT_EQ(Get("t.txt"), "new");
    EXPECT_EQ(Get(".t.txt.zelk-000000000000000a"), "someone's");
    EXPECT_EQ(Get(".t.txt.zelk-swap"), "another run's");
}

// A temporary file that a hard end left under the fixed name (no run holds
// it) is removed by the next rotation of that target, which then uses the
// name itself; a folder of that name is no leftover and stays.
TEST_F(WindowsPlatformTest, ALeftoverTemporaryFileGoesWithTheNextRotation) {
    Put("t.txt", "old");
    Put(".t.txt.zelk-swap", "partial copy of a run ended hard");
    fs::create_directories(".u.txt.zelk-swap");
    Put("u.txt", "old");
    for (const char* target : {"t.txt", "u.txt"}) {
        SCOPED_TRACE(target);
        FileHandle file;
        ASSERT_EQ(os_.BeginReplace(kNoFile, kNoFile, PathString::From(target), file), kOk);
        size_t written = 0;
        ASSERT_EQ(os_.Write(file, "new", 3, written), kOk);
        ASSERT_EQ(os_.CommitReplace(file, kNoFile), kOk);
        EXPECT_EQ(Get(target), "new");
    }
    EXPECT_EQ(Names("."), (std::vector<std::string>{".u.txt.zelk-swap", "sub", "t.txt", "u.txt"}));
}

TEST_F(WindowsPlatformTest, ProgramPathIsThisExecutable) {
    std::string path(os_.ProgramPath().View());
    ASSERT_GT(path.size(), 20u);
    EXPECT_EQ(path.substr(1, 2), ":\\") << path;
    const std::string exe = "\\zelk_unit_tests.exe";
    EXPECT_EQ(path.substr(path.size() - exe.size()), exe) << path;
}

TEST(WindowsHostName, IsTheComputersNameAsTheSystemGivesIt) {
    const wchar_t* argv[1] = {L"zelk"};
    WindowsPlatform os(1, argv);
    const Text<64> name = os.HostName();
    EXPECT_FALSE(name.Empty());
    EXPECT_EQ(name.View().find('\0'), std::string_view::npos);
    EXPECT_EQ(os.HostName().View(), name.View());  // the same on every call
}

}  // namespace
}  // namespace zelk
