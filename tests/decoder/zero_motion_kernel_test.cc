// The bi-predicted run average: plain and SSE2 forms give the same bytes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "decoder/zero_motion.h"

namespace zx::test {
namespace {

TEST(AverageRow, Sse2MatchesPlain) {
    std::mt19937 rng(1234);
    for (uint32_t n : {0u, 1u, 15u, 16u, 17u, 352u, 1283u}) {
        std::vector<uint8_t> a(n + 8), b(n + 8), p(n + 8, 0xA5), s(n + 8, 0xA5);
        for (uint32_t i = 0; i < n + 8; ++i) {
            a[i] = static_cast<uint8_t>(i % 3 == 0 ? 255 : rng());
            b[i] = static_cast<uint8_t>(i % 5 == 0 ? 0 : rng());
        }
        AverageRowPlain(p.data() + 3, a.data() + 1, b.data() + 2, n);
        AverageRowSse2(s.data() + 3, a.data() + 1, b.data() + 2, n);
        EXPECT_EQ(p, s) << n;
    }
}

}  // namespace
}  // namespace zx::test
