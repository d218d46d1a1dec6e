#include "platform/windows_platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <bcrypt.h>

// windows.h names a macro after one of our members.
#undef WriteConsole

#include <atomic>
#include <cstring>

#include "platform/host_rules.h"

namespace zelk {
namespace {

// Not in every SDK's headers.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

struct ErrorStatus {
    DWORD Error;
    StatusCode Status;
    bool OnReadOnly;  // this status on a read; elsewhere the error is 5
};

constexpr ErrorStatus kErrorTable[] = {
    {ERROR_FILE_NOT_FOUND, kFileNotFound, false},
    {ERROR_PATH_NOT_FOUND, kPathNotFound, false},
    {ERROR_INVALID_DRIVE, kPathNotFound, false},
    {ERROR_INVALID_NAME, kPathNotFound, false},
    {ERROR_BAD_PATHNAME, kPathNotFound, false},
    {ERROR_BAD_NETPATH, kPathNotFound, false},
    {ERROR_FILENAME_EXCED_RANGE, kPathNotFound, false},
    {ERROR_DIRECTORY, kPathNotFound, false},
    {ERROR_CANT_RESOLVE_FILENAME, kPathNotFound, false},
    {ERROR_TOO_MANY_OPEN_FILES, kTooManyFiles, false},
    {ERROR_ACCESS_DENIED, kAccessDenied, false},
    {ERROR_WRITE_PROTECT, kAccessDenied, false},
    {ERROR_CRC, kReadFault, false},
    {ERROR_SECTOR_NOT_FOUND, kReadFault, false},
    {ERROR_READ_FAULT, kReadFault, false},
    {ERROR_IO_DEVICE, kReadFault, true},
    {ERROR_NOT_READY, kReadFault, true},
    {ERROR_NETNAME_DELETED, kReadFault, true},
    {ERROR_UNEXP_NET_ERR, kReadFault, true},
    {ERROR_SHARING_VIOLATION, kFileInUse, false},
    {ERROR_LOCK_VIOLATION, kFileInUse, false},
    {ERROR_BUSY, kFileInUse, false},
    {ERROR_USER_MAPPED_FILE, kFileInUse, false},
    {ERROR_HANDLE_DISK_FULL, kDiskFull, false},
    {ERROR_DISK_FULL, kDiskFull, false},
    {kErrorDiskQuotaExceeded, kDiskFull, false},
    {ERROR_FILE_TOO_LARGE, kDiskFull, false},
};

StatusCode LastStatus() { return StatusFromWindowsError(GetLastError()); }

// Another process has the file open in a way that excludes ours: waited out
// for a moment, then the file is in use.
bool IsSharingError(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// How long a file another process has open is waited for.
constexpr ULONGLONG kRetryMilliseconds = 1000;
constexpr DWORD kPauseMilliseconds = 10;

// How long the console control handler waits for the run to end itself:
// longer than a log line takes that waits for its file.
constexpr int kInterruptWaitSteps = 500;

struct RetryClock {
    ULONGLONG Start = GetTickCount64();
    bool Over() const { return GetTickCount64() - Start >= kRetryMilliseconds; }
};

bool HasLongPrefix(const wchar_t* name) {
    return name[0] == L'\\' && name[1] == L'\\' && (name[2] == L'?' || name[2] == L'.') &&
           name[3] == L'\\';
}

size_t WideLength(const wchar_t* s) {
    size_t n = 0;
    while (s[n] != L'\0') ++n;
    return n;
}

// A full name in the "\\?\" form, also when it is short: the form the
// temporary file and the rename work with.
bool LongForm(const wchar_t* full, wchar_t* out, size_t capacity) {
    size_t length = WideLength(full);
    const wchar_t* prefix = L"";
    size_t skip = 0;
    if (HasLongPrefix(full)) {
        prefix = L"";
    } else if (full[0] == L'\\' && full[1] == L'\\') {
        prefix = L"\\\\?\\UNC";  // "\\server\share" becomes "\\?\UNC\server\share"
        skip = 1;
    } else {
        prefix = L"\\\\?\\";
    }
    size_t prefixLength = WideLength(prefix);
    if (prefixLength + length - skip + 1 > capacity) return false;
    std::memcpy(out, prefix, prefixLength * sizeof(wchar_t));
    std::memcpy(out + prefixLength, full + skip, (length - skip + 1) * sizeof(wchar_t));
    return true;
}

// Room for a name as the program hands it over: a file found in a directory
// joined to the directory's name, longer than any name it reads.
constexpr size_t kNameUnits = 1024;

// The full name of a name that does not exist yet, or may not.
bool FullPath(const wchar_t* name, wchar_t* full, size_t capacity) {
    DWORD n = GetFullPathNameW(name, static_cast<DWORD>(capacity), full, nullptr);
    return n > 0 && n < capacity;
}

// The bytes of a name as the system takes them: converted, made full and,
// when long, put in the "\\?\" form.
bool SystemName(std::string_view name, wchar_t* out, size_t capacity) {
    wchar_t wide[kNameUnits];
    wchar_t full[WindowsPlatform::kWideNameCapacity];
    return WideFromBytes(name, wide, kNameUnits) &&
           FullPath(wide, full, WindowsPlatform::kWideNameCapacity) &&
           SystemForm(full, out, capacity);
}

DWORD AttributesOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(file, &info) ? info.dwFileAttributes : 0;
}

bool IsDiskFile(HANDLE file) { return GetFileType(file) == FILE_TYPE_DISK; }

// Whether two open handles are one file, told by volume and file index.
bool IsSameFile(HANDLE file, HANDLE other) {
    BY_HANDLE_FILE_INFORMATION a, b;
    return GetFileInformationByHandle(file, &a) && GetFileInformationByHandle(other, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// Whether the open file is the one the full name leads to (the same name, a
// hard link or a link to it).
bool IsSameFile(HANDLE file, const wchar_t* name) {
    HANDLE other = CreateFileW(name, FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (other == INVALID_HANDLE_VALUE) return false;
    bool same = IsSameFile(file, other);
    CloseHandle(other);
    return same;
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

// The full name of the file behind an open handle (links resolved), in the
// "\\?\" form, or of a name that does not exist yet.
bool TargetName(HANDLE existing, std::string_view name, wchar_t* out, size_t capacity) {
    wchar_t full[WindowsPlatform::kWideNameCapacity];
    DWORD cap = static_cast<DWORD>(WindowsPlatform::kWideNameCapacity);
    if (existing != INVALID_HANDLE_VALUE) {
        DWORD n = GetFinalPathNameByHandleW(existing, full, cap, FILE_NAME_NORMALIZED);
        if (n > 0 && n < cap) return LongForm(full, out, capacity);
    }
    wchar_t wide[kNameUnits];
    return WideFromBytes(name, wide, kNameUnits) && FullPath(wide, full, cap) &&
           LongForm(full, out, capacity);
}

// ".NAME.zelk-" and 16 hexadecimal digits, beside the target. The name is
// shortened where the whole would exceed a name part's 255 characters or the
// longest full name: the temporary name never makes a valid target fail.
bool TemporaryName(const wchar_t* target, uint64_t random, wchar_t* out, size_t capacity) {
    const wchar_t kStem[] = L".zelk-";
    constexpr size_t kStemLength = sizeof(kStem) / sizeof(wchar_t) - 1;
    constexpr size_t kDigits = 16;
    constexpr size_t kAdded = 1 + kStemLength + kDigits;
    constexpr size_t kLongestPart = 255;
    size_t dir = DirectoryLength(target);
    size_t base = WideLength(target + dir);
    if (dir + kAdded + 1 > capacity) return false;
    size_t keep = base;
    if (keep > kLongestPart - kAdded) keep = kLongestPart - kAdded;
    if (dir + kAdded + keep + 1 > capacity) keep = capacity - 1 - dir - kAdded;
    // Half a surrogate pair would be no character.
    if (keep > 0 && target[dir + keep - 1] >= 0xD800 && target[dir + keep - 1] < 0xDC00) --keep;
    wchar_t* p = out;
    std::memcpy(p, target, dir * sizeof(wchar_t));
    p += dir;
    *p++ = L'.';
    std::memcpy(p, target + dir, keep * sizeof(wchar_t));
    p += keep;
    std::memcpy(p, kStem, kStemLength * sizeof(wchar_t));
    p += kStemLength;
    for (size_t i = 0; i < kDigits; ++i) {
        *p++ = L"0123456789abcdef"[(random >> (4 * (kDigits - 1 - i))) & 0xF];
    }
    *p = L'\0';
    return true;
}

// Whether nothing of that name exists: a create refused though the name is
// free means the directory takes no new file. A file of that name that is
// being deleted refuses a create too, and its name is not free.
bool NameIsFree(const wchar_t* name) {
    return GetFileAttributesW(name) == INVALID_FILE_ATTRIBUTES &&
           GetLastError() == ERROR_FILE_NOT_FOUND;
}

// Whether a refused rename is another process's handle on the target rather
// than a refusal of the delete right: the target can be opened for deleting.
bool TargetIsHeld(const wchar_t* target) {
    HANDLE h = CreateFileW(target, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return IsSharingError(GetLastError());
    CloseHandle(h);
    return true;
}

// The rename of an open file over another. With the POSIX flag (Windows 10
// from 1809, NTFS) it replaces a target that others hold open, as long as
// they share deleting, and the handles stay on the old file.
struct RenameInfo {
    DWORD Flags;  // or, for the old rename, ReplaceIfExists in the first byte
    HANDLE RootDirectory;
    DWORD FileNameLength;  // in bytes
    WCHAR FileName[WindowsPlatform::kWideNameCapacity];
};
constexpr DWORD kRenameReplace = 0x1;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
constexpr DWORD kRenamePosix = 0x2;    // FILE_RENAME_FLAG_POSIX_SEMANTICS
constexpr FILE_INFO_BY_HANDLE_CLASS kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Errors of a system or file system that has no POSIX rename.
bool IsUnsupported(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED;
}

// The new name in its "\\?\" form; the system makes it its own.
void SetRenameTarget(RenameInfo& info, const wchar_t* target) {
    size_t n = WideLength(target);
    std::memcpy(info.FileName, target, (n + 1) * sizeof(wchar_t));
    info.RootDirectory = nullptr;
    info.FileNameLength = static_cast<DWORD>(n * sizeof(wchar_t));
}

DWORD RenameSize(const RenameInfo& info) {
    return static_cast<DWORD>(offsetof(RenameInfo, FileName) + info.FileNameLength +
                              sizeof(wchar_t));
}

// Set by the console control handler, which runs on a thread of its own and
// can reach no object: the one mutable global of this host.
std::atomic<bool> g_interrupted{false};

// Ctrl-C ends the run with 255. The handler does no file or heap work: the
// run's own thread, which may hold the heap's lock at this moment, acts on
// the flag at its next host call (after a rename: once the block's log line
// is written), removes its temporary file and ends the process. A run stuck in a system call (a
// share that stopped answering) is ended from here after a while; a temporary file marked for
// deletion goes with its last handle. Ctrl-Break is ignored; every other event keeps the system's
// default.
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event == CTRL_BREAK_EVENT) return TRUE;
    if (event != CTRL_C_EVENT) return FALSE;
    g_interrupted.store(true);
    for (int i = 0; i < kInterruptWaitSteps; ++i) Sleep(kPauseMilliseconds);
    TerminateProcess(GetCurrentProcess(), 255);
    return TRUE;
}

HANDLE AsHandle(void* h) { return static_cast<HANDLE>(h); }
bool IsOpen(void* h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// Opens a file we read again, sharing writing as well, at the position the
// old handle has reached; the old handle is closed. On any failure the old
// handle stays as it was.
bool ReopenSharingWriting(void*& handle, const wchar_t* name) {
    HANDLE old = AsHandle(handle);
    HANDLE again = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (again == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER zero{}, at{};
    if (!IsSameFile(old, again) || !SetFilePointerEx(old, zero, &at, FILE_CURRENT) ||
        !SetFilePointerEx(again, at, nullptr, FILE_BEGIN)) {
        CloseHandle(again);
        return false;
    }
    CloseHandle(old);
    handle = again;
    return true;
}

// Bytes for the console, by the naming rule; bytes the code page does not
// define are shown as the system's best guess.
int WideForDisplay(const char* data, int size, wchar_t* wide, int capacity) {
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, data, size, wide, capacity);
    if (n > 0) return n;
    return MultiByteToWideChar(CP_ACP, 0, data, size, wide, capacity);
}

// A console gets its characters as UTF-16, so they show as they are meant
// whatever its code page.
StatusCode WriteToConsole(HANDLE console, const char* data, size_t size, size_t& written) {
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
        if (!WriteConsoleW(console, wide, static_cast<DWORD>(units), &done, nullptr)) {
            return LastStatus();
        }
        if (done != static_cast<DWORD>(units)) return kOk;
        written += n;
    }
    return kOk;
}

// One write to a standard stream: characters to a console, bytes elsewhere.
StatusCode WriteToStream(HANDLE stream, const char* data, size_t size, size_t& written) {
    written = 0;
    if (size == 0) return kOk;
    DWORD mode = 0;
    if (GetConsoleMode(stream, &mode)) return WriteToConsole(stream, data, size, written);
    DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD n = 0;
    BOOL ok = WriteFile(stream, data, want, &n, nullptr);
    written = n;
    return ok ? kOk : LastStatus();
}

StatusCode WriteWhole(DWORD stream, const char* data, size_t size) {
    size_t written = 0;
    StatusCode status = WriteToStream(GetStdHandle(stream), data, size, written);
    if (status != kOk) return status;
    return written == size ? kOk : kDiskFull;
}

// One character as UTF-8; returns the count of bytes.
size_t EncodeUtf8(uint32_t c, char* bytes) {
    if (c < 0x80) {
        bytes[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (c >> 6));
        bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (c >> 12));
        bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    bytes[0] = static_cast<char>(0xF0 | (c >> 18));
    bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

}  // namespace

StatusCode StatusFromWindowsError(uint32_t error, ErrorSide side) {
    for (const ErrorStatus& entry : kErrorTable) {
        if (entry.Error != error) continue;
        if (entry.OnReadOnly && side != ErrorSide::Reading) return kAccessDenied;
        return entry.Status;
    }
    return kAccessDenied;
}

size_t Utf8FromWide(const wchar_t* wide, size_t units, char* out, size_t capacity) {
    size_t n = 0;
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = static_cast<uint16_t>(wide[i]);
        uint32_t next = i + 1 < units ? static_cast<uint16_t>(wide[i + 1]) : 0;
        if (c >= 0xD800 && c < 0xDC00 && next >= 0xDC00 && next < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = '?';
        }
        char bytes[4];
        size_t size = EncodeUtf8(c, bytes);
        if (n + size > capacity) break;
        std::memcpy(out + n, bytes, size);
        n += size;
    }
    return n;
}

bool WideFromBytes(std::string_view bytes, wchar_t* wide, size_t capacity) {
    wide[0] = L'\0';
    if (bytes.find('\0') != std::string_view::npos) return false;
    if (bytes.empty()) return true;
    if (bytes.size() >= capacity) return false;  // never more units than bytes
    int size = static_cast<int>(bytes.size());
    int room = static_cast<int>(capacity - 1);
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, wide, room);
    if (n <= 0)
        n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, wide, room);
    if (n <= 0) return false;
    wide[n] = L'\0';
    return true;
}

bool SystemForm(const wchar_t* full, wchar_t* out, size_t capacity) {
    size_t length = WideLength(full);
    if (length < MAX_PATH || HasLongPrefix(full)) {
        if (length + 1 > capacity) return false;
        std::memcpy(out, full, (length + 1) * sizeof(wchar_t));
        return true;
    }
    return LongForm(full, out, capacity);
}

uint64_t WindowsPlatform::SystemRandom() {
    uint64_t value = 0;
    if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof(value),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0) {
        return value;
    }
    // Without the system's generator: the clock's finest count and the process.
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<uint64_t>(counter.QuadPart) * 0x9E3779B97F4A7C15u ^
           (static_cast<uint64_t>(GetCurrentProcessId()) << 32);
}

WindowsPlatform::WindowsPlatform(int argc, const wchar_t* const* argv, RandomSource random)
    : random_(random) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        // Three bytes at most for each UTF-16 unit.
        char narrow[3 * kWideNameCapacity];
        size_t n = Utf8FromWide(argv[i], WideLength(argv[i]), narrow, sizeof(narrow));
        line_.Add(std::string_view(narrow, n));
    }
}

WindowsPlatform::~WindowsPlatform() {
    for (Slot& slot : slots_) {
        if (slot.SlotKind == Kind::Replacing || slot.SlotKind == Kind::InPlace) {
            AbandonReplace(static_cast<FileHandle>(&slot - slots_));
        } else {
            Release(slot);
        }
    }
    for (void* library : lateLibraries_)
        if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

void WindowsPlatform::Pause() {
    Sleep(kPauseMilliseconds);
    ActOnInterrupt();
}

void WindowsPlatform::ActOnInterrupt() {
    if (interruptHeld_ || !g_interrupted.load()) return;
    if (replacing_.File != kNoFile) AbandonReplace(replacing_.File);
    TerminateProcess(GetCurrentProcess(), 255);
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
    // Without a console there is nothing to interrupt; that is no failure.
    (void)SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    return kOk;
}

void WindowsPlatform::ExitProcess(uint16_t code) {
    // A Ctrl-C noticed before the end still ends the run with 255; one during
    // the process's own teardown does not change its exit code.
    interruptHeld_ = false;
    ActOnInterrupt();
    (void)SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    (void)SetConsoleCtrlHandler(nullptr, TRUE);
    ::ExitProcess(code);
}

// --- Command line ------------------------------------------------------------

uint16_t WindowsPlatform::ArgCount() const { return line_.Count(); }

LineText WindowsPlatform::Arg(uint16_t n) const { return line_.Arg(n); }

LineText WindowsPlatform::ProgramPath() const {
    constexpr DWORD kCapacity = 1024;
    wchar_t wide[kCapacity];
    DWORD n = GetModuleFileNameW(nullptr, wide, kCapacity);
    if (n == 0 || n >= kCapacity) return {};
    char narrow[LineText::kCapacity];
    size_t got = Utf8FromWide(wide, n, narrow, sizeof(narrow));
    return LineText::From(std::string_view(narrow, got));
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

StatusCode WindowsPlatform::WriteStdout(const char* data, size_t size) {
    ActOnInterrupt();
    return WriteWhole(STD_OUTPUT_HANDLE, data, size);
}

StatusCode WindowsPlatform::WriteConsole(const char* data, size_t size) {
    ActOnInterrupt();
    return WriteWhole(STD_ERROR_HANDLE, data, size);
}

// --- Files -------------------------------------------------------------------

WindowsPlatform::Slot* WindowsPlatform::Find(FileHandle file) {
    if (file < 0 || file >= kSlots || slots_[file].SlotKind == Kind::Free) return nullptr;
    return &slots_[file];
}

StatusCode WindowsPlatform::NewSlot(Kind kind, FileHandle& file) {
    for (int i = 0; i < kSlots; ++i) {
        if (slots_[i].SlotKind != Kind::Free) continue;
        slots_[i] = Slot{};
        slots_[i].SlotKind = kind;
        file = static_cast<FileHandle>(i);
        return kOk;
    }
    return kTooManyFiles;
}

void WindowsPlatform::Release(Slot& slot) {
    if (slot.SlotKind != Kind::Console && IsOpen(slot.Handle)) CloseHandle(AsHandle(slot.Handle));
    if (IsOpen(slot.TargetHold)) CloseHandle(AsHandle(slot.TargetHold));
    if (replacing_.File == static_cast<FileHandle>(&slot - slots_)) replacing_.File = kNoFile;
    slot = Slot{};
}

// Opens a name for the access and share mode; a sharing violation is
// retried for a moment. A directory is refused as 5, and so is a read-only
// file opened for writing: the system refuses that itself, except to a Unix
// superuser under wine.
StatusCode WindowsPlatform::Open(std::string_view name, uint32_t access, uint32_t share,
                                 uint32_t disposition, void*& file) {
    file = INVALID_HANDLE_VALUE;
    // No name is no file, as on the POSIX host.
    if (name.empty()) return kFileNotFound;
    wchar_t system[kWideNameCapacity];
    if (!SystemName(name, system, kWideNameCapacity)) return kPathNotFound;
    HANDLE h;
    for (RetryClock retry;; Pause()) {
        h = CreateFileW(system, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
        if (h != INVALID_HANDLE_VALUE) break;
        DWORD error = GetLastError();
        if (!IsSharingError(error) || retry.Over()) return StatusFromWindowsError(error);
    }
    DWORD attributes = AttributesOf(h);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        ((access & GENERIC_WRITE) != 0 && (attributes & FILE_ATTRIBUTE_READONLY) != 0)) {
        CloseHandle(h);
        return kAccessDenied;
    }
    file = h;
    return kOk;
}

StatusCode WindowsPlatform::OpenRead(std::string_view name, FileHandle& file) {
    ActOnInterrupt();
    file = kNoFile;
    void* h;
    StatusCode status = Open(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, h);
    if (status != kOk) return status;
    FileHandle id;
    if ((status = NewSlot(Kind::Reading, id)) != kOk) {
        CloseHandle(AsHandle(h));
        return status;
    }
    Slot& slot = slots_[id];
    slot.Handle = h;
    // The times a copy carries are the source's before the copy read it:
    // reading moves the access time, and nobody can write while we read.
    FILETIME access, modify;
    slot.TimesAtOpen = GetFileTime(AsHandle(h), nullptr, &access, &modify) != 0;
    if (slot.TimesAtOpen) {
        FromFileTime(access, slot.OpenedTimes.AccessSeconds, slot.OpenedTimes.AccessNanoseconds);
        FromFileTime(modify, slot.OpenedTimes.ModifySeconds, slot.OpenedTimes.ModifyNanoseconds);
    }
    file = id;
    return kOk;
}

StatusCode WindowsPlatform::Read(FileHandle file, char* buffer, size_t size, size_t& got) {
    ActOnInterrupt();
    got = 0;
    Slot* slot = Find(file);
    if (!slot || slot->SlotKind != Kind::Reading) return kAccessDenied;
    DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD n = 0;
    if (!ReadFile(AsHandle(slot->Handle), buffer, want, &n, nullptr)) {
        DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return kOk;
        return StatusFromWindowsError(error, ErrorSide::Reading);
    }
    got = n;
    return kOk;
}

StatusCode WindowsPlatform::OpenForAppend(const LineText& name, bool create, FileHandle& file) {
    ActOnInterrupt();
    file = kNoFile;
    if (IsConsoleName(name.View())) return NewSlot(Kind::Console, file);
    ShareOwnReads(name.View());
    // Others may read the log while a line goes in (a viewer that follows
    // it); a second writer waits for the first.
    void* h;
    StatusCode status = Open(name.View(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                             create ? OPEN_ALWAYS : OPEN_EXISTING, h);
    if (status != kOk) return status;
    // A device (NUL, a port) is written as it is: no search, no cut.
    if (IsDiskFile(AsHandle(h)) && (status = CutAtCtrlZ(AsHandle(h))) != kOk) {
        CloseHandle(AsHandle(h));
        return status;
    }
    FileHandle id;
    if ((status = NewSlot(Kind::Appending, id)) != kOk) {
        CloseHandle(AsHandle(h));
        return status;
    }
    slots_[id].Handle = h;
    file = id;
    return kOk;
}

// Our own read of the file a log goes to (the configuration as its own log)
// shares only reading and would make the log in use to us: that read goes
// on in the same slot, sharing writing. Other processes' opens still count.
void WindowsPlatform::ShareOwnReads(std::string_view name) {
    wchar_t system[kWideNameCapacity];
    bool named = false;
    for (Slot& slot : slots_) {
        if (slot.SlotKind != Kind::Reading) continue;
        if (!named && !(named = SystemName(name, system, kWideNameCapacity))) return;
        if (IsSameFile(AsHandle(slot.Handle), system)) ReopenSharingWriting(slot.Handle, system);
    }
}

StatusCode WindowsPlatform::OpenAppend(const LineText& name, FileHandle& file) {
    return OpenForAppend(name, false, file);
}

StatusCode WindowsPlatform::CreateAppend(const LineText& name, FileHandle& file) {
    return OpenForAppend(name, true, file);
}

StatusCode WindowsPlatform::Write(FileHandle file, const char* data, size_t size, size_t& written) {
    ActOnInterrupt();
    written = 0;
    Slot* slot = Find(file);
    if (!slot || slot->SlotKind == Kind::Reading || slot->SlotKind == Kind::Unchanged)
        return kAccessDenied;
    if (size == 0) return kOk;
    if (slot->SlotKind == Kind::Console) {
        return WriteToStream(GetStdHandle(STD_ERROR_HANDLE), data, size, written);
    }
    DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD n = 0;
    BOOL ok = WriteFile(AsHandle(slot->Handle), data, want, &n, nullptr);
    written = n;
    return ok ? kOk : LastStatus();
}

StatusCode WindowsPlatform::Close(FileHandle file) {
    ActOnInterrupt();
    Slot* slot = Find(file);
    if (!slot) return kAccessDenied;
    if (slot->SlotKind == Kind::Replacing || slot->SlotKind == Kind::InPlace ||
        slot->SlotKind == Kind::Unchanged) {
        AbandonReplace(file);
        return kOk;
    }
    StatusCode status = kOk;
    if (slot->SlotKind != Kind::Console && !CloseHandle(AsHandle(slot->Handle)))
        status = LastStatus();
    slot->Handle = nullptr;
    Release(*slot);
    return status;
}

// --- Replacing a target ------------------------------------------------------

StatusCode WindowsPlatform::BeginReplace(FileHandle source, const PathString& target,
                                         FileHandle& file) {
    ActOnInterrupt();
    file = kNoFile;
    if (replacing_.File != kNoFile) return kTooManyFiles;
    FileHandle id;
    StatusCode status = NewSlot(Kind::Replacing, id);
    if (status != kOk) return status;
    Slot& slot = slots_[id];

    // Our own read of the source would keep the target from being held.
    const Slot* from = Find(source);
    wchar_t system[kWideNameCapacity];
    if (from && from->SlotKind == Kind::Reading &&
        SystemName(target.View(), system, kWideNameCapacity) &&
        IsSameFile(AsHandle(from->Handle), system)) {
        slot.SlotKind = Kind::Unchanged;
        file = id;
        return kOk;
    }

    // An existing target is held for writing until the rename: a read-only
    // file is 5 and a process that denies writing 162 before a byte is
    // written. The hold shares reading (a viewer may show it meanwhile) and
    // deleting (the rename replaces it).
    void* hold;
    status = Open(target.View(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
                  hold);
    if (status != kOk && status != kFileNotFound) {
        Release(slot);
        return status;
    }
    if (status == kOk) {
        slot.TargetHold = hold;
        // A device is written in place.
        if (!IsDiskFile(AsHandle(hold))) return WriteInPlace(slot, false, file);
    }
    if (!TargetName(IsOpen(slot.TargetHold) ? AsHandle(slot.TargetHold) : INVALID_HANDLE_VALUE,
                    target.View(), replacing_.Target, kWideNameCapacity)) {
        Release(slot);
        return kPathNotFound;
    }
    replacing_.File = id;
    void* temporary = nullptr;
    status = MakeTemporary(temporary);
    if (status == kOk) {
        // Where the file system cannot do this, AbandonReplace still removes
        // the file by name.
        (void)SetDeleteOnClose(AsHandle(temporary), true);
        if (IsOpen(slot.TargetHold)) {
            CarryAttributes(AsHandle(slot.TargetHold), AsHandle(temporary));
        }
        slot.Handle = temporary;
        file = id;
        return kOk;
    }
    replacing_.Temporary[0] = L'\0';
    replacing_.File = kNoFile;
    // The directory takes no new file but the target is writable: it is
    // emptied and written in place.
    if (temporary == INVALID_HANDLE_VALUE && IsOpen(slot.TargetHold)) {
        return WriteInPlace(slot, true, file);
    }
    Release(slot);
    return status;
}

// The hold BeginReplace takes on an existing target, taken and given back:
// a read-only file is 5, a process that denies writing 162. Whether the
// directory takes a new file shows only when one is made: a missing target
// is 0.
StatusCode WindowsPlatform::ProbeReplace(const PathString& target) {
    ActOnInterrupt();
    void* hold;
    StatusCode status = Open(target.View(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             OPEN_EXISTING, hold);
    if (status == kFileNotFound) return kOk;
    if (status == kOk) CloseHandle(AsHandle(hold));
    return status;
}

// Turns the held target into the destination itself, emptied first where
// asked.
StatusCode WindowsPlatform::WriteInPlace(Slot& slot, bool empty, FileHandle& file) {
    HANDLE h = AsHandle(slot.TargetHold);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (empty && (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h))) {
        StatusCode status = LastStatus();
        Release(slot);
        return status;
    }
    slot.SlotKind = Kind::InPlace;
    slot.Handle = h;
    slot.TargetHold = nullptr;
    file = static_cast<FileHandle>(&slot - slots_);
    return kOk;
}

// Creates the temporary file under a new random name, again on a clash with
// a file of that name (one of an earlier run may still be being deleted).
// temporary is INVALID_HANDLE_VALUE when the directory refuses new files.
StatusCode WindowsPlatform::MakeTemporary(void*& temporary) {
    temporary = nullptr;
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!TemporaryName(replacing_.Target, random_(), replacing_.Temporary, kWideNameCapacity)) {
            return kPathNotFound;
        }
        HANDLE h = CreateFileW(replacing_.Temporary, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            temporary = h;
            return kOk;
        }
        DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || IsSharingError(error)) {
            continue;
        }
        if (error == ERROR_ACCESS_DENIED && !NameIsFree(replacing_.Temporary)) continue;
        if (error == ERROR_ACCESS_DENIED) temporary = INVALID_HANDLE_VALUE;
        return StatusFromWindowsError(error);
    }
    // Name after name taken: nothing is written in place for that.
    return kAccessDenied;
}

StatusCode WindowsPlatform::CopyInHost(FileHandle, FileHandle destination, bool& done) {
    // No handle-to-handle copy here: the caller's read and write loop does
    // it, unless the target holds every byte already.
    Slot* slot = Find(destination);
    done = slot && slot->SlotKind == Kind::Unchanged;
    return kOk;
}

bool WindowsPlatform::GetTimes(FileHandle file, FileTimes& times) {
    Slot* slot = Find(file);
    if (!slot || !IsOpen(slot->Handle) || slot->SlotKind == Kind::Console) return false;
    if (slot->SlotKind == Kind::Reading && slot->TimesAtOpen) {
        times = slot->OpenedTimes;
        return true;
    }
    FILETIME access, modify;
    if (!GetFileTime(AsHandle(slot->Handle), nullptr, &access, &modify)) return false;
    FromFileTime(access, times.AccessSeconds, times.AccessNanoseconds);
    FromFileTime(modify, times.ModifySeconds, times.ModifyNanoseconds);
    return true;
}

bool WindowsPlatform::SetTimes(FileHandle file, const FileTimes& times) {
    Slot* slot = Find(file);
    if (!slot || !IsOpen(slot->Handle) || slot->SlotKind == Kind::Console) return false;
    FILETIME access = ToFileTime(times.AccessSeconds, times.AccessNanoseconds);
    FILETIME modify = ToFileTime(times.ModifySeconds, times.ModifyNanoseconds);
    return SetFileTime(AsHandle(slot->Handle), nullptr, &access, &modify) != 0;
}

StatusCode WindowsPlatform::Flush(FileHandle file) {
    ActOnInterrupt();
    Slot* slot = Find(file);
    if (slot && slot->SlotKind == Kind::Unchanged) return kOk;
    if (!slot || !IsOpen(slot->Handle)) return kAccessDenied;
    HANDLE h = AsHandle(slot->Handle);
    if (!FlushFileBuffers(h)) {
        // A device written in place may have nothing to flush.
        if (!IsDiskFile(h)) return kOk;
        return LastStatus();
    }
    return kOk;
}

// Renames the open temporary file over the target. Another process's handle
// on the target (a reader that does not share deleting, or any handle where
// the rename cannot replace an open file) is waited out for a moment, then
// the target is in use; a refused delete right is 5.
StatusCode WindowsPlatform::RenameOverTarget(Slot& slot) {
    static_assert(sizeof(RenameInfo) > 2 * kWideNameCapacity);
    RenameInfo info;
    SetRenameTarget(info, replacing_.Target);
    bool posix = true;
    for (RetryClock retry;; Pause()) {
        info.Flags = posix ? kRenameReplace | kRenamePosix : TRUE;
        FILE_INFO_BY_HANDLE_CLASS kind = posix ? kRenameInfoEx : FileRenameInfo;
        // The file keeps its data only for the rename itself: a process
        // ended while it waits for the target leaves nothing behind.
        HANDLE h = AsHandle(slot.Handle);
        (void)SetDeleteOnClose(h, false);
        if (SetFileInformationByHandle(h, kind, &info, RenameSize(info))) return kOk;
        DWORD error = GetLastError();
        (void)SetDeleteOnClose(h, true);
        if (posix && IsUnsupported(error)) {
            // The older rename replaces no file that is open, ours included.
            posix = false;
            if (IsOpen(slot.TargetHold)) CloseHandle(AsHandle(slot.TargetHold));
            slot.TargetHold = nullptr;
            continue;
        }
        bool held = IsSharingError(error) ||
                    (error == ERROR_ACCESS_DENIED && TargetIsHeld(replacing_.Target));
        if (!held) return StatusFromWindowsError(error);
        if (retry.Over()) return kFileInUse;
    }
}

StatusCode WindowsPlatform::CommitReplace(FileHandle file) {
    ActOnInterrupt();
    Slot* slot = Find(file);
    if (!slot) return kAccessDenied;
    if (slot->SlotKind == Kind::Unchanged) {
        Release(*slot);
        return kOk;
    }
    if (slot->SlotKind == Kind::InPlace) {
        StatusCode status = CloseHandle(AsHandle(slot->Handle)) ? kOk : LastStatus();
        slot->Handle = nullptr;
        Release(*slot);
        return status;
    }
    if (slot->SlotKind != Kind::Replacing) return kAccessDenied;
    // An interrupt during the rename waits for it: the run acts on it at
    // its next call.
    HANDLE h = AsHandle(slot->Handle);
    StatusCode status = RenameOverTarget(*slot);
    if (status != kOk) return status;
    // Its name is the target's now: nothing to remove any more. An
    // interrupt from here waits for the block's log line.
    replacing_.Temporary[0] = L'\0';
    interruptHeld_ = true;
    BOOL closed = CloseHandle(h);
    slot->Handle = nullptr;
    status = closed ? kOk : LastStatus();
    Release(*slot);
    return status;
}

void WindowsPlatform::AbandonReplace(FileHandle file) {
    Slot* slot = Find(file);
    if (!slot) return;
    if (IsOpen(slot->Handle)) CloseHandle(AsHandle(slot->Handle));
    slot->Handle = nullptr;
    if (slot->SlotKind == Kind::Replacing && replacing_.File == file) {
        // Gone already when its delete disposition held.
        if (replacing_.Temporary[0] != L'\0') (void)DeleteFileW(replacing_.Temporary);
        replacing_.Temporary[0] = L'\0';
    }
    Release(*slot);
}

StatusCode WindowsPlatform::OpenSource(std::string_view name, FileHandle& file) {
    return OpenRead(name, file);
}

StatusCode WindowsPlatform::OpenTarget(std::string_view name, FileHandle& file) {
    return OpenRead(name, file);
}

void WindowsPlatform::ReleaseSignals() {
    interruptHeld_ = false;
    ActOnInterrupt();
}

}  // namespace zelk

// --- Directories ---------------------------------------------------------------

namespace zelk {
namespace {

bool EndsInSeparator(std::string_view name) {
    return !name.empty() && kDirectorySeparators.find(name.back()) != std::string_view::npos;
}

// A found name as bytes that the naming rule turns back into it when joined
// to the directory's bytes: UTF-8 beside a directory written in UTF-8 (or
// ASCII), the ANSI code page beside one written in it. False when it has no
// exact form there (the file could not be opened by that name).
bool NarrowName(const wchar_t* wide, bool utf8, char* narrow, size_t capacity, size_t& length) {
    size_t units = WideLength(wide);
    if (utf8) {
        length = Utf8FromWide(wide, units, narrow, capacity);
        // A cut name, or half a surrogate pair, which became "?".
        wchar_t back[4 * MAX_PATH];  // a found name has at most MAX_PATH units
        return length > 0 && WideFromBytes(std::string_view(narrow, length), back, 4 * MAX_PATH) &&
               std::memcmp(back, wide, (units + 1) * sizeof(wchar_t)) == 0;
    }
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, narrow,
                                static_cast<int>(capacity), nullptr, &lossy);
    if (n <= 1 || lossy) return false;
    length = static_cast<size_t>(n - 1);
    return true;
}

bool IsUtf8(std::string_view bytes) {
    if (bytes.empty()) return true;
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                               static_cast<int>(bytes.size()), nullptr, 0) > 0;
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

// Whether a directory takes a new file shows only when one is made, and
// opening a device to see what it is may already act on it.
bool WindowsPlatform::WritesInPlace(const PathString&) { return false; }

NameKind WindowsPlatform::KindOf(std::string_view name) {
    wchar_t wide[kWideNameCapacity];
    if (name.empty() || !SystemName(name, wide, kWideNameCapacity)) return NameKind::Missing;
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

// Volume and file index of what the name leads to, a directory too.
bool WindowsPlatform::IdOf(std::string_view name, FileId& id) {
    wchar_t wide[kWideNameCapacity];
    if (name.empty() || !SystemName(name, wide, kWideNameCapacity)) return false;
    HANDLE h = CreateFileW(wide, FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!known) return false;
    id.Device = info.dwVolumeSerialNumber;
    id.Node = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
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
    std::string_view written(prefix, length);
    const bool utf8 = IsUtf8(written);
    if (length == 0) {
        dir[0] = L'\0';
    } else if (!SystemName(written, dir, kWideNameCapacity)) {
        return kPathNotFound;
    }
    // The full name may have lost the separator at its end.
    size_t dirLength = wcslen(dir);
    if (dirLength > 0 && dir[dirLength - 1] != L'\\' && dir[dirLength - 1] != L'/' &&
        dir[dirLength - 1] != L':') {
        if (dirLength + 1 >= kWideNameCapacity) return kPathNotFound;
        dir[dirLength++] = L'\\';
        dir[dirLength] = L'\0';
    }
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
    do {
        if (found.cFileName[0] == L'.') continue;
        char narrow[kWideNameCapacity];
        size_t n = 0;
        if (!NarrowName(found.cFileName, utf8, narrow, sizeof narrow, n)) continue;
        std::string_view name(narrow, n);
        if (!sink.Wants(name) || !IsRegularEntry(found, dir)) continue;
        if (!sink.Take(name)) {
            more = true;
            break;
        }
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
    if (!slot || slot->SlotKind != Kind::Reading) return false;
    LARGE_INTEGER got;
    if (!GetFileSizeEx(AsHandle(slot->Handle), &got)) return false;
    size = static_cast<uint64_t>(got.QuadPart);
    return true;
}

// --- The machine -------------------------------------------------------------

Text<64> WindowsPlatform::HostName() {
    wchar_t wide[MAX_COMPUTERNAME_LENGTH + 64];
    DWORD units = static_cast<DWORD>(std::size(wide));
    if (!GetComputerNameExW(ComputerNameDnsHostname, wide, &units)) return {};
    char narrow[Text<64>::kCapacity];
    size_t got = Utf8FromWide(wide, units, narrow, sizeof narrow);
    return Text<64>::From(std::string_view(narrow, got));
}

}  // namespace zelk

namespace zelk {
namespace {

// One argument appended to a command line as the C runtime splits it: in
// quotes when it holds a blank or a quote (or is empty), a quote escaped, the
// backslashes before a quote or the closing quote doubled.
bool AppendArgument(const wchar_t* word, wchar_t* line, size_t capacity, size_t& used) {
    const auto put = [&](wchar_t c) {
        if (used + 1 >= capacity) return false;
        line[used++] = c;
        return true;
    };
    bool plain = word[0] != L'\0';
    for (const wchar_t* c = word; *c != L'\0'; ++c)
        plain = plain && *c != L' ' && *c != L'\t' && *c != L'\n' && *c != L'\v' && *c != L'"';
    if (used > 0 && !put(L' ')) return false;
    if (plain) {
        for (const wchar_t* c = word; *c != L'\0'; ++c)
            if (!put(*c)) return false;
        return true;
    }
    if (!put(L'"')) return false;
    size_t backslashes = 0;
    for (const wchar_t* c = word;; ++c) {
        if (*c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, written or closing, each backslash is doubled.
        const size_t times = *c == L'"' || *c == L'\0' ? backslashes * 2 : backslashes;
        for (size_t i = 0; i < times; ++i)
            if (!put(L'\\')) return false;
        backslashes = 0;
        if (*c == L'\0') break;
        if ((*c == L'"' && !put(L'\\')) || !put(*c)) return false;
    }
    return put(L'"');
}

// The longest command line CreateProcessW takes.
constexpr size_t kCommandUnits = 32768;
constexpr uint32_t kNotStarted = 127;
// The exit code given to a program that ran past its time.
constexpr UINT kEndedAfterTime = 137;

class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE h = nullptr) : h_(h) {}
    ~OwnedHandle() {
        if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    HANDLE Get() const { return h_; }
    bool Valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

// The late calls: their library (0 user32, 1 advapi32) and name, in the
// order of WindowsPlatform::late_.
enum LateIndex : int {
    kSetParameters,
    kSecurityInfo,
    kOpenToken,
    kTokenInformation,
    kSameSid,
    kWellKnownSid,
    kGetAce,
};
struct LateName {
    int Library;
    const char* Name;
};
constexpr LateName kLateNames[] = {
    {0, "SystemParametersInfoW"},
    {1, "GetSecurityInfo"},
    {1, "OpenProcessToken"},
    {1, "GetTokenInformation"},
    {1, "EqualSid"},
    {1, "IsWellKnownSid"},
    {1, "GetAce"},
};
constexpr const wchar_t* kLateLibraryNames[] = {L"user32.dll", L"advapi32.dll"};

// A late call as the function it is (void (*)() stands for any function).
template <class Function>
Function Typed(LateCall call) {
    return reinterpret_cast<Function>(call);
}

// The calls that tell a file's owner and access list.
struct SecurityCalls {
    decltype(&GetSecurityInfo) SecurityInfo;
    decltype(&OpenProcessToken) OpenToken;
    decltype(&GetTokenInformation) TokenInformation;
    decltype(&EqualSid) SameSid;
    decltype(&IsWellKnownSid) WellKnown;
    decltype(&GetAce) Ace;
};

// Whether a SID is the run's user or one that stands for the system's own
// administration (SYSTEM, the Administrators), as root does on POSIX.
bool IsTrustedOwner(const SecurityCalls& calls, PSID sid, PSID user) {
    if (sid == nullptr) return false;
    if (user != nullptr && calls.SameSid(sid, user)) return true;
    return calls.WellKnown(sid, WinLocalSystemSid) ||
           calls.WellKnown(sid, WinBuiltinAdministratorsSid);
}

constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER |
                                     GENERIC_WRITE | GENERIC_ALL | DELETE;

// The access list lets someone else than a trusted owner write the file.
bool OthersMayWrite(const SecurityCalls& calls, PACL dacl, PSID user) {
    // No list at all: everybody may do everything.
    if (dacl == nullptr) return true;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!calls.Ace(dacl, i, &entry)) return true;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = &allowed->SidStart;
        if ((allowed->Mask & kWriteRights) != 0 && !IsTrustedOwner(calls, sid, user) &&
            !calls.WellKnown(sid, WinCreatorOwnerSid))
            return true;
    }
    return false;
}

}  // namespace

bool WindowsPlatform::LoadLate(int library) {
    if (lateTried_[library]) return lateLoaded_[library];
    lateTried_[library] = true;
    // From the system's folder alone: no copy beside the program or in the
    // current folder is loaded instead.
    HMODULE module =
        LoadLibraryExW(kLateLibraryNames[library], nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return false;
    lateLibraries_[library] = module;
    for (int i = 0; i < kLateCalls; ++i) {
        if (kLateNames[i].Library != library) continue;
        FARPROC found = GetProcAddress(module, kLateNames[i].Name);
        if (found == nullptr) return false;
        late_[i] = reinterpret_cast<LateCall>(found);
    }
    lateLoaded_[library] = true;
    return true;
}

bool WindowsPlatform::ChangesTarget(FileHandle destination) {
    const Slot* slot = Find(destination);
    return !(slot && slot->SlotKind == Kind::Unchanged);
}

ProgramEnd WindowsPlatform::RunProgram(std::span<const std::string_view> words, uint16_t seconds) {
    ActOnInterrupt();
    ProgramEnd end;
    end.Status = kNotStarted;
    wchar_t command[kCommandUnits];
    wchar_t word[kNameUnits];
    size_t used = 0;
    for (std::string_view bytes : words) {
        if (!WideFromBytes(bytes, word, kNameUnits) ||
            !AppendArgument(word, command, kCommandUnits, used))
            return end;
    }
    if (used == 0) return end;
    command[used] = L'\0';
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    OwnedHandle null(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherited, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    HANDLE error = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(),
                         &error, 0, TRUE, DUPLICATE_SAME_ACCESS))
        error = nullptr;
    OwnedHandle ownError(error);
    if (!null.Valid() || !ownError.Valid()) return end;
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = null.Get();
    start.hStdOutput = ownError.Get();
    start.hStdError = ownError.Get();
    PROCESS_INFORMATION process{};
    // Our own files are opened without inheritance: only the two above pass.
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &start, &process))
        return end;
    OwnedHandle child(process.hProcess);
    OwnedHandle thread(process.hThread);
    end.Started = true;
    if (WaitForSingleObject(child.Get(), static_cast<DWORD>(seconds) * 1000) != WAIT_OBJECT_0) {
        (void)TerminateProcess(child.Get(), kEndedAfterTime);
        (void)WaitForSingleObject(child.Get(), INFINITE);
        end.TimedOut = true;
    }
    DWORD code = kEndedAfterTime;
    if (GetExitCodeProcess(child.Get(), &code)) end.Status = code;
    return end;
}

ProgramEnd WindowsPlatform::SetWallpaper(std::string_view picture) {
    ActOnInterrupt();
    ProgramEnd end;
    end.Status = kNotStarted;
    wchar_t wide[kNameUnits];
    wchar_t full[kNameUnits];
    if (!WideFromBytes(picture, wide, kNameUnits) || !FullPath(wide, full, kNameUnits)) return end;
    end.Started = true;
    end.Status = kOk;
    if (!LoadLate(0)) return end;
    const auto setParameters = Typed<decltype(&SystemParametersInfoW)>(late_[kSetParameters]);
    if (!setParameters(SPI_SETDESKWALLPAPER, 0, full, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE)) {
        end.Status = LastStatus();
        if (end.Status == kOk) end.Status = kAccessDenied;
    }
    return end;
}

FileTrust WindowsPlatform::ProgramTrust(FileHandle config) {
    FileTrust trust;
    trust.Verdict = TrustVerdict::Refused;
    trust.Why = TrustRefusal::OthersWrite;
    const Slot* slot = Find(config);
    if (!slot || !LoadLate(1)) return trust;
    const SecurityCalls calls{
        Typed<decltype(&GetSecurityInfo)>(late_[kSecurityInfo]),
        Typed<decltype(&OpenProcessToken)>(late_[kOpenToken]),
        Typed<decltype(&GetTokenInformation)>(late_[kTokenInformation]),
        Typed<decltype(&EqualSid)>(late_[kSameSid]),
        Typed<decltype(&IsWellKnownSid)>(late_[kWellKnownSid]),
        Typed<decltype(&GetAce)>(late_[kGetAce]),
    };
    // The run's own user.
    HANDLE token = nullptr;
    if (!calls.OpenToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return trust;
    OwnedHandle ownToken(token);
    alignas(TOKEN_USER) unsigned char userBuffer[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
    DWORD size = 0;
    if (!calls.TokenInformation(token, TokenUser, userBuffer, sizeof userBuffer, &size))
        return trust;
    PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (calls.SecurityInfo(AsHandle(slot->Handle), SE_FILE_OBJECT,
                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                           &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return trust;
    if (!IsTrustedOwner(calls, owner, user)) {
        trust.Why = TrustRefusal::OtherOwner;
    } else if (!OthersMayWrite(calls, dacl, user)) {
        trust.Verdict = TrustVerdict::Trusted;
        trust.Why = TrustRefusal::None;
    }
    LocalFree(descriptor);
    return trust;
}

}  // namespace zelk
