#pragma once
// Programs the run starts: spawned without a shell, waited for with a time
// limit, ended when it passes.

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/platform.h"
#include "platform/posix/calls.h"

namespace zelk::posix {

// Runs words[0] with the other words as its arguments (Platform::RunProgram)
// and waits at most `seconds` for it; then it is killed (status 137). A word
// that holds a NUL byte, or more words or bytes than an argument list of
// ours holds, starts nothing (127).
ProgramEnd RunProgram(const SystemCalls& sys, std::span<const std::string_view> words,
                      uint16_t seconds);

}  // namespace zelk::posix
