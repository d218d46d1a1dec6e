#pragma once
// A table of Win32 calls for the Windows host under test. Every entry counts
// and records its call and then makes the real one, unless a planned fault
// strikes it: then it sets the planned last error and returns the call's
// failure value instead. Function pointers carry no object, so the plan and
// the record live in one instance per process, which each test resets. The
// table also keeps the handles the host holds (opened and not yet closed),
// can fix the clock, and can hand the host the test's own standard streams.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/fault_plan.h"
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

using SysCall = CallRecord<Sys>;

struct SysFaults : FaultPlan<Sys, uint32_t> {
    void Reset() { *this = SysFaults(); }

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
};

// The one plan that the table's entries consult.
SysFaults& Faults();

// The real calls, each behind its counting and failing entry.
WindowsCalls FailingCalls();

}  // namespace zelk::test
