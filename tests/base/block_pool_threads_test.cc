// Arenas of several pictures on several threads share one block pool.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "base/block_pool.h"
#include "base/picture_buffer.h"

namespace zx {
namespace {

// Each thread owns one arena set; the pool is the only state they share. The sets are initialised
// here on one thread, before the workers start.
TEST(BlockPoolThreads, ConcurrentArenasNeverShareABlock) {
    BlockPool pool;
    ASSERT_EQ(BlockPoolInit(&pool), Status::kOk);
    constexpr int kThreads = 4;
    std::vector<MbArenaSet> sets(kThreads);
    for (MbArenaSet& s : sets) {
        ASSERT_EQ(MbArenaSetInit(&s, 64, 64, 1, kStructureFrame, &pool), Status::kOk);
    }
    std::vector<std::thread> threads;
    std::vector<bool> ok(kThreads, true);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            MbArena* a = sets[t].arenas[0];
            for (int round = 0; round < 50; ++round) {
                // Fill ten blocks with the thread's mark, check them, hand them back.
                for (int i = 0; i < 10 * 16; ++i) {
                    // Each allocation is written as 256 bytes, so 16 of them fill a 4096-byte
                    // block and 160 fill ten.
                    auto* p = static_cast<uint8_t*>(MbArenaAlloc(a, 16));
                    if (!p) {
                        ok[t] = false;
                        return;
                    }
                    for (int b = 0; b < 256; ++b) p[b] = static_cast<uint8_t>(t);
                }
                // Checking whole blocks catches a block handed to two arenas, as it would carry
                // another thread's number.
                for (uint32_t k = 0; k < a->blockCount; ++k) {
                    const auto* b = static_cast<const uint8_t*>(a->blocks[k]);
                    for (int i = 0; i < 4096; ++i) {
                        if (b[i] != t) ok[t] = false;
                    }
                }
                // The reset returns the blocks, so the next round competes for them with the other
                // threads.
                MbArenaSetReset(&sets[t]);
            }
        });
    }
    // The results and pool counters are read below without a lock, so the workers must have
    // finished.
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(ok[t]) << t;
    EXPECT_EQ(pool.usedCount, 0u);
    // Every block came back exactly once.
    std::set<void*> distinct(pool.free, pool.free + pool.freeCount);
    // A block returned twice would collapse in the set and make it smaller than freeCount.
    EXPECT_EQ(distinct.size(), pool.freeCount);
    EXPECT_EQ(pool.freeCount, pool.chunkCount * kBlocksPerChunk);
    for (MbArenaSet& s : sets) MbArenaSetDestroy(&s);
    BlockPoolDestroy(&pool);
}

}  // namespace
}  // namespace zx
