#include "platform/parallel.h"

#include <exception>

#ifndef _WIN32
#include <sched.h>

#include <thread>
#include <vector>
#endif

namespace qor::platform {

namespace {
constexpr size_t MAX_PARTS = 8;
constexpr size_t MIN_PART_BYTES = size_t(1) << 20;
}  // namespace

size_t PartsFor(size_t bytes) {
    const size_t parts = ParallelParts();
    return bytes / MIN_PART_BYTES < parts ? bytes / MIN_PART_BYTES : parts;
}

#ifdef _WIN32

// The DLL is built without the C++ thread library (see the MinGW toolchain
// file), and an installer's process is no place for threads of its own.
size_t ParallelParts() { return 1; }

void RunParts(size_t parts, const std::function<void(size_t)>& work) {
    std::exception_ptr failure;
    for (size_t i = 0; i < parts; ++i) {
        try {
            work(i);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

#else

size_t ParallelParts() {
    // The processors of the affinity mask: a container or a CI job that
    // allows two of sixteen has two.
    cpu_set_t set;
    CPU_ZERO(&set);
    size_t count = 1;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) count = size_t(CPU_COUNT(&set));
    if (count < 1) count = 1;
    return count < MAX_PARTS ? count : MAX_PARTS;
}

void RunParts(size_t parts, const std::function<void(size_t)>& work) {
    if (parts == 0) return;
    std::vector<std::exception_ptr> failures(parts);
    auto run = [&](size_t i) {
        try {
            work(i);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(parts - 1);
    size_t started = 1;
    try {
        for (; started < parts; ++started) threads.emplace_back(run, started);
    } catch (...) {
        // No thread (EAGAIN) or no memory for one: the caller runs the rest.
    }
    run(0);
    for (size_t i = started; i < parts; ++i) run(i);
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

#endif

}  // namespace qor::platform
