#include "platform/posix_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/host_rules.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/listing.h"
#include "platform/posix/programs.h"
#include "platform/posix/signal_guard.h"

namespace zelk {

using posix::Descriptor;
using posix::Op;
using posix::Replacement;
using posix::Use;

namespace {
constexpr int kConsoleFd = 2;
}  // namespace

// --- Process -------------------------------------------------------------------

PosixPlatform::PosixPlatform(int argc, const char* const* argv, const SystemCalls& calls)
    : sys_(calls),
      line_(argc, argv),
      names_(sys_, static_cast<uint32_t>(geteuid())),
      files_(sys_, names_),
      replaceHost_{sys_, names_, files_, static_cast<uint32_t>(getegid()),
                   static_cast<long>(getpid())},
      replacements_{Replacement(replaceHost_), Replacement(replaceHost_)} {
    // A host starts with no temporary file and no signal held.
    posix::ResetSignalGuard();
}

PosixPlatform::~PosixPlatform() {
    for (Replacement& r : replacements_) {
        if (r.Now() != Replacement::State::Free) r.Abandon();
    }
}

StatusCode PosixPlatform::BindStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (sys_.Fcntl(fd, F_GETFD, 0) != -1 || errno != EBADF) continue;
        // The lower numbers are open, so the null device takes this one.
        Descriptor opened(
            sys_, posix::OpenAt(sys_, AT_FDCWD, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY));
        if (!opened.Owns()) return posix::StatusOfOpen(errno);
        if (opened.Get() == fd) {
            (void)opened.Release();
        } else if (sys_.Dup2(opened.Get(), fd) < 0) {
            return posix::StatusFromErrno(errno, Op::Other);
        }
    }
    return posix::InstallSignalGuard(sys_);
}

void PosixPlatform::ExitProcess(uint16_t code) {
    // Nothing is buffered: standard output and the console are written
    // through at every call.
    std::_Exit(code);
}

uint16_t PosixPlatform::ArgCount() const { return line_.Count(); }

LineText PosixPlatform::Arg(uint16_t n) const { return line_.Arg(n); }

LineText PosixPlatform::ProgramPath() const {
    char path[posix::kMaxPath];
    ssize_t n = sys_.ReadLink("/proc/self/exe", path, sizeof path);
    if (n <= 0) return {};
    return LineText::From(std::string_view(path, static_cast<size_t>(n)));
}

// --- Clock ---------------------------------------------------------------------

ClockReading PosixPlatform::Now() {
    struct timespec now {};
    (void)sys_.ClockGetTime(CLOCK_REALTIME, &now);
    posix::CivilTime local;
    int32_t offset = 0;
    if (zone_.OffsetAt(sys_, now.tv_sec, offset)) {
        local = posix::CivilFromSeconds(now.tv_sec + offset);
    } else {
        struct tm converted {};
        time_t seconds = now.tv_sec;
        (void)localtime_r(&seconds, &converted);
        local = {
            converted.tm_year + int64_t{1900},        static_cast<uint16_t>(converted.tm_mon + 1),
            static_cast<uint16_t>(converted.tm_mday), static_cast<uint16_t>(converted.tm_wday),
            static_cast<uint16_t>(converted.tm_hour), static_cast<uint16_t>(converted.tm_min),
            static_cast<uint16_t>(converted.tm_sec)};
    }
    ClockReading reading;
    reading.Year = static_cast<uint16_t>(local.Year);
    reading.Month = local.Month;
    reading.Day = local.Day;
    reading.Weekday = local.Weekday;
    reading.Hour = local.Hour;
    reading.Minute = local.Minute;
    reading.Second = local.Second;
    reading.Hundredths = static_cast<uint16_t>(now.tv_nsec / 10000000);
    return reading;
}

// --- Standard output and console -------------------------------------------------

StatusCode PosixPlatform::WriteStdout(const char* data, size_t size) {
    return posix::WriteWhole(sys_, 1, data, size);
}

StatusCode PosixPlatform::WriteConsole(const char* data, size_t size) {
    return posix::WriteWhole(sys_, kConsoleFd, data, size);
}

namespace {

// The whole text as a decimal number; false for anything else.
bool ReadNumber(std::string_view text, uint64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        uint64_t next = value * 10 + static_cast<uint64_t>(c - '0');
        if (next / 10 != value) return false;
        value = next;
    }
    return true;
}

}  // namespace

bool PosixPlatform::StandardErrorIsJournal() {
    // "DEVICE:INODE", both decimal, as the service manager sets it.
    const char* named = getenv("JOURNAL_STREAM");
    if (named == nullptr) return false;
    std::string_view text(named);
    size_t colon = text.find(':');
    uint64_t device = 0;
    uint64_t inode = 0;
    if (colon == std::string_view::npos || !ReadNumber(text.substr(0, colon), device) ||
        !ReadNumber(text.substr(colon + 1), inode))
        return false;
    struct stat st {};
    if (sys_.FStat(kConsoleFd, &st) != 0) return false;
    return static_cast<uint64_t>(st.st_dev) == device && static_cast<uint64_t>(st.st_ino) == inode;
}

// --- Files ---------------------------------------------------------------------

StatusCode PosixPlatform::OpenRead(std::string_view name, FileHandle& file) {
    return files_.OpenForReading(name, Use::Read, file);
}

StatusCode PosixPlatform::OpenSource(std::string_view name, FileHandle& file) {
    return files_.OpenForReading(name, Use::Source, file);
}

StatusCode PosixPlatform::OpenTarget(std::string_view name, FileHandle& file) {
    return files_.OpenForReading(name, Use::Target, file);
}

StatusCode PosixPlatform::Read(FileHandle file, char* buffer, size_t size, size_t& got) {
    return files_.Read(file, buffer, size, got);
}

StatusCode PosixPlatform::OpenAppend(const LineText& name, FileHandle& file) {
    return OpenLog(name, false, file);
}

StatusCode PosixPlatform::CreateAppend(const LineText& name, FileHandle& file) {
    return OpenLog(name, true, file);
}

StatusCode PosixPlatform::OpenLog(const LineText& name, bool create, FileHandle& file) {
    if (IsConsoleName(name.View())) {
        file = kConsoleFd;
        return kOk;
    }
    return files_.OpenLog(name.View(), create, file);
}

StatusCode PosixPlatform::Write(FileHandle file, const char* data, size_t size, size_t& written) {
    if (Replacement* r = FindReplacement(file)) r->Touch();
    return posix::WriteAll(sys_, file, data, size, written);
}

StatusCode PosixPlatform::Close(FileHandle file) {
    if (file == kConsoleFd) return kOk;
    if (Replacement* r = FindReplacement(file)) {
        r->Abandon();
        return kOk;
    }
    return files_.Close(file);
}

bool PosixPlatform::GetTimes(FileHandle file, FileTimes& times) {
    if (posix::ReadRecord* record = files_.Find(file)) {
        times = record->Times;
        return true;
    }
    struct stat st;
    if (sys_.FStat(file, &st) != 0) return false;
    times = posix::TimesOf(st);
    return true;
}

bool PosixPlatform::GetSize(FileHandle file, uint64_t& size) {
    struct stat st;
    if (sys_.FStat(file, &st) != 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

// --- Replacing a target ------------------------------------------------------------

StatusCode PosixPlatform::BeginReplace(FileHandle source, FileHandle probe,
                                       const PathString& target, FileHandle& file) {
    file = kNoFile;
    // What the probe's open saw, where it met no link on the name's way.
    struct stat seen {};
    const struct stat* probed = nullptr;
    if (const posix::ReadRecord* record = files_.Find(probe); record && !record->Linked) {
        seen = record->Seen;
        probed = &seen;
    }
    Descriptor held = files_.Take(probe);
    Replacement* r = FreeReplacement();
    if (!r) return kTooManyFiles;
    StatusCode status = r->Begin(source, std::move(held), probed, target);
    if (status == kOk) file = r->Destination();
    return status;
}

StatusCode PosixPlatform::CopyInHost(FileHandle source, FileHandle destination, bool& done) {
    done = false;
    Replacement* r = FindReplacement(destination);
    return r ? r->CopyInHost(source, done) : kOk;
}

bool PosixPlatform::SetTimes(FileHandle file, const FileTimes& times) {
    if (Replacement* r = FindReplacement(file)) return r->SetTimes(times);
    struct timespec both[2] = {};
    both[0].tv_sec = static_cast<time_t>(times.AccessSeconds);
    both[0].tv_nsec = static_cast<long>(times.AccessNanoseconds);
    both[1].tv_sec = static_cast<time_t>(times.ModifySeconds);
    both[1].tv_nsec = static_cast<long>(times.ModifyNanoseconds);
    return sys_.FUtimens(file, both) == 0;
}

StatusCode PosixPlatform::Flush(FileHandle file) {
    if (Replacement* r = FindReplacement(file)) return r->Flush();
    return posix::SyncFile(sys_, file);
}

StatusCode PosixPlatform::CommitReplace(FileHandle file, FileHandle source) {
    Replacement* r = FindReplacement(file);
    if (r) return r->Commit(source);
    (void)files_.Close(source);
    return kAccessDenied;
}

void PosixPlatform::AbandonReplace(FileHandle file) {
    if (Replacement* r = FindReplacement(file)) r->Abandon();
}

bool PosixPlatform::ChangesTarget(FileHandle destination) {
    const Replacement* r = FindReplacement(destination);
    return r == nullptr || r->Now() != Replacement::State::Unchanged;
}

void PosixPlatform::ReleaseSignals() { posix::ReleaseHold(posix::Hold::Committing); }

Replacement* PosixPlatform::FindReplacement(FileHandle file) {
    if (file < 0) return nullptr;
    for (Replacement& r : replacements_) {
        if (r.Now() != Replacement::State::Free && r.Destination() == file) return &r;
    }
    return nullptr;
}

Replacement* PosixPlatform::FreeReplacement() {
    for (Replacement& r : replacements_) {
        if (r.Now() == Replacement::State::Free) return &r;
    }
    return nullptr;
}

// --- Programs -------------------------------------------------------------------

ProgramEnd PosixPlatform::RunProgram(std::span<const std::string_view> words, uint16_t seconds) {
    return posix::RunProgram(sys_, words, seconds);
}

ProgramEnd PosixPlatform::SetWallpaper(std::string_view picture) {
    (void)picture;
    ProgramEnd end;
    end.Status = 127;
    return end;
}

// --- Directories -------------------------------------------------------------

NameKind PosixPlatform::KindOf(std::string_view name) { return names_.KindOf(name); }

bool PosixPlatform::IdOf(std::string_view name, FileId& id) { return names_.IdOf(name, id); }

bool PosixPlatform::WritesInPlace(const PathString& target) {
    return posix::WouldWriteInPlace(replaceHost_, target);
}

StatusCode PosixPlatform::ProbeReplace(const PathString& target) {
    return posix::ProbeReplace(replaceHost_, target);
}

StatusCode PosixPlatform::ListFiles(std::string_view directory, FileNameSink& sink, bool& more) {
    return posix::ListFiles(sys_, names_, directory, sink, more);
}

// --- Other users' files ---------------------------------------------------------

FileTrust PosixPlatform::TrustOf(std::string_view name, FileUse use) {
    return names_.TrustOf(name, use);
}

FileTrust PosixPlatform::ProgramTrust(FileHandle config) { return names_.ProgramTrust(config); }

Text<32> PosixPlatform::UserName(uint32_t user) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[1024];
    if (getpwuid_r(static_cast<uid_t>(user), &entry, buffer, sizeof buffer, &found) != 0 ||
        found == nullptr || found->pw_name == nullptr) {
        return {};
    }
    return Text<32>::From(std::string_view(found->pw_name));
}

// --- The machine -----------------------------------------------------------------

Text<64> PosixPlatform::HostName() {
    struct utsname name {};
    if (sys_.Uname(&name) != 0) return {};
    return Text<64>::From(
        std::string_view(name.nodename, strnlen(name.nodename, sizeof name.nodename)));
}

}  // namespace zelk
