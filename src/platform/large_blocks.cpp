#include "platform/large_blocks.h"

#include <cstdint>
#include <cstdlib>

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace qor::platform {

#ifdef _WIN32

// A 32-bit process has no huge pages to ask for without a privilege the
// installer does not hold.
void* AllocateLargeBlock(size_t bytes) { return std::malloc(bytes); }

void FreeLargeBlock(void* block, size_t) { std::free(block); }

void DiscardLargeBlockRange(void*, size_t, size_t) {}

#else

namespace {

constexpr size_t HUGE_PAGE = size_t(2) << 20;

size_t RoundUp(size_t n) { return (n + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1); }

}  // namespace

void* AllocateLargeBlock(size_t bytes) {
    if (bytes == 0 || bytes > SIZE_MAX - 2 * HUGE_PAGE) return nullptr;
    const size_t length = RoundUp(bytes);
    // Mapped one huge page longer, so that the block can start on a huge
    // page's boundary; the slack on either side is given back.
    void* mapped = ::mmap(nullptr, length + HUGE_PAGE, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t start = (begin + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1);
    if (start > begin) ::munmap(mapped, start - begin);
    const size_t tail = HUGE_PAGE - (start - begin);
    if (tail > 0) ::munmap(reinterpret_cast<void*>(start + length), tail);
    void* block = reinterpret_cast<void*>(start);
    // Only advice: without huge pages the block is ordinary pages.
    ::madvise(block, length, MADV_HUGEPAGE);
    return block;
}

void FreeLargeBlock(void* block, size_t bytes) {
    if (block) ::munmap(block, RoundUp(bytes));
}

void DiscardLargeBlockRange(void* block, size_t from, size_t to) {
    // Whole huge pages only: the block starts on one.
    const size_t begin = RoundUp(from), end = to & ~(HUGE_PAGE - 1);
    if (block && begin < end) ::madvise(static_cast<char*>(block) + begin, end - begin, MADV_DONTNEED);
}

#endif

}  // namespace qor::platform
