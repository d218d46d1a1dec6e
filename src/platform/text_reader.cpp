#include "platform/text_reader.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelk {
namespace {

constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kCtrlZ = 26;

bool EndsLine(char c) { return c == kCarriageReturn || c == kLineFeed || c == kCtrlZ; }

constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHighs = 0x8080808080808080u;

// High bit set in the lowest byte of w that is below n (n at most 128); bits
// above it may be set too. Zero when no byte is below n.
constexpr uint64_t BytesBelow(uint64_t w, uint8_t n) { return (w - kOnes * n) & ~w & kHighs; }

// The same for bytes equal to c.
constexpr uint64_t BytesEqual(uint64_t w, uint8_t c) { return BytesBelow(w ^ (kOnes * c), 1); }

// Position of the first CR, LF or Ctrl-Z in [from, to), or to. The file is
// read a word of eight bytes at a time: most words hold no control character
// at all, which one test rules out.
size_t FindLineEnd(const char* data, size_t from, size_t to) {
    size_t i = from;
#if defined(__SSE2__)
    // Sixteen bytes a step where the processor has the vector compare.
    const __m128i carriageReturns = _mm_set1_epi8(kCarriageReturn);
    const __m128i lineFeeds = _mm_set1_epi8(kLineFeed);
    const __m128i ctrlZs = _mm_set1_epi8(kCtrlZ);
    for (; i + 16 <= to; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        __m128i ends = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, carriageReturns), _mm_cmpeq_epi8(v, lineFeeds)),
            _mm_cmpeq_epi8(v, ctrlZs));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ends));
        if (mask != 0) return i + static_cast<size_t>(std::countr_zero(mask));
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= to; i += 8) {
            uint64_t w;
            std::memcpy(&w, data + i, 8);
            if (BytesBelow(w, 32) == 0) continue;
            uint64_t ends =
                BytesEqual(w, kCarriageReturn) | BytesEqual(w, kLineFeed) | BytesEqual(w, kCtrlZ);
            if (ends != 0) return i + static_cast<size_t>(std::countr_zero(ends)) / 8;
        }
    }
    while (i < to && !EndsLine(data[i])) ++i;
    return i;
}

}  // namespace

StatusCode TextReader::Open(Platform& os, const PathString& name) {
    os_ = &os;
    pos_ = end_ = 0;
    finished_ = false;
    afterCarriageReturn_ = false;
    file_ = kNoFile;
    FileHandle file = kNoFile;
    StatusCode status = os.OpenRead(name, file);
    if (status == kOk) file_ = file;
    return status;
}

StatusCode TextReader::Fill() {
    pos_ = end_ = 0;
    size_t got = 0;
    StatusCode status = os_->Read(file_, buffer_, kBufferSize, got);
    if (status != kOk) return status;
    end_ = got;
    if (got == 0) finished_ = true;
    return kOk;
}

StatusCode TextReader::SkipLineFeedAfterCarriageReturn() {
    if (!afterCarriageReturn_) return kOk;
    if (pos_ == end_ && !finished_) {
        StatusCode status = Fill();
        if (status != kOk) return status;
    }
    afterCarriageReturn_ = false;
    if (pos_ < end_ && buffer_[pos_] == kLineFeed) ++pos_;
    return kOk;
}

StatusCode TextReader::ReadLine(LineText& line) {
    line.Clear();
    lastLineCut_ = false;
    StatusCode status = SkipLineFeedAfterCarriageReturn();
    if (status != kOk) return status;
    while (!finished_) {
        if (pos_ == end_) {
            status = Fill();
            if (status != kOk) return status;
            continue;
        }
        size_t stop = FindLineEnd(buffer_, pos_, end_);
        // Append keeps what fits in 255 characters and drops the rest.
        if (stop - pos_ > static_cast<size_t>(LineText::kCapacity - line.Length))
            lastLineCut_ = true;
        line.Append(std::string_view(buffer_ + pos_, stop - pos_));
        pos_ = stop;
        if (stop == end_) continue;
        char mark = buffer_[pos_++];
        if (mark == kCtrlZ) {
            finished_ = true;
        } else if (mark == kCarriageReturn) {
            afterCarriageReturn_ = true;
        }
        return kOk;
    }
    return kOk;
}

StatusCode TextReader::AtEnd(bool& end) {
    StatusCode status = SkipLineFeedAfterCarriageReturn();
    if (status != kOk) return status;
    if (!finished_ && pos_ == end_) {
        status = Fill();
        if (status != kOk) return status;
    }
    if (!finished_ && buffer_[pos_] == kCtrlZ) finished_ = true;
    end = finished_;
    return kOk;
}

StatusCode TextReader::Close() {
    FileHandle file = file_;
    file_ = kNoFile;
    return os_->Close(file);
}

}  // namespace zelk
