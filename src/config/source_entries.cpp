/*
 * Turns the lines of a source list into numbered entries, where a folder or wildcard line may
 * stand for many files or none. ExpandSources settles the form of each line first; if all are
 * plain files, no name is copied and SourceEntry reads the list itself. Otherwise ExpandLine
 * appends the names line by line to one shared character store, with a span for each entry. Lines
 * and entries count from 1, spans from 0.
 */
#include "config/source_entries.h"

#include <algorithm>

#include "config/wildcard.h"
#include "platform/host_rules.h"

namespace zelk {

// A name that exists is taken literally even with wildcard characters in it; a missing one is a
// pattern only if its last part holds them.
EntryForm FormOf(Platform& os, std::string_view name) {
    NameKind kind = os.KindOf(name);
    if (kind == NameKind::Directory) return EntryForm::Folder;
    if (kind == NameKind::Missing && HoldsWildcard(name.substr(LastPartStart(name)))) {
        return EntryForm::Pattern;
    }
    return EntryForm::File;
}

namespace {

void AddEntry(SourceEntries& entries, std::string_view prefix, std::string_view name) {
    SourceEntries::Span span;
    // An offset rather than a pointer, since the store may move as it grows.
    span.Start = static_cast<uint32_t>(entries.Names.size());
    span.Length = static_cast<uint32_t>(prefix.size() + name.size());
    entries.Names.insert(entries.Names.end(), prefix.begin(), prefix.end());
    entries.Names.insert(entries.Names.end(), name.begin(), name.end());
    entries.Spans.push_back(span);
    ++entries.Count;
}

// Takes the files of one listing into the entries, each behind the
// directory part as written.
class Gatherer final : public FileNameSink {
public:
    Gatherer(SourceEntries& entries, std::string_view prefix, std::string_view pattern, bool all)
        : entries_(entries), prefix_(prefix), pattern_(pattern), all_(all) {}

    bool Wants(std::string_view name) override { return all_ || MatchesWildcard(pattern_, name); }
    bool Take(std::string_view name) override {
        // The first name beyond the limit sets Dropped; a listing that just fills the table leaves
        // it unchanged.
        if (entries_.Count == kMaxEntries) {
            entries_.Dropped = true;
            return false;
        }
        AddEntry(entries_, prefix_, name);
        return true;
    }

private:
    SourceEntries& entries_;
    std::string_view prefix_;
    std::string_view pattern_;
    bool all_;
};

std::string_view SpanView(const SourceEntries& entries, const SourceEntries::Span& span) {
    return std::string_view(entries.Names.data() + span.Start, span.Length);
}

}  // namespace

// The caller sets line.Form beforehand, and the name must fit a PathString: the prefix buffer has
// room for that and one separator.
void ExpandLine(Platform& os, std::string_view name, LineEntries& line, SourceEntries& entries) {
    entries.Expanded = true;
    line.First = static_cast<uint16_t>(entries.Count + 1);
    size_t firstSpan = entries.Spans.size();
    if (line.Form == EntryForm::File) {
        if (entries.Count == kMaxEntries) {
            entries.Dropped = true;
        } else {
            AddEntry(entries, {}, name);
        }
    } else {
        std::string_view directory = name;
        std::string_view pattern;
        // A folder's files go behind its name and a separator, a pattern's
        // behind its directory part as written.
        char joined[1] = {kJoinSeparator};
        std::string_view separator;
        if (line.Form == EntryForm::Pattern) {
            directory = name.substr(0, LastPartStart(name));
            pattern = name.substr(directory.size());
        } else if (LastPartStart(name) != name.size()) {
            separator = std::string_view(joined, 1);
        }
        // The prefix is the directory and the separator; both are short.
        char prefix[PathString::kCapacity + 1];
        std::copy(directory.begin(), directory.end(), prefix);
        std::copy(separator.begin(), separator.end(), prefix + directory.size());
        size_t shared = directory.size() + separator.size();
        Gatherer gatherer(entries, std::string_view(prefix, shared), pattern,
                          line.Form == EntryForm::Folder);
        // The status stays with the line: names taken before a failure remain entries, and later
        // lines are still expanded.
        line.Status = os.ListFiles(directory, gatherer, line.More);
        // The names of one listing share the prefix: only the rest is compared.
        std::sort(entries.Spans.begin() + static_cast<std::ptrdiff_t>(firstSpan),
                  entries.Spans.end(),
                  [&entries, shared](const SourceEntries::Span& a, const SourceEntries::Span& b) {
                      return ByteOrderBefore(SpanView(entries, a).substr(shared),
                                             SpanView(entries, b).substr(shared));
                  });
    }
    // With 3 entries before this line and 2 files taken, First is 4 and the count 5 + 1 - 4 = 2; a
    // line that adds nothing gets 0.
    line.Count = static_cast<uint16_t>(entries.Count + 1 - line.First);
}

void ClearEntries(SourceEntries& entries) {
    entries.Count = 0;
    entries.Expanded = false;
    entries.Dropped = false;
    entries.Names.clear();
    entries.Spans.clear();
}

void ExpandSources(Platform& os, const PathString* list, uint16_t count, SourceEntries& entries) {
    ClearEntries(entries);
    for (uint16_t i = 1; i <= count; ++i) {
        LineEntries& line = entries.Lines[i];
        line = LineEntries{};
        line.Form = FormOf(os, list[i].View());
        // One folder or pattern switches the whole list to spans, since SourceEntry picks one
        // table for all entries; plain lines are then copied too.
        entries.Expanded = entries.Expanded || line.Form != EntryForm::File;
    }
    if (!entries.Expanded) {
        // The entries are the lines themselves.
        for (uint16_t i = 1; i <= count; ++i) {
            entries.Lines[i].First = i;
            entries.Lines[i].Count = 1;
        }
        entries.Count = count;
        return;
    }
    for (uint16_t i = 1; i <= count; ++i) ExpandLine(os, list[i].View(), entries.Lines[i], entries);
}

std::string_view SourceEntry(const PathString* list, const SourceEntries& entries, uint16_t index) {
    if (!entries.Expanded) return list[index].View();
    return SpanView(entries, entries.Spans[index - 1]);
}

}  // namespace zelk
