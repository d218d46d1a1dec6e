#pragma once
// `zelk --verify CFG [--at MOMENT]`: copies nothing and says, block by
// block, whether the target already holds (the same bytes) what a run at
// that moment may leave in it: the file of the override in force (one of
// its files, for a folder or pattern); otherwise one of the block's entries,
// and under CYCLE exactly the cycled one. Made for the detection step of a
// configuration management tool.

#include "check/check.h"

namespace zelk {

// Exit code 0 when every target is current, 1 when one is stale (each said
// on standard output), 2 as --check for a moment or file it cannot use, or
// the status of a fatal I/O stop. Always ends the run (false).
[[nodiscard]] bool RunVerify(Session& run, const CheckRequest& request, ConfigState& config,
                             TargetBlock& block, OverrideState& override);

}  // namespace zelk
