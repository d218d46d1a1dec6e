#include "log/log_writer.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"

namespace zelk {
namespace {

using test::FakePlatform;
using Call = FakePlatform::Call;

LineText Message(std::string_view text) { return LineText::From(text); }

struct StampCase {
    ClockReading clock;
    const char* stamp;
};

TEST(TimeStamp, FormatsDayMonthAndTimeWithLeadingZeros) {
    const StampCase cases[] = {
        {{2026, 3, 5, 4, 9, 7, 3, 0}, "  05 Mar 09:07:03 "},
        {{2026, 1, 1, 4, 0, 0, 0, 99}, "  01 Jan 00:00:00 "},
        {{2026, 12, 31, 4, 23, 59, 59, 99}, "  31 Dec 23:59:59 "},
        {{2026, 2, 10, 2, 10, 10, 10, 10}, "  10 Feb 10:10:10 "},
    };
    const char* const months[] = {" Jan ", " Feb ", " Mar ", " Apr ", " May ", " Jun ",
                                  " Jul ", " Aug ", " Sep ", " Oct ", " Nov ", " Dec "};
    FakePlatform os;
    for (const StampCase& c : cases) {
        SCOPED_TRACE(c.stamp);
        os.Clock = c.clock;
        EXPECT_EQ(TimeStamp(os).View(), c.stamp);
    }
    for (uint16_t month = 1; month <= 12; ++month) {
        os.Clock = {2026, month, 9, 0, 8, 7, 6, 5};
        EXPECT_EQ(TimeStamp(os).View(), std::string("  09") + months[month - 1] + "08:07:06 ");
    }
}

class WriteLogTest : public ::testing::Test {
protected:
    WriteLogTest() { os.SetClock(3, 5, 9, 7, 3); }
    bool Log(std::string_view name, std::string_view message) {
        return WriteLog(session, PathString::From(name), Message(message), Outcome::Done);
    }
    FakePlatform os;
    Session session{os};
};

TEST_F(WriteLogTest, AppendsStampedLineWithCrLfAndCreatesMissingFile) {
    os.AddFile("DAILY.LOG", "older line\r\n");
    ASSERT_TRUE(Log("DAILY", "ZELK copied A to B"));
    EXPECT_EQ(os.Files["DAILY.LOG"].Data, "older line\r\n  05 Mar 09:07:03 ZELK copied A to B\r\n");

    ASSERT_TRUE(Log("new", "ZELK one"));
    ASSERT_TRUE(Log("new", "ZELK two"));
    EXPECT_EQ(os.Files["new.LOG"].Data,
              "  05 Mar 09:07:03 ZELK one\r\n  05 Mar 09:07:03 ZELK two\r\n");
    EXPECT_EQ(os.OpenHandles(), 0u);
    EXPECT_TRUE(os.Console.empty());
}

TEST_F(WriteLogTest, NameWithAnyDotIsUsedUnchanged) {
    const char* const names[] = {"daily.txt", "logs.dir/daily", "DAILY."};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        os.Directories.insert("logs.dir");
        ASSERT_TRUE(Log(name, "ZELK x"));
        EXPECT_EQ(os.Files.count(name), 1u);
    }
}

TEST_F(WriteLogTest, LowerCaseExtensionIsUsedWhenOnlyItExists) {
    os.AddFile("run.log", "");
    ASSERT_TRUE(Log("run", "ZELK x"));
    EXPECT_EQ(os.Files["run.log"].Data, "  05 Mar 09:07:03 ZELK x\r\n");
    EXPECT_EQ(os.Files.count("run.LOG"), 0u);
}

// A spelling that the host's rules on other users' files refuse (an empty
// run.LOG planted beside root's run.log) is passed over.
TEST_F(WriteLogTest, RefusedSpellingIsPassedOver) {
    os.AddFile("run.LOG", "").Trust.Why = TrustRefusal::Planted;
    os.AddFile("run.log", "");
    ASSERT_TRUE(Log("run", "ZELK x"));
    EXPECT_EQ(os.Files["run.log"].Data, "  05 Mar 09:07:03 ZELK x\r\n");
    EXPECT_EQ(os.Files["run.LOG"].Data, "");
    EXPECT_TRUE(os.Console.empty());

    // No spelling left: the console, as for any log that cannot be opened.
    os.Files["run.log"].Trust.Why = TrustRefusal::Planted;
    ASSERT_TRUE(Log("run", "ZELK y"));
    EXPECT_EQ(os.Console,
              "  05 Mar 09:07:03 ZELK error writing log file 'RUN.LOG'\r\n"
              "  05 Mar 09:07:03 ZELK y\r\n");
    // Only a refusal of those rules passes a spelling over.
    os.Console.clear();
    os.Files["run.log"].Trust.Why = TrustRefusal::None;
    os.Files["run.LOG"] = FakePlatform::File();
    os.Files["run.LOG"].ReadOnly = true;
    ASSERT_TRUE(Log("run", "ZELK z"));
    EXPECT_EQ(os.Files["run.log"].Data, "  05 Mar 09:07:03 ZELK x\r\n");
    EXPECT_NE(os.Console.find("ZELK z"), std::string::npos);
}

TEST_F(WriteLogTest, ConsoleNamesWriteToTheConsole) {
    for (const char* name : {"CON", "con", "CON.LOG", "Con.txt"}) {
        SCOPED_TRACE(name);
        os.Console.clear();
        ASSERT_TRUE(Log(name, "ZELK shown"));
        EXPECT_EQ(os.Console, "  05 Mar 09:07:03 ZELK shown\r\n");
    }
    EXPECT_TRUE(os.Files.empty());
}

TEST_F(WriteLogTest, LineIsCutAt255CharactersBeforeTheLineEnd) {
    std::string message = "ZELK " + std::string(245, 'm');  // 250 characters
    ASSERT_TRUE(Log("CON", message));
    std::string expected = "  05 Mar 09:07:03 " + message.substr(0, 237) + "\r\n";
    EXPECT_EQ(os.Console, expected);
    EXPECT_EQ(os.Console.size(), 257u);
}

// No text in a report can end its line early, forge another, leave the
// text end mark for the next open to cut at, or send an escape sequence.
TEST_F(WriteLogTest, ControlBytesInAReportShowAsQuestionMarks) {
    struct Case {
        const char* what;
        std::string message;
        const char* shown;
    };
    const Case cases[] = {
        {"a forged second line", "ZELK copied A\r\n  05 Mar 09:07:03 ZELK forged",
         "ZELK copied A??  05 Mar 09:07:03 ZELK forged"},
        {"a terminal escape", "ZELK copied \x1b[2J\x1b]0;t\x07X", "ZELK copied ?[2J?]0;t?X"},
        {"the text end mark", "ZELK copied A\x1a to B", "ZELK copied A? to B"},
        {"NUL, tab, 31 and DEL", std::string("ZELK \0\t\x1f\x7f.", 10), "ZELK ????."},
        {"blank, tilde and bytes above 127 unchanged", "ZELK ~ \x80\xff\xe9",
         "ZELK ~ \x80\xff\xe9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform host;
        host.SetClock(3, 5, 9, 7, 3);
        Session run(host);
        ASSERT_TRUE(WriteLog(run, PathString::From("daily"), Message(c.message), Outcome::Done));
        ASSERT_TRUE(WriteLog(run, PathString::From("CON"), Message(c.message), Outcome::Done));
        // A second line, whose open would cut the log at a text end mark.
        ASSERT_TRUE(WriteLog(run, PathString::From("daily"), Message("ZELK next"), Outcome::Done));
        std::string line = std::string("  05 Mar 09:07:03 ") + c.shown + "\r\n";
        EXPECT_EQ(host.Files["daily.LOG"].Data, line + "  05 Mar 09:07:03 ZELK next\r\n");
        EXPECT_EQ(host.Console, line);
    }
}

TEST_F(WriteLogTest, EndOfFileMarkInTheLast128BytesIsCutAway) {
    struct Case {
        const char* what;
        std::string before;
        std::string after;
    };
    const std::string far = "x\x1a" + std::string(130, 'y');
    const Case cases[] = {
        {"last byte 26", "old\r\n\x1a", "old\r\n"},
        {"26 then 40 bytes", "old\r\n\x1a" + std::string(40, 'z'), "old\r\n"},
        {"first of several 26",
         "ab\x1a"
         "cd\x1a",
         "ab"},
        {"26 more than 128 bytes before the end", far, far},
        {"no 26", "plain\r\n", "plain\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        os.AddFile("CUT.LOG", c.before);
        ASSERT_TRUE(Log("CUT", "ZELK x"));
        EXPECT_EQ(os.Files["CUT.LOG"].Data, c.after + "  05 Mar 09:07:03 ZELK x\r\n");
    }
}

TEST_F(WriteLogTest, UnopenableLogFallsBackToTwoConsoleLines) {
    struct Case {
        const char* what;
        const char* name;
        StatusCode status;
        const char* report;
    };
    const Case cases[] = {
        {"in use", "daily", kFileInUse, "ZELK log file DAILY.LOG in use"},
        {"read-only", "daily", kAccessDenied, "ZELK error writing log file 'DAILY.LOG'"},
        {"missing directory", "no/where.log", kPathNotFound,
         "ZELK error writing log file 'NO/WHERE.LOG'"},
        {"bytes above 127 unchanged", "j\xe9r\xf4me", kAccessDenied,
         "ZELK error writing log file 'J\xe9R\xf4ME.LOG'"},
        {"control bytes of the name masked", "no\x1b[2J/x\r\n.log", kPathNotFound,
         "ZELK error writing log file 'NO?[2J/X??.LOG'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform host;
        host.SetClock(3, 5, 9, 7, 3);
        Session run(host);
        if (c.status != kPathNotFound) {
            FakePlatform::File& file = host.AddFile(std::string(c.name) + ".LOG", "kept\r\n");
            file.InUse = c.status == kFileInUse;
            file.ReadOnly = c.status == kAccessDenied;
        }
        ASSERT_TRUE(
            WriteLog(run, PathString::From(c.name), Message("ZELK the message"), Outcome::Done));
        EXPECT_EQ(host.Console, std::string("  05 Mar 09:07:03 ") + c.report +
                                    "\r\n  05 Mar 09:07:03 ZELK the message\r\n");
        EXPECT_FALSE(run.Ended);
        if (c.status != kPathNotFound) {
            EXPECT_EQ(host.Files[std::string(c.name) + ".LOG"].Data, "kept\r\n");
        }
    }
}

TEST_F(WriteLogTest, ConsoleThatCannotBeWrittenDropsTheFallbackLines) {
    os.AddFile("L.LOG").InUse = true;
    os.Fail(Call::WriteConsole, 1, kAccessDenied, true);
    ASSERT_TRUE(Log("L", "ZELK lost"));
    EXPECT_EQ(os.Count(Call::WriteConsole), 2);  // each tried once, no recursion
    EXPECT_FALSE(session.Ended);
}

TEST_F(WriteLogTest, ConsoleLinesOnTheJournalCarryTheirPriority) {
    struct Case {
        const char* what;
        bool journal;
        const char* log;  // "CON" or a file; "L" is in use, so its lines fall back
        Outcome outcome;
        const char* console;
    };
    const std::string stamp = "  05 Mar 09:07:03 ";
    const Case cases[] = {
        {"done, on the journal", true, "CON", Outcome::Done, "<6>"},
        {"not done, on the journal", true, "con.txt", Outcome::NotDone, "<3>"},
        {"off the journal", false, "CON", Outcome::NotDone, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform host;
        host.SetClock(3, 5, 9, 7, 3);
        host.Journal = c.journal;
        Session run(host);
        run.ConsoleIsJournal = c.journal;
        ASSERT_TRUE(WriteLog(run, PathString::From(c.log), Message("ZELK x"), c.outcome));
        EXPECT_EQ(host.Console, c.console + stamp + "ZELK x\r\n");
        EXPECT_EQ(run.NotDone, c.outcome == Outcome::NotDone);
        EXPECT_FALSE(run.LogFellBack);
    }

    // A log file never gets a priority; the fallback's report on the log is
    // an error, the message keeps its own.
    os.AddFile("L.LOG").InUse = true;
    session.ConsoleIsJournal = true;
    ASSERT_TRUE(WriteLog(session, PathString::From("OK"), Message("ZELK a"), Outcome::NotDone));
    ASSERT_TRUE(WriteLog(session, PathString::From("L"), Message("ZELK b"), Outcome::Done));
    EXPECT_EQ(os.Files["OK.LOG"].Data, stamp + "ZELK a\r\n");
    EXPECT_EQ(os.Console,
              "<3>" + stamp + "ZELK log file L.LOG in use\r\n<6>" + stamp + "ZELK b\r\n");
    EXPECT_TRUE(session.LogFellBack);

    // The priority comes in front of a line of 255 characters, not in it.
    os.Console.clear();
    ASSERT_TRUE(Log("CON", std::string(300, 'x')));
    EXPECT_EQ(os.Console, "<6>" + stamp + std::string(255 - stamp.size(), 'x') + "\r\n");
}

TEST_F(WriteLogTest, EachLineIsOneWriteCall) {
    ASSERT_TRUE(Log("ONE", "ZELK a"));
    ASSERT_TRUE(Log("CON", "ZELK b"));
    EXPECT_EQ(os.Count(Call::Write), 2);
}

TEST_F(WriteLogTest, FailingWriteOrCloseIsTheFatalStop) {
    struct Case {
        const char* what;
        Call call;
        bool shortWrite;
        StatusCode status;
        const char* line;
    };
    const Case cases[] = {
        {"write fails", Call::Write, false, kDiskFull, "Runtime error 101 at 0005:0010.\r\n"},
        {"short write", Call::Write, true, kDiskFull, "Runtime error 101 at 0005:0010.\r\n"},
        {"close fails", Call::Close, false, kAccessDenied, "Runtime error 005 at 0005:0020.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform host;
        Session run(host);
        if (c.shortWrite) {
            host.ShortWrite(1, 10);
        } else {
            host.Fail(c.call, 1, c.status);
        }
        EXPECT_FALSE(WriteLog(run, PathString::From("FULL"), Message("ZELK x"), Outcome::Done));
        EXPECT_TRUE(run.Ended);
        EXPECT_EQ(run.ExitCode, c.status);
        EXPECT_EQ(host.Stdout, c.line);
        EXPECT_EQ(host.OpenHandles(), 0u);
    }
}

}  // namespace
}  // namespace zelk
