// A source folder of 10,000 pictures: the expansion (one listing, the names
// gathered and put in byte order) and the pick among them, on the real host.
// The first round lists a folder the page cache already holds, as every run
// but the first after a boot does.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "config/source_entries.h"
#include "platform/posix_platform.h"
#include "rotation/rotation.h"

namespace zelk::bench {
namespace {

namespace fs = std::filesystem;

// A folder of empty files named as cameras name pictures, made once.
class Folder {
public:
    explicit Folder(int files) {
        char pattern[] = "/tmp/zelk-folder-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        path_ = pattern;
        for (int i = 0; i < files; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/IMG_%05d.jpg", (i * 7919) % 100000);
            std::FILE* f = std::fopen((path_ + name).c_str(), "w");
            if (f == nullptr) std::abort();
            std::fclose(f);
        }
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

const Folder& TenThousand() {
    static const Folder folder(10000);
    return folder;
}

void Expand(benchmark::State& state, const std::string& line) {
    PosixPlatform os(0, nullptr);
    PathString list[2] = {{}, PathString::From(line)};
    SourceEntries entries;
    RotationState rotation;
    for (auto _ : state) {
        ExpandSources(os, list, 1, entries);
        SeedFromClock(os, rotation);
        uint16_t index = static_cast<uint16_t>(RandomBelow(rotation, entries.Count) + 1);
        benchmark::DoNotOptimize(SourceEntry(list, entries, index).Chars[0]);
    }
    state.counters["entries"] = entries.Count;
}

void BM_FolderOf10000(benchmark::State& state) { Expand(state, TenThousand().Path()); }
BENCHMARK(BM_FolderOf10000)->Unit(benchmark::kMillisecond);

// Every name offered to the matcher, one in ten taken.
void BM_PatternOver10000(benchmark::State& state) {
    Expand(state, TenThousand().Path() + "/IMG_*0.jpg");
}
BENCHMARK(BM_PatternOver10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelk::bench
