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
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix_failing_calls.h"
#include "platform/posix_platform.h"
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
using test::Sys;
using test::TracedCall;

struct Outcome {
    uint16_t code = 0;
    std::string stdoutText;
    std::string console;
    std::string log;
    std::vector<std::string> platformTrace;
    std::vector<test::SysCall> sysTrace;
    std::set<std::string> names;  // every name in the directory afterwards
    int descriptorsLeft = 0;      // opened by the run and still open
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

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

    void Put(const std::string& name, const std::string& data, const FileTimes* times = nullptr) {
        std::ofstream(name, std::ios::binary | std::ios::trunc) << data;
        if (!times) return;
        struct timespec both[2] = {};
        both[0].tv_sec = static_cast<time_t>(times->AccessSeconds);
        both[0].tv_nsec = times->AccessNanoseconds;
        both[1].tv_sec = static_cast<time_t>(times->ModifySeconds);
        both[1].tv_nsec = times->ModifyNanoseconds;
        ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), both, 0), 0);
    }

    void Prepare() {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(work_)) fs::remove_all(entry, ignored);
        Put("DAILY.CFG", test::kConfig);
        for (int b = 1; b <= 2; ++b) {
            Put(Block(b).target, Block(b).oldData);
            FileTimes times = test::SourceTimes(b);
            Put(Block(b).source, Block(b).newData, &times);
        }
        Put(test::kUnusedSource, test::kUnusedSourceData);
    }

    // Runs the program on fresh files with the faults the caller planned
    // (plan is called after the plan is cleared).
    template <typename Plan>
    Outcome Run(Plan plan) {
        Prepare();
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
            out.descriptorsLeft = test::OpenDescriptorCount() - before;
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

    // Compares an outcome with what was expected; false when it differs.
    bool Matches(const Outcome& out, const Expected& e, Role role) {
        int failures = HasFailure() ? 1 : 0;
        EXPECT_EQ(out.code, e.exitCode);
        EXPECT_EQ(out.stdoutText, e.stdoutText);
        EXPECT_EQ(out.log, e.log);
        EXPECT_EQ(out.console, e.console);
        for (int b = 1; b <= 2; ++b) {
            const test::BlockFiles& f = Block(b);
            EXPECT_EQ(Slurp(f.target), e.targetNew[b] ? f.newData : f.oldData) << f.target;
            if (e.targetNew[b] && role != Role::CopyTimes) {
                struct stat st {};
                EXPECT_EQ(stat(f.target, &st), 0);
                EXPECT_EQ(st.st_mtim.tv_sec,
                          static_cast<time_t>(test::SourceTimes(b).ModifySeconds))
                    << "times of " << f.target;
            }
        }
        std::set<std::string> expected = {"DAILY.CFG", test::kUnusedSource};
        for (int b = 1; b <= 2; ++b) {
            expected.insert(Block(b).target);
            expected.insert(Block(b).source);
        }
        if (!e.log.empty() || out.names.count("RUN.LOG")) expected.insert("RUN.LOG");
        EXPECT_EQ(out.names, expected) << "a temporary file left behind, or a file missing";
        EXPECT_LE(out.descriptorsLeft, 1);
        if (out.code == 0 && role != Role::TargetProbe && role != Role::ConfigOpen) {
            EXPECT_EQ(out.descriptorsLeft, 0);
        }
        return failures == (HasFailure() ? 1 : 0);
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
    // walked by hand.
    if (kind == Sys::FListXattr || kind == Sys::FGetXattr || kind == Sys::FSetXattr ||
        kind == Sys::GetRandom || kind == Sys::LinkAt || kind == Sys::OpenNoLinks) {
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
    std::set<Sys> kinds;
    for (const test::SysCall& s : golden.sysTrace) kinds.insert(s.Kind);
    // The calls whose failures matter most are among them.
    for (Sys kind : {Sys::OpenAt, Sys::Read, Sys::PRead, Sys::Write, Sys::Flock, Sys::FChmod,
                     Sys::FSync, Sys::RenameAt, Sys::LinkAt, Sys::Close}) {
        EXPECT_TRUE(kinds.count(kind)) << test::SysName(kind) << " never made";
    }
    int faulted = 0;
    for (const test::SysCall& s : golden.sysTrace) {
        // Outside any file work: the clock (the test's own) and the program's path.
        if (s.Mark < 0) continue;
        const TracedCall& c = calls[static_cast<size_t>(s.Mark)];
        for (int error : {EIO, EBUSY}) {
            SCOPED_TRACE(std::string(test::SysName(s.Kind)) + " #" + std::to_string(s.Nth) +
                         " in " + c.text + " fails with " + std::to_string(error));
            Outcome out = Run([&](test::SysFaults& f) { f.Fail(s.Kind, s.Nth, error); });
            if (!Matches(out, ExpectedOnHost(c, s.Kind, error), c.role)) return;
            ++faulted;
        }
    }
    RecordProperty("faulted_runs", faulted);
}

// A call that fails from some point on, every later one of its kind too: the
// run still ends the documented way, with every target old or new, no
// temporary file left and nothing left open but the configuration file.
TEST_F(PosixFaultTest, PersistentFaultsFromEachSystemCall) {
    Outcome golden = Run();
    ASSERT_TRUE(Matches(golden, test::Completed(), Role::Unknown));
    int faulted = 0;
    for (const test::SysCall& s : golden.sysTrace) {
        if (s.Mark < 0) continue;
        SCOPED_TRACE(std::string(test::SysName(s.Kind)) + " #" + std::to_string(s.Nth) +
                     " and every later one fail");
        Outcome out = Run([&](test::SysFaults& f) { f.Fail(s.Kind, s.Nth, EIO, true); });
        ++faulted;
        EXPECT_TRUE(out.code == 0 || out.code == kAccessDenied || out.code == kReadFault)
            << out.code;
        for (int b = 1; b <= 2; ++b) {
            std::string data = Slurp(Block(b).target);
            EXPECT_TRUE(data == Block(b).oldData || data == Block(b).newData) << Block(b).target;
        }
        for (const std::string& name : out.names) {
            EXPECT_EQ(name.find(".zelk-"), std::string::npos) << name << " left behind";
        }
        EXPECT_LE(out.descriptorsLeft, 1);
    }
    RecordProperty("faulted_runs", faulted);
}

}  // namespace
}  // namespace zelk
