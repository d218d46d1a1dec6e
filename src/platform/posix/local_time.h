#pragma once
// The local time of the host's clock, read from the zone file by the host
// itself. The C library's own conversion pages in its formatting and
// scanning code (asprintf, sscanf) at its first call, which costs a one-block
// run more than the rest of its clock work together. The zone files of the
// system (TZif, version 2 or later) are read here as the C library reads
// them; where this reading cannot tell (no file, a TZ rule of its own, leap
// seconds, a summer-time rule after the file's last change) the host uses
// the C library's conversion.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/posix/calls.h"

namespace zelk::posix {

// The offset from UTC, in seconds, that a zone file gives the moment `utc`
// (seconds since 1970-01-01 00:00 UTC): the type in force by the file's
// changes; before the first change (or with none) its first type that is no
// summer time; from its last change on, the fixed offset of its closing rule
// or, without one (an empty line), the last change's type. False where the
// bytes are no such whole file or its rule for that moment is not a fixed
// offset.
bool ZoneOffsetAt(std::span<const unsigned char> file, int64_t utc, int32_t& offset);

// The date and time of the day of a count of seconds since 1970-01-01 00:00.
struct CivilTime {
    int64_t Year = 1970;
    uint16_t Month = 1;    // 1 to 12
    uint16_t Day = 1;      // 1 to 31
    uint16_t Weekday = 4;  // 0 Sunday to 6 Saturday
    uint16_t Hour = 0;
    uint16_t Minute = 0;
    uint16_t Second = 0;
};
CivilTime CivilFromSeconds(int64_t seconds);

// The zone of the run, as the C library finds it: TZ unset, /etc/localtime;
// TZ=name or TZ=:name, that file (a name that is not absolute under
// /usr/share/zoneinfo). Read once, at the first moment asked.
class LocalZone {
public:
    // The offset at `utc`; false when the C library must convert.
    bool OffsetAt(const SystemCalls& sys, int64_t utc, int32_t& offset);

private:
    // The largest zone file of the system is under 4 KiB.
    static constexpr size_t kMaxFile = 8192;
    enum class State : uint8_t { Unread, Read, Unusable };

    void Load(const SystemCalls& sys);

    State state_ = State::Unread;
    size_t size_ = 0;
    // Only what the file filled is read: left unset, the buffer costs a run
    // no page it does not fill.
    unsigned char bytes_[kMaxFile];
};

}  // namespace zelk::posix
