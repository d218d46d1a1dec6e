// Test helper for the Windows host: a second Windows process that holds a
// file open, or is ended in the middle of a copy. Under wine, locks taken by
// Linux processes are invisible to Windows programs, so the in-use tests need
// one of these.
//
//   zelk_hold_file FILE         holds FILE open for reading, shared with nobody
//   zelk_hold_file -s FILE      holds FILE open for reading, shared for reading
//   zelk_hold_file -v FILE      holds FILE open for reading, shared for everything
//                               (as an image viewer does)
//   zelk_hold_file -r TARGET    begins replacing TARGET, writes, waits to be killed
//
// Prints one line ("held", "replacing") once the file is held, then waits
// until it is killed. Exit code 2: wrong usage or the open failed.

// First: the host's header takes care of the names windows.h makes macros.
#include "platform/windows_platform.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

void Say(const char* line) {
    std::fputs(line, stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

int Hold(const char* name, DWORD share) {
    wchar_t wide[1024];
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide, 1024) <= 0) return 2;
    HANDLE h = CreateFileW(wide, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open %s: error %lu\n", name, GetLastError());
        return 2;
    }
    Say("held");
    Sleep(INFINITE);
    return 0;
}

int Replace(const char* name) {
    const wchar_t* argv[] = {L"zelk_hold_file"};
    // Static: the host holds the full names of a copy, too large for the stack.
    static zelk::WindowsPlatform os(1, argv);
    if (os.BindStandardStreams() != zelk::kOk) return 2;
    zelk::FileHandle file;
    zelk::StatusCode status =
        os.BeginReplace(zelk::kNoFile, zelk::kNoFile, zelk::PathString::From(name), file);
    if (status != zelk::kOk) {
        std::fprintf(stderr, "cannot replace %s: status %u\n", name, status);
        return 2;
    }
    size_t written = 0;
    if (os.Write(file, "partial", 7, written) != zelk::kOk) return 2;
    Say("replacing");
    Sleep(INFINITE);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) return Hold(argv[1], 0);
    if (argc == 3 && std::strcmp(argv[1], "-s") == 0) return Hold(argv[2], FILE_SHARE_READ);
    if (argc == 3 && std::strcmp(argv[1], "-v") == 0) {
        return Hold(argv[2], FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    }
    if (argc == 3 && std::strcmp(argv[1], "-r") == 0) return Replace(argv[2]);
    std::fputs("usage: zelk_hold_file [-s|-v|-r] FILE\n", stderr);
    return 2;
}
