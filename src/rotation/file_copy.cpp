#include "rotation/file_copy.h"

#include <utility>

namespace zelk {
namespace {

// An open copy: the source, and the destination that goes in place of the
// target only at the commit.
struct Copy {
    Session& Run;
    FileHandle Source = kNoFile;
    FileHandle Destination = kNoFile;

    // Drops the temporary file, so the target keeps its old content, then
    // stops the run.
    [[nodiscard]] bool Fail(StatusCode status, StopSite site) {
        Run.Os().AbandonReplace(Destination);
        if (Source != kNoFile) (void)Run.Os().Close(Source);
        return FatalStop(Run, status, site);
    }
};

// The copy through the program's own buffer, where the host's copy left
// the bytes to it. A frame of its own: a copy that the host makes never
// reaches the stack's pages below the buffer.
[[nodiscard, gnu::noinline]] bool CopyByReads(Copy& copy) {
    Platform& os = copy.Run.Os();
    char buffer[kCopyBufferSize];
    for (;;) {
        size_t got = 0;
        StatusCode status = os.Read(copy.Source, buffer, sizeof buffer, got);
        if (status != kOk) return copy.Fail(status, StopSite::CopyRead);
        if (got == 0) return true;
        size_t written = 0;
        status = os.Write(copy.Destination, buffer, got, written);
        // A target that did not take every byte is no copy.
        if (status == kOk && written != got) status = kDiskFull;
        if (status != kOk) return copy.Fail(status, StopSite::CopyWrite);
    }
}

[[nodiscard]] bool CopyBytes(Copy& copy) {
    bool done = false;
    StatusCode status = copy.Run.Os().CopyInHost(copy.Source, copy.Destination, done);
    if (status != kOk) return copy.Fail(status, StopSite::CopyInHost);
    return done || CopyByReads(copy);
}

}  // namespace

bool CopyFileKeepTime(Session& session, FileHandle source, FileHandle probe,
                      const PathString& destination, bool* changed) {
    Platform& os = session.Os();
    Copy copy{session, source};
    StatusCode status = os.BeginReplace(copy.Source, probe, destination, copy.Destination);
    if (status != kOk) {
        (void)os.Close(copy.Source);
        return FatalStop(session, status, StopSite::CopyCreateTarget);
    }
    if (!CopyBytes(copy)) return false;

    // Times that cannot be had or set do not fail the copy.
    FileTimes times;
    if (os.GetTimes(copy.Source, times)) (void)os.SetTimes(copy.Destination, times);

    status = os.Flush(copy.Destination);
    if (status != kOk) return copy.Fail(status, StopSite::CopyFlush);
    if (changed) *changed = os.ChangesTarget(copy.Destination);
    // The source is closed with the commit, after the rename: it keeps its
    // shared lock a moment longer, and the host may close it with the
    // target's files at once.
    status = os.CommitReplace(copy.Destination, std::exchange(copy.Source, kNoFile));
    if (status != kOk) return copy.Fail(status, StopSite::CopyCommit);
    return true;
}

}  // namespace zelk
