#include "check/copied_view.h"

#include "platform/host_rules.h"

namespace zelk {
namespace {

// A directory as named, without the separators that may end it.
std::string_view Trimmed(std::string_view directory) {
    while (directory.size() > 1 && IsDirectorySeparator(directory.back()))
        directory.remove_suffix(1);
    return directory;
}

}  // namespace

void CopiedView::ExitProcess(uint16_t code) {
    host_.ExitProcess(code);
    // The host's call never returns; the loop only says so to the compiler.
    for (;;) {
    }
}

bool CopiedView::FolderIdOf(std::string_view name, FileId& id) {
    const std::string_view folder = DirectoryPart(name);
    return host_.IdOf(folder.empty() ? std::string_view(".") : folder, id);
}

const CopiedView::Copied* CopiedView::Find(std::string_view name) {
    for (uint16_t i = 0; i < count_; ++i)
        if (copied_[i].Target == name) return &copied_[i];
    // Named otherwise: the same file, or a created one's name in the same
    // directory. Each id is asked once.
    FileId file, folder;
    int fileKnown = -1, folderKnown = -1;  // -1: not asked yet
    const std::string_view last = name.substr(LastPartStart(name));
    for (uint16_t i = 0; i < count_; ++i) {
        const Copied& copy = copied_[i];
        if (!copy.Known) continue;
        if (copy.Created) {
            if (copy.Target.View().substr(LastPartStart(copy.Target.View())) != last) continue;
            if (folderKnown < 0) folderKnown = FolderIdOf(name, folder) ? 1 : 0;
            if (folderKnown == 1 && folder == copy.Id) return &copy;
        } else {
            if (fileKnown < 0) fileKnown = host_.IdOf(name, file) ? 1 : 0;
            if (fileKnown == 1 && file == copy.Id) return &copy;
        }
    }
    return nullptr;
}

void CopiedView::Remember(const PathString& target, std::string_view source) {
    // A copy of a target written earlier holds what that one holds.
    const Copied* earlier = Find(source);
    const SourceName held = earlier ? earlier->Source : SourceName::From(source);
    const Copied* same = Find(target.View());
    if (same != nullptr) {
        copied_[same - copied_].Source = held;
        return;
    }
    Copied copy;
    copy.Target = target;
    copy.Source = held;
    copy.Created = host_.KindOf(target.View()) == NameKind::Missing;
    copy.Known =
        copy.Created ? FolderIdOf(target.View(), copy.Id) : host_.IdOf(target.View(), copy.Id);
    uint16_t slot = count_;
    if (count_ < kRemembered) {
        ++count_;
    } else {
        slot = oldest_;
        oldest_ = static_cast<uint16_t>((oldest_ + 1) % kRemembered);
    }
    copied_[slot] = copy;
}

StatusCode CopiedView::OpenRead(std::string_view name, FileHandle& file) {
    const Copied* copy = Find(name);
    return host_.OpenRead(copy ? copy->Source.View() : name, file);
}

StatusCode CopiedView::OpenSource(std::string_view name, FileHandle& file) {
    const Copied* copy = Find(name);
    return host_.OpenSource(copy ? copy->Source.View() : name, file);
}

// A target that a copy created opens as the file it holds; one that
// existed keeps the host's own rules for it.
StatusCode CopiedView::OpenTarget(std::string_view name, FileHandle& file) {
    const Copied* copy = Find(name);
    if (copy && copy->Created) return host_.OpenSource(copy->Source.View(), file);
    return host_.OpenTarget(name, file);
}

NameKind CopiedView::KindOf(std::string_view name) {
    const Copied* copy = Find(name);
    if (copy && copy->Created) return NameKind::Other;
    return host_.KindOf(name);
}

// A created target is listed in its directory however that is named: as
// the target names it, or another name of the same directory.
StatusCode CopiedView::ListFiles(std::string_view directory, FileNameSink& sink, bool& more) {
    StatusCode status = host_.ListFiles(directory, sink, more);
    if (status != kOk || more) return status;
    const std::string_view listed = Trimmed(directory);
    FileId id;
    int idKnown = -1;  // -1: not asked yet
    for (uint16_t i = 0; i < count_; ++i) {
        const Copied& copy = copied_[i];
        const std::string_view name = copy.Target.View();
        if (!copy.Created) continue;
        if (Trimmed(DirectoryPart(name)) != listed) {
            if (!copy.Known) continue;
            if (idKnown < 0)
                idKnown = host_.IdOf(listed.empty() ? std::string_view(".") : listed, id) ? 1 : 0;
            if (idKnown == 0 || !(id == copy.Id)) continue;
        }
        const std::string_view base = name.substr(LastPartStart(name));
        if (base.empty() || base.front() == '.' || !sink.Wants(base)) continue;
        if (!sink.Take(base)) {
            more = true;
            break;
        }
    }
    return kOk;
}

// The check writes nothing but its report: every call that would change a
// file is refused.
StatusCode CopiedView::OpenAppend(const LineText&, FileHandle& file) {
    file = kNoFile;
    return kAccessDenied;
}
StatusCode CopiedView::CreateAppend(const LineText&, FileHandle& file) {
    file = kNoFile;
    return kAccessDenied;
}
StatusCode CopiedView::Write(FileHandle, const char*, size_t, size_t& written) {
    written = 0;
    return kAccessDenied;
}
// A probe handed over is the host's open: it goes back to the host closed.
StatusCode CopiedView::BeginReplace(FileHandle, FileHandle probe, const PathString&,
                                    FileHandle& file) {
    file = kNoFile;
    if (probe != kNoFile) (void)host_.Close(probe);
    return kAccessDenied;
}
StatusCode CopiedView::CopyInHost(FileHandle, FileHandle, bool& done) {
    done = false;
    return kAccessDenied;
}
bool CopiedView::SetTimes(FileHandle, const FileTimes&) { return false; }
StatusCode CopiedView::Flush(FileHandle) { return kAccessDenied; }
StatusCode CopiedView::CommitReplace(FileHandle, FileHandle source) {
    if (source != kNoFile) (void)host_.Close(source);
    return kAccessDenied;
}
void CopiedView::AbandonReplace(FileHandle) {}
bool CopiedView::ChangesTarget(FileHandle) { return false; }

}  // namespace zelk
