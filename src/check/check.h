#pragma once
// `zelk --check CFG [--at "MM/DD HH:MM"]`: reads a configuration file with the
// reader a run uses, copies nothing and writes no log. Standard output gets,
// compiler-style ("daily.cfg:12: warning: ..."), what each block would do at
// the moment checked and a warning for every line that means nothing or will
// surprise a user.

#include <string_view>

#include "base/clock.h"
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
// The moment checked: now, or the request's --at moment. False when that
// cannot be read: said on the console, and the run ends with exit code 2.
[[nodiscard]] bool ReadMoment(Session& run, const CheckRequest& request, ClockReading& moment);

// Opens the request's configuration file through its identification line.
// False when the run ended: for a file that is missing or not identified
// (the run's messages and why the host's rules refuse it on the console),
// with exit code 2. The observer sees the lines before the identification.
[[nodiscard]] bool OpenChecked(Session& run, const CheckRequest& request, ConfigState& config,
                               BlockObserver* observer);

[[nodiscard]] bool RunCheck(Session& run, const CheckRequest& request, ConfigState& config,
                            TargetBlock& block, OverrideState& override);

}  // namespace zelk
