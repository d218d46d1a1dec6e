// zelk on a host whose file systems refuse unnamed files (O_TMPFILE), as
// vfat and some network file systems do: the end-to-end kill and signal
// tests run with it to hold the named temporary file to the same promises.
// Only the host's call table differs from the real program.

#include <errno.h>
#include <fcntl.h>

#include "platform/posix_platform.h"
#include "run/program_run.h"

namespace {

int RefuseUnnamed(int dir, const char* path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return zelk::RealSystemCalls().OpenAt(dir, path, flags, mode);
}

}  // namespace

int main(int argc, char** argv) {
    zelk::SystemCalls calls = zelk::RealSystemCalls();
    calls.OpenAt = RefuseUnnamed;
    zelk::PosixPlatform os(argc, argv, calls);
    static zelk::RunState state(os);
    os.ExitProcess(zelk::RunProgram(state));
}
