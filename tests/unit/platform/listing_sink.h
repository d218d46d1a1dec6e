#pragma once
// A sink for the listing tests of the hosts: keeps what a listing hands out,
// wants the names that hold `want`, and takes up to `room` of them.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zelk::test {

class CollectNames final : public FileNameSink {
public:
    explicit CollectNames(std::string want = {}, size_t room = SIZE_MAX)
        : want_(std::move(want)), room_(room) {}
    bool Wants(std::string_view name) override {
        asked.emplace_back(name);
        return name.find(want_) != std::string_view::npos;
    }
    bool Take(std::string_view name) override {
        if (taken.size() == room_) return false;
        taken.emplace_back(name);
        return true;
    }
    std::vector<std::string> Sorted() const {
        std::vector<std::string> names = taken;
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> asked;
    std::vector<std::string> taken;

private:
    std::string want_;
    size_t room_;
};

}  // namespace zelk::test
