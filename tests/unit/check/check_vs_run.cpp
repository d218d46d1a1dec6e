#include "check/check_vs_run.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "run/program_run.h"
#include "schedule/calendar.h"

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
bool Holds(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// The word after `head` in `line` (names hold no blank).
std::string WordAfter(const std::string& line, const std::string& head) {
    size_t at = line.find(head);
    if (at == std::string::npos) return {};
    at += head.size();
    return line.substr(at, line.find(' ', at) - at);
}

// The name after `head` in a block's note, without the "," or ";" that the
// note puts behind it before its next words: the target is always followed
// by its count of sources.
std::string NameAfter(const std::string& line, const std::string& head) {
    std::string name = WordAfter(line, head);
    if (name.empty()) return name;
    const size_t next = line.find(head) + head.size() + name.size();
    bool marked = head == ": target ";
    for (const char* words : {" which cannot be opened", " a run ends here", " the next "})
        marked = marked || line.compare(next, std::strlen(words), words) == 0;
    if (marked) name.pop_back();
    return name;
}

// What one block does, as the check claims it or as the run's log and exit
// code show it.
struct BlockDoes {
    enum What { Copy, SourceProbe, Nothing, Skipped, EndsAtProbe, EndsWriting, NotReached, Other };
    What Does = Other;
    bool Override = false;
    std::string File;    // the file copied, or the source that failed its probe
    std::string Target;  // upper case
    unsigned Status = 0;
    // What NOTIFY does after the copy: "" nothing, "runs PROGRAM" (whether
    // the program then succeeds or not), "refuses PROGRAM".
    std::string Notify;
    std::string Text;  // the report line it came from

    bool Ends() const { return Does == EndsAtProbe || Does == EndsWriting; }
};

// The number after `head` in `line`, 0 without one.
unsigned NumberAfter(const std::string& line, const std::string& head) {
    size_t at = line.find(head);
    if (at == std::string::npos) return 0;
    return static_cast<unsigned>(std::strtoul(line.c_str() + at + head.size(), nullptr, 10));
}

// The lines A and B of "block of lines A-B".
void BlockLines(const std::string& line, unsigned& first, unsigned& last) {
    first = NumberAfter(line, "block of lines ");
    last = NumberAfter(line, "block of lines " + std::to_string(first) + "-");
}

// What the check says of each block a run reads, in order. A warning that a
// run would end at a line of the block ends it there.
std::vector<BlockDoes> CheckSays(const std::string& report) {
    std::vector<BlockDoes> blocks;
    std::vector<unsigned> endLines;
    for (const std::string& line : SplitLines(report, "\n")) {
        const unsigned number = NumberAfter(line, "F.CFG:");
        if (Holds(line, ": warning: ") && Holds(line, "a run would end here"))
            endLines.push_back(number);
        BlockDoes b;
        b.Text = line;
        if (Holds(line, ": note: NOTIFY ") && !blocks.empty()) {
            const std::string program = Upper(WordAfter(line, ": note: NOTIFY "));
            // Every note of a NOTIFY that runs ends so, whatever its words
            // say; one that does not run or is refused names the program
            // alone, which holds no space.
            if (Holds(line, " once a run has replaced ")) {
                blocks.back().Notify =
                    "runs " +
                    (program == "RUNS" ? Upper(WordAfter(line, "NOTIFY runs ")) : program);
            } else if (Holds(line, " is refused: ")) {
                blocks.back().Notify = "refuses " + program;
            }
            continue;
        }
        if (Holds(line, ": note: block of lines ")) {
            unsigned first = 0, last = 0;
            BlockLines(line, first, last);
            b.Target = Upper(NameAfter(line, ": target "));
            const bool endWarned = std::any_of(endLines.begin(), endLines.end(),
                                               [&](unsigned n) { return n >= first && n <= last; });
            if (Holds(line, ": not reached")) {
                b.Does = BlockDoes::NotReached;
            } else if (Holds(line, "a run ends here with status ")) {
                b.Does = BlockDoes::EndsWriting;
                b.Status = NumberAfter(line, "a run ends here with status ");
            } else if (Holds(line, "; a run ends here") || endWarned) {
                b.Does = BlockDoes::EndsAtProbe;
            } else if (Holds(line, "; a run copies override ")) {
                b.Does = BlockDoes::Copy;
                b.Override = true;
                // An override folder or pattern names the file picked in it.
                b.File = Upper(NameAfter(
                    line, Holds(line, " that is ") ? " that is " : "; a run copies override "));
            } else if (Holds(line, "; a run copies nothing")) {
                b.Does = BlockDoes::Nothing;
            } else {
                b.Does = BlockDoes::Copy;
                b.File = Upper(NameAfter(line, " that is "));
            }
            blocks.push_back(b);
        } else if (Holds(line, " has no target: a run skips it")) {
            b.Does = BlockDoes::Skipped;
            blocks.push_back(b);
        }
    }
    return blocks;
}

// What the run's log says of each block it acted on; the exit code of a
// fatal stop ends the list.
std::vector<BlockDoes> RunDid(const std::string& console, uint16_t exitCode) {
    std::vector<BlockDoes> blocks;
    for (const std::string& stamped : SplitLines(console, "\r\n")) {
        std::string line = stamped.size() > 23 ? stamped.substr(23) : std::string();
        BlockDoes b;
        b.Text = line;
        if (!blocks.empty() && StartsWith(line, "notified ")) {
            blocks.back().Notify = "runs " + WordAfter(line, "notified ");
            continue;
        }
        if (!blocks.empty() && StartsWith(line, "notify ")) {
            const std::string program = WordAfter(line, "notify ");
            blocks.back().Notify = (Holds(line, " refused: ") ? "refuses " : "runs ") + program;
            continue;
        }
        const std::string to = " to ";
        if (StartsWith(line, "target file ") || StartsWith(line, "error accessing target file ")) {
            b.Does = BlockDoes::EndsAtProbe;
            b.Target = WordAfter(line, "target file ");
        } else if (StartsWith(line, "[OVERRIDE] copied ") || StartsWith(line, "copied ")) {
            b.Does = BlockDoes::Copy;
            b.Override = StartsWith(line, "[OVERRIDE]");
            b.File = WordAfter(line, "copied ");
            b.Target = line.substr(line.rfind(to) + to.size());
        } else if (StartsWith(line, "error accessing source file ") ||
                   StartsWith(line, "source file ")) {
            // The file that failed its probe; the block's target is not named.
            b.Does = BlockDoes::SourceProbe;
            b.File = WordAfter(line, "source file ");
        } else if (StartsWith(line, "no SOURCE file for target ")) {
            b.Does = BlockDoes::Nothing;
            b.Target = line.substr(26);
        } else if (line == "error-- block without TARGET file skipped") {
            b.Does = BlockDoes::Skipped;
        }
        blocks.push_back(b);
        if (b.Ends()) break;
    }
    if (exitCode != 0) {
        BlockDoes b;
        b.Does = BlockDoes::EndsWriting;
        b.Status = exitCode;
        b.Text = "exit code " + std::to_string(exitCode);
        blocks.push_back(b);
    }
    return blocks;
}

// A log line holds 255 characters: the run's line names a long program only
// as far as it fits.
bool SameNotify(const std::string& said, const std::string& did) {
    if (said == did) return true;
    constexpr size_t kCutFrom = 200;
    return did.size() >= kCutFrom && said.compare(0, did.size(), did) == 0;
}

// The kind of a difference between what the check said and what the run
// did; empty when they agree.
std::string Differs(const BlockDoes& said, const BlockDoes& did) {
    switch (did.Does) {
        case BlockDoes::Copy:
            if (said.Does == BlockDoes::Copy && said.Target == did.Target &&
                said.Override == did.Override) {
                if (said.File != did.File) return "pick";
                return SameNotify(said.Notify, did.Notify) ? "" : "notify";
            }
            break;
        case BlockDoes::SourceProbe:
            // The target is not named: the file tried is.
            if (said.Does == BlockDoes::Copy) return said.File == did.File ? "" : "pick";
            break;
        case BlockDoes::Nothing:
        case BlockDoes::Skipped:
            if (said.Does == did.Does && said.Target == did.Target) return "";
            break;
        case BlockDoes::EndsAtProbe:
            if (said.Does == did.Does && said.Target == did.Target) return "";
            return "target probe";
        case BlockDoes::EndsWriting:
            if (said.Does == did.Does && said.Status == did.Status) return "";
            break;
        default:
            break;
    }
    if (said.Does == BlockDoes::EndsAtProbe) return "target probe";
    if (said.Does == BlockDoes::EndsWriting || did.Does == BlockDoes::EndsWriting)
        return "target cannot be written";
    return "other";
}

std::string Join(const std::vector<BlockDoes>& blocks) {
    std::string text;
    for (const BlockDoes& b : blocks) text += "  " + b.Text + "\n";
    return text;
}

}  // namespace

namespace {

// "MM/DD HH:MM" of a clock reading, as --at takes it.
std::string AtMoment(const ClockReading& now) {
    auto two = [](unsigned v) { return std::string{char('0' + v / 10 % 10), char('0' + v % 10)}; };
    return two(now.Month) + "/" + two(now.Day) + " " + two(now.Hour) + ":" + two(now.Minute);
}

}  // namespace

VerifyComparison VerifyAfterRun(const FakePlatform& host, const std::string& config) {
    auto os = std::make_unique<FakePlatform>(host);
    os->Clock.Second = 0;
    os->Clock.Hundredths = 0;
    os->Clock.Weekday = Weekday(os->Clock.Year, os->Clock.Month, os->Clock.Day);
    os->AddFile("F.CFG", config);
    os->Args = {"F"};
    auto run = std::make_unique<RunState>(*os);
    const std::vector<BlockDoes> did = RunDid(os->Console, RunProgram(*run));
    os->Args = {"--verify", "F", "--at", AtMoment(os->Clock)};
    os->Stdout.clear();
    auto verify = std::make_unique<RunState>(*os);
    (void)RunProgram(*verify);
    std::vector<std::string> said;  // one line for each block a run acts on
    for (const std::string& line : SplitLines(os->Stdout, "\n"))
        if (Holds(line, ": current: ") || Holds(line, ": stale: ") ||
            Holds(line, ": no target, a run skips it"))
            said.push_back(line);
    VerifyComparison c;
    for (size_t i = 0; i < did.size() && i < said.size(); ++i) {
        if (did[i].Does != BlockDoes::Copy) continue;
        const bool overwritten = std::any_of(
            did.begin() + static_cast<long>(i) + 1, did.end(), [&](const BlockDoes& later) {
                return later.Does == BlockDoes::Copy && later.Target == did[i].Target;
            });
        if (overwritten) continue;
        ++c.Checked;
        if (!Holds(said[i], ": current: ") && c.Difference.empty())
            c.Difference = "the run: " + did[i].Text + "\n--verify: " + said[i] + "\n";
    }
    return c;
}

Comparison CompareCheckWithRun(const FakePlatform& host, const std::string& config) {
    auto checkHost = std::make_unique<FakePlatform>(host);
    const ClockReading& now = host.Clock;
    const std::string moment = AtMoment(now);
    checkHost->AddFile("F.CFG", config);
    checkHost->Args = {"--check", "F", "--at", moment};
    auto checkState = std::make_unique<RunState>(*checkHost);
    uint16_t checkCode = RunProgram(*checkState);

    // --at names the minute: the random pick draws from its first hundredth.
    auto runHost = std::make_unique<FakePlatform>(host);
    runHost->Clock.Second = 0;
    runHost->Clock.Hundredths = 0;
    // A host's clock gives each date its weekday, which WEEKLY lines read.
    runHost->Clock.Weekday = Weekday(now.Year, now.Month, now.Day);
    runHost->AddFile("F.CFG", config);
    runHost->Args = {"F"};
    auto runState = std::make_unique<RunState>(*runHost);
    uint16_t runCode = RunProgram(*runState);

    // A file a run cannot read or does not take as ours is no block at all.
    if (checkCode == 2) return {};
    const std::vector<BlockDoes> said = CheckSays(checkHost->Stdout);
    const std::vector<BlockDoes> did = RunDid(runHost->Console, runCode);
    const bool runEnded = !did.empty() && did.back().Ends();

    Comparison c;
    c.Blocks = said.size();
    for (const std::string& line : SplitLines(checkHost->Stdout, "\n")) {
        if (Holds(line, ": note: weekly override ") && Holds(line, " holds at "))
            ++c.Covered["weekly"];
        if (!Holds(line, ": note: block of lines ") || Holds(line, ": not reached")) continue;
        if (Holds(line, "the cycle's entry")) ++c.Covered["cycle"];
        if (Holds(line, "; a run copies override ") && Holds(line, " that is "))
            ++c.Covered["override folder"];
    }
    std::string first;
    for (size_t i = 0; i < std::max(said.size(), did.size()); ++i) {
        std::string kind;
        if (i >= said.size()) {
            kind = "other";  // a block the check does not describe
        } else if (i < did.size()) {
            kind = Differs(said[i], did[i]);
        } else if (said[i].Does != BlockDoes::NotReached) {
            kind = runEnded ? "claim after the run ends" : "other";
        }
        if (kind.empty()) continue;
        ++c.Disagreements[kind];
        if (first.empty()) first = kind + " at block " + std::to_string(i + 1);
    }
    if (first.empty()) return c;
    c.Difference = first + "\nthe check says:\n" + Join(said) + "a run did (exit code " +
                   std::to_string(runCode) + "):\n" + Join(did) + "check report:\n" +
                   checkHost->Stdout + "run console:\n" + runHost->Console;
    return c;
}

}  // namespace zelk::test
