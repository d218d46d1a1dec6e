#pragma once
// The configuration file: its name, the open file and the identification
// search that marks it as ours.

#include "config/block_observer.h"
#include "config/config_line.h"
#include "config/text_reader.h"
#include "session/session.h"

namespace zelk {

struct ConfigState {
    PathString ConfigName;  // as used to open the file (extension default applied)
    PathString OpenedName;  // the name the file was opened by (".cfg" where only it exists)
    ConfigLine Line;
    uint32_t LineNumber = 0;  // lines read so far, for the configuration check
    // What the host's rules make of the open file as a list of programs to
    // run (NOTIFY lines); asked at the first such line of a run.
    FileTrust Programs;
    bool ProgramsAsked = false;
    // Last, so that the line's end, the fields above and the reader's own
    // share a page before its buffer.
    TextReader ConfigFile;
};

// Applies the ".CFG" default to a name without any "." (cut to 80).
PathString ConfigNameFor(const LineText& argument);

// The names a configuration argument may stand for, in the order they are
// tried: the name with the ".CFG" default, then with ".cfg" where the
// default added letters. A spelling that is missing, or that the host's
// rules on other users' files refuse, passes to the next; when none is
// left the file is missing, unless the name as written is a pipe (then it
// is read as written).
struct ConfigSpellings {
    PathString Names[2];
    uint16_t Count = 0;
};
ConfigSpellings ConfigSpellingsFor(const LineText& argument);

// Opens the file the argument names and reads through its identification
// line ("ZELKCFGID" as first word). When the file cannot be opened or holds
// no such line, the messages go to the log `logName` and the run ends with
// exit code 0 (false). The observer sees the lines before the
// identification line.
[[nodiscard]] bool OpenConfig(Session& session, ConfigState& config, const PathString& logName,
                              const LineText& argument, BlockObserver* observer = nullptr);

// Reads the next configuration line into config.Line (counting LineNumber).
[[nodiscard]] bool ReadNextLine(Session& session, ConfigState& config);

// End test of the configuration file; a failing test is the fatal I/O stop
// at `site`.
[[nodiscard]] bool ConfigAtEnd(Session& session, ConfigState& config, StopSite site, bool& end);

}  // namespace zelk
