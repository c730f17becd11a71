// Concurrent first use of a half-sample cache creates its storage once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/half_pel_cache.h"
#include "base/picture_buffer.h"

namespace zx {
namespace {

TEST(HalfPelCacheThreads, ConcurrentCreationMakesOneStorage) {
    // Only the first call on a cache can race to create storage, so each round starts with a new
    // picture.
    for (int round = 0; round < 20; ++round) {
        PictureBuffer b{};
        ASSERT_EQ(AllocPictureBuffer(64, 48, &b, kStructureFrame), Status::kOk);
        HalfPelCache* c = b.halfPelCache[0];
        std::vector<std::thread> threads;
        std::vector<uint8_t*> seen(6, nullptr);
        for (int t = 0; t < 6; ++t) {
            // t is captured by value because the loop changes it. Each thread writes only its own
            // element of seen, so the vector needs no lock.
            threads.emplace_back([&, t] {
                if (EnsureHalfPelCacheCreated(c) == Status::kOk) seen[t] = c->planes[2];
            });
        }
        for (std::thread& th : threads) th.join();
        // A thread whose call failed leaves null here and is caught as well.
        for (uint8_t* p : seen) EXPECT_EQ(p, c->planes[2]);
        EXPECT_NE(c->planes[2], nullptr);
        FreePictureBuffer(&b);
    }
}

}  // namespace
}  // namespace zx
