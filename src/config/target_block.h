#pragma once
// Target blocks: a TARGET line, OVERRIDE lines and a SOURCE list closed by
// END.

#include <cstdint>
#include <string_view>

#include "config/config_file.h"
#include "schedule/override_window.h"

namespace zelk {

inline constexpr uint16_t kMaxSources = 256;

struct TargetBlock {
    // Names are kept as written (the file system is case-sensitive) and
    // upper-cased when shown.
    PathString TargetPath;   // kept from block to block
    bool HasTarget = false;  // false before any TARGET line, or after one without a path
    // SourceList[1] to SourceList[SourceCount]; entry 0 is unused.
    PathString SourceList[kMaxSources + 1];
    uint16_t SourceCount = 0;     // set to 0 by the run loop before each block
    bool SourcesDropped = false;  // more than 256 source lines: the rest ignored
};

// A block keyword (TARGET, SOURCE, OVERRIDE, END) in any letter case, and
// otherwise exact.
bool IsKeyword(const LineText& word, std::string_view keyword);

// Observer of what the block reader meets, for the configuration check; the
// run passes none. Each call names the line just read (config.LineNumber).
class BlockObserver {
public:
    virtual ~BlockObserver() = default;
    virtual void OnLine(const ConfigState& config) = 0;  // every line with words or not
    virtual void OnOverride(const ConfigState& config, bool inForce) = 0;
};

// Reads one block, up to and including its END line or the end of the file.
[[nodiscard]] bool ReadTargetBlock(Session& session, ConfigState& config, TargetBlock& block,
                                   OverrideState& override, BlockObserver* observer = nullptr);

}  // namespace zelk
