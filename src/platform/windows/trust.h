#pragma once
// The rules of trust of the Windows host, owners as SIDs: the one place that
// decides whether the run may follow a link, write a file where it lies, or
// read a configuration file. The owners a run trusts are its own user, the
// Administrators and the system (as a POSIX run trusts itself and root); "a
// folder others may write" is one whose access list lets anybody else write
// or make files in it. Each rule answers with the refusal that --check
// explains (FileTrust), and the opens apply the same rules themselves.
//
// Security is read with GetKernelObjectSecurity into a buffer of our own, so
// no look at an owner or access list allocates.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "platform/windows/calls.h"

namespace zelk::windows {

// The owner and access list of an open file (or folder), read into a buffer
// of Capacity bytes: enough for an owner alone, or for the largest access
// list there is.
template <size_t Capacity>
class FileSecurity {
public:
    // False when the system tells neither; the last error says why.
    bool Read(const WindowsCalls& sys, HANDLE file, SECURITY_INFORMATION what);
    PSID Owner() const { return Part<SID>(OwnerAt()); }
    // Null: no list, which lets everybody do everything.
    PACL Dacl() const;

private:
    DWORD OwnerAt() const;
    template <class T>
    T* Part(DWORD offset) const {
        if (offset == 0 || offset >= Capacity) return nullptr;
        return reinterpret_cast<T*>(const_cast<unsigned char*>(bytes_ + offset));
    }
    alignas(8) unsigned char bytes_[Capacity] = {};
};

inline constexpr size_t kOwnerSecurityBytes =
    sizeof(SECURITY_DESCRIPTOR_RELATIVE) + SECURITY_MAX_SID_SIZE;
inline constexpr size_t kFullSecurityBytes = kOwnerSecurityBytes + 65536;
using OwnerSecurity = FileSecurity<kOwnerSecurityBytes>;
using FullSecurity = FileSecurity<kFullSecurityBytes>;

// The run's own user, as its token names it, and whether the token is
// elevated (an administrator's full token, the system's, a backup
// operator's): such a run is held to the rules a POSIX run as root is.
class RunUser {
public:
    // False when the token cannot be read. A token whose elevation cannot be
    // read counts as elevated: the stricter rules hold.
    bool Read(const WindowsCalls& sys);
    PSID Sid() { return reinterpret_cast<TOKEN_USER*>(buffer_)->User.Sid; }
    bool Elevated() const { return elevated_; }

private:
    alignas(TOKEN_USER) unsigned char buffer_[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)] = {};
    bool elevated_ = true;
};

// Whether a SID is the run's user or one that stands for the system's own
// administration (SYSTEM, the Administrators), as root does on POSIX.
bool IsTrustedOwner(const WindowsCalls& sys, PSID sid, PSID user);

// Who besides the trusted may write what an access list guards. Write
// rights are those that can change the content or who may change it: write
// data, append data, write DAC, write owner, delete (and the generic write
// and all). Attributes, extended attributes and times change no content.
struct Writer {
    bool Any = false;
    PSID Sid = nullptr;  // the first such entry's; null for a missing list
};
// With everybody, only the SIDs that stand for every user count: Everyone,
// Authenticated Users, Users and Interactive (the "other" of POSIX bits).
Writer OtherWriter(const WindowsCalls& sys, PACL dacl, PSID user, bool everybody);
inline bool OthersMayWrite(const WindowsCalls& sys, PACL dacl, PSID user) {
    return OtherWriter(sys, dacl, user, false).Any;
}

// A SID as the host names it to a user: DOMAIN\name (a well-known one by
// its name alone), or S-1-... where it has no name.
Text<96> AccountName(const WindowsCalls& sys, PSID sid);

// Whether the links on the way of a name may be followed. A reparse point
// (a symbolic link, a junction) that belongs to someone else than the run's
// user, the Administrators or the system, in a folder that someone else may
// write, was planted there: an elevated run would write elsewhere or copy a
// private file to a readable place through it. Such a name is refused (5,
// refusal Planted with the link's owner), and so is one whose link or
// folder tells no owner or access list. A part that does not exist ends the
// walk (nothing is followed beyond it).
StatusCode CheckPlantedLinks(const WindowsCalls& sys, std::string_view name,
                             FileTrust* refusal = nullptr);

// Whether an existing file, open as file, may be written where it lies (a
// target or a log): in a folder that someone else may write, only when its
// owner is trusted or is the folder's owner; otherwise 5, refusal Planted
// with the file's owner. A file system that keeps no owners passes.
StatusCode MayWriteThere(const WindowsCalls& sys, HANDLE file, FileTrust* refusal = nullptr);

// What the rules make of an open configuration file: it must be a file on
// a disk or a pipe (NoFile); an elevated run reads one only when its owner
// is trusted (OtherOwner) and nobody else may write it (OthersWrite); any
// run refuses one that everybody may write. With runsPrograms, the stricter
// rule for a file whose programs are run holds for every run. kOk with
// trust.Verdict Trusted or Refused; another status when the system could
// not tell. named: a refusal names its account (a look-up that may ask a
// domain controller), for --check; a run's own open needs no name.
StatusCode JudgeConfig(const WindowsCalls& sys, HANDLE file, bool runsPrograms, FileTrust& trust,
                       bool named = true);

// Platform::TrustOf: the same rules, for the file a name leads to.
FileTrust TrustOf(const WindowsCalls& sys, std::string_view name, FileUse use);

}  // namespace zelk::windows
