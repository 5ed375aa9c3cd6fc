#include "script/substitution.h"

#include <new>

#include "script/key_value_section.h"
#include "script/line_store.h"
#include "script/text_file.h"

namespace qor {

namespace {
constexpr std::string_view LINE_END = "\r\n";
}  // namespace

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

static void MarkConstantNames(VariableTable& table) {
    for (size_t i = 0; i < table.Count(); ++i) {
        const std::string& n = table.Name(i);
        if (!n.empty() && n.front() == '%' && n.back() == '%') continue;
        table.SetName(i, "%" + n + "%");
    }
}

void BuildConstantTable(const LineStore& lines, VariableTable& table) {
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

namespace {
// Which bytes begin some name of table: a line without any of them is left
// alone by SubstituteLine.
class NameStarts {
public:
    explicit NameStarts(const VariableTable& table) {
        for (size_t i = 0; i < table.Count(); ++i) {
            const std::string& name = table.Name(i);
            if (!name.empty() && !starts_[uint8_t(name[0])]) {
                starts_[uint8_t(name[0])] = true;
                list_.push_back(name[0]);
            }
        }
    }
    bool MayChange(std::string_view line) const {
        for (char c : list_)
            if (line.find(c) != std::string_view::npos) return true;
        return false;
    }

private:
    bool starts_[256] = {};
    std::string list_;
};
}  // namespace

bool SubstituteLines(LineStore& lines, const VariableTable& table) {
    const NameStarts starts(table);
    size_t first = 0;
    while (first < lines.Count() && !starts.MayChange(lines[first])) ++first;
    if (first == lines.Count()) return true;
    LineStore replaced;
    // Room for twice the text: constants lengthen lines, and a buffer that
    // had to grow would hold its old and new copies at once. Room never
    // written costs address space, not memory; where a 32-bit process has
    // not that much address space left, less room will do.
    try {
        replaced.Reserve(2 * lines.TextBytes() + 64, lines.Count());
    } catch (const std::bad_alloc&) {
        replaced.Reserve(lines.TextBytes() + lines.TextBytes() / 8 + 64, lines.Count());
    }
    std::string text;
    for (size_t i = 0; i < lines.Count(); ++i) {
        const std::string_view line = lines[i];
        bool appended;
        if (i < first || !starts.MayChange(line)) {
            appended = replaced.Append(line);
        } else {
            text.assign(line);
            SubstituteLine(text, table);
            appended = replaced.Append(text);
        }
        if (!appended) return false;
    }
    lines = std::move(replaced);
    return true;
}

int WriteLinesWithSubstitution(const LineStore& lines, TextFile& target, const VariableTable& table) {
    const NameStarts starts(table);
    target.Rewind();
    bool ok = true;
    // Text whose lines all end with CR LF already is what the file gets:
    // the lines that stay as they are go out in runs, straight from it.
    const std::string_view text = lines.Text();
    const bool asStored = lines.EndsEveryLineWithCrLf();
    size_t unwritten = 0;
    std::string replaced;
    for (size_t i = 0; i < lines.Count(); ++i) {
        const std::string_view line = lines[i];
        const bool mayChange = starts.MayChange(line);
        if (asStored) {
            if (!mayChange) continue;
            ok = target.Write(text.substr(unwritten, lines.LineBegin(i) - unwritten)) && ok;
            unwritten = lines.LineEnd(i);
        }
        if (mayChange) {
            replaced.assign(line);
            SubstituteLine(replaced, table);
            ok = target.Write(replaced) && ok;
        } else {
            ok = target.Write(line) && ok;
        }
        ok = target.Write(LINE_END) && ok;
    }
    if (asStored) ok = target.Write(text.substr(unwritten)) && ok;
    ok = target.TruncateHere() && ok;
    return ok ? 1 : 0;
}

}  // namespace qor
