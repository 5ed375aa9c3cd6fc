// Section lists: whole files as ordered sections without duplicate lines,
// the form the uninstall machinery and the replay of a script use.
//
// A list holds its text compactly: the text of a file read whole is kept
// once, in one block, and each line is a reference of 8 bytes into it; lines
// added later are copied into chunks of the list's own. Blocks never move,
// so references and the views handed out stay valid while the list lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/line_store.h"

namespace qor {


// A line kept by a LineArena: where its bytes begin in the arena's space of
// offsets, and how many there are.
struct LineRef {
    uint32_t offset = 0;
    uint32_t size = 0;
};

// Bytes of lines in blocks that never move. Offsets are 32-bit, in a space
// of 64 KiB pages each mapped to a place in some block, so that a reference
// takes 8 bytes whatever the line's length. An arena holds at most 4 GiB of
// text (no 32-bit process could hold more); adding beyond that throws
// std::length_error, as running out of memory throws std::bad_alloc.
class LineArena {
public:
    LineArena() = default;
    // A moved arena's blocks stay where they were: references follow them.
    LineArena(LineArena&& other) noexcept { Swap(other); }
    LineArena& operator=(LineArena&& other) noexcept {
        LineArena gone;
        gone.Swap(other);
        Swap(gone);
        return *this;
    }
    LineArena(const LineArena&) = delete;
    LineArena& operator=(const LineArena&) = delete;

    // A copy of text in the arena's chunks.
    LineRef Copy(std::string_view text);
    // Takes over a block of size bytes; the offset of its first byte.
    uint32_t Own(std::unique_ptr<char[]> block, size_t size);
    // Maps text that the caller owns and keeps unchanged and in place while
    // the arena lives; the offset of its first byte.
    uint32_t Share(std::string_view text);
    std::string_view View(LineRef ref) const {
        if (ref.size == 0) return {};
        return std::string_view(pages_[ref.offset >> PAGE_BITS] + (ref.offset & PAGE_MASK), ref.size);
    }
    // Drops every block; earlier references are then void.
    void Clear();

private:
    static constexpr unsigned PAGE_BITS = 16;
    static constexpr uint32_t PAGE_MASK = (uint32_t(1) << PAGE_BITS) - 1;
    static constexpr size_t PAGE_BYTES = size_t(1) << PAGE_BITS;

    // Gives base the next free pages of the space; the offset of base.
    uint32_t Map(const char* base, size_t size);
    void Swap(LineArena& other) noexcept;

    std::vector<const char*> pages_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* chunk_ = nullptr;  // the chunk that copies go to
    size_t chunkLeft_ = 0;
    uint32_t chunkOffset_ = 0;  // offset of chunk_'s next free byte
    size_t nextChunk_ = 256;    // chunks grow up to a page: small lists stay small
};

// Lines in order, each kept by reference into an arena of their own: a list
// of many short texts without a heap block per text.
class LineArray {
public:
    size_t size() const { return refs_.size(); }
    bool empty() const { return refs_.empty(); }
    std::string_view operator[](size_t i) const { return arena_.View(refs_[i]); }
    void push_back(std::string_view line) { refs_.push_back(arena_.Copy(line)); }
    void clear();

private:
    LineArena arena_;
    std::vector<LineRef> refs_;
};

// One section of a section list: its lines (line 0 is the header as read)
// as references into the list's arena, and an index of its trimmed lines so
// that the duplicate test is a lookup. The index holds a hash and a line
// number per distinct trimmed line, not a copy of the text. It is made by
// the first test that needs it and kept up as lines are added; a reader of a
// whole file drops it once past the section, as most sections of a file
// read are never tested again.
class ListSection {
public:
    // Sections are made by their list, which owns arena.
    explicit ListSection(LineArena& arena) : arena_(&arena) {}

    size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    // Line i (below size()); valid while the list lives.
    std::string_view operator[](size_t i) const { return arena_->View(lines_[i]); }
    std::string_view Header() const { return lines_.empty() ? std::string_view() : (*this)[0]; }
    LineIterator<ListSection> begin() const { return {this, 0}; }
    LineIterator<ListSection> end() const { return {this, lines_.size()}; }

    // True when some line equals text once both are trimmed of blanks.
    bool Contains(std::string_view text) const;
    // Appends a copy of line without a duplicate test.
    void Append(std::string_view line);
    // Appends a copy of line unless an equal line (both trimmed) is there;
    // false then.
    bool AppendIfNew(std::string_view line);
    // Removes every line after the header.
    void ClearEntries();
    // Drops the index (the next test makes it again).
    void DropIndex();
    // Keeps, in order, the lines after the header for which keep(line) is
    // true; the text kept is not copied again.
    template <class Keep>
    void KeepEntriesIf(Keep keep) {
        size_t to = 1;
        for (size_t from = 1; from < lines_.size(); ++from)
            if (keep((*this)[from])) lines_[to++] = lines_[from];
        if (to != lines_.size()) {
            lines_.resize(to);
            DropIndex();
        }
    }

private:
    friend class SectionList;
    friend class SectionListBuilder;

    // Appends line, whose text the arena holds already.
    void AppendRef(LineRef line);
    bool AppendRefIfNew(LineRef line);
    // Appends line unless an equal line is there: the arena's held, or a
    // copy of line when held is null.
    bool InsertIfNew(std::string_view line, const LineRef* held);
    // Open addressing: each slot is 0 (free) or the trimmed line's hash in
    // the high half and its line number + 1 in the low half. A section of a
    // few lines has no index: a scan of them is as quick.
    size_t Probe(std::string_view trimmed, uint32_t hash) const;
    size_t Scan(std::string_view trimmed) const;  // the line number, or size()
    // Adds line to the index when there is one.
    void Index(uint32_t line) const;
    // Makes the index of every line when the section is past a scan's size.
    void MakeIndex() const;

    LineArena* arena_;
    std::vector<LineRef> lines_;
    // The index is a cache of the lines: made by a const test.
    mutable std::vector<uint64_t> slots_;
    mutable size_t used_ = 0;
};

class SectionList {
public:
    SectionList();
    ~SectionList();
    SectionList(SectionList&&) noexcept;
    SectionList& operator=(SectionList&&) noexcept;

    // Sections live in a deque: pointers to them stay valid as sections are
    // appended.
    std::deque<ListSection>& Sections() { return sections_; }
    const std::deque<ListSection>& Sections() const { return sections_; }
    // Appends a section whose only line is a copy of header.
    ListSection& AppendSection(std::string_view header);
    // First section whose header equals name ignoring letter case, or null.
    ListSection* Find(std::string_view name);
    const ListSection* Find(std::string_view name) const;
    // First section whose header equals header exactly, or null.
    ListSection* FindExact(std::string_view header);
    // Drops every section and the text they held.
    void Clear();
    size_t Count() const { return sections_.size(); }

private:
    friend class SectionListBuilder;
    friend bool ReadSectionList(SectionList& list, const std::string& path,
                                const std::function<void(std::string_view)>& eachLine);

    // Headers by hash: each slot is 0 (free) or the hash in the high half
    // and the section number + 1 in the low half; the first section of a
    // header keeps its slot.
    struct HeaderIndex {
        std::vector<uint64_t> slots;
        size_t used = 0;
    };
    ListSection& AppendSectionRef(LineRef header);
    const ListSection* Lookup(const HeaderIndex& index, std::string_view name, bool folded) const;
    void Insert(HeaderIndex& index, size_t section, bool folded);

    // Held apart so that a moved list keeps its sections' arena where it is.
    std::unique_ptr<LineArena> arena_;
    std::deque<ListSection> sections_;  // only appended
    HeaderIndex byFoldedName_;          // ASCII letter case ignored
    HeaderIndex byHeader_;
};

// Appends sections to a list from lines given one at a time, as a reader of
// a whole file does: a header (IsSectionHeader with a space) begins a new
// section; any other line joins the current section unless an equal line
// (both trimmed of blanks) is there already; lines before the first header
// are dropped. A header that occurs twice gives two sections.
class SectionListBuilder {
public:
    explicit SectionListBuilder(SectionList& list) : list_(list) {}
    // Lines that lie within text are then kept by reference, not copied.
    // The caller keeps text unchanged and in place while the list lives.
    void ShareText(std::string_view text);
    void Add(std::string_view line);

private:
    friend bool ReadSectionList(SectionList& list, const std::string& path,
                                const std::function<void(std::string_view)>& eachLine);
    // A line whose bytes are in the list's arena already.
    void AddRef(LineRef line);
    void NewSection(LineRef header);

    SectionList& list_;
    ListSection* current_ = nullptr;
    const char* shared_ = nullptr;
    size_t sharedSize_ = 0;
    uint32_t sharedOffset_ = 0;
};

// Appends the sections of the file at path (created empty when missing),
// read whole with the reader's line-end rule (a line feed ends a line; a
// carriage return ends it with the byte after it, which stays in the line
// unless it is a line feed). The file's text is kept once, by the list.
// False when the file can be neither opened nor created. A read that fails
// midway ends the text there, as it ends a line reader's.
bool ReadSectionList(SectionList& list, const std::string& path);
// The same, handing each line of the file in order to eachLine as it is
// read, those that the list drops included.
bool ReadSectionList(SectionList& list, const std::string& path,
                     const std::function<void(std::string_view)>& eachLine);
// The same from lines already in memory (copied into the list).
void ReadSectionListFromLines(SectionList& list, const std::vector<std::string>& lines);
void ReadSectionListFromLines(SectionList& list, const LineStore& lines);

}  // namespace qor
