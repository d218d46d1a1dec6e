// libFuzzer target: one whole run over a configuration file made of the
// input, on the fake host, with the clock taken from the input's last bytes.
// It reaches the line reader, the identification search, the block grammar,
// the override windows, the pick, the copy and the log writer; one input in
// six goes to the configuration check instead, one in six to both, to
// compare what the check says each block copies with what the run copies,
// and one in six to the line reader and word splitter alone, compared byte
// for byte with plain ones.
//
// Besides the sanitizers it checks what every run promises whatever the
// file holds: the orderly end with exit code 0 (or the stop that a target it
// cannot write gives: read-only, another's shared lock, a directory that
// takes no new file), nothing on standard output but the sign-on and that stop,
// every report one whole stamped line of at most 255 characters, no
// temporary file left and no file left open but the configuration file.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "check/check_vs_run.h"
#include "config/plain_reader.h"
#include "platform/fake_platform.h"
#include "run/program_run.h"
#include "test_texts.h"

namespace {

using zelk::test::FakePlatform;

using zelk::test::kSignOn;

void Require(bool holds, const char* what, const std::string& detail = {}) {
    if (holds) return;
    std::fprintf(stderr, "broken promise: %s\n%s\n", what, detail.c_str());
    std::abort();
}

// Every line the log or the console received: stamp, "ZELK ", CR LF.
void RequireWholeLines(const std::string& text, const char* where) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        Require(end != std::string::npos, "a line without its CR LF", where);
        std::string line = text.substr(start, end - start);
        Require(line.size() <= 255, "a line longer than 255 characters", line);
        Require(line.size() >= 23 && line.compare(0, 2, "  ") == 0 && line[17] == ' ' &&
                    line.compare(18, 5, "ZELK ") == 0,
                "a line that is not stamp and report", line);
        start = end + 2;
    }
}

// Files a configuration may name, so that copies happen.
void AddHostFiles(FakePlatform& os) {
    os.Directories = {"out", "messages", "seasonal", "dir", "fixed"};
    os.Closed = {"fixed"};
    os.AddFile("A", "source A\r\n");
    os.AddFile("B", std::string(70000, 'b'));
    os.AddFile("a.txt", "");
    os.AddFile("T", "old target\r\n");
    os.AddFile("messages/monday.txt", "Monday\n");
    os.AddFile("messages/focus.txt", "Focus\n");
    os.AddFile("seasonal/winter.txt", "Winter\n");
    os.AddFile("ro", "read-only\n").ReadOnly = true;
    os.AddFile("busy", "in use\n").InUse = true;
    os.AddFile("shared", "locked\n").SharedLock = true;
    os.AddFile("fixed/old", "in place\n");
    os.AddFile("dir/sub").Directory = true;
    os.AddFile("mlink").LinkTo = "messages";  // a link to a folder
}

// The check reads the same file and must change nothing at all.
void CheckOnly(FakePlatform& os, FuzzedDataProvider& input) {
    std::vector<std::string> args{"--check", "F"};
    if (input.ConsumeBool()) {
        args.push_back("--at");
        args.push_back(input.ConsumeRandomLengthString(16));
    }
    AddHostFiles(os);
    os.AddFile("F.CFG", input.ConsumeRemainingBytesAsString());
    os.Args = args;
    std::map<std::string, std::string> before;
    for (const auto& [name, file] : os.Files) before[name] = file.Data;

    auto state = std::make_unique<zelk::RunState>(os);
    uint16_t code = zelk::RunProgram(*state);

    Require(code <= 2, "a check that ends other than with 0, 1 or 2", std::to_string(code));
    std::map<std::string, std::string> after;
    for (const auto& [name, file] : os.Files) after[name] = file.Data;
    Require(after == before, "a check that changed a file");
    Require(os.OpenHandles() == 0, "a check that left a file open");
}

// `--check --at M` and a run at M agree on what each block copies.
void CheckAgainstRun(FakePlatform& os, FuzzedDataProvider& input) {
    AddHostFiles(os);
    zelk::test::Comparison c =
        zelk::test::CompareCheckWithRun(os, input.ConsumeRemainingBytesAsString());
    Require(c.Difference.empty(), "the check and the run disagree", c.Difference);
}

// The fast line reader and word splitter read what the plain ones read,
// through fills of any size.
void ReaderAgainstPlain(FuzzedDataProvider& input) {
    const char comment = input.PickValueInArray({'%', '%', ' ', '\t', '#', '\0'});
    std::vector<size_t> fills(input.ConsumeIntegralInRange<size_t>(0, 4));
    for (size_t& fill : fills) fill = input.ConsumeIntegralInRange<size_t>(1, 70000);
    std::string text = input.ConsumeRemainingBytesAsString();
    std::string difference = zelk::test::CompareReaders(text, comment, fills);
    Require(difference.empty(), "the fast reader and the plain one disagree", difference);
}

void Run(FakePlatform& os, FuzzedDataProvider& input, bool toLogFile) {
    AddHostFiles(os);
    os.AddFile("F.CFG", input.ConsumeRemainingBytesAsString());
    os.Args = toLogFile ? std::vector<std::string>{"F", "RUN"} : std::vector<std::string>{"F"};

    auto state = std::make_unique<zelk::RunState>(os);
    uint16_t code = zelk::RunProgram(*state);

    std::string expectedStdout = kSignOn;
    if (code != 0) {
        Require(code == zelk::kAccessDenied || code == zelk::kFileInUse,
                "an exit code other than 0, 5 or 162",
                std::to_string(code) + "\n" + os.Stdout + os.Console);
        expectedStdout +=
            std::string(zelk::RuntimeErrorLine(code, zelk::StopSite::CopyCreateTarget).View());
    }
    Require(os.Stdout == expectedStdout, "standard output beyond the sign-on", os.Stdout);
    RequireWholeLines(os.Console, "console");

    // A configuration may name the log, or a name like a temporary file's,
    // as a target; such files hold copies.
    std::set<std::string> replaced;
    for (const std::string& call : os.Trace) {
        if (call.rfind("BeginReplace ", 0) == 0) replaced.insert(call.substr(13));
    }
    if (toLogFile && os.Files.count("RUN.LOG") && !replaced.count("RUN.LOG"))
        RequireWholeLines(os.Files["RUN.LOG"].Data, "log");
    for (const auto& [name, file] : os.Files) {
        bool temporary = name.size() >= 9 && name.compare(name.size() - 9, 9, ".zelk-tmp") == 0;
        Require(!temporary || replaced.count(name), "a temporary file left behind", name);
    }
    Require(os.OpenHandles() <= 1, "a file left open besides the configuration file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    FakePlatform os;
    // Integers come from the end of the input, the file from the rest.
    os.SetClock(input.ConsumeIntegralInRange<uint16_t>(1, 12),
                input.ConsumeIntegralInRange<uint16_t>(1, 31),
                input.ConsumeIntegralInRange<uint16_t>(0, 23),
                input.ConsumeIntegralInRange<uint16_t>(0, 59),
                input.ConsumeIntegralInRange<uint16_t>(0, 59),
                input.ConsumeIntegralInRange<uint16_t>(0, 99),
                input.ConsumeIntegralInRange<uint16_t>(1980, 2107));
    switch (input.ConsumeIntegralInRange<int>(0, 5)) {
        case 0:
            Run(os, input, false);
            break;
        case 3:
            CheckOnly(os, input);
            break;
        case 4:
            CheckAgainstRun(os, input);
            break;
        case 5:
            ReaderAgainstPlain(input);
            break;
        default:
            Run(os, input, true);
            break;
    }
    return 0;
}
