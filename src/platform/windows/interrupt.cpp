#include "platform/windows/interrupt.h"

#include <atomic>

namespace zelk::windows {
namespace {

// How long the handler waits for the run to end itself: longer than a log
// line takes that waits for its file, within the five seconds the system
// gives a close.
constexpr int kInterruptWaitSteps = 450;

std::atomic<bool> g_interrupted{false};

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event == CTRL_BREAK_EVENT) return TRUE;
    if (!EndsRunAsInterrupt(event)) return FALSE;
    g_interrupted.store(true);
    for (int i = 0; i < kInterruptWaitSteps; ++i) Sleep(kPauseMilliseconds);
    TerminateProcess(GetCurrentProcess(), 255);
    return TRUE;
}

}  // namespace

// The system ends the process once the handler of a close, logoff or
// shutdown returns (after about five seconds at most): the run's thread,
// which acts on the flag at its next host call, ends it first.
bool EndsRunAsInterrupt(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT ||
           event == CTRL_SHUTDOWN_EVENT;
}

bool InstallInterruptHandler(const WindowsCalls& sys) {
    return sys.SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
}

void RemoveInterruptHandler(const WindowsCalls& sys) {
    (void)sys.SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    (void)sys.SetConsoleCtrlHandler(nullptr, TRUE);
}

bool Interrupted() { return g_interrupted.load(); }

}  // namespace zelk::windows
