#include "script/line_store.h"

#include <algorithm>

#include "script/text_file.h"

namespace qor {

LineStore::LineStore(const std::vector<std::string>& lines) {
    size_t bytes = 0;
    for (const std::string& line : lines) bytes += line.size() + 2;
    Reserve(bytes, lines.size());
    for (const std::string& line : lines) Append(line);
}

void LineStore::Clear() {
    std::string().swap(text_);
    std::vector<uint32_t>().swap(ends_);
    crLfOnly_ = true;
}

void LineStore::Reserve(size_t bytes, size_t lines) {
    text_.reserve(bytes);
    ends_.reserve(lines);
}

bool LineStore::Append(std::string_view line) {
    if (text_.size() + line.size() + 2 > MAX_TEXT_BYTES) return false;
    text_.append(line);
    text_.append("\r\n", 2);
    ends_.push_back(uint32_t(text_.size()));
    return true;
}

bool LineStore::AssignText(std::string&& bytes) {
    Clear();
    if (bytes.size() > MAX_TEXT_BYTES) return false;
    const char* const base = bytes.data();
    const char* p = base;
    const char* const end = base + bytes.size();
    // Exact for LF and CR LF text; text that ends lines with CR alone grows.
    ends_.reserve(size_t(std::count(p, end, '\n')) + 1);
    bool crLf = true;
    while (p < end) {
        p = FindLineBreak(p, end);
        if (p < end && *p++ == '\r' && p < end) {
            const char next = *p++;
            if (next != '\n') {
                if (next != '\r') {
                    // The byte after the CR belongs to the line, but the CR
                    // between them does not: the line is no run of the bytes.
                    if (AssignRewritten(bytes)) return true;
                    Clear();
                    return false;
                }
                crLf = false;  // CR CR: the second one is the line's last byte
            }
        } else {
            crLf = false;  // LF alone, a lone CR at the end, or no line end
        }
        ends_.push_back(uint32_t(p - base));
    }
    text_.swap(bytes);
    crLfOnly_ = crLf;
    return true;
}

bool LineStore::AssignRewritten(const std::string& bytes) {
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
