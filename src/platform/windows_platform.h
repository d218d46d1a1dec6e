#pragma once
// The host implementation for Windows (Win32 API). Names are the program's
// 8-bit texts in the ANSI code page; every file is binary (the program writes
// its own CR LF). A file another process holds open without sharing is in
// use: our opens for reading share reading, our opens for writing share
// nothing, so they behave as the shared and exclusive locks of the POSIX host.

#include <cstddef>
#include <cstdint>

#include "base/text.h"
#include "platform/command_line.h"
#include "platform/platform.h"

namespace zelk {

// GetLastError value to status, the one table for this host.
StatusCode StatusFromWindowsError(uint32_t error);

class WindowsPlatform : public Platform {
public:
    // argv as the C runtime gives it: already in the ANSI code page.
    WindowsPlatform(int argc, const char* const* argv);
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
    StatusCode OpenRead(std::string_view name, FileHandle& file) override;
    // Windows sets no sticky directories and reads no FIFOs by name: both
    // open as OpenRead does.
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
    // Nothing is held: Ctrl-C ends the run at once.
    void ReleaseSignals() override;
    NameKind KindOf(std::string_view name) override;
    StatusCode ListFiles(std::string_view directory, FileNameSink& sink, bool& more) override;
    bool GetSize(FileHandle file, uint64_t& size) override;

    // Longest full name of a target or its temporary file, in UTF-16 units.
    static constexpr size_t kWideNameCapacity = 1024;

private:
    enum class Kind : uint8_t { Free, Reading, Appending, Console, Replacing, InPlace };
    struct Slot {
        Kind kind = Kind::Free;
        void* handle = nullptr;                     // the file written or read (HANDLE)
        void* targetHold = nullptr;                 // Replacing: the existing target, held unshared
        bool timesAtOpen = false;                   // Reading: openedTimes hold
        FileTimes openedTimes;                      // Reading: before our reads moved them
        wchar_t temporary[kWideNameCapacity] = {};  // Replacing: the temporary file
        wchar_t target[kWideNameCapacity] = {};     // Replacing: the file it replaces
    };
    static constexpr int kSlots = 8;  // a run has at most five files open at once

    Slot* Find(FileHandle file);
    StatusCode NewSlot(Kind kind, FileHandle& file);
    StatusCode OpenForAppend(const LineText& name, bool create, FileHandle& file);
    void Release(Slot& slot);

    CommandLine line_;
    Slot slots_[kSlots];
};

}  // namespace zelk
