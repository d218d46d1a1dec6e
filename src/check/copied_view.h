#pragma once
// The files as a run sees them when it reaches a block: the host's files,
// with each target that an earlier block copied to holding what was copied.
// The configuration check looks through it and so changes nothing itself.
// A target is found by its name, or by the file it leads to when named
// otherwise (through a link to it or to its folder, "./"), where the host
// tells files apart.

#include "platform/platform.h"

namespace zelk {

class CopiedView final : public Platform {
public:
    explicit CopiedView(Platform& host) : host_(host) {}

    // An earlier block copied source over target: from now on target opens
    // as source does, and a target that was missing is listed in its
    // directory. The oldest copy is forgotten once kRemembered are known.
    void Remember(const PathString& target, std::string_view source);

    // --- Platform: the host's calls, through what the copies left ----------
    StatusCode BindStandardStreams() override { return host_.BindStandardStreams(); }
    [[noreturn]] void ExitProcess(uint16_t code) override;
    uint16_t ArgCount() const override { return host_.ArgCount(); }
    LineText Arg(uint16_t n) const override { return host_.Arg(n); }
    LineText ProgramPath() const override { return host_.ProgramPath(); }
    ClockReading Now() override { return host_.Now(); }
    StatusCode WriteStdout(const char* data, size_t size) override {
        return host_.WriteStdout(data, size);
    }
    StatusCode WriteConsole(const char* data, size_t size) override {
        return host_.WriteConsole(data, size);
    }
    bool StandardErrorIsJournal() override { return host_.StandardErrorIsJournal(); }
    StatusCode OpenRead(std::string_view name, FileHandle& file) override;
    StatusCode OpenSource(std::string_view name, FileHandle& file) override;
    StatusCode OpenTarget(std::string_view name, FileHandle& file) override;
    StatusCode Read(FileHandle file, char* buffer, size_t size, size_t& got) override {
        return host_.Read(file, buffer, size, got);
    }
    StatusCode OpenAppend(const LineText& name, FileHandle& file) override;
    StatusCode CreateAppend(const LineText& name, FileHandle& file) override;
    StatusCode Write(FileHandle file, const char* data, size_t size, size_t& written) override;
    StatusCode Close(FileHandle file) override { return host_.Close(file); }
    StatusCode BeginReplace(FileHandle source, FileHandle probe, const PathString& target,
                            FileHandle& file) override;
    StatusCode CopyInHost(FileHandle source, FileHandle destination, bool& done) override;
    bool GetTimes(FileHandle file, FileTimes& times) override {
        return host_.GetTimes(file, times);
    }
    bool SetTimes(FileHandle file, const FileTimes& times) override;
    StatusCode Flush(FileHandle file) override;
    StatusCode CommitReplace(FileHandle file, FileHandle source) override;
    void AbandonReplace(FileHandle file) override;
    bool ChangesTarget(FileHandle destination) override;
    void ReleaseSignals() override {}
    // The check runs no program.
    ProgramEnd RunProgram(std::span<const std::string_view>, uint16_t) override { return {}; }
    ProgramEnd SetWallpaper(std::string_view) override { return {}; }
    StatusCode ProbeReplace(const PathString& target) override {
        return host_.ProbeReplace(target);
    }
    NameKind KindOf(std::string_view name) override;
    bool IdOf(std::string_view name, FileId& id) override { return host_.IdOf(name, id); }
    bool WritesInPlace(const PathString& target) override { return host_.WritesInPlace(target); }
    StatusCode ListFiles(std::string_view directory, FileNameSink& sink, bool& more) override;
    FileTrust TrustOf(std::string_view name, FileUse use) override {
        return host_.TrustOf(name, use);
    }
    FileTrust ProgramTrust(FileHandle config) override { return host_.ProgramTrust(config); }
    Text<32> UserName(uint32_t user) override { return host_.UserName(user); }
    Text<64> HostName() override { return host_.HostName(); }
    bool GetSize(FileHandle file, uint64_t& size) override { return host_.GetSize(file, size); }

private:
    // A name a copy came from: a folder's entry, its folder and a listed
    // name, may be longer than 80.
    using SourceName = Text<PathString::kCapacity + 1 + kMaxListedName>;
    struct Copied {
        PathString Target;
        SourceName Source;
        bool Created = false;  // the target was missing before the copy
        bool Known = false;    // the host told Id
        FileId Id;             // the target's; a created one's directory's
    };
    static constexpr uint16_t kRemembered = 64;

    // The copy that the file name leads to holds; nullptr when no earlier
    // block wrote it.
    const Copied* Find(std::string_view name);
    // The id of the directory that holds name's last part.
    bool FolderIdOf(std::string_view name, FileId& id);

    Platform& host_;
    Copied copied_[kRemembered];
    uint16_t count_ = 0;
    uint16_t oldest_ = 0;
};

}  // namespace zelk
