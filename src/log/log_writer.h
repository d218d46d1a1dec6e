#pragma once
// The activity log: one time-stamped line per report, appended to a log file
// or shown on the console.

#include "base/text.h"
#include "session/session.h"

namespace zelk {

// What a report tells: that something was done, or that something was not
// done or failed. The second kind marks the run (Session::NotDone) and is an
// error to the journal.
enum class Outcome : uint8_t { Done, NotDone };

// "  DD Mon HH:MM:SS " from one reading of the clock.
Text<18> TimeStamp(Platform& os);

// Appends TimeStamp() + message (cut to 255) and CR LF to the destination
// `name` (".LOG" added when the name holds no "."; CON names the console).
// When the destination cannot be opened, two stamped lines go to the console
// instead (the report on the log, then the message) and the call returns
// true. A failing write or close is the fatal I/O stop: false. Lines on the
// console start with the journal's priority ("<3>" for NotDone and for the
// report on the log, "<6>" otherwise) when the console is the journal.
[[nodiscard]] bool WriteLog(Session& session, const PathString& name, const LineText& message,
                            Outcome outcome);

}  // namespace zelk
