#include "platform/windows/names.h"

#include <cstring>

#include "platform/windows/handle.h"

namespace zelk {
namespace {

using windows::WideLength;

bool HasLongPrefix(const wchar_t* name) {
    return name[0] == L'\\' && name[1] == L'\\' && (name[2] == L'?' || name[2] == L'.') &&
           name[3] == L'\\';
}

// The full name of a name that does not exist yet, or may not.
StatusCode FullPath(const WindowsCalls& sys, const wchar_t* name, wchar_t* full, size_t capacity) {
    DWORD n = sys.GetFullPathNameW(name, static_cast<DWORD>(capacity), full, nullptr);
    if (n == 0) return windows::LastStatus();
    return n < capacity ? kOk : kPathNotFound;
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
    return windows::LongForm(full, out, capacity);
}

namespace windows {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

// A port's number: a digit, or a superscript 1, 2 or 3 in UTF-8.
bool IsPortNumber(std::string_view text) {
    if (text.size() == 1) return text[0] >= '0' && text[0] <= '9';
    return text == "\xC2\xB9" || text == "\xC2\xB2" || text == "\xC2\xB3";
}

}  // namespace

bool IsDeviceName(std::string_view part) {
    std::string_view base = part.substr(0, part.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (SameLetters(base, device)) return true;
    }
    if (base.size() < 4) return false;
    std::string_view stem = base.substr(0, 3);
    return (SameLetters(stem, "COM") || SameLetters(stem, "LPT")) && IsPortNumber(base.substr(3));
}

bool NamesPlainFile(std::string_view name) {
    // The "\\?\" and "\\.\" forms, then a drive letter, may hold a ":".
    std::string_view rest = name;
    if (rest.size() >= 4 && (rest.substr(0, 4) == "\\\\?\\" || rest.substr(0, 4) == "\\\\.\\")) {
        rest.remove_prefix(4);
    }
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] | 0x20) >= 'a' && (rest[0] | 0x20) <= 'z')) {
        rest.remove_prefix(2);
    }
    if (rest.find(':') != std::string_view::npos) return false;
    size_t last = rest.find_last_of("/\\");
    return !IsDeviceName(last == std::string_view::npos ? rest : rest.substr(last + 1));
}

size_t WideLength(const wchar_t* s) {
    size_t n = 0;
    while (s[n] != L'\0') ++n;
    return n;
}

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

StatusCode SystemName(const WindowsCalls& sys, std::string_view name, wchar_t* out,
                      size_t capacity) {
    wchar_t wide[kNameUnits];
    wchar_t full[kWideNameCapacity];
    if (!WideFromBytes(name, wide, kNameUnits)) return kPathNotFound;
    if (StatusCode status = FullPath(sys, wide, full, kWideNameCapacity); status != kOk) {
        return status;
    }
    return SystemForm(full, out, capacity) ? kOk : kPathNotFound;
}

bool TargetName(const WindowsCalls& sys, HANDLE existing, std::string_view name, wchar_t* out,
                size_t capacity) {
    wchar_t full[kWideNameCapacity];
    DWORD cap = static_cast<DWORD>(kWideNameCapacity);
    if (IsOpen(existing)) {
        DWORD n = sys.GetFinalPathNameByHandleW(existing, full, cap, FILE_NAME_NORMALIZED);
        if (n > 0 && n < cap) return LongForm(full, out, capacity);
    }
    wchar_t wide[kNameUnits];
    return WideFromBytes(name, wide, kNameUnits) && FullPath(sys, wide, full, cap) == kOk &&
           LongForm(full, out, capacity);
}

size_t DirectoryLength(const wchar_t* name) {
    size_t cut = 0;
    for (size_t i = 0; name[i] != L'\0'; ++i) {
        if (name[i] == L'\\' || name[i] == L'/' || name[i] == L':') cut = i + 1;
    }
    return cut;
}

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

DWORD AttributesOf(const WindowsCalls& sys, HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    return sys.GetFileInformationByHandle(file, &info) ? info.dwFileAttributes : 0;
}

StatusCode IsDiskFile(const WindowsCalls& sys, HANDLE file, bool& disk) {
    DWORD type = sys.GetFileType(file);
    disk = type == FILE_TYPE_DISK;
    // FILE_TYPE_UNKNOWN is also the answer of a failure, told by the error.
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return LastStatus();
    return kOk;
}

bool IsUnknownClass(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED;
}

StatusCode IdentityOf(const WindowsCalls& sys, HANDLE file, FileIdentity& identity) {
    identity = FileIdentity{};
    // The 128-bit id (ReFS, and NTFS from Windows 8), where the system has it.
    FILE_ID_INFO wide{};
    if (sys.GetFileInformationByHandleEx(file, FileIdInfo, &wide, sizeof(wide))) {
        identity.Volume = wide.VolumeSerialNumber;
        std::memcpy(identity.Id, wide.FileId.Identifier, sizeof(identity.Id));
    } else if (!IsUnknownClass(GetLastError())) {
        return LastStatus();
    } else {
        BY_HANDLE_FILE_INFORMATION info;
        if (!sys.GetFileInformationByHandle(file, &info)) return LastStatus();
        identity.Volume = info.dwVolumeSerialNumber;
        uint64_t index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        std::memcpy(identity.Id, &index, sizeof(index));
    }
    // A file system that reports no id (0: some shares, WebDAV) tells no file
    // from another by it.
    for (uint8_t byte : identity.Id) identity.Known = identity.Known || byte != 0;
    return kOk;
}

bool FileIdentity::SameAs(const FileIdentity& other) const {
    return Known && other.Known && Volume == other.Volume &&
           std::memcmp(Id, other.Id, sizeof(Id)) == 0;
}

StatusCode SameFile(const WindowsCalls& sys, HANDLE file, HANDLE other, bool& same) {
    same = false;
    FileIdentity a, b;
    if (StatusCode status = IdentityOf(sys, file, a); status != kOk) return status;
    if (StatusCode status = IdentityOf(sys, other, b); status != kOk) return status;
    same = a.SameAs(b);
    return kOk;
}

StatusCode SameFile(const WindowsCalls& sys, HANDLE file, const wchar_t* name, bool& same) {
    same = false;
    Handle other(sys,
                 sys.CreateFileW(name, FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | kOpenFlags, nullptr));
    if (!other.Owns()) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? kOk
                   : StatusFromWindowsError(error);
    }
    return SameFile(sys, file, other.Get(), same);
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

}  // namespace windows
}  // namespace zelk
