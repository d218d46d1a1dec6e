#pragma once
// Rotation of one block: the target probe, the pick of a source and the copy.

#include <cstdint>

#include "config/source_entries.h"
#include "config/target_block.h"
#include "session/session.h"

namespace zelk {

struct RotationState {
    uint32_t RandomSeed = 0;
    // The current block's entries once its folders and patterns are expanded.
    SourceEntries Entries;
};

// Sets RandomSeed from the time of day: second << 24 | hundredths << 16 |
// hour << 8 | minute.
void SeedFromClock(ClockSource& clock, RotationState& state);

// Advances the generator one step, then returns (seed >> 16) mod n; 0 for n 0.
uint16_t RandomBelow(RotationState& state, uint16_t n);

// The entry (1 to entries.Count, which must be at least 1) that a random pick
// copies: RandomBelow over the entries, seeded from the time of day. Under
// NOREPEAT an entry that holds what the target holds (size, modification time
// and bytes) is drawn again, the generator going on, at most entries.Count
// draws in all: the first entry that differs is taken, or the last draw.
// repeated, when given, gets the first entry found to hold the target's
// content (0 when none did).
uint16_t PickEntry(Platform& os, ClockSource& clock, const TargetBlock& block,
                   SourceEntries& entries, RotationState& state, uint16_t* repeated = nullptr);

// Checks that the block's target may be written: it exists or is missing.
// In use or not accessible: reported, and the run ends with exit code 0.
[[nodiscard]] bool ProbeTarget(Session& session, const PathString& logName,
                               const TargetBlock& block);

// Picks the override file or a random entry among the block's sources (its
// folders and patterns expanded), probes it, copies it over the target and
// reports the result.
[[nodiscard]] bool RotateSource(Session& session, const PathString& logName,
                                const TargetBlock& block, const OverrideState& override,
                                RotationState& state);

}  // namespace zelk
