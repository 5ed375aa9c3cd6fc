// Work in parts at once, and giving back parts of a large block: what the
// loading of a large script relies on when its text is split among threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/large_blocks.h"
#include "platform/parallel.h"

namespace {

using qor::platform::RunParts;

TEST(RunParts, RunsEveryPartOnceAndPartZeroOnTheCaller) {
    for (size_t parts : {size_t(0), size_t(1), size_t(3), size_t(8), size_t(40)}) {
        std::vector<std::atomic<int>> runs(parts);
        std::thread::id zero;
        RunParts(parts, [&](size_t i) {
            runs[i]++;
            if (i == 0) zero = std::this_thread::get_id();
        });
        for (size_t i = 0; i < parts; ++i) EXPECT_EQ(runs[i].load(), 1) << parts << " parts, part " << i;
        if (parts > 0) {
            EXPECT_EQ(zero, std::this_thread::get_id());
        }
    }
}

TEST(RunParts, AThrowingPartIsReportedOnceAllHaveReturned) {
    for (size_t thrower : {size_t(0), size_t(2)}) {
        std::atomic<int> finished{0};
        EXPECT_THROW(RunParts(4,
                              [&](size_t i) {
                                  if (i == thrower) throw std::runtime_error("part failed");
                                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                  ++finished;
                              }),
                     std::runtime_error);
        EXPECT_EQ(finished.load(), 3) << "thrower " << thrower;
    }
}

TEST(LargeBlocks, GivingBackARangeLeavesTheBytesAroundItAsTheyWere) {
    // Ranges that begin and end inside huge pages, on their edges, and one
    // smaller than a page: every byte outside the range keeps its value,
    // wherever the system takes the memory back.
    constexpr size_t MB = size_t(1) << 20, SIZE = 12 * MB;
    const std::pair<size_t, size_t> ranges[] = {
        {MB + 5, 7 * MB + 3}, {2 * MB, 6 * MB}, {0, 4 * MB}, {3 * MB + 1, 3 * MB + 100}, {10 * MB, SIZE}};
    for (const auto& [from, to] : ranges) {
        char* block = static_cast<char*>(qor::platform::AllocateLargeBlock(SIZE));
        ASSERT_NE(block, nullptr);
        for (size_t i = 0; i < SIZE; ++i) block[i] = char(i * 7 + 1);
        qor::platform::DiscardLargeBlockRange(block, from, to);
        size_t wrong = 0;
        for (size_t i = 0; i < SIZE; ++i)
            if ((i < from || i >= to) && block[i] != char(i * 7 + 1)) ++wrong;
        EXPECT_EQ(wrong, 0u) << "range " << from << ".." << to;
        qor::platform::FreeLargeBlock(block, SIZE);
    }
}

}  // namespace
