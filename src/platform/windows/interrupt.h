#pragma once
// What a console interrupt does to a run. The console control handler runs
// on a thread of its own and can reach no object, so the flag it sets is
// the one mutable global of this host, and only this file's functions touch
// it.
//
// Ctrl-C, and the console's close, the user's logoff and the system's
// shutdown, end the run with 255. The handler does no file or heap work: the
// run's own thread, which may hold the heap's lock at this moment, acts on
// the flag at its next host call (after a rename: once the block's log line
// is written), removes its temporary file and ends the process. A run stuck
// in a system call (a share that stopped answering) is ended from the
// handler after a while; a temporary file marked for deletion goes with its
// last handle. Ctrl-Break is ignored; every other event keeps the system's
// default.

#include "platform/windows/calls.h"

namespace zelk::windows {

// Whether a console event ends the run as Ctrl-C does (after the log line
// of a copy already in place); the others keep the system's default.
bool EndsRunAsInterrupt(DWORD event);

// Puts the handler in place; false where the process has no console.
bool InstallInterruptHandler(const WindowsCalls& sys);
// Takes it away again and ignores Ctrl-C from now on (the process's end).
void RemoveInterruptHandler(const WindowsCalls& sys);
// Whether a Ctrl-C has come.
bool Interrupted();

}  // namespace zelk::windows
