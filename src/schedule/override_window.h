#pragma once
// Override windows: whether the moment of evaluation lies within the window
// of dates and times of an OVERRIDE line.

#include <cstdint>

#include "base/text.h"
#include "config/config_line.h"
#include "platform/platform.h"

namespace zelk {

// What the OVERRIDE lines of the current block decided.
struct OverrideState {
    bool OverrideActive = false;  // set here, cleared after each rotation
    PathString SourcePath;        // the file of the last line in force, as written
    uint16_t CurrentYear = 0;     // year of the last clock reading
};

// Reads a number as the window words write it: optional sign, decimal digits
// or "$" and hexadecimal digits, to the end of the text; anything else, and
// values beyond 32 bits, read as 0. The low 16 bits, unsigned.
uint16_t ReadWindowNumber(std::string_view text);

// Day number within `year` (1 January is 1); leap years are those divisible
// by 4. A month outside 1 to 12 adds nothing to the day.
uint16_t DayOfYear(uint16_t year, uint16_t month, uint16_t day);

// Evaluates the OVERRIDE line in `line` against the clock: when its window
// holds now, OverrideActive is set and SourcePath names the line's file.
// A line without a file (fewer than two words) is never in force. Returns
// whether this line is in force (an earlier line may be, whatever it says).
bool EvaluateOverride(Platform& os, const ConfigLine& line, OverrideState& state);

}  // namespace zelk
