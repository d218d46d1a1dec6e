#include "platform/posix_platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/syscall.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif
#endif

#include "platform/host_rules.h"
#include "platform/posix_calls.h"

namespace zelk {
namespace {

constexpr size_t kMaxPath = PosixPlatform::kMaxPath;
constexpr size_t kMaxName = PosixPlatform::kMaxName;
constexpr int kConsoleFd = 2;
constexpr int kMaxLinks = 40;
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY;
constexpr int kNoDir = -1;

// --- Signals ------------------------------------------------------------------
// A signal handler can reach no object, so what it needs sits in this
// static: the one mutable global of the program. The name is written only
// while Armed is 0, so the handler never reads half a name.
struct PendingTemporary {
    // The named temporary file of the copy under way, in directory Dir.
    char Name[kMaxName + 1];
    volatile sig_atomic_t Dir;
    volatile sig_atomic_t Armed;
    // While a named temporary file is being created the handler cannot tell
    // whether it exists yet, and from the moment a copy is put in place
    // until its log line is written ending the run would lose that line:
    // then the handler leaves the signal in Deferred for the code to act on.
    volatile sig_atomic_t Creating;
    volatile sig_atomic_t Holding;
    volatile sig_atomic_t Deferred;
    const void* Owner;
};
PendingTemporary g_pending;

// The signals that end a process and find the handler first. SIGPIPE is
// ignored instead (a write to a closed pipe is a failing write), and so is
// SIGXFSZ (a file-size limit is a failing write, status 101).
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};

// Ends the process as the signal means, after the temporary file is gone.
[[noreturn]] void EndBySignal(int signal) {
    if (signal == SIGINT) _exit(255);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    (void)sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    (void)sigprocmask(SIG_UNBLOCK, &only, nullptr);
    (void)raise(signal);
    _exit(128 + signal);
}

void ArmTemporary(const void* owner, int dir, const char* name) {
    g_pending.Armed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::strncpy(g_pending.Name, name, kMaxName);
    g_pending.Name[kMaxName] = '\0';
    g_pending.Dir = dir;
    g_pending.Owner = owner;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_pending.Armed = 1;
}

void DisarmTemporary(const void* owner) {
    if (g_pending.Owner != owner) return;
    g_pending.Armed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_pending.Owner = nullptr;
}

extern "C" void OnEndingSignal(int signal) {
    if (g_pending.Creating || g_pending.Holding) {
        if (!g_pending.Deferred) g_pending.Deferred = signal;
        return;
    }
    if (g_pending.Armed) (void)unlinkat(g_pending.Dir, g_pending.Name, 0);
    EndBySignal(signal);
}

// Signals that come from here on wait for ActOnDeferred.
void HoldSignals(volatile sig_atomic_t& flag) {
    flag = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Ends the process by a signal that waited, if one did.
void ActOnDeferred(volatile sig_atomic_t& flag) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    flag = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (int signal = g_pending.Deferred) {
        if (!g_pending.Creating && !g_pending.Holding) EndBySignal(signal);
    }
}

// --- Names -----------------------------------------------------------------

// A name from a configuration file may hold a NUL byte, which would end it
// early for the system and so name another file: no file has such a name.
bool HoldsNul(std::string_view name) { return name.find('\0') != std::string_view::npos; }

// A directory everyone may write and whose sticky bit keeps each user to
// their own files: /tmp and its kind.
bool OpenToAll(const struct stat& dir) {
    return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
}

// The rule of the kernel's protected_symlinks, protected_regular and
// protected_fifos: in such a directory a link is followed, and a file
// written, only when it belongs to us or to the directory's owner.
bool OwnerTrusted(const struct stat& dir, const struct stat& file, uint32_t userId) {
    return !OpenToAll(dir) || file.st_uid == userId || file.st_uid == dir.st_uid;
}

// head "/" tail into out; false when that is too long a path.
bool JoinPath(char (&out)[kMaxPath], std::string_view head, std::string_view tail) {
    if (head.size() >= kMaxPath || tail.size() >= kMaxPath - head.size() - 1) return false;
    std::string_view parts[] = {head, "/", tail};
    size_t at = 0;
    for (std::string_view part : parts) {
        if (!part.empty()) std::memcpy(out + at, part.data(), part.size());
        at += part.size();
    }
    out[at] = '\0';
    return true;
}

// --- Status codes ----------------------------------------------------------

using Op = PosixCallKind;

StatusCode StatusFromErrno(int error, Op op) { return StatusFromPosixError(error, op); }

// The status of a failing open of the last part of a name, whose directory
// exists (it is open).
StatusCode StatusOfOpen(int error) { return StatusFromPosixError(error, Op::Open, true); }

// --- System calls, retried on EINTR ------------------------------------------

int OpenNoLinks(const SystemCalls& sys, const char* name, int flags, mode_t mode = 0) {
    // openat2 refuses flags that mean nothing to an O_PATH descriptor.
    int extra = (flags & O_PATH) != 0 ? O_CLOEXEC : kOpenFlags;
    int fd;
    do {
        fd = sys.OpenNoLinks(AT_FDCWD, name, flags | extra, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int OpenAt(const SystemCalls& sys, int dir, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = sys.OpenAt(dir, name, flags | kOpenFlags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Takes the lock without waiting. A file system that knows no locks gives
// no lock and no failure; a conflicting lock is 162.
StatusCode LockFile(const SystemCalls& sys, int fd, int kind) {
    int rc;
    do {
        rc = sys.Flock(fd, kind | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return kOk;
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) return kOk;
    return StatusFromErrno(errno, Op::Lock);
}

// Closes fd after a failure, keeping that failure's errno.
void Discard(const SystemCalls& sys, int fd) {
    int saved = errno;
    (void)sys.Close(fd);
    errno = saved;
}

StatusCode CloseFile(const SystemCalls& sys, int fd) {
    // After EINTR the descriptor is gone on Linux: it counts as closed.
    if (sys.Close(fd) == 0 || errno == EINTR) return kOk;
    return StatusFromErrno(errno, Op::Write);
}

// Writes until all of data is written or the host refuses; a refusal after
// some bytes is no failure here, the count tells.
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

FileTimes TimesOf(const struct stat& st) {
    FileTimes times;
    times.AccessSeconds = st.st_atim.tv_sec;
    times.AccessNanoseconds = static_cast<uint32_t>(st.st_atim.tv_nsec);
    times.ModifySeconds = st.st_mtim.tv_sec;
    times.ModifyNanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    return times;
}

bool SameFile(const struct stat& st, uint64_t device, uint64_t inode) {
    return static_cast<uint64_t>(st.st_dev) == device && static_cast<uint64_t>(st.st_ino) == inode;
}

// Sixteen hex digits that no other process can guess.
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

// --- The real system calls -------------------------------------------------------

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

ssize_t RealGetRandom(void* buffer, size_t size) { return getrandom(buffer, size, GRND_NONBLOCK); }

constexpr SystemCalls kRealCalls = {
    .OpenAt = RealOpenAt,
    .OpenNoLinks = RealOpenNoLinks,
    .Close = close,
    .Read = read,
    .PRead = pread,
    .Write = write,
    .FStat = fstat,
    .FStatAt = fstatat,
    .ReadLink = readlink,
    .ReadLinkAt = readlinkat,
    .Flock = flock,
    .Fcntl = RealFcntl,
    .Dup2 = dup2,
    .SigAction = sigaction,
    .FTruncate = ftruncate,
    .FChown = fchown,
    .FChmod = fchmod,
    .Clone = RealClone,
    .CopyRange = RealCopyRange,
    .FUtimens = futimens,
    .FSync = fsync,
    .RenameAt = RealRenameAt,
    .LinkAt = linkat,
    .UnlinkAt = unlinkat,
    .FListXattr = flistxattr,
    .FGetXattr = fgetxattr,
    .FSetXattr = fsetxattr,
    .GetRandom = RealGetRandom,
    .ClockGetTime = clock_gettime,
    .FdOpenDir = fdopendir,
    .ReadDir = readdir,
    .CloseDir = closedir,
    .FAccessAt = faccessat,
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

// --- Process -------------------------------------------------------------------

PosixPlatform::PosixPlatform(int argc, const char* const* argv, const SystemCalls& calls)
    : sys_(calls),
      line_(argc, argv),
      userId_(static_cast<uint32_t>(geteuid())),
      groupId_(static_cast<uint32_t>(getegid())),
      processId_(static_cast<long>(getpid())) {
    // A host starts with no temporary file and no signal held.
    g_pending.Armed = 0;
    g_pending.Creating = 0;
    g_pending.Holding = 0;
    g_pending.Deferred = 0;
    g_pending.Owner = nullptr;
}

PosixPlatform::~PosixPlatform() {
    for (Replacement& r : replacements_) {
        if (r.Fd >= 0) AbandonReplace(r.Fd);
    }
}

StatusCode PosixPlatform::BindStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (sys_.Fcntl(fd, F_GETFD, 0) != -1 || errno != EBADF) continue;
        // The lower numbers are open, so the null device takes this one.
        int opened = OpenAt(sys_, AT_FDCWD, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0) return StatusOfOpen(errno);
        if (opened != fd) {
            int moved = sys_.Dup2(opened, fd);
            Discard(sys_, opened);
            if (moved < 0) return StatusFromErrno(errno, Op::Other);
        }
    }

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int sig : {SIGPIPE, SIGXFSZ}) {
        if (sys_.SigAction(sig, &ignore, nullptr) != 0) return StatusFromErrno(errno, Op::Other);
    }

    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    // One handler at a time: a second signal waits until the first is done.
    sigemptyset(&action.sa_mask);
    for (int sig : kEndingSignals) sigaddset(&action.sa_mask, sig);
    for (int sig : kEndingSignals) {
        struct sigaction before {};
        if (sys_.SigAction(sig, &action, &before) != 0) return StatusFromErrno(errno, Op::Other);
        // A signal ignored from the start (nohup, a background job) stays so.
        if (before.sa_handler == SIG_IGN) (void)sys_.SigAction(sig, &before, nullptr);
    }
    return kOk;
}

void PosixPlatform::ExitProcess(uint16_t code) {
    // Nothing is buffered: standard output and the console are written
    // through at every call.
    std::_Exit(code);
}

uint16_t PosixPlatform::ArgCount() const { return line_.Count(); }

LineText PosixPlatform::Arg(uint16_t n) const { return line_.Arg(n); }

LineText PosixPlatform::ProgramPath() const {
    char path[kMaxPath];
    ssize_t n = sys_.ReadLink("/proc/self/exe", path, sizeof path);
    if (n <= 0) return {};
    return LineText::From(std::string_view(path, static_cast<size_t>(n)));
}

// --- Clock ---------------------------------------------------------------------

ClockReading PosixPlatform::Now() {
    struct timespec now {};
    (void)sys_.ClockGetTime(CLOCK_REALTIME, &now);
    struct tm local {};
    time_t seconds = now.tv_sec;
    (void)localtime_r(&seconds, &local);
    ClockReading reading;
    reading.Year = static_cast<uint16_t>(local.tm_year + 1900);
    reading.Month = static_cast<uint16_t>(local.tm_mon + 1);
    reading.Day = static_cast<uint16_t>(local.tm_mday);
    reading.Weekday = static_cast<uint16_t>(local.tm_wday);
    reading.Hour = static_cast<uint16_t>(local.tm_hour);
    reading.Minute = static_cast<uint16_t>(local.tm_min);
    reading.Second = static_cast<uint16_t>(local.tm_sec);
    reading.Hundredths = static_cast<uint16_t>(now.tv_nsec / 10000000);
    return reading;
}

// --- Standard output and console -------------------------------------------------

StatusCode PosixPlatform::WriteStdout(const char* data, size_t size) {
    return WriteWhole(sys_, 1, data, size);
}

StatusCode PosixPlatform::WriteConsole(const char* data, size_t size) {
    return WriteWhole(sys_, kConsoleFd, data, size);
}

namespace {

// The whole text as a decimal number; false for anything else.
bool ReadNumber(std::string_view text, uint64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        uint64_t next = value * 10 + static_cast<uint64_t>(c - '0');
        if (next / 10 != value) return false;
        value = next;
    }
    return true;
}

}  // namespace

bool PosixPlatform::StandardErrorIsJournal() {
    // "DEVICE:INODE", both decimal, as the service manager sets it.
    const char* named = getenv("JOURNAL_STREAM");
    if (named == nullptr) return false;
    std::string_view text(named);
    size_t colon = text.find(':');
    uint64_t device = 0;
    uint64_t inode = 0;
    if (colon == std::string_view::npos || !ReadNumber(text.substr(0, colon), device) ||
        !ReadNumber(text.substr(colon + 1), inode))
        return false;
    struct stat st {};
    if (sys_.FStat(kConsoleFd, &st) != 0) return false;
    return static_cast<uint64_t>(st.st_dev) == device && static_cast<uint64_t>(st.st_ino) == inode;
}

// --- Walking names -----------------------------------------------------------------

void PosixPlatform::CloseDir(int dir) {
    if (dir >= 0) (void)sys_.Close(dir);
}

StatusCode PosixPlatform::Walk(std::string_view name, Place& place) {
    place = Place();
    // No name names no file.
    if (name.empty()) return kFileNotFound;
    if (HoldsNul(name)) return kPathNotFound;
    // The usual case in one call: a directory part with no link in it (the
    // kernel then walks it as we would); anything else is walked by hand.
    size_t slash = name.rfind('/');
    std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (slash == std::string_view::npos && !base.empty() && base.size() <= kMaxName) {
        std::memcpy(place.Base, base.data(), base.size());
        place.Dir = AT_FDCWD;
        return kOk;
    }
    if (slash != std::string_view::npos && slash > 0 && !base.empty() && base.size() <= kMaxName &&
        base != "." && base != "..") {
        char dir[kMaxPath];
        if (slash < sizeof dir) {
            std::memcpy(dir, name.data(), slash);
            dir[slash] = '\0';
            // Readable where we may, so that it can be flushed after a rename.
            int fd = OpenNoLinks(sys_, dir, O_RDONLY | O_DIRECTORY);
            place.DirReadable = fd >= 0;
            if (fd < 0 && errno == EACCES) fd = OpenNoLinks(sys_, dir, O_PATH | O_DIRECTORY);
            if (fd >= 0) {
                std::memcpy(place.Base, base.data(), base.size());
                place.Dir = fd;
                return kOk;
            }
        }
    }
    return WalkFrom(AT_FDCWD, name, place);
}

StatusCode PosixPlatform::GiveUpWalk(int dir, StatusCode status, Place& place) {
    CloseDir(dir);
    place.Dir = kNoDir;
    return status;
}

// Reads the link called part in dir, which an open has just found to be
// one, where the rules let us follow it.
StatusCode PosixPlatform::ReadLinkThere(int dir, const char* part, int& links,
                                        char (&target)[kMaxPath], size_t& length) {
    if (++links > kMaxLinks) return kPathNotFound;
    int fd = OpenAt(sys_, dir, part, O_PATH | O_NOFOLLOW);
    // Gone since the open that met it: the caller looks again.
    if (fd < 0) return errno == ENOENT ? kFileNotFound : StatusFromErrno(errno, Op::Open);
    struct stat link;
    struct stat holder;
    if (sys_.FStat(fd, &link) != 0 || sys_.FStatAt(dir, "", &holder, AT_EMPTY_PATH) != 0) {
        Discard(sys_, fd);
        return StatusFromErrno(errno, Op::Other);
    }
    StatusCode status = kOk;
    if (!S_ISLNK(link.st_mode)) {
        status = kFileNotFound;  // no link (any more): the caller looks again
    } else if (!OwnerTrusted(holder, link, userId_)) {
        status = kAccessDenied;
    } else {
        ssize_t n = sys_.ReadLinkAt(fd, "", target, sizeof target);
        if (n < 0) {
            status = StatusFromErrno(errno, Op::Open);
        } else if (n == 0 || static_cast<size_t>(n) >= sizeof target) {
            status = kPathNotFound;
        } else {
            length = static_cast<size_t>(n);
            target[length] = '\0';
        }
    }
    (void)sys_.Close(fd);
    return status;
}

// Walks name from dir (which it takes over): each directory part is opened
// in turn, never through a link, and each link met is read (where the
// rules allow) and its target walked in its place.
StatusCode PosixPlatform::WalkFrom(int dir, std::string_view name, Place& place) {
    // The directories of a walk by hand are opened for their path only.
    place.DirReadable = false;
    char pending[2][kMaxPath];
    int now = 0;
    if (name.size() >= kMaxPath) return GiveUpWalk(dir, kPathNotFound, place);
    std::memcpy(pending[now], name.data(), name.size());
    pending[now][name.size()] = '\0';
    size_t at = 0;
    for (;;) {
        const char* path = pending[now];
        if (at == 0 && path[0] == '/') {
            CloseDir(dir);
            dir = OpenAt(sys_, AT_FDCWD, "/", O_PATH | O_DIRECTORY);
            if (dir < 0) return GiveUpWalk(kNoDir, StatusFromErrno(errno, Op::Open), place);
            while (path[at] == '/') ++at;
        }
        size_t end = at;
        while (path[end] != '\0' && path[end] != '/') ++end;
        std::string_view part(path + at, end - at);
        if (part.size() > kMaxName) return GiveUpWalk(dir, kPathNotFound, place);
        if (path[end] == '\0') {
            // The last part; a name that ends in "/" names the directory.
            if (part.empty()) part = ".";
            std::memcpy(place.Base, part.data(), part.size());
            place.Base[part.size()] = '\0';
            place.Dir = dir;
            return kOk;
        }
        size_t next = end;
        while (path[next] == '/') ++next;
        if (part.empty() || part == ".") {
            at = next;
            continue;
        }
        char piece[kMaxName + 1];
        std::memcpy(piece, part.data(), part.size());
        piece[part.size()] = '\0';
        int sub = OpenAt(sys_, dir, piece, O_PATH | O_DIRECTORY | O_NOFOLLOW);
        if (sub >= 0) {
            CloseDir(dir);
            dir = sub;
            at = next;
            continue;
        }
        // A directory part that is missing: the path is not found (3).
        if (errno != ENOTDIR && errno != ELOOP) {
            return GiveUpWalk(dir, StatusFromErrno(errno, Op::Open), place);
        }
        char target[kMaxPath];
        size_t length = 0;
        StatusCode status = ReadLinkThere(dir, piece, place.Links, target, length);
        // A part that is no link is no directory either: path not found.
        if (status == kFileNotFound) status = kPathNotFound;
        if (status != kOk) return GiveUpWalk(dir, status, place);
        // The link's target, then the rest of the name behind it.
        if (!JoinPath(pending[1 - now], std::string_view(target, length), path + next)) {
            return GiveUpWalk(dir, kPathNotFound, place);
        }
        now = 1 - now;
        at = 0;
    }
}

// Opens the file a name leads to with flags (O_NOFOLLOW is added: a link at
// the last part is followed by hand) and checks it for its use. Whatever
// the outcome, place.Dir is the caller's to close; it is the directory of
// a missing last part (status 2) too, or kNoDir when the walk failed.
StatusCode PosixPlatform::OpenByName(std::string_view name, Use use, int flags, mode_t mode,
                                     Place& place, int& fd, struct stat& st) {
    fd = -1;
    place = Place();
    bool walk = false;
    StatusCode direct = OpenDirectly(name, use, flags, mode, fd, st, walk);
    if (!walk) return direct == kOk ? CheckUse(use, place.Dir, fd, st) : direct;
    StatusCode status = Walk(name, place);
    if (status != kOk) return status;
    for (;;) {
        fd = OpenAt(sys_, place.Dir, place.Base, flags | O_NOFOLLOW, mode);
        if (fd >= 0) break;
        // ELOOP: the last part is a link (also one swapped in just now).
        if (errno != ELOOP) return StatusOfOpen(errno);
        char target[kMaxPath];
        size_t length = 0;
        status = ReadLinkThere(place.Dir, place.Base, place.Links, target, length);
        if (status == kFileNotFound) continue;
        if (status != kOk) return GiveUpWalk(place.Dir, status, place);
        status = WalkFrom(place.Dir, std::string_view(target, length), place);
        if (status != kOk) return status;
    }
    if (sys_.FStat(fd, &st) != 0) {
        status = StatusFromErrno(errno, Op::Other);
        Discard(sys_, fd);
        fd = -1;
        return status;
    }
    return CheckUse(use, place.Dir, fd, st);
}

// The open that needs no directory: a name without a link anywhere, whose
// file the rules let us use as it is (a file of ours may always be
// written). False: walk the name by hand instead.
StatusCode PosixPlatform::OpenDirectly(std::string_view name, Use use, int flags, mode_t mode,
                                       int& fd, struct stat& st, bool& walk) {
    char path[kMaxPath];
    walk = true;
    if (use == Use::Replace || name.empty() || HoldsNul(name) || name.size() >= sizeof path) {
        return kOk;
    }
    std::memcpy(path, name.data(), name.size());
    path[name.size()] = '\0';
    fd = OpenNoLinks(sys_, path, flags | O_NOFOLLOW, mode);
    if (fd < 0) return kOk;
    walk = false;
    if (sys_.FStat(fd, &st) != 0) {
        StatusCode status = StatusFromErrno(errno, Op::Other);
        Discard(sys_, fd);
        fd = -1;
        return status;
    }
    if (use == Use::Read || use == Use::Source || use == Use::Listing || st.st_uid == userId_) {
        return kOk;
    }
    // Another user's file: the rules need its directory.
    (void)sys_.Close(fd);
    fd = -1;
    walk = true;
    return kOk;
}

// Checks the open file fd for its use; on a refusal fd is closed.
StatusCode PosixPlatform::CheckUse(Use use, int dir, int& fd, const struct stat& st) {
    StatusCode status = kOk;
    if (S_ISDIR(st.st_mode) != (use == Use::Listing)) {
        status = use == Use::Listing ? kPathNotFound : kAccessDenied;
    } else if (use == Use::Source && !S_ISREG(st.st_mode)) {
        // Nothing is read from a device or FIFO in place of a source.
        status = kAccessDenied;
    } else if ((use == Use::Target || use == Use::Log || use == Use::Replace) &&
               st.st_uid != userId_) {
        status = MayWriteThere(dir, st);
    }
    if (status != kOk) {
        (void)sys_.Close(fd);
        fd = -1;
    }
    return status;
}

// 5 for a file that the rules keep us from writing where it lies.
StatusCode PosixPlatform::MayWriteThere(int dir, const struct stat& file) {
    struct stat holder;
    if (sys_.FStatAt(dir, "", &holder, AT_EMPTY_PATH) != 0) {
        return StatusFromErrno(errno, Op::Other);
    }
    return OwnerTrusted(holder, file, userId_) ? kOk : kAccessDenied;
}

// The exclusive lock. Our own shared locks on the same file (the
// configuration file that is also a target or a log, a source that is the
// log) do not make it in use to us: they are given up for it.
StatusCode PosixPlatform::LockExclusive(int fd, const struct stat& st) {
    StatusCode status = LockFile(sys_, fd, LOCK_EX);
    if (status != kFileInUse) return status;
    bool ours = false;
    for (ReadRecord& record : reads_) {
        if (record.Fd >= 0 && SameFile(st, record.Device, record.Inode)) {
            (void)sys_.Flock(record.Fd, LOCK_UN);
            ours = true;
        }
    }
    return ours ? LockFile(sys_, fd, LOCK_EX) : status;
}

// --- Files ---------------------------------------------------------------------

StatusCode PosixPlatform::OpenForReading(std::string_view name, Use use, FileHandle& file) {
    file = kNoFile;
    Place place;
    int fd = -1;
    struct stat st;
    // Not blocking, so that a FIFO without a writer cannot hold the open.
    StatusCode status = OpenByName(name, use, O_RDONLY | O_NONBLOCK, 0, place, fd, st);
    CloseDir(place.Dir);
    if (status != kOk) return status;
    // Reads from a device or FIFO named as a text wait for their data as usual.
    if (use == Use::Read && !S_ISREG(st.st_mode) && sys_.Fcntl(fd, F_SETFL, 0) != 0) {
        Discard(sys_, fd);
        return StatusFromErrno(errno, Op::Other);
    }
    status = LockFile(sys_, fd, LOCK_SH);
    if (status != kOk) {
        (void)sys_.Close(fd);
        return status;
    }
    if (ReadRecord* record = FreeRead()) {
        record->Fd = fd;
        record->Device = static_cast<uint64_t>(st.st_dev);
        record->Inode = static_cast<uint64_t>(st.st_ino);
        record->Size = static_cast<int64_t>(st.st_size);
        record->Mode = static_cast<uint32_t>(st.st_mode);
        record->Times = TimesOf(st);
        record->Consumed = false;
    }
    file = fd;
    return kOk;
}

StatusCode PosixPlatform::OpenRead(std::string_view name, FileHandle& file) {
    return OpenForReading(name, Use::Read, file);
}

StatusCode PosixPlatform::OpenSource(std::string_view name, FileHandle& file) {
    return OpenForReading(name, Use::Source, file);
}

StatusCode PosixPlatform::OpenTarget(std::string_view name, FileHandle& file) {
    return OpenForReading(name, Use::Target, file);
}

StatusCode PosixPlatform::Read(FileHandle file, char* buffer, size_t size, size_t& got) {
    got = 0;
    ssize_t n;
    do {
        n = sys_.Read(file, buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return StatusFromErrno(errno, Op::Read);
    got = static_cast<size_t>(n);
    if (got > 0) {
        if (ReadRecord* record = FindRead(file)) record->Consumed = true;
    }
    return kOk;
}

StatusCode PosixPlatform::OpenAppend(const LineText& name, FileHandle& file) {
    return OpenLog(name, false, file);
}

StatusCode PosixPlatform::CreateAppend(const LineText& name, FileHandle& file) {
    return OpenLog(name, true, file);
}

StatusCode PosixPlatform::OpenLog(const LineText& name, bool create, FileHandle& file) {
    file = kNoFile;
    if (IsConsoleName(name.View())) {
        file = kConsoleFd;
        return kOk;
    }
    // Never O_TRUNC: two runs creating the same log must both keep their
    // line. Not blocking: a FIFO without a reader is refused, and one whose
    // reader stops reading fails the write instead of holding the run.
    // Reading too, for the search of the text end mark; a log we may only
    // write is still written, without that search.
    const int append = O_APPEND | O_NONBLOCK | (create ? O_CREAT : 0);
    int access = O_RDWR;
    Place place;
    int fd = -1;
    struct stat st;
    StatusCode status = OpenByName(name.View(), Use::Log, access | append, 0666, place, fd, st);
    bool writeOnly = status == kAccessDenied && errno == EACCES;
    CloseDir(place.Dir);
    // A FIFO opened for reading as well would be its own reader.
    if (writeOnly || (status == kOk && S_ISFIFO(st.st_mode))) {
        if (fd >= 0) (void)sys_.Close(fd);
        access = O_WRONLY;
        status = OpenByName(name.View(), Use::Log, access | append, 0666, place, fd, st);
        CloseDir(place.Dir);
    }
    if (status != kOk) return status;
    // Shared: runs that share the log each append whole lines.
    status = LockFile(sys_, fd, LOCK_SH);
    if (status == kOk && access == O_RDWR && S_ISREG(st.st_mode) && st.st_size > 0) {
        status = CutAtTextEnd(fd, st);
    }
    if (status != kOk) {
        (void)sys_.Close(fd);
        return status;
    }
    file = fd;
    return kOk;
}

// A text end mark among the last 128 bytes cuts the log there; the cut
// rewrites the file's end, so it waits for no one: it needs the exclusive
// lock, and then looks again (another run may have appended meanwhile).
StatusCode PosixPlatform::CutAtTextEnd(int fd, const struct stat& opened) {
    char tail[128];
    off_t size = opened.st_size;
    for (bool exclusive = false;;) {
        size_t want = size < 128 ? static_cast<size_t>(size) : sizeof tail;
        off_t start = size - static_cast<off_t>(want);
        ssize_t n;
        do {
            n = sys_.PRead(fd, tail, want, start);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return StatusFromErrno(errno, Op::Read);
        size_t keep = KeepBeforeCtrlZ(tail, static_cast<size_t>(n));
        if (keep == static_cast<size_t>(n)) return kOk;
        if (exclusive) {
            if (sys_.FTruncate(fd, start + static_cast<off_t>(keep)) != 0) {
                return StatusFromErrno(errno, Op::Write);
            }
            return kOk;
        }
        StatusCode status = LockExclusive(fd, opened);
        if (status != kOk) return status;
        exclusive = true;
        struct stat now;
        if (sys_.FStat(fd, &now) != 0) return StatusFromErrno(errno, Op::Other);
        size = now.st_size;
    }
}

StatusCode PosixPlatform::Write(FileHandle file, const char* data, size_t size, size_t& written) {
    if (Replacement* r = FindReplacement(file)) r->Touched = true;
    return WriteAll(sys_, file, data, size, written);
}

StatusCode PosixPlatform::Close(FileHandle file) {
    if (file == kConsoleFd) return kOk;
    if (FindReplacement(file)) {
        AbandonReplace(file);
        return kOk;
    }
    if (ReadRecord* record = FindRead(file)) record->Fd = -1;
    return CloseFile(sys_, file);
}

// --- Replacing a target ------------------------------------------------------------

StatusCode PosixPlatform::BeginReplace(FileHandle source, const PathString& target,
                                       FileHandle& file) {
    file = kNoFile;
    Replacement* slot = FreeReplacement();
    if (!slot) return kTooManyFiles;
    Replacement& r = *slot;
    StatusCode status = kOk;
    struct stat st;
    Place place;
    int fd = -1;
    // Opened for writing but not emptied; not blocking, so that a FIFO
    // without a reader is refused at once.
    status = OpenByName(target.View(), Use::Replace, O_WRONLY | O_NONBLOCK, 0, place, fd, st);
    // A missing target is made in the directory that the walk reached.
    if (status != kOk && (status != kFileNotFound || place.Dir == kNoDir)) {
        CloseDir(place.Dir);
        return status;
    }
    r.Dir = place.Dir;
    r.DirReadable = place.DirReadable;
    r.Source = source;
    std::memcpy(r.Base, place.Base, sizeof r.Base);
    // Another run may yet put its copy in place while we wait for the lock;
    // the check of the name before the rename finds that.
    status = fd < 0 ? StartTemporary(r, nullptr) : OpenExistingTarget(r, fd, st);
    if (status == kOk && r.Exists && !r.InPlace) status = StartTemporary(r, &st);
    if (status != kOk) {
        if (r.Lock >= 0) (void)sys_.Close(r.Lock);
        Release(r);
        return status;
    }
    file = r.Fd;
    return kOk;
}

// Locks the existing target's fd exclusively and keeps it, with the
// target's identity, until the rename; on a failure the fd is closed.
StatusCode PosixPlatform::HoldTarget(Replacement& r, int fd, const struct stat& st) {
    StatusCode status = LockExclusive(fd, st);
    if (status != kOk) {
        (void)sys_.Close(fd);
        return status;
    }
    r.Lock = fd;
    r.Exists = true;
    r.Device = static_cast<uint64_t>(st.st_dev);
    r.Inode = static_cast<uint64_t>(st.st_ino);
    return kOk;
}

// Takes over the open existing target fd: the source itself is left alone,
// anything else is locked, and a device or FIFO is written in place.
StatusCode PosixPlatform::OpenExistingTarget(Replacement& r, int fd, const struct stat& st) {
    ReadRecord* from = FindRead(r.Source);
    if (from && SameFile(st, from->Device, from->Inode)) {
        r.Fd = fd;
        r.Unchanged = true;
        return kOk;
    }
    // Any other lock on the target, even a shared one, means it is in use.
    StatusCode status = HoldTarget(r, fd, st);
    if (status != kOk) return status;
    if (!S_ISREG(st.st_mode)) {
        r.Fd = fd;
        r.InPlace = true;
        r.IsDevice = true;
    }
    return kOk;
}

// The file the bytes go to: unnamed where the file system allows, so that
// even a SIGKILL leaves nothing behind. target is the existing target.
StatusCode PosixPlatform::StartTemporary(Replacement& r, const struct stat* target) {
    // A new target takes the source's permission bits less the umask, as cp
    // does; a replaced one gets its own bits below, once the file is ours.
    mode_t mode = 0600;
    if (!target) {
        ReadRecord* from = FindRead(r.Source);
        mode = from ? static_cast<mode_t>(from->Mode & 0777) : 0666;
    }
    int fd = OpenAt(sys_, r.Dir, ".", O_TMPFILE | O_WRONLY, mode);
    r.Unnamed = fd >= 0;
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT)) {
        fd = CreateNamedTemporary(r, mode);
    }
    if (fd < 0) {
        int error = errno;
        bool refused = error == EACCES || error == EPERM || error == EROFS;
        if (!refused || !target) return StatusOfOpen(error);
        // The directory takes no new file, but the target is ours to write.
        if (sys_.FTruncate(r.Lock, 0) != 0) return StatusFromErrno(errno, Op::Write);
        r.Fd = r.Lock;
        r.InPlace = true;
        return kOk;
    }
    r.Fd = fd;
    if (!target) return kOk;
    // The owner first: a change of owner clears the set-id bits, which a
    // replaced target loses anyway, as the kernel drops them when another
    // process writes a file.
    StatusCode status = kOk;
    if ((target->st_uid != userId_ || target->st_gid != groupId_) &&
        sys_.FChown(fd, target->st_uid, target->st_gid) != 0 && errno != EPERM) {
        status = StatusFromErrno(errno, Op::Other);
    }
    if (status == kOk && sys_.FChmod(fd, target->st_mode & 01777) != 0) {
        status = StatusFromErrno(errno, Op::Other);
    }
    if (status != kOk) {
        (void)sys_.Close(fd);
        if (!r.Unnamed) (void)sys_.UnlinkAt(r.Dir, r.Temporary, 0);
        DisarmTemporary(&r);
        r.Fd = -1;
        r.Temporary[0] = '\0';
        return status;
    }
    CarryAttributes(r.Lock, fd);
    return kOk;
}

// A named temporary file, for file systems without unnamed ones: a random
// name beside the target, made exclusively, with no moment at which an
// interrupt could leave it behind.
int PosixPlatform::CreateNamedTemporary(Replacement& r, mode_t mode) {
    std::string_view base(r.Base);
    // The name must stay within a directory entry's limit.
    if (base.size() > 200) base = base.substr(0, 200);
    int fd = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char random[17];
        RandomPart(sys_, processId_, serial_, random);
        int n = snprintf(r.Temporary, sizeof r.Temporary, ".%.*s.zelk-%s",
                         static_cast<int>(base.size()), base.data(), random);
        if (n < 0 || static_cast<size_t>(n) >= sizeof r.Temporary) {
            errno = ENAMETOOLONG;
            return -1;
        }
        HoldSignals(g_pending.Creating);
        do {
            fd = OpenAt(sys_, r.Dir, r.Temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        } while (fd < 0 && errno == EINTR);
        int error = errno;
        if (fd >= 0) ArmTemporary(&r, r.Dir, r.Temporary);
        if (g_pending.Deferred && fd >= 0) (void)sys_.UnlinkAt(r.Dir, r.Temporary, 0);
        ActOnDeferred(g_pending.Creating);
        errno = error;
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) r.Temporary[0] = '\0';
    return fd;
}

// Extended attributes of the replaced target (user attributes, ACLs,
// security labels) go to the new file where the process may set them. File
// capabilities stay behind, as the kernel drops them when a file is
// written: the new content has not earned them.
void PosixPlatform::CarryAttributes(int from, int to) {
    char names[4096];
    ssize_t size = sys_.FListXattr(from, names, sizeof names);
    if (size <= 0) return;
    char value[4096];
    for (ssize_t at = 0; at < size;) {
        const char* name = names + at;
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
        if (std::strcmp(name, "security.capability") == 0) continue;
        ssize_t n = sys_.FGetXattr(from, name, value, sizeof value);
        if (n >= 0) (void)sys_.FSetXattr(to, name, value, static_cast<size_t>(n), 0);
    }
}

StatusCode PosixPlatform::CopyInHost(FileHandle source, FileHandle destination, bool& done) {
    done = false;
#if defined(__linux__)
    Replacement* r = FindReplacement(destination);
    if (!r) return kOk;
    // The target is the source: it holds every byte already.
    if (r->Unchanged) {
        done = true;
        return kOk;
    }
    if (r->InPlace) return kOk;
    ReadRecord* from = FindRead(source);
    // A clone copies the whole file, so only into an empty file from the
    // start of the source.
    if (!cloneRefused_ && !r->Touched && from && !from->Consumed) {
        if (sys_.Clone(destination, source) == 0) {
            r->Touched = true;
            from->Consumed = true;
            done = true;
            return kOk;
        }
        int error = errno;
        if (error != EOPNOTSUPP && error != EINVAL && error != EXDEV && error != ENOTTY &&
            error != EBADF) {
            return StatusFromErrno(error, Op::Write);
        }
        cloneRefused_ = true;
    }
    int64_t copied = 0;
    for (bool first = true;; first = false) {
        ssize_t n = sys_.CopyRange(source, destination, size_t{1} << 30);
        if (n > 0) {
            r->Touched = true;
            if (from) from->Consumed = true;
            copied += n;
            // The whole file as its open saw it: a change is found at the flush.
            if (from && from->Size > 0 && copied >= from->Size) {
                done = true;
                return kOk;
            }
            continue;
        }
        // Some files (those of /proc) claim to be empty to the kernel copy:
        // an empty first answer is left to the caller's reads.
        if (n == 0) {
            done = !first;
            return kOk;
        }
        if (errno == EINTR) continue;
        int error = errno;
        if (first && (error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP ||
                      error == EBADF || error == ETXTBSY)) {
            return kOk;
        }
        return StatusFromErrno(error, Op::Write);
    }
#else
    (void)source;
    (void)destination;
    return kOk;
#endif
}

bool PosixPlatform::GetTimes(FileHandle file, FileTimes& times) {
    if (ReadRecord* record = FindRead(file)) {
        times = record->Times;
        return true;
    }
    struct stat st;
    if (sys_.FStat(file, &st) != 0) return false;
    times = TimesOf(st);
    return true;
}

bool PosixPlatform::SetTimes(FileHandle file, const FileTimes& times) {
    Replacement* r = FindReplacement(file);
    if (r && r->Unchanged) return true;
    struct timespec both[2] = {};
    both[0].tv_sec = static_cast<time_t>(times.AccessSeconds);
    both[0].tv_nsec = static_cast<long>(times.AccessNanoseconds);
    both[1].tv_sec = static_cast<time_t>(times.ModifySeconds);
    both[1].tv_nsec = static_cast<long>(times.ModifyNanoseconds);
    return sys_.FUtimens(file, both) == 0;
}

// 162 when the source's size or modification time moved since its open.
StatusCode PosixPlatform::CheckSourceUnchanged(const Replacement& r) {
    ReadRecord* from = FindRead(r.Source);
    if (!from) return kOk;
    struct stat now;
    if (sys_.FStat(from->Fd, &now) != 0) return StatusFromErrno(errno, Op::Other);
    FileTimes times = TimesOf(now);
    bool same = now.st_size == from->Size && times.ModifySeconds == from->Times.ModifySeconds &&
                times.ModifyNanoseconds == from->Times.ModifyNanoseconds;
    return same ? kOk : kFileInUse;
}

StatusCode PosixPlatform::Flush(FileHandle file) {
    Replacement* r = FindReplacement(file);
    if (r && r->Unchanged) return kOk;
    if (r) {
        StatusCode status = CheckSourceUnchanged(*r);
        if (status != kOk) return status;
        if (r->IsDevice) return kOk;
    }
    return SyncFile(sys_, file);
}

// Gives an unnamed temporary file a name beside the target, for the rename
// that follows at once. Signals are held by then; only a kill outright in
// between leaves the name behind. For a target we hold locked the name is
// fixed, so the next rotation of that target removes such a leftover; a new
// target, which no lock guards, gets a random one.
StatusCode PosixPlatform::NameTemporary(Replacement& r) {
    char proc[40];
    (void)snprintf(proc, sizeof proc, "/proc/self/fd/%d", r.Fd);
    std::string_view base(r.Base);
    if (base.size() > 200) base = base.substr(0, 200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char random[17] = "swap";
        if (!r.Exists || attempt >= 2) RandomPart(sys_, processId_, serial_, random);
        (void)snprintf(r.Temporary, sizeof r.Temporary, ".%.*s.zelk-%s",
                       static_cast<int>(base.size()), base.data(), random);
        // By the descriptor itself where the process may (that needs a
        // privilege), else through /proc.
        int rc = sys_.LinkAt(r.Fd, "", r.Dir, r.Temporary, AT_EMPTY_PATH);
        if (rc != 0 && errno != EEXIST) {
            rc = sys_.LinkAt(AT_FDCWD, proc, r.Dir, r.Temporary, AT_SYMLINK_FOLLOW);
        }
        if (rc == 0) {
            r.Unnamed = false;
            return kOk;
        }
        if (errno != EEXIST) break;
        if (r.Exists && attempt == 0) RemoveLeftover(r.Dir, r.Temporary);
    }
    r.Temporary[0] = '\0';
    return StatusFromErrno(errno, Op::Other);
}

// A fixed temporary name that is taken while we hold the target: a run
// killed at its rename left it. Only a regular file of ours is removed.
void PosixPlatform::RemoveLeftover(int dir, const char* name) {
    struct stat st;
    if (sys_.FStatAt(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISREG(st.st_mode) && st.st_uid == userId_) (void)sys_.UnlinkAt(dir, name, 0);
}

// A target that was missing when the copy began and exists now: it is
// treated as it would have been at the start, locked and checked.
StatusCode PosixPlatform::AdoptNewTarget(Replacement& r) {
    // Something we may not open (a link, a FIFO without a reader) has
    // taken the name: the target is in use by whoever put it there.
    int fd = OpenAt(sys_, r.Dir, r.Base, O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? kOk : kFileInUse;
    struct stat st;
    if (sys_.FStat(fd, &st) != 0) {
        Discard(sys_, fd);
        return StatusFromErrno(errno, Op::Other);
    }
    if (!S_ISREG(st.st_mode) || MayWriteThere(r.Dir, st) != kOk) {
        (void)sys_.Close(fd);
        return kFileInUse;
    }
    return HoldTarget(r, fd, st);
}

// Renames the temporary file over the target, once the name still names
// the file that was checked (or still none), then flushes the directory so
// the rotation outlives a power loss.
StatusCode PosixPlatform::PutInPlace(Replacement& r) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat now;
        bool present = sys_.FStatAt(r.Dir, r.Base, &now, AT_SYMLINK_NOFOLLOW) == 0;
        if (!present && errno != ENOENT) return StatusFromErrno(errno, Op::Other);
        if (r.Exists && (!present || !SameFile(now, r.Device, r.Inode))) return kFileInUse;
        if (!r.Exists && present) {
            StatusCode status = AdoptNewTarget(r);
            if (status != kOk) return status;
            continue;
        }
        if (r.Unnamed) {
            StatusCode status = NameTemporary(r);
            if (status != kOk) return status;
        }
        // A new target must still be missing at the rename itself.
        unsigned flags = r.Exists ? 0u : RENAME_NOREPLACE;
        int rc = sys_.RenameAt(r.Dir, r.Temporary, r.Dir, r.Base, flags);
        if (rc != 0 && flags != 0 && errno == EINVAL) {
            rc = sys_.RenameAt(r.Dir, r.Temporary, r.Dir, r.Base, 0);
        }
        if (rc != 0 && errno == EEXIST) continue;
        if (rc != 0) return StatusFromErrno(errno, Op::Other);
        // In place now: nothing is left to remove.
        r.Temporary[0] = '\0';
        DisarmTemporary(&r);
        if (r.DirReadable) return SyncFile(sys_, r.Dir);
        int dir = OpenAt(sys_, r.Dir, ".", O_RDONLY | O_DIRECTORY);
        if (dir < 0) return errno == EACCES ? kOk : StatusFromErrno(errno, Op::Other);
        StatusCode status = SyncFile(sys_, dir);
        StatusCode closed = CloseFile(sys_, dir);
        return status != kOk ? status : closed;
    }
    return kFileInUse;
}

StatusCode PosixPlatform::CommitReplace(FileHandle file) {
    Replacement* r = FindReplacement(file);
    if (!r) return kAccessDenied;
    // From here on a signal waits for the block's log line (or for the
    // abandon that follows a failure).
    HoldSignals(g_pending.Holding);
    if (!r->InPlace && !r->Unchanged) {
        StatusCode status = PutInPlace(*r);
        if (status != kOk) return status;
    }
    StatusCode status = CloseFile(sys_, r->Fd);
    if (r->Lock >= 0 && r->Lock != r->Fd) {
        StatusCode unlocked = CloseFile(sys_, r->Lock);
        if (status == kOk) status = unlocked;
    }
    r->Fd = -1;
    Release(*r);
    return status;
}

void PosixPlatform::AbandonReplace(FileHandle file) {
    Replacement* r = FindReplacement(file);
    if (!r) return;
    (void)sys_.Close(r->Fd);
    if (r->Temporary[0] != '\0') (void)sys_.UnlinkAt(r->Dir, r->Temporary, 0);
    DisarmTemporary(r);
    if (r->Lock >= 0 && r->Lock != r->Fd) (void)sys_.Close(r->Lock);
    r->Fd = -1;
    Release(*r);
    // The temporary file is gone: a signal that waited may end the run now.
    ActOnDeferred(g_pending.Holding);
}

void PosixPlatform::ReleaseSignals() { ActOnDeferred(g_pending.Holding); }

// --- Directories -------------------------------------------------------------

namespace {

// A name of a listing that is a regular file after links; only names whose
// kind the listing does not tell cost a call.
bool IsRegularEntry(const SystemCalls& sys, DIR* dir, const struct dirent& entry) {
#if defined(DT_REG) && defined(DT_LNK) && defined(DT_UNKNOWN)
    if (entry.d_type == DT_REG) return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
#endif
    struct stat st;
    return sys.FStatAt(dirfd(dir), entry.d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool PosixPlatform::WritesInPlace(const PathString& target) {
    // The walk BeginReplace takes, to the file and the directory it would
    // replace, but opening the file for reading only.
    Place place;
    int fd = -1;
    struct stat st;
    StatusCode status =
        OpenByName(target.View(), Use::Replace, O_RDONLY | O_NONBLOCK, 0, place, fd, st);
    bool inPlace = false;
    if (status == kOk) {
        (void)sys_.Close(fd);
        if (!S_ISREG(st.st_mode)) {
            inPlace = true;
        } else if (sys_.FAccessAt(place.Dir, ".", W_OK | X_OK, AT_EACCESS) != 0) {
            // As StartTemporary decides: a refused new file, a writable target.
            const bool refused = errno == EACCES || errno == EPERM || errno == EROFS;
            inPlace = refused && sys_.FAccessAt(place.Dir, place.Base, W_OK, AT_EACCESS) == 0;
        }
    }
    CloseDir(place.Dir);
    return inPlace;
}

NameKind PosixPlatform::KindOf(std::string_view name) {
    if (name.empty() || HoldsNul(name)) return NameKind::Missing;
    char path[kMaxPath];
    if (name.size() >= sizeof path) return NameKind::Other;
    std::memcpy(path, name.data(), name.size());
    path[name.size()] = '\0';
    struct stat st;
    if (sys_.FStatAt(AT_FDCWD, path, &st, 0) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? NameKind::Missing : NameKind::Other;
    }
    return S_ISDIR(st.st_mode) ? NameKind::Directory : NameKind::Other;
}

StatusCode PosixPlatform::ListFiles(std::string_view directory, FileNameSink& sink, bool& more) {
    more = false;
    if (HoldsNul(directory)) return kPathNotFound;
    Place place;
    int fd = -1;
    struct stat st;
    StatusCode opened =
        OpenByName(directory.empty() ? std::string_view(".") : directory, Use::Listing,
                   O_RDONLY | O_DIRECTORY | O_NONBLOCK, 0, place, fd, st);
    CloseDir(place.Dir);
    if (opened != kOk) return opened;
    DIR* dir = sys_.FdOpenDir(fd);
    if (dir == nullptr) {
        Discard(sys_, fd);
        return StatusFromErrno(errno, Op::Other);
    }
    StatusCode status = kOk;
    uint32_t count = 0;
    for (;;) {
        errno = 0;
        const struct dirent* entry = sys_.ReadDir(dir);
        if (entry == nullptr) {
            if (errno != 0) status = StatusFromErrno(errno, Op::Read);
            break;
        }
        std::string_view name(entry->d_name);
        if (name.empty() || name.front() == '.') continue;
        if (!sink.Wants(name) || !IsRegularEntry(sys_, dir, *entry)) continue;
        if (count == kMaxListedFiles || !sink.Take(name)) {
            more = true;
            break;
        }
        ++count;
    }
    (void)sys_.CloseDir(dir);
    return status;
}

bool PosixPlatform::GetSize(FileHandle file, uint64_t& size) {
    struct stat st;
    if (sys_.FStat(file, &st) != 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

// --- Handle tables --------------------------------------------------------------------

PosixPlatform::ReadRecord* PosixPlatform::FindRead(int fd) {
    if (fd < 0) return nullptr;
    for (ReadRecord& record : reads_) {
        if (record.Fd == fd) return &record;
    }
    return nullptr;
}

PosixPlatform::ReadRecord* PosixPlatform::FreeRead() {
    for (ReadRecord& record : reads_) {
        if (record.Fd < 0) return &record;
    }
    return nullptr;
}

PosixPlatform::Replacement* PosixPlatform::FindReplacement(FileHandle file) {
    if (file < 0) return nullptr;
    for (Replacement& r : replacements_) {
        if (r.Fd == file) return &r;
    }
    return nullptr;
}

PosixPlatform::Replacement* PosixPlatform::FreeReplacement() {
    for (Replacement& r : replacements_) {
        if (r.Fd < 0 && r.Lock < 0 && r.Dir == kNoDir) return &r;
    }
    return nullptr;
}

void PosixPlatform::Release(Replacement& r) {
    CloseDir(r.Dir);
    r = Replacement();
}

}  // namespace zelk
