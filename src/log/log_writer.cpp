#include "log/log_writer.h"

namespace zelk {
namespace {

constexpr const char* kMonthTexts[12] = {" Jan ", " Feb ", " Mar ", " Apr ", " May ", " Jun ",
                                         " Jul ", " Aug ", " Sep ", " Oct ", " Nov ", " Dec "};

template <uint16_t N>
void PutTwoDigits(Text<N>& t, uint16_t value) {
    // Values of 100 and more do not come from a clock; keep the low two digits.
    t.Push(static_cast<char>('0' + value / 10 % 10));
    t.Push(static_cast<char>('0' + value % 10));
}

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

StatusCode OpenLog(Platform& os, const PathString& name, const LineText& file, FileHandle& handle) {
    StatusCode status = os.OpenAppend(file, handle);
    if (status == kFileNotFound && !name.Contains('.')) {
        StatusCode lower = os.OpenAppend(LowerCaseDefault(file), handle);
        if (lower != kFileNotFound) return lower;
    }
    if (status == kFileNotFound) status = os.CreateAppend(file, handle);
    return status;
}

// A name in a report may hold any byte. A control byte would end the line
// early or forge another, hold the text end mark that cuts the log on its
// next open, or reach a terminal as an escape: each one shows as "?".
void MaskControlBytes(char* chars, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        unsigned char c = static_cast<unsigned char>(chars[i]);
        if (c < 32 || c == 127) chars[i] = '?';
    }
}

// The stamped line (cut to 255 characters) followed by CR LF; returns its
// size. Every report, to a log or the console, is built here.
size_t BuildLogLine(Platform& os, const LineText& message, char (&bytes)[LineText::kCapacity + 2]) {
    LineText line = LineText::From(TimeStamp(os));
    line.Append(message);
    std::memcpy(bytes, line.Chars, line.Length);
    MaskControlBytes(bytes, line.Length);
    bytes[line.Length] = '\r';
    bytes[line.Length + 1] = '\n';
    return line.Length + 2u;
}

// The fallback writes straight to the console and never back into WriteLog;
// if even the console refuses, the line is lost.
void WriteConsoleLine(Platform& os, const LineText& message) {
    char bytes[LineText::kCapacity + 2];
    size_t size = BuildLogLine(os, message, bytes);
    (void)os.WriteConsole(bytes, size);
}

void ReportUnwritableLog(Platform& os, const LineText& file, StatusCode status,
                         const LineText& message) {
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
    WriteConsoleLine(os, report);
    WriteConsoleLine(os, message);
}

}  // namespace

Text<18> TimeStamp(Platform& os) {
    ClockReading now = os.Now();
    Text<18> stamp = Text<18>::From("  ");
    PutTwoDigits(stamp, now.Day);
    stamp.Append(now.Month >= 1 && now.Month <= 12 ? kMonthTexts[now.Month - 1] : " ??? ");
    PutTwoDigits(stamp, now.Hour);
    stamp.Push(':');
    PutTwoDigits(stamp, now.Minute);
    stamp.Push(':');
    PutTwoDigits(stamp, now.Second);
    stamp.Push(' ');
    return stamp;
}

bool WriteLog(Session& session, const PathString& name, const LineText& message) {
    Platform& os = session.Os;
    LineText file = LogFileName(name);
    FileHandle handle = kNoFile;
    StatusCode status = OpenLog(os, name, file, handle);
    if (status != kOk) {
        ReportUnwritableLog(os, file, status, message);
        return true;
    }
    // One write for the whole line, so that runs sharing a log never
    // interleave inside a line.
    char bytes[LineText::kCapacity + 2];
    size_t size = BuildLogLine(os, message, bytes);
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
