#include "platform/posix_unprivileged.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zelk {
namespace {

namespace fs = std::filesystem;

// The user the child runs as, and how it is started.
constexpr const char* kSetpriv = "setpriv --reuid=65534 --regid=65534 --clear-groups -- ";

std::string CurrentTestName() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    return std::string(test->test_suite_name()) + "." + test->name();
}

// Runs command, returning its exit status and appending its output to output.
int RunCapturing(const std::string& command, std::string& output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char chunk[4096];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool RanAsNobody() {
    if (geteuid() != 0) return false;
    // A copy of this test program where nobody may run it: the build tree
    // may lie under a directory that only root can enter.
    char pattern[] = "/tmp/zelk-nobody-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        ADD_FAILURE() << "no directory for the unprivileged run";
        return true;
    }
    const fs::path dir = pattern;
    const fs::path program = dir / "unit_tests";
    std::error_code error;
    fs::copy_file("/proc/self/exe", program, error);
    fs::permissions(dir,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    error);
    const std::string name = CurrentTestName();
    std::string output;
    const int status =
        RunCapturing(kSetpriv + program.string() + " --gtest_filter=" + name, output);
    fs::remove_all(dir, error);
    // A filter that matched nothing, or a skip, also exits with 0.
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    EXPECT_EQ(output.find("[  SKIPPED ]"), std::string::npos) << output;
    return true;
}

}  // namespace zelk
