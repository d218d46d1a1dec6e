// The two-block run of the fault table on the real POSIX host, in a real
// directory, with the failures made one level lower: every system call the
// run makes fails in turn. The outcome must be the one the failing host call
// leads to on the in-memory host; every target is either untouched or a
// complete copy, no temporary file is left and no descriptor stays open.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix_failing_calls.h"
#include "platform/posix_platform.h"
#include "reliability/host_sweep.h"
#include "reliability/tracing_platform.h"
#include "reliability/two_block_run.h"
#include "run/program_run.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::Block;
using test::Call;
using test::Expected;
using test::Faults;
using test::Role;
using test::Slurp;
using test::Sys;
using test::TracedCall;

using Outcome = test::HostOutcome<test::SysCall>;

// One fresh directory per test, the current one while the test runs.
class PosixFaultTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zelk-posix-faults-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        work_ = root_ + "/run";
        ASSERT_TRUE(fs::create_directory(work_));
        home_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(home_, 0);
        ASSERT_EQ(chdir(work_.c_str()), 0);
        // The stamp of the in-memory host's clock, in this zone.
        struct tm local {};
        local.tm_year = 2026 - 1900;
        local.tm_mon = 11;
        local.tm_mday = 25;
        local.tm_hour = 12;
        local.tm_min = 34;
        local.tm_sec = 56;
        local.tm_isdst = -1;
        clock_.tv_sec = mktime(&local);
        clock_.tv_nsec = 780000000;
    }
    void TearDown() override {
        Faults().Reset();
        if (home_ >= 0) {
            EXPECT_EQ(fchdir(home_), 0);
            close(home_);
        }
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    static void Put(const std::string& name, const std::string& data, const FileTimes* times) {
        std::ofstream(name, std::ios::binary | std::ios::trunc) << data;
        if (!times) return;
        struct timespec both[2] = {};
        both[0].tv_sec = static_cast<time_t>(times->AccessSeconds);
        both[0].tv_nsec = times->AccessNanoseconds;
        both[1].tv_sec = static_cast<time_t>(times->ModifySeconds);
        both[1].tv_nsec = times->ModifyNanoseconds;
        ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), both, 0), 0);
    }

    // Runs the program on fresh files with the faults the caller planned
    // (plan is called after the plan is cleared).
    template <typename Plan>
    Outcome Run(Plan plan) {
        test::PrepareTwoBlockRun(work_, Put);
        Faults().Reset();
        Faults().ClockFixed = true;
        Faults().Clock = clock_;
        plan(Faults());
        Outcome out;
        std::string outName = root_ + "/stdout", errName = root_ + "/stderr";
        std::fflush(stdout);
        std::fflush(stderr);
        int savedOut = dup(1), savedErr = dup(2);
        int toOut = open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int toErr = open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_TRUE(savedOut >= 0 && savedErr >= 0 && toOut >= 0 && toErr >= 0);
        dup2(toOut, 1);
        dup2(toErr, 2);
        close(toOut);
        close(toErr);
        int before = test::OpenDescriptorCount();
        {
            const char* const argv[] = {"zelk", "DAILY", "RUN", nullptr};
            PosixPlatform host(3, argv, test::FailingCalls());
            test::TracingPlatform os(host, Faults().Mark);
            auto state = std::make_unique<RunState>(os);
            out.code = RunProgram(*state);
            out.platformTrace = os.Trace;
            // Only the configuration file may still be open when a run ends
            // early (the process end closes it).
            out.left = test::OpenDescriptorCount() - before;
        }
        out.sysTrace = Faults().Trace;
        Faults().Reset();
        dup2(savedOut, 1);
        dup2(savedErr, 2);
        close(savedOut);
        close(savedErr);
        out.stdoutText = Slurp(outName);
        out.console = Slurp(errName);
        out.log = Slurp("RUN.LOG");
        for (const auto& entry : fs::directory_iterator(work_)) {
            out.names.insert(entry.path().filename().string());
        }
        return out;
    }
    Outcome Run() {
        return Run([](test::SysFaults&) {});
    }

    static bool Matches(const Outcome& out, const Expected& e, Role role) {
        return test::Matches(out, e, role, [](const char* name) {
            struct stat st {};
            EXPECT_EQ(stat(name, &st), 0);
            return static_cast<int64_t>(st.st_mtim.tv_sec);
        });
    }

    std::string root_, work_;
    int home_ = -1;
    struct timespec clock_ {};
};

// The status a host call reports when a system call under it fails with error.
StatusCode StatusOf(Sys kind, int error) {
    if (error == EBUSY) return kFileInUse;
    return (kind == Sys::Read || kind == Sys::PRead) && error == EIO ? kReadFault : kAccessDenied;
}

// The outcome of a run in which a system call under host call c fails.
Expected ExpectedOnHost(const TracedCall& c, Sys kind, int error) {
    // F_GETFD fails only for a closed descriptor, so any failure says the
    // stream is open: nothing to bind.
    if (c.role == Role::Bind && kind == Sys::Fcntl) return test::Completed();
    // Failures the host rides out by design: attributes go over where they
    // can, random bytes have a stand-in, a link by the descriptor itself has
    // the way through /proc, and a name the kernel cannot open in one go is
    // walked by hand, and descriptors closed together are closed one by one.
    if (kind == Sys::FListXattr || kind == Sys::FGetXattr || kind == Sys::FSetXattr ||
        kind == Sys::GetRandom || kind == Sys::LinkAt || kind == Sys::OpenNoLinks ||
        kind == Sys::CloseRange) {
        return test::Completed();
    }
    Expected e = test::ExpectedFor(c, StatusOf(kind, error), 0);
    // After the rename (the directory's flush, the closes): the new content
    // is in place all the same.
    if (c.role == Role::CopyCommit &&
        (kind == Sys::Close || kind == Sys::OpenAt || kind == Sys::FSync)) {
        e.targetNew[c.block] = true;
    }
    return e;
}

TEST_F(PosixFaultTest, EverySystemCallFailsInTurn) {
    Outcome golden = Run();
    ASSERT_TRUE(Matches(golden, test::Completed(), Role::Unknown));
    std::vector<TracedCall> calls = test::Classify(golden.platformTrace);
    for (const TracedCall& c : calls) ASSERT_NE(c.role, Role::Unknown) << c.text;
    test::ExpectMade(golden.sysTrace, {Sys::OpenAt, Sys::Read, Sys::PRead, Sys::Write, Sys::Flock,
                                       Sys::FChmod, Sys::FSync, Sys::RenameAt, Sys::LinkAt,
                                       Sys::Close, Sys::CloseRange, Sys::FAccessAt});
    constexpr int kErrors[] = {EIO, EBUSY};
    int faulted = test::SweepEachCall(
        golden.sysTrace, calls, kErrors,
        [&](const test::SysCall& s, const TracedCall& c, int, int, int error) {
            Outcome out = Run([&](test::SysFaults& f) { f.Fail(s.Kind, s.Nth, error); });
            return Matches(out, ExpectedOnHost(c, s.Kind, error), c.role);
        });
    RecordProperty("faulted_runs", faulted);
}

// A call that fails from some point on, every later one of its kind too: the
// run still ends the documented way (see SweepPersistentFaults).
TEST_F(PosixFaultTest, PersistentFaultsFromEachSystemCall) {
    Outcome golden = Run();
    ASSERT_TRUE(Matches(golden, test::Completed(), Role::Unknown));
    int faulted = test::SweepPersistentFaults(golden.sysTrace, [&](const test::SysCall& s) {
        return Run([&](test::SysFaults& f) { f.Fail(s.Kind, s.Nth, EIO, true); });
    });
    RecordProperty("faulted_runs", faulted);
}

}  // namespace
}  // namespace zelk
