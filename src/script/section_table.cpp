#include "script/section_table.h"

#include "script/text.h"

namespace qor {

void SectionTable::Clear() {
    sections_.clear();
    marks_.clear();
    index_.clear();
}

void SectionTable::Build(const std::vector<std::string>& lines) {
    Clear();
    Section* current = nullptr;
    for (const std::string& line : lines) {
        if (IsSectionHeader(line, ' ')) {
            if (sections_.size() == MAX_SECTIONS) break;  // the rest is ignored
            sections_.emplace_back();
            sections_.back().push_back(line);
            marks_.push_back(0);
            index_.emplace(line, int(sections_.size() - 1));  // keeps the first
            current = &sections_.back();
            continue;
        }
        if (current && !line.empty() && !IsBlankLine(line)) current->push_back(line);
    }
}

void SectionTable::ResetMarks() {
    for (auto& m : marks_) m = 0;
}

std::string SectionHeaderOf(const std::string& name) {
    std::string header;
    header.reserve(name.size() + 2);
    if (name.empty() || name.front() != '[') header += '[';
    header += name;
    if (header.back() != ']') header += ']';
    TrimBlanks(header, TRIM_TRAILING);
    return header;
}

int SectionTable::FindSection(const std::string& name) const { return FindHeader(SectionHeaderOf(name)); }

int SectionTable::FindHeader(const std::string& header) const {
    auto it = index_.find(header);
    return it == index_.end() ? -1 : it->second;
}

}  // namespace qor
