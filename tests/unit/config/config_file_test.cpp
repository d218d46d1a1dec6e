#include "config/config_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "test_texts.h"

namespace zelk {
namespace {

using test::FakePlatform;
using Call = FakePlatform::Call;

using test::kStamp;

std::string Line(const std::string& message) { return std::string(kStamp) + message + "\r\n"; }

std::string NotIdentified(const std::string& name) {
    return Line("ZELK error-- " + name + " fails security check") +
           Line("ZELK \"ZELKCFGID\" must appear on 1st line of cfg file") +
           Line("ZELK please refer to the ZELK documentation for details");
}

std::string NotAccessible(const std::string& name) {
    return Line("ZELK error accessing configuration file " + name);
}

// The names handed to OpenRead, in order.
std::vector<std::string> Opens(const FakePlatform& host) {
    std::vector<std::string> opens;
    for (const std::string& call : host.Trace)
        if (call.rfind("OpenRead ", 0) == 0) opens.push_back(call.substr(9));
    return opens;
}

class OpenConfigTest : public ::testing::Test {
protected:
    bool Open(const std::string& argument, const char* logName = "CON") {
        return OpenConfig(session, *config, PathString::From(logName), LineText::From(argument));
    }
    FakePlatform os;
    Session session{os};
    std::unique_ptr<ConfigState> config = std::make_unique<ConfigState>();
};

TEST(ConfigNameFor, AddsCfgOnlyToNamesWithoutADot) {
    struct Case {
        std::string argument;
        std::string name;
    };
    const std::string a78(78, 'a');
    const std::string a76(76, 'a');
    const std::string a85(85, 'a');
    const Case cases[] = {
        {"DAILY", "DAILY.CFG"},
        {"daily", "daily.CFG"},
        {"daily.cfg", "daily.cfg"},
        {"C:\\SETUP.DIR\\DAILY", "C:\\SETUP.DIR\\DAILY"},
        {"setup.dir/daily", "setup.dir/daily"},
        {"DAILY.", "DAILY."},
        {".hidden", ".hidden"},
        {a76, a76 + ".CFG"},
        {a78, a78 + ".C"},
        {a85, std::string(80, 'a')},
        {std::string(80, 'a') + ".cfg", std::string(80, 'a')},  // cut before the dot test
        {"", ".CFG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(ConfigNameFor(LineText::From(c.argument)).View(), c.name);
    }
}

TEST_F(OpenConfigTest, AcceptsFilesWithTheIdentificationLine) {
    struct Case {
        const char* what;
        std::string data;
        uint32_t identLine;  // the line that identified the file
    };
    const Case cases[] = {
        {"first line", "ZELKCFGID\r\nNEXT\r\n", 1},
        {"blank and comment lines before it", "\r\n% comment\r\n  \t\r\nZELKCFGID\r\nNEXT\r\n", 4},
        {"tab before, comment behind", "\tZELKCFGID % office setup\r\nNEXT\r\n", 1},
        {"comment right behind", "ZELKCFGID%x\r\nNEXT\r\n", 1},
        {"further words ignored", "ZELKCFGID TARGET X\r\nNEXT\r\n", 1},
        {"tenth line", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\nZELKCFGID\r\nNEXT\r\n", 10},
        {"a whole block before it", "TARGET T\r\nSOURCE\r\nS\r\nEND\r\nZELKCFGID\r\nNEXT\r\n", 5},
        {"LF line ends", "% unix\nZELKCFGID\nNEXT\n", 2},
        {"CR line ends", "% mac\rZELKCFGID\rNEXT\r", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform host;
        host.AddFile("A.CFG", c.data);
        Session run{host};
        auto state = std::make_unique<ConfigState>();
        ASSERT_TRUE(OpenConfig(run, *state, PathString::From("CON"), LineText::From("A")));
        EXPECT_FALSE(run.Ended);
        EXPECT_TRUE(host.Console.empty());
        EXPECT_EQ(state->ConfigName.View(), "A.CFG");
        EXPECT_EQ(state->LineNumber, c.identLine);
        ASSERT_TRUE(ReadNextLine(run, *state));
        EXPECT_EQ(state->LineNumber, c.identLine + 1);
        EXPECT_EQ(state->Line.LineWords[1].View(), "NEXT");
        EXPECT_EQ(host.OpenHandles(), 1u);
    }
}

TEST_F(OpenConfigTest, IdentificationAsLastLineWithoutLineEnd) {
    os.AddFile("A.CFG", "ZELKCFGID");
    ASSERT_TRUE(Open("A"));
    bool end = false;
    ASSERT_TRUE(ConfigAtEnd(session, *config, StopSite::RunEndTest, end));
    EXPECT_TRUE(end);
    EXPECT_TRUE(os.Console.empty());
}

TEST_F(OpenConfigTest, RejectsFilesWithoutTheIdentificationLine) {
    struct Case {
        const char* what;
        std::string data;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"lower case", "zelkcfgid\r\n"},
        {"colon behind", "ZELKCFGID:\r\n"},
        {"longer word", "ZELKCFGIDX\r\n"},
        {"in a comment", "% ZELKCFGID\r\n"},
        {"second word", "TARGET ZELKCFGID\r\n"},
        {"behind a Ctrl-Z", "A\x1aZELKCFGID\r\n"},
        {"word cut by a comment", "ZELK%CFGID\r\n"},
        {"lines without words after other text", "X\r\n\r\n% c\r\n  \r\n"},
        {"beyond the 255-character cut", std::string(250, ' ') + "ZELKCFGID\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform host;
        host.AddFile("BAD.CFG", c.data);
        Session run{host};
        auto state = std::make_unique<ConfigState>();
        EXPECT_FALSE(OpenConfig(run, *state, PathString::From("CON"), LineText::From("BAD")));
        EXPECT_TRUE(run.Ended);
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(host.Console, NotIdentified("BAD.CFG"));
        EXPECT_TRUE(host.Stdout.empty());
        EXPECT_EQ(host.OpenHandles(), 0u);  // closed before the end
    }
}

TEST_F(OpenConfigTest, MessagesGoToTheNamedLog) {
    os.AddFile("c.cfg", "nothing\r\n");
    EXPECT_FALSE(Open("c.cfg", "RUN"));
    EXPECT_EQ(os.Files["RUN.LOG"].Data, NotIdentified("C.CFG"));
    EXPECT_TRUE(os.Console.empty());
}

TEST_F(OpenConfigTest, NamesOpenedAndShown) {
    struct Case {
        const char* what;
        std::string argument;
        std::vector<std::string> present;  // files in the fake host
        std::vector<std::string> opens;    // names handed to OpenRead
        std::string shown;                 // name in the message; empty: accepted
    };
    const std::string a78(78, 'a');
    const std::string a79(79, 'a');
    const Case cases[] = {
        {"default added", "DAILY", {"DAILY.CFG"}, {"DAILY.CFG"}, ""},
        {"default added, missing", "DAILY", {}, {"DAILY.CFG", "DAILY.cfg"}, "DAILY.CFG"},
        {"typed extension opened as typed", "daily.cfg", {"daily.cfg"}, {"daily.cfg"}, ""},
        {"typed extension shown upper-cased",
         "daily.cfg",
         {"daily.CFG"},
         {"daily.cfg"},
         "DAILY.CFG"},
        {"dot in a directory", "setup.dir/daily", {"setup.dir/daily"}, {"setup.dir/daily"}, ""},
        {"trailing dot", "DAILY.", {"DAILY."}, {"DAILY."}, ""},
        {"lower-case extension found", "daily", {"daily.cfg"}, {"daily.CFG", "daily.cfg"}, ""},
        {"both present: the default first", "daily", {"daily.CFG", "daily.cfg"}, {"daily.CFG"}, ""},
        {"neither present", "daily", {}, {"daily.CFG", "daily.cfg"}, "DAILY.CFG"},
        {"lower-case extension only for the default",
         "daily.CFG",
         {"daily.cfg"},
         {"daily.CFG"},
         "DAILY.CFG"},
        {"cut default in lower case", a78, {a78 + ".c"}, {a78 + ".C", a78 + ".c"}, ""},
        {"no letter of the default left", a79, {}, {a79 + "."}, std::string(79, 'A') + "."},
        {"missing directory: no second try",
         "nodir/daily",
         {},
         {"nodir/daily.CFG"},
         "NODIR/DAILY.CFG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform host;
        for (const std::string& name : c.present) host.AddFile(name, "ZELKCFGID\r\n");
        Session run{host};
        auto state = std::make_unique<ConfigState>();
        bool opened = OpenConfig(run, *state, PathString::From("CON"), LineText::From(c.argument));
        EXPECT_EQ(Opens(host), c.opens);
        EXPECT_EQ(opened, c.shown.empty());
        EXPECT_EQ(host.Console, c.shown.empty() ? "" : NotAccessible(c.shown));
        EXPECT_EQ(host.OpenHandles(), c.shown.empty() ? 1u : 0u);
    }
}

// A spelling that the host's rules on other users' files refuse is passed
// over like a missing one; a pipe is read as named.
TEST_F(OpenConfigTest, RefusedSpellingsArePassedOverAndPipesReadAsNamed) {
    struct Case {
        const char* what;
        std::string argument;
        std::vector<std::string> present;  // readable files
        std::vector<std::string> refused;  // files the host's rules refuse
        std::vector<std::string> pipes;    // pipes among the readable files
        std::vector<std::string> opens;    // names handed to OpenRead
        std::string used;                  // the name read; empty: the access message
        std::string shown;                 // the name in the message
    };
    const Case cases[] = {
        {"refused default spelling",
         "daily",
         {"daily.cfg"},
         {"daily.CFG"},
         {},
         {"daily.CFG", "daily.cfg"},
         "daily.cfg",
         ""},
        {"refused lower-case spelling alone",
         "daily",
         {},
         {"daily.cfg"},
         {},
         {"daily.CFG", "daily.cfg"},
         "",
         "DAILY.CFG"},
        {"both refused",
         "daily",
         {},
         {"daily.CFG", "daily.cfg"},
         {},
         {"daily.CFG", "daily.cfg"},
         "",
         "DAILY.CFG"},
        {"refused name as typed: no other spelling",
         "daily.cfg",
         {"daily.CFG"},
         {"daily.cfg"},
         {},
         {"daily.cfg"},
         "",
         "DAILY.CFG"},
        {"a pipe as written",
         "pipe",
         {"pipe"},
         {},
         {"pipe"},
         {"pipe.CFG", "pipe.cfg", "pipe"},
         "pipe",
         ""},
        {"a refused pipe is not read",
         "pipe",
         {},
         {"pipe"},
         {},
         {"pipe.CFG", "pipe.cfg"},
         "",
         "PIPE.CFG"},
        {"a file that is no pipe is not read as written",
         "daily",
         {"daily"},
         {},
         {},
         {"daily.CFG", "daily.cfg"},
         "",
         "DAILY.CFG"},
        {"a spelling in use is not passed over",
         "daily",
         {"daily.cfg"},
         {},
         {},
         {"daily.CFG"},
         "",
         "DAILY.CFG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform host;
        for (const std::string& name : c.present) host.AddFile(name, "ZELKCFGID\r\n");
        for (const std::string& name : c.refused)
            host.AddFile(name, "ZELKCFGID\r\n").Trust.Why = TrustRefusal::OtherOwner;
        for (const std::string& name : c.pipes) host.Files[name].Trust.Pipe = true;
        if (std::string(c.what).find("in use") != std::string::npos)
            host.AddFile("daily.CFG", "ZELKCFGID\r\n").InUse = true;
        Session run{host};
        auto state = std::make_unique<ConfigState>();
        bool opened = OpenConfig(run, *state, PathString::From("CON"), LineText::From(c.argument));
        EXPECT_EQ(Opens(host), c.opens);
        EXPECT_EQ(opened, !c.used.empty());
        if (opened) {
            EXPECT_EQ(state->OpenedName.View(), c.used);
        }
        EXPECT_EQ(host.Console, c.used.empty() ? NotAccessible(c.shown) : "");
    }
}

TEST_F(OpenConfigTest, OpenFailuresGiveTheAccessMessage) {
    struct Case {
        const char* what;
        StatusCode first;   // status of the first open (0: the fake decides)
        StatusCode second;  // of the lower-case try
        bool directory;
        int opens;
    };
    const Case cases[] = {
        {"access denied", kAccessDenied, 0, false, 1},
        {"in use", kFileInUse, 0, false, 1},
        {"path not found", kPathNotFound, 0, false, 1},
        {"a directory", 0, 0, true, 1},
        {"lower-case name in use", kFileNotFound, kFileInUse, false, 2},
        {"lower-case name not accessible", kFileNotFound, kAccessDenied, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform host;
        host.AddFile("daily.CFG", "ZELKCFGID\r\n").Directory = c.directory;
        if (c.first) host.Fail(Call::OpenRead, 1, c.first);
        if (c.second) host.Fail(Call::OpenRead, 2, c.second);
        Session run{host};
        auto state = std::make_unique<ConfigState>();
        EXPECT_FALSE(OpenConfig(run, *state, PathString::From("CON"), LineText::From("daily")));
        EXPECT_TRUE(run.Ended);
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(host.Count(Call::OpenRead), c.opens);
        EXPECT_EQ(host.Console, NotAccessible("DAILY.CFG"));
        EXPECT_EQ(host.Count(Call::Read), 0);
        // Nothing was opened, so nothing is closed.
        for (const std::string& call : host.Trace) EXPECT_NE(call, "Close daily.CFG");
    }
}

TEST_F(OpenConfigTest, FailuresOfTheFileAreTheFatalStop) {
    struct Case {
        const char* what;
        std::string data;
        Call call;
        int nth;
        StatusCode status;
        std::string console;
        std::string stop;
    };
    const Case cases[] = {
        {"first read", "ZELKCFGID\r\n", Call::Read, 1, kReadFault, "",
         "Runtime error 100 at 0002:0010.\r\n"},
        {"read of a later line", "X\r\n" + std::string(70000, 'y') + "\r\nZELKCFGID\r\n",
         Call::Read, 2, kAccessDenied, "", "Runtime error 005 at 0002:0010.\r\n"},
        {"end test", "X\r\n", Call::Read, 2, kReadFault, "", "Runtime error 100 at 0002:0020.\r\n"},
        // Closes 1 to 3 are those of the console after each message.
        {"close after a failed search", "X\r\n", Call::Close, 4, kAccessDenied,
         NotIdentified("A.CFG"), "Runtime error 005 at 0002:0030.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform host;
        host.AddFile("A.CFG", c.data);
        host.Fail(c.call, c.nth, c.status);
        Session run{host};
        auto state = std::make_unique<ConfigState>();
        EXPECT_FALSE(OpenConfig(run, *state, PathString::From("CON"), LineText::From("A")));
        EXPECT_TRUE(run.Ended);
        EXPECT_EQ(run.ExitCode, c.status);
        EXPECT_EQ(host.Console, c.console);
        EXPECT_EQ(host.Stdout, c.stop);
    }
}

TEST_F(OpenConfigTest, FailingLogWriteStopsAtOnce) {
    os.AddFile("A.CFG", "X\r\n");
    os.Fail(Call::Write, 1, kDiskFull);
    EXPECT_FALSE(Open("A", "RUN"));
    EXPECT_EQ(session.ExitCode, kDiskFull);
    EXPECT_EQ(os.Count(Call::Write), 1);
    EXPECT_EQ(os.Stdout, "Runtime error 101 at 0005:0010.\r\n");
    EXPECT_EQ(Opens(os), std::vector<std::string>{"A.CFG"});
}

}  // namespace
}  // namespace zelk
