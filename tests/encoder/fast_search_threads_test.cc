// Slice workers that need the same new vector cost table at once (under TSan in CI): one table
// ends in the encoder's cache, and no worker reads it before it is complete.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/memory.h"
#include "base/thread.h"
#include "encoder/motion/fast_search.h"

namespace zx {
namespace {

TEST(MvCostTableThreads, WorkersMissingTogetherShareOneCompleteTable) {
    for (int round = 0; round < 20; ++round) {
        uint32_t* slots[kMvCostTableSlots] = {};
        Mutex* lock = MutexCreate();
        constexpr int kWorkers = 6;
        const uint32_t* seen[kWorkers] = {};
        uint32_t edge[kWorkers] = {};
        std::vector<std::thread> workers;
        for (int w = 0; w < kWorkers; ++w)
            workers.emplace_back([&, w] {
                seen[w] = GetMvCostTable(slots, lock, 37);
                edge[w] = seen[w] ? seen[w][-kMvCostTableHalf] : 0;
            });
        for (std::thread& t : workers) t.join();
        for (int w = 0; w < kWorkers; ++w) {
            EXPECT_EQ(seen[w], slots[37]) << w;
            EXPECT_EQ(edge[w], 31u * 37u) << w;  // the last entry the builder writes
        }
        MemFree(slots[37] - kMvCostTableHalf);
        MutexDestroy(lock);
    }
}

}  // namespace
}  // namespace zx
