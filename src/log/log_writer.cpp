#include "log/log_writer.h"

#include "platform/host_rules.h"

namespace zelk {
namespace {

constexpr const char* kMonthTexts[12] = {" Jan ", " Feb ", " Mar ", " Apr ", " May ", " Jun ",
                                         " Jul ", " Aug ", " Sep ", " Oct ", " Nov ", " Dec "};

// The log destination after the ".LOG" default.
LineText LogFileName(const PathString& name) {
    LineText file = LineText::From(name);
    if (!name.Contains('.')) file.Append(".LOG");
    return file;
}

// The same name with the extension ".log" that a Linux user would write.
LineText LowerCaseDefault(const LineText& file) {
    LineText lower = file;
    lower.Length = static_cast<uint16_t>(lower.Length - 4);
    lower.Append(".log");
    return lower;
}

// A spelling that leaves the other one to try: it is missing, or the host's
// rules on files that other users can steer refuse it (an empty run.LOG
// planted beside root's run.log must not send root's lines elsewhere).
bool PassedOver(Platform& os, const LineText& file, StatusCode status) {
    if (status == kFileNotFound) return true;
    return status == kAccessDenied &&
           os.TrustOf(file.View(), FileUse::Log).Verdict == TrustVerdict::Refused;
}

StatusCode OpenLog(Platform& os, const PathString& name, const LineText& file, FileHandle& handle) {
    StatusCode status = os.OpenAppend(file, handle);
    if (PassedOver(os, file, status) && !name.Contains('.')) {
        StatusCode lower = os.OpenAppend(LowerCaseDefault(file), handle);
        if (!PassedOver(os, LowerCaseDefault(file), lower)) return lower;
    }
    // No spelling left: a missing log is made with the extension as given.
    if (status == kFileNotFound) status = os.CreateAppend(file, handle);
    return status;
}

// Room for a journal priority, the stamped line and CR LF.
constexpr size_t kPriorityLength = 3;
using LineBytes = char[kPriorityLength + LineText::kCapacity + 2];

// The journal's priority of a console line: "<3>" (error) for a report of
// something not done, "<6>" (info) for the rest; none off the journal.
std::string_view PriorityOf(const Session& session, Outcome outcome) {
    if (!session.ConsoleIsJournal) return {};
    return outcome == Outcome::NotDone ? "<3>" : "<6>";
}

// The priority, the stamped line (cut to 255 characters) and CR LF; returns
// its size. Every report, to a log or the console, is built here.
size_t BuildLogLine(Platform& os, std::string_view priority, const LineText& message,
                    LineBytes& bytes) {
    LineText line = LineText::From(TimeStamp(os));
    line.Append(message);
    // No priority is an empty view, whose data may be null.
    if (!priority.empty()) std::memcpy(bytes, priority.data(), priority.size());
    char* text = bytes + priority.size();
    std::memcpy(text, line.Chars, line.Length);
    MaskControlBytes(text, line.Length);
    text[line.Length] = '\r';
    text[line.Length + 1] = '\n';
    return priority.size() + line.Length + 2u;
}

// The fallback writes straight to the console and never back into WriteLog;
// if even the console refuses, the line is lost.
void WriteConsoleLine(Session& session, const LineText& message, Outcome outcome) {
    LineBytes bytes;
    size_t size = BuildLogLine(session.Os(), PriorityOf(session, outcome), message, bytes);
    (void)session.Os().WriteConsole(bytes, size);
}

void ReportUnwritableLog(Session& session, const LineText& file, StatusCode status,
                         const LineText& message, Outcome outcome) {
    LineText report;
    if (status == kFileInUse) {
        report.Assign("ZELK log file ");
        report.Append(UpperStr(file));
        report.Append(" in use");
    } else {
        report.Assign("ZELK error writing log file '");
        report.Append(UpperStr(file));
        report.Append("'");
    }
    session.LogFellBack = true;
    WriteConsoleLine(session, report, Outcome::NotDone);
    WriteConsoleLine(session, message, outcome);
}

}  // namespace

Text<18> TimeStamp(Platform& os) {
    ClockReading now = os.Now();
    Text<18> stamp = Text<18>::From("  ");
    AppendDecimal(stamp, now.Day, 2);
    stamp.Append(now.Month >= 1 && now.Month <= 12 ? kMonthTexts[now.Month - 1] : " ??? ");
    AppendDecimal(stamp, now.Hour, 2);
    stamp.Push(':');
    AppendDecimal(stamp, now.Minute, 2);
    stamp.Push(':');
    AppendDecimal(stamp, now.Second, 2);
    stamp.Push(' ');
    return stamp;
}

bool WriteLog(Session& session, const PathString& name, const LineText& message, Outcome outcome) {
    Platform& os = session.Os();
    if (outcome == Outcome::NotDone) session.NotDone = true;
    LineText file = LogFileName(name);
    FileHandle handle = kNoFile;
    StatusCode status = OpenLog(os, name, file, handle);
    if (status != kOk) {
        ReportUnwritableLog(session, file, status, message, outcome);
        return true;
    }
    // One write for the whole line, so that runs sharing a log never
    // interleave inside a line.
    LineBytes bytes;
    std::string_view priority = IsConsoleName(file.View()) ? PriorityOf(session, outcome) : "";
    size_t size = BuildLogLine(os, priority, message, bytes);
    size_t written = 0;
    status = os.Write(handle, bytes, size, written);
    if (status == kOk && written != size) status = kDiskFull;
    if (status != kOk) {
        (void)os.Close(handle);
        return FatalStop(session, status, StopSite::LogWrite);
    }
    status = os.Close(handle);
    if (status != kOk) return FatalStop(session, status, StopSite::LogClose);
    return true;
}

}  // namespace zelk
