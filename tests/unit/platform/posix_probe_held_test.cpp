// The target's probe held by its replacement: the POSIX host takes the
// probe's read-only open as the target it holds, raises its shared lock to
// the exclusive one in place and asks the open file for write permission
// (with a root run's borrowed rights where it has them), instead of opening
// the target again. The tests see that every check of the open for writing
// still holds: the lock, the permission, the rules, a name that changed
// since the probe, a target written in place; and that the descriptors of
// a replacement all close, in one call where their numbers are adjacent.

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/posix/descriptor.h"
#include "platform/posix_failing_calls.h"
#include "platform/posix_platform.h"
#include "platform/posix_unprivileged.h"
#include "platform/scratch_dir.h"
#include "run/program_run.h"

namespace zelk {
namespace {

using test::Faults;
using test::Sys;

constexpr uid_t kNobody = 65534;

// Whether another open of the file (another process's, as flock sees it)
// gets a lock of that kind now; the lock is let go at once.
bool OthersMayLock(const std::string& name, int kind) {
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = flock(fd, kind | LOCK_NB) == 0;
    close(fd);
    return locked;
}

int CallsOf(Sys kind) {
    const auto& trace = Faults().Trace;
    return static_cast<int>(std::count_if(trace.begin(), trace.end(),
                                          [kind](const auto& call) { return call.Kind == kind; }));
}

class PosixProbeHeldTest : public test::ScratchDirTest {
protected:
    void SetUp() override {
        MakeScratch("zelk-probe-held");
        Faults().Reset();
    }
    void TearDown() override {
        Faults().Reset();
        RemoveScratch();
    }

    // The block's steps up to the replacement's start: the target's probe,
    // the source's open, then BeginReplace with the probe handed over.
    StatusCode Begin(PosixPlatform& os, const std::string& target, FileHandle& to,
                     const std::function<void()>& afterProbe = nullptr) {
        FileHandle probe = kNoFile;
        StatusCode status = os.OpenTarget(At(target), probe);
        if (status != kOk) return status;
        if (afterProbe) afterProbe();
        status = os.OpenSource(At("source.txt"), from_);
        if (status != kOk) return status;
        return os.BeginReplace(from_, probe, Path(target), to);
    }
    // The rest of the copy and the commit, which closes the source.
    StatusCode Finish(PosixPlatform& os, FileHandle to) {
        bool done = false;
        StatusCode status = os.CopyInHost(from_, to, done);
        char buffer[4096];
        for (size_t got = 1; status == kOk && !done && got != 0;) {
            status = os.Read(from_, buffer, sizeof buffer, got);
            size_t written = 0;
            if (status == kOk) status = os.Write(to, buffer, got, written);
        }
        if (status == kOk) status = os.Flush(to);
        if (status == kOk) status = os.CommitReplace(to, std::exchange(from_, kNoFile));
        if (status != kOk) os.AbandonReplace(to);
        os.ReleaseSignals();
        return status;
    }
    void CloseSource(PosixPlatform& os) {
        if (from_ != kNoFile) {
            EXPECT_EQ(os.Close(std::exchange(from_, kNoFile)), kOk);
        }
    }

    FileHandle from_ = kNoFile;
};

// The probe's open is the one held: the target is not opened again, and
// from the start of the replacement no one else gets even a shared lock on
// it (before it, a shared one: the probe's lock is shared).
TEST_F(PosixProbeHeldTest, TheProbeIsHeldUnderTheExclusiveLockRaisedInPlace) {
    Put("target.txt", "old");
    Put("source.txt", "new");
    PosixPlatform os(0, nullptr, test::FailingCalls());
    FileHandle to = kNoFile;
    bool sharedDuringProbe = false;
    ASSERT_EQ(Begin(os, "target.txt", to,
                    [&] {
                        sharedDuringProbe = OthersMayLock(At("target.txt"), LOCK_SH);
                        EXPECT_FALSE(OthersMayLock(At("target.txt"), LOCK_EX));
                    }),
              kOk);
    EXPECT_TRUE(sharedDuringProbe);
    EXPECT_FALSE(OthersMayLock(At("target.txt"), LOCK_SH));
    EXPECT_EQ(CallsOf(Sys::FAccessAt), 1);
    ASSERT_EQ(Finish(os, to), kOk);
    EXPECT_EQ(Get("target.txt"), "new");
    EXPECT_TRUE(OthersMayLock(At("target.txt"), LOCK_EX));
}

// Another holder of a lock on the target when the replacement starts makes
// it in use, as for an open for writing; the probe goes, and so does every
// lock of ours on the target.
TEST_F(PosixProbeHeldTest, ATargetLockedByAnotherWhenTheCopyStartsIsInUse) {
    Put("target.txt", "old");
    Put("source.txt", "new");
    PosixPlatform os(0, nullptr, test::FailingCalls());
    int other = -1;
    FileHandle to = kNoFile;
    EXPECT_EQ(Begin(os, "target.txt", to,
                    [&] {
                        other = open(At("target.txt").c_str(), O_RDONLY | O_CLOEXEC);
                        ASSERT_EQ(flock(other, LOCK_SH | LOCK_NB), 0);
                    }),
              kFileInUse);
    CloseSource(os);
    close(other);
    EXPECT_TRUE(OthersMayLock(At("target.txt"), LOCK_EX));
    EXPECT_EQ(Get("target.txt"), "old");
}

// Write permission is asked of the open file: a target that may be read
// but not written is refused (5) as the open for writing refused it, also
// where the host cannot ask an open file (no such call, or a filter of
// system calls that refuses it with EPERM) and opens the name again.
TEST_F(PosixProbeHeldTest, ATargetThatMayNotBeWrittenIsRefused) {
    if (RanAsNobody()) return;
    for (int refusedCall : {0, EINVAL, ENOSYS, EPERM}) {
        SCOPED_TRACE(refusedCall);
        for (mode_t mode : {0444, 0644}) {
            Faults().Reset();
            if (refusedCall != 0) Faults().Fail(Sys::FAccessAt, 1, refusedCall);
            Put("target.txt", "old");
            Put("source.txt", "new");
            ASSERT_EQ(chmod(At("target.txt").c_str(), mode), 0);
            PosixPlatform os(0, nullptr, test::FailingCalls());
            FileHandle to = kNoFile;
            StatusCode status = Begin(os, "target.txt", to);
            EXPECT_EQ(status, mode == 0444 ? kAccessDenied : kOk) << mode;
            if (status == kOk) {
                EXPECT_EQ(Finish(os, to), kOk);
            }
            CloseSource(os);
            EXPECT_EQ(Get("target.txt"), mode == 0444 ? "old" : "new");
            ASSERT_EQ(unlink(At("target.txt").c_str()), 0);
        }
    }
}

// A run as root in another user's directory asks with that user's rights,
// which the kernel applies to the question as to an open: root's own file
// there, which that user may read but not write, is refused.
TEST_F(PosixProbeHeldTest, ARootRunAsksWithTheRightsItBorrowed) {
    ASSERT_EQ(geteuid(), 0u) << "this test needs root, to give files to another user";
    ASSERT_EQ(mkdir(At("ann").c_str(), 0755), 0);
    ASSERT_EQ(chown(At("ann").c_str(), kNobody, kNobody), 0);
    Put("source.txt", "new");
    for (uid_t owner : {uid_t{0}, kNobody}) {
        SCOPED_TRACE(owner);
        Put("ann/target.txt", "old");
        ASSERT_EQ(chown(At("ann/target.txt").c_str(), owner, owner), 0);
        ASSERT_EQ(chmod(At("ann/target.txt").c_str(), 0644), 0);
        PosixPlatform os(0, nullptr, test::FailingCalls());
        FileHandle to = kNoFile;
        StatusCode status = Begin(os, "ann/target.txt", to);
        EXPECT_EQ(status, owner == 0 ? kAccessDenied : kOk);
        if (status == kOk) {
            EXPECT_EQ(Finish(os, to), kOk);
        }
        CloseSource(os);
        EXPECT_EQ(Get("ann/target.txt"), owner == 0 ? "old" : "new");
        EXPECT_EQ(Stat("ann/target.txt").st_uid, owner);
    }
}

// The name may lead elsewhere by the time the copy starts: the file held
// is the probe's, and the look before the rename finds that the name no
// longer names it. Nothing is renamed over what took the name.
TEST_F(PosixProbeHeldTest, ANameThatChangedSinceTheProbeIsNotReplaced) {
    struct Case {
        const char* what;
        std::function<void(const std::string& target)> change;
        const char* now;  // what the name holds afterwards ("" for nothing)
    };
    const Case cases[] = {
        {"another file in its place",
         [](const std::string& t) {
             ASSERT_EQ(rename(t.c_str(), (t + ".moved").c_str()), 0);
             std::ofstream(t) << "intruder";
         },
         "intruder"},
        {"removed", [](const std::string& t) { ASSERT_EQ(unlink(t.c_str()), 0); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put("target.txt", "old");
        Put("source.txt", "new");
        PosixPlatform os(0, nullptr, test::FailingCalls());
        FileHandle to = kNoFile;
        ASSERT_EQ(Begin(os, "target.txt", to, [&] { c.change(At("target.txt")); }), kOk);
        EXPECT_EQ(Finish(os, to), kFileInUse);
        EXPECT_EQ(Get("target.txt"), c.now);
        std::error_code ignored;
        std::filesystem::remove(At("target.txt"), ignored);
        std::filesystem::remove(At("target.txt.moved"), ignored);
    }
}

// A probe that met a link, or of a file that is no regular file, is not
// held: the replacement opens the name again, as it always did, and
// replaces the file the link leads to.
TEST_F(PosixProbeHeldTest, AProbeThroughALinkIsClosedAndTheNameOpenedAgain) {
    Put("real.txt", "old");
    Put("source.txt", "new");
    ASSERT_EQ(symlink("real.txt", At("link.txt").c_str()), 0);
    PosixPlatform os(0, nullptr, test::FailingCalls());
    FileHandle to = kNoFile;
    ASSERT_EQ(Begin(os, "link.txt", to), kOk);
    EXPECT_EQ(CallsOf(Sys::FAccessAt), 0);
    ASSERT_EQ(Finish(os, to), kOk);
    EXPECT_EQ(Get("real.txt"), "new");
    EXPECT_TRUE(S_ISLNK(Stat("link.txt").st_mode));
}

// A directory that takes no new file has the target written in place: the
// probe's open is for reading only, so the name is opened for writing, and
// must still be the file held, whose lock stays.
TEST_F(PosixProbeHeldTest, ATargetWrittenInPlaceIsOpenedForWritingAsTheFileHeld) {
    if (RanAsNobody()) return;
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "swapped after the probe" : "as probed");
        ASSERT_EQ(mkdir(At("fixed").c_str(), 0755), 0);
        Put("fixed/target.txt", "old target");
        Put("source.txt", "new");
        PosixPlatform os(0, nullptr, test::FailingCalls());
        FileHandle to = kNoFile;
        StatusCode status = Begin(os, "fixed/target.txt", to, [&] {
            if (swapped) {
                ASSERT_EQ(rename(At("fixed/target.txt").c_str(), At("fixed/moved").c_str()), 0);
                Put("fixed/target.txt", "intruder");
            }
            ASSERT_EQ(chmod(At("fixed").c_str(), 0555), 0);
        });
        if (swapped) {
            EXPECT_EQ(status, kFileInUse);
            EXPECT_EQ(Get("fixed/target.txt"), "intruder");
            EXPECT_EQ(Get("fixed/moved"), "old target");
        } else {
            ASSERT_EQ(status, kOk);
            EXPECT_FALSE(OthersMayLock(At("fixed/target.txt"), LOCK_SH));
            EXPECT_EQ(Finish(os, to), kOk);
            EXPECT_EQ(Get("fixed/target.txt"), "new");
        }
        CloseSource(os);
        ASSERT_EQ(chmod(At("fixed").c_str(), 0755), 0);
        std::filesystem::remove_all(At("fixed"));
    }
}

// A whole run: a block that copies nothing (its source is missing) lets go
// of its target's probe at once, so no later block finds that target held;
// the block that copies holds its own target until its rename.
TEST_F(PosixProbeHeldTest, ABlockThatCopiesNothingLetsGoOfItsTargetBeforeTheNextBlock) {
    Put("one.txt", "old one");
    Put("two.txt", "old two");
    Put("source.txt", "new");
    Put("run.cfg", "ZELKCFGID\nTARGET " + At("one.txt") + "\nSOURCE\n" + At("gone.txt") +
                       "\nEND\nTARGET " + At("two.txt") + "\nSOURCE\n" + At("source.txt") +
                       "\nEND\n");
    bool oneFree = false, twoHeld = false;
    Faults().BeforeNext(Sys::CopyRange, [&] {
        oneFree = OthersMayLock(At("one.txt"), LOCK_EX);
        twoHeld = !OthersMayLock(At("two.txt"), LOCK_SH);
    });
    const int before = test::OpenDescriptorCount();
    const std::string config = At("run.cfg"), log = At("run.log");
    const char* const argv[] = {"zelk", "-q", config.c_str(), log.c_str(), nullptr};
    {
        PosixPlatform os(4, argv, test::FailingCalls());
        auto state = std::make_unique<RunState>(os);
        EXPECT_EQ(RunProgram(*state), 0);
    }
    EXPECT_EQ(test::OpenDescriptorCount(), before);
    EXPECT_TRUE(oneFree);
    EXPECT_TRUE(twoHeld);
    EXPECT_EQ(Get("one.txt"), "old one");
    EXPECT_EQ(Get("two.txt"), "new");
    EXPECT_NE(Get("run.log").find("error accessing source file"), std::string::npos);
}

// A replacement leaves no descriptor open, whether its files close in one
// close_range or, where the host has none, one by one.
TEST_F(PosixProbeHeldTest, EveryDescriptorOfAReplacementCloses) {
    for (bool rangeRefused : {false, true}) {
        SCOPED_TRACE(rangeRefused ? "no close_range" : "close_range");
        Faults().Reset();
        if (rangeRefused) Faults().Fail(Sys::CloseRange, 1, ENOSYS, true);
        Put("target.txt", "old");
        Put("source.txt", "new");
        PosixPlatform os(0, nullptr, test::FailingCalls());
        const int before = test::OpenDescriptorCount();
        FileHandle to = kNoFile;
        ASSERT_EQ(Begin(os, "target.txt", to), kOk);
        ASSERT_EQ(Finish(os, to), kOk);
        EXPECT_EQ(test::OpenDescriptorCount(), before);
        EXPECT_EQ(CallsOf(Sys::CloseRange), 1);
        EXPECT_EQ(Get("target.txt"), "new");
    }
}

// Each run of adjacent numbers closes in one call, so that no descriptor of
// another owner between ours is ever closed.
TEST(CloseTogether, OneCallForEachRunOfAdjacentNumbersAndNoneForAStrangersDescriptor) {
    struct Case {
        const char* what;
        bool ours[4];    // four descriptors of adjacent numbers: which are ours
        int rangeCalls;  // close_range calls made
    };
    const Case cases[] = {
        {"three adjacent", {true, true, true, false}, 1},
        {"a stranger's between", {true, false, true, false}, 0},
        {"one alone, then a run", {true, false, true, true}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Faults().Reset();
        SystemCalls calls = test::FailingCalls();
        int fds[4];
        for (int& fd : fds) fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        for (int i = 1; i < 4; ++i) ASSERT_EQ(fds[i], fds[0] + i);
        // Handed over out of order, with one that owns nothing.
        posix::Descriptor owned[4];
        for (int i = 0; i < 4; ++i) {
            if (c.ours[i]) owned[i] = posix::Descriptor(calls, fds[i]);
        }
        posix::Descriptor none;
        posix::Descriptor* const all[] = {&owned[3], &owned[0], &none, &owned[2], &owned[1]};
        posix::CloseTogether(calls, all);
        EXPECT_EQ(CallsOf(Sys::CloseRange), c.rangeCalls);
        for (int i = 0; i < 4; ++i) {
            EXPECT_FALSE(owned[i].Owns());
            // Ours are closed; a stranger's stays open.
            EXPECT_EQ(fcntl(fds[i], F_GETFD) == -1, c.ours[i]) << i;
            if (!c.ours[i]) close(fds[i]);
        }
    }
}

}  // namespace
}  // namespace zelk
