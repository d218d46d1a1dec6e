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
// the files, and where to read more on this host: the Debian package's files
// and manual page, or the Windows .zip's. Lines end in LF and fit 79
// columns.
constexpr std::string_view kHelp =
    R"(Usage: zelk [OPTION]... CONFIG [LOG]
  or:  zelk --check CONFIG [--at MOMENT]
  or:  zelk --verify CONFIG [--at MOMENT]
  or:  zelk --help | --version
Rotate files: for each target block of the configuration file CONFIG, copy
one randomly picked source file over the target (or, while an override's
window of dates and times holds, the override's file), keeping the source's
modification and access times, and log each action as a time-stamped line.

Arguments:
  CONFIG           the configuration file; a name without any "." gets ".CFG"
                   (or ".cfg", when only that file exists)
  LOG              the log file; a name without any "." gets ".LOG". Without
                   it, or with three or more names, the log lines go to the
                   console (standard error), as they do for a log named CON

Options, anywhere on the line (--help and --version win over the rest):
  -q, --quiet      print no empty line and sign-on line before the run (the
                   line of a failing file operation is still printed)
  --strict         exit with 1 when something was not done (see Exit status)
  --check CONFIG   read CONFIG as a run would, copy nothing, write no log, and
                   tell on standard output what each block would do, with a
                   warning for every line that means nothing or will surprise
  --verify CONFIG  copy nothing; tell for each block whether its target
                   already holds what a run now may leave in it (the
                   override in force, one of the sources, the cycle's entry)
  --at MOMENT      with --check or --verify: evaluate the override windows
                   and cycles at MOMENT instead of now: "MM/DD HH:MM" or
                   "MM/DD" (00:00) of the current year, or "YYYY-MM-DD HH:MM"
                   of the year it names
  -h, --help       show this help and exit
  --version        show the version and the licence and exit
  --               end the options: every later argument is a name, also one
                   that begins with "--"
An option's value may also follow "=": --check=CONFIG, --at=MOMENT.
Without a name, or with the one name /?, zelk shows its usage screen.
)"
#ifndef _WIN32
    R"(
When the log lines go to standard error and standard error is the systemd
journal, each line starts with its priority: <3> (error) for a report of
something not done, <6> (info) for the others.
)"
#endif
    R"(
Exit status:
  0    a run that ended by itself, also when it could not do its job (the log
       says why; see --strict); --check without warnings; --verify with
       every target current; the usage screen, --help and --version
  1    --strict: a block was not done (no source; a source or override file
       missing, in use or not accessible; a target in use or not accessible;
       a block without TARGET; a NOTIFY program that failed or was refused),
       the configuration file is missing or not identified, or a log line
       went to the console because the log could not be written; --check
       found warnings; --verify found a stale target
  2    an unknown option, an option without its value, --at without --check
       or --verify, --check with --verify, or a name beside either: nothing
       is read or written; --check, --verify: CONFIG is missing or not
       identified, or MOMENT cannot be read
  NNN  a run stopped by a failing file operation, after the line "Runtime
       error NNN at SSSS:OOOO." on standard output: 2 not found, 3 path not
       found, 4 too many open files, 5 access denied, 100 read fault, 101 disk
       full, 162 in use
  255  interrupted by Ctrl-C

Files:
  .NAME.zelk-*     the copy under way beside a target NAME, renamed over it
                   when complete; only a hard kill can leave one behind
)"
#ifdef _WIN32
    R"(  zelkw.exe        zelk without a console window, for Task Scheduler: it
                   shows nothing, so a task names a LOG
  examples\        beside zelk.exe in the .zip: a Task Scheduler task
                   (zelk-task.xml) that runs zelkw.exe at each sign-in and
                   daily, and makes a missed run when the computer is on
                   again; a wallpaper and a signature configuration with
                   their files; README.txt says how to set them up

Read more: README.txt in the .zip (README.md in the sources), its section
"Windows": the scheduled task, Controlled Folder Access, SmartScreen.
)";
#else
    R"(  /usr/share/doc/zelk/examples/
                   configurations with their files, a crontab line and the
                   systemd units: the user units zelk.service and zelk.timer
                   run ~/.config/zelk/zelk.cfg once a day, the system units
                   zelk-system.service and zelk-system.timer run
                   /etc/zelk/system.cfg as root

Read more: man zelk, and /usr/share/doc/zelk/README.md.gz (README.md in the
sources).
)";
#endif

// The second line of --version.
constexpr std::string_view kLicenceLine =
    "Free software under the MIT licence; there is NO WARRANTY.\n";

using OutputLine = Text<300>;

bool WriteLine(Session& session, OutputLine line, StopSite site) {
    line.Append("\r\n");
    StatusCode status = session.Os().WriteStdout(line.Chars, line.Length);
    if (status != kOk) return FatalStop(session, status, site);
    return true;
}

// "ZELK v2.00 " and the credit notice.
OutputLine SignOnLine() {
    OutputLine signOn = OutputLine::From("ZELK v");
    signOn.Append(kVersionText);
    signOn.Append(kCreditNotice);
    return signOn;
}

}  // namespace

bool ShowUsage(Session& session) {
    OutputLine banner = OutputLine::From(kBanner);
    banner.Append(kVersionText);
    OutputLine executedFrom = OutputLine::From("(executed from ");
    executedFrom.Append(session.Os().ProgramPath());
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
    StatusCode status = session.Os().WriteStdout(kHelp.data(), kHelp.size());
    if (status != kOk) return FatalStop(session, status, StopSite::HelpWrite);
    return EndRun(session, 0);
}

bool ShowVersion(Session& session) {
    OutputLine text = SignOnLine();
    text.Push('\n');
    text.Append(kLicenceLine);
    StatusCode status = session.Os().WriteStdout(text.Chars, text.Length);
    if (status != kOk) return FatalStop(session, status, StopSite::SignOnWrite);
    return EndRun(session, 0);
}

// An empty line, then the sign-on line, in one write.
bool SignOn(Session& session) {
    OutputLine lines = OutputLine::From("\r\n");
    lines.Append(SignOnLine());
    return WriteLine(session, lines, StopSite::SignOnWrite);
}

}  // namespace zelk
