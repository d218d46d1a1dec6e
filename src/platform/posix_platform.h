#pragma once
// The host on POSIX systems (Linux first). A FileHandle is the file
// descriptor itself; the console is standard error. Locks are BSD flock
// locks, taken without waiting. A target is replaced through a temporary
// file in its directory that is renamed over it, and an interrupt removes
// that temporary file before the process ends.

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

    StatusCode OpenRead(std::string_view name, FileHandle& file) override;
    StatusCode Read(FileHandle file, char* buffer, size_t size, size_t& got) override;
    StatusCode OpenAppend(const LineText& name, FileHandle& file) override;
    StatusCode CreateAppend(const LineText& name, FileHandle& file) override;
    StatusCode Write(FileHandle file, const char* data, size_t size, size_t& written) override;
    StatusCode Close(FileHandle file) override;

    StatusCode BeginReplace(const PathString& target, FileHandle& file) override;
    StatusCode CopyInHost(FileHandle source, FileHandle destination, bool& done) override;
    bool GetTimes(FileHandle file, FileTimes& times) override;
    bool SetTimes(FileHandle file, const FileTimes& times) override;
    StatusCode Flush(FileHandle file) override;
    StatusCode CommitReplace(FileHandle file) override;
    void AbandonReplace(FileHandle file) override;

    NameKind KindOf(std::string_view name) override;
    StatusCode ListFiles(std::string_view directory, FileNameSink& sink, bool& more) override;
    bool GetSize(FileHandle file, uint64_t& size) override;

    // Longest path the host resolves (a symbolic link may lead beyond the 80
    // characters of a name).
    static constexpr size_t kMaxPath = 4096;

private:
    // A file opened for reading: its times as the open saw them (the copy
    // keeps those, and GetTimes needs no further call), and whether bytes
    // have been read from it (then a clone, which copies from the start,
    // would be wrong).
    struct ReadRecord {
        int Fd = -1;
        FileTimes Times;
        bool Consumed = false;
    };
    // The destination of a copy under way.
    struct Replacement {
        int Fd = -1;           // where the bytes go: the temporary file or the target
        int Lock = -1;         // the existing target, held under the exclusive lock
        bool InPlace = false;  // written straight into the target
        bool Device = false;   // the target is no regular file
        bool Touched = false;  // bytes have reached Fd
        char Temporary[kMaxPath] = {};
        char Final[kMaxPath] = {};
    };

    StatusCode OpenLog(const LineText& name, bool create, FileHandle& file);
    StatusCode StartTemporary(Replacement& r, bool targetExists, uint32_t mode, uint32_t uid,
                              uint32_t gid);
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
    uint32_t serial_ = 0;        // numbers the temporary files of this process
    bool cloneRefused_ = false;  // the host has refused a clone; go to the kernel copy at once
    ReadRecord reads_[8];
    Replacement replacements_[2];
};

}  // namespace zelk
