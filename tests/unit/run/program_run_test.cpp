#include "run/program_run.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/fake_platform.h"
#include "test_texts.h"

namespace zelk {
namespace {

using test::FakePlatform;
using Call = FakePlatform::Call;

const char kUsage[] =
    "\r\n"
    "\r\n"
    "\r\n"
    "ZELK:  the file rotation utility                v2.00 \r\n"
    "Written by the ZELK developers, (c) 2026, MIT licence.\r\n"
    "Rotates wallpapers, greetings, signatures and banners.\r\n"
    "------------------------------------------------------\r\n"
    "\r\n"
    "ZELK randomly picks a file from a source list and\r\n"
    "copies it to a target file every time ZELK is executed\r\n"
    "\r\n"
    "Usage:   ZELK <cfg file[.CFG]> [<log>[.LOG]]\r\n"
    "\r\n"
    "         1.  Paths must be 80 characters or less\r\n"
    "         2.  Maximum of 256 SOURCE files per TARGET\r\n"
    "         3.  Log outputs to screen if not specified\r\n"
    "\r\n"
    "(executed from /usr/local/bin/zelk)\r\n"
    "\r\n";

using test::kSignOn;
using test::kStamp;

class RunTest : public ::testing::Test {
protected:
    uint16_t Run(std::vector<std::string> args) {
        os.Args = std::move(args);
        state = std::make_unique<RunState>(os);
        return RunProgram(*state);
    }
    FakePlatform os;
    std::unique_ptr<RunState> state;
};

TEST_F(RunTest, UsageScreenWithoutArgumentsOrWithBlankOnes) {
    const std::vector<std::string> cases[] = {{}, {""}, {" "}, {"\t", " \t "}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args.size());
        os.Stdout.clear();
        EXPECT_EQ(Run(args), 0);
        EXPECT_EQ(os.Stdout, kUsage);
        EXPECT_TRUE(os.Console.empty());
    }
}

TEST_F(RunTest, UsageLinesHaveTheirWidths) {
    Run({});
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = os.Stdout.find("\r\n", start)) != std::string::npos;
         start = end + 2)
        lines.push_back(os.Stdout.substr(start, end - start));
    ASSERT_EQ(lines.size(), 19u);
    for (int i : {3, 4, 5, 6}) EXPECT_EQ(lines[i].size(), 54u) << "line " << i + 1;
    EXPECT_EQ(lines[3].substr(0, 7), "ZELK:  ");
    EXPECT_EQ(lines[3][48], 'v');
}

TEST_F(RunTest, UsageWithoutProgramPath) {
    os.Program.clear();
    Run({});
    EXPECT_NE(os.Stdout.find("\r\n(executed from )\r\n"), std::string::npos);
}

TEST_F(RunTest, HelpTextForBothSpellings) {
    EXPECT_EQ(Run({"--help"}), 0);
    const std::string help = os.Stdout;
    EXPECT_TRUE(os.Console.empty());
    EXPECT_EQ(os.Count(Call::OpenRead), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"}, {"--help", "daily", "run"}}) {
        SCOPED_TRACE(args[0] + " with " + std::to_string(args.size() - 1) + " more");
        os.Stdout.clear();
        EXPECT_EQ(Run(args), 0);
        EXPECT_EQ(os.Stdout, help);
    }
    EXPECT_EQ(help.rfind("Usage: zelk CONFIG [LOG]\n", 0), 0u);
    EXPECT_EQ(help.find('\r'), std::string::npos);
    EXPECT_EQ(help.back(), '\n');
    for (size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos;
         start = end + 1)
        EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
    for (const char* named :
         {"  --check CONFIG ", "  --at MOMENT ", "  -h, --help ", "  --version ", "  CONFIG ",
          "  LOG ", "Exit status:\n", "Files:\n", "man zelk"})
        EXPECT_NE(help.find(named), std::string::npos) << named;
}

TEST_F(RunTest, HelpIsAskedForOnlyAsTheFirstArgument) {
    // -H and a later -h name files, as any other word does.
    EXPECT_EQ(Run({"-H"}), 0);
    EXPECT_EQ(os.Stdout, kSignOn);
    EXPECT_NE(os.Console.find("ZELK error accessing configuration file -H.CFG"), std::string::npos);
}

TEST_F(RunTest, FailingHelpWriteIsTheFatalStop) {
    os.Fail(Call::WriteStdout, 1, kDiskFull);
    EXPECT_EQ(Run({"--help"}), kDiskFull);
    EXPECT_EQ(os.Stdout, "Runtime error 101 at 0001:0070.\r\n");
}

TEST_F(RunTest, VersionPrintsTheSignOnOnly) {
    EXPECT_EQ(Run({"--version"}), 0);
    EXPECT_EQ(os.Stdout, kSignOn);
}

TEST_F(RunTest, ArgumentTableChoosesConfigurationAndLog) {
    struct Case {
        std::vector<std::string> args;
        const char* configOpened;
        const char* logWritten;  // nullptr: the console
    };
    const Case cases[] = {
        {{"DAILY"}, "DAILY.CFG", nullptr},
        {{"DAILY", "RUN"}, "DAILY.CFG", "RUN.LOG"},
        {{"DAILY", "RUN", "X"}, "DAILY.CFG", nullptr},
        {{" DAILY ", "", "RUN"}, "DAILY.CFG", "RUN.LOG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size());
        FakePlatform host;
        host.Args = c.args;
        auto run = std::make_unique<RunState>(host);
        EXPECT_EQ(RunProgram(*run), 0);
        EXPECT_EQ(host.Stdout, kSignOn);
        EXPECT_EQ(host.Trace[1], "WriteStdout 2");
        EXPECT_EQ(host.Trace[3], std::string("OpenRead ") + c.configOpened);
        std::string message =
            std::string("ZELK error accessing configuration file ") + c.configOpened + "\r\n";
        if (c.logWritten) {
            EXPECT_EQ(host.Files[c.logWritten].Data, kStamp + message);
            EXPECT_TRUE(host.Console.empty());
        } else {
            EXPECT_EQ(host.Console, kStamp + message);
        }
    }
}

TEST_F(RunTest, IdentifiedFileWithoutBlocksEndsQuietly) {
    os.AddFile("A.CFG", "% head\r\nZELKCFGID\r\n\r\n% nothing here\r\n");
    EXPECT_EQ(Run({"A"}), 0);
    EXPECT_EQ(os.Stdout, kSignOn);
    EXPECT_TRUE(os.Console.empty());
    EXPECT_EQ(os.OpenHandles(), 0u);
}

TEST_F(RunTest, FailingSignOnWriteIsTheFatalStop) {
    struct Case {
        int nth;
        StatusCode status;
    };
    for (Case c : {Case{1, kDiskFull}, Case{2, kAccessDenied}}) {
        SCOPED_TRACE(c.nth);
        FakePlatform host;
        host.Args = {"A"};
        host.Fail(Call::WriteStdout, c.nth, c.status);
        auto run = std::make_unique<RunState>(host);
        EXPECT_EQ(RunProgram(*run), c.status);
        EXPECT_EQ(host.Count(Call::OpenRead), 0);
        std::string stop(RuntimeErrorLine(c.status, StopSite::SignOnWrite).View());
        EXPECT_EQ(host.Stdout, (c.nth == 1 ? "" : "\r\n") + stop);
    }
    EXPECT_EQ(RuntimeErrorLine(kDiskFull, StopSite::SignOnWrite).View(),
              "Runtime error 101 at 0001:0030.\r\n");
}

TEST_F(RunTest, FailingUsageWriteIsTheFatalStop) {
    os.Fail(Call::WriteStdout, 5, kDiskFull);
    EXPECT_EQ(Run({}), kDiskFull);
    EXPECT_EQ(os.Stdout, std::string("\r\n\r\n\r\n") +
                             "ZELK:  the file rotation utility                v2.00 \r\n" +
                             "Runtime error 101 at 0001:0020.\r\n");
}

TEST_F(RunTest, UnusableStandardStreamsStopTheRun) {
    os.Fail(Call::BindStandardStreams, 1, kTooManyFiles);
    EXPECT_EQ(Run({"A"}), kTooManyFiles);
    EXPECT_EQ(os.Stdout, "Runtime error 004 at 0001:0010.\r\n");
}

}  // namespace
}  // namespace zelk
