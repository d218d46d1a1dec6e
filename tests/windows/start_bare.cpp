// Test helper: starts a program the way Task Scheduler starts zelkw.exe, a
// program of the Windows subsystem: no console, no standard handles handed
// over, and waits for its end.
//
//   zelk_start_bare PROGRAM [ARG]...
//
// The rest of this helper's command line is the program's, as written.
// Exit code: the program's; 255 when it could not be started.

#include <windows.h>

namespace {

// The command line after its first word (this helper's name), as written.
wchar_t* AfterFirstWord(wchar_t* line) {
    bool quoted = false;
    for (; *line != L'\0'; ++line) {
        if (*line == L'"') quoted = !quoted;
        if (!quoted && (*line == L' ' || *line == L'\t')) break;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

}  // namespace

int main() {
    wchar_t* command = AfterFirstWord(GetCommandLineW());
    if (*command == L'\0') return 255;
    STARTUPINFOW start{};
    start.cb = sizeof(start);
    // The handles given are none at all.
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = nullptr;
    start.hStdOutput = nullptr;
    start.hStdError = nullptr;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                        nullptr, &start, &process)) {
        return 255;
    }
    CloseHandle(process.hThread);
    DWORD code = 255;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &code)) {
        code = 255;
    }
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
