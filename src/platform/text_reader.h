#pragma once
// Line-wise reading of a text file through a Platform. A line ends at CR LF,
// at CR alone, at LF alone (the native line end here), at a Ctrl-Z or at the
// physical end of the file. A Ctrl-Z ends the file: nothing behind it is read.

#include <cstddef>

#include "platform/platform.h"
#include "platform/text.h"

namespace zelk {

class TextReader {
public:
    static constexpr size_t kBufferSize = size_t{64} * 1024;

    // Opens the file for reading (Platform::OpenRead).
    StatusCode Open(Platform& os, const PathString& name);
    bool IsOpen() const { return file_ != kNoFile; }

    // Reads the next line into line: at most its first 255 characters; the
    // rest of a longer line is skipped up to and including its line end. At
    // the end of the file it reads an empty line, which is no error.
    StatusCode ReadLine(LineText& line);

    // end is true at the physical end of the file or at a Ctrl-Z.
    StatusCode AtEnd(bool& end);

    // The last line read was longer than 255 characters.
    bool LastLineCut() const { return lastLineCut_; }

    StatusCode Close();

private:
    StatusCode Fill();
    StatusCode SkipLineFeedAfterCarriageReturn();

    Platform* os_ = nullptr;
    FileHandle file_ = kNoFile;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool finished_ = false;      // physical end reached or Ctrl-Z met
    bool afterCarriageReturn_ = false;  // a LF next belongs to that line end
    bool lastLineCut_ = false;
    char buffer_[kBufferSize];
};

}  // namespace zelk
