#pragma once
// A fresh real directory per test for the tests of the Windows host, made
// the current directory and removed afterwards, with the file helpers those
// tests share.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zelk::test {

class WindowsScratchDirTest : public testing::Test {
protected:
    // Makes TEMP\PREFIX-PROCESS-TEST (the process id keeps runs of the
    // suite in parallel apart) and enters it.
    void MakeScratch(const std::string& prefix) {
        previous_ = std::filesystem::current_path();
        dir_ = std::filesystem::temp_directory_path() /
               (prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }
    void RemoveScratch() {
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    static void Put(const std::string& name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::string Get(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path previous_;
    std::filesystem::path dir_;
};

}  // namespace zelk::test
