// The Windows host's rules of trust, owners as SIDs: which configuration
// file a run reads, which existing target or log it writes where it lies,
// which names it never opens, and what it tells --check of a refusal. Each
// case runs the host on the real file system (under wine in CI) with the
// owners, access lists, links and elevation chosen through its call table.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/windows_failing_calls.h"
#include "platform/windows_platform.h"
#include "platform/windows_scratch_dir.h"
#include "platform/windows_security.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::Chosen;
using test::Faults;

const std::wstring kStranger = L"S-1-5-21-1-2-3-1001";

class WindowsTrustTest : public test::WindowsScratchDirTest {
protected:
    void SetUp() override {
        MakeScratch("zelk-trust");
        Faults().Reset();
        test::ResetChosen();
        self_ = test::RunUserSddl();
        ASSERT_FALSE(self_.empty());
    }
    void TearDown() override {
        test::ResetChosen();
        Faults().Reset();
        RemoveScratch();
    }
    // A descriptor: the owner, and an access list in which the system and
    // the owner may do everything, and the entries given.
    static std::wstring Owned(const std::wstring& owner, const std::wstring& entries) {
        return L"O:" + owner + L"D:P(A;;FA;;;SY)(A;;FA;;;" + owner + L")" + entries;
    }
    WindowsCalls Calls() const { return test::ChosenSecurityCalls(test::FailingCalls()); }

    const wchar_t* argv_[1] = {L"zelk"};
    std::wstring self_;
};

// The configuration file steers every write. An elevated run reads one only
// when its owner is the run's user, the Administrators or the system and
// nobody else may change it; any run refuses one that everybody may change
// (Everyone, Users, Authenticated Users, Interactive); rights that change
// no content (attributes, times) do not count, nor do entries that only
// pass to new files. A file whose NOTIFY programs run is held to the
// elevated rule by every run.
TEST_F(WindowsTrustTest, TheConfigurationFileIsReadOnlyAsItsOwnerAndAccessListAllow) {
    struct Case {
        const char* what;
        std::wstring owner;    // "" : the run's user
        std::wstring entries;  // access list entries beyond the owner's
        bool elevated;
        TrustRefusal why;     // None: read
        const char* account;  // the account a refusal names, "" for any
        bool namesPrograms;   // ProgramTrust (where it is read)
    };
    const Case cases[] = {
        {"own, elevated", L"", L"(A;;0x1200a9;;;WD)", true, TrustRefusal::None, "", true},
        {"the Administrators', elevated", L"BA", L"", true, TrustRefusal::None, "", true},
        {"the system's, elevated", L"SY", L"", true, TrustRefusal::None, "", true},
        {"another user's, elevated", kStranger, L"", true, TrustRefusal::OtherOwner,
         "S-1-5-21-1-2-3-1001", false},
        {"another user's, not elevated", kStranger, L"", false, TrustRefusal::None, "", false},
        {"Everyone may write, not elevated", L"", L"(A;;FA;;;WD)", false, TrustRefusal::OthersWrite,
         "Everyone", false},
        {"Users may write, elevated", L"", L"(A;;0x1301bf;;;BU)", true, TrustRefusal::OthersWrite,
         "", false},
        {"Authenticated Users may append, not elevated", L"", L"(A;;0x4;;;AU)", false,
         TrustRefusal::OthersWrite, "", false},
        {"Interactive may change the list, not elevated", L"", L"(A;;0x40000;;;IU)", false,
         TrustRefusal::OthersWrite, "", false},
        {"Everyone may delete, not elevated", L"", L"(A;;0x10000;;;WD)", false,
         TrustRefusal::OthersWrite, "", false},
        {"Everyone may set attributes and times only", L"", L"(A;;0x100;;;WD)", false,
         TrustRefusal::None, "", true},
        {"Everyone's entry for new files only", L"", L"(A;OICIIO;FA;;;WD)", false,
         TrustRefusal::None, "", true},
        {"another user may write, not elevated", L"", L"(A;;FA;;;" + kStranger + L")", false,
         TrustRefusal::None, "", false},
        {"another user may write, elevated", L"", L"(A;;FA;;;" + kStranger + L")", true,
         TrustRefusal::OthersWrite, "S-1-5-21-1-2-3-1001", false},
    };
    Put("c.cfg", "ZELKCFGID\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ResetChosen();
        Chosen().Elevated = c.elevated ? 1 : 0;
        Chosen().Sddl[L"c.cfg"] = Owned(c.owner.empty() ? self_ : c.owner, c.entries);
        WindowsPlatform os(1, argv_, Calls());
        FileHandle file = kNoFile;
        const bool read = c.why == TrustRefusal::None;
        EXPECT_EQ(os.OpenRead("c.cfg", file), read ? kOk : kAccessDenied);
        const FileTrust trust = os.TrustOf("c.cfg", FileUse::Config);
        EXPECT_EQ(trust.Verdict, read ? TrustVerdict::Trusted : TrustVerdict::Refused);
        EXPECT_EQ(trust.Why, c.why);
        if (c.account[0] != '\0') {
            EXPECT_EQ(trust.Account.View(), c.account);
        }
        if (!read) {
            EXPECT_FALSE(trust.Account.Empty());
            EXPECT_EQ(file, kNoFile);
            EXPECT_TRUE(Faults().Open.empty()) << "the refused file is still open";
            continue;
        }
        const FileTrust programs = os.ProgramTrust(file);
        EXPECT_EQ(programs.Verdict,
                  c.namesPrograms ? TrustVerdict::Trusted : TrustVerdict::Refused);
        if (!c.namesPrograms) {
            EXPECT_FALSE(programs.Account.Empty());
        }
        EXPECT_EQ(os.Close(file), kOk);
    }
}

// A configuration file without an access list (as a file system without
// security gives it) is one everybody may change.
TEST_F(WindowsTrustTest, AConfigurationFileWithoutAccessListIsOneEverybodyMayChange) {
    Put("c.cfg", "ZELKCFGID\r\n");
    Chosen().Elevated = 0;
    Chosen().Sddl[L"c.cfg"] = L"O:" + self_;
    WindowsPlatform os(1, argv_, Calls());
    FileHandle file = kNoFile;
    EXPECT_EQ(os.OpenRead("c.cfg", file), kAccessDenied);
    const FileTrust trust = os.TrustOf("c.cfg", FileUse::Config);
    EXPECT_EQ(trust.Why, TrustRefusal::OthersWrite);
    EXPECT_EQ(trust.Account.View(), "Everyone");
}

// A device's name is never opened as the configuration file, a source or a
// target (the console would wait for input, a port for ever); a stream of
// a file is no source or target. --check hears why; a log may be a device.
TEST_F(WindowsTrustTest, DeviceNamesAreNeverOpenedAndStreamsAreNoSourcesOrTargets) {
    struct Case {
        const char* name;
        FileUse use;
        TrustRefusal why;
    };
    const Case cases[] = {
        {"nul.cfg", FileUse::Config, TrustRefusal::Device},
        {"COM1.CFG", FileUse::Config, TrustRefusal::Device},
        {"sub\\con.cfg", FileUse::Config, TrustRefusal::Device},
        {"nul.jpg", FileUse::Source, TrustRefusal::Device},
        {"LPT1", FileUse::Target, TrustRefusal::Device},
        {"file.txt:s", FileUse::Target, TrustRefusal::Stream},
        {"pics\\a.jpg:Zone.Identifier", FileUse::Source, TrustRefusal::Stream},
        {"NUL", FileUse::Log, TrustRefusal::None},
    };
    WindowsPlatform os(1, argv_, Calls());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileTrust trust = os.TrustOf(c.name, c.use);
        EXPECT_EQ(trust.Why, c.why);
        EXPECT_EQ(trust.Verdict,
                  c.why == TrustRefusal::None ? TrustVerdict::Trusted : TrustVerdict::Refused);
        if (c.use != FileUse::Config) continue;
        Faults().Opens.clear();
        FileHandle file = kNoFile;
        EXPECT_EQ(os.OpenRead(c.name, file), kAccessDenied);
        EXPECT_TRUE(Faults().Opens.empty()) << "the device was opened";
    }
}

// An existing target or log in a folder that someone else may write is
// written only when it belongs to the run's user, the Administrators, the
// system or the folder's owner: another user's file there is refused (5)
// at the target's probe and hold, and as a log (which then falls back to
// the console).
TEST_F(WindowsTrustTest, TargetsAndLogsInASharedFolderAreWrittenOnlyWhenTheirOwnerIsTrusted) {
    struct Case {
        const char* what;
        std::wstring folder;  // the folder's descriptor
        std::wstring owner;   // the file's owner; "" : the run's user
        bool written;
    };
    const std::wstring everyoneWrites = L"(A;OICI;0x1301bf;;;WD)";
    const Case cases[] = {
        {"another user's, all may write the folder", Owned(L"SY", everyoneWrites), kStranger,
         false},
        {"the run's user's", Owned(L"SY", everyoneWrites), L"", true},
        {"the Administrators'", Owned(L"SY", everyoneWrites), L"BA", true},
        {"the folder owner's", Owned(kStranger, everyoneWrites), kStranger, true},
        {"another user's, only the trusted write the folder", Owned(L"SY", L"(A;;0x1200a9;;;WD)"),
         kStranger, true},
    };
    fs::create_directories("shared");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ResetChosen();
        Chosen().Sddl[L"shared"] = c.folder;
        const std::wstring file = Owned(c.owner.empty() ? self_ : c.owner, L"");
        Chosen().Sddl[L"run.log"] = file;
        Chosen().Sddl[L"t.txt"] = file;
        Put("shared/run.log", "");
        Put("shared/t.txt", "old");
        WindowsPlatform os(1, argv_, Calls());
        const StatusCode status = c.written ? kOk : kAccessDenied;
        FileHandle log = kNoFile;
        EXPECT_EQ(os.OpenAppend(LineText::From("shared\\run.log"), log), status);
        if (log != kNoFile) {
            EXPECT_EQ(os.Close(log), kOk);
        }
        EXPECT_EQ(os.CreateAppend(LineText::From("shared\\run.log"), log), status);
        if (log != kNoFile) {
            EXPECT_EQ(os.Close(log), kOk);
        }
        FileHandle probe = kNoFile;
        EXPECT_EQ(os.OpenTarget("shared\\t.txt", probe), status);
        if (probe != kNoFile) {
            EXPECT_EQ(os.Close(probe), kOk);
        }
        EXPECT_EQ(os.ProbeReplace(PathString::From("shared\\t.txt")), status);
        FileHandle out = kNoFile;
        EXPECT_EQ(os.BeginReplace(kNoFile, kNoFile, PathString::From("shared\\t.txt"), out),
                  status);
        if (out != kNoFile) os.AbandonReplace(out);
        EXPECT_EQ(Get("shared/t.txt"), "old");
        for (FileUse use : {FileUse::Log, FileUse::Target}) {
            const FileTrust trust =
                os.TrustOf(use == FileUse::Log ? "shared\\run.log" : "shared\\t.txt", use);
            EXPECT_EQ(trust.Verdict, c.written ? TrustVerdict::Trusted : TrustVerdict::Refused);
            if (!c.written) {
                EXPECT_EQ(trust.Why, TrustRefusal::Planted);
                EXPECT_EQ(trust.Account.View(), "S-1-5-21-1-2-3-1001");
            }
        }
        // A source is read wherever it lies.
        FileHandle source = kNoFile;
        EXPECT_EQ(os.OpenSource("shared\\t.txt", source), kOk);
        if (source != kNoFile) {
            EXPECT_EQ(os.Close(source), kOk);
        }
    }
}

// A log reached through another user's link in a folder others may write
// is refused as a target there is: neither appended to nor made.
TEST_F(WindowsTrustTest, ALogThroughAPlantedLinkIsRefused) {
    fs::create_directories("planted");
    Chosen().Links = {L"planted"};
    Chosen().Sddl[L"planted"] = L"O:" + kStranger;
    Chosen().Sddl[dir_.filename().wstring()] = L"D:(A;OICI;FA;;;WD)";
    Put("planted/old.log", "");
    WindowsPlatform os(1, argv_, Calls());
    FileHandle log = kNoFile;
    EXPECT_EQ(os.OpenAppend(LineText::From("planted\\old.log"), log), kAccessDenied);
    EXPECT_EQ(os.CreateAppend(LineText::From("planted\\new.log"), log), kAccessDenied);
    EXPECT_FALSE(fs::exists("planted/new.log"));
    const FileTrust trust = os.TrustOf("planted\\old.log", FileUse::Log);
    EXPECT_EQ(trust.Why, TrustRefusal::Planted);
    EXPECT_EQ(trust.Account.View(), "S-1-5-21-1-2-3-1001");
    FileHandle config = kNoFile;
    Put("planted/c.cfg", "ZELKCFGID\r\n");
    EXPECT_EQ(os.OpenRead("planted\\c.cfg", config), kAccessDenied);
    EXPECT_EQ(os.TrustOf("planted\\c.cfg", FileUse::Config).Why, TrustRefusal::Planted);
}

}  // namespace
}  // namespace zelk
