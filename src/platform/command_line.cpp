#include "platform/command_line.h"

#include <cstring>
#include <string_view>

namespace zelk {
namespace {

bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsTrimmed(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsTrimmed(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

CommandLine::CommandLine(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) Add(argv[i] ? std::string_view(argv[i]) : std::string_view());
}

void CommandLine::Add(std::string_view arg) {
    arg = Trim(arg);
    if (arg.empty()) return;
    // Arguments beyond the table are never read; they still count.
    if (count_ < kMaxArgs) {
        const std::string_view kept = arg.substr(0, LineText::kCapacity);
        std::memcpy(chars_[count_], kept.data(), kept.size());
        lengths_[count_] = static_cast<uint8_t>(kept.size());
    }
    if (count_ < UINT16_MAX) ++count_;
}

LineText CommandLine::Arg(uint16_t n) const {
    if (n == 0 || n > count_ || n > kMaxArgs) return {};
    return LineText::From(std::string_view(chars_[n - 1], lengths_[n - 1]));
}

}  // namespace zelk
