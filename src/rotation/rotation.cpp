#include "rotation/rotation.h"

#include <cstring>
#include <numeric>
#include <utility>

#include "log/log_writer.h"
#include "rotation/file_copy.h"
#include "rotation/notify.h"

namespace zelk {
namespace {

constexpr uint32_t kMultiplier = 134775813u;

LineText Report(std::string_view head, std::string_view name, std::string_view tail = {}) {
    LineText line = LineText::From(head);
    line.Append(UpperStr(name));
    line.Append(tail);
    return line;
}

// What a file holds, as far as a repeat is told by it.
struct Holding {
    uint64_t Size = 0;
    FileTimes Times;
};

// Size and modification time of an open file.
bool HoldingOf(Platform& os, FileHandle file, Holding& holding) {
    return os.GetSize(file, holding.Size) && os.GetTimes(file, holding.Times);
}

// Only a regular file is looked at (a FIFO target would never end a read).
bool HoldingOf(Platform& os, std::string_view name, Holding& holding) {
    FileHandle file = kNoFile;
    if (os.OpenSource(name, file) != kOk) return false;
    bool known = HoldingOf(os, file, holding);
    (void)os.Close(file);
    return known;
}

// Reads until the buffer is full or the file ends.
bool ReadFull(Platform& os, FileHandle file, char* buffer, size_t size, size_t& got) {
    got = 0;
    while (got < size) {
        size_t n = 0;
        if (os.Read(file, buffer + got, size - got, n) != kOk) return false;
        if (n == 0) break;
        got += n;
    }
    return true;
}

bool SameBytes(Platform& os, FileHandle a, FileHandle b) {
    constexpr size_t kChunk = 16384;
    char bufferA[kChunk];
    char bufferB[kChunk];
    for (;;) {
        size_t gotA = 0, gotB = 0;
        if (!ReadFull(os, a, bufferA, kChunk, gotA) || !ReadFull(os, b, bufferB, kChunk, gotB))
            return false;
        if (gotA != gotB || std::memcmp(bufferA, bufferB, gotA) != 0) return false;
        if (gotA < kChunk) return true;
    }
}

// Whether the entry holds what the target holds. Size and modification time
// decide almost always (a copy keeps its source's time); only when both are
// equal are the bytes compared. A file that cannot be read holds nothing
// alike: it is picked, and the probe reports it.
bool HoldsTarget(Platform& os, std::string_view entry, const PathString& target,
                 const Holding& held) {
    FileHandle source = kNoFile;
    if (os.OpenSource(entry, source) != kOk) return false;
    Holding holding;
    bool same = HoldingOf(os, source, holding) && holding.Size == held.Size &&
                holding.Times.ModifySeconds == held.Times.ModifySeconds &&
                holding.Times.ModifyNanoseconds == held.Times.ModifyNanoseconds;
    if (same) {
        FileHandle copy = kNoFile;
        same = os.OpenSource(target, copy) == kOk;
        if (same) {
            same = SameBytes(os, source, copy);
            (void)os.Close(copy);
        }
    }
    (void)os.Close(source);
    return same;
}

// Closes the target's probe where no copy took it over.
[[nodiscard]] bool CloseProbe(Session& session, FileHandle& probe) {
    if (probe == kNoFile) return true;
    StatusCode status = session.Os().Close(std::exchange(probe, kNoFile));
    return status == kOk || FatalStop(session, status, StopSite::TargetProbeClose);
}

// Builds the report line of one block and what it tells, or returns false
// when the run ends. The target's probe goes to the copy, or is closed.
[[nodiscard]] bool CopyChosenSource(Session& session, const TargetBlock& block,
                                    const OverrideState& override, RotationState& state,
                                    FileHandle& targetProbe, LineText& line, Outcome& outcome,
                                    bool& replaced) {
    Platform& os = session.Os();
    EntryName picked;
    std::string_view source = override.SourcePath.View();
    if (!override.OverrideActive) {
        picked = SourceEntry(block.SourceList, state.Entries,
                             PickEntry(os, os, block, state.Entries, state));
        source = picked.View();
    }
    // The probe's open is the copy's: a source is opened once.
    FileHandle probe = kNoFile;
    StatusCode opened = os.OpenSource(source, probe);
    // An override folder that holds no file is reported under its own name.
    if (override.OverrideActive && ExpandOverride(os, override, opened, state.Entries) &&
        state.Entries.Count > 0) {
        picked =
            SourceEntry(nullptr, state.Entries, PickEntry(os, os, block, state.Entries, state));
        source = picked.View();
        opened = os.OpenSource(source, probe);
    }
    if (opened != kOk) {
        line = opened == kFileInUse ? Report("ZELK source file ", source, " in use")
                                    : Report("ZELK error accessing source file ", source);
        outcome = Outcome::NotDone;
        return CloseProbe(session, targetProbe);
    }
    if (!CopyFileKeepTime(session, probe, std::exchange(targetProbe, kNoFile), block.TargetPath,
                          &replaced))
        return false;
    line = Report(override.OverrideActive ? "ZELK [OVERRIDE] copied " : "ZELK copied ", source,
                  " to ");
    line.Append(UpperStr(block.TargetPath));
    outcome = Outcome::Done;
    return true;
}

}  // namespace

void SeedFromClock(ClockSource& clock, RotationState& state) {
    ClockReading now = clock.Now();
    state.RandomSeed = static_cast<uint32_t>(now.Second) * 16777216u +
                       static_cast<uint32_t>(now.Hundredths) * 65536u +
                       static_cast<uint32_t>(now.Hour) * 256u + now.Minute;
}

uint16_t RandomBelow(RotationState& state, uint16_t n) {
    state.RandomSeed = state.RandomSeed * kMultiplier + 1u;
    if (n == 0) return 0;
    return static_cast<uint16_t>((state.RandomSeed >> 16) % n);
}

CycleOrder CycleOrderFor(std::string_view word, std::string_view host, uint16_t count) {
    // FNV-1a over the word, a zero byte and the host's name: fixed for ever,
    // since machines and versions must agree on it.
    uint64_t hash = 14695981039346656037u;
    const auto mix = [&hash](std::string_view bytes) {
        for (char c : bytes) hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211u;
    };
    mix(word);
    if (!host.empty()) {
        mix(std::string_view("\0", 1));
        mix(host);
    }
    CycleOrder order;
    if (count < 2) return order;
    order.Start = static_cast<uint32_t>(hash % count);
    // A step from 1 to count - 1, moved up to the next one coprime with count.
    uint32_t step = static_cast<uint32_t>((hash >> 32) % (count - 1u)) + 1u;
    while (std::gcd(step, static_cast<uint32_t>(count)) != 1u) step = step % (count - 1u) + 1u;
    order.Step = step;
    return order;
}

uint16_t CycleEntry(const CycleOrder& order, int64_t period, uint16_t count) {
    if (count == 0) return 0;
    const int64_t n = count;
    const int64_t p = ((period % n) + n) % n;
    return static_cast<uint16_t>((order.Start + p * order.Step) % n + 1);
}

uint16_t CycledEntry(Platform& os, const TargetBlock& block, int64_t period, uint16_t count) {
    const std::string_view word =
        block.CycleWord.Empty() ? block.TargetPath.View() : block.CycleWord.View();
    const Text<64> host = block.CycleHost ? os.HostName() : Text<64>();
    return CycleEntry(CycleOrderFor(word, host.View(), count), period, count);
}

uint16_t PickEntry(Platform& os, ClockSource& clock, const TargetBlock& block,
                   SourceEntries& entries, RotationState& state, uint16_t* repeated) {
    if (repeated) *repeated = 0;
    const uint16_t count = entries.Count;
    if (block.Cycle != CyclePeriod::None)
        return CycledEntry(os, block, PeriodNumber(block.Cycle, clock.Now()), count);
    SeedFromClock(clock, state);
    auto index = static_cast<uint16_t>(RandomBelow(state, count) + 1);
    if (!block.NoRepeat || count < 2) return index;
    Holding held;
    // A target that is missing or cannot be looked at holds no entry.
    if (!HoldingOf(os, block.TargetPath, held)) return index;
    uint16_t same = 0;  // an entry known to hold the target's content
    for (uint32_t draw = 1; draw < count; ++draw) {
        if (index != same &&
            !HoldsTarget(os, SourceEntry(block.SourceList, entries, index), block.TargetPath, held))
            break;
        if (repeated && *repeated == 0) *repeated = index;
        same = index;
        index = static_cast<uint16_t>(RandomBelow(state, count) + 1);
    }
    return index;
}

bool SameContent(Platform& os, std::string_view a, std::string_view b) {
    FileHandle first = kNoFile;
    if (os.OpenSource(a, first) != kOk) return false;
    FileHandle second = kNoFile;
    bool same = os.OpenSource(b, second) == kOk;
    if (same) {
        uint64_t sizeA = 0, sizeB = 0;
        same = os.GetSize(first, sizeA) && os.GetSize(second, sizeB) && sizeA == sizeB &&
               SameBytes(os, first, second);
        (void)os.Close(second);
    }
    (void)os.Close(first);
    return same;
}

bool ExpandOverride(Platform& os, const OverrideState& override, StatusCode opened,
                    SourceEntries& entries) {
    if (opened == kOk || opened == kFileInUse) return false;
    const std::string_view name = override.SourcePath.View();
    const EntryForm form = FormOf(os, name, entries.Known);
    if (form == EntryForm::File) return false;
    ClearEntries(entries);
    (void)ExpandLine(os, name, form, entries);
    return true;
}

bool ProbeTarget(Session& session, const PathString& logName, const TargetBlock& block,
                 FileHandle& probe) {
    probe = kNoFile;
    if (!block.HasTarget) {
        return WriteLog(session, logName,
                        LineText::From("ZELK error-- block without TARGET file skipped"),
                        Outcome::NotDone);
    }
    Platform& os = session.Os();
    FileHandle opened = kNoFile;
    StatusCode status = os.OpenTarget(block.TargetPath, opened);
    // The open is the copy's, which holds the target from here on.
    if (status == kOk) {
        probe = opened;
        return true;
    }
    // A missing target is created by the copy.
    if (status == kFileNotFound) return true;
    LineText line = status == kFileInUse
                        ? Report("ZELK target file ", block.TargetPath, " in use")
                        : Report("ZELK error accessing target file ", block.TargetPath);
    if (!WriteLog(session, logName, line, Outcome::NotDone)) return false;
    return EndRun(session, 0);
}

bool RotateSource(Session& session, const PathString& logName, const TargetBlock& block,
                  const OverrideState& override, RotationState& state, FileHandle probe) {
    // Reported by the target probe already.
    if (!block.HasTarget) return CloseProbe(session, probe);
    LineText line;
    Outcome outcome = Outcome::NotDone;
    bool replaced = false;
    if (!override.OverrideActive) {
        ExpandSources(session.Os(), block.SourceList, block.SourceCount, state.Entries);
    }
    if (!override.OverrideActive && state.Entries.Count == 0) {
        // The pick would name an entry of an earlier block.
        line = Report("ZELK no SOURCE file for target ", block.TargetPath);
        if (!CloseProbe(session, probe)) return false;
    } else if (!CopyChosenSource(session, block, override, state, probe, line, outcome, replaced)) {
        return false;
    }
    if (!WriteLog(session, logName, line, outcome)) return false;
    // A signal held since the copy was put in place ends the run only now
    // that the copy has its line.
    session.Os().ReleaseSignals();
    // What shows the target learns of its new content.
    return !replaced || NotifyReplaced(session, logName, block);
}

}  // namespace zelk
