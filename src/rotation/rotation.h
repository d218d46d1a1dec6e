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

// The fixed order of a CYCLE block of `count` entries: in period p the
// entry (Start + p * Step) mod count, plus 1. Step is coprime with count, so
// every entry comes once in any count periods in a row.
struct CycleOrder {
    uint32_t Start = 0;
    uint32_t Step = 1;
};

// The order a word gives, by a fixed hash of its bytes (and, when host is
// not empty, of the host's name after it): the same on every machine and in
// every run.
CycleOrder CycleOrderFor(std::string_view word, std::string_view host, uint16_t count);

// The entry (1 to count) of period p.
uint16_t CycleEntry(const CycleOrder& order, int64_t period, uint16_t count);

// The entry of a CYCLE block in period p: the word is the CYCLE line's, or
// the target's name as written; HOST adds the host's name.
uint16_t CycledEntry(Platform& os, const TargetBlock& block, int64_t period, uint16_t count);

// The entry (1 to entries.Count, which must be at least 1) that the block's
// pick copies. A CYCLE block takes its entry of the period of clock.Now()
// (NOREPEAT aside). Otherwise it is a random pick: RandomBelow over the entries, seeded from the
// time of day. Under NOREPEAT an entry that holds what the target holds (size, modification time
// and bytes) is drawn again, the generator going on, at most entries.Count
// draws in all: the first entry that differs is taken, or the last draw.
// repeated, when given, gets the first entry found to hold the target's
// content (0 when none did).
uint16_t PickEntry(Platform& os, ClockSource& clock, const TargetBlock& block,
                   SourceEntries& entries, RotationState& state, uint16_t* repeated = nullptr);

// Whether the files a and b (opened as sources are) hold the same bytes: of
// the same size, then read through. False when either cannot be read.
bool SameContent(Platform& os, std::string_view a, std::string_view b);

// Checks that the block's target may be written: it exists or is missing.
// In use or not accessible: reported, and the run ends with exit code 0.
// probe is the open of an existing target, under its shared lock, for
// RotateSource (kNoFile for none): the copy holds the target through it.
[[nodiscard]] bool ProbeTarget(Session& session, const PathString& logName,
                               const TargetBlock& block, FileHandle& probe);

// An override whose name does not open (opened: the status of that open)
// and that names a folder or pattern: true, with its files as the entries.
// The block's pick chooses among them.
bool ExpandOverride(Platform& os, const OverrideState& override, StatusCode opened,
                    SourceEntries& entries);

// Picks the override file (or an entry of an override folder) or an entry
// among the block's sources (its folders and patterns expanded), probes it,
// copies it over the target and reports the result. probe is ProbeTarget's:
// the copy takes it over; a block that copies nothing closes it before its
// report.
[[nodiscard]] bool RotateSource(Session& session, const PathString& logName,
                                const TargetBlock& block, const OverrideState& override,
                                RotationState& state, FileHandle probe);

}  // namespace zelk
