#include "platform/windows_platform.h"

#include <iterator>

#include "platform/host_rules.h"
#include "platform/windows/handle.h"
#include "platform/windows/interrupt.h"
#include "platform/windows/listing.h"
#include "platform/windows/programs.h"
#include "platform/windows/trust.h"

namespace zelk {

using windows::Replacement;

WindowsPlatform::WindowsPlatform(int argc, const wchar_t* const* argv, RandomSource random,
                                 const WindowsCalls& calls)
    : sys_(calls), files_(sys_, *this), replacement_(sys_, *this, random) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        // Three bytes at most for each UTF-16 unit.
        char narrow[3 * kWideNameCapacity];
        size_t n = Utf8FromWide(argv[i], windows::WideLength(argv[i]), narrow, sizeof(narrow));
        line_.Add(std::string_view(narrow, n));
    }
}

WindowsPlatform::~WindowsPlatform() {
    replacement_.Abandon();
    files_.CloseAll();
}

void WindowsPlatform::Pause() {
    sys_.Sleep(windows::kPauseMilliseconds);
    ActOnInterrupt();
}

void WindowsPlatform::ActOnInterrupt() {
    if (interruptHeld_ || !windows::Interrupted()) return;
    replacement_.Abandon();
    TerminateProcess(GetCurrentProcess(), 255);
}

bool WindowsPlatform::IsReplacement(FileHandle file) const {
    return file == kReplacementFile && replacement_.Now() != Replacement::State::Free;
}

// --- Process -----------------------------------------------------------------

StatusCode WindowsPlatform::BindStandardStreams() {
    // Failures of the system's own (a missing drive, a bad sector) come back
    // as statuses; no dialog waits for a user. (It cannot fail.)
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    const DWORD kStreams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (DWORD stream : kStreams) {
        if (windows::IsOpen(sys_.GetStdHandle(stream))) continue;
        windows::Handle null(
            sys_, sys_.CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | windows::kOpenFlags, nullptr));
        if (!null.Owns()) return windows::LastStatus();
        if (!sys_.SetStdHandle(stream, null.Get())) return windows::LastStatus();
        // The stream owns it now.
        (void)null.Release();
    }
    // Without a console there is nothing to interrupt; that is no failure.
    (void)windows::InstallInterruptHandler(sys_);
    return kOk;
}

void WindowsPlatform::ExitProcess(uint16_t code) {
    // A Ctrl-C noticed before the end still ends the run with 255; one during
    // the process's own teardown does not change its exit code.
    interruptHeld_ = false;
    ActOnInterrupt();
    windows::RemoveInterruptHandler(sys_);
    ::ExitProcess(code);
}

// --- Command line ------------------------------------------------------------

uint16_t WindowsPlatform::ArgCount() const { return line_.Count(); }

LineText WindowsPlatform::Arg(uint16_t n) const { return line_.Arg(n); }

LineText WindowsPlatform::ProgramPath() const {
    constexpr DWORD kCapacity = 1024;
    wchar_t wide[kCapacity];
    DWORD n = sys_.GetModuleFileNameW(nullptr, wide, kCapacity);
    if (n == 0 || n >= kCapacity) return {};
    char narrow[LineText::kCapacity];
    size_t got = Utf8FromWide(wide, n, narrow, sizeof(narrow));
    return LineText::From(std::string_view(narrow, got));
}

// --- Clock -------------------------------------------------------------------

ClockReading WindowsPlatform::Now() {
    SYSTEMTIME t;
    sys_.GetLocalTime(&t);
    ClockReading r;
    r.Year = t.wYear;
    r.Month = t.wMonth;
    r.Day = t.wDay;
    r.Weekday = t.wDayOfWeek;
    r.Hour = t.wHour;
    r.Minute = t.wMinute;
    r.Second = t.wSecond;
    r.Hundredths = static_cast<uint16_t>(t.wMilliseconds / 10);
    return r;
}

// --- Standard output and console ---------------------------------------------

StatusCode WindowsPlatform::WriteStdout(const char* data, size_t size) {
    ActOnInterrupt();
    return windows::WriteWhole(sys_, STD_OUTPUT_HANDLE, data, size);
}

StatusCode WindowsPlatform::WriteConsole(const char* data, size_t size) {
    ActOnInterrupt();
    return windows::WriteWhole(sys_, STD_ERROR_HANDLE, data, size);
}

// --- Files -------------------------------------------------------------------

// The configuration file steers every write: it is read only as the rules
// for it allow (a device's name is not even opened).
StatusCode WindowsPlatform::OpenRead(std::string_view name, FileHandle& file) {
    ActOnInterrupt();
    file = kNoFile;
    if (windows::IsDeviceName(name.substr(LastPartStart(name)))) return kAccessDenied;
    if (StatusCode status = windows::CheckPlantedLinks(sys_, name); status != kOk) return status;
    if (StatusCode status = files_.OpenRead(name, file); status != kOk) return status;
    FileTrust trust;
    StatusCode status =
        windows::JudgeConfig(sys_, files_.Find(file)->File.Get(), false, trust, false);
    if (status == kOk && trust.Verdict == TrustVerdict::Trusted) return kOk;
    (void)files_.Close(file);
    file = kNoFile;
    return status == kOk ? kAccessDenied : status;
}

// A device is never opened as a source or target, not even to look at it:
// a port may wait for ever, the null device would empty a target. Nor is a
// stream of a file: both are refused as a file the run may not use.
StatusCode WindowsPlatform::OpenSource(std::string_view name, FileHandle& file) {
    ActOnInterrupt();
    file = kNoFile;
    if (StatusCode usable = MayUse(name); usable != kOk) return usable;
    return files_.OpenRead(name, file);
}

// A source or target the run may use: a plain file, reached through no
// link another user planted.
StatusCode WindowsPlatform::MayUse(std::string_view name) {
    if (!windows::NamesPlainFile(name)) return kAccessDenied;
    return windows::CheckPlantedLinks(sys_, name);
}

// A target is probed as a source is opened, and an existing one must be a
// file the run may write where it lies.
StatusCode WindowsPlatform::OpenTarget(std::string_view name, FileHandle& file) {
    if (StatusCode status = OpenSource(name, file); status != kOk) return status;
    StatusCode status = windows::MayWriteThere(sys_, files_.Find(file)->File.Get());
    if (status == kOk) return kOk;
    (void)files_.Close(file);
    file = kNoFile;
    return status;
}

StatusCode WindowsPlatform::Read(FileHandle file, char* buffer, size_t size, size_t& got) {
    ActOnInterrupt();
    return files_.Read(file, buffer, size, got);
}

StatusCode WindowsPlatform::OpenAppend(const LineText& name, FileHandle& file) {
    ActOnInterrupt();
    return files_.OpenLog(name.View(), false, file);
}

StatusCode WindowsPlatform::CreateAppend(const LineText& name, FileHandle& file) {
    ActOnInterrupt();
    return files_.OpenLog(name.View(), true, file);
}

StatusCode WindowsPlatform::Write(FileHandle file, const char* data, size_t size, size_t& written) {
    ActOnInterrupt();
    if (!IsReplacement(file)) return files_.Write(file, data, size, written);
    written = 0;
    if (replacement_.Now() == Replacement::State::Unchanged) return kAccessDenied;
    if (size == 0) return kOk;
    DWORD n = 0;
    DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    BOOL ok = sys_.WriteFile(replacement_.Destination(), data, want, &n, nullptr);
    written = n;
    return ok ? kOk : windows::LastStatus();
}

StatusCode WindowsPlatform::Close(FileHandle file) {
    ActOnInterrupt();
    if (!IsReplacement(file)) return files_.Close(file);
    replacement_.Abandon();
    return kOk;
}

// --- Replacing a target ------------------------------------------------------

StatusCode WindowsPlatform::BeginReplace(FileHandle source, FileHandle probe,
                                         const PathString& target, FileHandle& file) {
    // The probe's read is let go first: the target is opened again for
    // writing, with the sharing that excludes every other open.
    if (probe != kNoFile) (void)files_.Close(probe);
    ActOnInterrupt();
    file = kNoFile;
    if (StatusCode usable = MayUse(target.View()); usable != kOk) return usable;
    // The configuration file as a target is replaced as on Linux: our read
    // of it does not keep the target from being held.
    if (StatusCode shared = files_.ShareOwnReads(target.View()); shared != kOk) return shared;
    StatusCode status = replacement_.Begin(files_.Find(source), target);
    if (status == kOk) file = kReplacementFile;
    return status;
}

StatusCode WindowsPlatform::ProbeReplace(const PathString& target) {
    ActOnInterrupt();
    if (StatusCode usable = MayUse(target.View()); usable != kOk) return usable;
    if (StatusCode shared = files_.ShareOwnReads(target.View()); shared != kOk) return shared;
    return windows::ProbeReplace(sys_, *this, target);
}

StatusCode WindowsPlatform::CopyInHost(FileHandle, FileHandle destination, bool& done) {
    // No handle-to-handle copy here: the caller's read and write loop does
    // it, unless the target holds every byte already.
    done = IsReplacement(destination) && replacement_.Now() == Replacement::State::Unchanged;
    return kOk;
}

bool WindowsPlatform::GetTimes(FileHandle file, FileTimes& times) {
    if (!IsReplacement(file)) return files_.GetTimes(file, times);
    return windows::IsOpen(replacement_.Destination()) &&
           windows::TimesOfFile(sys_, replacement_.Destination(), times);
}

bool WindowsPlatform::SetTimes(FileHandle file, const FileTimes& times) {
    if (!IsReplacement(file)) return files_.SetTimes(file, times);
    return windows::IsOpen(replacement_.Destination()) &&
           windows::SetTimesOfFile(sys_, replacement_.Destination(), times);
}

StatusCode WindowsPlatform::Flush(FileHandle file) {
    ActOnInterrupt();
    return IsReplacement(file) ? replacement_.Flush() : kAccessDenied;
}

StatusCode WindowsPlatform::CommitReplace(FileHandle file, FileHandle source) {
    // Closed before the rename, which an open of the same file (a link of
    // the target) would refuse.
    if (source != kNoFile) (void)files_.Close(source);
    ActOnInterrupt();
    if (!IsReplacement(file)) return kAccessDenied;
    // An interrupt during the rename waits for it: the run acts on it at
    // its next call.
    bool renames = replacement_.Now() == Replacement::State::Temporary;
    StatusCode status = replacement_.Commit();
    // The copy is in place: an interrupt from here waits for the block's
    // log line.
    if (renames && replacement_.Now() == Replacement::State::Free) interruptHeld_ = true;
    return status;
}

void WindowsPlatform::AbandonReplace(FileHandle file) {
    if (IsReplacement(file)) replacement_.Abandon();
}

void WindowsPlatform::ReleaseSignals() {
    interruptHeld_ = false;
    ActOnInterrupt();
}

bool WindowsPlatform::ChangesTarget(FileHandle destination) {
    return !(IsReplacement(destination) && replacement_.Now() == Replacement::State::Unchanged);
}

// --- Programs ----------------------------------------------------------------

ProgramEnd WindowsPlatform::RunProgram(std::span<const std::string_view> words, uint16_t seconds) {
    ActOnInterrupt();
    return windows::RunProgram(sys_, words, seconds);
}

ProgramEnd WindowsPlatform::SetWallpaper(std::string_view picture) {
    ActOnInterrupt();
    return windows::SetWallpaper(sys_, picture);
}

FileTrust WindowsPlatform::TrustOf(std::string_view name, FileUse use) {
    return windows::TrustOf(sys_, name, use);
}

FileTrust WindowsPlatform::ProgramTrust(FileHandle config) {
    FileTrust refused;
    refused.Verdict = TrustVerdict::Refused;
    refused.Why = TrustRefusal::NoFile;
    const windows::OpenFile* open = files_.Find(config);
    if (open == nullptr || open->FileKind != windows::OpenFile::Kind::Reading) return refused;
    return windows::ProgramTrust(sys_, open->File.Get());
}

// --- Directories ---------------------------------------------------------------

// Whether a directory takes a new file shows only when one is made, and
// opening a device to see what it is may already act on it.
bool WindowsPlatform::WritesInPlace(const PathString&) { return false; }

NameKind WindowsPlatform::KindOf(std::string_view name) { return windows::KindOf(sys_, name); }

bool WindowsPlatform::IdOf(std::string_view name, FileId& id) {
    return windows::IdOf(sys_, name, id);
}

StatusCode WindowsPlatform::ListFiles(std::string_view directory, FileNameSink& sink, bool& more) {
    return windows::ListFiles(sys_, directory, sink, more);
}

bool WindowsPlatform::GetSize(FileHandle file, uint64_t& size) {
    return files_.GetSize(file, size);
}

// --- The machine -------------------------------------------------------------

Text<64> WindowsPlatform::HostName() {
    wchar_t wide[MAX_COMPUTERNAME_LENGTH + 64];
    DWORD units = static_cast<DWORD>(std::size(wide));
    if (!sys_.GetComputerNameExW(ComputerNameDnsHostname, wide, &units)) return {};
    char narrow[Text<64>::kCapacity];
    size_t got = Utf8FromWide(wide, units, narrow, sizeof narrow);
    return Text<64>::From(std::string_view(narrow, got));
}

}  // namespace zelk
