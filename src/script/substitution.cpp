#include "script/substitution.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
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
// Names are short: a library call for each comparison would cost more than
// the comparison.
bool SameBytes(const char* a, const char* b, size_t size) {
    if (size > 16) return std::memcmp(a, b, size) == 0;
    for (size_t k = 0; k < size; ++k)
        if (a[k] != b[k]) return false;
    return true;
}

// From the length and three bytes, each mixed on its own: a chain of
// multiplications over every byte would be most of a short line's cost.
// Names that share them are told apart by comparison.
size_t ClosedHash(std::string_view text) {
    const size_t size = text.size();
    const uint64_t hash = size * 0x9E3779B97F4A7C15ull ^ uint8_t(text[0]) * 0xC2B2AE3D27D4EB4Full ^
                          uint8_t(text[size / 2]) * 0x165667B19E3779F9ull ^
                          uint8_t(text[size - 1]) * 0x85EBCA77C2B2AE63ull;
    return size_t(hash ^ (hash >> 29));
}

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

    closed_ = table.Count() > 0;
    for (size_t i = 0; i < table.Count() && closed_; ++i) {
        const std::string& name = table.Name(i);
        closed_ = name.size() >= 3 && name.front() == '%' && name.back() == '%' &&
                  name.find('%', 1) == name.size() - 1 &&
                  table.Value(i).find('%') == std::string::npos;
    }
    if (!closed_) return;
    // Open addressing, at most half full; the first pair of a name is the
    // one that replaces it.
    size_t slots = 2;
    while (slots < 2 * table.Count()) slots *= 2;
    closedSlots_.assign(slots, ClosedSlot{});
    for (size_t i = 0; i < table.Count(); ++i) {
        const std::string_view name = std::string_view(table.Name(i)).substr(1, table.Name(i).size() - 2);
        if (FindClosedPair(name) != NO_PAIR) continue;
        size_t slot = ClosedHash(name) & (slots - 1);
        while (closedSlots_[slot].pair != NO_PAIR) slot = (slot + 1) & (slots - 1);
        closedSlots_[slot] = ClosedSlot{name, i};
    }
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

namespace {
// Values may hold later placeholders, each more than once: forty such
// constants would make one short line 2^40 times longer. A line grows by at
// most this much; what would take it further stays as written.
constexpr size_t MAX_GROWTH = size_t(64) << 20;
}  // namespace

size_t LineSubstituter::FindClosedPair(std::string_view text) const {
    if (closedSlots_.empty()) return NO_PAIR;
    // Lines after lines name the same constants.
    if (lastFound_.pair != NO_PAIR && lastFound_.name.size() == text.size() &&
        SameBytes(lastFound_.name.data(), text.data(), text.size()))
        return lastFound_.pair;
    size_t slot = ClosedHash(text) & (closedSlots_.size() - 1);
    for (;; slot = (slot + 1) & (closedSlots_.size() - 1)) {
        const ClosedSlot& at = closedSlots_[slot];
        if (at.pair == NO_PAIR) return NO_PAIR;
        if (at.name.size() == text.size() && SameBytes(at.name.data(), text.data(), text.size())) {
            lastFound_ = at;
            return at.pair;
        }
    }
}

bool LineSubstituter::FindClosedHits(std::string_view line) {
    closedHits_.clear();
    const size_t marks = at_.size();
    size_t added = 0, removed = 0;
    for (size_t k = 0; k + 1 < marks; ++k) {
        const size_t from = at_[k] + 1, to = at_[k + 1];
        if (from == to) continue;
        const size_t pair = FindClosedPair(line.substr(from, to - from));
        if (pair == NO_PAIR) continue;
        // Once replaced, an occurrence with marks on both sides joins them
        // into a new candidate, and one that shares a mark with the last
        // takes it from the other in some orders of the pairs: the passes
        // decide such a line.
        if (k != 0 && k + 2 != marks) return false;
        if (!closedHits_.empty() && closedHits_.back().mark + 1 == k) return false;
        closedHits_.push_back({k, pair});
        // The passes stop a line that would grow too far, partly replaced.
        added += table_.Value(pair).size();
        if (added > MAX_GROWTH) return false;
        removed += to - from + 2;
    }
    closedSize_ = line.size() - removed + added;
    return true;
}

size_t LineSubstituter::Measure(std::string_view line) {
    // Every occurrence of a name begins where a byte that begins names
    // stands: at_ holds those places, in order.
    FindStarts(line, at_);
    line_ = line;
    measuredClosed_ = closed_ && FindClosedHits(line);
    if (measuredClosed_) return closedSize_;
    result_ = at_.empty() ? line : SubstituteInPasses(line);
    return result_.size();
}

bool LineSubstituter::LastKept() const {
    return measuredClosed_ ? closedHits_.empty() : result_.data() == line_.data();
}

void LineSubstituter::Put(char* out) const {
    if (!measuredClosed_) {
        if (!result_.empty()) std::memcpy(out, result_.data(), result_.size());
        return;
    }
    size_t from = 0;
    for (const ClosedHit& hit : closedHits_) {
        const size_t p = at_[hit.mark];
        std::memcpy(out, line_.data() + from, p - from);
        out += p - from;
        const std::string& value = table_.Value(hit.pair);
        std::memcpy(out, value.data(), value.size());
        out += value.size();
        from = at_[hit.mark + 1] + 1;
    }
    if (line_.size() > from) std::memcpy(out, line_.data() + from, line_.size() - from);
}

std::string_view LineSubstituter::operator()(std::string_view line) {
    const size_t size = Measure(line);
    if (!measuredClosed_) return result_;
    if (closedHits_.empty()) return line;
    closedText_.resize(size);
    Put(closedText_.data());
    return closedText_;
}

std::string_view LineSubstituter::SubstituteInPasses(std::string_view line) {
    const size_t limit = line.size() + MAX_GROWTH;
    std::string_view text = line;
    // at_ follows the text as names are replaced (the places in a value are
    // known beforehand).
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
// Pieces of the parallel way: small enough that the working copy's write
// begins early and the threads finish close together, large enough that
// handing them out costs nothing.
constexpr size_t PIECE_BYTES = size_t(2) << 20;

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

// Lines [begin[j], begin[j + 1]) in turn: take(i, length, put), with the
// length of line i's new text and put(out) to write it there (lines before
// first stay as they are). False once take is.
template <class Take>
bool EachLineOfPart(const LineStore& lines, const std::vector<size_t>& begin, size_t j, size_t first,
                    LineSubstituter& substitute, Take&& take) {
    for (size_t i = begin[j]; i < begin[j + 1]; ++i) {
        const std::string_view line = lines[i];
        if (i < first) {
            if (!take(i, line.size(), [&](char* out) { std::memcpy(out, line.data(), line.size()); }))
                return false;
        } else {
            const size_t size = substitute.Measure(line);
            if (!take(i, size, [&](char* out) { substitute.Put(out); })) return false;
        }
    }
    return true;
}

void PauseBriefly() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_ia32_pause();
#endif
}

// The same in pieces of about PIECE_BYTES, handed out in order to whichever
// thread is free: a first pass learns how long each piece's new text
// becomes, the second writes it into its place in a store of that size.
// The caller's thread writes the pieces into target (when given) in order
// as they are ready, and replaces pieces itself while the next one is not;
// once every piece is in place, alongside runs on another thread, beside
// the rest of the write.
bool SubstituteInPieces(LineStore& lines, const VariableTable& table, size_t first, size_t parts,
                        TextFile* target, const std::function<void(const LineStore&)>& alongside,
                        bool& written) {
    const size_t count = lines.Count();
    const size_t pieces = std::max(parts, lines.TextBytes() / PIECE_BYTES);
    const std::vector<size_t> begin = SplitIntoParts(lines, pieces);
    std::vector<uint64_t> at(pieces + 1, 0);
    // Pieces whose lines all stay as they are, in a text of CR LF lines:
    // their old text is their new one, moved whole.
    std::vector<char> kept(pieces, 0);
    const bool crLf = lines.EndsEveryLineWithCrLf();
    std::atomic<size_t> nextToCount{0};
    platform::RunParts(parts, [&](size_t) {
        LineSubstituter substitute(table);
        for (size_t j; (j = nextToCount.fetch_add(1)) < pieces;) {
            uint64_t bytes = 0;
            bool same = crLf;
            EachLineOfPart(lines, begin, j, first, substitute, [&](size_t i, size_t size, auto&&) {
                same = same && (i < first || substitute.LastKept());
                bytes += size + 2;
                return bytes <= LineStore::MAX_TEXT_BYTES;
            });
            at[j + 1] = bytes;
            kept[j] = same;
        }
    });
    for (size_t j = 0; j < pieces; ++j) {
        at[j + 1] += at[j];
        if (at[j + 1] > LineStore::MAX_TEXT_BYTES) return false;
    }
    LineStore replaced;
    replaced.PrepareFill(size_t(at[pieces]), count);
    char* const text = replaced.FillText();
    uint32_t* const ends = replaced.FillEnds();
    const std::unique_ptr<std::atomic<bool>[]> ready(new std::atomic<bool>[pieces]());
    std::atomic<size_t> nextToFill{0}, filled{0};
    std::atomic<bool> fits{true};
    // The first failure is kept; the one piece that claims it writes it, and
    // it is read once every thread has returned. (No std::mutex: the
    // Windows build's thread model has none.)
    std::atomic<bool> failureClaimed{false};
    std::exception_ptr failure;
    auto fill = [&](size_t j, LineSubstituter& substitute) {
        size_t to = size_t(at[j]);
        const size_t limit = size_t(at[j + 1]);
        // The second pass gives what the first one counted; should it not,
        // the piece stops short of its neighbour's text.
        bool whole = false;
        if (kept[j] && begin[j] < begin[j + 1]) {
            const size_t from = lines.LineBegin(begin[j]), size = limit - to;
            if (lines.LineEnd(begin[j + 1] - 1) - from == size) {
                std::memcpy(text + to, lines.Text().data() + from, size);
                const int64_t shift = int64_t(to) - int64_t(from);
                for (size_t i = begin[j]; i < begin[j + 1]; ++i) ends[i] = uint32_t(int64_t(lines.LineEnd(i)) + shift);
                ready[j].store(true, std::memory_order_release);
                filled.fetch_add(1, std::memory_order_acq_rel);
                return;
            }
        }
        try {
            whole = EachLineOfPart(lines, begin, j, first, substitute, [&](size_t i, size_t size, auto&& put) {
                if (limit - to < size + 2) return false;
                put(text + to);
                to += size;
                text[to++] = '\r';
                text[to++] = '\n';
                ends[i] = uint32_t(to);
                return true;
            }) && to == limit;
        } catch (...) {
            // Out of memory: the piece still counts as done, or the writer
            // and the table's thread would wait for it for ever.
            if (!failureClaimed.exchange(true)) failure = std::current_exception();
        }
        if (!whole) fits = false;
        ready[j].store(true, std::memory_order_release);
        filled.fetch_add(1, std::memory_order_acq_rel);
    };
    bool wrote = target != nullptr;
    platform::RunParts(parts, [&](size_t part) {
        LineSubstituter substitute(table);
        if (part != 0) {
            for (size_t j; (j = nextToFill.fetch_add(1)) < pieces;) fill(j, substitute);
            if (part != 1 || !alongside) return;
            // The other threads are on their last pieces by now.
            while (filled.load(std::memory_order_acquire) < pieces) PauseBriefly();
            if (fits) alongside(replaced);
            return;
        }
        if (target) wrote = target->Rewind();
        size_t discarded = 0;
        for (size_t j = 0; j < pieces;) {
            if (!ready[j].load(std::memory_order_acquire)) {
                const size_t mine = nextToFill.fetch_add(1);
                if (mine < pieces) fill(mine, substitute); else PauseBriefly();
                continue;
            }
            if (target && fits) wrote = target->Write(std::string_view(text + at[j], size_t(at[j + 1] - at[j]))) && wrote;
            // The old text behind every piece in place is read no more.
            const size_t read = begin[j + 1] < count ? lines.LineBegin(begin[j + 1]) : lines.TextBytes();
            if (read - discarded >= DISCARD_STEP) {
                lines.DiscardText(0, read);
                discarded = read;
            }
            ++j;
        }
        if (target) wrote = target->TruncateHere() && wrote;
    });
    if (failure) std::rethrow_exception(failure);
    if (!fits) return false;
    written = wrote;
    lines = std::move(replaced);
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
        // No room to spare: each part's length is learnt first.
        bool unused = false;
        return SubstituteInPieces(lines, table, first, parts, nullptr, {}, unused);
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
        fits[j] = EachLineOfPart(lines, begin, j, first, substitute, [&](size_t i, size_t size, auto&& put) {
            char* at;
            if (more.empty() && roomBytes - to >= size + 2) {
                at = own + to;
                to += size + 2;
            } else {
                more.MakeRoom(size + 2);
                more.Resize(more.size() + size + 2);
                at = more.data() + more.size() - size - 2;
            }
            put(at);
            at[size] = '\r';
            at[size + 1] = '\n';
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


bool Substitute(LineStore& lines, const VariableTable& table, TextFile* target,
                const std::function<void(const LineStore&)>& alongside, bool& written) {
    written = false;
    LineSubstituter substitute(table);
    size_t first = 0;
    while (first < lines.Count() && !substitute.MayChange(lines[first])) ++first;
    const size_t parts = platform::PartsFor(lines.TextBytes());
    if (first < lines.Count()) {
        // With two processors both are busy either way, and the pieces'
        // first pass would be work of its own: the text is replaced in one
        // pass, then written beside the table's build.
        if (parts > 2) return SubstituteInPieces(lines, table, first, parts, target, alongside, written);
        if (!(parts == 2 ? SubstituteInParts(lines, table, first, parts) : SubstituteInOrder(lines, substitute, first)))
            return false;
    }
    // A large text is written beside the work that only reads it.
    const bool beside = parts > 1 && alongside;
    platform::RunParts(beside ? 2 : 1, [&](size_t part) {
        if (part == 0 && target) {
            const VariableTable none;
            written = WriteLinesWithSubstitution(lines, *target, none) != 0;
        }
        if ((part == 1 || !beside) && alongside) alongside(lines);
    });
    return true;
}

}  // namespace

bool SubstituteLines(LineStore& lines, const VariableTable& table) {
    bool written = false;
    return Substitute(lines, table, nullptr, {}, written);
}

bool SubstituteAndWrite(LineStore& lines, const VariableTable& table, TextFile& target,
                        const std::function<void(const LineStore&)>& alongside, bool& written) {
    return Substitute(lines, table, &target, alongside, written);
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
