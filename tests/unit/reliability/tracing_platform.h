#pragma once
// A host that hands every call on to a real one and records it, for the
// sweeps that fail each system call of a run in turn on a real host.

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "platform/platform.h"

namespace zelk::test {

// Hands each call on to the real host, and records it in the in-memory
// host's trace form (files by name, the temporary file by the name that form
// gives it), marking the system calls made under it with its index: mark is
// the failing-calls table's Mark.
class TracingPlatform : public Platform {
public:
    TracingPlatform(Platform& host, int& mark) : host_(host), mark_(mark) {}
    std::vector<std::string> Trace;

    StatusCode BindStandardStreams() override {
        Enter("BindStandardStreams", "");
        return Leave(host_.BindStandardStreams());
    }
    [[noreturn]] void ExitProcess(uint16_t code) override {
        host_.ExitProcess(code);
        std::abort();
    }
    uint16_t ArgCount() const override { return host_.ArgCount(); }
    LineText Arg(uint16_t n) const override { return host_.Arg(n); }
    LineText ProgramPath() const override { return host_.ProgramPath(); }
    ClockReading Now() override { return host_.Now(); }
    StatusCode WriteStdout(const char* data, size_t size) override {
        Enter("WriteStdout", std::to_string(size));
        return Leave(host_.WriteStdout(data, size));
    }
    StatusCode WriteConsole(const char* data, size_t size) override {
        Enter("WriteConsole", std::to_string(size));
        return Leave(host_.WriteConsole(data, size));
    }
    bool StandardErrorIsJournal() override { return host_.StandardErrorIsJournal(); }
    StatusCode OpenRead(std::string_view name, FileHandle& file) override {
        Enter("OpenRead", std::string(name));
        StatusCode status = host_.OpenRead(name, file);
        return Opened(status, file, std::string(name));
    }
    StatusCode OpenSource(std::string_view name, FileHandle& file) override {
        Enter("OpenSource", std::string(name));
        StatusCode status = host_.OpenSource(name, file);
        return Opened(status, file, std::string(name));
    }
    StatusCode OpenTarget(std::string_view name, FileHandle& file) override {
        Enter("OpenTarget", std::string(name));
        StatusCode status = host_.OpenTarget(name, file);
        return Opened(status, file, std::string(name));
    }
    StatusCode Read(FileHandle file, char* buffer, size_t size, size_t& got) override {
        Enter("Read", names_[file]);
        return Leave(host_.Read(file, buffer, size, got));
    }
    StatusCode OpenAppend(const LineText& name, FileHandle& file) override {
        Enter("OpenAppend", std::string(name.View()));
        StatusCode status = host_.OpenAppend(name, file);
        return Opened(status, file, std::string(name.View()));
    }
    StatusCode CreateAppend(const LineText& name, FileHandle& file) override {
        Enter("CreateAppend", std::string(name.View()));
        StatusCode status = host_.CreateAppend(name, file);
        return Opened(status, file, std::string(name.View()));
    }
    StatusCode Write(FileHandle file, const char* data, size_t size, size_t& written) override {
        Enter("Write", names_[file] + " " + std::to_string(size));
        return Leave(host_.Write(file, data, size, written));
    }
    StatusCode Close(FileHandle file) override {
        Enter("Close", names_[file]);
        return Leave(host_.Close(file));
    }
    StatusCode BeginReplace(FileHandle source, FileHandle probe, const PathString& target,
                            FileHandle& file) override {
        std::string name(target.View());
        Enter("BeginReplace", name);
        StatusCode status = host_.BeginReplace(source, probe, target, file);
        return Opened(status, file, test::FakePlatform::TemporaryName(name));
    }
    StatusCode CopyInHost(FileHandle source, FileHandle destination, bool& done) override {
        Enter("CopyInHost", names_[source]);
        return Leave(host_.CopyInHost(source, destination, done));
    }
    bool GetTimes(FileHandle file, FileTimes& times) override {
        Enter("GetTimes", names_[file]);
        bool ok = host_.GetTimes(file, times);
        Leave(kOk);
        return ok;
    }
    bool SetTimes(FileHandle file, const FileTimes& times) override {
        Enter("SetTimes", names_[file]);
        bool ok = host_.SetTimes(file, times);
        Leave(kOk);
        return ok;
    }
    StatusCode Flush(FileHandle file) override {
        Enter("Flush", names_[file]);
        return Leave(host_.Flush(file));
    }
    StatusCode CommitReplace(FileHandle file, FileHandle source) override {
        Enter("CommitReplace", names_[file]);
        return Leave(host_.CommitReplace(file, source));
    }
    void AbandonReplace(FileHandle file) override {
        Enter("AbandonReplace", names_[file]);
        host_.AbandonReplace(file);
        Leave(kOk);
    }
    bool WritesInPlace(const PathString& target) override {
        Enter("WritesInPlace", std::string(target.View()));
        bool inPlace = host_.WritesInPlace(target);
        Leave(kOk);
        return inPlace;
    }
    StatusCode ProbeReplace(const PathString& target) override {
        Enter("ProbeReplace", std::string(target.View()));
        return Leave(host_.ProbeReplace(target));
    }
    // A call that cannot fail: not in the trace, as on the in-memory host.
    void ReleaseSignals() override { host_.ReleaseSignals(); }
    bool ChangesTarget(FileHandle file) override { return host_.ChangesTarget(file); }
    ProgramEnd RunProgram(std::span<const std::string_view> words, uint16_t seconds) override {
        return host_.RunProgram(words, seconds);
    }
    ProgramEnd SetWallpaper(std::string_view picture) override {
        return host_.SetWallpaper(picture);
    }
    FileTrust ProgramTrust(FileHandle config) override { return host_.ProgramTrust(config); }
    NameKind KindOf(std::string_view name) override {
        Enter("KindOf", std::string(name));
        NameKind kind = host_.KindOf(name);
        Leave(kOk);
        return kind;
    }
    StatusCode ListFiles(std::string_view directory, FileNameSink& sink, bool& more) override {
        Enter("ListFiles", std::string(directory));
        return Leave(host_.ListFiles(directory, sink, more));
    }
    bool GetSize(FileHandle file, uint64_t& size) override {
        Enter("GetSize", names_[file]);
        bool ok = host_.GetSize(file, size);
        Leave(kOk);
        return ok;
    }

private:
    void Enter(const char* call, const std::string& detail) {
        mark_ = static_cast<int>(Trace.size());
        Trace.push_back(std::string(call) + (detail.empty() ? "" : " " + detail));
    }
    StatusCode Leave(StatusCode status) {
        mark_ = -1;
        return status;
    }
    StatusCode Opened(StatusCode status, FileHandle file, const std::string& name) {
        if (status == kOk) names_[file] = name;
        return Leave(status);
    }

    Platform& host_;
    int& mark_;
    std::map<FileHandle, std::string> names_;
};

}  // namespace zelk::test
