#include "script/line_store.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "platform/parallel.h"
#include "script/text_file.h"

namespace qor {

size_t LineEnds::Bytes(size_t count) {
    if (count > SIZE_MAX / sizeof(uint32_t)) throw std::bad_alloc();
    return count * sizeof(uint32_t);
}

LineStore::LineStore(const std::vector<std::string>& lines) {
    size_t bytes = 0;
    for (const std::string& line : lines) bytes += line.size() + 2;
    Reserve(bytes, lines.size());
    for (const std::string& line : lines) Append(line);
}

size_t LineStore::FindLineHolding(std::string_view text) const {
    if (text.find_first_of("\r\n") != std::string_view::npos) {
        size_t i = 0;
        while (i < Count() && (*this)[i].find(text) == std::string_view::npos) ++i;
        return i;
    }
    // Such a text cannot reach into a line end, so where it stands in the
    // whole text is inside the line whose bytes hold it.
    const size_t at = Text().find(text);
    if (at == std::string_view::npos) return Count();
    const uint32_t* const ends = ends_.data();
    return size_t(std::upper_bound(ends, ends + Count(), uint32_t(at)) - ends);
}

void LineStore::Clear() {
    text_.Clear();
    ends_.clear();
    crLfOnly_ = true;
}

void LineStore::Reserve(size_t bytes, size_t lines) {
    text_.Reserve(bytes);
    ends_.reserve(lines);
}

void LineStore::PrepareFill(size_t bytes, size_t count) {
    Clear();
    text_.Resize(bytes);
    ends_.resize(count);
    crLfOnly_ = true;
}

bool LineStore::AssignText(std::string_view bytes) {
    TextBuffer copy;
    copy.Append(bytes);
    return AssignText(std::move(copy));
}

namespace {

size_t CountLineFeeds(const char* text, size_t size) {
    size_t count = 0, at = 0;
#ifdef QOR_LINE_BREAK_BLOCKS
    for (; at + 64 <= size; at += 64) count += size_t(__builtin_popcountll(FindLineBreaks64(text + at).lf));
#endif
    return count + size_t(std::count(text + at, text + size, '\n'));
}


// Splits the lines of text[from, to) the reader's way, giving each line's
// end to emit in order: from is where a line begins, to is size or just
// after a LF (where a line ends). crLf is cleared when a line ends
// otherwise than with CR LF. False for a CR followed by a byte other than
// LF or CR: that byte belongs to the line, but the CR between them does
// not, so the line is no run of the bytes.
template <class Emit>
bool SplitLines(const char* text, size_t size, size_t from, size_t to, bool& crLf, Emit&& emit) {
    size_t next = from;  // where the line after the last one found begins
    // The line end at q, a LF or CR found in order; one inside a line end
    // already taken (the LF of a CR LF) is passed over.
    auto takeBreak = [&](size_t q) {
        if (q < next) return true;
        if (text[q] == '\n' || q + 1 == size) {
            crLf = false;  // LF alone, or a lone CR at the end
            next = q + 1;
        } else if (text[q + 1] == '\n') {
            next = q + 2;
        } else if (text[q + 1] == '\r') {
            crLf = false;  // CR CR: the second one is the line's last byte
            next = q + 2;
        } else {
            return false;
        }
        emit(uint32_t(next));
        return true;
    };
    size_t at = from;
#ifdef QOR_LINE_BREAK_BLOCKS
    for (; at + 64 <= to; at += 64) {
        const LineBreakBits bits = FindLineBreaks64(text + at);
        for (uint64_t breaks = bits.lf | bits.cr; breaks; breaks &= breaks - 1)
            if (!takeBreak(at + size_t(__builtin_ctzll(breaks)))) return false;
    }
    at = std::max(at, next);
#endif
    while (at < to) {
        at = size_t(FindLineBreak(text + at, text + to) - text);
        if (at == to) break;
        if (!takeBreak(at)) return false;
        at = next;
    }
    if (next < to) {
        crLf = false;  // the last line has no line end
        emit(uint32_t(to));
    }
    return true;
}

}  // namespace

bool LineStore::AssignText(TextBuffer&& bytes) {
    Clear();
    if (bytes.size() > MAX_TEXT_BYTES) return false;
    const char* const text = bytes.data();
    const size_t size = bytes.size();
    bool regular = true, crLf = true;
    const size_t parts = platform::PartsFor(size);
    if (parts > 1) {
        // Parts of about equal size, each cut just after a LF: a line ends
        // there whatever stands before it, so each part's lines are its own.
        // Each part is split twice: once to count its lines, then into its
        // place among the line ends, which are then written once.
        std::vector<size_t> cut(parts + 1, size);
        cut[0] = 0;
        for (size_t j = 1; j < parts; ++j) {
            const size_t target = std::max(size_t(uint64_t(size) * j / parts), cut[j - 1]);
            const void* lf = target < size ? std::memchr(text + target, '\n', size - target) : nullptr;
            cut[j] = lf ? size_t(static_cast<const char*>(lf) - text) + 1 : size;
        }
        std::vector<size_t> first(parts + 1, 0);  // each part's first line
        std::vector<char> split(parts, 0), crLfOnly(parts, 1);
        platform::RunParts(parts, [&](size_t j) {
            bool partCrLf = true;
            size_t count = 0;
            split[j] = SplitLines(text, size, cut[j], cut[j + 1], partCrLf, [&](uint32_t) { ++count; });
            crLfOnly[j] = partCrLf;
            first[j + 1] = count;
        });
        for (size_t j = 0; j < parts; ++j) {
            regular = regular && split[j];
            crLf = crLf && crLfOnly[j];
            first[j + 1] += first[j];
        }
        if (regular) {
            ends_.resize(first[parts]);
            uint32_t* const ends = ends_.data();
            platform::RunParts(parts, [&](size_t j) {
                bool ignored = true;
                uint32_t* out = ends + first[j];
                SplitLines(text, size, cut[j], cut[j + 1], ignored, [&](uint32_t end) { *out++ = end; });
            });
        }
    } else {
        // Exact for LF and CR LF text; text that ends lines with CR alone grows.
        ends_.reserve(CountLineFeeds(text, size) + 1);
        regular = SplitLines(text, size, 0, size, crLf, [&](uint32_t end) { ends_.push_back(end); });
    }
    if (!regular) {
        if (AssignRewritten(bytes.View())) return true;
        Clear();
        return false;
    }
    text_ = std::move(bytes);
    crLfOnly_ = crLf;
    return true;
}

bool LineStore::AssignRewritten(std::string_view bytes) {
    Clear();
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    std::string line;
    while (p < end) {
        const char* br = FindLineBreak(p, end);
        line.assign(p, br);
        p = br;
        if (p < end && *p++ == '\r' && p < end) TakeAfterCarriageReturn(*p++, line);
        if (!Append(line)) return false;
    }
    return true;
}

}  // namespace qor
