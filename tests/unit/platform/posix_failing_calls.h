#pragma once
// A table of system calls for the POSIX host under test. Every entry counts
// and records its call and then makes the real one, unless a planned fault
// strikes it: then it fails with the planned errno instead. Function pointers
// carry no object, so the plan and the record live in one instance per
// process, which each test resets.

#include <time.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/posix/calls.h"

namespace zelk::test {

// One kind for each entry of the host's call table, from the same list.
enum class Sys : uint8_t {
#define ZELK_TEST_SYS_KIND(member, name, result, parameters, real) member,
    ZELK_POSIX_CALLS(ZELK_TEST_SYS_KIND)
#undef ZELK_TEST_SYS_KIND
        Count
};
// The system call's own name ("openat", "copy_file_range").
const char* SysName(Sys kind);

struct SysCall {
    Sys Kind;
    int Nth;   // of its kind, from 1
    int Mark;  // the value of SysFaults::Mark when it was made
};

struct SysFaults {
    // The nth call (from 1) of the kind fails with error; with everyTime,
    // every later one of the kind as well.
    void Fail(Sys kind, int nth, int error, bool everyTime = false);
    // Runs action once, just before the next call of the kind is made (or
    // fails): the test's moment between two of the host's calls, to rename
    // a file there, create one or raise a signal.
    void BeforeNext(Sys kind, std::function<void()> action);
    void Reset();
    // Counts and records a call; the errno it must fail with, or 0.
    int Enter(Sys kind);

    std::vector<SysCall> Trace;
    int Mark = -1;  // set by the test, to tell which of its steps made a call
    bool ClockFixed = false;
    struct timespec Clock {};

private:
    struct Fault {
        Sys Kind;
        int Nth;
        int Error;
        bool EveryTime;
    };
    struct Action {
        Sys Kind;
        int Nth;
        std::function<void()> Run;
    };
    std::vector<Fault> faults_;
    std::vector<Action> actions_;
    int counts_[static_cast<int>(Sys::Count)] = {};
};

// The one plan that the table's entries consult.
SysFaults& Faults();

// The real calls, each behind its counting and failing entry.
SystemCalls FailingCalls();

// How many descriptors this process has open (to find those a call left open).
int OpenDescriptorCount();

}  // namespace zelk::test
