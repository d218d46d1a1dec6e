#pragma once
// The Win32 calls of the Windows host, listed once. Each line is
//   X(Member, "name", result, (parameters), the real function, failure)
// where failure is the value the call returns when it fails (it then sets
// the thread's last error). Every table expands this one list: WindowsCalls
// (windows/calls.h), the table of the real calls (windows/calls.cpp) and the
// names and hooks by which the tests put their own function in place of an
// entry. A new call is one line here, so the three cannot drift apart.
//
// Notes on entries whose form is not the system's own:
// - GenRandom is BCryptGenRandom with the system's preferred generator; it
//   fails with a status, not a last error.
// - GetLocalTime, GetTickCount64 and Sleep cannot fail; they are here so
//   that a test can fix the clock and the waits.
// - The calls of user32 and advapi32 (SystemParametersInfoW, the token, the
//   security descriptors, the SIDs and access lists, the accounts' names)
//   are not imported: user32 alone costs every start its load and only a
//   NOTIFY line needs it; advapi32 is loaded at the first look at a file's
//   owner (the configuration file's, at every run). Their real entries load
//   the library from the system folder at the first call; without it they
//   fail with ERROR_PROC_NOT_FOUND.
//
// The calls that cannot fail and need no fixing (the process's own handle
// and id, the last error, the performance counter), the conversions of text
// (pure functions of their bytes and the code page), those that end the
// process, and those of the console control handler, which reaches no host
// object, are made directly.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it builds on.
#include <bcrypt.h>

// windows.h names a macro after a member of the host.
#undef WriteConsole

// clang-format off
#define ZELK_WINDOWS_CALLS(X)                                                                     \
    X(CreateFileW, "CreateFileW", HANDLE, (LPCWSTR name, DWORD access, DWORD share,                \
      LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags, HANDLE pattern),            \
      CreateFileW, INVALID_HANDLE_VALUE)                                                          \
    X(CloseHandle, "CloseHandle", BOOL, (HANDLE h), ::CloseHandle, FALSE)                         \
    X(ReadFile, "ReadFile", BOOL, (HANDLE h, LPVOID buffer, DWORD size, LPDWORD got,              \
      LPOVERLAPPED overlapped), ::ReadFile, FALSE)                                                \
    X(WriteFile, "WriteFile", BOOL, (HANDLE h, LPCVOID data, DWORD size, LPDWORD written,         \
      LPOVERLAPPED overlapped), ::WriteFile, FALSE)                                               \
    X(GetFileInformationByHandle, "GetFileInformationByHandle", BOOL,                             \
      (HANDLE h, LPBY_HANDLE_FILE_INFORMATION info), ::GetFileInformationByHandle, FALSE)         \
    X(GetFileInformationByHandleEx, "GetFileInformationByHandleEx", BOOL,                         \
      (HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size),                        \
      ::GetFileInformationByHandleEx, FALSE)                                                      \
    X(SetFileInformationByHandle, "SetFileInformationByHandle", BOOL,                             \
      (HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size),                        \
      ::SetFileInformationByHandle, FALSE)                                                        \
    X(GetFileType, "GetFileType", DWORD, (HANDLE h), ::GetFileType, FILE_TYPE_UNKNOWN)            \
    X(GetFileSizeEx, "GetFileSizeEx", BOOL, (HANDLE h, PLARGE_INTEGER size), ::GetFileSizeEx,     \
      FALSE)                                                                                      \
    X(SetFilePointerEx, "SetFilePointerEx", BOOL, (HANDLE h, LARGE_INTEGER distance,              \
      PLARGE_INTEGER at, DWORD method), ::SetFilePointerEx, FALSE)                                \
    X(SetEndOfFile, "SetEndOfFile", BOOL, (HANDLE h), ::SetEndOfFile, FALSE)                      \
    X(LockFileEx, "LockFileEx", BOOL, (HANDLE h, DWORD flags, DWORD reserved, DWORD low,          \
      DWORD high, LPOVERLAPPED at), ::LockFileEx, FALSE)                                          \
    X(FlushFileBuffers, "FlushFileBuffers", BOOL, (HANDLE h), ::FlushFileBuffers, FALSE)          \
    X(GetFileTime, "GetFileTime", BOOL, (HANDLE h, LPFILETIME created, LPFILETIME access,         \
      LPFILETIME modify), ::GetFileTime, FALSE)                                                   \
    X(SetFileTime, "SetFileTime", BOOL, (HANDLE h, const FILETIME* created,                       \
      const FILETIME* access, const FILETIME* modify), ::SetFileTime, FALSE)                      \
    X(GetFullPathNameW, "GetFullPathNameW", DWORD, (LPCWSTR name, DWORD capacity, LPWSTR full,     \
      LPWSTR* part), GetFullPathNameW, 0)                                                         \
    X(GetFinalPathNameByHandleW, "GetFinalPathNameByHandleW", DWORD, (HANDLE h, LPWSTR name,       \
      DWORD capacity, DWORD flags), GetFinalPathNameByHandleW, 0)                                 \
    X(GetFileAttributesW, "GetFileAttributesW", DWORD, (LPCWSTR name), GetFileAttributesW,         \
      INVALID_FILE_ATTRIBUTES)                                                                    \
    X(DeleteFileW, "DeleteFileW", BOOL, (LPCWSTR name), DeleteFileW, FALSE)                        \
    X(FindFirstFileW, "FindFirstFileW", HANDLE, (LPCWSTR pattern, LPWIN32_FIND_DATAW found),       \
      FindFirstFileW, INVALID_HANDLE_VALUE)                                                       \
    X(FindNextFileW, "FindNextFileW", BOOL, (HANDLE find, LPWIN32_FIND_DATAW found),               \
      FindNextFileW, FALSE)                                                                       \
    X(FindClose, "FindClose", BOOL, (HANDLE find), ::FindClose, FALSE)                            \
    X(GetStdHandle, "GetStdHandle", HANDLE, (DWORD stream), ::GetStdHandle, INVALID_HANDLE_VALUE) \
    X(SetStdHandle, "SetStdHandle", BOOL, (DWORD stream, HANDLE h), ::SetStdHandle, FALSE)        \
    X(GetConsoleMode, "GetConsoleMode", BOOL, (HANDLE h, LPDWORD mode), ::GetConsoleMode, FALSE)  \
    X(WriteConsoleW, "WriteConsoleW", BOOL, (HANDLE h, const VOID* text, DWORD units,              \
      LPDWORD written, LPVOID reserved), WriteConsoleW, FALSE)                                    \
    X(SetConsoleCtrlHandler, "SetConsoleCtrlHandler", BOOL,                                       \
      (PHANDLER_ROUTINE handler, BOOL add), ::SetConsoleCtrlHandler, FALSE)                       \
    X(GetModuleFileNameW, "GetModuleFileNameW", DWORD, (HMODULE module, LPWSTR name,               \
      DWORD capacity), GetModuleFileNameW, 0)                                                     \
    X(GetKernelObjectSecurity, "GetKernelObjectSecurity", BOOL, (HANDLE h,                      \
      SECURITY_INFORMATION wanted, PSECURITY_DESCRIPTOR security, DWORD size, LPDWORD needed),    \
      RealGetKernelObjectSecurity, FALSE)                                                           \
    X(SetKernelObjectSecurity, "SetKernelObjectSecurity", BOOL, (HANDLE h,                      \
      SECURITY_INFORMATION given, PSECURITY_DESCRIPTOR security), RealSetKernelObjectSecurity,    \
      FALSE)                                                                                      \
    X(GetComputerNameExW, "GetComputerNameExW", BOOL, (COMPUTER_NAME_FORMAT format, LPWSTR name,  \
      LPDWORD units), ::GetComputerNameExW, FALSE)                                                \
    X(GenRandom, "BCryptGenRandom", NTSTATUS, (PUCHAR buffer, ULONG size), RealGenRandom,         \
      static_cast<NTSTATUS>(0xC0000001L))                                                         \
    X(GetLocalTime, "GetLocalTime", void, (LPSYSTEMTIME now), ::GetLocalTime, void())             \
    X(GetTickCount64, "GetTickCount64", ULONGLONG, (), ::GetTickCount64, 0)                       \
    X(Sleep, "Sleep", void, (DWORD milliseconds), ::Sleep, void())                                \
    X(CreateProcessW, "CreateProcessW", BOOL, (LPCWSTR application, LPWSTR command,               \
      LPSECURITY_ATTRIBUTES process, LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags,     \
      LPVOID environment, LPCWSTR folder, LPSTARTUPINFOW start, LPPROCESS_INFORMATION started),   \
      ::CreateProcessW, FALSE)                                                                    \
    X(WaitForSingleObject, "WaitForSingleObject", DWORD, (HANDLE h, DWORD milliseconds),          \
      ::WaitForSingleObject, WAIT_FAILED)                                                         \
    X(TerminateProcess, "TerminateProcess", BOOL, (HANDLE process, UINT code),                    \
      ::TerminateProcess, FALSE)                                                                  \
    X(GetExitCodeProcess, "GetExitCodeProcess", BOOL, (HANDLE process, LPDWORD code),             \
      ::GetExitCodeProcess, FALSE)                                                                \
    X(DuplicateHandle, "DuplicateHandle", BOOL, (HANDLE fromProcess, HANDLE from,                  \
      HANDLE toProcess, LPHANDLE to, DWORD access, BOOL inherit, DWORD options),                  \
      ::DuplicateHandle, FALSE)                                                                   \
    X(SystemParametersInfoW, "SystemParametersInfoW", BOOL, (UINT action, UINT parameter,         \
      PVOID value, UINT flags), RealSystemParametersInfoW, FALSE)                                 \
    X(OpenProcessToken, "OpenProcessToken", BOOL, (HANDLE process, DWORD access, PHANDLE token),  \
      RealOpenProcessToken, FALSE)                                                                \
    X(GetTokenInformation, "GetTokenInformation", BOOL, (HANDLE token,                            \
      TOKEN_INFORMATION_CLASS kind, LPVOID information, DWORD size, PDWORD got),                  \
      RealGetTokenInformation, FALSE)                                                             \
    X(EqualSid, "EqualSid", BOOL, (PSID a, PSID b), RealEqualSid, FALSE)                          \
    X(IsWellKnownSid, "IsWellKnownSid", BOOL, (PSID sid, WELL_KNOWN_SID_TYPE kind),               \
      RealIsWellKnownSid, FALSE)                                                                  \
    X(GetAce, "GetAce", BOOL, (PACL list, DWORD index, LPVOID* entry), RealGetAce, FALSE)      \
    X(LookupAccountSidW, "LookupAccountSidW", BOOL, (LPCWSTR system, PSID sid, LPWSTR name,        \
      LPDWORD nameUnits, LPWSTR domain, LPDWORD domainUnits, PSID_NAME_USE use),                  \
      RealLookupAccountSidW, FALSE)
// clang-format on
