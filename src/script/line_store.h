// The lines of a text held once: their bytes back to back in one buffer,
// without line ends, and where each line ends. A loaded script is kept in
// this form; the section table and the replay list refer into it.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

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
        const uint32_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_.data() + begin, ends_[i] - begin);
    }
    // Bytes of all lines together, line ends not counted.
    size_t TextBytes() const { return ends_.empty() ? 0 : ends_.back(); }

    void Clear();
    // Room for this many bytes and lines, so that a store whose size is known
    // grows without copying itself.
    void Reserve(size_t bytes, size_t lines);
    // Appends one line; false (nothing appended) when the text would pass
    // MAX_TEXT_BYTES.
    bool Append(std::string_view line);
    // Makes the store the lines of bytes, split with the reader's line-end
    // rule (FindLineBreak): the buffer is taken over and the lines are moved
    // to its front in place, so the text is never held twice. False, and an
    // empty store, when the text passes MAX_TEXT_BYTES.
    bool AssignText(std::string&& bytes);

    // Lines in order, as string views.
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;
        Iterator(const LineStore* store, size_t i) : store_(store), i_(i) {}
        std::string_view operator*() const { return (*store_)[i_]; }
        Iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const Iterator& other) const { return i_ == other.i_; }
        bool operator!=(const Iterator& other) const { return i_ != other.i_; }

    private:
        const LineStore* store_;
        size_t i_;
    };
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, Count()); }

private:
    std::string text_;
    std::vector<uint32_t> ends_;  // ends_[i]: offset just past line i
};

}  // namespace qor
