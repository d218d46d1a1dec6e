// The replacement of a target while others act on its directory: hooks on
// the host's call table change the directory between two of its calls (just
// before the re-check of the target's name, just before the rename, inside
// the create of a named temporary file) and the tests see that the host
// replaces only the file it locked, never a file that appeared, never
// another user's file, and leaves no temporary file behind a signal, on the
// unnamed and on the named path; a leftover goes only while it is one.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/posix_failing_calls.h"
#include "platform/posix_platform.h"
#include "platform/scratch_dir.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::Faults;
using test::Sys;

constexpr uid_t kNobody = 65534;

// The counting entry that the test's own OpenAt hands on to.
int (*g_countedOpenAt)(int, const char*, int, mode_t) = nullptr;
// Where unnamed files are refused, as on a file system that has none.
bool g_refuseUnnamed = false;
// Run around the exclusive create of a named temporary file, with its
// directory and name.
std::function<void(int, const char*)> g_beforeCreate;
std::function<void(int, const char*)> g_afterCreate;

int OpenAtUnderTest(int dir, const char* path, int flags, mode_t mode) {
    if (g_refuseUnnamed && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const bool exclusive = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
    if (exclusive && g_beforeCreate) g_beforeCreate(dir, path);
    int fd = g_countedOpenAt(dir, path, flags, mode);
    if (exclusive && fd >= 0 && g_afterCreate) {
        int saved = errno;
        g_afterCreate(dir, path);
        errno = saved;
    }
    return fd;
}

// Each path the temporary file can take.
enum class Temporary { Unnamed, Named };
const char* PathName(Temporary path) { return path == Temporary::Unnamed ? "unnamed" : "named"; }

class PosixReplaceRacesTest : public test::ScratchDirTest {
protected:
    void SetUp() override {
        MakeScratch("zelk-races");
        Faults().Reset();
        g_refuseUnnamed = false;
        g_beforeCreate = nullptr;
        g_afterCreate = nullptr;
    }
    void TearDown() override {
        Faults().Reset();
        g_beforeCreate = nullptr;
        g_afterCreate = nullptr;
        RemoveScratch();
    }

    // A host whose every call is counted and open to the test's actions;
    // on the named path it finds unnamed files refused.
    static std::unique_ptr<PosixPlatform> Host(Temporary path) {
        SystemCalls calls = test::FailingCalls();
        g_countedOpenAt = calls.OpenAt;
        calls.OpenAt = OpenAtUnderTest;
        g_refuseUnnamed = path == Temporary::Named;
        return std::make_unique<PosixPlatform>(0, nullptr, calls);
    }

    // The whole replacement: copy, commit (abandoned when it fails), close.
    StatusCode Rotate(PosixPlatform& os, const std::string& source, const std::string& target) {
        FileHandle from = kNoFile;
        FileHandle to = kNoFile;
        StatusCode status = CopyUpToFlush(os, source, target, from, to);
        if (status == kOk) status = os.CommitReplace(to, kNoFile);
        if (status != kOk && to != kNoFile) os.AbandonReplace(to);
        os.ReleaseSignals();
        if (from != kNoFile) {
            EXPECT_EQ(os.Close(from), kOk);
        }
        return status;
    }

    // A file put at name in the test directory by someone else.
    void Plant(const std::string& name, const std::string& data, uid_t owner = getuid()) {
        Put(name, data);
        ASSERT_EQ(chown(At(name).c_str(), owner, owner), 0);
    }
};

// Root may give files to another user, as the rules need.
#define ZELK_NEEDS_ROOT() \
    ASSERT_EQ(geteuid(), 0u) << "this test needs root, to give files to another user"

// --- The re-check of the target's name before the rename ---------------------

// The existing target is locked and its identity kept; when the name no
// longer names that file at the commit, nothing is renamed over it.
TEST_F(PosixReplaceRacesTest, TheRenameReplacesOnlyTheFileThatWasLocked) {
    struct Case {
        const char* what;
        std::function<void(const std::string& target)> change;
        std::set<std::string> after;
    };
    const Case cases[] = {
        {"moved away, another file in its place",
         [](const std::string& t) {
             ASSERT_EQ(rename(t.c_str(), (t + ".moved").c_str()), 0);
             std::ofstream(t) << "intruder";
         },
         {"source.txt", "target.txt", "target.txt.moved"}},
        {"removed", [](const std::string& t) { ASSERT_EQ(unlink(t.c_str()), 0); }, {"source.txt"}},
        {"a link to the locked file in its place",
         [](const std::string& t) {
             ASSERT_EQ(rename(t.c_str(), (t + ".moved").c_str()), 0);
             ASSERT_EQ(symlink("target.txt.moved", t.c_str()), 0);
         },
         {"source.txt", "target.txt", "target.txt.moved"}},
    };
    for (Temporary path : {Temporary::Unnamed, Temporary::Named}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(PathName(path)) + ": " + c.what);
            fs::remove_all(dir_);
            fs::create_directory(dir_);
            Put("source.txt", "new");
            Put("target.txt", "old");
            auto os = Host(path);
            FileHandle from = kNoFile;
            FileHandle to = kNoFile;
            ASSERT_EQ(CopyUpToFlush(*os, "source.txt", "target.txt", from, to), kOk);
            // Just before the commit looks at the name again.
            Faults().BeforeNext(Sys::FStatAt, [&] { c.change(At("target.txt")); });
            EXPECT_EQ(os->CommitReplace(to, kNoFile), kFileInUse);
            os->AbandonReplace(to);
            os->ReleaseSignals();
            EXPECT_EQ(os->Close(from), kOk);
            EXPECT_EQ(Names(), c.after);
            if (c.after.count("target.txt.moved")) {
                EXPECT_EQ(Get("target.txt.moved"), "old");
            }
            if (c.after.count("target.txt") && !fs::is_symlink(At("target.txt"))) {
                EXPECT_EQ(Get("target.txt"), "intruder");
            }
        }
    }
}

// A target that was missing at the start must still be missing at the
// rename itself; one that appeared is treated as a target found at the start
// (locked and checked), and one that cannot be is left alone.
TEST_F(PosixReplaceRacesTest, ATargetThatAppearsIsNeverReplacedUnchecked) {
    enum class When { BeforeTheCheck, AtTheRename };
    enum class Kind { OurFile, LockedFile, Link, Fifo };
    struct Case {
        const char* what;
        When when;
        Kind kind;
        StatusCode status;
        const char* content;  // of target.txt afterwards (through a link: of victim.txt; none
                              // for a FIFO)
    };
    const Case cases[] = {
        {"our file before the check: adopted and replaced", When::BeforeTheCheck, Kind::OurFile,
         kOk, "new"},
        {"a file someone holds locked", When::BeforeTheCheck, Kind::LockedFile, kFileInUse,
         "newcomer"},
        {"a link", When::BeforeTheCheck, Kind::Link, kFileInUse, "victim"},
        {"our file at the rename itself", When::AtTheRename, Kind::OurFile, kFileInUse, "newcomer"},
        {"a link at the rename itself", When::AtTheRename, Kind::Link, kFileInUse, "victim"},
        {"a FIFO someone reads", When::BeforeTheCheck, Kind::Fifo, kFileInUse, nullptr},
        {"a FIFO someone reads, at the rename itself", When::AtTheRename, Kind::Fifo, kFileInUse,
         nullptr},
    };
    for (Temporary path : {Temporary::Unnamed, Temporary::Named}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(PathName(path)) + ": " + c.what);
            fs::remove_all(dir_);
            fs::create_directory(dir_);
            Put("source.txt", "new");
            Put("victim.txt", "victim");
            auto os = Host(path);
            FileHandle from = kNoFile;
            FileHandle to = kNoFile;
            ASSERT_EQ(CopyUpToFlush(*os, "source.txt", "target.txt", from, to), kOk);
            int holder = -1;
            auto appear = [&] {
                if (c.kind == Kind::Link) {
                    ASSERT_EQ(symlink("victim.txt", At("target.txt").c_str()), 0);
                    return;
                }
                if (c.kind == Kind::Fifo) {
                    ASSERT_EQ(mkfifo(At("target.txt").c_str(), 0600), 0);
                    holder = open(At("target.txt").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                    ASSERT_GE(holder, 0);
                    return;
                }
                Put("target.txt", "newcomer");
                if (c.kind == Kind::LockedFile) {
                    holder = open(At("target.txt").c_str(), O_RDONLY | O_CLOEXEC);
                    ASSERT_EQ(flock(holder, LOCK_SH), 0);
                }
            };
            Faults().BeforeNext(c.when == When::AtTheRename ? Sys::RenameAt : Sys::FStatAt, appear);
            StatusCode status = os->CommitReplace(to, kNoFile);
            EXPECT_EQ(status, c.status);
            if (status != kOk) os->AbandonReplace(to);
            os->ReleaseSignals();
            EXPECT_EQ(os->Close(from), kOk);
            if (holder >= 0) close(holder);
            if (c.kind == Kind::Fifo) {
                EXPECT_TRUE(fs::is_fifo(At("target.txt")));
            } else {
                EXPECT_EQ(Get(c.kind == Kind::Link ? "victim.txt" : "target.txt"), c.content);
            }
            EXPECT_EQ(Names(), (std::set<std::string>{"source.txt", "target.txt", "victim.txt"}));
        }
    }
}

// A file system that knows no no-replace rename refuses the flag (EINVAL):
// a new target is then put in place with a plain rename, just after the
// look that found its name still free.
TEST_F(PosixReplaceRacesTest, WhereTheNoReplaceRenameIsUnknownAPlainOneIsMade) {
    for (Temporary path : {Temporary::Unnamed, Temporary::Named}) {
        SCOPED_TRACE(PathName(path));
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        Put("source.txt", "new");
        auto os = Host(path);
        Faults().Reset();
        Faults().Fail(Sys::RenameAt, 1, EINVAL);
        EXPECT_EQ(Rotate(*os, "source.txt", "target.txt"), kOk);
        EXPECT_EQ(Get("target.txt"), "new");
        EXPECT_EQ(Names(), (std::set<std::string>{"source.txt", "target.txt"}));
    }
}

// In a directory that everyone may write and whose sticky bit keeps each
// user to their own files, a target that another user put there while the
// copy ran is theirs: it is not adopted. In a directory only we may write,
// the same file is ours to replace.
TEST_F(PosixReplaceRacesTest, ANewcomerTargetOfAnotherUserInAStickyDirectoryIsLeftAlone) {
    ZELK_NEEDS_ROOT();
    struct Case {
        const char* what;
        mode_t mode;
        StatusCode status;
        const char* content;
    };
    const Case cases[] = {
        {"sticky, everyone may write", 01777, kFileInUse, "newcomer"},
        {"only we may write", 0755, kOk, "new"},
    };
    for (Temporary path : {Temporary::Unnamed, Temporary::Named}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(PathName(path)) + ": " + c.what);
            fs::remove_all(At("shared"));
            ASSERT_EQ(mkdir(At("shared").c_str(), 0700), 0);
            ASSERT_EQ(chmod(At("shared").c_str(), c.mode), 0);
            Put("source.txt", "new");
            auto os = Host(path);
            FileHandle from = kNoFile;
            FileHandle to = kNoFile;
            ASSERT_EQ(CopyUpToFlush(*os, "source.txt", "shared/target.txt", from, to), kOk);
            Faults().BeforeNext(Sys::FStatAt,
                                [&] { Plant("shared/target.txt", "newcomer", kNobody); });
            StatusCode status = os->CommitReplace(to, kNoFile);
            EXPECT_EQ(status, c.status);
            if (status != kOk) os->AbandonReplace(to);
            os->ReleaseSignals();
            EXPECT_EQ(os->Close(from), kOk);
            EXPECT_EQ(Get("shared/target.txt"), c.content);
            std::set<std::string> names;
            for (const auto& entry : fs::directory_iterator(At("shared"))) {
                names.insert(entry.path().filename().string());
            }
            EXPECT_EQ(names, std::set<std::string>{"target.txt"});
        }
    }
}

// The probe of a target (what --check reports) opens it to read and checks
// it, then opens it again to write and tries its lock: when another file
// has taken the name in between, it answers in use, never for a file it
// did not check (here another user's file in a sticky directory, which the
// rules refuse).
TEST_F(PosixReplaceRacesTest, TheProbeAnswersOnlyForTheFileItChecked) {
    ZELK_NEEDS_ROOT();
    ASSERT_EQ(mkdir(At("shared").c_str(), 0700), 0);
    ASSERT_EQ(chmod(At("shared").c_str(), 01777), 0);
    Put("shared/target.txt", "old");
    auto os = Host(Temporary::Unnamed);
    // The open to read is made; the next open is the one to write.
    Faults().BeforeNext(Sys::FStat, [&] {
        Faults().BeforeNext(Sys::OpenAt, [&] {
            ASSERT_EQ(rename(At("shared/target.txt").c_str(), At("shared/moved").c_str()), 0);
            Plant("shared/target.txt", "planted", kNobody);
        });
    });
    EXPECT_EQ(os->ProbeReplace(Path("shared/target.txt")), kFileInUse);
    EXPECT_EQ(Get("shared/target.txt"), "planted");
    EXPECT_EQ(Get("shared/moved"), "old");
}

// --- The named temporary file -----------------------------------------------

// Where unnamed files are refused the temporary file gets a name, and is
// made exclusively: a file or link that someone put at that very name is
// never opened, written or renamed, and another name is tried.
TEST_F(PosixReplaceRacesTest, TheNamedTemporaryFileIsMadeExclusively) {
    for (bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link at the name" : "a file at the name");
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        Put("source.txt", "new");
        Put("target.txt", "old");
        Put("victim.txt", "victim");
        std::string planted;
        g_beforeCreate = [&](int dir, const char* name) {
            if (!planted.empty()) return;
            planted = name;
            if (link) {
                ASSERT_EQ(symlinkat(At("victim.txt").c_str(), dir, name), 0);
            } else {
                int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(write(fd, "planted", 7), 7);
                close(fd);
            }
        };
        auto os = Host(Temporary::Named);
        EXPECT_EQ(Rotate(*os, "source.txt", "target.txt"), kOk);
        ASSERT_FALSE(planted.empty()) << "no named temporary file was made";
        EXPECT_EQ(Get("target.txt"), "new");
        EXPECT_EQ(Get("victim.txt"), "victim");
        EXPECT_EQ(Names(),
                  (std::set<std::string>{"source.txt", "target.txt", "victim.txt", planted}));
        if (!link) {
            EXPECT_EQ(Get(planted), "planted");
        }
    }
}

// The named temporary file can be opened by its name from its create on:
// it is made with no more rights than the target ends with, and for a
// replaced target with its owner's only until its mode is set, so that no
// one can open it and read the copy that follows.
TEST_F(PosixReplaceRacesTest, TheNamedTemporaryFileIsMadeWithoutRightsForOthers) {
    struct Case {
        const char* what;
        bool existing;      // the target exists, of mode 0644
        mode_t sourceMode;  // the mode of the source
        mode_t made;        // the mode of the temporary file as it is made
    };
    const Case cases[] = {
        {"a replaced target", true, 0644, 0600},
        {"a new target of a private source", false, 0600, 0600},
        {"a new target of a shared source", false, 0644, 0644},
    };
    const mode_t mask = umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        Put("source.txt", "private");
        ASSERT_EQ(chmod(At("source.txt").c_str(), c.sourceMode), 0);
        if (c.existing) {
            Put("target.txt", "old");
            ASSERT_EQ(chmod(At("target.txt").c_str(), 0644), 0);
        }
        mode_t made = 07777;
        g_afterCreate = [&](int dir, const char* name) {
            struct stat st {};
            if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) made = st.st_mode & 07777;
        };
        auto os = Host(Temporary::Named);
        EXPECT_EQ(Rotate(*os, "source.txt", "target.txt"), kOk);
        EXPECT_EQ(made, c.made);
        EXPECT_EQ(Get("target.txt"), "private");
        EXPECT_EQ(Stat("target.txt").st_mode & 07777, c.existing ? 0644u : c.sourceMode);
    }
    umask(mask);
}

// A signal that ends the process removes the temporary file first, on both
// paths: during the copy (the named file is known to the signal handler),
// and inside the create of a named temporary file (the file exists but its
// create has not returned yet).
TEST_F(PosixReplaceRacesTest, ASignalLeavesNoTemporaryFileOnEitherPath) {
    enum class Moment { DuringTheCopy, InsideTheCreate };
    struct Case {
        const char* what;
        Temporary path;
        Moment moment;
    };
    const Case cases[] = {
        {"unnamed, during the copy", Temporary::Unnamed, Moment::DuringTheCopy},
        {"named, during the copy", Temporary::Named, Moment::DuringTheCopy},
        {"named, inside the create", Temporary::Named, Moment::InsideTheCreate},
    };
    Put("target.txt", "old");
    for (const Case& c : cases) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(c.what) + ", signal " + std::to_string(sig));
            auto run = [&] {
                signal(sig, SIG_DFL);
                auto os = Host(c.path);
                if (os->BindStandardStreams() != kOk) std::_Exit(1);
                if (c.moment == Moment::InsideTheCreate) {
                    g_afterCreate = [sig](int, const char*) { raise(sig); };
                }
                FileHandle file = kNoFile;
                if (os->BeginReplace(kNoFile, kNoFile, Path("target.txt"), file) != kOk)
                    std::_Exit(2);
                size_t written = 0;
                if (os->Write(file, "new", 3, written) != kOk) std::_Exit(3);
                raise(sig);
                std::_Exit(4);
            };
            if (sig == SIGINT) {
                EXPECT_EXIT(run(), testing::ExitedWithCode(255), "");
            } else {
                EXPECT_EXIT(run(), testing::KilledBySignal(sig), "");
            }
            EXPECT_EQ(Names(), std::set<std::string>{"target.txt"});
            EXPECT_EQ(Get("target.txt"), "old");
        }
    }
}

// --- Leftovers of killed runs -------------------------------------------------

// A run killed at its rename leaves the temporary file under the fixed name
// beside the target; the next rotation removes it only when it is a regular
// file of ours, and still replaces the target.
TEST_F(PosixReplaceRacesTest, OnlyOurOwnLeftoverTemporaryFileIsRemoved) {
    ZELK_NEEDS_ROOT();
    enum class Kind { OurFile, OtherUsersFile, OurLink, OurFifo };
    struct Case {
        const char* what;
        Kind kind;
        bool removed;
    };
    const Case cases[] = {
        {"a file of ours", Kind::OurFile, true},
        {"another user's file", Kind::OtherUsersFile, false},
        {"a link of ours", Kind::OurLink, false},
        {"a FIFO of ours", Kind::OurFifo, false},
    };
    const std::string leftover = ".target.txt.zelk-swap";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        Put("source.txt", "new");
        Put("target.txt", "old");
        Put("victim.txt", "victim");
        if (c.kind == Kind::OurLink) {
            ASSERT_EQ(symlink("victim.txt", At(leftover).c_str()), 0);
        } else if (c.kind == Kind::OurFifo) {
            ASSERT_EQ(mkfifo(At(leftover).c_str(), 0600), 0);
        } else {
            Plant(leftover, "a killed run's copy", c.kind == Kind::OurFile ? getuid() : kNobody);
        }
        auto os = Host(Temporary::Unnamed);
        EXPECT_EQ(Rotate(*os, "source.txt", "target.txt"), kOk);
        EXPECT_EQ(Get("target.txt"), "new");
        EXPECT_EQ(Get("victim.txt"), "victim");
        std::set<std::string> names = Names();
        EXPECT_EQ(names.count(leftover), c.removed ? 0u : 1u);
        // Nothing else is left beside the target.
        names.erase(leftover);
        EXPECT_EQ(names, (std::set<std::string>{"source.txt", "target.txt", "victim.txt"}));
    }
}

// The fixed name of a leftover may be taken again between its lock and its
// removal: another run has just named its own copy there, to rename it
// next. Only the file that was locked goes; the one that holds the name now
// stays, and our copy takes a random name.
TEST_F(PosixReplaceRacesTest, ALeftoverGoesOnlyWhileItsNameNamesTheFileLocked) {
    const std::string leftover = ".target.txt.zelk-swap";
    Put("source.txt", "new");
    Put("target.txt", "old");
    Put(leftover, "a killed run's copy");
    auto os = Host(Temporary::Unnamed);
    // At the first try of the fixed name; the next look at a name after it
    // is the one after the leftover's lock.
    Faults().BeforeNext(Sys::LinkAt, [&] {
        Faults().BeforeNext(Sys::FStatAt, [&] {
            ASSERT_EQ(rename(At(leftover).c_str(), At("moved").c_str()), 0);
            Put(leftover, "another run's copy");
        });
    });
    EXPECT_EQ(Rotate(*os, "source.txt", "target.txt"), kOk);
    EXPECT_EQ(Get("target.txt"), "new");
    EXPECT_EQ(Get(leftover), "another run's copy");
    EXPECT_EQ(Names(), (std::set<std::string>{"source.txt", "target.txt", "moved", leftover}));
}

// Named at the fixed name for its rename, a run's own copy is no leftover
// to another run that meets the name meanwhile: it is held locked from its
// create on, so the other run leaves it and takes a random name. The first
// run then finds a target that appeared (in use, 162), and nothing is left
// beside the target.
TEST_F(PosixReplaceRacesTest, ARunsNamedCopyIsNoLeftoverToAnotherRun) {
    const std::string named = ".target.txt.zelk-swap";
    Put("source.txt", "first");
    Put("other.txt", "second");
    auto os = Host(Temporary::Unnamed);
    StatusCode second = kAccessDenied;
    std::string kept;
    // Between the naming of the first run's copy and its rename, a second
    // run puts its own copy over the same new target.
    Faults().BeforeNext(Sys::RenameAt, [&] {
        PosixPlatform other(0, nullptr);
        second = Rotate(other, "other.txt", "target.txt");
        kept = Get(named);
    });
    EXPECT_EQ(Rotate(*os, "source.txt", "target.txt"), kFileInUse);
    EXPECT_EQ(second, kOk);
    EXPECT_EQ(kept, "first");
    EXPECT_EQ(Get("target.txt"), "second");
    EXPECT_EQ(Names(), (std::set<std::string>{"source.txt", "other.txt", "target.txt"}));
}

// A copy named at the fixed name and then given up (a target appeared at
// its rename, or the rename failed) keeps the name locked until the name is
// gone. A third run at its own rename meets the name meanwhile: were the
// lock let go first, it would take the copy for a leftover, remove it and
// name its own copy there, and the run giving up would then remove that
// one, whose rename then finds no file (path not found, 3).
TEST_F(PosixReplaceRacesTest, ACopyGivenUpKeepsItsFixedNameLockedUntilTheNameIsGone) {
    struct Case {
        const char* what;
        bool existing;  // the target exists at the start
        bool appears;   // another run's copy takes the target's name at the rename
        StatusCode status;
    };
    const Case cases[] = {
        {"a new target that another run's copy took at the rename", false, true, kFileInUse},
        {"an existing target whose rename fails", true, false, kAccessDenied},
    };
    const std::string swap = ".target.txt.zelk-swap";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        Put("source.txt", "first");
        if (c.existing) Put("target.txt", "old");
        auto os = Host(Temporary::Unnamed);
        Faults().Reset();
        if (c.appears) {
            Faults().BeforeNext(Sys::RenameAt, [&] { Put("target.txt", "second"); });
        } else {
            Faults().Fail(Sys::RenameAt, 1, EIO);
        }
        int third = -1;
        // Just before the run removes its copy's name: what a third run's
        // removal of a leftover sees there.
        Faults().BeforeNext(Sys::UnlinkAt, [&] {
            int fd = open(At(swap).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            ASSERT_GE(fd, 0) << "the copy given up has lost its name already";
            const bool leftover = flock(fd, LOCK_EX | LOCK_NB) == 0;
            close(fd);
            if (!leftover) return;
            ASSERT_EQ(unlink(At(swap).c_str()), 0);
            third = open(At(swap).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(third, 0);
            ASSERT_EQ(flock(third, LOCK_EX), 0);
            ASSERT_EQ(write(third, "third", 5), 5);
        });
        EXPECT_EQ(Rotate(*os, "source.txt", "target.txt"), c.status);
        EXPECT_EQ(third, -1) << "the fixed name was left without its lock";
        std::set<std::string> names{"source.txt", "target.txt"};
        if (third >= 0) {
            EXPECT_EQ(Get(swap), "third") << "the run giving up removed another run's copy";
            names.insert(swap);
            close(third);
        }
        EXPECT_EQ(Names(), names);
        EXPECT_EQ(Get("target.txt"), c.existing ? "old" : "second");
    }
}

}  // namespace
}  // namespace zelk
