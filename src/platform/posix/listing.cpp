#include "platform/posix/listing.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/posix/descriptor.h"

namespace zelk::posix {
namespace {

// A listing stream, closed when it goes.
class DirStream {
public:
    DirStream(const SystemCalls& sys, DIR* dir) : sys_(sys), dir_(dir) {}
    ~DirStream() {
        if (dir_ != nullptr) (void)sys_.CloseDir(dir_);
    }
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;
    DIR* Get() const { return dir_; }

private:
    const SystemCalls& sys_;
    DIR* dir_;
};

// A name of a listing that is a regular file after links; only names whose
// kind the listing does not tell cost a call.
bool IsRegularEntry(const SystemCalls& sys, DIR* dir, const struct dirent& entry) {
#if defined(DT_REG) && defined(DT_LNK) && defined(DT_UNKNOWN)
    if (entry.d_type == DT_REG) return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
#endif
    struct stat st;
    return sys.FStatAt(dirfd(dir), entry.d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

StatusCode ListFiles(const SystemCalls& sys, NameResolver& names, std::string_view directory,
                     FileNameSink& sink, bool& more) {
    more = false;
    if (HoldsNul(directory)) return kPathNotFound;
    Place place;
    Descriptor fd;
    struct stat st;
    StatusCode opened =
        names.OpenByName(directory.empty() ? std::string_view(".") : directory, Use::Listing,
                         O_RDONLY | O_DIRECTORY | O_NONBLOCK, 0, place, fd, st);
    place.Dir.Reset();
    if (opened != kOk) return opened;
    DirStream dir(sys, sys.FdOpenDir(fd.Get()));
    if (dir.Get() == nullptr) return StatusFromErrno(errno, Op::Other);
    // The stream owns the descriptor now.
    (void)fd.Release();
    StatusCode status = kOk;
    for (;;) {
        errno = 0;
        const struct dirent* entry = sys.ReadDir(dir.Get());
        if (entry == nullptr) {
            if (errno != 0) status = StatusFromErrno(errno, Op::Read);
            break;
        }
        std::string_view name(entry->d_name);
        if (name.empty() || name.front() == '.') continue;
        if (!sink.Wants(name) || !IsRegularEntry(sys, dir.Get(), *entry)) continue;
        if (!sink.Take(name)) {
            more = true;
            break;
        }
    }
    return status;
}

}  // namespace zelk::posix
