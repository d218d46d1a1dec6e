#include "platform/windows/trust.h"

#include "platform/host_rules.h"
#include "platform/windows/handle.h"
#include "platform/windows/names.h"

namespace zelk::windows {

template <size_t Capacity>
bool FileSecurity<Capacity>::Read(const WindowsCalls& sys, HANDLE file, SECURITY_INFORMATION what) {
    DWORD needed = 0;
    if (!sys.GetKernelObjectSecurity(file, what, bytes_, Capacity, &needed)) return false;
    const auto* head = reinterpret_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(bytes_);
    if ((head->Control & SE_SELF_RELATIVE) != 0) return true;
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
}

template <size_t Capacity>
DWORD FileSecurity<Capacity>::OwnerAt() const {
    return reinterpret_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(bytes_)->Owner;
}

template <size_t Capacity>
PACL FileSecurity<Capacity>::Dacl() const {
    const auto* head = reinterpret_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(bytes_);
    if ((head->Control & SE_DACL_PRESENT) == 0) return nullptr;
    return Part<ACL>(head->Dacl);
}

template class FileSecurity<kOwnerSecurityBytes>;
template class FileSecurity<kFullSecurityBytes>;

bool RunUser::Read(const WindowsCalls& sys) {
    HANDLE token = nullptr;
    if (!sys.OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    Handle own(sys, token);
    DWORD size = 0;
    if (!sys.GetTokenInformation(token, TokenUser, buffer_, sizeof buffer_, &size)) return false;
    TOKEN_ELEVATION elevation{};
    elevated_ =
        !sys.GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) ||
        elevation.TokenIsElevated != 0;
    return true;
}

bool IsTrustedOwner(const WindowsCalls& sys, PSID sid, PSID user) {
    if (sid == nullptr) return false;
    if (user != nullptr && sys.EqualSid(sid, user)) return true;
    return sys.IsWellKnownSid(sid, WinLocalSystemSid) ||
           sys.IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

namespace {

// The SIDs that every user of the machine is one of.
bool IsEverybody(const WindowsCalls& sys, PSID sid) {
    for (WELL_KNOWN_SID_TYPE kind :
         {WinWorldSid, WinAuthenticatedUserSid, WinBuiltinUsersSid, WinInteractiveSid}) {
        if (sys.IsWellKnownSid(sid, kind)) return true;
    }
    return false;
}

// Two owners alike; a file system that keeps none gives neither one.
bool SameOwner(const WindowsCalls& sys, PSID a, PSID b) {
    if (a == nullptr || b == nullptr) return a == b;
    return sys.EqualSid(a, b) != 0;
}

}  // namespace

Writer OtherWriter(const WindowsCalls& sys, PACL dacl, PSID user, bool everybody) {
    constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC |
                                         WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | DELETE;
    Writer writer;
    // No list at all: everybody may do everything.
    if (dacl == nullptr) {
        writer.Any = true;
        return writer;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!sys.GetAce(dacl, i, &entry)) {
            writer.Any = true;
            return writer;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = &allowed->SidStart;
        if ((allowed->Mask & kWriteRights) == 0) continue;
        const bool counts = everybody ? IsEverybody(sys, sid)
                                      : !IsTrustedOwner(sys, sid, user) &&
                                            !sys.IsWellKnownSid(sid, WinCreatorOwnerSid);
        if (counts) {
            writer.Any = true;
            writer.Sid = sid;
            return writer;
        }
    }
    return writer;
}

Text<96> AccountName(const WindowsCalls& sys, PSID sid) {
    Text<96> account;
    if (sid == nullptr) return Text<96>::From("Everyone");
    wchar_t name[64];
    wchar_t domain[64];
    DWORD nameUnits = 64;
    DWORD domainUnits = 64;
    SID_NAME_USE use;
    if (sys.LookupAccountSidW(nullptr, sid, name, &nameUnits, domain, &domainUnits, &use)) {
        // As the system shows it: BUILTIN\Users, NT AUTHORITY\SYSTEM, Everyone.
        char bytes[3 * 64];
        if (domain[0] != L'\0') {
            account.Append(std::string_view(
                bytes, Utf8FromWide(domain, WideLength(domain), bytes, sizeof bytes)));
            account.Append("\\");
        }
        account.Append(
            std::string_view(bytes, Utf8FromWide(name, WideLength(name), bytes, sizeof bytes)));
        MaskControlBytes(account);
        return account;
    }
    // S-1-5-21-...: the revision, the 48-bit authority, each sub-authority.
    const auto* raw = static_cast<const SID*>(sid);
    account.Append("S-");
    AppendDecimal(account, raw->Revision);
    uint64_t authority = 0;
    for (BYTE byte : raw->IdentifierAuthority.Value) authority = authority << 8 | byte;
    account.Append("-");
    AppendDecimal(account, static_cast<uint32_t>(authority));
    for (BYTE i = 0; i < raw->SubAuthorityCount && i < SID_MAX_SUB_AUTHORITIES; ++i) {
        account.Append("-");
        AppendDecimal(account, static_cast<uint32_t>(raw->SubAuthority[i]));
    }
    return account;
}

namespace {

// Where the parts of a full name begin that a walk looks at: after the
// drive ("C:\"), the "\\?\" form's drive, or a share ("\\server\share\").
size_t RootLength(const wchar_t* full) {
    auto after = [full](size_t from, int separators) {
        size_t i = from;
        for (; full[i] != L'\0' && separators > 0; ++i) {
            if (full[i] == L'\\') --separators;
        }
        return i;
    };
    if (full[0] == L'\\' && full[1] == L'\\' && full[2] == L'?' && full[3] == L'\\') {
        bool unc = (full[4] == L'U' || full[4] == L'u') && full[5] == L'N' && full[6] == L'C' &&
                   full[7] == L'\\';
        return unc ? after(8, 2) : after(4, 1);
    }
    if (full[0] == L'\\' && full[1] == L'\\') return after(2, 2);
    return full[0] != L'\0' && full[1] == L':' ? after(2, 1) : 0;
}

// The security of what a full name names itself (a link, not what it leads
// to); false when the system tells none.
template <size_t Capacity>
bool SecurityOf(const WindowsCalls& sys, const wchar_t* name, SECURITY_INFORMATION what,
                FileSecurity<Capacity>& security) {
    Handle h(sys,
             sys.CreateFileW(
                 name, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                 nullptr, OPEN_EXISTING,
                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS | kOpenFlags, nullptr));
    return h.Owns() && security.Read(sys, h.Get(), what);
}

// A refusal by the rules, with the account it is about.
StatusCode Refuse(const WindowsCalls& sys, FileTrust* refusal, TrustRefusal why, PSID account,
                  bool named = true) {
    if (refusal != nullptr) {
        refusal->Verdict = TrustVerdict::Refused;
        refusal->Why = why;
        if (named) refusal->Account = AccountName(sys, account);
    }
    return kAccessDenied;
}

// Whether the link at full[0, end) was planted: another's, in a folder
// others may write. A link or folder that tells nothing was.
StatusCode CheckLink(const WindowsCalls& sys, wchar_t* full, size_t end, size_t folderEnd,
                     RunUser& user, FileTrust* refusal) {
    wchar_t kept = full[end];
    full[end] = L'\0';
    OwnerSecurity link;
    bool known = SecurityOf(sys, full, OWNER_SECURITY_INFORMATION, link);
    full[end] = kept;
    if (known && IsTrustedOwner(sys, link.Owner(), user.Sid())) return kOk;
    kept = full[folderEnd];
    full[folderEnd] = L'\0';
    FullSecurity folder;
    bool folderKnown = SecurityOf(sys, full, DACL_SECURITY_INFORMATION, folder);
    full[folderEnd] = kept;
    if (known && folderKnown && !OthersMayWrite(sys, folder.Dacl(), user.Sid())) return kOk;
    return Refuse(sys, refusal, TrustRefusal::Planted, known ? link.Owner() : nullptr);
}

}  // namespace

StatusCode CheckPlantedLinks(const WindowsCalls& sys, std::string_view name, FileTrust* refusal) {
    // No name is no file: the open that follows says so.
    if (name.empty()) return kOk;
    wchar_t full[kWideNameCapacity];
    if (StatusCode status = SystemName(sys, name, full, kWideNameCapacity); status != kOk) {
        // The open that follows reports a name without a system form.
        return status == kPathNotFound ? kOk : status;
    }
    RunUser user;
    bool userRead = false;
    size_t folderEnd = RootLength(full);
    for (size_t i = folderEnd; full[i] != L'\0'; ++i) {
        if (full[i + 1] != L'\0' && full[i + 1] != L'\\' && full[i + 1] != L'/') continue;
        size_t end = i + 1;
        wchar_t kept = full[end];
        full[end] = L'\0';
        DWORD attributes = sys.GetFileAttributesW(full);
        DWORD error = GetLastError();
        full[end] = kept;
        // A part that is missing, or that answers no question of attributes
        // (a device), is no link: the open that follows decides.
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                           IsUnknownClass(error)
                       ? kOk
                       : StatusFromWindowsError(error);
        }
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            if (!userRead && !(userRead = user.Read(sys))) return kAccessDenied;
            if (StatusCode status = CheckLink(sys, full, end, folderEnd, user, refusal);
                status != kOk)
                return status;
        }
        folderEnd = end;
        if (full[end] != L'\0') ++i;  // past the separator
    }
    return kOk;
}

StatusCode MayWriteThere(const WindowsCalls& sys, HANDLE file, FileTrust* refusal) {
    OwnerSecurity own;
    if (!own.Read(sys, file, OWNER_SECURITY_INFORMATION))
        return IsUnknownClass(GetLastError()) ? kOk : LastStatus();
    RunUser user;
    if (!user.Read(sys)) return LastStatus() == kOk ? kAccessDenied : LastStatus();
    if (IsTrustedOwner(sys, own.Owner(), user.Sid())) return kOk;
    // Another's file: the folder it lies in decides.
    wchar_t full[kWideNameCapacity];
    if (!TargetName(sys, file, {}, full, kWideNameCapacity))
        return Refuse(sys, refusal, TrustRefusal::Planted, own.Owner());
    // The folder's name, without its last separator but for a drive's root.
    size_t folderEnd = DirectoryLength(full);
    if (folderEnd > 1 && full[folderEnd - 2] != L':') --folderEnd;
    full[folderEnd] = L'\0';
    FullSecurity folder;
    if (SecurityOf(sys, full, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, folder) &&
        (!OthersMayWrite(sys, folder.Dacl(), user.Sid()) ||
         SameOwner(sys, own.Owner(), folder.Owner())))
        return kOk;
    return Refuse(sys, refusal, TrustRefusal::Planted, own.Owner());
}

StatusCode JudgeConfig(const WindowsCalls& sys, HANDLE file, bool runsPrograms, FileTrust& trust,
                       bool named) {
    trust = FileTrust{};
    bool disk = false;
    if (StatusCode status = IsDiskFile(sys, file, disk); status != kOk) return status;
    trust.Pipe = !disk && sys.GetFileType(file) == FILE_TYPE_PIPE;
    trust.Verdict = TrustVerdict::Refused;
    // A console or other device: nothing endless is read.
    if (!disk && !trust.Pipe) {
        trust.Why = TrustRefusal::NoFile;
        return kOk;
    }
    RunUser user;
    if (!user.Read(sys)) return LastStatus() == kOk ? kAccessDenied : LastStatus();
    FullSecurity security;
    // A file system without owners and access lists: anybody may write.
    const bool known =
        security.Read(sys, file, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
    if (!known && !IsUnknownClass(GetLastError())) return LastStatus();
    if (!known) {
        (void)Refuse(sys, &trust, TrustRefusal::OthersWrite, nullptr, named);
        return kOk;
    }
    PSID owner = security.Owner();
    PACL dacl = security.Dacl();
    const bool strict = runsPrograms || user.Elevated();
    if (strict && !IsTrustedOwner(sys, owner, user.Sid())) {
        (void)Refuse(sys, &trust, TrustRefusal::OtherOwner, owner, named);
        return kOk;
    }
    const Writer writer = OtherWriter(sys, dacl, user.Sid(), !strict);
    if (writer.Any) {
        (void)Refuse(sys, &trust, TrustRefusal::OthersWrite, writer.Sid, named);
        return kOk;
    }
    trust.Verdict = TrustVerdict::Trusted;
    return kOk;
}

namespace {

// The last part of a name, where a device's name would stand.
std::string_view LastPart(std::string_view name) {
    return name.substr(LastPartStart(name, NameStyle::Windows));
}

}  // namespace

FileTrust TrustOf(const WindowsCalls& sys, std::string_view name, FileUse use) {
    FileTrust trust;
    trust.Verdict = TrustVerdict::Refused;
    // A log may be a device (NUL): it is written as it is, never looked at.
    const bool device = IsDeviceName(LastPart(name));
    if (device && use != FileUse::Log) {
        trust.Why = TrustRefusal::Device;
        return trust;
    }
    if ((use == FileUse::Source || use == FileUse::Target) && !NamesPlainFile(name)) {
        trust.Why = TrustRefusal::Stream;
        return trust;
    }
    trust.Verdict = name.empty() ? TrustVerdict::Missing : TrustVerdict::Trusted;
    if (name.empty() || device) return trust;
    FileTrust refusal;
    if (CheckPlantedLinks(sys, name, &refusal) == kAccessDenied &&
        refusal.Why != TrustRefusal::None)
        return refusal;
    wchar_t system[kWideNameCapacity];
    if (SystemName(sys, name, system, kWideNameCapacity) != kOk) return trust;
    // For its owner and access list only: nothing is read or written.
    Handle h(sys, sys.CreateFileW(system, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, kOpenFlags, nullptr));
    if (!h.Owns()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            trust.Verdict = TrustVerdict::Missing;
        return trust;
    }
    if (use == FileUse::Config) {
        FileTrust judged;
        if (JudgeConfig(sys, h.Get(), false, judged) == kOk) return judged;
    } else if (use != FileUse::Source) {
        bool disk = false;
        if (IsDiskFile(sys, h.Get(), disk) == kOk && disk &&
            MayWriteThere(sys, h.Get(), &refusal) == kAccessDenied &&
            refusal.Why != TrustRefusal::None)
            return refusal;
    }
    return trust;
}

}  // namespace zelk::windows
