// The real POSIX host replacing targets, with some of its system calls
// replaced: the named temporary file where unnamed ones are refused, the
// flush of the directory after the rename, modes, attributes, a source
// that changes under the copy, the sticky bit, a source that is its own
// target, odd files, and a signal held from the rename to the log line.

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix_platform.h"
#include "platform/scratch_dir.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// What the replaced calls saw, in order: one word per call of interest.
std::vector<std::string> g_calls;

int RefuseUnnamed(int dir, const char* path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return RealSystemCalls().OpenAt(dir, path, flags, mode);
}

int RecordRename(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    g_calls.push_back("rename");
    return RealSystemCalls().RenameAt(fromDir, from, toDir, to, flags);
}

int RecordSync(int fd) {
    struct stat st {};
    fstat(fd, &st);
    g_calls.push_back(S_ISDIR(st.st_mode) ? "sync directory" : "sync file");
    return RealSystemCalls().FSync(fd);
}

class PosixReplaceTest : public test::ScratchDirTest {
protected:
    void SetUp() override {
        MakeScratch("zelk-replace");
        g_calls.clear();
    }
    void TearDown() override { RemoveScratch(); }
};

TEST_F(PosixReplaceTest, WhereUnnamedFilesAreRefusedTheTemporaryNameIsRandom) {
    SystemCalls calls = RealSystemCalls();
    calls.OpenAt = RefuseUnnamed;
    PosixPlatform os(0, nullptr, calls);
    Put("target.txt", "old");
    Put("source.txt", "new");
    std::set<std::string> seen;
    for (int i = 0; i < 2; ++i) {
        FileHandle from = kNoFile;
        FileHandle to = kNoFile;
        ASSERT_EQ(CopyUpToFlush(os, "source.txt", "target.txt", from, to), kOk);
        std::set<std::string> names = Names();
        ASSERT_EQ(names.size(), 3u);
        names.erase("target.txt");
        names.erase("source.txt");
        const std::string temporary = *names.begin();
        // Beside the target, hidden, and nothing a process id would tell.
        EXPECT_TRUE(std::regex_match(temporary, std::regex(R"(\.target\.txt\.zelk-[0-9a-f]{16})")))
            << temporary;
        EXPECT_EQ(temporary.find(std::to_string(getpid())), std::string::npos);
        seen.insert(temporary);
        EXPECT_EQ(os.Close(from), kOk);
        if (i == 0) {
            ASSERT_EQ(os.CommitReplace(to, kNoFile), kOk);
            os.ReleaseSignals();
            EXPECT_EQ(Get("target.txt"), "new");
        } else {
            os.AbandonReplace(to);
        }
        EXPECT_EQ(Names(), (std::set<std::string>{"source.txt", "target.txt"}));
    }
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(PosixReplaceTest, TheLeftoverOfARunKilledAtItsRenameGoesWithTheNextRotation) {
    Put("target.txt", "old");
    Put("source.txt", "new");
    Put(".target.txt.zelk-swap", "the copy of a killed run");
    PosixPlatform os(0, nullptr);
    FileHandle from = kNoFile;
    FileHandle to = kNoFile;
    ASSERT_EQ(CopyUpToFlush(os, "source.txt", "target.txt", from, to), kOk);
    EXPECT_EQ(os.Close(from), kOk);
    ASSERT_EQ(os.CommitReplace(to, kNoFile), kOk);
    os.ReleaseSignals();
    EXPECT_EQ(Get("target.txt"), "new");
    EXPECT_EQ(Names(), (std::set<std::string>{"source.txt", "target.txt"}));
}

TEST_F(PosixReplaceTest, TheDirectoryIsFlushedAfterTheRename) {
    SystemCalls calls = RealSystemCalls();
    calls.RenameAt = RecordRename;
    calls.FSync = RecordSync;
    PosixPlatform os(0, nullptr, calls);
    Put("source.txt", "new");
    for (const char* target : {"existing.txt", "fresh.txt"}) {
        SCOPED_TRACE(target);
        if (std::string(target) == "existing.txt") Put(target, "old");
        g_calls.clear();
        FileHandle from = kNoFile;
        FileHandle to = kNoFile;
        ASSERT_EQ(CopyUpToFlush(os, "source.txt", target, from, to), kOk);
        EXPECT_EQ(os.Close(from), kOk);
        ASSERT_EQ(os.CommitReplace(to, kNoFile), kOk);
        os.ReleaseSignals();
        EXPECT_EQ(g_calls, (std::vector<std::string>{"sync file", "rename", "sync directory"}));
        EXPECT_EQ(Get(target), "new");
    }
}

TEST_F(PosixReplaceTest, ModesOfNewAndReplacedTargets) {
    struct Case {
        const char* what;
        mode_t source;
        mode_t target;  // 0: no target yet
        mode_t mask;
        mode_t after;
    };
    const Case cases[] = {
        {"new: the source's bits less the umask", 0640, 0, 022, 0640},
        {"new: a private source stays private", 0600, 0, 0, 0600},
        {"new: the umask applies", 0666, 0, 027, 0640},
        {"new: never set-id or sticky", 07755, 0, 022, 0755},
        {"replaced: its own bits", 0644, 0604, 022, 0604},
        {"replaced: set-id bits dropped", 0644, 06750, 022, 0750},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PosixPlatform os(0, nullptr);
        Put("source.txt", "new");
        ASSERT_EQ(chmod(At("source.txt").c_str(), c.source), 0);
        std::error_code ignored;
        fs::remove(At("target.txt"), ignored);
        if (c.target != 0) {
            Put("target.txt", "old");
            ASSERT_EQ(chmod(At("target.txt").c_str(), c.target), 0);
        }
        mode_t old = umask(c.mask);
        FileHandle from = kNoFile;
        FileHandle to = kNoFile;
        StatusCode copied = CopyUpToFlush(os, "source.txt", "target.txt", from, to);
        umask(old);
        ASSERT_EQ(copied, kOk);
        EXPECT_EQ(os.Close(from), kOk);
        ASSERT_EQ(os.CommitReplace(to, kNoFile), kOk);
        os.ReleaseSignals();
        EXPECT_EQ(Stat("target.txt").st_mode & 07777, c.after);
        EXPECT_EQ(Get("target.txt"), "new");
    }
}

TEST_F(PosixReplaceTest, ExtendedAttributesOfTheReplacedTargetStay) {
    Put("target.txt", "old");
    Put("source.txt", "new");
    if (setxattr(At("target.txt").c_str(), "user.tag", "kept", 4, 0) != 0) {
        GTEST_SKIP() << "no user attributes on this file system";
    }
    PosixPlatform os(0, nullptr);
    FileHandle from = kNoFile;
    FileHandle to = kNoFile;
    ASSERT_EQ(CopyUpToFlush(os, "source.txt", "target.txt", from, to), kOk);
    EXPECT_EQ(os.Close(from), kOk);
    ASSERT_EQ(os.CommitReplace(to, kNoFile), kOk);
    char value[16] = {};
    EXPECT_EQ(getxattr(At("target.txt").c_str(), "user.tag", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
    EXPECT_EQ(Get("target.txt"), "new");
}

// File capabilities of a replaced target stay behind: the new content has
// not earned them. The kernel drops them itself at the first byte written,
// so only a copy without a byte (an empty source) shows that the host does
// not carry them. The target's other attributes go with it.
TEST_F(PosixReplaceTest, TheFileCapabilitiesOfAReplacedTargetStayBehind) {
    if (geteuid() != 0) GTEST_SKIP() << "only root sets file capabilities";
    // Revision 2, one capability permitted, in little-endian words.
    const unsigned char capability[20] = {0, 0, 0, 2, 0, 4};
    for (const char* content : {"", "new"}) {
        SCOPED_TRACE(*content ? "new bytes" : "no bytes");
        Put("target.txt", "old");
        Put("source.txt", content);
        if (setxattr(At("target.txt").c_str(), "security.capability", capability, sizeof capability,
                     0) != 0 ||
            setxattr(At("target.txt").c_str(), "user.tag", "kept", 4, 0) != 0) {
            GTEST_SKIP() << "no file capabilities or user attributes on this file system";
        }
        PosixPlatform os(0, nullptr);
        FileHandle from = kNoFile;
        FileHandle to = kNoFile;
        ASSERT_EQ(CopyUpToFlush(os, "source.txt", "target.txt", from, to), kOk);
        EXPECT_EQ(os.Close(from), kOk);
        ASSERT_EQ(os.CommitReplace(to, kNoFile), kOk);
        EXPECT_LT(getxattr(At("target.txt").c_str(), "security.capability", nullptr, 0), 0);
        EXPECT_EQ(getxattr(At("target.txt").c_str(), "user.tag", nullptr, 0), 4);
        EXPECT_EQ(Get("target.txt"), content);
    }
}

TEST_F(PosixReplaceTest, ASourceThatChangesUnderTheCopyIsNoCopy) {
    struct Case {
        const char* what;
        void (*change)(const std::string& path);
    };
    const Case cases[] = {
        {"cut short", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 10), 0); }},
        {"grown", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }},
        {"grown, its modification time set back",
         [](const std::string& p) {
             struct stat st {};
             ASSERT_EQ(stat(p.c_str(), &st), 0);
             std::ofstream(p, std::ios::app) << "more";
             struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
             ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
         }},
        {"rewritten in place",
         [](const std::string& p) {
             struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
         }},
        {"rewritten in place within the same second",
         [](const std::string& p) {
             struct stat st {};
             ASSERT_EQ(stat(p.c_str(), &st), 0);
             struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
             times[1].tv_nsec = (st.st_mtim.tv_nsec + 1) % 1000000000;
             ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PosixPlatform os(0, nullptr);
        Put("source.txt", std::string(100000, 's'));
        Put("target.txt", "old");
        FileHandle from = kNoFile;
        FileHandle to = kNoFile;
        ASSERT_EQ(os.OpenSource(Path("source.txt"), from), kOk);
        ASSERT_EQ(os.BeginReplace(from, kNoFile, Path("target.txt"), to), kOk);
        char buffer[1000];
        size_t got = 0;
        size_t written = 0;
        ASSERT_EQ(os.Read(from, buffer, sizeof buffer, got), kOk);
        ASSERT_EQ(os.Write(to, buffer, got, written), kOk);
        c.change(At("source.txt"));
        EXPECT_EQ(os.Flush(to), kFileInUse);
        os.AbandonReplace(to);
        EXPECT_EQ(os.Close(from), kOk);
        EXPECT_EQ(Get("target.txt"), "old");
        EXPECT_EQ(Names(), (std::set<std::string>{"source.txt", "target.txt"}));
    }
}

// The sticky bit keeps a run from putting a new file in place of a target
// only when the run owns neither the target nor the directory: such a
// target, which the run may write, is written in place (and --check says
// so); the directory's owner and the target's owner replace it.
TEST_F(PosixReplaceTest, TheStickyBitKeepsOnlyAStrangersTargetInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give files to other users";
    constexpr uid_t kRun = 65534;
    constexpr uid_t kThird = 1234;
    struct Case {
        const char* what;
        mode_t mode;
        uid_t dirOwner;
        uid_t targetOwner;
        bool inPlace;
    };
    const Case cases[] = {
        {"sticky: the directory owner's target", 01777, 0, 0, true},
        {"sticky: our own directory, a third user's target", 01755, kRun, kThird, false},
        {"sticky: our own target", 01777, 0, kRun, false},
        {"not sticky: the directory owner's target", 0777, 0, 0, false},
    };
    // The run must reach the directory.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(At("shared"));
        ASSERT_EQ(mkdir(At("shared").c_str(), 0700), 0);
        ASSERT_EQ(chown(At("shared").c_str(), c.dirOwner, c.dirOwner), 0);
        ASSERT_EQ(chmod(At("shared").c_str(), c.mode), 0);
        Put("shared/target.txt", "old");
        ASSERT_EQ(chown(At("shared/target.txt").c_str(), c.targetOwner, c.targetOwner), 0);
        ASSERT_EQ(chmod(At("shared/target.txt").c_str(), 0666), 0);
        const ino_t before = Stat("shared/target.txt").st_ino;
        const PathString target = Path("shared/target.txt");
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgroups(0, nullptr) != 0 || setresgid(kRun, kRun, kRun) != 0 ||
                setresuid(kRun, kRun, kRun) != 0) {
                _exit(99);
            }
            PosixPlatform os(0, nullptr);
            if (os.WritesInPlace(target) != c.inPlace) _exit(98);
            FileHandle file = kNoFile;
            StatusCode status = os.BeginReplace(kNoFile, kNoFile, target, file);
            size_t written = 0;
            if (status == kOk) status = os.Write(file, "new", 3, written);
            if (status == kOk) status = os.Flush(file);
            if (status == kOk) status = os.CommitReplace(file, kNoFile);
            _exit(status);
        }
        int wait = 0;
        ASSERT_EQ(waitpid(child, &wait, 0), child);
        ASSERT_TRUE(WIFEXITED(wait));
        EXPECT_EQ(WEXITSTATUS(wait), kOk);
        EXPECT_EQ(Get("shared/target.txt"), "new");
        EXPECT_EQ(Stat("shared/target.txt").st_ino == before, c.inPlace);
    }
}

TEST_F(PosixReplaceTest, ASourceThatIsItsOwnTargetIsLeftAsItIs) {
    Put("same.txt", "own bytes");
    fs::create_hard_link(At("same.txt"), At("hard.txt"));
    fs::create_symlink("same.txt", At("link.txt"));
    struct stat before = Stat("same.txt");
    for (const char* source : {"same.txt", "hard.txt", "link.txt"}) {
        SCOPED_TRACE(source);
        PosixPlatform os(0, nullptr);
        FileHandle from = kNoFile;
        FileHandle to = kNoFile;
        // Its own shared lock on the source does not make the target in use.
        ASSERT_EQ(CopyUpToFlush(os, source, "same.txt", from, to), kOk);
        FileTimes times;
        ASSERT_TRUE(os.GetTimes(from, times));
        EXPECT_TRUE(os.SetTimes(to, times));
        EXPECT_EQ(os.Close(from), kOk);
        ASSERT_EQ(os.CommitReplace(to, kNoFile), kOk);
        os.ReleaseSignals();
        struct stat after = Stat("same.txt");
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(Get("same.txt"), "own bytes");
    }
    EXPECT_EQ(Names(), (std::set<std::string>{"same.txt", "hard.txt", "link.txt"}));
}

TEST_F(PosixReplaceTest, OddFilesNeverHoldTheRun) {
    ASSERT_EQ(mkfifo(At("pipe").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(At("pipe.log").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", At("zero"));
    enum class Open { Read, Source, Target, Append, Replace };
    struct Case {
        const char* what;
        Open open;
        const char* name;  // in the test directory, or absolute
        StatusCode status;
    };
    const Case cases[] = {
        {"a FIFO is no source", Open::Source, "pipe", kAccessDenied},
        {"a device is no source", Open::Source, "/dev/zero", kAccessDenied},
        {"nor a link to one", Open::Source, "zero", kAccessDenied},
        {"a FIFO target is probed without a writer", Open::Target, "pipe", kOk},
        {"a FIFO without a reader takes no copy", Open::Replace, "pipe", kAccessDenied},
        {"a FIFO log without a reader", Open::Append, "pipe.log", kAccessDenied},
        {"a device is a target", Open::Replace, "/dev/null", kOk},
        {"a FIFO read as a text opens at once", Open::Read, "pipe", kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PosixPlatform os(0, nullptr);
        std::string name = c.name[0] == '/' ? c.name : At(c.name);
        FileHandle file = kNoFile;
        StatusCode status = kOk;
        switch (c.open) {
            case Open::Read:
                status = os.OpenRead(PathString::From(name), file);
                break;
            case Open::Source:
                status = os.OpenSource(PathString::From(name), file);
                break;
            case Open::Target:
                status = os.OpenTarget(PathString::From(name), file);
                break;
            case Open::Append:
                status = os.OpenAppend(LineText::From(name), file);
                break;
            case Open::Replace:
                status = os.BeginReplace(kNoFile, kNoFile, PathString::From(name), file);
                break;
        }
        EXPECT_EQ(status, c.status);
        if (status == kOk) {
            EXPECT_EQ(os.Close(file), kOk);
        }
    }
}

TEST_F(PosixReplaceTest, ASignalAfterTheRenameWaitsForTheLogLine) {
    Put("target.txt", "old");
    Put("source.txt", "new");
    std::string marker = At("logged");
    EXPECT_EXIT(
        {
            signal(SIGTERM, SIG_DFL);
            PosixPlatform os(0, nullptr);
            if (os.BindStandardStreams() != kOk) std::_Exit(1);
            FileHandle from = kNoFile;
            FileHandle to = kNoFile;
            if (CopyUpToFlush(os, "source.txt", "target.txt", from, to) != kOk) std::_Exit(2);
            if (os.Close(from) != kOk || os.CommitReplace(to, kNoFile) != kOk) std::_Exit(3);
            raise(SIGTERM);
            // Still here: the block's log line is written now.
            std::ofstream(marker) << "line";
            os.ReleaseSignals();
            std::_Exit(4);
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(Get("logged"), "line");
    EXPECT_EQ(Get("target.txt"), "new");
}

}  // namespace
}  // namespace zelk
