// Concurrent first use of a reference: the cache is created once and each half of both
// layouts is built once, with every caller returning only after both halves are complete.
#include <gtest/gtest.h>

#include <algorithm>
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

// A w x h picture of the given structure whose planes are filled from `seed`, with its cache
// created.
void MakeReference(PictureBuffer* b, uint32_t w, uint32_t h, uint32_t structure, uint32_t seed) {
    ASSERT_EQ(AllocPictureBuffer(w, h, b, structure), Status::kOk);
    b->decoderOwned = structure == kStructureFrame ? 1 : 0;
    test::FillPlanes(b, h, h / 2, seed);
    ASSERT_EQ(EnsureHalfPelCacheCreated(b->halfPelCache[0]), Status::kOk);
}

// Holds each of n threads until all n have arrived, so that their first steps race.
void StartTogether(int& arrived, int n) {
    FetchAdd(arrived, 1);
    while (LoadAcquire(arrived) < n) {
    }
}

// One macroblock row high: both planar halves start at row 0.
class HalfPelCacheThreads : public testing::TestWithParam<uint32_t> {};

TEST_P(HalfPelCacheThreads, RacedCreationAndBuildsMatchASerialBuild) {
    const uint32_t h = GetParam();
    PictureBuffer serial{};
    MakeReference(&serial, 48, h, kStructureEncoder, 77);
    HalfPelCache* s = serial.halfPelCache[0];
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
                StartTogether(go, kThreads);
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

// Readers that reach the bands of one reference in different orders (as slice workers and
// picture slots do) build each band once and read it only once it is complete.
TEST(HalfPelCacheBandThreads, RacedLineRangesMatchASerialBuild) {
    constexpr uint32_t kW = 48, kH = 128;
    PictureBuffer serial{};
    MakeReference(&serial, kW, kH, kStructureFrame, 91);
    HalfPelCache* s = serial.halfPelCache[0];
    EnsureBlockedHalfPelBuilt(s);
    const size_t pitch = s->blockedRowBytes;
    const size_t blockedBytes = (kH / 16 + 4) * pitch;

    for (int round = 0; round < 6; ++round) {
        PictureBuffer b{};
        MakeReference(&b, kW, kH, kStructureFrame, 91);
        HalfPelCache* c = b.halfPelCache[0];
        constexpr int kThreads = 6;
        int go = 0;
        std::vector<int> bad(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                StartTogether(go, kThreads);
                // Even threads walk down, odd ones up, each with a block of 16 lines plus
                // one; every block read right after its bands are ensured.
                for (int i = 0; i < 10; ++i) {
                    const int step = (t & 1) ? 9 - i : i;
                    const int32_t y = step * 14 - 19 + t;
                    EnsureBlockedLinesBuilt(c, y, y + 16);
                    const int32_t r0 = std::clamp(y >> 4, 0, 7),
                                  r1 = std::clamp((y + 16) >> 4, 0, 7);
                    const size_t from = (r0 == 0 ? 0 : r0 + 2) * pitch;
                    const size_t to = (r1 == 7 ? 12 : r1 + 3) * pitch;
                    bad[t] += std::memcmp(c->blocked + from, s->blocked + from, to - from) != 0;
                }
                if (BlockedLayoutPending(c)) EnsureBlockedHalfPelBuilt(c);
                bad[t] += std::memcmp(c->blocked, s->blocked, blockedBytes) != 0;
            });
        }
        for (std::thread& th : threads) th.join();
        for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
        EXPECT_FALSE(BlockedLayoutPending(c));
        FreePictureBuffer(&b);
    }
    FreePictureBuffer(&serial);
}

INSTANTIATE_TEST_SUITE_P(Heights, HalfPelCacheThreads, testing::Values(64u, 16u));

}  // namespace
}  // namespace zx
