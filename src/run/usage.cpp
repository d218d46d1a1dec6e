#include "run/usage.h"

#include <string_view>

namespace zelk {
namespace {

// 49 characters: "ZELK:", two blanks, the tagline, blanks, and "v" in column 49.
constexpr const char* kBanner = "ZELK:  the file rotation utility                v";
constexpr const char* kCreditLine1 = "Written by the ZELK developers, (c) 2026, MIT licence.";
constexpr const char* kCreditLine2 = "Rotates wallpapers, greetings, signatures and banners.";
constexpr const char* kRule = "------------------------------------------------------";
// 56 characters behind "ZELK v2.00 " on the sign-on line.
constexpr const char* kCreditNotice = "- rotates files at random. (c) 2026 the ZELK developers.";

static_assert(std::char_traits<char>::length(kBanner) == 49);
static_assert(std::char_traits<char>::length(kCreditLine1) == 54);
static_assert(std::char_traits<char>::length(kCreditLine2) == 54);
static_assert(std::char_traits<char>::length(kRule) == 54);
static_assert(std::char_traits<char>::length(kCreditNotice) == 56);

using OutputLine = Text<300>;

bool WriteLine(Session& session, OutputLine line, StopSite site) {
    line.Append("\r\n");
    StatusCode status = session.Os.WriteStdout(line.Chars, line.Length);
    if (status != kOk) return FatalStop(session, status, site);
    return true;
}

bool WriteLine(Session& session, std::string_view text, StopSite site) {
    return WriteLine(session, OutputLine::From(text), site);
}

}  // namespace

bool ShowUsage(Session& session) {
    OutputLine banner = OutputLine::From(kBanner);
    banner.Append(kVersionText);
    OutputLine executedFrom = OutputLine::From("(executed from ");
    executedFrom.Append(session.Os.ProgramPath());
    executedFrom.Append(")");

    const OutputLine lines[] = {
        {},
        {},
        {},
        banner,
        OutputLine::From(kCreditLine1),
        OutputLine::From(kCreditLine2),
        OutputLine::From(kRule),
        {},
        OutputLine::From("ZELK randomly picks a file from a source list and"),
        OutputLine::From("copies it to a target file every time ZELK is executed"),
        {},
        OutputLine::From("Usage:   ZELK <cfg file[.CFG]> [<log>[.LOG]]"),
        {},
        OutputLine::From("         1.  Paths must be 80 characters or less"),
        OutputLine::From("         2.  Maximum of 256 SOURCE files per TARGET"),
        OutputLine::From("         3.  Log outputs to screen if not specified"),
        {},
        executedFrom,
        {},
    };
    static_assert(sizeof(lines) / sizeof(lines[0]) == 19);
    for (const OutputLine& line : lines) {
        if (!WriteLine(session, line, StopSite::UsageWrite)) return false;
    }
    return EndRun(session, 0);
}

bool SignOn(Session& session) {
    OutputLine signOn = OutputLine::From("ZELK v");
    signOn.Append(kVersionText);
    signOn.Append(kCreditNotice);
    return WriteLine(session, std::string_view(), StopSite::SignOnWrite) &&
           WriteLine(session, signOn, StopSite::SignOnWrite);
}

}  // namespace zelk
