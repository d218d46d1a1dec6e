/*
 * Runs PosixPlatform against real files in a scratch directory and checks the statuses, file
 * contents, modes, times and leftover names that a caller would see. A replacement goes through
 * BeginReplace, Write, Flush and CommitReplace, or ends early in AbandonReplace; the tests stop at
 * different steps of that path and look at the target in between. Locks are tested with a second
 * host or a second descriptor in the same process. Failing system calls come from a plan kept in
 * the shared Faults() object, which a host made with test::FailingCalls() meets, so the plan has
 * to be set before the calls are made. Code that closes standard streams, raises signals or ends
 * the process runs inside EXPECT_EXIT, in a process of its own.
 */
#include "platform/posix_platform.h"
#include "platform/posix_unprivileged.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if defined(__linux__)
#include <linux/fs.h>
#endif

#include "platform/posix_failing_calls.h"
#include "platform/scratch_dir.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::Faults;
using test::Sys;

// A fresh directory per test, removed afterwards; one host per test.
class PosixPlatformTest : public test::ScratchDirTest {
protected:
    void SetUp() override {
        MakeScratch("zelk-posix");
        os_ = std::make_unique<PosixPlatform>(0, nullptr);
    }
    void TearDown() override {
        // The host is destroyed while its directory still exists, the reverse of the order in
        // SetUp.
        os_.reset();
        RemoveScratch();
    }

    // The name a temporary file takes beside a target we hold, for the rename.
    static std::string SwapName(const std::string& target) { return "." + target + ".zelk-swap"; }

    // Writes data through a replacement of target and commits it.
    void Replace(const std::string& target, const std::string& data) {
        // A failed ASSERT in here ends only this helper, not the test that called it, so callers
        // still check the target's content themselves.
        FileHandle file = kNoFile;
        ASSERT_EQ(os_->BeginReplace(kNoFile, kNoFile, Path(target), file), kOk);
        size_t written = 0;
        ASSERT_EQ(os_->Write(file, data.data(), data.size(), written), kOk);
        // The status and the count are separate answers: kOk is taken as a full write only
        // together with a matching count.
        ASSERT_EQ(written, data.size());
        // The flush comes before the commit so that data which cannot reach the disk is reported
        // while the target still has its old content.
        ASSERT_EQ(os_->Flush(file), kOk);
        ASSERT_EQ(os_->CommitReplace(file, kNoFile), kOk);
    }

    std::unique_ptr<PosixPlatform> os_;
};

// --- Status codes ------------------------------------------------------------------

enum class Open { Read, Append, Create, Replace };

TEST_F(PosixPlatformTest, StatusOfFailingOpens) {
    Put("file.txt", "x");
    fs::create_directory(At("sub"));
    // The first argument is the text of the link and the second is where the link is made: loop1
    // points to loop2 and loop2 back to loop1, so following either never ends. A link's target
    // need not exist when the link is made.
    fs::create_symlink("loop2", At("loop1"));
    fs::create_symlink("loop1", At("loop2"));
    struct Case {
        const char* what;
        Open open;
        std::string name;  // in the test directory
        StatusCode status;
    };
    // The status depends on which part of the name is missing. The system gives ENOENT for both
    // missing.txt and nodir/file.txt, but the first has an existing directory and is
    // kFileNotFound, while the second is kPathNotFound. The names with a NUL pass their length, 10
    // (8 letters and dot, the NUL, the x), because a plain literal would stop at the NUL. As
    // file.txt exists, a host that let the name be cut there would succeed instead of failing.
    const Case cases[] = {
        {"missing file", Open::Read, "missing.txt", kFileNotFound},
        {"missing file to append to", Open::Append, "missing.log", kFileNotFound},
        {"missing directory", Open::Read, "nodir/file.txt", kPathNotFound},
        {"missing directory to append to", Open::Append, "nodir/x.log", kPathNotFound},
        {"missing directory to create in", Open::Create, "nodir/x.log", kPathNotFound},
        {"missing directory to replace in", Open::Replace, "nodir/x.txt", kPathNotFound},
        {"a file as a directory", Open::Read, "file.txt/x", kPathNotFound},
        {"a loop of links", Open::Read, "loop1", kPathNotFound},
        {"a loop of links as a target", Open::Replace, "loop1", kPathNotFound},
        {"a directory read", Open::Read, "sub", kAccessDenied},
        {"a directory appended to", Open::Append, "sub", kAccessDenied},
        {"a directory as a target", Open::Replace, "sub", kAccessDenied},
        // A NUL would end the name early for the system and name another file.
        {"a NUL read", Open::Read, std::string("file.txt\0x", 10), kPathNotFound},
        {"a NUL appended to", Open::Create, std::string("file.txt\0x", 10), kPathNotFound},
        {"a NUL as a target", Open::Replace, std::string("file.txt\0x", 10), kPathNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as a value that is not kNoFile, so the check below proves that the failing call
        // itself cleared the handle.
        FileHandle file = 12345;
        StatusCode status = kOk;
        switch (c.open) {
            case Open::Read:
                status = os_->OpenRead(Path(c.name), file);
                break;
            case Open::Append:
                status = os_->OpenAppend(Line(c.name), file);
                break;
            case Open::Create:
                status = os_->CreateAppend(Line(c.name), file);
                break;
            case Open::Replace:
                status = os_->BeginReplace(kNoFile, kNoFile, Path(c.name), file);
                break;
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(file, kNoFile);
    }
    // The refused Create and Replace cases must not have made a file under a shortened name or
    // left a temporary one.
    EXPECT_EQ(Names(), (std::set<std::string>{"file.txt", "sub", "loop1", "loop2"}));
}

// A name without a slash is looked up in the working directory, which exists, so only the file can
// be missing. These names must therefore not exist where the tests run.
TEST_F(PosixPlatformTest, MissingFileWithoutDirectoryPartIsNotFound) {
    FileHandle file = kNoFile;
    EXPECT_EQ(os_->OpenRead(PathString::From("zelk-no-such-file.cfg"), file), kFileNotFound);
    EXPECT_EQ(os_->OpenAppend(LineText::From("zelk-no-such-file.LOG"), file), kFileNotFound);
    // For a replacement a missing target is normally no error, since it would be made; an empty
    // name is refused because there is nothing to make.
    EXPECT_EQ(os_->BeginReplace(kNoFile, kNoFile, PathString(), file), kFileNotFound);
    EXPECT_EQ(file, kNoFile);
}

TEST_F(PosixPlatformTest, FullDiskIs101) {
    FileHandle file = kNoFile;
    // /dev/full opens like any other device, but every write to it fails with ENOSPC, which gives
    // a full disk without filling one.
    ASSERT_EQ(os_->OpenAppend(LineText::From("/dev/full"), file), kOk);
    // Starts at 7 so that the 0 expected below must have been stored by the failing write.
    size_t written = 7;
    EXPECT_EQ(os_->Write(file, "line\r\n", 6, written), kDiskFull);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(os_->Close(file), kOk);
}

TEST_F(PosixPlatformTest, NoPermissionIs5) {
    if (RanAsNobody()) return;  // root ignores permission bits
    Put("locked.txt", "secret");
    Put("readonly.txt", "old");
    Put("readonly.log", "old");
    fs::permissions(At("locked.txt"), fs::perms::none);
    fs::permissions(At("readonly.txt"), fs::perms::owner_read);
    fs::permissions(At("readonly.log"), fs::perms::owner_read);
    FileHandle file = kNoFile;
    EXPECT_EQ(os_->OpenRead(Path("locked.txt"), file), kAccessDenied);
    // Renaming a new file over this one would need only write permission on the directory, which
    // we have. The refusal shows that the host also respects the target's own mode.
    EXPECT_EQ(os_->BeginReplace(kNoFile, kNoFile, Path("readonly.txt"), file), kAccessDenied);
    EXPECT_EQ(os_->OpenAppend(Line("readonly.log"), file), kAccessDenied);
    EXPECT_EQ(Get("readonly.txt"), "old");
    // Just the three files put above: the refused replacement left no temporary file beside them.
    EXPECT_EQ(Names().size(), 3u);
}

// The replace probe gives what BeginReplace gives before a byte is
// written, and changes nothing: no byte, no time, no file left.
TEST_F(PosixPlatformTest, TheReplaceProbeSaysWhatBeginReplaceWouldAndChangesNothing) {
    if (RanAsNobody()) return;  // root ignores permission bits
    Put("plain.txt", "old");
    Put("readonly.txt", "old");
    fs::permissions(At("readonly.txt"), fs::perms::owner_read);
    Put("shared.txt", "old");
    Put("exclusive.txt", "old");
    fs::create_directory(At("closed"));
    Put("closed/old.txt", "old");
    // Without write permission on the directory no name can be added to it, but files in it can
    // still be opened. So closed/new.txt is refused, while closed/old.txt can be written through
    // its own permissions.
    fs::permissions(At("closed"), fs::perms::owner_read | fs::perms::owner_exec);
    // Other descriptors hold locks, as another process would.
    int shared = open(At("shared.txt").c_str(), O_RDONLY);
    int exclusive = open(At("exclusive.txt").c_str(), O_RDONLY);
    // A flock lock belongs to the open file description, not to the process, so these two conflict
    // with the descriptors that the host opens itself. Both must stay open until the second loop
    // is done, or its kFileInUse rows would turn into kOk.
    ASSERT_EQ(flock(shared, LOCK_SH), 0);
    ASSERT_EQ(flock(exclusive, LOCK_EX), 0);
    struct Case {
        const char* name;
        StatusCode status;
    };
    const Case cases[] = {
        {"plain.txt", kOk},
        {"new.txt", kOk},
        {"readonly.txt", kAccessDenied},
        {"shared.txt", kFileInUse},
        {"exclusive.txt", kFileInUse},
        {"closed/new.txt", kAccessDenied},
        {"closed/old.txt", kOk},  // written in place
        {"nodir/new.txt", kPathNotFound},
    };
    const std::set<std::string> before = Names();
    // Taken before the probes, to compare the modify time afterwards; the nanoseconds catch a
    // touch within the same second.
    const struct stat plain = Stat("plain.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(os_->ProbeReplace(Path(c.name)), c.status);
    }
    EXPECT_EQ(Names(), before);
    EXPECT_EQ(Get("plain.txt"), "old");
    EXPECT_EQ(Stat("plain.txt").st_mtim.tv_nsec, plain.st_mtim.tv_nsec);
    EXPECT_EQ(Stat("plain.txt").st_mtim.tv_sec, plain.st_mtim.tv_sec);
    // The probe let its lock go; the copy itself agrees.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileHandle file = kNoFile;
        EXPECT_EQ(os_->BeginReplace(kNoFile, kNoFile, Path(c.name), file), c.status);
        // Abandoned rather than committed, because this loop only compares statuses. A refused
        // call leaves kNoFile and has nothing to give up.
        if (file != kNoFile) os_->AbandonReplace(file);
    }
    close(shared);
    close(exclusive);
    // The directory needs its write permission back, or the file in it could not be removed with
    // the scratch directory.
    fs::permissions(At("closed"), fs::perms::owner_all);
}

TEST_F(PosixPlatformTest, ALogWeMayOnlyWriteIsAppendedTo) {
    if (RanAsNobody()) return;  // root ignores permission bits
    // The mark is the last byte, so a log that could be read would lose it on opening.
    Put("write-only.log", "old\x1a");
    fs::permissions(At("write-only.log"), fs::perms::owner_write);
    FileHandle file = kNoFile;
    ASSERT_EQ(os_->OpenAppend(Line("write-only.log"), file), kOk);
    size_t written = 0;
    EXPECT_EQ(os_->Write(file, "new", 3, written), kOk);
    EXPECT_EQ(os_->Close(file), kOk);
    // Get has to read the file, so the read bit is added to the write bit that is already there.
    fs::permissions(At("write-only.log"), fs::perms::owner_read, fs::perm_options::add);
    // Without reading, no mark can be searched for.
    EXPECT_EQ(Get("write-only.log"), "old\x1anew");
}

// The one errno table of the host.
TEST(PosixErrnoTable, EveryErrnoHasItsStatus) {
    using K = PosixCallKind;
    struct Case {
        int error;
        K kind;
        bool directoryExists;
        StatusCode status;
    };
    // The same errno can mean different things by the kind of call. EWOULDBLOCK is kFileInUse from
    // a lock but kAccessDenied from a read; EIO is kReadFault from a read but kAccessDenied from a
    // write or an open. The directoryExists flag settles ENOENT: true gives kFileNotFound, false
    // gives kPathNotFound.
    const Case cases[] = {
        {ENOENT, K::Open, true, kFileNotFound},       {ENOENT, K::Open, false, kPathNotFound},
        {ENOTDIR, K::Open, true, kPathNotFound},      {ENAMETOOLONG, K::Open, true, kPathNotFound},
        {ELOOP, K::Open, true, kPathNotFound},        {EACCES, K::Open, false, kAccessDenied},
        {EPERM, K::Other, false, kAccessDenied},      {EROFS, K::Write, false, kAccessDenied},
        {EISDIR, K::Open, false, kAccessDenied},      {EMFILE, K::Open, false, kTooManyFiles},
        {ENFILE, K::Open, false, kTooManyFiles},      {EWOULDBLOCK, K::Lock, false, kFileInUse},
        {EWOULDBLOCK, K::Read, false, kAccessDenied}, {EBUSY, K::Open, false, kFileInUse},
        {ETXTBSY, K::Open, false, kFileInUse},        {ENOSPC, K::Write, false, kDiskFull},
        {EDQUOT, K::Write, false, kDiskFull},         {EDQUOT, K::Open, false, kDiskFull},
        {EFBIG, K::Write, false, kDiskFull},          {EIO, K::Read, false, kReadFault},
        {EIO, K::Write, false, kAccessDenied},        {EIO, K::Open, false, kAccessDenied},
        {EXDEV, K::Other, false, kAccessDenied},      {EINVAL, K::Other, false, kAccessDenied},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatusFromPosixError(c.error, c.kind, c.directoryExists), c.status)
            << "errno " << c.error << " kind " << static_cast<int>(c.kind);
    }
}

// --- Locks -------------------------------------------------------------------------

TEST_F(PosixPlatformTest, AnotherHolderOfALockMeansInUse) {
    // The holder, another process, reads (shared), appends to a log
    // (shared too: runs that share a log never push each other off it) or
    // replaces (exclusive).
    struct Case {
        const char* what;
        Open holds;
        Open open;
        StatusCode status;
    };
    // Reading and appending go together in either order, as two shared locks do. A replacement
    // needs the file for itself, so each row with Open::Replace on either side ends in kFileInUse.
    const Case cases[] = {
        {"read beside a reader", Open::Read, Open::Read, kOk},
        {"append beside a reader", Open::Read, Open::Append, kOk},
        {"replace beside a reader", Open::Read, Open::Replace, kFileInUse},
        {"read beside an appender", Open::Append, Open::Read, kOk},
        {"append beside an appender", Open::Append, Open::Append, kOk},
        {"replace beside an appender", Open::Append, Open::Replace, kFileInUse},
        {"read beside a writer", Open::Replace, Open::Read, kFileInUse},
        {"append beside a writer", Open::Replace, Open::Append, kFileInUse},
        {"create beside a writer", Open::Replace, Open::Create, kFileInUse},
        {"replace beside a writer", Open::Replace, Open::Replace, kFileInUse},
    };
    Put("shared.txt", "old");
    // A second host in this process can stand for another process, since flock locks conflict
    // between separately opened descriptors even within one process.
    PosixPlatform other(0, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileHandle holder = kNoFile;
        ASSERT_EQ(c.holds == Open::Read ? other.OpenRead(Path("shared.txt"), holder)
                  : c.holds == Open::Append
                      ? other.OpenAppend(Line("shared.txt"), holder)
                      : other.BeginReplace(kNoFile, kNoFile, Path("shared.txt"), holder),
                  kOk);
        FileHandle file = kNoFile;
        StatusCode status = kOk;
        switch (c.open) {
            case Open::Read:
                status = os_->OpenRead(Path("shared.txt"), file);
                break;
            case Open::Append:
                status = os_->OpenAppend(Line("shared.txt"), file);
                break;
            case Open::Create:
                status = os_->CreateAppend(Line("shared.txt"), file);
                break;
            case Open::Replace:
                status = os_->BeginReplace(kNoFile, kNoFile, Path("shared.txt"), file);
                break;
        }
        EXPECT_EQ(status, c.status);
        // No row lets a replacement through, so a successful open here is a read or an append and
        // a plain Close ends it.
        if (status == kOk) {
            EXPECT_EQ(os_->Close(file), kOk);
        } else {
            EXPECT_EQ(file, kNoFile);
        }
        // For a holder that began a replacement, Close takes the place of CommitReplace: the
        // target must keep "old" and no temporary name may appear, which the next two checks
        // confirm.
        EXPECT_EQ(other.Close(holder), kOk);
        EXPECT_EQ(Get("shared.txt"), "old");
        EXPECT_EQ(Names(), std::set<std::string>{"shared.txt"});
    }
    // Once the holder has closed, the file is free again.
    Replace("shared.txt", "new");
    EXPECT_EQ(Get("shared.txt"), "new");
}

TEST_F(PosixPlatformTest, TheTargetStaysLockedUntilTheCommit) {
    Put("target.txt", "old");
    FileHandle file = kNoFile;
    ASSERT_EQ(os_->BeginReplace(kNoFile, kNoFile, Path("target.txt"), file), kOk);
    FileHandle other = kNoFile;
    // The new bytes go to another file, yet the target itself is locked for the whole replacement,
    // so neither a reader nor an appender gets in halfway. After the commit the name must be free
    // to open again.
    EXPECT_EQ(os_->OpenRead(Path("target.txt"), other), kFileInUse);
    EXPECT_EQ(os_->OpenAppend(Line("target.txt"), other), kFileInUse);
    ASSERT_EQ(os_->CommitReplace(file, kNoFile), kOk);
    EXPECT_EQ(os_->OpenRead(Path("target.txt"), other), kOk);
    EXPECT_EQ(os_->Close(other), kOk);
}

// --- Log files -----------------------------------------------------------------------

TEST_F(PosixPlatformTest, AppendCutsAtATextEndMarkInTheLast128Bytes) {
    // Together with the mark these make exactly 128 bytes. In "ab", mark, 127 bytes the file has
    // 130 bytes and the last 128 start at offset 2, right on the mark, so it is found. One more
    // byte makes 131, the last 128 start at offset 3, and the mark at offset 2 is missed.
    const std::string rest127(127, 'r');
    struct Case {
        const char* what;
        std::string before;
        std::string after;  // once "NEW" is appended
    };
    // The literals with text after a mark are split because a hex escape takes every hex digit
    // that follows: written in one piece, \x1ab would be a single escape and not the mark followed
    // by b. With two marks the cut falls on the first, so "a", mark, "b", mark, "c" keeps only
    // "a".
    const Case cases[] = {
        {"last byte 26", "line\r\n\x1a", "line\r\nNEW"},
        {"26 then 40 bytes", "line\r\n\x1a" + std::string(40, 'x'), "line\r\nNEW"},
        {"26 exactly 128 bytes from the end", "ab\x1a" + rest127, "abNEW"},
        {"26 more than 128 bytes from the end", "ab\x1a" + rest127 + "s",
         "ab\x1a" + rest127 + "sNEW"},
        {"the first of two marks",
         "a\x1a"
         "b\x1a"
         "c",
         "aNEW"},
        {"only a mark", "\x1a", "NEW"},
        {"no mark", "line\r\n", "line\r\nNEW"},
        {"empty", "", "NEW"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put("run.log", c.before);
        FileHandle file = kNoFile;
        ASSERT_EQ(os_->OpenAppend(Line("run.log"), file), kOk);
        size_t written = 0;
        EXPECT_EQ(os_->Write(file, "NEW", 3, written), kOk);
        EXPECT_EQ(written, 3u);
        EXPECT_EQ(os_->Close(file), kOk);
        EXPECT_EQ(Get("run.log"), c.after);
    }
}

TEST_F(PosixPlatformTest, CreateAppendCreatesButNeverEmpties) {
    // The umask belongs to the whole process, so it is put back as soon as the file has been
    // created. A new file's 0666 less 027 leaves the 0640 checked below.
    mode_t old = umask(027);
    FileHandle file = kNoFile;
    ASSERT_EQ(os_->CreateAppend(Line("new.LOG"), file), kOk);
    umask(old);
    size_t written = 0;
    ASSERT_EQ(os_->Write(file, "one\r\n", 5, written), kOk);
    ASSERT_EQ(os_->Close(file), kOk);
    EXPECT_EQ(Stat("new.LOG").st_mode & 07777, 0640u);

    // The file exists by now: the same call must add to its 5 bytes instead of emptying it.
    ASSERT_EQ(os_->CreateAppend(Line("new.LOG"), file), kOk);
    ASSERT_EQ(os_->Write(file, "two\x1a", 4, written), kOk);
    ASSERT_EQ(os_->Close(file), kOk);
    // The log now ends in a mark, at offset 8 of "one", CR, LF, "two", mark. Opening it cuts
    // there, so "three" lands directly after "two". An existing log is thus cut by CreateAppend
    // just as by OpenAppend.
    ASSERT_EQ(os_->CreateAppend(Line("new.LOG"), file), kOk);
    ASSERT_EQ(os_->Write(file, "three\r\n", 7, written), kOk);
    ASSERT_EQ(os_->Close(file), kOk);
    EXPECT_EQ(Get("new.LOG"), "one\r\ntwothree\r\n");
}

// Each file open for reading is recorded (its identity and times drive the
// own-file and source-change checks): when no record is left the open is
// refused, rather than handing out a file those checks cannot see.
TEST_F(PosixPlatformTest, AFullTableOfOpenReadsRefusesTheNextOpen) {
    Put("file.txt", "x");
    // The baseline for both descriptor checks below.
    const int before = test::OpenDescriptorCount();
    std::vector<FileHandle> open;
    for (;;) {
        FileHandle file = kNoFile;
        StatusCode status = os_->OpenRead(Path("file.txt"), file);
        // The loop ends only here, on the first refusal, which must name the reason and hand out
        // no file.
        if (status != kOk) {
            EXPECT_EQ(status, kTooManyFiles);
            EXPECT_EQ(file, kNoFile);
            break;
        }
        open.push_back(file);
        // Stops the test from looping forever if the host never refuses an open.
        ASSERT_LT(open.size(), 100u) << "the table never fills";
    }
    // One descriptor for each file handed out and none for the refused open, which must have
    // closed whatever it opened before it found the table full.
    EXPECT_EQ(test::OpenDescriptorCount(), before + static_cast<int>(open.size()));
    // A freed record takes the next open.
    ASSERT_EQ(os_->Close(open.back()), kOk);
    open.pop_back();
    FileHandle again = kNoFile;
    // OpenSource takes the record that a file from OpenRead gave back, so both kinds of open draw
    // on the same table.
    ASSERT_EQ(os_->OpenSource(Path("file.txt"), again), kOk);
    open.push_back(again);
    for (FileHandle file : open) EXPECT_EQ(os_->Close(file), kOk);
    EXPECT_EQ(test::OpenDescriptorCount(), before);
}

TEST_F(PosixPlatformTest, ConsoleNamesWriteToStandardError) {
    // The name is matched without regard to case and with any extension ignored: CON.LOG and
    // Con.txt are the console, not files.
    const char* const names[] = {"CON", "con", "CON.LOG", "Con.txt"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        FileHandle file = kNoFile;
        ASSERT_EQ(os_->OpenAppend(LineText::From(name), file), kOk);
        // The capture redirects descriptor 2 after the log has been opened. The line is still
        // caught, so the handle must write to standard error as it is at the time of the write.
        testing::internal::CaptureStderr();
        size_t written = 0;
        StatusCode status = os_->Write(file, "line\r\n", 6, written);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "line\r\n");
        EXPECT_EQ(status, kOk);
        EXPECT_EQ(written, 6u);
        EXPECT_EQ(os_->Close(file), kOk);
        // The close leaves standard error open.
        EXPECT_NE(fcntl(2, F_GETFD), -1);
    }
    FileHandle file = kNoFile;
    // With a directory part CON is an ordinary file name, and no such file exists. CONSOLE fails
    // in the same way, since only the whole name before the dot counts and not its beginning.
    EXPECT_EQ(os_->OpenAppend(Line("CON"), file), kFileNotFound);  // a directory part
    EXPECT_EQ(os_->OpenAppend(LineText::From("CONSOLE"), file), kFileNotFound);
    testing::internal::CaptureStderr();
    EXPECT_EQ(os_->WriteConsole("abc", 3), kOk);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "abc");
}

// --- Replacing a target ---------------------------------------------------------------

TEST_F(PosixPlatformTest, ReplaceGoesThroughATemporaryFileAndKeepsModeAndTimes) {
    // Much longer than the 3 new bytes, so any part of the old content that survived would show.
    Put("target.txt", std::string(5000, 'o'));
    fs::permissions(At("target.txt"), fs::perms(0604));
    // In order: access seconds and nanoseconds, then modify seconds and nanoseconds. All four
    // values differ, so two swapped fields would be noticed.
    const FileTimes times{1000000000, 123456789, 1234567890, 987654321};

    FileHandle file = kNoFile;
    ASSERT_EQ(os_->BeginReplace(kNoFile, kNoFile, Path("target.txt"), file), kOk);
    size_t written = 0;
    ASSERT_EQ(os_->Write(file, "new", 3, written), kOk);
    // Set after the last write, because a later write would move the modify time again.
    EXPECT_TRUE(os_->SetTimes(file, times));
    ASSERT_EQ(os_->Flush(file), kOk);
    // Until the commit the target is as it was; the bytes wait in a file
    // that has no name yet.
    EXPECT_EQ(Get("target.txt"), std::string(5000, 'o'));
    EXPECT_EQ(Names(), std::set<std::string>{"target.txt"});
    ASSERT_EQ(os_->CommitReplace(file, kNoFile), kOk);

    // Before any read, which would move the access time.
    struct stat st = Stat("target.txt");
    // 0604 is not a mode that the usual umasks produce, so it can only have come from the old
    // target.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_atim.tv_nsec, 123456789);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
    FileHandle read = kNoFile;
    // Reads the times back through the host too, to show that GetTimes and SetTimes agree on the
    // fields.
    ASSERT_EQ(os_->OpenRead(Path("target.txt"), read), kOk);
    FileTimes got;
    EXPECT_TRUE(os_->GetTimes(read, got));
    EXPECT_EQ(got.AccessSeconds, times.AccessSeconds);
    EXPECT_EQ(got.AccessNanoseconds, times.AccessNanoseconds);
    EXPECT_EQ(got.ModifySeconds, times.ModifySeconds);
    EXPECT_EQ(got.ModifyNanoseconds, times.ModifyNanoseconds);
    EXPECT_EQ(os_->Close(read), kOk);
    EXPECT_EQ(Get("target.txt"), "new");
    EXPECT_EQ(Names(), std::set<std::string>{"target.txt"});
}

TEST_F(PosixPlatformTest, NewTargetGetsTheModeOfANewFile) {
    mode_t old = umask(027);
    // There is no old file to copy a mode from, so the umask decides: 0666 less 027 gives 0640.
    Replace("fresh.txt", "data");
    umask(old);
    EXPECT_EQ(Get("fresh.txt"), "data");
    EXPECT_EQ(Stat("fresh.txt").st_mode & 07777, 0640u);
    EXPECT_EQ(Names(), std::set<std::string>{"fresh.txt"});
}

TEST_F(PosixPlatformTest, AbandonLeavesTheTargetAsItWas) {
    Put("target.txt", "old");
    fs::permissions(At("target.txt"), fs::perms(0640));
    struct stat before = Stat("target.txt");
    FileHandle file = kNoFile;
    ASSERT_EQ(os_->BeginReplace(kNoFile, kNoFile, Path("target.txt"), file), kOk);
    size_t written = 0;
    ASSERT_EQ(os_->Write(file, "new", 3, written), kOk);
    os_->AbandonReplace(file);
    EXPECT_EQ(Get("target.txt"), "old");
    struct stat after = Stat("target.txt");
    // An unchanged inode number shows that this is still the same file, not a new one with the
    // same content.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(Names(), std::set<std::string>{"target.txt"});

    // The target does not exist yet: a begun and abandoned replacement must not leave an empty
    // file under its name.
    ASSERT_EQ(os_->BeginReplace(kNoFile, kNoFile, Path("never.txt"), file), kOk);
    os_->AbandonReplace(file);
    EXPECT_EQ(Names(), std::set<std::string>{"target.txt"});
}

TEST_F(PosixPlatformTest, ALinkedTargetKeepsItsLinkAndThePointeeIsReplaced) {
    fs::create_directory(At("real"));
    Put("real/pointee.txt", "old");
    fs::create_symlink("real/pointee.txt", At("link1"));  // relative to the link's directory
    fs::create_symlink(At("link1"), At("link2"));         // absolute
    fs::create_symlink("pointee.txt", At("real/inner"));
    fs::create_symlink("real/inner", At("link3"));  // a chain through two directories
    fs::create_symlink("real/absent.txt", At("dangling"));

    // Goes from link2 to link1 to real/pointee.txt. The bytes must arrive at the end of the chain.
    Replace("link2", "via two links");
    EXPECT_EQ(Get("real/pointee.txt"), "via two links");
    // Here link3 leads to real/inner, whose text "pointee.txt" counts from the directory real,
    // where inner lies, and not from the directory of link3. Taken from the wrong directory, a new
    // pointee.txt would appear at the top.
    Replace("link3", "via a chain");
    EXPECT_EQ(Get("real/pointee.txt"), "via a chain");
    // A link to a file that does not exist yet makes that file, in the directory the link points
    // into.
    Replace("dangling", "made");
    EXPECT_EQ(Get("real/absent.txt"), "made");

    // A rename over the link itself would have turned it into a regular file, so the text of each
    // link is compared with what it was made with.
    EXPECT_EQ(fs::read_symlink(At("link2")), At("link1"));
    EXPECT_EQ(fs::read_symlink(At("link1")), "real/pointee.txt");
    EXPECT_EQ(fs::read_symlink(At("link3")), "real/inner");
    EXPECT_TRUE(fs::is_symlink(At("dangling")));
    EXPECT_EQ(Names(), (std::set<std::string>{"real", "link1", "link2", "link3", "dangling"}));
}

TEST_F(PosixPlatformTest, TooLongAChainOfLinksIsPathNotFound) {
    Put("end.txt", "old");
    std::string previous = "end.txt";
    // Builds a chain in which l1 points to end.txt, l2 to l1 and so on. Opening l40 therefore
    // follows 40 links, the last length that is accepted, and l41 follows 41.
    for (int i = 1; i <= 41; ++i) {
        std::string name = "l" + std::to_string(i);
        fs::create_symlink(previous, At(name));
        previous = name;
    }
    Replace("l40", "forty links");
    EXPECT_EQ(Get("end.txt"), "forty links");
    FileHandle file = kNoFile;
    EXPECT_EQ(os_->BeginReplace(kNoFile, kNoFile, Path("l41"), file), kPathNotFound);
}

TEST_F(PosixPlatformTest, TheTemporaryFileNeverFollowsAPlantedLink) {
    Put("victim.txt", "untouched");
    Put("target.txt", "old");
    // Planted at the name the rename would use: neither followed nor removed.
    fs::create_symlink(At("victim.txt"), At(SwapName("target.txt")));
    // The planted name is .target.txt.zelk-swap. The replacement must still succeed although that
    // name is taken. The unchanged victim shows that nothing was written through the link, and the
    // last check that the link is still there.
    Replace("target.txt", "new");
    EXPECT_EQ(Get("target.txt"), "new");
    EXPECT_EQ(Get("victim.txt"), "untouched");
    EXPECT_TRUE(fs::is_symlink(At(SwapName("target.txt"))));
}

// A directory that refuses new files: by its mode, or for root, who ignores
// modes, by the immutable flag.
class RefusingDirectory {
public:
    // Refusal may be impossible here, for example on a file system without such flags, so callers
    // ask Holds() before they rely on it.
    explicit RefusingDirectory(const std::string& path) : path_(path) {
        if (geteuid() != 0) {
            holds_ = chmod(path_.c_str(), 0555) == 0;
        } else {
            SetImmutable(true);
        }
    }
    // Runs when the test body ends, before TearDown: a directory that is read-only or immutable
    // does not let its entries be removed.
    ~RefusingDirectory() {
        if (geteuid() != 0) {
            chmod(path_.c_str(), 0755);
        } else {
            SetImmutable(false);
        }
    }
    bool Holds() const { return holds_; }

private:
    void SetImmutable(bool on) {
#if defined(__linux__) && defined(FS_IOC_SETFLAGS)
        int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return;
        // The flags are read first and only one bit is changed, so that the directory keeps its
        // other flags.
        int flags = 0;
        if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            // The ioctl stands before "&& on" so that it also runs when the flag is being cleared;
            // the other way round, the short circuit would skip it and the directory would stay
            // immutable.
            holds_ = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 && on;
        }
        close(fd);
#else
        (void)on;
#endif
    }
    std::string path_;
    // Stays false where the flag cannot be set or does not exist, and the tests then skip
    // themselves.
    bool holds_ = false;
};

TEST_F(PosixPlatformTest, ADirectoryThatRefusesNewFilesGetsItsTargetWrittenInPlace) {
    fs::create_directory(At("fixed"));
    Put("fixed/target.txt", std::string(100, 'o'));
    // Made after the file was put there, since from here on no name can be added to the directory.
    RefusingDirectory fixed(At("fixed"));
    if (!fixed.Holds()) GTEST_SKIP() << "cannot make a directory refuse new files here";
    // The 3 bytes go straight into the old file of 100, so that file has to be emptied first or 97
    // old bytes would remain.
    Replace("fixed/target.txt", "new");
    EXPECT_EQ(Get("fixed/target.txt"), "new");
    FileHandle file = kNoFile;
    // A new file can be neither made beside the others nor written in place, as there is nothing
    // there to write into.
    EXPECT_EQ(os_->BeginReplace(kNoFile, kNoFile, Path("fixed/new.txt"), file), kAccessDenied);
    EXPECT_EQ(file, kNoFile);
    std::set<std::string> names;
    // Names() covers just the top of the scratch directory, so the inner one is listed by hand.
    for (const auto& entry : fs::directory_iterator(At("fixed"))) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::set<std::string>{"target.txt"});
}

TEST_F(PosixPlatformTest, WritesInPlaceTellsWhatAReplaceWouldDo) {
    fs::create_directory(At("fixed"));
    Put("fixed/target.txt", "old");
    Put("ordinary.txt", "old");
    ASSERT_EQ(mkfifo(At("pipe").c_str(), 0600), 0);
    fs::create_symlink(At("fixed/target.txt"), At("into-fixed"));
    // This link must exist before the directory starts to refuse new names.
    fs::create_symlink(At("ordinary.txt"), At("fixed/out-of-fixed"));
    RefusingDirectory fixed(At("fixed"));
    if (!fixed.Holds()) GTEST_SKIP() << "cannot make a directory refuse new files here";
    struct Case {
        std::string name;
        bool inPlace;
    };
    // The answer follows links to the real file and looks at that file's directory. So into-fixed
    // is written in place, while fixed/out-of-fixed is not, although the link itself lies in the
    // refusing directory. A pipe or a device is written in place because a rename would put a
    // regular file where it was.
    const Case cases[] = {
        {At("ordinary.txt"), false},
        {At("missing.txt"), false},
        {At("pipe"), true},
        {"/dev/null", true},
        {At("fixed/target.txt"), true},
        {At("into-fixed"), true},
        {At("fixed/out-of-fixed"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(os_->WritesInPlace(PathString::From(c.name)), c.inPlace);
    }
    // It only looked: a replace of the first in-place target still works,
    // in place as told.
    Replace("fixed/target.txt", "new");
    EXPECT_EQ(Get("fixed/target.txt"), "new");
}

TEST_F(PosixPlatformTest, ReplaceKeepsOwnerAndGroupButNotSetIdBits) {
    if (geteuid() != 0) GTEST_SKIP() << "only root gives files away";
    Put("owned.txt", "old");
    ASSERT_EQ(chown(At("owned.txt").c_str(), 65534, 65534), 0);
    // The mode is set after the owner, because changing the owner can clear the set-id bits. 06750
    // is set-user-id and set-group-id on top of 0750, and only the 0750 may pass to the new file.
    ASSERT_EQ(chmod(At("owned.txt").c_str(), 06750), 0);
    Replace("owned.txt", "new");
    struct stat st = Stat("owned.txt");
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(Get("owned.txt"), "new");
}

TEST_F(PosixPlatformTest, AFifoTargetIsWrittenInPlace) {
    ASSERT_EQ(mkfifo(At("pipe").c_str(), 0600), 0);
    // No writer yet: the probe's open does not wait for one.
    FileHandle probe = kNoFile;
    ASSERT_EQ(os_->OpenRead(Path("pipe"), probe), kOk);
    ASSERT_EQ(os_->Close(probe), kOk);

    // The reading end must be open before the replacement begins: opening a pipe for writing with
    // no reader either waits for one or fails.
    int reader = open(At("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    FileHandle file = kNoFile;
    ASSERT_EQ(os_->BeginReplace(kNoFile, kNoFile, Path("pipe"), file), kOk);
    // Starts as true, so that CopyInHost must itself say that it copied nothing and leaves the
    // bytes to Write.
    bool done = true;
    EXPECT_EQ(os_->CopyInHost(kNoFile, file, done), kOk);
    EXPECT_FALSE(done);
    size_t written = 0;
    ASSERT_EQ(os_->Write(file, "through", 7, written), kOk);
    // A pipe cannot be synced and fsync answers EINVAL, which Flush must not report as a failure.
    EXPECT_EQ(os_->Flush(file), kOk);
    ASSERT_EQ(os_->CommitReplace(file, kNoFile), kOk);
    char got[16] = {};
    EXPECT_EQ(read(reader, got, sizeof got), 7);
    EXPECT_STREQ(got, "through");
    close(reader);
    // Still a pipe: the commit put no regular file in its place.
    EXPECT_TRUE(S_ISFIFO(Stat("pipe").st_mode));
    EXPECT_EQ(Names(), std::set<std::string>{"pipe"});
}

// --- The host's own copy ----------------------------------------------------------------

// Copies source to target as the copy does: the host's copy, then reads and
// writes for whatever it left.
void CopyThrough(PosixPlatform& os, FileHandle source, FileHandle target) {
    bool done = false;
    ASSERT_EQ(os.CopyInHost(source, target, done), kOk);
    char buffer[32768];
    // got starts at 1 only to enter the loop. If the host copied everything, done skips it;
    // otherwise it runs until a read gives 0 bytes. That last round also writes 0 bytes, which
    // must be kOk with a count of 0.
    for (size_t got = 1; !done && got != 0;) {
        ASSERT_EQ(os.Read(source, buffer, sizeof buffer, got), kOk);
        size_t written = 0;
        ASSERT_EQ(os.Write(target, buffer, got, written), kOk);
        ASSERT_EQ(written, got);
    }
}

TEST_F(PosixPlatformTest, CopyInHostCopiesTheRestOfTheSource) {
    std::string data(100000, '\0');
    // The i / 251 part keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is 1792 + 1, which leaves 1. A block copied to the wrong offset therefore shows.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    Put("source.bin", data);
    Put("target.bin", std::string(200000, 'o'));
    struct Case {
        const char* what;
        size_t readFirst;  // bytes the caller has already copied itself
    };
    // In the last row the caller has read all 100000 bytes already, so the host's copy starts at
    // the end of the source and must add nothing.
    const Case cases[] = {
        {"from the start", 0}, {"after 1000 bytes", 1000}, {"empty rest", 100000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileHandle source = kNoFile;
        FileHandle target = kNoFile;
        ASSERT_EQ(os_->OpenRead(Path("source.bin"), source), kOk);
        ASSERT_EQ(os_->BeginReplace(kNoFile, kNoFile, Path("target.bin"), target), kOk);
        if (c.readFirst > 0) {
            std::string head(c.readFirst, '\0');
            size_t got = 0;
            size_t written = 0;
            ASSERT_EQ(os_->Read(source, head.data(), head.size(), got), kOk);
            // The later offsets depend on this one read giving everything that was asked for.
            ASSERT_EQ(got, c.readFirst);
            ASSERT_EQ(os_->Write(target, head.data(), got, written), kOk);
        }
        // The copy must go on from the current position of both files. Starting again at 0 would
        // repeat the head that was just written.
        CopyThrough(*os_, source, target);
        FileTimes times;
        ASSERT_TRUE(os_->GetTimes(source, times));
        // After the last write, which would otherwise move the modify time, and before the commit,
        // which ends the use of the handle.
        EXPECT_TRUE(os_->SetTimes(target, times));
        EXPECT_EQ(os_->Close(source), kOk);
        ASSERT_EQ(os_->Flush(target), kOk);
        ASSERT_EQ(os_->CommitReplace(target, kNoFile), kOk);
        // A plain comparison in EXPECT_TRUE, so that a mismatch does not print 100000 bytes.
        EXPECT_TRUE(Get("target.bin") == data);
        struct stat from = Stat("source.bin");
        struct stat to = Stat("target.bin");
        EXPECT_EQ(to.st_mtim.tv_sec, from.st_mtim.tv_sec);
        EXPECT_EQ(to.st_mtim.tv_nsec, from.st_mtim.tv_nsec);
    }
    EXPECT_EQ(Names(), (std::set<std::string>{"source.bin", "target.bin"}));
}

TEST_F(PosixPlatformTest, CopyInHostFromAFileThatClaimsToBeEmptyLeavesItToReads) {
    FileHandle source = kNoFile;
    FileHandle target = kNoFile;
    // Files under /proc report a size of 0 although reading them gives text. A copy that trusted
    // the size would make an empty target.
    ASSERT_EQ(os_->OpenRead(PathString::From("/proc/self/status"), source), kOk);
    ASSERT_EQ(os_->BeginReplace(kNoFile, kNoFile, Path("status.txt"), target), kOk);
    CopyThrough(*os_, source, target);
    EXPECT_EQ(os_->Close(source), kOk);
    ASSERT_EQ(os_->CommitReplace(target, kNoFile), kOk);
    // The rest of the text changes from run to run, so only its start is checked; a result of 0
    // from rfind with position 0 means that it begins with "Name:".
    EXPECT_EQ(Get("status.txt").rfind("Name:", 0), 0u);
}

// --- Process ------------------------------------------------------------------------------

// Puts the interrupt signals back to their defaults, as a shell would hand
// them to a foreground program.
void DefaultSignals() {
    // An ignored signal stays ignored in programs started afterwards, so the test program may have
    // inherited one. As the host leaves an ignored hangup alone, raising it would then prove
    // nothing.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
}

TEST_F(PosixPlatformTest, ClosedStandardStreamsAreBoundToTheNullDevice) {
    std::string probe = At("probe.txt");
    Put("probe.txt", "x");
    // A new descriptor takes the lowest free number, so with 0 and 1 closed the next file opened
    // would become standard input or output. Binding them to the null device prevents that: the
    // probe file must get a number of 3 or more. The streams are recognised by the device number
    // of /dev/null. Each exit code from 1 to 4 names the step that failed.
    EXPECT_EXIT(
        {
            close(0);
            close(1);
            PosixPlatform os(0, nullptr);
            if (os.BindStandardStreams() != kOk) std::_Exit(1);
            struct stat null {};
            struct stat in {};
            struct stat out {};
            stat("/dev/null", &null);
            if (fstat(0, &in) != 0 || fstat(1, &out) != 0) std::_Exit(2);
            if (in.st_rdev != null.st_rdev || out.st_rdev != null.st_rdev) std::_Exit(3);
            FileHandle file = kNoFile;
            if (os.OpenRead(PathString::From(probe), file) != kOk || file < 3) std::_Exit(4);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(PosixPlatformTest, AClosedPipeIsAStatusNotADeath) {
    // Writing to a pipe whose reading end is closed raises SIGPIPE, which by default kills the
    // process. The child exits with 0 only if the write returned and its error became
    // kAccessDenied. The pipe's descriptor is passed directly as the file handle.
    EXPECT_EXIT(
        {
            PosixPlatform os(0, nullptr);
            if (os.BindStandardStreams() != kOk) std::_Exit(1);
            int ends[2];
            if (pipe(ends) != 0) std::_Exit(2);
            close(ends[0]);
            size_t written = 0;
            std::_Exit(os.Write(ends[1], "x", 1, written) == kAccessDenied ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(PosixPlatformTest, AnInterruptRemovesTheTemporaryFile) {
    Put("target.txt", "old");
    std::string target = At("target.txt");
    // Runs in the child: begins a replacement, writes to it and raises the signal before any
    // commit. Codes 1 to 3 name a failed preparation, and 4 means that the signal came back
    // without ending the process.
    auto interrupted = [&](int sig) {
        DefaultSignals();
        PosixPlatform os(0, nullptr);
        if (os.BindStandardStreams() != kOk) std::_Exit(1);
        FileHandle file = kNoFile;
        if (os.BeginReplace(kNoFile, kNoFile, PathString::From(target), file) != kOk) std::_Exit(2);
        size_t written = 0;
        if (os.Write(file, "new", 3, written) != kOk) std::_Exit(3);
        raise(sig);
        std::_Exit(4);
    };
    // Ctrl-C: exit code 255 and no message.
    EXPECT_EXIT(interrupted(SIGINT), testing::ExitedWithCode(255), "");
    // Looked at from the parent once the child is gone, so this is what the interrupted run really
    // left behind.
    EXPECT_EQ(Names(), std::set<std::string>{"target.txt"});
    // TERM and HUP keep their meaning.
    EXPECT_EXIT(interrupted(SIGTERM), testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(Names(), std::set<std::string>{"target.txt"});
    EXPECT_EXIT(interrupted(SIGHUP), testing::KilledBySignal(SIGHUP), "");
    EXPECT_EQ(Names(), std::set<std::string>{"target.txt"});
    EXPECT_EQ(Get("target.txt"), "old");
}

TEST_F(PosixPlatformTest, AnIgnoredHangupStaysIgnored) {
    // The hangup is set to ignored before the host binds its streams. If the host put its own
    // handler over it, the raise would end the child by the signal instead of reaching exit code
    // 0.
    EXPECT_EXIT(
        {
            DefaultSignals();
            signal(SIGHUP, SIG_IGN);  // as nohup starts a program
            PosixPlatform os(0, nullptr);
            if (os.BindStandardStreams() != kOk) std::_Exit(1);
            raise(SIGHUP);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(PosixPlatformTest, ExitProcessEndsWithTheCode) {
    EXPECT_EXIT(PosixPlatform(0, nullptr).ExitProcess(162), testing::ExitedWithCode(162), "");
}

// Both sides are compared as text, so the build's path is first freed of links and relative parts.
TEST_F(PosixPlatformTest, ProgramPathIsTheRunningExecutable) {
    // The path the build wrote this test program to.
    EXPECT_EQ(os_->ProgramPath().View(), fs::canonical(ZELK_UNIT_TESTS_PATH).string());
}

TEST_F(PosixPlatformTest, NowIsTheLocalTime) {
    time_t before = time(nullptr);
    ClockReading now = os_->Now();
    struct tm local {};
    localtime_r(&before, &local);
    // The system counts years from 1900 and months from 0, while the host gives the calendar
    // numbers. Minutes and seconds are left out because they can tick over between the two
    // readings.
    EXPECT_EQ(now.Year, local.tm_year + 1900);
    EXPECT_EQ(now.Month, local.tm_mon + 1);
    EXPECT_EQ(now.Day, local.tm_mday);
    EXPECT_EQ(now.Weekday, local.tm_wday);
    EXPECT_EQ(now.Hour, local.tm_hour);
    EXPECT_LT(now.Hundredths, 100);
}

// --- Failing system calls ----------------------------------------------------------------
// The host's failure paths, reached by failing its real system calls.

// A planned failure of one or two system calls.
struct Planned {
    Sys kind;
    int error;
};

// Replacing a target, with its calls failing: the first step that fails
// gives the status; the target then keeps its old content and no temporary
// file is left once the run has let go of the replacement.
TEST_F(PosixPlatformTest, ReplacingATargetWithFailingCalls) {
    // In the order of the calls; None means that the replacement went through to the end.
    enum Step { Begin, WriteData, Flush, Commit, None };
    struct Case {
        const char* what;
        std::vector<Planned> faults;
        Step failsAt;
        StatusCode status;
    };
    // The errno of the temporary file's open decides what follows. EACCES means that the directory
    // refuses new files, and the target is written in place; EIO gives up at once. Writing in
    // place starts by emptying the target, so with a failing FTruncate as well, BeginReplace fails
    // and the old content is still whole. EINVAL from FSync counts as success, but EIO and ENOSPC
    // do not.
    const Case cases[] = {
        {"the temporary file cannot be made", {{Sys::OpenAt, EIO}}, Begin, kAccessDenied},
        {"the temporary file gets no mode", {{Sys::FChmod, EPERM}}, Begin, kAccessDenied},
        {"the directory refuses a new file and the target cannot be emptied",
         {{Sys::OpenAt, EACCES}, {Sys::FTruncate, EIO}},
         Begin,
         kAccessDenied},
        {"the disk is full", {{Sys::Write, ENOSPC}}, WriteData, kDiskFull},
        {"the quota is used up", {{Sys::Write, EDQUOT}}, WriteData, kDiskFull},
        {"the data does not reach the disk", {{Sys::FSync, EIO}}, Flush, kAccessDenied},
        {"no room to bring the data to the disk", {{Sys::FSync, ENOSPC}}, Flush, kDiskFull},
        {"the rename fails", {{Sys::RenameAt, EIO}}, Commit, kAccessDenied},
        {"the rename finds no room", {{Sys::RenameAt, ENOSPC}}, Commit, kDiskFull},
        // The outcomes the host goes on from.
        {"a file with nothing to bring to a disk", {{Sys::FSync, EINVAL}}, None, kOk},
        {"the directory refuses a new file: written in place", {{Sys::OpenAt, EACCES}}, None, kOk},
    };
    // By a name without a directory part, so that the first open is the
    // target's and the second the temporary file's.
    struct InDirectory {
        // The old working directory is held open before the change, so the destructor can return
        // to it by descriptor. That happens at the end of the test body, before the scratch
        // directory is removed.
        explicit InDirectory(const std::string& dir) : home(open(".", O_RDONLY | O_DIRECTORY)) {
            EXPECT_EQ(chdir(dir.c_str()), 0);
        }
        ~InDirectory() {
            EXPECT_EQ(fchdir(home), 0);
            close(home);
        }
        int home;
    } inside(dir_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put("t.txt", "old content");
        // Drops whatever the previous row planned, so that the open counts below start afresh.
        Faults().Reset();
        // The second open of a replacement makes the temporary file; every
        // other call fails the first time.
        for (const Planned& p : c.faults)
            Faults().Fail(p.kind, p.kind == Sys::OpenAt ? 2 : 1, p.error);
        PosixPlatform os(0, nullptr, test::FailingCalls());
        FileHandle file = kNoFile;
        StatusCode status = os.BeginReplace(kNoFile, kNoFile, PathString::From("t.txt"), file);
        // Moves on just before each call, so after a failure it names the call that failed. With
        // FSync failing, Begin and WriteData pass, step becomes Flush, and the later calls are
        // skipped because status is no longer kOk.
        Step step = Begin;
        size_t written = 0;
        if (status == kOk) {
            step = WriteData;
            status = os.Write(file, "new content", 11, written);
        }
        if (status == kOk) {
            step = Flush;
            status = os.Flush(file);
        }
        if (status == kOk) {
            step = Commit;
            status = os.CommitReplace(file, kNoFile);
        }
        if (status == kOk) step = None;
        // A failed write, flush or commit leaves a handle that still has to be given up; a failed
        // BeginReplace leaves nothing to abandon.
        if (status != kOk && file != kNoFile && step != Begin) os.AbandonReplace(file);
        EXPECT_EQ(step, c.failsAt);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(Get("t.txt"), status == kOk ? "new content" : "old content");
        EXPECT_EQ(Names(), std::set<std::string>{"t.txt"});
    }
}

// Reading a file and opening a log, with their calls failing: the status,
// no descriptor left open, and a log cut at its end mark only by an open
// that succeeds.
TEST_F(PosixPlatformTest, ReadingAndAppendingWithFailingCalls) {
    enum Work { ReadFile, OpenLog };
    struct Case {
        const char* what;
        Planned fault;
        Work work;
        StatusCode status;
    };
    // A lock that someone else holds (EWOULDBLOCK) refuses the open, but a file system that has no
    // locks at all (EOPNOTSUPP or ENOLCK) lets it go on without one.
    const Case cases[] = {
        {"a read that meets a bad block", {Sys::Read, EIO}, ReadFile, kReadFault},
        {"a file another process locked", {Sys::Flock, EWOULDBLOCK}, ReadFile, kFileInUse},
        {"a file system without locks", {Sys::Flock, EOPNOTSUPP}, ReadFile, kOk},
        {"a close that fails", {Sys::Close, EIO}, ReadFile, kAccessDenied},
        {"a log whose end cannot be read", {Sys::PRead, EIO}, OpenLog, kReadFault},
        {"a log whose end mark cannot be cut", {Sys::FTruncate, EIO}, OpenLog, kAccessDenied},
        {"a log another process locked", {Sys::Flock, EWOULDBLOCK}, OpenLog, kFileInUse},
        {"a log on a file system without locks", {Sys::Flock, ENOLCK}, OpenLog, kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put("data.txt", "some data");
        Put("run.log", "old line\r\n\x1a");
        Faults().Reset();
        // Closes of the directories walked through count for nothing: every
        // close fails, so that the file's own close does.
        Faults().Fail(c.fault.kind, 1, c.fault.error, c.fault.kind == Sys::Close);
        int before = test::OpenDescriptorCount();
        StatusCode status = kOk;
        {
            // This host is gone at the end of the block, before the descriptors are counted.
            PosixPlatform os(0, nullptr, test::FailingCalls());
            FileHandle file = kNoFile;
            if (c.work == ReadFile) {
                status = os.OpenRead(Path("data.txt"), file);
                char buffer[64];
                size_t got = 0;
                if (status == kOk) status = os.Read(file, buffer, sizeof buffer, got);
                if (file != kNoFile) {
                    // The file is closed even after a failed read, and the first failure is the
                    // one reported: a close error shows only if the read went well.
                    StatusCode closed = os.Close(file);
                    if (status == kOk) status = closed;
                }
            } else {
                status = os.OpenAppend(Line("run.log"), file);
                if (status == kOk) status = os.Close(file);
            }
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(test::OpenDescriptorCount(), before) << "a descriptor left open";
        if (c.work == OpenLog) {
            // Every refused open must leave the mark in place, including the one where the cut
            // itself failed.
            EXPECT_EQ(Get("run.log"), c.status == kOk ? "old line\r\n" : "old line\r\n\x1a");
        }
    }
}

// JOURNAL_STREAM names the journal's stream as "DEVICE:INODE"; standard
// error is the journal only when it is that very file.
TEST_F(PosixPlatformTest, StandardErrorIsTheJournalOnlyWhereJournalStreamNamesIt) {
    struct stat st {};
    ASSERT_EQ(fstat(2, &st), 0);
    const std::string device = std::to_string(st.st_dev);
    const std::string inode = std::to_string(st.st_ino);
    const char* before = getenv("JOURNAL_STREAM");
    // Copied now, because the pointer from getenv may no longer be valid once the variable is
    // changed. Afterwards the pointer only tells whether the variable was set at all.
    const std::string kept = before ? before : "";
    struct Case {
        std::string value;  // "-": unset
        bool journal;
    };
    // Both numbers must match and use up the whole text: a trailing x, a missing colon or an empty
    // half is no match. The last row has 23 digits, more than 64 bits can hold, and must be
    // rejected rather than wrapped round to some other number.
    const Case cases[] = {
        {device + ":" + inode, true},
        {"-", false},
        {device + ":" + std::to_string(st.st_ino + 1), false},
        {std::to_string(st.st_dev + 1) + ":" + inode, false},
        {device + ":" + inode + "x", false},
        {device + inode, false},
        {":" + inode, false},
        {device + ":", false},
        {"99999999999999999999999:" + inode, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        if (c.value == "-") {
            unsetenv("JOURNAL_STREAM");
        } else {
            setenv("JOURNAL_STREAM", c.value.c_str(), 1);
        }
        EXPECT_EQ(os_->StandardErrorIsJournal(), c.journal);
    }
    // A standard error the host cannot look at is no journal.
    setenv("JOURNAL_STREAM", (device + ":" + inode).c_str(), 1);
    Faults().Reset();
    // The variable names the right stream at this point, so the expected false can come only from
    // the failing FStat.
    Faults().Fail(Sys::FStat, 1, EBADF);
    PosixPlatform failing(0, nullptr, test::FailingCalls());
    EXPECT_FALSE(failing.StandardErrorIsJournal());
    // The environment is shared with the tests that run later in this process, so it is put back,
    // or unset again if it was not set before.
    if (before) {
        setenv("JOURNAL_STREAM", kept.c_str(), 1);
    } else {
        unsetenv("JOURNAL_STREAM");
    }
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

TEST(PosixHostName, IsTheSystemsNameOrEmptyWhenItTellsNone) {
    char expected[256] = {};
    // One byte less than the buffer, which is all zeros, so that even a name cut short ends in a
    // NUL.
    ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
    PosixPlatform os(0, nullptr);
    EXPECT_EQ(os.HostName().View(), std::string(expected));
    EXPECT_FALSE(os.HostName().Empty());

    test::Faults().Reset();
    test::Faults().Fail(test::Sys::Uname, 1, EFAULT);
    PosixPlatform failing(0, nullptr, test::FailingCalls());
    // The failure is planned for the first call only. The full name on the second call shows that
    // an empty answer is not remembered.
    EXPECT_TRUE(failing.HostName().Empty());
    EXPECT_EQ(failing.HostName().View(), std::string(expected));  // the next call succeeds
    // This test has no fixture to clean up after it, so it clears the shared plan itself.
    test::Faults().Reset();
}

}  // namespace
}  // namespace zelk
