#pragma once
// What `zelk --check --at M` says each block does, against what a run at M
// does, on the same configuration and the same files: the file each block
// copies to which target, the blocks that copy nothing or are skipped, the
// block where the run ends (at the target probe, or with the status of a
// target it cannot write) and that no block after it is claimed; and after
// a copy, the program NOTIFY runs or the refusal of it.

#include <map>
#include <string>

#include "platform/fake_platform.h"

namespace zelk::test {

struct Comparison {
    std::string Difference;  // empty when they agree; else the first block that differs
    size_t Blocks = 0;       // blocks compared
    // Blocks that differ, by kind: "target probe", "claim after the run ends",
    // "target cannot be written", "pick", "notify", "other".
    std::map<std::string, size_t> Disagreements;
    // Blocks compared whose pick is a cycle's ("cycle"), an override folder's
    // or pattern's ("override folder"); WEEKLY lines in force ("weekly").
    std::map<std::string, size_t> Covered;
};

// Runs the check and the run, each on a copy of `host` (which holds the
// files, the clock at M and no arguments).
Comparison CompareCheckWithRun(const FakePlatform& host, const std::string& config);

// A run at M, then `zelk --verify --at M` on the files it left: each block
// whose copy is the last one to its target must be current.
struct VerifyComparison {
    size_t Checked = 0;      // blocks whose copy the verify was asked about
    std::string Difference;  // the first that verify did not find current
};
VerifyComparison VerifyAfterRun(const FakePlatform& host, const std::string& config);

}  // namespace zelk::test
