/*
 * Stateless rules on names and log tails: LastPartStart finds the split that DirectoryPart and
 * IsConsoleName build on, and a compile-time check ties the separators here to those in
 * platform.h.
 */
#include "platform/host_rules.h"

#include <cstring>

#include "platform/platform.h"

namespace zelk {
// The separators the rest of the program joins and splits names by.
constexpr bool SameSeparators(NameStyle style, std::string_view separators) {
    for (char c : separators) {
        if (!(c == '/' || (style == NameStyle::Windows && (c == '\\' || c == ':')))) return false;
    }
    // The loop only rejects foreign characters; the size finds a missing one, as long as none is
    // repeated.
    return separators.size() == (style == NameStyle::Windows ? 3u : 1u);
}
static_assert(SameSeparators(kHostNameStyle, kDirectorySeparators));

bool IsDirectorySeparator(char c, NameStyle style) {
    if (c == '/') return true;
    return style == NameStyle::Windows && (c == '\\' || c == ':');
}

size_t LastPartStart(std::string_view name, NameStyle style) {
    for (size_t i = name.size(); i > 0; --i) {
        if (IsDirectorySeparator(name[i - 1], style)) return i;
    }
    return 0;
}

bool IsConsoleName(std::string_view name, NameStyle style) {
    if (name.size() < 3) return false;
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (upper(name[0]) != 'C' || upper(name[1]) != 'O' || upper(name[2]) != 'N') return false;
    if (name.size() == 3) return true;
    if (name[3] != '.') return false;
    // A separator may still follow the dot: "con.d/x.log" gives 6 here, so it is a file, not the
    // console.
    return LastPartStart(name, style) == 0;
}

size_t KeepBeforeCtrlZ(const char* tail, size_t size) {
    const void* mark = std::memchr(tail, 26, size);
    return mark ? static_cast<size_t>(static_cast<const char*>(mark) - tail) : size;
}

std::string_view DirectoryPart(std::string_view name, NameStyle style) {
    size_t end = LastPartStart(name, style);
    if (end == 0) return {};
    // The root keeps its separator, a drive its ":" and, when rooted, its "\".
    bool root = end == 1 || (style == NameStyle::Windows && name[end - 1] == ':') ||
                (style == NameStyle::Windows && end >= 2 && name[end - 2] == ':');
    // For "/var/x.log" end is 5 and the result "/var"; for "C:\x.log" in Windows style end is 3
    // and "C:\" stays whole. The view points into name's characters.
    return name.substr(0, root ? end : end - 1);
}

}  // namespace zelk
