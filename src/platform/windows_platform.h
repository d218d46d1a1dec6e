#pragma once
// The host implementation for Windows (Win32 API). Every file is binary (the
// program writes its own CR LF). This class is the thin facade over the
// host's parts, each in its own file under windows/:
//   calls        the Win32 call table (written once, in call_list.h) and the
//                error-to-status table
//   handle       the owner of an open handle
//   names        the naming rule, full names, file identity and times
//   interrupt    what a console interrupt does to a run
//   open_files   reads, logs and the standard streams
//   replacement  the replacement of a target, an object with named states
//   listing      the listing of a directory
//   trust        the rules of trust, owners as SIDs: links, files written
//                where they lie, the configuration file
//   programs     the programs a run starts (NOTIFY) and the wallpaper call

#include <cstddef>
#include <cstdint>

#include "base/text.h"
#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/windows/calls.h"
#include "platform/windows/names.h"
#include "platform/windows/open_files.h"
#include "platform/windows/replacement.h"

namespace zelk {

class WindowsPlatform : public Platform, private windows::Waits {
public:
    // The random part of temporary names; tests may fix it (null: the
    // system's generator).
    using RandomSource = windows::RandomSource;

    // argv as the process received it, wide. calls: the Win32 calls to make;
    // a test hands in a table with some replaced.
    WindowsPlatform(int argc, const wchar_t* const* argv, RandomSource random = nullptr,
                    const WindowsCalls& calls = RealWindowsCalls());
    WindowsPlatform(int argc, const wchar_t* const* argv, const WindowsCalls& calls)
        : WindowsPlatform(argc, argv, nullptr, calls) {}
    // Abandons a replacement still open, so no temporary file outlives us.
    ~WindowsPlatform() override;
    WindowsPlatform(const WindowsPlatform&) = delete;
    WindowsPlatform& operator=(const WindowsPlatform&) = delete;

    StatusCode BindStandardStreams() override;
    [[noreturn]] void ExitProcess(uint16_t code) override;
    uint16_t ArgCount() const override;
    LineText Arg(uint16_t n) const override;
    LineText ProgramPath() const override;
    ClockReading Now() override;
    StatusCode WriteStdout(const char* data, size_t size) override;
    StatusCode WriteConsole(const char* data, size_t size) override;
    // Windows has no journal.
    bool StandardErrorIsJournal() override { return false; }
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
    StatusCode ProbeReplace(const PathString& target) override;
    // A Ctrl-C after a rename is acted on here, once the block's log line
    // is written.
    void ReleaseSignals() override;
    bool ChangesTarget(FileHandle destination) override;
    ProgramEnd RunProgram(std::span<const std::string_view> words, uint16_t seconds) override;
    ProgramEnd SetWallpaper(std::string_view picture) override;
    FileTrust TrustOf(std::string_view name, FileUse use) override;
    FileTrust ProgramTrust(FileHandle config) override;
    NameKind KindOf(std::string_view name) override;
    bool IdOf(std::string_view name, FileId& id) override;
    bool WritesInPlace(const PathString& target) override;
    StatusCode ListFiles(std::string_view directory, FileNameSink& sink, bool& more) override;
    bool GetSize(FileHandle file, uint64_t& size) override;

    // Longest full name of a file, in UTF-16 units (the system's own limit).
    static constexpr size_t kWideNameCapacity = windows::kWideNameCapacity;

    Text<64> HostName() override;

private:
    // The handle of the one replacement, after those of the open files.
    static constexpr FileHandle kReplacementFile = windows::kMaxOpenFiles;

    StatusCode MayUse(std::string_view name);
    // Whether file is the replacement's, and it is under way.
    bool IsReplacement(FileHandle file) const;
    // Waits a moment before a retry; an interrupt is acted on meanwhile.
    void Pause() override;
    // After a Ctrl-C: removes the temporary file and ends the run with 255.
    // Called where the run holds no lock of its own, at every host call.
    void ActOnInterrupt();

    WindowsCalls sys_;
    CommandLine line_;
    bool interruptHeld_ = false;  // from a rename to the block's log line
    windows::OpenFiles files_;
    windows::Replacement replacement_;
};

}  // namespace zelk
