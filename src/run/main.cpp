#ifdef _WIN32
#include "platform/windows_platform.h"
#else
#include "platform/posix_platform.h"
#endif
#include "run/program_run.h"

#ifdef _WIN32
// Windows hands the arguments over as UTF-16; the host keeps them exactly.
// The C runtime calls it by name, as it calls main: no header declares it.
int wmain(int argc, wchar_t** argv);
int wmain(int argc, wchar_t** argv) {
    // Static: the host holds the full names of a copy under way, too large
    // for the stack, and the state is large and lives for the whole run
    // (built at compile time, as on POSIX below).
    static zelk::WindowsPlatform os(argc, argv);
    static constinit zelk::RunState state;
    state.Run.Host = &os;
    os.ExitProcess(zelk::RunProgram(state));
}
#else
int main(int argc, char** argv) {
    zelk::PosixPlatform os(argc, argv);
    // Static: the state is large and lives for the whole run. Built at
    // compile time, it lies in zeroed pages that only its use touches: a
    // constructor run here would write its texts and tables (about 40 KiB,
    // 10 pages) and the reader's 64 KiB buffer.
    static constinit zelk::RunState state;
    state.Run.Host = &os;
    os.ExitProcess(zelk::RunProgram(state));
}
#endif
