#pragma once
// A fresh real directory per test for the tests of the POSIX host, removed
// afterwards, with the few file helpers those tests share.

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "base/text.h"
#include "platform/platform.h"

namespace zelk::test {

class ScratchDirTest : public testing::Test {
protected:
    // Makes the directory /tmp/PREFIX-XXXXXX.
    void MakeScratch(const std::string& prefix) {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    // Removes it, also when a test took its write permission away.
    void RemoveScratch() {
        std::error_code ignored;
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string At(const std::string& name) const { return dir_ + "/" + name; }
    // Copies source over target as the copy does, up to the flush.
    StatusCode CopyUpToFlush(Platform& os, const std::string& source, const std::string& target,
                             FileHandle& from, FileHandle& to) const {
        StatusCode status = os.OpenSource(Path(source).View(), from);
        if (status != kOk) return status;
        status = os.BeginReplace(from, kNoFile, Path(target), to);
        if (status != kOk) return status;
        bool done = false;
        status = os.CopyInHost(from, to, done);
        char buffer[4096];
        for (size_t got = 1; status == kOk && !done && got != 0;) {
            status = os.Read(from, buffer, sizeof buffer, got);
            size_t written = 0;
            if (status == kOk) status = os.Write(to, buffer, got, written);
        }
        return status == kOk ? os.Flush(to) : status;
    }
    PathString Path(const std::string& name) const { return PathString::From(At(name)); }
    LineText Line(const std::string& name) const { return LineText::From(At(name)); }

    void Put(const std::string& name, const std::string& data = "x") {
        std::ofstream(At(name), std::ios::binary) << data;
    }
    std::string Get(const std::string& name) const {
        std::ifstream in(At(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Every name in the directory, hidden temporary files included.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    struct stat Stat(const std::string& name) const {
        struct stat st {};
        EXPECT_EQ(lstat(At(name).c_str(), &st), 0) << name;
        return st;
    }

    std::string dir_;
};

}  // namespace zelk::test
