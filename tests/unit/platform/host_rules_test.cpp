// The rules every host applies alike: the command line as the program
// counts it, console names, directory separators and directory parts.

#include <gtest/gtest.h>

#include <string>

#include "platform/command_line.h"
#include "platform/host_rules.h"

namespace zelk {
namespace {

TEST(CommandLine, TrimsAndDropsEmptyArguments) {
    const char* argv[] = {"zelk", " a b ", "", "\t\x01", "c\n"};
    CommandLine line(5, argv);
    EXPECT_EQ(line.Count(), 2);
    EXPECT_EQ(line.Arg(1).View(), "a b");
    EXPECT_EQ(line.Arg(2).View(), "c");
    EXPECT_TRUE(line.Arg(3).Empty());
    EXPECT_TRUE(line.Arg(0).Empty());
}

TEST(CommandLine, KeepsSixtyFourArgumentsAndCountsTheRest) {
    CommandLine line;
    for (int i = 1; i <= 70; ++i) line.Add(std::to_string(i));
    EXPECT_EQ(line.Count(), 70);
    EXPECT_EQ(line.Arg(64).View(), "64");
    EXPECT_TRUE(line.Arg(65).Empty());
}

// Each argument is kept whole up to a line's length, the ones behind a cut
// one as they were.
TEST(CommandLine, CutsEachArgumentToALineAlone) {
    const std::string longest(300, 'x');
    CommandLine line;
    for (int i = 0; i < 64; ++i) line.Add(i % 2 == 0 ? longest : std::to_string(i));
    EXPECT_EQ(line.Arg(1).View(), longest.substr(0, 255));
    EXPECT_EQ(line.Arg(2).View(), "1");
    EXPECT_EQ(line.Arg(63).View(), longest.substr(0, 255));
    EXPECT_EQ(line.Arg(64).View(), "63");
}

TEST(HostRules, ConsoleNames) {
    for (const char* name : {"CON", "con", "CON.LOG", "Con.txt", "cOn."})
        EXPECT_TRUE(IsConsoleName(name)) << name;
    for (const char* name : {"CONSOLE", "CON.D/x", "./CON", "dir/CON", "CO", "XCON", "CON LOG"})
        EXPECT_FALSE(IsConsoleName(name)) << name;
}

// A backslash or a drive's colon is a directory part only in Windows names.
TEST(HostRules, SeparatorsOfEachStyle) {
    struct Case {
        const char* name;
        bool posixConsole;
        bool windowsConsole;
    };
    const Case cases[] = {
        {"CON.d\\x.log", true, false},
        {"CON.a:b", true, false},
        {"CON.d/x.log", false, false},
        {"CON.LOG", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsConsoleName(c.name, NameStyle::Posix), c.posixConsole);
        EXPECT_EQ(IsConsoleName(c.name, NameStyle::Windows), c.windowsConsole);
    }
}

TEST(HostRules, DirectoryPart) {
    struct Case {
        const char* name;
        const char* posix;
        const char* windows;
    };
    const Case cases[] = {
        {"a/b/c", "a/b", "a/b"}, {"/c", "/", "/"},          {"c", "", ""},
        {"a\\b\\c", "", "a\\b"}, {"a/b\\c", "a", "a/b"},    {"\\c", "", "\\"},
        {"C:x.txt", "", "C:"},   {"C:\\x.txt", "", "C:\\"}, {"C:/d/x.txt", "C:/d", "C:/d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DirectoryPart(c.name, NameStyle::Posix), c.posix);
        EXPECT_EQ(DirectoryPart(c.name, NameStyle::Windows), c.windows);
    }
}

}  // namespace
}  // namespace zelk
