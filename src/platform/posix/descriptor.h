#pragma once
// An open file descriptor owned by one object, closed through the host's
// call table when that object goes: no failure path of the host closes by
// hand. Close() is for the one place where a close's own failure matters
// (the last close of a written file); the destructor keeps errno, so a
// failure being reported is not masked by the clean-up behind it.

#include <errno.h>
#include <fcntl.h>

#include <cstddef>
#include <utility>

#include "platform/platform.h"
#include "platform/posix/calls.h"

namespace zelk::posix {

class Descriptor {
public:
    Descriptor() = default;
    // Takes fd over; AT_FDCWD and negative values own nothing.
    Descriptor(const SystemCalls& sys, int fd) : sys_(&sys), fd_(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(Descriptor&& other) noexcept : sys_(other.sys_), fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            Reset();
            sys_ = other.sys_;
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return fd_; }
    // A descriptor of its own (AT_FDCWD is none).
    bool Owns() const { return fd_ >= 0; }
    // Gives fd up without closing it; the caller owns it now.
    int Release() { return std::exchange(fd_, -1); }

    // Closes now, keeping errno.
    void Reset() {
        if (fd_ >= 0 && sys_ != nullptr) {
            int saved = errno;
            (void)sys_->Close(fd_);
            errno = saved;
        }
        fd_ = -1;
    }

    // Closes now and says how it went. After EINTR the descriptor is gone
    // on Linux: it counts as closed.
    StatusCode Close() {
        if (fd_ < 0 || sys_ == nullptr) return kOk;
        int fd = std::exchange(fd_, -1);
        if (sys_->Close(fd) == 0 || errno == EINTR) return kOk;
        return StatusFromErrno(errno, Op::Write);
    }

private:
    const SystemCalls* sys_ = nullptr;
    int fd_ = -1;
};

// Closes each descriptor of the list that owns one, leaving it owning
// nothing: each run of adjacent numbers in one close_range, the rest (and
// every run where the host has no such call) one by one. For descriptors
// nothing was written through: the one call tells no single close's failure.
template <size_t N>
void CloseTogether(const SystemCalls& sys, Descriptor* const (&all)[N]) {
    int fds[N];
    size_t count = 0;
    for (Descriptor* d : all) {
        if (!d->Owns()) continue;
        // In order of their numbers, so that a run is a stretch of the list.
        size_t at = count++;
        for (; at > 0 && fds[at - 1] > d->Get(); --at) fds[at] = fds[at - 1];
        fds[at] = d->Get();
    }
    int saved = errno;
    for (size_t first = 0; first < count;) {
        size_t last = first;
        while (last + 1 < count && fds[last + 1] == fds[last] + 1) ++last;
        if (last > first && sys.CloseRange(static_cast<unsigned>(fds[first]),
                                           static_cast<unsigned>(fds[last])) == 0) {
            for (Descriptor* d : all) {
                if (d->Get() >= fds[first] && d->Get() <= fds[last]) (void)d->Release();
            }
        }
        first = last + 1;
    }
    // Those left: alone, or in a run the call refused (it closed nothing).
    for (Descriptor* d : all) d->Reset();
    errno = saved;
}

}  // namespace zelk::posix
