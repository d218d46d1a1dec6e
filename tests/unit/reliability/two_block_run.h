#pragma once
// The two-block run that the fault tables drive on the in-memory host and on
// the real one: its configuration and files, the roles of the calls of the
// fault-free run, and the outcome each failing call must lead to.

#include <string>
#include <vector>

#include "base/stop_sites.h"
#include "platform/fake_platform.h"
#include "test_texts.h"

namespace zelk::test {

using Call = FakePlatform::Call;

// Block 1 copies a source of two full buffers and a bit; block 2 copies the
// file of an override that is always in force.
inline constexpr char kConfig[] =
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

// Data and times of the files the run starts with.
const BlockFiles& Block(int b);
FileTimes SourceTimes(int b);
inline constexpr char kUnusedSource[] = "src2.txt";
inline constexpr char kUnusedSourceData[] = "never copied: the override is in force\r\n";

// A log line of the fixed clock.
std::string Line(const std::string& message);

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
    SourceKind,
    SourceProbe,
    CopyCreate,
    CopyInHost,
    CopyRead,
    CopyWrite,
    CopyTimes,
    CopyFlush,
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

// Splits a trace in the in-memory host's form into calls with their roles.
std::vector<TracedCall> Classify(const std::vector<std::string>& trace);

struct Expected {
    uint16_t exitCode = 0;
    std::string stdoutText = kSignOn;
    std::string log;
    std::string console;
    bool targetNew[3] = {false, true, true};  // by block
};

Expected Completed(int block = 0, const std::string& message = {});
Expected Fatal(StatusCode status, StopSite site, int block);
Expected EndedAt(int block, const std::string& message);
// The outcome of a run in which call c fails with status (or, for a write,
// falls shortCount bytes short).
Expected ExpectedFor(const TracedCall& c, StatusCode status, size_t shortCount);

}  // namespace zelk::test
