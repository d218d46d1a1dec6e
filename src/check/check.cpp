#include "check/check.h"

#include <span>

#include "base/clock.h"
#include "check/copied_view.h"
#include "check/report.h"
#include "config/recurring_lines.h"
#include "config/source_entries.h"
#include "platform/host_rules.h"
#include "rotation/rotation.h"
#include "schedule/calendar.h"

namespace zelk {
namespace {

// ---------------------------------------------------------------------------
// Blocks

// Why a target the copy would replace cannot be written.
Say& NotWritten(Say& say, StatusCode status) {
    if (status == kFileInUse) return say << " is in use (another process holds a lock on it)";
    return AppendStatus(say << " cannot be written (", status) << ")";
}

// A user by number and, where the host knows it, by name.
Say& User(Say& say, Platform& os, uint32_t user) {
    say.Number(user);
    Text<32> name = os.UserName(user);
    if (!name.Empty()) say << " (" << name << ")";
    return say;
}

// Permission bits as chmod takes them: 0664.
Say& Octal(Say& say, uint32_t mode) {
    char digits[5] = {'0', '0', '0', '0', '\0'};
    for (int i = 3; i >= 0; --i, mode >>= 3) digits[i] = static_cast<char>('0' + (mode & 7));
    return say << digits;
}

// The owner of a refusal: a user by number on POSIX hosts, an account by
// name where owners are accounts (Windows).
Say& Whose(Say& say, Platform& os, const FileTrust& trust) {
    if (!trust.Account.Empty()) return say << trust.Account;
    return User(say << "user ", os, trust.Owner);
}

// How an account's write right comes off a file (Windows): an inherited one
// only once the file keeps its own copy of the list.
Say& RemoveWriteRight(Say& say, const FileTrust& trust, std::string_view name) {
    return say << "remove that right (icacls " << name << " /inheritance:d, then icacls " << name
               << " /remove:g " << Say().Quoted(trust.Account.View()) << ")";
}

// Why the host's rules let a configuration file name no program to run.
Say& RefusedNotify(Say& say, Platform& os, const FileTrust& trust, std::string_view file) {
    const bool accounts = !trust.Account.Empty();
    if (trust.Why == TrustRefusal::OtherOwner) {
        Whose(say << "the file belongs to ", os, trust)
            << (accounts ? ", neither the run's user, the Administrators nor the system"
                         : ", neither the run's user nor root");
    } else if (accounts) {
        RemoveWriteRight(say << trust.Account << " may change the file: ", trust, file);
    } else {
        Octal(say << "the file has mode ", trust.Mode & 07777)
            << ((trust.Mode & 2) != 0 ? ": everybody" : ": its group")
            << " may change it (chmod go-w)";
    }
    return say;
}

// How a file that the host's rules refuse, or that a run as root reaches
// with another user's rights, comes to be so.
Say& Reached(Say& say, Platform& os, const FileTrust& trust) {
    switch (trust.Why) {
        case TrustRefusal::Planted:
            return Whose(say << ": it is a link or file of ", os, trust)
                   << " in a folder that others may write, which a run does not follow or write";
        case TrustRefusal::Device:
            return say << ": its last part is a device's name (CON, PRN, AUX, NUL, COM1 to COM9, "
                          "LPT1 to LPT9, also with an extension), which Windows opens as that "
                          "device whatever a disk holds under the name, so a run never opens "
                          "it: rename the file";
        case TrustRefusal::Stream:
            return say << ": it names a stream of a file (after a \":\"), which a run never "
                          "reads or replaces: name the file itself";
        default:
            break;
    }
    if (trust.OtherRights)
        return User(say << ": a run as root reaches it with the rights of user ", os,
                    trust.RightsOf)
               << ", who owns a folder on its way";
    return say;
}

// What a window word means beyond what it says, as a warning.
Say Describe(const WindowNote& note, std::string_view word, uint16_t year) {
    const Say quoted = Say().Quoted(word);
    const Say field = Say().Quoted(note.Field);
    Say say;
    switch (note.Finding) {
        case WindowFinding::NoSeparator:
            return say << "window word " << quoted << " holds no \"/\" or \":\" and is ignored";
        case WindowFinding::ReplacesEndDate:
            return say << "date " << quoted << " replaces the end date of an earlier word";
        case WindowFinding::ReplacesEndTime:
            return say << "time " << quoted << " replaces the end time of an earlier word";
        case WindowFinding::MonthReadsZero:
            return say << "month " << field << " in " << quoted << " reads as 0";
        case WindowFinding::DayReadsZero:
            return say << "day " << field << " in " << quoted << " reads as 0";
        case WindowFinding::HourReadsZero:
            return say << "hour " << field << " in " << quoted << " reads as 0";
        case WindowFinding::MinuteReadsZero:
            return say << "minute " << field << " in " << quoted << " reads as 0";
        case WindowFinding::MonthOutOfRange:
            return (say << "month ").Number(note.Value) << " in " << quoted << " is out of range";
        case WindowFinding::DayOutOfRange:
            return (say << "day ").Number(note.Value) << " in " << quoted << " is out of range";
        case WindowFinding::HourOutOfRange:
            return (say << "hour ").Number(note.Value) << " in " << quoted << " is out of range";
        case WindowFinding::MinuteOutOfRange:
            return (say << "minute ").Number(note.Value) << " in " << quoted << " is out of range";
        case WindowFinding::DayBeyondMonth:
            return (say << "day ").Number(note.Value)
                   << " in " << quoted << " lies beyond its month";
        case WindowFinding::DayBeyondFebruary:
            return (say << "day ").Number(note.Value)
                   << " in " << quoted << " lies beyond its month in " << Say().Number(year);
        case WindowFinding::DayCut:
            return say << "only " << field << " of " << quoted << " is read as the day";
        case WindowFinding::MinuteCut:
            return say << "only " << field << " of " << quoted << " is read as the minute";
        case WindowFinding::CrossesYearEnd:
            return say << "the dates cross the end of the year: the override never holds";
        case WindowFinding::CrossesMidnight:
            return say << "the times cross midnight: the override never holds";
    }
    return say;
}

// What keeps a WEEKLY window from being read, as a warning.
Say Describe(const WeeklyNote& note, std::string_view word) {
    const Say quoted = Say().Quoted(word);
    Say say;
    switch (note.Finding) {
        case WeeklyFinding::NoDays:
            return say << "WEEKLY without days (MON-FRI, SAT,SUN) is never in force";
        case WeeklyFinding::BadDays:
            return say << quoted
                       << " is no list of days (MON-FRI, SAT,SUN): the line is never in force";
        case WeeklyFinding::BadTime:
            return say << "time " << quoted << " is not HH:MM: the line is never in force";
        case WeeklyFinding::ExtraWord:
            return say << "word " << quoted << " after the two times: the line is never in force";
        case WeeklyFinding::Empty:
            return say << "the window ends at its start: the line is never in force";
        case WeeklyFinding::None:
            break;
    }
    return say;
}

std::string_view WeekdayName(uint16_t weekday) {
    constexpr std::string_view kNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                           "Thursday", "Friday", "Saturday"};
    return kNames[weekday % 7];
}

// Says what each event of the run's block reader does.
class BlockCheck final : public BlockObserver {
public:
    BlockCheck(Reporter& out, Platform& host, const ClockReading& moment)
        : out_(out), os_(host), moment_(moment) {}

    // A run ignores the lines before the identification line: those that
    // look like block lines are remembered until the file proved to be ours.
    void OnHeadLine(const ConfigState& config) override {
        const ConfigLine& line = config.Line;
        const std::string_view keyword = BlockKeyword(line.LineWords[1]);
        if (!line.LineHasWords || keyword.empty()) return;
        if (headCount_ < std::size(headLines_)) {
            headLines_[headCount_++] = HeadLine{config.LineNumber, keyword};
        } else {
            ++headMore_;
        }
    }

    void ReportHead() {
        for (uint32_t i = 0; i < headCount_; ++i)
            out_.Warn(headLines_[i].Number, Say() << headLines_[i].Keyword
                                                  << " line before the ZELKCFGID line is ignored");
        if (headMore_ > 0)
            out_.Warn(0, Say().Number(headMore_)
                             << " more block lines before the ZELKCFGID line are ignored");
    }

    void OnLine(const ConfigState& config) override {
        const ConfigLine& line = config.Line;
        const uint32_t n = config.LineNumber;
        if (!line.LineHasWords) return;
        if (b_.FirstLine == 0) b_.FirstLine = n;
        b_.LastLine = n;
        if (line.LineCut)
            out_.Warn(n, Say() << "line longer than 255 characters: the rest is ignored");
        if (line.WordsDropped)
            out_.Warn(n, Say() << "more than 64 words: the 65th and later are ignored");
    }

    void OnTarget(const ConfigState& config) override {
        const ConfigLine& line = config.Line;
        const uint32_t n = config.LineNumber;
        b_.HasTargetLine = true;
        if (line.LineWordCount < 2) {
            out_.Warn(n, Say() << "TARGET without a file: the block has no target");
            return;
        }
        FileName(n, line, 2);
        // A run opens the block's last target only, once the block is read.
        if (b_.TargetLine != 0)
            out_.Warn(n,
                      (Say() << "TARGET line replaces the target " << b_.TargetName << " of line ")
                              .Number(b_.TargetLine)
                          << ": a run never opens that one");
        b_.TargetLine = n;
        b_.TargetName = PathString::From(line.LineWords[2]);
    }

    void OnSourceHead(const ConfigState& config, bool) override {
        if (config.Line.LineWordCount > 1)
            out_.Warn(config.LineNumber, Say() << "words after SOURCE are ignored: sources go on "
                                                  "the lines below it");
    }

    void OnSource(const ConfigState& config, SourceLine what) override {
        const ConfigLine& line = config.Line;
        const uint32_t n = config.LineNumber;
        b_.LastSourceLine = n;
        if (what == SourceLine::Dropped) {
            if (!b_.DroppedSources)
                out_.Warn(n, Say() << "more than 256 sources: this one and later ones are "
                                      "ignored");
            b_.DroppedSources = true;
            return;
        }
        if (what == SourceLine::Skipped) ++b_.SkippedSources;
        const LineText& first = line.LineWords[1];
        if (IsKeyword(first, "NOREPEAT")) {
            out_.Warn(n, Say() << "NOREPEAT after SOURCE is read as a source file named " << first
                               << ": put it before the SOURCE line");
        } else if (IsBlockKeyword(first)) {
            out_.Warn(n, Say() << BlockKeyword(first)
                               << " inside a source list is read as a source "
                                  "file named "
                               << first);
        }
        FileName(n, line, 1);
        Entries(n, PathString::From(first));
    }

    void OnNoRepeat(const ConfigState& config) override { b_.NoRepeatLine = config.LineNumber; }

    void OnNotify(const ConfigState& config, const NotifyLine& notify) override {
        const uint32_t n = config.LineNumber;
        if (b_.NotifyLine != 0)
            out_.Warn(n, (Say() << "NOTIFY line replaces the NOTIFY line ").Number(b_.NotifyLine)
                             << ": a run runs only the last one of a block");
        b_.NotifyLine = n;
        if (notify.Count == 0) {
            out_.Warn(n, Say() << "NOTIFY without a program does nothing");
        } else if (IsWallpaperCall(notify) && !kHostSetsWallpaper) {
            out_.Warn(n, Say() << "NOTIFY WALLPAPER is the wallpaper call of Windows, which this "
                                  "host has not: name your desktop's program instead");
        } else if (!notify.Trusted) {
            Say say;
            RefusedNotify(say << "NOTIFY " << notify.Word(1) << " is refused: ", os_,
                          config.Programs, config.OpenedName.View())
                << ", so a run runs no program it names";
            out_.Warn(n, say);
        }
    }

    void OnOverride(const ConfigState& config, const OverrideWindow&, bool inForce) override {
        const ConfigLine& line = config.Line;
        const uint32_t n = config.LineNumber;
        // The last line of a list that runs to the end of the file is a
        // source that a run also reads as an OVERRIDE line.
        if (n != b_.LastSourceLine) {
            ++b_.OverrideLines;
            if (line.LineWordCount < 2) {
                out_.Warn(n, Say() << "OVERRIDE without a file is never in force");
                return;
            }
            FileName(n, line, 2);
            OverrideFile(n, PathString::From(line.LineWords[2]));
            Window(n, line);
        }
        if (line.LineWordCount < 2) return;
        out_.Note(n, Say() << "override " << PathString::From(line.LineWords[2])
                           << (inForce ? " holds at " : " does not hold at ")
                           << MomentText(moment_));
    }

    void OnCycle(const ConfigState& config, const TargetBlock& block) override {
        const ConfigLine& line = config.Line;
        const uint32_t n = config.LineNumber;
        if (line.LineWordCount < 2 ||
            ReadCyclePeriod(line.LineWords[2].View()) == CyclePeriod::None) {
            Say say;
            say << "CYCLE wants HOUR, DAY, WEEK or MONTH";
            if (line.LineWordCount >= 2)
                say << ", not " << Say().Quoted(line.LineWords[2].View()).Text;
            out_.Warn(
                n, say << ": the line is ignored"
                       << (block.Cycle == CyclePeriod::None ? " and the pick stays random" : ""));
            return;
        }
        if (line.LineWordCount > 3)
            out_.Warn(n, Say() << "words after " << Say().Quoted(line.LineWords[3].View()).Text
                               << " are ignored: CYCLE takes a period and one word");
        if (b_.CycleLine != 0)
            out_.Warn(n, (Say() << "CYCLE line replaces the one of line ").Number(b_.CycleLine));
        b_.CycleLine = n;
    }

    void OnWeekly(const ConfigState& config, const WeeklyWindow&, bool inForce) override {
        const ConfigLine& line = config.Line;
        const uint32_t n = config.LineNumber;
        ++b_.OverrideLines;
        if (line.LineWordCount < 2) {
            out_.Warn(n, Say() << "WEEKLY without a file is never in force");
            return;
        }
        const PathString file = PathString::From(line.LineWords[2]);
        FileName(n, line, 2);
        OverrideFile(n, file);
        const std::span<const LineText> words = WeeklyWords(line);
        WeeklyNote note;
        (void)ParseWeekly(words, &note);
        if (note.Finding != WeeklyFinding::None)
            out_.Warn(
                n, Describe(note, note.Finding == WeeklyFinding::NoDays ? std::string_view()
                                                                        : words[note.Word].View()));
        out_.Note(n, Say() << "weekly override " << file
                           << (inForce ? " holds at " : " does not hold at ") << MomentText(moment_)
                           << " (" << WeekdayName(moment_.Weekday) << ")");
    }

    void OnUnknown(const ConfigState& config) override {
        out_.Warn(config.LineNumber, Say() << "unknown keyword "
                                           << Say().Quoted(config.Line.LineWords[1].View()).Text
                                           << ": the line is ignored");
    }

    bool OnBlockEnd(const ConfigState&, const TargetBlock& block, OverrideState& override,
                    bool actedOn) override {
        Summarize(block, override, actedOn);
        b_ = {};
        ClearEntries(entries_);
        return !out_.Ended();
    }

private:
    struct HeadLine {
        uint32_t Number = 0;
        std::string_view Keyword;
    };

    // What the block being read has shown so far.
    struct Facts {
        uint32_t FirstLine = 0;  // first line with words; 0 while there is none
        uint32_t LastLine = 0;
        uint32_t LastSourceLine = 0;
        bool HasTargetLine = false;
        uint32_t OverrideLines = 0;
        uint32_t SkippedSources = 0;  // listed while an override held
        bool DroppedSources = false;
        bool Expanded = false;      // a folder or pattern among the sources
        uint32_t NoRepeatLine = 0;  // the block's NOREPEAT line, 0 without one
        uint32_t CycleLine = 0;     // the CYCLE line in effect, 0 without one
        uint32_t NotifyLine = 0;    // the block's last NOTIFY line, 0 without one
        uint32_t TargetLine = 0;    // the TARGET line that named the target, 0 without one
        PathString TargetName;
    };

    // What a run would do with the block.
    void Summarize(const TargetBlock& block, const OverrideState& override, bool actedOn) {
        if (b_.FirstLine == 0) return;
        Say lines;
        (lines << "block of lines ").Number(b_.FirstLine) << "-";
        lines.Number(b_.LastLine);
        if (!endedAt_.Text.Empty()) {
            out_.Note(b_.FirstLine,
                      Say() << lines << ": not reached: a run ends at the " << endedAt_);
            return;
        }
        // A warning about the whole block, on its first line.
        const auto warn = [&](const Say& what) { out_.Warn(b_.FirstLine, Say() << lines << what); };
        if (!actedOn)
            return warn(Say() << " is never acted on: the file ends in lines without words after "
                                 "it, without END");
        if (!block.HasTarget) return warn(Say() << " has no target: a run skips it");
        if (!b_.HasTargetLine)
            warn(Say() << " has no TARGET line: it uses the target of the block before, "
                       << block.TargetPath);
        uint32_t sources = b_.SkippedSources > 0 ? b_.SkippedSources : block.SourceCount;
        const uint16_t entries = entries_.Count;
        Say summary;
        const Say counted = Counted(entries, "entry", "entries");
        summary << lines << ": target " << block.TargetPath << ", "
                << Counted(sources, "source", "sources");
        if (b_.Expanded) summary << " giving " << counted;
        const uint32_t targetLine = b_.TargetLine != 0 ? b_.TargetLine : b_.FirstLine;
        if (!TargetOpens(targetLine, block.TargetPath)) {
            out_.Note(b_.FirstLine, summary << "; a run ends here, copying nothing");
            endedAt_ = lines;
            return;
        }
        EntryName source;
        bool overrideFolder = false;
        if (override.OverrideActive) {
            const StatusCode opened = Probe(os_, &Platform::OpenSource, override.SourcePath.View());
            overrideFolder = ExpandOverride(os_, override, opened, overrideEntries_) &&
                             overrideEntries_.Count > 0;
            summary << "; a run copies override " << override.SourcePath;
            source = EntryName::From(override.SourcePath);
            if (overrideFolder) {
                summary << ", " << PickKind(block) << " among its "
                        << Counted(overrideEntries_.Count, "file", "files");
                source = Pick(block, overrideEntries_, summary);
            }
        } else if (entries > 0) {
            summary << "; a run copies " << PickKind(block) << " among "
                    << (b_.Expanded ? counted : Counted(entries, "source", "sources"));
            source = Pick(block, entries_, summary);
        } else {
            summary << "; a run copies nothing";
        }
        const bool copies =
            !source.Empty() && Copy(targetLine, block.TargetPath, source.View(), summary, lines);
        out_.Note(b_.FirstLine, summary);
        if (copies) Notify(block, source.View());
        if (b_.NoRepeatLine != 0 && block.Cycle != CyclePeriod::None)
            out_.Note(b_.NoRepeatLine, Say() << "NOREPEAT has no effect on a cycled block");
        else if (b_.NoRepeatLine != 0 && override.OverrideActive && !overrideFolder)
            out_.Note(b_.NoRepeatLine, Say() << "NOREPEAT leaves the override in force alone");
        if (override.OverrideActive || entries > 0) return;
        if (b_.Expanded) {
            warn(Say() << " has no entries: its folders and patterns hold no files");
        } else if (b_.OverrideLines == 0) {
            warn(Say() << " has no sources and no override");
        } else {
            warn(Say() << " has no sources and no override holds at " << MomentText(moment_));
        }
    }

    // The copy of source over the target, as far as a run gets with it: a
    // source that does not open is reported and the run goes on; a target
    // the copy cannot replace ends the run before anything is written.
    // True when it is copied.
    bool Copy(uint32_t targetLine, const PathString& target, std::string_view source, Say& summary,
              const Say& lines) {
        if (Probe(os_, &Platform::OpenSource, source) != kOk) {
            summary << ", which cannot be opened: a run reports it and copies nothing";
            return false;
        }
        const StatusCode status = os_.ProbeReplace(target);
        if (status == kOk) {
            os_.Remember(target, source);
            return true;
        }
        out_.Warn(targetLine, NotWritten(Say() << "target " << target, status)
                                  << ": a run ends at its copy");
        (summary << "; a run ends here with status ").Number(status)
            << ", before writing " << target;
        endedAt_ = lines;
        return false;
    }

    // Two names of one file, as far as the host can tell.
    bool LeadsToOneFile(std::string_view a, std::string_view b) {
        FileId first;
        FileId second;
        if (os_.IdOf(a, first) && os_.IdOf(b, second)) return first == second;
        return a == b;
    }

    // What a run does after it copied source over the block's target.
    void Notify(const TargetBlock& block, std::string_view source) {
        const NotifyLine& notify = block.Notify;
        const uint32_t n = b_.NotifyLine;
        if (n == 0 || notify.Count == 0) return;
        if (LeadsToOneFile(source, block.TargetPath.View())) {
            out_.Note(n, Say() << "NOTIFY " << notify.Word(1) << " does not run: the source is "
                               << "the target itself, which a run leaves as it is");
        } else if (!notify.Trusted) {
            out_.Note(n, Say() << "NOTIFY " << notify.Word(1) << " is refused: a run logs that "
                               << "and runs nothing");
        } else if (IsWallpaperCall(notify)) {
            out_.Note(n, kHostSetsWallpaper
                             ? Say() << "NOTIFY WALLPAPER makes " << block.TargetPath
                                     << " the desktop wallpaper once a run has replaced it"
                             : Say() << "NOTIFY WALLPAPER fails once a run has replaced "
                                     << block.TargetPath << ": this host has no such call");
        } else {
            NotifyWords words;
            const uint16_t count = NotifyCall(notify, block.TargetPath, words);
            Say say;
            say << "NOTIFY runs";
            for (uint16_t i = 0; i < count; ++i) say << " " << words[i];
            out_.Note(n, say << " once a run has replaced " << block.TargetPath);
        }
    }

    static Say Counted(uint32_t count, std::string_view one, std::string_view more) {
        Say say;
        say.Number(count) << " " << (count == 1 ? one : more);
        return say;
    }

    // A source line as the run takes it: a file, or the files of a folder or
    // pattern, which are said.
    void Entries(uint32_t n, const PathString& name) {
        const EntryForm form = FormOf(os_, name.View(), entries_.Known);
        const bool full = entries_.Dropped;
        const LineEntries& line = ExpandLine(os_, name.View(), form, entries_);
        if (line.Form == EntryForm::File) {
            ProbeSource(n, "source ", name);
        } else {
            b_.Expanded = true;
            Matched(n, name, line);
        }
        if (entries_.Dropped && !full)
            out_.Warn(n, Say() << "more than 65,535 entries in the block: the files from here on "
                                  "are ignored");
    }

    void Matched(uint32_t n, const PathString& name, const LineEntries& line) {
        const bool folder = line.Form == EntryForm::Folder;
        Say what;
        what << (folder ? "folder " : "pattern ") << name;
        if (line.Count == 0) {
            Say say;
            say << what.Text << (folder ? " holds no files" : " matches no file");
            if (line.Status != kOk) AppendStatus(say << " (the folder: ", line.Status) << ")";
            out_.Warn(n, say << ": it adds no entry");
            return;
        }
        Say say;
        say << what.Text << (folder ? " holds " : " matches ")
            << Counted(line.Count, "file", "files").Text << ": ";
        constexpr uint16_t kShown = 3;
        for (uint16_t i = 0; i < line.Count && i < kShown; ++i) {
            if (i > 0) say << ", ";
            say << SourceEntry(nullptr, entries_, static_cast<uint16_t>(line.First + i));
        }
        if (line.Count > kShown) (say << " and ").Number(line.Count - kShown) << " more";
        out_.Note(n, say);
        if (line.More && !entries_.Dropped)
            out_.Warn(n,
                      Say() << what.Text << " holds more than 65,535 files: the rest are ignored");
    }

    static std::string_view PickKind(const TargetBlock& block) {
        return block.Cycle == CyclePeriod::None ? "a random pick" : "the cycle's entry";
    }

    // The entry a run at the moment checked copies, NOREPEAT included (over
    // what the target holds by then); for a cycle, also the next period's.
    EntryName Pick(const TargetBlock& block, SourceEntries& entries, Say& summary) {
        FixedClock clock(moment_);
        RotationState rotation;
        uint16_t repeated = 0;
        uint16_t index = PickEntry(os_, clock, block, entries, rotation, &repeated);
        const EntryName picked = SourceEntry(block.SourceList, entries, index);
        if (block.Cycle != CyclePeriod::None) {
            const int64_t period = PeriodNumber(block.Cycle, moment_);
            const uint16_t next = CycledEntry(os_, block, period + 1, entries.Count);
            summary << "; this " << LowerPeriod(block.Cycle) << " that is " << picked
                    << ", the next " << LowerPeriod(block.Cycle) << " "
                    << SourceEntry(block.SourceList, entries, next);
            return picked;
        }
        summary << "; at " << TimeOfDayText(moment_) << " that is " << picked;
        if (repeated != 0)
            summary << " (NOREPEAT passes over " << SourceEntry(block.SourceList, entries, repeated)
                    << ", which the target holds)";
        return picked;
    }

    static std::string_view LowerPeriod(CyclePeriod period) {
        switch (period) {
            case CyclePeriod::Hour:
                return "hour";
            case CyclePeriod::Week:
                return "week";
            case CyclePeriod::Month:
                return "month";
            default:
                return "day";
        }
    }

    // An override's file, or the files of an override folder or pattern.
    void OverrideFile(uint32_t n, const PathString& name) {
        const EntryForm form = FormOf(os_, name.View(), overrideEntries_.Known);
        if (form == EntryForm::File) return ProbeSource(n, "override file ", name);
        ClearEntries(overrideEntries_);
        const LineEntries& line = ExpandLine(os_, name.View(), form, overrideEntries_);
        const bool folder = form == EntryForm::Folder;
        Say say;
        say << "override " << (folder ? "folder " : "pattern ") << name;
        if (line.Count == 0)
            return out_.Warn(n, say << (folder ? " holds no files" : " matches no file")
                                    << ": while it holds, a run reports it and copies nothing");
        out_.Note(n, say << (folder ? " holds " : " matches ")
                         << Counted(line.Count, "file", "files").Text
                         << ", picked among by the block's pick");
    }

    void Window(uint32_t n, const ConfigLine& line) {
        const std::span<const LineText> words = WindowWords(line);
        window_.Count = 0;
        window_.Year = moment_.Year;
        (void)ParseWindow(words, &window_);
        for (uint16_t i = 0; i < window_.Count; ++i) {
            const WindowNote& note = window_.Notes[i];
            out_.Warn(n, Describe(note, words[note.Word].View(), moment_.Year));
        }
    }

    // The target probe a run makes once the block is read. A missing target
    // is fine (the copy creates it); any other failure ends a run at this
    // block.
    bool TargetOpens(uint32_t n, const PathString& name) {
        StatusCode status = Probe(os_, &Platform::OpenTarget, name.View());
        const FileTrust trust = os_.TrustOf(name.View(), FileUse::Target);
        if (status == kOk || status == kFileNotFound) {
            if (trust.OtherRights) out_.Note(n, Reached(Say() << "target " << name, os_, trust));
            if (status == kOk && os_.WritesInPlace(name))
                out_.Warn(n, Say() << "target " << name
                                   << " is written in place, not replaced (it is no regular "
                                      "file, or its directory lets this run write it but not "
                                      "put a new file in its place): a copy that fails midway "
                                      "leaves it part-written");
            return true;
        }
        Say say = NotOpened(Say() << "target " << name, status);
        out_.Warn(n, Reached(say, os_, trust) << ": a run would end here");
        return false;
    }

    void ProbeSource(uint32_t n, std::string_view what, const PathString& name) {
        StatusCode status = Probe(os_, &Platform::OpenSource, name.View());
        const FileTrust trust = os_.TrustOf(name.View(), FileUse::Source);
        Say say;
        say << what << name;
        if (status == kOk) {
            if (trust.OtherRights) out_.Note(n, Reached(say, os_, trust));
            return;
        }
        if (status == kFileNotFound) {
            say << " does not exist";
        } else {
            Reached(NotOpened(say, status), os_, trust);
        }
        out_.Warn(n, say);
    }

    // The file name in word `index`: cut at 80 characters, or cut by a "%"
    // written inside it.
    void FileName(uint32_t n, const ConfigLine& line, uint16_t index) {
        const LineText& word = line.LineWords[index];
        if (word.Length > PathString::kCapacity)
            out_.Warn(n, Say() << "file name longer than 80 characters is cut to "
                               << PathString::From(word));
        if (index != line.LineWordCount || line.WordsDropped) return;
        std::string_view text = line.Raw;
        size_t percent = text.find('%');
        if (percent == std::string_view::npos || percent == 0 || percent + 1 >= text.size()) return;
        if (IsBlank(text[percent - 1]) || IsBlank(text[percent + 1])) return;
        size_t end = percent;
        while (end < text.size() && !IsBlank(text[end])) ++end;
        if (percent < word.Length) return;
        size_t start = percent - word.Length;
        out_.Warn(n, Say() << "\"%\" starts a comment inside " << text.substr(start, end - start)
                           << ": the name is read as " << word);
    }

    Reporter& out_;
    // The files as a run finds them at the block being read.
    CopiedView os_;
    const ClockReading& moment_;

    Facts b_;
    // The block at which a run ends ("block of lines A-B"); empty while it goes on.
    Say endedAt_;
    // The entries of the block being read, in a run's order.
    SourceEntries entries_;
    // The files of an override folder or pattern.
    SourceEntries overrideEntries_;
    WindowReport window_;
    HeadLine headLines_[256];
    uint32_t headCount_ = 0;
    uint32_t headMore_ = 0;
};
// ---------------------------------------------------------------------------
// The check

// The part of `name` between the separators around `at`.
std::string_view PartAround(std::string_view name, size_t at) {
    size_t start = name.find_last_of(kDirectorySeparators, at);
    start = start == std::string_view::npos ? 0 : start + 1;
    size_t end = name.find_first_of(kDirectorySeparators, at);
    return name.substr(start, end == std::string_view::npos ? end : end - start);
}

// A "." in a directory part keeps the ".CFG" default off. When the file as
// named is missing but the name with ".cfg" or ".CFG" exists, says so.
void HintExtension(Platform& os, const LineText& argument) {
    const PathString name = ConfigNameFor(argument);
    if (!(name == PathString::From(argument))) return;
    const std::string_view text = name.View();
    const size_t lastPart = LastPartStart(text);
    if (lastPart == 0 || text.find('.', lastPart) != std::string_view::npos) return;
    if (os.KindOf(text) != NameKind::Missing) return;
    for (std::string_view extension : {".cfg", ".CFG"}) {
        PathString candidate = name;
        candidate.Append(extension);
        if (candidate.Length != name.Length + extension.size()) return;
        if (os.KindOf(candidate.View()) != NameKind::Other) continue;
        Say say;
        say << "zelk: note: " << candidate << " exists; a name with a \".\" anywhere, here in "
            << Say().Quoted(PartAround(text, text.find('.'))) << ", gets no \".CFG\" added: "
            << "name the file with its extension";
        say.EndLine();
        (void)os.WriteConsole(say.Text.Chars, say.Text.Length);
        return;
    }
}

// Why the host's rules keep a run from the configuration file `name`, and
// what its owner can do about it.
Say RefusedConfig(Platform& os, const PathString& name, const FileTrust& trust) {
    Say say;
    say << "zelk: " << name;
    const bool accounts = !trust.Account.Empty();
    switch (trust.Why) {
        case TrustRefusal::OtherOwner:
            if (accounts) {
                say << " belongs to " << trust.Account
                    << ", and an elevated run reads no configuration file that is not its "
                       "user's, the Administrators' or the system's: run it as that user, or "
                       "take ownership of it (takeown /f "
                    << name << ")";
                break;
            }
            User(say << " belongs to user ", os, trust.Owner)
                << ", and a run as root reads no configuration file that root does not own: "
                   "run it as that user, or give it to root (chown root "
                << name << ")";
            break;
        case TrustRefusal::OthersWrite:
            if (accounts) {
                RemoveWriteRight(say << " may be changed by " << trust.Account
                                     << ", so a run does not read it: ",
                                 trust, name.View());
                break;
            }
            Octal(say << " has mode ", trust.Mode & 07777)
                << ((trust.Mode & 2) != 0 ? ": everybody" : ": its group")
                << " may change it, so a run does not read it: let its owner alone write it "
                   "(chmod go-w "
                << name << ")";
            break;
        case TrustRefusal::NoFile:
            say << " is a device, socket or folder: a configuration file must be a regular "
                   "file or a pipe";
            break;
        case TrustRefusal::Planted:
            if (accounts) {
                say << " is a link or file of " << trust.Account
                    << " in a folder others may write, which a run does not follow or read: "
                       "name a file of your own or the Administrators'";
                break;
            }
            User(say << " is another user's link or file (user ", os, trust.Owner)
                << ") in a folder others may write, which a run does not follow or read: "
                   "name root's own file";
            break;
        case TrustRefusal::Device:
        case TrustRefusal::Stream:
            Reached(say, os, trust);
            break;
        case TrustRefusal::OwnerRights:
            User(say << " lies in a folder of user ", os, trust.RightsOf)
                << ", and a run as root reads it only as that user could: run it as that "
                   "user, or keep it in a folder of root's";
            break;
        case TrustRefusal::None:
            break;
    }
    return say;
}

// For a configuration file that could not be used: each spelling the host's
// rules refused, and why.
void ExplainRefused(Platform& os, const LineText& argument) {
    ConfigSpellings spellings = ConfigSpellingsFor(argument);
    for (uint16_t i = 0; i < spellings.Count; ++i) {
        FileTrust trust = os.TrustOf(spellings.Names[i].View(), FileUse::Config);
        if (trust.Verdict != TrustVerdict::Refused) continue;
        Say say = RefusedConfig(os, spellings.Names[i], trust);
        say.EndLine();
        (void)os.WriteConsole(say.Text.Chars, say.Text.Length);
    }
}

[[nodiscard]] bool Usage(Session& run, std::string_view message) {
    (void)run.Os().WriteConsole(message.data(), message.size());
    return EndRun(run, 2);
}

}  // namespace

bool ReadMoment(Session& run, const CheckRequest& args, ClockReading& moment) {
    moment = run.Os().Now();
    if (!args.HasMoment || ParseMoment(args.MomentText.View(), moment.Year, moment)) return true;
    Say say;
    say << "zelk: --at wants a moment as \"MM/DD HH:MM\", \"MM/DD\" or \"YYYY-MM-DD HH:MM\", "
           "not "
        << Say().Quoted(args.MomentText.View()).Text;
    say.EndLine();
    return Usage(run, say.Text.View());
}

bool OpenChecked(Session& run, const CheckRequest& args, ConfigState& config,
                 BlockObserver* observer) {
    Platform& host = run.Os();
    // The messages of a missing or unidentified file, as a run logs them on
    // the console.
    if (OpenConfig(run, config, PathString::From("CON"), args.Config, observer)) return true;
    if (run.ExitCode != 0) return false;
    ExplainRefused(host, args.Config);
    HintExtension(host, args.Config);
    return EndRun(run, 2);
}

bool RunCheck(Session& run, const CheckRequest& args, ConfigState& config, TargetBlock& block,
              OverrideState& override) {
    Platform& host = run.Os();
    ClockReading moment;
    if (!ReadMoment(run, args, moment)) return false;
    Reporter out(run, config.OpenedName);
    BlockCheck observer(out, host, moment);
    if (!OpenChecked(run, args, config, &observer)) return false;

    out.Note(0, Say() << "checking a run at " << MomentText(moment));
    observer.ReportHead();
    FixedClock clock(moment);
    if (!ReadAllBlocks(run, clock, config, block, override, observer)) return false;
    uint32_t warnings = out.Warnings();
    Say say;
    if (warnings == 0) {
        say << "no warnings";
    } else {
        say.Number(warnings) << (warnings == 1 ? " warning" : " warnings");
    }
    out.Summary(say);
    if (run.Ended) return false;
    return EndRun(run, warnings == 0 ? 0 : 1);
}

}  // namespace zelk
