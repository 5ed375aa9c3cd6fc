#include "script/line_store.h"

#include <algorithm>
#include <cstring>

#include "script/text_file.h"

namespace qor {

LineStore::LineStore(const std::vector<std::string>& lines) {
    size_t bytes = 0;
    for (const std::string& line : lines) bytes += line.size();
    Reserve(bytes, lines.size());
    for (const std::string& line : lines) Append(line);
}

void LineStore::Clear() {
    std::string().swap(text_);
    std::vector<uint32_t>().swap(ends_);
}

void LineStore::Reserve(size_t bytes, size_t lines) {
    text_.reserve(bytes);
    ends_.reserve(lines);
}

bool LineStore::Append(std::string_view line) {
    if (text_.size() + line.size() > MAX_TEXT_BYTES) return false;
    text_.append(line);
    ends_.push_back(uint32_t(text_.size()));
    return true;
}

bool LineStore::AssignText(std::string&& bytes) {
    Clear();
    if (bytes.size() > MAX_TEXT_BYTES) return false;
    text_.swap(bytes);
    char* const base = text_.data();
    const char* p = base;
    const char* const end = base + text_.size();
    // The lines end up no longer than the bytes they came from, so the write
    // position never passes the read position.
    char* w = base;
    // Exact for LF and CR LF text; text that ends lines with CR alone grows.
    ends_.reserve(size_t(std::count(p, end, '\n')) + 1);
    while (p < end) {
        const char* br = FindLineBreak(p, end);
        const size_t length = size_t(br - p);
        if (w != p) std::memmove(w, p, length);
        w += length;
        p = br;
        if (p < end && *p++ == '\r' && p < end) {
            const char next = *p++;
            if (next != '\n') *w++ = next;
        }
        ends_.push_back(uint32_t(w - base));
    }
    text_.resize(size_t(w - base));
    return true;
}

}  // namespace qor
