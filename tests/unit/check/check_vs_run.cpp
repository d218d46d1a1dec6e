#include "check/check_vs_run.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "run/program_run.h"

namespace zelk::test {
namespace {

// A name as a report line shows it: upper case, control bytes masked.
std::string Upper(const std::string& s) {
    std::string shown(UpperStr(s).View());
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return shown;
}

std::vector<std::string> SplitLines(const std::string& text, const std::string& end) {
    std::vector<std::string> lines;
    for (size_t start = 0, stop; (stop = text.find(end, start)) != std::string::npos;
         start = stop + end.size())
        lines.push_back(text.substr(start, stop - start));
    return lines;
}

bool StartsWith(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }

// The word after `head` in `line` (names hold no blank).
std::string WordAfter(const std::string& line, const std::string& head) {
    size_t at = line.find(head);
    if (at == std::string::npos) return {};
    at += head.size();
    return line.substr(at, line.find(' ', at) - at);
}

// What the check says of the blocks a run acts on, one entry per block, as
// the run's log would put it (without the file a random pick chooses).
std::vector<std::string> CheckSays(const std::string& report) {
    std::vector<std::string> blocks;
    for (const std::string& line : SplitLines(report, "\n")) {
        if (line.find(": note: block of lines ") != std::string::npos) {
            std::string target = WordAfter(line, ": target ");
            if (!target.empty() && target.back() == ',') target.pop_back();
            std::string override = WordAfter(line, "; a run copies override ");
            if (!override.empty()) {
                blocks.push_back("override " + Upper(override) + " to " + Upper(target));
            } else if (line.find("; a run copies nothing") != std::string::npos) {
                blocks.push_back("no SOURCE file for target " + Upper(target));
            } else {
                blocks.push_back("random pick to " + Upper(target));
            }
        } else if (line.find(" has no target: a run skips it") != std::string::npos) {
            blocks.push_back("error-- block without TARGET file skipped");
        }
    }
    return blocks;
}

// The run's report of each block, in the check's terms; a failing target
// probe ends the list, as it ends the run.
std::vector<std::string> RunDid(const std::string& console, bool& endedAtTarget) {
    std::vector<std::string> blocks;
    endedAtTarget = false;
    for (const std::string& stamped : SplitLines(console, "\r\n")) {
        std::string line = stamped.size() > 23 ? stamped.substr(23) : std::string();
        if (StartsWith(line, "target file ") || StartsWith(line, "error accessing target file ")) {
            endedAtTarget = true;
            break;
        }
        std::string to = " to ";
        if (StartsWith(line, "[OVERRIDE] copied ")) {
            blocks.push_back("override " + line.substr(18));
        } else if (StartsWith(line, "copied ")) {
            blocks.push_back("random pick" + line.substr(line.rfind(to)));
        } else if (StartsWith(line, "error accessing source file ") ||
                   StartsWith(line, "source file ")) {
            // The file that failed its probe; the block's target is not named.
            blocks.push_back("source probe " + WordAfter(line, "source file "));
        } else {
            blocks.push_back(line);
        }
    }
    return blocks;
}

// A source that fails its probe is reported without the target: compare
// only what the run names.
bool SameBlock(const std::string& said, const std::string& did) {
    if (!StartsWith(did, "source probe ")) return said == did;
    std::string file = did.substr(13);
    return StartsWith(said, "random pick") || StartsWith(said, "override " + file + " to ");
}

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "  " + line + "\n";
    return text;
}

}  // namespace

Comparison CompareCheckWithRun(const FakePlatform& host, const std::string& config) {
    auto checkHost = std::make_unique<FakePlatform>(host);
    const ClockReading& now = host.Clock;
    auto two = [](unsigned v) { return std::string{char('0' + v / 10 % 10), char('0' + v % 10)}; };
    const std::string moment =
        two(now.Month) + "/" + two(now.Day) + " " + two(now.Hour) + ":" + two(now.Minute);
    checkHost->AddFile("F.CFG", config);
    checkHost->Args = {"--check", "F", "--at", moment};
    auto checkState = std::make_unique<RunState>(*checkHost);
    uint16_t checkCode = RunProgram(*checkState);

    auto runHost = std::make_unique<FakePlatform>(host);
    runHost->AddFile("F.CFG", config);
    runHost->Args = {"F"};
    auto runState = std::make_unique<RunState>(*runHost);
    uint16_t runCode = RunProgram(*runState);

    // A file a run cannot read or does not take as ours is no block at all.
    if (checkCode == 2) return {};
    std::vector<std::string> said = CheckSays(checkHost->Stdout);
    bool endedAtTarget = false;
    std::vector<std::string> did = RunDid(runHost->Console, endedAtTarget);
    bool agree = runCode == 0 || runCode == kAccessDenied;
    // A run that ends at a block (its target failed the probe, or could not
    // be written) reports the blocks before it only.
    if (endedAtTarget || runCode != 0) {
        agree = agree && did.size() < said.size();
        said.resize(std::min(said.size(), did.size()));
    }
    agree = agree && said.size() == did.size();
    for (size_t i = 0; agree && i < said.size(); ++i) agree = SameBlock(said[i], did[i]);
    if (agree) return {{}, said.size()};
    return {"the check says:\n" + Join(said) + "a run did (exit code " + std::to_string(runCode) +
                "):\n" + Join(did) + "check report:\n" + checkHost->Stdout,
            said.size()};
}

}  // namespace zelk::test
