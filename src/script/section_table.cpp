#include "script/section_table.h"

#include "script/text.h"
#include "script/text_file.h"

namespace qor {

namespace {
std::string FoldCase(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}
}  // namespace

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

bool ListSection::Contains(const std::string& text) const {
    return trimmed.count(Trimmed(text)) != 0;
}

void ListSection::Append(const std::string& line) {
    lines.push_back(line);
    trimmed.insert(Trimmed(line));
}

void ListSection::ClearEntries() {
    if (lines.empty()) return;
    lines.resize(1);
    trimmed.clear();
    trimmed.insert(Trimmed(lines[0]));
}

ListSection& SectionList::AppendSection(const std::string& header) {
    sections_.emplace_back();
    sections_.back().Append(header);
    size_t i = sections_.size() - 1;
    byFoldedName_.emplace(FoldCase(header), i);
    byHeader_.emplace(header, i);
    return sections_.back();
}

ListSection* SectionList::Find(const std::string& name) {
    auto it = byFoldedName_.find(FoldCase(name));
    return it == byFoldedName_.end() ? nullptr : &sections_[it->second];
}

const ListSection* SectionList::Find(const std::string& name) const {
    auto it = byFoldedName_.find(FoldCase(name));
    return it == byFoldedName_.end() ? nullptr : &sections_[it->second];
}

ListSection* SectionList::FindExact(const std::string& header) {
    auto it = byHeader_.find(header);
    return it == byHeader_.end() ? nullptr : &sections_[it->second];
}

void SectionList::Clear() {
    sections_.clear();
    byFoldedName_.clear();
    byHeader_.clear();
}

void ReadSectionListFromLines(SectionList& list, const std::vector<std::string>& lines) {
    ListSection* current = nullptr;
    for (const std::string& line : lines) {
        if (IsSectionHeader(line, ' ')) {
            current = &list.AppendSection(line);
            continue;
        }
        // The duplicate test and the append share one trimmed key.
        if (current && current->trimmed.insert(Trimmed(line)).second) current->lines.push_back(line);
    }
}

bool ReadSectionList(SectionList& list, const std::string& path) {
    std::vector<std::string> lines;
    if (!TextFile::ReadOrCreateAllLines(path, lines)) return false;
    ReadSectionListFromLines(list, lines);
    return true;
}

}  // namespace qor
