#pragma once
// NOTIFY: the program a block runs once it has replaced its target, so that
// what shows the target (a desktop, a viewer) takes the new content.

#include "config/target_block.h"
#include "session/session.h"

namespace zelk {

// How long a notified program may run before the host ends it.
inline constexpr uint16_t kNotifySeconds = 30;

// Runs the block's NOTIFY program (or the host's wallpaper call) and logs
// how it ended: "notified PROGRAM", "notify PROGRAM failed (status N)", or
// "notify PROGRAM refused: ..." when the configuration file may not name
// programs to run. Nothing without a NOTIFY line. False when the run ended.
[[nodiscard]] bool NotifyReplaced(Session& session, const PathString& logName,
                                  const TargetBlock& block);

// The status a notify reports for how the program ended; 0 is success.
uint32_t NotifyStatus(const ProgramEnd& end);

}  // namespace zelk
