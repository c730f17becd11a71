// Concurrent first use of a reference: the cache is created once and each half of both
// layouts is built once, with every caller returning only after both halves are complete.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "base/atomics.h"
#include "base/half_pel_cache.h"
#include "base/picture_buffer.h"
#include "inter/blocked_ref.h"
#include "inter/half_sample_planes.h"
#include "tests/inter/half_pel_cache_model.h"

namespace zx {
namespace {

// One macroblock row high: both planar halves start at row 0.
class HalfPelCacheThreads : public testing::TestWithParam<uint32_t> {};

TEST_P(HalfPelCacheThreads, RacedCreationAndBuildsMatchASerialBuild) {
    const uint32_t h = GetParam();
    PictureBuffer serial{};
    ASSERT_EQ(AllocPictureBuffer(48, h, &serial, kStructureEncoder), Status::kOk);
    test::FillPlanes(&serial, h, h / 2, 77);
    HalfPelCache* s = serial.halfPelCache[0];
    ASSERT_EQ(EnsureHalfPelCacheCreated(s), Status::kOk);
    EnsureBlockedHalfPelBuilt(s);
    EnsureHalfPelPlanesBuilt(s);
    const size_t blockedBytes = (h / 16 + 4) * size_t{s->blockedRowBytes};
    const size_t planeBytes = (48 + 64) * size_t{h + 64};

    for (int round = 0; round < 8; ++round) {
        PictureBuffer b{};
        ASSERT_EQ(AllocPictureBuffer(48, h, &b, kStructureEncoder), Status::kOk);
        test::FillPlanes(&b, h, h / 2, 77);
        HalfPelCache* c = b.halfPelCache[0];
        constexpr int kThreads = 6;
        int go = 0;
        std::vector<uint8_t*> seen(kThreads, nullptr);
        std::vector<int> complete(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                FetchAdd(go, 1);
                while (LoadAcquire(go) < kThreads) {
                }
                if (EnsureHalfPelCacheCreated(c) != Status::kOk) return;
                seen[t] = c->blocked;
                // Odd threads start with the planar layout, even ones with the blocked one.
                for (int k = 0; k < 2; ++k) {
                    if ((k + t) & 1) {
                        if (PlanarLayoutPending(c)) EnsureHalfPelPlanesBuilt(c);
                    } else if (BlockedLayoutPending(c)) {
                        EnsureBlockedHalfPelBuilt(c);
                    }
                }
                // Both layouts must be complete here, whoever built them.
                complete[t] = std::memcmp(c->blocked, s->blocked, blockedBytes) == 0 &&
                              std::memcmp(c->planes[2], s->planes[2], planeBytes) == 0;
            });
        }
        for (std::thread& th : threads) th.join();
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(seen[t], c->blocked);
            EXPECT_TRUE(complete[t]) << "thread " << t;
        }
        EXPECT_EQ(c->created, 1);
        FreePictureBuffer(&b);
    }
    FreePictureBuffer(&serial);
}

INSTANTIATE_TEST_SUITE_P(Heights, HalfPelCacheThreads, testing::Values(64u, 16u));

}  // namespace
}  // namespace zx
