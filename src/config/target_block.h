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

// A NOTIFY line: the program and its words, run after the block replaced
// its target.
struct NotifyLine {
    uint16_t Count = 0;  // words; 0 without a NOTIFY line
    // Kept from the configuration file's trust: the host's rules let it name
    // programs to run.
    bool Trusted = false;
    TrustRefusal Why = TrustRefusal::None;  // why it is not
    LineText Chars;                         // the words one after the other
    uint8_t Ends[kMaxLineWords + 1] = {};   // Ends[i]: where word i (from 1) ends in Chars

    std::string_view Word(uint16_t i) const {
        return Chars.View().substr(Ends[i - 1], Ends[i] - Ends[i - 1]);
    }
    // The word that stands for the target's name; without one it goes last.
    static constexpr std::string_view kTargetWord = "{}";
};

// The program's words as a run hands them to the host: the target's name in
// place of each word "{}" after the program, or after the last word when none
// is "{}". Returns the count.
using NotifyWords = std::string_view[kMaxLineWords + 1];
uint16_t NotifyCall(const NotifyLine& notify, const PathString& target, NotifyWords& words);

// `NOTIFY WALLPAPER` alone (any case): the host's own wallpaper call.
bool IsWallpaperCall(const NotifyLine& notify);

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
    NotifyLine Notify;       // the block's last NOTIFY line before SOURCE
};

// What the OVERRIDE lines of the current block decided.
struct OverrideState {
    bool OverrideActive = false;  // set by a line in force, cleared after each block
    PathString SourcePath;        // the file of the last line in force, as written
};

// A block keyword (TARGET, SOURCE, OVERRIDE, NOREPEAT, CYCLE, WEEKLY, NOTIFY,
// END) in any letter case, and otherwise exact.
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
