#pragma once
// Rotation of one block: the target probe, the pick of a source and the copy.

#include <cstdint>

#include "config/target_block.h"
#include "session/session.h"

namespace zelk {

struct RotationState {
    uint32_t RandomSeed = 0;
};

// Sets RandomSeed from the time of day: second << 24 | hundredths << 16 |
// hour << 8 | minute.
void SeedFromClock(Platform& os, RotationState& state);

// Advances the generator one step, then returns (seed >> 16) mod n; 0 for n 0.
uint16_t RandomBelow(RotationState& state, uint16_t n);

// Checks that the block's target may be written: it exists or is missing.
// In use or not accessible: reported, and the run ends with exit code 0.
[[nodiscard]] bool ProbeTarget(Session& session, const PathString& logName,
                               const TargetBlock& block);

// Picks the override file or a random source, probes it, copies it over the
// target and reports the result.
[[nodiscard]] bool RotateSource(Session& session, const PathString& logName,
                                const TargetBlock& block, const OverrideState& override,
                                RotationState& state);

}  // namespace zelk
