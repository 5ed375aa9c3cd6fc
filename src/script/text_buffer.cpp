#include "script/text_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/large_blocks.h"

namespace qor {

namespace {
// From this size on a buffer is a large block: below it, the heap's own
// reuse of freed memory serves as well. A 10 MB script's new text, filled by
// several threads at once, loads in two thirds of the time in huge pages
// that it takes in the heap's small ones.
constexpr size_t LARGE_BYTES = size_t(4) << 20;
}  // namespace

void TextBuffer::Reserve(size_t bytes) {
    if (bytes <= capacity_) return;
    const bool large = bytes >= LARGE_BYTES;
    char* fresh = static_cast<char*>(large ? platform::AllocateLargeBlock(bytes) : std::malloc(bytes));
    if (!fresh) throw std::bad_alloc();
    if (size_) std::memcpy(fresh, data_, size_);
    const size_t size = size_;
    Release();
    data_ = fresh;
    size_ = size;
    capacity_ = bytes;
    large_ = large;
}

void TextBuffer::Resize(size_t bytes) {
    Reserve(bytes);
    size_ = bytes;
}

void TextBuffer::Grow(size_t count) {
    if (count > SIZE_MAX - size_) throw std::bad_alloc();
    const size_t needed = size_ + count;
    const size_t doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : 2 * capacity_;
    Reserve(needed > doubled ? needed : doubled < 256 ? 256 : doubled);
}

void TextBuffer::EraseFront(size_t count) {
    if (count >= size_) {
        size_ = 0;
        return;
    }
    std::memmove(data_, data_ + count, size_ - count);
    size_ -= count;
}

void TextBuffer::DiscardRange(size_t from, size_t to) {
    if (large_ && from < to) platform::DiscardLargeBlockRange(data_, from, to < size_ ? to : size_);
}

void TextBuffer::Release() {
    if (data_) {
        if (large_)
            platform::FreeLargeBlock(data_, capacity_);
        else
            std::free(data_);
    }
    data_ = nullptr;
    size_ = capacity_ = 0;
    large_ = false;
}

}  // namespace qor
