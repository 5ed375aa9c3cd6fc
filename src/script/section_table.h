// The section table of a loaded script: the form that the dispatcher and the
// queries walk.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace qor {

constexpr size_t MAX_SECTIONS = 4096;

// A section: its header line exactly as written, then its lines.
using Section = std::vector<std::string>;

// The header a section name stands for: "[" put in front and "]" after it
// where they are missing, then blanks at its end trimmed.
std::string SectionHeaderOf(const std::string& name);

class SectionTable {
public:
    // Rebuilds the table from the lines of a file: lines before the first
    // header belong to no section, blank lines are dropped, at most 4096
    // sections are kept.
    void Build(const std::vector<std::string>& lines);
    // No sections, no marks.
    void Clear();

    size_t Count() const { return sections_.size(); }
    const Section& At(size_t i) const { return sections_[i]; }
    Section& At(size_t i) { return sections_[i]; }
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
    std::vector<Section> sections_;
    std::vector<uint32_t> marks_;
    std::unordered_map<std::string, int> index_;
};

}  // namespace qor
