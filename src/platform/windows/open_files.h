#pragma once
// Reads, logs and the standard streams: the files the run opens by name for
// reading, its logs (appended, cut at a text end mark first) and the
// console. Every file open for reading has a record here, with the times its
// open saw: the copy keeps those times. The records own their handles; a
// full table refuses the open (4).
//
// Sharing. Our opens for reading share reading, the log is shared for
// reading and with the other runs that append to it, which take turns at a
// lock for each line (alone for the Ctrl-Z cut), and an existing target is held for writing, shared
// for reading and for the rename, until it is replaced: a viewer's shared read does not stop a run,
// another writer or an unshared reader makes the file in use. A sharing violation is retried for
// about a second (an antivirus or indexer opens every new file for a moment) before it is status
// 162.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/windows/calls.h"
#include "platform/windows/handle.h"

namespace zelk::windows {

// A pause between two tries at a file another process holds; the host acts
// on an interrupt meanwhile.
class Waits {
public:
    virtual void Pause() = 0;

protected:
    ~Waits() = default;
};

// Opens a name for the access and share mode; a sharing violation is
// retried for a moment. A directory is refused as 5, and so is a read-only
// file opened for writing: the system refuses that itself, except to a Unix
// superuser under wine. info, when given, receives what the system tells of
// the open file (attributes, times); a failure to tell is the open's.
StatusCode OpenByName(const WindowsCalls& sys, Waits& waits, std::string_view name, DWORD access,
                      DWORD share, DWORD disposition, Handle& file,
                      BY_HANDLE_FILE_INFORMATION* info = nullptr);

// A file of this table: read, appended to, or the console.
struct OpenFile {
    enum class Kind : uint8_t { Free, Reading, Appending, Console };
    Kind FileKind = Kind::Free;
    Handle File;
    bool TimesKnown = false;  // Reading: OpenedTimes hold (a device has none)
    FileTimes OpenedTimes;    // Reading: before our reads moved them
};

// Most files open at once; a run has at most five.
inline constexpr int kMaxOpenFiles = 8;

class OpenFiles {
public:
    OpenFiles(const WindowsCalls& sys, Waits& waits) : sys_(sys), waits_(waits) {}

    StatusCode OpenRead(std::string_view name, FileHandle& file);
    StatusCode Read(FileHandle file, char* buffer, size_t size, size_t& got);
    // Opens a log for appending (a console name opens the console); create:
    // make a missing one.
    StatusCode OpenLog(std::string_view name, bool create, FileHandle& file);
    StatusCode Write(FileHandle file, const char* data, size_t size, size_t& written);
    StatusCode Close(FileHandle file);
    bool GetTimes(FileHandle file, FileTimes& times);
    bool SetTimes(FileHandle file, const FileTimes& times);
    bool GetSize(FileHandle file, uint64_t& size);
    // The file of a handle this table gave out, or null.
    OpenFile* Find(FileHandle file);
    // Closes every file.
    void CloseAll();
    // Our own reads of the file name leads to (the configuration file that
    // is also a log or a target) share only reading and would make it in
    // use to us: each goes on where it was, sharing writing and deleting.
    // Other processes' opens still count.
    StatusCode ShareOwnReads(std::string_view name);

private:
    StatusCode Add(OpenFile::Kind kind, Handle h, FileHandle& file);
    bool ReopenSharingAll(OpenFile& read, const wchar_t* name);
    // Look: shared, and says whether a Ctrl-Z wants cutting (then takes no
    // line lock); Cut: alone, and cuts; Append: shared, after a cut.
    enum class LogOpen : uint8_t { Look, Cut, Append };
    StatusCode OpenLogFile(std::string_view name, bool create, LogOpen mode, Handle& h, bool& cut);
    StatusCode FindCtrlZ(HANDLE file, bool cut, bool& found);
    StatusCode LockForLine(HANDLE file);

    const WindowsCalls& sys_;
    Waits& waits_;
    OpenFile files_[kMaxOpenFiles];
};

// One write to a standard stream: characters to a console, bytes elsewhere;
// written is the count of bytes that went.
StatusCode WriteToStream(const WindowsCalls& sys, HANDLE stream, const char* data, size_t size,
                         size_t& written);
// All of data to a standard stream or a failure (a short count is 101).
StatusCode WriteWhole(const WindowsCalls& sys, DWORD stream, const char* data, size_t size);

// Times of an open file, and times given to one; false when refused.
bool TimesOfFile(const WindowsCalls& sys, HANDLE file, FileTimes& times);
bool SetTimesOfFile(const WindowsCalls& sys, HANDLE file, const FileTimes& times);

}  // namespace zelk::windows
