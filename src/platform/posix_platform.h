#pragma once
// The host on POSIX systems (Linux first). A FileHandle is the file
// descriptor itself; the console is standard error. Locks are BSD flock
// locks, taken without waiting. This class is the thin facade over the
// host's parts, each in its own file under posix/:
//   calls        the system-call table (written once, in call_list.h), the
//                errno-to-status table and the shared ways of calling
//   descriptor   the owner of an open descriptor
//   signal_guard what a signal does while a copy is under way
//   names        name resolution and the rules of trust
//   open_files   reads and logs, and the record of every file open for reading
//   replacement  the replacement of a target, an object with named states
//   listing      the listing of a directory
//   programs     the programs a run starts (NOTIFY)
//   local_time   the clock's local time, from the zone file

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/posix/calls.h"
#include "platform/posix/local_time.h"
#include "platform/posix/names.h"
#include "platform/posix/open_files.h"
#include "platform/posix/replacement.h"

namespace zelk {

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

    StatusCode BeginReplace(FileHandle source, FileHandle probe, const PathString& target,
                            FileHandle& file) override;
    StatusCode CopyInHost(FileHandle source, FileHandle destination, bool& done) override;
    bool GetTimes(FileHandle file, FileTimes& times) override;
    bool SetTimes(FileHandle file, const FileTimes& times) override;
    StatusCode Flush(FileHandle file) override;
    StatusCode CommitReplace(FileHandle file, FileHandle source) override;
    void AbandonReplace(FileHandle file) override;
    bool ChangesTarget(FileHandle destination) override;
    void ReleaseSignals() override;

    ProgramEnd RunProgram(std::span<const std::string_view> words, uint16_t seconds) override;
    // POSIX has no desktop of its own: a desktop's program does it (NOTIFY).
    ProgramEnd SetWallpaper(std::string_view picture) override;

    NameKind KindOf(std::string_view name) override;
    bool IdOf(std::string_view name, FileId& id) override;
    bool WritesInPlace(const PathString& target) override;
    StatusCode ProbeReplace(const PathString& target) override;
    StatusCode ListFiles(std::string_view directory, FileNameSink& sink, bool& more) override;
    bool GetSize(FileHandle file, uint64_t& size) override;

    FileTrust TrustOf(std::string_view name, FileUse use) override;
    FileTrust ProgramTrust(FileHandle config) override;
    Text<32> UserName(uint32_t user) override;

    Text<64> HostName() override;

private:
    StatusCode OpenLog(const LineText& name, bool create, FileHandle& file);
    posix::Replacement* FindReplacement(FileHandle file);
    posix::Replacement* FreeReplacement();

    SystemCalls sys_;
    CommandLine line_;
    posix::NameResolver names_;
    posix::OpenFiles files_;
    posix::ReplaceHost replaceHost_;
    posix::Replacement replacements_[2];
    posix::LocalZone zone_;
};

}  // namespace zelk
