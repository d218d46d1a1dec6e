#pragma once
// The system calls of the POSIX host as one table of function pointers. The
// host makes each of its calls through its own copy of this table, so a test
// can put its own function in place of any entry (to fail the third write
// with ENOSPC, say) and leave the others real. The calls that cannot fail
// (the process's ids) and those that end the process are made directly, as
// is the one in the interrupt handler, which reaches no host object.

#include <dirent.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>

struct stat;
struct sigaction;

namespace zelk {

struct SystemCalls {
    // Opens path relative to the directory dir (AT_FDCWD: the current one).
    int (*OpenAt)(int dir, const char* path, int flags, mode_t mode);
    // openat2 with RESOLVE_NO_SYMLINKS: ELOOP when any part of path is a
    // link; -1 with ENOSYS where the host has no such call.
    int (*OpenNoLinks)(int dir, const char* path, int flags, mode_t mode);
    int (*Close)(int fd);
    ssize_t (*Read)(int fd, void* buffer, size_t size);
    ssize_t (*PRead)(int fd, void* buffer, size_t size, off_t offset);
    ssize_t (*Write)(int fd, const void* data, size_t size);
    int (*FStat)(int fd, struct stat* st);
    int (*FStatAt)(int dir, const char* path, struct stat* st, int flags);
    ssize_t (*ReadLink)(const char* path, char* buffer, size_t size);
    ssize_t (*ReadLinkAt)(int dir, const char* path, char* buffer, size_t size);
    int (*Flock)(int fd, int operation);
    // fcntl with an int argument (F_GETFD, F_SETFL).
    int (*Fcntl)(int fd, int command, int argument);
    int (*Dup2)(int from, int to);
    int (*SigAction)(int signal, const struct sigaction* action, struct sigaction* before);
    int (*FTruncate)(int fd, off_t length);
    int (*FChown)(int fd, uid_t uid, gid_t gid);
    int (*FChmod)(int fd, mode_t mode);
    // Makes destination share source's blocks (FICLONE); -1 where the host has none.
    int (*Clone)(int destination, int source);
    // The kernel copy from and to the current offsets; -1 with ENOSYS where the host has none.
    ssize_t (*CopyRange)(int source, int destination, size_t size);
    int (*FUtimens)(int fd, const struct timespec times[2]);
    int (*FSync)(int fd);
    // renameat with flags (RENAME_NOREPLACE); flags 0 is a plain renameat.
    int (*RenameAt)(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
    int (*LinkAt)(int fromDir, const char* from, int toDir, const char* to, int flags);
    int (*UnlinkAt)(int dir, const char* path, int flags);
    ssize_t (*FListXattr)(int fd, char* names, size_t size);
    ssize_t (*FGetXattr)(int fd, const char* name, void* value, size_t size);
    int (*FSetXattr)(int fd, const char* name, const void* value, size_t size, int flags);
    // Random bytes without waiting; -1 where the host has none.
    ssize_t (*GetRandom)(void* buffer, size_t size);
    int (*ClockGetTime)(clockid_t clock, struct timespec* now);
    // A directory listing on an open descriptor, which it then owns.
    DIR* (*FdOpenDir)(int fd);
    struct dirent* (*ReadDir)(DIR* dir);
    int (*CloseDir)(DIR* dir);
    // Whether the effective user may use a file as `mode` says (AT_EACCESS).
    int (*FAccessAt)(int dir, const char* path, int mode, int flags);
};

// The table of the real calls.
const SystemCalls& RealSystemCalls();

}  // namespace zelk
