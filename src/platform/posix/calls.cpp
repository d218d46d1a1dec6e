#include "platform/posix/calls.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif
#endif

namespace zelk {
namespace {

// Each entry is the call itself where its form fits the table; openat,
// fcntl and ioctl take variable arguments and get a fixed form here.
int RealOpenAt(int dir, const char* path, int flags, mode_t mode) {
    return openat(dir, path, flags, mode);
}

int RealOpenNoLinks(int dir, const char* path, int flags, mode_t mode) {
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    return static_cast<int>(syscall(SYS_openat2, dir, path, &how, sizeof how));
#else
    (void)dir;
    (void)path;
    (void)flags;
    (void)mode;
    errno = ENOSYS;
    return -1;
#endif
}

int RealFcntl(int fd, int command, int argument) { return fcntl(fd, command, argument); }

int RealClone(int destination, int source) {
#if defined(__linux__) && defined(FICLONE)
    return ioctl(destination, FICLONE, source);
#else
    (void)destination;
    (void)source;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

ssize_t RealCopyRange(int source, int destination, size_t size) {
#if defined(__linux__)
    return copy_file_range(source, nullptr, destination, nullptr, size, 0);
#else
    (void)source;
    (void)destination;
    (void)size;
    errno = ENOSYS;
    return -1;
#endif
}

int RealCloseRange(unsigned first, unsigned last) {
#if defined(SYS_close_range)
    return static_cast<int>(syscall(SYS_close_range, first, last, 0u));
#else
    (void)first;
    (void)last;
    errno = ENOSYS;
    return -1;
#endif
}

int RealRenameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
#if defined(__linux__)
    if (flags != 0) return renameat2(fromDir, from, toDir, to, flags);
#endif
    if (flags != 0) {
        errno = EINVAL;
        return -1;
    }
    return renameat(fromDir, from, toDir, to);
}

ssize_t RealReadEntries(int fd, void* buffer, size_t size) {
#if defined(__linux__)
    return getdents64(fd, buffer, size);
#else
    (void)fd;
    (void)buffer;
    (void)size;
    errno = ENOSYS;
    return -1;
#endif
}

ssize_t RealGetRandom(void* buffer, size_t size) { return getrandom(buffer, size, GRND_NONBLOCK); }

// Where the host has no file rights apart from the effective ids, asking
// is all there is: the ids stay, and the caller sees that they stayed.
int RealSetFsUid(uid_t user) {
#if defined(__linux__)
    return setfsuid(user);
#else
    (void)user;
    return static_cast<int>(geteuid());
#endif
}

int RealSetFsGid(gid_t group) {
#if defined(__linux__)
    return setfsgid(group);
#else
    (void)group;
    return static_cast<int>(getegid());
#endif
}

// The actions that give the child its streams and its signals, destroyed
// with it.
class SpawnSetUp {
public:
    SpawnSetUp() {
        ready_ = posix_spawn_file_actions_init(&actions_) == 0;
        if (!ready_) return;
        attributesMade_ = posix_spawnattr_init(&attributes_) == 0;
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        // A signal we ignore (SIGXFSZ) or block stays so across exec
        // otherwise.
        ready_ = attributesMade_ &&
                 posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                 posix_spawn_file_actions_adddup2(&actions_, 2, 1) == 0 &&
                 posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
                 posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
                 posix_spawnattr_setflags(&attributes_,
                                          POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
    }
    ~SpawnSetUp() {
        if (attributesMade_) posix_spawnattr_destroy(&attributes_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetUp(const SpawnSetUp&) = delete;
    SpawnSetUp& operator=(const SpawnSetUp&) = delete;

    bool Ready() const { return ready_; }
    const posix_spawn_file_actions_t* Actions() const { return &actions_; }
    const posix_spawnattr_t* Attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
    bool attributesMade_ = false;
    bool ready_ = false;
};

int RealSpawn(pid_t* child, const char* file, char* const* argv) {
    SpawnSetUp setUp;
    if (!setUp.Ready()) return ENOMEM;
    return posix_spawnp(child, file, setUp.Actions(), setUp.Attributes(), argv, environ);
}

constexpr SystemCalls kRealCalls = {
#define ZELK_POSIX_CALL_REAL(member, name, result, parameters, real) .member = (real),
    ZELK_POSIX_CALLS(ZELK_POSIX_CALL_REAL)
#undef ZELK_POSIX_CALL_REAL
};

}  // namespace

const SystemCalls& RealSystemCalls() { return kRealCalls; }

StatusCode StatusFromPosixError(int error, PosixCallKind kind, bool directoryExists) {
    if (error == EWOULDBLOCK || error == EAGAIN) {
        return kind == PosixCallKind::Lock ? kFileInUse : kAccessDenied;
    }
    switch (error) {
        case ENOENT:
            return directoryExists ? kFileNotFound : kPathNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return kPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return kAccessDenied;
        case EMFILE:
        case ENFILE:
            return kTooManyFiles;
        case EBUSY:
        case ETXTBSY:
            return kFileInUse;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return kDiskFull;
        case EIO:
            return kind == PosixCallKind::Read ? kReadFault : kAccessDenied;
        default:
            return kAccessDenied;
    }
}

namespace posix {

int OpenFlags() { return O_CLOEXEC | O_NOCTTY; }

int OpenNoLinks(const SystemCalls& sys, const char* name, int flags, mode_t mode) {
    // openat2 refuses flags that mean nothing to an O_PATH descriptor.
    int extra = (flags & O_PATH) != 0 ? O_CLOEXEC : OpenFlags();
    int fd;
    do {
        fd = sys.OpenNoLinks(AT_FDCWD, name, flags | extra, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int OpenAt(const SystemCalls& sys, int dir, const char* name, int flags, mode_t mode) {
    int fd;
    do {
        fd = sys.OpenAt(dir, name, flags | OpenFlags(), mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

StatusCode LockFile(const SystemCalls& sys, int fd, int kind) {
    int rc;
    do {
        rc = sys.Flock(fd, kind | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return kOk;
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) return kOk;
    return StatusFromErrno(errno, Op::Lock);
}

StatusCode WriteAll(const SystemCalls& sys, int fd, const char* data, size_t size,
                    size_t& written) {
    written = 0;
    while (written < size) {
        ssize_t n = sys.Write(fd, data + written, size - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return written > 0 ? kOk : StatusFromErrno(errno, Op::Write);
        }
        if (n == 0) break;
        written += static_cast<size_t>(n);
    }
    return kOk;
}

StatusCode WriteWhole(const SystemCalls& sys, int fd, const char* data, size_t size) {
    size_t written = 0;
    StatusCode status = WriteAll(sys, fd, data, size, written);
    if (status == kOk && written != size) status = kDiskFull;
    return status;
}

StatusCode SyncFile(const SystemCalls& sys, int fd) {
    int rc;
    do {
        rc = sys.FSync(fd);
    } while (rc != 0 && errno == EINTR);
    // EINVAL: a file that has nothing to bring to a disk.
    if (rc != 0 && errno != EINVAL) return StatusFromErrno(errno, Op::Write);
    return kOk;
}

void RandomPart(const SystemCalls& sys, long processId, uint32_t& serial, char (&digits)[17]) {
    uint64_t value = 0;
    if (sys.GetRandom(&value, sizeof value) != static_cast<ssize_t>(sizeof value)) {
        // No random bytes to be had: the clock's nanoseconds, the process
        // and a count still make a clash rare, and O_EXCL catches one.
        struct timespec now {};
        (void)sys.ClockGetTime(CLOCK_REALTIME, &now);
        value = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
                static_cast<uint64_t>(processId) << 32 ^ ++serial;
    }
    for (int i = 15; i >= 0; --i, value >>= 4) digits[i] = "0123456789abcdef"[value & 15];
    digits[16] = '\0';
}

}  // namespace posix
}  // namespace zelk
