#include "platform/posix/names.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace zelk::posix {
namespace {

constexpr int kMaxLinks = 40;

// A directory everyone may write and whose sticky bit keeps each user to
// their own files: /tmp and its kind.
bool OpenToAll(const struct stat& dir) {
    return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
}

// The rule of the kernel's protected_symlinks, protected_regular and
// protected_fifos: in such a directory a link is followed, and a file
// written, only when it belongs to us or to the directory's owner.
bool OwnerTrusted(const struct stat& dir, const struct stat& file, uint32_t userId) {
    return !OpenToAll(dir) || file.st_uid == userId || file.st_uid == dir.st_uid;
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

StatusCode NameResolver::Walk(std::string_view name, Place& place) {
    place = Place();
    // No name names no file.
    if (name.empty()) return kFileNotFound;
    if (HoldsNul(name)) return kPathNotFound;
    // The usual case in one call: a directory part with no link in it (the
    // kernel then walks it as we would); anything else is walked by hand.
    size_t slash = name.rfind('/');
    std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (slash == std::string_view::npos && !base.empty() && base.size() <= kMaxName) {
        std::memcpy(place.Base, base.data(), base.size());
        place.Dir = Own(AT_FDCWD);
        return kOk;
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
                return kOk;
            }
        }
    }
    return WalkFrom(Own(AT_FDCWD), name, place);
}

// Reads the link called part in dir, which an open has just found to be
// one, where the rules let us follow it.
StatusCode NameResolver::ReadLinkThere(int dir, const char* part, int& links,
                                       char (&target)[kMaxPath], size_t& length) {
    if (++links > kMaxLinks) return kPathNotFound;
    Descriptor fd = Own(OpenAt(sys_, dir, part, O_PATH | O_NOFOLLOW));
    // Gone since the open that met it: the caller looks again.
    if (!fd.Owns()) return errno == ENOENT ? kFileNotFound : StatusFromErrno(errno, Op::Open);
    struct stat link;
    struct stat holder;
    if (sys_.FStat(fd.Get(), &link) != 0 || sys_.FStatAt(dir, "", &holder, AT_EMPTY_PATH) != 0) {
        return StatusFromErrno(errno, Op::Other);
    }
    if (!S_ISLNK(link.st_mode)) return kFileNotFound;  // no link (any more): look again
    if (!OwnerTrusted(holder, link, userId_)) return kAccessDenied;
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
    for (;;) {
        const char* path = pending[now];
        if (at == 0 && path[0] == '/') {
            dir.Reset();
            dir = Own(OpenAt(sys_, AT_FDCWD, "/", O_PATH | O_DIRECTORY));
            if (!dir.Owns()) return GiveUp(StatusFromErrno(errno, Op::Open), place);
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
        int sub = OpenAt(sys_, dir.Get(), piece, O_PATH | O_DIRECTORY | O_NOFOLLOW);
        if (sub >= 0) {
            dir = Own(sub);
            at = next;
            continue;
        }
        // A directory part that is missing: the path is not found (3).
        if (errno != ENOTDIR && errno != ELOOP) {
            return GiveUp(StatusFromErrno(errno, Op::Open), place);
        }
        char target[kMaxPath];
        size_t length = 0;
        StatusCode status = ReadLinkThere(dir.Get(), piece, place.Links, target, length);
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
    bool walk = false;
    StatusCode direct = OpenDirectly(name, use, flags, mode, fd, st, walk);
    if (!walk) return direct == kOk ? CheckUse(use, place.Dir.Get(), fd, st) : direct;
    StatusCode status = Walk(name, place);
    if (status != kOk) return status;
    for (;;) {
        fd = Own(OpenAt(sys_, place.Dir.Get(), place.Base, flags | O_NOFOLLOW, mode));
        if (fd.Owns()) break;
        // ELOOP: the last part is a link (also one swapped in just now).
        if (errno != ELOOP) return StatusOfOpen(errno);
        char target[kMaxPath];
        size_t length = 0;
        status = ReadLinkThere(place.Dir.Get(), place.Base, place.Links, target, length);
        if (status == kFileNotFound) continue;
        if (status != kOk) return GiveUp(status, place);
        status = WalkFrom(std::move(place.Dir), std::string_view(target, length), place);
        if (status != kOk) return status;
    }
    if (sys_.FStat(fd.Get(), &st) != 0) {
        status = StatusFromErrno(errno, Op::Other);
        fd.Reset();
        return status;
    }
    return CheckUse(use, place.Dir.Get(), fd, st);
}

// The open that needs no directory: a name without a link anywhere, whose
// file the rules let us use as it is (a file of ours may always be
// written). walk: walk the name by hand instead.
StatusCode NameResolver::OpenDirectly(std::string_view name, Use use, int flags, mode_t mode,
                                      Descriptor& fd, struct stat& st, bool& walk) {
    char path[kMaxPath];
    walk = true;
    if (use == Use::Replace || name.empty() || HoldsNul(name) || name.size() >= sizeof path) {
        return kOk;
    }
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
    if (use == Use::Read || use == Use::Source || use == Use::Listing || st.st_uid == userId_) {
        return kOk;
    }
    // Another user's file: the rules need its directory.
    fd.Reset();
    walk = true;
    return kOk;
}

// Checks the open file fd for its use; on a refusal fd is closed.
StatusCode NameResolver::CheckUse(Use use, int dir, Descriptor& fd, const struct stat& st) {
    StatusCode status = kOk;
    if (S_ISDIR(st.st_mode) != (use == Use::Listing)) {
        status = use == Use::Listing ? kPathNotFound : kAccessDenied;
    } else if (use == Use::Source && !S_ISREG(st.st_mode)) {
        // Nothing is read from a device or FIFO in place of a source.
        status = kAccessDenied;
    } else if ((use == Use::Target || use == Use::Log || use == Use::Replace) &&
               st.st_uid != userId_) {
        status = MayWriteThere(dir, st);
    }
    if (status != kOk) fd.Reset();
    return status;
}

StatusCode NameResolver::MayWriteThere(int dir, const struct stat& file) {
    struct stat holder;
    if (sys_.FStatAt(dir, "", &holder, AT_EMPTY_PATH) != 0) {
        return StatusFromErrno(errno, Op::Other);
    }
    return OwnerTrusted(holder, file, userId_) ? kOk : kAccessDenied;
}

bool NameResolver::MayRemoveLeftover(const struct stat& file) const {
    return S_ISREG(file.st_mode) && file.st_uid == userId_;
}

NameKind NameResolver::KindOf(std::string_view name) {
    if (name.empty() || HoldsNul(name)) return NameKind::Missing;
    char path[kMaxPath];
    if (name.size() >= sizeof path) return NameKind::Other;
    std::memcpy(path, name.data(), name.size());
    path[name.size()] = '\0';
    struct stat st;
    if (sys_.FStatAt(AT_FDCWD, path, &st, 0) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? NameKind::Missing : NameKind::Other;
    }
    return S_ISDIR(st.st_mode) ? NameKind::Directory : NameKind::Other;
}

}  // namespace zelk::posix
