// What the Windows host does with names and files that Windows treats in
// its own way: devices, streams, named pipes, file systems without file
// ids, the console's events and the directory of a replaced target. Each
// case runs the host on its calls through the table, on the real file
// system (under wine in CI).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/windows/interrupt.h"
#include "platform/windows_failing_calls.h"
#include "platform/windows_platform.h"
#include "platform/windows_scratch_dir.h"
#include "platform/windows_security.h"
// After windows.h, which the host's headers bring.
#include <sddl.h>

namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::Faults;
using test::Sys;

class WindowsFindingsTest : public test::WindowsScratchDirTest {
protected:
    void SetUp() override {
        MakeScratch("zelk-findings");
        Faults().Reset();
    }
    void TearDown() override {
        Faults().Reset();
        RemoveScratch();
    }
    static std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(".")) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // A copy of bytes over target, as the rotation makes it.
    static StatusCode Replace(WindowsPlatform& os, FileHandle source, const std::string& target,
                              const std::string& bytes) {
        FileHandle file;
        StatusCode status = os.BeginReplace(source, kNoFile, PathString::From(target), file);
        if (status != kOk) return status;
        size_t written = 0;
        if (os.Write(file, bytes.data(), bytes.size(), written) != kOk || os.Flush(file) != kOk) {
            os.AbandonReplace(file);
            return kAccessDenied;
        }
        return os.CommitReplace(file, kNoFile);
    }
    // What the host tells of two files after it replaced one by the other.
    struct IdsAfterReplace {
        bool sourceKnown = false;
        bool targetKnown = false;
        FileId source, target;
    };
    // Replaces t.txt by s.txt through calls that give the files' ids their
    // own way; the replaced file must hold the source's bytes.
    void ReplaceThrough(const WindowsCalls& calls, IdsAfterReplace& ids) {
        Put("s.txt", "new bytes");
        Put("t.txt", "old bytes");
        WindowsPlatform os(1, argv_, calls);
        FileHandle source;
        ASSERT_EQ(os.OpenSource("s.txt", source), kOk);
        EXPECT_EQ(Replace(os, source, "t.txt", "new bytes"), kOk);
        EXPECT_EQ(os.Close(source), kOk);
        EXPECT_EQ(Get("t.txt"), "new bytes");
        ids.sourceKnown = os.IdOf("s.txt", ids.source);
        ids.targetKnown = os.IdOf("t.txt", ids.target);
    }
    static size_t CallsOf(Sys kind) {
        return static_cast<size_t>(
            std::count_if(Faults().Trace.begin(), Faults().Trace.end(),
                          [kind](const test::SysCall& c) { return c.Kind == kind; }));
    }

    const wchar_t* argv_[1] = {L"zelk"};
};

// Names Windows takes for devices, with an extension, blanks or in any case,
// and names of streams: no file the run reads or replaces.
TEST(WindowsDeviceNames, DevicesAndStreamsAreNoPlainFiles) {
    struct Case {
        const char* name;
        bool plain;
    };
    const Case cases[] = {
        {"nul.jpg", false},
        {"NUL", false},
        {"Nul.tar.gz", false},
        {"COM1", false},
        {"com1.jpg", false},
        {"COM1 .txt", false},
        {"lpt9", false},
        {"LPT0.log", false},
        {"con", false},
        {"aux.x", false},
        {"prn", false},
        {"CONIN$", false},
        {"conout$.txt", false},
        {"COM\xc2\xb9", false},
        {"pics\\nul.jpg", false},
        {"C:\\pics/COM3.png", false},
        {"\\\\.\\COM1", false},
        {"file.txt:s", false},
        {"C:file.txt:s", false},
        {"C:\\x\\file.txt:s:$DATA", false},
        {"null.jpg", true},
        {"nully", true},
        {"COM10", true},
        {"com.jpg", true},
        {"LPT", true},
        {"console.txt", true},
        {"auxiliary", true},
        {"C:\\pics\\a.jpg", true},
        {"C:a.jpg", true},
        {"\\\\?\\C:\\pics\\a.jpg", true},
        {"\\\\server\\share\\a.jpg", true},
        {"my nul.jpg", true},
        {"pics\\a.jpg", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(windows::NamesPlainFile(c.name), c.plain) << c.name;
    }
}

// A device is never opened as a source or target, not even to look at it;
// a new target named so gets the report of a target the run may not use
// (5), never the fatal stop of a missing file (2).
TEST_F(WindowsFindingsTest, DeviceNamesAreNeverOpened) {
    WindowsPlatform os(1, argv_, test::FailingCalls());
    for (const char* name : {"nul.jpg", "COM1", "com1.jpg", "LPT1", "NUL", "CON.txt", "t.txt:s"}) {
        SCOPED_TRACE(name);
        Faults().Opens.clear();
        FileHandle file = 99;
        EXPECT_EQ(os.OpenSource(name, file), kAccessDenied);
        EXPECT_EQ(file, kNoFile);
        EXPECT_EQ(os.OpenTarget(name, file), kAccessDenied);
        EXPECT_EQ(os.ProbeReplace(PathString::From(name)), kAccessDenied);
        EXPECT_EQ(os.BeginReplace(kNoFile, kNoFile, PathString::From(name), file), kAccessDenied);
        EXPECT_EQ(file, kNoFile);
        EXPECT_TRUE(Faults().Opens.empty()) << "opened";
    }
    EXPECT_TRUE(Names().empty());
}

// A stream of a file as a target: refused as a device is, and no temporary
// file, stream or file of that name is made.
TEST_F(WindowsFindingsTest, AStreamIsNoTarget) {
    Put("file.txt", "kept");
    WindowsPlatform os(1, argv_);
    FileHandle file;
    EXPECT_EQ(os.BeginReplace(kNoFile, kNoFile, PathString::From("file.txt:s"), file),
              kAccessDenied);
    EXPECT_EQ(Get("file.txt"), "kept");
    EXPECT_EQ(Names(), std::vector<std::string>{"file.txt"});
}

// A named pipe's server may learn who opened it, never act as that user:
// every open by name asks for identification alone.
TEST_F(WindowsFindingsTest, EveryOpenByNameAllowsIdentificationOnly) {
    Put("s.txt", "source");
    Put("t.txt", "old");
    WindowsPlatform os(1, argv_, test::FailingCalls());
    FileHandle source;
    ASSERT_EQ(os.OpenSource("s.txt", source), kOk);
    ASSERT_EQ(Replace(os, source, "t.txt", "new"), kOk);
    EXPECT_EQ(os.Close(source), kOk);
    FileHandle log;
    ASSERT_EQ(os.CreateAppend(LineText::From("run.log"), log), kOk);
    EXPECT_EQ(os.Close(log), kOk);
    ASSERT_FALSE(Faults().Opens.empty());
    for (const auto& open : Faults().Opens) {
        const std::string name = fs::path(open.Name).string();
        EXPECT_NE(open.Flags & SECURITY_SQOS_PRESENT, 0u) << name;
        EXPECT_EQ(open.Flags & SECURITY_DELEGATION, DWORD{SECURITY_IDENTIFICATION}) << name;
    }
}

// Every file's 64-bit index is the same one, half in each of its halves.
template <DWORD half>
BOOL WINAPI OneIndex(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info) {
    if (!GetFileInformationByHandle(h, info)) return FALSE;
    info->nFileIndexHigh = half;
    info->nFileIndexLow = half;
    return TRUE;
}

// A file system that reports no file id (0: some shares, WebDAV) tells no
// file from another by it: a source is never taken for the target, and the
// target is replaced.
BOOL WINAPI NoWideId(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

TEST_F(WindowsFindingsTest, AFileSystemWithoutIdsMakesNoFileTheSame) {
    WindowsCalls calls = RealWindowsCalls();
    calls.GetFileInformationByHandleEx = NoWideId;
    calls.GetFileInformationByHandle = OneIndex<0>;
    IdsAfterReplace ids;
    ASSERT_NO_FATAL_FAILURE(ReplaceThrough(calls, ids));
    EXPECT_FALSE(ids.sourceKnown);
    EXPECT_FALSE(ids.targetKnown);
}

// The 128-bit id where the system has it: two files whose 64-bit indexes
// agree are still two files.
BOOL WINAPI WideIdOfName(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID out, DWORD size) {
    if (kind != FileIdInfo || size < sizeof(FILE_ID_INFO)) return FALSE;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return FALSE;
    auto* id = static_cast<FILE_ID_INFO*>(out);
    *id = FILE_ID_INFO{};
    id->VolumeSerialNumber = info.dwVolumeSerialNumber;
    // The real index in the upper half, where the 64-bit one cannot show it.
    uint64_t index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    std::memcpy(id->FileId.Identifier + 8, &index, sizeof index);
    return TRUE;
}

TEST_F(WindowsFindingsTest, The128BitIdTellsFilesApart) {
    WindowsCalls calls = RealWindowsCalls();
    calls.GetFileInformationByHandle = OneIndex<7>;
    calls.GetFileInformationByHandleEx = WideIdOfName;
    IdsAfterReplace ids;
    ASSERT_NO_FATAL_FAILURE(ReplaceThrough(calls, ids));
    ASSERT_TRUE(ids.sourceKnown);
    ASSERT_TRUE(ids.targetKnown);
    EXPECT_FALSE(ids.source == ids.target);
}

// A target's own access list (protected: nothing inherited from its
// folder), as the system hands it over, and what the host gives the new
// file. Wine keeps no access list set on a file (it shows one made from the
// file's mode), so the calls show it.
constexpr wchar_t kOwnAccess[] = L"D:P(A;;FA;;;WD)";
struct AccessRecord {
    std::wstring Given;      // the access list set, as text
    DWORD SetError = 0;      // the error the set fails with, or 0
    bool SetOnHeld = false;  // set on a file whose name is the target's
};
AccessRecord g_access;

BOOL WINAPI OwnAccessList(HANDLE h, SECURITY_INFORMATION wanted, PSECURITY_DESCRIPTOR out,
                          DWORD size, LPDWORD needed) {
    // The owner, which the rules ask for, is the file's own.
    if (wanted != DACL_SECURITY_INFORMATION)
        return RealWindowsCalls().GetKernelObjectSecurity(h, wanted, out, size, needed);
    PSECURITY_DESCRIPTOR own = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnAccess, SDDL_REVISION_1, &own,
                                                              nullptr)) {
        return FALSE;
    }
    DWORD length = GetSecurityDescriptorLength(own);
    *needed = length;
    bool fits = length <= size;
    if (fits) std::memcpy(out, own, length);
    LocalFree(own);
    if (!fits) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return fits ? TRUE : FALSE;
}

BOOL WINAPI RecordAccessList(HANDLE h, SECURITY_INFORMATION given, PSECURITY_DESCRIPTOR in) {
    LPWSTR text = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(in, SDDL_REVISION_1, given, &text,
                                                             nullptr)) {
        g_access.Given = text;
        LocalFree(text);
    }
    wchar_t name[MAX_PATH];
    DWORD n = GetFinalPathNameByHandleW(h, name, MAX_PATH, FILE_NAME_NORMALIZED);
    g_access.SetOnHeld = n > 0 && n < MAX_PATH && fs::path(name).filename() == "t.txt";
    if (g_access.SetError == 0) return TRUE;
    SetLastError(g_access.SetError);
    return FALSE;
}

// The new file gets the target's own access list before a byte is written:
// a private target does not become as readable as its folder. Where it
// cannot be given, the copy is given up (the target keeps what it had),
// unless the file system knows no access lists at all.
TEST_F(WindowsFindingsTest, TheTargetsOwnAccessListIsCarriedOver) {
    WindowsCalls calls = RealWindowsCalls();
    calls.GetKernelObjectSecurity = OwnAccessList;
    calls.SetKernelObjectSecurity = RecordAccessList;
    struct Case {
        DWORD setError;
        StatusCode status;
    };
    const Case cases[] = {
        {0, kOk},
        {ERROR_ACCESS_DENIED, kAccessDenied},
        {ERROR_NOT_SUPPORTED, kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setError);
        Put("t.txt", "private");
        g_access = AccessRecord{};
        g_access.SetError = c.setError;
        WindowsPlatform os(1, argv_, calls);
        EXPECT_EQ(Replace(os, kNoFile, "t.txt", "new private"), c.status);
        EXPECT_EQ(g_access.Given, kOwnAccess);
        EXPECT_FALSE(g_access.SetOnHeld) << "set on the old target";
        EXPECT_EQ(Get("t.txt"), c.status == kOk ? "new private" : "private");
        EXPECT_EQ(Names(), std::vector<std::string>{"t.txt"});
    }
}

// The run's own configuration file as a target: our read of it does not
// make it in use. Where the system's rename replaces a file others hold
// open (Windows 10 from 1809, NTFS) it is replaced as on Linux; elsewhere
// (wine) the rename waits for our read and the target keeps its bytes.
// Either way the read goes on in the bytes it began with.
TEST_F(WindowsFindingsTest, TheRunsOwnConfigurationIsNoTargetInUse) {
    Put("c.cfg", "abcdef");
    WindowsPlatform os(1, argv_);
    FileHandle config;
    ASSERT_EQ(os.OpenRead("c.cfg", config), kOk);
    char buffer[8];
    size_t got = 0;
    ASSERT_EQ(os.Read(config, buffer, 3, got), kOk);
    ASSERT_EQ(std::string(buffer, got), "abc");
    EXPECT_EQ(os.ProbeReplace(PathString::From("c.cfg")), kOk);
    FileHandle file;
    ASSERT_EQ(os.BeginReplace(kNoFile, kNoFile, PathString::From("c.cfg"), file), kOk);
    size_t written = 0;
    ASSERT_EQ(os.Write(file, "new", 3, written), kOk);
    ASSERT_EQ(os.Flush(file), kOk);
    StatusCode committed = os.CommitReplace(file, kNoFile);
    if (committed == kOk) {
        EXPECT_EQ(Get("c.cfg"), "new");
    } else {
        EXPECT_EQ(committed, kFileInUse);
        os.AbandonReplace(file);
        EXPECT_EQ(Get("c.cfg"), "abcdef");
    }
    ASSERT_EQ(os.Read(config, buffer, sizeof buffer, got), kOk);
    EXPECT_EQ(std::string(buffer, got), "def");
    EXPECT_EQ(os.Close(config), kOk);
}

// A link (junction, symbolic link) of another user in a folder others may
// write is not followed: the source and the target behind it are refused,
// nothing is written. A link of the run's own user, or of another in a
// folder only the trusted may write, is followed; a name without links
// asks for no owner at all.
TEST_F(WindowsFindingsTest, LinksPlantedInASharedFolderAreNotFollowed) {
    const std::wstring stranger = L"S-1-5-21-1-2-3-1001";
    const std::wstring everyoneWrites = L"(A;;FA;;;WD)";
    const std::wstring trustedWrite = L"P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;WD)";
    const std::wstring self = test::RunUserSddl();
    ASSERT_FALSE(self.empty());
    struct Case {
        const char* what;
        std::wstring linkOwner;     // SDDL of the link's owner
        std::wstring folderAccess;  // SDDL of its folder's access list
        bool followed;
    };
    const Case cases[] = {
        {"another user's, in a folder all may write", stranger, everyoneWrites, false},
        {"the Administrators', in a folder all may write", L"BA", everyoneWrites, true},
        {"the run's user's, in a folder all may write", self, everyoneWrites, true},
        {"another user's, in a folder only the trusted write", stranger, trustedWrite, true},
    };
    // The folder "planted" is a link (a junction) of the test's choosing.
    const WindowsCalls calls = test::ChosenSecurityCalls(RealWindowsCalls());
    fs::create_directories("planted");
    fs::create_directories("plain");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ResetChosen();
        test::Chosen().Links = {L"planted"};
        test::Chosen().Sddl[L"planted"] = L"O:" + c.linkOwner;
        test::Chosen().Sddl[dir_.filename().wstring()] = L"D:" + c.folderAccess;
        Put("planted/s.txt", "private");
        Put("planted/t.txt", "old");
        WindowsPlatform os(1, argv_, calls);
        FileHandle source = kNoFile;
        EXPECT_EQ(os.OpenSource("planted\\s.txt", source), c.followed ? kOk : kAccessDenied);
        if (source != kNoFile) {
            EXPECT_EQ(os.Close(source), kOk);
        }
        EXPECT_EQ(os.ProbeReplace(PathString::From("planted\\t.txt")),
                  c.followed ? kOk : kAccessDenied);
        EXPECT_EQ(Replace(os, kNoFile, "planted\\t.txt", "new"), c.followed ? kOk : kAccessDenied);
        EXPECT_EQ(Get("planted/t.txt"), c.followed ? "new" : "old");
        // --check hears why, and whose link it is.
        const FileTrust trust = os.TrustOf("planted\\s.txt", FileUse::Source);
        EXPECT_EQ(trust.Verdict, c.followed ? TrustVerdict::Trusted : TrustVerdict::Refused);
        if (!c.followed) {
            EXPECT_EQ(trust.Why, TrustRefusal::Planted);
            EXPECT_EQ(trust.Account.View(), "S-1-5-21-1-2-3-1001");
        }
    }
    test::ResetChosen();
    Put("plain/s.txt", "x");
    WindowsPlatform os(1, argv_, calls);
    FileHandle source;
    ASSERT_EQ(os.OpenSource("plain\\s.txt", source), kOk);
    EXPECT_EQ(os.Close(source), kOk);
    EXPECT_EQ(test::Chosen().Asked, 0) << "a source without links asks for no owner";
}

// The console's close, the user's logoff and the system's shutdown end a run
// as Ctrl-C does: after the log line of a copy already in place, never
// before it. Ctrl-Break is ignored.
TEST(WindowsConsoleEvents, CloseLogoffAndShutdownEndTheRunAsCtrlCDoes) {
    struct Case {
        DWORD event;
        bool endsAsInterrupt;
    };
    const Case cases[] = {
        {CTRL_C_EVENT, true},        {CTRL_CLOSE_EVENT, true},  {CTRL_LOGOFF_EVENT, true},
        {CTRL_SHUTDOWN_EVENT, true}, {CTRL_BREAK_EVENT, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(windows::EndsRunAsInterrupt(c.event), c.endsAsInterrupt) << c.event;
    }
}

// After the rename the target's directory is flushed, so the new name
// reaches the disk with the bytes.
TEST_F(WindowsFindingsTest, TheDirectoryIsFlushedAfterTheRename) {
    Put("t.txt", "old");
    WindowsPlatform os(1, argv_, test::FailingCalls());
    FileHandle file;
    ASSERT_EQ(os.BeginReplace(kNoFile, kNoFile, PathString::From("t.txt"), file), kOk);
    size_t written = 0;
    ASSERT_EQ(os.Write(file, "new", 3, written), kOk);
    ASSERT_EQ(os.Flush(file), kOk);
    Faults().Trace.clear();
    Faults().Opens.clear();
    ASSERT_EQ(os.CommitReplace(file, kNoFile), kOk);
    EXPECT_EQ(Get("t.txt"), "new");
    bool directory = false;
    for (const auto& open : Faults().Opens) {
        directory = directory || fs::path(open.Name).filename().empty() ||
                    fs::equivalent(fs::path(open.Name), dir_);
    }
    EXPECT_TRUE(directory) << "the directory was not opened";
    EXPECT_EQ(CallsOf(Sys::FlushFileBuffers), 1u);
}

}  // namespace
}  // namespace zelk
