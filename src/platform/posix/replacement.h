#pragma once
// The replacement of one target: where the bytes of a copy go, and how they
// take the target's place. Its life is a small set of named states; each
// transition is one member function, and nothing else changes the state.
//
//                  Free
//                   | Begin
//     +-----------+-+---------+-----------+--------------+
//     v           v           v           v              v
//  Unchanged   InPlace     Device      Unnamed --Name--> Named --Rename--> Renamed
//     |           |           |                                              |
//     +-----------+-----------+-------------- Commit ------------------------+--> Free
//
// Unchanged: the target is the source itself, nothing to do. InPlace: the
// directory takes no new file, so the existing target is emptied and written.
// Device: the target is no regular file (a device, a FIFO) and is written
// through. InPlace too: a target that the sticky bit lets the run write but
// not replace (it belongs to the directory's owner, the run is another
// user); a target written in place loses its set-id bits. Commit takes Unnamed and Named through
// Name and Rename first, and closes everything. Abandon, from any state: the temporary file goes
// (where it has a name), the target keeps what it had, and the replacement is Free.
//
// Every call in the target's directory is made with the rights the walk
// reached it with (another user's, for a run as root in that user's
// directory): a file made there belongs to that user.
//
// Unnamed: an O_TMPFILE file in the target's directory, which nothing can
// leave behind; it is locked, so that no other run takes it for a leftover
// once it has its name. Named: a temporary file with a name there, made exclusively;
// while the signal guard knows the name, a signal removes it first. Rename
// comes after the re-checks that the target's name still names the file
// that was locked (or still none). The existing target, when there is one,
// is held open under the exclusive lock from Begin to Commit or Abandon:
// through the probe's own open where it is a regular file reached through
// no link (the lock raised in place, the write permission asked of it), so
// a file put at the name since the probe is found by that re-check.

#include <sys/stat.h>

#include <cstdint>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/posix/calls.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/names.h"
#include "platform/posix/open_files.h"

namespace zelk::posix {

// What a replacement uses of the host around it.
struct ReplaceHost {
    const SystemCalls& Sys;
    NameResolver& Names;
    OpenFiles& Files;
    uint32_t GroupId;
    long ProcessId;
    uint32_t Serial = 0;        // mixed into temporary names when the host has no random bytes
    bool CloneRefused = false;  // the host has refused a clone; go to the kernel copy at once
};

class Replacement {
public:
    enum class State : uint8_t { Free, Unchanged, InPlace, Device, Unnamed, Named, Renamed };

    explicit Replacement(ReplaceHost& host) : host_(host) {}
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    Replacement(Replacement&&) = delete;
    Replacement& operator=(Replacement&&) = delete;
    ~Replacement() = default;

    State Now() const { return state_; }
    // The descriptor the bytes go to; -1 when Free.
    int Destination() const { return out_.Get(); }

    // Free to one of the first states: opens the destination of a copy of
    // source over target. probe is the target's probe, open for reading, and
    // probed what its open saw (null when a link was on its way): a regular
    // file is held through it, its lock raised in place; otherwise it is
    // closed and the target opened again. On a failure the replacement
    // stays Free.
    StatusCode Begin(int source, Descriptor probe, const struct stat* probed,
                     const PathString& target);
    // Copies the rest of source into the destination inside the host where
    // it can; done is false when the caller must copy with reads and writes.
    StatusCode CopyInHost(int source, bool& done);
    // The destination has received bytes through a write.
    void Touch() { touched_ = true; }
    // Gives the destination the times; false when the host refuses.
    bool SetTimes(const FileTimes& times);
    // Brings bytes and times to the disk; 162 when the source changed.
    StatusCode Flush();
    // Puts the destination in place (Unnamed and Named go through Name and
    // Rename) and closes all, with the source (open for reading, or -1),
    // which is closed whatever the outcome: Free. On a failure the state
    // stays, for Abandon.
    StatusCode Commit(int source);
    // Any state to Free; the target keeps what it had.
    void Abandon();

private:
    StatusCode Hold(Descriptor fd, const struct stat& st);
    StatusCode TakeExisting(Descriptor fd, const struct stat& st);
    StatusCode StartTemporary(const struct stat* target);
    int CreateNamed(mode_t mode);
    StatusCode FallBackInPlace();
    StatusCode WriteHeld();
    StatusCode MatchTarget(const struct stat& target);
    void CarryAttributes(int from, int to);
    StatusCode CheckSourceUnchanged();
    StatusCode PutInPlace();
    StatusCode Name();
    void RemoveLeftover(const char* name);
    StatusCode AdoptNewTarget();
    void Renamed();
    StatusCode SyncDirectory();
    void Drop();
    void Clear();
    bool Exists() const { return held_.Owns(); }
    Descriptor Own(int fd) const { return Descriptor(host_.Sys, fd); }

    ReplaceHost& host_;
    State state_ = State::Free;
    Descriptor out_;   // where the bytes go: the temporary file or the target
    Descriptor held_;  // the existing target, under the exclusive lock
    Descriptor dir_;   // the target's directory
    Rights rights_;    // the file rights dir_ is used with
    bool dirReadable_ = false;
    bool heldWritable_ = false;  // held_ was opened for writing, not a probe's
    mode_t mode_ = 0;            // the existing target's mode
    int source_ = -1;            // the file copied
    uint64_t device_ = 0;        // identity of the existing target
    uint64_t inode_ = 0;
    bool touched_ = false;  // bytes have reached the destination
    char base_[kMaxName + 1] = {};
    char temporary_[kMaxName + 1] = {};  // its name in dir_ while Named
};

// True when Begin would write the existing target in place: it is no
// regular file, or its directory takes no new file while the target may be
// written. Only looks.
bool WouldWriteInPlace(ReplaceHost& host, const PathString& target);

// The status Begin would give before a byte is written, changing nothing:
// an existing target is opened for writing (not emptied) and its exclusive
// lock tried, then let go; a missing one needs a directory that takes a
// new file.
StatusCode ProbeReplace(ReplaceHost& host, const PathString& target);

}  // namespace zelk::posix
