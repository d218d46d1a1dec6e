// The two-block run of the fault table on the real Windows host (under wine
// in CI), in a real directory, with the failures made one level lower:
// every Win32 call the run makes fails in turn. The outcome must be the one
// the failing host call leads to on the in-memory host; every target is
// either untouched or a complete copy, no temporary file is left and no
// handle stays open.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows_failing_calls.h"
#include "platform/windows_platform.h"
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
    size_t handlesLeft = 0;       // opened by the run and still open at its end
};

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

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

    static void Put(const std::string& name, const std::string& data,
                    const FileTimes* times = nullptr) {
        std::ofstream(name, std::ios::binary | std::ios::trunc) << data;
        if (!times) return;
        HANDLE h = OpenForTest(name, GENERIC_WRITE, OPEN_EXISTING);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(windows::SetTimesOfFile(RealWindowsCalls(), h, *times));
        CloseHandle(h);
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
            result.handlesLeft = Faults().Open.size();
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

    // Compares an outcome with what was expected; false when it differs.
    bool Matches(const Outcome& out, const Expected& e, Role role) {
        int failures = HasFailure() ? 1 : 0;
        EXPECT_EQ(out.code, e.exitCode);
        EXPECT_EQ(out.stdoutText, e.stdoutText);
        EXPECT_EQ(out.log, e.log);
        EXPECT_EQ(out.console, e.console);
        for (int b = 1; b <= 2; ++b) {
            const test::BlockFiles& f = Block(b);
            // A comparison that shows no bytes: the data is large.
            std::string data = Slurp(f.target);
            EXPECT_TRUE(data == (e.targetNew[b] ? f.newData : f.oldData))
                << f.target
                << (data == f.oldData   ? " holds the old data"
                    : data == f.newData ? " holds the new data"
                                        : " holds neither");
            if (e.targetNew[b] && role != Role::CopyTimes) {
                EXPECT_EQ(TimesOf(f.target).ModifySeconds, test::SourceTimes(b).ModifySeconds)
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
        EXPECT_LE(out.handlesLeft, 1u);
        if (out.code == 0 && role != Role::TargetProbe && role != Role::ConfigOpen) {
            EXPECT_EQ(out.handlesLeft, 0u);
        }
        return failures == (HasFailure() ? 1 : 0);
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
    if (kind == Sys::SetFileInformationByHandle && c.call == Call::BeginReplace) {
        return test::Completed();
    }
    // After the rename, the directory is flushed where it can be.
    if ((kind == Sys::CreateFileW || kind == Sys::FlushFileBuffers) &&
        c.call == Call::CommitReplace) {
        return test::Completed();
    }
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
    std::set<Sys> kinds;
    for (const test::SysCall& s : golden.sysTrace) kinds.insert(s.Kind);
    // The calls whose failures matter most are among them.
    for (Sys kind : {Sys::CreateFileW, Sys::ReadFile, Sys::WriteFile, Sys::FlushFileBuffers,
                     Sys::SetFileInformationByHandle, Sys::SetFileTime, Sys::CloseHandle}) {
        EXPECT_TRUE(kinds.count(kind)) << test::SysName(kind) << " never made";
    }
    int faulted = 0;
    std::map<std::pair<int, Sys>, int> counts, within;
    for (const test::SysCall& s : golden.sysTrace) ++counts[{s.Mark, s.Kind}];
    for (const test::SysCall& s : golden.sysTrace) {
        // Outside any file work: the clock and the program's path.
        if (s.Mark < 0) continue;
        const TracedCall& c = calls[static_cast<size_t>(s.Mark)];
        int nth = ++within[{s.Mark, s.Kind}];
        for (DWORD error : kErrors) {
            SCOPED_TRACE(std::string(test::SysName(s.Kind)) + " #" + std::to_string(s.Nth) +
                         " in " + c.text + " fails with " + std::to_string(error));
            Outcome out = Run([&](test::SysFaults& f) { f.Fail(s.Kind, s.Nth, error); });
            if (!Matches(out, ExpectedOnHost(c, s.Kind, nth, counts[{s.Mark, s.Kind}], error),
                         c.role))
                return;
            ++faulted;
        }
    }
    RecordProperty("faulted_runs", faulted);
}

// A call that fails from some point on, every later one of its kind too: the
// run still ends the documented way, with every target old or new, no
// temporary file left and nothing left open but the configuration file.
TEST_F(WindowsFaultTest, PersistentFaultsFromEachWin32Call) {
    Outcome golden = Run();
    ASSERT_TRUE(Matches(golden, test::Completed(), Role::Unknown));
    int faulted = 0;
    for (const test::SysCall& s : golden.sysTrace) {
        if (s.Mark < 0) continue;
        SCOPED_TRACE(std::string(test::SysName(s.Kind)) + " #" + std::to_string(s.Nth) +
                     " and every later one fail");
        Outcome out =
            Run([&](test::SysFaults& f) { f.Fail(s.Kind, s.Nth, ERROR_IO_DEVICE, true); });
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
        EXPECT_LE(out.handlesLeft, 1u);
    }
    RecordProperty("faulted_runs", faulted);
}

}  // namespace
}  // namespace zelk
