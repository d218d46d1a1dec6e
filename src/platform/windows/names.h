#pragma once
// Names and conversions of the Windows host: the one rule that turns the
// program's bytes into Windows names, their full and "\\?\" forms, the names
// a listing hands back, file identity, and the times as the system keeps
// them.
//
// Names. The program's names are bytes; one rule turns them into Windows
// names, for the configuration file's names and the arguments alike: bytes
// that are valid UTF-8 are read as UTF-8, any other bytes in the ANSI code
// page. A name that does not convert exactly (a byte the code page does not
// define) opens no file: status 3, never a look-alike. The arguments arrive
// wide and are kept as UTF-8, so they come back unchanged. Full names beyond
// MAX_PATH reach the system in their "\\?\" form.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "platform/windows/calls.h"

namespace zelk {

// Wide text as UTF-8 bytes, cut at capacity before a character that does not
// fit. Half of a surrogate pair, which UTF-8 cannot carry, becomes "?", a
// character no Windows name holds: such a name opens no file. Returns the
// count of bytes.
size_t Utf8FromWide(const wchar_t* wide, size_t units, char* out, size_t capacity);

// The bytes of a name as a Windows name, by the rule above, ended by a NUL.
// False when it does not convert exactly, does not fit, or holds a NUL byte
// (which would end it early and so name another file).
bool WideFromBytes(std::string_view bytes, wchar_t* wide, size_t capacity);

// A full name as the system takes it: as it is up to MAX_PATH, beyond it in
// the "\\?\" form ("\\?\UNC\" for a share). False when that does not fit.
bool SystemForm(const wchar_t* full, wchar_t* out, size_t capacity);

namespace windows {

// Longest full name of a file, in UTF-16 units (the system's own limit).
inline constexpr size_t kWideNameCapacity = 32768;
// Room for a name as the program hands it over: a file found in a directory
// joined to the directory's name, longer than any name it reads.
inline constexpr size_t kNameUnits = 1024;

size_t WideLength(const wchar_t* s);

// A full name in the "\\?\" form, also when it is short: the form the
// temporary file and the rename work with.
bool LongForm(const wchar_t* full, wchar_t* out, size_t capacity);

// The bytes of a name as the system takes them: converted, made full and,
// when long, put in the "\\?\" form. 3 when the name has no such form;
// the system's failure to make it full gives its status.
StatusCode SystemName(const WindowsCalls& sys, std::string_view name, wchar_t* out,
                      size_t capacity);

// The full name of the file behind an open handle (links resolved), in the
// "\\?\" form, or of a name that does not exist yet (existing invalid).
bool TargetName(const WindowsCalls& sys, HANDLE existing, std::string_view name, wchar_t* out,
                size_t capacity);

// The directory part of a full name, with its separator (0 when none).
size_t DirectoryLength(const wchar_t* name);

// A found name as bytes that the naming rule turns back into it when joined
// to the directory's bytes: UTF-8 beside a directory written in UTF-8 (or
// ASCII), the ANSI code page beside one written in it. False when it has no
// exact form there (the file could not be opened by that name).
bool NarrowName(const wchar_t* wide, bool utf8, char* narrow, size_t capacity, size_t& length);
bool IsUtf8(std::string_view bytes);

// Whether the last part of a name is a device's as Windows reads it: CON,
// PRN, AUX, NUL, COM0 to COM9 and LPT0 to LPT9 (also with a superscript 1,
// 2 or 3), CONIN$ and CONOUT$, in any letter case, alone or before a "."
// and anything, blanks after it ignored: "nul.jpg" and "COM1 .txt" are
// devices, whatever a disk holds under that name.
bool IsDeviceName(std::string_view part);
// Whether a name may lead to a file the run reads or replaces: its last part
// is no device's and it has no stream part ("file.txt:s", a ":" after that
// of a drive letter).
bool NamesPlainFile(std::string_view name);

// The attributes of an open file; 0 when the system gives none.
DWORD AttributesOf(const WindowsCalls& sys, HANDLE file);
// Whether an open file is a file on a disk (no device, pipe or console); a
// failure to tell gives its status.
StatusCode IsDiskFile(const WindowsCalls& sys, HANDLE file, bool& disk);

// Errors of a system or file system that does not know a call's kind of
// information or request (an older rename, file ids, access lists).
bool IsUnknownClass(DWORD error);

// Which file an open handle is: the volume and the 128-bit file id where
// the system has it, else the 64-bit file index. Known is false where the
// file system reports 0, and such a file is the same as no other.
struct FileIdentity {
    uint64_t Volume = 0;
    uint8_t Id[16] = {};
    bool Known = false;
    bool SameAs(const FileIdentity& other) const;
};
StatusCode IdentityOf(const WindowsCalls& sys, HANDLE file, FileIdentity& identity);

// Whether two open handles are one file, told by their identities. A
// failure to tell gives its status, and never "the same".
StatusCode SameFile(const WindowsCalls& sys, HANDLE file, HANDLE other, bool& same);
// Whether the open file is the one the full name leads to (the same name, a
// hard link or a link to it). A missing name is another file.
StatusCode SameFile(const WindowsCalls& sys, HANDLE file, const wchar_t* name, bool& same);

// FILETIME counts 100-nanosecond ticks from 1601; FileTimes counts from 1970.
FILETIME ToFileTime(int64_t seconds, uint32_t nanoseconds);
void FromFileTime(const FILETIME& t, int64_t& seconds, uint32_t& nanoseconds);

}  // namespace windows
}  // namespace zelk
