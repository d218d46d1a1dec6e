#include "rotation/rotation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/fake_platform.h"
#include "test_texts.h"

namespace zelk {
namespace {

using test::FakePlatform;
using Call = FakePlatform::Call;

using test::kStamp;

std::string Line(const std::string& message) { return kStamp + message + "\r\n"; }

TEST(SeedFromClock, PacksTheTimeOfDay) {
    FakePlatform os;
    RotationState state;
    os.SetClock(12, 25, 12, 34, 56, 78);
    SeedFromClock(os, state);
    EXPECT_EQ(state.RandomSeed, 0x384E0C22u);
    os.SetClock(1, 1, 0, 0, 0, 0);
    SeedFromClock(os, state);
    EXPECT_EQ(state.RandomSeed, 0u);
    os.SetClock(7, 4, 23, 59, 59, 99, 1999);  // the date plays no part
    SeedFromClock(os, state);
    EXPECT_EQ(state.RandomSeed, 0x3B63173Bu);
}

TEST(RandomBelow, StepsTheSeedThenTakesTheHighHalfModuloN) {
    RotationState state;
    state.RandomSeed = 0x384E0C22u;
    EXPECT_EQ(RandomBelow(state, 65535), 51415);
    EXPECT_EQ(state.RandomSeed, 0xC8D7C4ABu);

    state.RandomSeed = 0;
    EXPECT_EQ(RandomBelow(state, 0), 0);
    EXPECT_EQ(state.RandomSeed, 1u);  // stepped also for n 0
    EXPECT_EQ(RandomBelow(state, 0), 0);
    EXPECT_EQ(state.RandomSeed, 134775814u);
    state.RandomSeed = 0xFFFFFFFFu;
    EXPECT_EQ(RandomBelow(state, 1), 0);
    EXPECT_EQ(state.RandomSeed, 0xF7F77BFCu);  // wraps at 32 bits
}

TEST(RandomBelow, PickAtTheClockExamples) {
    struct Case {
        uint16_t hour, minute, second, hundredths, count, index;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 1, 1},         {0, 0, 0, 0, 2, 1},      {0, 0, 0, 0, 256, 1},
        {12, 34, 56, 78, 1, 1},     {12, 34, 56, 78, 4, 4},  {12, 34, 56, 78, 5, 1},
        {12, 34, 56, 78, 256, 216}, {23, 59, 59, 99, 10, 4}, {23, 59, 59, 99, 1, 1},
    };
    FakePlatform os;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hour << ":" << c.minute << ":" << c.second << "."
                                        << c.hundredths << " of " << c.count);
        RotationState state;
        os.SetClock(3, 3, c.hour, c.minute, c.second, c.hundredths);
        SeedFromClock(os, state);
        EXPECT_EQ(RandomBelow(state, c.count) + 1, c.index);
        if (c.hour == 23) {
            EXPECT_EQ(state.RandomSeed >> 16, 53953u);
        }
    }
}

class RotationTest : public ::testing::Test {
protected:
    RotationTest() {
        block.TargetPath.Assign("Out/Motd.txt");
        block.HasTarget = true;
        os.Directories.insert("Out");
    }
    void AddSources(int count) {
        for (int i = 1; i <= count; ++i) {
            std::string name = "lib/s" + std::to_string(i) + ".txt";
            os.AddFile(name, "source " + std::to_string(i));
            block.SourceList[i].Assign(name);
        }
        block.SourceCount = static_cast<uint16_t>(count);
    }
    bool Probe() { return ProbeTarget(session, log, block, probe); }
    bool Rotate() {
        return RotateSource(session, log, block, override, state, std::exchange(probe, kNoFile));
    }

    FakePlatform os;
    Session session{os};
    PathString log = PathString::From("CON");
    TargetBlock block;
    OverrideState override;
    RotationState state;
    FileHandle probe = kNoFile;  // the target's probe, for the copy
};

// The probe of an existing target keeps its open for the copy, which holds
// the target through it; a missing target leaves none.
TEST_F(RotationTest, ProbePassesAnExistingOrMissingTarget) {
    AddSources(1);
    os.AddFile("Out/Motd.txt", "old");
    ASSERT_TRUE(Probe());
    EXPECT_EQ(os.Count(Call::OpenTarget), 1);
    EXPECT_EQ(os.Count(Call::Close), 0);
    EXPECT_NE(probe, kNoFile);
    EXPECT_EQ(os.OpenHandles(), 1u);
    ASSERT_TRUE(Rotate());
    EXPECT_EQ(os.LastProbe, "Out/Motd.txt");
    EXPECT_EQ(std::count(os.Trace.begin(), os.Trace.end(), "Close Out/Motd.txt"), 0);
    EXPECT_EQ(os.OpenHandles(), 0u);
    EXPECT_EQ(os.Files["Out/Motd.txt"].Data, "source 1");

    os.Files.erase("Out/Motd.txt");
    ASSERT_TRUE(Probe());
    EXPECT_EQ(probe, kNoFile);
    ASSERT_TRUE(Rotate());
    EXPECT_EQ(os.LastProbe, "");
    EXPECT_EQ(os.OpenHandles(), 0u);
    EXPECT_FALSE(session.Ended);
}

// A block that copies nothing closes the probe before its report, so no
// target stays open (or locked) into the next block; a close that fails
// is the fatal stop of the probe's close.
TEST_F(RotationTest, AProbeThatNoCopyTakesIsClosedBeforeTheReport) {
    struct Case {
        const char* what;
        int sources;         // lib/s1.txt ...
        bool sourceInUse;    // s1 is held by another process
        const char* report;  // the log line
    };
    const Case cases[] = {
        {"no source", 0, false, "ZELK no SOURCE file for target OUT/MOTD.TXT"},
        {"source missing", -1, false, "ZELK error accessing source file LIB/GONE.TXT"},
        {"source in use", 1, true, "ZELK source file LIB/S1.TXT in use"},
    };
    for (const Case& c : cases) {
        for (bool closeFails : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (closeFails ? ", close fails" : ""));
            FakePlatform host;
            Session run{host};
            TargetBlock b = block;
            b.SourceCount = 0;
            host.Directories.insert("Out");
            host.AddFile("Out/Motd.txt", "old");
            if (c.sources > 0) {
                host.AddFile("lib/s1.txt", "source 1").InUse = c.sourceInUse;
                b.SourceList[1].Assign("lib/s1.txt");
                b.SourceCount = 1;
            }
            if (c.sources < 0) {
                b.SourceList[1].Assign("lib/gone.txt");
                b.SourceCount = 1;
            }
            FileHandle held = kNoFile;
            ASSERT_TRUE(ProbeTarget(run, log, b, held));
            if (closeFails) host.Fail(Call::Close, 1, kAccessDenied);
            const std::vector<std::string>::size_type before = host.Trace.size();
            EXPECT_EQ(RotateSource(run, log, b, override, state, held), !closeFails);
            EXPECT_EQ(host.OpenHandles(), 0u);
            EXPECT_EQ(host.Count(Call::BeginReplace), 0);
            EXPECT_EQ(host.Files["Out/Motd.txt"].Data, "old");
            ASSERT_GT(host.Trace.size(), before);
            if (closeFails) {
                EXPECT_EQ(host.Stdout, "Runtime error 005 at 0004:0010.\r\n");
                EXPECT_TRUE(host.Console.empty());
                continue;
            }
            EXPECT_EQ(host.Console, Line(c.report));
            // The close comes before the report's line.
            const auto close = std::find(host.Trace.begin() + static_cast<std::ptrdiff_t>(before),
                                         host.Trace.end(), "Close Out/Motd.txt");
            const auto report =
                std::find_if(host.Trace.begin(), host.Trace.end(), [](const std::string& t) {
                    return t.rfind("OpenAppend", 0) == 0 || t.rfind("WriteConsole", 0) == 0;
                });
            EXPECT_LT(close, report);
        }
    }
}

TEST_F(RotationTest, ProbeReportsATargetInUseOrNotAccessibleAndEndsTheRun) {
    struct Case {
        const char* what;
        const char* target;
        StatusCode status;
        const char* message;
    };
    const Case cases[] = {
        {"in use", "Out/Motd.txt", kFileInUse, "ZELK target file OUT/MOTD.TXT in use"},
        {"no directory", "gone/Motd.txt", kPathNotFound,
         "ZELK error accessing target file GONE/MOTD.TXT"},
        {"a directory", "Out", kAccessDenied, "ZELK error accessing target file OUT"},
        // Known only as a directory, not as a file marked so: the same.
        {"a folder of the host", "Pics", kAccessDenied, "ZELK error accessing target file PICS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform host;
        Session run{host};
        host.Directories.insert("Out");
        host.AddFile("Out/Motd.txt", "old").InUse = true;
        host.AddFile("Out").Directory = true;
        host.Directories.insert("Pics");
        block.TargetPath.Assign(c.target);
        FileHandle held = kNoFile;
        EXPECT_FALSE(ProbeTarget(run, log, block, held));
        EXPECT_EQ(held, kNoFile);
        EXPECT_EQ(host.Console, Line(c.message));
        EXPECT_TRUE(run.Ended);
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_TRUE(host.Stdout.empty());
        EXPECT_EQ(host.OpenHandles(), 0u);
    }
}

TEST_F(RotationTest, ProbeReportsOtherStatusesAsNotAccessible) {
    os.AddFile("Out/Motd.txt", "old");
    os.Fail(Call::OpenTarget, 1, kReadFault);
    EXPECT_FALSE(Probe());
    EXPECT_EQ(os.Console, Line("ZELK error accessing target file OUT/MOTD.TXT"));
    EXPECT_EQ(session.ExitCode, 0);
}

TEST_F(RotationTest, BlockWithoutTargetIsReportedAndSkipped) {
    block.HasTarget = false;
    AddSources(2);
    override.OverrideActive = true;
    override.SourcePath.Assign("lib/s1.txt");
    ASSERT_TRUE(Probe());
    ASSERT_TRUE(Rotate());
    EXPECT_EQ(os.Console, Line("ZELK error-- block without TARGET file skipped"));
    EXPECT_EQ(os.Count(Call::OpenTarget) + os.Count(Call::OpenSource), 0);
    EXPECT_EQ(os.Count(Call::BeginReplace), 0);
    EXPECT_FALSE(session.Ended);
}

TEST_F(RotationTest, RandomPickIsCopiedAndReported) {
    AddSources(4);
    os.Files["lib/s4.txt"].Times = FileTimes{11, 12, 13, 14};
    ASSERT_TRUE(Rotate());
    EXPECT_EQ(os.Files["Out/Motd.txt"].Data, "source 4");
    EXPECT_EQ(os.Files["Out/Motd.txt"].Times.ModifySeconds, 13);
    EXPECT_EQ(os.Console, Line("ZELK copied LIB/S4.TXT to OUT/MOTD.TXT"));
    EXPECT_EQ(os.OpenHandles(), 0u);
}

TEST_F(RotationTest, SignalsHeldSinceTheCopyAreReleasedOnceItsLineIsWritten) {
    AddSources(1);
    ASSERT_TRUE(Rotate());
    ASSERT_EQ(os.SignalReleases.size(), 1u);
    const size_t at = os.SignalReleases[0];
    ASSERT_GE(at, 2u);
    // The copy was committed earlier; the last calls before the release
    // wrote and closed the log line.
    EXPECT_EQ(os.Trace[at - 1], "Close CON.LOG");
    EXPECT_EQ(os.Trace[at - 2].rfind("Write CON.LOG ", 0), 0u);
    EXPECT_NE(
        std::find_if(os.Trace.begin(), os.Trace.begin() + static_cast<long>(at),
                     [](const std::string& call) { return call.rfind("CommitReplace ", 0) == 0; }),
        os.Trace.begin() + static_cast<long>(at));
}

TEST_F(RotationTest, PickIsAFunctionOfTheTimeOfDayAndTheCount) {
    AddSources(5);
    const ClockReading moments[] = {{2026, 12, 25, 5, 12, 34, 56, 78},
                                    {1999, 3, 1, 1, 12, 34, 56, 78}};
    for (const ClockReading& moment : moments) {
        os.Clock = moment;
        os.Console.clear();
        ASSERT_TRUE(Rotate());
        EXPECT_EQ(os.Files["Out/Motd.txt"].Data, "source 1");
    }
}

TEST_F(RotationTest, OverrideInForceIsCopiedInsteadOfThePick) {
    AddSources(4);
    os.AddFile("boot/Xmas.bat", "xmas");
    override.OverrideActive = true;
    override.SourcePath.Assign("boot/Xmas.bat");
    ASSERT_TRUE(Rotate());
    EXPECT_EQ(os.Files["Out/Motd.txt"].Data, "xmas");
    EXPECT_EQ(os.Console, Line("ZELK [OVERRIDE] copied BOOT/XMAS.BAT to OUT/MOTD.TXT"));
    EXPECT_EQ(state.RandomSeed, 0u);  // no pick was made

    // The next block, whose override the block loop has ended, picks at
    // random again.
    override.OverrideActive = false;
    os.Console.clear();
    ASSERT_TRUE(Rotate());
    EXPECT_EQ(os.Console, Line("ZELK copied LIB/S4.TXT to OUT/MOTD.TXT"));
}

TEST_F(RotationTest, SourceThatFailsItsProbeIsReportedAndNotCopied) {
    struct Case {
        const char* what;
        StatusCode status;
        const char* message;
    };
    const Case cases[] = {
        {"missing", kFileNotFound, "ZELK error accessing source file LIB/S4.TXT"},
        {"in use", kFileInUse, "ZELK source file LIB/S4.TXT in use"},
        {"access denied", kAccessDenied, "ZELK error accessing source file LIB/S4.TXT"},
        {"no directory", kPathNotFound, "ZELK error accessing source file LIB/S4.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform host;
        Session run{host};
        host.Directories.insert("Out");
        if (c.status != kPathNotFound) host.Directories.insert("lib");
        host.AddFile("Out/Motd.txt", "old");
        if (c.status == kFileInUse) host.AddFile("lib/s4.txt").InUse = true;
        if (c.status == kAccessDenied) host.Fail(Call::OpenRead, 1, kAccessDenied);
        block.SourceList[4].Assign("lib/s4.txt");
        block.SourceCount = 4;
        override.OverrideActive = false;
        ASSERT_TRUE(RotateSource(run, log, block, override, state, kNoFile));
        EXPECT_EQ(host.Console, Line(c.message));
        EXPECT_EQ(host.Files["Out/Motd.txt"].Data, "old");
        EXPECT_EQ(host.Count(Call::BeginReplace), 0);
        EXPECT_EQ(host.OpenHandles(), 0u);
        EXPECT_FALSE(run.Ended);
    }
}

TEST_F(RotationTest, OverrideFileMissingIsReported) {
    override.OverrideActive = true;
    override.SourcePath.Assign("boot/none.bat");
    ASSERT_TRUE(Rotate());
    EXPECT_EQ(os.Console, Line("ZELK error accessing source file BOOT/NONE.BAT"));
}

TEST_F(RotationTest, BlockWithoutSourcesIsReportedAndNotCopied) {
    AddSources(3);
    block.SourceCount = 0;  // entries of an earlier block stay in the table
    ASSERT_TRUE(Rotate());
    EXPECT_EQ(os.Console, Line("ZELK no SOURCE file for target OUT/MOTD.TXT"));
    EXPECT_EQ(os.Count(Call::OpenSource), 0);
    EXPECT_EQ(os.Files.count("Out/Motd.txt"), 0u);
    EXPECT_FALSE(session.Ended);
}

// The source's probe is the open the copy reads from; it is closed with the
// commit, whose failure is the copy's.
TEST_F(RotationTest, TheSourceIsOpenedOnceForTheProbeAndTheCopy) {
    AddSources(1);
    os.AddFile("Out/Motd.txt", "old");
    override.OverrideActive = true;
    override.SourcePath.Assign("lib/s1.txt");
    ASSERT_TRUE(Rotate());
    EXPECT_EQ(os.Count(Call::OpenSource), 1);
    EXPECT_EQ(os.OpenHandles(), 0u);
    EXPECT_EQ(os.Files["Out/Motd.txt"].Data, os.Files["lib/s1.txt"].Data);
    os.AddFile("Out/Motd.txt", "old");
    os.Fail(Call::CommitReplace, os.Count(Call::CommitReplace) + 1, kAccessDenied);
    EXPECT_FALSE(Rotate());
    EXPECT_EQ(os.Stdout, "Runtime error 005 at 0004:00A0.\r\n");
    EXPECT_EQ(session.ExitCode, 5);
    EXPECT_EQ(os.Files["Out/Motd.txt"].Data, "old");
    EXPECT_EQ(os.OpenHandles(), 0u);
}

TEST_F(RotationTest, FailingCopyEndsTheRunWithoutAReport) {
    AddSources(1);
    os.AddFile("Out/Motd.txt", "old");
    os.Fail(Call::Flush, 1, kDiskFull);
    EXPECT_FALSE(Rotate());
    EXPECT_EQ(os.Stdout, "Runtime error 101 at 0004:0080.\r\n");
    EXPECT_EQ(session.ExitCode, kDiskFull);
    EXPECT_TRUE(os.Console.empty());
    EXPECT_EQ(os.Files["Out/Motd.txt"].Data, "old");
}

TEST_F(RotationTest, ReportGoesToTheNamedLog) {
    AddSources(1);
    log.Assign("run");
    ASSERT_TRUE(Rotate());
    EXPECT_EQ(os.Files["run.LOG"].Data, Line("ZELK copied LIB/S1.TXT to OUT/MOTD.TXT"));
    EXPECT_TRUE(os.Console.empty());
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

// NOREPEAT at 12:34:56.78: among 3 entries the generator draws 2, 1, 1, 3;
// among 4 it draws 4, 4, 1, 2.
class NoRepeatTest : public ::testing::Test {
protected:
    NoRepeatTest() {
        block.TargetPath.Assign("motd.txt");
        block.HasTarget = true;
        block.NoRepeat = true;
    }
    void AddSources(int count, bool alike = false) {
        for (int i = 1; i <= count; ++i) {
            std::string name = "s" + std::to_string(i) + ".txt";
            FakePlatform::File& file =
                os.AddFile(name, alike ? "same" : "text " + std::to_string(i));
            file.Times.ModifySeconds = alike ? 1000 : 1000 + i;
            block.SourceList[i].Assign(name);
        }
        block.SourceCount = static_cast<uint16_t>(count);
        ExpandSources(os, block.SourceList, block.SourceCount, entries);
    }
    // The target as a copy of source i, or with other bytes or time.
    void TargetLike(int i, const std::string& data = {}, int64_t time = 0) {
        const FakePlatform::File& source = os.Files["s" + std::to_string(i) + ".txt"];
        FakePlatform::File& target = os.AddFile("motd.txt", data.empty() ? source.Data : data);
        target.Times = source.Times;
        if (time != 0) target.Times.ModifySeconds = time;
    }
    uint16_t Pick(uint16_t* repeated = nullptr) {
        return PickEntry(os, os, block, entries, state, repeated);
    }

    FakePlatform os;
    TargetBlock block;
    SourceEntries entries;
    RotationState state;
};

TEST_F(NoRepeatTest, AnEntryThatHoldsTheTargetsContentIsDrawnAgain) {
    AddSources(3);
    TargetLike(2);
    uint16_t repeated = 0;
    EXPECT_EQ(Pick(&repeated), 1);
    EXPECT_EQ(repeated, 2);
    EXPECT_EQ(os.OpenHandles(), 0u);
    // Without NOREPEAT the first draw stands.
    block.NoRepeat = false;
    EXPECT_EQ(Pick(&repeated), 2);
    EXPECT_EQ(repeated, 0);
}

TEST_F(NoRepeatTest, SizeAndTimeDecideAndBytesOnlyWhenBothAreEqual) {
    struct Case {
        const char* what;
        std::string data;  // empty: the source's bytes
        int64_t time;      // 0: the source's time
        bool missing;
        uint16_t pick;
        bool bytesRead;
    };
    const Case cases[] = {
        {"a copy", {}, 0, false, 1, true},
        {"same size and time, other bytes", "text X", 0, false, 2, true},
        {"same bytes, other time", {}, 77, false, 2, false},
        {"other size", "longer text", 0, false, 2, false},
        {"no target yet", {}, 0, true, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        os = FakePlatform();
        AddSources(3);
        if (!c.missing) TargetLike(2, c.data, c.time);
        EXPECT_EQ(Pick(), c.pick);
        EXPECT_EQ(os.Count(Call::Read) > 0, c.bytesRead);
        EXPECT_EQ(os.OpenHandles(), 0u);
    }
}

TEST_F(NoRepeatTest, WhenEveryEntryIsAlikeTheLastOfCountDrawsIsTaken) {
    AddSources(4, true);
    TargetLike(1);
    uint16_t repeated = 0;
    // Draws 4, 4 (known alike: not compared again), 1, then the last, 2.
    EXPECT_EQ(Pick(&repeated), 2);
    EXPECT_EQ(repeated, 4);
    EXPECT_EQ(os.Count(Call::GetSize), 1 + 2);  // the target, entries 4 and 1
    // A single entry is never compared.
    os = FakePlatform();
    AddSources(1, true);
    TargetLike(1);
    EXPECT_EQ(Pick(), 1);
    EXPECT_EQ(os.Count(Call::OpenRead), 0);
}

TEST_F(NoRepeatTest, AnEntryThatCannotBeReadCountsAsDifferent) {
    AddSources(3);
    TargetLike(2);
    os.Files["s2.txt"].InUse = true;
    EXPECT_EQ(Pick(), 2);  // the probe after the pick reports it
}

TEST_F(RotationTest, AFolderStandsForItsFilesAndAnEmptyOneForNone) {
    os.Directories.insert("pics");
    for (const char* name : {"pics/b.jpg", "pics/a.jpg", "pics/c.jpg", "pics/d.jpg"})
        os.AddFile(name, name);
    // Named with its separator, so that the names found are the fake's on
    // every host.
    block.SourceList[1].Assign("pics/");
    block.SourceCount = 1;
    // 12:34:56.78 draws entry 4 of 4.
    ASSERT_TRUE(Rotate());
    EXPECT_EQ(os.Console, Line("ZELK copied PICS/D.JPG to OUT/MOTD.TXT"));
    EXPECT_EQ(os.Files["Out/Motd.txt"].Data, "pics/d.jpg");
    EXPECT_EQ(os.Count(Call::ListFiles), 1);

    os.Console.clear();
    os.Directories.insert("empty");
    block.SourceList[1].Assign("empty");
    ASSERT_TRUE(Rotate());
    EXPECT_EQ(os.Console, Line("ZELK no SOURCE file for target OUT/MOTD.TXT"));
}

TEST_F(RotationTest, AnOverrideFolderOrPatternIsPickedAmongByTheBlocksPick) {
    AddSources(2);
    os.Directories.insert("xmas");
    for (const char* name : {"xmas/b.jpg", "xmas/a.jpg", "xmas/c.jpg", "xmas/d.txt"})
        os.AddFile(name, name);
    override.OverrideActive = true;
    struct Case {
        const char* override;
        CyclePeriod cycle;
        const char* copied;
    };
    // 12:34:56.78 draws entry 4 of 4 and entry 2 of 3; the cycle over the
    // target's name takes entry 2 of 4 on 25 December 2026.
    const Case cases[] = {
        {"xmas/", CyclePeriod::None, "XMAS/D.TXT"},
        {"xmas/*.jpg", CyclePeriod::None, "XMAS/B.JPG"},
        {"xmas/", CyclePeriod::Day, "XMAS/B.JPG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.override);
        os.Console.clear();
        override.SourcePath.Assign(c.override);
        block.Cycle = c.cycle;
        ASSERT_TRUE(Rotate());
        EXPECT_EQ(os.Console,
                  Line(std::string("ZELK [OVERRIDE] copied ") + c.copied + " to OUT/MOTD.TXT"));
        EXPECT_EQ(os.OpenHandles(), 0u);
    }
    // The sources play no part: only the override's files are entries.
    EXPECT_EQ(os.Count(Call::OpenSource), 6);
}

TEST_F(RotationTest, AnOverrideFolderWithoutFilesIsReportedUnderItsName) {
    AddSources(2);
    os.Directories.insert("empty");
    override.OverrideActive = true;
    for (const char* name : {"empty", "lib/*.none"}) {
        SCOPED_TRACE(name);
        os.Console.clear();
        override.SourcePath.Assign(name);
        ASSERT_TRUE(Rotate());
        EXPECT_EQ(os.Console,
                  Line("ZELK error accessing source file " + std::string(UpperStr(name).View())));
        EXPECT_FALSE(os.Files.count("Out/Motd.txt"));
    }
}

TEST_F(RotationTest, ACycledBlockCopiesItsEntryOfThePeriod) {
    AddSources(5);
    block.Cycle = CyclePeriod::Day;
    std::vector<std::string> copied;
    for (uint16_t day = 1; day <= 5; ++day) {
        os.SetClock(1, day, 6, 15, 0, static_cast<uint16_t>(day * 7), 2027);
        os.Console.clear();
        ASSERT_TRUE(Rotate());
        copied.push_back(os.Files["Out/Motd.txt"].Data);
        // A second run the same day, at another time of day, copies the same.
        os.SetClock(1, day, 23, 59, 59, 99, 2027);
        ASSERT_TRUE(Rotate());
        EXPECT_EQ(os.Files["Out/Motd.txt"].Data, copied.back());
    }
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, (std::vector<std::string>{"source 1", "source 2", "source 3", "source 4",
                                                "source 5"}));
}

}  // namespace
}  // namespace zelk
