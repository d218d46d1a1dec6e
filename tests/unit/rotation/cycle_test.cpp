#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "rotation/rotation.h"
#include "schedule/calendar.h"

namespace zelk {
namespace {

using test::FakePlatform;

// Every entry exactly once in `count` periods from `first` on.
void ExpectEachOnce(const CycleOrder& order, uint16_t count, int64_t first) {
    std::vector<int> seen(count + 1, 0);
    for (int64_t p = first; p < first + count; ++p) {
        const uint16_t entry = CycleEntry(order, p, count);
        ASSERT_GE(entry, 1);
        ASSERT_LE(entry, count);
        ++seen[entry];
    }
    for (uint32_t entry = 1; entry <= count; ++entry) ASSERT_EQ(seen[entry], 1) << entry;
}

TEST(CycleOrder, EveryEntryComesOnceInAnyNPeriodsInARow) {
    const char* words[] = {"/home/ann/.face", "motd", "", "a", "HOST", "x y"};
    for (const char* word : words) {
        for (uint16_t count : std::initializer_list<uint16_t>{1, 2, 3, 4, 6, 12, 30, 97, 100, 255,
                                                              256, 1024, 65535}) {
            SCOPED_TRACE(testing::Message() << "\"" << word << "\" over " << count);
            const CycleOrder order = CycleOrderFor(word, {}, count);
            EXPECT_LT(order.Start, std::max<uint32_t>(count, 1));
            EXPECT_EQ(std::gcd(order.Step, static_cast<uint32_t>(count)), 1u);
            for (int64_t first :
                 {int64_t{0}, int64_t{9999}, int64_t{-5}, int64_t{-count - 3}, int64_t{219000}})
                ExpectEachOnce(order, count, first);
        }
    }
}

TEST(CycleOrder, TheWordsStepIsCoprimeForEveryCount) {
    for (uint32_t count = 1; count <= 2000; ++count) {
        const CycleOrder order =
            CycleOrderFor("/srv/pics/wall.png", {}, static_cast<uint16_t>(count));
        ASSERT_EQ(std::gcd(order.Step, count), 1u) << count;
        ASSERT_LT(order.Start, count);
        if (count > 1) {
            ASSERT_LT(order.Step, count);
        }
    }
}

TEST(CycleOrder, TheHashIsFixedSoThatMachinesAndVersionsAgree) {
    // Pinned values: a change here changes every cycled block in the field.
    struct Case {
        const char* word;
        const char* host;
        uint16_t count;
        uint32_t start, step;
    };
    const Case cases[] = {
        {"/home/ann/.face", "", 10, 7, 3},
        {"/home/ann/.face", "desk-1", 10, 4, 7},
        {"motd", "", 7, 2, 1},
        {"motd", "", 65535, 13296, 9907},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.word << " " << c.host << " " << c.count);
        const CycleOrder order = CycleOrderFor(c.word, c.host, c.count);
        EXPECT_EQ(order.Start, c.start);
        EXPECT_EQ(order.Step, c.step);
    }
}

TEST(CycleOrder, TheHostsNameMakesMachinesDiffer) {
    // Over 64 entries two host names almost never give the same order; over
    // many names, most differ from one another.
    std::set<std::pair<uint32_t, uint32_t>> orders;
    for (int i = 0; i < 50; ++i) {
        const std::string host = "host-" + std::to_string(i);
        const CycleOrder order = CycleOrderFor("motd", host, 64);
        orders.emplace(order.Start, order.Step);
    }
    EXPECT_GE(orders.size(), 45u);
    const CycleOrder plain = CycleOrderFor("motd", {}, 64);
    const CycleOrder hosted = CycleOrderFor("motd", "desk-1", 64);
    EXPECT_FALSE(plain.Start == hosted.Start && plain.Step == hosted.Step);
    // The same word and host: the same order.
    const CycleOrder again = CycleOrderFor("motd", "desk-1", 64);
    EXPECT_EQ(again.Start, hosted.Start);
    EXPECT_EQ(again.Step, hosted.Step);
}

// A CYCLE block of `count` files picked on a fake host at a moment.
class CyclePickTest : public ::testing::Test {
protected:
    void SetUp() override {
        block->TargetPath.Assign("/home/ann/.face");
        block->HasTarget = true;
        block->Cycle = CyclePeriod::Day;
        SetCount(5);
    }
    void SetCount(uint16_t count) {
        block->SourceCount = count;
        for (uint16_t i = 1; i <= count; ++i) {
            const std::string name = "pic" + std::to_string(i) + ".png";
            block->SourceList[i].Assign(name);
            os.AddFile(name, name);
        }
    }
    uint16_t PickAt(FakePlatform& host, uint16_t year, uint16_t month, uint16_t day,
                    uint16_t hour = 12, uint16_t minute = 0, uint16_t second = 0,
                    uint16_t hundredths = 0) {
        host.SetClock(month, day, hour, minute, second, hundredths, year);
        RotationState state;
        ExpandSources(host, block->SourceList, block->SourceCount, state.Entries);
        return PickEntry(host, host, *block, state.Entries, state);
    }
    uint16_t PickAt(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 12,
                    uint16_t minute = 0, uint16_t second = 0, uint16_t hundredths = 0) {
        return PickAt(os, year, month, day, hour, minute, second, hundredths);
    }

    FakePlatform os;
    std::unique_ptr<TargetBlock> block = std::make_unique<TargetBlock>();
};

TEST_F(CyclePickTest, RunsWithinAPeriodPickAlike) {
    const struct {
        CyclePeriod period;
        uint16_t day, hour, minute;
    } firstAndLast[] = {
        {CyclePeriod::Hour, 8, 14, 0},
        {CyclePeriod::Day, 8, 0, 0},
        {CyclePeriod::Week, 4, 0, 0},  // Monday 4 January 2027
        {CyclePeriod::Month, 1, 0, 0},
    };
    for (const auto& c : firstAndLast) {
        SCOPED_TRACE(CyclePeriodName(c.period));
        block->Cycle = c.period;
        const uint16_t first = PickAt(2027, 1, c.day, c.hour, c.minute);
        // Any second and hundredth, and the period's last minute.
        EXPECT_EQ(PickAt(2027, 1, c.day, c.hour, c.minute, 37, 91), first);
        EXPECT_EQ(PickAt(2027, 1, c.day, c.hour, c.minute + 59, 59, 99), first);
        if (c.period != CyclePeriod::Hour) {
            EXPECT_EQ(PickAt(2027, 1, c.day, 23, 59, 59, 99), first);
        }
        if (c.period == CyclePeriod::Week || c.period == CyclePeriod::Month) {
            EXPECT_EQ(PickAt(2027, 1, 10, 23, 59, 59, 99), first);  // Sunday
        }
        if (c.period == CyclePeriod::Month) {
            EXPECT_EQ(PickAt(2027, 1, 31, 23, 59), first);
        }
    }
}

TEST_F(CyclePickTest, EveryEntryOnceOverNDaysAcrossTheYearEnd) {
    for (uint16_t count : std::initializer_list<uint16_t>{5, 7, 12}) {
        SCOPED_TRACE(count);
        SetCount(count);
        std::vector<int> seen(count + 1, 0);
        // From 28 December 2026 on, through 31 December and into 2027.
        for (uint16_t i = 0; i < count; ++i) {
            const uint16_t day = static_cast<uint16_t>(28 + i);
            const bool next = day > 31;
            ++seen[PickAt(next ? 2027 : 2026, next ? 1 : 12, next ? day - 31 : day, 9)];
        }
        for (uint16_t entry = 1; entry <= count; ++entry) EXPECT_EQ(seen[entry], 1) << entry;
    }
}

TEST_F(CyclePickTest, EveryEntryOnceOverNMonthsAndWeeksAndHours) {
    SetCount(12);
    block->Cycle = CyclePeriod::Month;
    std::set<uint16_t> months;
    for (uint16_t i = 0; i < 12; ++i)  // March 2026 to February 2027
        months.insert(PickAt(i < 10 ? 2026 : 2027, static_cast<uint16_t>((i + 2) % 12 + 1), 28));
    EXPECT_EQ(months.size(), 12u);

    SetCount(6);
    block->Cycle = CyclePeriod::Week;
    std::set<uint16_t> weeks;
    for (uint16_t i = 0; i < 6; ++i) {  // Sundays 20 December 2026 to 24 January 2027
        const uint16_t day = static_cast<uint16_t>(20 + 7 * i);
        weeks.insert(day <= 31 ? PickAt(2026, 12, day, 23) : PickAt(2027, 1, day - 31, 23));
    }
    EXPECT_EQ(weeks.size(), 6u);

    SetCount(5);
    block->Cycle = CyclePeriod::Hour;
    std::set<uint16_t> hours;
    for (uint16_t hour : std::initializer_list<uint16_t>{22, 23})
        hours.insert(PickAt(2026, 12, 31, hour, 30));
    for (uint16_t hour : std::initializer_list<uint16_t>{0, 1, 2})
        hours.insert(PickAt(2027, 1, 1, hour, 30));
    EXPECT_EQ(hours.size(), 5u);
}

TEST_F(CyclePickTest, ANewNumberOfEntriesStartsAFullRoundAgain) {
    // After a file is added, any N + 1 days in a row bring each entry once.
    SetCount(4);
    (void)PickAt(2027, 1, 1);
    SetCount(5);
    std::set<uint16_t> seen;
    for (uint16_t day = 2; day <= 6; ++day) seen.insert(PickAt(2027, 1, day));
    EXPECT_EQ(seen.size(), 5u);
    SetCount(3);
    seen.clear();
    for (uint16_t day = 7; day <= 9; ++day) seen.insert(PickAt(2027, 1, day));
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(CyclePickTest, TheSameWordAgreesOnEveryMachineAndHostMakesThemDiffer) {
    SetCount(40);
    FakePlatform other;
    other.Host = "desk-2";
    for (uint16_t i = 1; i <= 40; ++i) other.AddFile(block->SourceList[i].View().data());
    // The word is the target's name by default: the same on both hosts.
    block->CycleWord.Clear();
    block->CycleHost = false;
    for (uint16_t day = 1; day <= 10; ++day)
        EXPECT_EQ(PickAt(2027, 1, day), PickAt(other, 2027, 1, day));
    // A word of its own: the same on both, and not the target's order.
    block->CycleWord.Assign("lobby");
    int differs = 0;
    for (uint16_t day = 1; day <= 10; ++day) {
        const uint16_t mine = PickAt(2027, 1, day);
        EXPECT_EQ(mine, PickAt(other, 2027, 1, day));
        block->CycleWord.Clear();
        differs += PickAt(2027, 1, day) != mine;
        block->CycleWord.Assign("lobby");
    }
    EXPECT_GT(differs, 0);
    // HOST: desk-1 and desk-2 go their own ways.
    block->CycleWord.Clear();
    block->CycleHost = true;
    differs = 0;
    for (uint16_t day = 1; day <= 10; ++day)
        differs += PickAt(2027, 1, day) != PickAt(other, 2027, 1, day);
    EXPECT_GT(differs, 5);
}

TEST_F(CyclePickTest, NoRepeatHasNoEffectOnACycledBlock) {
    const uint16_t picked = PickAt(2027, 1, 5);
    // The target holds exactly the cycled entry.
    const std::string name(block->SourceList[picked].View());
    os.AddFile("/home/ann/.face", name).Times = os.Files[name].Times;
    block->NoRepeat = true;
    EXPECT_EQ(PickAt(2027, 1, 5), picked);
}

}  // namespace
}  // namespace zelk
