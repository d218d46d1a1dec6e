#include "config/recurring_lines.h"

namespace zelk {
namespace {

void ReadCycle(const ConfigLine& line, TargetBlock& block) {
    const CyclePeriod period =
        line.LineWordCount >= 2 ? ReadCyclePeriod(line.LineWords[2].View()) : CyclePeriod::None;
    if (period == CyclePeriod::None) return;
    block.Cycle = period;
    block.CycleHost = false;
    block.CycleWord.Clear();
    if (line.LineWordCount < 3) return;
    const LineText& word = line.LineWords[3];
    block.CycleHost = IsKeyword(word, "HOST");
    if (!block.CycleHost) block.CycleWord = word;
}

void ReadWeekly(ClockSource& clock, const ConfigState& config, OverrideState& override,
                BlockObserver& observer) {
    const ConfigLine& line = config.Line;
    const WeeklyWindow window = ParseWeekly(WeeklyWords(line));
    const bool inForce = line.LineWordCount >= 2 && Holds(window, clock.Now());
    if (inForce) {
        override.OverrideActive = true;
        override.SourcePath = PathString::From(line.LineWords[2]);
    }
    observer.OnWeekly(config, window, inForce);
}

}  // namespace

bool IsRecurringKeyword(const LineText& word) {
    return IsKeyword(word, "CYCLE") || IsKeyword(word, "WEEKLY");
}

std::span<const LineText> WeeklyWords(const ConfigLine& line) { return WindowWords(line); }

void ReadRecurringLine(ClockSource& clock, const ConfigState& config, TargetBlock& block,
                       OverrideState& override, BlockObserver& observer) {
    if (IsKeyword(config.Line.LineWords[1], "WEEKLY"))
        return ReadWeekly(clock, config, override, observer);
    ReadCycle(config.Line, block);
    observer.OnCycle(config, block);
}

}  // namespace zelk
