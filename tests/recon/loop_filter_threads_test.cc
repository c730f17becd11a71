// Row claiming by several threads: slices finish in any order on their own threads, each
// thread takes a share of the deblocking, and every macroblock is filtered exactly once (the
// samples equal a serial run; filtering a row twice or out of order would change them).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "base/atomics.h"
#include "tests/recon/deblock_test_util.h"

namespace zx::test {
namespace {

TEST(LoopFilterThreads, SlicesOnSeveralThreads) {
    const uint32_t cols = 6, rows = 8;
    const std::vector<uint8_t> want = FilteredByRectangles(cols, rows, 83);
    std::mt19937 rng(TestSeed());
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        DriverScene d(cols, rows, 83);
        LoopFilterResetStatus(&d.s.ctx);
        // Four slices with random boundaries (not aligned to rows).
        std::vector<uint32_t> bounds = {0, 0, 0, 0, cols * rows};
        for (int k = 1; k < 4; ++k) bounds[k] = static_cast<uint32_t>(rng() % (cols * rows));
        std::sort(bounds.begin(), bounds.end());
        std::vector<uint32_t> delays(4);
        for (auto& v : delays) v = static_cast<uint32_t>(rng() % 4);
        int failures = 0;
        std::vector<std::thread> threads;
        for (int k = 0; k < 4; ++k) {
            threads.emplace_back([&, k] {
                for (uint32_t y = 0; y < delays[k] * 50; ++y) std::this_thread::yield();
                {
                    MutexGuard guard(d.s.ctx.statusMutex);
                    for (uint32_t i = bounds[k]; i < bounds[k + 1]; ++i) {
                        d.s.ctx.mbStatus[i] = kMbReconstructed;
                    }
                }
                if (LoopFilterWorker(&d.s.ctx, &d.pic, &d.s.motion, 0, 0) != 0)
                    FetchAdd(failures, 1);
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(LoadAcquire(failures), 0);
        EXPECT_EQ(LoopFilterFinishPicture(&d.s.ctx, &d.pic, &d.s.motion, 0, 0), 0);
        ASSERT_EQ(d.Planes(), want);
    }
}

// The slice table grows (a late slice header) while other threads read it in their passes.
TEST(LoopFilterThreads, SliceTableGrowsWhileFiltering) {
    const uint32_t cols = 16, rows = 8;
    const std::vector<uint8_t> want = FilteredByRectangles(cols, rows, 91);
    for (int round = 0; round < 10; ++round) {
        DriverScene d(cols, rows, 91);
        {
            MutexGuard guard(d.s.ctx.statusMutex);
            for (uint32_t i = 0; i < cols * rows; ++i) d.s.ctx.mbStatus[i] = kMbReconstructed;
        }
        std::vector<std::thread> threads;
        int failures = 0;
        threads.emplace_back([&] {
            for (uint32_t s = 64; s < cols * rows; ++s) {
                if (StoreSliceFilterInfo(&d.s.ctx, s, 0, 1, 0, 0) != Status::kOk) {
                    FetchAdd(failures, 1);
                }
            }
        });
        for (int k = 0; k < 3; ++k) {
            threads.emplace_back([&] {
                if (LoopFilterWorker(&d.s.ctx, &d.pic, &d.s.motion, 0, 0) != 0)
                    FetchAdd(failures, 1);
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(LoadAcquire(failures), 0);
        EXPECT_EQ(d.s.ctx.sliceInfoCapacity, cols * rows + 2);
        EXPECT_EQ(LoopFilterFinishPicture(&d.s.ctx, &d.pic, &d.s.motion, 0, 0), 0);
        ASSERT_EQ(d.Planes(), want);
    }
}

// The encoder's per-slice road: each slice thread deblocks through DeblockSliceRows, picture
// after picture on one context (the statuses of a completed picture reset themselves).
TEST(LoopFilterThreads, DeblockSliceRowsOnSeveralThreads) {
    const uint32_t cols = 5, rows = 6;
    const std::vector<uint8_t> want = FilteredByRectangles(cols, rows, 89);
    DriverScene d(cols, rows, 89);
    const std::vector<uint32_t> masks(d.s.ctx.nonzeroMask, d.s.ctx.nonzeroMask + cols * rows);
    std::vector<uint8_t> lumaPlane(d.pic.lumaOrigin - 40 * d.pic.lumaStride,
                                   d.pic.lumaOrigin + 16 * rows * d.pic.lumaStride);
    std::vector<uint8_t> chromaPlane(d.pic.chromaOrigin - 40 * d.pic.chromaStride,
                                     d.pic.chromaOrigin + 8 * rows * d.pic.chromaStride);
    for (int picture = 0; picture < 20; ++picture) {
        SCOPED_TRACE(testing::Message() << "picture " << picture);
        // The same coded picture again: samples and masks as reconstructed.
        std::copy(lumaPlane.begin(), lumaPlane.end(), d.pic.lumaOrigin - 40 * d.pic.lumaStride);
        std::copy(chromaPlane.begin(), chromaPlane.end(),
                  d.pic.chromaOrigin - 40 * d.pic.chromaStride);
        std::copy(masks.begin(), masks.end(), d.s.ctx.nonzeroMask);
        const uint32_t bounds[] = {0, 7, 13, 22, 30};
        std::vector<std::thread> threads;
        int failures = 0;
        for (int k = 0; k < 4; ++k) {
            threads.emplace_back([&, k] {
                const int idx = (k + picture) % 4;
                if (DeblockSliceRows(&d.s.ctx, &d.pic, &d.s.motion, bounds[idx],
                                     bounds[idx + 1] - bounds[idx], 0, 0) != 0) {
                    FetchAdd(failures, 1);
                }
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(LoadAcquire(failures), 0);
        for (uint32_t i = 0; i < cols * rows; ++i) {
            ASSERT_EQ(d.s.ctx.mbStatus[i], kMbNotReconstructed);
            ASSERT_EQ(d.s.ctx.nonzeroMask[i], 0u);
        }
        ASSERT_EQ(d.Planes(), want);
    }
}

}  // namespace
}  // namespace zx::test
