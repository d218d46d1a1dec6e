#pragma once
// Copy of one file over another, with the source's times.

#include "session/session.h"

namespace zelk {

inline constexpr size_t kCopyBufferSize = 32768;

// Copies the source, open for reading (OpenSource) and closed here in every
// case, over destination byte for byte, through a temporary file renamed
// over the destination, and gives the copy the source's times. probe is the
// destination's open of its probe (OpenTarget), or kNoFile; it is handed to
// the host's replacement, which holds or closes it. Returns true only when
// the copy is complete; every failure abandons the temporary file (the
// destination keeps its old content) and is the fatal I/O stop. changed,
// when given, tells whether the destination was changed: not when it is the
// source itself.
[[nodiscard]] bool CopyFileKeepTime(Session& session, FileHandle source, FileHandle probe,
                                    const PathString& destination, bool* changed = nullptr);

}  // namespace zelk
