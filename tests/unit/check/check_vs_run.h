#pragma once
// What `zelk --check --at M` says each block copies, against what a run at M
// copies, on the same configuration and the same files.

#include <string>

#include "platform/fake_platform.h"

namespace zelk::test {

struct Comparison {
    std::string Difference;  // empty when they agree
    size_t Blocks = 0;       // blocks compared
};

// Runs the check and the run, each on a copy of `host` (which holds the
// files, the clock at M and no arguments).
Comparison CompareCheckWithRun(const FakePlatform& host, const std::string& config);

}  // namespace zelk::test
