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
    void OnOverride(const ConfigState& config, bool inForce) override {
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
        return ReadTargetBlock(session, *config, *block, override, &observer);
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
            return ReadTargetBlock(run, *cfg, *blk, ovr, &seen);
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
        ASSERT_TRUE(ReadTargetBlock(run, *cfg, *blk, ovr, &seen));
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

TEST_F(TargetBlockTest, WorksWithoutObserver) {
    Load("TARGET t\r\nOVERRIDE o.txt 1/1\r\nSOURCE\r\nS\r\nEND\r\n");
    block->SourceCount = 0;
    ASSERT_TRUE(ReadTargetBlock(session, *config, *block, override));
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
        ASSERT_TRUE(OpenConfig(run, *cfg, PathString::From("CON"), LineText::From("A")));
        EXPECT_FALSE(ReadTargetBlock(run, *cfg, *blk, ovr));
        EXPECT_TRUE(run.Ended);
        EXPECT_EQ(run.ExitCode, kReadFault);
        EXPECT_EQ(host.Stdout, c.stop);
        EXPECT_TRUE(host.Console.empty());
    }
}

}  // namespace
}  // namespace zelk
