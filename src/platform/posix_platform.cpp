#include "platform/posix_platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>

#if defined(__linux__)
#include <linux/fs.h>
#endif

#include "platform/host_rules.h"
#include "platform/posix_calls.h"

namespace zelk {
namespace {

constexpr size_t kMaxPath = PosixPlatform::kMaxPath;
constexpr int kConsoleFd = 2;
constexpr int kMaxLinks = 40;
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY;

// --- The temporary file an interrupt must remove --------------------------
// A signal handler can reach no object, so the path of the copy under way
// sits in this static: the one mutable global of the program. The path is
// written only while Armed is 0, so the handler never reads half a path.
struct PendingTemporary {
    char Path[kMaxPath];
    volatile sig_atomic_t Armed;
    // While a temporary file is being created the handler cannot tell
    // whether it exists yet: it leaves the signal in Deferred for the code
    // that made the file to act on.
    volatile sig_atomic_t Creating;
    volatile sig_atomic_t Deferred;
    const void* Owner;
};
PendingTemporary g_pending;

// Ends the process as the signal means, after the temporary file is gone.
void EndBySignal(int signal) {
    if (signal == SIGINT) _exit(255);
    // SA_RESETHAND has put the default action back and SA_NODEFER lets the
    // signal through at once: the process ends as the signal means.
    (void)raise(signal);
}

void ArmTemporary(const void* owner, const char* path) {
    g_pending.Armed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::strncpy(g_pending.Path, path, kMaxPath - 1);
    g_pending.Path[kMaxPath - 1] = '\0';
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

extern "C" void OnInterrupt(int signal) {
    if (g_pending.Creating) {
        g_pending.Deferred = signal;
        return;
    }
    if (g_pending.Armed) (void)unlink(g_pending.Path);
    EndBySignal(signal);
}

// Creates a temporary file with no moment at which an interrupt could leave
// it behind: a signal that comes during the open is acted on right after it.
int CreateTemporary(const SystemCalls& sys, const void* owner, const char* path, mode_t mode) {
    g_pending.Creating = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    int fd = sys.Open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenFlags, mode);
    int error = errno;
    if (fd >= 0) ArmTemporary(owner, path);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_pending.Creating = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (int signal = g_pending.Deferred) {
        if (fd >= 0) (void)sys.Unlink(path);
        EndBySignal(signal);
    }
    errno = error;
    return fd;
}

// --- Names -----------------------------------------------------------------

// A path built into fixed storage; too long a path is marked, not cut.
struct PathBuffer {
    char Chars[kMaxPath];
    size_t Length = 0;
    bool TooLong = false;

    PathBuffer() { Chars[0] = '\0'; }
    void Append(std::string_view s) {
        if (Length + s.size() >= kMaxPath) {
            TooLong = true;
            return;
        }
        // An empty view may carry no pointer at all, which memcpy must not get.
        if (!s.empty()) std::memcpy(Chars + Length, s.data(), s.size());
        Length += s.size();
        Chars[Length] = '\0';
    }
    void AppendNumber(unsigned long value) {
        char digits[24];
        size_t n = 0;
        do {
            digits[sizeof digits - 1 - n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        Append(std::string_view(digits + sizeof digits - n, n));
    }
    std::string_view View() const { return std::string_view(Chars, Length); }
};

// A name from a configuration file may hold a NUL byte, which would end it
// early for the system and so name another file: no file has such a name.
bool HoldsNul(std::string_view name) { return name.find('\0') != std::string_view::npos; }

template <uint16_t N>
struct CName {
    char Chars[N + 1];
    explicit CName(const Text<N>& text) {
        std::memcpy(Chars, text.Chars, text.Length);
        Chars[text.Length] = '\0';
    }
};

// The name with the directory part that a new file beside it would join.
PathBuffer DirectoryPrefix(std::string_view name) {
    PathBuffer prefix;
    std::string_view dir = DirectoryPart(name);
    prefix.Append(dir);
    if (!dir.empty() && dir != "/") prefix.Append("/");
    return prefix;
}

std::string_view BaseName(std::string_view name) {
    size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool DirectoryExists(const SystemCalls& sys, const char* name) {
    std::string_view dir = DirectoryPart(name);
    if (dir.empty()) return true;
    PathBuffer path;
    path.Append(dir);
    struct stat st;
    return !path.TooLong && sys.Stat(path.Chars, &st) == 0;
}

// --- Status codes ----------------------------------------------------------

using Op = PosixCallKind;

// For a missing file, whether the directory it was looked for in exists.
StatusCode StatusFromErrno(const SystemCalls& sys, int error, Op op, const char* name) {
    return StatusFromPosixError(error, op, error == ENOENT && name && DirectoryExists(sys, name));
}

StatusCode StatusFromErrno(int error, Op op) { return StatusFromPosixError(error, op); }

// --- System calls, retried on EINTR ------------------------------------------

int OpenFile(const SystemCalls& sys, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = sys.Open(name, flags | kOpenFlags, mode);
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

FileTimes TimesOf(const struct stat& st) {
    FileTimes times;
    times.AccessSeconds = st.st_atim.tv_sec;
    times.AccessNanoseconds = static_cast<uint32_t>(st.st_atim.tv_nsec);
    times.ModifySeconds = st.st_mtim.tv_sec;
    times.ModifyNanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    return times;
}

// Follows the chain of symbolic links that starts at name, which open has
// just reported to be one, to the file at its end (which may not exist).
StatusCode FollowLinks(const SystemCalls& sys, const char* name, PathBuffer& path) {
    path = PathBuffer();
    path.Append(name);
    for (int links = 0;; ++links) {
        char link[kMaxPath];
        ssize_t n = sys.ReadLink(path.Chars, link, sizeof link);
        if (n < 0) {
            // Not a link: the end of the chain, unless the name itself is no
            // link, when the loop lay in its directory part.
            if (errno == EINVAL) return links > 0 ? kOk : kPathNotFound;
            if (errno == ENOENT) return kOk;
            return StatusFromErrno(sys, errno, Op::Open, path.Chars);
        }
        if (n == 0 || static_cast<size_t>(n) >= sizeof link || links == kMaxLinks) {
            return kPathNotFound;
        }
        std::string_view target(link, static_cast<size_t>(n));
        PathBuffer next = target.front() == '/' ? PathBuffer() : DirectoryPrefix(path.View());
        next.Append(target);
        if (next.TooLong) return kPathNotFound;
        path = next;
    }
}

// --- The real system calls -------------------------------------------------------

// Each entry is the call itself where its form fits the table; open, fcntl
// and ioctl take variable arguments and get a fixed form here.
int RealOpen(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }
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

constexpr SystemCalls kRealCalls = {
    .Open = RealOpen,
    .Close = close,
    .Read = read,
    .PRead = pread,
    .Write = write,
    .FStat = fstat,
    .Stat = stat,
    .ReadLink = readlink,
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
    .Rename = rename,
    .Unlink = unlink,
    .ClockGetTime = clock_gettime,
    .FStatAt = fstatat,
    .FdOpenDir = fdopendir,
    .ReadDir = readdir,
    .CloseDir = closedir,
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
      processId_(static_cast<long>(getpid())) {}

PosixPlatform::~PosixPlatform() {
    for (Replacement& r : replacements_) {
        if (r.Fd >= 0) AbandonReplace(r.Fd);
    }
}

StatusCode PosixPlatform::BindStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (sys_.Fcntl(fd, F_GETFD, 0) != -1 || errno != EBADF) continue;
        // The lower numbers are open, so the null device takes this one.
        int opened = OpenFile(sys_, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0) return StatusFromErrno(sys_, errno, Op::Open, "/dev/null");
        if (opened != fd) {
            int moved = sys_.Dup2(opened, fd);
            Discard(sys_, opened);
            if (moved < 0) return StatusFromErrno(errno, Op::Other);
        }
    }

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sys_.SigAction(SIGPIPE, &ignore, nullptr) != 0) return StatusFromErrno(errno, Op::Other);

    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (int sig : signals) {
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = sig == SIGINT ? 0 : SA_RESETHAND | SA_NODEFER;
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

// --- Files ---------------------------------------------------------------------

StatusCode PosixPlatform::OpenRead(std::string_view name, FileHandle& file) {
    file = kNoFile;
    if (HoldsNul(name)) return kPathNotFound;
    PathBuffer path;
    path.Append(name);
    if (path.TooLong) return kPathNotFound;
    // Not blocking, so that a FIFO without a writer cannot hold the open.
    int fd = OpenFile(sys_, path.Chars, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return StatusFromErrno(sys_, errno, Op::Open, path.Chars);
    struct stat st;
    if (sys_.FStat(fd, &st) != 0) {
        Discard(sys_, fd);
        return StatusFromErrno(errno, Op::Other);
    }
    if (S_ISDIR(st.st_mode)) {
        (void)sys_.Close(fd);
        return kAccessDenied;
    }
    // Reads from a device or FIFO wait for their data as usual.
    if (!S_ISREG(st.st_mode) && sys_.Fcntl(fd, F_SETFL, 0) != 0) {
        Discard(sys_, fd);
        return StatusFromErrno(errno, Op::Other);
    }
    StatusCode status = LockFile(sys_, fd, LOCK_SH);
    if (status != kOk) {
        (void)sys_.Close(fd);
        return status;
    }
    if (ReadRecord* record = FreeRead()) {
        record->Fd = fd;
        record->Times = TimesOf(st);
        record->Consumed = false;
    }
    file = fd;
    return kOk;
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
    if (HoldsNul(name.View())) return kPathNotFound;
    CName<LineText::kCapacity> path(name);
    // Never O_TRUNC: two runs creating the same log must both keep their line.
    const int append = O_APPEND | (create ? O_CREAT : 0);
    // Reading too, for the search of the text end mark; a log we may only
    // write is still written, without that search.
    int access = O_RDWR;
    int fd = OpenFile(sys_, path.Chars, access | append, 0666);
    if (fd < 0 && errno == EACCES) {
        access = O_WRONLY;
        fd = OpenFile(sys_, path.Chars, access | append, 0666);
    }
    struct stat st;
    for (;;) {
        if (fd < 0) return StatusFromErrno(sys_, errno, Op::Open, path.Chars);
        StatusCode status = LockFile(sys_, fd, LOCK_EX);
        if (status != kOk) {
            (void)sys_.Close(fd);
            return status;
        }
        if (sys_.FStat(fd, &st) != 0) {
            Discard(sys_, fd);
            return StatusFromErrno(errno, Op::Other);
        }
        // A FIFO opened for reading as well would never wait for its reader.
        if (access == O_WRONLY || !S_ISFIFO(st.st_mode)) break;
        (void)sys_.Close(fd);
        access = O_WRONLY;
        fd = OpenFile(sys_, path.Chars, access | O_APPEND);
    }
    if (access == O_RDWR && S_ISREG(st.st_mode) && st.st_size > 0) {
        // A text end mark among the last 128 bytes cuts the file there.
        char tail[128];
        size_t want = st.st_size < 128 ? static_cast<size_t>(st.st_size) : sizeof tail;
        off_t start = st.st_size - static_cast<off_t>(want);
        ssize_t n;
        do {
            n = sys_.PRead(fd, tail, want, start);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            Discard(sys_, fd);
            return StatusFromErrno(errno, Op::Read);
        }
        size_t keep = KeepBeforeCtrlZ(tail, static_cast<size_t>(n));
        if (keep < static_cast<size_t>(n) &&
            sys_.FTruncate(fd, start + static_cast<off_t>(keep)) != 0) {
            Discard(sys_, fd);
            return StatusFromErrno(errno, Op::Write);
        }
    }
    file = fd;
    return kOk;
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

StatusCode PosixPlatform::BeginReplace(const PathString& target, FileHandle& file) {
    file = kNoFile;
    // No name names no file; without this check the temporary file would be
    // made in the current directory and have nowhere to go.
    if (target.Empty()) return kFileNotFound;
    if (HoldsNul(target.View())) return kPathNotFound;
    Replacement* slot = FreeReplacement();
    if (!slot) return kTooManyFiles;
    Replacement& r = *slot;
    CName<PathString::kCapacity> name(target);

    // O_NOFOLLOW: a link shows itself by ELOOP and is followed by hand, so
    // that the file it leads to is replaced and the link stays.
    PathBuffer final;
    final.Append(name.Chars);
    int fd = OpenFile(sys_, final.Chars, O_WRONLY | O_NOFOLLOW);
    if (fd < 0 && errno == ELOOP) {
        StatusCode status = FollowLinks(sys_, name.Chars, final);
        if (status != kOk) return status;
        fd = OpenFile(sys_, final.Chars, O_WRONLY | O_NOFOLLOW);
    }
    if (fd < 0 && errno != ENOENT) return StatusFromErrno(sys_, errno, Op::Open, final.Chars);
    std::memcpy(r.Final, final.Chars, final.Length + 1);

    if (fd < 0) {
        StatusCode status = StartTemporary(r, false, 0, 0, 0);
        if (status != kOk) Release(r);
        if (status == kOk) file = r.Fd;
        return status;
    }

    struct stat st;
    if (sys_.FStat(fd, &st) != 0) {
        Discard(sys_, fd);
        Release(r);
        return StatusFromErrno(errno, Op::Other);
    }
    // Any other lock on the target, even a shared one, means it is in use.
    StatusCode status = LockFile(sys_, fd, LOCK_EX);
    if (status != kOk) {
        (void)sys_.Close(fd);
        Release(r);
        return status;
    }
    r.Lock = fd;
    if (!S_ISREG(st.st_mode)) {
        r.Fd = fd;
        r.InPlace = true;
        r.Device = true;
        file = fd;
        return kOk;
    }
    status = StartTemporary(r, true, st.st_mode & 07777, st.st_uid, st.st_gid);
    if (status != kOk) {
        (void)sys_.Close(fd);
        Release(r);
        return status;
    }
    file = r.Fd;
    return kOk;
}

StatusCode PosixPlatform::StartTemporary(Replacement& r, bool targetExists, uint32_t mode,
                                         uint32_t uid, uint32_t gid) {
    std::string_view final(r.Final);
    std::string_view base = BaseName(final);
    // The name must stay within a directory entry's limit.
    if (base.size() > 200) base = base.substr(0, 200);
    int fd = -1;
    PathBuffer temporary;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = DirectoryPrefix(final);
        temporary.Append(".");
        temporary.Append(base);
        temporary.Append(".zelk-");
        temporary.AppendNumber(static_cast<unsigned long>(processId_));
        temporary.Append("-");
        temporary.AppendNumber(serial_++);
        if (temporary.TooLong) return kPathNotFound;
        // 0600 until the target's own mode is set; a new target takes the
        // mode of any new file (0666 less the umask).
        do {
            fd = CreateTemporary(sys_, &r, temporary.Chars, targetExists ? 0600 : 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) {
        int error = errno;
        bool refused = error == EACCES || error == EPERM || error == EROFS;
        if (!refused || !targetExists)
            return StatusFromErrno(sys_, error, Op::Open, temporary.Chars);
        // The directory takes no new file, but the target is ours to write.
        if (sys_.FTruncate(r.Lock, 0) != 0) return StatusFromErrno(errno, Op::Write);
        r.Fd = r.Lock;
        r.InPlace = true;
        return kOk;
    }
    std::memcpy(r.Temporary, temporary.Chars, temporary.Length + 1);
    r.Fd = fd;
    if (targetExists) {
        // The owner first: a change of owner clears the set-id bits.
        if ((uid != userId_ || gid != groupId_) && sys_.FChown(fd, uid, gid) != 0 &&
            errno != EPERM) {
            StatusCode status = StatusFromErrno(errno, Op::Other);
            (void)sys_.Close(fd);
            (void)sys_.Unlink(r.Temporary);
            DisarmTemporary(&r);
            r.Fd = -1;
            return status;
        }
        if (sys_.FChmod(fd, static_cast<mode_t>(mode)) != 0) {
            StatusCode status = StatusFromErrno(errno, Op::Other);
            (void)sys_.Close(fd);
            (void)sys_.Unlink(r.Temporary);
            DisarmTemporary(&r);
            r.Fd = -1;
            return status;
        }
    }
    return kOk;
}

StatusCode PosixPlatform::CopyInHost(FileHandle source, FileHandle destination, bool& done) {
    done = false;
#if defined(__linux__)
    Replacement* r = FindReplacement(destination);
    if (!r || r->InPlace) return kOk;
    ReadRecord* from = FindRead(source);
#if defined(FICLONE)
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
#endif
    for (bool first = true;; first = false) {
        ssize_t n = sys_.CopyRange(source, destination, size_t{1} << 30);
        if (n > 0) {
            r->Touched = true;
            if (from) from->Consumed = true;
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
    struct timespec both[2] = {};
    both[0].tv_sec = static_cast<time_t>(times.AccessSeconds);
    both[0].tv_nsec = static_cast<long>(times.AccessNanoseconds);
    both[1].tv_sec = static_cast<time_t>(times.ModifySeconds);
    both[1].tv_nsec = static_cast<long>(times.ModifyNanoseconds);
    return sys_.FUtimens(file, both) == 0;
}

StatusCode PosixPlatform::Flush(FileHandle file) {
    Replacement* r = FindReplacement(file);
    if (r && r->Device) return kOk;
    int rc;
    do {
        rc = sys_.FSync(file);
    } while (rc != 0 && errno == EINTR);
    // EINVAL: a file that has nothing to bring to a disk.
    if (rc != 0 && errno != EINVAL) return StatusFromErrno(errno, Op::Write);
    return kOk;
}

StatusCode PosixPlatform::CommitReplace(FileHandle file) {
    Replacement* r = FindReplacement(file);
    if (!r) return kAccessDenied;
    if (!r->InPlace && sys_.Rename(r->Temporary, r->Final) != 0) {
        return StatusFromErrno(sys_, errno, Op::Other, r->Final);
    }
    // In place now: nothing is left to remove.
    r->Temporary[0] = '\0';
    DisarmTemporary(r);
    StatusCode status = CloseFile(sys_, r->Fd);
    if (r->Lock >= 0 && r->Lock != r->Fd) {
        StatusCode unlocked = CloseFile(sys_, r->Lock);
        if (status == kOk) status = unlocked;
    }
    Release(*r);
    return status;
}

void PosixPlatform::AbandonReplace(FileHandle file) {
    Replacement* r = FindReplacement(file);
    if (!r) return;
    (void)sys_.Close(r->Fd);
    if (r->Temporary[0] != '\0') (void)sys_.Unlink(r->Temporary);
    DisarmTemporary(r);
    if (r->Lock >= 0 && r->Lock != r->Fd) (void)sys_.Close(r->Lock);
    Release(*r);
}

// --- Handle tables --------------------------------------------------------------------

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

NameKind PosixPlatform::KindOf(std::string_view name) {
    if (name.empty() || HoldsNul(name)) return NameKind::Missing;
    PathBuffer path;
    path.Append(name);
    if (path.TooLong) return NameKind::Other;
    struct stat st;
    if (sys_.Stat(path.Chars, &st) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? NameKind::Missing : NameKind::Other;
    }
    return S_ISDIR(st.st_mode) ? NameKind::Directory : NameKind::Other;
}

StatusCode PosixPlatform::ListFiles(std::string_view directory, FileNameSink& sink, bool& more) {
    more = false;
    if (HoldsNul(directory)) return kPathNotFound;
    PathBuffer path;
    path.Append(directory.empty() ? std::string_view(".") : directory);
    if (path.TooLong) return kPathNotFound;
    int fd = OpenFile(sys_, path.Chars, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    if (fd < 0) return StatusFromErrno(sys_, errno, Op::Open, path.Chars);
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
        if (r.Fd < 0 && r.Lock < 0 && r.Final[0] == '\0') return &r;
    }
    return nullptr;
}

void PosixPlatform::Release(Replacement& r) {
    r.Fd = -1;
    r.Lock = -1;
    r.InPlace = false;
    r.Device = false;
    r.Touched = false;
    r.Temporary[0] = '\0';
    r.Final[0] = '\0';
}

}  // namespace zelk
