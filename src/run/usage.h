#pragma once
// The usage screen and the sign-on line.

#include "session/session.h"

namespace zelk {

inline constexpr const char* kVersionText = "2.00 ";

// Writes the 19 lines of the usage screen to standard output and ends the
// run with exit code 0 (false), or with the fatal I/O stop.
[[nodiscard]] bool ShowUsage(Session& session);

// Writes the help text (LF line ends) to standard output and ends the run
// with exit code 0 (false), or with the fatal I/O stop.
[[nodiscard]] bool ShowHelp(Session& session);

// Writes the sign-on line and the licence line (LF line ends) to standard
// output and ends the run with exit code 0 (false), or with the fatal I/O
// stop.
[[nodiscard]] bool ShowVersion(Session& session);

// Writes the empty line and the sign-on line to standard output.
[[nodiscard]] bool SignOn(Session& session);

}  // namespace zelk
