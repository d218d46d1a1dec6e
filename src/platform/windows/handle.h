#pragma once
// An open handle owned by one object, closed through the host's call table
// when that object goes: no failure path of the host closes by hand.
// Close() is for the one place where a close's own failure matters (the
// last close of a written file); the destructor keeps the last error, so a
// failure being reported is not masked by the clean-up behind it. A search
// handle of FindFirstFile is a FindHandle, closed by FindClose.

#include <utility>

#include "platform/platform.h"
#include "platform/windows/calls.h"

namespace zelk::windows {

template <BOOL (*WindowsCalls::*Closer)(HANDLE)>
class OwnedHandle {
public:
    OwnedHandle() = default;
    // Takes h over; INVALID_HANDLE_VALUE and null own nothing.
    OwnedHandle(const WindowsCalls& sys, HANDLE h) : sys_(&sys), h_(h) {}
    ~OwnedHandle() { Reset(); }
    OwnedHandle(OwnedHandle&& other) noexcept
        : sys_(other.sys_), h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            sys_ = other.sys_;
            h_ = std::exchange(other.h_, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    HANDLE Get() const { return h_; }
    bool Owns() const { return IsOpen(h_); }
    // Gives the handle up without closing it; the caller owns it now.
    HANDLE Release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }

    // Closes now, keeping the last error.
    void Reset() {
        if (Owns() && sys_ != nullptr) {
            DWORD saved = GetLastError();
            (void)(sys_->*Closer)(h_);
            SetLastError(saved);
        }
        h_ = INVALID_HANDLE_VALUE;
    }

    // Closes now and says how it went.
    StatusCode Close() {
        if (!Owns() || sys_ == nullptr) return kOk;
        HANDLE h = std::exchange(h_, INVALID_HANDLE_VALUE);
        return (sys_->*Closer)(h) ? kOk : LastStatus();
    }

private:
    const WindowsCalls* sys_ = nullptr;
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

using Handle = OwnedHandle<&WindowsCalls::CloseHandle>;
using FindHandle = OwnedHandle<&WindowsCalls::FindClose>;

}  // namespace zelk::windows
