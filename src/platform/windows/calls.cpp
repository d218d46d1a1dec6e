#include "platform/windows/calls.h"

namespace zelk {
namespace {

// The system's preferred generator, in the table's form.
NTSTATUS RealGenRandom(PUCHAR buffer, ULONG size) {
    return BCryptGenRandom(nullptr, buffer, size, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
}

// A function of a system library that the program does not import, from
// the system folder alone (no copy beside the program or in the current
// folder is loaded instead); null when it is not there. The library stays
// loaded for the rest of the run.
template <class Function>
Function Late(const wchar_t* library, const char* name) {
    HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    FARPROC found = module != nullptr ? GetProcAddress(module, name) : nullptr;
    if (found == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
    // void (*)() stands for any function.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

constexpr const wchar_t* kUser32 = L"user32.dll";
constexpr const wchar_t* kAdvapi32 = L"advapi32.dll";

BOOL RealSystemParametersInfoW(UINT action, UINT parameter, PVOID value, UINT flags) {
    auto call = Late<decltype(&SystemParametersInfoW)>(kUser32, "SystemParametersInfoW");
    return call != nullptr && call(action, parameter, value, flags);
}

BOOL RealOpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
    auto call = Late<decltype(&OpenProcessToken)>(kAdvapi32, "OpenProcessToken");
    return call != nullptr && call(process, access, token);
}

BOOL RealGetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID information,
                             DWORD size, PDWORD got) {
    auto call = Late<decltype(&GetTokenInformation)>(kAdvapi32, "GetTokenInformation");
    return call != nullptr && call(token, kind, information, size, got);
}

BOOL RealGetKernelObjectSecurity(HANDLE h, SECURITY_INFORMATION wanted,
                                 PSECURITY_DESCRIPTOR security, DWORD size, LPDWORD needed) {
    auto call = Late<decltype(&GetKernelObjectSecurity)>(kAdvapi32, "GetKernelObjectSecurity");
    return call != nullptr && call(h, wanted, security, size, needed);
}

BOOL RealSetKernelObjectSecurity(HANDLE h, SECURITY_INFORMATION given,
                                 PSECURITY_DESCRIPTOR security) {
    auto call = Late<decltype(&SetKernelObjectSecurity)>(kAdvapi32, "SetKernelObjectSecurity");
    return call != nullptr && call(h, given, security);
}

BOOL RealEqualSid(PSID a, PSID b) {
    auto call = Late<decltype(&EqualSid)>(kAdvapi32, "EqualSid");
    return call != nullptr && call(a, b);
}

BOOL RealIsWellKnownSid(PSID sid, WELL_KNOWN_SID_TYPE kind) {
    auto call = Late<decltype(&IsWellKnownSid)>(kAdvapi32, "IsWellKnownSid");
    return call != nullptr && call(sid, kind);
}

BOOL RealGetAce(PACL list, DWORD index, LPVOID* entry) {
    auto call = Late<decltype(&GetAce)>(kAdvapi32, "GetAce");
    return call != nullptr && call(list, index, entry);
}

BOOL RealLookupAccountSidW(LPCWSTR system, PSID sid, LPWSTR name, LPDWORD nameUnits, LPWSTR domain,
                           LPDWORD domainUnits, PSID_NAME_USE use) {
    auto call = Late<decltype(&LookupAccountSidW)>(kAdvapi32, "LookupAccountSidW");
    return call != nullptr && call(system, sid, name, nameUnits, domain, domainUnits, use);
}

constexpr WindowsCalls kRealCalls = {
#define ZELK_WINDOWS_REAL_ENTRY(member, name, result, parameters, real, failure) real,
    ZELK_WINDOWS_CALLS(ZELK_WINDOWS_REAL_ENTRY)
#undef ZELK_WINDOWS_REAL_ENTRY
};

// Not in every SDK's headers: the disk quota, and the errors of a cloud
// file's provider (OneDrive and its kind) while it fetches the file's data.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;
constexpr DWORD kCloudProviderNotRunning = 362;
constexpr DWORD kCloudMetadataCorrupt = 363;
constexpr DWORD kCloudAuthenticationFailed = 386;
constexpr DWORD kCloudNetworkUnavailable = 388;
constexpr DWORD kCloudUnsuccessful = 389;
constexpr DWORD kCloudRequestAborted = 393;
constexpr DWORD kCloudRequestCanceled = 398;
constexpr DWORD kCloudProviderTerminated = 404;
constexpr DWORD kCloudRequestTimeout = 426;
constexpr DWORD kDeviceHardwareError = 483;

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
    {ERROR_BAD_NET_NAME, kPathNotFound, false},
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
    {ERROR_SEM_TIMEOUT, kReadFault, true},
    {ERROR_NO_MEDIA_IN_DRIVE, kReadFault, true},
    {ERROR_DEVICE_NOT_CONNECTED, kReadFault, true},
    {ERROR_DEVICE_REMOVED, kReadFault, true},
    {kDeviceHardwareError, kReadFault, true},
    {kCloudProviderNotRunning, kReadFault, true},
    {kCloudMetadataCorrupt, kReadFault, true},
    {kCloudAuthenticationFailed, kReadFault, true},
    {kCloudNetworkUnavailable, kReadFault, true},
    {kCloudUnsuccessful, kReadFault, true},
    {kCloudRequestAborted, kReadFault, true},
    {kCloudRequestCanceled, kReadFault, true},
    {kCloudProviderTerminated, kReadFault, true},
    {kCloudRequestTimeout, kReadFault, true},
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
