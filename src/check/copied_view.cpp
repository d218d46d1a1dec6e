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

const CopiedView::Copied* CopiedView::Find(std::string_view target) const {
    for (uint16_t i = 0; i < count_; ++i)
        if (copied_[i].Target == target) return &copied_[i];
    return nullptr;
}

void CopiedView::Remember(const PathString& target, std::string_view source) {
    // A copy of a target written earlier holds what that one holds.
    const Copied* earlier = Find(source);
    const SourceName held = earlier ? earlier->Source : SourceName::From(source);
    uint16_t slot = 0;
    while (slot < count_ && !(copied_[slot].Target == target)) ++slot;
    if (slot < count_) {
        copied_[slot].Source = held;
        return;
    }
    const bool created = host_.KindOf(target.View()) == NameKind::Missing;
    if (count_ < kRemembered) {
        ++count_;
    } else {
        slot = oldest_;
        oldest_ = static_cast<uint16_t>((oldest_ + 1) % kRemembered);
    }
    copied_[slot] = Copied{target, held, created};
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

StatusCode CopiedView::ListFiles(std::string_view directory, FileNameSink& sink, bool& more) {
    StatusCode status = host_.ListFiles(directory, sink, more);
    if (status != kOk || more) return status;
    const std::string_view listed = Trimmed(directory);
    for (uint16_t i = 0; i < count_; ++i) {
        const Copied& copy = copied_[i];
        const std::string_view name = copy.Target.View();
        if (!copy.Created || Trimmed(DirectoryPart(name)) != listed) continue;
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
StatusCode CopiedView::BeginReplace(FileHandle, const PathString&, FileHandle& file) {
    file = kNoFile;
    return kAccessDenied;
}
StatusCode CopiedView::CopyInHost(FileHandle, FileHandle, bool& done) {
    done = false;
    return kAccessDenied;
}
bool CopiedView::SetTimes(FileHandle, const FileTimes&) { return false; }
StatusCode CopiedView::Flush(FileHandle) { return kAccessDenied; }
StatusCode CopiedView::CommitReplace(FileHandle) { return kAccessDenied; }
void CopiedView::AbandonReplace(FileHandle) {}
bool CopiedView::ChangesTarget(FileHandle) { return false; }

}  // namespace zelk
