#include "config/target_block.h"

namespace zelk {

bool IsKeyword(const LineText& word, std::string_view keyword) {
    // The length test spares the upper-casing for the many lines whose first
    // word is a file name.
    return word.Length == keyword.size() && UpperStr(word) == keyword;
}

namespace {

[[nodiscard]] bool ReadLine(Session& session, ConfigState& config, BlockObserver* observer) {
    if (!ReadNextLine(session, config)) return false;
    if (observer) observer->OnLine(config);
    return true;
}

// The lines after SOURCE up to END, or to the end of the file.
[[nodiscard]] bool ReadSourceList(Session& session, ConfigState& config, TargetBlock& block,
                                  BlockObserver* observer) {
    const ConfigLine& line = config.Line;
    for (;;) {
        if (!ReadLine(session, config, observer)) return false;
        bool isEnd = IsKeyword(line.LineWords[1], "END");
        if (line.LineHasWords && !isEnd) {
            if (block.SourceCount < kMaxSources) {
                ++block.SourceCount;
                block.SourceList[block.SourceCount] = PathString::From(line.LineWords[1]);
            } else {
                block.SourcesDropped = true;
            }
        }
        if (isEnd) return true;
        bool end = false;
        if (!ConfigAtEnd(session, config, StopSite::SourceListEndTest, end)) return false;
        if (end) return true;
    }
}

}  // namespace

bool ReadTargetBlock(Session& session, ConfigState& config, TargetBlock& block,
                     OverrideState& override, BlockObserver* observer) {
    const ConfigLine& line = config.Line;
    block.SourcesDropped = false;
    for (;;) {
        if (!ReadLine(session, config, observer)) return false;
        // A line without words leaves the first word of an earlier line in
        // LineWords[1]; only the end test below looks at it then.
        if (line.LineHasWords) {
            if (IsKeyword(line.LineWords[1], "TARGET")) {
                block.HasTarget = line.LineWordCount >= 2;
                if (block.HasTarget) block.TargetPath = PathString::From(line.LineWords[2]);
            }
            if (IsKeyword(line.LineWords[1], "SOURCE") && !override.OverrideActive) {
                if (!ReadSourceList(session, config, block, observer)) return false;
            }
            // After a source list this is the list's last line.
            if (IsKeyword(line.LineWords[1], "OVERRIDE")) {
                bool inForce = EvaluateOverride(session.Os, line, override);
                if (observer) observer->OnOverride(config, inForce);
            }
        }
        if (IsKeyword(line.LineWords[1], "END")) return true;
        bool end = false;
        if (!ConfigAtEnd(session, config, StopSite::BlockEndTest, end)) return false;
        if (end) return true;
    }
}

}  // namespace zelk
