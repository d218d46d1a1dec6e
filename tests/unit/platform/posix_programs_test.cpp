// The programs the POSIX host starts for NOTIFY: no shell, the streams and
// signals a child gets, how its end is told, the time limit; and the rule
// that lets a configuration file name programs at all.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/names.h"
#include "platform/posix_failing_calls.h"
#include "platform/posix_platform.h"
#include "platform/scratch_dir.h"

namespace zelk {
namespace {

using test::Faults;
using test::Sys;

class PosixProgramsTest : public test::ScratchDirTest {
protected:
    void SetUp() override { MakeScratch("zelk-programs"); }
    void TearDown() override {
        Faults().Reset();
        RemoveScratch();
    }
    ProgramEnd Run(std::vector<std::string_view> words, uint16_t seconds = 30) {
        return os.RunProgram(std::span<const std::string_view>(words.data(), words.size()),
                             seconds);
    }
    // What the program writes to its standard output and error, which are
    // our standard error.
    std::string Output(std::vector<std::string_view> words) {
        const std::string file = At("err");
        int saved = dup(2);
        int to = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(to, 0);
        dup2(to, 2);
        close(to);
        end = Run(std::move(words));
        dup2(saved, 2);
        close(saved);
        return Get("err");
    }
    SystemCalls calls = test::FailingCalls();
    PosixPlatform os{0, nullptr, calls};
    ProgramEnd end;
};

TEST_F(PosixProgramsTest, HowTheProgramEndedIsItsStatus) {
    struct Case {
        std::vector<std::string_view> Words;
        bool Started;
        uint32_t Status;
    } cases[] = {
        {{"true"}, true, 0},
        {{"sh", "-c", "exit 3"}, true, 3},
        {{"sh", "-c", "kill -TERM $$"}, true, 128 + 15},
        // No shell: the words are the program's arguments as they are.
        {{"test", "a b", "=", "a b"}, true, 0},
        {{"echo $HOME;", "false"}, false, 127},
        {{"zelk-no-such-program"}, false, 127},
        {{"/bin"}, false, 127},
        {{std::string_view("tr\0ue", 5)}, false, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Words[0]));
        ProgramEnd got = Run(c.Words);
        EXPECT_EQ(got.Started, c.Started);
        EXPECT_EQ(got.Status, c.Status);
        EXPECT_FALSE(got.TimedOut);
    }
}

TEST_F(PosixProgramsTest, AProgramPastItsTimeIsKilled) {
    ProgramEnd got = Run({"sleep", "20"}, 1);
    EXPECT_TRUE(got.Started);
    EXPECT_TRUE(got.TimedOut);
    EXPECT_EQ(got.Status, 128u + 9);
}

TEST_F(PosixProgramsTest, TheChildReadsNothingWritesToOurErrorAndGetsNoFileOfOurs) {
    Put("cfg", "ZELKCFGID\n");
    FileHandle config = kNoFile;
    ASSERT_EQ(os.OpenRead(At("cfg"), config), kOk);
    const std::string out =
        Output({"sh", "-c", "for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink $f)\"; done"});
    EXPECT_NE(out.find("0 /dev/null\n1 " + At("err") + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n2 " + At("err") + "\n"), std::string::npos) << out;
    // Descriptors the test's own parent left open may pass; ours do not.
    EXPECT_EQ(out.find(At("cfg")), std::string::npos) << out;
    EXPECT_EQ(os.Close(config), kOk);
}

TEST_F(PosixProgramsTest, TheChildGetsEverySignalAtItsDefaultAction) {
    // The run ignores SIGXFSZ and may block signals around a rename.
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &before), 0);
    sigset_t blocked, kept;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, &kept), 0);
    // sed reads its own status: a shell reading its own would show the
    // signals it blocks for a moment around its fork of sed.
    const std::string out =
        Output({"sed", "-n", "s/^Sig\\(Blk\\|Ign\\):\t//p", "/proc/self/status"});
    ASSERT_EQ(out.size(), 34u) << out;
    // Signals 1 to 31; the C library keeps some of the real-time ones.
    for (size_t at : {size_t{0}, size_t{17}}) {
        SCOPED_TRACE(out);
        EXPECT_EQ(std::stoull(out.substr(at, 16), nullptr, 16) & 0x7fffffffu, 0u);
    }
    sigprocmask(SIG_SETMASK, &kept, nullptr);
    sigaction(SIGXFSZ, &before, nullptr);
}

TEST_F(PosixProgramsTest, ASpawnThatFailsStartsNothing) {
    Faults().Fail(Sys::Spawn, 1, EAGAIN);
    ProgramEnd got = Run({"true"});
    EXPECT_FALSE(got.Started);
    EXPECT_EQ(got.Status, 127u);
}

// The rule for a configuration file, and the stricter one for a file whose
// programs are run, by the run's user and the file's owner, group and mode.
TEST(ConfigRefusalTest, ByUserOwnerGroupAndMode) {
    constexpr uint32_t kAnn = 1000, kBob = 1001;
    struct Case {
        uint32_t User, Owner, Group, Mode;
        TrustRefusal Read, Programs;
    } cases[] = {
        {kAnn, kAnn, kAnn, 0644, TrustRefusal::None, TrustRefusal::None},
        {kAnn, 0, 0, 0644, TrustRefusal::None, TrustRefusal::None},
        {kAnn, kAnn, kAnn, 0664, TrustRefusal::None, TrustRefusal::OthersWrite},
        // Root's group lends a user's run nothing.
        {kAnn, kAnn, 0, 0664, TrustRefusal::None, TrustRefusal::OthersWrite},
        {kAnn, kAnn, kAnn, 0646, TrustRefusal::OthersWrite, TrustRefusal::OthersWrite},
        {kAnn, kBob, kBob, 0644, TrustRefusal::None, TrustRefusal::OtherOwner},
        {0, 0, 0, 0644, TrustRefusal::None, TrustRefusal::None},
        {0, 0, 0, 0664, TrustRefusal::None, TrustRefusal::None},
        {0, 0, kAnn, 0664, TrustRefusal::OthersWrite, TrustRefusal::OthersWrite},
        {0, kAnn, kAnn, 0644, TrustRefusal::OtherOwner, TrustRefusal::OtherOwner},
        {0, 0, 0, 0602, TrustRefusal::OthersWrite, TrustRefusal::OthersWrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "user " << c.User << " owner " << c.Owner << " group "
                                          << c.Group << " mode " << std::oct << c.Mode);
        struct stat st {};
        st.st_mode = S_IFREG | c.Mode;
        st.st_uid = c.Owner;
        st.st_gid = c.Group;
        EXPECT_EQ(posix::ConfigRefusal(st, c.User, false), c.Read);
        EXPECT_EQ(posix::ConfigRefusal(st, c.User, true), c.Programs);
        st.st_mode = S_IFIFO | c.Mode;
        EXPECT_EQ(posix::ConfigRefusal(st, c.User, true), c.Programs);
    }
    struct stat device {};
    device.st_mode = S_IFCHR | 0600;
    EXPECT_EQ(posix::ConfigRefusal(device, kAnn, true), TrustRefusal::NoFile);
}

// The open file is judged, not a name that may lead elsewhere by now.
TEST_F(PosixProgramsTest, TheTrustIsThatOfTheOpenFile) {
    Put("cfg", "ZELKCFGID\n");
    // A group that is not root's: refused for root's runs too.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(At("cfg").c_str(), 0, 65534), 0);
    }
    ASSERT_EQ(chmod(At("cfg").c_str(), 0664), 0);
    FileHandle config = kNoFile;
    ASSERT_EQ(os.OpenRead(At("cfg"), config), geteuid() == 0 ? kAccessDenied : kOk);
    if (geteuid() == 0) {
        // Root reads no such file; its programs are judged as a user's would be.
        ASSERT_EQ(chown(At("cfg").c_str(), 0, 0), 0);
        ASSERT_EQ(os.OpenRead(At("cfg"), config), kOk);
        ASSERT_EQ(chown(At("cfg").c_str(), 0, 65534), 0);
    }
    FileTrust trust = os.ProgramTrust(config);
    EXPECT_EQ(trust.Verdict, TrustVerdict::Refused);
    EXPECT_EQ(trust.Why, TrustRefusal::OthersWrite);
    EXPECT_EQ(trust.Mode, 0664u);
    // A safe file put in its place by name changes nothing for the file read.
    Put("safe", "ZELKCFGID\n");
    ASSERT_EQ(chmod(At("safe").c_str(), 0644), 0);
    ASSERT_EQ(rename(At("safe").c_str(), At("cfg").c_str()), 0);
    EXPECT_EQ(os.ProgramTrust(config).Verdict, TrustVerdict::Refused);
    EXPECT_EQ(os.Close(config), kOk);
    ASSERT_EQ(os.OpenRead(At("cfg"), config), kOk);
    EXPECT_EQ(os.ProgramTrust(config).Verdict, TrustVerdict::Trusted);
    EXPECT_EQ(os.Close(config), kOk);
}

}  // namespace
}  // namespace zelk
