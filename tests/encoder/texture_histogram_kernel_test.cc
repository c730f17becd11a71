// Plain against SSE2: the rate models' texture kernels over whole pictures of seeded random,
// extreme and structured samples, the SSE2 forms reading the MbStats the lookahead's texture
// measure filled from the same samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "base/picture_analysis.h"
#include "encoder/ratecontrol/texture.h"
#include "encoder/ratecontrol/texture_histogram.h"

namespace zx {
namespace {

// ZX_TEST_SEED, read as decimal, replaces the fixed default, so a failure can be repeated with the
// seed its trace prints. Text that does not start with a number gives seed 0.
uint32_t Seed() {
    const char* s = std::getenv("ZX_TEST_SEED");
    return s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : 20240611u;
}

// Compares exactly, with no tolerance. A failed ASSERT returns from this helper only, so the
// caller still goes on to its next check.
template <typename State>
void ExpectSame(const State& a, const State& b, uint32_t mb) {
    for (int q = 0; q < 4; ++q)
        ASSERT_EQ(a.quadrantVariance[q], b.quadrantVariance[q]) << "mb " << mb << " quadrant " << q;
    for (int k = 0; k < 16; ++k)
        ASSERT_EQ(a.blockVariance[k], b.blockVariance[k]) << "mb " << mb << " block " << k;
    // Deviation 0 sits in bin 255, so 511 bins hold -255 to 255.
    for (int d = 0; d < 511; ++d)
        ASSERT_EQ(a.deviationHistogram[d], b.deviationHistogram[d]) << "mb " << mb << " bin " << d;
}

TEST(TextureHistogramKernelTest, PlainAndSse2Agree) {
    // The stride is 80 for 64 columns of macroblocks, so a kernel that took the picture width for
    // the stride would read the wrong rows.
    constexpr uint32_t kMbWidth = 4, kMbHeight = 3, kStride = 16 * kMbWidth + 16;
    const uint32_t seed = Seed();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    MbStats stats{};
    ASSERT_EQ(MbStatsAlloc(&stats, kMbHeight, kMbWidth, 0), 0u);
    for (int kind = 0; kind < 6; ++kind) {
        SCOPED_TRACE(testing::Message() << "picture " << kind);
        std::vector<uint8_t> plane(kStride * 16 * kMbHeight);
        for (size_t i = 0; i < plane.size(); ++i) {
            const uint32_t x = i % kStride, y = static_cast<uint32_t>(i / kStride);
            switch (kind) {
                case 0:
                    plane[i] = static_cast<uint8_t>(rng());
                    break;
                case 1:
                    plane[i] = 255;
                    break;
                case 2:
                    // A checkerboard of 0 and 255, the largest spread around a mean.
                    plane[i] = (x ^ y) & 1 ? 255 : 0;
                    break;
                case 3:
                    plane[i] = rng() % 16 == 0 ? 0 : 255;
                    break;
                case 4:
                    // Low noise from 124 to 132.
                    plane[i] = static_cast<uint8_t>(128 + static_cast<int>(rng() % 9) - 4);
                    break;
                default:
                    // A ramp that wraps at 256: x = 36, y = 2 gives 258, stored as 2.
                    plane[i] = static_cast<uint8_t>(x * 7 + y * 3);
                    break;
            }
        }
        // Must run before the SSE2 kernels below, which take this picture's figures from stats.
        MeasureMbTexturePlain(&stats, plane.data(), kStride);
        // New states for each picture, kept across its macroblocks: the histograms add up, to 12 *
        // 256 = 3072 counts at the end.
        RateModelAState a{}, as{};
        RateModelBState b{}, bs{};
        for (uint32_t mb = 0; mb < kMbWidth * kMbHeight; ++mb) {
            // Top left sample of the macroblock: mb 6 is row 1, column 2, at offset 16 * 80 + 32 =
            // 1312.
            const uint8_t* p = plane.data() + 16 * (mb / kMbWidth) * kStride + 16 * (mb % kMbWidth);
            MbTextureHistogramA(p, kStride, 0, 0, 8, &a);
            MbTextureHistogramASse2(p, kStride, 0, 0, 8, &as, mb, &stats);
            MbTextureHistogramB(p, kStride, 0, 0, 8, &b);
            MbTextureHistogramBSse2(p, kStride, 0, 0, 8, &bs, mb, &stats);
            ExpectSame(a, as, mb);
            ExpectSame(b, bs, mb);
            ASSERT_EQ(a.quadrantMeanSum, as.quadrantMeanSum) << "mb " << mb;
        }
        // The SSE2 texture measure fills MbStats the same way.
        MeasureMbTextureSse2(&stats, plane.data(), kStride);
        // Starts clean and runs over the whole picture, so its sums can be held against the totals
        // left in a.
        RateModelAState again{};
        for (uint32_t mb = 0; mb < kMbWidth * kMbHeight; ++mb) {
            const uint8_t* p = plane.data() + 16 * (mb / kMbWidth) * kStride + 16 * (mb % kMbWidth);
            MbTextureHistogramASse2(p, kStride, 0, 0, 8, &again, mb, &stats);
        }
        EXPECT_EQ(again.quadrantMeanSum, a.quadrantMeanSum);
        // The index 12 is one past the last macroblock and only labels this whole-picture check in
        // messages.
        ExpectSame(again, a, kMbWidth * kMbHeight);
    }
    MbStatsFree(&stats);
}

}  // namespace
}  // namespace zx
