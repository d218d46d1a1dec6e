#include "platform/windows/open_files.h"

#include "platform/host_rules.h"
#include "platform/windows/names.h"
#include "platform/windows/trust.h"

namespace zelk::windows {
namespace {

// The most a single ReadFile or WriteFile is asked for.
constexpr size_t kLargestTransfer = 0x40000000;

DWORD TransferSize(size_t size) {
    return static_cast<DWORD>(size > kLargestTransfer ? kLargestTransfer : size);
}

// A byte far past any log's end, which a run locks from its open of the log
// to its close: the lines of runs that share a log go in one at a time, also
// where the system appends as a look at the size and a write rather than at
// once. Only our runs take it, each for one line, so the wait for it is
// longer than the one for a file another program holds (found at the open).
constexpr DWORD kLineLockHigh = 0x7FFFFFFF;
constexpr DWORD kLineLockLow = 0xFFFFFFFE;
constexpr ULONGLONG kLineLockMilliseconds = 10000;

// Bytes for the console, by the naming rule; bytes the code page does not
// define are shown as the system's best guess.
int WideForDisplay(const char* data, int size, wchar_t* wide, int capacity) {
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, data, size, wide, capacity);
    if (n > 0) return n;
    return MultiByteToWideChar(CP_ACP, 0, data, size, wide, capacity);
}

// A console gets its characters as UTF-16, so they show as they are meant
// whatever its code page.
StatusCode WriteToConsole(const WindowsCalls& sys, HANDLE console, const char* data, size_t size,
                          size_t& written) {
    constexpr size_t kChunk = 1024;
    while (written < size) {
        size_t n = size - written < kChunk ? size - written : kChunk;
        // A chunk ends before a character's continuation bytes.
        size_t back = 0;
        while (written + n < size && back < 3 && n > 1 &&
               (static_cast<unsigned char>(data[written + n]) & 0xC0) == 0x80) {
            --n;
            ++back;
        }
        wchar_t wide[kChunk];
        int units = WideForDisplay(data + written, static_cast<int>(n), wide, kChunk);
        if (units <= 0) return LastStatus();
        DWORD done = 0;
        if (!sys.WriteConsoleW(console, wide, static_cast<DWORD>(units), &done, nullptr)) {
            return LastStatus();
        }
        if (done != static_cast<DWORD>(units)) return kOk;
        written += n;
    }
    return kOk;
}

}  // namespace

StatusCode OpenByName(const WindowsCalls& sys, Waits& waits, std::string_view name, DWORD access,
                      DWORD share, DWORD disposition, Handle& file,
                      BY_HANDLE_FILE_INFORMATION* info) {
    file.Reset();
    // No name is no file, as on the POSIX host.
    if (name.empty()) return kFileNotFound;
    wchar_t system[kWideNameCapacity];
    if (StatusCode status = SystemName(sys, name, system, kWideNameCapacity); status != kOk) {
        return status;
    }
    for (RetryClock retry(sys);; waits.Pause()) {
        file = Handle(sys, sys.CreateFileW(system, access, share, nullptr, disposition,
                                           FILE_ATTRIBUTE_NORMAL | kOpenFlags, nullptr));
        if (file.Owns()) break;
        DWORD error = GetLastError();
        if (!IsSharingError(error) || retry.Over()) return StatusFromWindowsError(error);
    }
    BY_HANDLE_FILE_INFORMATION own;
    if (info == nullptr) info = &own;
    if (!sys.GetFileInformationByHandle(file.Get(), info)) {
        // A device (NUL, a port) tells nothing of itself: no failure.
        StatusCode status = LastStatus();
        bool disk = true;
        if (IsDiskFile(sys, file.Get(), disk) == kOk && !disk) {
            *info = BY_HANDLE_FILE_INFORMATION{};
            return kOk;
        }
        file.Reset();
        return status;
    }
    DWORD attributes = info->dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        ((access & (GENERIC_WRITE | FILE_APPEND_DATA)) != 0 &&
         (attributes & FILE_ATTRIBUTE_READONLY) != 0)) {
        file.Reset();
        return kAccessDenied;
    }
    return kOk;
}

OpenFile* OpenFiles::Find(FileHandle file) {
    if (file < 0 || file >= kMaxOpenFiles) return nullptr;
    OpenFile& f = files_[file];
    return f.FileKind == OpenFile::Kind::Free ? nullptr : &f;
}

StatusCode OpenFiles::Add(OpenFile::Kind kind, Handle h, FileHandle& file) {
    for (int i = 0; i < kMaxOpenFiles; ++i) {
        if (files_[i].FileKind != OpenFile::Kind::Free) continue;
        files_[i] = OpenFile{};
        files_[i].FileKind = kind;
        files_[i].File = static_cast<Handle&&>(h);
        file = static_cast<FileHandle>(i);
        return kOk;
    }
    return kTooManyFiles;
}

StatusCode OpenFiles::OpenRead(std::string_view name, FileHandle& file) {
    file = kNoFile;
    Handle h;
    BY_HANDLE_FILE_INFORMATION info;
    StatusCode status =
        OpenByName(sys_, waits_, name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, h, &info);
    if (status != kOk) return status;
    FileHandle id;
    if ((status = Add(OpenFile::Kind::Reading, static_cast<Handle&&>(h), id)) != kOk) {
        return status;
    }
    // The times a copy carries are the source's before the copy read it:
    // reading moves the access time, and nobody can write while we read.
    OpenFile& read = files_[id];
    read.TimesKnown =
        info.ftLastWriteTime.dwHighDateTime != 0 || info.ftLastWriteTime.dwLowDateTime != 0;
    FromFileTime(info.ftLastAccessTime, read.OpenedTimes.AccessSeconds,
                 read.OpenedTimes.AccessNanoseconds);
    FromFileTime(info.ftLastWriteTime, read.OpenedTimes.ModifySeconds,
                 read.OpenedTimes.ModifyNanoseconds);
    file = id;
    return kOk;
}

StatusCode OpenFiles::Read(FileHandle file, char* buffer, size_t size, size_t& got) {
    got = 0;
    OpenFile* f = Find(file);
    if (!f || f->FileKind != OpenFile::Kind::Reading) return kAccessDenied;
    DWORD n = 0;
    if (!sys_.ReadFile(f->File.Get(), buffer, TransferSize(size), &n, nullptr)) {
        DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return kOk;
        return StatusFromWindowsError(error, ErrorSide::Reading);
    }
    got = n;
    return kOk;
}

StatusCode OpenFiles::OpenLog(std::string_view name, bool create, FileHandle& file) {
    file = kNoFile;
    if (IsConsoleName(name)) return Add(OpenFile::Kind::Console, Handle(), file);
    // A device (NUL) is written as it is; a file only as the rules allow.
    const bool device = IsDeviceName(name.substr(LastPartStart(name)));
    if (!device) {
        if (StatusCode status = CheckPlantedLinks(sys_, name); status != kOk) return status;
    }
    if (StatusCode status = ShareOwnReads(name); status != kOk) return status;
    Handle h;
    bool cut = false;
    StatusCode status = OpenLogFile(name, create, LogOpen::Look, h, cut);
    if (status == kOk && cut) {
        // The cut is made alone, then the log is opened shared once more.
        h.Reset();
        Handle alone;
        if ((status = OpenLogFile(name, create, LogOpen::Cut, alone, cut)) == kOk &&
            (status = alone.Close()) == kOk) {
            status = OpenLogFile(name, create, LogOpen::Append, h, cut);
        }
    }
    if (status != kOk) return status;
    return Add(OpenFile::Kind::Appending, static_cast<Handle&&>(h), file);
}

// Others may read the log while a line goes in (a viewer that follows it).
// Runs that share the log open it at once and may only append, so that each
// write goes to the file's end; they take turns at the line lock. The
// Ctrl-Z cut rewrites the end and so needs the log alone: then another
// writer makes it in use.
StatusCode OpenFiles::OpenLogFile(std::string_view name, bool create, LogOpen mode, Handle& h,
                                  bool& cut) {
    cut = false;
    const bool alone = mode == LogOpen::Cut;
    StatusCode status = OpenByName(
        sys_, waits_, name, GENERIC_READ | (alone ? GENERIC_WRITE : FILE_APPEND_DATA),
        FILE_SHARE_READ | (alone ? 0 : FILE_SHARE_WRITE), create ? OPEN_ALWAYS : OPEN_EXISTING, h);
    if (status != kOk) return status;
    // A device (NUL, a port) is written as it is: no search, no cut.
    bool disk = false;
    if ((status = IsDiskFile(sys_, h.Get(), disk)) != kOk) return status;
    if (!disk) return kOk;
    if ((status = MayWriteThere(sys_, h.Get())) != kOk) return status;
    if (mode != LogOpen::Append) {
        // A Ctrl-Z to cut: the caller opens the log again, alone.
        if ((status = FindCtrlZ(h.Get(), alone, cut)) != kOk || alone || cut) return status;
    }
    return LockForLine(h.Get());
}

StatusCode OpenFiles::LockForLine(HANDLE file) {
    OVERLAPPED at{};
    at.Offset = kLineLockLow;
    at.OffsetHigh = kLineLockHigh;
    for (RetryClock retry(sys_, kLineLockMilliseconds);; waits_.Pause()) {
        if (sys_.LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                            &at)) {
            return kOk;
        }
        DWORD error = GetLastError();
        // A file system without locks appends as the system does.
        if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) return kOk;
        if (!IsSharingError(error) || retry.Over()) return StatusFromWindowsError(error);
    }
}

StatusCode OpenFiles::ShareOwnReads(std::string_view name) {
    wchar_t system[kWideNameCapacity];
    bool named = false;
    for (OpenFile& f : files_) {
        if (f.FileKind != OpenFile::Kind::Reading) continue;
        if (!named) {
            // The open that follows reports a name without a system form.
            StatusCode status = SystemName(sys_, name, system, kWideNameCapacity);
            if (status != kOk) return status == kPathNotFound ? kOk : status;
            named = true;
        }
        bool same = false;
        if (StatusCode status = SameFile(sys_, f.File.Get(), system, same); status != kOk) {
            return status;
        }
        if (same) (void)ReopenSharingAll(f, system);
    }
    return kOk;
}

// Opens a file we read again, sharing writing and deleting as well (a
// rename that replaces it leaves the handle on the old file), at the
// position the old handle has reached; the old handle is closed. On any
// failure the old handle stays as it was.
bool OpenFiles::ReopenSharingAll(OpenFile& read, const wchar_t* name) {
    Handle again(
        sys_,
        sys_.CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | kOpenFlags, nullptr));
    if (!again.Owns()) return false;
    LARGE_INTEGER zero{}, at{};
    bool same = false;
    if (SameFile(sys_, read.File.Get(), again.Get(), same) != kOk || !same ||
        !sys_.SetFilePointerEx(read.File.Get(), zero, &at, FILE_CURRENT) ||
        !sys_.SetFilePointerEx(again.Get(), at, nullptr, FILE_BEGIN)) {
        return false;
    }
    read.File = static_cast<Handle&&>(again);
    return true;
}

// Looks for a Ctrl-Z among the log's last 128 bytes: found says whether
// there is one; cut: the file is cut at the first.
StatusCode OpenFiles::FindCtrlZ(HANDLE file, bool cut, bool& found) {
    found = false;
    LARGE_INTEGER size;
    if (!sys_.GetFileSizeEx(file, &size)) return LastStatus();
    LONGLONG tail = size.QuadPart < 128 ? size.QuadPart : 128;
    if (tail == 0) return kOk;
    LARGE_INTEGER start;
    start.QuadPart = size.QuadPart - tail;
    if (!sys_.SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return LastStatus();
    char bytes[128];
    DWORD got = 0;
    if (!sys_.ReadFile(file, bytes, static_cast<DWORD>(tail), &got, nullptr)) {
        return StatusFromWindowsError(GetLastError(), ErrorSide::Reading);
    }
    size_t keep = KeepBeforeCtrlZ(bytes, got);
    found = keep < got;
    if (!found || !cut) return kOk;
    LARGE_INTEGER end;
    end.QuadPart = start.QuadPart + static_cast<LONGLONG>(keep);
    if (!sys_.SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !sys_.SetEndOfFile(file)) {
        return LastStatus();
    }
    return kOk;
}

StatusCode OpenFiles::Write(FileHandle file, const char* data, size_t size, size_t& written) {
    written = 0;
    OpenFile* f = Find(file);
    if (!f || f->FileKind == OpenFile::Kind::Reading) return kAccessDenied;
    if (size == 0) return kOk;
    if (f->FileKind == OpenFile::Kind::Console) {
        return WriteToStream(sys_, sys_.GetStdHandle(STD_ERROR_HANDLE), data, size, written);
    }
    DWORD n = 0;
    BOOL ok = sys_.WriteFile(f->File.Get(), data, TransferSize(size), &n, nullptr);
    written = n;
    return ok ? kOk : LastStatus();
}

StatusCode OpenFiles::Close(FileHandle file) {
    OpenFile* f = Find(file);
    if (!f) return kAccessDenied;
    StatusCode status = f->File.Close();
    *f = OpenFile{};
    return status;
}

bool OpenFiles::GetTimes(FileHandle file, FileTimes& times) {
    OpenFile* f = Find(file);
    if (!f || f->FileKind == OpenFile::Kind::Console) return false;
    if (f->FileKind == OpenFile::Kind::Reading && f->TimesKnown) {
        times = f->OpenedTimes;
        return true;
    }
    return TimesOfFile(sys_, f->File.Get(), times);
}

bool OpenFiles::SetTimes(FileHandle file, const FileTimes& times) {
    OpenFile* f = Find(file);
    if (!f || f->FileKind == OpenFile::Kind::Console) return false;
    return SetTimesOfFile(sys_, f->File.Get(), times);
}

bool OpenFiles::GetSize(FileHandle file, uint64_t& size) {
    OpenFile* f = Find(file);
    if (!f || f->FileKind != OpenFile::Kind::Reading) return false;
    LARGE_INTEGER got;
    if (!sys_.GetFileSizeEx(f->File.Get(), &got)) return false;
    size = static_cast<uint64_t>(got.QuadPart);
    return true;
}

void OpenFiles::CloseAll() {
    for (OpenFile& f : files_) f = OpenFile{};
}

StatusCode WriteToStream(const WindowsCalls& sys, HANDLE stream, const char* data, size_t size,
                         size_t& written) {
    written = 0;
    if (size == 0) return kOk;
    DWORD mode = 0;
    if (sys.GetConsoleMode(stream, &mode)) return WriteToConsole(sys, stream, data, size, written);
    DWORD n = 0;
    BOOL ok = sys.WriteFile(stream, data, TransferSize(size), &n, nullptr);
    written = n;
    return ok ? kOk : LastStatus();
}

StatusCode WriteWhole(const WindowsCalls& sys, DWORD stream, const char* data, size_t size) {
    size_t written = 0;
    HANDLE h = sys.GetStdHandle(stream);
    if (h == INVALID_HANDLE_VALUE) return LastStatus();
    StatusCode status = WriteToStream(sys, h, data, size, written);
    if (status != kOk) return status;
    return written == size ? kOk : kDiskFull;
}

bool TimesOfFile(const WindowsCalls& sys, HANDLE file, FileTimes& times) {
    FILETIME access, modify;
    if (!sys.GetFileTime(file, nullptr, &access, &modify)) return false;
    FromFileTime(access, times.AccessSeconds, times.AccessNanoseconds);
    FromFileTime(modify, times.ModifySeconds, times.ModifyNanoseconds);
    return true;
}

bool SetTimesOfFile(const WindowsCalls& sys, HANDLE file, const FileTimes& times) {
    FILETIME access = ToFileTime(times.AccessSeconds, times.AccessNanoseconds);
    FILETIME modify = ToFileTime(times.ModifySeconds, times.ModifyNanoseconds);
    return sys.SetFileTime(file, nullptr, &access, &modify) != 0;
}

}  // namespace zelk::windows
