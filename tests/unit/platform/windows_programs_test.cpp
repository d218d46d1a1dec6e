// The Windows host's NOTIFY programs (under wine in CI): the command line
// each word arrives from whole, the exit status, the time limit, the calls
// that fail; and the trust of a configuration file by its owner and access
// list.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/windows_failing_calls.h"
#include "platform/windows_platform.h"

namespace zelk {
namespace {

using test::Faults;
using test::Sys;

class WindowsProgramsTest : public ::testing::Test {
protected:
    void TearDown() override { Faults().Reset(); }
    ProgramEnd Run(std::vector<std::string_view> words, uint16_t seconds = 30) {
        return os.RunProgram(std::span<const std::string_view>(words.data(), words.size()),
                             seconds);
    }
    WindowsCalls calls = test::FailingCalls();
    WindowsPlatform os{0, nullptr, calls};
};

TEST_F(WindowsProgramsTest, TheStatusIsTheProgramsExitCode) {
    struct Case {
        std::vector<std::string_view> Words;
        bool Started;
        uint32_t Status;
    } cases[] = {
        {{"cmd", "/c", "exit 0"}, true, 0},
        {{"cmd", "/c", "exit 3"}, true, 3},
        {{"zelk-no-such-program"}, false, 127},
        {{std::string_view("cm\0d", 4)}, false, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Words[0]));
        ProgramEnd end = Run(c.Words);
        EXPECT_EQ(end.Started, c.Started);
        EXPECT_EQ(end.Status, c.Status);
        EXPECT_FALSE(end.TimedOut);
    }
}

TEST_F(WindowsProgramsTest, AProgramPastItsTimeIsEnded) {
    ProgramEnd end = Run({"cmd", "/c", "ping -n 30 127.0.0.1 >NUL"}, 1);
    EXPECT_TRUE(end.Started);
    EXPECT_TRUE(end.TimedOut);
    EXPECT_EQ(end.Status, 137u);
}

TEST_F(WindowsProgramsTest, AFailingCallStartsNothing) {
    for (Sys call : {Sys::CreateProcessW, Sys::DuplicateHandle, Sys::CreateFileW}) {
        SCOPED_TRACE(test::SysName(call));
        Faults().Reset();
        Faults().Fail(call, 1, ERROR_ACCESS_DENIED);
        ProgramEnd end = Run({"cmd", "/c", "exit 0"});
        EXPECT_FALSE(end.Started);
        EXPECT_EQ(end.Status, 127u);
        EXPECT_TRUE(Faults().Open.empty());
    }
}

TEST_F(WindowsProgramsTest, AConfigurationFileOfTheRunsUserNamesPrograms) {
    const char* name = "zelk-programs-trust.cfg";
    FileHandle file = kNoFile;
    {
        WindowsPlatform writer(0, nullptr);
        ASSERT_EQ(writer.CreateAppend(LineText::From(name), file), kOk);
        ASSERT_EQ(writer.Close(file), kOk);
    }
    ASSERT_EQ(os.OpenRead(name, file), kOk);
    EXPECT_EQ(os.ProgramTrust(file).Verdict, TrustVerdict::Trusted);
    // Where the file's security cannot be read, it names none.
    Faults().Fail(Sys::GetKernelObjectSecurity, 3, ERROR_ACCESS_DENIED);
    EXPECT_EQ(os.ProgramTrust(file).Verdict, TrustVerdict::Refused);
    EXPECT_EQ(os.Close(file), kOk);
    (void)DeleteFileA(name);
}

TEST_F(WindowsProgramsTest, TheWallpaperCallGetsTheFullName) {
    Faults().Fail(Sys::SystemParametersInfoW, 1, ERROR_ACCESS_DENIED);
    ProgramEnd end = os.SetWallpaper("pic.bmp");
    EXPECT_TRUE(end.Started);
    EXPECT_EQ(end.Status, kAccessDenied);
}

}  // namespace
}  // namespace zelk
