#include "platform/posix/signal_guard.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace zelk::posix {
namespace {

// The name is written only while Armed is 0, so the handler never reads
// half a name.
struct GuardState {
    char Name[kMaxName + 1];
    volatile sig_atomic_t Dir;
    volatile sig_atomic_t Armed;
    volatile sig_atomic_t Creating;
    volatile sig_atomic_t Committing;
    volatile sig_atomic_t Waiting;  // the signal that waits, or 0
    const void* Owner;
};
// No directory yet. Given a value, the state lies in the program's
// initialised data, on the page the loader writes at start anyway.
GuardState g_guard{{}, -1, 0, 0, 0, 0, nullptr};

constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};

volatile sig_atomic_t& Flag(Hold hold) {
    return hold == Hold::Creating ? g_guard.Creating : g_guard.Committing;
}

bool Held() { return g_guard.Creating != 0 || g_guard.Committing != 0; }

// Ends the process as the signal means, after the temporary file is gone.
[[noreturn]] void EndBySignal(int signal) {
    if (signal == SIGINT) _exit(255);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    (void)sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    (void)sigprocmask(SIG_UNBLOCK, &only, nullptr);
    (void)raise(signal);
    _exit(128 + signal);
}

extern "C" void OnEndingSignal(int signal) {
    if (Held()) {
        if (!g_guard.Waiting) g_guard.Waiting = signal;
        return;
    }
    if (g_guard.Armed) (void)unlinkat(g_guard.Dir, g_guard.Name, 0);
    EndBySignal(signal);
}

}  // namespace

StatusCode InstallSignalGuard(const SystemCalls& sys) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int sig : {SIGPIPE, SIGXFSZ}) {
        if (sys.SigAction(sig, &ignore, nullptr) != 0) return StatusFromErrno(errno, Op::Other);
    }

    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    // One handler at a time: a second signal waits until the first is done.
    sigemptyset(&action.sa_mask);
    for (int sig : kEndingSignals) sigaddset(&action.sa_mask, sig);
    for (int sig : kEndingSignals) {
        struct sigaction before {};
        if (sys.SigAction(sig, &action, &before) != 0) return StatusFromErrno(errno, Op::Other);
        if (before.sa_handler == SIG_IGN) (void)sys.SigAction(sig, &before, nullptr);
    }
    return kOk;
}

void ResetSignalGuard() {
    g_guard.Armed = 0;
    g_guard.Creating = 0;
    g_guard.Committing = 0;
    g_guard.Waiting = 0;
    g_guard.Owner = nullptr;
}

void GuardTemporary(const void* owner, int dir, const char* name) {
    g_guard.Armed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::strncpy(g_guard.Name, name, kMaxName);
    g_guard.Name[kMaxName] = '\0';
    g_guard.Dir = dir;
    g_guard.Owner = owner;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_guard.Armed = 1;
}

void UnguardTemporary(const void* owner) {
    if (g_guard.Owner != owner) return;
    g_guard.Armed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_guard.Owner = nullptr;
}

void HoldSignals(Hold hold) {
    Flag(hold) = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void ReleaseHold(Hold hold) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    Flag(hold) = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (int signal = g_guard.Waiting) {
        if (!Held()) EndBySignal(signal);
    }
}

bool SignalWaiting() { return g_guard.Waiting != 0; }

}  // namespace zelk::posix
