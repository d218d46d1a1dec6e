#pragma once
// A host whose only file is a text held in memory, with a fixed clock: enough
// for the reader, the splitter and the override window, and cheap enough that
// a benchmark measures them rather than the host. Every other call fails.

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace zelk::bench {

class MemoryHost : public Platform {
public:
    std::string Data;  // the one file, whatever its name
    ClockReading Clock{2026, 12, 25, 5, 12, 34, 56, 78};

    StatusCode BindStandardStreams() override { return kOk; }
    [[noreturn]] void ExitProcess(uint16_t) override { std::abort(); }
    uint16_t ArgCount() const override { return 0; }
    LineText Arg(uint16_t) const override { return {}; }
    LineText ProgramPath() const override { return {}; }
    ClockReading Now() override { return Clock; }
    StatusCode WriteStdout(const char*, size_t) override { return kOk; }
    StatusCode WriteConsole(const char*, size_t) override { return kOk; }
    bool StandardErrorIsJournal() override { return false; }

    StatusCode OpenRead(std::string_view, FileHandle& file) override {
        position_ = 0;
        file = 3;
        return kOk;
    }
    // Only the configuration is read here: nothing is copied.
    StatusCode OpenSource(std::string_view, FileHandle&) override { return kAccessDenied; }
    StatusCode OpenTarget(std::string_view, FileHandle&) override { return kAccessDenied; }
    StatusCode Read(FileHandle, char* buffer, size_t size, size_t& got) override {
        got = Data.size() - position_ < size ? Data.size() - position_ : size;
        std::memcpy(buffer, Data.data() + position_, got);
        position_ += got;
        return kOk;
    }
    StatusCode Close(FileHandle) override { return kOk; }

    StatusCode OpenAppend(const LineText&, FileHandle&) override { return kAccessDenied; }
    StatusCode CreateAppend(const LineText&, FileHandle&) override { return kAccessDenied; }
    StatusCode Write(FileHandle, const char*, size_t, size_t&) override { return kAccessDenied; }
    StatusCode BeginReplace(FileHandle, const PathString&, FileHandle&) override {
        return kAccessDenied;
    }
    StatusCode CopyInHost(FileHandle, FileHandle, bool& done) override {
        done = false;
        return kOk;
    }
    bool GetTimes(FileHandle, FileTimes&) override { return false; }
    bool SetTimes(FileHandle, const FileTimes&) override { return false; }
    StatusCode Flush(FileHandle) override { return kOk; }
    StatusCode CommitReplace(FileHandle) override { return kAccessDenied; }
    void AbandonReplace(FileHandle) override {}
    void ReleaseSignals() override {}
    NameKind KindOf(std::string_view) override { return NameKind::Missing; }
    bool WritesInPlace(const PathString&) override { return false; }
    StatusCode ListFiles(std::string_view, FileNameSink&, bool& more) override {
        more = false;
        return kPathNotFound;
    }
    bool GetSize(FileHandle, uint64_t&) override { return false; }

private:
    size_t position_ = 0;
};

}  // namespace zelk::bench
