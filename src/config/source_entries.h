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

// What one line of the list became.
struct LineEntries {
    EntryForm Form = EntryForm::File;
    uint16_t First = 0;  // its entries are First to First + Count - 1
    uint16_t Count = 0;
    StatusCode Status = kOk;  // of the listing; names found before a failure count
    bool More = false;        // the folder held more files than were taken
};

struct SourceEntries {
    struct Span {
        uint32_t Start = 0;
        uint32_t Length = 0;
    };
    uint16_t Count = 0;     // entries of the block, 1 to Count
    bool Expanded = false;  // a folder or pattern: the entries live in Names
    bool Dropped = false;   // more than kMaxEntries: the rest are ignored
    // Lines[1] to Lines[line count].
    LineEntries Lines[kMaxSources + 1];
    // Storage of an expanded block, kept for the next one, so that it grows
    // to the largest block of the run and no further.
    std::vector<char> Names;
    std::vector<Span> Spans;
};

// What a source line stands for: a folder (an existing directory), a
// pattern (a wildcard in its last part, and no file of that name), or a file.
EntryForm FormOf(Platform& os, std::string_view name);

// Adds the entries of one line, of the form FormOf gave, behind those already
// in entries, as an expanded block keeps them (entries.Expanded set).
void ExpandLine(Platform& os, std::string_view name, LineEntries& line, SourceEntries& entries);

// No entries, the storage kept for the next block.
void ClearEntries(SourceEntries& entries);

// Expands list[1] to list[count] into entries. A block whose lines are all
// files costs one look at each name and no storage.
void ExpandSources(Platform& os, const PathString* list, uint16_t count, SourceEntries& entries);

// Entry index (1 to entries.Count) of the block whose list was expanded.
std::string_view SourceEntry(const PathString* list, const SourceEntries& entries, uint16_t index);

}  // namespace zelk
