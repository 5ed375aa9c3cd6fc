#include "expr/fields.h"

#include "script/text.h"
#include "script/text_file.h"

namespace qor {

namespace {
const std::string LINE_END = "\r\n";
}  // namespace

FieldWalker::FieldWalker(const std::string& line) : line_(line) {
    contentEnd_ = line.size();
    while (contentEnd_ > 0 && IsBlank(line[contentEnd_ - 1])) --contentEnd_;
}

size_t FieldWalker::Find(char c, size_t from, size_t& hit, size_t& searchedFrom) {
    const bool known = searchedFrom != std::string::npos && from >= searchedFrom &&
                       (hit == std::string::npos || from <= hit);
    if (!known) {
        hit = line_.find(c, from);
        searchedFrom = from;
    }
    return hit;
}

std::string FieldWalker::Next() {
    size_t begin = position_;
    while (begin < line_.size() && IsBlank(line_[begin])) ++begin;
    if (begin >= line_.size()) {
        position_ = line_.size();
        return {};
    }
    if (line_[begin] == '"') {
        const size_t close = line_.find('"', begin + 1);
        if (close == std::string::npos) {
            position_ = begin + 1;
            return {};
        }
        position_ = close + 1;
        const size_t eq = Find('=', position_, equals_, equalsFrom_);
        if (eq != std::string::npos) {
            position_ = eq + 1;
        } else {
            const size_t comma = Find(',', position_, comma_, commaFrom_);
            if (comma != std::string::npos) position_ = comma + 1;
        }
        return line_.substr(begin + 1, close - begin - 1);
    }
    // The first "=" wins over the first ","; trailing blanks belong to no field.
    trimmed_ = true;
    size_t cut = Find('=', begin, equals_, equalsFrom_);
    if (cut == std::string::npos) cut = Find(',', begin, comma_, commaFrom_);
    if (cut == std::string::npos) {
        position_ = line_.size();
        return line_.substr(begin, contentEnd_ - begin);
    }
    position_ = cut + 1;
    return line_.substr(begin, cut - begin);
}

std::string FieldWalker::Rest() const {
    const size_t end = trimmed_ ? contentEnd_ : line_.size();
    return position_ < end ? line_.substr(position_, end - position_) : std::string();
}

bool FieldWalker::Done() const { return position_ >= (trimmed_ ? contentEnd_ : line_.size()); }

std::string NextField(std::string& line) {
    FieldWalker walker(line);
    std::string field = walker.Next();
    line = walker.Rest();
    return field;
}

std::string KeyOf(const std::string& text) {
    size_t eq = text.find('=');
    if (eq == std::string::npos) return {};
    return Trimmed(text.substr(0, eq));
}

std::string ValueOf(const std::string& text) {
    size_t eq = text.find('=');
    if (eq == std::string::npos) return {};
    return Trimmed(text.substr(eq + 1));
}

int VariableTable::Append(const std::string& name, const std::string& value) {
    if (capacity_ != 0 && names_.size() >= capacity_) return -1;
    names_.push_back(name);
    values_.push_back(value);
    return int(names_.size() - 1);
}

int VariableTable::FindForward(const std::string& name) const {
    for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name) return int(i);
    return -1;
}

int VariableTable::FindBackward(const std::string& name) const {
    for (size_t i = names_.size(); i-- > 0;)
        if (names_[i] == name) return int(i);
    return -1;
}

size_t ReadKeyValueSection(const std::vector<std::string>& lines, const std::string& section,
                           VariableTable& table, int mode) {
    if (mode == 1) table.Clear();
    const std::string header = "[" + section + "]";
    bool open = false;
    for (const std::string& line : lines) {
        if (!open) {
            if (line.find(header) != std::string::npos) open = true;
            continue;
        }
        if (line.empty()) continue;
        if (line.find('[') != std::string::npos && line.find(']') != std::string::npos) break;
        if (line[0] == ';') continue;
        table.Append(KeyOf(line), ValueOf(line));
    }
    return table.Count();
}

static void MarkConstantNames(VariableTable& table) {
    for (size_t i = 0; i < table.Count(); ++i) {
        const std::string& n = table.Name(i);
        if (!n.empty() && n.front() == '%' && n.back() == '%') continue;
        table.SetName(i, "%" + n + "%");
    }
}

void BuildConstantTable(const std::vector<std::string>& lines, VariableTable& table) {
    ReadKeyValueSection(lines, "Constant", table, 1);
    ReadKeyValueSection(lines, "Package", table, 2);
    MarkConstantNames(table);
}

void SubstituteLine(std::string& line, const VariableTable& table) {
    // Values may hold later placeholders, each more than once: forty such
    // constants would make one short line 2^40 times longer. A line grows by
    // at most this much; what would take it further stays as written.
    constexpr size_t MAX_GROWTH = size_t(64) << 20;
    const size_t limit = line.size() + MAX_GROWTH;
    for (size_t i = 0; i < table.Count(); ++i) {
        const std::string& name = table.Name(i);
        if (name.empty()) continue;
        size_t hit = line.find(name);
        if (hit == std::string::npos) continue;
        const std::string& value = table.Value(i);
        // One pass: every occurrence present now is replaced once; the
        // inserted text is not searched again for this name.
        std::string out;
        out.reserve(line.size() + value.size());
        size_t from = 0;
        while (hit != std::string::npos) {
            if (out.size() + (hit - from) + value.size() > limit) return;
            out.append(line, from, hit - from);
            out.append(value);
            from = hit + name.size();
            hit = line.find(name, from);
        }
        out.append(line, from, std::string::npos);
        line.swap(out);
    }
}

int MoveLinesWithSubstitution(std::vector<std::string>&& lines, TextFile& target,
                              const VariableTable& table, std::vector<std::string>& written) {
    target.Rewind();
    bool ok = true;
    for (std::string& line : lines) {
        SubstituteLine(line, table);
        ok = target.Write(line) && ok;
        ok = target.Write(LINE_END) && ok;
    }
    written = std::move(lines);
    ok = target.TruncateHere() && ok;
    return ok ? 1 : 0;
}

}  // namespace qor
