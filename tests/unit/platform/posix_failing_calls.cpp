#include "platform/posix_failing_calls.h"

#include <errno.h>

#include <cstddef>
#include <filesystem>
#include <type_traits>

namespace zelk::test {
namespace {

template <Sys K, typename R, typename... A>
struct Hook {
    static inline R (*real)(A...) = nullptr;
    static R Call(A... args) {
        int error = Faults().Enter(K);
        if (error == 0) return real(args...);
        // A failing close still frees the descriptor, as on Linux.
        if constexpr (K == Sys::Close) (void)real(args...);
        errno = error;
        if constexpr (std::is_pointer_v<R>) {
            return nullptr;
        } else {
            return static_cast<R>(-1);
        }
    }
};

template <Sys K, typename R, typename... A>
void Install(R (*&entry)(A...)) {
    Hook<K, R, A...>::real = entry;
    entry = &Hook<K, R, A...>::Call;
}

int ClockCall(clockid_t clock, struct timespec* now) {
    SysFaults& faults = Faults();
    if (int error = faults.Enter(Sys::ClockGetTime)) {
        errno = error;
        return -1;
    }
    if (!faults.ClockFixed) return RealSystemCalls().ClockGetTime(clock, now);
    *now = faults.Clock;
    return 0;
}

}  // namespace

const char* SysName(Sys kind) {
    static const char* const kNames[] = {
#define ZELK_TEST_SYS_NAME(member, name, result, parameters, real) name,
        ZELK_POSIX_CALLS(ZELK_TEST_SYS_NAME)
#undef ZELK_TEST_SYS_NAME
    };
    return kNames[static_cast<size_t>(kind)];
}

SysFaults& Faults() {
    static SysFaults faults;
    return faults;
}

SystemCalls FailingCalls() {
    SystemCalls t = RealSystemCalls();
#define ZELK_TEST_SYS_INSTALL(member, name, result, parameters, real) \
    Install<Sys::member>(t.member);
    ZELK_POSIX_CALLS(ZELK_TEST_SYS_INSTALL)
#undef ZELK_TEST_SYS_INSTALL
    // The clock can be fixed as well as failed.
    t.ClockGetTime = ClockCall;
    return t;
}

int OpenDescriptorCount() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        n += entry.exists() ? 1 : 0;
    }
    return n;
}

}  // namespace zelk::test
