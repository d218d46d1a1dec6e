// The real POSIX host run by root over files that other users can steer: a
// folder of another user is used with that user's file rights (a failure to
// take them on refuses rather than acts as root, and they hold past a third
// user's folder), links on the way to a file, the configuration file's
// owner, mode and kind, and a leftover temporary file that another run
// still holds.

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix_failing_calls.h"
#include "platform/posix_platform.h"
#include "platform/scratch_dir.h"

namespace zelk {
namespace {

using test::Faults;
using test::Sys;

constexpr uid_t kOther = 65534;

class PosixTrustTest : public test::ScratchDirTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the rules hold for a run as root";
        MakeScratch("zelk-trust");
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(At("home").c_str(), 0755), 0);
        ASSERT_EQ(chown(At("home").c_str(), kOther, kOther), 0);
    }
    void TearDown() override {
        Faults().Reset();
        EXPECT_EQ(chdir("/"), 0);  // a test may have gone into the scratch
        if (!dir_.empty()) RemoveScratch();
    }
    // The file rights this process acts with now.
    static uid_t FileUser() { return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))); }
    static std::vector<gid_t> Groups() {
        std::vector<gid_t> groups(256);
        int n = getgroups(static_cast<int>(groups.size()), groups.data());
        groups.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return groups;
    }
};

TEST_F(PosixTrustTest, AnotherUsersFolderIsUsedWithThatUsersRights) {
    Put("home/private", "root only");
    ASSERT_EQ(chmod(At("home/private").c_str(), 0600), 0);
    Put("home/shared", "for all");
    Put("secret", "root only");
    ASSERT_EQ(chmod(At("secret").c_str(), 0600), 0);
    ASSERT_EQ(symlink(At("secret").c_str(), At("home/link").c_str()), 0);
    ASSERT_EQ(lchown(At("home/link").c_str(), kOther, kOther), 0);
    PosixPlatform os(0, nullptr);
    FileHandle file = kNoFile;
    // What the folder's owner could not read, root does not read there.
    EXPECT_EQ(os.OpenSource(At("home/private"), file), kAccessDenied);
    // Nor through their link into root's own folder.
    EXPECT_EQ(os.OpenSource(At("home/link"), file), kAccessDenied);
    ASSERT_EQ(os.OpenSource(At("home/shared"), file), kOk);
    EXPECT_EQ(os.Close(file), kOk);
    // A new file there is theirs.
    ASSERT_EQ(os.BeginReplace(kNoFile, kNoFile, Path("home/new"), file), kOk);
    ASSERT_EQ(os.CommitReplace(file, kNoFile), kOk);
    EXPECT_EQ(Stat("home/new").st_uid, kOther);
    EXPECT_EQ(Stat("home/new").st_gid, static_cast<gid_t>(kOther));
    // What the check is told.
    FileTrust trust = os.TrustOf(At("home/shared"), FileUse::Source);
    EXPECT_EQ(trust.Verdict, TrustVerdict::Trusted);
    EXPECT_TRUE(trust.OtherRights);
    EXPECT_EQ(trust.RightsOf, kOther);
    trust = os.TrustOf(At("home/private"), FileUse::Source);
    EXPECT_EQ(trust.Verdict, TrustVerdict::Refused);
    EXPECT_EQ(trust.Why, TrustRefusal::OwnerRights);
    EXPECT_FALSE(os.TrustOf(At("secret"), FileUse::Source).OtherRights);
    // Root's own rights are back.
    EXPECT_EQ(FileUser(), 0u);
}

// Rights borrowed in one user's folder hold for the rest of the walk: that
// user's link into a third user's private folder lends the third user's
// rights to no one.
TEST_F(PosixTrustTest, BorrowedRightsHoldPastAThirdUsersFolder) {
    constexpr uid_t kThird = 1234;
    ASSERT_EQ(mkdir(At("third").c_str(), 0700), 0);
    Put("third/private", "third only");
    ASSERT_EQ(chmod(At("third/private").c_str(), 0600), 0);
    ASSERT_EQ(chown(At("third/private").c_str(), kThird, kThird), 0);
    ASSERT_EQ(chown(At("third").c_str(), kThird, kThird), 0);
    ASSERT_EQ(symlink(At("third").c_str(), At("home/way").c_str()), 0);
    ASSERT_EQ(lchown(At("home/way").c_str(), kOther, kOther), 0);
    PosixPlatform os(0, nullptr);
    FileHandle file = kNoFile;
    EXPECT_EQ(os.OpenSource(At("home/way/private"), file), kAccessDenied);
    EXPECT_EQ(os.BeginReplace(kNoFile, kNoFile, Path("home/way/private"), file), kAccessDenied);
    EXPECT_EQ(Get("third/private"), "third only");
    EXPECT_EQ(FileUser(), 0u);
}

// A link on the way to a file, not only at its end, is followed only where
// the rules allow: in a root folder that everyone may write (sticky), the
// other user's link to root's private folder leads nowhere; root's own does.
TEST_F(PosixTrustTest, ALinkOnTheWayIsFollowedOnlyAsTheRulesAllow) {
    ASSERT_EQ(mkdir(At("private").c_str(), 0700), 0);
    Put("private/secret", "root only");
    ASSERT_EQ(mkdir(At("shared").c_str(), 0700), 0);
    ASSERT_EQ(chmod(At("shared").c_str(), 01777), 0);
    ASSERT_EQ(symlink(At("private").c_str(), At("shared/theirs").c_str()), 0);
    ASSERT_EQ(lchown(At("shared/theirs").c_str(), kOther, kOther), 0);
    ASSERT_EQ(symlink(At("private").c_str(), At("shared/ours").c_str()), 0);
    PosixPlatform os(0, nullptr);
    FileHandle file = kNoFile;
    EXPECT_EQ(os.OpenSource(At("shared/theirs/secret"), file), kAccessDenied);
    EXPECT_EQ(os.BeginReplace(kNoFile, kNoFile, Path("shared/theirs/secret"), file), kAccessDenied);
    EXPECT_EQ(Get("private/secret"), "root only");
    ASSERT_EQ(os.OpenSource(At("shared/ours/secret"), file), kOk);
    EXPECT_EQ(os.Close(file), kOk);
}

// Root's supplementary groups lend nothing: a file of a group root is in,
// readable by that group alone, is not read in another user's folder.
TEST_F(PosixTrustTest, RootsGroupsAreNotLent) {
    const gid_t group = 47123;
    Put("home/grouped", "for the group");
    ASSERT_EQ(chown(At("home/grouped").c_str(), 0, group), 0);
    ASSERT_EQ(chmod(At("home/grouped").c_str(), 0040), 0);
    const std::vector<gid_t> before = Groups();
    std::vector<gid_t> with = before;
    with.push_back(group);
    ASSERT_EQ(setgroups(with.size(), with.data()), 0);
    PosixPlatform os(0, nullptr);
    FileHandle file = kNoFile;
    StatusCode status = os.OpenSource(At("home/grouped"), file);
    if (status == kOk) (void)os.Close(file);
    EXPECT_EQ(Groups(), with);
    ASSERT_EQ(setgroups(before.size(), before.data()), 0);
    EXPECT_EQ(status, kAccessDenied);
}

// The folder a run starts in lends its owner's rights to the names taken
// from it, not to an absolute name: a link in root's own folder is followed
// with root's rights from another user's folder too (as when root's crontab
// line starts in a user's folder).
TEST_F(PosixTrustTest, AnAbsoluteNameOwesNothingToTheCurrentFolder) {
    ASSERT_EQ(mkdir(At("private").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(At("private/pics").c_str(), 0700), 0);
    Put("private/pics/a.txt", "root only");
    ASSERT_EQ(chmod(At("private/pics/a.txt").c_str(), 0600), 0);
    ASSERT_EQ(symlink("pics", At("private/link").c_str()), 0);
    ASSERT_EQ(chdir(At("home").c_str()), 0);
    PosixPlatform os(0, nullptr);
    FileHandle file = kNoFile;
    ASSERT_EQ(os.OpenSource(At("private/link/a.txt"), file), kOk);
    EXPECT_EQ(os.Close(file), kOk);
    EXPECT_EQ(os.KindOf(At("private/link")), NameKind::Directory);
    // The same file named from the other user's folder is theirs to reach.
    EXPECT_EQ(os.OpenSource("../private/link/a.txt", file), kAccessDenied);
    EXPECT_EQ(FileUser(), 0u);
}

// Each call that takes on the folder owner's rights, failing: the open is
// refused rather than made as root, and root's rights and groups are back.
TEST_F(PosixTrustTest, RightsThatCannotBeTakenOnRefuse) {
    Put("home/shared", "for all");
    const std::vector<gid_t> groups = Groups();
    for (Sys kind : {Sys::GetGroups, Sys::SetGroups, Sys::SetFsGid, Sys::SetFsUid}) {
        SCOPED_TRACE(test::SysName(kind));
        Faults().Reset();
        Faults().Fail(kind, 1, EPERM);
        PosixPlatform os(0, nullptr, test::FailingCalls());
        FileHandle file = kNoFile;
        EXPECT_EQ(os.OpenSource(At("home/shared"), file), kAccessDenied);
        EXPECT_EQ(FileUser(), 0u);
        EXPECT_EQ(Groups(), groups);
    }
}

// Root reads a configuration file of its own that no one else may change, a
// regular file or a pipe.
TEST_F(PosixTrustTest, TheConfigurationFileMustBeRootsOwnAndUnchangeable) {
    struct Case {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        TrustRefusal why;
    };
    const Case cases[] = {
        {"root's own", 0, 0, 0644, TrustRefusal::None},
        {"root's group may write it", 0, 0, 0664, TrustRefusal::None},
        {"another user's", kOther, 0, 0644, TrustRefusal::OtherOwner},
        {"another group may write it", 0, 47123, 0664, TrustRefusal::OthersWrite},
        {"everybody may write it", 0, 0, 0646, TrustRefusal::OthersWrite},
    };
    PosixPlatform os(0, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put("d.cfg", "ZELKCFGID\n");
        ASSERT_EQ(chown(At("d.cfg").c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(At("d.cfg").c_str(), c.mode), 0);
        FileHandle file = kNoFile;
        StatusCode status = os.OpenRead(At("d.cfg"), file);
        if (status == kOk) {
            EXPECT_EQ(os.Close(file), kOk);
        }
        EXPECT_EQ(status, c.why == TrustRefusal::None ? kOk : kAccessDenied);
        FileTrust trust = os.TrustOf(At("d.cfg"), FileUse::Config);
        EXPECT_EQ(trust.Why, c.why);
        EXPECT_EQ(trust.Verdict,
                  c.why == TrustRefusal::None ? TrustVerdict::Trusted : TrustVerdict::Refused);
        EXPECT_EQ(trust.Owner, c.owner);
        EXPECT_EQ(trust.Mode, c.mode);
    }
    // A device is refused, a pipe of root's is read.
    FileHandle file = kNoFile;
    EXPECT_EQ(os.OpenRead("/dev/null", file), kAccessDenied);
    EXPECT_EQ(os.TrustOf("/dev/null", FileUse::Config).Why, TrustRefusal::NoFile);
    ASSERT_EQ(mkfifo(At("pipe").c_str(), 0600), 0);
    FileTrust pipe = os.TrustOf(At("pipe"), FileUse::Config);
    EXPECT_EQ(pipe.Verdict, TrustVerdict::Trusted);
    EXPECT_TRUE(pipe.Pipe);
    EXPECT_EQ(os.TrustOf(At("missing"), FileUse::Config).Verdict, TrustVerdict::Missing);
}

// The fixed name of a new target's temporary file: a leftover of a killed run
// goes, one that another run holds locked stays (that run renames it next).
TEST_F(PosixTrustTest, ALeftoverGoesUnlessARunHoldsIt) {
    PosixPlatform os(0, nullptr);
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "left over");
        (void)unlink(At("new").c_str());
        Put(".new.zelk-swap", "left");
        int holder = open(At(".new.zelk-swap").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        if (held) {
            ASSERT_EQ(flock(holder, LOCK_EX), 0);
        }
        FileHandle file = kNoFile;
        ASSERT_EQ(os.BeginReplace(kNoFile, kNoFile, Path("new"), file), kOk);
        size_t written = 0;
        ASSERT_EQ(os.Write(file, "new", 3, written), kOk);
        ASSERT_EQ(os.CommitReplace(file, kNoFile), kOk);
        close(holder);
        EXPECT_EQ(Get("new"), "new");
        EXPECT_EQ(Names().count(".new.zelk-swap"), held ? 1u : 0u);
        (void)unlink(At(".new.zelk-swap").c_str());
    }
}

}  // namespace
}  // namespace zelk
