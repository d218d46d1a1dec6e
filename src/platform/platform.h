#pragma once
// The one door to the host: command line, clock, standard streams and
// console, files and the end of the process. Everything above src/platform
// reaches the operating system only through this interface, so a test can
// hand any operation a fake host (tests/unit/platform/fake_platform.h). The
// real implementation for POSIX hosts is PosixPlatform.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/clock.h"
#include "base/text.h"

namespace zelk {

// Result of a file operation: 0 success, 2 file not found, 162 file in use,
// any other value a failure (3 path not found, 4 too many open files, 5 access
// denied, 100 read fault, 101 disk full or short write).
using StatusCode = uint16_t;

inline constexpr StatusCode kOk = 0;
inline constexpr StatusCode kFileNotFound = 2;
inline constexpr StatusCode kPathNotFound = 3;
inline constexpr StatusCode kTooManyFiles = 4;
inline constexpr StatusCode kAccessDenied = 5;
inline constexpr StatusCode kReadFault = 100;
inline constexpr StatusCode kDiskFull = 101;
inline constexpr StatusCode kFileInUse = 162;

// An open file; valid only between the open and the close that made it.
using FileHandle = int32_t;
inline constexpr FileHandle kNoFile = -1;

// A file's access and modification times, to the nanosecond where the host
// keeps them. Carried unchanged from a source to its copy.
struct FileTimes {
    int64_t AccessSeconds = 0;
    uint32_t AccessNanoseconds = 0;
    int64_t ModifySeconds = 0;
    uint32_t ModifyNanoseconds = 0;
};

// What a name stands for, after symbolic links.
enum class NameKind : uint8_t {
    Missing,    // nothing of that name, or its directory part is missing
    Directory,  // a directory
    Other,      // a file of any kind, or a name the host cannot look at
};

// Which file a name leads to: two names with equal ids lead to one file.
struct FileId {
    uint64_t Device = 0;
    uint64_t Node = 0;
    bool operator==(const FileId&) const = default;
};

// What a name is for, where the host's rules on files that other users can
// steer differ by use.
enum class FileUse : uint8_t { Config, Log, Source, Target };

// What those rules make of the file a name leads to.
enum class TrustVerdict : uint8_t {
    Missing,  // nothing of that name (or a host that cannot tell)
    Trusted,  // the rules let the run use it; the open may still fail
    Refused,  // the rules keep the run from it: another spelling is tried
};

// Why a file is refused, or how it is reached, in terms --check can explain.
enum class TrustRefusal : uint8_t {
    None,
    OtherOwner,   // a configuration file that a run as root does not own
    OthersWrite,  // a configuration file that a group or everybody may write
    NoFile,       // a configuration file that is a device, socket or folder
    Planted,      // another user's link or file in a folder others may write
    OwnerRights,  // the user whose rights reach it could not use it so
    Device,       // a device's name (Windows: NUL, COM1, nul.jpg), never opened
    Stream,       // a stream of a file (Windows: file.txt:s), never read or replaced
};

struct FileTrust {
    TrustVerdict Verdict = TrustVerdict::Missing;
    TrustRefusal Why = TrustRefusal::None;
    bool Pipe = false;   // a pipe: a configuration name used as written
    uint32_t Owner = 0;  // the file's owner, group and permission bits
    uint32_t Group = 0;
    uint32_t Mode = 0;
    bool OtherRights = false;  // reached with another user's file rights:
    uint32_t RightsOf = 0;     // the owner of a folder on its way
    // Where owners are accounts, not numbers (Windows: SIDs), the account of
    // the refusal as the host names it: the owner (OtherOwner, Planted) or
    // one that may write the file (OthersWrite). Empty on POSIX hosts,
    // where Owner, Group and Mode tell it.
    Text<96> Account;
};

// How a program that the run started ended.
struct ProgramEnd {
    bool Started = false;   // false: the host could not start it
    bool TimedOut = false;  // still running at the time limit: the host ended it
    // Its exit status (0: success); on POSIX hosts 128 + N when signal N
    // ended it; 127 for a program that could not be started.
    uint32_t Status = 0;
};

// Longest name a listing hands out, in bytes: 255 on POSIX hosts; on Windows
// 260 UTF-16 units, each at most three bytes of UTF-8.
#ifdef _WIN32
inline constexpr uint16_t kMaxListedName = 780;
#else
inline constexpr uint16_t kMaxListedName = 255;
#endif

// Receives the names of a directory listing.
class FileNameSink {
public:
    virtual ~FileNameSink() = default;
    // Whether the name is wanted at all; asked before the host spends any
    // call on it.
    virtual bool Wants(std::string_view name) = 0;
    // A wanted name of a regular file; false when no more can be taken.
    virtual bool Take(std::string_view name) = 0;
};

// Whether the host has a wallpaper call of its own (Platform::SetWallpaper).
#ifdef _WIN32
inline constexpr bool kHostSetsWallpaper = true;
#else
inline constexpr bool kHostSetsWallpaper = false;
#endif

// Characters that end the directory part of a name on this host, and the one
// put between a directory and a name found in it.
#ifdef _WIN32
inline constexpr std::string_view kDirectorySeparators = "/\\:";
inline constexpr char kJoinSeparator = '\\';
#else
inline constexpr std::string_view kDirectorySeparators = "/";
inline constexpr char kJoinSeparator = '/';
#endif

class Platform : public ClockSource {
public:
    virtual ~Platform() = default;

    // --- Process -----------------------------------------------------------
    // Makes sure standard input, output and error are usable streams (a
    // closed one is bound to the null device, so no file we open takes its
    // number) and installs the interrupt handling. Not 0: the run cannot start.
    virtual StatusCode BindStandardStreams() = 0;
    // Ends the process with the exit code. Only main calls it.
    [[noreturn]] virtual void ExitProcess(uint16_t code) = 0;

    // --- Command line ------------------------------------------------------
    // Number of arguments, not counting the program; arguments that are
    // empty once characters 0 to 32 are trimmed from both ends do not count.
    virtual uint16_t ArgCount() const = 0;
    // The n-th counted argument (1-based), trimmed; empty when absent.
    // Longer arguments are cut to 255 characters.
    virtual LineText Arg(uint16_t n) const = 0;
    // The program's own full path as the host reports it; empty where it
    // reports none.
    virtual LineText ProgramPath() const = 0;

    // --- Clock -------------------------------------------------------------
    ClockReading Now() override = 0;

    // --- Standard output and console ---------------------------------------
    // Each call is one write of the whole text; a partial write is status 101.
    virtual StatusCode WriteStdout(const char* data, size_t size) = 0;
    // The console is standard error: unaffected by redirecting standard output.
    virtual StatusCode WriteConsole(const char* data, size_t size) = 0;
    // True when standard error is the systemd journal's stream (the one that
    // JOURNAL_STREAM names by device and inode): console lines may then
    // carry their priority. False on hosts without a journal.
    virtual bool StandardErrorIsJournal() = 0;

    // --- Files -------------------------------------------------------------
    // Opens an existing file for reading only, under a shared lock held until
    // the close. A directory is status 5; a conflicting lock is 162. The name
    // is used whole: a file found in a directory may have a name longer than
    // the 80 characters of a PathString. The configuration file is read so:
    // what TrustOf refuses for FileUse::Config is status 5.
    virtual StatusCode OpenRead(std::string_view name, FileHandle& file) = 0;
    // Opens the source of a copy as OpenRead does. It must be a regular file
    // (after links): a device, FIFO or socket is 5, so that no copy can read
    // for ever or wait for a writer.
    virtual StatusCode OpenSource(std::string_view name, FileHandle& file) = 0;
    // Opens a target to probe it, as OpenRead does, and refuses (5) a target
    // that the run may not write where it lies: another user's file in a
    // directory that everyone may write and that has the sticky bit (on
    // Windows, in a folder whose access list lets others write).
    virtual StatusCode OpenTarget(std::string_view name, FileHandle& file) = 0;
    // Reads up to size bytes; got is 0 at the end of the file.
    virtual StatusCode Read(FileHandle file, char* buffer, size_t size, size_t& got) = 0;

    // Opens a log destination for appending, under a shared lock (runs that
    // share a log each append whole lines; only an exclusive holder makes it
    // in use). A
    // console name (CON, any case, with or without an extension, without a
    // directory part) opens the console. An existing regular file whose last
    // 128 bytes hold a byte 26 is first cut at the first such byte, under an
    // exclusive lock (162 when another process holds any lock). A missing
    // file is status 2 and is not created.
    virtual StatusCode OpenAppend(const LineText& name, FileHandle& file) = 0;
    // Creates a missing log file (an existing one is appended to, never
    // emptied) and opens it as OpenAppend does.
    virtual StatusCode CreateAppend(const LineText& name, FileHandle& file) = 0;
    // Writes size bytes; written is the count that reached the file. A failure
    // gives its status; a short count alone is no failure here.
    virtual StatusCode Write(FileHandle file, const char* data, size_t size, size_t& written) = 0;
    virtual StatusCode Close(FileHandle file) = 0;

    // --- Replacing a target ------------------------------------------------
    // Opens the destination of a copy of source, an open file of OpenSource.
    // An existing target is first held for writing (not emptied) under an
    // exclusive lock: no write permission is 5, any other holder of a lock
    // 162. Then the bytes are directed to a new temporary file in the
    // target's directory, which CommitReplace renames over the target (the
    // file a symbolic link points to). A target that is no regular file, or
    // whose directory refuses new files, is emptied and written in place
    // instead. A target that is the source itself is left as it is: the copy
    // then goes through every step and changes nothing.
    // probe is the target's open of OpenTarget in this block, or kNoFile; it
    // is taken over whatever the outcome. A host may hold it as the target
    // (its lock raised in place, write permission asked of the open file):
    // the commit's look at the name before the rename then finds a target
    // put in its place since the probe. Otherwise it is closed first.
    virtual StatusCode BeginReplace(FileHandle source, FileHandle probe, const PathString& target,
                                    FileHandle& file) = 0;
    // Copies the rest of source to destination inside the host where it can
    // (clone, kernel copy). done is false when it cannot: the caller then
    // copies with Read and Write.
    virtual StatusCode CopyInHost(FileHandle source, FileHandle destination, bool& done) = 0;
    // Times of an open file; false when the host cannot supply them.
    virtual bool GetTimes(FileHandle file, FileTimes& times) = 0;
    // Gives an open destination the times; false when the host refuses.
    virtual bool SetTimes(FileHandle file, const FileTimes& times) = 0;
    // Brings a destination's bytes and times to the disk. 162 when the
    // source changed (its size or modification time) while it was copied:
    // the bytes are then no copy of any one state of it.
    virtual StatusCode Flush(FileHandle file) = 0;
    // Puts the destination in place of the target and closes it, and closes
    // the source (an open file of OpenSource, or kNoFile) whatever the
    // outcome: before the rename where the host needs it so, or after it
    // with the target's own files at once. When it fails, the destination
    // is still open and the caller abandons it. A signal that would end the process and arrives
    // from here on is held until ReleaseSignals, so a rotation never goes
    // without its log line.
    virtual StatusCode CommitReplace(FileHandle file, FileHandle source) = 0;
    // Closes and removes the temporary file; the target stays as it was.
    virtual void AbandonReplace(FileHandle file) = 0;
    // The status BeginReplace would give for target before any byte is
    // written, changing nothing: an existing target is opened for writing
    // (not emptied) and its exclusive lock tried, then closed again; for a
    // missing one its directory must let the run create a file there. What
    // a host cannot tell without writing counts as 0.
    virtual StatusCode ProbeReplace(const PathString& target) = 0;
    // Whether the commit of a destination of BeginReplace changes the target:
    // false when the target is the source itself, which is left as it is.
    virtual bool ChangesTarget(FileHandle destination) = 0;
    // Acts on a signal held since CommitReplace (the process may end here).
    virtual void ReleaseSignals() = 0;

    // --- Programs ----------------------------------------------------------
    // Runs the program words[0] with the other words as its arguments,
    // without a shell (a name without a directory part is looked for along
    // PATH): its standard input is the null device, its standard output and
    // error are ours (standard error), it inherits no other file of ours.
    // Waits for it to end, at most `seconds`; then ends it.
    virtual ProgramEnd RunProgram(std::span<const std::string_view> words, uint16_t seconds) = 0;
    // Makes the picture the desktop wallpaper with the host's own call.
    // Not started (127) on a host that has none.
    virtual ProgramEnd SetWallpaper(std::string_view picture) = 0;

    // --- Directories -------------------------------------------------------
    // What the name stands for. A failure other than a missing name counts
    // as Other, so that the open which follows reports it.
    virtual NameKind KindOf(std::string_view name) = 0;
    // The id of the file or directory that name leads to, after symbolic
    // links, as KindOf looks at it; false when it leads nowhere or the host
    // cannot tell (names alone then tell files apart). Only looks.
    virtual bool IdOf(std::string_view name, FileId& id) {
        (void)name;
        (void)id;
        return false;
    }
    // True when BeginReplace would write the existing `target` in place
    // rather than through a temporary file: it is no regular file (a device,
    // a FIFO), or its directory takes no new file while the target may be
    // written. Only looks; a host that cannot tell without writing says false.
    virtual bool WritesInPlace(const PathString& target) = 0;
    // Hands the sink the names of the regular files (after symbolic links)
    // directly inside the directory ("" is the current one), leaving out
    // names that begin with "." (on Windows hidden and system files and
    // names of devices too), in the host's order. Stops when the sink
    // takes no more; more then says that names were left. A directory that cannot be listed gives
    // its status; names handed out before a failure stay handed out.
    virtual StatusCode ListFiles(std::string_view directory, FileNameSink& sink, bool& more) = 0;
    // Size in bytes of a file open for reading; false when the host cannot
    // tell.
    virtual bool GetSize(FileHandle file, uint64_t& size) = 0;

    // --- Other users' files ------------------------------------------------
    // What the rules for files that other users can steer make of `name`
    // for `use`; the opens apply the same rules themselves. Only looks. A
    // host without such rules trusts every file there is.
    virtual FileTrust TrustOf(std::string_view name, FileUse use) {
        (void)use;
        FileTrust trust;
        if (KindOf(name) != NameKind::Missing) trust.Verdict = TrustVerdict::Trusted;
        return trust;
    }
    // What the same rules make of an open configuration file (of OpenRead)
    // as a list of programs to run: Trusted only when it belongs to the
    // run's user or to root and nobody else may write it (a run as root
    // allows a group write bit for root's own group; on Windows the owners
    // are the run's user, the Administrators and the system, and no entry
    // of the access list lets anyone else write); otherwise Refused with
    // the reason (OtherOwner, OthersWrite). The file itself is looked at, not
    // its name, so no file swapped in after the open can pass.
    virtual FileTrust ProgramTrust(FileHandle config) = 0;
    // A user's name for messages; empty where the host knows none.
    virtual Text<32> UserName(uint32_t user) {
        (void)user;
        return {};
    }

    // --- The machine -------------------------------------------------------
    // The name this machine goes by on the network, as the host reports it
    // (not cut: at most 64 bytes on every host); empty where it tells none.
    virtual Text<64> HostName() { return {}; }
};

}  // namespace zelk
