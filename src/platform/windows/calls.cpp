#include "platform/windows/calls.h"

namespace zelk {
namespace {

// The system's preferred generator, in the table's form.
NTSTATUS RealGenRandom(PUCHAR buffer, ULONG size) {
    return BCryptGenRandom(nullptr, buffer, size, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
}

constexpr WindowsCalls kRealCalls = {
#define ZELK_WINDOWS_REAL_ENTRY(member, name, result, parameters, real, failure) real,
    ZELK_WINDOWS_CALLS(ZELK_WINDOWS_REAL_ENTRY)
#undef ZELK_WINDOWS_REAL_ENTRY
};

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

}  // namespace

const WindowsCalls& RealWindowsCalls() { return kRealCalls; }

StatusCode StatusFromWindowsError(uint32_t error, ErrorSide side) {
    for (const ErrorStatus& entry : kErrorTable) {
        if (entry.Error != error) continue;
        if (entry.OnReadOnly && side != ErrorSide::Reading) return kAccessDenied;
        return entry.Status;
    }
    return kAccessDenied;
}

}  // namespace zelk
