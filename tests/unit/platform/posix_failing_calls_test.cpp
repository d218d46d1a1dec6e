// The POSIX host's failure paths, reached by failing its real system calls on
// a real directory, and its one table of errno values.

#include <errno.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix_failing_calls.h"
#include "platform/posix_platform.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::Faults;
using test::Sys;

TEST(PosixErrnoTable, EveryErrnoHasItsStatus) {
    using K = PosixCallKind;
    struct Case {
        int error;
        K kind;
        bool directoryExists;
        StatusCode status;
    };
    const Case cases[] = {
        {ENOENT, K::Open, true, kFileNotFound},       {ENOENT, K::Open, false, kPathNotFound},
        {ENOTDIR, K::Open, true, kPathNotFound},      {ENAMETOOLONG, K::Open, true, kPathNotFound},
        {ELOOP, K::Open, true, kPathNotFound},        {EACCES, K::Open, false, kAccessDenied},
        {EPERM, K::Other, false, kAccessDenied},      {EROFS, K::Write, false, kAccessDenied},
        {EISDIR, K::Open, false, kAccessDenied},      {EMFILE, K::Open, false, kTooManyFiles},
        {ENFILE, K::Open, false, kTooManyFiles},      {EWOULDBLOCK, K::Lock, false, kFileInUse},
        {EWOULDBLOCK, K::Read, false, kAccessDenied}, {EBUSY, K::Open, false, kFileInUse},
        {ETXTBSY, K::Open, false, kFileInUse},        {ENOSPC, K::Write, false, kDiskFull},
        {EDQUOT, K::Write, false, kDiskFull},         {EDQUOT, K::Open, false, kDiskFull},
        {EFBIG, K::Write, false, kDiskFull},          {EIO, K::Read, false, kReadFault},
        {EIO, K::Write, false, kAccessDenied},        {EIO, K::Open, false, kAccessDenied},
        {EXDEV, K::Other, false, kAccessDenied},      {EINVAL, K::Other, false, kAccessDenied},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatusFromPosixError(c.error, c.kind, c.directoryExists), c.status)
            << "errno " << c.error << " kind " << static_cast<int>(c.kind);
    }
}

// A fresh directory per test and a host whose system calls fail as planned.
class PosixFailingCallsTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zelk-posix-calls-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        Faults().Reset();
    }
    void TearDown() override {
        Faults().Reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string At(const std::string& name) const { return dir_ + "/" + name; }
    void Put(const std::string& name, const std::string& data) {
        std::ofstream(At(name), std::ios::binary) << data;
    }
    std::string Get(const std::string& name) const {
        std::ifstream in(At(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    std::string dir_;
};

// A planned failure of one or two system calls.
struct Planned {
    Sys kind;
    int error;
};

// Replacing a target, with its calls failing: the first step that fails
// gives the status; the target then keeps its old content and no temporary
// file is left once the run has let go of the replacement.
TEST_F(PosixFailingCallsTest, ReplacingATargetWithFailingCalls) {
    enum Step { Begin, WriteData, Flush, Commit, None };
    struct Case {
        const char* what;
        std::vector<Planned> faults;
        Step failsAt;
        StatusCode status;
    };
    const Case cases[] = {
        {"the temporary file cannot be made", {{Sys::Open, EIO}}, Begin, kAccessDenied},
        {"the temporary file gets no mode", {{Sys::FChmod, EPERM}}, Begin, kAccessDenied},
        {"the directory refuses a new file and the target cannot be emptied",
         {{Sys::Open, EACCES}, {Sys::FTruncate, EIO}},
         Begin,
         kAccessDenied},
        {"the disk is full", {{Sys::Write, ENOSPC}}, WriteData, kDiskFull},
        {"the quota is used up", {{Sys::Write, EDQUOT}}, WriteData, kDiskFull},
        {"the data does not reach the disk", {{Sys::FSync, EIO}}, Flush, kAccessDenied},
        {"no room to bring the data to the disk", {{Sys::FSync, ENOSPC}}, Flush, kDiskFull},
        {"the rename fails", {{Sys::Rename, EIO}}, Commit, kAccessDenied},
        {"the rename finds no room", {{Sys::Rename, ENOSPC}}, Commit, kDiskFull},
        // The outcomes the host goes on from.
        {"a file with nothing to bring to a disk", {{Sys::FSync, EINVAL}}, None, kOk},
        {"the directory refuses a new file: written in place", {{Sys::Open, EACCES}}, None, kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put("t.txt", "old content");
        Faults().Reset();
        // The second open of a replacement makes the temporary file; every
        // other call fails the first time.
        for (const Planned& p : c.faults)
            Faults().Fail(p.kind, p.kind == Sys::Open ? 2 : 1, p.error);
        PosixPlatform os(0, nullptr, test::FailingCalls());
        FileHandle file = kNoFile;
        StatusCode status = os.BeginReplace(PathString::From(At("t.txt")), file);
        Step step = Begin;
        size_t written = 0;
        if (status == kOk) {
            step = WriteData;
            status = os.Write(file, "new content", 11, written);
        }
        if (status == kOk) {
            step = Flush;
            status = os.Flush(file);
        }
        if (status == kOk) {
            step = Commit;
            status = os.CommitReplace(file);
        }
        if (status == kOk) step = None;
        if (status != kOk && file != kNoFile && step != Begin) os.AbandonReplace(file);
        EXPECT_EQ(step, c.failsAt);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(Get("t.txt"), status == kOk ? "new content" : "old content");
        EXPECT_EQ(Names(), std::set<std::string>{"t.txt"});
    }
}

int OpenDescriptors() {
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) n += entry.exists() ? 1 : 0;
    return n;
}

// Reading a file and opening a log, with their calls failing: the status,
// no descriptor left open, and a log cut at its end mark only by an open
// that succeeds.
TEST_F(PosixFailingCallsTest, ReadingAndAppendingWithFailingCalls) {
    enum Work { ReadFile, OpenLog };
    struct Case {
        const char* what;
        Planned fault;
        Work work;
        StatusCode status;
    };
    const Case cases[] = {
        {"a read that meets a bad block", {Sys::Read, EIO}, ReadFile, kReadFault},
        {"a file another process locked", {Sys::Flock, EWOULDBLOCK}, ReadFile, kFileInUse},
        {"a file system without locks", {Sys::Flock, EOPNOTSUPP}, ReadFile, kOk},
        {"a close that fails", {Sys::Close, EIO}, ReadFile, kAccessDenied},
        {"a log whose end cannot be read", {Sys::PRead, EIO}, OpenLog, kReadFault},
        {"a log whose end mark cannot be cut", {Sys::FTruncate, EIO}, OpenLog, kAccessDenied},
        {"a log another process locked", {Sys::Flock, EWOULDBLOCK}, OpenLog, kFileInUse},
        {"a log on a file system without locks", {Sys::Flock, ENOLCK}, OpenLog, kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put("data.txt", "some data");
        Put("run.log", "old line\r\n\x1a");
        Faults().Reset();
        Faults().Fail(c.fault.kind, 1, c.fault.error);
        int before = OpenDescriptors();
        StatusCode status = kOk;
        {
            PosixPlatform os(0, nullptr, test::FailingCalls());
            FileHandle file = kNoFile;
            if (c.work == ReadFile) {
                status = os.OpenRead(PathString::From(At("data.txt")), file);
                char buffer[64];
                size_t got = 0;
                if (status == kOk) status = os.Read(file, buffer, sizeof buffer, got);
                if (file != kNoFile) {
                    StatusCode closed = os.Close(file);
                    if (status == kOk) status = closed;
                }
            } else {
                status = os.OpenAppend(LineText::From(At("run.log")), file);
                if (status == kOk) status = os.Close(file);
            }
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(OpenDescriptors(), before) << "a descriptor left open";
        if (c.work == OpenLog) {
            EXPECT_EQ(Get("run.log"), c.status == kOk ? "old line\r\n" : "old line\r\n\x1a");
        }
    }
}

}  // namespace
}  // namespace zelk
