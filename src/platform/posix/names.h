#pragma once
// Name resolution and the rules of trust: the one place that decides which
// file a name leads to and whether the run may use it there. Names are
// walked on directory descriptors: a name without links opens in one
// openat2(RESOLVE_NO_SYMLINKS); any other is walked part by part, each
// directory part opened in turn and never through a link, and each link met
// read by hand and followed only where the rules allow. So the kernel's
// protected_symlinks / protected_regular / protected_fifos rules hold in
// sticky, world-writable directories whatever the host's own settings, and a
// caller that goes on to create or rename works in the directory that was
// checked, not in one swapped in by name.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "platform/posix/calls.h"
#include "platform/posix/descriptor.h"

namespace zelk::posix {

// What an open by name is for: which rules apply (Read is the
// configuration file; a listing opens a directory, everything else a
// file; a replacement needs the target's directory).
enum class Use : uint8_t { Read, Source, Target, Log, Listing, Replace };

// The file rights a walk uses in a directory. A run as root takes on, in a
// directory owned by another user, that user's rights (and keeps them for
// the rest of the walk, links included), so the kernel refuses it what
// that user could not do; every other run uses its own.
struct Rights {
    bool Borrowed = false;  // another user's, not the run's own
    uint32_t User = 0;
    uint32_t Group = 0;
};

// Holds a run as root to borrowed rights for the calls made in its scope:
// the file user and group of those rights, no supplementary groups. They
// are given back when it goes. Taken() is false when the host would not
// take them on: the caller then refuses (5) rather than act as root.
class ActingAs {
public:
    ActingAs(const SystemCalls& sys, const Rights& rights);
    ~ActingAs();
    ActingAs(const ActingAs&) = delete;
    ActingAs& operator=(const ActingAs&) = delete;
    bool Taken() const { return taken_; }

private:
    static constexpr int kMaxGroups = 256;
    const SystemCalls& sys_;
    bool switched_ = false;  // something was changed and is given back
    bool taken_ = true;
    int groupCount_ = -1;  // root's supplementary groups, -1: not cleared
    gid_t groups_[kMaxGroups] = {};
};

// Where a name leads once its links are followed: the directory that holds
// its last part and that part.
struct Place {
    // None (-1) when the walk failed; AT_FDCWD for a name without a
    // directory part.
    Descriptor Dir;
    char Base[kMaxName + 1] = {};
    int Links = 0;             // links followed so far, against a loop
    bool DirReadable = false;  // Dir can be flushed itself
    Rights Acting;             // the rights Dir is used with
    // Why the rules refused the file, and whose link or file it was.
    TrustRefusal Why = TrustRefusal::None;
    uint32_t WhyOwner = 0;
    bool Reached() const { return Dir.Get() != -1; }
};

class NameResolver {
public:
    NameResolver(const SystemCalls& sys, uint32_t userId) : sys_(sys), userId_(userId) {}

    // Opens the file name leads to with flags (links at the last part are
    // followed by hand) and checks it for its use; st is what the open
    // found. On a refusal fd is closed. Whatever the outcome, place holds the
    // directory reached: that of a missing last part (status 2) too, none
    // when the walk failed.
    StatusCode OpenByName(std::string_view name, Use use, int flags, mode_t mode, Place& place,
                          Descriptor& fd, struct stat& st);

    // The place a replacement of name works in, for the file fd that a
    // probe opened by that name for reading through no link (st: what its
    // open saw), without opening it again: the directory as OpenByName for
    // Use::Replace reaches it, the rules of that use applied there, and the
    // write permission asked of the open file with that directory's rights.
    // taken false (status 0): a link is on the way now, or the host cannot
    // (or may not) ask an open file; the caller then opens the name itself. Whether the
    // name still leads to fd is the replacement's look before its rename.
    StatusCode ReachOpen(std::string_view name, Place& place, Descriptor& fd, const struct stat& st,
                         bool& taken);

    // 5 for a file that the rules keep us from writing where it lies, in
    // the directory dir used with `acting`.
    StatusCode MayWriteThere(int dir, const Rights& acting, const struct stat& file);

    // Whether the sticky bit of dir keeps the run (with `acting`) from
    // putting a new file in place of `file`, which it may write: the file
    // and the directory belong to others.
    bool StickyKeepsName(int dir, const Rights& acting, const struct stat& file);

    // Whether a leftover temporary file may be removed: only a regular file
    // of the user whose rights are `acting`.
    bool MayRemoveLeftover(const Rights& acting, const struct stat& file) const;

    // What the name stands for.
    NameKind KindOf(std::string_view name);
    // Device and inode of what the name leads to, looked at as KindOf does.
    bool IdOf(std::string_view name, FileId& id);

    // What the rules make of the open configuration file fd as a list of
    // programs to run (Platform::ProgramTrust).
    FileTrust ProgramTrust(int fd) const;

    // What the rules make of the file name leads to, for use; only looks.
    FileTrust TrustOf(std::string_view name, FileUse use);

    uint32_t UserId() const { return userId_; }

private:
    int StatOf(std::string_view name, struct stat& st);
    StatusCode Walk(std::string_view name, Place& place);
    StatusCode WalkFrom(Descriptor dir, std::string_view name, Place& place);
    StatusCode ReadLinkThere(int dir, const char* part, Place& place, char (&target)[kMaxPath],
                             size_t& length);
    StatusCode OpenLast(Place& place, int flags, mode_t mode, Descriptor& fd);
    // The path buffers of the next two lie in frames of their own, entered
    // only where needed: an open that meets no link, as root, reaches no
    // deeper into the stack than its walk.
    [[gnu::noinline]] StatusCode FollowLastLink(Place& place, StatusCode opened, int error,
                                                bool& again);
    bool MayOpenDirectly(std::string_view name, Use use) const;
    [[gnu::noinline]] StatusCode OpenDirectly(std::string_view name, Use use, int flags,
                                              mode_t mode, Descriptor& fd, struct stat& st,
                                              bool& walk);
    StatusCode CheckUse(Use use, Place& place, Descriptor& fd, const struct stat& st);
    StatusCode CheckConfig(Place& place, const struct stat& st) const;
    StatusCode Borrow(int dir, Rights& acting);
    uint32_t ActingUser(const Rights& acting) const {
        return acting.Borrowed ? acting.User : userId_;
    }
    Descriptor Own(int fd) const { return Descriptor(sys_, fd); }

    const SystemCalls& sys_;
    uint32_t userId_;
};

// The rule for a configuration file of a run by `user`: None, or why it is
// refused. With runsPrograms, the stricter rule for a file whose programs
// are run: it must be the user's own or root's and nobody else may write it.
TrustRefusal ConfigRefusal(const struct stat& st, uint32_t user, bool runsPrograms);

// A name from a configuration file may hold a NUL byte, which would end it
// early for the system and so name another file: no file has such a name.
inline bool HoldsNul(std::string_view name) { return name.find('\0') != std::string_view::npos; }

}  // namespace zelk::posix
