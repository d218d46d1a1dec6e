#pragma once
// The system calls of the POSIX host, listed once. Each line is
//   X(Member, "name", result, (parameters), the real function)
// and every table expands this one list: SystemCalls (posix/calls.h), the
// table of the real calls (posix/calls.cpp) and the names and hooks by which
// the tests put their own function in place of an entry. A new call is one
// line here, so the three cannot drift apart.
//
// Notes on entries whose form is not the system's own:
// - OpenNoLinks is openat2 with RESOLVE_NO_SYMLINKS: ELOOP when any part of
//   the path is a link; -1 with ENOSYS where the host has no such call.
// - Fcntl takes an int argument (F_GETFD, F_SETFL).
// - Clone makes destination share source's blocks (FICLONE); CopyRange is the
//   kernel copy from and to the current offsets. Both fail where the host has
//   none.
// - RenameAt takes renameat2's flags (RENAME_NOREPLACE); 0 is a plain renameat.
// - GetRandom gives random bytes without waiting.
// - ReadEntries fills the buffer with the next entries of an open directory
//   (getdents64: records of struct dirent64); 0 at the end.
// - FAccessAt: whether the effective user may use a file as the mode says.
// - CloseRange closes every descriptor from first to last (close_range with
//   no flags); -1 with ENOSYS where the host has no such call.
// - Spawn starts a program as posix_spawnp does (found along PATH, our
//   environment), with the null device as its standard input, standard
//   error as its standard output and every signal at its default action;
//   it returns 0 or an errno value.
// - SetFsUid and SetFsGid give the file rights to that user and group and
//   return the ones before; -1 (no such id) only asks.
//
// The calls that cannot fail (the process's ids), those that end the
// process and those of the signal handler, which reaches no host object,
// are made directly.

// clang-format off
#define ZELK_POSIX_CALLS(X)                                                                      \
    X(OpenAt, "openat", int, (int dir, const char* path, int flags, mode_t mode), RealOpenAt)    \
    X(OpenNoLinks, "openat2", int, (int dir, const char* path, int flags, mode_t mode),          \
      RealOpenNoLinks)                                                                           \
    X(Close, "close", int, (int fd), close)                                                      \
    X(CloseRange, "close_range", int, (unsigned first, unsigned last), RealCloseRange)           \
    X(Read, "read", ssize_t, (int fd, void* buffer, size_t size), read)                          \
    X(PRead, "pread", ssize_t, (int fd, void* buffer, size_t size, off_t offset), pread)         \
    X(Write, "write", ssize_t, (int fd, const void* data, size_t size), write)                   \
    X(FStat, "fstat", int, (int fd, struct stat* st), fstat)                                     \
    X(FStatAt, "fstatat", int, (int dir, const char* path, struct stat* st, int flags), fstatat) \
    X(ReadLink, "readlink", ssize_t, (const char* path, char* buffer, size_t size), readlink)    \
    X(ReadLinkAt, "readlinkat", ssize_t, (int dir, const char* path, char* buffer, size_t size), \
      readlinkat)                                                                                \
    X(Flock, "flock", int, (int fd, int operation), flock)                                       \
    X(Fcntl, "fcntl", int, (int fd, int command, int argument), RealFcntl)                       \
    X(Dup2, "dup2", int, (int from, int to), dup2)                                               \
    X(SigAction, "sigaction", int,                                                               \
      (int signal, const struct sigaction* action, struct sigaction* before), sigaction)         \
    X(FTruncate, "ftruncate", int, (int fd, off_t length), ftruncate)                            \
    X(FChown, "fchown", int, (int fd, uid_t uid, gid_t gid), fchown)                             \
    X(FChmod, "fchmod", int, (int fd, mode_t mode), fchmod)                                      \
    X(Clone, "clone", int, (int destination, int source), RealClone)                             \
    X(CopyRange, "copy_file_range", ssize_t, (int source, int destination, size_t size),         \
      RealCopyRange)                                                                             \
    X(FUtimens, "futimens", int, (int fd, const struct timespec times[2]), futimens)             \
    X(FSync, "fsync", int, (int fd), fsync)                                                      \
    X(RenameAt, "renameat", int,                                                                 \
      (int fromDir, const char* from, int toDir, const char* to, unsigned flags), RealRenameAt)  \
    X(LinkAt, "linkat", int, (int fromDir, const char* from, int toDir, const char* to,          \
      int flags), linkat)                                                                        \
    X(UnlinkAt, "unlinkat", int, (int dir, const char* path, int flags), unlinkat)               \
    X(FListXattr, "flistxattr", ssize_t, (int fd, char* names, size_t size), flistxattr)         \
    X(FGetXattr, "fgetxattr", ssize_t, (int fd, const char* name, void* value, size_t size),     \
      fgetxattr)                                                                                 \
    X(FSetXattr, "fsetxattr", int,                                                               \
      (int fd, const char* name, const void* value, size_t size, int flags), fsetxattr)          \
    X(GetRandom, "getrandom", ssize_t, (void* buffer, size_t size), RealGetRandom)               \
    X(ClockGetTime, "clock_gettime", int, (clockid_t clock, struct timespec* now),               \
      clock_gettime)                                                                             \
    X(ReadEntries, "getdents64", ssize_t, (int fd, void* buffer, size_t size), RealReadEntries) \
    X(FAccessAt, "faccessat", int, (int dir, const char* path, int mode, int flags), faccessat) \
    X(FStatFs, "fstatfs", int, (int fd, struct statfs* st), fstatfs)                             \
    X(SetFsUid, "setfsuid", int, (uid_t user), RealSetFsUid)                                     \
    X(SetFsGid, "setfsgid", int, (gid_t group), RealSetFsGid)                                    \
    X(GetGroups, "getgroups", int, (int size, gid_t* groups), getgroups)                         \
    X(SetGroups, "setgroups", int, (size_t size, const gid_t* groups), setgroups)              \
    X(Uname, "uname", int, (struct utsname* name), uname)                                        \
    X(Spawn, "posix_spawnp", int, (pid_t* child, const char* file, char* const* argv),          \
      RealSpawn)                                                                                 \
    X(WaitPid, "waitpid", pid_t, (pid_t child, int* status, int options), waitpid)               \
    X(Kill, "kill", int, (pid_t process, int signal), kill)                                      \
    X(NanoSleep, "nanosleep", int, (const struct timespec* wait, struct timespec* left),         \
      nanosleep)
// clang-format on
