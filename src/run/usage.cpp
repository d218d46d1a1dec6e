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

// What `zelk --help` prints: every option and argument, the exit statuses,
// the files, and where to read more. Lines end in LF and fit 79 columns.
constexpr std::string_view kHelp = R"(Usage: zelk CONFIG [LOG]
  or:  zelk --check CONFIG [--at MOMENT]
  or:  zelk --help | --version
Rotate files: for each target block of the configuration file CONFIG, copy
one randomly picked source file over the target (or, while an override's
window of dates and times holds, the override's file), keeping the source's
modification and access times, and log each action as a time-stamped line.

Arguments:
  CONFIG           the configuration file; a name without any "." gets ".CFG"
                   (or ".cfg", when only that file exists)
  LOG              the log file; a name without any "." gets ".LOG". Without
                   it, or with three or more arguments, the log lines go to
                   the console (standard error), as they do for a log named CON

Options:
  --check CONFIG   read CONFIG as a run would, copy nothing, write no log, and
                   tell on standard output what each block would do, with a
                   warning for every line that means nothing or will surprise
  --at MOMENT      with --check: evaluate the override windows at MOMENT
                   instead of now: "MM/DD HH:MM" or "MM/DD" (00:00) of the
                   current year, or "YYYY-MM-DD HH:MM" of the year it names
  -h, --help       show this help and exit
  --version        show the sign-on line and exit

Without arguments, zelk shows its usage screen.

Exit status:
  0    a run that ended by itself, also when it could not do its job (the log
       says why); --check without warnings; the usage screen, --help and
       --version
  1    --check found warnings
  2    --check: CONFIG is missing or not identified, or the arguments cannot
       be used
  NNN  a run stopped by a failing file operation, after the line "Runtime
       error NNN at SSSS:OOOO." on standard output: 2 not found, 3 path not
       found, 4 too many open files, 5 access denied, 100 read fault, 101 disk
       full, 162 in use
  255  interrupted by Ctrl-C

Files:
  .NAME.zelk-*     the copy under way beside a target NAME, renamed over it
                   when complete; only a hard kill can leave one behind
  /usr/share/doc/zelk/examples/
                   configurations with their files, a crontab line and the
                   systemd units: the user units zelk.service and zelk.timer
                   run ~/.config/zelk/zelk.cfg once a day, the system units
                   zelk-system.service and zelk-system.timer run
                   /etc/zelk/system.cfg as root

Read more: man zelk, and /usr/share/doc/zelk/README.md.gz (README.md in the
sources).
)";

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

bool ShowHelp(Session& session) {
    StatusCode status = session.Os.WriteStdout(kHelp.data(), kHelp.size());
    if (status != kOk) return FatalStop(session, status, StopSite::HelpWrite);
    return EndRun(session, 0);
}

bool IsHelpOption(const LineText& argument) { return argument == "--help" || argument == "-h"; }

bool SignOn(Session& session) {
    OutputLine signOn = OutputLine::From("ZELK v");
    signOn.Append(kVersionText);
    signOn.Append(kCreditNotice);
    return WriteLine(session, std::string_view(), StopSite::SignOnWrite) &&
           WriteLine(session, signOn, StopSite::SignOnWrite);
}

}  // namespace zelk
