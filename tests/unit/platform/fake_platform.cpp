#include "platform/fake_platform.h"

#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/host_rules.h"
#include "schedule/calendar.h"

namespace zelk::test {

const char* FakePlatform::CallName(Call call) {
    static const char* const kNames[] = {"BindStandardStreams",
                                         "WriteStdout",
                                         "WriteConsole",
                                         "OpenRead",
                                         "OpenSource",
                                         "OpenTarget",
                                         "Read",
                                         "OpenAppend",
                                         "CreateAppend",
                                         "Write",
                                         "Close",
                                         "BeginReplace",
                                         "CopyInHost",
                                         "GetTimes",
                                         "SetTimes",
                                         "Flush",
                                         "CommitReplace",
                                         "AbandonReplace",
                                         "KindOf",
                                         "WritesInPlace",
                                         "ListFiles",
                                         "GetSize",
                                         "ProbeReplace",
                                         "TrustOf",
                                         "IdOf",
                                         "ProgramTrust",
                                         "RunProgram",
                                         "SetWallpaper"};
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<size_t>(Call::Count));
    return kNames[static_cast<size_t>(call)];
}

FakePlatform::FakePlatform() = default;

FakePlatform::File& FakePlatform::AddFile(const std::string& name, const std::string& data) {
    File& file = Files[name];
    file.Data = data;
    return file;
}

void FakePlatform::SetClock(uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                            uint16_t second, uint16_t hundredths, uint16_t year) {
    Clock =
        ClockReading{year, month, day, Weekday(year, month, day), hour, minute, second, hundredths};
}

void FakePlatform::Fail(Call call, int nth, StatusCode status, bool everyTime) {
    faults_.push_back(Fault{call, nth, status, everyTime, false, 0});
}

void FakePlatform::ShortWrite(int nth, size_t written) {
    faults_.push_back(Fault{Call::Write, nth, kOk, false, true, written});
}

StatusCode FakePlatform::Enter(Call call, const std::string& detail, const Fault** shortWrite) {
    int n = ++calls_[static_cast<size_t>(call)];
    Trace.push_back(std::string(CallName(call)) + (detail.empty() ? "" : " " + detail));
    for (const Fault& fault : faults_) {
        if (fault.FaultedCall != call) continue;
        if (n != fault.Nth && !(fault.EveryTime && n > fault.Nth)) continue;
        if (fault.ShortWrite) {
            if (shortWrite) *shortWrite = &fault;
            continue;
        }
        Trace.back() += " -> " + std::to_string(fault.Status);
        return fault.Status;
    }
    return kOk;
}

StatusCode FakePlatform::Missing(const std::string& name) const {
    std::string dir(DirectoryPart(name));
    // A directory part that names a file is no directory.
    auto file = Files.find(dir);
    if (dir.empty() || Directories.count(dir) || (file != Files.end() && file->second.Directory))
        return kFileNotFound;
    return kPathNotFound;
}

namespace {

// The files here are named as a host reads a name: "out//x" is "out/x".
std::string KeyOf(std::string_view name) {
    std::string key;
    key.reserve(name.size());
    for (char c : name)
        if (c != '/' || key.empty() || key.back() != '/') key += c;
    return key;
}

}  // namespace

std::string FakePlatform::Resolved(std::string name) const {
    for (int hops = 0; hops < 8; ++hops) {
        bool replaced = false;
        for (size_t end = name.find('/');; end = name.find('/', end + 1)) {
            auto it = Files.find(name.substr(0, end));
            if (it != Files.end() && !it->second.LinkTo.empty()) {
                name = it->second.LinkTo + (end == std::string::npos ? "" : name.substr(end));
                replaced = true;
                break;
            }
            if (end == std::string::npos) break;
        }
        if (!replaced) break;
    }
    return name;
}

FileHandle FakePlatform::NewHandle(Handle handle) {
    FileHandle id = next_++;
    handles_.emplace(id, std::move(handle));
    return id;
}

FakePlatform::Handle* FakePlatform::Find(FileHandle file) {
    auto it = handles_.find(file);
    return it == handles_.end() ? nullptr : &it->second;
}

StatusCode FakePlatform::BindStandardStreams() { return Enter(Call::BindStandardStreams, ""); }

void FakePlatform::ExitProcess(uint16_t) { std::abort(); }

CommandLine FakePlatform::Line() const {
    std::vector<const char*> argv{"zelk"};
    for (const std::string& arg : Args) argv.push_back(arg.c_str());
    return CommandLine(static_cast<int>(argv.size()), argv.data());
}

uint16_t FakePlatform::ArgCount() const { return Line().Count(); }

LineText FakePlatform::Arg(uint16_t n) const { return Line().Arg(n); }

LineText FakePlatform::ProgramPath() const { return LineText::From(Program); }

ClockReading FakePlatform::Now() { return Clock; }

StatusCode FakePlatform::WriteStdout(const char* data, size_t size) {
    StatusCode status = Enter(Call::WriteStdout, std::to_string(size));
    if (status == kOk) Stdout.append(data, size);
    return status;
}

StatusCode FakePlatform::WriteConsole(const char* data, size_t size) {
    StatusCode status = Enter(Call::WriteConsole, std::to_string(size));
    if (status == kOk) Console.append(data, size);
    return status;
}

StatusCode FakePlatform::OpenForReading(Call call, std::string_view name, FileHandle& file) {
    std::string key = KeyOf(name);
    file = kNoFile;
    StatusCode status = Enter(call, key);
    if (status != kOk) return status;
    // A name joined from a listing has the host's separator; the files here
    // are named with "/".
    if (kJoinSeparator != '/' && !Files.count(key)) {
        for (char& c : key)
            if (c == kJoinSeparator) c = '/';
    }
    key = Resolved(key);
    // A name that ends in a separator names a directory, which opens for no
    // read (reached through a link too: "mlink/").
    if (key.size() > 1 && key.back() == '/') {
        while (key.size() > 1 && key.back() == '/') key.pop_back();
        if (Directories.count(key)) return kAccessDenied;
        // Nothing else has a name that ends so: no file, nor a new one.
        return kPathNotFound;
    }
    auto it = Files.find(key);
    // A directory opens for no read, as one marked Directory does not.
    if (it == Files.end()) return Directories.count(key) ? kAccessDenied : Missing(key);
    if (it->second.Directory || it->second.Trust.Why != TrustRefusal::None) return kAccessDenied;
    if (call == Call::OpenSource && !it->second.Regular) return kAccessDenied;
    if (it->second.InUse) return kFileInUse;
    file = NewHandle(Handle{Kind::Reading, key, {}, 0, false});
    return kOk;
}

StatusCode FakePlatform::OpenRead(std::string_view name, FileHandle& file) {
    return OpenForReading(Call::OpenRead, name, file);
}

StatusCode FakePlatform::OpenSource(std::string_view name, FileHandle& file) {
    return OpenForReading(Call::OpenSource, name, file);
}

StatusCode FakePlatform::OpenTarget(std::string_view name, FileHandle& file) {
    return OpenForReading(Call::OpenTarget, name, file);
}

StatusCode FakePlatform::Read(FileHandle file, char* buffer, size_t size, size_t& got) {
    got = 0;
    Handle* handle = Find(file);
    StatusCode status = Enter(Call::Read, handle ? handle->Name : "?");
    if (status != kOk) return status;
    if (!handle || handle->HandleKind != Kind::Reading) return kAccessDenied;
    const std::string& data = Files[handle->Name].Data;
    size_t left = data.size() > handle->Position ? data.size() - handle->Position : 0;
    got = left < size ? left : size;
    std::memcpy(buffer, data.data() + handle->Position, got);
    handle->Position += got;
    return kOk;
}

StatusCode FakePlatform::OpenAppend(const LineText& name, FileHandle& file) {
    std::string key = KeyOf(name.View());
    file = kNoFile;
    StatusCode status = Enter(Call::OpenAppend, key);
    if (status != kOk) return status;
    if (IsConsoleName(key)) {
        file = NewHandle(Handle{Kind::Console, key, {}, 0, false});
        return kOk;
    }
    auto it = Files.find(key);
    if (it == Files.end()) return Missing(key);
    File& f = it->second;
    if (f.Directory || f.ReadOnly || f.Trust.Why != TrustRefusal::None) return kAccessDenied;
    if (f.InUse) return kFileInUse;
    if (f.Regular) {
        size_t tail = f.Data.size() < 128 ? f.Data.size() : 128;
        size_t start = f.Data.size() - tail;
        f.Data.resize(start + KeepBeforeCtrlZ(f.Data.data() + start, tail));
    }
    file = NewHandle(Handle{Kind::Appending, key, {}, 0, false});
    return kOk;
}

StatusCode FakePlatform::CreateAppend(const LineText& name, FileHandle& file) {
    std::string key = KeyOf(name.View());
    file = kNoFile;
    StatusCode status = Enter(Call::CreateAppend, key);
    if (status != kOk) return status;
    if (!Files.count(key)) {
        StatusCode missing = Missing(key);
        if (missing != kFileNotFound) return missing;
        Files[key];
    }
    calls_[static_cast<size_t>(Call::OpenAppend)]--;  // not an OpenAppend of its own
    Trace.pop_back();
    StatusCode opened = OpenAppend(name, file);
    Trace.back() = "CreateAppend " + key;
    return opened;
}

StatusCode FakePlatform::Write(FileHandle file, const char* data, size_t size, size_t& written) {
    written = 0;
    Handle* handle = Find(file);
    const Fault* shortWrite = nullptr;
    StatusCode status =
        Enter(Call::Write, (handle ? handle->Name : "?") + " " + std::to_string(size), &shortWrite);
    if (status != kOk) return status;
    if (!handle || handle->HandleKind == Kind::Reading) return kAccessDenied;
    size_t n = shortWrite && shortWrite->Written < size ? shortWrite->Written : size;
    if (handle->HandleKind == Kind::Console) {
        Console.append(data, n);
    } else {
        Files[handle->Name].Data.append(data, n);
    }
    written = n;
    return kOk;
}

StatusCode FakePlatform::Close(FileHandle file) {
    Handle* handle = Find(file);
    StatusCode status = Enter(Call::Close, handle ? handle->Name : "?");
    // The handle is gone whatever the status, as a failing close(2) leaves it.
    handles_.erase(file);
    return status;
}

StatusCode FakePlatform::ReplaceStatus(const std::string& key, bool& inPlace) const {
    inPlace = false;
    auto it = Files.find(key);
    const bool closed = Closed.count(std::string(DirectoryPart(key))) != 0;
    if (it == Files.end()) {
        // No file takes the place of a directory.
        if (Directories.count(key)) return kAccessDenied;
        StatusCode missing = Missing(key);
        if (missing != kFileNotFound) return missing;
        return closed ? kAccessDenied : kOk;
    }
    const File& f = it->second;
    if (f.Directory || f.ReadOnly) return kAccessDenied;
    if (f.InUse || f.SharedLock) return kFileInUse;
    inPlace = !f.Regular || closed;
    return kOk;
}

StatusCode FakePlatform::BeginReplace(FileHandle source, FileHandle probe, const PathString& target,
                                      FileHandle& file) {
    const Handle* held = Find(probe);
    LastProbe = held ? held->Name : "";
    handles_.erase(probe);
    std::string key = KeyOf(target.View());
    const Handle* from = Find(source);
    const bool unchanged = from && Resolved(from->Name) == Resolved(key);
    file = kNoFile;
    StatusCode status = Enter(Call::BeginReplace, key);
    if (status != kOk) return status;
    bool inPlace = false;
    status = ReplaceStatus(key, inPlace);
    if (status != kOk) return status;
    if (inPlace) {
        Files[key].Data.clear();
        file = NewHandle(Handle{Kind::InPlace, key, key, 0, false});
        return kOk;
    }
    std::string temporary = TemporaryName(key);
    Files[temporary] = File{};
    file = NewHandle(Handle{Kind::Replacing, temporary, key, 0, unchanged});
    return kOk;
}

StatusCode FakePlatform::ProbeReplace(const PathString& target) {
    std::string key = KeyOf(target.View());
    StatusCode status = Enter(Call::ProbeReplace, key);
    if (status != kOk) return status;
    bool inPlace = false;
    return ReplaceStatus(key, inPlace);
}

StatusCode FakePlatform::CopyInHost(FileHandle source, FileHandle destination, bool& done) {
    done = false;
    Handle* from = Find(source);
    Handle* to = Find(destination);
    StatusCode status = Enter(Call::CopyInHost, from ? from->Name : "?");
    if (status != kOk || !HostCopies) return status;
    if (!from || !to) return kAccessDenied;
    const std::string& data = Files[from->Name].Data;
    Files[to->Name].Data.append(
        data.substr(from->Position < data.size() ? from->Position : data.size()));
    from->Position = data.size();
    done = true;
    return kOk;
}

bool FakePlatform::GetTimes(FileHandle file, FileTimes& times) {
    Handle* handle = Find(file);
    if (Enter(Call::GetTimes, handle ? handle->Name : "?") != kOk || !handle) return false;
    times = Files[handle->Name].Times;
    return true;
}

bool FakePlatform::GetSize(FileHandle file, uint64_t& size) {
    Handle* handle = Find(file);
    if (Enter(Call::GetSize, handle ? handle->Name : "?") != kOk || !handle) return false;
    size = Files[handle->Name].Data.size();
    return true;
}

bool FakePlatform::WritesInPlace(const PathString& target) {
    std::string key = KeyOf(target.View());
    if (Enter(Call::WritesInPlace, key) != kOk) return false;
    auto it = Files.find(key);
    if (it == Files.end() || it->second.Directory || it->second.ReadOnly) return false;
    return !it->second.Regular || Closed.count(std::string(DirectoryPart(key))) != 0;
}

NameKind FakePlatform::KindOf(std::string_view name) {
    std::string key = KeyOf(name);
    if (Enter(Call::KindOf, key) != kOk) return NameKind::Other;
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    key = Resolved(key);
    if (Directories.count(key)) return NameKind::Directory;
    auto it = Files.find(key);
    if (it == Files.end()) return NameKind::Missing;
    return it->second.Directory ? NameKind::Directory : NameKind::Other;
}

bool FakePlatform::IdOf(std::string_view name, FileId& id) {
    std::string key = KeyOf(name);
    if (Enter(Call::IdOf, key) != kOk) return false;
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    if (key == ".") key.clear();
    key = Resolved(key);
    if (!key.empty() && !Directories.count(key) && !Files.count(key)) return false;
    id = FileId{1, std::hash<std::string>{}(key)};
    return true;
}

StatusCode FakePlatform::ListFiles(std::string_view directory, FileNameSink& sink, bool& more) {
    more = false;
    std::string dir = KeyOf(directory);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    StatusCode status = Enter(Call::ListFiles, dir);
    if (status != kOk) return status;
    dir = Resolved(dir);
    if (!dir.empty() && !Directories.count(dir) && !(Files.count(dir) && Files[dir].Directory)) {
        return Files.count(dir) ? kPathNotFound : Missing(dir);
    }
    for (auto it = Files.rbegin(); it != Files.rend(); ++it) {
        const std::string& name = it->first;
        if (DirectoryPart(name) != dir) continue;
        std::string_view base = std::string_view(name).substr(dir.empty() ? 0 : dir.size() + 1);
        if (dir == "/") base = std::string_view(name).substr(1);
        if (base.empty() || base.front() == '.' || !sink.Wants(base)) continue;
        if (it->second.Directory || !it->second.Regular) continue;
        if (!it->second.LinkTo.empty()) {
            // After the link: a regular file counts, anything else does not.
            auto to = Files.find(Resolved(name));
            if (to == Files.end() || to->second.Directory || !to->second.Regular) continue;
        }
        if (!sink.Take(base)) {
            more = true;
            break;
        }
    }
    return kOk;
}

bool FakePlatform::SetTimes(FileHandle file, const FileTimes& times) {
    Handle* handle = Find(file);
    if (Enter(Call::SetTimes, handle ? handle->Name : "?") != kOk || !handle) return false;
    Files[handle->Name].Times = times;
    return true;
}

StatusCode FakePlatform::Flush(FileHandle file) {
    Handle* handle = Find(file);
    return Enter(Call::Flush, handle ? handle->Name : "?");
}

StatusCode FakePlatform::CommitReplace(FileHandle file, FileHandle source) {
    if (source != file) handles_.erase(source);
    Handle* handle = Find(file);
    StatusCode status = Enter(Call::CommitReplace, handle ? handle->Name : "?");
    if (status != kOk) return status;
    if (!handle) return kAccessDenied;
    if (handle->HandleKind == Kind::Replacing) {
        Files[handle->Target] = Files[handle->Name];
        Files.erase(handle->Name);
    }
    handles_.erase(file);
    return kOk;
}

void FakePlatform::AbandonReplace(FileHandle file) {
    Handle* handle = Find(file);
    Enter(Call::AbandonReplace, handle ? handle->Name : "?");
    if (handle && handle->HandleKind == Kind::Replacing) Files.erase(handle->Name);
    handles_.erase(file);
}

void FakePlatform::ReleaseSignals() { SignalReleases.push_back(Trace.size()); }

bool FakePlatform::ChangesTarget(FileHandle destination) {
    const Handle* handle = Find(destination);
    return !(handle && handle->Unchanged);
}

ProgramEnd FakePlatform::RunProgram(std::span<const std::string_view> words, uint16_t) {
    std::string text;
    for (std::string_view word : words) text += (text.empty() ? "" : " ") + std::string(word);
    ProgramEnd end;
    end.Status = 127;
    if (Enter(Call::RunProgram, text) != kOk) return end;
    Programs.push_back(text);
    return ProgramEnds;
}

ProgramEnd FakePlatform::SetWallpaper(std::string_view picture) {
    std::string text = "WALLPAPER " + std::string(picture);
    ProgramEnd end;
    end.Status = 127;
    if (Enter(Call::SetWallpaper, std::string(picture)) != kOk) return end;
    Programs.push_back(text);
    return ProgramEnds;
}

FileTrust FakePlatform::ProgramTrust(FileHandle config) {
    FileTrust trust;
    trust.Verdict = TrustVerdict::Refused;
    const Handle* handle = Find(config);
    if (Enter(Call::ProgramTrust, handle ? handle->Name : "?") != kOk || !handle) return trust;
    const File& file = Files[Resolved(handle->Name)];
    trust = file.Trust;
    trust.Why = file.ProgramRefusal;
    trust.Verdict = trust.Why == TrustRefusal::None ? TrustVerdict::Trusted : TrustVerdict::Refused;
    return trust;
}

}  // namespace zelk::test

namespace zelk::test {

FileTrust FakePlatform::TrustOf(std::string_view name, FileUse use) {
    std::string key = KeyOf(name);
    (void)use;
    FileTrust trust;
    if (Enter(Call::TrustOf, key) != kOk) return trust;
    auto it = Files.find(Resolved(key));
    if (it == Files.end()) return trust;
    trust = it->second.Trust;
    trust.Verdict = trust.Why == TrustRefusal::None ? TrustVerdict::Trusted : TrustVerdict::Refused;
    return trust;
}

Text<32> FakePlatform::UserName(uint32_t user) {
    return user == 65534 ? Text<32>::From("nobody") : Text<32>();
}

}  // namespace zelk::test
