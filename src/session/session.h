#pragma once
// How a run ends. Operations below main never end the process: they record
// the end in the Session and return false, and every caller returns at once,
// up to the run, which hands the exit code to main.

#include <cstdint>

#include "base/stop_sites.h"
#include "platform/platform.h"

namespace zelk {

struct Session {
    // A session in static storage is built at compile time with no host
    // (start-up then writes none of the run's pages) and given one before
    // any use.
    constexpr Session() = default;
    explicit Session(Platform& os) : Host(&os) {}
    Platform& Os() const { return *Host; }
    Platform* Host = nullptr;
    bool Ended = false;
    uint16_t ExitCode = 0;
    // Console lines carry a journal priority: standard error is the journal.
    bool ConsoleIsJournal = false;
    // A report said that something was not done (a block, a configuration).
    bool NotDone = false;
    // A log line could not reach its log and went to the console instead.
    bool LogFellBack = false;
};

// An end the program chooses itself (exit code 0 in every such case).
[[nodiscard]] bool EndRun(Session& session, uint16_t exitCode);

// The fatal I/O stop: "Runtime error NNN at SSSS:OOOO." and CR LF on the
// standard output, and the status as exit code.
[[nodiscard]] bool FatalStop(Session& session, StatusCode status, StopSite site);

// Texts of the stop line, for tests and for FatalStop.
Text<40> RuntimeErrorLine(StatusCode status, StopSite site);

}  // namespace zelk
