#include "platform/windows/listing.h"

#include <cstring>

#include "platform/windows/handle.h"
#include "platform/windows/names.h"

namespace zelk::windows {
namespace {

bool EndsInSeparator(std::string_view name) {
    return !name.empty() && kDirectorySeparators.find(name.back()) != std::string_view::npos;
}

// A found entry that is a regular file: no directory or device, and a link
// whose target is neither.
bool IsRegularEntry(const WindowsCalls& sys, const WIN32_FIND_DATAW& found,
                    const wchar_t* directory) {
    constexpr DWORD kNotFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    if ((found.dwFileAttributes & kNotFile) != 0) return false;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
    wchar_t full[kWideNameCapacity];
    size_t dir = WideLength(directory);
    size_t name = WideLength(found.cFileName);
    if (dir + name + 1 > kWideNameCapacity) return false;
    std::memcpy(full, directory, dir * sizeof(wchar_t));
    std::memcpy(full + dir, found.cFileName, (name + 1) * sizeof(wchar_t));
    Handle h(sys, sys.CreateFileW(full, FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | kOpenFlags, nullptr));
    bool disk = false;
    return h.Owns() && IsDiskFile(sys, h.Get(), disk) == kOk && disk &&
           (AttributesOf(sys, h.Get()) & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The directory's system name with a separator at its end, and the search
// for everything in it. False when the name has no system form.
bool SearchOf(const WindowsCalls& sys, std::string_view written, wchar_t* dir, wchar_t* search) {
    if (written.empty()) {
        dir[0] = L'\0';
    } else if (SystemName(sys, written, dir, kWideNameCapacity) != kOk) {
        return false;
    }
    // The full name may have lost the separator at its end.
    size_t dirLength = WideLength(dir);
    if (dirLength > 0 && dir[dirLength - 1] != L'\\' && dir[dirLength - 1] != L'/' &&
        dir[dirLength - 1] != L':') {
        if (dirLength + 1 >= kWideNameCapacity) return false;
        dir[dirLength++] = L'\\';
        dir[dirLength] = L'\0';
    }
    if (dirLength + 2 > kWideNameCapacity) return false;
    std::memcpy(search, dir, dirLength * sizeof(wchar_t));
    search[dirLength] = L'*';
    search[dirLength + 1] = L'\0';
    return true;
}

}  // namespace

NameKind KindOf(const WindowsCalls& sys, std::string_view name) {
    wchar_t wide[kWideNameCapacity];
    if (name.empty()) return NameKind::Missing;
    // A name without a system form is no file's; a failure is Other, which
    // the open that follows reports.
    if (StatusCode status = SystemName(sys, name, wide, kWideNameCapacity); status != kOk) {
        return status == kPathNotFound ? NameKind::Missing : NameKind::Other;
    }
    DWORD attributes = sys.GetFileAttributesW(wide);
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

bool IdOf(const WindowsCalls& sys, std::string_view name, FileId& id) {
    wchar_t wide[kWideNameCapacity];
    if (name.empty() || SystemName(sys, name, wide, kWideNameCapacity) != kOk) return false;
    Handle h(sys, sys.CreateFileW(wide, FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | kOpenFlags, nullptr));
    FileIdentity identity;
    if (!h.Owns() || IdentityOf(sys, h.Get(), identity) != kOk || !identity.Known) return false;
    // The 128-bit id in the two numbers: its low half is NTFS's index.
    uint64_t low = 0, high = 0;
    std::memcpy(&low, identity.Id, sizeof low);
    std::memcpy(&high, identity.Id + sizeof low, sizeof high);
    id.Device = identity.Volume ^ (high * 0x9E3779B97F4A7C15u);
    id.Node = low;
    return true;
}

StatusCode ListFiles(const WindowsCalls& sys, std::string_view directory, FileNameSink& sink,
                     bool& more) {
    more = false;
    // The directory as a prefix of the names in it, then the search for all.
    char prefix[kWideNameCapacity];
    size_t length = directory.size();
    if (length + 3 > sizeof prefix) return kPathNotFound;
    std::memcpy(prefix, directory.data(), length);
    if (length > 0 && !EndsInSeparator(directory)) prefix[length++] = '\\';
    std::string_view written(prefix, length);
    const bool utf8 = IsUtf8(written);
    wchar_t dir[kWideNameCapacity];
    wchar_t search[kWideNameCapacity];
    if (!SearchOf(sys, written, dir, search)) return kPathNotFound;

    WIN32_FIND_DATAW found;
    FindHandle find(sys, sys.FindFirstFileW(search, &found));
    if (!find.Owns()) {
        DWORD error = GetLastError();
        // A directory without a single entry, as the root of an empty drive.
        return error == ERROR_FILE_NOT_FOUND ? kOk : StatusFromWindowsError(error);
    }
    // Explorer's own files (desktop.ini, Thumbs.db) are hidden or system
    // files, left out as dot-names are.
    constexpr DWORD kLeftOut = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    do {
        if (found.cFileName[0] == L'.' || (found.dwFileAttributes & kLeftOut) != 0) continue;
        char narrow[kWideNameCapacity];
        size_t n = 0;
        if (!NarrowName(found.cFileName, utf8, narrow, sizeof narrow, n)) continue;
        std::string_view name(narrow, n);
        // A file that a device's name would open the device instead of.
        if (IsDeviceName(name)) continue;
        if (!sink.Wants(name) || !IsRegularEntry(sys, found, dir)) continue;
        if (!sink.Take(name)) {
            more = true;
            return kOk;
        }
    } while (sys.FindNextFileW(find.Get(), &found));
    DWORD error = GetLastError();
    return error == ERROR_NO_MORE_FILES ? kOk : StatusFromWindowsError(error);
}

}  // namespace zelk::windows
