#pragma once
// Line-wise reading of a text file through a Platform. A line ends at CR LF,
// at CR alone, at LF alone (the native line end here), at a Ctrl-Z or at the
// physical end of the file. A Ctrl-Z ends the file: nothing behind it is read.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "platform/platform.h"

namespace zelk {

class TextReader {
public:
    static constexpr size_t kBufferSize = size_t{64} * 1024;
    // Bytes behind the end of a line handed out by ReadLineView that may be
    // read, whatever they hold, so that a caller may scan a line in steps of
    // a fixed size.
    static constexpr size_t kLinePadding = 64;

    // Opens the file for reading (Platform::OpenRead); a reader is used only
    // after it.
    StatusCode Open(Platform& os, const PathString& name);
    FileHandle Handle() const { return file_; }

    // Reads the next line into line: at most its first 255 characters; the
    // rest of a longer line is skipped up to and including its line end. At
    // the end of the file it reads an empty line, which is no error.
    StatusCode ReadLine(LineText& line);

    // The same line as ReadLine, without copying it where it lies whole in
    // the buffer. The characters stay valid until the next call on the
    // reader; line.size() + kLinePadding of them may be read.
    StatusCode ReadLineView(std::string_view& line) {
        // Most lines end with a LF or a CR LF a block or two of line ends
        // further on; the rest (CR alone, Ctrl-Z, the buffer's end, a cut)
        // take the long way.
        if (finished_ || afterCarriageReturn_ || pos_ >= end_) return ReadLineSlow(line);
        const size_t from = pos_;
        size_t base = from & ~(kEndBlock - 1);
        if (base != endsBase_) LoadLineEnds(base);
        uint64_t ends = endsMask_ >> (from - base);
        size_t at = from;
        while (ends == 0) {
            base += kEndBlock;
            if (base >= end_ || base - from > LineText::kCapacity) return ReadLineSlow(line);
            LoadLineEnds(base);
            ends = endsMask_;
            at = base;
        }
        const size_t stop = at + static_cast<size_t>(std::countr_zero(ends));
        if (stop - from > LineText::kCapacity) return ReadLineSlow(line);
        // A LF, or a CR LF with both bytes in the buffer.
        size_t next = stop + 1;
        if (buffer_[stop] == kCarriageReturnMark && next < end_ && buffer_[next] == kLineFeedMark) {
            ++next;
        } else if (buffer_[stop] != kLineFeedMark) {
            return ReadLineSlow(line);
        }
        line = std::string_view(buffer_ + from, stop - from);
        pos_ = next;
        lastLineCut_ = false;
        return kOk;
    }

    // end is true at the physical end of the file or at a Ctrl-Z.
    StatusCode AtEnd(bool& end) {
        // Most tests find the next line's first character in the buffer.
        if (!finished_ && !afterCarriageReturn_ && pos_ < end_ && buffer_[pos_] != kEndOfFileMark) {
            end = false;
            return kOk;
        }
        return AtEndSlow(end);
    }

    // The last line read was longer than 255 characters.
    bool LastLineCut() const { return lastLineCut_; }

    StatusCode Close();

private:
    static constexpr char kEndOfFileMark = 26;  // Ctrl-Z
    static constexpr char kLineFeedMark = 10;
    static constexpr char kCarriageReturnMark = 13;

    static constexpr size_t kEndBlock = 64;
    static constexpr size_t kNoBlock = ~size_t{0};

    void LoadLineEnds(size_t base);
    size_t FindLineEnd(size_t from);
    StatusCode AtEndSlow(bool& end);
    StatusCode ReadLineSlow(std::string_view& line);
    StatusCode ReadLineSpilled(std::string_view& line);
    StatusCode Fill();
    StatusCode SkipLineFeedAfterCarriageReturn();

    // Before Open every field is zero: a run's reader lies in zeroed static
    // storage that only its use touches (main). Open sets each of them.
    Platform* os_ = nullptr;
    FileHandle file_ = 0;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool finished_ = false;             // physical end reached or Ctrl-Z met
    bool afterCarriageReturn_ = false;  // a LF next belongs to that line end
    bool lastLineCut_ = false;
    size_t endsBase_ = 0;  // start of the block whose line ends are in endsMask_
    uint64_t endsMask_ = 0;
    char buffer_[kBufferSize + kLinePadding] = {};
    // A line that reaches the end of the buffer is gathered here.
    char spill_[LineText::kCapacity + kLinePadding] = {};
};

}  // namespace zelk
