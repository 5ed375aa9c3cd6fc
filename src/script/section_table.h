// The section table of a loaded script: the form that the dispatcher and the
// queries walk. It holds no text of its own: sections are ranges of the
// script's line store, and only lines that installer variables changed are
// kept apart.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "script/line_store.h"

namespace qor {

constexpr size_t MAX_SECTIONS = 4096;

class SectionTable;
class TextFile;
class VariableTable;

// A section as the table gives it: [0] is its header line exactly as
// written, then its lines. Valid until the table is rebuilt or cleared.
class Section {
public:
    size_t size() const;
    std::string_view operator[](size_t i) const;
    std::string_view front() const { return (*this)[0]; }
    // The lines as strings, header first (for tests and tools).
    std::vector<std::string> Lines() const;

private:
    friend class SectionTable;
    Section(const SectionTable* table, size_t index) : table_(table), index_(index) {}
    const SectionTable* table_;
    size_t index_;
};

// The header a section name stands for: "[" put in front and "]" after it
// where they are missing, then blanks at its end trimmed.
std::string SectionHeaderOf(const std::string& name);

class SectionTable {
public:
    // Rebuilds the table over the lines of a file, which must outlive it
    // (until the next Build or Clear): lines before the first header belong
    // to no section, blank lines are dropped, at most 4096 sections are kept.
    // Every mark goes back to 0 and no line is replaced.
    void Build(const LineStore& lines);
    // Build, but where the table was last built over this same store and
    // the store still holds the same text (same place, bytes and lines),
    // only the marks go back to 0 and the replacements are dropped: the
    // sections depend on the lines alone, so walking them again would give
    // the same table.
    void Rebuild(const LineStore& lines);
    // For the lines a table was built over, moved to another store object
    // (a move keeps their text where it is): the table reads them there.
    void FollowLines(const LineStore& moved) {
        if (!owned_) lines_ = &moved;
    }
    // The same over lines held as strings; the table keeps a copy of them.
    void Build(const std::vector<std::string>& lines);
    // No sections, no marks.
    void Clear();

    // Replaces the installer variables of table in every line of the store
    // that can change (SubstituteLine), once for both the sections and the
    // second copy's writer; a section's header keeps its text. The replaced
    // text is what At() gives from then on.
    void ApplyVariables(const VariableTable& variables);
    // False when a replaced line did not fit the table's store and stays as
    // written here: only SubstituteLine then gives the whole replaced text.
    bool KeptEveryReplacement() const { return keptEvery_; }
    // Writes every line of the store into target from its start, replaced
    // where ApplyVariables changed it, each with CR LF after it, and cuts
    // the target after them. False on a write failure.
    bool WriteReplacedLines(TextFile& target) const;
    // The line of the store at index as the table gives it: replaced, when
    // ApplyVariables changed it, else as stored.
    std::string_view LineAt(uint32_t index) const;
    // True when ApplyVariables changed the line of the store at index.
    bool IsReplaced(uint32_t index) const {
        return index < replacedBits_.size() * 64 && (replacedBits_[index / 64] >> (index % 64)) & 1;
    }

    size_t Count() const { return sections_.size(); }
    Section At(size_t i) const { return Section(this, i); }
    // The SectionMark of slot i (below Count()): the index of the last line
    // that the item cursor took, the header being 0.
    uint32_t& Mark(size_t i) { return marks_[i]; }
    // Every mark back to 0.
    void ResetMarks();
    // Index of the first section whose header equals header exactly, or -1.
    int FindHeader(const std::string& header) const;
    // Index of the first section whose header is SectionHeaderOf(name)
    // exactly. -1 when there is none. A header written
    // with blanks around its brackets is walked but never found by name: the
    // format compares the whole stored line.
    int FindSection(const std::string& name) const;

private:
    friend class Section;
    // A section's lines: its header's line number, then either a run of
    // consecutive line numbers (first, count) or, when blank lines lie
    // between its lines, count entries of picks_ from first.
    struct Span {
        uint32_t header;
        uint32_t first;
        uint32_t count;
        bool picked;
    };
    uint32_t BodyLine(const Span& span, size_t j) const {
        return span.picked ? picks_[span.first + j] : span.first + uint32_t(j);
    }

    const LineStore* lines_ = nullptr;
    std::unique_ptr<LineStore> owned_;  // when built from strings
    // The text the table was built over, to know it again in Rebuild.
    const char* builtText_ = nullptr;
    size_t builtBytes_ = 0;
    size_t builtCount_ = 0;
    std::vector<Span> sections_;
    std::vector<uint32_t> picks_;
    std::vector<uint32_t> marks_;
    std::unordered_map<std::string_view, int> index_;
    // Lines changed by ApplyVariables: a bit per line of the store, and the
    // changed lines' numbers in order with their new text.
    std::vector<uint64_t> replacedBits_;
    std::vector<uint32_t> replacedLines_;
    LineStore replacedText_;
    bool keptEvery_ = true;
};

}  // namespace qor
