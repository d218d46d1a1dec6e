#pragma once
// What the block reader meets, line by line, for whoever reads blocks: the
// run rotates at each block end, the configuration check reports on every
// event. Each event names the line just read (ConfigState::LineNumber).

#include <cstdint>

#include "schedule/override_window.h"
#include "schedule/recurring.h"

namespace zelk {

struct ConfigState;
struct TargetBlock;
struct OverrideState;
struct NotifyLine;

// What became of a line read as a source.
enum class SourceLine : uint8_t {
    Listed,   // taken into the block's source list
    Dropped,  // a line of the list beyond the 256th: ignored
    Skipped,  // a line after SOURCE while an override holds: read as a block line, ignored
};

class BlockObserver {
public:
    virtual ~BlockObserver() = default;

    // A line before the identification line, which a run ignores.
    virtual void OnHeadLine(const ConfigState&) {}
    // Every line of the blocks, with words or not, before the event it makes.
    virtual void OnLine(const ConfigState&) {}
    virtual void OnTarget(const ConfigState&) {}
    // A SOURCE line; skipped: an override holds, so no list is read.
    virtual void OnSourceHead(const ConfigState&, bool /*skipped*/) {}
    virtual void OnSource(const ConfigState&, SourceLine) {}
    // A NOREPEAT line before the block's SOURCE line.
    virtual void OnNoRepeat(const ConfigState&) {}
    // A NOTIFY line before the block's SOURCE line, as read.
    virtual void OnNotify(const ConfigState&, const NotifyLine&) {}
    // An OVERRIDE line, its window and whether this line is in force.
    virtual void OnOverride(const ConfigState&, const OverrideWindow&, bool /*inForce*/) {}
    // A CYCLE line before SOURCE, the block's cycle as it now stands.
    virtual void OnCycle(const ConfigState&, const TargetBlock&) {}
    // A WEEKLY line, its window and whether this line is in force.
    virtual void OnWeekly(const ConfigState&, const WeeklyWindow&, bool /*inForce*/) {}
    // A line with words whose first word is no keyword.
    virtual void OnUnknown(const ConfigState&) {}
    // The block has been read; actedOn: it ends in a line with words, so a
    // run rotates it. False ends the reading (the run ended).
    [[nodiscard]] virtual bool OnBlockEnd(const ConfigState&, const TargetBlock&, OverrideState&,
                                          bool /*actedOn*/) {
        return true;
    }
};

}  // namespace zelk
