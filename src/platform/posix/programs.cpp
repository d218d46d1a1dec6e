#include "platform/posix/programs.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <cstring>

#include "platform/posix/names.h"

namespace zelk::posix {
namespace {

constexpr uint32_t kNotStarted = 127;
constexpr size_t kMaxWords = 66;
constexpr size_t kMaxBytes = 4096;

// The words as the NUL-ended strings of an argument list.
class ArgumentList {
public:
    bool Build(std::span<const std::string_view> words) {
        if (words.empty() || words.size() >= kMaxWords) return false;
        size_t used = 0;
        for (size_t i = 0; i < words.size(); ++i) {
            const std::string_view word = words[i];
            if (HoldsNul(word) || used + word.size() + 1 > sizeof bytes_) return false;
            std::memcpy(bytes_ + used, word.data(), word.size());
            bytes_[used + word.size()] = '\0';
            argv_[i] = bytes_ + used;
            used += word.size() + 1;
        }
        argv_[words.size()] = nullptr;
        return true;
    }
    char* const* Argv() const { return argv_; }

private:
    char bytes_[kMaxBytes] = {};
    char* argv_[kMaxWords] = {};
};

// How a child that waitpid reported ended.
ProgramEnd Ended(int status) {
    ProgramEnd end;
    end.Started = true;
    if (WIFEXITED(status)) {
        end.Status = static_cast<uint32_t>(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        end.Status = 128u + static_cast<uint32_t>(WTERMSIG(status));
    }
    return end;
}

// waitpid, retried when a signal interrupts it; 0 while the child runs.
pid_t WaitFor(const SystemCalls& sys, pid_t child, int& status, int options) {
    pid_t got;
    do {
        got = sys.WaitPid(child, &status, options);
    } while (got < 0 && errno == EINTR);
    return got;
}

}  // namespace

ProgramEnd RunProgram(const SystemCalls& sys, std::span<const std::string_view> words,
                      uint16_t seconds) {
    ProgramEnd end;
    end.Status = kNotStarted;
    ArgumentList arguments;
    if (!arguments.Build(words)) return end;
    pid_t child = -1;
    if (sys.Spawn(&child, arguments.Argv()[0], arguments.Argv()) != 0) return end;
    // Looked at often at first (most programs end at once), then every 50
    // milliseconds; the time slept is counted, as the clock may be fixed.
    const long limit = static_cast<long>(seconds) * 1000;
    long waited = 0;
    long step = 1;
    int status = 0;
    for (;;) {
        const pid_t got = WaitFor(sys, child, status, WNOHANG);
        if (got == child) return Ended(status);
        if (got < 0) {
            // No child to wait for (someone reaped it): nothing is known.
            end.Started = true;
            return end;
        }
        if (waited >= limit) break;
        struct timespec pause {};
        pause.tv_nsec = step * 1000000L;
        (void)sys.NanoSleep(&pause, nullptr);
        waited += step;
        step = step < 50 ? step * 2 : 50;
    }
    (void)sys.Kill(child, SIGKILL);
    (void)WaitFor(sys, child, status, 0);
    end = Ended(status);
    end.TimedOut = true;
    if (end.Status == 0) end.Status = 128u + SIGKILL;
    return end;
}

}  // namespace zelk::posix
