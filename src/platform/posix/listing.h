#pragma once
// The listing of a directory's regular files, for source folders and
// patterns. The directory is reached by the same name resolution as any
// other file.

#include <string_view>

#include "platform/platform.h"
#include "platform/posix/calls.h"
#include "platform/posix/names.h"

namespace zelk::posix {

// Hands sink the names of the regular files (after links) directly inside
// directory ("" is the current one), leaving out names that begin with ".",
// in the host's order; more: names were left (the sink took no more).
StatusCode ListFiles(const SystemCalls& sys, NameResolver& names, std::string_view directory,
                     FileNameSink& sink, bool& more);

}  // namespace zelk::posix
