#include "script/section_list.h"

#include <functional>

#include "script/line_store.h"
#include "script/text.h"
#include "script/text_file.h"

namespace qor {

namespace {
char FoldChar(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
}  // namespace

size_t SectionList::FoldedHash::operator()(const std::string& s) const {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (char c : s) h = (h ^ uint8_t(FoldChar(c))) * 1099511628211ull;
    return size_t(h ^ (h >> 32));
}

bool SectionList::FoldedEqual::operator()(const std::string& a, const std::string& b) const {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldChar(a[i]) != FoldChar(b[i])) return false;
    return true;
}

namespace {
uint32_t HashOf(std::string_view trimmed) {
    uint64_t h = std::hash<std::string_view>{}(trimmed);
    return uint32_t(h ^ (h >> 32));
}
}  // namespace

size_t ListSection::Probe(std::string_view trimmed, uint32_t hash) const {
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        uint64_t slot = slots_[i];
        if (slot == 0) return i;
        size_t line = uint32_t(slot) - 1;
        if (uint32_t(slot >> 32) == hash && line < lines.size() && TrimmedView(lines[line]) == trimmed)
            return i;
    }
}

void ListSection::Grow() {
    std::vector<uint64_t> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, 0);
    size_t mask = slots_.size() - 1;
    for (uint64_t slot : old) {
        if (slot == 0) continue;
        size_t i = uint32_t(slot >> 32) & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

void ListSection::Index(uint32_t line) {
    // At most half full, so that probes stay short.
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    std::string_view trimmed = TrimmedView(lines[line]);
    uint32_t hash = HashOf(trimmed);
    size_t i = Probe(trimmed, hash);
    if (slots_[i] != 0) return;  // an equal line is indexed already
    slots_[i] = (uint64_t(hash) << 32) | (uint64_t(line) + 1);
    ++used_;
}

bool ListSection::Contains(std::string_view text) const {
    if (slots_.empty()) return false;
    std::string_view trimmed = TrimmedView(text);
    return slots_[Probe(trimmed, HashOf(trimmed))] != 0;
}

void ListSection::Append(std::string&& line) {
    lines.push_back(std::move(line));
    Index(uint32_t(lines.size() - 1));
}

bool ListSection::AppendIfNew(std::string&& line) {
    if (Contains(line)) return false;
    Append(std::move(line));
    return true;
}

void ListSection::ClearEntries() {
    if (lines.empty()) return;
    lines.resize(1);
    slots_.clear();
    used_ = 0;
    Index(0);
}

ListSection& SectionList::AppendSection(const std::string& header) {
    sections_.emplace_back();
    sections_.back().Append(header);
    size_t i = sections_.size() - 1;
    byFoldedName_.emplace(header, i);
    byHeader_.emplace(header, i);
    return sections_.back();
}

ListSection* SectionList::Find(const std::string& name) {
    auto it = byFoldedName_.find(name);
    return it == byFoldedName_.end() ? nullptr : &sections_[it->second];
}

const ListSection* SectionList::Find(const std::string& name) const {
    auto it = byFoldedName_.find(name);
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

namespace {
template <class Lines, class Take>
void AppendSections(SectionList& list, Lines& lines, Take take) {
    ListSection* current = nullptr;
    for (auto&& line : lines) {
        if (IsSectionHeader(line, ' ')) {
            current = &list.AppendSection(std::string(line));
            continue;
        }
        if (current) current->AppendIfNew(take(line));
    }
}
}  // namespace

void ReadSectionListFromLines(SectionList& list, const std::vector<std::string>& lines) {
    AppendSections(list, lines, [](const std::string& line) { return std::string(line); });
}

void ReadSectionListFromLines(SectionList& list, const LineStore& lines) {
    AppendSections(list, lines, [](std::string_view line) { return std::string(line); });
}

void ReadSectionListFromLines(SectionList& list, std::vector<std::string>&& lines) {
    // The lines move into their sections: no second copy of the file.
    AppendSections(list, lines, [](std::string& line) { return std::move(line); });
    std::vector<std::string>().swap(lines);
}

bool ReadSectionList(SectionList& list, const std::string& path) {
    std::vector<std::string> lines;
    if (!TextFile::ReadOrCreateAllLines(path, lines)) return false;
    ReadSectionListFromLines(list, std::move(lines));
    return true;
}

}  // namespace qor
