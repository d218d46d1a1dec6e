#pragma once
// The host on POSIX systems (Linux first). A FileHandle is the file
// descriptor itself; the console is standard error. Locks are BSD flock
// locks, taken without waiting. Names are walked part by part on open
// directory descriptors, and symbolic links are followed by hand under the
// rules the kernel applies in sticky, world-writable directories, whatever
// the host's own settings. A target is replaced through a temporary file in
// its directory (unnamed where the file system allows) that is renamed over
// it, and an interrupt removes that temporary file before the process ends.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/posix_calls.h"

namespace zelk {

// The kind of call that failed, where it changes what an errno means: a lock
// refused is a file in use, EIO on a read is a read fault.
enum class PosixCallKind : uint8_t { Open, Lock, Read, Write, Other };

// errno value to status, the one table for this host. directoryExists: for a
// missing file, whether the directory it was looked for in exists.
StatusCode StatusFromPosixError(int error, PosixCallKind kind, bool directoryExists = false);

class PosixPlatform : public Platform {
public:
    // calls: the system calls to make; a test hands in a table with some
    // replaced.
    PosixPlatform(int argc, const char* const* argv, const SystemCalls& calls = RealSystemCalls());
    // Abandons replacements still open, so no temporary file outlives us.
    ~PosixPlatform() override;
    PosixPlatform(const PosixPlatform&) = delete;
    PosixPlatform& operator=(const PosixPlatform&) = delete;

    StatusCode BindStandardStreams() override;
    [[noreturn]] void ExitProcess(uint16_t code) override;

    uint16_t ArgCount() const override;
    LineText Arg(uint16_t n) const override;
    LineText ProgramPath() const override;

    ClockReading Now() override;

    StatusCode WriteStdout(const char* data, size_t size) override;
    StatusCode WriteConsole(const char* data, size_t size) override;
    bool StandardErrorIsJournal() override;

    StatusCode OpenRead(std::string_view name, FileHandle& file) override;
    StatusCode OpenSource(std::string_view name, FileHandle& file) override;
    StatusCode OpenTarget(std::string_view name, FileHandle& file) override;
    StatusCode Read(FileHandle file, char* buffer, size_t size, size_t& got) override;
    StatusCode OpenAppend(const LineText& name, FileHandle& file) override;
    StatusCode CreateAppend(const LineText& name, FileHandle& file) override;
    StatusCode Write(FileHandle file, const char* data, size_t size, size_t& written) override;
    StatusCode Close(FileHandle file) override;

    StatusCode BeginReplace(FileHandle source, const PathString& target, FileHandle& file) override;
    StatusCode CopyInHost(FileHandle source, FileHandle destination, bool& done) override;
    bool GetTimes(FileHandle file, FileTimes& times) override;
    bool SetTimes(FileHandle file, const FileTimes& times) override;
    StatusCode Flush(FileHandle file) override;
    StatusCode CommitReplace(FileHandle file) override;
    void AbandonReplace(FileHandle file) override;
    void ReleaseSignals() override;

    NameKind KindOf(std::string_view name) override;
    bool WritesInPlace(const PathString& target) override;
    StatusCode ListFiles(std::string_view directory, FileNameSink& sink, bool& more) override;
    bool GetSize(FileHandle file, uint64_t& size) override;

    // Longest path the host resolves (a symbolic link may lead beyond the 80
    // characters of a name), and longest part of one.
    static constexpr size_t kMaxPath = 4096;
    static constexpr size_t kMaxName = 255;

private:
    // Where a name leads once its links are followed: the directory that
    // holds its last part (AT_FDCWD or a descriptor that the holder closes)
    // and that part.
    struct Place {
        int Dir = -1;  // none; AT_FDCWD for a name without a directory part
        char Base[kMaxName + 1] = {};
        int Links = 0;             // links followed so far, against a loop
        bool DirReadable = false;  // Dir can be flushed itself
    };
    // What an open by name is for: which rules of hostile directories apply
    // (a listing opens a directory, everything else a file; a replacement
    // needs the target's directory).
    enum class Use : uint8_t { Read, Source, Target, Log, Listing, Replace };
    // A file opened for reading: its identity, size and times as the open
    // saw them (the copy keeps those times, and a source whose size or
    // modification time moved was changed under the copy), and whether
    // bytes have been read from it (then a clone, which copies from the
    // start, would be wrong).
    struct ReadRecord {
        int Fd = -1;
        uint64_t Device = 0;
        uint64_t Inode = 0;
        int64_t Size = 0;
        uint32_t Mode = 0;
        FileTimes Times;
        bool Consumed = false;
    };
    // The destination of a copy under way.
    struct Replacement {
        int Fd = -1;    // where the bytes go: the temporary file or the target
        int Lock = -1;  // the existing target, held under the exclusive lock
        int Dir = -1;   // the target's directory (-1: none yet)
        bool DirReadable = false;
        int Source = -1;      // the file copied
        uint64_t Device = 0;  // identity of the existing target
        uint64_t Inode = 0;
        bool Exists = false;     // the target existed when the copy began
        bool InPlace = false;    // written straight into the target
        bool IsDevice = false;   // the target is no regular file
        bool Unchanged = false;  // the target is the source itself: nothing to do
        bool Unnamed = false;    // the temporary file has no name yet
        bool Touched = false;    // bytes have reached Fd
        char Base[kMaxName + 1] = {};
        char Temporary[kMaxName + 1] = {};  // its name in Dir while it has one
    };

    StatusCode Walk(std::string_view name, Place& place);
    StatusCode WalkFrom(int dir, std::string_view name, Place& place);
    StatusCode GiveUpWalk(int dir, StatusCode status, Place& place);
    StatusCode ReadLinkThere(int dir, const char* part, int& links, char (&target)[kMaxPath],
                             size_t& length);
    StatusCode OpenByName(std::string_view name, Use use, int flags, mode_t mode, Place& place,
                          int& fd, struct stat& st);
    StatusCode OpenDirectly(std::string_view name, Use use, int flags, mode_t mode, int& fd,
                            struct stat& st, bool& walk);
    StatusCode CheckUse(Use use, int dir, int& fd, const struct stat& st);
    StatusCode OpenForReading(std::string_view name, Use use, FileHandle& file);
    StatusCode MayWriteThere(int dir, const struct stat& file);
    StatusCode LockExclusive(int fd, const struct stat& st);
    StatusCode HoldTarget(Replacement& r, int fd, const struct stat& st);
    StatusCode OpenLog(const LineText& name, bool create, FileHandle& file);
    StatusCode CutAtTextEnd(int fd, const struct stat& opened);
    StatusCode OpenExistingTarget(Replacement& r, int fd, const struct stat& st);
    StatusCode StartTemporary(Replacement& r, const struct stat* target);
    int CreateNamedTemporary(Replacement& r, mode_t mode);
    void CarryAttributes(int from, int to);
    StatusCode CheckSourceUnchanged(const Replacement& r);
    StatusCode NameTemporary(Replacement& r);
    void RemoveLeftover(int dir, const char* name);
    StatusCode PutInPlace(Replacement& r);
    StatusCode AdoptNewTarget(Replacement& r);
    void CloseDir(int dir);
    ReadRecord* FindRead(int fd);
    ReadRecord* FreeRead();
    Replacement* FindReplacement(FileHandle file);
    Replacement* FreeReplacement();
    void Release(Replacement& r);

    SystemCalls sys_;
    CommandLine line_;
    uint32_t userId_ = 0;
    uint32_t groupId_ = 0;
    long processId_ = 0;
    uint32_t serial_ = 0;        // mixed into temporary names when the host has no random bytes
    bool cloneRefused_ = false;  // the host has refused a clone; go to the kernel copy at once
    ReadRecord reads_[8];
    Replacement replacements_[2];
};

}  // namespace zelk
