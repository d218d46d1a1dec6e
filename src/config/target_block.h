#pragma once
// Target blocks: a TARGET line, OVERRIDE lines and a SOURCE list closed by
// END.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/clock.h"
#include "config/block_observer.h"
#include "config/config_file.h"
#include "schedule/recurring.h"

namespace zelk {

inline constexpr uint16_t kMaxSources = 256;

struct TargetBlock {
    // Names are kept as written (the file system is case-sensitive) and
    // upper-cased when shown.
    PathString TargetPath;   // kept from block to block
    bool HasTarget = false;  // false before any TARGET line, or after one without a path
    // SourceList[1] to SourceList[SourceCount]; entry 0 is unused.
    PathString SourceList[kMaxSources + 1];
    uint16_t SourceCount = 0;     // set to 0 by the block loop before each block
    bool SourcesDropped = false;  // more than 256 source lines: the rest ignored
    bool NoRepeat = false;        // a NOREPEAT line before SOURCE: no immediate repeat
    // A CYCLE line before SOURCE: the entries in a fixed order, one a period.
    CyclePeriod Cycle = CyclePeriod::None;
    LineText CycleWord;      // as written; empty: the target's name
    bool CycleHost = false;  // the word HOST: the target's name and the host's
};

// What the OVERRIDE lines of the current block decided.
struct OverrideState {
    bool OverrideActive = false;  // set by a line in force, cleared after each block
    PathString SourcePath;        // the file of the last line in force, as written
};

// A block keyword (TARGET, SOURCE, OVERRIDE, NOREPEAT, CYCLE, WEEKLY, END)
// in any letter case, and otherwise exact.
bool IsKeyword(const LineText& word, std::string_view keyword);
bool IsBlockKeyword(const LineText& word);
// The block keyword that word is, upper-case; empty for any other word.
std::string_view BlockKeyword(const LineText& word);

// The window words of an OVERRIDE line: those after its file.
std::span<const LineText> WindowWords(const ConfigLine& line);

// Reads one block, up to and including its END line or the end of the file.
// The OVERRIDE lines are evaluated at clock.Now().
[[nodiscard]] bool ReadTargetBlock(Session& session, ClockSource& clock, ConfigState& config,
                                   TargetBlock& block, OverrideState& override,
                                   BlockObserver& observer);

// Reads every block to the end of the file, hands each to the observer and
// ends the override with its block; then closes the file. False when the
// run ended on the way.
[[nodiscard]] bool ReadAllBlocks(Session& session, ClockSource& clock, ConfigState& config,
                                 TargetBlock& block, OverrideState& override,
                                 BlockObserver& observer);

}  // namespace zelk
