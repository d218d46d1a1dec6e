#include "platform/posix/open_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host_rules.h"

namespace zelk::posix {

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

StatusCode OpenFiles::OpenForReading(std::string_view name, Use use, FileHandle& file) {
    file = kNoFile;
    Place place;
    Descriptor fd;
    struct stat st;
    // Not blocking, so that a FIFO without a writer cannot hold the open.
    StatusCode status = names_.OpenByName(name, use, O_RDONLY | O_NONBLOCK, 0, place, fd, st);
    place.Dir.Reset();
    if (status != kOk) return status;
    // Reads from a device or FIFO named as a text wait for their data as usual.
    if (use == Use::Read && !S_ISREG(st.st_mode) && sys_.Fcntl(fd.Get(), F_SETFL, 0) != 0) {
        return StatusFromErrno(errno, Op::Other);
    }
    status = LockFile(sys_, fd.Get(), LOCK_SH);
    if (status != kOk) return status;
    ReadRecord* record = Free();
    if (!record) return kTooManyFiles;
    record->Device = static_cast<uint64_t>(st.st_dev);
    record->Inode = static_cast<uint64_t>(st.st_ino);
    record->Size = static_cast<int64_t>(st.st_size);
    record->Mode = static_cast<uint32_t>(st.st_mode);
    record->Times = TimesOf(st);
    record->Consumed = false;
    record->Seen = st;
    record->Linked = place.Links > 0;
    record->Fd = std::move(fd);
    file = record->Fd.Get();
    return kOk;
}

StatusCode OpenFiles::Read(FileHandle file, char* buffer, size_t size, size_t& got) {
    got = 0;
    ssize_t n;
    do {
        n = sys_.Read(file, buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return StatusFromErrno(errno, Op::Read);
    got = static_cast<size_t>(n);
    if (got > 0) {
        if (ReadRecord* record = Find(file)) record->Consumed = true;
    }
    return kOk;
}

StatusCode OpenFiles::OpenLog(std::string_view name, bool create, FileHandle& file) {
    file = kNoFile;
    // Never O_TRUNC: two runs creating the same log must both keep their
    // line. Not blocking: a FIFO without a reader is refused, and one whose
    // reader stops reading fails the write instead of holding the run.
    // Reading too, for the search of the text end mark; a log we may only
    // write is still written, without that search.
    const int append = O_APPEND | O_NONBLOCK | (create ? O_CREAT : 0);
    int access = O_RDWR;
    Place place;
    Descriptor fd;
    struct stat st;
    StatusCode status = names_.OpenByName(name, Use::Log, access | append, 0666, place, fd, st);
    bool writeOnly = status == kAccessDenied && errno == EACCES;
    place.Dir.Reset();
    // A FIFO opened for reading as well would be its own reader.
    if (writeOnly || (status == kOk && S_ISFIFO(st.st_mode))) {
        fd.Reset();
        access = O_WRONLY;
        status = names_.OpenByName(name, Use::Log, access | append, 0666, place, fd, st);
        place.Dir.Reset();
    }
    if (status != kOk) return status;
    // Shared: runs that share the log each append whole lines.
    status = LockFile(sys_, fd.Get(), LOCK_SH);
    if (status == kOk && access == O_RDWR && S_ISREG(st.st_mode) && st.st_size > 0) {
        status = CutAtTextEnd(fd.Get(), st);
    }
    if (status != kOk) return status;
    file = fd.Release();
    return kOk;
}

// A text end mark among the last 128 bytes cuts the log there; the cut
// rewrites the file's end, so it waits for no one: it needs the exclusive
// lock, and then looks again (another run may have appended meanwhile).
StatusCode OpenFiles::CutAtTextEnd(int fd, const struct stat& opened) {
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

StatusCode OpenFiles::Close(FileHandle file) {
    if (ReadRecord* record = Find(file)) return record->Fd.Close();
    return Descriptor(sys_, file).Close();
}

StatusCode OpenFiles::LockExclusive(int fd, const struct stat& st) {
    StatusCode status = LockFile(sys_, fd, LOCK_EX);
    if (status != kFileInUse) return status;
    bool ours = false;
    for (ReadRecord& record : reads_) {
        if (record.Fd.Owns() && SameFile(st, record.Device, record.Inode)) {
            (void)sys_.Flock(record.Fd.Get(), LOCK_UN);
            ours = true;
        }
    }
    return ours ? LockFile(sys_, fd, LOCK_EX) : status;
}

ReadRecord* OpenFiles::Find(int fd) {
    if (fd < 0) return nullptr;
    for (ReadRecord& record : reads_) {
        if (record.Fd.Get() == fd) return &record;
    }
    return nullptr;
}

Descriptor OpenFiles::Take(int fd) {
    ReadRecord* record = Find(fd);
    return record ? std::move(record->Fd) : Descriptor();
}

ReadRecord* OpenFiles::Free() {
    for (ReadRecord& record : reads_) {
        if (!record.Fd.Owns()) return &record;
    }
    return nullptr;
}

}  // namespace zelk::posix
