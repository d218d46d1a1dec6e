#pragma once
// The programs a run starts for NOTIFY, and the system's own wallpaper call:
// a command line quoted as the C runtime splits it again, no window of its
// own, a time limit; and whether a configuration file may name programs at
// all (its owner and access list).

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/platform.h"
#include "platform/windows/calls.h"

namespace zelk::windows {

// Runs words[0] with the other words as its arguments (Platform::RunProgram)
// and waits at most `seconds`; then it is ended with exit code 137. A word
// that does not convert, or a command line beyond the system's limit, starts
// nothing (127).
ProgramEnd RunProgram(const WindowsCalls& sys, std::span<const std::string_view> words,
                      uint16_t seconds);

// SystemParametersInfoW(SPI_SETDESKWALLPAPER) with the picture's full name,
// saved for the user and announced to every window.
ProgramEnd SetWallpaper(const WindowsCalls& sys, std::string_view picture);

// Platform::ProgramTrust for the open file: it must belong to the run's
// user, the Administrators or the system, and its access list may let no
// one else write it.
FileTrust ProgramTrust(const WindowsCalls& sys, HANDLE config);

}  // namespace zelk::windows
