#pragma once
// The Win32 calls of the Windows host as one table of function pointers, the
// one error-to-status table, and the few ways of making a call that every
// part of the host shares (the wait for a file another process holds). The
// host makes each of its calls through its own copy of the table, so a test
// can put its own function in place of any entry (to fail the third write
// with ERROR_DISK_FULL) and leave the others real.

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/windows/call_list.h"

namespace zelk {

struct WindowsCalls {
// A type and a member name, which no parentheses may enclose.
#define ZELK_WINDOWS_CALL_ENTRY(member, name, result, parameters, real, failure) \
    result(*member) parameters;  // NOLINT(bugprone-macro-parentheses)
    ZELK_WINDOWS_CALLS(ZELK_WINDOWS_CALL_ENTRY)
#undef ZELK_WINDOWS_CALL_ENTRY
};

// The table of the real calls.
const WindowsCalls& RealWindowsCalls();

// Where an error came from: some errors mean a read fault only on a read.
enum class ErrorSide : uint8_t { Any, Reading };

// GetLastError value to status, the one table for this host.
StatusCode StatusFromWindowsError(uint32_t error, ErrorSide side = ErrorSide::Any);

namespace windows {

// The status of the thread's last error.
inline StatusCode LastStatus() { return StatusFromWindowsError(GetLastError()); }

// Another process has the file open in a way that excludes ours: waited out
// for a moment, then the file is in use.
inline bool IsSharingError(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// The flags every open by name carries besides its own: a named pipe (a
// source "\\.\pipe\x") may learn who the run is, never act as it.
inline constexpr DWORD kOpenFlags = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

// Whether an open handle is valid (neither null nor INVALID_HANDLE_VALUE).
inline bool IsOpen(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// How long a file another process has open is waited for, and the step.
inline constexpr ULONGLONG kRetryMilliseconds = 1000;
inline constexpr DWORD kPauseMilliseconds = 10;

// The wait for a file another process holds, on the table's clock.
class RetryClock {
public:
    explicit RetryClock(const WindowsCalls& sys, ULONGLONG limit = kRetryMilliseconds)
        : sys_(sys), start_(sys.GetTickCount64()), limit_(limit) {}
    bool Over() const { return sys_.GetTickCount64() - start_ >= limit_; }

private:
    const WindowsCalls& sys_;
    ULONGLONG start_;
    ULONGLONG limit_;
};

}  // namespace windows
}  // namespace zelk
