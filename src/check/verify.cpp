#include "check/verify.h"

#include "check/report.h"
#include "config/source_entries.h"
#include "rotation/rotation.h"

namespace zelk {
namespace {

// Says of each block a run acts on whether its target is current.
class BlockVerify final : public BlockObserver {
public:
    BlockVerify(Reporter& out, Platform& os, const ClockReading& moment)
        : out_(out), os_(os), moment_(moment) {}

    void OnLine(const ConfigState& config) override {
        if (!config.Line.LineHasWords) return;
        if (firstLine_ == 0) firstLine_ = config.LineNumber;
        lastLine_ = config.LineNumber;
    }

    bool OnBlockEnd(const ConfigState&, const TargetBlock& block, OverrideState& override,
                    bool actedOn) override {
        if (actedOn && firstLine_ != 0) Verify(block, override);
        firstLine_ = 0;
        return !out_.Ended();
    }

    uint32_t Blocks() const { return blocks_; }
    uint32_t Stale() const { return stale_; }

private:
    void Verify(const TargetBlock& block, const OverrideState& override) {
        Say lines;
        (lines << "block of lines ").Number(firstLine_) << "-";
        lines.Number(lastLine_);
        if (!block.HasTarget) return out_.Note(firstLine_, lines << ": no target, a run skips it");
        ++blocks_;
        const PathString& target = block.TargetPath;
        Say say;
        say << lines << ": target " << target;
        const StatusCode status = Probe(os_, &Platform::OpenSource, target.View());
        if (status == kFileNotFound) return Stale(say << " does not exist");
        if (status != kOk) return Stale(NotOpened(say, status));
        // What this moment allows: the entries, or only first to last of them.
        const PathString* list = block.SourceList;
        std::string_view what = "entries";
        if (override.OverrideActive) {
            const StatusCode opened = Probe(os_, &Platform::OpenSource, override.SourcePath.View());
            if (!ExpandOverride(os_, override, opened, entries_)) {
                if (opened != kOk)
                    return Stale(NotOpened(say << ": override " << override.SourcePath, opened));
                return Compare(say, target, override.SourcePath.View(), "override");
            }
            list = nullptr;
            what = "files of override";
        } else {
            ExpandSources(os_, block.SourceList, block.SourceCount, entries_);
        }
        if (entries_.Count == 0)
            return Stale(say << ": a run has nothing to copy into it (no "
                             << (override.OverrideActive ? "file in the override" : "source")
                             << ")");
        if (block.Cycle != CyclePeriod::None) {
            const uint16_t index =
                CycledEntry(os_, block, PeriodNumber(block.Cycle, moment_), entries_.Count);
            return Compare(say, target, SourceEntry(list, entries_, index).View(),
                           "the cycle's entry");
        }
        for (uint16_t i = 1; i <= entries_.Count; ++i) {
            const EntryName entry = SourceEntry(list, entries_, i);
            if (SameContent(os_, entry.View(), target.View()))
                return Current(say << " holds " << entry);
        }
        (say << " holds none of the ").Number(entries_.Count) << " " << what;
        if (override.OverrideActive) say << " " << override.SourcePath;
        Stale(say);
    }

    // The target against the one file this moment allows.
    void Compare(Say& say, const PathString& target, std::string_view file, std::string_view what) {
        if (SameContent(os_, file, target.View()))
            return Current(say << " holds " << what << " " << file);
        Stale(say << " does not hold " << what << " " << file);
    }

    void Current(const Say& say) { out_.Emit(firstLine_, "current: ", say.Text); }
    void Stale(const Say& say) {
        ++stale_;
        out_.Emit(firstLine_, "stale: ", say.Text);
    }

    Reporter& out_;
    Platform& os_;
    const ClockReading& moment_;
    uint32_t firstLine_ = 0;
    uint32_t lastLine_ = 0;
    uint32_t blocks_ = 0;
    uint32_t stale_ = 0;
    SourceEntries entries_;
};

}  // namespace

bool RunVerify(Session& run, const CheckRequest& args, ConfigState& config, TargetBlock& block,
               OverrideState& override) {
    ClockReading moment;
    if (!ReadMoment(run, args, moment)) return false;
    Reporter out(run, config.OpenedName);
    BlockVerify observer(out, run.Os(), moment);
    if (!OpenChecked(run, args, config, nullptr)) return false;
    out.Note(0, Say() << "verifying the targets at " << MomentText(moment));
    FixedClock clock(moment);
    if (!ReadAllBlocks(run, clock, config, block, override, observer)) return false;
    Say say;
    if (observer.Stale() == 0) {
        say << "every target is current";
    } else {
        say.Number(observer.Stale()) << " of ";
        say.Number(observer.Blocks())
            << (observer.Blocks() == 1 ? " target" : " targets") << " stale";
    }
    out.Summary(say);
    if (run.Ended) return false;
    return EndRun(run, observer.Stale() == 0 ? 0 : 1);
}

}  // namespace zelk
