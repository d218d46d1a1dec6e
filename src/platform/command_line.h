#pragma once
// The command line as the program counts it: each argument trimmed of
// characters 0 to 32 at both ends; an argument that is then empty does not
// count. Shared by every host implementation.

#include <cstdint>
#include <string_view>

#include "base/text.h"

namespace zelk {

class CommandLine {
public:
    CommandLine() = default;
    // argv[0] is the program and is not counted.
    CommandLine(int argc, const char* const* argv);

    // Counts one more argument, trimmed; a host whose arguments are not
    // bytes hands them over one by one.
    void Add(std::string_view arg);

    uint16_t Count() const { return count_; }
    // n from 1; empty when absent.
    LineText Arg(uint16_t n) const;

private:
    // Options may stand anywhere, so every argument is read up to here;
    // later ones are counted and read as empty.
    static constexpr uint16_t kMaxArgs = 64;
    uint16_t count_ = 0;
    static_assert(LineText::kCapacity <= UINT8_MAX);
    uint8_t lengths_[kMaxArgs] = {};
    // Argument n's first lengths_[n - 1] characters, cut to a line's length.
    // Only what Add wrote is read: left unset, the table costs a start-up
    // none of its pages (16 KiB) but those a command line fills.
    char chars_[kMaxArgs][LineText::kCapacity];
};

}  // namespace zelk
