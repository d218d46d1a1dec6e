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

// What --check is asked to check: the configuration file, and the moment
// that --at gives, as written.
struct CheckRequest {
    LineText Config;
    bool HasMoment = false;
    LineText MomentText;
};

// Checks the configuration file of the request. The override windows are
// evaluated now, or at the request's moment. Always ends the run (false).
// Exit code 0 without warnings, 1 with warnings, 2 for a moment it cannot
// read or a configuration file that is missing or not identified (reported
// on the console as a run would log it), or the status of a fatal I/O stop.
[[nodiscard]] bool RunCheck(Session& run, const CheckRequest& request, ConfigState& config,
                            TargetBlock& block, OverrideState& override);

}  // namespace zelk
