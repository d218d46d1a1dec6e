// The override window: one reading and one decision per OVERRIDE line read.

#include <benchmark/benchmark.h>

#include <span>
#include <string_view>

#include "config/config_line.h"
#include "memory_host.h"
#include "schedule/override_window.h"

namespace zelk::bench {
namespace {

struct Window {
    const char* name;
    const char* line;
};

// Typical lines, and the malformed ones that take the longest road.
constexpr Window kWindows[] = {
    {"no_window", "OVERRIDE /srv/motd/xmas"},
    {"one_day", "OVERRIDE /srv/motd/xmas 12/25"},
    {"dates_and_times", "OVERRIDE /srv/motd/xmas 12/24 12/26 18:00 20:00"},
    {"office_hours", "OVERRIDE /srv/motd/office 8:00 17:30"},
    {"hexadecimal", "OVERRIDE /srv/motd/hex $C/$19 +18:-0"},
    {"ten_words", "OVERRIDE /srv/a 1/1 2/1 3/1 4/1 5/1 6/1 7/1 8/1 9:00 10:00"},
};

ConfigLine LineOf(std::string_view text) {
    ConfigLine line;
    uint16_t count = 0;
    size_t i = 0;
    while (i < text.size() && count < kMaxLineWords) {
        while (i < text.size() && text[i] == ' ') ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) line.LineWords[++count].Assign(text.substr(start, i - start));
    }
    line.LineWordCount = count;
    line.LineHasWords = count > 0;
    return line;
}

void BM_EvaluateOverride(benchmark::State& state) {
    const Window& window = kWindows[state.range(0)];
    MemoryHost os;
    const ConfigLine line = LineOf(window.line);
    std::span<const LineText> words;
    if (line.LineWordCount > 2)
        words = {line.LineWords + 3, line.LineWords + line.LineWordCount + 1};
    int64_t inForce = 0;
    for (auto _ : state) {
        OverrideWindow parsed = ParseWindow(words);
        inForce += Holds(parsed, os.Now()) ? 1 : 0;
        benchmark::DoNotOptimize(parsed);
    }
    benchmark::DoNotOptimize(inForce);
    state.SetLabel(window.name);
}
BENCHMARK(BM_EvaluateOverride)->DenseRange(0, std::size(kWindows) - 1);

void BM_ReadWindowNumber(benchmark::State& state) {
    constexpr std::string_view kTexts[] = {"12", "2147483647", "$FFFF", "-1", "12/25-10", ""};
    for (auto _ : state) {
        for (std::string_view text : kTexts) benchmark::DoNotOptimize(ReadWindowNumber(text));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * std::size(kTexts)));
}
BENCHMARK(BM_ReadWindowNumber);

}  // namespace
}  // namespace zelk::bench
