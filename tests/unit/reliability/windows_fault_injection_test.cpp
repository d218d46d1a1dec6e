// The two-block run of the fault table on the real Windows host (under wine
// in CI), in a real directory, with the failures made one level lower:
// every Win32 call the run makes fails in turn. The outcome must be the one
// the failing host call leads to on the in-memory host; every target is
// either untouched or a complete copy, no temporary file is left and no
// handle stays open.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows_failing_calls.h"
#include "platform/windows_platform.h"
#include "reliability/host_sweep.h"
#include "reliability/tracing_platform.h"
#include "reliability/two_block_run.h"
#include "run/program_run.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::Block;
using test::Expected;
using test::Faults;
using test::Role;
using test::Slurp;
using test::Sys;
using test::TracedCall;

using Outcome = test::HostOutcome<test::SysCall>;

// A file opened by the test itself, through the real calls.
HANDLE OpenForTest(const fs::path& name, DWORD access, DWORD disposition) {
    return CreateFileW(name.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

FileTimes TimesOf(const fs::path& name) {
    FileTimes times;
    HANDLE h = OpenForTest(name, GENERIC_READ, OPEN_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << name;
    EXPECT_TRUE(windows::TimesOfFile(RealWindowsCalls(), h, times));
    CloseHandle(h);
    return times;
}

// One fresh directory per test, the current one while the test runs.
class WindowsFaultTest : public testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        root_ = fs::temp_directory_path() /
                ("zelk-faults-" + std::to_string(GetCurrentProcessId()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        work_ = root_ / "run";
        ASSERT_TRUE(fs::create_directories(work_));
        fs::current_path(work_);
    }
    void TearDown() override {
        Faults().Reset();
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    static void Put(const std::string& name, const std::string& data, const FileTimes* times) {
        std::ofstream(name, std::ios::binary | std::ios::trunc) << data;
        if (!times) return;
        HANDLE h = OpenForTest(name, GENERIC_WRITE, OPEN_EXISTING);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(windows::SetTimesOfFile(RealWindowsCalls(), h, *times));
        CloseHandle(h);
    }

    // Runs the program on fresh files with the faults the caller planned
    // (plan is called after the plan is cleared).
    template <typename Plan>
    Outcome Run(Plan plan) {
        test::PrepareTwoBlockRun(work_, Put);
        Faults().Reset();
        Faults().ClockFixed = true;
        // The stamp of the in-memory host's clock: Friday 2026-12-25 12:34:56.78.
        Faults().Clock = SYSTEMTIME{2026, 12, 5, 25, 12, 34, 56, 780};
        const fs::path outName = root_ / "stdout", errName = root_ / "stderr";
        HANDLE out = OpenForTest(outName, GENERIC_WRITE, CREATE_ALWAYS);
        HANDLE err = OpenForTest(errName, GENERIC_WRITE, CREATE_ALWAYS);
        EXPECT_TRUE(out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE);
        Faults().StandardOutput = out;
        Faults().StandardError = err;
        plan(Faults());
        Outcome result;
        {
            const wchar_t* const argv[] = {L"zelk", L"DAILY", L"RUN"};
            auto host = std::make_unique<WindowsPlatform>(3, argv, test::FailingCalls());
            test::TracingPlatform os(*host, Faults().Mark);
            auto state = std::make_unique<RunState>(os);
            result.code = RunProgram(*state);
            result.platformTrace = os.Trace;
            // Only the configuration file may still be open when a run ends
            // early (the process end closes it).
            result.left = static_cast<int>(Faults().Open.size());
        }
        result.sysTrace = Faults().Trace;
        Faults().Reset();
        CloseHandle(out);
        CloseHandle(err);
        result.stdoutText = Slurp(outName);
        result.console = Slurp(errName);
        result.log = Slurp("RUN.LOG");
        for (const auto& entry : fs::directory_iterator(work_)) {
            result.names.insert(entry.path().filename().string());
        }
        return result;
    }
    Outcome Run() {
        return Run([](test::SysFaults&) {});
    }

    static bool Matches(const Outcome& out, const Expected& e, Role role) {
        return test::Matches(out, e, role,
                             [](const char* name) { return TimesOf(name).ModifySeconds; });
    }

    fs::path previous_, root_, work_;
};

// The two errors each call fails with: a device error (5, and 100 on a
// read) and a busy file (162).
constexpr DWORD kErrors[] = {ERROR_IO_DEVICE, ERROR_BUSY};

// The status a host call reports when a Win32 call under it fails with error.
StatusCode StatusOf(Sys kind, DWORD error) {
    if (error == ERROR_BUSY) return kFileInUse;
    return kind == Sys::ReadFile ? kReadFault : kAccessDenied;
}

bool AnswersOnly(Sys kind) {
    return kind == Sys::EqualSid || kind == Sys::IsWellKnownSid || kind == Sys::GetAce;
}

// The outcome of a run in which a Win32 call under host call c fails; nth:
// the failing call's place among the calls of its kind under c, from 1, of
// count.
Expected ExpectedOnHost(const TracedCall& c, Sys kind, int nth, int count, DWORD error) {
    using test::Call;
    // Failures the host rides out by design: a stream the system cannot name
    // is bound to NUL, one that is no console is written as bytes, random
    // bytes have a stand-in, a name the system cannot give for an open file
    // is made from the name written, the delete mark and the attributes of a
    // temporary file go on where they can (Abandon removes it by name), and
    // the clock, the waits and the interrupt handler cannot fail.
    if (kind == Sys::GetStdHandle && c.role == Role::Bind) return test::Completed();
    if (kind == Sys::GetConsoleMode || kind == Sys::GenRandom ||
        kind == Sys::GetFinalPathNameByHandleW || kind == Sys::SetConsoleCtrlHandler ||
        kind == Sys::GetLocalTime || kind == Sys::GetTickCount64 || kind == Sys::Sleep) {
        return test::Completed();
    }
    // A token whose elevation cannot be read (the second look at a token,
    // after its user) counts as elevated: the run's own files pass the
    // stricter rules too.
    if (kind == Sys::GetTokenInformation && nth % 2 == 0) return test::Completed();
    if (kind == Sys::SetFileInformationByHandle && c.call == Call::BeginReplace) {
        return test::Completed();
    }
    // After the rename, the directory is flushed where it can be.
    if ((kind == Sys::CreateFileW || kind == Sys::FlushFileBuffers) &&
        c.call == Call::CommitReplace) {
        return test::Completed();
    }
    // The answers about SIDs and access lists set no error: a failure is a
    // "no" (not that SID, no such entry), which refuses the file (5) or, where
    // the answer changes nothing, lets the run go on (see AnswersOnly).
    if (AnswersOnly(kind)) return test::ExpectedFor(c, kAccessDenied, 0);
    // Only the close of the file a call is about counts: that of a handle
    // opened to look at a file goes unheeded.
    if (kind == Sys::CloseHandle) {
        bool own = c.call == Call::Close || (c.call == Call::CommitReplace && nth == count);
        if (!own) return test::Completed();
    }
    Expected e = test::ExpectedFor(c, StatusOf(kind, error), 0);
    // After the rename (the close): the new content is in place all the same.
    if (c.role == Role::CopyCommit && kind == Sys::CloseHandle) e.targetNew[c.block] = true;
    return e;
}

TEST_F(WindowsFaultTest, EveryWin32CallFailsInTurn) {
    Outcome golden = Run();
    ASSERT_TRUE(Matches(golden, test::Completed(), Role::Unknown));
    std::vector<TracedCall> calls = test::Classify(golden.platformTrace);
    for (const TracedCall& c : calls) ASSERT_NE(c.role, Role::Unknown) << c.text;
    test::ExpectMade(golden.sysTrace,
                     {Sys::CreateFileW, Sys::ReadFile, Sys::WriteFile, Sys::FlushFileBuffers,
                      Sys::SetFileInformationByHandle, Sys::SetFileTime, Sys::CloseHandle});
    int faulted = test::SweepEachCall(
        golden.sysTrace, calls, kErrors,
        [&](const test::SysCall& s, const TracedCall& c, int nth, int count, DWORD error) {
            Outcome out = Run([&](test::SysFaults& f) { f.Fail(s.Kind, s.Nth, error); });
            Expected e = ExpectedOnHost(c, s.Kind, nth, count, error);
            // A "no" that changed nothing: the run as without the fault.
            const Expected done = test::Completed();
            if (AnswersOnly(s.Kind) && out.log == done.log && out.console == done.console) e = done;
            return Matches(out, e, c.role);
        });
    RecordProperty("faulted_runs", faulted);
}

// A call that fails from some point on, every later one of its kind too: the
// run still ends the documented way (see SweepPersistentFaults).
TEST_F(WindowsFaultTest, PersistentFaultsFromEachWin32Call) {
    Outcome golden = Run();
    ASSERT_TRUE(Matches(golden, test::Completed(), Role::Unknown));
    int faulted = test::SweepPersistentFaults(golden.sysTrace, [&](const test::SysCall& s) {
        return Run([&](test::SysFaults& f) { f.Fail(s.Kind, s.Nth, ERROR_IO_DEVICE, true); });
    });
    RecordProperty("faulted_runs", faulted);
}

}  // namespace
}  // namespace zelk
