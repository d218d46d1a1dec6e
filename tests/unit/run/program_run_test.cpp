#include "run/program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

TEST_F(RunTest, HelpTextForEverySpellingAndPlace) {
    EXPECT_EQ(Run({"--help"}), 0);
    const std::string help = os.Stdout;
    EXPECT_TRUE(os.Console.empty());
    EXPECT_EQ(os.Count(Call::OpenRead), 0);
    // Anywhere among the options, and over options it cannot use.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-h"},
                                               {"--help", "daily", "run"},
                                               {"daily", "--help"},
                                               {"--chek", "-h"},
                                               {"--check", "--help"},
                                               {"-q", "daily", "run", "--help", "--version"}}) {
        SCOPED_TRACE(args[0] + " with " + std::to_string(args.size() - 1) + " more");
        os.Stdout.clear();
        EXPECT_EQ(Run(args), 0);
        EXPECT_EQ(os.Stdout, help);
        EXPECT_TRUE(os.Console.empty());
        EXPECT_EQ(os.Count(Call::OpenRead), 0);
        EXPECT_EQ(os.Count(Call::CreateAppend), 0);
    }
    EXPECT_EQ(help.rfind("Usage: zelk [OPTION]... CONFIG [LOG]\n", 0), 0u);
    EXPECT_EQ(help.find('\r'), std::string::npos);
    EXPECT_EQ(help.back(), '\n');
    for (size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos;
         start = end + 1)
        EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
    for (const char* named :
         {"  -q, --quiet ", "  --strict ", "  --check CONFIG ", "  --at MOMENT ", "  -h, --help ",
          "  --version ", "  -- ", "--check=CONFIG", "/?", "  CONFIG ", "  LOG ", "Exit status:\n",
          "\n  1 ", "\n  2 ", "Files:\n", "Read more: "})
        EXPECT_NE(help.find(named), std::string::npos) << named;
        // Where to read more is the host's: no manual page or journal on Windows.
#ifdef _WIN32
    EXPECT_EQ(help.find("man zelk"), std::string::npos);
    EXPECT_EQ(help.find("journal"), std::string::npos);
#else
    for (const char* named : {"<3>", "<6>", "man zelk"})
        EXPECT_NE(help.find(named), std::string::npos) << named;
#endif
}

TEST_F(RunTest, OptionsAreReadFarDownTheLine) {
    std::vector<std::string> args{"daily"};
    for (int i = 0; i < 60; ++i) args.push_back("x");
    args.push_back("--help");
    EXPECT_EQ(Run(args), 0);
    EXPECT_EQ(os.Stdout.rfind("Usage: zelk ", 0), 0u);
    EXPECT_EQ(os.Count(Call::OpenRead), 0);
}

TEST_F(RunTest, HelpIsAskedForOnlyByItsOwnSpellings) {
    // -H and a -h after "--" name files, as any other word does.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-H"}, {"--", "-H"}}) {
        EXPECT_EQ(Run(args), 0);
        EXPECT_EQ(os.Stdout, kSignOn);
        EXPECT_NE(os.Console.find("ZELK error accessing configuration file -H.CFG"),
                  std::string::npos);
        os.Stdout.clear();
        os.Console.clear();
    }
}

TEST_F(RunTest, FailingHelpWriteIsTheFatalStop) {
    os.Fail(Call::WriteStdout, 1, kDiskFull);
    EXPECT_EQ(Run({"--help"}), kDiskFull);
    EXPECT_EQ(os.Stdout, "Runtime error 101 at 0001:0070.\r\n");
}

TEST_F(RunTest, VersionPrintsTheSignOnAndLicenceLines) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--version"}, {"-q", "daily", "--version", "-h"}}) {
        os.Stdout.clear();
        EXPECT_EQ(Run(args), 0);
        EXPECT_EQ(os.Stdout,
                  "ZELK v2.00 - rotates files at random. (c) 2026 the ZELK developers.\n"
                  "Free software under the MIT licence; there is NO WARRANTY.\n");
        EXPECT_EQ(os.Count(Call::OpenRead), 0);
    }
}

TEST_F(RunTest, UnusableCommandLinesAreRefusedBeforeAnythingIsRead) {
    struct Case {
        std::vector<std::string> args;
        std::string said;  // the first line
    };
    const Case cases[] = {
        {{"--chek", "daily"}, "zelk: unrecognized option '--chek'"},
        {{"daily", "--dry-run"}, "zelk: unrecognized option '--dry-run'"},
        {{"--quiet=yes", "daily"}, "zelk: unrecognized option '--quiet=yes'"},
        {{"--verify"}, "zelk: option '--verify' needs a value"},
        {{"--verify", "daily", "run"}, "zelk: unexpected argument 'run'"},
        {{"--check", "daily", "--verify", "daily"},
         "zelk: options '--check' and '--verify' cannot be used together"},
        {{"--\x1b[2J"}, "zelk: unrecognized option '--?[2J'"},
        {{"--check"}, "zelk: option '--check' needs a value"},
        {{"--check="}, "zelk: option '--check' needs a value"},
        {{"--check", "-q"}, "zelk: option '--check' needs a value"},
        {{"--check", "daily", "--at"}, "zelk: option '--at' needs a value"},
        {{"--at", "12/25", "daily"}, "zelk: option '--at' works only with '--check' or '--verify'"},
        {{"--check", "daily", "run"}, "zelk: unexpected argument 'run'"},
        {{"--check", "daily", "--", "run"}, "zelk: unexpected argument 'run'"},
    };
    os.AddFile("daily.cfg", "ZELKCFGID\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        os.Console.clear();
        EXPECT_EQ(Run(c.args), 2);
        EXPECT_EQ(os.Console, c.said + "\nTry 'zelk --help' for more information.\n");
        EXPECT_TRUE(os.Stdout.empty());
        EXPECT_EQ(os.Count(Call::OpenRead), 0);
        EXPECT_EQ(os.Count(Call::KindOf), 0);
    }
}

TEST_F(RunTest, UsageScreenForTheNameSlashQuestionMark) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"/?"}, {"-q", "/?"}, {"--strict"}, {"--"}}) {
        os.Stdout.clear();
        EXPECT_EQ(Run(args), 0);
        EXPECT_EQ(os.Stdout, kUsage);
    }
    // Beside a log name, or after "--", it is a configuration name as before.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"/?", "CON"}, {"--", "/?"}}) {
        os.Stdout.clear();
        os.Console.clear();
        EXPECT_EQ(Run(args), 0);
        EXPECT_EQ(os.Stdout, kSignOn);
        EXPECT_EQ(os.Console,
                  std::string(kStamp) + "ZELK error accessing configuration file /?.CFG\r\n");
    }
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
        {{"--strict", "DAILY", "--", "--RUN"}, "DAILY.CFG", "--RUN.LOG"},
        {{"DAILY", "-x"}, "DAILY.CFG", "-x.LOG"},
        {{"-", "RUN", "--strict", "X"}, "-.CFG", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size());
        FakePlatform host;
        host.Args = c.args;
        auto run = std::make_unique<RunState>(host);
        const bool strict = std::count(c.args.begin(), c.args.end(), "--strict") > 0;
        EXPECT_EQ(RunProgram(*run), strict ? 1 : 0);
        EXPECT_EQ(host.Stdout, kSignOn);
        // The empty line and the sign-on line go in one write.
        EXPECT_EQ(host.Trace[1], "WriteStdout " + std::to_string(std::strlen(kSignOn)));
        EXPECT_EQ(host.Trace[2], std::string("OpenRead ") + c.configOpened);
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

TEST_F(RunTest, QuietRunPrintsNothingButAFatalStop) {
    os.AddFile("A.CFG", "ZELKCFGID\r\nTARGET t.txt\r\nSOURCE\r\na.txt\r\nEND\r\n");
    os.AddFile("a.txt", "a");
    for (const char* quiet : {"-q", "--quiet"}) {
        EXPECT_EQ(Run({"A", quiet}), 0);
        EXPECT_TRUE(os.Stdout.empty());
        EXPECT_EQ(os.Console, std::string(kStamp) + "ZELK copied A.TXT to T.TXT\r\n");
        os.Console.clear();
    }
    os.Fail(Call::BeginReplace, 3, kAccessDenied);
    EXPECT_EQ(Run({"-q", "--strict", "A"}), kAccessDenied);
    EXPECT_EQ(os.Stdout, RuntimeErrorLine(kAccessDenied, StopSite::CopyCreateTarget).View());
}

// Each case: the files of a run of N.CFG that logs to the console (or to
// L.LOG), and whether --strict counts it as done.
TEST_F(RunTest, StrictExitStatusSaysWhetherEveryBlockWasDone) {
    struct Case {
        const char* what;
        const char* config;  // after the identification line; nullptr: no N.CFG
        bool done;
        bool logInUse = false;
        const char* head = "ZELKCFGID\n";
    };
    const char* kCopy = "TARGET t.txt\nSOURCE\na.txt\nEND\n";
    const Case cases[] = {
        {"every block copied",
         "TARGET t.txt\nSOURCE\na.txt\nEND\nTARGET u.txt\nSOURCE\na.txt\nEND\n", true},
        {"a source that is its own target", "TARGET a.txt\nSOURCE\na.txt\nEND\n", true},
        {"an override copied", "TARGET t.txt\nOVERRIDE a.txt\nSOURCE\nEND\n", true},
        {"no configuration file", nullptr, false},
        {"a configuration file not identified", kCopy, false, false, "% no identification\n"},
        {"a block without sources", "TARGET t.txt\nSOURCE\nEND\n", false},
        {"a missing source", "TARGET t.txt\nSOURCE\nmissing.txt\nEND\n", false},
        {"a source in use", "TARGET t.txt\nSOURCE\nbusy.txt\nEND\n", false},
        {"a missing override file", "TARGET t.txt\nOVERRIDE gone.txt\nSOURCE\nEND\n", false},
        {"a target in use", "TARGET busy.txt\nSOURCE\na.txt\nEND\n", false},
        {"a target not accessible", "TARGET dir\nSOURCE\na.txt\nEND\n", false},
        {"a block without TARGET", "SOURCE\na.txt\nEND\n", false},
        {"the log in use", kCopy, false, true},
        {"a later block done after one not done",
         "TARGET t.txt\nSOURCE\nmissing.txt\nEND\nTARGET u.txt\nSOURCE\na.txt\nEND\n", false},
    };
    for (const Case& c : cases) {
        for (bool strict : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (strict ? " with --strict" : ""));
            FakePlatform host;
            host.AddFile("a.txt", "a");
            host.AddFile("busy.txt", "b").InUse = true;
            host.AddFile("dir").Directory = true;
            if (c.config) host.AddFile("N.CFG", c.head + std::string(c.config));
            if (c.logInUse) host.AddFile("L.LOG").InUse = true;
            host.Args = {"N"};
            if (c.logInUse) host.Args.push_back("L");
            if (strict) host.Args.insert(host.Args.begin(), "--strict");
            auto run = std::make_unique<RunState>(host);
            EXPECT_EQ(RunProgram(*run), strict && !c.done ? 1 : 0);
            EXPECT_EQ(host.Stdout, kSignOn);
        }
    }
}

TEST_F(RunTest, ConsoleLinesCarryTheJournalPriorityWhenStandardErrorIsTheJournal) {
    os.AddFile("A.CFG", "ZELKCFGID\nTARGET t.txt\nSOURCE\na.txt\nEND\nTARGET u.txt\nSOURCE\nEND\n");
    os.AddFile("a.txt", "a");
    os.Journal = true;
    EXPECT_EQ(Run({"-q", "A"}), 0);
    EXPECT_EQ(os.Console, std::string("<6>") + kStamp + "ZELK copied A.TXT to T.TXT\r\n<3>" +
                              kStamp + "ZELK no SOURCE file for target U.TXT\r\n");
    EXPECT_TRUE(os.Stdout.empty());
}

TEST_F(RunTest, FailingSignOnWriteIsTheFatalStop) {
    // The empty line and the sign-on line are one write: nothing of them
    // stands before the stop line.
    for (StatusCode status : {kDiskFull, kAccessDenied}) {
        SCOPED_TRACE(status);
        FakePlatform host;
        host.Args = {"A"};
        host.Fail(Call::WriteStdout, 1, status);
        auto run = std::make_unique<RunState>(host);
        EXPECT_EQ(RunProgram(*run), status);
        EXPECT_EQ(host.Count(Call::OpenRead), 0);
        EXPECT_EQ(host.Stdout, std::string(RuntimeErrorLine(status, StopSite::SignOnWrite).View()));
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
