#include "platform/host_rules.h"

#include <cstring>

namespace zelk {

bool IsConsoleName(std::string_view name) {
    if (name.size() < 3) return false;
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (upper(name[0]) != 'C' || upper(name[1]) != 'O' || upper(name[2]) != 'N') return false;
    if (name.size() == 3) return true;
    if (name[3] != '.') return false;
    return name.find('/') == std::string_view::npos;
}

size_t KeepBeforeCtrlZ(const char* tail, size_t size) {
    const void* mark = std::memchr(tail, 26, size);
    return mark ? static_cast<size_t>(static_cast<const char*>(mark) - tail) : size;
}

std::string_view DirectoryPart(std::string_view name) {
    size_t slash = name.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return name.substr(0, 1);
    return name.substr(0, slash);
}

}  // namespace zelk
