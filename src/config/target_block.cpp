#include "config/target_block.h"

#include "config/recurring_lines.h"

namespace zelk {

bool IsKeyword(const LineText& word, std::string_view keyword) {
    // The length test spares the upper-casing for the many lines whose first
    // word is a file name.
    return word.Length == keyword.size() && UpperStr(word) == keyword;
}

std::string_view BlockKeyword(const LineText& word) {
    for (std::string_view keyword :
         {"TARGET", "SOURCE", "OVERRIDE", "NOREPEAT", "CYCLE", "WEEKLY", "NOTIFY", "END"})
        if (IsKeyword(word, keyword)) return keyword;
    return {};
}

bool IsBlockKeyword(const LineText& word) { return !BlockKeyword(word).empty(); }

std::span<const LineText> WindowWords(const ConfigLine& line) {
    if (line.LineWordCount <= 2) return {};
    return {line.LineWords + 3, line.LineWords + line.LineWordCount + 1};
}

uint16_t NotifyCall(const NotifyLine& notify, const PathString& target, NotifyWords& words) {
    uint16_t count = 0;
    bool placed = false;
    // The program itself is never the target: a rotated file is data, and
    // the log names the program as written.
    words[count++] = notify.Word(1);
    for (uint16_t i = 2; i <= notify.Count; ++i) {
        std::string_view word = notify.Word(i);
        placed = placed || word == NotifyLine::kTargetWord;
        words[count++] = word == NotifyLine::kTargetWord ? target.View() : word;
    }
    if (!placed) words[count++] = target.View();
    return count;
}

bool IsWallpaperCall(const NotifyLine& notify) {
    return notify.Count == 1 && UpperStr(notify.Word(1)) == "WALLPAPER";
}

namespace {

[[nodiscard]] bool ReadLine(Session& session, ConfigState& config, BlockObserver& observer) {
    if (!ReadNextLine(session, config)) return false;
    observer.OnLine(config);
    return true;
}

// The lines after SOURCE up to END, or to the end of the file.
[[nodiscard]] bool ReadSourceList(Session& session, ConfigState& config, TargetBlock& block,
                                  BlockObserver& observer) {
    const ConfigLine& line = config.Line;
    for (;;) {
        if (!ReadLine(session, config, observer)) return false;
        bool isEnd = IsKeyword(line.LineWords[1], "END");
        if (line.LineHasWords && !isEnd) {
            if (block.SourceCount < kMaxSources) {
                ++block.SourceCount;
                block.SourceList[block.SourceCount] = PathString::From(line.LineWords[1]);
                observer.OnSource(config, SourceLine::Listed);
            } else {
                block.SourcesDropped = true;
                observer.OnSource(config, SourceLine::Dropped);
            }
        }
        if (isEnd) return true;
        bool end = false;
        if (!ConfigAtEnd(session, config, StopSite::SourceListEndTest, end)) return false;
        if (end) return true;
    }
}

// An OVERRIDE line: in force when it names a file and its window holds now.
// Without a file of its own the line would name a word of an earlier line.
void ReadOverride(ClockSource& clock, const ConfigState& config, OverrideState& override,
                  BlockObserver& observer) {
    const ConfigLine& line = config.Line;
    ClockReading now = clock.Now();
    OverrideWindow window = ParseWindow(WindowWords(line));
    bool inForce = line.LineWordCount >= 2 && Holds(window, now);
    if (inForce) {
        override.OverrideActive = true;
        override.SourcePath = PathString::From(line.LineWords[2]);
    }
    observer.OnOverride(config, window, inForce);
}

// A NOTIFY line: the words after the keyword, and whether the file may name
// programs to run (asked of the host once a run).
void ReadNotify(Platform& os, ConfigState& config, NotifyLine& notify) {
    const ConfigLine& line = config.Line;
    if (!config.ProgramsAsked) {
        config.Programs = os.ProgramTrust(config.ConfigFile.Handle());
        config.ProgramsAsked = true;
    }
    notify = NotifyLine{};
    notify.Trusted = config.Programs.Verdict == TrustVerdict::Trusted;
    notify.Why = config.Programs.Why;
    for (uint16_t i = 2; i <= line.LineWordCount; ++i) {
        notify.Chars.Append(line.LineWords[i]);
        notify.Ends[++notify.Count] = static_cast<uint8_t>(notify.Chars.Length);
    }
}

}  // namespace

bool ReadTargetBlock(Session& session, ClockSource& clock, ConfigState& config, TargetBlock& block,
                     OverrideState& override, BlockObserver& observer) {
    const ConfigLine& line = config.Line;
    block.SourcesDropped = false;
    block.NoRepeat = false;
    block.Notify.Count = 0;
    block.Cycle = CyclePeriod::None;
    // After a SOURCE line met while an override holds, the lines that would
    // have been the list are block lines that do nothing.
    bool skippingSources = false;
    for (;;) {
        if (!ReadLine(session, config, observer)) return false;
        // A line without words leaves the first word of an earlier line in
        // LineWords[1]; only the end test below looks at it then.
        if (line.LineHasWords) {
            const LineText& first = line.LineWords[1];
            if (IsKeyword(first, "TARGET")) {
                block.HasTarget = line.LineWordCount >= 2;
                if (block.HasTarget) block.TargetPath = PathString::From(line.LineWords[2]);
                observer.OnTarget(config);
            } else if (IsKeyword(first, "SOURCE")) {
                skippingSources = override.OverrideActive;
                observer.OnSourceHead(config, skippingSources);
                if (!skippingSources && !ReadSourceList(session, config, block, observer))
                    return false;
            } else if (IsKeyword(first, "NOREPEAT") || IsKeyword(first, "NOTIFY") ||
                       IsRecurringKeyword(first)) {
                // After SOURCE these are source lines like any other.
                if (skippingSources) {
                    observer.OnSource(config, SourceLine::Skipped);
                } else if (IsKeyword(first, "NOREPEAT")) {
                    block.NoRepeat = true;
                    observer.OnNoRepeat(config);
                } else if (IsKeyword(first, "NOTIFY")) {
                    ReadNotify(session.Os(), config, block.Notify);
                    observer.OnNotify(config, block.Notify);
                } else {
                    ReadRecurringLine(clock, config, block, override, observer);
                }
            } else if (!IsBlockKeyword(first)) {
                if (skippingSources) {
                    observer.OnSource(config, SourceLine::Skipped);
                } else {
                    observer.OnUnknown(config);
                }
            }
            // After a source list this is the list's last line.
            if (IsKeyword(line.LineWords[1], "OVERRIDE"))
                ReadOverride(clock, config, override, observer);
        }
        if (IsKeyword(line.LineWords[1], "END")) return true;
        bool end = false;
        if (!ConfigAtEnd(session, config, StopSite::BlockEndTest, end)) return false;
        if (end) return true;
    }
}

bool ReadAllBlocks(Session& session, ClockSource& clock, ConfigState& config, TargetBlock& block,
                   OverrideState& override, BlockObserver& observer) {
    for (;;) {
        bool end = false;
        if (!ConfigAtEnd(session, config, StopSite::RunEndTest, end)) return false;
        if (end) break;
        block.SourceCount = 0;
        if (!ReadTargetBlock(session, clock, config, block, override, observer)) return false;
        // A block that ends in lines without words is read but not acted on.
        bool actedOn = config.Line.LineHasWords;
        if (!observer.OnBlockEnd(config, block, override, actedOn)) return false;
        // An override lives for its own block only.
        if (actedOn) override.OverrideActive = false;
    }
    StatusCode status = config.ConfigFile.Close();
    if (status != kOk) return FatalStop(session, status, StopSite::RunConfigClose);
    return true;
}

}  // namespace zelk
