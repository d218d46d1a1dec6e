#include "platform/posix/local_time.h"

#include <time.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix_platform.h"

namespace zelk {
namespace {

using posix::CivilFromSeconds;
using posix::ZoneOffsetAt;

// --- Zone files written here -------------------------------------------------------

struct ZoneType {
    int32_t Offset;
    bool Summer;
};

struct ZoneFile {
    std::vector<int64_t> Changes;
    std::vector<uint8_t> Types;  // the type of each change
    std::vector<ZoneType> Kinds = {{0, false}};
    std::string Rule = "UTC0";
    uint32_t Leaps = 0;
    char Version = '2';
};

void Put32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

void PutMoment(std::string& out, int64_t v, int width) {
    if (width == 8) Put32(out, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
    Put32(out, static_cast<uint32_t>(v));
}

// Header and data block with moments of `width` bytes, as zic writes them.
void PutBlock(std::string& out, const ZoneFile& z, int width) {
    out += "TZif";
    out.push_back(z.Version);
    out.append(15, '\0');
    const uint32_t counts[] = {0,
                               0,
                               z.Leaps,
                               static_cast<uint32_t>(z.Changes.size()),
                               static_cast<uint32_t>(z.Kinds.size()),
                               4};
    for (uint32_t c : counts) Put32(out, c);
    for (int64_t moment : z.Changes) PutMoment(out, moment, width);
    for (uint8_t type : z.Types) out.push_back(static_cast<char>(type));
    for (const ZoneType& kind : z.Kinds) {
        Put32(out, static_cast<uint32_t>(kind.Offset));
        out.push_back(kind.Summer ? '\1' : '\0');
        out.push_back('\0');
    }
    out.append("ZZZ", 4);
    for (uint32_t i = 0; i < z.Leaps; ++i) {
        PutMoment(out, 78796800 + i, width);
        Put32(out, i + 1);
    }
}

std::string Bytes(const ZoneFile& z) {
    std::string out;
    PutBlock(out, z, 4);
    if (z.Version == '\0') return out;
    PutBlock(out, z, 8);
    out += "\n" + z.Rule + "\n";
    return out;
}

std::optional<int32_t> OffsetIn(const std::string& file, int64_t utc) {
    int32_t offset = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(file.data());
    if (!ZoneOffsetAt(std::span(data, file.size()), utc, offset)) return std::nullopt;
    return offset;
}

constexpr int64_t kHour = 3600;
constexpr int64_t k2027 = 1798761600;  // 2027-01-01 00:00 UTC

// A zone with summer time from 2027-03-28 01:00 to 2027-10-31 01:00 UTC.
ZoneFile Summer2027() {
    ZoneFile z;
    z.Kinds = {{kHour, false}, {2 * kHour, true}};
    z.Changes = {1806195600, 1824944400};
    z.Types = {1, 0};
    z.Rule = "CET-1CEST,M3.5.0,M10.5.0/3";
    return z;
}

TEST(ZoneFile, TheOffsetInForceAtEachMoment) {
    ZoneFile summer = Summer2027();
    ZoneFile summerFirst = summer;
    summerFirst.Kinds = {{2 * kHour, true}, {kHour, false}};
    summerFirst.Types = {0, 1};
    ZoneFile fixedAfter = summer;
    fixedAfter.Rule = "<+0330>-3:30";
    ZoneFile noRule = summer;
    noRule.Rule = "";
    ZoneFile west;
    west.Rule = "EST5";
    struct Case {
        const char* what;
        ZoneFile zone;
        int64_t utc;
        std::optional<int32_t> offset;
    } cases[] = {
        {"no change: the first type", ZoneFile{}, k2027, 0},
        {"no change, the rule not asked", west, k2027, 0},
        {"before the first change: the first standard type", summer, k2027, kHour},
        {"...even when a summer type comes first", summerFirst, k2027, kHour},
        {"at a change", summer, 1806195600, 2 * kHour},
        {"a second before it", summer, 1806195599, kHour},
        {"between changes", summer, 1815000000, 2 * kHour},
        {"after the last change, the closing rule's summer time: not told", summer, 1830000000,
         std::nullopt},
        {"after the last change, a fixed closing rule", fixedAfter, 1830000000,
         3 * kHour + 30 * 60},
        {"after the last change, no rule: its type", noRule, 1830000000, kHour},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OffsetIn(Bytes(c.zone), c.utc), c.offset) << c.what;
    }
}

TEST(ZoneFile, WhatItCannotReadIsLeftToTheCLibrary) {
    ZoneFile leaps;
    leaps.Leaps = 2;
    ZoneFile first;
    first.Version = '\0';
    ZoneFile badType = Summer2027();
    badType.Types = {1, 7};
    badType.Rule = "";
    const std::string good = Bytes(Summer2027());
    std::string noRuleEnd = good;
    noRuleEnd.pop_back();
    const std::string noRuleLine = good.substr(0, good.size() - Summer2027().Rule.size() - 2);
    std::string notTzif = good;
    notTzif[0] = 'X';
    const struct Case {
        const char* what;
        std::string bytes;
        int64_t utc;
    } cases[] = {
        {"leap seconds", Bytes(leaps), k2027},
        {"version 1 alone", Bytes(first), k2027},
        {"a change of a type it does not have", Bytes(badType), 1830000000},
        {"the closing rule without its line end", noRuleEnd, k2027},
        {"no closing rule's line", noRuleLine, k2027},
        {"cut in its second block", good.substr(0, good.size() - 20), k2027},
        {"cut in its first block", good.substr(0, 60), k2027},
        {"no zone file", notTzif, k2027},
        {"empty", "", k2027},
    };
    for (const Case& c : cases) EXPECT_EQ(OffsetIn(c.bytes, c.utc), std::nullopt) << c.what;
}

TEST(ZoneFile, FixedClosingRules) {
    const struct Case {
        const char* rule;
        std::optional<int32_t> offset;
    } cases[] = {
        {"UTC0", 0},
        {"EST5", -5 * kHour},
        {"<-03>3", -3 * kHour},
        {"<+0545>-5:45", 5 * kHour + 45 * 60},
        {"XXX-1:02:03", kHour + 2 * 60 + 3},
        {"ABC+24", -24 * kHour},
        {"AB1", std::nullopt},      // a name of three letters at least
        {"ABC25", std::nullopt},    // hours up to 24
        {"ABC1:60", std::nullopt},  // minutes up to 59
        {"ABC", std::nullopt},      // no offset
        {"<+03", std::nullopt},     // unclosed
        {"ABC1DEF", std::nullopt},  // a summer time
    };
    for (const Case& c : cases) {
        ZoneFile z = Summer2027();
        z.Rule = c.rule;
        EXPECT_EQ(OffsetIn(Bytes(z), 1830000000), c.offset) << c.rule;
    }
}

// --- Against the C library ---------------------------------------------------------

// The C library's conversion under TZ=zone (unset for none), the one
// before restored.
class ZoneUnderTest {
public:
    explicit ZoneUnderTest(const char* zone) {
        const char* before = std::getenv("TZ");
        if (before != nullptr) before_ = before;
        if (zone != nullptr) {
            setenv("TZ", zone, 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ~ZoneUnderTest() {
        if (before_) {
            setenv("TZ", before_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ZoneUnderTest(const ZoneUnderTest&) = delete;
    ZoneUnderTest& operator=(const ZoneUnderTest&) = delete;

private:
    std::optional<std::string> before_;
};

// Every day from 1900 to 2040, each change of a real zone file and the
// seconds around it give the C library's offset, where this reading tells
// one; and it tells one for every moment up to 2037.
TEST(ZoneFile, TheSystemsZonesReadAsTheCLibraryReadsThem) {
    const char* zones[] = {"UTC",
                           "Europe/Paris",
                           "America/New_York",
                           "Asia/Kolkata",
                           "Australia/Lord_Howe",
                           "Pacific/Chatham",
                           "Asia/Tehran",
                           "America/Sao_Paulo",
                           "Africa/Casablanca",
                           "Antarctica/Troll",
                           "Pacific/Kiritimati",
                           "America/St_Johns"};
    for (const char* name : zones) {
        const std::filesystem::path path = std::filesystem::path("/usr/share/zoneinfo") / name;
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << path << ": the tests need the system's zone files (tzdata)";
        const std::string file((std::istreambuf_iterator<char>(in)), {});
        ZoneUnderTest zone(name);
        std::vector<int64_t> moments;
        for (int64_t t = -2208988800; t < 2208988800; t += 86400) moments.push_back(t);
        for (int64_t t = 1798761600; t < 2114380800; t += 3 * kHour) moments.push_back(t);
        for (int64_t t : moments) {
            struct tm local {};
            const time_t seconds = t;
            ASSERT_NE(localtime_r(&seconds, &local), nullptr);
            const std::optional<int32_t> offset = OffsetIn(file, t);
            if (t < 2114380800) {
                ASSERT_TRUE(offset.has_value()) << name << " at " << t;
            }
            if (offset) {
                ASSERT_EQ(*offset, local.tm_gmtoff) << name << " at " << t;
            }
        }
    }
}

TEST(CivilTime, TheDateAndTimeOfAMoment) {
    for (int64_t t = -62135596800; t < 253402300800; t += 86400 * 13 + 3607) {
        struct tm utc {};
        const time_t seconds = t;
        ASSERT_NE(gmtime_r(&seconds, &utc), nullptr);
        const posix::CivilTime c = CivilFromSeconds(t);
        ASSERT_EQ(c.Year, utc.tm_year + int64_t{1900}) << t;
        ASSERT_EQ(c.Month, utc.tm_mon + 1) << t;
        ASSERT_EQ(c.Day, utc.tm_mday) << t;
        ASSERT_EQ(c.Weekday, utc.tm_wday) << t;
        ASSERT_EQ(c.Hour, utc.tm_hour) << t;
        ASSERT_EQ(c.Minute, utc.tm_min) << t;
        ASSERT_EQ(c.Second, utc.tm_sec) << t;
    }
    const posix::CivilTime leapDay = CivilFromSeconds(951782400);  // 2000-02-29
    EXPECT_EQ(leapDay.Month, 2);
    EXPECT_EQ(leapDay.Day, 29);
    const posix::CivilTime noLeapDay = CivilFromSeconds(4107542400);  // 2100-03-01
    EXPECT_EQ(noLeapDay.Month, 3);
    EXPECT_EQ(noLeapDay.Day, 1);
}

// The host's clock in each way TZ names a zone: unset (/etc/localtime), a
// zone file's name with and without the colon, an absolute file, and rules
// and names the C library alone reads.
TEST(PosixClock, NowIsTheLocalTimeWhateverTZSays) {
    const char* settings[] = {nullptr,
                              "Asia/Kolkata",
                              ":Pacific/Chatham",
                              "/usr/share/zoneinfo/America/St_Johns",
                              "",
                              "EST5EDT,M3.2.0,M11.1.0",
                              "<+0545>-5:45",
                              "No/Such_Zone"};
    for (const char* tz : settings) {
        ZoneUnderTest zone(tz);
        PosixPlatform os(0, nullptr);
        const time_t start = time(nullptr);
        const ClockReading now = os.Now();
        struct tm local {};
        localtime_r(&start, &local);
        // The minute may turn between the two readings.
        const int gotMinutes = now.Hour * 60 + now.Minute;
        const int wantMinutes = local.tm_hour * 60 + local.tm_min;
        EXPECT_LE((gotMinutes - wantMinutes + 1440) % 1440, 1) << (tz ? tz : "TZ unset");
        EXPECT_EQ(now.Year, local.tm_year + 1900) << (tz ? tz : "TZ unset");
    }
}

}  // namespace
}  // namespace zelk
