#include "config/target_block.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake_platform.h"

namespace zelk {
namespace {

using test::FakePlatform;
using Call = FakePlatform::Call;
using Overrides = std::vector<std::pair<uint32_t, bool>>;  // line number, in force

class Recorder : public BlockObserver {
public:
    void OnLine(const ConfigState& config) override { Lines.push_back(config.LineNumber); }
    void OnOverride(const ConfigState& config, const OverrideWindow&, bool inForce) override {
        Seen.emplace_back(config.LineNumber, inForce);
    }
    std::vector<uint32_t> Lines;
    Overrides Seen;
};

// Blocks read from a configuration file whose first line identifies it, so
// that config.LineNumber counts the lines of `blocks` from 2. The fake clock
// stands at 25 December 12:34:56.
class TargetBlockTest : public ::testing::Test {
protected:
    void Load(const std::string& blocks) {
        os.AddFile("A.CFG", "ZELKCFGID\r\n" + blocks);
        ASSERT_TRUE(OpenConfig(session, *config, PathString::From("CON"), LineText::From("A")));
    }
    // One pass of the run loop.
    bool Pass() {
        block->SourceCount = 0;
        return ReadTargetBlock(session, os, *config, *block, override, observer);
    }
    std::vector<std::string> Sources() const {
        std::vector<std::string> sources;
        for (uint16_t i = 1; i <= block->SourceCount; ++i)
            sources.emplace_back(block->SourceList[i].View());
        return sources;
    }
    bool AtEnd() {
        bool end = false;
        EXPECT_TRUE(ConfigAtEnd(session, *config, StopSite::RunEndTest, end));
        return end;
    }

    FakePlatform os;
    Session session{os};
    std::unique_ptr<ConfigState> config = std::make_unique<ConfigState>();
    std::unique_ptr<TargetBlock> block = std::make_unique<TargetBlock>();
    OverrideState override;
    Recorder observer;
};

TEST_F(TargetBlockTest, WorkedExample) {
    struct Case {
        const char* window;
        bool inForce;
    };
    for (Case c : {Case{"12/26 12/31", false}, Case{"12/20 12/26", true}}) {
        SCOPED_TRACE(c.window);
        FakePlatform host;
        host.AddFile("A.CFG", std::string("ZELKCFGID\r\n"
                                          "% start-up files\r\n"
                                          "TARGET c:\\autoexec.bat\r\n"
                                          "Override c:\\boot\\xmas.bat ") +
                                  c.window +
                                  "\r\n"
                                  "SOURCE\r\n"
                                  "c:\\boot\\plain.bat\r\n"
                                  "\r\n"
                                  "c:\\boot\\games.bat with sound\r\n"
                                  "END\r\n"
                                  "\r\n"
                                  "target c:\\windows\\logo.bmp\r\n"
                                  "source\r\n"
                                  "c:\\pics\\sea.bmp\r\n"
                                  "end\r\n");
        Session run{host};
        auto cfg = std::make_unique<ConfigState>();
        auto blk = std::make_unique<TargetBlock>();
        OverrideState ovr;
        Recorder seen;
        ASSERT_TRUE(OpenConfig(run, *cfg, PathString::From("CON"), LineText::From("A")));
        auto pass = [&] {
            blk->SourceCount = 0;
            return ReadTargetBlock(run, host, *cfg, *blk, ovr, seen);
        };

        ASSERT_TRUE(pass());
        EXPECT_EQ(cfg->LineNumber, 9u);
        EXPECT_TRUE(cfg->Line.LineHasWords);
        EXPECT_EQ(blk->TargetPath.View(), "c:\\autoexec.bat");
        EXPECT_TRUE(blk->HasTarget);
        EXPECT_EQ(ovr.OverrideActive, c.inForce);
        EXPECT_EQ(seen.Seen, (Overrides{{4, c.inForce}}));
        EXPECT_EQ(seen.Lines, (std::vector<uint32_t>{2, 3, 4, 5, 6, 7, 8, 9}));
        if (c.inForce) {
            EXPECT_EQ(blk->SourceCount, 0);
            EXPECT_EQ(ovr.SourcePath.View(), "c:\\boot\\xmas.bat");
        } else {
            EXPECT_EQ(blk->SourceCount, 2);
            EXPECT_EQ(blk->SourceList[1].View(), "c:\\boot\\plain.bat");
            EXPECT_EQ(blk->SourceList[2].View(), "c:\\boot\\games.bat");
        }
        ovr.OverrideActive = false;  // as the rotation leaves it

        ASSERT_TRUE(pass());
        EXPECT_EQ(cfg->LineNumber, 10u);
        EXPECT_FALSE(cfg->Line.LineHasWords);
        EXPECT_EQ(blk->SourceCount, 0);

        ASSERT_TRUE(pass());
        EXPECT_EQ(cfg->LineNumber, 14u);
        EXPECT_TRUE(cfg->Line.LineHasWords);
        EXPECT_EQ(blk->TargetPath.View(), "c:\\windows\\logo.bmp");
        EXPECT_EQ(blk->SourceCount, 1);
        EXPECT_EQ(blk->SourceList[1].View(), "c:\\pics\\sea.bmp");
        if (!c.inForce) {
            EXPECT_EQ(blk->SourceList[2].View(), "c:\\boot\\games.bat");  // never cleared
        }
        EXPECT_FALSE(ovr.OverrideActive);
        EXPECT_EQ(seen.Seen.size(), 1u);
        bool end = false;
        ASSERT_TRUE(ConfigAtEnd(run, *cfg, StopSite::RunEndTest, end));
        EXPECT_TRUE(end);
        EXPECT_TRUE(host.Console.empty());
    }
}

TEST_F(TargetBlockTest, OneBlock) {
    struct Case {
        const char* what;
        std::string text;  // from line 2 on
        std::vector<std::string> sources;
        std::string target;
        bool hasTarget;
        uint32_t lastLine;  // the line the block ended on
        bool lineHasWords = true;
        Overrides overrides = {};
        const char* overrideFile = nullptr;  // in force, with this file
    };
    const std::string long100(100, 'p');
    const std::string long80(80, 'p');
    const Case cases[] = {
        {"comment inside a source",
         "TARGET t\r\nSOURCE\r\nc:\\a%b.txt\r\nEND\r\nX\r\n",
         {"c:\\a"},
         "t",
         true,
         5},
        {"SOURCE directly followed by END", "SOURCE\r\nEND\r\nX\r\n", {}, "", false, 3},
        {"END of day closes", "SOURCE\r\nS1\r\nEND of day\r\nS2\r\nEND\r\n", {"S1"}, "", false, 4},
        {"End closes", "SOURCE\r\nS1\r\nEnd\r\nS2\r\nEND\r\n", {"S1"}, "", false, 4},
        {"END% closes", "SOURCE\r\nS1\r\nEND%\r\nS2\r\nEND\r\n", {"S1"}, "", false, 4},
        {"ENDE is a source",
         "SOURCE\r\nS1\r\nENDE\r\nS2\r\nEND\r\n",
         {"S1", "ENDE", "S2"},
         "",
         false,
         6},
        {"END. is a source",
         "SOURCE\r\nS1\r\nEND.\r\nS2\r\nEND\r\n",
         {"S1", "END.", "S2"},
         "",
         false,
         6},
        {"% END is a comment",
         "SOURCE\r\nS1\r\n% END\r\nS2\r\nEND\r\n",
         {"S1", "S2"},
         "",
         false,
         6},
        {"END without SOURCE", "TARGET t\r\nEND\r\nX\r\n", {}, "t", true, 3},
        {"TARGET with two paths", "TARGET a b\r\nEND\r\n", {}, "a", true, 3},
        {"second TARGET replaces the first",
         "TARGET a\r\nTARGET b\r\nSOURCE\r\nS\r\nEND\r\n",
         {"S"},
         "b",
         true,
         6},
        {"keywords in any case", "target x\r\nSource\r\nS\r\neNd\r\nX\r\n", {"S"}, "x", true, 5},
        {"no keywords but exact ones", "TARGETS x\r\nSOURCES\r\nS\r\nEND\r\n", {}, "", false, 5},
        {"unknown and empty lines ignored",
         "% c\r\nFOO bar\r\n\r\nTARGET t\r\n \t\r\nSOURCE\r\n\r\nS\r\n% x\r\nEND\r\n",
         {"S"},
         "t",
         true,
         11},
        {"keywords inside a list are sources",
         "SOURCE\r\nTARGET x\r\nSOURCE\r\nOVERRIDE o.txt\r\nEND\r\n",
         {"TARGET", "SOURCE", "OVERRIDE"},
         "",
         false,
         6},
        {"end of file without END", "TARGET t\r\nSOURCE\r\nS1\r\nS2", {"S1", "S2"}, "t", true, 5},
        {"end of file after an empty line",
         "TARGET t\r\nSOURCE\r\nS1\r\nS2\r\n\r\n",
         {"S1", "S2"},
         "t",
         true,
         6,
         false},
        {"end of file inside a block", "TARGET t\r\nFOO\r\n", {}, "t", true, 3},
        {"paths cut to 80",
         "TARGET " + long100 + "\r\nSOURCE\r\n" + long100 + " x\r\nEND\r\n",
         {long80},
         long80,
         true,
         5},
        {"override in force: no list",
         "OVERRIDE o.txt\r\nSOURCE\r\nS\r\nEND\r\n",
         {},
         "",
         false,
         5,
         true,
         {{2, true}},
         "o.txt"},
        {"override not in force",
         "TARGET t\r\nOVERRIDE o.txt 1/1\r\nSOURCE\r\nS\r\nEND\r\n",
         {"S"},
         "t",
         true,
         6,
         true,
         {{3, false}}},
        {"override after TARGET or before it",
         "OVERRIDE a.txt 12/25\r\nTARGET t\r\noverride b.txt 1/1\r\nEND\r\n",
         {},
         "t",
         true,
         5,
         true,
         {{2, true}, {4, false}},
         "a.txt"},
        {"the last override in force counts",
         "OVERRIDE a.txt\r\nOVERRIDE b.txt 12/25\r\nSOURCE\r\nEND\r\n",
         {},
         "",
         false,
         5,
         true,
         {{2, true}, {3, true}},
         "b.txt"},
        {"override after END is the next block's", "END\r\nOVERRIDE o.txt\r\n", {}, "", false, 2},
        {"override as a list's last line at the end of the file",
         "SOURCE\r\nS1\r\nOVERRIDE o.txt",
         {"S1", "OVERRIDE"},
         "",
         false,
         4,
         true,
         {{4, true}},
         "o.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform host;
        host.AddFile("A.CFG", "ZELKCFGID\r\n" + c.text);
        Session run{host};
        auto cfg = std::make_unique<ConfigState>();
        auto blk = std::make_unique<TargetBlock>();
        OverrideState ovr;
        Recorder seen;
        ASSERT_TRUE(OpenConfig(run, *cfg, PathString::From("CON"), LineText::From("A")));
        ASSERT_TRUE(ReadTargetBlock(run, host, *cfg, *blk, ovr, seen));
        std::vector<std::string> sources;
        for (uint16_t i = 1; i <= blk->SourceCount; ++i)
            sources.emplace_back(blk->SourceList[i].View());
        EXPECT_EQ(sources, c.sources);
        EXPECT_EQ(blk->TargetPath.View(), c.target);
        EXPECT_EQ(blk->HasTarget, c.hasTarget);
        EXPECT_EQ(cfg->LineNumber, c.lastLine);
        EXPECT_EQ(cfg->Line.LineHasWords, c.lineHasWords);
        EXPECT_EQ(seen.Seen, c.overrides);
        EXPECT_EQ(ovr.OverrideActive, c.overrideFile != nullptr);
        if (c.overrideFile) {
            EXPECT_EQ(ovr.SourcePath.View(), c.overrideFile);
        }
        EXPECT_FALSE(blk->SourcesDropped);
        EXPECT_FALSE(run.Ended);
    }
}

TEST_F(TargetBlockTest, SourceListHoldsAtMost256) {
    std::string text = "TARGET t\r\nSOURCE\r\n";
    for (int i = 1; i <= 300; ++i) text += "S" + std::to_string(i) + "\r\n";
    text += "END\r\nSOURCE\r\nN1\r\nN2\r\nN3\r\nEND\r\nSOURCE\r\n";
    for (int i = 1; i <= 256; ++i) text += "F" + std::to_string(i) + "\r\n";
    text += "END\r\n";
    Load(text);

    ASSERT_TRUE(Pass());
    EXPECT_EQ(block->SourceCount, 256);
    EXPECT_EQ(block->SourceList[1].View(), "S1");
    EXPECT_EQ(block->SourceList[256].View(), "S256");
    EXPECT_TRUE(block->SourcesDropped);
    EXPECT_TRUE(block->SourceList[0].Empty());
    EXPECT_EQ(config->Line.LineWords[1].View(), "END");  // the list was read to its END

    ASSERT_TRUE(Pass());
    EXPECT_EQ(Sources(), (std::vector<std::string>{"N1", "N2", "N3"}));
    EXPECT_FALSE(block->SourcesDropped);
    EXPECT_EQ(block->SourceList[4].View(), "S4");  // never cleared

    ASSERT_TRUE(Pass());
    EXPECT_EQ(block->SourceCount, 256);
    EXPECT_EQ(block->SourceList[256].View(), "F256");
    EXPECT_FALSE(block->SourcesDropped);
    EXPECT_TRUE(AtEnd());
}

TEST_F(TargetBlockTest, TargetLineWithoutPathLeavesTheBlockWithoutTarget) {
    Load(
        "TARGET first\r\nSOURCE\r\nS\r\nEND\r\n"
        "SOURCE\r\nS\r\nEND\r\n"
        "OVERRIDE o.txt 1/1\r\nTARGET\r\nSOURCE\r\nS\r\nEND\r\n"
        "SOURCE\r\nS\r\nEND\r\n"
        "TARGET again\r\nEND\r\n");
    struct Expect {
        bool hasTarget;
        const char* target;
    };
    const Expect passes[] = {
        {true, "first"}, {true, "first"}, {false, "first"}, {false, "first"}, {true, "again"}};
    for (const Expect& e : passes) {
        SCOPED_TRACE(config->LineNumber);
        ASSERT_TRUE(Pass());
        EXPECT_EQ(block->HasTarget, e.hasTarget);
        EXPECT_EQ(block->TargetPath.View(), e.target);
    }
    EXPECT_TRUE(AtEnd());
}

TEST_F(TargetBlockTest, WorksWithAnObserverThatListensToNothing) {
    Load("TARGET t\r\nOVERRIDE o.txt 1/1\r\nSOURCE\r\nS\r\nEND\r\n");
    block->SourceCount = 0;
    BlockObserver quiet;
    ASSERT_TRUE(ReadTargetBlock(session, os, *config, *block, override, quiet));
    EXPECT_EQ(Sources(), std::vector<std::string>{"S"});
}

TEST_F(TargetBlockTest, FailuresOfTheFileAreTheFatalStop) {
    struct Case {
        const char* what;
        std::string text;
        std::string stop;
    };
    // The first read takes the whole file; the second is the one that fails.
    const Case cases[] = {
        {"reading a line", "TARGET T", "Runtime error 100 at 0002:0010.\r\n"},
        {"end test in a source list", "SOURCE\r\nS1\r\n", "Runtime error 100 at 0002:0040.\r\n"},
        {"end test of a block line", "TARGET T\r\n", "Runtime error 100 at 0002:0050.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform host;
        host.AddFile("A.CFG", "ZELKCFGID\r\n" + c.text);
        host.Fail(Call::Read, 2, kReadFault);
        Session run{host};
        auto cfg = std::make_unique<ConfigState>();
        auto blk = std::make_unique<TargetBlock>();
        OverrideState ovr;
        BlockObserver quiet;
        ASSERT_TRUE(OpenConfig(run, *cfg, PathString::From("CON"), LineText::From("A")));
        EXPECT_FALSE(ReadTargetBlock(run, host, *cfg, *blk, ovr, quiet));
        EXPECT_TRUE(run.Ended);
        EXPECT_EQ(run.ExitCode, kReadFault);
        EXPECT_EQ(host.Stdout, c.stop);
        EXPECT_TRUE(host.Console.empty());
    }
}

// Every event of the block reader, one text each, in order.
class EventLog final : public BlockObserver {
public:
    void OnHeadLine(const ConfigState& c) override { Add(c, "head"); }
    void OnTarget(const ConfigState& c) override { Add(c, "target"); }
    void OnSourceHead(const ConfigState& c, bool skipped) override {
        Add(c, skipped ? "source-head skipped" : "source-head");
    }
    void OnSource(const ConfigState& c, SourceLine what) override {
        Add(c, what == SourceLine::Listed    ? "listed"
               : what == SourceLine::Dropped ? "dropped"
                                             : "skipped");
    }
    void OnOverride(const ConfigState& c, const OverrideWindow& w, bool inForce) override {
        Add(c, std::string("override ") + (inForce ? "holds" : "not") + " dates " +
                   std::to_string(w.Dates) + " times " + std::to_string(w.Times));
    }
    void OnUnknown(const ConfigState& c) override { Add(c, "unknown"); }
    void OnNoRepeat(const ConfigState& c) override { Add(c, "norepeat"); }
    void OnCycle(const ConfigState& c, const TargetBlock& block) override {
        Add(c, "cycle" + Cycle(block));
    }
    void OnWeekly(const ConfigState& c, const WeeklyWindow& w, bool inForce) override {
        Add(c, std::string("weekly ") + (inForce ? "holds" : "not") +
                   (w.Readable ? " days " + std::to_string(w.Days) : " unreadable"));
    }
    static std::string Cycle(const TargetBlock& block) {
        if (block.Cycle == CyclePeriod::None) return "";
        return " " + std::string(CyclePeriodName(block.Cycle)) + (block.CycleHost ? " host" : "") +
               (block.CycleWord.Empty() ? "" : " word " + std::string(block.CycleWord.View()));
    }
    bool OnBlockEnd(const ConfigState& c, const TargetBlock& block, OverrideState& override,
                    bool actedOn) override {
        Add(c, std::string(actedOn ? "block-end " : "block-end unused ") +
                   std::to_string(block.SourceCount) +
                   (override.OverrideActive ? " override" : "") +
                   (block.NoRepeat ? " norepeat" : "") + Cycle(block));
        return GoOn;
    }
    std::vector<std::string> Events;
    bool GoOn = true;

private:
    void Add(const ConfigState& c, const std::string& what) {
        Events.push_back(std::to_string(c.LineNumber) + " " + what);
    }
};

// A whole configuration read by the block loop at the fake clock
// (25 December 12:34).
struct BlockFile {
    explicit BlockFile(const std::string& text) { host.AddFile("A.CFG", text); }
    bool Open(BlockObserver* head = nullptr) {
        return OpenConfig(run, *config, PathString::From("CON"), LineText::From("A"), head);
    }
    bool ReadAll(BlockObserver& observer) {
        return ReadAllBlocks(run, host, *config, *block, override, observer);
    }
    FakePlatform host;
    Session run{host};
    std::unique_ptr<ConfigState> config = std::make_unique<ConfigState>();
    std::unique_ptr<TargetBlock> block = std::make_unique<TargetBlock>();
    OverrideState override;
};

TEST(BlockEvents, EachLineSaysWhatItDoes) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> events;
    };
    std::string longList = "ZELKCFGID\nTARGET t\nSOURCE\n";
    for (int i = 0; i < 257; ++i) longList += "s\n";
    const Case cases[] = {
        {"lines before the identification line",
         "TARGET x\n% c\nZELKCFGID\nEND\n",
         {"1 head", "2 head", "4 block-end 0"}},
        {"a block of every kind of line",
         "ZELKCFGID\nTARGET t\nFOO\nOVERRIDE o 1/1 2:00\nSOURCE x\na\n\nTARGET b\nEND\n",
         {"2 target", "3 unknown", "4 override not dates 1 times 1", "5 source-head", "6 listed",
          "8 listed", "9 block-end 2"}},
        {"sources skipped while an override holds",
         "ZELKCFGID\nOVERRIDE o\nSOURCE\na\nTARGET t\nb\nEND\nSOURCE\nc\nEND\n",
         {"2 override holds dates 0 times 0", "3 source-head skipped", "4 skipped", "5 target",
          "6 skipped", "7 block-end 0 override", "8 source-head", "9 listed", "10 block-end 1"}},
        {"a list's last line at the end of the file is also an OVERRIDE line",
         "ZELKCFGID\nSOURCE\nOVERRIDE o",
         {"2 source-head", "3 listed", "3 override holds dates 0 times 0",
          "3 block-end 1 override"}},
        {"NOREPEAT before SOURCE, in any letter case, for its own block only",
         "ZELKCFGID\nTARGET t\nnoRepeat\nSOURCE\na\nEND\nTARGET u\nSOURCE\nb\nEND\n",
         {"2 target", "3 norepeat", "4 source-head", "5 listed", "6 block-end 1 norepeat",
          "7 target", "8 source-head", "9 listed", "10 block-end 1"}},
        {"NOREPEAT after SOURCE is a source; NOREPEATS is no keyword",
         "ZELKCFGID\nNOREPEATS\nSOURCE\nNOREPEAT\nEND\n",
         {"2 unknown", "3 source-head", "4 listed", "5 block-end 1"}},
        {"NOREPEAT after SOURCE while an override holds is a skipped source",
         "ZELKCFGID\nOVERRIDE o\nSOURCE\nNOREPEAT\nEND\n",
         {"2 override holds dates 0 times 0", "3 source-head skipped", "4 skipped",
          "5 block-end 0 override"}},
        {"CYCLE before SOURCE, its period in any case, a word or HOST; for its own block only",
         "ZELKCFGID\nCYCLE day\nSOURCE\na\nEND\nCycle WEEK host\nEND\nCYCLE MONTH Lobby\nEND\n"
         "END\n",
         {"2 cycle DAY", "3 source-head", "4 listed", "5 block-end 1 DAY", "6 cycle WEEK host",
          "7 block-end 0 WEEK host", "8 cycle MONTH word Lobby", "9 block-end 0 MONTH word Lobby",
          "10 block-end 0"}},
        {"a CYCLE line without a period it knows leaves the pick as it was",
         "ZELKCFGID\nCYCLE\nCYCLE YEAR\nEND\nCYCLE HOUR\nCYCLE days x\nEND\n",
         {"2 cycle", "3 cycle", "4 block-end 0", "5 cycle HOUR", "6 cycle HOUR",
          "7 block-end 0 HOUR"}},
        {"a later CYCLE line replaces an earlier one",
         "ZELKCFGID\nCYCLE DAY w\nCYCLE HOUR\nEND\n",
         {"2 cycle DAY word w", "3 cycle HOUR", "4 block-end 0 HOUR"}},
        {"WEEKLY holds on its days (25 December 2026 is a Friday) and skips the list",
         "ZELKCFGID\nWEEKLY w MON-FRI\nSOURCE\na\nEND\nweekly w SAT,SUN\nSOURCE\nb\nEND\n",
         {"2 weekly holds days 62", "3 source-head skipped", "4 skipped", "5 block-end 0 override",
          "6 weekly not days 65", "7 source-head", "8 listed", "9 block-end 1"}},
        {"WEEKLY within its times, and without a file or days never in force",
         "ZELKCFGID\nWEEKLY w FRI 12:00 12:35\nEND\nWEEKLY w FRI 12:35 13:00\nWEEKLY\n"
         "WEEKLY w\nWEEKLY w FRIDAY\nEND\n",
         {"2 weekly holds days 32", "3 block-end 0 override", "4 weekly not days 32",
          "5 weekly not unreadable", "6 weekly not unreadable", "7 weekly not unreadable",
          "8 block-end 0"}},
        {"CYCLE and WEEKLY after SOURCE are sources, skipped while an override holds",
         "ZELKCFGID\nSOURCE\nCYCLE DAY\nWEEKLY w MON-SUN\nEND\nOVERRIDE o\nSOURCE\n"
         "CYCLE DAY\nWEEKLY w MON-SUN\nEND\n",
         {"2 source-head", "3 listed", "4 listed", "5 block-end 2",
          "6 override holds dates 0 "
          "times 0",
          "7 source-head skipped", "8 skipped", "9 skipped", "10 block-end 0 override"}},
        {"lines without words after the last block",
         "ZELKCFGID\nTARGET t\nEND\nTARGET u\n\n",
         {"2 target", "3 block-end 0", "4 target", "5 block-end unused 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlockFile file(c.text);
        EventLog log;
        ASSERT_TRUE(file.Open(&log));
        ASSERT_TRUE(file.ReadAll(log));
        EXPECT_EQ(log.Events, c.events);
    }

    BlockFile file(longList);
    EventLog log;
    ASSERT_TRUE(file.Open(&log));
    ASSERT_TRUE(file.ReadAll(log));
    ASSERT_EQ(log.Events.size(), 260u);
    EXPECT_EQ(log.Events[257], "259 listed");
    EXPECT_EQ(log.Events[258], "260 dropped");
    EXPECT_EQ(log.Events[259], "260 block-end 256");
}

TEST(BlockLoop, EndsTheOverrideWithTheBlockThatActsOnIt) {
    // The override of the first block does not reach the second; the one of
    // the last block, which a run does not act on, is left as it is.
    BlockFile file("ZELKCFGID\nOVERRIDE o\nEND\nSOURCE\ns\nEND\nOVERRIDE p\n\n");
    EventLog log;
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.ReadAll(log));
    EXPECT_EQ(log.Events,
              (std::vector<std::string>{"2 override holds dates 0 times 0",
                                        "3 block-end 0 override", "4 source-head", "5 listed",
                                        "6 block-end 1", "7 override holds dates 0 times 0",
                                        "8 block-end unused 0 override"}));
    EXPECT_TRUE(file.override.OverrideActive);
    EXPECT_EQ(file.host.OpenHandles(), 0u);
    EXPECT_FALSE(file.run.Ended);
}

TEST(BlockLoop, ObserverThatEndsTheRunStopsTheReading) {
    BlockFile file("ZELKCFGID\nTARGET a\nEND\nTARGET b\nEND\n");
    EventLog log;
    log.GoOn = false;
    ASSERT_TRUE(file.Open());
    EXPECT_FALSE(file.ReadAll(log));
    EXPECT_EQ(log.Events, (std::vector<std::string>{"2 target", "3 block-end 0"}));
    EXPECT_EQ(file.config->LineNumber, 3u);
}

TEST(BlockLoop, FailingEndTestOrCloseIsTheFatalStop) {
    struct Case {
        const char* what;
        Call call;
        int nth;
        std::string stop;
    };
    // The first read takes the whole file; the second is the one that fails.
    const Case cases[] = {
        {"end test between blocks", Call::Read, 2, "Runtime error 100 at 0001:0040.\r\n"},
        {"closing the file", Call::Close, 1, "Runtime error 100 at 0001:0050.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlockFile file("ZELKCFGID\nTARGET a\nEND\n");
        ASSERT_TRUE(file.Open());
        file.host.Fail(c.call, c.nth, kReadFault);
        BlockObserver quiet;
        EXPECT_FALSE(file.ReadAll(quiet));
        EXPECT_TRUE(file.run.Ended);
        EXPECT_EQ(file.run.ExitCode, kReadFault);
        EXPECT_EQ(file.host.Stdout, c.stop);
    }
}

// OVERRIDE lines of one block, read at the fake clock (25 December 12:00).
class OverrideLineTest : public ::testing::Test {
protected:
    // The override state after the block `lines` (END added).
    const OverrideState& Read(const std::string& lines) {
        file = std::make_unique<BlockFile>("ZELKCFGID\r\n" + lines + "END\r\n");
        file->host.SetClock(12, 25, 12, 0);
        EXPECT_TRUE(file->Open());
        file->block->SourceCount = 0;
        EXPECT_TRUE(ReadTargetBlock(file->run, file->host, *file->config, *file->block,
                                    file->override, seen));
        return file->override;
    }
    std::unique_ptr<BlockFile> file;
    Recorder seen;
};

TEST_F(OverrideLineTest, FileIsKeptAsWrittenAndCutTo80Characters) {
    EXPECT_EQ(Read("override Boot/Xmas.Bat\r\n").SourcePath.View(), "Boot/Xmas.Bat");

    std::string longName = "d/" + std::string(98, 'n');  // 100 characters
    const OverrideState& state = Read("OVERRIDE " + longName + "\r\n");
    EXPECT_TRUE(state.OverrideActive);
    EXPECT_EQ(state.SourcePath.View(), longName.substr(0, 80));
}

TEST_F(OverrideLineTest, LineWithoutFileIsNeverInForce) {
    // LineWords[2] still holds the path of the TARGET line before.
    const OverrideState& state = Read("TARGET motd.txt\r\nOVERRIDE\r\n");
    EXPECT_FALSE(state.OverrideActive);
    EXPECT_TRUE(state.SourcePath.Empty());
    EXPECT_EQ(seen.Seen, (Overrides{{3, false}}));
}

TEST_F(OverrideLineTest, SeveralLinesOfOneBlock) {
    struct Case {
        const char* what;
        const char* lines;
        bool active;
        const char* source;
    };
    const Case cases[] = {
        {"both in force: the last wins", "OVERRIDE a.txt 12/25\r\nOVERRIDE b.txt 12/24 12/26\r\n",
         true, "b.txt"},
        {"in force, then not: the first stays", "OVERRIDE a.txt 12/25\r\nOVERRIDE b.txt 1/1\r\n",
         true, "a.txt"},
        {"not, then in force", "OVERRIDE a.txt 1/1\r\nOVERRIDE b.txt 12:00\r\n", true, "b.txt"},
        {"neither", "OVERRIDE a.txt 1/1\r\nOVERRIDE b.txt 13:00\r\n", false, ""},
        // A date on the first line must not become the start of the second.
        {"window words do not carry over",
         "OVERRIDE a.txt 1/1 1/2 1:00 2:00\r\nOVERRIDE b.txt 12/25\r\n", true, "b.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const OverrideState& state = Read(c.lines);
        EXPECT_EQ(state.OverrideActive, c.active);
        EXPECT_EQ(state.SourcePath.View(), c.source);
    }
}

// A clock that moves on by one minute at each reading, from 23:59 on
// 25 December: a second reading within one evaluation lands on another day.
class TickingClock final : public ClockSource {
public:
    ClockReading Now() override {
        ++Readings;
        ClockReading now = next;
        next = ClockReading{2024, 12, 26, 4, 0, 0, 0, 0};
        return now;
    }
    int Readings = 0;

private:
    ClockReading next{2024, 12, 25, 3, 23, 59, 0, 0};
};

TEST(OverrideLineClock, ReadsTheClockOncePerLine) {
    BlockFile file("ZELKCFGID\r\nOVERRIDE a.txt 12/25 23:59\r\nOVERRIDE b.txt 12/25\r\nEND\r\n");
    TickingClock clock;
    Recorder seen;
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(ReadTargetBlock(file.run, clock, *file.config, *file.block, file.override, seen));
    EXPECT_EQ(clock.Readings, 2);
    EXPECT_EQ(seen.Seen, (Overrides{{2, true}, {3, false}}));
    EXPECT_EQ(file.override.SourcePath.View(), "a.txt");
}

}  // namespace
}  // namespace zelk
