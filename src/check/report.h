#pragma once
// What --check and --verify share: messages built from pieces, the
// compiler-style report on standard output ("daily.cfg:12: warning: ..."),
// the moment checked as text, and a look at a file by the open a run uses.

#include <string_view>

#include "base/clock.h"
#include "base/text.h"
#include "session/session.h"

namespace zelk {

// ---------------------------------------------------------------------------
// Texts

using OutLine = Text<640>;

// Builds one message from pieces; what does not fit is dropped.
struct Say {
    OutLine Text;
    Say& operator<<(std::string_view s) {
        Text.Append(s);
        return *this;
    }
    template <uint16_t N>
    Say& operator<<(const zelk::Text<N>& t) {
        Text.Append(t.View());
        return *this;
    }
    Say& Number(uint32_t value) {
        AppendDecimal(Text, value);
        return *this;
    }
    Say& Two(uint16_t value) {
        AppendDecimal(Text, value, 2);
        return *this;
    }
    // Names and words quoted from the file or the command line may hold any
    // byte and the line goes to a terminal, so control bytes show as "?".
    void EndLine() {
        MaskControlBytes(Text);
        Text.Push('\n');
    }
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

inline std::string_view StatusText(StatusCode status) {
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

// The time of day to the hundredth, which decides a random pick.
inline Text<16> TimeOfDayText(const ClockReading& moment) {
    Say say;
    say.Two(moment.Hour) << ":";
    say.Two(moment.Minute) << ":";
    say.Two(moment.Second) << ".";
    say.Two(moment.Hundredths);
    return Text<16>::From(say.Text);
}

inline Text<16> MomentText(const ClockReading& moment) {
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
    Reporter(Session& session, const PathString& name) : session_(session), name_(name) {}

    void Warn(uint32_t line, const Say& say) {
        ++warnings_;
        Emit(line, "warning: ", say.Text);
    }
    void Note(uint32_t line, const Say& say) { Emit(line, "note: ", say.Text); }
    // A line about the whole file, without a line number.
    void Summary(const Say& say) { Emit(0, {}, say.Text); }
    uint32_t Warnings() const { return warnings_; }
    bool Ended() const { return session_.Ended; }

    // One line of a kind of its own ("stale: ").
    void Emit(uint32_t line, std::string_view kind, const OutLine& text) {
        if (session_.Ended) return;
        Say out;
        out << name_;
        if (line != 0) (out << ":").Number(line);
        out << ": " << kind << text;
        out.EndLine();
        StatusCode status = session_.Os().WriteStdout(out.Text.Chars, out.Text.Length);
        if (status != kOk) (void)FatalStop(session_, status, StopSite::CheckWrite);
    }

private:
    Session& session_;
    const PathString& name_;
    uint32_t warnings_ = 0;
};

// ---------------------------------------------------------------------------
// Files

// Opens a file with the host call a run would use for it (OpenTarget,
// OpenSource), so the check refuses what the run refuses.
using OpenCall = StatusCode (Platform::*)(std::string_view, FileHandle&);
inline StatusCode Probe(Platform& os, OpenCall open, std::string_view name) {
    FileHandle file = kNoFile;
    StatusCode status = (os.*open)(name, file);
    // Only the open tells anything; a failing close changes no warning.
    if (status == kOk) (void)os.Close(file);
    return status;
}

inline Say& AppendStatus(Say& say, StatusCode status) {
    std::string_view text = StatusText(status);
    if (!text.empty()) return say << text;
    return (say << "status ").Number(status);
}

// Why a file the run opens could not be opened.
inline Say& NotOpened(Say& say, StatusCode status) {
    if (status == kFileInUse) return say << " is in use";
    return AppendStatus(say << " cannot be opened (", status) << ")";
}

}  // namespace zelk
