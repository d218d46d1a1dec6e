#pragma once
// The block lines that recur with the calendar, read among a block's TARGET
// and OVERRIDE lines (before its SOURCE line, where a version that does not
// know them ignores them as lines that mean nothing):
//   CYCLE HOUR|DAY|WEEK|MONTH [word]   the entries in a fixed order, one a period
//   WEEKLY file DAYS [HH:MM [HH:MM]]   an override that holds on weekdays

#include <span>

#include "base/clock.h"
#include "config/block_observer.h"
#include "config/target_block.h"

namespace zelk {

// CYCLE or WEEKLY, in any letter case.
bool IsRecurringKeyword(const LineText& word);

// The words of a WEEKLY line after its file.
std::span<const LineText> WeeklyWords(const ConfigLine& line);

// Reads the CYCLE or WEEKLY line in config.Line into the block or the
// override and tells the observer. A CYCLE line whose period is not read
// leaves the pick as it was; a WEEKLY line is in force when it names a file
// and its window holds at clock.Now().
void ReadRecurringLine(ClockSource& clock, const ConfigState& config, TargetBlock& block,
                       OverrideState& override, BlockObserver& observer);

}  // namespace zelk
