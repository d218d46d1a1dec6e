#include "platform/windows/replacement.h"

#include <cstddef>
#include <cstring>

#include "platform/windows/trust.h"

namespace zelk::windows {
namespace {

// The rename of an open file over another. With the POSIX flag (Windows 10
// from 1809, NTFS) it replaces a target that others hold open, as long as
// they share deleting, and the handles stay on the old file.
struct RenameInfo {
    DWORD Flags;  // or, for the old rename, ReplaceIfExists in the first byte
    HANDLE RootDirectory;
    DWORD FileNameLength;  // in bytes
    WCHAR FileName[kWideNameCapacity];
};
constexpr DWORD kRenameReplace = 0x1;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
constexpr DWORD kRenamePosix = 0x2;    // FILE_RENAME_FLAG_POSIX_SEMANTICS
constexpr FILE_INFO_BY_HANDLE_CLASS kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// The new name in its "\\?\" form; the system makes it its own.
void SetRenameTarget(RenameInfo& info, const wchar_t* target) {
    size_t n = WideLength(target);
    std::memcpy(info.FileName, target, (n + 1) * sizeof(wchar_t));
    info.RootDirectory = nullptr;
    info.FileNameLength = static_cast<DWORD>(n * sizeof(wchar_t));
}

DWORD RenameSize(const RenameInfo& info) {
    return static_cast<DWORD>(offsetof(RenameInfo, FileName) + info.FileNameLength +
                              sizeof(wchar_t));
}

// Whether nothing of that name exists: a create refused though the name is
// free means the directory takes no new file. A file of that name that is
// being deleted refuses a create too, and its name is not free.
bool NameIsFree(const WindowsCalls& sys, const wchar_t* name) {
    return sys.GetFileAttributesW(name) == INVALID_FILE_ATTRIBUTES &&
           GetLastError() == ERROR_FILE_NOT_FOUND;
}

// Whether a refused rename is another process's handle on the target rather
// than a refusal of the delete right: the target can be opened for deleting.
bool TargetIsHeld(const WindowsCalls& sys, const wchar_t* target) {
    Handle h(sys, sys.CreateFileW(
                      target, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | kOpenFlags, nullptr));
    return h.Owns() || IsSharingError(GetLastError());
}

// The existing target, held for writing, shared for reading and deleting,
// where the rules let the run write it where it lies.
StatusCode HoldTarget(const WindowsCalls& sys, Waits& waits, const PathString& target, Handle& held,
                      BY_HANDLE_FILE_INFORMATION* info = nullptr) {
    StatusCode status = OpenByName(sys, waits, target.View(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING, held, info);
    if (status != kOk) return status;
    bool disk = false;
    status = IsDiskFile(sys, held.Get(), disk);
    if (status == kOk && disk) status = MayWriteThere(sys, held.Get());
    if (status != kOk) held.Reset();
    return status;
}

}  // namespace

StatusCode Replacement::Begin(const OpenFile* source, const PathString& target) {
    if (state_ != State::Free) return kTooManyFiles;
    // Our own read of the source would keep the target from being held.
    bool same = false;
    if (StatusCode status = IsSource(source, target, same); status != kOk) return status;
    if (same) {
        state_ = State::Unchanged;
        return kOk;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    StatusCode status = HoldTarget(sys_, waits_, target, held_, &info);
    attributes_ = info.dwFileAttributes;
    if (status != kOk && status != kFileNotFound) return status;
    bool disk = true;
    if (held_.Owns() && (status = IsDiskFile(sys_, held_.Get(), disk)) != kOk) {
        Clear();
        return status;
    }
    // A device is written through.
    if (!disk) {
        out_ = static_cast<Handle&&>(held_);
        state_ = State::Device;
        return kOk;
    }
    if (!TargetName(sys_, held_.Get(), target.View(), target_, kWideNameCapacity)) {
        Clear();
        return kPathNotFound;
    }
    return StartTemporary();
}

// Whether the target is the source itself (a name without a system form is
// no file, and the hold reports it).
StatusCode Replacement::IsSource(const OpenFile* source, const PathString& target, bool& same) {
    same = false;
    if (!source || source->FileKind != OpenFile::Kind::Reading) return kOk;
    wchar_t system[kWideNameCapacity];
    StatusCode status = SystemName(sys_, target.View(), system, kWideNameCapacity);
    if (status != kOk) return status == kPathNotFound ? kOk : status;
    return SameFile(sys_, source->File.Get(), system, same);
}

// The temporary file beside the target, or, where the directory takes no
// new file but the target may be written, the target itself, emptied.
StatusCode Replacement::StartTemporary() {
    bool refused = false;
    StatusCode status = MakeTemporary(refused);
    if (status == kOk) {
        // Where the file system cannot do this, Abandon still removes the
        // file by name.
        (void)MarkForDeletion(true);
        state_ = State::Temporary;
        if (held_.Owns()) {
            CarryAttributes();
            if ((status = CarryAccessList()) != kOk) Abandon();
        }
        return status;
    }
    temporary_[0] = L'\0';
    if (refused && held_.Owns()) return WriteInPlace(true);
    Clear();
    return status;
}

// Creates the temporary file under the target's fixed temporary name, so
// that the next rotation of the target removes one a hard end left (one no
// run holds open); under a random name only when the fixed one stays taken,
// and again on a clash (one of an earlier run may still be being deleted).
// refused: the directory takes no new file.
StatusCode Replacement::MakeTemporary(bool& refused) {
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        wchar_t part[17] = L"swap";
        if (attempt >= 2) RandomPart(Draw(), part);
        if (!TemporaryName(target_, part, temporary_, kWideNameCapacity)) return kPathNotFound;
        out_ = Handle(sys_,
                      sys_.CreateFileW(temporary_, GENERIC_WRITE | DELETE | WRITE_DAC, 0, nullptr,
                                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL | kOpenFlags, nullptr));
        if (out_.Owns()) return kOk;
        DWORD error = GetLastError();
        bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
                     IsSharingError(error) ||
                     (error == ERROR_ACCESS_DENIED && !NameIsFree(sys_, temporary_));
        if (taken) {
            if (attempt == 0) RemoveLeftover();
            continue;
        }
        refused = error == ERROR_ACCESS_DENIED;
        return StatusFromWindowsError(error);
    }
    // Name after name taken: nothing is written in place for that.
    return kAccessDenied;
}

// The fixed temporary name is taken: a run ended hard (Task Scheduler's
// End, taskkill /F) between its create and its rename left it, or another
// run is about to rename its own, and holds it open sharing nothing. Only a
// plain file that no one holds goes, never what a link leads to.
void Replacement::RemoveLeftover() {
    Handle h(sys_,
             sys_.CreateFileW(temporary_, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | kOpenFlags, nullptr));
    if (!h.Owns()) return;
    BY_HANDLE_FILE_INFORMATION info;
    constexpr DWORD kNoPlainFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (!sys_.GetFileInformationByHandle(h.Get(), &info) ||
        (info.dwFileAttributes & kNoPlainFile) != 0) {
        return;
    }
    FILE_DISPOSITION_INFO remove;
    remove.DeleteFile = TRUE;
    (void)sys_.SetFileInformationByHandle(h.Get(), FileDispositionInfo, &remove, sizeof(remove));
}

// Turns the held target into the destination itself, emptied first where
// asked.
StatusCode Replacement::WriteInPlace(bool empty) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (empty && (!sys_.SetFilePointerEx(held_.Get(), zero, nullptr, FILE_BEGIN) ||
                  !sys_.SetEndOfFile(held_.Get()))) {
        StatusCode status = LastStatus();
        Clear();
        return status;
    }
    out_ = static_cast<Handle&&>(held_);
    state_ = State::InPlace;
    return kOk;
}

// A file whose delete disposition is set is removed by the system when its
// last handle closes, also when the process is ended in the middle of a copy.
bool Replacement::MarkForDeletion(bool remove) {
    FILE_DISPOSITION_INFO info;
    info.DeleteFile = remove ? TRUE : FALSE;
    return sys_.SetFileInformationByHandle(out_.Get(), FileDispositionInfo, &info, sizeof(info)) !=
           0;
}

// Gives the temporary file the target's attributes (hidden, system,
// archive). Its access list is the one the directory gives a new file: an
// access list set on the target alone is not carried over.
void Replacement::CarryAttributes() {
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    DWORD attributes = attributes_ & kKept;
    if (attributes == 0) return;
    FILE_BASIC_INFO basic = {};  // zero times leave the times as they are
    basic.FileAttributes = attributes;
    (void)sys_.SetFileInformationByHandle(out_.Get(), FileBasicInfo, &basic, sizeof(basic));
}

// Gives the temporary file the target's own access list, inherited entries
// and protection included: a target only its owner may read stays so. A
// file system without access lists (FAT) has none to carry; any other
// failure gives up the copy rather than make the target readable to more.
StatusCode Replacement::CarryAccessList() {
    // The largest access list a descriptor holds, with its header.
    alignas(8) unsigned char security[65536 + 64];
    DWORD needed = 0;
    if (!sys_.GetKernelObjectSecurity(held_.Get(), DACL_SECURITY_INFORMATION, security,
                                      sizeof(security), &needed)) {
        return IsUnknownClass(GetLastError()) ? kOk : LastStatus();
    }
    if (!sys_.SetKernelObjectSecurity(out_.Get(), DACL_SECURITY_INFORMATION, security)) {
        return IsUnknownClass(GetLastError()) ? kOk : LastStatus();
    }
    return kOk;
}

StatusCode Replacement::Flush() {
    if (state_ == State::Unchanged) return kOk;
    if (!out_.Owns()) return kAccessDenied;
    if (sys_.FlushFileBuffers(out_.Get())) return kOk;
    // A device written through may have nothing to flush.
    return state_ == State::Device ? kOk : LastStatus();
}

// Temporary to Renamed: the open temporary file over the target. Another
// process's handle on the target (a reader that does not share deleting, or
// any handle where the rename cannot replace an open file) is waited out for
// a moment, then the target is in use; a refused delete right is 5.
StatusCode Replacement::Rename() {
    static_assert(sizeof(RenameInfo) > 2 * kWideNameCapacity);
    RenameInfo info;
    SetRenameTarget(info, target_);
    bool posix = true;
    for (RetryClock retry(sys_);;) {
        info.Flags = posix ? kRenameReplace | kRenamePosix : TRUE;
        FILE_INFO_BY_HANDLE_CLASS kind = posix ? kRenameInfoEx : FileRenameInfo;
        // The file keeps its data only for the rename itself: a process
        // ended while it waits for the target leaves nothing behind. Renamed
        // with the mark, it would take the target with it at the close.
        if (!MarkForDeletion(false)) return LastStatus();
        if (sys_.SetFileInformationByHandle(out_.Get(), kind, &info, RenameSize(info))) {
            // Its name is the target's now: nothing to remove any more.
            temporary_[0] = L'\0';
            state_ = State::Renamed;
            return kOk;
        }
        DWORD error = GetLastError();
        if (posix && IsUnknownClass(error)) {
            // The older rename replaces no file that is open, ours included.
            posix = false;
            held_.Reset();
            continue;
        }
        (void)MarkForDeletion(true);
        bool held =
            IsSharingError(error) || (error == ERROR_ACCESS_DENIED && TargetIsHeld(sys_, target_));
        if (!held) return StatusFromWindowsError(error);
        if (retry.Over()) return kFileInUse;
        waits_.Pause();
    }
}

StatusCode Replacement::Commit() {
    switch (state_) {
        case State::Free:
            return kAccessDenied;
        case State::Unchanged:
            Clear();
            return kOk;
        case State::Temporary:
            if (StatusCode status = Rename(); status != kOk) return status;
            SyncDirectory();
            break;
        default:
            break;
    }
    // The old target first: only the close of the file written counts.
    held_.Reset();
    StatusCode status = out_.Close();
    Clear();
    return status;
}

// Brings the rename to the disk where the file system lets a directory be
// flushed (NTFS, opened for writing); elsewhere it goes with the system's
// own writes, and nothing fails for it.
void Replacement::SyncDirectory() {
    size_t dir = DirectoryLength(target_);
    if (dir == 0) return;
    wchar_t name[kWideNameCapacity];
    std::memcpy(name, target_, dir * sizeof(wchar_t));
    name[dir] = L'\0';
    Handle h(sys_, sys_.CreateFileW(
                       name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | kOpenFlags, nullptr));
    if (h.Owns()) (void)sys_.FlushFileBuffers(h.Get());
}

void Replacement::Abandon() {
    out_.Reset();
    // Gone already when its delete mark held.
    if (state_ == State::Temporary && temporary_[0] != L'\0') (void)sys_.DeleteFileW(temporary_);
    Clear();
}

// Random bytes of the system's generator; without it, the clock's finest
// count and the process.
uint64_t Replacement::Draw() {
    if (random_ != nullptr) return random_();
    uint64_t value = 0;
    if (sys_.GenRandom(reinterpret_cast<PUCHAR>(&value), sizeof(value)) == 0) return value;
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<uint64_t>(counter.QuadPart) * 0x9E3779B97F4A7C15u ^
           (static_cast<uint64_t>(GetCurrentProcessId()) << 32);
}

void Replacement::Clear() {
    out_.Reset();
    held_.Reset();
    temporary_[0] = L'\0';
    state_ = State::Free;
}

StatusCode ProbeReplace(const WindowsCalls& sys, Waits& waits, const PathString& target) {
    Handle held;
    StatusCode status = HoldTarget(sys, waits, target, held);
    return status == kFileNotFound ? kOk : status;
}

void RandomPart(uint64_t random, wchar_t (&part)[17]) {
    for (size_t i = 0; i < 16; ++i) part[i] = L"0123456789abcdef"[(random >> (4 * (15 - i))) & 0xF];
    part[16] = L'\0';
}

bool TemporaryName(const wchar_t* target, const wchar_t* part, wchar_t* out, size_t capacity) {
    const wchar_t kStem[] = L".zelk-";
    constexpr size_t kStemLength = sizeof(kStem) / sizeof(wchar_t) - 1;
    // Room for the longest part, a random one, whichever is used.
    constexpr size_t kDigits = 16;
    constexpr size_t kAdded = 1 + kStemLength + kDigits;
    constexpr size_t kLongestPart = 255;
    size_t dir = DirectoryLength(target);
    size_t base = WideLength(target + dir);
    size_t partLength = WideLength(part);
    if (partLength > kDigits || dir + kAdded + 1 > capacity) return false;
    size_t keep = base;
    if (keep > kLongestPart - kAdded) keep = kLongestPart - kAdded;
    if (dir + kAdded + keep + 1 > capacity) keep = capacity - 1 - dir - kAdded;
    // Half a surrogate pair would be no character.
    if (keep > 0 && target[dir + keep - 1] >= 0xD800 && target[dir + keep - 1] < 0xDC00) --keep;
    wchar_t* p = out;
    std::memcpy(p, target, dir * sizeof(wchar_t));
    p += dir;
    *p++ = L'.';
    std::memcpy(p, target + dir, keep * sizeof(wchar_t));
    p += keep;
    std::memcpy(p, kStem, kStemLength * sizeof(wchar_t));
    p += kStemLength;
    std::memcpy(p, part, (partLength + 1) * sizeof(wchar_t));
    return true;
}

}  // namespace zelk::windows
