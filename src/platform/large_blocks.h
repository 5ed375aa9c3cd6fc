// Memory for the large texts the engine holds whole (a loaded script, its
// working copy's text). Where the system backs memory with huge pages, a
// block asks for them: a text of 100 MB is then some fifty page faults
// instead of twenty-five thousand, and freeing it is as quick. Elsewhere a
// block is plain heap memory.
#pragma once

#include <cstddef>

namespace qor::platform {

// A block of at least bytes (its contents undefined), or nullptr when there
// is not the memory.
void* AllocateLargeBlock(size_t bytes);
// Frees a block of AllocateLargeBlock, given the same size.
void FreeLargeBlock(void* block, size_t bytes);
// Gives back the memory of bytes [from, to) of a block while the rest stays
// in use, as far as the system takes memory back in such parts (whole huge
// pages inside the range): what was there is undefined afterwards. For a
// text read once, each part from front to back.
void DiscardLargeBlockRange(void* block, size_t from, size_t to);

}  // namespace qor::platform
