#pragma once
// An in-memory host for unit tests: files in a map, a clock fixed to the
// hundredth, a record of every call and of what reached standard output and
// the console, and failures injected into any call.

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/platform.h"

namespace zelk::test {

class FakePlatform : public Platform {
public:
    enum class Call {
        BindStandardStreams,
        WriteStdout,
        WriteConsole,
        OpenRead,
        OpenSource,
        OpenTarget,
        Read,
        OpenAppend,
        CreateAppend,
        Write,
        Close,
        BeginReplace,
        CopyInHost,
        GetTimes,
        SetTimes,
        Flush,
        CommitReplace,
        AbandonReplace,
        KindOf,
        WritesInPlace,
        ListFiles,
        GetSize,
        ProbeReplace,
        TrustOf,
        IdOf,
        ProgramTrust,
        RunProgram,
        SetWallpaper,
        Count
    };
    static const char* CallName(Call call);

    struct File {
        std::string Data;
        FileTimes Times;
        bool ReadOnly = false;  // opens for writing give 5
        bool InUse = false;     // every open gives 162
        // Another process holds a shared lock: reads open, a replace is 162.
        bool SharedLock = false;
        bool Directory = false;  // opens give 5
        bool Regular = true;     // false: a device, written in place, never a source
        // A symbolic link to this name: reads, trust, name kinds and
        // listings go there (to a file or a directory); writes do not.
        std::string LinkTo;
        // What TrustOf says of it (its Verdict aside); a file with a
        // refusal gives 5 at every open.
        FileTrust Trust;
        // What ProgramTrust says of it once open: None is Trusted.
        TrustRefusal ProgramRefusal = TrustRefusal::None;
    };

    FakePlatform();

    // --- Set-up ------------------------------------------------------------
    std::vector<std::string> Args;  // after the program name, untrimmed
    std::string Program = "/usr/local/bin/zelk";
    ClockReading Clock{2026, 12, 25, 5, 12, 34, 56, 78};
    std::map<std::string, File> Files;
    // Directories that exist besides "" (the current one); a name whose
    // directory part is not among them gives 3 instead of 2, and one of them
    // opens for no read and takes no file in its place (5).
    std::set<std::string> Directories;
    // Directories that take no new file: an existing target there that may
    // be written is written in place, a new one is refused (5).
    std::set<std::string> Closed;
    bool HostCopies = false;      // CopyInHost copies itself instead of declining
    bool Journal = false;         // standard error is the journal
    std::string Host = "desk-1";  // the machine's name
    // How each program that RunProgram or SetWallpaper starts ends.
    ProgramEnd ProgramEnds{true, false, 0};

    File& AddFile(const std::string& name, const std::string& data = {});
    void SetClock(uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second = 0,
                  uint16_t hundredths = 0, uint16_t year = 2026);

    // The nth call (from 1) of the kind fails with status; with everyTime,
    // that call and every later one.
    void Fail(Call call, int nth, StatusCode status, bool everyTime = false);
    // The nth Write (from 1) takes only `written` bytes and reports no error.
    void ShortWrite(int nth, size_t written);

    // --- Record ------------------------------------------------------------
    std::string Stdout;
    std::string Console;
    std::vector<std::string> Trace;  // "OpenRead a.txt", "Write log.LOG 30", ...
    // The length of Trace at each ReleaseSignals (a call that cannot fail).
    std::vector<size_t> SignalReleases;
    // The words of each RunProgram, one text each ("feh --bg-fill t.png");
    // SetWallpaper as "WALLPAPER t.png".
    std::vector<std::string> Programs;
    int Count(Call call) const { return calls_[static_cast<size_t>(call)]; }
    size_t OpenHandles() const { return handles_.size(); }
    // The file of the probe the last BeginReplace took over ("" for none).
    std::string LastProbe;
    // Name of the temporary file BeginReplace makes for a target.
    static std::string TemporaryName(const std::string& target) { return target + ".zelk-tmp"; }

    // --- Platform ----------------------------------------------------------
    StatusCode BindStandardStreams() override;
    [[noreturn]] void ExitProcess(uint16_t code) override;
    uint16_t ArgCount() const override;
    LineText Arg(uint16_t n) const override;
    LineText ProgramPath() const override;
    ClockReading Now() override;
    StatusCode WriteStdout(const char* data, size_t size) override;
    StatusCode WriteConsole(const char* data, size_t size) override;
    bool StandardErrorIsJournal() override { return Journal; }
    StatusCode OpenRead(std::string_view name, FileHandle& file) override;
    StatusCode OpenSource(std::string_view name, FileHandle& file) override;
    StatusCode OpenTarget(std::string_view name, FileHandle& file) override;
    StatusCode Read(FileHandle file, char* buffer, size_t size, size_t& got) override;
    StatusCode OpenAppend(const LineText& name, FileHandle& file) override;
    StatusCode CreateAppend(const LineText& name, FileHandle& file) override;
    StatusCode Write(FileHandle file, const char* data, size_t size, size_t& written) override;
    StatusCode Close(FileHandle file) override;
    // Takes the probe over (its handle goes); LastProbe names its file.
    StatusCode BeginReplace(FileHandle source, FileHandle probe, const PathString& target,
                            FileHandle& file) override;
    StatusCode CopyInHost(FileHandle source, FileHandle destination, bool& done) override;
    bool GetTimes(FileHandle file, FileTimes& times) override;
    bool SetTimes(FileHandle file, const FileTimes& times) override;
    StatusCode Flush(FileHandle file) override;
    // The source's handle goes whatever the outcome, as the host closes it.
    StatusCode CommitReplace(FileHandle file, FileHandle source) override;
    void AbandonReplace(FileHandle file) override;
    StatusCode ProbeReplace(const PathString& target) override;
    void ReleaseSignals() override;
    // False for a replacement whose source is its target (by name, after links).
    bool ChangesTarget(FileHandle destination) override;
    ProgramEnd RunProgram(std::span<const std::string_view> words, uint16_t seconds) override;
    ProgramEnd SetWallpaper(std::string_view picture) override;
    // A directory is an entry of Directories or a file marked Directory; its
    // listing hands out the regular files of Files directly inside it, in
    // reverse byte order, so that a caller which relies on the order fails.
    NameKind KindOf(std::string_view name) override;
    // One id for each name after its links ("" and "." the current directory).
    bool IdOf(std::string_view name, FileId& id) override;
    bool WritesInPlace(const PathString& target) override;
    StatusCode ListFiles(std::string_view directory, FileNameSink& sink, bool& more) override;
    bool GetSize(FileHandle file, uint64_t& size) override;
    FileTrust TrustOf(std::string_view name, FileUse use) override;
    FileTrust ProgramTrust(FileHandle config) override;
    // User 65534 is "nobody"; every other user has no name.
    Text<32> UserName(uint32_t user) override;
    Text<64> HostName() override { return Text<64>::From(Host); }

private:
    enum class Kind { Reading, Appending, Console, Replacing, InPlace };
    struct Handle {
        Kind HandleKind;
        std::string Name;    // the file read, appended to, or the temporary file
        std::string Target;  // for Replacing: the file it will replace
        size_t Position = 0;
        bool Unchanged = false;  // for Replacing: the source is the target itself
    };
    struct Fault {
        Call FaultedCall;
        int Nth;
        StatusCode Status;
        bool EveryTime;
        bool ShortWrite;
        size_t Written;
    };

    CommandLine Line() const;
    StatusCode OpenForReading(Call call, std::string_view name, FileHandle& file);
    // Counts the call; a status other than 0 when a fault strikes it.
    StatusCode Enter(Call call, const std::string& detail, const Fault** shortWrite = nullptr);
    StatusCode Missing(const std::string& name) const;
    // The name with each link on its way replaced by what the link names.
    std::string Resolved(std::string name) const;
    // What BeginReplace finds for the target: a refusal, or whether it writes in place.
    StatusCode ReplaceStatus(const std::string& target, bool& inPlace) const;
    FileHandle NewHandle(Handle handle);
    Handle* Find(FileHandle file);

    std::array<int, static_cast<size_t>(Call::Count)> calls_{};
    std::vector<Fault> faults_;
    std::map<FileHandle, Handle> handles_;
    FileHandle next_ = 3;
};

}  // namespace zelk::test
