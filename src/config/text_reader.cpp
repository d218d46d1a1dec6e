#include "config/text_reader.h"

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

// Bit k set when byte k of the 64 at `at` is a CR, LF or Ctrl-Z.
uint64_t LineEndMask(const char* at) {
#if defined(__SSE2__)
    const __m128i carriageReturns = _mm_set1_epi8(kCarriageReturn);
    const __m128i lineFeeds = _mm_set1_epi8(kLineFeed);
    const __m128i ctrlZs = _mm_set1_epi8(kCtrlZ);
    uint64_t mask = 0;
    for (size_t k = 0; k < 64; k += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + k));
        __m128i ends = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, carriageReturns), _mm_cmpeq_epi8(v, lineFeeds)),
            _mm_cmpeq_epi8(v, ctrlZs));
        mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(ends))) << k;
    }
    return mask;
#else
    uint64_t mask = 0;
    for (size_t k = 0; k < 64; ++k) {
        char c = at[k];
        if (c == kCarriageReturn || c == kLineFeed || c == kCtrlZ) mask |= uint64_t{1} << k;
    }
    return mask;
#endif
}

}  // namespace

StatusCode TextReader::Open(Platform& os, const PathString& name) {
    os_ = &os;
    pos_ = end_ = 0;
    endsBase_ = kNoBlock;
    finished_ = false;
    afterCarriageReturn_ = false;
    file_ = kNoFile;
    FileHandle file = kNoFile;
    StatusCode status = os.OpenRead(name, file);
    if (status == kOk) file_ = file;
    return status;
}

// The buffer is looked at in aligned blocks of 64 bytes whose mask of line
// ends is kept: a block holds one or two short lines, which then share one
// look. A block starting before end_ never reaches past the zeroed padding
// behind it, and a zero byte ends no line: no bit lies at or beyond end_.
void TextReader::LoadLineEnds(size_t base) {
    static_assert(kLinePadding >= kEndBlock && kBufferSize % kEndBlock == 0);
    endsBase_ = base;
    endsMask_ = LineEndMask(buffer_ + base);
}

// Position of the first CR, LF or Ctrl-Z in [from, end_), or end_.
size_t TextReader::FindLineEnd(size_t from) {
    size_t base = from & ~(kEndBlock - 1);
    if (base != endsBase_) LoadLineEnds(base);
    uint64_t ends = endsMask_ >> (from - base);
    if (ends != 0) return from + static_cast<size_t>(std::countr_zero(ends));
    for (base += kEndBlock; base < end_; base += kEndBlock) {
        LoadLineEnds(base);
        if (endsMask_ != 0) return base + static_cast<size_t>(std::countr_zero(endsMask_));
    }
    return end_;
}

StatusCode TextReader::Fill() {
    pos_ = end_ = 0;
    endsBase_ = kNoBlock;
    size_t got = 0;
    StatusCode status = os_->Read(file_, buffer_, kBufferSize, got);
    if (status != kOk) return status;
    end_ = got;
    // What a caller scans behind a line is defined, whatever the fill.
    std::memset(buffer_ + end_, 0, kLinePadding);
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
    std::string_view view;
    StatusCode status = ReadLineView(view);
    line.Assign(view);
    return status;
}

StatusCode TextReader::ReadLineSlow(std::string_view& line) {
    lastLineCut_ = false;
    StatusCode status = SkipLineFeedAfterCarriageReturn();
    if (status != kOk) {
        line = {};
        return status;
    }
    if (!finished_ && pos_ < end_) {
        size_t stop = FindLineEnd(pos_);
        // A line whose end is in the buffer is handed out where it lies.
        if (stop < end_) {
            size_t length = stop - pos_;
            if (length > LineText::kCapacity) {
                length = LineText::kCapacity;
                lastLineCut_ = true;
            }
            line = std::string_view(buffer_ + pos_, length);
            char mark = buffer_[stop];
            pos_ = stop + 1;
            if (mark == kCtrlZ) {
                finished_ = true;
            } else if (mark == kCarriageReturn) {
                // The LF of a CR LF is taken now when it is already here.
                if (pos_ == end_) {
                    afterCarriageReturn_ = true;
                } else if (buffer_[pos_] == kLineFeed) {
                    ++pos_;
                }
            }
            return kOk;
        }
    }
    return ReadLineSpilled(line);
}

// A line that runs into the end of the buffer: gathered across fills.
StatusCode TextReader::ReadLineSpilled(std::string_view& line) {
    size_t length = 0;
    StatusCode status = kOk;
    while (!finished_) {
        if (pos_ == end_) {
            status = Fill();
            if (status != kOk) break;
            continue;
        }
        size_t stop = FindLineEnd(pos_);
        size_t take = stop - pos_;
        size_t room = LineText::kCapacity - length;
        if (take > room) {
            lastLineCut_ = true;
            take = room;
        }
        std::memcpy(spill_ + length, buffer_ + pos_, take);
        length += take;
        pos_ = stop;
        if (stop == end_) continue;
        char mark = buffer_[pos_++];
        if (mark == kCtrlZ) {
            finished_ = true;
        } else if (mark == kCarriageReturn) {
            afterCarriageReturn_ = true;
        }
        break;
    }
    line = std::string_view(spill_, length);
    return status;
}

StatusCode TextReader::AtEndSlow(bool& end) {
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
