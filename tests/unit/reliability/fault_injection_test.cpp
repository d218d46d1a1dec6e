// Every I/O call of a two-block run fails in turn, once with a plain failure,
// once as "in use", and every write once with a short count. Each outcome is
// checked against what the run promises: the report and the run goes on, the
// orderly end with exit code 0, or the fatal stop with its status and
// location; and every target is either untouched or a complete copy.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "reliability/two_block_run.h"
#include "run/program_run.h"

namespace zelk {
namespace {

using namespace test;

void Prepare(FakePlatform& os, bool hostCopies) {
    os.Args = {"DAILY", "RUN"};
    os.HostCopies = hostCopies;
    os.AddFile("DAILY.CFG", kConfig);
    for (int b = 1; b <= 2; ++b) {
        os.AddFile(Block(b).target, Block(b).oldData);
        os.AddFile(Block(b).source, Block(b).newData).Times = SourceTimes(b);
    }
    os.AddFile(kUnusedSource, kUnusedSourceData);
}

struct Fault {
    StatusCode status;  // 0 with shortCount: a short write
    size_t shortCount;
};

class FaultInjectionTest : public ::testing::TestWithParam<bool> {
protected:
    // The calls of the run without faults, on the host this test runs.
    std::vector<TracedCall> GoldenCalls() {
        FakePlatform os;
        Prepare(os, GetParam());
        auto state = std::make_unique<RunState>(os);
        EXPECT_EQ(RunProgram(*state), 0);
        EXPECT_EQ(os.Files["RUN.LOG"].Data, Completed().log);
        return Classify(os.Trace);
    }

    // Runs with one fault at the call and checks the outcome. Returns false
    // when it differs, so that a sweep stops at the first difference.
    bool RunWithFault(const TracedCall& c, Fault fault) {
        std::string what = c.text + (fault.shortCount ? " short " + std::to_string(fault.shortCount)
                                                      : " fails " + std::to_string(fault.status));
        SCOPED_TRACE(what);
        FakePlatform os;
        Prepare(os, GetParam());
        if (fault.shortCount)
            os.ShortWrite(c.nth, fault.shortCount);
        else
            os.Fail(c.call, c.nth, fault.status);
        auto state = std::make_unique<RunState>(os);
        uint16_t code = RunProgram(*state);
        Expected e = ExpectedFor(c, fault.status, fault.shortCount);

        int failures = ::testing::Test::HasFailure() ? 1 : 0;
        EXPECT_EQ(code, e.exitCode);
        EXPECT_EQ(os.Stdout, e.stdoutText);
        EXPECT_EQ(os.Files.count("RUN.LOG") ? os.Files["RUN.LOG"].Data : "", e.log);
        EXPECT_EQ(os.Console, e.console);
        for (int b = 1; b <= 2; ++b) {
            const BlockFiles& f = Block(b);
            // Never anything but the old content or the whole new one.
            EXPECT_EQ(os.Files[f.target].Data, e.targetNew[b] ? f.newData : f.oldData)
                << "target " << f.target;
            EXPECT_EQ(os.Files.count(FakePlatform::TemporaryName(f.target)), 0u)
                << "temporary file of " << f.target << " left behind";
            if (e.targetNew[b] && c.role != Role::CopyTimes) {
                EXPECT_EQ(os.Files[f.target].Times.ModifySeconds,
                          os.Files[f.source].Times.ModifySeconds)
                    << "times of " << f.target;
            }
        }
        // Only the configuration file may still be open when a run ends early;
        // the process end closes it.
        EXPECT_LE(os.OpenHandles(), 1u);
        if (code == 0 && c.role != Role::TargetProbe && c.role != Role::ConfigOpen) {
            EXPECT_EQ(os.OpenHandles(), 0u);
        }
        return failures == (::testing::Test::HasFailure() ? 1 : 0);
    }
};

TEST_P(FaultInjectionTest, EveryCallFailsInTurn) {
    std::vector<TracedCall> calls = GoldenCalls();
    ASSERT_FALSE(HasFailure());
    // Every kind of call the run depends on is among them.
    for (Role role : {Role::ConfigOpen, Role::TargetProbe, Role::SourceProbe, Role::CopyCreate,
                      Role::CopyCommit, Role::CopyFlush, Role::CopyTimes, Role::LogOpen,
                      Role::LogWrite, Role::LogClose, Role::ConfigClose}) {
        bool seen = false;
        for (const TracedCall& c : calls) seen = seen || c.role == role;
        EXPECT_TRUE(seen) << "role " << static_cast<int>(role) << " never met";
    }
    int faulted = 0;
    for (const TracedCall& c : calls) {
        ASSERT_NE(c.role, Role::Unknown) << c.text;
        for (StatusCode status : {kAccessDenied, kFileInUse}) {
            if (!RunWithFault(c, Fault{status, 0})) return;
            ++faulted;
        }
    }
    RecordProperty("faulted_runs", faulted);
}

TEST_P(FaultInjectionTest, EveryWriteFallsShortInTurn) {
    std::vector<TracedCall> calls = GoldenCalls();
    ASSERT_FALSE(HasFailure());
    int writes = 0, faulted = 0;
    for (const TracedCall& c : calls) {
        if (c.call != Call::Write || c.size == 0) continue;
        ++writes;
        for (size_t count : {size_t{1}, c.size / 2, c.size - 1}) {
            if (count == 0) continue;
            if (!RunWithFault(c, Fault{kOk, count})) return;
            ++faulted;
        }
    }
    RecordProperty("faulted_runs", faulted);
    // Two log lines, and the copy's writes when the host does not copy itself.
    EXPECT_GE(writes, GetParam() ? 2 : 5);
}

// Statuses of the opens that the run inspects, beyond the sweep's two.
TEST_P(FaultInjectionTest, InspectedOpensByStatus) {
    std::vector<TracedCall> calls = GoldenCalls();
    ASSERT_FALSE(HasFailure());
    auto find = [&](Role role, int block) -> const TracedCall* {
        for (const TracedCall& c : calls)
            if (c.role == role && c.block == block) return &c;
        return nullptr;
    };
    struct Case {
        Role role;
        int block;
        StatusCode status;
        Expected expected;
    };
    Expected configMissing;
    configMissing.log = Line("ZELK error accessing configuration file DAILY.CFG");
    configMissing.targetNew[1] = configMissing.targetNew[2] = false;
    const Case cases[] = {
        // A target the probe does not find passes: the copy creates it.
        {Role::TargetProbe, 1, kFileNotFound, Completed()},
        {Role::TargetProbe, 2, kPathNotFound,
         EndedAt(2, "ZELK error accessing target file OUT2.TXT")},
        {Role::SourceProbe, 1, kFileNotFound,
         Completed(1, "ZELK error accessing source file SRC1.TXT")},
        {Role::SourceProbe, 2, kTooManyFiles,
         Completed(2, "ZELK error accessing source file SPECIAL.TXT")},
        {Role::ConfigOpen, 0, kPathNotFound, configMissing},
        {Role::CopyCreate, 2, kDiskFull, Fatal(kDiskFull, StopSite::CopyCreateTarget, 2)},
    };
    for (const Case& k : cases) {
        const TracedCall* c = find(k.role, k.block);
        ASSERT_NE(c, nullptr) << static_cast<int>(k.role);
        SCOPED_TRACE(c->text + " fails " + std::to_string(k.status));
        FakePlatform os;
        Prepare(os, GetParam());
        os.Fail(c->call, c->nth, k.status);
        auto state = std::make_unique<RunState>(os);
        EXPECT_EQ(RunProgram(*state), k.expected.exitCode);
        EXPECT_EQ(os.Stdout, k.expected.stdoutText);
        EXPECT_EQ(os.Files["RUN.LOG"].Data, k.expected.log);
        for (int b = 1; b <= 2; ++b)
            EXPECT_EQ(os.Files[Block(b).target].Data,
                      k.expected.targetNew[b] ? Block(b).newData : Block(b).oldData);
    }
}

// The log cannot be opened and the console refuses the fallback lines too:
// they are lost, and the run still does its work.
TEST_P(FaultInjectionTest, ConsoleThatRefusesTheFallbackLosesOnlyTheLines) {
    FakePlatform os;
    Prepare(os, GetParam());
    os.Fail(Call::OpenAppend, 1, kAccessDenied, true);
    os.Fail(Call::CreateAppend, 1, kAccessDenied, true);
    os.Fail(Call::WriteConsole, 1, kDiskFull, true);
    auto state = std::make_unique<RunState>(os);
    EXPECT_EQ(RunProgram(*state), 0);
    EXPECT_EQ(os.Stdout, kSignOn);
    EXPECT_EQ(os.Console, "");
    EXPECT_EQ(os.Count(Call::WriteConsole), 4);  // two lines for each block
    EXPECT_EQ(os.Files.count("RUN.LOG"), 0u);
    for (int b = 1; b <= 2; ++b) EXPECT_EQ(os.Files[Block(b).target].Data, Block(b).newData);
    EXPECT_EQ(os.OpenHandles(), 0u);
}

// A fault that strikes every call from some point on: the run still ends
// the documented way and leaves no temporary file.
TEST_P(FaultInjectionTest, PersistentFaultsFromEachCall) {
    std::vector<TracedCall> calls = GoldenCalls();
    ASSERT_FALSE(HasFailure());
    int faulted = 0;
    for (const TracedCall& c : calls) {
        SCOPED_TRACE(c.text + " and every later one of its kind fail");
        FakePlatform os;
        Prepare(os, GetParam());
        os.Fail(c.call, c.nth, kAccessDenied, true);
        auto state = std::make_unique<RunState>(os);
        uint16_t code = RunProgram(*state);
        ++faulted;
        EXPECT_TRUE(code == 0 || code == kAccessDenied) << code;
        for (int b = 1; b <= 2; ++b) {
            const std::string& data = os.Files[Block(b).target].Data;
            EXPECT_TRUE(data == Block(b).oldData || data == Block(b).newData) << Block(b).target;
            EXPECT_EQ(os.Files.count(FakePlatform::TemporaryName(Block(b).target)), 0u);
        }
        EXPECT_LE(os.OpenHandles(), 1u);
    }
    RecordProperty("faulted_runs", faulted);
}

INSTANTIATE_TEST_SUITE_P(Host, FaultInjectionTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& host) {
                             return host.param ? std::string("HostCopies")
                                               : std::string("ReadWriteLoop");
                         });

}  // namespace
}  // namespace zelk
