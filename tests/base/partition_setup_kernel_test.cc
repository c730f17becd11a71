/*
 * Runs the plain and SSE2 forms of the partition list set-up on copies of one filled state and
 * compares all bytes, so a field written by only one form shows up as well. Setting ZX_TEST_SEED
 * repeats a failing run.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "base/partition_setup.h"

namespace zx {
namespace {

uint32_t Seed() {
    const char* s = std::getenv("ZX_TEST_SEED");
    return s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 0)) : 20261227u;
}

// Both forms write the same bytes over states holding random or all-ones garbage.
TEST(InitPartitionListKernel, PlainMatchesSse2) {
    const uint32_t seed = Seed();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    for (int iter = 0; iter < 200; ++iter) {
        alignas(16) MbPredState a;
        if (iter % 3 == 0) {
            std::memset(&a, 0xFF, sizeof(a));
        } else {
            auto* b = reinterpret_cast<unsigned char*>(&a);
            for (size_t i = 0; i < sizeof(a); ++i) b[i] = static_cast<unsigned char>(rng());
        }
        // Set after the fill, which would overwrite it; alternating 0 and 1 covers both settings
        // of the flag.
        a.direct8x8Inference = static_cast<uint8_t>(iter & 1);
        alignas(16) MbPredState b = a;
        ASSERT_EQ(InitPartitionListPlain(&a), Status::kOk);
        ASSERT_EQ(InitPartitionListSse2(&b), Status::kOk);
        ASSERT_EQ(0, std::memcmp(&a, &b, sizeof(a))) << "iteration " << iter;
    }
}

}  // namespace
}  // namespace zx
