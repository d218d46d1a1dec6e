#include "platform/windows_security.h"

#include <cstring>
#include <cwctype>
#include <filesystem>

#include "platform/windows/trust.h"
// After windows.h, which the host's headers bring.
#include <sddl.h>

namespace zelk::test {
namespace {

// The calls the choice stands in front of.
WindowsCalls g_base;

std::wstring LastPartLower(std::wstring name) {
    while (!name.empty() && (name.back() == L'\\' || name.back() == L'/')) name.pop_back();
    std::wstring part = std::filesystem::path(name).filename().wstring();
    for (wchar_t& c : part) c = static_cast<wchar_t>(std::towlower(c));
    return part;
}

const std::wstring* ChosenFor(const std::wstring& name) {
    const std::wstring part = LastPartLower(name);
    for (const auto& [chosen, sddl] : Chosen().Sddl) {
        if (LastPartLower(chosen) == part) return &sddl;
    }
    return nullptr;
}

BOOL WINAPI ChosenKernelObjectSecurity(HANDLE h, SECURITY_INFORMATION wanted,
                                       PSECURITY_DESCRIPTOR security, DWORD size, LPDWORD needed) {
    ++Chosen().Asked;
    wchar_t name[4096];
    DWORD n = GetFinalPathNameByHandleW(h, name, 4096, FILE_NAME_NORMALIZED);
    const std::wstring* sddl = n > 0 && n < 4096 ? ChosenFor(name) : nullptr;
    if (sddl == nullptr) return g_base.GetKernelObjectSecurity(h, wanted, security, size, needed);
    // Only the parts asked for, as the system gives them.
    PSECURITY_DESCRIPTOR whole = nullptr;
    LPWSTR asked = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1,
                                                              &whole, nullptr))
        return FALSE;
    const BOOL parted = ConvertSecurityDescriptorToStringSecurityDescriptorW(
        whole, SDDL_REVISION_1, wanted, &asked, nullptr);
    LocalFree(whole);
    if (!parted) return FALSE;
    PSECURITY_DESCRIPTOR made = nullptr;
    ULONG length = 0;
    const BOOL converted = ConvertStringSecurityDescriptorToSecurityDescriptorW(
        asked, SDDL_REVISION_1, &made, &length);
    LocalFree(asked);
    if (!converted) return FALSE;
    *needed = length;
    const bool fits = length <= size;
    if (fits) std::memcpy(security, made, length);
    LocalFree(made);
    if (!fits) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return fits;
}

DWORD WINAPI ChosenAttributes(LPCWSTR name) {
    DWORD attributes = g_base.GetFileAttributesW(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) return attributes;
    for (const std::wstring& link : Chosen().Links) {
        if (LastPartLower(link) == LastPartLower(name)) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    return attributes;
}

BOOL WINAPI ChosenTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID information,
                                   DWORD size, PDWORD got) {
    if (kind != TokenElevation || Chosen().Elevated < 0)
        return g_base.GetTokenInformation(token, kind, information, size, got);
    if (size < sizeof(TOKEN_ELEVATION)) return FALSE;
    static_cast<TOKEN_ELEVATION*>(information)->TokenIsElevated =
        static_cast<DWORD>(Chosen().Elevated);
    *got = sizeof(TOKEN_ELEVATION);
    return TRUE;
}

}  // namespace

ChosenSecurity& Chosen() {
    static ChosenSecurity chosen;
    return chosen;
}

WindowsCalls ChosenSecurityCalls(WindowsCalls base) {
    g_base = base;
    WindowsCalls calls = base;
    calls.GetKernelObjectSecurity = ChosenKernelObjectSecurity;
    calls.GetFileAttributesW = ChosenAttributes;
    calls.GetTokenInformation = ChosenTokenInformation;
    return calls;
}

std::wstring RunUserSddl() {
    windows::RunUser user;
    LPWSTR text = nullptr;
    if (!user.Read(RealWindowsCalls()) || !ConvertSidToStringSidW(user.Sid(), &text)) return {};
    std::wstring result(text);
    LocalFree(text);
    return result;
}

}  // namespace zelk::test
