#include "script/substitution.h"

#include <cstdint>
#include <cstring>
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

LineSubstituter::LineSubstituter(const VariableTable& table) : table_(table) {
    for (size_t i = 0; i < table.Count(); ++i) {
        const std::string& name = table.Name(i);
        if (!name.empty() && !isStart_[uint8_t(name[0])]) {
            isStart_[uint8_t(name[0])] = true;
            starts_.push_back(name[0]);
        }
    }
    valueStarts_.resize(table.Count());
    for (size_t i = 0; i < table.Count(); ++i) FindStarts(table.Value(i), valueStarts_[i]);
}

bool LineSubstituter::MayChange(std::string_view line) const {
    for (char c : starts_)
        if (line.find(c) != std::string_view::npos) return true;
    return false;
}

void LineSubstituter::FindStarts(std::string_view text, std::vector<size_t>& at) const {
    at.clear();
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (starts_.size() == 1) {
        // Eight bytes at a time: a line holds few such bytes, and a search
        // call for each would cost more than the line's whole scan. A byte
        // equal to c becomes zero after the XOR; a flag may also be set above
        // a zero byte, so each one is checked.
        const char c = starts_[0];
        constexpr uint64_t ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;
        size_t p = 0;
        for (; p + 8 <= text.size(); p += 8) {
            uint64_t word;
            std::memcpy(&word, text.data() + p, 8);
            const uint64_t x = word ^ (ONES * uint8_t(c));
            for (uint64_t flags = (x - ONES) & ~x & HIGHS; flags; flags &= flags - 1) {
                const size_t at8 = p + size_t(__builtin_ctzll(flags) >> 3);
                if (text[at8] == c) at.push_back(at8);
            }
        }
        for (; p < text.size(); ++p)
            if (text[p] == c) at.push_back(p);
        return;
    }
#endif
    for (size_t p = 0; p < text.size(); ++p)
        if (isStart_[uint8_t(text[p])]) at.push_back(p);
}

std::string_view LineSubstituter::operator()(std::string_view line) {
    // Values may hold later placeholders, each more than once: forty such
    // constants would make one short line 2^40 times longer. A line grows by
    // at most this much; what would take it further stays as written.
    constexpr size_t MAX_GROWTH = size_t(64) << 20;
    const size_t limit = line.size() + MAX_GROWTH;
    std::string_view text = line;
    // Every occurrence of a name begins where a byte that begins names
    // stands: at_ holds those places, in order, and follows the text as
    // names are replaced (the places in a value are known beforehand).
    FindStarts(text, at_);
    for (size_t i = 0; i < table_.Count() && !at_.empty(); ++i) {
        const std::string& name = table_.Name(i);
        if (name.empty()) continue;
        // Its first two bytes are compared here, the rest only where they
        // agree: a call for every placeholder's closing mark would cost more
        // than the whole line's copy.
        auto occursAt = [&](size_t p) {
            return text.size() - p >= name.size() && text[p] == name[0] &&
                   (name.size() == 1 || (text[p + 1] == name[1] &&
                                         std::memcmp(text.data() + p + 2, name.data() + 2,
                                                     name.size() - 2) == 0));
        };
        size_t k = 0;
        while (k < at_.size() && !occursAt(at_[k])) ++k;
        if (k == at_.size()) continue;
        const std::string& value = table_.Value(i);
        // One pass: every occurrence present now is replaced once; the
        // inserted text is not searched again for this name.
        next_.clear();
        nextAt_.assign(at_.begin(), at_.begin() + ptrdiff_t(k));
        size_t from = 0;
        for (; k < at_.size(); ++k) {
            const size_t p = at_[k];
            if (p < from) continue;  // inside an occurrence just replaced
            if (!occursAt(p)) {
                nextAt_.push_back(next_.size() + (p - from));
                continue;
            }
            if (next_.size() + (p - from) + value.size() > limit) return text;
            next_.append(text.data() + from, p - from);
            for (size_t v : valueStarts_[i]) nextAt_.push_back(next_.size() + v);
            next_.append(value);
            from = p + name.size();
        }
        next_.append(text.data() + from, text.size() - from);
        current_.swap(next_);
        at_.swap(nextAt_);
        text = current_;
    }
    return text;
}

void SubstituteLine(std::string& line, const VariableTable& table) {
    LineSubstituter substitute(table);
    const std::string_view replaced = substitute(line);
    if (replaced.data() != line.data()) line.assign(replaced);
}


bool SubstituteLines(LineStore& lines, const VariableTable& table) {
    LineSubstituter substitute(table);
    size_t first = 0;
    while (first < lines.Count() && !substitute.MayChange(lines[first])) ++first;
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
    // The text read is given back as the new one grows, so that the new
    // text takes memory the process has just used instead of fresh pages.
    constexpr size_t DISCARD_STEP = size_t(8) << 20;
    size_t discarded = 0;
    for (size_t i = 0; i < lines.Count(); ++i) {
        const std::string_view line = lines[i];
        if (!replaced.Append(i < first ? line : substitute(line))) return false;
        if (lines.LineEnd(i) - discarded >= DISCARD_STEP) {
            discarded = lines.LineEnd(i);
            lines.DiscardTextBefore(discarded);
        }
    }
    lines = std::move(replaced);
    return true;
}

int WriteLinesWithSubstitution(const LineStore& lines, TextFile& target, const VariableTable& table) {
    LineSubstituter substitute(table);
    target.Rewind();
    bool ok = true;
    // Text whose lines all end with CR LF already is what the file gets:
    // the lines that stay as they are go out in runs, straight from it.
    const std::string_view text = lines.Text();
    const bool asStored = lines.EndsEveryLineWithCrLf();
    size_t unwritten = 0;
    for (size_t i = 0; i < lines.Count(); ++i) {
        const std::string_view line = lines[i];
        const bool mayChange = substitute.MayChange(line);
        if (asStored) {
            if (!mayChange) continue;
            ok = target.Write(text.substr(unwritten, lines.LineBegin(i) - unwritten)) && ok;
            unwritten = lines.LineEnd(i);
        }
        ok = target.Write(mayChange ? substitute(line) : line) && ok;
        ok = target.Write(LINE_END) && ok;
    }
    if (asStored) ok = target.Write(text.substr(unwritten)) && ok;
    ok = target.TruncateHere() && ok;
    return ok ? 1 : 0;
}

}  // namespace qor
