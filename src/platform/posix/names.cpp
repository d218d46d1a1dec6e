#include "platform/posix/names.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace zelk::posix {
namespace {

constexpr int kMaxLinks = 40;

// /proc, whose links to open files (/dev/fd/N, /proc/self/fd/N) name no
// path: only the kernel can follow them.
constexpr long kProcMagic = 0x9fa0;

// A directory whose other writers could plant links or files: one everyone
// may write with the sticky bit (/tmp and its kind), and for a run as root
// any of root's that a group or everybody may write, sticky or not.
bool OpenToOthers(const struct stat& dir, uint32_t actingUser) {
    if ((dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0) return true;
    return actingUser == 0 && dir.st_uid == 0 && (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The rule of the kernel's protected_symlinks, protected_regular and
// protected_fifos: in such a directory a link is followed, and a file
// written, only when it belongs to us or to the directory's owner.
bool OwnerTrusted(const struct stat& dir, const struct stat& file, uint32_t actingUser) {
    return !OpenToOthers(dir, actingUser) || file.st_uid == actingUser || file.st_uid == dir.st_uid;
}

// A refusal by the rules, with the owner of what was refused.
StatusCode Refuse(Place& place, TrustRefusal why, uint32_t owner) {
    place.Why = why;
    place.WhyOwner = owner;
    return kAccessDenied;
}

// head "/" tail into out; false when that is too long a path.
bool JoinPath(char (&out)[kMaxPath], std::string_view head, std::string_view tail) {
    if (head.size() >= kMaxPath || tail.size() >= kMaxPath - head.size() - 1) return false;
    std::string_view parts[] = {head, "/", tail};
    size_t at = 0;
    for (std::string_view part : parts) {
        if (!part.empty()) std::memcpy(out + at, part.data(), part.size());
        at += part.size();
    }
    out[at] = '\0';
    return true;
}

// Gives up a walk: no directory reached.
StatusCode GiveUp(StatusCode status, Place& place) {
    place.Dir.Reset();
    return status;
}

}  // namespace

ActingAs::ActingAs(const SystemCalls& sys, const Rights& rights) : sys_(sys) {
    if (!rights.Borrowed) return;
    switched_ = true;
    groupCount_ = sys_.GetGroups(kMaxGroups, groups_);
    taken_ = groupCount_ >= 0 && sys_.SetGroups(0, nullptr) == 0;
    if (!taken_) return;
    // The group first: with the user's rights the group could not be set.
    (void)sys_.SetFsGid(rights.Group);
    (void)sys_.SetFsUid(rights.User);
    // The calls say only what was before: ask what holds now.
    taken_ = sys_.SetFsGid(static_cast<gid_t>(-1)) == static_cast<int>(rights.Group) &&
             sys_.SetFsUid(static_cast<uid_t>(-1)) == static_cast<int>(rights.User);
}

ActingAs::~ActingAs() {
    if (!switched_) return;
    int saved = errno;
    (void)sys_.SetFsUid(geteuid());
    (void)sys_.SetFsGid(getegid());
    if (groupCount_ >= 0) (void)sys_.SetGroups(static_cast<size_t>(groupCount_), groups_);
    errno = saved;
}

// A run as root that enters a directory of another user takes on that
// user's rights, for good: a link there may lead into root's directories,
// and another user's directory further on must not lend its owner's rights
// to whoever could plant the way to it.
// A directory whose owner cannot be seen is not entered.
StatusCode NameResolver::Borrow(int dir, Rights& acting) {
    if (userId_ != 0 || acting.Borrowed) return kOk;
    struct stat st;
    if (sys_.FStatAt(dir, "", &st, AT_EMPTY_PATH) != 0) return StatusFromErrno(errno, Op::Other);
    if (st.st_uid == 0) return kOk;
    acting.Borrowed = true;
    acting.User = static_cast<uint32_t>(st.st_uid);
    acting.Group = static_cast<uint32_t>(st.st_gid);
    return kOk;
}

StatusCode NameResolver::Walk(std::string_view name, Place& place) {
    place = Place();
    // No name names no file.
    if (name.empty()) return kFileNotFound;
    if (HoldsNul(name)) return kPathNotFound;
    // The usual case in one call: a directory part with no link in it (the
    // kernel then walks it as we would); anything else is walked by hand.
    // Without links the directory that holds the file decides the rights of
    // a run as root: a directory above it can only be swapped by its owner
    // for one of that owner's, which then holds the file and decides.
    size_t slash = name.rfind('/');
    std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (slash == std::string_view::npos && !base.empty() && base.size() <= kMaxName) {
        std::memcpy(place.Base, base.data(), base.size());
        place.Dir = Own(AT_FDCWD);
        StatusCode entered = Borrow(AT_FDCWD, place.Acting);
        return entered == kOk ? kOk : GiveUp(entered, place);
    }
    if (slash != std::string_view::npos && slash > 0 && !base.empty() && base.size() <= kMaxName &&
        base != "." && base != "..") {
        char dir[kMaxPath];
        if (slash < sizeof dir) {
            std::memcpy(dir, name.data(), slash);
            dir[slash] = '\0';
            // Readable where we may, so that it can be flushed after a rename.
            int fd = OpenNoLinks(sys_, dir, O_RDONLY | O_DIRECTORY);
            place.DirReadable = fd >= 0;
            if (fd < 0 && errno == EACCES) fd = OpenNoLinks(sys_, dir, O_PATH | O_DIRECTORY);
            if (fd >= 0) {
                std::memcpy(place.Base, base.data(), base.size());
                place.Dir = Own(fd);
                StatusCode entered = Borrow(fd, place.Acting);
                return entered == kOk ? kOk : GiveUp(entered, place);
            }
        }
    }
    return WalkFrom(Own(AT_FDCWD), name, place);
}

// Reads the link called part in dir, which an open has just found to be
// one, where the rules let us follow it.
StatusCode NameResolver::ReadLinkThere(int dir, const char* part, Place& place,
                                       char (&target)[kMaxPath], size_t& length) {
    if (++place.Links > kMaxLinks) return kPathNotFound;
    ActingAs as(sys_, place.Acting);
    if (!as.Taken()) return kAccessDenied;
    Descriptor fd = Own(OpenAt(sys_, dir, part, O_PATH | O_NOFOLLOW));
    // Gone since the open that met it: the caller looks again.
    if (!fd.Owns()) return errno == ENOENT ? kFileNotFound : StatusFromErrno(errno, Op::Open);
    struct stat link;
    struct stat holder;
    if (sys_.FStat(fd.Get(), &link) != 0 || sys_.FStatAt(dir, "", &holder, AT_EMPTY_PATH) != 0) {
        return StatusFromErrno(errno, Op::Other);
    }
    if (!S_ISLNK(link.st_mode)) return kFileNotFound;  // no link (any more): look again
    if (!OwnerTrusted(holder, link, ActingUser(place.Acting))) {
        return Refuse(place, TrustRefusal::Planted, static_cast<uint32_t>(link.st_uid));
    }
    ssize_t n = sys_.ReadLinkAt(fd.Get(), "", target, sizeof target);
    if (n < 0) return StatusFromErrno(errno, Op::Open);
    if (n == 0 || static_cast<size_t>(n) >= sizeof target) return kPathNotFound;
    length = static_cast<size_t>(n);
    target[length] = '\0';
    return kOk;
}

// Walks name from dir: each directory part is opened in turn, never
// through a link, and each link met is read (where the rules allow) and
// its target walked in its place.
StatusCode NameResolver::WalkFrom(Descriptor dir, std::string_view name, Place& place) {
    // The directories of a walk by hand are opened for their path only.
    place.DirReadable = false;
    place.Dir.Reset();
    char pending[2][kMaxPath];
    int now = 0;
    if (name.size() >= kMaxPath) return GiveUp(kPathNotFound, place);
    std::memcpy(pending[now], name.data(), name.size());
    pending[now][name.size()] = '\0';
    size_t at = 0;
    // The folder we start in decides a relative name only; an absolute one
    // starts at "/" below.
    StatusCode entered = name.front() == '/' ? kOk : Borrow(dir.Get(), place.Acting);
    if (entered != kOk) return GiveUp(entered, place);
    for (;;) {
        const char* path = pending[now];
        if (at == 0 && path[0] == '/') {
            dir.Reset();
            dir = Own(OpenAt(sys_, AT_FDCWD, "/", O_PATH | O_DIRECTORY));
            if (!dir.Owns()) return GiveUp(StatusFromErrno(errno, Op::Open), place);
            entered = Borrow(dir.Get(), place.Acting);
            if (entered != kOk) return GiveUp(entered, place);
            while (path[at] == '/') ++at;
        }
        size_t end = at;
        while (path[end] != '\0' && path[end] != '/') ++end;
        std::string_view part(path + at, end - at);
        if (part.size() > kMaxName) return GiveUp(kPathNotFound, place);
        if (path[end] == '\0') {
            // The last part; a name that ends in "/" names the directory.
            if (part.empty()) part = ".";
            std::memcpy(place.Base, part.data(), part.size());
            place.Base[part.size()] = '\0';
            place.Dir = std::move(dir);
            return kOk;
        }
        size_t next = end;
        while (path[next] == '/') ++next;
        if (part.empty() || part == ".") {
            at = next;
            continue;
        }
        char piece[kMaxName + 1];
        std::memcpy(piece, part.data(), part.size());
        piece[part.size()] = '\0';
        int sub = -1;
        {
            ActingAs as(sys_, place.Acting);
            if (!as.Taken()) return GiveUp(kAccessDenied, place);
            sub = OpenAt(sys_, dir.Get(), piece, O_PATH | O_DIRECTORY | O_NOFOLLOW);
        }
        if (sub >= 0) {
            dir = Own(sub);
            entered = Borrow(dir.Get(), place.Acting);
            if (entered != kOk) return GiveUp(entered, place);
            at = next;
            continue;
        }
        // A directory part that is missing: the path is not found (3).
        if (errno != ENOTDIR && errno != ELOOP) {
            return GiveUp(StatusFromErrno(errno, Op::Open), place);
        }
        char target[kMaxPath];
        size_t length = 0;
        StatusCode status = ReadLinkThere(dir.Get(), piece, place, target, length);
        // A part that is no link is no directory either: path not found.
        if (status == kFileNotFound) status = kPathNotFound;
        if (status != kOk) return GiveUp(status, place);
        // The link's target, then the rest of the name behind it.
        if (!JoinPath(pending[1 - now], std::string_view(target, length), path + next)) {
            return GiveUp(kPathNotFound, place);
        }
        now = 1 - now;
        at = 0;
    }
}

StatusCode NameResolver::OpenByName(std::string_view name, Use use, int flags, mode_t mode,
                                    Place& place, Descriptor& fd, struct stat& st) {
    fd.Reset();
    place = Place();
    bool walk = true;
    StatusCode direct = kOk;
    if (MayOpenDirectly(name, use)) direct = OpenDirectly(name, use, flags, mode, fd, st, walk);
    if (!walk) return direct == kOk ? CheckUse(use, place, fd, st) : direct;
    StatusCode status = Walk(name, place);
    if (status != kOk) return status;
    for (;;) {
        status = OpenLast(place, flags, mode, fd);
        if (status == kOk) break;
        // ELOOP: the last part is a link (also one swapped in just now). A
        // link opened as a directory is no directory to the kernel: ENOTDIR.
        const int error = errno;
        if (error != ELOOP && !(error == ENOTDIR && (flags & O_DIRECTORY) != 0)) return status;
        bool again = false;
        status = FollowLastLink(place, status, error, again);
        if (!again) return status;
    }
    if (sys_.FStat(fd.Get(), &st) != 0) {
        status = StatusFromErrno(errno, Op::Other);
        fd.Reset();
        return status;
    }
    return CheckUse(use, place, fd, st);
}

// The last part of a walk met as a link (error ELOOP, or ENOTDIR opened as
// a directory): the walk goes on at its target, and again says to open the
// new last part. A frame of its own, so that an open met with no link needs
// no room for a link's target on the stack.
StatusCode NameResolver::FollowLastLink(Place& place, StatusCode opened, int error, bool& again) {
    again = false;
    char target[kMaxPath];
    size_t length = 0;
    StatusCode status = ReadLinkThere(place.Dir.Get(), place.Base, place, target, length);
    // No link: look again, or for ENOTDIR it is a file and no directory.
    if (status == kFileNotFound && error == ENOTDIR) return opened;
    if (status == kFileNotFound) {
        again = true;
        return kOk;
    }
    if (status != kOk) return GiveUp(status, place);
    status = WalkFrom(std::move(place.Dir), std::string_view(target, length), place);
    again = status == kOk;
    return status;
}

StatusCode NameResolver::ReachOpen(std::string_view name, Place& place, Descriptor& fd,
                                   const struct stat& st, bool& taken) {
    taken = false;
    StatusCode status = Walk(name, place);
    if (status != kOk || place.Links > 0) return status;
    {
        ActingAs as(sys_, place.Acting);
        if (!as.Taken()) return kAccessDenied;
        // The rights an open for writing would need, asked of the file held.
        if (sys_.FAccessAt(fd.Get(), "", W_OK, AT_EMPTY_PATH | AT_EACCESS) != 0) {
            const int error = errno;
            // A kernel without the call, or a filter that refuses it (EPERM,
            // which an immutable file gives too): the open for writing tells.
            if (error == ENOSYS || error == EINVAL || error == EPERM) return kOk;
            if (place.Acting.Borrowed && error == EACCES) {
                (void)Refuse(place, TrustRefusal::OwnerRights, place.Acting.User);
            }
            return StatusOfOpen(error);
        }
    }
    taken = true;
    return CheckUse(Use::Replace, place, fd, st);
}

// Opens the last part of a walk with the rights of its directory, never
// through a link (ELOOP: it is one), except the kernel's own links of /proc
// to open files, which only the kernel can follow. What borrowed rights
// could not open is refused for them.
StatusCode NameResolver::OpenLast(Place& place, int flags, mode_t mode, Descriptor& fd) {
    ActingAs as(sys_, place.Acting);
    if (!as.Taken()) {
        errno = EPERM;
        return kAccessDenied;
    }
    fd = Own(OpenAt(sys_, place.Dir.Get(), place.Base, flags | O_NOFOLLOW, mode));
    // An O_PATH open takes a link itself: it is met as a link all the same.
    struct stat st;
    if (fd.Owns() && (flags & O_PATH) != 0 && sys_.FStat(fd.Get(), &st) == 0 &&
        S_ISLNK(st.st_mode)) {
        fd.Reset();
        errno = ELOOP;
    }
    struct statfs fs;
    if (!fd.Owns() && errno == ELOOP && place.Dir.Owns() &&
        sys_.FStatFs(place.Dir.Get(), &fs) == 0 && static_cast<long>(fs.f_type) == kProcMagic) {
        fd = Own(OpenAt(sys_, place.Dir.Get(), place.Base, flags, mode));
    }
    if (fd.Owns()) return kOk;
    int error = errno;
    if (place.Acting.Borrowed && (error == EACCES || error == EPERM)) {
        (void)Refuse(place, TrustRefusal::OwnerRights, place.Acting.User);
    }
    errno = error;
    return StatusOfOpen(error);
}

// Whether OpenDirectly may open the name: a replacement, a run as root and
// a name no path holds are walked by hand.
bool NameResolver::MayOpenDirectly(std::string_view name, Use use) const {
    return use != Use::Replace && userId_ != 0 && !name.empty() && !HoldsNul(name) &&
           name.size() < kMaxPath;
}

// The open that needs no directory: a name without a link anywhere, whose
// file the rules let us use as it is (a file of ours may always be
// written). walk: walk the name by hand instead.
StatusCode NameResolver::OpenDirectly(std::string_view name, Use use, int flags, mode_t mode,
                                      Descriptor& fd, struct stat& st, bool& walk) {
    char path[kMaxPath];
    walk = true;
    std::memcpy(path, name.data(), name.size());
    path[name.size()] = '\0';
    fd = Own(OpenNoLinks(sys_, path, flags | O_NOFOLLOW, mode));
    if (!fd.Owns()) return kOk;
    walk = false;
    if (sys_.FStat(fd.Get(), &st) != 0) {
        StatusCode status = StatusFromErrno(errno, Op::Other);
        fd.Reset();
        return status;
    }
    // An O_PATH open takes a link itself: it is walked by hand.
    if (S_ISLNK(st.st_mode)) {
        fd.Reset();
        walk = true;
        return kOk;
    }
    if (use == Use::Read || use == Use::Source || use == Use::Listing || st.st_uid == userId_) {
        return kOk;
    }
    // Another user's file: the rules need its directory.
    fd.Reset();
    walk = true;
    return kOk;
}

// Checks the open file fd for its use; on a refusal fd is closed.
StatusCode NameResolver::CheckUse(Use use, Place& place, Descriptor& fd, const struct stat& st) {
    StatusCode status = kOk;
    if (use == Use::Read && !S_ISDIR(st.st_mode)) {
        status = CheckConfig(place, st);
    } else if (S_ISDIR(st.st_mode) != (use == Use::Listing)) {
        status = use == Use::Listing ? kPathNotFound : kAccessDenied;
    } else if (use == Use::Source && !S_ISREG(st.st_mode)) {
        // Nothing is read from a device or FIFO in place of a source.
        status = kAccessDenied;
    } else if ((use == Use::Target || use == Use::Log || use == Use::Replace) &&
               st.st_uid != ActingUser(place.Acting)) {
        status = MayWriteThere(place.Dir.Get(), place.Acting, st);
        if (status == kAccessDenied) (void)Refuse(place, TrustRefusal::Planted, st.st_uid);
    }
    if (status != kOk) fd.Reset();
    return status;
}

// The configuration file steers every write of the run: a run as root
// reads only one of root's that no one else may change (a group write bit
// only for root's group), no run one that everybody may change, and it must
// be a regular file or a pipe, so that nothing endless is read.
// A file whose programs are run must moreover be the user's own or root's,
// and no group may write it (but root's own group for a run as root).
TrustRefusal ConfigRefusal(const struct stat& st, uint32_t user, bool runsPrograms) {
    const auto owner = static_cast<uint32_t>(st.st_uid);
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) return TrustRefusal::NoFile;
    if (owner != 0 && (user == 0 || (runsPrograms && owner != user)))
        return TrustRefusal::OtherOwner;
    const bool groupWrites = (st.st_mode & S_IWGRP) != 0 && !(user == 0 && st.st_gid == 0);
    if ((st.st_mode & S_IWOTH) != 0 || (groupWrites && (user == 0 || runsPrograms)))
        return TrustRefusal::OthersWrite;
    return TrustRefusal::None;
}

StatusCode NameResolver::CheckConfig(Place& place, const struct stat& st) const {
    const TrustRefusal why = ConfigRefusal(st, userId_, false);
    if (why == TrustRefusal::None) return kOk;
    return Refuse(place, why, static_cast<uint32_t>(st.st_uid));
}

FileTrust NameResolver::ProgramTrust(int fd) const {
    FileTrust trust;
    struct stat st {};
    trust.Verdict = TrustVerdict::Refused;
    if (sys_.FStat(fd, &st) != 0) {
        trust.Why = TrustRefusal::NoFile;
        return trust;
    }
    trust.Why = ConfigRefusal(st, userId_, true);
    if (trust.Why == TrustRefusal::None) trust.Verdict = TrustVerdict::Trusted;
    trust.Owner = static_cast<uint32_t>(st.st_uid);
    trust.Group = static_cast<uint32_t>(st.st_gid);
    trust.Mode = static_cast<uint32_t>(st.st_mode & 07777);
    return trust;
}

StatusCode NameResolver::MayWriteThere(int dir, const Rights& acting, const struct stat& file) {
    struct stat holder;
    if (sys_.FStatAt(dir, "", &holder, AT_EMPTY_PATH) != 0) {
        return StatusFromErrno(errno, Op::Other);
    }
    return OwnerTrusted(holder, file, ActingUser(acting)) ? kOk : kAccessDenied;
}

bool NameResolver::StickyKeepsName(int dir, const Rights& acting, const struct stat& file) {
    const uint32_t user = ActingUser(acting);
    // Root's own rights may always rename, and anyone may rename over a file
    // of their own: only then is the directory looked at.
    if (user == 0 || file.st_uid == user) return false;
    struct stat holder;
    if (sys_.FStatAt(dir, "", &holder, AT_EMPTY_PATH) != 0) return false;
    return (holder.st_mode & S_ISVTX) != 0 && holder.st_uid != user;
}

bool NameResolver::MayRemoveLeftover(const Rights& acting, const struct stat& file) const {
    return S_ISREG(file.st_mode) && file.st_uid == ActingUser(acting);
}

FileTrust NameResolver::TrustOf(std::string_view name, FileUse use) {
    static constexpr Use kUses[] = {Use::Read, Use::Log, Use::Source, Use::Target};
    FileTrust trust;
    Place place;
    Descriptor fd;
    struct stat st {};
    // For its path only: a FIFO is not opened, so no writer waiting on it
    // is let through to a reader that goes again at once.
    StatusCode status = OpenByName(name, kUses[static_cast<int>(use)], O_PATH, 0, place, fd, st);
    trust.OtherRights = place.Acting.Borrowed;
    trust.RightsOf = place.Acting.User;
    // An open for its path asks for no rights on the file: ask the kernel
    // whether the borrowed ones would read it (or write a target or log).
    if (status == kOk && place.Acting.Borrowed) {
        const int wanted = use == FileUse::Target || use == FileUse::Log ? W_OK : R_OK;
        ActingAs as(sys_, place.Acting);
        if (!as.Taken() || sys_.FAccessAt(place.Dir.Get(), place.Base, wanted, AT_EACCESS) != 0) {
            status = Refuse(place, TrustRefusal::OwnerRights, place.Acting.User);
        }
    }
    if (place.Why != TrustRefusal::None) {
        trust.Verdict = TrustVerdict::Refused;
        trust.Why = place.Why;
    } else if (status == kOk) {
        trust.Verdict = TrustVerdict::Trusted;
        trust.Pipe = S_ISFIFO(st.st_mode);
    } else if (status != kFileNotFound && status != kPathNotFound) {
        trust.Verdict = TrustVerdict::Trusted;
    }
    // What the open found, where it found a file.
    if (st.st_ino != 0) {
        trust.Owner = static_cast<uint32_t>(st.st_uid);
        trust.Group = static_cast<uint32_t>(st.st_gid);
        trust.Mode = static_cast<uint32_t>(st.st_mode & 07777);
    }
    if (place.Why != TrustRefusal::None) trust.Owner = place.WhyOwner;
    return trust;
}

// What name leads to, links followed; -1 with errno when nothing.
int NameResolver::StatOf(std::string_view name, struct stat& st) {
    char path[kMaxPath];
    if (name.size() >= sizeof path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(path, name.data(), name.size());
    path[name.size()] = '\0';
    return sys_.FStatAt(AT_FDCWD, path, &st, 0);
}

NameKind NameResolver::KindOf(std::string_view name) {
    if (name.empty() || HoldsNul(name)) return NameKind::Missing;
    struct stat st;
    if (StatOf(name, st) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? NameKind::Missing : NameKind::Other;
    }
    return S_ISDIR(st.st_mode) ? NameKind::Directory : NameKind::Other;
}

bool NameResolver::IdOf(std::string_view name, FileId& id) {
    struct stat st;
    if (name.empty() || HoldsNul(name) || StatOf(name, st) != 0) return false;
    id.Device = static_cast<uint64_t>(st.st_dev);
    id.Node = static_cast<uint64_t>(st.st_ino);
    return true;
}

}  // namespace zelk::posix
