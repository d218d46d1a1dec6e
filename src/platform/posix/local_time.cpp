#include "platform/posix/local_time.h"

#include <errno.h>
#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/posix/descriptor.h"

namespace zelk::posix {
namespace {

uint32_t Be32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

int64_t Be64(const unsigned char* p) {
    return static_cast<int64_t>(uint64_t{Be32(p)} << 32 | uint64_t{Be32(p + 4)});
}

// A zone file's header: its version and the counts of its data block.
constexpr size_t kHeaderSize = 44;
struct ZoneCounts {
    uint32_t UtFlags = 0;
    uint32_t StdFlags = 0;
    uint32_t Leaps = 0;
    uint32_t Changes = 0;
    uint32_t Types = 0;
    uint32_t NameBytes = 0;
};

bool ReadHeader(std::span<const unsigned char> file, uint64_t at, ZoneCounts& counts,
                unsigned char& version) {
    if (file.size() < at + kHeaderSize || std::memcmp(file.data() + at, "TZif", 4) != 0)
        return false;
    const unsigned char* p = file.data() + at;
    version = p[4];
    counts = {Be32(p + 20), Be32(p + 24), Be32(p + 28), Be32(p + 32), Be32(p + 36), Be32(p + 40)};
    return true;
}

// The bytes of a data block whose moments take `width` bytes each.
uint64_t BlockSize(const ZoneCounts& c, uint64_t width) {
    return uint64_t{c.Changes} * (width + 1) + uint64_t{c.Types} * 6 + c.NameBytes +
           uint64_t{c.Leaps} * (width + 4) + c.StdFlags + c.UtFlags;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Reads one or two digits at `at` up to `most`.
bool ReadField(std::string_view text, size_t& at, int32_t most, int32_t& value) {
    size_t digits = 0;
    value = 0;
    while (at < text.size() && IsDigit(text[at]) && digits < 2) {
        value = value * 10 + (text[at] - '0');
        ++at;
        ++digits;
    }
    return digits > 0 && value <= most;
}

// The offset of a closing rule that names no summer time: "UTC0", "EST5",
// "<+0330>-3:30". POSIX counts the hours west of Greenwich.
bool FixedRuleOffset(std::string_view rule, int32_t& offset) {
    size_t at = 0;
    if (!rule.empty() && rule[0] == '<') {
        at = rule.find('>');
        if (at == std::string_view::npos || at < 4) return false;
        ++at;
    } else {
        while (at < rule.size() && IsLetter(rule[at])) ++at;
        if (at < 3) return false;
    }
    int32_t sign = 1;
    if (at < rule.size() && (rule[at] == '+' || rule[at] == '-')) {
        sign = rule[at] == '-' ? -1 : 1;
        ++at;
    }
    int32_t hours = 0;
    int32_t minutes = 0;
    int32_t seconds = 0;
    if (!ReadField(rule, at, 24, hours)) return false;
    if (at < rule.size() && rule[at] == ':') {
        ++at;
        if (!ReadField(rule, at, 59, minutes)) return false;
        if (at < rule.size() && rule[at] == ':') {
            ++at;
            if (!ReadField(rule, at, 59, seconds)) return false;
        }
    }
    // Anything further is a summer time and its dates.
    if (at != rule.size()) return false;
    offset = -sign * (hours * 3600 + minutes * 60 + seconds);
    return true;
}

// The zone file the C library reads: TZ unset (or ":"), /etc/localtime;
// TZ empty, UTC by the file "Universal"; TZ=[:]name, that name, under
// $TZDIR or /usr/share/zoneinfo unless it is absolute. False for a name
// that climbs ("../") or is too long: the C library decides those.
bool ZonePath(char (&path)[kMaxPath]) {
    const char* tz = std::getenv("TZ");
    std::string_view name = tz == nullptr ? "" : (*tz == '\0' ? "Universal" : tz);
    if (!name.empty() && name[0] == ':') name.remove_prefix(1);
    if (name.empty()) name = "/etc/localtime";
    if (name.find("../") != std::string_view::npos) return false;
    std::string_view directory;
    if (name[0] != '/') {
        const char* named = std::getenv("TZDIR");
        directory = named != nullptr && *named != '\0' ? named : "/usr/share/zoneinfo";
    }
    const size_t length = directory.size() + (directory.empty() ? 0 : 1) + name.size();
    if (length >= kMaxPath) return false;
    char* end = path;
    if (!directory.empty()) {
        std::memcpy(end, directory.data(), directory.size());
        end += directory.size();
        *end++ = '/';
    }
    std::memcpy(end, name.data(), name.size());
    end[name.size()] = '\0';
    return true;
}

}  // namespace

bool ZoneOffsetAt(std::span<const unsigned char> file, int64_t utc, int32_t& offset) {
    // The first block (32-bit moments) is passed over for the second.
    ZoneCounts counts;
    unsigned char version = 0;
    if (!ReadHeader(file, 0, counts, version) || version < '2') return false;
    const uint64_t second = kHeaderSize + BlockSize(counts, 4);
    if (!ReadHeader(file, second, counts, version)) return false;
    // Leap seconds would shift every moment; the C library counts them.
    if (counts.Leaps != 0 || counts.Types == 0) return false;
    const uint64_t data = second + kHeaderSize;
    // The closing rule's line follows (empty for none): a file without it
    // is cut, and left to the C library.
    const uint64_t end = data + BlockSize(counts, 8);
    if (end >= file.size()) return false;
    const unsigned char* changes = file.data() + data;
    const unsigned char* indexes = changes + size_t{counts.Changes} * 8;
    const unsigned char* types = indexes + counts.Changes;
    // The closing rule: the text between two line feeds after the block.
    const std::string_view footer(reinterpret_cast<const char*>(file.data() + end),
                                  file.size() - end);
    const size_t close = footer.find('\n', 1);
    if (footer[0] != '\n' || close == std::string_view::npos) return false;
    const std::string_view rule = footer.substr(1, close - 1);
    const uint32_t last = counts.Changes - 1;
    uint32_t type = 0;
    if (counts.Changes == 0 || utc < Be64(changes)) {
        while (type < counts.Types && types[size_t{type} * 6 + 4] != 0) ++type;
        if (type == counts.Types) type = 0;
    } else if (utc >= Be64(changes + size_t{last} * 8)) {
        if (!rule.empty()) return FixedRuleOffset(rule, offset);
        type = indexes[last];
    } else {
        // changes[low] <= utc < changes[high]
        uint32_t low = 0;
        uint32_t high = last;
        while (high - low > 1) {
            const uint32_t middle = low + (high - low) / 2;
            (Be64(changes + size_t{middle} * 8) <= utc ? low : high) = middle;
        }
        type = indexes[low];
    }
    if (type >= counts.Types) return false;
    offset = static_cast<int32_t>(Be32(types + size_t{type} * 6));
    return true;
}

CivilTime CivilFromSeconds(int64_t seconds) {
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    CivilTime t;
    t.Hour = static_cast<uint16_t>(rest / 3600);
    t.Minute = static_cast<uint16_t>(rest / 60 % 60);
    t.Second = static_cast<uint16_t>(rest % 60);
    // 1970-01-01 was a Thursday.
    t.Weekday = static_cast<uint16_t>((days % 7 + 11) % 7);
    // Days to a date in the proleptic Gregorian calendar, in eras of 400
    // years from 0000-03-01, so that a leap day ends each year.
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t month = (5 * dayOfYear + 2) / 153;  // from March
    t.Day = static_cast<uint16_t>(dayOfYear - (153 * month + 2) / 5 + 1);
    t.Month = static_cast<uint16_t>(month < 10 ? month + 3 : month - 9);
    t.Year = yearOfEra + era * 400 + (t.Month <= 2 ? 1 : 0);
    return t;
}

bool LocalZone::OffsetAt(const SystemCalls& sys, int64_t utc, int32_t& offset) {
    if (state_ == State::Unread) Load(sys);
    return state_ == State::Read && ZoneOffsetAt(std::span(bytes_, size_), utc, offset);
}

void LocalZone::Load(const SystemCalls& sys) {
    state_ = State::Unusable;
    char path[kMaxPath];
    if (!ZonePath(path)) return;
    Descriptor file(sys, sys.OpenAt(AT_FDCWD, path, O_RDONLY | O_NOCTTY | O_CLOEXEC, 0));
    if (!file.Owns()) return;
    // One read: a zone file is read whole by it, and a shorter one leaves a
    // file that is no whole zone file, which the C library then reads.
    ssize_t got = 0;
    do {
        got = sys.Read(file.Get(), bytes_, kMaxFile);
    } while (got < 0 && errno == EINTR);
    // No zone file is this large: the C library reads it.
    if (got < 0 || static_cast<size_t>(got) == kMaxFile) return;
    size_ = static_cast<size_t>(got);
    state_ = State::Read;
}

}  // namespace zelk::posix
