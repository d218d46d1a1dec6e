#include "platform/windows_platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// windows.h names a macro after one of our members.
#undef WriteConsole

#include <atomic>
#include <cstring>

#include "platform/host_rules.h"

namespace zelk {
namespace {

struct ErrorStatus {
    DWORD Error;
    StatusCode Status;
};

constexpr ErrorStatus kErrorTable[] = {
    {ERROR_FILE_NOT_FOUND, kFileNotFound},
    {ERROR_PATH_NOT_FOUND, kPathNotFound},
    {ERROR_INVALID_DRIVE, kPathNotFound},
    {ERROR_INVALID_NAME, kPathNotFound},
    {ERROR_BAD_PATHNAME, kPathNotFound},
    {ERROR_BAD_NETPATH, kPathNotFound},
    {ERROR_FILENAME_EXCED_RANGE, kPathNotFound},
    {ERROR_DIRECTORY, kPathNotFound},
    {ERROR_CANT_RESOLVE_FILENAME, kPathNotFound},
    {ERROR_TOO_MANY_OPEN_FILES, kTooManyFiles},
    {ERROR_ACCESS_DENIED, kAccessDenied},
    {ERROR_WRITE_PROTECT, kAccessDenied},
    {ERROR_CRC, kReadFault},
    {ERROR_SECTOR_NOT_FOUND, kReadFault},
    {ERROR_READ_FAULT, kReadFault},
    {ERROR_SHARING_VIOLATION, kFileInUse},
    {ERROR_LOCK_VIOLATION, kFileInUse},
    {ERROR_BUSY, kFileInUse},
    {ERROR_USER_MAPPED_FILE, kFileInUse},
    {ERROR_HANDLE_DISK_FULL, kDiskFull},
    {ERROR_DISK_FULL, kDiskFull},
    {ERROR_FILE_TOO_LARGE, kDiskFull},
};

StatusCode LastStatus() { return StatusFromWindowsError(GetLastError()); }

// A name as the file system takes it: the 8-bit text read in the ANSI code
// page. False when it does not fit or does not convert, and for a name with a
// NUL byte, which would end it early and so name another file.
bool WideName(std::string_view name, wchar_t* wide, size_t capacity) {
    wide[0] = L'\0';
    if (name.find('\0') != std::string_view::npos) return false;
    if (name.empty()) return true;
    int n = MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide,
                                static_cast<int>(capacity - 1));
    if (n <= 0) return false;
    wide[n] = L'\0';
    return true;
}

DWORD AttributesOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(file, &info) ? info.dwFileAttributes : 0;
}

bool IsDiskFile(HANDLE file) { return GetFileType(file) == FILE_TYPE_DISK; }

// Opens a name for the access and share mode. A directory is refused as 5,
// and so is a read-only file opened for writing: the system refuses that
// itself, except to a Unix superuser under wine.
StatusCode OpenNamed(std::string_view name, DWORD access, DWORD share, DWORD disposition,
                     HANDLE& file) {
    file = INVALID_HANDLE_VALUE;
    // No name is no file, as on the POSIX host.
    if (name.empty()) return kFileNotFound;
    wchar_t wide[WindowsPlatform::kWideNameCapacity];
    if (!WideName(name, wide, WindowsPlatform::kWideNameCapacity)) return kPathNotFound;
    HANDLE h =
        CreateFileW(wide, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastStatus();
    DWORD attributes = AttributesOf(h);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        ((access & GENERIC_WRITE) != 0 && (attributes & FILE_ATTRIBUTE_READONLY) != 0)) {
        CloseHandle(h);
        return kAccessDenied;
    }
    file = h;
    return kOk;
}

// A file whose delete disposition is set is removed by the system when its
// last handle closes, also when the process is ended in the middle of a copy.
bool SetDeleteOnClose(HANDLE file, bool remove) {
    FILE_DISPOSITION_INFO info;
    info.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof(info)) != 0;
}

// Gives the temporary file the target's attributes (hidden, system,
// archive). Its access list is the one the directory gives a new file: an
// access list set on the target alone is not carried over.
void CarryAttributes(HANDLE target, HANDLE temporary) {
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    DWORD attributes = AttributesOf(target) & kKept;
    if (attributes == 0) return;
    FILE_BASIC_INFO basic = {};  // zero times leave the times as they are
    basic.FileAttributes = attributes;
    (void)SetFileInformationByHandle(temporary, FileBasicInfo, &basic, sizeof(basic));
}

// Cuts the log at the first Ctrl-Z among its last 128 bytes, then places the
// file position at the end.
StatusCode CutAtCtrlZ(HANDLE file) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) return LastStatus();
    LONGLONG tail = size.QuadPart < 128 ? size.QuadPart : 128;
    if (tail > 0) {
        LARGE_INTEGER start;
        start.QuadPart = size.QuadPart - tail;
        if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return LastStatus();
        char bytes[128];
        DWORD got = 0;
        if (!ReadFile(file, bytes, static_cast<DWORD>(tail), &got, nullptr)) return LastStatus();
        size_t keep = KeepBeforeCtrlZ(bytes, got);
        if (keep < got) {
            LARGE_INTEGER cut;
            cut.QuadPart = start.QuadPart + static_cast<LONGLONG>(keep);
            if (!SetFilePointerEx(file, cut, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
                return LastStatus();
            }
        }
    }
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(file, zero, nullptr, FILE_END)) return LastStatus();
    return kOk;
}

// FILETIME counts 100-nanosecond ticks from 1601; FileTimes counts from 1970.
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;

FILETIME ToFileTime(int64_t seconds, uint32_t nanoseconds) {
    int64_t ticks = (seconds + kSecondsFrom1601To1970) * kTicksPerSecond + nanoseconds / 100;
    if (ticks < 0) ticks = 0;
    FILETIME t;
    t.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
    t.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return t;
}

void FromFileTime(const FILETIME& t, int64_t& seconds, uint32_t& nanoseconds) {
    int64_t ticks =
        static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    seconds = ticks / kTicksPerSecond - kSecondsFrom1601To1970;
    nanoseconds = static_cast<uint32_t>(ticks % kTicksPerSecond * 100);
}

// The directory part of a full name, with its separator ("" when none).
size_t DirectoryLength(const wchar_t* name) {
    size_t cut = 0;
    for (size_t i = 0; name[i] != L'\0'; ++i) {
        if (name[i] == L'\\' || name[i] == L'/' || name[i] == L':') cut = i + 1;
    }
    return cut;
}

// The full name of the file behind an open handle (links resolved), or of a
// name that does not exist yet.
bool FullName(HANDLE existing, const wchar_t* name, wchar_t* full, size_t capacity) {
    DWORD cap = static_cast<DWORD>(capacity);
    if (existing != INVALID_HANDLE_VALUE) {
        DWORD n = GetFinalPathNameByHandleW(existing, full, cap, FILE_NAME_NORMALIZED);
        if (n > 0 && n < cap) return true;
    }
    DWORD n = GetFullPathNameW(name, cap, full, nullptr);
    return n > 0 && n < cap;
}

// Appends the decimal digits of value.
size_t PutNumber(wchar_t* out, uint32_t value) {
    wchar_t digits[10];
    size_t n = 0;
    do {
        digits[n++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}

// The temporary file of a copy under way, for the console control handler:
// it runs on a thread of its own and is handed nothing, so, as the POSIX
// host's signal handler does, it finds here what it must remove.
struct PendingTemporary {
    std::atomic<HANDLE> Run{nullptr};     // the thread of the run
    std::atomic<HANDLE> Handle{nullptr};  // open, deleted when closed
    std::atomic<bool> Named{false};       // closed, not yet renamed: remove by name
    wchar_t Name[WindowsPlatform::kWideNameCapacity] = {};
};
PendingTemporary g_pending;

// Ctrl-C ends the run with 255 at once and removes the temporary file of a
// copy under way; the target keeps its old content. Ctrl-Break is ignored;
// every other event keeps the system's default.
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event == CTRL_C_EVENT) {
        // Stopped first, the run cannot see its file vanish and report it.
        HANDLE run = g_pending.Run.load();
        if (run != nullptr) SuspendThread(run);
        HANDLE open = g_pending.Handle.exchange(nullptr);
        if (open != nullptr) CloseHandle(open);
        if (g_pending.Named.load()) DeleteFileW(g_pending.Name);
        TerminateProcess(GetCurrentProcess(), 255);
        return TRUE;
    }
    return event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

constexpr int kRenameAttempts = 50;
constexpr DWORD kRenameWaitMilliseconds = 4;

HANDLE AsHandle(void* h) { return static_cast<HANDLE>(h); }
bool IsOpen(void* h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

}  // namespace

StatusCode StatusFromWindowsError(uint32_t error) {
    for (const ErrorStatus& entry : kErrorTable) {
        if (entry.Error == error) return entry.Status;
    }
    return kAccessDenied;
}

WindowsPlatform::WindowsPlatform(int argc, const char* const* argv) : line_(argc, argv) {}

WindowsPlatform::~WindowsPlatform() {
    for (Slot& slot : slots_) {
        if (slot.kind == Kind::Replacing || slot.kind == Kind::InPlace) {
            AbandonReplace(static_cast<FileHandle>(&slot - slots_));
        } else {
            Release(slot);
        }
    }
}

// --- Process -----------------------------------------------------------------

StatusCode WindowsPlatform::BindStandardStreams() {
    // Failures of the system's own (a missing drive, a bad sector) come back
    // as statuses; no dialog waits for a user.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    const DWORD kStreams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (DWORD stream : kStreams) {
        HANDLE h = GetStdHandle(stream);
        if (h != nullptr && h != INVALID_HANDLE_VALUE) continue;
        HANDLE null =
            CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (null == INVALID_HANDLE_VALUE) return LastStatus();
        if (!SetStdHandle(stream, null)) {
            StatusCode status = LastStatus();
            CloseHandle(null);
            return status;
        }
    }
    HANDLE run = nullptr;
    if (g_pending.Run.load() == nullptr &&
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &run,
                        THREAD_SUSPEND_RESUME, FALSE, 0)) {
        g_pending.Run.store(run);
    }
    // Without a console there is nothing to interrupt; that is no failure.
    (void)SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    return kOk;
}

void WindowsPlatform::ExitProcess(uint16_t code) {
    // The run is over: a Ctrl-C during the process's own teardown must not
    // turn its exit code into 255.
    (void)SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    (void)SetConsoleCtrlHandler(nullptr, TRUE);
    ::ExitProcess(code);
}

// --- Command line ------------------------------------------------------------

uint16_t WindowsPlatform::ArgCount() const { return line_.Count(); }

LineText WindowsPlatform::Arg(uint16_t n) const { return line_.Arg(n); }

LineText WindowsPlatform::ProgramPath() const {
    wchar_t wide[kWideNameCapacity];
    DWORD n = GetModuleFileNameW(nullptr, wide, static_cast<DWORD>(kWideNameCapacity));
    if (n == 0 || n >= kWideNameCapacity) return {};
    char narrow[kWideNameCapacity * 2];
    int got = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(n), narrow,
                                  static_cast<int>(sizeof(narrow)), nullptr, nullptr);
    if (got <= 0) return {};
    return LineText::From(std::string_view(narrow, static_cast<size_t>(got)));
}

// --- Clock -------------------------------------------------------------------

ClockReading WindowsPlatform::Now() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    ClockReading r;
    r.Year = t.wYear;
    r.Month = t.wMonth;
    r.Day = t.wDay;
    r.Weekday = t.wDayOfWeek;
    r.Hour = t.wHour;
    r.Minute = t.wMinute;
    r.Second = t.wSecond;
    r.Hundredths = static_cast<uint16_t>(t.wMilliseconds / 10);
    return r;
}

// --- Standard output and console ---------------------------------------------

namespace {

StatusCode WriteWhole(DWORD stream, const char* data, size_t size) {
    if (size == 0) return kOk;
    if (size > 0x7FFFFFFF) return kDiskFull;
    DWORD done = 0;
    if (!WriteFile(GetStdHandle(stream), data, static_cast<DWORD>(size), &done, nullptr)) {
        return LastStatus();
    }
    return done == size ? kOk : kDiskFull;
}

}  // namespace

StatusCode WindowsPlatform::WriteStdout(const char* data, size_t size) {
    return WriteWhole(STD_OUTPUT_HANDLE, data, size);
}

StatusCode WindowsPlatform::WriteConsole(const char* data, size_t size) {
    return WriteWhole(STD_ERROR_HANDLE, data, size);
}

// --- Files -------------------------------------------------------------------

WindowsPlatform::Slot* WindowsPlatform::Find(FileHandle file) {
    if (file < 0 || file >= kSlots || slots_[file].kind == Kind::Free) return nullptr;
    return &slots_[file];
}

StatusCode WindowsPlatform::NewSlot(Kind kind, FileHandle& file) {
    for (int i = 0; i < kSlots; ++i) {
        if (slots_[i].kind != Kind::Free) continue;
        slots_[i].kind = kind;
        slots_[i].handle = nullptr;
        slots_[i].targetHold = nullptr;
        slots_[i].timesAtOpen = false;
        slots_[i].temporary[0] = L'\0';
        slots_[i].target[0] = L'\0';
        file = static_cast<FileHandle>(i);
        return kOk;
    }
    return kTooManyFiles;
}

void WindowsPlatform::Release(Slot& slot) {
    if (slot.kind != Kind::Console && IsOpen(slot.handle)) CloseHandle(AsHandle(slot.handle));
    if (IsOpen(slot.targetHold)) CloseHandle(AsHandle(slot.targetHold));
    slot.handle = nullptr;
    slot.targetHold = nullptr;
    slot.kind = Kind::Free;
}

StatusCode WindowsPlatform::OpenRead(std::string_view name, FileHandle& file) {
    file = kNoFile;
    HANDLE h;
    StatusCode status = OpenNamed(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, h);
    if (status != kOk) return status;
    FileHandle id;
    if ((status = NewSlot(Kind::Reading, id)) != kOk) {
        CloseHandle(h);
        return status;
    }
    Slot& slot = slots_[id];
    slot.handle = h;
    // The times a copy carries are the source's before the copy read it:
    // reading moves the access time, and nobody can write while we read.
    FILETIME access, modify;
    slot.timesAtOpen = GetFileTime(h, nullptr, &access, &modify) != 0;
    if (slot.timesAtOpen) {
        FromFileTime(access, slot.openedTimes.AccessSeconds, slot.openedTimes.AccessNanoseconds);
        FromFileTime(modify, slot.openedTimes.ModifySeconds, slot.openedTimes.ModifyNanoseconds);
    }
    file = id;
    return kOk;
}

StatusCode WindowsPlatform::Read(FileHandle file, char* buffer, size_t size, size_t& got) {
    got = 0;
    Slot* slot = Find(file);
    if (!slot || slot->kind != Kind::Reading) return kAccessDenied;
    DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD n = 0;
    if (!ReadFile(AsHandle(slot->handle), buffer, want, &n, nullptr)) {
        DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return kOk;
        return StatusFromWindowsError(error);
    }
    got = n;
    return kOk;
}

StatusCode WindowsPlatform::OpenForAppend(const LineText& name, bool create, FileHandle& file) {
    file = kNoFile;
    if (IsConsoleName(name.View())) return NewSlot(Kind::Console, file);
    HANDLE h;
    StatusCode status = OpenNamed(name.View(), GENERIC_READ | GENERIC_WRITE, 0,
                                  create ? OPEN_ALWAYS : OPEN_EXISTING, h);
    if (status != kOk) return status;
    // A device (NUL, a port) is written as it is: no search, no cut.
    if (IsDiskFile(h) && (status = CutAtCtrlZ(h)) != kOk) {
        CloseHandle(h);
        return status;
    }
    FileHandle id;
    if ((status = NewSlot(Kind::Appending, id)) != kOk) {
        CloseHandle(h);
        return status;
    }
    slots_[id].handle = h;
    file = id;
    return kOk;
}

StatusCode WindowsPlatform::OpenAppend(const LineText& name, FileHandle& file) {
    return OpenForAppend(name, false, file);
}

StatusCode WindowsPlatform::CreateAppend(const LineText& name, FileHandle& file) {
    return OpenForAppend(name, true, file);
}

StatusCode WindowsPlatform::Write(FileHandle file, const char* data, size_t size, size_t& written) {
    written = 0;
    Slot* slot = Find(file);
    if (!slot || slot->kind == Kind::Reading) return kAccessDenied;
    if (size == 0) return kOk;
    HANDLE h =
        slot->kind == Kind::Console ? GetStdHandle(STD_ERROR_HANDLE) : AsHandle(slot->handle);
    DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD n = 0;
    BOOL ok = WriteFile(h, data, want, &n, nullptr);
    written = n;
    return ok ? kOk : LastStatus();
}

StatusCode WindowsPlatform::Close(FileHandle file) {
    Slot* slot = Find(file);
    if (!slot) return kAccessDenied;
    if (slot->kind == Kind::Replacing || slot->kind == Kind::InPlace) {
        AbandonReplace(file);
        return kOk;
    }
    StatusCode status = kOk;
    if (slot->kind != Kind::Console && !CloseHandle(AsHandle(slot->handle))) status = LastStatus();
    slot->handle = nullptr;
    Release(*slot);
    return status;
}

// --- Replacing a target ------------------------------------------------------

StatusCode WindowsPlatform::BeginReplace(FileHandle, const PathString& target, FileHandle& file) {
    file = kNoFile;
    FileHandle id;
    StatusCode status = NewSlot(Kind::Replacing, id);
    if (status != kOk) return status;
    Slot& slot = slots_[id];

    // An existing target is held for writing, shared with nobody, until the
    // rename: a read-only file is 5 and any other opener 162 before a byte
    // is written.
    HANDLE hold;
    status = OpenNamed(target.View(), GENERIC_WRITE, 0, OPEN_EXISTING, hold);
    if (status != kOk && status != kFileNotFound) {
        Release(slot);
        return status;
    }
    if (status == kOk) {
        slot.targetHold = hold;
        if (!IsDiskFile(hold)) {
            // A device is written in place.
            slot.kind = Kind::InPlace;
            slot.handle = hold;
            slot.targetHold = nullptr;
            file = id;
            return kOk;
        }
    }

    wchar_t wide[kWideNameCapacity];
    if (!WideName(target.View(), wide, kWideNameCapacity) ||
        !FullName(hold, wide, slot.target, kWideNameCapacity)) {
        Release(slot);
        return kPathNotFound;
    }

    // ".NAME.zelk-PID-N" beside the target, as on the POSIX host.
    size_t dir = DirectoryLength(slot.target);
    size_t base = 0;
    while (slot.target[dir + base] != L'\0') ++base;
    const wchar_t kStem[] = L".zelk-";
    constexpr size_t kStemLength = sizeof(kStem) / sizeof(wchar_t) - 1;
    if (dir + 1 + base + kStemLength + 10 + 1 + 10 + 1 > kWideNameCapacity) {
        Release(slot);
        return kPathNotFound;
    }
    DWORD process = GetCurrentProcessId();
    HANDLE temporary = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_FILE_EXISTS;
    for (uint32_t attempt = 0; attempt < 100 && temporary == INVALID_HANDLE_VALUE; ++attempt) {
        wchar_t* p = slot.temporary;
        std::memcpy(p, slot.target, dir * sizeof(wchar_t));
        p += dir;
        *p++ = L'.';
        std::memcpy(p, slot.target + dir, base * sizeof(wchar_t));
        p += base;
        std::memcpy(p, kStem, kStemLength * sizeof(wchar_t));
        p += kStemLength;
        p += PutNumber(p, process);
        *p++ = L'-';
        p += PutNumber(p, attempt);
        *p = L'\0';
        temporary = CreateFileW(slot.temporary, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        if (temporary == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
        }
    }
    if (temporary == INVALID_HANDLE_VALUE) {
        slot.temporary[0] = L'\0';
        if (error == ERROR_ACCESS_DENIED && IsOpen(slot.targetHold)) {
            // The directory takes no new file but the target is writable:
            // it is emptied and written in place.
            HANDLE h = AsHandle(slot.targetHold);
            LARGE_INTEGER zero;
            zero.QuadPart = 0;
            if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
                status = LastStatus();
                Release(slot);
                return status;
            }
            slot.kind = Kind::InPlace;
            slot.handle = h;
            slot.targetHold = nullptr;
            file = id;
            return kOk;
        }
        Release(slot);
        return StatusFromWindowsError(error);
    }
    // Where the file system cannot do this, AbandonReplace still removes the
    // file by name.
    (void)SetDeleteOnClose(temporary, true);
    if (IsOpen(slot.targetHold)) CarryAttributes(AsHandle(slot.targetHold), temporary);
    slot.handle = temporary;
    g_pending.Named.store(false);
    std::memcpy(g_pending.Name, slot.temporary, sizeof(g_pending.Name));
    g_pending.Handle.store(temporary);
    file = id;
    return kOk;
}

StatusCode WindowsPlatform::CopyInHost(FileHandle, FileHandle, bool& done) {
    // No handle-to-handle copy here: the caller's read and write loop does it.
    done = false;
    return kOk;
}

bool WindowsPlatform::GetTimes(FileHandle file, FileTimes& times) {
    Slot* slot = Find(file);
    if (!slot || !IsOpen(slot->handle) || slot->kind == Kind::Console) return false;
    if (slot->kind == Kind::Reading && slot->timesAtOpen) {
        times = slot->openedTimes;
        return true;
    }
    FILETIME access, modify;
    if (!GetFileTime(AsHandle(slot->handle), nullptr, &access, &modify)) return false;
    FromFileTime(access, times.AccessSeconds, times.AccessNanoseconds);
    FromFileTime(modify, times.ModifySeconds, times.ModifyNanoseconds);
    return true;
}

bool WindowsPlatform::SetTimes(FileHandle file, const FileTimes& times) {
    Slot* slot = Find(file);
    if (!slot || !IsOpen(slot->handle) || slot->kind == Kind::Console) return false;
    FILETIME access = ToFileTime(times.AccessSeconds, times.AccessNanoseconds);
    FILETIME modify = ToFileTime(times.ModifySeconds, times.ModifyNanoseconds);
    return SetFileTime(AsHandle(slot->handle), nullptr, &access, &modify) != 0;
}

StatusCode WindowsPlatform::Flush(FileHandle file) {
    Slot* slot = Find(file);
    if (!slot || !IsOpen(slot->handle)) return kAccessDenied;
    HANDLE h = AsHandle(slot->handle);
    if (!FlushFileBuffers(h)) {
        // A device written in place may have nothing to flush.
        if (!IsDiskFile(h)) return kOk;
        return LastStatus();
    }
    return kOk;
}

StatusCode WindowsPlatform::CommitReplace(FileHandle file) {
    Slot* slot = Find(file);
    if (!slot) return kAccessDenied;
    if (slot->kind == Kind::InPlace) {
        StatusCode status = CloseHandle(AsHandle(slot->handle)) ? kOk : LastStatus();
        slot->handle = nullptr;
        Release(*slot);
        return status;
    }
    if (slot->kind != Kind::Replacing) return kAccessDenied;
    // The rename opens both files by name, so both are closed first, the
    // target before the temporary file stops being deleted on close.
    if (IsOpen(slot->targetHold)) {
        CloseHandle(AsHandle(slot->targetHold));
        slot->targetHold = nullptr;
    }
    if (IsOpen(slot->handle)) {
        HANDLE h = AsHandle(slot->handle);
        // From here an interrupt removes the file by name.
        g_pending.Named.store(true);
        HANDLE mine = h;
        (void)g_pending.Handle.compare_exchange_strong(mine, nullptr);
        (void)SetDeleteOnClose(h, false);
        BOOL closed = CloseHandle(h);
        slot->handle = nullptr;
        if (!closed) return LastStatus();
    }
    // One rename over the target, also for an existing one, whose attributes
    // went to the temporary file when it was made. (Not ReplaceFileW: wine's
    // moves the target away before it moves the new file in, and a process
    // killed between the two leaves no target at all.) Windows renames over
    // no file that someone has open: another run may open the target for a
    // moment (its probe), which is waited out; one that keeps it open makes
    // the target in use.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(slot->temporary, slot->target,
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            break;
        }
        DWORD error = GetLastError();
        bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
        if (!held) return StatusFromWindowsError(error);
        if (attempt == kRenameAttempts) return kFileInUse;
        Sleep(kRenameWaitMilliseconds);
    }
    g_pending.Named.store(false);
    slot->temporary[0] = L'\0';
    Release(*slot);
    return kOk;
}

void WindowsPlatform::AbandonReplace(FileHandle file) {
    Slot* slot = Find(file);
    if (!slot) return;
    if (slot->kind == Kind::Replacing) {
        g_pending.Handle.store(nullptr);
        g_pending.Named.store(false);
    }
    if (IsOpen(slot->handle)) CloseHandle(AsHandle(slot->handle));
    slot->handle = nullptr;
    if (slot->kind == Kind::Replacing && slot->temporary[0] != L'\0') {
        // Gone already when its delete disposition held.
        (void)DeleteFileW(slot->temporary);
    }
    slot->temporary[0] = L'\0';
    Release(*slot);
}

StatusCode WindowsPlatform::OpenSource(std::string_view name, FileHandle& file) {
    return OpenRead(name, file);
}

StatusCode WindowsPlatform::OpenTarget(std::string_view name, FileHandle& file) {
    return OpenRead(name, file);
}

void WindowsPlatform::ReleaseSignals() {}

}  // namespace zelk

// --- Directories ---------------------------------------------------------------

namespace zelk {
namespace {

bool EndsInSeparator(std::string_view name) {
    return !name.empty() && kDirectorySeparators.find(name.back()) != std::string_view::npos;
}

// A found name in the ANSI code page; false when it has no exact form there
// (the file could not be opened by that name).
bool NarrowName(const wchar_t* wide, char* narrow, size_t capacity, size_t& length) {
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, narrow,
                                static_cast<int>(capacity), nullptr, &lossy);
    if (n <= 1 || lossy) return false;
    length = static_cast<size_t>(n - 1);
    return true;
}

// A found entry that is a regular file: no directory or device, and a link
// whose target is neither.
bool IsRegularEntry(const WIN32_FIND_DATAW& found, const wchar_t* directory) {
    constexpr DWORD kNotFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    if ((found.dwFileAttributes & kNotFile) != 0) return false;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
    wchar_t full[WindowsPlatform::kWideNameCapacity];
    size_t dir = wcslen(directory);
    size_t name = wcslen(found.cFileName);
    if (dir + name + 1 > WindowsPlatform::kWideNameCapacity) return false;
    std::memcpy(full, directory, dir * sizeof(wchar_t));
    std::memcpy(full + dir, found.cFileName, (name + 1) * sizeof(wchar_t));
    HANDLE h = CreateFileW(full, FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool regular = IsDiskFile(h) && (AttributesOf(h) & FILE_ATTRIBUTE_DIRECTORY) == 0;
    CloseHandle(h);
    return regular;
}

}  // namespace

NameKind WindowsPlatform::KindOf(std::string_view name) {
    wchar_t wide[kWideNameCapacity];
    if (name.empty() || !WideName(name, wide, kWideNameCapacity)) return NameKind::Missing;
    DWORD attributes = GetFileAttributesW(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // A name that holds a wildcard is no valid name here: no file has it.
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                       error == ERROR_INVALID_NAME
                   ? NameKind::Missing
                   : NameKind::Other;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? NameKind::Directory : NameKind::Other;
}

StatusCode WindowsPlatform::ListFiles(std::string_view directory, FileNameSink& sink, bool& more) {
    more = false;
    // The directory as a prefix of the names in it, then the search for all.
    char prefix[kWideNameCapacity];
    size_t length = directory.size();
    if (length + 3 > sizeof prefix) return kPathNotFound;
    std::memcpy(prefix, directory.data(), length);
    if (length > 0 && !EndsInSeparator(directory)) prefix[length++] = '\\';
    wchar_t dir[kWideNameCapacity];
    if (!WideName(std::string_view(prefix, length), dir, kWideNameCapacity)) return kPathNotFound;
    size_t dirLength = wcslen(dir);
    if (dirLength + 2 > kWideNameCapacity) return kPathNotFound;
    wchar_t search[kWideNameCapacity];
    std::memcpy(search, dir, dirLength * sizeof(wchar_t));
    search[dirLength] = L'*';
    search[dirLength + 1] = L'\0';

    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(search, &found);
    if (find == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // A directory without a single entry, as the root of an empty drive.
        return error == ERROR_FILE_NOT_FOUND ? kOk : StatusFromWindowsError(error);
    }
    StatusCode status = kOk;
    uint32_t count = 0;
    do {
        if (found.cFileName[0] == L'.') continue;
        char narrow[kWideNameCapacity];
        size_t n = 0;
        if (!NarrowName(found.cFileName, narrow, sizeof narrow, n)) continue;
        std::string_view name(narrow, n);
        if (!sink.Wants(name) || !IsRegularEntry(found, dir)) continue;
        if (count == kMaxListedFiles || !sink.Take(name)) {
            more = true;
            break;
        }
        ++count;
    } while (FindNextFileW(find, &found));
    if (!more) {
        DWORD error = GetLastError();
        if (error != ERROR_NO_MORE_FILES) status = StatusFromWindowsError(error);
    }
    FindClose(find);
    return status;
}

bool WindowsPlatform::GetSize(FileHandle file, uint64_t& size) {
    Slot* slot = Find(file);
    if (!slot || slot->kind != Kind::Reading) return false;
    LARGE_INTEGER got;
    if (!GetFileSizeEx(AsHandle(slot->handle), &got)) return false;
    size = static_cast<uint64_t>(got.QuadPart);
    return true;
}

}  // namespace zelk
