#include "reliability/two_block_run.h"

#include <gtest/gtest.h>

#include <map>

#include "session/session.h"

namespace zelk::test {
namespace {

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

std::string Pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return data;
}

}  // namespace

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

FileTimes SourceTimes(int b) { return FileTimes{1700000000 + b, 11u * b, 1600000000 + b, 22u * b}; }

std::string Line(const std::string& message) { return kStamp + message + "\r\n"; }

std::vector<TracedCall> Classify(const std::vector<std::string>& trace) {
    std::vector<TracedCall> calls;
    int counts[static_cast<size_t>(Call::Count)] = {};
    int configReads = 0;
    int logLine = 1;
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
                // The probe's open is the copy's.
                if (isSource) c.role = Role::SourceProbe;
                break;
            case Call::KindOf:
                if (isSource) c.role = Role::SourceKind;
                break;
            case Call::Read:
                if (file == "DAILY.CFG")
                    c.role = ++configReads == 1 ? Role::ConfigFirstRead : Role::ConfigLastRead;
                if (isSource) c.role = Role::CopyRead;
                break;
            case Call::Close:
                if (file == "DAILY.CFG") c.role = Role::ConfigClose;
                if (isTarget) c.role = Role::TargetProbeClose;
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
Expected Completed(int block, const std::string& message) {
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
            // The sign-on is one write: nothing of it is on the output.
            e.stdoutText = std::string(RuntimeErrorLine(status, StopSite::SignOnWrite).View());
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
        // A source that cannot be looked at is taken as a file, as it is
        // written: the probe after the pick tells what it is.
        case Role::SourceKind:
            return Completed();
        case Role::SourceProbe:
            return Completed(c.block,
                             (inUse ? "ZELK source file " : "ZELK error accessing source file ") +
                                 std::string(f.sourceShown) + (inUse ? " in use" : ""));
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
}  // namespace zelk::test
