#include "script/section_table.h"

#include <algorithm>

#include "script/substitution.h"
#include "script/text.h"
#include "script/text_file.h"

namespace qor {

size_t Section::size() const { return 1 + table_->sections_[index_].count; }

std::string_view Section::operator[](size_t i) const {
    const SectionTable::Span& span = table_->sections_[index_];
    if (i == 0) return (*table_->lines_)[span.header];
    return table_->LineAt(table_->BodyLine(span, i - 1));
}

std::vector<std::string> Section::Lines() const {
    std::vector<std::string> lines;
    for (size_t i = 0; i < size(); ++i) lines.emplace_back((*this)[i]);
    return lines;
}

void SectionTable::Clear() {
    sections_.clear();
    picks_.clear();
    marks_.clear();
    index_.clear();
    std::vector<uint64_t>().swap(replacedBits_);
    std::vector<uint32_t>().swap(replacedLines_);
    replacedText_.Clear();
    lines_ = nullptr;
    owned_.reset();
    builtText_ = nullptr;
    builtBytes_ = builtCount_ = 0;
}

void SectionTable::Rebuild(const LineStore& lines) {
    const std::string_view text = lines.Text();
    if (lines_ != &lines || owned_ || text.data() != builtText_ || text.size() != builtBytes_ ||
        lines.Count() != builtCount_) {
        Build(lines);
        return;
    }
    ResetMarks();
    std::vector<uint64_t>().swap(replacedBits_);
    std::vector<uint32_t>().swap(replacedLines_);
    replacedText_.Clear();
}

void SectionTable::Build(const std::vector<std::string>& lines) {
    auto owned = std::make_unique<LineStore>(lines);
    Build(*owned);
    // Handed over only now, because the inner Build calls Clear, which resets owned_. Moving the
    // pointer leaves the store at its address, so lines_ stays valid.
    owned_ = std::move(owned);
}

void SectionTable::Build(const LineStore& lines) {
    Clear();
    lines_ = &lines;
    builtText_ = lines.Text().data();
    builtBytes_ = lines.Text().size();
    builtCount_ = lines.Count();
    Span* current = nullptr;
    // The body's last line so far; a line after a gap switches the section
    // to picked line numbers.
    uint32_t last = 0;
    for (size_t n = 0; n < lines.Count(); ++n) {
        const std::string_view line = lines[n];
        const uint32_t i = uint32_t(n);
        if (IsSectionHeader(line, ' ')) {
            if (sections_.size() == MAX_SECTIONS) break;  // the rest is ignored
            sections_.push_back({i, i + 1, 0, false});
            marks_.push_back(0);
            index_.emplace(line, int(sections_.size() - 1));  // keeps the first
            current = &sections_.back();
            continue;
        }
        if (!current || line.empty() || IsBlankLine(line)) continue;
        Span& span = *current;
        if (span.count == 0) {
            span.first = i;
        } else if (!span.picked && i != last + 1) {
            const uint32_t from = uint32_t(picks_.size());
            for (uint32_t k = 0; k < span.count; ++k) picks_.push_back(span.first + k);
            span.first = from;
            span.picked = true;
        }
        if (span.picked) picks_.push_back(i);
        ++span.count;
        last = i;
    }
}

void SectionTable::ApplyVariables(const VariableTable& variables) {
    std::vector<uint64_t>().swap(replacedBits_);
    std::vector<uint32_t>().swap(replacedLines_);
    replacedText_.Clear();
    keptEvery_ = true;
    if (!lines_) return;
    // One substituter for every line: it learns the table once.
    LineSubstituter substitute(variables);
    for (size_t n = 0; n < lines_->Count(); ++n) {
        const std::string_view line = (*lines_)[n];
        if (!substitute.MayChange(line)) continue;
        const std::string_view text = substitute(line);
        if (text == line) continue;
        // The first replaced line sizes the bit set, so a table that no
        // variable touches costs nothing.
        if (replacedBits_.empty()) replacedBits_.assign(lines_->Count() / 64 + 1, 0);
        // A line the store cannot take any more stays as written.
        if (!replacedText_.Append(text)) {
            keptEvery_ = false;
            continue;
        }
        replacedBits_[n / 64] |= uint64_t(1) << (n % 64);
        replacedLines_.push_back(uint32_t(n));
    }
}

bool SectionTable::WriteReplacedLines(TextFile& target) const {
    constexpr std::string_view LINE_END = "\r\n";
    target.Rewind();
    bool ok = true;
    if (lines_) {
        const LineStore& lines = *lines_;
        if (lines.EndsEveryLineWithCrLf()) {
            // The text is what the file gets: the runs between replaced
            // lines go out straight from it.
            const std::string_view text = lines.Text();
            size_t unwritten = 0;
            for (size_t k = 0; k < replacedLines_.size(); ++k) {
                const uint32_t n = replacedLines_[k];
                ok = target.Write(text.substr(unwritten, lines.LineBegin(n) - unwritten)) && ok;
                ok = target.Write(replacedText_[k]) && ok;
                ok = target.Write(LINE_END) && ok;
                unwritten = lines.LineEnd(n);
            }
            ok = target.Write(text.substr(unwritten)) && ok;
        } else {
            size_t k = 0;
            for (size_t n = 0; n < lines.Count(); ++n) {
                const bool replaced = k < replacedLines_.size() && replacedLines_[k] == n;
                ok = target.Write(replaced ? replacedText_[k++] : lines[n]) && ok;
                ok = target.Write(LINE_END) && ok;
            }
        }
    }
    ok = target.TruncateHere() && ok;
    return ok;
}

std::string_view SectionTable::LineAt(uint32_t index) const {
    if (!IsReplaced(index)) return (*lines_)[index];
    // Lines are replaced from the first to the last, so the numbers are in
    // order.
    auto it = std::lower_bound(replacedLines_.begin(), replacedLines_.end(), index);
    return replacedText_[size_t(it - replacedLines_.begin())];
}

void SectionTable::ResetMarks() {
    for (auto& m : marks_) m = 0;
}

std::string SectionHeaderOf(const std::string& name) {
    // An empty name gives "[]", so back() below always has a character to read.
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
    auto it = index_.find(std::string_view(header));
    return it == index_.end() ? -1 : it->second;
}

}  // namespace qor
