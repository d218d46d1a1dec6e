#include "platform/windows_failing_calls.h"

#include <cstddef>
#include <type_traits>

namespace zelk::test {
namespace {

template <Sys K, typename R, typename... A>
struct Hook {
    static inline R (*real)(A...) = nullptr;
    static inline R failure{};
    static R Call(A... args) {
        uint32_t error = Faults().Enter(K);
        if (error == 0) return real(args...);
        // A failing close still frees the handle, as on Windows.
        if constexpr (K == Sys::CloseHandle || K == Sys::FindClose) (void)real(args...);
        SetLastError(error);
        return failure;
    }
};

template <Sys K, typename... A>
struct Hook<K, void, A...> {
    static inline void (*real)(A...) = nullptr;
    static void Call(A... args) {
        (void)Faults().Enter(K);
        real(args...);
    }
};

// failure: a function that gives the entry's failure value.
template <Sys K, typename R, typename... A, typename F>
void Install(R (*&entry)(A...), F failure) {
    Hook<K, R, A...>::real = entry;
    if constexpr (!std::is_void_v<R>) Hook<K, R, A...>::failure = failure();
    entry = &Hook<K, R, A...>::Call;
}

// The entries below keep the record of open handles, the clock and the
// standard streams on top of the counting entry.
WindowsCalls g_counted{};

HANDLE WINAPI OpenCall(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                       DWORD disposition, DWORD flags, HANDLE pattern) {
    Faults().Opens.push_back({name, flags});
    HANDLE h = g_counted.CreateFileW(name, access, share, security, disposition, flags, pattern);
    if (h != INVALID_HANDLE_VALUE) Faults().Open.insert(h);
    return h;
}

HANDLE WINAPI FindCall(LPCWSTR pattern, LPWIN32_FIND_DATAW found) {
    HANDLE h = g_counted.FindFirstFileW(pattern, found);
    if (h != INVALID_HANDLE_VALUE) Faults().Open.insert(h);
    return h;
}

BOOL WINAPI CloseCall(HANDLE h) {
    Faults().Open.erase(h);
    return g_counted.CloseHandle(h);
}

BOOL WINAPI FindCloseCall(HANDLE h) {
    Faults().Open.erase(h);
    return g_counted.FindClose(h);
}

BOOL WINAPI SetStdCall(DWORD stream, HANDLE h) {
    // The stream owns it from here on.
    BOOL ok = g_counted.SetStdHandle(stream, h);
    if (ok) Faults().Open.erase(h);
    return ok;
}

HANDLE WINAPI StdCall(DWORD stream) {
    HANDLE h = g_counted.GetStdHandle(stream);
    SysFaults& faults = Faults();
    if (h == INVALID_HANDLE_VALUE) return h;
    if (stream == STD_OUTPUT_HANDLE && faults.StandardOutput) return faults.StandardOutput;
    if (stream == STD_ERROR_HANDLE && faults.StandardError) return faults.StandardError;
    return h;
}

void WINAPI ClockCall(LPSYSTEMTIME now) {
    g_counted.GetLocalTime(now);
    if (Faults().ClockFixed) *now = Faults().Clock;
}

}  // namespace

const char* SysName(Sys kind) {
    static const char* const kNames[] = {
#define ZELK_TEST_SYS_NAME(member, name, result, parameters, real, failure) name,
        ZELK_WINDOWS_CALLS(ZELK_TEST_SYS_NAME)
#undef ZELK_TEST_SYS_NAME
    };
    return kNames[static_cast<size_t>(kind)];
}

SysFaults& Faults() {
    static SysFaults faults;
    return faults;
}

WindowsCalls FailingCalls() {
    WindowsCalls t = RealWindowsCalls();
#define ZELK_TEST_SYS_INSTALL(member, name, result, parameters, real, failure) \
    Install<Sys::member>(t.member, [] { return failure; });
    ZELK_WINDOWS_CALLS(ZELK_TEST_SYS_INSTALL)
#undef ZELK_TEST_SYS_INSTALL
    g_counted = t;
    t.CreateFileW = OpenCall;
    t.FindFirstFileW = FindCall;
    t.CloseHandle = CloseCall;
    t.FindClose = FindCloseCall;
    t.SetStdHandle = SetStdCall;
    t.GetStdHandle = StdCall;
    t.GetLocalTime = ClockCall;
    return t;
}

}  // namespace zelk::test
