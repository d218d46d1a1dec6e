#pragma once
// The replacement of one target: where the bytes of a copy go, and how they
// take the target's place. Its life is a small set of named states; each
// transition is one member function, and nothing else changes the state.
//
//                  Free
//                   | Begin
//     +-----------+-+---------+-----------+
//     v           v           v           v
//  Unchanged   InPlace     Device     Temporary --Rename--> Renamed
//     |           |           |                                |
//     +-----------+-----------+----------- Commit -------------+--> Free
//
// Unchanged: the target is the source itself, nothing to do. InPlace: the
// directory takes no new file, so the existing target is emptied and
// written. Device: the target is no file on a disk (NUL, a port) and is
// written through. Temporary: a new file beside the target, marked for
// deletion as soon as it is made and while it is written, so that a process
// ended in the middle of a copy leaves nothing behind; its name is fixed
// (".NAME.zelk-swap"), so that one a hard end left in the moments without
// the mark is removed by the next rotation of that target; Rename clears the mark for the rename
// alone and puts the file in the target's place, and the directory is flushed after it where the
// file system allows. Commit takes Temporary through Rename first, and closes everything. Abandon,
// from any state: the temporary file goes, the target keeps what it had, and the replacement is
// Free.
//
// A temporary file replacing an existing target gets its hidden, system and
// archive attributes and its own access list before a byte is written.
// The existing target, when there is one, is held for writing from Begin to
// Commit or Abandon, shared for reading (a viewer may show it meanwhile) and
// for deleting (the rename replaces it): a read-only file is 5 and a process
// that denies writing 162 before a byte is written.

#include <cstdint>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/windows/calls.h"
#include "platform/windows/handle.h"
#include "platform/windows/names.h"
#include "platform/windows/open_files.h"

namespace zelk::windows {

// The random part of temporary names; null: the system's generator.
using RandomSource = uint64_t (*)();

class Replacement {
public:
    enum class State : uint8_t { Free, Unchanged, InPlace, Device, Temporary, Renamed };

    Replacement(const WindowsCalls& sys, Waits& waits, RandomSource random)
        : sys_(sys), waits_(waits), random_(random) {}
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement() { Abandon(); }

    State Now() const { return state_; }
    // The handle the bytes go to; invalid when Free or Unchanged.
    HANDLE Destination() const { return out_.Get(); }

    // Free to one of the first states: opens the destination of a copy of
    // source (an open file, or null) over target. On a failure the
    // replacement stays Free.
    StatusCode Begin(const OpenFile* source, const PathString& target);
    // Brings bytes and times to the disk.
    StatusCode Flush();
    // Puts the destination in place (Temporary goes through Rename) and
    // closes all: Free. On a failure the state stays, for Abandon.
    StatusCode Commit();
    // Any state to Free; the target keeps what it had.
    void Abandon();

private:
    StatusCode IsSource(const OpenFile* source, const PathString& target, bool& same);
    StatusCode StartTemporary();
    StatusCode MakeTemporary(bool& refused);
    void RemoveLeftover();
    StatusCode WriteInPlace(bool empty);
    StatusCode Rename();
    void SyncDirectory();
    void CarryAttributes();
    StatusCode CarryAccessList();
    bool MarkForDeletion(bool remove);
    uint64_t Draw();
    void Clear();

    const WindowsCalls& sys_;
    Waits& waits_;
    RandomSource random_;
    State state_ = State::Free;
    Handle out_;            // where the bytes go: the temporary file or the target
    Handle held_;           // the existing target, held until the rename
    DWORD attributes_ = 0;  // the existing target's
    // Full names in the "\\?\" form: the temporary file while it has one,
    // and the file it replaces.
    wchar_t temporary_[kWideNameCapacity] = {};
    wchar_t target_[kWideNameCapacity] = {};
};

// The status Begin would give before a byte is written, changing nothing:
// an existing target is held for writing and let go. Whether the directory
// takes a new file shows only when one is made: a missing target is 0.
StatusCode ProbeReplace(const WindowsCalls& sys, Waits& waits, const PathString& target);

// ".NAME.zelk-" and part ("swap", the fixed one, or 16 hexadecimal digits
// of RandomPart), beside the target. The name is shortened where the whole
// would exceed a name part's 255 characters or the longest full name: the
// temporary name never makes a valid target fail.
bool TemporaryName(const wchar_t* target, const wchar_t* part, wchar_t* out, size_t capacity);
void RandomPart(uint64_t random, wchar_t (&part)[17]);

}  // namespace zelk::windows
