/*
 * Walks a configuration file the way a run does, but copies nothing and reports what each block
 * would do at the present moment or the one given with --at. RunCheck opens the file and wraps the
 * host in a platform with a fixed clock; CheckHead passes over the lines before the identification
 * line, then CheckBlocks drives the run's own block reader with BlockCheck as its observer.
 * BlockCheck reads the block and override that reader fills and sends its findings through
 * Reporter to standard output. CheckHead has to come first, since it brings the second reader
 * level with the run's. The number of warnings, or a failure in the check's own session, decides
 * the exit code.
 */
#include "run/check.h"

#include <cstdlib>

#include "config/config_line.h"

namespace zelk {
namespace {

constexpr std::string_view kUsage = "usage: zelk --check <cfg file[.CFG]> [--at \"MM/DD HH:MM\"]\n";

// ---------------------------------------------------------------------------
// Texts

using OutLine = Text<640>;

// Builds one message from pieces; what does not fit is dropped.
struct Say {
    // Inside this struct the member hides the template of the same name, so the overload below has
    // to spell it zelk::Text.
    OutLine Text;
    Say& operator<<(std::string_view s) {
        Text.Append(s);
        return *this;
    }
    // Takes texts of any capacity, so names, words and another Say's Text can all be chained.
    template <uint16_t N>
    Say& operator<<(const zelk::Text<N>& t) {
        Text.Append(t.View());
        return *this;
    }
    // Digits come out lowest first and are pushed in reverse: 305 is stored as 5, 0, 3 and written
    // "305". The loop runs at least once, so 0 gives "0"; ten places hold the largest uint32_t.
    Say& Number(uint32_t value) {
        char digits[10];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0) Text.Push(digits[--n]);
        return *this;
    }
    // The last two decimal digits with a leading zero: 7 gives "07", and 123 would give "23".
    Say& Two(uint16_t value) {
        Text.Push(static_cast<char>('0' + value / 10 % 10));
        Text.Push(static_cast<char>('0' + value % 10));
        return *this;
    }
    // Lets a message take in a piece that was itself built as a Say, such as the result of
    // WindowCheck's Quoted.
    Say& operator<<(const Say& other) {
        Text.Append(other.Text.View());
        return *this;
    }
    Say& Quoted(std::string_view s) {
        Text.Push('"');
        Text.Append(s);
        Text.Push('"');
        return *this;
    }
};

// The words that have a meaning at the start of a block line. OnLine uses this to tell keywords
// from skipped sources, CheckHead to find block lines that stand too early.
bool IsBlockKeyword(const LineText& word) {
    return IsKeyword(word, "TARGET") || IsKeyword(word, "SOURCE") || IsKeyword(word, "OVERRIDE") ||
           IsKeyword(word, "END");
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A text that reads as 0 because it is a zero ("0", "00", "-0", "$0"), not
// because it cannot be read.
bool IsZeroText(std::string_view text) {
    // One sign, then one "$", then only zeros: "-$00" passes, "0x" does not.
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i < text.size() && text[i] == '$') ++i;
    // Nothing is left after the prefix, so an empty text, "-" or "$" is not a written zero, and
    // callers report it as unreadable.
    if (i == text.size()) return false;
    for (; i < text.size(); ++i)
        if (text[i] != '0') return false;
    return true;
}

// The leap rule of the override windows: every fourth year.
uint16_t DaysInMonth(uint16_t year, uint16_t month) {
    constexpr uint16_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // There is no exception for centuries, so 2100 has a 29 February here.
    if (month == 2 && year % 4 == 0) return 29;
    // The month must be 1 to 12, or the index leaves the table. Callers test the month's range
    // before they ask for its days.
    return kDays[month - 1];
}

// An empty result means that the status has no wording here; AppendStatus then shows its number
// instead.
std::string_view StatusText(StatusCode status) {
    switch (status) {
        case kFileNotFound:
            return "not found";
        case kPathNotFound:
            return "path not found";
        case kTooManyFiles:
            return "too many open files";
        case kAccessDenied:
            return "access denied";
        case kReadFault:
            return "read fault";
        case kFileInUse:
            return "in use";
        default:
            return {};
    }
}

// ---------------------------------------------------------------------------
// The moment checked

// A host whose clock stands still at one moment, so that the override
// windows are evaluated by the run's own code at the moment checked.
class MomentPlatform final : public Platform {
public:
    // The host is held by reference and must outlive this object; the moment is a copy.
    MomentPlatform(Platform& host, const ClockReading& moment) : host_(host), moment_(moment) {}

    StatusCode BindStandardStreams() override { return host_.BindStandardStreams(); }
    // Only main ends the process; the check never does.
    [[noreturn]] void ExitProcess(uint16_t code) override {
        host_.ExitProcess(code);
        // Keeps the [[noreturn]] promise even if the host's call came back.
        std::abort();
    }
    uint16_t ArgCount() const override { return host_.ArgCount(); }
    LineText Arg(uint16_t n) const override { return host_.Arg(n); }
    LineText ProgramPath() const override { return host_.ProgramPath(); }
    // The one override here that does not pass the call on to the host.
    ClockReading Now() override { return moment_; }
    StatusCode WriteStdout(const char* data, size_t size) override {
        return host_.WriteStdout(data, size);
    }
    StatusCode WriteConsole(const char* data, size_t size) override {
        return host_.WriteConsole(data, size);
    }
    StatusCode OpenRead(std::string_view name, FileHandle& file) override {
        return host_.OpenRead(name, file);
    }
    StatusCode Read(FileHandle file, char* buffer, size_t size, size_t& got) override {
        return host_.Read(file, buffer, size, got);
    }
    StatusCode OpenAppend(const LineText& name, FileHandle& file) override {
        return host_.OpenAppend(name, file);
    }
    StatusCode CreateAppend(const LineText& name, FileHandle& file) override {
        return host_.CreateAppend(name, file);
    }
    StatusCode Write(FileHandle file, const char* data, size_t size, size_t& written) override {
        return host_.Write(file, data, size, written);
    }
    StatusCode Close(FileHandle file) override { return host_.Close(file); }
    StatusCode BeginReplace(const PathString& target, FileHandle& file) override {
        return host_.BeginReplace(target, file);
    }
    StatusCode CopyInHost(FileHandle source, FileHandle destination, bool& done) override {
        return host_.CopyInHost(source, destination, done);
    }
    bool GetTimes(FileHandle file, FileTimes& times) override {
        return host_.GetTimes(file, times);
    }
    bool SetTimes(FileHandle file, const FileTimes& times) override {
        return host_.SetTimes(file, times);
    }
    StatusCode Flush(FileHandle file) override { return host_.Flush(file); }
    StatusCode CommitReplace(FileHandle file) override { return host_.CommitReplace(file); }
    void AbandonReplace(FileHandle file) override { host_.AbandonReplace(file); }
    NameKind KindOf(std::string_view name) override { return host_.KindOf(name); }
    StatusCode ListFiles(std::string_view directory, FileNameSink& sink, bool& more) override {
        return host_.ListFiles(directory, sink, more);
    }
    bool GetSize(FileHandle file, uint64_t& size) override { return host_.GetSize(file, size); }

private:
    Platform& host_;
    ClockReading moment_;
};

// Day of the week, 0 for Sunday, in the Gregorian calendar. January and February count with the
// year before, so that a leap day falls at that year's end. For 12/24 in 2024: 2024 + 506 - 20 + 5
// + 4 + 24 = 2543, and 2543 mod 7 = 2, a Tuesday. The month must be 1 to 12.
uint16_t Weekday(uint16_t year, uint16_t month, uint16_t day) {
    constexpr int kOffset[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    int y = month < 3 ? year - 1 : year;
    return static_cast<uint16_t>((y + y / 4 - y / 100 + y / 400 + kOffset[month - 1] + day) % 7);
}

// Reads one or two digits at `at`.
bool ReadSmall(std::string_view text, size_t& at, size_t minDigits, uint16_t& value) {
    // Leaves `at` behind the digits it took. A third digit stays unread and fails the caller's
    // next test: "123/4" gives month 12 and then finds "3" where "/" must be.
    size_t start = at;
    value = 0;
    while (at < text.size() && at - start < 2 && text[at] >= '0' && text[at] <= '9')
        value = static_cast<uint16_t>(value * 10 + (text[at++] - '0'));
    return at - start >= minDigits;
}

// "MM/DD HH:MM" (one-digit month, day and hour allowed) in `year`.
bool ParseMoment(std::string_view text, uint16_t year, ClockReading& moment) {
    // Writes `moment` only on success, so a caller keeps its old value after a refusal.
    size_t at = 0;
    uint16_t month = 0, day = 0, hour = 0, minute = 0;
    // The length is tested before the separator is read, so a text that ends after its digits is
    // refused without reading past its end.
    if (!ReadSmall(text, at, 1, month) || at >= text.size() || text[at++] != '/') return false;
    if (!ReadSmall(text, at, 1, day)) return false;
    size_t blanks = at;
    while (at < text.size() && IsBlank(text[at])) ++at;
    // At least one blank must part day and hour; otherwise "12/2418:00" would be read as day 24,
    // hour 18.
    if (at == blanks) return false;
    if (!ReadSmall(text, at, 1, hour) || at >= text.size() || text[at++] != ':') return false;
    // Minutes need both digits ("18:5" is refused), and nothing may follow them, not even a blank.
    if (!ReadSmall(text, at, 2, minute) || at != text.size()) return false;
    // The month is tested first because DaysInMonth indexes a table with it. 02/29 passes only
    // when the year divides by four: in 2024, not in 2023.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59)
        return false;
    moment = ClockReading{year, month, day, Weekday(year, month, day), hour, minute, 0, 0};
    return true;
}

// The result has 11 characters, as in "12/24 18:00", and so fits the 16.
Text<16> MomentText(const ClockReading& moment) {
    Say say;
    say.Two(moment.Month) << "/";
    say.Two(moment.Day) << " ";
    say.Two(moment.Hour) << ":";
    say.Two(moment.Minute);
    return Text<16>::From(say.Text);
}

// ---------------------------------------------------------------------------
// The report

class Reporter {
public:
    // Session and name are kept by reference; both must live as long as the reporter.
    Reporter(Session& session, const PathString& name) : session_(session), name_(name) {}

    // Counts before writing, so the total that decides the exit code does not depend on whether
    // the line could be written.
    void Warn(uint32_t line, const Say& say) {
        ++warnings_;
        Emit(line, "warning: ", say.Text);
    }
    void Note(uint32_t line, const Say& say) { Emit(line, "note: ", say.Text); }
    // A line about the whole file, without a line number.
    void Summary(const Say& say) { Emit(0, {}, say.Text); }
    uint32_t Warnings() const { return warnings_; }

private:
    void Emit(uint32_t line, std::string_view kind, const OutLine& text) {
        // Once the session has ended, as after a failed write, further messages are dropped.
        if (session_.Ended) return;
        Say out;
        out << name_;
        if (line != 0) (out << ":").Number(line);
        out << ": " << kind << text;
        out.Text.Push('\n');
        StatusCode status = session_.Os.WriteStdout(out.Text.Chars, out.Text.Length);
        // The result is dropped because the callers of Warn and Note get no status; CheckBlocks
        // and RunCheck look at the session's Ended instead.
        if (status != kOk) (void)FatalStop(session_, status, StopSite::CheckWrite);
    }

    Session& session_;
    const PathString& name_;
    uint32_t warnings_ = 0;
};

// ---------------------------------------------------------------------------
// The raw lines, for what the word splitter leaves no trace of

// A second reader of the configuration file, kept at the line the run's
// reader has just read: it shows where a "%" cut a word. Without it (the
// file cannot be opened a second time) those warnings are left out.
struct RawLines {
    TextReader Reader;
    bool Usable = false;
    // Count of lines read so far, which is also the number of the line last read. Code that reads
    // through Reader directly has to set it.
    uint32_t Number = 0;
    LineText Text;

    // Reads forward until line `number` is held and returns it, or null when the reader is out of
    // use or already past that line. It cannot go back, so calls must come with rising numbers.
    // The result points to Text, which the next read overwrites.
    const LineText* At(uint32_t number) {
        while (Usable && Number < number) {
            // A failed read puts the reader out of use for good: the loop stops, and later calls
            // give null.
            if (Reader.ReadLine(Text) != kOk) Usable = false;
            ++Number;
        }
        return Usable && Number == number ? &Text : nullptr;
    }
};

// ---------------------------------------------------------------------------
// Override windows

struct WindowPair {
    // Month and day of a date, or hour and minute of a time, in the order written.
    uint16_t First = 0;
    uint16_t Second = 0;
};

// Checks the window words of one OVERRIDE line: Word for each word in order, then Finish once. The
// counts and the kept dates and times belong to that line alone, so each line needs a new object.
class WindowCheck {
public:
    WindowCheck(Reporter& out, uint32_t line, uint16_t year)
        : out_(out), line_(line), year_(year) {}

    void Word(std::string_view word) {
        size_t slash = word.find('/');
        size_t colon = word.find(':');
        if (slash == std::string_view::npos && colon == std::string_view::npos) {
            out_.Warn(line_, Say() << "window word " << Quoted(word)
                                   << " holds no \"/\" or \":\" and is ignored");
            return;
        }
        // A word with both marks counts as a date and as a time. Date is told so, because the text
        // after the day is then no leftover to warn about.
        if (slash != std::string_view::npos) Date(word, slash, colon != std::string_view::npos);
        if (colon != std::string_view::npos) Time(word, colon);
    }

    void Finish() {
        // Only a second date gives an end to compare. With 12/20 and then 01/05 the end lies
        // before the start in the year and the warning is given; two equal dates pass.
        if (dates_ >= 2 && DayOfYear(year_, end_.First, end_.Second) <
                               DayOfYear(year_, start_.First, start_.Second))
            out_.Warn(line_, Say() << "the dates cross the end of the year: the override never "
                                      "holds");
        // With 22:00 and then 06:00, 360 minutes are less than 1320, so the warning is given.
        if (times_ >= 2 && Minutes(endTime_) < Minutes(startTime_))
            out_.Warn(line_, Say() << "the times cross midnight: the override never holds");
    }

private:
    // Returns a copy, since the reference that Say's own Quoted gives belongs to a temporary that
    // ends with this statement.
    static Say Quoted(std::string_view s) { return Say().Quoted(s); }
    static uint16_t Minutes(WindowPair time) {
        return static_cast<uint16_t>(time.First * 60u + time.Second);
    }

    // The text before the separator and the (at most) two characters after
    // it, as the window evaluation reads them.
    static WindowPair Read(std::string_view word, size_t at, std::string_view& first,
                           std::string_view& second) {
        // `at` is the separator's position inside the word, so at + 1 is at most the word's length
        // and the second part may be empty but never out of range. "12/245" gives "12" and "24".
        first = word.substr(0, at);
        second = word.substr(at + 1, 2);
        return WindowPair{ReadWindowNumber(first), ReadWindowNumber(second)};
    }

    void Date(std::string_view word, size_t slash, bool alsoTime) {
        std::string_view monthText, dayText;
        WindowPair date = Read(word, slash, monthText, dayText);
        uint16_t month = date.First, day = date.Second;
        // The first date is the start; every later one overwrites the end. From the third on, an
        // end date that was written is lost, hence the warning.
        if (++dates_ == 1) {
            start_ = date;
        } else {
            end_ = date;
            if (dates_ > 2)
                out_.Warn(line_, Say() << "date " << Quoted(word)
                                       << " replaces the end date of an earlier word");
        }
        Say say;
        // At most one of these messages is given for a word, and the order matters: an unreadable
        // number is named as such before its 0 counts as out of range, and the month's range is
        // settled before DaysInMonth uses it.
        if (month == 0 && !IsZeroText(monthText)) {
            say << "month " << Quoted(monthText) << " in " << Quoted(word) << " reads as 0";
        } else if (day == 0 && !IsZeroText(dayText)) {
            say << "day " << Quoted(dayText) << " in " << Quoted(word) << " reads as 0";
        } else if (month < 1 || month > 12) {
            (say << "month ").Number(month) << " in " << Quoted(word) << " is out of range";
        } else if (day < 1 || day > 31) {
            (say << "day ").Number(day) << " in " << Quoted(word) << " is out of range";
        } else if (day > DaysInMonth(year_, month)) {
            (say << "day ").Number(day) << " in " << Quoted(word) << " lies beyond its month";
            // Only February's length depends on the year, so only there is the year named.
            if (month == 2) (say << " in ").Number(year_);
        } else if (!alsoTime && word.size() > slash + 3) {
            // Reached when more than two characters follow the slash: "12/245" has 6 characters,
            // more than 2 + 3, and only "24" counts as the day.
            say << "only " << Quoted(dayText) << " of " << Quoted(word) << " is read as the day";
        } else {
            return;
        }
        out_.Warn(line_, say);
    }

    void Time(std::string_view word, size_t colon) {
        std::string_view hourText, minuteText;
        WindowPair time = Read(word, colon, hourText, minuteText);
        // Kept as the dates are: first the start, then an end that later times overwrite.
        if (++times_ == 1) {
            startTime_ = time;
        } else {
            endTime_ = time;
            if (times_ > 2)
                out_.Warn(line_, Say() << "time " << Quoted(word)
                                       << " replaces the end time of an earlier word");
        }
        Say say;
        // Hour 0 and minute 0 are valid, so a 0 is reported only when the text is not a written
        // zero. "24:00" fails the range test that follows, since the last hour is 23.
        if (time.First == 0 && !IsZeroText(hourText)) {
            say << "hour " << Quoted(hourText) << " in " << Quoted(word) << " reads as 0";
        } else if (time.Second == 0 && !IsZeroText(minuteText)) {
            say << "minute " << Quoted(minuteText) << " in " << Quoted(word) << " reads as 0";
        } else if (time.First > 23) {
            (say << "hour ").Number(time.First) << " in " << Quoted(word) << " is out of range";
        } else if (time.Second > 59) {
            (say << "minute ").Number(time.Second) << " in " << Quoted(word) << " is out of range";
        } else if (word.size() > colon + 3) {
            say << "only " << Quoted(minuteText) << " of " << Quoted(word)
                << " is read as the minute";
        } else {
            return;
        }
        out_.Warn(line_, say);
    }

    Reporter& out_;
    uint32_t line_;
    uint16_t year_;
    // Tell which of the pairs below are filled: the starts from a count of 1, the ends from 2.
    int dates_ = 0;
    int times_ = 0;
    WindowPair start_, end_, startTime_, endTime_;
};

// ---------------------------------------------------------------------------
// Blocks

StatusCode Probe(Platform& os, const PathString& name) {
    // Every name, a target too, is opened for reading only and closed at once, so the probe writes
    // nothing to it.
    FileHandle file = kNoFile;
    StatusCode status = os.OpenRead(name, file);
    // Only the open tells anything; a failing close changes no warning.
    if (status == kOk) (void)os.Close(file);
    return status;
}

// Adds the wording of the status, or "status " and its number when StatusText has none, as for
// kDiskFull. Returns the same Say, so the caller can go on with the closing bracket.
Say& AppendStatus(Say& say, StatusCode status) {
    std::string_view text = StatusText(status);
    if (!text.empty()) return say << text;
    return (say << "status ").Number(status);
}

// Watches the run's block reader line by line and says what each line does.
class BlockCheck final : public BlockObserver {
public:
    // Block and override are the objects the block reader itself fills, held by reference: each
    // method sees them as they stand at the time of its call.
    BlockCheck(Reporter& out, Platform& os, const TargetBlock& block, const OverrideState& override,
               RawLines& raw, const ClockReading& moment)
        : out_(out), os_(os), block_(block), override_(override), raw_(raw), moment_(moment) {}

    // Must be called before each block is read; otherwise line range, mode and counts of the block
    // before would run into the next one.
    void BeginBlock() {
        mode_ = Mode::Lines;
        firstLine_ = lastLine_ = 0;
        hasTargetLine_ = false;
        overrideLines_ = 0;
        skippedSources_ = 0;
        droppedSources_ = false;
    }

    void OnLine(const ConfigState& config) override {
        const ConfigLine& line = config.Line;
        const uint32_t n = config.LineNumber;
        const LineText* raw = raw_.At(n);
        if (!line.LineHasWords) return;
        // Lines without words have returned already, so the range in the report runs from the
        // first to the last line with words.
        if (firstLine_ == 0) firstLine_ = n;
        lastLine_ = n;
        if (line.LineCut)
            out_.Warn(n, Say() << "line longer than 255 characters: the rest is ignored");
        if (line.WordsDropped)
            out_.Warn(n, Say() << "more than 64 words: the 65th and later are ignored");

        // Words are counted from 1, so this is the keyword, or the file name in a source list.
        const LineText& first = line.LineWords[1];
        // Tested before the source modes, so END closes a source list and is never taken for a
        // source in it.
        if (IsKeyword(first, "END")) {
            mode_ = Mode::Lines;
            return;
        }
        // While an override holds, the lines after SOURCE are read as block
        // lines: only keywords do anything there.
        if (mode_ == Mode::Sources || (mode_ == Mode::SkippedSources && !IsBlockKeyword(first))) {
            // In Sources mode TARGET, SOURCE and OVERRIDE come here too, as file names. In
            // SkippedSources mode they go on to the keyword branches below, and TARGET and
            // OVERRIDE leave the mode as it is: a later line without a keyword still counts as a
            // skipped source.
            SourceLine(n, line, raw);
            return;
        }
        if (IsKeyword(first, "TARGET")) {
            // Set even when the file name is missing, so that EndBlock does not also say that
            // there is no TARGET line.
            hasTargetLine_ = true;
            if (line.LineWordCount < 2) {
                out_.Warn(n, Say() << "TARGET without a file: the block has no target");
                return;
            }
            FileName(n, line, 2, raw);
            ProbeTarget(n, PathString::From(line.LineWords[2]));
        } else if (IsKeyword(first, "SOURCE")) {
            if (line.LineWordCount > 1)
                out_.Warn(n, Say() << "words after SOURCE are ignored: sources go on the lines "
                                      "below it");
            // Settled by the override state at this line. While an override holds, the lines below
            // are counted here in skippedSources_, as they do not reach the block's SourceCount.
            if (override_.OverrideActive) {
                mode_ = Mode::SkippedSources;
            } else {
                mode_ = Mode::Sources;
            }
        } else if (IsKeyword(first, "OVERRIDE")) {
            ++overrideLines_;
            if (line.LineWordCount < 2) {
                out_.Warn(n, Say() << "OVERRIDE without a file is never in force");
                return;
            }
            FileName(n, line, 2, raw);
            ProbeSource(n, "override file ", PathString::From(line.LineWords[2]));
            // The words from the third on are the windows; they are checked whether or not the
            // override holds at the moment.
            WindowCheck window(out_, n, moment_.Year);
            for (uint16_t i = 3; i <= line.LineWordCount; ++i)
                window.Word(line.LineWords[i].View());
            window.Finish();
        } else {
            out_.Warn(n, Say() << "unknown keyword " << Say().Quoted(first.View()).Text
                               << ": the line is ignored");
        }
    }

    void OnOverride(const ConfigState& config, bool inForce) override {
        const ConfigLine& line = config.Line;
        // An OVERRIDE without a file has had its warning in OnLine, and there is no name to show.
        if (line.LineWordCount < 2) return;
        out_.Note(config.LineNumber, Say() << "override " << PathString::From(line.LineWords[2])
                                           << (inForce ? " holds at " : " does not hold at ")
                                           << MomentText(moment_));
    }

    // After the block reader has returned: what a run would do with the block.
    void EndBlock(const ConfigState& config) {
        // No line with words was seen, so there is no block to report.
        if (firstLine_ == 0) return;
        Say lines;
        (lines << "block of lines ").Number(firstLine_) << "-";
        lines.Number(lastLine_);
        // Tested first because such a block is never acted on: it gets this one warning and no
        // summary of target and sources.
        if (!config.Line.LineHasWords) {
            out_.Warn(firstLine_, Say() << lines.Text
                                        << " is never acted on: the file ends in lines without "
                                           "words after it, without END");
            return;
        }
        if (!block_.HasTarget) {
            out_.Warn(firstLine_, Say() << lines.Text << " has no target: a run skips it");
            return;
        }
        if (!hasTargetLine_)
            out_.Warn(firstLine_, Say() << lines.Text
                                        << " has no TARGET line: it uses the target of the "
                                           "block before, "
                                        << block_.TargetPath);
        // With an override in force the block's own count misses the listed sources, so the
        // skipped ones are shown: three lines below SOURCE give "3 sources".
        uint32_t sources = skippedSources_ > 0 ? skippedSources_ : block_.SourceCount;
        Say summary;
        summary << lines.Text << ": target " << block_.TargetPath << ", ";
        summary.Number(sources) << (sources == 1 ? " source" : " sources");
        if (override_.OverrideActive) {
            summary << "; a run copies override " << override_.SourcePath;
        } else if (block_.SourceCount > 0) {
            (summary << "; a run copies a random pick among ").Number(block_.SourceCount)
                << (block_.SourceCount == 1 ? " source" : " sources");
        } else {
            summary << "; a run copies nothing";
        }
        out_.Note(firstLine_, summary);
        // The warnings below are only for a block that copies nothing.
        if (override_.OverrideActive || block_.SourceCount > 0) return;
        // Tells a block that can never copy from one whose OVERRIDE lines merely do not hold at
        // this moment. An OVERRIDE without a file counts as a line too.
        if (overrideLines_ == 0) {
            out_.Warn(firstLine_, Say() << lines.Text << " has no sources and no override");
        } else {
            out_.Warn(firstLine_, Say() << lines.Text << " has no sources and no override holds at "
                                        << MomentText(moment_));
        }
    }

private:
    enum class Mode { Lines, Sources, SkippedSources };

    void SourceLine(uint32_t n, const ConfigLine& line, const LineText* raw) {
        if (mode_ == Mode::Sources && block_.SourceCount >= kMaxSources) {
            // One warning for each block: the flag silences the later lines, whose names are
            // neither checked nor probed.
            if (!droppedSources_)
                out_.Warn(n, Say() << "more than 256 sources: this one and later ones are "
                                      "ignored");
            droppedSources_ = true;
            return;
        }
        // Counted without the limit of kMaxSources, which applies only in Sources mode.
        if (mode_ == Mode::SkippedSources) ++skippedSources_;
        const LineText& first = line.LineWords[1];
        // Only TARGET, SOURCE or OVERRIDE can match, and only in Sources mode: OnLine has dealt
        // with END, and with all keywords in a skipped list.
        if (IsBlockKeyword(first))
            out_.Warn(n, Say() << UpperStr(first)
                               << " inside a source list is read as a source "
                                  "file named "
                               << first);
        FileName(n, line, 1, raw);
        ProbeSource(n, "source ", PathString::From(first));
    }

    // A missing target is fine (the copy creates it); any other failure ends
    // a run at this block.
    void ProbeTarget(uint32_t n, const PathString& name) {
        StatusCode status = Probe(os_, name);
        if (status == kOk || status == kFileNotFound) return;
        Say say;
        say << "target " << name;
        if (status == kFileInUse) {
            say << " is in use";
        } else {
            AppendStatus(say << " cannot be opened (", status) << ")";
        }
        out_.Warn(n, say << ": a run would end here");
    }

    // Unlike for a target, a missing file is a warning here, since there would be nothing to copy.
    // `what` ends in a blank, as the name follows directly.
    void ProbeSource(uint32_t n, std::string_view what, const PathString& name) {
        StatusCode status = Probe(os_, name);
        if (status == kOk) return;
        Say say;
        say << what << name;
        if (status == kFileNotFound) {
            say << " does not exist";
        } else if (status == kFileInUse) {
            say << " is in use";
        } else {
            AppendStatus(say << " cannot be opened (", status) << ")";
        }
        out_.Warn(n, say);
    }

    // The file name in word `index`: cut at 80 characters, or cut by a "%"
    // written inside it.
    void FileName(uint32_t n, const ConfigLine& line, uint16_t index, const LineText* raw) {
        const LineText& word = line.LineWords[index];
        if (word.Length > PathString::kCapacity)
            out_.Warn(n, Say() << "file name longer than 80 characters is cut to "
                               << PathString::From(word));
        // A comment runs to the end of the line, so only the last word can have been cut by one.
        // When words were dropped, the last one kept is not the last one written.
        if (raw == nullptr || index != line.LineWordCount || line.WordsDropped) return;
        std::string_view text = raw->View();
        size_t percent = text.find('%');
        // Only the first "%" counts, as the rest is comment already. At the very start or end of
        // the line it has no name on both sides.
        if (percent == std::string_view::npos || percent == 0 || percent + 1 >= text.size()) return;
        // With a blank on either side the "%" does not stand inside a name.
        if (IsBlank(text[percent - 1]) || IsBlank(text[percent + 1])) return;
        size_t end = percent;
        while (end < text.size() && !IsBlank(text[end])) ++end;
        // Keeps the unsigned subtraction below from wrapping round.
        if (percent < word.Length) return;
        // The word as read ends right before the "%". In "TARGET a%b.txt" the "%" is at 8 and the
        // word "a" has length 1, so the name starts at 7, runs to 14, and "a%b.txt" is shown as
        // read as "a".
        size_t start = percent - word.Length;
        out_.Warn(n, Say() << "\"%\" starts a comment inside " << text.substr(start, end - start)
                           << ": the name is read as " << word);
    }

    Reporter& out_;
    Platform& os_;
    const TargetBlock& block_;
    const OverrideState& override_;
    RawLines& raw_;
    const ClockReading& moment_;

    // Sources while the lines below SOURCE are file names, SkippedSources while an override holds,
    // otherwise Lines.
    Mode mode_ = Mode::Lines;
    uint32_t firstLine_ = 0;  // first line with words; 0 while there is none
    uint32_t lastLine_ = 0;
    bool hasTargetLine_ = false;
    uint32_t overrideLines_ = 0;
    uint32_t skippedSources_ = 0;  // listed while an override held
    bool droppedSources_ = false;
};

// ---------------------------------------------------------------------------
// The check

struct CheckArguments {
    LineText Config;
    bool HasConfig = false;
    bool HasMoment = false;
    LineText MomentText;
};

bool ReadArguments(const Platform& os, CheckArguments& args) {
    const uint16_t count = os.ArgCount();
    // Starts at 2 because, by the usage line, argument 1 is --check itself.
    for (uint16_t n = 2; n <= count; ++n) {
        LineText arg = os.Arg(n);
        if (arg == "--at") {
            // A second --at, or one with nothing after it, is a usage error.
            if (args.HasMoment || n == count) return false;
            args.HasMoment = true;
            args.MomentText = os.Arg(++n);
            // Also unquoted: --at 12/24 18:00.
            if (!args.MomentText.Contains(':') && n < count && os.Arg(n + 1).Contains(':')) {
                // With --at 12/24 18:00 the first part has no colon and the next argument has one,
                // so they are joined to "12/24 18:00" and both are used up. A next argument
                // without a colon is left for the loop to read.
                args.MomentText.Push(' ');
                args.MomentText.Append(os.Arg(++n));
            }
        } else if (!args.HasConfig) {
            args.HasConfig = true;
            args.Config = arg;
        } else {
            // A second argument that is not --at is refused, not taken in place of the first.
            return false;
        }
    }
    return args.HasConfig;
}

struct CheckWork {
    CheckWork(Platform& host, const ClockReading& moment) : Os(host, moment), Check(Os) {}
    // Declared before Check, which is built from it: members are constructed in the order of
    // declaration.
    MomentPlatform Os;
    // The check's own session, apart from the run's, so that the block reader sees the fixed
    // clock. RunCheck hands its exit code on at the end.
    Session Check;
    RawLines Raw;
    ConfigLine HeadLine;
    PathString Shown;  // the configuration file's name in the report
};

// Lines before the identification line are ignored by a run: say so for
// those that look like block lines.
[[nodiscard]] bool CheckHead(CheckWork& work, Reporter& out, uint32_t identLine) {
    RawLines& raw = work.Raw;
    // Without a usable second reader nothing is read here, and the check goes on without these
    // warnings.
    for (uint32_t n = 1; raw.Usable && n < identLine; ++n) {
        if (!ReadConfigLine(work.Check, raw.Reader, work.HeadLine, '%')) return false;
        // ReadConfigLine goes past At, so the count is kept by hand; without it At would take
        // later lines for earlier ones.
        raw.Number = n;
        const ConfigLine& line = work.HeadLine;
        if (line.LineHasWords && IsBlockKeyword(line.LineWords[1]))
            out.Warn(n, Say() << UpperStr(line.LineWords[1])
                              << " line before the ZELKCFGID line is ignored");
    }
    (void)raw.At(identLine);
    return true;
}

[[nodiscard]] bool CheckBlocks(RunState& state, CheckWork& work, Reporter& out,
                               const ClockReading& moment) {
    Session& check = work.Check;
    BlockCheck observer(out, work.Os, state.Block, state.Override, work.Raw, moment);
    for (;;) {
        bool end = false;
        if (!ConfigAtEnd(check, state.Config, StopSite::RunEndTest, end)) return false;
        if (end) break;
        // Only the count is reset. The target stays, and so a block without a TARGET line takes
        // the one of the block before.
        state.Block.SourceCount = 0;
        observer.BeginBlock();
        if (!ReadTargetBlock(check, state.Config, state.Block, state.Override, &observer))
            return false;
        observer.EndBlock(state.Config);
        // A report line that could not be written has ended the session, so no further block is
        // read.
        if (check.Ended) return false;
        // A run's rotation ends the override with its block.
        if (state.Config.Line.LineHasWords) state.Override.OverrideActive = false;
    }
    // Reached only when all blocks have been read; a failing close still makes the check fail.
    StatusCode status = state.Config.ConfigFile.Close();
    if (status != kOk) return FatalStop(check, status, StopSite::RunConfigClose);
    return true;
}

[[nodiscard]] bool Usage(Session& run, std::string_view message) {
    (void)run.Os.WriteConsole(message.data(), message.size());
    // Bad arguments end with 2, which keeps them apart from 1, the code for warnings. A message
    // that cannot be written does not change that.
    return EndRun(run, 2);
}

}  // namespace

bool RunCheck(RunState& state) {
    Session& run = state.Run;
    Platform& host = run.Os;
    CheckArguments args;
    if (!ReadArguments(host, args)) return Usage(run, kUsage);
    // Read even with --at, since the moment given there has no year and takes the present one.
    ClockReading moment = host.Now();
    if (args.HasMoment && !ParseMoment(args.MomentText.View(), moment.Year, moment)) {
        Say say;
        say << "zelk: --at wants a moment as \"MM/DD HH:MM\", not "
            << Say().Quoted(args.MomentText.View()).Text << "\n";
        return Usage(run, say.Text.View());
    }

    // The messages of a missing or unidentified file, as a run logs them on
    // the console.
    state.LogName = PathString::From("CON");
    if (!OpenConfig(run, state.Config, state.LogName, args.Config)) {
        // A failed open that left exit code 0 ends with 2, so it cannot pass for a file without
        // warnings; another code is kept.
        return run.ExitCode == 0 ? EndRun(run, 2) : false;
    }

    CheckWork work(host, moment);
    work.Shown = state.Config.OpenedName;
    // The file is opened a second time for the raw lines. A failure only costs the warnings that
    // need them.
    work.Raw.Usable = work.Raw.Reader.Open(host, work.Shown) == kOk;
    Reporter out(work.Check, work.Shown);
    out.Note(0, Say() << "checking a run at " << MomentText(moment));
    // The config's line number is still that of the identification line here. If the head fails,
    // the blocks are not read.
    bool done =
        CheckHead(work, out, state.Config.LineNumber) && CheckBlocks(state, work, out, moment);
    if (work.Raw.Usable) (void)work.Raw.Reader.Close();
    if (done) {
        // The summary line itself is no warning and leaves the count as it is.
        uint32_t warnings = out.Warnings();
        Say say;
        if (warnings == 0) {
            say << "no warnings";
        } else {
            say.Number(warnings) << (warnings == 1 ? " warning" : " warnings");
        }
        out.Summary(say);
        // Writing the summary can fail too; then the code set by that failure is used below in
        // place of 0 or 1.
        if (!work.Check.Ended) return EndRun(run, warnings == 0 ? 0 : 1);
    }
    // Carries the exit code of the check's session over to the run's, which is the one the caller
    // holds.
    return EndRun(run, work.Check.ExitCode);
}

}  // namespace zelk
