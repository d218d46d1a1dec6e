#include "rotation/file_copy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake_platform.h"

namespace zelk {
namespace {

using test::FakePlatform;
using Call = FakePlatform::Call;

const FileTimes kSourceTimes{1700000000, 123456789, 1600000000, 987654321};
const FileTimes kTargetTimes{5, 6, 7, 8};
const char kOldTarget[] = "the old target, longer than some sources";

// Bytes that differ from position to position, so a misplaced block shows.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

bool SameTimes(const FileTimes& a, const FileTimes& b) {
    return a.AccessSeconds == b.AccessSeconds && a.AccessNanoseconds == b.AccessNanoseconds &&
           a.ModifySeconds == b.ModifySeconds && a.ModifyNanoseconds == b.ModifyNanoseconds;
}

// A fresh host with a source, a target directory and the copy between them.
struct Copier {
    Copier() { os.Directories.insert({"lib", "out"}); }
    void Source(size_t size) { os.AddFile("lib/src.bin", Pattern(size)).Times = kSourceTimes; }
    void OldTarget() { os.AddFile("out/dst.bin", kOldTarget).Times = kTargetTimes; }
    // The source opened as the rotation opens it, then copied.
    bool Copy() {
        FileHandle source = kNoFile;
        if (os.OpenSource("lib/src.bin", source) != kOk) return false;
        return CopyFileKeepTime(session, source, kNoFile, PathString::From("out/dst.bin"));
    }
    void ExpectTargetUntouched() {
        ASSERT_EQ(os.Files.count("out/dst.bin"), 1u);
        EXPECT_EQ(os.Files["out/dst.bin"].Data, kOldTarget);
        EXPECT_TRUE(SameTimes(os.Files["out/dst.bin"].Times, kTargetTimes));
        EXPECT_EQ(os.Files.count(FakePlatform::TemporaryName("out/dst.bin")), 0u);
        EXPECT_EQ(os.OpenHandles(), 0u);
    }

    FakePlatform os;
    Session session{os};
};

class FileCopyTest : public ::testing::Test, protected Copier {};

TEST_F(FileCopyTest, CopiesEveryByteAndTheSourceTimes) {
    struct Case {
        size_t size;
        int reads;
        int writes;
    };
    const Case cases[] = {
        {0, 1, 0}, {1, 2, 1}, {32767, 2, 1}, {32768, 2, 1}, {65537, 4, 3}, {100000, 5, 4},
    };
    for (bool hostCopies : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.size << " bytes, host copies " << hostCopies);
            Copier copier;
            FakePlatform& host = copier.os;
            host.HostCopies = hostCopies;
            copier.Source(c.size);
            host.AddFile("out/dst.bin", std::string(200000, 'x')).Times = kTargetTimes;
            ASSERT_TRUE(copier.Copy());
            EXPECT_TRUE(host.Files["out/dst.bin"].Data == Pattern(c.size));
            EXPECT_EQ(host.Files["out/dst.bin"].Data.size(), c.size);
            EXPECT_TRUE(SameTimes(host.Files["out/dst.bin"].Times, kSourceTimes));
            EXPECT_EQ(host.Count(Call::Read), hostCopies ? 0 : c.reads);
            EXPECT_EQ(host.Count(Call::Write), hostCopies ? 0 : c.writes);
            EXPECT_EQ(host.Count(Call::CommitReplace), 1);
            EXPECT_EQ(host.Count(Call::AbandonReplace), 0);
            EXPECT_EQ(host.Files.count(FakePlatform::TemporaryName("out/dst.bin")), 0u);
            EXPECT_EQ(host.OpenHandles(), 0u);
            EXPECT_TRUE(host.Stdout.empty());
            EXPECT_FALSE(copier.session.Ended);
        }
    }
}

TEST_F(FileCopyTest, LoopReadsFullBuffersAndWritesWhatItRead) {
    Source(100000);
    ASSERT_TRUE(Copy());
    std::string temporary = FakePlatform::TemporaryName("out/dst.bin");
    const std::vector<std::string> expected = {
        "OpenSource lib/src.bin",
        "BeginReplace out/dst.bin",
        "CopyInHost lib/src.bin",
        "Read lib/src.bin",
        "Write " + temporary + " 32768",
        "Read lib/src.bin",
        "Write " + temporary + " 32768",
        "Read lib/src.bin",
        "Write " + temporary + " 32768",
        "Read lib/src.bin",
        "Write " + temporary + " 1696",
        "Read lib/src.bin",
        "GetTimes lib/src.bin",
        "SetTimes " + temporary,
        "Flush " + temporary,
        "CommitReplace " + temporary,
    };
    EXPECT_EQ(os.Trace, expected);
}

TEST_F(FileCopyTest, MissingTargetIsCreated) {
    Source(10);
    ASSERT_TRUE(Copy());
    EXPECT_EQ(os.Files["out/dst.bin"].Data, Pattern(10));
}

TEST_F(FileCopyTest, TimesThatCannotBeHadLeaveTheCopysTimesAlone) {
    Source(10);
    OldTarget();
    os.Fail(Call::GetTimes, 1, kAccessDenied);
    ASSERT_TRUE(Copy());
    EXPECT_EQ(os.Files["out/dst.bin"].Data, Pattern(10));
    EXPECT_EQ(os.Count(Call::SetTimes), 0);

    // A refused SetTimes does not fail the copy either.
    os.Fail(Call::SetTimes, 1, kAccessDenied);
    ASSERT_TRUE(Copy());
    EXPECT_FALSE(session.Ended);
}

struct FailureCase {
    const char* what;
    Call call;
    int nth;
    StatusCode status;
    bool hostCopies;
    const char* line;
};

TEST_F(FileCopyTest, FailureAfterTheTargetIsOpenedLeavesItAsItWas) {
    const FailureCase cases[] = {
        {"second write", Call::Write, 2, kDiskFull, false, "Runtime error 101 at 0004:0070.\r\n"},
        {"first write", Call::Write, 1, kAccessDenied, false,
         "Runtime error 005 at 0004:0070.\r\n"},
        {"third read", Call::Read, 3, kReadFault, false, "Runtime error 100 at 0004:0060.\r\n"},
        {"host copy", Call::CopyInHost, 1, kDiskFull, true, "Runtime error 101 at 0004:0050.\r\n"},
        {"flush", Call::Flush, 1, kDiskFull, false, "Runtime error 101 at 0004:0080.\r\n"},
        {"flush after host copy", Call::Flush, 1, kDiskFull, true,
         "Runtime error 101 at 0004:0080.\r\n"},
        {"commit", Call::CommitReplace, 1, kAccessDenied, false,
         "Runtime error 005 at 0004:00A0.\r\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        Copier copier;
        copier.os.HostCopies = c.hostCopies;
        copier.Source(100000);
        copier.OldTarget();
        copier.os.Fail(c.call, c.nth, c.status);
        EXPECT_FALSE(copier.Copy());
        EXPECT_EQ(copier.os.Stdout, c.line);
        EXPECT_TRUE(copier.session.Ended);
        EXPECT_EQ(copier.session.ExitCode, c.status);
        EXPECT_EQ(copier.os.Count(Call::AbandonReplace), 1);
        // The source is closed too, by the copy or with a failed commit.
        EXPECT_EQ(copier.os.OpenHandles(), 0u);
        copier.ExpectTargetUntouched();
    }
}

TEST_F(FileCopyTest, ShortWriteIsADiskFullStop) {
    for (int nth : {1, 3}) {
        SCOPED_TRACE(nth);
        Copier copier;
        copier.Source(100000);
        copier.OldTarget();
        copier.os.ShortWrite(nth, 100);
        EXPECT_FALSE(copier.Copy());
        EXPECT_EQ(copier.os.Stdout, "Runtime error 101 at 0004:0070.\r\n");
        EXPECT_EQ(copier.session.ExitCode, kDiskFull);
        EXPECT_EQ(copier.os.Count(Call::Write), nth);
        EXPECT_EQ(copier.os.Count(Call::AbandonReplace), 1);
        // The source is closed too, by the copy or with a failed commit.
        EXPECT_EQ(copier.os.OpenHandles(), 0u);
        copier.ExpectTargetUntouched();
    }
}

TEST_F(FileCopyTest, TargetThatCannotBeReplacedClosesTheSourceAndStops) {
    struct Case {
        const char* what;
        bool readOnly;
        bool inUse;
        const char* line;
    };
    const Case cases[] = {
        {"read-only", true, false, "Runtime error 005 at 0004:0040.\r\n"},
        {"in use", false, true, "Runtime error 162 at 0004:0040.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Copier copier;
        copier.Source(10);
        copier.OldTarget();
        copier.os.Files["out/dst.bin"].ReadOnly = c.readOnly;
        copier.os.Files["out/dst.bin"].InUse = c.inUse;
        EXPECT_FALSE(copier.Copy());
        EXPECT_EQ(copier.os.Stdout, c.line);
        EXPECT_EQ(copier.os.Count(Call::Close), 1);
        EXPECT_EQ(copier.os.Count(Call::AbandonReplace), 0);
        copier.ExpectTargetUntouched();
    }
}

}  // namespace
}  // namespace zelk
