// Section lists: whole files as ordered sections without duplicate lines,
// the form the uninstall machinery and the replay of a script use.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qor {

class LineStore;

// One section of a section list, with an index of its trimmed lines so that
// the duplicate test is a lookup. The index holds a hash and a line number
// per distinct trimmed line, not a copy of the text: a log of many short
// entries would otherwise be held twice.
struct ListSection {
    std::vector<std::string> lines;  // lines[0] is the header as read

    // True when some line equals text once both are trimmed of blanks.
    bool Contains(std::string_view text) const;
    // Appends without a duplicate test.
    void Append(const std::string& line) { Append(std::string(line)); }
    void Append(std::string&& line);
    // Appends unless an equal line (both trimmed) is there; false then.
    bool AppendIfNew(std::string&& line);
    // Removes every line after the header.
    void ClearEntries();

private:
    // Open addressing: each slot is 0 (free) or the trimmed line's hash in
    // the high half and its line number + 1 in the low half.
    std::vector<uint64_t> slots_;
    size_t used_ = 0;

    // The slot holding a line equal to trimmed, or the free slot where it
    // goes; slots_ is not empty.
    size_t Probe(std::string_view trimmed, uint32_t hash) const;
    void Index(uint32_t line);
    void Grow();
};

class SectionList {
public:
    // Sections live in a deque: pointers to them stay valid as sections are
    // appended.
    std::deque<ListSection>& Sections() { return sections_; }
    const std::deque<ListSection>& Sections() const { return sections_; }
    ListSection& AppendSection(const std::string& header);
    // First section whose header equals name ignoring letter case, or null.
    ListSection* Find(const std::string& name);
    const ListSection* Find(const std::string& name) const;
    // First section whose header equals header exactly, or null.
    ListSection* FindExact(const std::string& header);
    void Clear();
    size_t Count() const { return sections_.size(); }

private:
    std::deque<ListSection> sections_;  // only appended
    // Keyed by the header as read, hashed and compared ignoring ASCII letter
    // case: a lookup folds nothing into a copy.
    struct FoldedHash {
        size_t operator()(const std::string& s) const;
    };
    struct FoldedEqual {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    std::unordered_map<std::string, size_t, FoldedHash, FoldedEqual> byFoldedName_;
    std::unordered_map<std::string, size_t> byHeader_;
};

// Appends the sections of the file at path (created empty when missing);
// false when it can be neither opened nor created.
bool ReadSectionList(SectionList& list, const std::string& path);
// The same from lines already in memory.
void ReadSectionListFromLines(SectionList& list, const std::vector<std::string>& lines);
// The same from a line store.
void ReadSectionListFromLines(SectionList& list, const LineStore& lines);
// The same, taking the lines (lines is left empty).
void ReadSectionListFromLines(SectionList& list, std::vector<std::string>&& lines);

}  // namespace qor
