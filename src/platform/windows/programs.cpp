#include "platform/windows/programs.h"

#include "platform/windows/handle.h"
#include "platform/windows/names.h"
#include "platform/windows/trust.h"

namespace zelk::windows {
namespace {

// One argument appended to a command line as the C runtime splits it: in
// quotes when it holds a blank or a quote (or is empty), a quote escaped, the
// backslashes before a quote or the closing quote doubled.
bool AppendArgument(const wchar_t* word, wchar_t* line, size_t capacity, size_t& used) {
    const auto put = [&](wchar_t c) {
        if (used + 1 >= capacity) return false;
        line[used++] = c;
        return true;
    };
    bool plain = word[0] != L'\0';
    for (const wchar_t* c = word; *c != L'\0'; ++c)
        plain = plain && *c != L' ' && *c != L'\t' && *c != L'\n' && *c != L'\v' && *c != L'"';
    if (used > 0 && !put(L' ')) return false;
    if (plain) {
        for (const wchar_t* c = word; *c != L'\0'; ++c)
            if (!put(*c)) return false;
        return true;
    }
    if (!put(L'"')) return false;
    size_t backslashes = 0;
    for (const wchar_t* c = word;; ++c) {
        if (*c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, written or closing, each backslash is doubled.
        const size_t times = *c == L'"' || *c == L'\0' ? backslashes * 2 : backslashes;
        for (size_t i = 0; i < times; ++i)
            if (!put(L'\\')) return false;
        backslashes = 0;
        if (*c == L'\0') break;
        if ((*c == L'"' && !put(L'\\')) || !put(*c)) return false;
    }
    return put(L'"');
}

// The longest command line CreateProcessW takes.
constexpr size_t kCommandUnits = 32768;
constexpr uint32_t kNotStarted = 127;
// The exit code given to a program that ran past its time.
constexpr UINT kEndedAfterTime = 137;

}  // namespace

ProgramEnd RunProgram(const WindowsCalls& sys, std::span<const std::string_view> words,
                      uint16_t seconds) {
    ProgramEnd end;
    end.Status = kNotStarted;
    wchar_t command[kCommandUnits];
    wchar_t word[kNameUnits];
    size_t used = 0;
    for (std::string_view bytes : words) {
        if (!WideFromBytes(bytes, word, kNameUnits) ||
            !AppendArgument(word, command, kCommandUnits, used))
            return end;
    }
    if (used == 0) return end;
    command[used] = L'\0';
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle null(sys, sys.CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherited, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    HANDLE copy = nullptr;
    if (!sys.DuplicateHandle(GetCurrentProcess(), sys.GetStdHandle(STD_ERROR_HANDLE),
                             GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        copy = nullptr;
    Handle error(sys, copy);
    if (!null.Owns() || !error.Owns()) return end;
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = null.Get();
    start.hStdOutput = error.Get();
    start.hStdError = error.Get();
    PROCESS_INFORMATION started{};
    // Our own files are opened without inheritance: only the two above pass.
    if (!sys.CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                            nullptr, &start, &started))
        return end;
    Handle child(sys, started.hProcess);
    Handle thread(sys, started.hThread);
    end.Started = true;
    if (sys.WaitForSingleObject(child.Get(), static_cast<DWORD>(seconds) * 1000) != WAIT_OBJECT_0) {
        (void)sys.TerminateProcess(child.Get(), kEndedAfterTime);
        (void)sys.WaitForSingleObject(child.Get(), INFINITE);
        end.TimedOut = true;
    }
    DWORD code = kEndedAfterTime;
    if (sys.GetExitCodeProcess(child.Get(), &code)) end.Status = code;
    return end;
}

ProgramEnd SetWallpaper(const WindowsCalls& sys, std::string_view picture) {
    ProgramEnd end;
    end.Status = kNotStarted;
    wchar_t wide[kNameUnits];
    wchar_t full[kNameUnits];
    if (!WideFromBytes(picture, wide, kNameUnits)) return end;
    const DWORD length = sys.GetFullPathNameW(wide, kNameUnits, full, nullptr);
    if (length == 0 || length >= kNameUnits) return end;
    end.Started = true;
    end.Status = kOk;
    if (!sys.SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, full,
                                   SPIF_UPDATEINIFILE | SPIF_SENDCHANGE)) {
        end.Status = LastStatus();
        if (end.Status == kOk) end.Status = kAccessDenied;
    }
    return end;
}

FileTrust ProgramTrust(const WindowsCalls& sys, HANDLE config) {
    FileTrust trust;
    if (JudgeConfig(sys, config, true, trust) == kOk) return trust;
    // What the system could not tell names no program.
    trust = FileTrust{};
    trust.Verdict = TrustVerdict::Refused;
    trust.Why = TrustRefusal::OtherOwner;
    trust.Account = Text<96>::From("an owner the system did not tell");
    return trust;
}

}  // namespace zelk::windows
