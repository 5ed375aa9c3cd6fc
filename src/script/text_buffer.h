// A growable run of bytes for a whole text: the bytes of a loaded script,
// or the text its constants make of it. Unlike a string it is not cleared
// when it grows, so a read or a copy into it touches each byte once, and a
// large one lives in the platform's large blocks.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace qor {

class TextBuffer {
public:
    TextBuffer() = default;
    ~TextBuffer() { Release(); }
    TextBuffer(TextBuffer&& other) noexcept { Take(other); }
    TextBuffer& operator=(TextBuffer&& other) noexcept {
        if (this != &other) {
            Release();
            Take(other);
        }
        return *this;
    }
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    char* data() { return data_; }
    const char* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    std::string_view View() const { return {data_, size_}; }

    // Room for bytes in all, kept as it is when there is that much.
    // Throws std::bad_alloc, as a string would, when there is not the memory.
    void Reserve(size_t bytes);
    // Makes the buffer bytes long; bytes past the old end are undefined
    // until written. Throws std::bad_alloc as Reserve.
    void Resize(size_t bytes);
    // Room for count more bytes, at least doubling the room when it grows.
    void MakeRoom(size_t count) {
        if (capacity_ - size_ < count) Grow(count);
    }
    void Append(const char* bytes, size_t count) {
        MakeRoom(count);
        if (count) std::memcpy(data_ + size_, bytes, count);
        size_ += count;
    }
    void Append(std::string_view bytes) { Append(bytes.data(), bytes.size()); }
    // bytes followed by CR LF, with one look at the room.
    void AppendLine(std::string_view bytes) {
        MakeRoom(bytes.size() + 2);
        char* at = data_ + size_;
        if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
        at[bytes.size()] = '\r';
        at[bytes.size() + 1] = '\n';
        size_ += bytes.size() + 2;
    }
    // Drops the first count bytes.
    void EraseFront(size_t count);
    // Gives the memory of bytes [from, to) back where it can, for a text
    // read once, each part from front to back: those bytes are undefined
    // then.
    void DiscardRange(size_t from, size_t to);
    // Empty, and the memory given back.
    void Clear() { Release(); }

private:
    // Room for count more bytes, at least doubling.
    void Grow(size_t count);
    void Release();
    void Take(TextBuffer& other) {
        data_ = other.data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        large_ = other.large_;
        other.data_ = nullptr;
        other.size_ = other.capacity_ = 0;
        other.large_ = false;
    }

    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool large_ = false;  // a platform large block, else heap memory
};

}  // namespace qor
