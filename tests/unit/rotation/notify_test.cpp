// NOTIFY: what a run hands the host after a block replaced its target, when
// it hands nothing, and what the log and --strict make of the program's end.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "run/program_run.h"
#include "test_texts.h"

namespace zelk {
namespace {

using test::FakePlatform;
using test::kStamp;
using Call = FakePlatform::Call;

class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        os.AddFile("a.txt", "A");
        os.AddFile("b.txt", "B");
    }
    uint16_t Run(const std::string& config, std::vector<std::string> options = {}) {
        os.AddFile("n.cfg", "ZELKCFGID\n" + config);
        os.Args = std::move(options);
        os.Args.push_back("n.cfg");
        os.Console.clear();
        os.Programs.clear();
        state = std::make_unique<RunState>(os);
        return RunProgram(*state);
    }
    // The log lines, without their stamps.
    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        const std::string stamp = kStamp;
        for (size_t at = 0; (at = os.Console.find(stamp, at)) != std::string::npos;) {
            at += stamp.size();
            lines.push_back(os.Console.substr(at, os.Console.find("\r\n", at) - at));
        }
        return lines;
    }
    FakePlatform os;
    std::unique_ptr<RunState> state;
};

TEST_F(NotifyTest, RunsTheProgramWithItsWordsAndTheTargetOnceTheTargetIsReplaced) {
    struct Case {
        const char* Line;
        const char* Runs;
        const char* Logged;
    } cases[] = {
        {"NOTIFY feh --bg-fill", "feh --bg-fill t.png", "ZELK notified FEH"},
        {"notify /usr/bin/feh", "/usr/bin/feh t.png", "ZELK notified /USR/BIN/FEH"},
        // "{}" puts the name where the program wants it, here before a mode.
        {"NOTIFY swaymsg output * bg {} fill", "swaymsg output * bg t.png fill",
         "ZELK notified SWAYMSG"},
        {"NOTIFY cp {} {}", "cp t.png t.png", "ZELK notified CP"},
        // Never the rotated file as the program.
        {"NOTIFY {} --now", "{} --now t.png", "ZELK notified {}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line);
        EXPECT_EQ(Run(std::string("TARGET t.png\n") + c.Line + "\nSOURCE\na.txt\nEND\n"), 0);
        EXPECT_EQ(os.Programs, std::vector<std::string>{c.Runs});
        EXPECT_EQ(Log(), (std::vector<std::string>{"ZELK copied A.TXT to T.PNG", c.Logged}));
        EXPECT_EQ(os.Files["t.png"].Data, "A");
    }
}

TEST_F(NotifyTest, TheLogSaysHowTheProgramEnded) {
    struct Case {
        ProgramEnd End;
        const char* Logged;
        uint16_t Strict;
    } cases[] = {
        {{true, false, 0}, "ZELK notified FEH", 0},
        {{true, false, 3}, "ZELK notify FEH failed (status 3)", 1},
        {{true, false, 143}, "ZELK notify FEH failed (status 143)", 1},
        {{true, true, 137}, "ZELK notify FEH failed (status 137)", 1},
        // Ended at the time limit, though it said success on its way out.
        {{true, true, 0}, "ZELK notify FEH failed (status 0)", 1},
        {{false, false, 0}, "ZELK notify FEH failed (status 127)", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Logged);
        os.ProgramEnds = c.End;
        EXPECT_EQ(Run("TARGET t\nNOTIFY feh\nSOURCE\na.txt\nEND\n", {"--strict"}), c.Strict);
        EXPECT_EQ(Log(), (std::vector<std::string>{"ZELK copied A.TXT to T", c.Logged}));
    }
}

TEST_F(NotifyTest, NothingRunsWhenTheBlockReplacedNothing) {
    os.AddFile("busy").InUse = true;
    os.AddFile("gone.txt").InUse = true;
    struct Case {
        const char* Name;
        const char* Config;
        const char* Logged;
    } cases[] = {
        {"no source", "TARGET t\nNOTIFY feh\nSOURCE\nEND\n", "ZELK no SOURCE file for target T"},
        {"source in use", "TARGET t\nNOTIFY feh\nSOURCE\ngone.txt\nEND\n",
         "ZELK source file GONE.TXT in use"},
        {"source missing", "TARGET t\nNOTIFY feh\nSOURCE\nnone.txt\nEND\n",
         "ZELK error accessing source file NONE.TXT"},
        {"target in use", "TARGET busy\nNOTIFY feh\nSOURCE\na.txt\nEND\n",
         "ZELK target file BUSY in use"},
        // Reported as copied: the target already holds the source's bytes.
        {"source is the target", "TARGET a.txt\nNOTIFY feh\nSOURCE\na.txt\nEND\n",
         "ZELK copied A.TXT to A.TXT"},
        {"override names the target", "TARGET a.txt\nNOTIFY feh\nOVERRIDE a.txt\nSOURCE\nEND\n",
         "ZELK [OVERRIDE] copied A.TXT to A.TXT"},
        {"no target", "NOTIFY feh\nSOURCE\na.txt\nEND\n",
         "ZELK error-- block without TARGET file skipped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Run(c.Config);
        EXPECT_EQ(Log(), std::vector<std::string>{c.Logged});
        EXPECT_TRUE(os.Programs.empty());
    }
}

TEST_F(NotifyTest, AFileThatOthersMayChangeNamesNoProgram) {
    for (TrustRefusal why : {TrustRefusal::OthersWrite, TrustRefusal::OtherOwner}) {
        SCOPED_TRACE(static_cast<int>(why));
        // The file itself is still read and rotated: only its programs are not run.
        FakePlatform::File& config = os.AddFile("n.cfg");
        config.ProgramRefusal = why;
        os.Args = {"--strict", "n.cfg"};
        config.Data = "ZELKCFGID\nTARGET t\nNOTIFY feh\nSOURCE\na.txt\nEND\n";
        os.Console.clear();
        state = std::make_unique<RunState>(os);
        EXPECT_EQ(RunProgram(*state), 1);
        EXPECT_TRUE(os.Programs.empty());
        EXPECT_EQ(Log(), (std::vector<std::string>{
                             "ZELK copied A.TXT to T",
                             why == TrustRefusal::OtherOwner
                                 ? "ZELK notify FEH refused: the configuration file belongs to "
                                   "another user"
                                 : "ZELK notify FEH refused: others than its owner may change the "
                                   "configuration file"}));
    }
}

TEST_F(NotifyTest, TheTrustIsAskedOnceARunAndOnlyWhenALineNamesAProgram) {
    Run("TARGET t\nSOURCE\na.txt\nEND\nTARGET u\nSOURCE\nb.txt\nEND\n");
    EXPECT_EQ(os.Count(Call::ProgramTrust), 0);
    Run("TARGET t\nNOTIFY feh\nSOURCE\na.txt\nEND\nTARGET u\nNOTIFY feh\nSOURCE\nb.txt\nEND\n");
    EXPECT_EQ(os.Count(Call::ProgramTrust), 1);
    EXPECT_EQ(os.Programs, (std::vector<std::string>{"feh t", "feh u"}));
}

TEST_F(NotifyTest, TheLineBelongsToItsBlockBeforeSourceAndTheLastOneCounts) {
    struct Case {
        const char* Name;
        const char* Config;
        std::vector<std::string> Runs;
    } cases[] = {
        {"a later block has its own or none",
         "TARGET t\nNOTIFY one\nSOURCE\na.txt\nEND\nSOURCE\nb.txt\nEND\n",
         {"one t"}},
        {"the last line of a block",
         "TARGET t\nNOTIFY one\nNOTIFY two x\nSOURCE\na.txt\nEND\n",
         {"two x t"}},
        // After SOURCE it names a source file, as any line there does.
        {"after SOURCE", "TARGET t\nSOURCE\nNOTIFY feh\nEND\n", {}},
        {"without a program", "TARGET t\nNOTIFY\nSOURCE\na.txt\nEND\n", {}},
        {"while an override holds, after SOURCE",
         "TARGET t\nOVERRIDE a.txt\nSOURCE\nNOTIFY feh\nEND\n",
         {}},
        {"an override that holds is a replacement too",
         "TARGET t\nNOTIFY feh\nOVERRIDE b.txt\nSOURCE\na.txt\nEND\n",
         {"feh t"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Run(c.Config);
        EXPECT_EQ(os.Programs, c.Runs);
    }
}

TEST_F(NotifyTest, WallpaperAloneIsTheHostsOwnCall) {
    Run("TARGET t.bmp\nNOTIFY wallpaper\nSOURCE\na.txt\nEND\n");
    EXPECT_EQ(os.Programs, std::vector<std::string>{"WALLPAPER t.bmp"});
    EXPECT_EQ(os.Count(Call::RunProgram), 0);
    EXPECT_EQ(Log().back(), "ZELK notified WALLPAPER");
    // With more words it is a program of that name.
    Run("TARGET t.bmp\nNOTIFY wallpaper x\nSOURCE\na.txt\nEND\n");
    EXPECT_EQ(os.Programs, std::vector<std::string>{"wallpaper x t.bmp"});
}

}  // namespace
}  // namespace zelk
