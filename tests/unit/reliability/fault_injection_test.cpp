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
#include "run/program_run.h"

namespace zelk {
namespace {

using test::FakePlatform;
using Call = FakePlatform::Call;

const char kStamp[] = "  25 Dec 12:34:56 ";
const char kSignOn[] =
    "\r\nZELK v2.00 - rotates files at random. (c) 2026 the ZELK developers.\r\n";

// Block 1 copies a source of two full buffers and a bit; block 2 copies the
// file of an override that is always in force.
const char kConfig[] =
    "% two blocks\r\n"
    "ZELKCFGID\r\n"
    "TARGET out1.txt\r\n"
    "SOURCE\r\n"
    "src1.txt\r\n"
    "END\r\n"
    "TARGET out2.txt\r\n"
    "OVERRIDE special.txt\r\n"
    "SOURCE\r\n"
    "src2.txt\r\n"
    "END\r\n";

struct BlockFiles {
    const char* target;
    const char* source;  // the file the block copies
    std::string oldData;
    std::string newData;
    const char* copied;  // its report line
    const char* sourceShown;
    const char* targetShown;
};

std::string Pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return data;
}

const BlockFiles& Block(int b) {
    static const BlockFiles kBlocks[2] = {
        {"out1.txt", "src1.txt", "old target one\r\n", Pattern(2 * 32768 + 1000),
         "ZELK copied SRC1.TXT to OUT1.TXT", "SRC1.TXT", "OUT1.TXT"},
        {"out2.txt", "special.txt", "old target two, longer than its new content\r\n",
         "special\r\n", "ZELK [OVERRIDE] copied SPECIAL.TXT to OUT2.TXT", "SPECIAL.TXT",
         "OUT2.TXT"},
    };
    return kBlocks[b - 1];
}

std::string Line(const std::string& message) { return kStamp + message + "\r\n"; }

void Prepare(FakePlatform& os, bool hostCopies) {
    os.Args = {"DAILY", "RUN"};
    os.HostCopies = hostCopies;
    os.AddFile("DAILY.CFG", kConfig);
    for (int b = 1; b <= 2; ++b) {
        os.AddFile(Block(b).target, Block(b).oldData);
        FakePlatform::File& source = os.AddFile(Block(b).source, Block(b).newData);
        source.Times = FileTimes{1700000000 + b, 11u * b, 1600000000 + b, 22u * b};
    }
    os.AddFile("src2.txt", "never copied: the override is in force\r\n");
}

// What one call of the fault-free run does, found from the file it names.
enum class Role {
    Bind,
    SignOn,
    ConfigOpen,
    ConfigFirstRead,
    ConfigLastRead,
    ConfigClose,
    TargetProbe,
    TargetProbeClose,
    SourceProbe,
    SourceProbeClose,
    CopyOpenSource,
    CopyCreate,
    CopyInHost,
    CopyRead,
    CopyWrite,
    CopyTimes,
    CopyFlush,
    CopyCloseSource,
    CopyCommit,
    LogOpen,
    LogWrite,
    LogClose,
    Unknown
};

struct TracedCall {
    Call call;
    int nth;  // of its kind, from 1
    Role role;
    int block;    // 1 or 2 for a block's files, the log line's block for the log
    size_t size;  // bytes of a write
    std::string text;
};

Call CallNamed(const std::string& name) {
    for (size_t i = 0; i < static_cast<size_t>(Call::Count); ++i) {
        Call call = static_cast<Call>(i);
        if (name == FakePlatform::CallName(call)) return call;
    }
    return Call::Count;
}

int BlockOf(const std::string& name) {
    for (int b = 1; b <= 2; ++b) {
        if (name == Block(b).source || name.rfind(Block(b).target, 0) == 0) return b;
    }
    return 0;
}

// Splits the trace of a fault-free run into calls with their roles.
std::vector<TracedCall> Classify(const std::vector<std::string>& trace) {
    std::vector<TracedCall> calls;
    int counts[static_cast<size_t>(Call::Count)] = {};
    int configReads = 0;
    int logLine = 1;
    std::map<std::string, int> sourceOpens, sourceCloses;
    for (const std::string& text : trace) {
        size_t blank = text.find(' ');
        std::string name = text.substr(0, blank);
        std::string detail = blank == std::string::npos ? "" : text.substr(blank + 1);
        TracedCall c{CallNamed(name), 0, Role::Unknown, 0, 0, text};
        if (c.call == Call::Count) {
            ADD_FAILURE() << "unknown call in trace: " << text;
            continue;
        }
        c.nth = ++counts[static_cast<size_t>(c.call)];
        std::string file = detail;
        if (c.call == Call::Write) {
            size_t last = detail.rfind(' ');
            file = detail.substr(0, last);
            c.size = std::stoul(detail.substr(last + 1));
        }
        bool isLog = file == "RUN.LOG" || file == "RUN.log";
        bool isTemp = file == FakePlatform::TemporaryName(Block(1).target) ||
                      file == FakePlatform::TemporaryName(Block(2).target);
        c.block = isLog ? logLine : BlockOf(file);
        bool isSource = c.block && !isLog && file == Block(c.block).source;
        bool isTarget = c.block && !isLog && file == Block(c.block).target;
        switch (c.call) {
            case Call::BindStandardStreams:
                c.role = Role::Bind;
                break;
            case Call::WriteStdout:
                c.role = Role::SignOn;
                break;
            case Call::OpenRead:
                if (file == "DAILY.CFG") c.role = Role::ConfigOpen;
                break;
            case Call::OpenTarget:
                if (isTarget) c.role = Role::TargetProbe;
                break;
            case Call::OpenSource:
                if (isSource)
                    c.role = ++sourceOpens[file] == 1 ? Role::SourceProbe : Role::CopyOpenSource;
                break;
            case Call::Read:
                if (file == "DAILY.CFG")
                    c.role = ++configReads == 1 ? Role::ConfigFirstRead : Role::ConfigLastRead;
                if (isSource) c.role = Role::CopyRead;
                break;
            case Call::Close:
                if (file == "DAILY.CFG") c.role = Role::ConfigClose;
                if (isTarget) c.role = Role::TargetProbeClose;
                if (isSource)
                    c.role =
                        ++sourceCloses[file] == 1 ? Role::SourceProbeClose : Role::CopyCloseSource;
                if (isLog) c.role = Role::LogClose;
                break;
            case Call::OpenAppend:
            case Call::CreateAppend:
                if (isLog) c.role = Role::LogOpen;
                break;
            case Call::Write:
                if (isLog) c.role = Role::LogWrite;
                if (isTemp) c.role = Role::CopyWrite;
                break;
            case Call::BeginReplace:
                if (isTarget) c.role = Role::CopyCreate;
                break;
            case Call::CopyInHost:
                if (isSource) c.role = Role::CopyInHost;
                break;
            case Call::GetTimes:
            case Call::SetTimes:
                if (isSource || isTemp) c.role = Role::CopyTimes;
                break;
            case Call::Flush:
                if (isTemp) c.role = Role::CopyFlush;
                break;
            case Call::CommitReplace:
                if (isTemp) c.role = Role::CopyCommit;
                break;
            default:
                break;
        }
        if (c.role == Role::LogClose) ++logLine;
        calls.push_back(c);
    }
    return calls;
}

struct Expected {
    uint16_t exitCode = 0;
    std::string stdoutText = kSignOn;
    std::string log;
    std::string console;
    bool targetNew[3] = {false, true, true};  // by block
};

// The fatal stop while block `block` is under way: earlier blocks are done.
Expected Fatal(StatusCode status, StopSite site, int block) {
    Expected e;
    e.exitCode = status;
    e.stdoutText += std::string(RuntimeErrorLine(status, site).View());
    for (int b = 1; b <= 2; ++b) {
        e.targetNew[b] = b < block;
        if (b < block) e.log += Line(Block(b).copied);
    }
    return e;
}

// The run that ends normally, with `message` reported in place of block
// `block`'s copy (nothing replaced when block is 0).
Expected Completed(int block = 0, const std::string& message = {}) {
    Expected e;
    for (int b = 1; b <= 2; ++b) {
        e.targetNew[b] = b != block;
        e.log += Line(b == block ? message : Block(b).copied);
    }
    return e;
}

// The run that ends with exit code 0 after reporting `message` for `block`.
Expected EndedAt(int block, const std::string& message) {
    Expected e;
    for (int b = 1; b <= 2; ++b) {
        e.targetNew[b] = b < block;
        if (b < block) e.log += Line(Block(b).copied);
    }
    e.log += Line(message);
    return e;
}

Expected ExpectedFor(const TracedCall& c, StatusCode status, size_t shortCount) {
    const BlockFiles& f = Block(c.block ? c.block : 1);
    bool inUse = status == kFileInUse;
    switch (c.role) {
        case Role::Bind: {
            Expected e = Fatal(status, StopSite::BindStreams, 1);
            e.stdoutText = std::string(RuntimeErrorLine(status, StopSite::BindStreams).View());
            return e;
        }
        case Role::SignOn: {
            Expected e = Fatal(status, StopSite::SignOnWrite, 1);
            e.stdoutText = std::string(c.nth == 1 ? "" : "\r\n") +
                           std::string(RuntimeErrorLine(status, StopSite::SignOnWrite).View());
            return e;
        }
        case Role::ConfigOpen: {
            Expected e = EndedAt(1, "ZELK error accessing configuration file DAILY.CFG");
            e.targetNew[2] = false;
            return e;
        }
        case Role::ConfigFirstRead:
            return Fatal(status, StopSite::ConfigLineRead, 1);
        // The last read finds the end of the file, in the end test after block 2.
        case Role::ConfigLastRead:
            return Fatal(status, StopSite::RunEndTest, 3);
        case Role::ConfigClose:
            return Fatal(status, StopSite::RunConfigClose, 3);
        case Role::TargetProbe:
            return EndedAt(c.block,
                           (inUse ? "ZELK target file " : "ZELK error accessing target file ") +
                               std::string(f.targetShown) + (inUse ? " in use" : ""));
        case Role::TargetProbeClose:
            return Fatal(status, StopSite::TargetProbeClose, c.block);
        case Role::SourceProbe:
            return Completed(c.block,
                             (inUse ? "ZELK source file " : "ZELK error accessing source file ") +
                                 std::string(f.sourceShown) + (inUse ? " in use" : ""));
        case Role::SourceProbeClose:
            return Fatal(status, StopSite::SourceProbeClose, c.block);
        case Role::CopyOpenSource:
            return Fatal(status, StopSite::CopyOpenSource, c.block);
        case Role::CopyCreate:
            return Fatal(status, StopSite::CopyCreateTarget, c.block);
        case Role::CopyInHost:
            return Fatal(status, StopSite::CopyInHost, c.block);
        case Role::CopyRead:
            return Fatal(status, StopSite::CopyRead, c.block);
        case Role::CopyWrite:
            return Fatal(shortCount ? kDiskFull : status, StopSite::CopyWrite, c.block);
        // Times that cannot be read or set never fail the copy.
        case Role::CopyTimes:
            return Completed();
        case Role::CopyFlush:
            return Fatal(status, StopSite::CopyFlush, c.block);
        case Role::CopyCloseSource:
            return Fatal(status, StopSite::CopyCloseSource, c.block);
        case Role::CopyCommit:
            return Fatal(status, StopSite::CopyCommit, c.block);
        case Role::LogOpen: {
            // The log line goes to the console after the report on the log.
            Expected e = Completed();
            e.log.clear();
            for (int b = 1; b <= 2; ++b)
                if (b != c.block) e.log += Line(Block(b).copied);
            e.console = Line(inUse ? "ZELK log file RUN.LOG in use"
                                   : "ZELK error writing log file 'RUN.LOG'") +
                        Line(f.copied);
            return e;
        }
        case Role::LogWrite: {
            Expected e = Fatal(shortCount ? kDiskFull : status, StopSite::LogWrite, c.block + 1);
            e.log.clear();
            for (int b = 1; b < c.block; ++b) e.log += Line(Block(b).copied);
            // A short write leaves the part that reached the file.
            if (shortCount) e.log += Line(f.copied).substr(0, shortCount);
            return e;
        }
        case Role::LogClose:
            return Fatal(status, StopSite::LogClose, c.block + 1);
        case Role::Unknown:
            break;
    }
    ADD_FAILURE() << "no outcome for " << c.text;
    return {};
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
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("HostCopies")
                                               : std::string("ReadWriteLoop");
                         });

}  // namespace
}  // namespace zelk
