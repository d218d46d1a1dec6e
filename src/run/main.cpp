#ifdef _WIN32
#include "platform/windows_platform.h"
using HostPlatform = zelk::WindowsPlatform;
#else
#include "platform/posix_platform.h"
using HostPlatform = zelk::PosixPlatform;
#endif
#include "run/program_run.h"

int main(int argc, char** argv) {
    HostPlatform os(argc, argv);
    // Static: the state is large and lives for the whole run.
    static zelk::RunState state(os);
    os.ExitProcess(zelk::RunProgram(state));
}
