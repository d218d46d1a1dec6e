#pragma once
// What the sweeps that fail each system call of the two-block run in turn on
// a real host share, whatever the host: the files of the run, the outcome of
// a run and how it is judged, and the two sweeps over the calls of the
// fault-free run. SysCall is the host's record of a call (Kind, Nth, Mark),
// which its failing-calls table keeps.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "reliability/two_block_run.h"

namespace zelk::test {

template <typename SysCall>
struct HostOutcome {
    uint16_t code = 0;
    std::string stdoutText;
    std::string console;
    std::string log;
    std::vector<std::string> platformTrace;
    std::vector<SysCall> sysTrace;
    std::set<std::string> names;  // every name in the directory afterwards
    int left = 0;                 // descriptors or handles the run opened and left open
};

inline std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// put(name, data, times): writes a file of the test's, with those times
// when given.
using PutFile = void (*)(const std::string& name, const std::string& data, const FileTimes* times);

// The two-block run's files, afresh in work, the current directory.
inline void PrepareTwoBlockRun(const std::filesystem::path& work, PutFile put) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(work)) {
        std::filesystem::remove_all(entry, ignored);
    }
    put("DAILY.CFG", kConfig, nullptr);
    for (int b = 1; b <= 2; ++b) {
        put(Block(b).target, Block(b).oldData, nullptr);
        FileTimes times = SourceTimes(b);
        put(Block(b).source, Block(b).newData, &times);
    }
    put(kUnusedSource, kUnusedSourceData, nullptr);
}

// Every target old or new, with the source's times where it is new, and
// nothing left behind: the names and open files of a run that expected e.
template <typename SysCall, typename ModifySeconds>
void ExpectFilesOf(const HostOutcome<SysCall>& out, const Expected& e, Role role,
                   ModifySeconds modifySeconds) {
    for (int b = 1; b <= 2; ++b) {
        const BlockFiles& f = Block(b);
        // A comparison that shows no bytes: the data is large.
        std::string data = Slurp(f.target);
        EXPECT_TRUE(data == (e.targetNew[b] ? f.newData : f.oldData))
            << f.target
            << (data == f.oldData   ? " holds the old data"
                : data == f.newData ? " holds the new data"
                                    : " holds neither");
        if (e.targetNew[b] && role != Role::CopyTimes) {
            EXPECT_EQ(modifySeconds(f.target), SourceTimes(b).ModifySeconds)
                << "times of " << f.target;
        }
    }
    std::set<std::string> expected = {"DAILY.CFG", kUnusedSource};
    for (int b = 1; b <= 2; ++b) {
        expected.insert(Block(b).target);
        expected.insert(Block(b).source);
    }
    if (!e.log.empty() || out.names.count("RUN.LOG")) expected.insert("RUN.LOG");
    EXPECT_EQ(out.names, expected) << "a temporary file left behind, or a file missing";
    EXPECT_LE(out.left, 1);
    if (out.code == 0 && role != Role::TargetProbe && role != Role::ConfigOpen) {
        EXPECT_EQ(out.left, 0);
    }
}

// Compares an outcome with what was expected; false when it differs.
// modifySeconds(name): the file's modification time, in seconds.
template <typename SysCall, typename ModifySeconds>
bool Matches(const HostOutcome<SysCall>& out, const Expected& e, Role role,
             ModifySeconds modifySeconds) {
    bool failedBefore = testing::Test::HasFailure();
    EXPECT_EQ(out.code, e.exitCode);
    EXPECT_EQ(out.stdoutText, e.stdoutText);
    EXPECT_EQ(out.log, e.log);
    EXPECT_EQ(out.console, e.console);
    ExpectFilesOf(out, e, role, modifySeconds);
    return failedBefore == testing::Test::HasFailure();
}

// The fault-free run made each of the kinds (the calls whose failures matter
// most).
template <typename SysCall, typename Kind>
void ExpectMade(const std::vector<SysCall>& trace, std::initializer_list<Kind> wanted) {
    std::set<Kind> kinds;
    for (const SysCall& s : trace) kinds.insert(s.Kind);
    for (Kind kind : wanted) EXPECT_TRUE(kinds.count(kind)) << SysName(kind) << " never made";
}

// Fails each call of the fault-free run's trace made under a host call, in
// turn, with each of errors: check(s, c, nth, count, error) makes that run
// and compares it, false to stop. c: the host call s was made under; nth: the
// place of s among the calls of its kind under c, from 1, of count. The
// number of faulted runs.
template <typename SysCall, typename Errors, typename Check>
int SweepEachCall(const std::vector<SysCall>& trace, const std::vector<TracedCall>& calls,
                  const Errors& errors, Check check) {
    using Kind = decltype(SysCall::Kind);
    int faulted = 0;
    std::map<std::pair<int, Kind>, int> counts, within;
    for (const SysCall& s : trace) ++counts[{s.Mark, s.Kind}];
    for (const SysCall& s : trace) {
        // Outside any file work: the clock and the program's path.
        if (s.Mark < 0) continue;
        const TracedCall& c = calls[static_cast<size_t>(s.Mark)];
        int nth = ++within[{s.Mark, s.Kind}];
        for (auto error : errors) {
            SCOPED_TRACE(std::string(SysName(s.Kind)) + " #" + std::to_string(s.Nth) + " in " +
                         c.text + " fails with " + std::to_string(error));
            if (!check(s, c, nth, counts[{s.Mark, s.Kind}], error)) return faulted;
            ++faulted;
        }
    }
    return faulted;
}

// A call that fails from some point on, every later one of its kind too: the
// run still ends the documented way, with every target old or new, no
// temporary file left and nothing left open but the configuration file.
// run(s) makes the run in which s and every later call of its kind fail.
// The number of faulted runs.
template <typename SysCall, typename Run>
int SweepPersistentFaults(const std::vector<SysCall>& trace, Run run) {
    int faulted = 0;
    for (const SysCall& s : trace) {
        if (s.Mark < 0) continue;
        SCOPED_TRACE(std::string(SysName(s.Kind)) + " #" + std::to_string(s.Nth) +
                     " and every later one fail");
        HostOutcome<SysCall> out = run(s);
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
        EXPECT_LE(out.left, 1);
    }
    return faulted;
}

}  // namespace zelk::test
