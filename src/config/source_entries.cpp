#include "config/source_entries.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "config/wildcard.h"
#include "platform/host_rules.h"

namespace zelk {
namespace {

// The names' bytes reserved at the first listing: 16 characters for each of
// kMaxEntries names.
constexpr size_t kReservedNameBytes = size_t{16} * kMaxEntries;

// How far a line's names are in byte order.
enum : uint8_t { kUnordered, kOneSelected, kSorted };

// --- Known forms -------------------------------------------------------------

uint32_t HashOf(std::string_view name) {
    uint32_t hash = 2166136261u;
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
}

std::span<KnownForms::Slot> SlotsOf(KnownForms& known) {
    if (known.Slots.empty()) return known.InlineSlots;
    return known.Slots;
}

std::string_view NameIn(const std::vector<char>& names, uint32_t start, uint16_t length) {
    return std::string_view(names.data() + start, length);
}

std::string_view NameIn(const KnownForms& known, uint32_t start, uint16_t length) {
    const char* names = known.NamesOnHeap ? known.Names.data() : known.InlineNames;
    return std::string_view(names + start, length);
}

// The slot that holds the name, or the free slot where it would go.
KnownForms::Slot& SlotFor(KnownForms& known, std::string_view name, uint32_t hash) {
    const std::span<KnownForms::Slot> slots = SlotsOf(known);
    const size_t mask = slots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        KnownForms::Slot& slot = slots[at];
        if (!slot.Used) return slot;
        if (slot.Hash == hash && NameIn(known, slot.Start, slot.Length) == name) return slot;
    }
}

// Doubles the slots, on the heap, keeping what they hold.
void GrowSlots(KnownForms& known) {
    std::vector<KnownForms::Slot> old;
    std::span<const KnownForms::Slot> from = known.InlineSlots;
    if (!known.Slots.empty()) {
        old.swap(known.Slots);
        from = old;
    }
    known.Slots.resize(from.size() * 2);
    for (const KnownForms::Slot& slot : from) {
        if (slot.Used) SlotFor(known, NameIn(known, slot.Start, slot.Length), slot.Hash) = slot;
    }
}

void KeepName(KnownForms& known, std::string_view name) {
    if (!known.NamesOnHeap && known.NameBytes + name.size() > KnownForms::kInlineNameBytes) {
        known.Names.assign(known.InlineNames, known.InlineNames + known.NameBytes);
        known.NamesOnHeap = true;
    }
    if (known.NamesOnHeap) {
        known.Names.insert(known.Names.end(), name.begin(), name.end());
    } else if (!name.empty()) {
        std::memcpy(known.InlineNames + known.NameBytes, name.data(), name.size());
    }
    known.NameBytes += static_cast<uint32_t>(name.size());
}

void Remember(KnownForms& known, std::string_view name, uint32_t hash, EntryForm form) {
    if (known.Count == kMaxKnownForms) return;
    if (size_t{known.Count + 1} * 2 > SlotsOf(known).size()) GrowSlots(known);
    KnownForms::Slot& slot = SlotFor(known, name, hash);
    slot = {hash, known.NameBytes, static_cast<uint16_t>(name.size()), form, true};
    KeepName(known, name);
    ++known.Count;
}

EntryForm LookAt(Platform& os, std::string_view name) {
    NameKind kind = os.KindOf(name);
    if (kind == NameKind::Directory) return EntryForm::Folder;
    if (kind == NameKind::Missing && HoldsWildcard(name.substr(LastPartStart(name)))) {
        return EntryForm::Pattern;
    }
    return EntryForm::File;
}

// --- Names of a listing --------------------------------------------------------

std::string_view NameOf(const SourceEntries& entries, const SourceEntries::Span& span) {
    return NameIn(entries.Names, span.Start, span.Length);
}

struct ByteOrder {
    const SourceEntries* Entries;
    bool operator()(const SourceEntries::Span& a, const SourceEntries::Span& b) const {
        return ByteOrderBefore(NameOf(*Entries, a), NameOf(*Entries, b));
    }
};

// Keeps the first `keep` names in byte order of those from Spans[first] on,
// and moves their bytes down over the ones let go.
void KeepFirst(SourceEntries& entries, uint32_t first, uint32_t keep) {
    auto begin = entries.Spans.begin() + static_cast<std::ptrdiff_t>(first);
    auto cut = begin + static_cast<std::ptrdiff_t>(keep);
    std::nth_element(begin, cut, entries.Spans.end(), ByteOrder{&entries});
    entries.Spans.erase(cut, entries.Spans.end());
    // In the order they are stored, each name moves down or stays.
    std::sort(begin, cut, [](const SourceEntries::Span& a, const SourceEntries::Span& b) {
        return a.Start < b.Start;
    });
    uint32_t to = begin == cut ? static_cast<uint32_t>(entries.Names.size()) : begin->Start;
    for (auto span = begin; span != cut; ++span) {
        std::copy_n(entries.Names.begin() + span->Start, span->Length, entries.Names.begin() + to);
        span->Start = to;
        to += span->Length;
    }
    entries.Names.resize(to);
}

// Takes the files of one listing into the entries: all of them while there is
// room; past it, the first in byte order, never holding more than twice the
// room at once.
class Gatherer final : public FileNameSink {
public:
    Gatherer(SourceEntries& entries, std::string_view pattern, bool all, uint32_t room)
        : entries_(entries),
          pattern_(pattern),
          all_(all),
          room_(room),
          first_(static_cast<uint32_t>(entries.Spans.size())) {}

    bool Wants(std::string_view name) override { return all_ || MatchesWildcard(pattern_, name); }
    bool Take(std::string_view name) override {
        ++taken_;
        if (room_ == 0) return false;
        if (Held() == 2 * room_) KeepFirst(entries_, first_, room_);
        SourceEntries::Span span;
        span.Start = static_cast<uint32_t>(entries_.Names.size());
        span.Length = static_cast<uint16_t>(name.size());
        entries_.Names.insert(entries_.Names.end(), name.begin(), name.end());
        entries_.Spans.push_back(span);
        return true;
    }

    // The number of entries kept.
    uint32_t Finish() {
        if (Held() > room_) KeepFirst(entries_, first_, room_);
        return Held();
    }
    bool Overflowed() const { return taken_ > room_; }

private:
    uint32_t Held() const { return static_cast<uint32_t>(entries_.Spans.size()) - first_; }

    SourceEntries& entries_;
    std::string_view pattern_;
    bool all_;
    uint32_t room_;
    uint32_t first_;
    uint32_t taken_ = 0;
};

void Share(SourceEntries& entries, LineEntries& line, std::string_view part, std::string_view end) {
    line.SharedStart = static_cast<uint32_t>(entries.Names.size());
    line.SharedLength = static_cast<uint16_t>(part.size() + end.size());
    entries.Names.insert(entries.Names.end(), part.begin(), part.end());
    entries.Names.insert(entries.Names.end(), end.begin(), end.end());
}

// Room for the entries of any block at the first listing of the run, so
// that a large folder is gathered without moving what it gathered: the
// host hands out the pages only as the names fill them.
void ReserveOnce(SourceEntries& entries) {
    if (entries.Spans.capacity() > 0) return;
    entries.Spans.reserve(kMaxEntries);
    entries.Names.reserve(kReservedNameBytes);
}

void ExpandListing(Platform& os, std::string_view name, LineEntries& line, SourceEntries& entries) {
    std::string_view directory = name;
    std::string_view pattern;
    // A folder's files go behind its name and a separator, a pattern's behind
    // its directory part as written.
    const char joined[1] = {kJoinSeparator};
    std::string_view separator;
    if (line.Form == EntryForm::Pattern) {
        directory = name.substr(0, LastPartStart(name));
        pattern = name.substr(directory.size());
    } else if (LastPartStart(name) != name.size()) {
        separator = std::string_view(joined, 1);
    }
    ReserveOnce(entries);
    Share(entries, line, directory, separator);
    const uint32_t room = kMaxEntries - entries.Count;
    line.FirstName = static_cast<uint32_t>(entries.Spans.size());
    Gatherer gatherer(entries, pattern, line.Form == EntryForm::Folder, room);
    line.Status = os.ListFiles(directory, gatherer, line.More);
    line.Count = static_cast<uint16_t>(gatherer.Finish());
    if (gatherer.Overflowed()) {
        line.More = true;
        // Entries of earlier lines took the room; a folder too large on its
        // own is said by More alone.
        if (room < kMaxEntries) entries.Dropped = true;
    }
}

// The span of the line's entry at `offset` in byte order.
const SourceEntries::Span& OrderedName(SourceEntries& entries, LineEntries& line, uint32_t offset) {
    auto begin = entries.Spans.begin() + static_cast<std::ptrdiff_t>(line.FirstName);
    auto end = begin + line.Count;
    if (line.Order == kUnordered) {
        std::nth_element(begin, begin + offset, end, ByteOrder{&entries});
        line.Order = kOneSelected;
    } else if (line.Order == kOneSelected) {
        std::sort(begin, end, ByteOrder{&entries});
        line.Order = kSorted;
    }
    return entries.Spans[line.FirstName + offset];
}

}  // namespace

EntryForm FormOf(Platform& os, std::string_view name, KnownForms& known) {
    const uint32_t hash = HashOf(name);
    if (known.Count > 0) {
        const KnownForms::Slot& slot = SlotFor(known, name, hash);
        if (slot.Used) return slot.Form;
    }
    EntryForm form = LookAt(os, name);
    if (form != EntryForm::Pattern) Remember(known, name, hash, form);
    return form;
}

const LineEntries& ExpandLine(Platform& os, std::string_view name, EntryForm form,
                              SourceEntries& entries) {
    entries.Expanded = true;
    // A block has at most kMaxSources lines; the check also expands the lines
    // an override passes over, each asked for its own entries only, at once.
    if (entries.LineCount < kMaxSources) ++entries.LineCount;
    LineEntries& line = entries.Lines[entries.LineCount];
    line = LineEntries{};
    line.Form = form;
    line.First = static_cast<uint16_t>(entries.Count + 1);
    if (form != EntryForm::File) {
        ExpandListing(os, name, line, entries);
    } else if (entries.Count == kMaxEntries) {
        entries.Dropped = true;
    } else {
        Share(entries, line, name, {});
        line.Count = 1;
    }
    entries.Count = static_cast<uint16_t>(entries.Count + line.Count);
    return line;
}

void ClearEntries(SourceEntries& entries) {
    entries.Count = 0;
    entries.LineCount = 0;
    entries.Expanded = false;
    entries.Dropped = false;
    entries.Names.clear();
    entries.Spans.clear();
}

void ExpandSources(Platform& os, const PathString* list, uint16_t count, SourceEntries& entries) {
    ClearEntries(entries);
    EntryForm forms[kMaxSources + 1];
    bool expanded = false;
    for (uint16_t i = 1; i <= count; ++i) {
        forms[i] = FormOf(os, list[i].View(), entries.Known);
        expanded = expanded || forms[i] != EntryForm::File;
    }
    if (!expanded) {
        // The entries are the lines themselves.
        for (uint16_t i = 1; i <= count; ++i) {
            LineEntries& line = entries.Lines[i];
            line = LineEntries{};
            line.First = i;
            line.Count = 1;
        }
        entries.LineCount = count;
        entries.Count = count;
        return;
    }
    for (uint16_t i = 1; i <= count; ++i) (void)ExpandLine(os, list[i].View(), forms[i], entries);
}

EntryName SourceEntry(const PathString* list, SourceEntries& entries, uint16_t index) {
    if (!entries.Expanded) return EntryName::From(list[index].View());
    uint16_t at = 1;
    while (at < entries.LineCount && index >= entries.Lines[at].First + entries.Lines[at].Count) {
        ++at;
    }
    LineEntries& line = entries.Lines[at];
    EntryName name = EntryName::From(NameIn(entries.Names, line.SharedStart, line.SharedLength));
    if (line.Form != EntryForm::File) {
        name.Append(NameOf(entries, OrderedName(entries, line, index - line.First)));
    }
    return name;
}

}  // namespace zelk
