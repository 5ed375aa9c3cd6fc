// QOR_UNDER_ASAN is defined when this file is compiled with AddressSanitizer,
// which reserves far more address space than any limit a test could set and
// replaces the allocator whose counts a test might read.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QOR_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QOR_UNDER_ASAN 1
#endif
#endif
