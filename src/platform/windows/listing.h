#pragma once
// The listing of a directory and what a name stands for, on the Windows
// host.

#include <string_view>

#include "platform/platform.h"
#include "platform/windows/calls.h"

namespace zelk::windows {

// Hands the sink the names of the regular files directly inside directory
// ("" is the current one), as Platform::ListFiles says.
StatusCode ListFiles(const WindowsCalls& sys, std::string_view directory, FileNameSink& sink,
                     bool& more);

// What the name stands for; a failure other than a missing name is Other.
NameKind KindOf(const WindowsCalls& sys, std::string_view name);

// The id of what the name leads to, a directory too; false when it leads
// nowhere or the file system tells no id.
bool IdOf(const WindowsCalls& sys, std::string_view name, FileId& id);

}  // namespace zelk::windows
