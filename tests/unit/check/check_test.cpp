#include "check/check.h"
#include "run/program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "test_texts.h"

namespace zelk {
namespace {

using test::FakePlatform;
using test::kStamp;
using Call = FakePlatform::Call;

// The fake clock stands at 25 December 2026, 12:34:56.78.
const char kNow[] = "12/25 12:34";

class CheckTest : public ::testing::Test {
protected:
    CheckTest() {
        for (const char* name : {"a.txt", "b.txt", "x.txt", "out.txt"}) os.AddFile(name, "data");
    }

    uint16_t Check(const std::string& config, std::vector<std::string> extra = {}) {
        os.AddFile("t.cfg", config);
        return CheckArgs(extra.empty() ? std::vector<std::string>{"--check", "t.cfg"}
                                       : Join({"--check", "t.cfg"}, extra));
    }
    uint16_t CheckArgs(std::vector<std::string> args) {
        os.Args = std::move(args);
        state = std::make_unique<RunState>(os);
        return RunProgram(*state);
    }
    static std::vector<std::string> Join(std::vector<std::string> a,
                                         const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (size_t start = 0, end; (end = os.Stdout.find('\n', start)) != std::string::npos;
             start = end + 1)
            lines.push_back(os.Stdout.substr(start, end - start));
        return lines;
    }
    std::vector<std::string> Warnings() const {
        std::vector<std::string> warnings;
        for (const std::string& line : Lines())
            if (line.find(": warning: ") != std::string::npos) warnings.push_back(line);
        return warnings;
    }
    // Nothing copied, nothing logged, every file closed again.
    void ExpectNoTrace() const {
        EXPECT_EQ(os.Count(Call::BeginReplace), 0);
        EXPECT_EQ(os.Count(Call::OpenAppend), 0);
        EXPECT_EQ(os.Count(Call::CreateAppend), 0);
        EXPECT_EQ(os.Count(Call::Write), 0);
        EXPECT_EQ(os.OpenHandles(), 0u);
    }

    FakePlatform os;
    std::unique_ptr<RunState> state;
};

TEST_F(CheckTest, CleanFileSaysWhatEachBlockDoesAndExitsZero) {
    const std::string config =
        "% rotation of one file\n"
        "ZELKCFGID\n"
        "\n"
        "TARGET out.txt   % the target\n"
        "OVERRIDE x.txt 12/24 12/26 08:00 20:00\n"
        "SOURCE\n"
        "  a.txt\n"
        "  b.txt\n"
        "END\n"
        "\n"
        "target out.txt\n"
        "override x.txt 1/1 1/2\n"
        "source\n"
        "  a.txt\n"
        "end\n";
    EXPECT_EQ(Check(config), 0);
    const std::vector<std::string> expected = {
        "t.cfg: note: checking a run at 12/25 12:34",
        "t.cfg:5: note: override x.txt holds at 12/25 12:34",
        "t.cfg:4: note: block of lines 4-9: target out.txt, 2 sources; a run copies override "
        "x.txt",
        "t.cfg:12: note: override x.txt does not hold at 12/25 12:34",
        "t.cfg:11: note: block of lines 11-15: target out.txt, 1 source; a run copies a random "
        "pick among 1 source; at 12:34:56.78 that is a.txt",
        "t.cfg: no warnings",
    };
    EXPECT_EQ(Lines(), expected);
    EXPECT_TRUE(os.Console.empty());
    ExpectNoTrace();
}

TEST_F(CheckTest, EachWarningKindNamesItsLine) {
    struct Case {
        const char* what;
        std::string config;
        std::vector<std::string> warnings;
    };
    const std::string head = "ZELKCFGID\nTARGET out.txt\n";  // lines 1 and 2
    const std::string block = "SOURCE\na.txt\nEND\n";
    std::string manySources = head + "SOURCE\n";
    for (int i = 0; i < 258; ++i) manySources += "a.txt\n";
    manySources += "END\n";
    std::string manyWords = "a.txt";
    for (int i = 0; i < 64; ++i) manyWords += " w";
    const std::string longName(100, 'n');
    os.AddFile(longName.substr(0, 80), "data");
    os.AddFile("c:\\a", "data");
    os.AddFile("busy.txt").InUse = true;
    os.AddFile("busy-out.txt").InUse = true;

    const Case cases[] = {
        {"block line before the identification line",
         "% head\nTARGET out.txt\nZELKCFGID\nTARGET out.txt\n" + block,
         {"t.cfg:2: warning: TARGET line before the ZELKCFGID line is ignored"}},
        {"unknown keyword",
         head + "TARGETS x.txt\n" + block,
         {"t.cfg:3: warning: unknown keyword \"TARGETS\": the line is ignored"}},
        {"TARGET without a file",
         "ZELKCFGID\nTARGET\n" + block,
         {"t.cfg:2: warning: TARGET without a file: the block has no target",
          "t.cfg:2: warning: block of lines 2-5 has no target: a run skips it"}},
        {"OVERRIDE without a file",
         head + "OVERRIDE\n" + block,
         {"t.cfg:3: warning: OVERRIDE without a file is never in force"}},
        {"month reads as 0",
         head + "OVERRIDE x.txt x/5\n" + block,
         {"t.cfg:3: warning: month \"x\" in \"x/5\" reads as 0"}},
        {"day reads as 0",
         head + "OVERRIDE x.txt 1/2/1993\n" + block,
         {"t.cfg:3: warning: day \"2/\" in \"1/2/1993\" reads as 0"}},
        {"hour reads as 0",
         head + "OVERRIDE x.txt 12/25-10:30\n" + block,
         {"t.cfg:3: warning: hour \"12/25-10\" in \"12/25-10:30\" reads as 0"}},
        {"minute reads as 0",
         head + "OVERRIDE x.txt 10:\n" + block,
         {"t.cfg:3: warning: minute \"\" in \"10:\" reads as 0"}},
        {"day cut",
         head + "OVERRIDE x.txt 12/251\n" + block,
         {"t.cfg:3: warning: only \"25\" of \"12/251\" is read as the day"}},
        {"minute cut",
         head + "OVERRIDE x.txt 10:30pm\n" + block,
         {"t.cfg:3: warning: only \"30\" of \"10:30pm\" is read as the minute"}},
        {"word without separator",
         head + "OVERRIDE x.txt 12/25 daily\n" + block,
         {"t.cfg:3: warning: window word \"daily\" holds no \"/\" or \":\" and is ignored"}},
        {"window across the year end",
         head + "OVERRIDE x.txt 12/30 1/2\n" + block,
         {"t.cfg:3: warning: the dates cross the end of the year: the override never holds"}},
        {"window across midnight",
         head + "OVERRIDE x.txt 22:00 2:00\n" + block,
         {"t.cfg:3: warning: the times cross midnight: the override never holds"}},
        {"day beyond its month",
         head + "OVERRIDE x.txt 4/31\n" + block,
         {"t.cfg:3: warning: day 31 in \"4/31\" lies beyond its month"}},
        {"29 February outside a leap year",
         head + "OVERRIDE x.txt 2/29\n" + block,
         {"t.cfg:3: warning: day 29 in \"2/29\" lies beyond its month in 2026"}},
        {"month out of range",
         head + "OVERRIDE x.txt 13/5\n" + block,
         {"t.cfg:3: warning: month 13 in \"13/5\" is out of range"}},
        {"day out of range",
         head + "OVERRIDE x.txt 5/0\n" + block,
         {"t.cfg:3: warning: day 0 in \"5/0\" is out of range"}},
        {"hour out of range",
         head + "OVERRIDE x.txt 24:00\n" + block,
         {"t.cfg:3: warning: hour 24 in \"24:00\" is out of range"}},
        {"a third date",
         head + "OVERRIDE x.txt 1/1 2/1 3/1\n" + block,
         {"t.cfg:3: warning: date \"3/1\" replaces the end date of an earlier word"}},
        {"more than 256 sources",
         manySources,
         {"t.cfg:260: warning: more than 256 sources: this one and later ones are ignored"}},
        {"more than 64 words",
         head + "SOURCE\n" + manyWords + "\nEND\n",
         {"t.cfg:4: warning: more than 64 words: the 65th and later are ignored"}},
        {"name cut at 80",
         head + "SOURCE\n" + longName + "\nEND\n",
         {"t.cfg:4: warning: file name longer than 80 characters is cut to " +
          longName.substr(0, 80)}},
        {"line cut at 255",
         head + "SOURCE\na.txt" + std::string(260, ' ') + "b.txt\nEND\n",
         {"t.cfg:4: warning: line longer than 255 characters: the rest is ignored"}},
        {"percent inside a name",
         head + "SOURCE\nc:\\a%b.txt\nEND\n",
         {"t.cfg:4: warning: \"%\" starts a comment inside c:\\a%b.txt: the name is read as "
          "c:\\a"}},
        {"last block left unread",
         head + "SOURCE\na.txt\n\n% done\n",
         {"t.cfg:2: warning: block of lines 2-4 is never acted on: the file ends in lines "
          "without words after it, without END"}},
        {"no sources and no override",
         head + "SOURCE\nEND\n",
         {"t.cfg:2: warning: block of lines 2-4 has no sources and no override"}},
        {"no sources and no override in force",
         head + "OVERRIDE x.txt 1/1\nSOURCE\nEND\n",
         {"t.cfg:2: warning: block of lines 2-5 has no sources and no override holds at "
          "12/25 12:34"}},
        {"missing source",
         head + "SOURCE\na.txt\nmissing.txt\nEND\n",
         {"t.cfg:5: warning: source missing.txt does not exist"}},
        {"source in use",
         head + "SOURCE\nbusy.txt\nEND\n",
         {"t.cfg:4: warning: source busy.txt is in use"}},
        {"source in a missing directory",
         head + "SOURCE\nno/a.txt\nEND\n",
         {"t.cfg:4: warning: source no/a.txt cannot be opened (path not found)"}},
        {"missing override file",
         head + "OVERRIDE gone.txt 1/1\n" + block,
         {"t.cfg:3: warning: override file gone.txt does not exist"}},
        {"target in use",
         "ZELKCFGID\nTARGET busy-out.txt\n" + block,
         {"t.cfg:2: warning: target busy-out.txt is in use: a run would end here"}},
        {"target in a missing directory",
         "ZELKCFGID\nTARGET no/out.txt\n" + block,
         {"t.cfg:2: warning: target no/out.txt cannot be opened (path not found): a run would "
          "end here"}},
        {"block without a TARGET line",
         head + block + block,
         {"t.cfg:6: warning: block of lines 6-8 has no TARGET line: it uses the target of the "
          "block before, out.txt"}},
        {"block before any target",
         "ZELKCFGID\n" + block,
         {"t.cfg:2: warning: block of lines 2-4 has no target: a run skips it"}},
        {"keyword inside a source list",
         head + "SOURCE\na.txt\nTARGET\nEND\n",
         {"t.cfg:5: warning: TARGET inside a source list is read as a source file named TARGET",
          "t.cfg:5: warning: source TARGET does not exist"}},
        {"words after SOURCE",
         head + "SOURCE a.txt\nb.txt\nEND\n",
         {"t.cfg:3: warning: words after SOURCE are ignored: sources go on the lines below it"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        os.Stdout.clear();
        EXPECT_EQ(Check(c.config), 1);
        EXPECT_EQ(Warnings(), c.warnings);
        std::string tally =
            std::to_string(c.warnings.size()) + (c.warnings.size() == 1 ? " warning" : " warnings");
        EXPECT_EQ(Lines().back(), "t.cfg: " + tally);
        ExpectNoTrace();
    }
}

TEST_F(CheckTest, GoodWindowWordsGiveNoWarning) {
    for (const char* words : {"12/25", "12/24 12/26 18:00 20:00", "18:00 12/24 20:00 12/26", "9:5",
                              "00:00 23:59", "+12/$F", "1/1 12/31"}) {
        SCOPED_TRACE(words);
        os.Stdout.clear();
        EXPECT_EQ(Check(std::string("ZELKCFGID\nTARGET out.txt\nOVERRIDE x.txt ") + words +
                        "\nSOURCE\na.txt\nEND\n"),
                  0);
        EXPECT_TRUE(Warnings().empty());
    }
}

TEST_F(CheckTest, TwentyNinthOfFebruaryIsFineInALeapYear) {
    os.SetClock(2, 29, 10, 0, 0, 0, 2028);
    EXPECT_EQ(Check("ZELKCFGID\nTARGET out.txt\nOVERRIDE x.txt 2/29\nSOURCE\nEND\n"), 0);
    EXPECT_EQ(Lines()[1], "t.cfg:3: note: override x.txt holds at 02/29 10:00");
}

TEST_F(CheckTest, AtTurnsAnOverrideOnAndOff) {
    const std::string config =
        "ZELKCFGID\n"
        "TARGET out.txt\n"
        "OVERRIDE x.txt 12/24 12/26 18:00 20:00\n"
        "SOURCE\n"
        "a.txt\n"
        "b.txt\n"
        "END\n";
    struct Case {
        std::vector<std::string> at;
        const char* moment;
        bool holds;
        const char* pick = "";  // the random pick at that moment, to the hundredth
    };
    const Case cases[] = {
        {{"--at", "12/25 19:00"}, "12/25 19:00", true},
        {{"--at", "12/24 18:00"}, "12/24 18:00", true},
        {{"--at", "12/26 20:00"}, "12/26 20:00", true},
        {{"--at", "12/25 21:00"}, "12/25 21:00", false, "; at 21:00:00.00 that is a.txt"},
        {{"--at", "12/27 19:00"}, "12/27 19:00", false, "; at 19:00:00.00 that is a.txt"},
        {{"--at", "1/5 9:30"}, "01/05 09:30", false, "; at 09:30:00.00 that is b.txt"},
        {{"--at", "12/25", "19:00"}, "12/25 19:00", true},  // unquoted
        {{}, kNow, false, "; at 12:34:56.78 that is b.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moment);
        os.Stdout.clear();
        EXPECT_EQ(Check(config, c.at), 0);
        const std::string moment = c.moment;
        const std::vector<std::string> expected = {
            "t.cfg: note: checking a run at " + moment,
            "t.cfg:3: note: override x.txt " + std::string(c.holds ? "holds" : "does not hold") +
                " at " + moment,
            "t.cfg:2: note: block of lines 2-7: target out.txt, 2 sources; a run copies " +
                std::string(c.holds ? "override x.txt" : "a random pick among 2 sources") + c.pick,
            "t.cfg: no warnings",
        };
        EXPECT_EQ(Lines(), expected);
    }
}

TEST_F(CheckTest, OverrideInForceSkipsTheListButItsSourcesAreStillChecked) {
    EXPECT_EQ(Check("ZELKCFGID\nTARGET out.txt\nOVERRIDE x.txt\nSOURCE\na.txt\ngone.txt\nEND\n"),
              1);
    const std::vector<std::string> expected = {
        "t.cfg: note: checking a run at 12/25 12:34",
        "t.cfg:3: note: override x.txt holds at 12/25 12:34",
        "t.cfg:6: warning: source gone.txt does not exist",
        "t.cfg:2: note: block of lines 2-7: target out.txt, 2 sources; a run copies override "
        "x.txt",
        "t.cfg: 1 warning",
    };
    EXPECT_EQ(Lines(), expected);
}

TEST_F(CheckTest, KeywordsAfterASkippedSourceLineStillAct) {
    // The override holds, so SOURCE opens no list and TARGET below it is a
    // TARGET line again: the one the block's target comes from.
    EXPECT_EQ(
        Check("ZELKCFGID\nTARGET out.txt\nOVERRIDE x.txt\nSOURCE\na.txt\nTARGET b.txt\nEND\n"), 1);
    EXPECT_EQ(Lines()[2],
              "t.cfg:6: warning: TARGET line replaces the target out.txt of line 2: a run never "
              "opens that one");
    EXPECT_EQ(Lines()[3],
              "t.cfg:2: note: block of lines 2-7: target b.txt, 1 source; a run copies override "
              "x.txt");
}

TEST_F(CheckTest, OnlyTheLastBlockOfTheFileIsLeftUnread) {
    // A block closed by END and followed by blank lines is acted on.
    EXPECT_EQ(Check("ZELKCFGID\nTARGET out.txt\nSOURCE\na.txt\nEND\n\n\n"), 0);
    // Without END but with words on its last line it is acted on too.
    os.Stdout.clear();
    EXPECT_EQ(Check("ZELKCFGID\nTARGET out.txt\nSOURCE\na.txt"), 0);
}

TEST_F(CheckTest, LowerCaseDefaultExtensionIsTheNameShown) {
    os.AddFile("daily.cfg", "ZELKCFGID\nTARGET out.txt\nSOURCE\na.txt\nEND\n");
    EXPECT_EQ(CheckArgs({"--check", "daily"}), 0);
    EXPECT_EQ(Lines().front(), "daily.cfg: note: checking a run at 12/25 12:34");
    EXPECT_EQ(Lines().back(), "daily.cfg: no warnings");
}

TEST_F(CheckTest, TargetsARunWouldWriteInPlaceAreWarnedAbout) {
    const std::string kInPlace =
        " is written in place, not replaced (it is no regular file, or its directory lets this "
        "run write it but not put a new file in its place): a copy that fails midway leaves it "
        "part-written";
    os.AddFile("dev").Regular = false;
    os.Directories = {"fixed"};
    os.Closed = {"fixed"};
    os.AddFile("fixed/old.txt", "old");
    os.AddFile("fixed/ro.txt", "old").ReadOnly = true;
    EXPECT_EQ(Check("ZELKCFGID\n"
                    "TARGET dev\nSOURCE\na.txt\nEND\n"
                    "TARGET fixed/old.txt\nSOURCE\na.txt\nEND\n"
                    "TARGET fixed/ro.txt\nSOURCE\na.txt\nEND\n"
                    "TARGET fixed/new.txt\nSOURCE\na.txt\nEND\n"
                    "TARGET out.txt\nSOURCE\na.txt\nEND\n"),
              1);
    const std::vector<std::string> warnings = Warnings();
    EXPECT_EQ(
        std::count(warnings.begin(), warnings.end(), "t.cfg:2: warning: target dev" + kInPlace), 1);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                         "t.cfg:6: warning: target fixed/old.txt" + kInPlace),
              1);
    for (const std::string& warning : warnings) {
        SCOPED_TRACE(warning);
        EXPECT_EQ(warning.find("ro.txt" + kInPlace), std::string::npos);
        EXPECT_EQ(warning.find("new.txt" + kInPlace), std::string::npos);
        EXPECT_EQ(warning.find("out.txt" + kInPlace), std::string::npos);
    }
    EXPECT_EQ(os.Count(Call::BeginReplace), 0);
    EXPECT_EQ(os.Files["fixed/old.txt"].Data, "old");
}

TEST_F(CheckTest, MissingOrUnidentifiedFileIsReportedAsARunWouldLogIt) {
    EXPECT_EQ(CheckArgs({"--check", "daily"}), 2);
    EXPECT_EQ(os.Console,
              std::string(kStamp) + "ZELK error accessing configuration file DAILY.CFG\r\n");
    EXPECT_TRUE(os.Stdout.empty());

    os.Console.clear();
    EXPECT_EQ(Check("TARGET out.txt\nSOURCE\na.txt\nEND\n"), 2);
    EXPECT_EQ(os.Console,
              kStamp + std::string("ZELK error-- T.CFG fails security check\r\n") + kStamp +
                  "ZELK \"ZELKCFGID\" must appear on 1st line of cfg file\r\n" + kStamp +
                  "ZELK please refer to the ZELK documentation for details\r\n");
    EXPECT_TRUE(os.Stdout.empty());
    EXPECT_EQ(os.Count(Call::BeginReplace), 0);
    EXPECT_EQ(os.Count(Call::CreateAppend), 0);
}

// A configuration file the host's rules refuse: the check says why, and
// what its owner can do, after the run's own message.
TEST_F(CheckTest, ARefusedConfigurationFileIsExplained) {
    struct Case {
        const char* what;
        FileTrust trust;
        std::string says;
    };
    auto trust = [](TrustRefusal why, uint32_t owner, uint32_t mode, uint32_t rightsOf = 0) {
        FileTrust t;
        t.Why = why;
        t.Owner = owner;
        t.Mode = mode;
        t.RightsOf = rightsOf;
        return t;
    };
    auto account = [](TrustRefusal why, const char* name) {
        FileTrust t;
        t.Why = why;
        t.Account = Text<96>::From(name);
        return t;
    };
    const Case cases[] = {
        {"another user's file", trust(TrustRefusal::OtherOwner, 65534, 0644),
         "zelk: d.cfg belongs to user 65534 (nobody), and a run as root reads no configuration "
         "file that root does not own: run it as that user, or give it to root (chown root "
         "d.cfg)\n"},
        {"a group may write it", trust(TrustRefusal::OthersWrite, 0, 0664),
         "zelk: d.cfg has mode 0664: its group may change it, so a run does not read it: let "
         "its owner alone write it (chmod go-w d.cfg)\n"},
        {"everybody may write it", trust(TrustRefusal::OthersWrite, 0, 0666),
         "zelk: d.cfg has mode 0666: everybody may change it, so a run does not read it: let "
         "its owner alone write it (chmod go-w d.cfg)\n"},
        {"a device", trust(TrustRefusal::NoFile, 0, 0666),
         "zelk: d.cfg is a device, socket or folder: a configuration file must be a regular "
         "file or a pipe\n"},
        {"a planted link", trust(TrustRefusal::Planted, 47124, 0777),
         "zelk: d.cfg is another user's link or file (user 47124) in a folder others may "
         "write, which a run does not follow or read: name root's own file\n"},
        {"reached with another user's rights", trust(TrustRefusal::OwnerRights, 0, 0600, 65534),
         "zelk: d.cfg lies in a folder of user 65534 (nobody), and a run as root reads it only "
         "as that user could: run it as that user, or keep it in a folder of root's\n"},
        // Where owners are accounts (Windows), the account is named.
        {"another account's file", account(TrustRefusal::OtherOwner, "DESK\\ann"),
         "zelk: d.cfg belongs to DESK\\ann, and an elevated run reads no configuration file "
         "that is not its user's, the Administrators' or the system's: run it as that user, or "
         "take ownership of it (takeown /f d.cfg)\n"},
        {"an account may write it", account(TrustRefusal::OthersWrite, "BUILTIN\\Users"),
         "zelk: d.cfg may be changed by BUILTIN\\Users, so a run does not read it: remove that "
         "right (icacls d.cfg /inheritance:d, then icacls d.cfg /remove:g \"BUILTIN\\Users\")\n"},
        {"another account's link", account(TrustRefusal::Planted, "DESK\\eve"),
         "zelk: d.cfg is a link or file of DESK\\eve in a folder others may write, which a run "
         "does not follow or read: name a file of your own or the Administrators'\n"},
        {"a device's name", account(TrustRefusal::Device, ""),
         "zelk: d.cfg: its last part is a device's name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 "
         "to LPT9, also with an extension), which Windows opens as that device whatever a disk "
         "holds under the name, so a run never opens it: rename the file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        os.Files.clear();
        os.AddFile("d.cfg", "ZELKCFGID\nTARGET out.txt\nSOURCE\na.txt\nEND\n").Trust = c.trust;
        os.Console.clear();
        EXPECT_EQ(CheckArgs({"--check", "d.cfg"}), 2);
        EXPECT_EQ(os.Console, std::string(kStamp) +
                                  "ZELK error accessing configuration file D.CFG\r\n" + c.says);
        EXPECT_TRUE(os.Stdout.empty());
    }
    // Each refused spelling is explained; the one read is not.
    os.Files.clear();
    os.AddFile("d.CFG", "").Trust = trust(TrustRefusal::OtherOwner, 65534, 0644);
    os.AddFile("d.cfg", "ZELKCFGID\nTARGET out.txt\nSOURCE\na.txt\nEND\n");
    os.AddFile("a.txt", "data");
    os.Console.clear();
    EXPECT_EQ(CheckArgs({"--check", "d"}), 0);
    EXPECT_TRUE(os.Console.empty()) << os.Console;
}

// A target or source that a run as root reaches with another user's rights
// is noted; one the host's rules refuse says why.
TEST_F(CheckTest, FilesReachedWithAnotherUsersRightsOrRefusedSaySo) {
    os.AddFile("home/t.txt", "old").Trust.OtherRights = true;
    os.Files["home/t.txt"].Trust.RightsOf = 65534;
    os.AddFile("home/pic", "p").Trust.OtherRights = true;
    os.Files["home/pic"].Trust.RightsOf = 65534;
    FileTrust planted;
    planted.Why = TrustRefusal::Planted;
    planted.Owner = 65534;
    os.AddFile("pub/link", "x").Trust = planted;
    os.Directories = {"home", "pub"};
    EXPECT_EQ(Check("ZELKCFGID\nTARGET home/t.txt\nSOURCE\nhome/pic\npub/link\nEND\n"
                    "TARGET pub/link\nSOURCE\na.txt\nEND\n"),
              1);
    const std::vector<std::string> lines = Lines();
    auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    const std::string rights =
        ": a run as root reaches it with the rights of user 65534 (nobody), who owns a folder "
        "on its way";
    EXPECT_TRUE(has("t.cfg:2: note: target home/t.txt" + rights)) << os.Stdout;
    EXPECT_TRUE(has("t.cfg:4: note: source home/pic" + rights)) << os.Stdout;
    const std::string planted_ =
        " cannot be opened (access denied): it is a link or file of user 65534 (nobody) in a "
        "folder that others may write, which a run does not follow or write";
    EXPECT_TRUE(has("t.cfg:5: warning: source pub/link" + planted_)) << os.Stdout;
    EXPECT_TRUE(has("t.cfg:7: warning: target pub/link" + planted_ + ": a run would end here"))
        << os.Stdout;
}

// What a Windows host refuses is explained in its own terms: another
// account's link, a device's name, a stream of a file.
TEST_F(CheckTest, WindowsRefusalsSayWhatTheyAre) {
    auto refused = [](TrustRefusal why, const char* account) {
        FileTrust t;
        t.Verdict = TrustVerdict::Refused;
        t.Why = why;
        t.Account = Text<96>::From(account);
        return t;
    };
    os.AddFile("pub/link", "x").Trust = refused(TrustRefusal::Planted, "DESK\\eve");
    os.AddFile("nul.jpg", "x").Trust = refused(TrustRefusal::Device, "");
    os.AddFile("t.txt:s", "x").Trust = refused(TrustRefusal::Stream, "");
    EXPECT_EQ(Check("ZELKCFGID\nTARGET out.txt\nSOURCE\npub/link\nnul.jpg\nEND\n"
                    "TARGET t.txt:s\nSOURCE\na.txt\nEND\n"),
              1);
    const std::vector<std::string> lines = Lines();
    auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(
        has("t.cfg:4: warning: source pub/link cannot be opened (access denied): it is a "
            "link or file of DESK\\eve in a folder that others may write, which a run "
            "does not follow or write"))
        << os.Stdout;
    EXPECT_TRUE(
        has("t.cfg:5: warning: source nul.jpg cannot be opened (access denied): its last "
            "part is a device's name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, "
            "also with an extension), which Windows opens as that device whatever a "
            "disk holds under the name, so a run never opens it: rename the file"))
        << os.Stdout;
    EXPECT_TRUE(
        has("t.cfg:7: warning: target t.txt:s cannot be opened (access denied): it "
            "names a stream of a file (after a \":\"), which a run never reads or "
            "replaces: name the file itself: a run would end here"))
        << os.Stdout;
}

TEST_F(CheckTest, AMissingNameWhoseDotIsInADirectoryPartGetsAHint) {
    const std::string kCfgNote =
        "zelk: note: conf.d/daily.cfg exists; a name with a \".\" anywhere, here in \"conf.d\", "
        "gets no \".CFG\" added: name the file with its extension\n";
    struct Case {
        const char* what;
        const char* argument;
        std::vector<std::string> files;
        std::string note;  // after the run's message
    };
    const Case cases[] = {
        {"lower-case .cfg", "conf.d/daily", {"conf.d/daily.cfg"}, kCfgNote},
        {"upper-case .CFG",
         "conf.d/daily",
         {"conf.d/daily.CFG"},
         "zelk: note: conf.d/daily.CFG exists; a name with a \".\" anywhere, here in "
         "\"conf.d\", gets no \".CFG\" added: name the file with its extension\n"},
        {"the dot of a leading ./",
         "./daily",
         {"./daily.cfg"},
         "zelk: note: ./daily.cfg exists; a name with a \".\" anywhere, here in \".\", gets no "
         "\".CFG\" added: name the file with its extension\n"},
        {"neither exists", "conf.d/daily", {}, ""},
        {"the last part has its own dot", "conf.d/daily.conf", {"conf.d/daily.conf.cfg"}, ""},
        {"the name as written exists", "conf.d/daily", {"conf.d/daily", "conf.d/daily.cfg"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        os.Files.clear();
        os.Directories = {"conf.d", "."};
        for (const std::string& name : c.files) os.AddFile(name, "no identification line\n");
        os.Console.clear();
        EXPECT_EQ(CheckArgs({"--check", c.argument}), 2);
        const std::string console = os.Console;
        const size_t noteAt = console.find("zelk: note:");
        EXPECT_EQ(noteAt == std::string::npos ? "" : console.substr(noteAt), c.note);
        EXPECT_EQ(console.rfind("  25 Dec 12:34:56 ZELK ", 0), 0u) << console;
        EXPECT_TRUE(os.Stdout.empty());
    }
}

TEST_F(CheckTest, ArgumentsItCannotUseExitTwo) {
    const std::string kTry = "\nTry 'zelk --help' for more information.\n";
    const std::string kNoMoment =
        "zelk: --at wants a moment as \"MM/DD HH:MM\", \"MM/DD\" or \"YYYY-MM-DD HH:MM\", not ";
    struct Case {
        std::vector<std::string> args;
        std::string console;
    };
    const Case cases[] = {
        {{"--check"}, "zelk: option '--check' needs a value" + kTry},
        {{"--check", "t.cfg", "u.cfg"}, "zelk: unexpected argument 'u.cfg'" + kTry},
        {{"--check", "t.cfg", "--at"}, "zelk: option '--at' needs a value" + kTry},
        {{"--check", "t.cfg", "--at", "13/01 10:00"}, kNoMoment + "\"13/01 10:00\"\n"},
        {{"--check", "t.cfg", "--at", "2/29 10:00"}, kNoMoment + "\"2/29 10:00\"\n"},
        {{"--check", "t.cfg", "--at", "12/25 10:0"}, kNoMoment + "\"12/25 10:0\"\n"},
        {{"--check", "t.cfg", "--at", "12/25/2026"}, kNoMoment + "\"12/25/2026\"\n"},
        {{"--check", "t.cfg", "--at", "2027-02-29", "10:00"}, kNoMoment + "\"2027-02-29 10:00\"\n"},
    };
    os.AddFile("t.cfg", "ZELKCFGID\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.console);
        os.Console.clear();
        EXPECT_EQ(CheckArgs(c.args), 2);
        EXPECT_EQ(os.Console, c.console);
        EXPECT_TRUE(os.Stdout.empty());
    }
}

TEST_F(CheckTest, FailingWriteIsTheFatalStop) {
    os.Fail(Call::WriteStdout, 2, kDiskFull);
    EXPECT_EQ(Check("ZELKCFGID\nTARGET out.txt\nSOURCE\na.txt\nEND\n"), kDiskFull);
    EXPECT_EQ(os.Stdout,
              "t.cfg: note: checking a run at 12/25 12:34\n"
              "Runtime error 101 at 0001:0060.\r\n");
}

TEST_F(CheckTest, FailingReadIsTheFatalStop) {
    os.AddFile("t.cfg", "ZELKCFGID\nTARGET out.txt\n");
    os.Fail(Call::Read, 1, kReadFault);
    EXPECT_EQ(CheckArgs({"--check", "t.cfg"}), kReadFault);
    EXPECT_EQ(os.Stdout, "Runtime error 100 at 0002:0010.\r\n");
}

TEST_F(CheckTest, ReadsTheFileOnceWithTheRunsOwnReader) {
    // What the splitting removed comes from the line as read: the file is
    // not opened a second time, so one that opens once (a pipe) is checked
    // whole.
    const std::string config =
        "TARGET out.txt\nZELKCFGID\nTARGET out.txt\nSOURCE\nc:\\a%b.txt\nEND\n";
    os.AddFile("c:\\a", "data");
    os.Fail(Call::OpenRead, 2, kFileNotFound);
    EXPECT_EQ(Check(config), 1);
    EXPECT_EQ(Warnings(), (std::vector<std::string>{
                              "t.cfg:1: warning: TARGET line before the ZELKCFGID line is ignored",
                              "t.cfg:5: warning: \"%\" starts a comment inside c:\\a%b.txt: the "
                              "name is read as c:\\a"}));
    EXPECT_EQ(os.Count(Call::OpenRead), 1);  // the file, once
    // The target and the source are opened as a run opens them.
    EXPECT_EQ(os.Count(Call::OpenTarget), 1);
    // The source once for its line, once as the copy would open it.
    EXPECT_EQ(os.Count(Call::OpenSource), 2);
}

TEST_F(CheckTest, BlockLinesBeforeTheIdentificationLineAreReportedAfterTheHeading) {
    std::string config;
    for (int i = 0; i < 300; ++i) config += i % 2 ? "source\n" : "TARGET x\n";
    EXPECT_EQ(Check(config + "ZELKCFGID\n"), 1);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 259u);
    EXPECT_EQ(lines[0], "t.cfg: note: checking a run at 12/25 12:34");
    EXPECT_EQ(lines[1], "t.cfg:1: warning: TARGET line before the ZELKCFGID line is ignored");
    EXPECT_EQ(lines[2], "t.cfg:2: warning: SOURCE line before the ZELKCFGID line is ignored");
    EXPECT_EQ(lines[256], "t.cfg:256: warning: SOURCE line before the ZELKCFGID line is ignored");
    // Beyond 256 of them the rest are counted.
    EXPECT_EQ(lines[257],
              "t.cfg: warning: 44 more block lines before the ZELKCFGID line are "
              "ignored");
    EXPECT_EQ(lines[258], "t.cfg: 257 warnings");
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

// Between a folder and a file found in it.
const std::string kSep(1, kJoinSeparator);

class CheckFoldersTest : public CheckTest {
protected:
    CheckFoldersTest() {
        os.Directories = {"pics", "empty"};
        for (const char* name : {"pics/d.jpg", "pics/b.jpg", "pics/a.jpg", "pics/c.png",
                                 "pics/.hidden.jpg", "pics/e.jpg"})
            os.AddFile(name, name);
    }
};

TEST_F(CheckFoldersTest, EachFolderAndPatternSaysWhatItStandsFor) {
    const std::string config =
        "ZELKCFGID\n"
        "TARGET out.txt\n"
        "SOURCE\n"
        "pics\n"
        "pics/*.png\n"
        "pics/*.gif\n"
        "empty\n"
        "gone/*.jpg\n"
        "a.txt\n"
        "END\n";
    EXPECT_EQ(Check(config, {"--at", "12/25 12:34"}), 1);
    // 12:34:00.00 draws entry 5 of 7: the fifth file of the folder.
    const std::vector<std::string> expected = {
        "t.cfg: note: checking a run at 12/25 12:34",
        "t.cfg:4: note: folder pics holds 5 files: pics" + kSep + "a.jpg, pics" + kSep +
            "b.jpg, pics" + kSep + "c.png and 2 more",
        "t.cfg:5: note: pattern pics/*.png matches 1 file: pics/c.png",
        "t.cfg:6: warning: pattern pics/*.gif matches no file: it adds no entry",
        "t.cfg:7: warning: folder empty holds no files: it adds no entry",
        "t.cfg:8: warning: pattern gone/*.jpg matches no file (the folder: not found): it adds no "
        "entry",
        "t.cfg:2: note: block of lines 2-10: target out.txt, 6 sources giving 7 entries; a run "
        "copies a random pick among 7 entries; at 12:34:00.00 that is pics" +
            kSep + "e.jpg",
        "t.cfg: 3 warnings",
    };
    EXPECT_EQ(Lines(), expected);
    ExpectNoTrace();
}

// The report goes to a terminal: no name from the file, the folder or the
// command line reaches it with a control byte in it.
TEST_F(CheckFoldersTest, ControlBytesInWhatItPrintsShowAsQuestionMarks) {
    os.Directories.insert("odd");
    os.AddFile("odd/a\rb\x7f.txt", "data");
    const std::string config =
        "ZELKCFGID\n"
        "TARGET out\x1b[2J.txt\n"
        "SOURCE\n"
        "odd\n"
        "gone\x1b]0;x\x07.txt\n"
        "END\n";
    EXPECT_EQ(Check(config, {"--at", "12/25 12:34"}), 1);
    for (const char* shown : {"target out?[2J.txt", "odd/a?b?.txt", "gone?]0;x?.txt"}) {
        std::string expected = shown;
        std::replace(expected.begin(), expected.end(), '/', kJoinSeparator);
        EXPECT_NE(os.Stdout.find(expected), std::string::npos) << expected;
    }
    const auto control = [](char c) {
        return (static_cast<unsigned char>(c) < 32 && c != '\n') || c == '\x7f';
    };
    EXPECT_EQ(std::count_if(os.Stdout.begin(), os.Stdout.end(), control), 0) << os.Stdout;

    os.Console.clear();
    EXPECT_EQ(CheckArgs({"--check", "t.cfg", "--at", "1\x1b[31m2"}), 2);
    EXPECT_NE(os.Console.find("not \"1?[31m2\"\n"), std::string::npos) << os.Console;
}

TEST_F(CheckFoldersTest, NoRepeatInItsPlaceAndOutOfIt) {
    // 12:34:00.00 draws 3, then 2, among the three files of the folder.
    os.Directories.insert("q");
    for (int i = 1; i <= 3; ++i) {
        FakePlatform::File& f = os.AddFile("q/" + std::to_string(i), "quote " + std::to_string(i));
        f.Times.ModifySeconds = 100 + i;
    }
    FakePlatform::File& target = os.AddFile("motd", "quote 3");
    target.Times.ModifySeconds = 103;
    const std::string config =
        "ZELKCFGID\n"
        "TARGET motd\n"
        "NOREPEAT\n"
        "SOURCE\n"
        "q/\n"  // the names found are the fake's on every host
        "END\n"
        "TARGET other\n"
        "SOURCE\n"
        "norepeat\n"
        "END\n";
    EXPECT_EQ(Check(config, {"--at", "12/25 12:34"}), 1);
    const std::vector<std::string> expected = {
        "t.cfg: note: checking a run at 12/25 12:34",
        "t.cfg:5: note: folder q/ holds 3 files: q/1, q/2, q/3",
        "t.cfg:2: note: block of lines 2-6: target motd, 1 source giving 3 entries; a run copies "
        "a random pick among 3 entries; at 12:34:00.00 that is q/2 (NOREPEAT passes over q/3, "
        "which the target holds)",
        "t.cfg:9: warning: NOREPEAT after SOURCE is read as a source file named norepeat: put it "
        "before the SOURCE line",
        "t.cfg:9: warning: source norepeat does not exist",
        "t.cfg:7: note: block of lines 7-10: target other, 1 source; a run copies a random pick "
        "among 1 source; at 12:34:00.00 that is norepeat, which cannot be opened: a run reports "
        "it and copies nothing",
        "t.cfg: 2 warnings",
    };
    EXPECT_EQ(Lines(), expected);
    ExpectNoTrace();
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

TEST_F(CheckTest, NoRepeatLeavesAnOverrideInForceAlone) {
    const std::string config =
        "ZELKCFGID\n"
        "TARGET out.txt\n"
        "NOREPEAT\n"
        "OVERRIDE x.txt 12/24 12/26\n"
        "SOURCE\n"
        "a.txt\n"
        "END\n";
    EXPECT_EQ(Check(config), 0);
    const std::vector<std::string> expected = {
        "t.cfg: note: checking a run at 12/25 12:34",
        "t.cfg:4: note: override x.txt holds at 12/25 12:34",
        "t.cfg:2: note: block of lines 2-7: target out.txt, 1 source; a run copies override x.txt",
        "t.cfg:3: note: NOREPEAT leaves the override in force alone",
        "t.cfg: no warnings",
    };
    EXPECT_EQ(Lines(), expected);
}

// What NOTIFY runs, said where a run would copy; the lines that make it
// run nothing, or not what was meant, warned about.
TEST_F(CheckTest, NotifySaysWhatRunsOnceTheTargetIsReplaced) {
    const std::string config =
        "ZELKCFGID\n"
        "TARGET out.txt\n"
        "NOTIFY feh --bg-fill\n"
        "NOTIFY swaymsg output * bg {} fill\n"
        "SOURCE\n"
        "a.txt\n"
        "END\n"
        "TARGET out.txt\n"
        "NOTIFY\n"
        "SOURCE\n"
        "a.txt\n"
        "END\n"
        "TARGET a.txt\n"
        "NOTIFY feh\n"
        "SOURCE\n"
        "a.txt\n"
        "END\n"
        "TARGET out.txt\n"
        "NOTIFY feh\n"
        "SOURCE\n"
        "missing.txt\n"
        "END\n";
    EXPECT_EQ(Check(config), 1);
    const std::vector<std::string> expected = {
        "t.cfg: note: checking a run at 12/25 12:34",
        "t.cfg:4: warning: NOTIFY line replaces the NOTIFY line 3: a run runs only the last one "
        "of a block",
        "t.cfg:2: note: block of lines 2-7: target out.txt, 1 source; a run copies a random pick "
        "among 1 source; at 12:34:56.78 that is a.txt",
        "t.cfg:4: note: NOTIFY runs swaymsg output * bg out.txt fill once a run has replaced "
        "out.txt",
        "t.cfg:9: warning: NOTIFY without a program does nothing",
        "t.cfg:8: note: block of lines 8-12: target out.txt, 1 source; a run copies a random pick "
        "among 1 source; at 12:34:56.78 that is a.txt",
        "t.cfg:13: note: block of lines 13-17: target a.txt, 1 source; a run copies a random pick "
        "among 1 source; at 12:34:56.78 that is a.txt",
        "t.cfg:14: note: NOTIFY feh does not run: the source is the target itself, which a run "
        "leaves as it is",
        "t.cfg:21: warning: source missing.txt does not exist",
        "t.cfg:18: note: block of lines 18-22: target out.txt, 1 source; a run copies a random "
        "pick among 1 source; at 12:34:56.78 that is missing.txt, which cannot be opened: a run "
        "reports it and copies nothing",
        "t.cfg: 3 warnings",
    };
    EXPECT_EQ(Lines(), expected);
    EXPECT_EQ(os.Count(Call::RunProgram), 0);
    EXPECT_EQ(os.Count(Call::ProgramTrust), 1);
}

TEST_F(CheckTest, NotifyFromAFileOthersMayChangeIsRefused) {
    FakePlatform::File& config = os.AddFile("t.cfg");
    config.ProgramRefusal = TrustRefusal::OthersWrite;
    config.Trust.Mode = 0664;
    EXPECT_EQ(Check("ZELKCFGID\nTARGET out.txt\nNOTIFY feh\nSOURCE\na.txt\nEND\n"), 1);
    const std::vector<std::string> expected = {
        "t.cfg: note: checking a run at 12/25 12:34",
        "t.cfg:3: warning: NOTIFY feh is refused: the file has mode 0664: its group may change it "
        "(chmod go-w), so a run runs no program it names",
        "t.cfg:2: note: block of lines 2-6: target out.txt, 1 source; a run copies a random pick "
        "among 1 source; at 12:34:56.78 that is a.txt",
        "t.cfg:3: note: NOTIFY feh is refused: a run logs that and runs nothing",
        "t.cfg: 1 warning",
    };
    EXPECT_EQ(Lines(), expected);
    config.ProgramRefusal = TrustRefusal::OtherOwner;
    config.Trust.Owner = 65534;
    os.Stdout.clear();
    EXPECT_EQ(Check("ZELKCFGID\nTARGET out.txt\nNOTIFY feh\nSOURCE\na.txt\nEND\n"), 1);
    EXPECT_EQ(Warnings(), std::vector<std::string>{
                              "t.cfg:3: warning: NOTIFY feh is refused: the file belongs to user "
                              "65534 (nobody), neither the run's user nor root, so a run runs no "
                              "program it names"});
    // Where owners are accounts (Windows), the account is named.
    config.ProgramRefusal = TrustRefusal::OthersWrite;
    config.Trust.Account = Text<96>::From("Everyone");
    os.Stdout.clear();
    EXPECT_EQ(Check("ZELKCFGID\nTARGET out.txt\nNOTIFY feh\nSOURCE\na.txt\nEND\n"), 1);
    EXPECT_EQ(Warnings(),
              std::vector<std::string>{
                  "t.cfg:3: warning: NOTIFY feh is refused: Everyone may change the file: remove "
                  "that right (icacls t.cfg /inheritance:d, then icacls t.cfg /remove:g "
                  "\"Everyone\"), so a run runs no program it names"});
    config.ProgramRefusal = TrustRefusal::OtherOwner;
    config.Trust.Account = Text<96>::From("DESK\\eve");
    os.Stdout.clear();
    EXPECT_EQ(Check("ZELKCFGID\nTARGET out.txt\nNOTIFY feh\nSOURCE\na.txt\nEND\n"), 1);
    EXPECT_EQ(Warnings(), std::vector<std::string>{
                              "t.cfg:3: warning: NOTIFY feh is refused: the file belongs to "
                              "DESK\\eve, neither the run's user, the Administrators nor the "
                              "system, so a run runs no program it names"});
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

// The check says what a run does where the run decides it: the block's last
// target, probed once the block is read; the block where the run ends and
// that later blocks are not reached; a target the copy cannot replace; what
// an earlier block copied to a target, under NOREPEAT.
TEST_F(CheckTest, SaysWhereARunEndsAndWhatEarlierBlocksLeft) {
    struct Case {
        const char* what;
        std::string config;
        std::vector<std::string> lines;  // after the heading, up to the tally
    };
    os.AddFile("ro.txt", "old").ReadOnly = true;
    os.AddFile("shared.txt", "old").SharedLock = true;
    os.AddFile("busy.txt", "old").InUse = true;
    os.Directories = {"fixed"};
    os.Closed = {"fixed"};
    os.AddFile("p.txt", "p");
    os.AddFile("q.txt", "qq");
    os.AddFile("r.txt", "rrr");
    const std::string next = "TARGET out.txt\nSOURCE\na.txt\nEND\n";
    const Case cases[] = {
        {"a later TARGET line replaces one that cannot be opened",
         "ZELKCFGID\nTARGET nodir/t.txt\nTARGET out.txt\nSOURCE\na.txt\nEND\n",
         {"t.cfg:3: warning: TARGET line replaces the target nodir/t.txt of line 2: a run never "
          "opens that one",
          "t.cfg:2: note: block of lines 2-6: target out.txt, 1 source; a run copies a random "
          "pick among 1 source; at 12:34:00.00 that is a.txt"}},
        {"a target in use ends the run at its block",
         "ZELKCFGID\nTARGET busy.txt\nSOURCE\na.txt\nEND\n" + next,
         {"t.cfg:2: warning: target busy.txt is in use: a run would end here",
          "t.cfg:2: note: block of lines 2-5: target busy.txt, 1 source; a run ends here, "
          "copying nothing",
          "t.cfg:6: note: block of lines 6-9: not reached: a run ends at the block of lines 2-5"}},
        {"a read-only target ends the run at its copy",
         "ZELKCFGID\nTARGET ro.txt\nSOURCE\na.txt\nEND\n" + next,
         {"t.cfg:2: warning: target ro.txt cannot be written (access denied): a run ends at its "
          "copy",
          "t.cfg:2: note: block of lines 2-5: target ro.txt, 1 source; a run copies a random pick "
          "among 1 source; at 12:34:00.00 that is a.txt; a run ends here with status 5, before "
          "writing ro.txt",
          "t.cfg:6: note: block of lines 6-9: not reached: a run ends at the block of lines 2-5"}},
        {"a target another process holds a shared lock on",
         "ZELKCFGID\nTARGET shared.txt\nOVERRIDE x.txt\nSOURCE\na.txt\nEND\n",
         {"t.cfg:3: note: override x.txt holds at 12/25 12:34",
          "t.cfg:2: warning: target shared.txt is in use (another process holds a lock on it): a "
          "run ends at its copy",
          "t.cfg:2: note: block of lines 2-6: target shared.txt, 1 source; a run copies override "
          "x.txt; a run ends here with status 162, before writing shared.txt"}},
        {"a new target in a directory that takes no new file",
         "ZELKCFGID\nTARGET fixed/new.txt\nSOURCE\na.txt\nEND\n",
         {"t.cfg:2: warning: target fixed/new.txt cannot be written (access denied): a run ends "
          "at its copy",
          "t.cfg:2: note: block of lines 2-5: target fixed/new.txt, 1 source; a run copies a "
          "random pick among 1 source; at 12:34:00.00 that is a.txt; a run ends here with status "
          "5, before writing fixed/new.txt"}},
        {"a source that cannot be opened spares the target",
         "ZELKCFGID\nTARGET ro.txt\nSOURCE\ngone.txt\nEND\n" + next,
         {"t.cfg:4: warning: source gone.txt does not exist",
          "t.cfg:2: note: block of lines 2-5: target ro.txt, 1 source; a run copies a random pick "
          "among 1 source; at 12:34:00.00 that is gone.txt, which cannot be opened: a run reports "
          "it and copies nothing",
          "t.cfg:6: note: block of lines 6-9: target out.txt, 1 source; a run copies a random "
          "pick among 1 source; at 12:34:00.00 that is a.txt"}},
        {"NOREPEAT over what the block before copied",
         "ZELKCFGID\nTARGET new.txt\nSOURCE\np.txt\nq.txt\nr.txt\nEND\n"
         "TARGET new.txt\nNOREPEAT\nSOURCE\np.txt\nq.txt\nr.txt\nEND\n",
         {"t.cfg:2: note: block of lines 2-7: target new.txt, 3 sources; a run copies a random "
          "pick among 3 sources; at 12:34:00.00 that is r.txt",
          "t.cfg:8: note: block of lines 8-14: target new.txt, 3 sources; a run copies a random "
          "pick among 3 sources; at 12:34:00.00 that is q.txt (NOREPEAT passes over r.txt, which "
          "the target holds)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        os.Stdout.clear();
        const uint16_t code = Check(c.config, {"--at", kNow});
        std::vector<std::string> lines = Lines();
        ASSERT_GE(lines.size(), 2u);
        const size_t warnings = Warnings().size();
        EXPECT_EQ(code, warnings == 0 ? 0 : 1);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end() - 1), c.lines);
        ExpectNoTrace();
        EXPECT_EQ(os.Files["ro.txt"].Data, "old");
        EXPECT_EQ(os.Files.count("new.txt"), 0u);
    }
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

TEST_F(CheckTest, CycleAndWeeklyLinesThatMeanLessThanTheySayAreWarnedAbout) {
    struct Case {
        const char* what;
        std::string lines;  // from line 3 on, before the block's SOURCE line
        std::vector<std::string> warnings;
    };
    os.Directories.insert("empty");
    const Case cases[] = {
        {"CYCLE without a period",
         "CYCLE\n",
         {"t.cfg:3: warning: CYCLE wants HOUR, DAY, WEEK or MONTH: the line is ignored and the "
          "pick stays random"}},
        {"CYCLE with a period it does not know, after one it knows",
         "CYCLE DAY\nCYCLE YEARLY\n",
         {"t.cfg:4: warning: CYCLE wants HOUR, DAY, WEEK or MONTH, not \"YEARLY\": the line is "
          "ignored"}},
        {"CYCLE with more than one word",
         "CYCLE WEEK lobby hall\n",
         {"t.cfg:3: warning: words after \"lobby\" are ignored: CYCLE takes a period and one "
          "word"}},
        {"a second CYCLE line",
         "CYCLE WEEK\ncycle month\n",
         {"t.cfg:4: warning: CYCLE line replaces the one of line 3"}},
        {"WEEKLY without a file",
         "WEEKLY\n",
         {"t.cfg:3: warning: WEEKLY without a file is never in force"}},
        {"WEEKLY without days",
         "WEEKLY x.txt\n",
         {"t.cfg:3: warning: WEEKLY without days (MON-FRI, SAT,SUN) is never in force"}},
        {"WEEKLY with days it cannot read",
         "WEEKLY x.txt MONDAY\n",
         {"t.cfg:3: warning: \"MONDAY\" is no list of days (MON-FRI, SAT,SUN): the line is never "
          "in force"}},
        {"WEEKLY with a time it cannot read",
         "WEEKLY x.txt MON 8:00 5pm\n",
         {"t.cfg:3: warning: time \"5pm\" is not HH:MM: the line is never in force"}},
        {"WEEKLY with a word after its times",
         "WEEKLY x.txt MON 8:00 9:00 10:00\n",
         {"t.cfg:3: warning: word \"10:00\" after the two times: the line is never in force"}},
        {"WEEKLY that ends at its start",
         "WEEKLY x.txt MON 8:00 8:00\n",
         {"t.cfg:3: warning: the window ends at its start: the line is never in force"}},
        {"WEEKLY of a file that does not exist",
         "WEEKLY gone.txt MON\n",
         {"t.cfg:3: warning: override file gone.txt does not exist"}},
        {"WEEKLY of an empty folder",
         "WEEKLY empty SAT\n",
         {"t.cfg:3: warning: override folder empty holds no files: while it holds, a run "
          "reports it and copies nothing"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        os.Stdout.clear();
        EXPECT_EQ(Check("ZELKCFGID\nTARGET out.txt\n" + c.lines + "SOURCE\na.txt\nEND\n"), 1);
        EXPECT_EQ(Warnings(), c.warnings);
        ExpectNoTrace();
    }
}

TEST_F(CheckTest, SaysTheCyclesEntryNowAndNextAndWhetherAWeeklyWindowHolds) {
    os.Directories.insert("xmas");
    for (const char* name : {"xmas/a.jpg", "xmas/b.jpg"}) os.AddFile(name, name);
    // 25 December 2026 is a Friday; 12:34.
    EXPECT_EQ(Check("ZELKCFGID\n"
                    "TARGET out.txt\n"
                    "CYCLE DAY\n"
                    "NOREPEAT\n"
                    "WEEKLY xmas/ SAT,SUN\n"
                    "SOURCE\na.txt\nb.txt\nx.txt\nEND\n"
                    "TARGET out.txt\n"
                    "WEEKLY xmas/ FRI 12:00 12:35\n"
                    "SOURCE\na.txt\nEND\n"),
              0);
    const std::vector<std::string> expected = {
        "t.cfg: note: checking a run at 12/25 12:34",
        "t.cfg:5: note: override folder xmas/ holds 2 files, picked among by the block's pick",
        "t.cfg:5: note: weekly override xmas/ does not hold at 12/25 12:34 (Friday)",
        "t.cfg:2: note: block of lines 2-10: target out.txt, 3 sources; a run copies the cycle's "
        "entry among 3 sources; this day that is b.txt, the next day a.txt",
        "t.cfg:4: note: NOREPEAT has no effect on a cycled block",
        "t.cfg:12: note: override folder xmas/ holds 2 files, picked among by the block's pick",
        "t.cfg:12: note: weekly override xmas/ holds at 12/25 12:34 (Friday)",
        "t.cfg:11: note: block of lines 11-15: target out.txt, 1 source; a run copies override "
        "xmas/, a random pick among its 2 files; at 12:34:56.78 that is xmas/b.jpg",
        "t.cfg: no warnings",
    };
    EXPECT_EQ(Lines(), expected);
    ExpectNoTrace();
}

// zelk --verify over the fake host, at 25 December 2026, 12:34.
class VerifyTest : public CheckTest {
protected:
    uint16_t Verify(const std::string& config, std::vector<std::string> extra = {}) {
        os.AddFile("t.cfg", config);
        return CheckArgs(Join({"--verify", "t.cfg"}, extra));
    }
};

TEST_F(VerifyTest, SaysForEachBlockWhetherItsTargetHoldsWhatThisMomentAllows) {
    struct Case {
        const char* what;
        std::string block;  // lines 2 on
        std::string said;   // the line of block 2
        uint16_t exit;
    };
    os.AddFile("a.txt", "alpha");
    os.AddFile("b.txt", "beta");
    os.AddFile("x.txt", "xmas");
    os.AddFile("same-size.txt", "alphA");
    os.Directories.insert("pics");
    os.AddFile("pics/one", "beta");
    const Case cases[] = {
        {"one of the sources", "TARGET b.out\nSOURCE\na.txt\nb.txt\nEND\n",
         "t.cfg:2: current: block of lines 2-6: target b.out holds b.txt", 0},
        {"none of the sources", "TARGET x.out\nSOURCE\na.txt\nb.txt\nsame-size.txt\nEND\n",
         "t.cfg:2: stale: block of lines 2-7: target x.out holds none of the 3 entries", 1},
        {"bytes, not only the size", "TARGET a2.out\nSOURCE\nsame-size.txt\nEND\n",
         "t.cfg:2: stale: block of lines 2-5: target a2.out holds none of the 1 entries", 1},
        {"the override in force", "TARGET x.out\nOVERRIDE x.txt\nSOURCE\na.txt\nEND\n",
         "t.cfg:2: current: block of lines 2-6: target x.out holds override x.txt", 0},
        {"not a source while the override holds",
         "TARGET a.out\nOVERRIDE x.txt 12/25\nSOURCE\na.txt\nEND\n",
         "t.cfg:2: stale: block of lines 2-6: target a.out does not hold override x.txt", 1},
        {"never an override whose window has ended",
         "TARGET x.out\nOVERRIDE x.txt 12/24\nSOURCE\na.txt\nEND\n",
         "t.cfg:2: stale: block of lines 2-6: target x.out holds none of the 1 entries", 1},
        {"a file of an override folder", "TARGET b.out\nWEEKLY pics/ FRI\nSOURCE\na.txt\nEND\n",
         "t.cfg:2: current: block of lines 2-6: target b.out holds pics/one", 0},
        {"exactly the cycle's entry", "TARGET a.out\nCYCLE DAY\nSOURCE\na.txt\nb.txt\nEND\n",
         "t.cfg:2: stale: block of lines 2-7: target a.out does not hold the cycle's entry b.txt",
         1},
        {"the cycle's entry", "TARGET b.out\nCYCLE DAY w\nSOURCE\na.txt\nb.txt\nEND\n",
         "t.cfg:2: current: block of lines 2-7: target b.out holds the cycle's entry b.txt", 0},
        {"a missing target", "TARGET none.out\nSOURCE\na.txt\nEND\n",
         "t.cfg:2: stale: block of lines 2-5: target none.out does not exist", 1},
        {"nothing a run could copy", "TARGET a.out\nSOURCE\nEND\n",
         "t.cfg:2: stale: block of lines 2-4: target a.out: a run has nothing to copy into it (no "
         "source)",
         1},
        {"a missing override file", "TARGET a.out\nOVERRIDE gone.txt\nSOURCE\na.txt\nEND\n",
         "t.cfg:2: stale: block of lines 2-6: target a.out: override gone.txt cannot be opened "
         "(not found)",
         1},
        {"a block without target, which a run skips", "SOURCE\na.txt\nEND\n",
         "t.cfg:2: note: block of lines 2-4: no target, a run skips it", 0},
    };
    for (const char* out : {"a.out", "b.out", "x.out", "a2.out"}) {
        const std::string from =
            std::string(1, out[0]) == "a" ? "a.txt" : std::string(1, out[0]) + ".txt";
        os.AddFile(out, os.Files[from].Data);
    }
    os.Files["a2.out"].Data = "alpha";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        os.Stdout.clear();
        EXPECT_EQ(Verify("ZELKCFGID\n" + c.block), c.exit);
        const std::vector<std::string> lines = Lines();
        ASSERT_EQ(lines.size(), 3u) << os.Stdout;
        EXPECT_EQ(lines[0], "t.cfg: note: verifying the targets at 12/25 12:34");
        EXPECT_EQ(lines[1], c.said);
        EXPECT_EQ(lines[2],
                  c.exit == 0 ? "t.cfg: every target is current" : "t.cfg: 1 of 1 target stale");
        ExpectNoTrace();
    }
}

TEST_F(VerifyTest, TheMomentAndTheFileAreReadAsTheCheckReadsThem) {
    os.AddFile("a.txt", "alpha");
    os.AddFile("x.txt", "xmas");
    os.AddFile("t.out", "xmas");
    const std::string config =
        "ZELKCFGID\nTARGET t.out\nOVERRIDE x.txt 12/24 12/26\nSOURCE\na.txt\nEND\n";
    EXPECT_EQ(Verify(config, {"--at", "12/26 23:59"}), 0);
    os.Stdout.clear();
    EXPECT_EQ(Verify(config, {"--at", "2026-12-27"}), 1);
    EXPECT_EQ(Lines()[1],
              "t.cfg:2: stale: block of lines 2-6: target t.out holds none of the 1 entries");
    os.Stdout.clear();
    os.Console.clear();
    EXPECT_EQ(Verify(config, {"--at", "12/32"}), 2);
    EXPECT_TRUE(os.Stdout.empty());
    EXPECT_EQ(Verify("TARGET t.out\n"), 2);
    EXPECT_EQ(os.Count(Call::BeginReplace), 0);
}

}  // namespace
}  // namespace zelk
