#include "platform/text_reader.h"

namespace zelk {
namespace {

constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kCtrlZ = 26;

bool EndsLine(char c) { return c == kCarriageReturn || c == kLineFeed || c == kCtrlZ; }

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
        size_t stop = pos_;
        while (stop < end_ && !EndsLine(buffer_[stop])) ++stop;
        // Append keeps what fits in 255 characters and drops the rest.
        if (stop - pos_ > static_cast<size_t>(LineText::kCapacity - line.Length)) lastLineCut_ = true;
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
