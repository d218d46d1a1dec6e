#pragma once
// A table of system calls for the POSIX host under test. Every entry counts
// and records its call and then makes the real one, unless a planned fault
// strikes it: then it fails with the planned errno instead. Function pointers
// carry no object, so the plan and the record live in one instance per
// process, which each test resets.

#include <time.h>

#include <cstdint>

#include "platform/fault_plan.h"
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

using SysCall = CallRecord<Sys>;

struct SysFaults : FaultPlan<Sys, int> {
    void Reset() { *this = SysFaults(); }

    bool ClockFixed = false;
    struct timespec Clock {};
};

// The one plan that the table's entries consult.
SysFaults& Faults();

// The real calls, each behind its counting and failing entry.
SystemCalls FailingCalls();

// How many descriptors this process has open (to find those a call left open).
int OpenDescriptorCount();

}  // namespace zelk::test
