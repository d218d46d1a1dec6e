// Reads and logs on the real POSIX host at the edges of their rules: the
// cut of a log at its text end mark under another process's shared lock
// and after another run's append,
// another user's log in a sticky directory and in a plain one, and file
// identity that takes the device as well as the inode number.

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/posix_failing_calls.h"
#include "platform/posix_platform.h"
#include "platform/scratch_dir.h"

namespace zelk {
namespace {

constexpr uid_t kNobody = 65534;

class PosixOpenFilesTest : public test::ScratchDirTest {
protected:
    void SetUp() override { MakeScratch("zelk-open-files"); }
    void TearDown() override {
        test::Faults().Reset();
        RemoveScratch();
    }
};

// Another process that holds a flock lock of kind on a file until the
// object goes.
class LockHolder {
public:
    LockHolder(const std::string& path, int kind) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(stop_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(stop_[1]);
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            char byte = fd >= 0 && flock(fd, kind) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &byte, 1);
            (void)!read(stop_[0], &byte, 1);
            _exit(0);
        }
        char byte = 'n';
        held_ = pid_ > 0 && read(ready[0], &byte, 1) == 1 && byte == 'y';
        close(ready[0]);
        close(ready[1]);
    }
    ~LockHolder() {
        close(stop_[1]);
        close(stop_[0]);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool Held() const { return held_; }

private:
    int stop_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool held_ = false;
};

// Runs that share a log each hold a shared lock while they append; the cut
// at a text end mark rewrites the file's end, so it needs the exclusive lock
// and waits for no one: under another process's shared lock the log is in
// use and keeps every byte. A log without the mark is appended to as usual.
TEST_F(PosixOpenFilesTest, TheCutAtATextEndMarkNeedsTheExclusiveLock) {
    struct Case {
        const char* what;
        std::string before;
        StatusCode status;
        std::string after;  // once the other process let go and we appended "NEW"
    };
    const Case cases[] = {
        {"a mark to cut at",
         "line\r\n\x1a"
         "junk",
         kFileInUse, "line\r\nNEW"},
        {"no mark", "line\r\n", kOk, "line\r\nNEW"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put("run.log", c.before);
        PosixPlatform os(0, nullptr);
        FileHandle file = kNoFile;
        {
            LockHolder other(At("run.log"), LOCK_SH);
            ASSERT_TRUE(other.Held());
            StatusCode status = os.OpenAppend(Line("run.log"), file);
            EXPECT_EQ(status, c.status);
            if (status == kOk) {
                EXPECT_EQ(os.Close(file), kOk);
            }
            EXPECT_EQ(Get("run.log"), c.before);
        }
        ASSERT_EQ(os.OpenAppend(Line("run.log"), file), kOk);
        size_t written = 0;
        EXPECT_EQ(os.Write(file, "NEW", 3, written), kOk);
        EXPECT_EQ(os.Close(file), kOk);
        EXPECT_EQ(Get("run.log"), c.after);
    }
}

// The cut looks for the mark under the shared lock, then takes the
// exclusive one and looks again: a line that another run appended in
// between moves the end, and the cut is decided at the end as it is then
// (here the mark is no longer among the last 128 bytes: nothing is cut).
TEST_F(PosixOpenFilesTest, TheCutLooksAgainOnceItHoldsTheExclusiveLock) {
    using test::Sys;
    const std::string before =
        "line\r\n\x1a"
        "junk";
    const std::string appended = std::string(200, 'a') + "\r\n";
    Put("run.log", before);
    PosixPlatform os(0, nullptr, test::FailingCalls());
    // After the first look at the end, before the exclusive lock.
    test::Faults().BeforeNext(Sys::PRead, [&] {
        test::Faults().BeforeNext(Sys::Flock, [&] {
            std::ofstream(At("run.log"), std::ios::app | std::ios::binary) << appended;
        });
    });
    FileHandle file = kNoFile;
    ASSERT_EQ(os.OpenAppend(Line("run.log"), file), kOk);
    EXPECT_EQ(os.Close(file), kOk);
    EXPECT_EQ(Get("run.log"), before + appended);
}

// Another user's log is written only where that user cannot have put it to
// steer us: in a sticky directory that everyone may write, a log is
// appended to only when it belongs to us or to the directory's owner; in a
// directory only its owner may write, another user's log is appended to.
TEST_F(PosixOpenFilesTest, AnotherUsersLogIsRefusedOnlyInAStickyDirectory) {
    ASSERT_EQ(geteuid(), 0u) << "this test needs root, to give files to another user";
    struct Case {
        const char* what;
        mode_t mode;
        uid_t dirOwner;
        StatusCode status;
    };
    const Case cases[] = {
        {"sticky, everyone may write", 01777, 0, kAccessDenied},
        {"sticky, the directory is the log owner's", 01777, kNobody, kOk},
        {"only the directory's owner may write", 0755, 0, kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = At("logs");
        std::remove((dir + "/run.log").c_str());
        rmdir(dir.c_str());
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(chown(dir.c_str(), c.dirOwner, c.dirOwner), 0);
        ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
        Put("logs/run.log", "old\r\n");
        ASSERT_EQ(chown(At("logs/run.log").c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chmod(At("logs/run.log").c_str(), 0666), 0);
        PosixPlatform os(0, nullptr);
        FileHandle file = kNoFile;
        StatusCode status = os.OpenAppend(Line("logs/run.log"), file);
        EXPECT_EQ(status, c.status);
        if (status == kOk) {
            size_t written = 0;
            EXPECT_EQ(os.Write(file, "new\r\n", 5, written), kOk);
            EXPECT_EQ(os.Close(file), kOk);
        }
        EXPECT_EQ(Get("logs/run.log"), status == kOk ? "old\r\nnew\r\n" : "old\r\n");
    }
}

// The sticky rule holds for every run, not only root's: a run as nobody
// in a sticky directory that everyone may write appends to a log only when
// it belongs to nobody or to the directory's owner; without the sticky bit
// there is no such rule to keep.
TEST_F(PosixOpenFilesTest, AnyUsersRunKeepsTheStickyRuleForLogs) {
    ASSERT_EQ(geteuid(), 0u) << "this test needs root, to give files to two other users";
    constexpr uid_t kThird = 1234;
    struct Case {
        const char* what;
        mode_t mode;
        uid_t logOwner;
        StatusCode status;
    };
    const Case cases[] = {
        {"sticky: a third user's log", 01777, kThird, kAccessDenied},
        {"sticky: the directory owner's log", 01777, 0, kOk},
        {"sticky: our own log", 01777, kNobody, kOk},
        {"not sticky: a third user's log", 0777, kThird, kOk},
    };
    // nobody must reach the directory.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = At("logs");
        std::remove((dir + "/run.log").c_str());
        rmdir(dir.c_str());
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
        Put("logs/run.log", "old\r\n");
        ASSERT_EQ(chown(At("logs/run.log").c_str(), c.logOwner, c.logOwner), 0);
        ASSERT_EQ(chmod(At("logs/run.log").c_str(), 0666), 0);
        const LineText log = Line("logs/run.log");
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
                setresuid(kNobody, kNobody, kNobody) != 0) {
                _exit(99);
            }
            PosixPlatform os(0, nullptr);
            FileHandle file = kNoFile;
            StatusCode status = os.OpenAppend(log, file);
            size_t written = 0;
            if (status == kOk &&
                (os.Write(file, "new\r\n", 5, written) != kOk || os.Close(file) != kOk)) {
                _exit(98);
            }
            _exit(status);
        }
        int wait = 0;
        ASSERT_EQ(waitpid(child, &wait, 0), child);
        ASSERT_TRUE(WIFEXITED(wait));
        EXPECT_EQ(WEXITSTATUS(wait), c.status);
        EXPECT_EQ(Get("logs/run.log"), c.status == kOk ? "old\r\nnew\r\n" : "old\r\n");
    }
}

// Two files are one only when device and inode number agree: the first
// files of two fresh tmpfs mounts share an inode number; a source on one
// keeps its lock when a target on the other is in use, and is copied over
// that target, not taken for the target itself.
TEST_F(PosixOpenFilesTest, FilesOnTwoMountsWithOneInodeNumberAreTwoFiles) {
    ASSERT_EQ(geteuid(), 0u) << "this test needs root, to mount two tmpfs";
    const std::string one = At("one");
    const std::string two = At("two");
    ASSERT_EQ(mkdir(one.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(two.c_str(), 0755), 0);
    EXPECT_EXIT(
        {
            // Mounts of our own, gone with this process.
            if (unshare(CLONE_NEWNS) != 0) std::_Exit(10);
            if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) std::_Exit(11);
            for (const std::string& dir : {one, two}) {
                if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) std::_Exit(12);
            }
            std::ofstream(one + "/pic") << "source bytes";
            std::ofstream(two + "/pic") << "target";
            struct stat a {};
            struct stat b {};
            if (stat((one + "/pic").c_str(), &a) != 0 || stat((two + "/pic").c_str(), &b) != 0) {
                std::_Exit(13);
            }
            // Without the clash there is nothing to show.
            if (a.st_ino != b.st_ino || a.st_dev == b.st_dev) std::_Exit(14);
            PosixPlatform os(0, nullptr);
            FileHandle from = kNoFile;
            FileHandle to = kNoFile;
            if (os.OpenSource(PathString::From(one + "/pic"), from) != kOk) std::_Exit(15);
            // Someone else holds the target: the host lets go of the shared
            // lock of none of its reads but the target's own, so the source
            // stays locked.
            int other = open((two + "/pic").c_str(), O_RDONLY | O_CLOEXEC);
            if (other < 0 || flock(other, LOCK_SH) != 0) std::_Exit(21);
            if (os.BeginReplace(from, kNoFile, PathString::From(two + "/pic"), to) != kFileInUse) {
                std::_Exit(22);
            }
            int source = open((one + "/pic").c_str(), O_RDONLY | O_CLOEXEC);
            if (source < 0 || flock(source, LOCK_EX | LOCK_NB) == 0) std::_Exit(23);
            close(source);
            close(other);
            if (os.BeginReplace(from, kNoFile, PathString::From(two + "/pic"), to) != kOk)
                std::_Exit(16);
            bool done = false;
            if (os.CopyInHost(from, to, done) != kOk) std::_Exit(17);
            char buffer[64];
            for (size_t got = 1; !done && got != 0;) {
                size_t written = 0;
                if (os.Read(from, buffer, sizeof buffer, got) != kOk) std::_Exit(18);
                if (os.Write(to, buffer, got, written) != kOk) std::_Exit(18);
            }
            if (os.Flush(to) != kOk || os.CommitReplace(to, kNoFile) != kOk) std::_Exit(19);
            std::ifstream in(two + "/pic");
            std::string copied((std::istreambuf_iterator<char>(in)), {});
            std::_Exit(copied == "source bytes" ? 0 : 20);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zelk
