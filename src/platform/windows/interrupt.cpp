#include "platform/windows/interrupt.h"

#include <atomic>

namespace zelk::windows {
namespace {

// How long the handler waits for the run to end itself: longer than a log
// line takes that waits for its file.
constexpr int kInterruptWaitSteps = 500;

std::atomic<bool> g_interrupted{false};

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event == CTRL_BREAK_EVENT) return TRUE;
    if (event != CTRL_C_EVENT) return FALSE;
    g_interrupted.store(true);
    for (int i = 0; i < kInterruptWaitSteps; ++i) Sleep(kPauseMilliseconds);
    TerminateProcess(GetCurrentProcess(), 255);
    return TRUE;
}

}  // namespace

bool InstallInterruptHandler(const WindowsCalls& sys) {
    return sys.SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
}

void RemoveInterruptHandler(const WindowsCalls& sys) {
    (void)sys.SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    (void)sys.SetConsoleCtrlHandler(nullptr, TRUE);
}

bool Interrupted() { return g_interrupted.load(); }

}  // namespace zelk::windows
