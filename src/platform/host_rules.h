#pragma once
// Rules every host implementation applies the same way.

#include <cstddef>
#include <string_view>

namespace zelk {

// A log name that means the console: CON in any letter case, alone or
// followed by "." and any extension, without a directory part.
bool IsConsoleName(std::string_view name);

// Given the last bytes of a log file (at most 128), the count of them to keep:
// the file is cut at the first byte 26 among them, or kept whole.
size_t KeepBeforeCtrlZ(const char* tail, size_t size);

// The part of a name before its last "/" ("" when there is none; "/" for a
// name in the root directory).
std::string_view DirectoryPart(std::string_view name);

}  // namespace zelk
