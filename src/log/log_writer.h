#pragma once
// The activity log: one time-stamped line per report, appended to a log file
// or shown on the console.

#include "base/text.h"
#include "session/session.h"

namespace zelk {

// "  DD Mon HH:MM:SS " from one reading of the clock.
Text<18> TimeStamp(Platform& os);

// Appends TimeStamp() + message (cut to 255) and CR LF to the destination
// `name` (".LOG" added when the name holds no "."; CON names the console).
// When the destination cannot be opened, two stamped lines go to the console
// instead (the report on the log, then the message) and the call returns
// true. A failing write or close is the fatal I/O stop: false.
[[nodiscard]] bool WriteLog(Session& session, const PathString& name, const LineText& message);

}  // namespace zelk
