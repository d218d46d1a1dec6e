#include "platform/posix/listing.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/posix/descriptor.h"

namespace zelk::posix {
namespace {

// Room for one read of a listing: a few hundred names of a large folder.
constexpr size_t kListingBuffer = 32768;

// A name of a listing that is a regular file after links; only names whose
// kind the listing does not tell cost a call.
bool IsRegularEntry(const SystemCalls& sys, int dir, const struct dirent64& entry) {
#if defined(DT_REG) && defined(DT_LNK) && defined(DT_UNKNOWN)
    if (entry.d_type == DT_REG) return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
#endif
    struct stat st;
    return sys.FStatAt(dir, entry.d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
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
    // The kernel's records straight into a buffer of our own: no stream to
    // allocate, and no copy of each name.
    alignas(struct dirent64) char buffer[kListingBuffer];
    for (;;) {
        ssize_t got = sys.ReadEntries(fd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return StatusFromErrno(errno, Op::Read);
        if (got == 0) return kOk;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            std::string_view name(entry->d_name);
            if (name.empty() || name.front() == '.') continue;
            if (!sink.Wants(name) || !IsRegularEntry(sys, fd.Get(), *entry)) continue;
            if (!sink.Take(name)) {
                more = true;
                return kOk;
            }
        }
    }
}

}  // namespace zelk::posix
