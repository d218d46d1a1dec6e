#pragma once
// A table of Win32 calls for the Windows host under test. Every entry counts
// and records its call and then makes the real one, unless a planned fault
// strikes it: then it sets the planned last error and returns the call's
// failure value instead. Function pointers carry no object, so the plan and
// the record live in one instance per process, which each test resets. The
// table also keeps the handles the host holds (opened and not yet closed),
// can fix the clock, and can hand the host the test's own standard streams.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/windows/calls.h"

namespace zelk::test {

// One kind for each entry of the host's call table, from the same list.
enum class Sys : uint8_t {
#define ZELK_TEST_SYS_KIND(member, name, result, parameters, real, failure) member,
    ZELK_WINDOWS_CALLS(ZELK_TEST_SYS_KIND)
#undef ZELK_TEST_SYS_KIND
        Count
};
// The Win32 call's own name ("CreateFileW", "FindNextFileW").
const char* SysName(Sys kind);

struct SysCall {
    Sys Kind;
    int Nth;   // of its kind, from 1
    int Mark;  // the value of SysFaults::Mark when it was made
};

struct SysFaults {
    // The nth call (from 1) of the kind fails with error; with everyTime,
    // every later one of the kind as well.
    void Fail(Sys kind, int nth, uint32_t error, bool everyTime = false);
    // Runs action once, just before the next call of the kind is made (or
    // fails): the test's moment between two of the host's calls.
    void BeforeNext(Sys kind, std::function<void()> action);
    void Reset();
    // Counts and records a call; the error it must fail with, or 0.
    uint32_t Enter(Sys kind);

    std::vector<SysCall> Trace;
    int Mark = -1;  // set by the test, to tell which of its steps made a call
    bool ClockFixed = false;
    SYSTEMTIME Clock{};
    // When set, the standard output and error the host is handed.
    HANDLE StandardOutput = nullptr;
    HANDLE StandardError = nullptr;
    // Handles of files and searches the host opened and has not closed.
    std::set<HANDLE> Open;
    // Each CreateFileW the host made: the name and the flags it passed.
    struct Opened {
        std::wstring Name;
        DWORD Flags;
    };
    std::vector<Opened> Opens;

private:
    struct Fault {
        Sys Kind;
        int Nth;
        uint32_t Error;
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
WindowsCalls FailingCalls();

}  // namespace zelk::test
