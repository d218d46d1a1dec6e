#pragma once
// Rules every host implementation applies the same way.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelk {

// How a host separates the directory part of a name: POSIX by "/" alone;
// Windows by "/" or "\", and by the ":" of a drive ("C:x.log").
enum class NameStyle : uint8_t { Posix, Windows };

#ifdef _WIN32
inline constexpr NameStyle kHostNameStyle = NameStyle::Windows;
#else
inline constexpr NameStyle kHostNameStyle = NameStyle::Posix;
#endif

// A character that ends a directory part in names of that style.
bool IsDirectorySeparator(char c, NameStyle style = kHostNameStyle);

// Where the last part of a name begins: one past its last separator, 0 when
// it has none.
size_t LastPartStart(std::string_view name, NameStyle style = kHostNameStyle);

// A log name that means the console: CON in any letter case, alone or
// followed by "." and any extension, without a directory part.
bool IsConsoleName(std::string_view name, NameStyle style = kHostNameStyle);

// Given the last bytes of a log file (at most 128), the count of them to keep:
// the file is cut at the first byte 26 among them, or kept whole.
size_t KeepBeforeCtrlZ(const char* tail, size_t size);

// The part of a name before its last separator ("" when there is none; the
// separator itself for a name in the root directory, "C:" and "C:\" for
// names on a drive).
std::string_view DirectoryPart(std::string_view name, NameStyle style = kHostNameStyle);

}  // namespace zelk
