#include "script/line_store.h"

#include <algorithm>
#include <utility>

#include "script/text_file.h"

namespace qor {

LineStore::LineStore(const std::vector<std::string>& lines) {
    size_t bytes = 0;
    for (const std::string& line : lines) bytes += line.size() + 2;
    Reserve(bytes, lines.size());
    for (const std::string& line : lines) Append(line);
}

void LineStore::Clear() {
    text_.Clear();
    std::vector<uint32_t>().swap(ends_);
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

}  // namespace

bool LineStore::AssignText(TextBuffer&& bytes) {
    Clear();
    if (bytes.size() > MAX_TEXT_BYTES) return false;
    const char* const text = bytes.data();
    const size_t size = bytes.size();
    // Exact for LF and CR LF text; text that ends lines with CR alone grows.
    ends_.reserve(CountLineFeeds(text, size) + 1);
    bool crLf = true;
    size_t next = 0;  // where the line after the last one found begins
    // The line end at q, a LF or CR found in order; one inside a line end
    // already taken (the LF of a CR LF) is passed over. False for a CR
    // followed by a byte other than LF or CR: that byte belongs to the line,
    // but the CR between them does not, so the line is no run of the bytes.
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
        ends_.push_back(uint32_t(next));
        return true;
    };
    bool regular = true;
    size_t at = 0;
#ifdef QOR_LINE_BREAK_BLOCKS
    for (; regular && at + 64 <= size; at += 64) {
        const LineBreakBits bits = FindLineBreaks64(text + at);
        for (uint64_t breaks = bits.lf | bits.cr; regular && breaks; breaks &= breaks - 1)
            regular = takeBreak(at + size_t(__builtin_ctzll(breaks)));
    }
    at = std::max(at, next);
#endif
    while (regular && at < size) {
        at = size_t(FindLineBreak(text + at, text + size) - text);
        if (at == size) break;
        regular = takeBreak(at);
        at = next;
    }
    if (!regular) {
        if (AssignRewritten(bytes.View())) return true;
        Clear();
        return false;
    }
    if (next < size) {
        crLf = false;  // the last line has no line end
        ends_.push_back(uint32_t(size));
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
