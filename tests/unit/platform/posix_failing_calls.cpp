#include "platform/posix_failing_calls.h"

#include <errno.h>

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
        if constexpr (K == Sys::Close || K == Sys::CloseDir) (void)real(args...);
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
        "openat",        "openat2",    "close",           "read",
        "pread",         "write",      "fstat",           "fstatat",
        "readlink",      "readlinkat", "flock",           "fcntl",
        "dup2",          "sigaction",  "ftruncate",       "fchown",
        "fchmod",        "clone",      "copy_file_range", "futimens",
        "fsync",         "renameat",   "linkat",          "unlinkat",
        "flistxattr",    "fgetxattr",  "fsetxattr",       "getrandom",
        "clock_gettime", "fdopendir",  "readdir",         "closedir",
        "faccessat"};
    static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(Sys::Count));
    return kNames[static_cast<size_t>(kind)];
}

void SysFaults::Fail(Sys kind, int nth, int error, bool everyTime) {
    faults_.push_back(Fault{kind, nth, error, everyTime});
}

void SysFaults::Reset() { *this = SysFaults(); }

int SysFaults::Enter(Sys kind) {
    int n = ++counts_[static_cast<int>(kind)];
    Trace.push_back(SysCall{kind, n, Mark});
    for (const Fault& f : faults_) {
        if (f.Kind == kind && (n == f.Nth || (f.EveryTime && n > f.Nth))) return f.Error;
    }
    return 0;
}

SysFaults& Faults() {
    static SysFaults faults;
    return faults;
}

// A new entry of the table needs its kind and its hook here.
static_assert(sizeof(SystemCalls) == static_cast<size_t>(Sys::Count) * sizeof(void (*)()));

SystemCalls FailingCalls() {
    SystemCalls t = RealSystemCalls();
    Install<Sys::OpenAt>(t.OpenAt);
    Install<Sys::OpenNoLinks>(t.OpenNoLinks);
    Install<Sys::Close>(t.Close);
    Install<Sys::Read>(t.Read);
    Install<Sys::PRead>(t.PRead);
    Install<Sys::Write>(t.Write);
    Install<Sys::FStat>(t.FStat);
    Install<Sys::FStatAt>(t.FStatAt);
    Install<Sys::ReadLink>(t.ReadLink);
    Install<Sys::ReadLinkAt>(t.ReadLinkAt);
    Install<Sys::Flock>(t.Flock);
    Install<Sys::Fcntl>(t.Fcntl);
    Install<Sys::Dup2>(t.Dup2);
    Install<Sys::SigAction>(t.SigAction);
    Install<Sys::FTruncate>(t.FTruncate);
    Install<Sys::FChown>(t.FChown);
    Install<Sys::FChmod>(t.FChmod);
    Install<Sys::Clone>(t.Clone);
    Install<Sys::CopyRange>(t.CopyRange);
    Install<Sys::FUtimens>(t.FUtimens);
    Install<Sys::FSync>(t.FSync);
    Install<Sys::RenameAt>(t.RenameAt);
    Install<Sys::LinkAt>(t.LinkAt);
    Install<Sys::UnlinkAt>(t.UnlinkAt);
    Install<Sys::FListXattr>(t.FListXattr);
    Install<Sys::FGetXattr>(t.FGetXattr);
    Install<Sys::FSetXattr>(t.FSetXattr);
    Install<Sys::GetRandom>(t.GetRandom);
    t.ClockGetTime = ClockCall;
    Install<Sys::FdOpenDir>(t.FdOpenDir);
    Install<Sys::ReadDir>(t.ReadDir);
    Install<Sys::CloseDir>(t.CloseDir);
    Install<Sys::FAccessAt>(t.FAccessAt);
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
