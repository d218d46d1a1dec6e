#pragma once
// `zelk --check CFG [--at "MM/DD HH:MM"]`: reads a configuration file with the
// reader a run uses, copies nothing and writes no log. Standard output gets,
// compiler-style ("daily.cfg:12: warning: ..."), what each block would do at
// the moment checked and a warning for every line that means nothing or will
// surprise a user.

#include <string_view>

#include "config/target_block.h"
#include "session/session.h"

namespace zelk {

inline constexpr std::string_view kCheckOption = "--check";

// Checks the configuration file that the arguments after "--check" name. The
// override windows are evaluated now, or with --at at that moment of the
// current year. Always ends the run (false). Exit code 0 without warnings, 1
// with warnings, 2 for arguments it cannot use or a configuration file that
// is missing or not identified (reported on the console as a run would log
// it), or the status of a fatal I/O stop.
[[nodiscard]] bool RunCheck(Session& run, ConfigState& config, TargetBlock& block,
                            OverrideState& override);

}  // namespace zelk
