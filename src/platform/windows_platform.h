#pragma once
// The host implementation for Windows (Win32 API). Every file is binary (the
// program writes its own CR LF).
//
// Names. The program's names are bytes; one rule turns them into Windows
// names, for the configuration file's names and the arguments alike: bytes
// that are valid UTF-8 are read as UTF-8, any other bytes in the ANSI code
// page. A name that does not convert exactly (a byte the code page does not
// define) opens no file: status 3, never a look-alike. The arguments arrive
// wide and are kept as UTF-8, so they come back unchanged. Full names beyond
// MAX_PATH reach the system in their "\\?\" form.
//
// Sharing. Our opens for reading share reading, the log is shared for
// reading, and an existing target is held for writing, shared for reading
// and for the rename, until it is replaced: a viewer's shared read does not
// stop a run, another writer or an unshared reader makes the file in use. A
// sharing violation is retried for about a second (an antivirus or indexer
// opens every new file for a moment) before it is status 162.

#include <cstddef>
#include <cstdint>

#include "base/text.h"
#include "platform/command_line.h"
#include "platform/platform.h"

namespace zelk {

// Where an error came from: some errors mean a read fault only on a read.
enum class ErrorSide : uint8_t { Any, Reading };

// GetLastError value to status, the one table for this host.
StatusCode StatusFromWindowsError(uint32_t error, ErrorSide side = ErrorSide::Any);

// Wide text as UTF-8 bytes, cut at capacity before a character that does not
// fit. Half of a surrogate pair, which UTF-8 cannot carry, becomes "?", a
// character no Windows name holds: such a name opens no file. Returns the
// count of bytes.
size_t Utf8FromWide(const wchar_t* wide, size_t units, char* out, size_t capacity);

// The bytes of a name as a Windows name, by the rule above, ended by a NUL.
// False when it does not convert exactly, does not fit, or holds a NUL byte
// (which would end it early and so name another file).
bool WideFromBytes(std::string_view bytes, wchar_t* wide, size_t capacity);

// A full name as the system takes it: as it is up to MAX_PATH, beyond it in
// the "\\?\" form ("\\?\UNC\" for a share). False when that does not fit.
bool SystemForm(const wchar_t* full, wchar_t* out, size_t capacity);

// A call of a system library that the host loads only when it needs it,
// kept untyped until its use.
using LateCall = void (*)();

class WindowsPlatform : public Platform {
public:
    // The random part of temporary names; tests may fix it.
    using RandomSource = uint64_t (*)();
    static uint64_t SystemRandom();

    // argv as the process received it, wide.
    WindowsPlatform(int argc, const wchar_t* const* argv, RandomSource random = SystemRandom);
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
    StatusCode ProbeReplace(const PathString& target) override;
    // A Ctrl-C after a rename is acted on here, once the block's log line
    // is written.
    void ReleaseSignals() override;
    bool ChangesTarget(FileHandle destination) override;
    // CreateProcessW with a command line quoted as the C runtime reads it,
    // no console window of its own; the system looks the program up.
    ProgramEnd RunProgram(std::span<const std::string_view> words, uint16_t seconds) override;
    // SystemParametersInfoW(SPI_SETDESKWALLPAPER), saved for the user and
    // announced to every window.
    ProgramEnd SetWallpaper(std::string_view picture) override;
    // The file must belong to the run's user, the Administrators or the
    // system, and its access list let no one else write it.
    FileTrust ProgramTrust(FileHandle config) override;
    NameKind KindOf(std::string_view name) override;
    bool IdOf(std::string_view name, FileId& id) override;
    bool WritesInPlace(const PathString& target) override;
    StatusCode ListFiles(std::string_view directory, FileNameSink& sink, bool& more) override;
    bool GetSize(FileHandle file, uint64_t& size) override;

    // Longest full name of a file, in UTF-16 units (the system's own limit).
    static constexpr size_t kWideNameCapacity = 32768;

    Text<64> HostName() override;

private:
    // Unchanged: a replacement whose source is the target itself, which
    // already holds its bytes and times.
    enum class Kind : uint8_t { Free, Reading, Appending, Console, Replacing, InPlace, Unchanged };
    struct Slot {
        Kind SlotKind = Kind::Free;
        void* Handle = nullptr;      // the file written or read (HANDLE)
        void* TargetHold = nullptr;  // Replacing: the existing target, held until the rename
        bool TimesAtOpen = false;    // Reading: OpenedTimes hold
        FileTimes OpenedTimes;       // Reading: before our reads moved them
    };
    static constexpr int kSlots = 8;  // a run has at most five files open at once

    // The one copy under way: its temporary file and the file it replaces,
    // both full names in the "\\?\" form.
    struct Replacement {
        FileHandle File = kNoFile;
        wchar_t Temporary[kWideNameCapacity] = {};
        wchar_t Target[kWideNameCapacity] = {};
    };

    Slot* Find(FileHandle file);
    StatusCode NewSlot(Kind kind, FileHandle& file);
    void Release(Slot& slot);
    StatusCode Open(std::string_view name, uint32_t access, uint32_t share, uint32_t disposition,
                    void*& file);
    StatusCode OpenForAppend(const LineText& name, bool create, FileHandle& file);
    void ShareOwnReads(std::string_view name);
    StatusCode MakeTemporary(void*& temporary);
    StatusCode WriteInPlace(Slot& slot, bool empty, FileHandle& file);
    StatusCode RenameOverTarget(Slot& slot);
    // Waits a moment before a retry; an interrupt is acted on meanwhile.
    void Pause();
    // After a Ctrl-C: removes the temporary file and ends the run with 255.
    // Called where the run holds no lock of its own, at every host call.
    void ActOnInterrupt();

    // Calls of the system libraries that only a NOTIFY line needs (user32
    // for the wallpaper, advapi32 for a file's owner and access list),
    // loaded from the system's own folder at their first use: a run without
    // NOTIFY loads neither, and starts as fast as before. False when the
    // library or one of its calls is not there.
    static constexpr int kLateLibraries = 2;
    static constexpr int kLateCalls = 7;
    bool LoadLate(int library);
    LateCall late_[kLateCalls] = {};
    void* lateLibraries_[kLateLibraries] = {};
    bool lateTried_[kLateLibraries] = {};
    bool lateLoaded_[kLateLibraries] = {};

    CommandLine line_;
    RandomSource random_;
    bool interruptHeld_ = false;  // from a rename to the block's log line
    Slot slots_[kSlots];
    Replacement replacing_;
};

}  // namespace zelk
