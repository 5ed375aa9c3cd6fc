#include "script/substitution.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "platform/parallel.h"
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
    ReadKeyValueSection(lines, CONSTANT_SECTIONS[0], table, 1);
    ReadKeyValueSection(lines, CONSTANT_SECTIONS[1], table, 2);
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


namespace {

// The text read is given back as the new one grows, so that the new text
// takes memory the process has just used instead of fresh pages.
constexpr size_t DISCARD_STEP = size_t(8) << 20;

bool SubstituteInOrder(LineStore& lines, LineSubstituter& substitute, size_t first) {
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
    size_t discarded = 0;
    for (size_t i = 0; i < lines.Count(); ++i) {
        const std::string_view line = lines[i];
        if (!replaced.Append(i < first ? line : substitute(line))) return false;
        if (lines.LineEnd(i) - discarded >= DISCARD_STEP) {
            discarded = lines.LineEnd(i);
            lines.DiscardText(0, discarded);
        }
    }
    lines = std::move(replaced);
    return true;
}

// Part j of a store split into parts of about equal text: lines
// [begin[j], begin[j + 1]).
std::vector<size_t> SplitIntoParts(const LineStore& lines, size_t parts) {
    const size_t count = lines.Count();
    // The first line that begins at j / parts of the text or after it
    // starts part j.
    std::vector<size_t> begin(parts + 1, count);
    begin[0] = 0;
    for (size_t j = 1; j < parts; ++j) {
        const size_t target = size_t(uint64_t(lines.TextBytes()) * j / parts);
        size_t low = begin[j - 1], high = count;
        while (low < high) {
            const size_t mid = low + (high - low) / 2;
            if (lines.LineBegin(mid) < target) low = mid + 1; else high = mid;
        }
        begin[j] = low;
    }
    return begin;
}

template <class Take>
bool EachLineOfPart(const LineStore& lines, const std::vector<size_t>& begin, size_t j, size_t first,
                    LineSubstituter& substitute, Take&& take) {
    for (size_t i = begin[j]; i < begin[j + 1]; ++i) {
        const std::string_view line = lines[i];
        if (!take(i, i < first ? line : substitute(line))) return false;
    }
    return true;
}

// The text read is given back while a part is read, from the part's first
// byte on.
class PartDiscarder {
public:
    PartDiscarder(LineStore& lines, const std::vector<size_t>& begin, size_t j)
        : lines_(lines), read_(begin[j] < lines.Count() ? lines.LineBegin(begin[j]) : 0), discarded_(read_) {}
    void After(size_t i) {
        if (lines_.LineEnd(i) - discarded_ >= DISCARD_STEP) {
            discarded_ = lines_.LineEnd(i);
            lines_.DiscardText(read_, discarded_);
        }
    }

private:
    LineStore& lines_;
    const size_t read_;
    size_t discarded_;
};

// The parts substituted twice: once to learn how long each part's text
// becomes, then into its place in the new store. For where a store with
// room to spare cannot be had.
bool SubstituteCountingFirst(LineStore& lines, const VariableTable& table, size_t first,
                             const std::vector<size_t>& begin) {
    const size_t parts = begin.size() - 1, count = lines.Count();
    // Offsets of each part's new text; a part past the limit stops counting.
    std::vector<uint64_t> at(parts + 1, 0);
    platform::RunParts(parts, [&](size_t j) {
        LineSubstituter substitute(table);
        uint64_t bytes = 0;
        EachLineOfPart(lines, begin, j, first, substitute, [&](size_t, std::string_view text) {
            bytes += text.size() + 2;
            return bytes <= LineStore::MAX_TEXT_BYTES;
        });
        at[j + 1] = bytes;
    });
    for (size_t j = 0; j < parts; ++j) {
        at[j + 1] += at[j];
        if (at[j + 1] > LineStore::MAX_TEXT_BYTES) return false;
    }
    LineStore replaced;
    replaced.PrepareFill(size_t(at[parts]), count);
    char* const text = replaced.FillText();
    uint32_t* const ends = replaced.FillEnds();
    std::vector<char> fits(parts, 0);
    platform::RunParts(parts, [&](size_t j) {
        LineSubstituter substitute(table);
        PartDiscarder discard(lines, begin, j);
        size_t to = size_t(at[j]);
        const size_t limit = size_t(at[j + 1]);
        // The second pass gives what the first one counted; should it not,
        // the part stops short of its neighbour's text.
        fits[j] = EachLineOfPart(lines, begin, j, first, substitute, [&](size_t i, std::string_view line) {
            if (limit - to < line.size() + 2) return false;
            std::memcpy(text + to, line.data(), line.size());
            to += line.size();
            text[to++] = '\r';
            text[to++] = '\n';
            ends[i] = uint32_t(to);
            discard.After(i);
            return true;
        }) && to == limit;
    });
    for (char ok : fits)
        if (!ok) return false;
    lines = std::move(replaced);
    return true;
}

// The same in parts of about equal text at once, each substituted once: a
// part writes its new text into a room of its own in the new store, sized
// for twice its old text (room never written costs address space, not
// memory); a part whose text outgrows its room goes on in a buffer of its
// own. The texts are then moved together, front to back, and each line's
// end is moved by where its part's text came to begin.
bool SubstituteInParts(LineStore& lines, const VariableTable& table, size_t first, size_t parts) {
    const size_t count = lines.Count();
    const std::vector<size_t> begin = SplitIntoParts(lines, parts);
    std::vector<size_t> room(parts + 1, 0);
    for (size_t j = 0; j < parts; ++j) {
        const size_t from = begin[j] < count ? lines.LineBegin(begin[j]) : lines.TextBytes();
        const size_t to = begin[j + 1] < count ? lines.LineBegin(begin[j + 1]) : lines.TextBytes();
        room[j + 1] = room[j] + 2 * (to - from) + 2 * (begin[j + 1] - begin[j]) + 64;
    }
    LineStore replaced;
    try {
        replaced.PrepareFill(room[parts], count);
    } catch (const std::bad_alloc&) {
        return SubstituteCountingFirst(lines, table, first, begin);
    }
    char* const text = replaced.FillText();
    uint32_t* const ends = replaced.FillEnds();
    // Bytes each part wrote into its room and past it; ends are offsets from
    // the part's first byte until the parts are moved together.
    std::vector<size_t> inRoom(parts, 0);
    std::vector<TextBuffer> beyond(parts);
    std::vector<char> fits(parts, 0);
    platform::RunParts(parts, [&](size_t j) {
        LineSubstituter substitute(table);
        PartDiscarder discard(lines, begin, j);
        char* const own = text + room[j];
        const size_t roomBytes = room[j + 1] - room[j];
        size_t to = 0;
        TextBuffer& more = beyond[j];
        fits[j] = EachLineOfPart(lines, begin, j, first, substitute, [&](size_t i, std::string_view line) {
            if (more.empty() && roomBytes - to >= line.size() + 2) {
                std::memcpy(own + to, line.data(), line.size());
                to += line.size();
                own[to++] = '\r';
                own[to++] = '\n';
            } else {
                more.AppendLine(line);
            }
            const uint64_t end = uint64_t(to) + more.size();
            if (end > LineStore::MAX_TEXT_BYTES) return false;
            ends[i] = uint32_t(end);
            discard.After(i);
            return true;
        });
        inRoom[j] = to;
    });
    for (char ok : fits)
        if (!ok) return false;
    std::vector<uint64_t> at(parts + 1, 0);
    bool spilled = false;
    for (size_t j = 0; j < parts; ++j) {
        at[j + 1] = at[j] + inRoom[j] + beyond[j].size();
        spilled = spilled || !beyond[j].empty();
    }
    if (at[parts] > LineStore::MAX_TEXT_BYTES) return false;
    const size_t total = size_t(at[parts]);
    if (spilled) {
        // Rare: a part's text grew past twice its old size. The texts are
        // copied into a store of their exact size.
        LineStore exact;
        exact.PrepareFill(total, count);
        for (size_t j = 0; j < parts; ++j) {
            std::memcpy(exact.FillText() + at[j], text + room[j], inRoom[j]);
            if (!beyond[j].empty())
                std::memcpy(exact.FillText() + at[j] + inRoom[j], beyond[j].data(), beyond[j].size());
            beyond[j].Clear();
        }
        std::memcpy(exact.FillEnds(), ends, count * sizeof(uint32_t));
        replaced = std::move(exact);
    } else {
        // A part's room begins at or after where its text is to begin, so
        // moving the parts in order never overwrites one not yet moved.
        for (size_t j = 1; j < parts; ++j)
            if (inRoom[j]) std::memmove(text + at[j], text + room[j], inRoom[j]);
    }
    uint32_t* const finalEnds = replaced.FillEnds();
    platform::RunParts(parts, [&](size_t j) {
        const uint32_t shift = uint32_t(at[j]);
        for (size_t i = begin[j]; i < begin[j + 1]; ++i) finalEnds[i] += shift;
    });
    replaced.CutText(total);
    lines = std::move(replaced);
    return true;
}

}  // namespace

bool SubstituteLines(LineStore& lines, const VariableTable& table) {
    LineSubstituter substitute(table);
    size_t first = 0;
    while (first < lines.Count() && !substitute.MayChange(lines[first])) ++first;
    if (first == lines.Count()) return true;
    const size_t parts = platform::PartsFor(lines.TextBytes());
    if (parts > 1) return SubstituteInParts(lines, table, first, parts);
    return SubstituteInOrder(lines, substitute, first);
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
