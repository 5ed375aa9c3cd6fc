// The lines of a text held once: the text's bytes in one buffer, line ends
// included, and where each line's bytes end. A loaded script is kept in this
// form; the section table and the replay list refer into it.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "script/text_buffer.h"

namespace qor {

// Views of lines i, i + 1, ... of a container that gives line i by operator[].
template <class Lines>
class LineIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    LineIterator() = default;
    LineIterator(const Lines* lines, size_t i) : lines_(lines), i_(i) {}
    std::string_view operator*() const { return (*lines_)[i_]; }
    LineIterator& operator++() {
        ++i_;
        return *this;
    }
    LineIterator operator++(int) {
        LineIterator before = *this;
        ++i_;
        return before;
    }
    bool operator==(const LineIterator& other) const { return i_ == other.i_; }
    bool operator!=(const LineIterator& other) const { return i_ != other.i_; }

private:
    const Lines* lines_ = nullptr;
    size_t i_ = 0;
};

// Where each line of a store ends, as 32-bit offsets: a vector for what the
// store needs of one, with a TextBuffer's room, which is not cleared when it
// grows and lies in huge pages when it is large. A store filled by several
// threads at once sizes it first and writes every offset once.
class LineEnds {
public:
    size_t size() const { return bytes_.size() / sizeof(uint32_t); }
    bool empty() const { return bytes_.empty(); }
    uint32_t operator[](size_t i) const { return data()[i]; }
    const uint32_t* data() const { return reinterpret_cast<const uint32_t*>(bytes_.data()); }
    uint32_t* data() { return reinterpret_cast<uint32_t*>(bytes_.data()); }
    void push_back(uint32_t end) { bytes_.Append(reinterpret_cast<const char*>(&end), sizeof end); }
    // Room for count offsets; throws std::bad_alloc as TextBuffer does.
    void reserve(size_t count) { bytes_.Reserve(Bytes(count)); }
    // count offsets, those past the old ones undefined until written.
    void resize(size_t count) { bytes_.Resize(Bytes(count)); }
    void clear() { bytes_.Clear(); }

private:
    static size_t Bytes(size_t count);
    TextBuffer bytes_;
};

class LineStore {
public:
    // Line ends are kept as 32-bit offsets: a store holds less than 4 GiB of
    // text, which no 32-bit process could load anyway.
    static constexpr uint64_t MAX_TEXT_BYTES = 0xFFFFFFFFull;

    LineStore() = default;
    // A store of these lines, for callers that hold them as strings; false
    // from Append is ignored, as no such list reaches the limit.
    explicit LineStore(const std::vector<std::string>& lines);

    size_t Count() const { return ends_.size(); }
    bool Empty() const { return ends_.empty(); }
    // Line i (below Count()) without its line end.
    std::string_view operator[](size_t i) const {
        const char* const text = text_.data();
        const size_t begin = LineBegin(i);
        size_t end = ends_[i];
        // The line end is LF, CR LF or a lone CR (see AssignText).
        if (end > begin && text[end - 1] == '\n') {
            --end;
            if (end > begin && text[end - 1] == '\r') --end;
        } else if (end > begin && text[end - 1] == '\r') {
            --end;
        }
        return std::string_view(text + begin, end - begin);
    }
    // Where line i's bytes begin in Text(), and where they end, its line end
    // included.
    size_t LineBegin(size_t i) const { return i == 0 ? 0 : ends_[i - 1]; }
    size_t LineEnd(size_t i) const { return ends_[i]; }
    // The whole text, line ends included.
    std::string_view Text() const { return text_.View(); }
    size_t TextBytes() const { return text_.size(); }
    // True when every line ends with CR LF: Text() is then exactly the lines
    // each followed by CR LF.
    bool EndsEveryLineWithCrLf() const { return crLfOnly_; }

    // The first line that holds text (no line end in it) anywhere, or
    // Count(): one search of the whole text instead of one a line.
    size_t FindLineHolding(std::string_view text) const;

    void Clear();
    // For a store read once more, line by line, before it is dropped: the
    // memory of the text's bytes [from, to) is given back where it can be,
    // and the lines there read as undefined bytes afterwards.
    void DiscardText(size_t from, size_t to) { text_.DiscardRange(from, to); }
    // Room for this many bytes (line ends included) and lines, so that a
    // store whose size is known grows without copying itself.
    void Reserve(size_t bytes, size_t lines);
    // Appends one line followed by CR LF; false (nothing appended) when the
    // text would pass MAX_TEXT_BYTES.
    bool Append(std::string_view line) {
        if (text_.size() + line.size() + 2 > MAX_TEXT_BYTES) return false;
        text_.AppendLine(line);
        ends_.push_back(uint32_t(text_.size()));
        return true;
    }
    // Makes the store count lines of bytes in all, each to end with CR LF,
    // whose text and line ends (as LineEnd gives them) are undefined until
    // written through FillText() and FillEnds(): for a store that several
    // threads fill at once, each its own lines. Throws std::bad_alloc, as
    // Reserve does, when there is not the memory.
    void PrepareFill(size_t bytes, size_t count);
    char* FillText() { return text_.data(); }
    // After a fill with room to spare: the text ends after its first bytes,
    // and the memory of the rest is given back.
    void CutText(size_t bytes) {
        text_.DiscardRange(bytes, text_.size());
        text_.Resize(bytes);
    }
    uint32_t* FillEnds() { return ends_.data(); }
    // Makes the store the lines of bytes, split with the reader's line-end
    // rule (FindLineBreak): the buffer is taken over as it is, so the text
    // is never held twice. Only a CR followed by a byte other than LF, which
    // the reader keeps in the line, makes the lines be written out anew.
    // False, and an empty store, when the text passes MAX_TEXT_BYTES.
    bool AssignText(TextBuffer&& bytes);
    // The same for bytes held elsewhere, which are copied.
    bool AssignText(std::string_view bytes);

    // Lines in order, as string views.
    LineIterator<LineStore> begin() const { return {this, 0}; }
    LineIterator<LineStore> end() const { return {this, Count()}; }

private:
    // Splits bytes the reader's way, writing each line and CR LF anew;
    // false when they pass MAX_TEXT_BYTES.
    bool AssignRewritten(std::string_view bytes);

    TextBuffer text_;
    LineEnds ends_;  // ends_[i]: offset just past line i's line end
    bool crLfOnly_ = true;
};

}  // namespace qor
