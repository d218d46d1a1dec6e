#pragma once
// Wildcards in the last part of a source entry, and the byte order in which
// the files they match are taken.

#include <string_view>

#include "platform/host_rules.h"

namespace zelk {

// Whether the text holds a wildcard: "*", "?", or a "[" closed by a later "]".
bool HoldsWildcard(std::string_view text);

// Whether the name matches the pattern. "*" matches any run of bytes (none
// included), "?" any one byte, "[set]" one byte of the set and "[!set]" one
// byte outside it; a set lists bytes and ranges such as "a-z", and a "]"
// right after "[" or "[!" belongs to it. A "[" without its "]" and every
// other byte match themselves only. Letter case counts as the host's file
// system compares names: on POSIX hosts it counts; on Windows "*.jpg"
// matches IMG_0002.JPG as `dir *.jpg` does (the letters A to Z; other
// letters match themselves only).
bool MatchesWildcard(std::string_view pattern, std::string_view name,
                     NameStyle style = kHostNameStyle);

// Byte order of names: bytes compared as unsigned values, a name before every
// longer name that begins with it.
bool ByteOrderBefore(std::string_view a, std::string_view b);

}  // namespace zelk
