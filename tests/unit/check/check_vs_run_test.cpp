#include "check/check_vs_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "schedule/calendar.h"

namespace zelk::test {
namespace {

// Random configurations of the words that matter: keywords in any case,
// files that exist or not, windows around the moment, comments, lines
// without words, lists cut short by the end of the file; several TARGET
// lines in a block, targets the run cannot open or write, NOREPEAT over a
// target that earlier blocks write, source folders and links to a folder;
// CYCLE lines of every period (and some that mean nothing), WEEKLY lines
// around the moment, and override folders and patterns.
class ConfigGenerator {
public:
    explicit ConfigGenerator(uint32_t seed) : random_(seed) {}

    std::string Config() {
        std::string text;
        if (Chance(10)) text += Pick({"TARGET t1\n", "% head\n", "SOURCE\n"});
        text += Pick({"ZELKCFGID\n", "zelkcfgid\n", "ZELKCFGID extra\n"});
        const int lines = Below(30);
        for (int i = 0; i < lines; ++i) text += Line();
        if (Chance(20)) text.pop_back();  // no line end after the last line
        return text;
    }

    ClockReading Moment() {
        const uint16_t month = static_cast<uint16_t>(1 + Below(12));
        const auto day = static_cast<uint16_t>(1 + Below(28));
        return ClockReading{2026,
                            month,
                            day,
                            Weekday(2026, month, day),
                            static_cast<uint16_t>(Below(24)),
                            static_cast<uint16_t>(Below(60)),
                            static_cast<uint16_t>(Below(60)),
                            static_cast<uint16_t>(Below(100))};
    }

private:
    std::string Line() {
        switch (Below(18)) {
            case 0:
            case 1:
                return Keyword("TARGET") + Maybe(" " + Target()) + "\n";
            case 2:
            case 3:
                return Keyword("SOURCE") + Maybe(" " + Source()) + "\n";
            case 4:
            case 5:
                return Keyword("OVERRIDE") + Maybe(" " + Source() + Window()) + "\n";
            case 6:
            case 7:
                return Keyword("END") + "\n";
            case 8:
                return Pick({"\n", "  \t\n", "% comment\n"});
            case 9:
                return Pick({"UNKNOWN x\n", "TARGETS t1\n", "Source% c\n"});
            case 10:
                // A target the run never opens, replaced by one it writes.
                return Keyword("TARGET") + " " + Pick({"nodir/t", "busy", "ro", "shared"}) + "\n" +
                       Keyword("TARGET") + " " + Pick({"t1", "t2", "out/t3"}) + "\n";
            case 11:
                return Keyword("NOREPEAT") + "\n";
            case 15:
                return Keyword("CYCLE") +
                       Maybe(" " + Pick({"HOUR", "DAY", "WEEK", "MONTH", "day", "YEAR"})) +
                       (Chance(40) ? " " + Pick({"HOST", "w", "host", "t1"}) : "") + "\n";
            case 16:
                return Keyword("WEEKLY") +
                       Maybe(" " + Source() + " " +
                             Pick({"MON-FRI", "SAT,SUN", "FRI-MON", "SUN", "TUE,THU", "XYZ"}) +
                             (Chance(50) ? " " + Time() + (Chance(80) ? " " + Time() : "") : "")) +
                       "\n";
            case 17:
                return Keyword("NOTIFY") +
                       Maybe(" " + Pick({"feh --bg-fill", "wallpaper", "x {} y"})) + "\n";
            case 12:
                // A whole block, often over the target of the one before,
                // or making a file in the folder that a link leads to.
                return Keyword("TARGET") + " " + Pick({"t1", "t1", "t2", "pics/new2"}) + "\n" +
                       Maybe(Keyword("NOREPEAT") + "\n") +
                       (Chance(30) ? Keyword("CYCLE") + " DAY\n" : "") + "SOURCE\n" +
                       Pick({"a\nb\n", "a\nb\nc\n", "pics\n", "plink\n", "plink/*2\n", "b\nc\n"}) +
                       "END\n";
            default:
                return Source() + "\n";
        }
    }
    std::string Keyword(const char* word) {
        std::string k = word;
        if (Chance(25))
            for (char& c : k)
                if (Chance(50)) c = static_cast<char>(c + 32);
        return k;
    }
    std::string Target() {
        return Pick({"t1", "t1", "t2", "out/t3", "ro", "busy", "shared", "dir", "t%x", "nodir/t",
                     "closed/new", "closed/old", "pics/new2"});
    }
    std::string Source() {
        return Pick({"a", "b", "c", "a", "b", "c", "missing", "busy", "END", "TARGET", "pics",
                     "pics/*2", "plink", "plink/", "plink/*2"});
    }
    std::string Window() {
        std::string w;
        const int words = Below(5);
        for (int i = 0; i < words; ++i) {
            if (Chance(50)) {
                w += " " + std::to_string(1 + Below(12)) + "/" + std::to_string(Below(32));
            } else {
                w += " " + std::to_string(Below(25)) + ":" + std::to_string(Below(61));
            }
        }
        return w;
    }
    std::string Time() {
        const int hour = Below(25);
        return (hour < 10 ? "0" : "") + std::to_string(hour) + ":" +
               Pick({"00", "15", "30", "59", "5"});
    }
    std::string Maybe(const std::string& s) { return Chance(85) ? s : std::string(); }
    std::string Pick(std::initializer_list<const char*> choices) {
        return *(choices.begin() + Below(static_cast<int>(choices.size())));
    }
    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    bool Chance(int percent) { return Below(100) < percent; }

    std::mt19937 random_;
};

// The files every configuration may name: sources of three sizes, a
// folder, a target in a directory that takes no new file, targets that
// cannot be written (read-only, in use, under another process's shared
// lock), a directory and a link to the folder.
FakePlatform HostAt(const ClockReading& moment) {
    FakePlatform host;
    host.Directories = {"out", "dir", "pics", "closed"};
    host.Closed = {"closed"};
    for (const char* name : {"a", "bb", "ccc"}) host.AddFile(std::string(1, name[0]), name);
    for (const char* name : {"t1", "out/t3", "pics/p1", "pics/p2", "pics/q2", "closed/old"})
        host.AddFile(name, name);
    host.AddFile("ro", "ro").ReadOnly = true;
    host.AddFile("busy", "busy").InUse = true;
    host.AddFile("shared", "shared").SharedLock = true;
    host.AddFile("dir").Directory = true;
    host.AddFile("plink").LinkTo = "pics";  // ln -s pics plink
    host.Clock = moment;
    return host;
}

TEST(CheckAgainstRun, TheCheckSaysWhatARunAtThatMomentDoes) {
    ConfigGenerator generate(20261224);
    const int configurations = 400;
    size_t blocks = 0;
    std::map<std::string, size_t> disagreements;
    std::map<std::string, size_t> covered;
    std::string first;
    for (int i = 0; i < configurations; ++i) {
        FakePlatform host = HostAt(generate.Moment());
        if (i % 5 == 0) host.AddFile("F.CFG").ProgramRefusal = TrustRefusal::OthersWrite;
        const std::string config = generate.Config();
        Comparison c = CompareCheckWithRun(host, config);
        blocks += c.Blocks;
        for (const auto& [kind, count] : c.Disagreements) disagreements[kind] += count;
        for (const auto& [kind, count] : c.Covered) covered[kind] += count;
        if (first.empty() && !c.Difference.empty()) first = config + "\n" + c.Difference;
    }
    std::string tally;
    size_t total = 0;
    for (const auto& [kind, count] : disagreements) {
        tally += "  " + kind + ": " + std::to_string(count) + "\n";
        total += count;
    }
    std::printf("compared %d configurations, %zu blocks: %zu disagree\n%s", configurations, blocks,
                total, tally.c_str());
    EXPECT_EQ(total, 0u) << tally << "first difference, in:\n" << first;
    // Most configurations have blocks to compare, and cycles, WEEKLY lines
    // in force and override folders are among them.
    EXPECT_GT(blocks, 500u);
    std::printf("cycled blocks %zu, WEEKLY lines in force %zu, override folders %zu\n",
                covered["cycle"], covered["weekly"], covered["override folder"]);
    EXPECT_GT(covered["cycle"], 20u);
    EXPECT_GT(covered["weekly"], 10u);
    EXPECT_GT(covered["override folder"], 10u);
}

// The cases that once set the check against the run, each with a block
// after the one that decides; the last ones name through the link to pics
// what earlier blocks wrote there.
TEST(VerifyAfterRun, WhatARunCopiedIsCurrentAtThatMoment) {
    ConfigGenerator generate(20270104);
    size_t checked = 0;
    for (int i = 0; i < 1500; ++i) {
        const FakePlatform host = HostAt(generate.Moment());
        const std::string config = generate.Config();
        // A file made in the folder after a block copied from it changes what
        // that block's moment allows.
        if (config.find("pics/new2") != std::string::npos) continue;
        const VerifyComparison c = VerifyAfterRun(host, config);
        checked += c.Checked;
        EXPECT_EQ(c.Difference, "") << "in:\n" << config;
    }
    EXPECT_GT(checked, 250u);
}

TEST(CheckAgainstRun, HandMadeCasesAgree) {
    const std::string next = "TARGET t2\nSOURCE\na\nEND\n";
    const char* const blocks[] = {
        "TARGET nodir/t\nTARGET t1\nSOURCE\na\nEND\n",
        "TARGET busy\nSOURCE\na\nEND\n",
        "TARGET ro\nSOURCE\na\nEND\n",
        "TARGET shared\nSOURCE\na\nEND\n",
        "TARGET closed/new\nSOURCE\na\nEND\n",
        "TARGET t1\nSOURCE\na\nb\nc\nEND\nTARGET t1\nNOREPEAT\nSOURCE\na\nb\nc\nEND\n",
        "TARGET t1\nSOURCE\npics\nEND\nTARGET t1\nNOREPEAT\nSOURCE\npics\nEND\n",
        "TARGET t1\nSOURCE\nplink\nEND\nTARGET t1\nNOREPEAT\nSOURCE\npics\nEND\n",
        "TARGET pics/new2\nSOURCE\na\nEND\nTARGET t1\nSOURCE\nplink/*2\nEND\n",
        "TARGET pics/new2\nSOURCE\na\nEND\nTARGET t1\nSOURCE\nplink\nEND\n",
        ("TARGET pics/p1\nSOURCE\na\nEND\nTARGET t1\nSOURCE\na\nEND\n"
         "TARGET t1\nNOREPEAT\nSOURCE\nplink/p1\nb\nEND\n"),
        // 25 December 2026 is a Friday.
        "TARGET t1\nCYCLE DAY HOST\nSOURCE\na\nb\nc\npics\nEND\n",
        "TARGET t1\nCYCLE HOUR\nNOREPEAT\nSOURCE\na\nb\nEND\n",
        "TARGET t1\nWEEKLY plink/ FRI 12:00 12:30\nSOURCE\na\nEND\n",
        "TARGET t1\nCYCLE WEEK\nOVERRIDE pics/*2 12/25\nSOURCE\na\nEND\n",
        "TARGET pics/new2\nSOURCE\na\nEND\nTARGET t1\nNOREPEAT\nWEEKLY plink FRI\nEND\n",
        "TARGET t1\nNOTIFY feh\nSOURCE\na\nEND\nTARGET busy\nNOTIFY feh\nSOURCE\na\nEND\n",
        "TARGET t1\nNOTIFY feh\nSOURCE\nmissing\nEND\nTARGET t1\nNOTIFY\nSOURCE\na\nEND\n",
        "TARGET a\nNOTIFY feh\nSOURCE\na\nEND\n",
        "TARGET a\nNOTIFY WALLPAPER\nSOURCE\na\nEND\n",
        "TARGET out/x\nSOURCE\na\nEND\nTARGET out//x\nSOURCE\nmissing\nEND\n",
        "TARGET plink/\nSOURCE\na\nEND\n",
        "TARGET t1\nNOTIFY feh is refused: once\nSOURCE\na\nEND\n",
    };
    for (const char* block : blocks) {
        for (uint16_t minute = 0; minute < 60; minute += 7) {
            SCOPED_TRACE(std::string(block) + " at minute " + std::to_string(minute));
            const FakePlatform host = HostAt(ClockReading{2026, 12, 25, 5, 12, minute, 0, 0});
            Comparison c = CompareCheckWithRun(host, "ZELKCFGID\n" + std::string(block) + next);
            EXPECT_EQ(c.Difference, "");
            EXPECT_GE(c.Blocks, 2u);
        }
    }
}

}  // namespace
}  // namespace zelk::test
