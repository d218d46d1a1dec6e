#pragma once
// Reads and logs: the files the run opens by name for reading (under a
// shared lock) and its logs (appended under a shared lock, cut at a text end
// mark under the exclusive one). Every file open for reading has a record
// here, with the identity, size and times its open saw: the copy keeps
// those times, a source whose size or modification time moved was changed
// under the copy, and the run's own files never make a file "in use" to it.
// The records own their descriptors; a full table refuses the open (4)
// rather than lose those checks.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/posix/calls.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/names.h"

namespace zelk::posix {

// A file opened for reading, and whether bytes have been read from it (then
// a clone, which copies from the start, would be wrong).
struct ReadRecord {
    Descriptor Fd;
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int64_t Size = 0;
    uint32_t Mode = 0;
    FileTimes Times;
    bool Consumed = false;
    // What the open found, and whether a link was on the name's way to it:
    // a target's probe may become the file its replacement holds.
    struct stat Seen {};
    bool Linked = false;
};

// Most files open for reading at once.
inline constexpr size_t kMaxOpenReads = 8;

class OpenFiles {
public:
    OpenFiles(const SystemCalls& sys, NameResolver& names) : sys_(sys), names_(names) {}

    // Opens name for use (Read, Source or Target) under a shared lock and
    // records it.
    StatusCode OpenForReading(std::string_view name, Use use, FileHandle& file);
    // Reads up to size bytes of a file; got is 0 at its end.
    StatusCode Read(FileHandle file, char* buffer, size_t size, size_t& got);
    // Opens a log file for appending (the console is the caller's concern);
    // create: make a missing one.
    StatusCode OpenLog(std::string_view name, bool create, FileHandle& file);
    // Closes a file that this table or OpenLog gave out.
    StatusCode Close(FileHandle file);

    // The record of a file open for reading, or null.
    ReadRecord* Find(int fd);
    // Takes a file open for reading out of the table: the caller owns its
    // descriptor now (none when fd is no such file).
    Descriptor Take(int fd);
    // The exclusive lock on fd (the file st). Our own shared locks on the
    // same file (the configuration file that is also a target or a log, a
    // source that is the log) do not make it in use to us: they are given
    // up for it.
    StatusCode LockExclusive(int fd, const struct stat& st);

private:
    StatusCode CutAtTextEnd(int fd, const struct stat& opened);
    ReadRecord* Free();

    const SystemCalls& sys_;
    NameResolver& names_;
    ReadRecord reads_[kMaxOpenReads];
};

// The times of a stat result.
FileTimes TimesOf(const struct stat& st);
// Whether st is the file of that device and inode.
bool SameFile(const struct stat& st, uint64_t device, uint64_t inode);

}  // namespace zelk::posix
