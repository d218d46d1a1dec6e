#pragma once
// The system calls of the POSIX host as one table of function pointers, the
// one errno-to-status table, and the few ways of making a call that every
// part of the host shares (retried on EINTR, locks without waiting, whole
// writes). The host makes each of its calls through its own copy of the
// table, so a test can put its own function in place of any entry (to fail
// the third write with ENOSPC, or to rename a file just before the host's
// rename) and leave the others real.

#include <dirent.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/call_list.h"

struct stat;
struct statfs;
struct utsname;
struct sigaction;

namespace zelk {

struct SystemCalls {
// A type and a member name, which no parentheses may enclose.
#define ZELK_POSIX_CALL_ENTRY(member, name, result, parameters, real) \
    result(*member) parameters;  // NOLINT(bugprone-macro-parentheses)
    ZELK_POSIX_CALLS(ZELK_POSIX_CALL_ENTRY)
#undef ZELK_POSIX_CALL_ENTRY
};

// The table of the real calls.
const SystemCalls& RealSystemCalls();

// The kind of call that failed, where it changes what an errno means: a lock
// refused is a file in use, EIO on a read is a read fault.
enum class PosixCallKind : uint8_t { Open, Lock, Read, Write, Other };

// errno value to status, the one table for this host. directoryExists: for a
// missing file, whether the directory it was looked for in exists.
StatusCode StatusFromPosixError(int error, PosixCallKind kind, bool directoryExists = false);

namespace posix {

// Longest path the host resolves (a symbolic link may lead beyond the 80
// characters of a name), and longest part of one.
inline constexpr size_t kMaxPath = 4096;
inline constexpr size_t kMaxName = 255;

// The flags every open of the host carries.
int OpenFlags();

using Op = PosixCallKind;

inline StatusCode StatusFromErrno(int error, Op op) { return StatusFromPosixError(error, op); }

// The status of a failing open of the last part of a name, whose directory
// exists (it is open).
inline StatusCode StatusOfOpen(int error) { return StatusFromPosixError(error, Op::Open, true); }

// openat2 without links from the current directory, and openat; both add
// OpenFlags() and are retried on EINTR.
int OpenNoLinks(const SystemCalls& sys, const char* name, int flags, mode_t mode = 0);
int OpenAt(const SystemCalls& sys, int dir, const char* name, int flags, mode_t mode = 0);

// Takes a flock lock of kind (LOCK_SH, LOCK_EX) without waiting. A file
// system that knows no locks gives no lock and no failure; a conflicting
// lock is 162.
StatusCode LockFile(const SystemCalls& sys, int fd, int kind);

// Writes until all of data is written or the host refuses; a refusal after
// some bytes is no failure here, the count tells.
StatusCode WriteAll(const SystemCalls& sys, int fd, const char* data, size_t size, size_t& written);
// All of data or a failure (a short count is 101).
StatusCode WriteWhole(const SystemCalls& sys, int fd, const char* data, size_t size);

// fsync; a file that has nothing to bring to a disk is no failure.
StatusCode SyncFile(const SystemCalls& sys, int fd);

// Sixteen hex digits that no other process can guess; without random bytes
// from the host, the clock, the process id and a count.
void RandomPart(const SystemCalls& sys, long processId, uint32_t& serial, char (&digits)[17]);

}  // namespace posix
}  // namespace zelk
