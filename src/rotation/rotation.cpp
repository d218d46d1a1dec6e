#include "rotation/rotation.h"

#include "log/log_writer.h"
#include "rotation/file_copy.h"

namespace zelk {
namespace {

constexpr uint32_t kMultiplier = 134775813u;

LineText Report(std::string_view head, const PathString& name, std::string_view tail = {}) {
    LineText line = LineText::From(head);
    line.Append(UpperStr(name));
    line.Append(tail);
    return line;
}

// Builds the report line of one block, or returns false when the run ends.
[[nodiscard]] bool CopyChosenSource(Session& session, const TargetBlock& block,
                                    const OverrideState& override, RotationState& state,
                                    LineText& line) {
    Platform& os = session.Os;
    uint16_t picked = 0;
    if (!override.OverrideActive) {
        SeedFromClock(os, state);
        picked = static_cast<uint16_t>(RandomBelow(state, block.SourceCount) + 1);
    }
    const PathString& source =
        override.OverrideActive ? override.SourcePath : block.SourceList[picked];
    FileHandle probe = kNoFile;
    StatusCode opened = os.OpenSource(source, probe);
    if (opened == kFileInUse) {
        line = Report("ZELK source file ", source, " in use");
        return true;
    }
    if (opened != kOk) {
        line = Report("ZELK error accessing source file ", source);
        return true;
    }
    StatusCode status = os.Close(probe);
    if (status != kOk) return FatalStop(session, status, StopSite::SourceProbeClose);
    if (!CopyFileKeepTime(session, source, block.TargetPath)) return false;
    line = Report(override.OverrideActive ? "ZELK [OVERRIDE] copied " : "ZELK copied ", source,
                  " to ");
    line.Append(UpperStr(block.TargetPath));
    return true;
}

}  // namespace

void SeedFromClock(Platform& os, RotationState& state) {
    ClockReading now = os.Now();
    state.RandomSeed = static_cast<uint32_t>(now.Second) * 16777216u +
                       static_cast<uint32_t>(now.Hundredths) * 65536u +
                       static_cast<uint32_t>(now.Hour) * 256u + now.Minute;
}

uint16_t RandomBelow(RotationState& state, uint16_t n) {
    state.RandomSeed = state.RandomSeed * kMultiplier + 1u;
    if (n == 0) return 0;
    return static_cast<uint16_t>((state.RandomSeed >> 16) % n);
}

bool ProbeTarget(Session& session, const PathString& logName, const TargetBlock& block) {
    if (!block.HasTarget) {
        return WriteLog(session, logName,
                        LineText::From("ZELK error-- block without TARGET file skipped"));
    }
    Platform& os = session.Os;
    FileHandle probe = kNoFile;
    StatusCode opened = os.OpenTarget(block.TargetPath, probe);
    if (opened == kOk) {
        StatusCode status = os.Close(probe);
        if (status != kOk) return FatalStop(session, status, StopSite::TargetProbeClose);
        return true;
    }
    // A missing target is created by the copy.
    if (opened == kFileNotFound) return true;
    LineText line = opened == kFileInUse
                        ? Report("ZELK target file ", block.TargetPath, " in use")
                        : Report("ZELK error accessing target file ", block.TargetPath);
    if (!WriteLog(session, logName, line)) return false;
    return EndRun(session, 0);
}

bool RotateSource(Session& session, const PathString& logName, const TargetBlock& block,
                  const OverrideState& override, RotationState& state) {
    // Reported by the target probe already.
    if (!block.HasTarget) return true;
    LineText line;
    if (!override.OverrideActive && block.SourceCount == 0) {
        // The pick would name an entry of an earlier block.
        line = Report("ZELK no SOURCE file for target ", block.TargetPath);
    } else if (!CopyChosenSource(session, block, override, state, line)) {
        return false;
    }
    if (!WriteLog(session, logName, line)) return false;
    // A signal held since the copy was put in place ends the run only now
    // that the copy has its line.
    session.Os.ReleaseSignals();
    return true;
}

}  // namespace zelk
