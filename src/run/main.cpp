#include "platform/posix_platform.h"
#include "run/program_run.h"

int main(int argc, char** argv) {
    zelk::PosixPlatform os(argc, argv);
    // Static: the state is large and lives for the whole run.
    static zelk::RunState state(os);
    os.ExitProcess(zelk::RunProgram(state));
}
