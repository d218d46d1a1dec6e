#pragma once
// The entries of a block's source list once its folders and patterns stand
// for the files in them. A line that names a directory, or whose last part
// holds a wildcard and that names nothing, gives the regular files it
// matches (names beginning with "." left out) in byte order; every other line
// is one entry, as written.

#include <cstdint>
#include <string_view>
#include <vector>

#include "config/target_block.h"
#include "platform/platform.h"

namespace zelk {

// Most entries of one block, so that the pick can draw among all of them.
inline constexpr uint32_t kMaxEntries = 65535;
enum class EntryForm : uint8_t { File, Folder, Pattern };

// One entry's full name: a directory part as written, a separator and a name
// as the host lists it. Entries of folders are not cut to a name's length.
using EntryName = Text<PathString::kCapacity + 1 + kMaxListedName>;

// What one line of the list became.
struct LineEntries {
    EntryForm Form = EntryForm::File;
    uint16_t First = 0;  // its entries are First to First + Count - 1
    uint16_t Count = 0;
    StatusCode Status = kOk;  // of the listing; names found before a failure count
    bool More = false;        // the folder held more files than were taken
    // The part every entry of the line begins with, kept once: the folder's
    // name and a separator, the pattern's directory part, or the file's name.
    uint32_t SharedStart = 0;
    uint16_t SharedLength = 0;
    // A folder's or pattern's names: Names of Spans[FirstName] on, Count of
    // them, put in byte order only as far as a pick needs.
    uint32_t FirstName = 0;
    uint8_t Order = 0;
};

// The forms of the names a run has looked at, so that a list read in many
// blocks costs one look at each name: those of files and folders, which the
// run itself cannot change (a pattern that names nothing is looked at again,
// since a copy may create a file of that name). Bounded: past kMaxKnownForms
// names, the others are looked at each time.
inline constexpr uint32_t kMaxKnownForms = 4096;
struct KnownForms {
    struct Slot {
        uint32_t Hash = 0;
        uint32_t Start = 0;  // in Names
        uint16_t Length = 0;
        EntryForm Form = EntryForm::File;
        bool Used = false;
    };
    // The slots (a power of two, at most half of them used) and the names'
    // bytes lie here for the first names, so that a run of a few names
    // allocates nothing, and move to the heap as more come.
    static constexpr uint32_t kInlineSlots = 64;
    static constexpr uint32_t kInlineNameBytes = 2048;
    Slot InlineSlots[kInlineSlots];
    char InlineNames[kInlineNameBytes] = {};
    std::vector<Slot> Slots;  // once not empty, the slots
    std::vector<char> Names;  // once NamesOnHeap, the names' bytes
    bool NamesOnHeap = false;
    uint32_t NameBytes = 0;
    uint32_t Count = 0;
};

struct SourceEntries {
    struct Span {
        uint32_t Start = 0;  // in Names
        uint16_t Length = 0;
    };
    uint16_t Count = 0;      // entries of the block, 1 to Count
    bool Expanded = false;   // a folder or pattern: the entries are kept here
    bool Dropped = false;    // more than kMaxEntries: the rest are ignored
    uint16_t LineCount = 0;  // lines expanded so far
    // Lines[1] to Lines[LineCount].
    LineEntries Lines[kMaxSources + 1];
    // Storage of an expanded block, kept for the next one: reserved at the
    // first listing for any block, grown only by one of longer names.
    std::vector<char> Names;
    std::vector<Span> Spans;
    // Kept for the whole run.
    KnownForms Known;
};

// What a source line stands for: a folder (an existing directory), a
// pattern (a wildcard in its last part, and no file of that name), or a file.
// A name seen before in the run is not looked at again (KnownForms).
EntryForm FormOf(Platform& os, std::string_view name, KnownForms& known);

// Adds the entries of one more line, of the form FormOf gave, behind those
// already in entries, as an expanded block keeps them (entries.Expanded set).
// Beyond kMaxEntries in all, the entries kept are the first in list order,
// each folder's and pattern's files in byte order, whatever the directory's
// own order.
const LineEntries& ExpandLine(Platform& os, std::string_view name, EntryForm form,
                              SourceEntries& entries);

// No entries, the storage kept for the next block.
void ClearEntries(SourceEntries& entries);

// Expands list[1] to list[count] into entries. A block whose lines are all
// files costs at most one look at each name in the run, and no storage.
void ExpandSources(Platform& os, const PathString* list, uint16_t count, SourceEntries& entries);

// Entry index (1 to entries.Count) of the block whose list was expanded.
// Only the entries asked for are put in order: the first one asked of a line
// costs a selection, a second one a sort of that line.
EntryName SourceEntry(const PathString* list, SourceEntries& entries, uint16_t index);

}  // namespace zelk
