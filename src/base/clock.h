#pragma once
// The local clock as the program reads it. The hosts implement ClockSource;
// the configuration check hands the block reader one that stands still at
// the moment it checks.

#include <cstdint>

namespace zelk {

// One reading of the local clock: date and time come from the same instant.
struct ClockReading {
    uint16_t Year = 0;
    uint16_t Month = 0;    // 1 to 12
    uint16_t Day = 0;      // 1 to 31
    uint16_t Weekday = 0;  // 0 Sunday
    uint16_t Hour = 0;
    uint16_t Minute = 0;
    uint16_t Second = 0;
    uint16_t Hundredths = 0;
};

class ClockSource {
public:
    virtual ~ClockSource() = default;
    virtual ClockReading Now() = 0;
};

// A clock that stands still at one moment.
class FixedClock final : public ClockSource {
public:
    explicit FixedClock(const ClockReading& moment) : moment_(moment) {}
    ClockReading Now() override { return moment_; }

private:
    ClockReading moment_;
};

}  // namespace zelk
