// Line reader and word splitter over configuration text held in memory.

#include <benchmark/benchmark.h>

#include <memory>

#include "config/config_line.h"
#include "config/text_reader.h"
#include "config_text.h"
#include "memory_host.h"
#include "session/session.h"

namespace zelk::bench {
namespace {

constexpr size_t kTextBytes = 8 << 20;

const std::string& Filler() {
    static const std::string text = FillerLines(kTextBytes);
    return text;
}

// Lines of 200 to 1000 characters: the cut and the skip to the line end.
const std::string& LongLines() {
    static const std::string text = [] {
        std::string t;
        uint32_t n = 0;
        while (t.size() < kTextBytes) {
            size_t length = 200 + (n++ * 37) % 800;
            for (size_t i = 0; i < length; ++i)
                t += (i % 9 == 8) ? ' ' : static_cast<char>('a' + i % 26);
            t += "\r\n";
        }
        return t;
    }();
    return text;
}

// Lines of 64 short words: the splitter's worst case within one line.
const std::string& ManyWords() {
    static const std::string text = [] {
        std::string t;
        while (t.size() < kTextBytes) {
            for (int i = 0; i < 64; ++i) t += i % 5 == 0 ? "ab\t" : "c ";
            t += "\n";
        }
        return t;
    }();
    return text;
}

const std::string& TextFor(int kind) {
    switch (kind) {
        case 1:
            return LongLines();
        case 2:
            return ManyWords();
        default:
            return Filler();
    }
}

const char* NameOf(int kind) {
    switch (kind) {
        case 1:
            return "long_lines";
        case 2:
            return "many_words";
        default:
            return "filler";
    }
}

// The reader alone: every line, with the end test before each as the run does.
void BM_ReadLine(benchmark::State& state) {
    MemoryHost os;
    os.Data = TextFor(static_cast<int>(state.range(0)));
    auto reader = std::make_unique<TextReader>();
    int64_t lines = 0;
    for (auto _ : state) {
        if (reader->Open(os, PathString::From("F")) != kOk) state.SkipWithError("open");
        LineText line;
        for (;;) {
            bool end = false;
            if (reader->AtEnd(end) != kOk || end) break;
            if (reader->ReadLine(line) != kOk) break;
            benchmark::DoNotOptimize(line.Length);
            ++lines;
        }
        (void)reader->Close();
    }
    state.SetLabel(NameOf(static_cast<int>(state.range(0))));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * os.Data.size()));
    state.counters["lines"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadLine)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Reader and splitter together, as the configuration is read.
void BM_ReadConfigLine(benchmark::State& state) {
    MemoryHost os;
    os.Data = TextFor(static_cast<int>(state.range(0)));
    Session session(os);
    auto reader = std::make_unique<TextReader>();
    auto line = std::make_unique<ConfigLine>();
    int64_t words = 0;
    for (auto _ : state) {
        if (reader->Open(os, PathString::From("F")) != kOk) state.SkipWithError("open");
        for (;;) {
            bool end = false;
            if (reader->AtEnd(end) != kOk || end) break;
            if (!ReadConfigLine(session, *reader, *line, '%')) break;
            words += line->LineWordCount;
        }
        (void)reader->Close();
    }
    benchmark::DoNotOptimize(words);
    state.SetLabel(NameOf(static_cast<int>(state.range(0))));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * os.Data.size()));
}
BENCHMARK(BM_ReadConfigLine)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelk::bench
