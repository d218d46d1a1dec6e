#include "platform/posix/replacement.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/posix/signal_guard.h"

namespace zelk::posix {
namespace {

// A temporary name keeps within a directory entry's limit.
std::string_view NamePart(const char* base) {
    std::string_view part(base);
    return part.size() > 200 ? part.substr(0, 200) : part;
}

// ".base.zelk-tag" with its end mark, in place of what name held; false
// (name left empty) when it does not fit.
template <size_t N>
bool TemporaryName(std::string_view base, std::string_view tag, char (&name)[N]) {
    constexpr std::string_view kMark = ".zelk-";
    name[0] = '\0';
    if (1 + base.size() + kMark.size() + tag.size() >= N) return false;
    char* at = name;
    *at++ = '.';
    for (std::string_view part : {base, kMark, tag}) at = std::copy(part.begin(), part.end(), at);
    *at = '\0';
    return true;
}

// Room for an attribute list or value: on the stack for the usual small
// ones, from the heap for larger ones, up to whatever the file system keeps.
class AttributeBuffer {
public:
    AttributeBuffer() = default;
    AttributeBuffer(const AttributeBuffer&) = delete;
    AttributeBuffer& operator=(const AttributeBuffer&) = delete;
    ~AttributeBuffer() { free(heap_); }
    char* Data() { return heap_ ? heap_ : small_; }
    size_t Size() const { return size_; }
    bool Grow(size_t size) {
        free(heap_);
        heap_ = static_cast<char*>(malloc(size));
        size_ = heap_ ? size : 0;
        return heap_ != nullptr;
    }

private:
    char small_[4096];
    char* heap_ = nullptr;
    size_t size_ = sizeof small_;
};

// What call reads into buffer, the buffer grown to the size the call
// reports (asked with no buffer) while the bytes outgrow it; -1 on a
// failure.
template <typename Call>
ssize_t ReadGrowing(AttributeBuffer& buffer, Call call) {
    // A value that keeps growing between the two calls is given up.
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t n = call(buffer.Data(), buffer.Size());
        if (n >= 0 || errno != ERANGE) return n;
        ssize_t needed = call(nullptr, 0);
        if (needed < 0 || !buffer.Grow(static_cast<size_t>(needed) + 1)) return -1;
    }
    return -1;
}

}  // namespace

StatusCode Replacement::Begin(int source, Descriptor probe, const struct stat* probed,
                              const PathString& target) {
    Place place;
    Descriptor fd;
    struct stat st;
    bool taken = false;
    StatusCode status = kOk;
    // A device or FIFO is written through, so it needs an open for writing.
    if (probe.Owns() && probed && S_ISREG(probed->st_mode)) {
        st = *probed;
        status = host_.Names.ReachOpen(target.View(), place, probe, st, taken);
        if (status != kOk) return status;
    }
    heldWritable_ = !taken;
    if (taken) {
        fd = std::move(probe);
    } else {
        // Closed before the open for writing, whose lock would find it.
        probe.Reset();
        // Opened for writing but not emptied; not blocking, so that a FIFO
        // without a reader is refused at once.
        status = host_.Names.OpenByName(target.View(), Use::Replace, O_WRONLY | O_NONBLOCK, 0,
                                        place, fd, st);
    }
    // A missing target is made in the directory that the walk reached.
    if (status != kOk && (status != kFileNotFound || !place.Reached())) return status;
    dir_ = std::move(place.Dir);
    rights_ = place.Acting;
    dirReadable_ = place.DirReadable;
    source_ = source;
    std::memcpy(base_, place.Base, sizeof base_);
    // Another run may yet put its copy in place while we wait for the lock;
    // the check of the name before the rename finds that.
    status = fd.Owns() ? TakeExisting(std::move(fd), st) : StartTemporary(nullptr);
    if (status == kOk && Exists()) {
        mode_ = st.st_mode;
        status = host_.Names.StickyKeepsName(dir_.Get(), rights_, st) ? FallBackInPlace()
                                                                      : StartTemporary(&st);
    }
    if (status != kOk) Drop();
    return status;
}

// Locks the existing target exclusively and holds it, with its identity,
// until the rename.
StatusCode Replacement::Hold(Descriptor fd, const struct stat& st) {
    StatusCode status = host_.Files.LockExclusive(fd.Get(), st);
    if (status != kOk) return status;
    held_ = std::move(fd);
    device_ = static_cast<uint64_t>(st.st_dev);
    inode_ = static_cast<uint64_t>(st.st_ino);
    return kOk;
}

// The existing target: the source itself is left alone (Unchanged), any
// other is held, and one that is no regular file is written through
// (Device).
StatusCode Replacement::TakeExisting(Descriptor fd, const struct stat& st) {
    ReadRecord* from = host_.Files.Find(source_);
    if (from && SameFile(st, from->Device, from->Inode)) {
        out_ = std::move(fd);
        state_ = State::Unchanged;
        return kOk;
    }
    // Any other lock on the target, even a shared one, means it is in use.
    StatusCode status = Hold(std::move(fd), st);
    if (status != kOk) return status;
    if (!S_ISREG(st.st_mode)) {
        out_ = std::move(held_);
        state_ = State::Device;
    }
    return kOk;
}

// The file the bytes go to: unnamed where the file system allows, so that
// even a SIGKILL leaves nothing behind. target is the existing target.
StatusCode Replacement::StartTemporary(const struct stat* target) {
    // A new target takes the source's permission bits less the umask, as cp
    // does; a replaced one gets its own bits below, once the file is ours.
    mode_t mode = 0600;
    if (!target) {
        ReadRecord* from = host_.Files.Find(source_);
        mode = from ? static_cast<mode_t>(from->Mode & 0777) : 0666;
    }
    int fd = -1;
    bool unnamed = false;
    {
        ActingAs as(host_.Sys, rights_);
        if (!as.Taken()) return kAccessDenied;
        fd = OpenAt(host_.Sys, dir_.Get(), ".", O_TMPFILE | O_WRONLY, mode);
        unnamed = fd >= 0;
        if (!unnamed &&
            (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT)) {
            fd = CreateNamed(mode);
        }
    }
    if (fd < 0) {
        int error = errno;
        bool refused = error == EACCES || error == EPERM || error == EROFS;
        if (!refused || !target) return StatusOfOpen(error);
        return FallBackInPlace();
    }
    out_ = Own(fd);
    if (unnamed) {
        state_ = State::Unnamed;
        StatusCode status = LockFile(host_.Sys, out_.Get(), LOCK_EX);
        if (status != kOk) return status;
    }
    return target ? MatchTarget(*target) : kOk;
}

// A named temporary file, for file systems without unnamed ones: a random
// name beside the target, made exclusively, with no moment at which a
// signal could leave it behind. Named on success.
int Replacement::CreateNamed(mode_t mode) {
    std::string_view base = NamePart(base_);
    int fd = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char random[17];
        RandomPart(host_.Sys, host_.ProcessId, host_.Serial, random);
        if (!TemporaryName(base, random, temporary_)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        HoldSignals(Hold::Creating);
        do {
            fd = OpenAt(host_.Sys, dir_.Get(), temporary_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                        mode);
        } while (fd < 0 && errno == EINTR);
        int error = errno;
        if (fd >= 0) {
            state_ = State::Named;
            GuardTemporary(this, dir_.Get(), temporary_);
        }
        if (SignalWaiting() && fd >= 0) (void)host_.Sys.UnlinkAt(dir_.Get(), temporary_, 0);
        ReleaseHold(Hold::Creating);
        errno = error;
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) temporary_[0] = '\0';
    return fd;
}

// The directory takes no new file, but the target is ours to write: it is
// emptied and written in place.
StatusCode Replacement::FallBackInPlace() {
    StatusCode status = WriteHeld();
    if (status != kOk) return status;
    if (host_.Sys.FTruncate(out_.Get(), 0) != 0) return StatusFromErrno(errno, Op::Write);
    // The set-id bits go, as the kernel drops them when an unprivileged
    // process writes a file (where we may not, the kernel does).
    if ((mode_ & (S_ISUID | S_ISGID)) != 0) {
        (void)host_.Sys.FChmod(out_.Get(), mode_ & 01777);
    }
    state_ = State::InPlace;
    return kOk;
}

// The held target as the destination: its own descriptor where it was
// opened for writing; a probe's is for reading only, so the name is opened
// for writing in the directory, and must still be the file held (whose
// descriptor keeps the lock).
StatusCode Replacement::WriteHeld() {
    if (heldWritable_) {
        out_ = std::move(held_);
        return kOk;
    }
    Descriptor fd;
    {
        ActingAs as(host_.Sys, rights_);
        if (!as.Taken()) return kAccessDenied;
        fd = Own(OpenAt(host_.Sys, dir_.Get(), base_, O_WRONLY | O_NOFOLLOW | O_NONBLOCK));
    }
    if (!fd.Owns()) return StatusOfOpen(errno);
    struct stat now;
    if (host_.Sys.FStat(fd.Get(), &now) != 0) return StatusFromErrno(errno, Op::Other);
    if (!SameFile(now, device_, inode_)) return kFileInUse;
    out_ = std::move(fd);
    return kOk;
}

// The temporary file of an existing target takes its owner, group, mode and
// extended attributes.
StatusCode Replacement::MatchTarget(const struct stat& target) {
    // The owner first: a change of owner clears the set-id bits, which a
    // replaced target loses anyway, as the kernel drops them when another
    // process writes a file.
    const SystemCalls& sys = host_.Sys;
    if ((target.st_uid != host_.Names.UserId() || target.st_gid != host_.GroupId) &&
        sys.FChown(out_.Get(), target.st_uid, target.st_gid) != 0 && errno != EPERM) {
        return StatusFromErrno(errno, Op::Other);
    }
    if (sys.FChmod(out_.Get(), target.st_mode & 01777) != 0) {
        return StatusFromErrno(errno, Op::Other);
    }
    CarryAttributes(held_.Get(), out_.Get());
    return kOk;
}

// Extended attributes of the replaced target (user attributes, ACLs,
// security labels), of any size, go to the new file where the process may
// set them. File capabilities stay behind, as the kernel drops them when a
// file is written: the new content has not earned them.
void Replacement::CarryAttributes(int from, int to) {
    const SystemCalls& sys = host_.Sys;
    AttributeBuffer names;
    ssize_t size = ReadGrowing(
        names, [&](char* data, size_t room) { return sys.FListXattr(from, data, room); });
    if (size <= 0) return;
    AttributeBuffer value;
    for (ssize_t at = 0; at < size;) {
        const char* name = names.Data() + at;
        at += static_cast<ssize_t>(strnlen(name, static_cast<size_t>(size - at))) + 1;
        if (std::strcmp(name, "security.capability") == 0) continue;
        ssize_t n = ReadGrowing(
            value, [&](char* data, size_t room) { return sys.FGetXattr(from, name, data, room); });
        if (n >= 0) (void)sys.FSetXattr(to, name, value.Data(), static_cast<size_t>(n), 0);
    }
}

StatusCode Replacement::CopyInHost(int source, bool& done) {
    done = false;
#if defined(__linux__)
    // The target is the source: it holds every byte already.
    if (state_ == State::Unchanged) {
        done = true;
        return kOk;
    }
    if (state_ != State::Unnamed && state_ != State::Named) return kOk;
    const SystemCalls& sys = host_.Sys;
    const int destination = out_.Get();
    ReadRecord* from = host_.Files.Find(source);
    // A clone copies the whole file, so only into an empty file from the
    // start of the source.
    if (!host_.CloneRefused && !touched_ && from && !from->Consumed) {
        if (sys.Clone(destination, source) == 0) {
            touched_ = true;
            from->Consumed = true;
            done = true;
            return kOk;
        }
        int error = errno;
        if (error != EOPNOTSUPP && error != EINVAL && error != EXDEV && error != ENOTTY &&
            error != EBADF) {
            return StatusFromErrno(error, Op::Write);
        }
        host_.CloneRefused = true;
    }
    int64_t copied = 0;
    for (bool first = true;; first = false) {
        ssize_t n = sys.CopyRange(source, destination, size_t{1} << 30);
        if (n > 0) {
            touched_ = true;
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
    return kOk;
#endif
}

bool Replacement::SetTimes(const FileTimes& times) {
    if (state_ == State::Unchanged) return true;
    struct timespec both[2] = {};
    both[0].tv_sec = static_cast<time_t>(times.AccessSeconds);
    both[0].tv_nsec = static_cast<long>(times.AccessNanoseconds);
    both[1].tv_sec = static_cast<time_t>(times.ModifySeconds);
    both[1].tv_nsec = static_cast<long>(times.ModifyNanoseconds);
    return host_.Sys.FUtimens(out_.Get(), both) == 0;
}

// 162 when the source's size or modification time moved since its open.
StatusCode Replacement::CheckSourceUnchanged() {
    ReadRecord* from = host_.Files.Find(source_);
    if (!from) return kOk;
    struct stat now;
    if (host_.Sys.FStat(from->Fd.Get(), &now) != 0) return StatusFromErrno(errno, Op::Other);
    FileTimes times = TimesOf(now);
    bool same = now.st_size == from->Size && times.ModifySeconds == from->Times.ModifySeconds &&
                times.ModifyNanoseconds == from->Times.ModifyNanoseconds;
    return same ? kOk : kFileInUse;
}

StatusCode Replacement::Flush() {
    if (state_ == State::Unchanged) return kOk;
    StatusCode status = CheckSourceUnchanged();
    if (status != kOk) return status;
    if (state_ == State::Device) return kOk;
    return SyncFile(host_.Sys, out_.Get());
}

StatusCode Replacement::Commit(int source) {
    // Ours from here, closed whatever the outcome.
    Descriptor from = host_.Files.Take(source);
    // From here on a signal waits for the block's log line (or for the
    // abandon that follows a failure).
    HoldSignals(Hold::Committing);
    if (state_ == State::Unnamed || state_ == State::Named) {
        StatusCode status = PutInPlace();
        if (status != kOk) return status;
    }
    // The written file alone, so that its close's failure is told; the
    // rest was only read or held, and goes in one call where it can.
    StatusCode status = out_.Close();
    Descriptor* const rest[] = {&held_, &dir_, &from};
    CloseTogether(host_.Sys, rest);
    Clear();
    return status;
}

// Renames the temporary file over the target, once the name still names
// the file that was checked (or still none), then flushes the directory so
// the rotation outlives a power loss.
StatusCode Replacement::PutInPlace() {
    const SystemCalls& sys = host_.Sys;
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat now;
        bool present = false;
        {
            ActingAs as(sys, rights_);
            if (!as.Taken()) return kAccessDenied;
            present = sys.FStatAt(dir_.Get(), base_, &now, AT_SYMLINK_NOFOLLOW) == 0;
        }
        if (!present && errno != ENOENT) return StatusFromErrno(errno, Op::Other);
        if (Exists() && (!present || !SameFile(now, device_, inode_))) return kFileInUse;
        if (!Exists() && present) {
            StatusCode status = AdoptNewTarget();
            if (status != kOk) return status;
            continue;
        }
        if (state_ == State::Unnamed) {
            StatusCode status = Name();
            if (status != kOk) return status;
        }
        // A new target must still be missing at the rename itself.
        unsigned flags = Exists() ? 0u : RENAME_NOREPLACE;
        int rc = -1;
        {
            ActingAs as(sys, rights_);
            if (!as.Taken()) return kAccessDenied;
            rc = sys.RenameAt(dir_.Get(), temporary_, dir_.Get(), base_, flags);
            if (rc != 0 && flags != 0 && errno == EINVAL) {
                rc = sys.RenameAt(dir_.Get(), temporary_, dir_.Get(), base_, 0);
            }
        }
        if (rc != 0 && errno == EEXIST) continue;
        if (rc != 0) return StatusFromErrno(errno, Op::Other);
        Renamed();
        return SyncDirectory();
    }
    return kFileInUse;
}

// Unnamed to Named: the temporary file gets a name beside the target, for
// the rename that follows at once. Signals are held by then; only a kill
// outright in between leaves the name behind. The name is fixed, so the
// next rotation of that target removes such a leftover (one that no run
// holds locked); a random one only when the fixed name stays taken.
StatusCode Replacement::Name() {
    std::string_view base = NamePart(base_);
    const SystemCalls& sys = host_.Sys;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char random[17] = "swap";
        if (attempt >= 2) RandomPart(sys, host_.ProcessId, host_.Serial, random);
        (void)TemporaryName(base, random, temporary_);
        // By the descriptor itself where the process may (that needs a
        // privilege), else through /proc; with the run's own rights, which
        // /proc/self needs (only a new name in the directory held is made).
        int rc = sys.LinkAt(out_.Get(), "", dir_.Get(), temporary_, AT_EMPTY_PATH);
        if (rc != 0 && errno != EEXIST) {
            Text<40> proc = Text<40>::From("/proc/self/fd/");
            AppendDecimal(proc, static_cast<uint32_t>(out_.Get()));
            proc.Push('\0');
            rc = sys.LinkAt(AT_FDCWD, proc.Chars, dir_.Get(), temporary_, AT_SYMLINK_FOLLOW);
        }
        if (rc == 0) {
            state_ = State::Named;
            return kOk;
        }
        if (errno != EEXIST) break;
        if (attempt == 0) RemoveLeftover(temporary_);
    }
    temporary_[0] = '\0';
    return StatusFromErrno(errno, Op::Other);
}

// A fixed temporary name that is taken: a run killed at its rename left
// it, or another run is about to rename its own (that one holds it
// locked). Only what the rules let us remove goes.
void Replacement::RemoveLeftover(const char* name) {
    const SystemCalls& sys = host_.Sys;
    ActingAs as(sys, rights_);
    if (!as.Taken()) return;
    Descriptor fd = Own(OpenAt(sys, dir_.Get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    struct stat st;
    struct stat now;
    if (!fd.Owns() || sys.FStat(fd.Get(), &st) != 0) return;
    if (!host_.Names.MayRemoveLeftover(rights_, st)) return;
    if (LockFile(sys, fd.Get(), LOCK_EX) != kOk) return;
    // Still the file that was locked.
    if (sys.FStatAt(dir_.Get(), name, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(now, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino))) {
        return;
    }
    (void)sys.UnlinkAt(dir_.Get(), name, 0);
}

// A target that was missing when the copy began and exists now: it is
// treated as it would have been at the start, locked and checked.
StatusCode Replacement::AdoptNewTarget() {
    // Something we may not open (a link, a FIFO without a reader) has
    // taken the name: the target is in use by whoever put it there.
    Descriptor fd;
    {
        ActingAs as(host_.Sys, rights_);
        if (!as.Taken()) return kAccessDenied;
        fd = Own(OpenAt(host_.Sys, dir_.Get(), base_, O_WRONLY | O_NOFOLLOW | O_NONBLOCK));
    }
    if (!fd.Owns()) return errno == ENOENT ? kOk : kFileInUse;
    struct stat st;
    if (host_.Sys.FStat(fd.Get(), &st) != 0) return StatusFromErrno(errno, Op::Other);
    if (!S_ISREG(st.st_mode) || host_.Names.MayWriteThere(dir_.Get(), rights_, st) != kOk) {
        return kFileInUse;
    }
    return Hold(std::move(fd), st);
}

// Named to Renamed: the file is in place, nothing is left to remove.
void Replacement::Renamed() {
    temporary_[0] = '\0';
    UnguardTemporary(this);
    state_ = State::Renamed;
}

StatusCode Replacement::SyncDirectory() {
    if (dirReadable_) return SyncFile(host_.Sys, dir_.Get());
    ActingAs as(host_.Sys, rights_);
    Descriptor dir = Own(OpenAt(host_.Sys, dir_.Get(), ".", O_RDONLY | O_DIRECTORY));
    if (!dir.Owns()) return errno == EACCES ? kOk : StatusFromErrno(errno, Op::Other);
    StatusCode status = SyncFile(host_.Sys, dir.Get());
    StatusCode closed = dir.Close();
    return status != kOk ? status : closed;
}

void Replacement::Abandon() {
    Drop();
    // The temporary file is gone: a signal that waited may end the run now.
    ReleaseHold(Hold::Committing);
}

// Removes a named temporary file, closes the destination and lets go of
// the target: Free. The name goes while the destination is still open: its
// lock is what tells another run that the fixed name is no leftover, and
// once it is let go that run may remove the name and put its own copy
// there, which an unlink by name afterwards would remove.
void Replacement::Drop() {
    if (state_ == State::Named) {
        ActingAs as(host_.Sys, rights_);
        (void)host_.Sys.UnlinkAt(dir_.Get(), temporary_, 0);
    }
    UnguardTemporary(this);
    Clear();
}

void Replacement::Clear() {
    out_.Reset();
    held_.Reset();
    dir_.Reset();
    rights_ = Rights();
    mode_ = 0;
    dirReadable_ = false;
    heldWritable_ = false;
    source_ = -1;
    device_ = 0;
    inode_ = 0;
    touched_ = false;
    base_[0] = '\0';
    temporary_[0] = '\0';
    state_ = State::Free;
}

bool WouldWriteInPlace(ReplaceHost& host, const PathString& target) {
    // The walk Begin takes, to the file and the directory it would replace,
    // but opening the file for reading only.
    Place place;
    Descriptor fd;
    struct stat st;
    StatusCode status =
        host.Names.OpenByName(target.View(), Use::Replace, O_RDONLY | O_NONBLOCK, 0, place, fd, st);
    if (status != kOk) return false;
    fd.Reset();
    if (!S_ISREG(st.st_mode)) return true;
    // As Begin decides: the sticky bit keeps a target the run may write.
    ActingAs as(host.Sys, place.Acting);
    if (!as.Taken()) return false;
    if (host.Names.StickyKeepsName(place.Dir.Get(), place.Acting, st)) {
        return host.Sys.FAccessAt(place.Dir.Get(), place.Base, W_OK, AT_EACCESS) == 0;
    }
    if (host.Sys.FAccessAt(place.Dir.Get(), ".", W_OK | X_OK, AT_EACCESS) == 0) return false;
    // As StartTemporary decides: a refused new file, a writable target.
    const bool refused = errno == EACCES || errno == EPERM || errno == EROFS;
    return refused && host.Sys.FAccessAt(place.Dir.Get(), place.Base, W_OK, AT_EACCESS) == 0;
}

StatusCode ProbeReplace(ReplaceHost& host, const PathString& target) {
    // The walk Begin takes, the file opened for reading first: a FIFO's
    // reader would see an end of its data when a writer comes and goes.
    Place place;
    Descriptor fd;
    struct stat st;
    StatusCode status =
        host.Names.OpenByName(target.View(), Use::Replace, O_RDONLY | O_NONBLOCK, 0, place, fd, st);
    if (status != kOk && (status != kFileNotFound || !place.Reached())) return status;
    // With the rights Begin has there.
    ActingAs as(host.Sys, place.Acting);
    if (!as.Taken()) return kAccessDenied;
    if (!fd.Owns()) {
        if (host.Sys.FAccessAt(place.Dir.Get(), ".", W_OK | X_OK, AT_EACCESS) == 0) return kOk;
        return StatusOfOpen(errno);
    }
    if (S_ISREG(st.st_mode)) {
        // The same file, for writing, as Begin opens it.
        Descriptor writing(host.Sys, OpenAt(host.Sys, place.Dir.Get(), place.Base,
                                            O_WRONLY | O_NOFOLLOW | O_NONBLOCK));
        if (!writing.Owns()) return StatusOfOpen(errno);
        struct stat now;
        if (host.Sys.FStat(writing.Get(), &now) != 0) return StatusFromErrno(errno, Op::Other);
        if (!SameFile(now, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)))
            return kFileInUse;
        fd = std::move(writing);
    } else if (host.Sys.FAccessAt(place.Dir.Get(), place.Base, W_OK, AT_EACCESS) != 0) {
        return StatusOfOpen(errno);
    }
    // Closing the descriptor lets the lock go.
    return host.Files.LockExclusive(fd.Get(), st);
}

}  // namespace zelk::posix
