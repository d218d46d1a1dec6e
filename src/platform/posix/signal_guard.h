#pragma once
// The signal guard: what happens when a signal that would end the process
// arrives while a copy is under way. A signal handler can reach no object,
// so the guard's state is the one mutable global of the program, and only
// this file's functions touch it:
// - the named temporary file of the copy under way (one at a time), which
//   the handler removes before the process ends;
// - holds, during which the handler leaves the signal waiting instead of
//   acting: while a named temporary file is being created (the handler
//   cannot tell whether it exists yet), and from the moment a copy is put in
//   place until its log line is written (ending the run then would lose
//   that line). Releasing the last hold acts on a waiting signal.
// SIGINT ends the process with 255, the others with their default action.

#include "platform/platform.h"
#include "platform/posix/calls.h"

namespace zelk::posix {

// Ignores SIGPIPE (a write to a closed pipe is a failing write) and SIGXFSZ
// (a file-size limit is a failing write, status 101), and puts the guard's
// handler on every signal that ends a process, but for one ignored from the
// start (nohup, a background job), which stays ignored.
StatusCode InstallSignalGuard(const SystemCalls& sys);

// No temporary file guarded, nothing held, no signal waiting.
void ResetSignalGuard();

// From now on a signal removes owner's temporary file `name` in dir first.
void GuardTemporary(const void* owner, int dir, const char* name);
// owner's temporary file is gone or in place: a signal leaves it alone.
void UnguardTemporary(const void* owner);

enum class Hold : uint8_t { Creating, Committing };
// Signals that come from here on wait until the hold is released.
void HoldSignals(Hold hold);
// Ends the hold; with no hold left, a signal that waited ends the process.
void ReleaseHold(Hold hold);
// Whether a signal is waiting for a hold to end.
bool SignalWaiting();

}  // namespace zelk::posix
