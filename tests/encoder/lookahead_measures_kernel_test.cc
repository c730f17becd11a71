// Plain against SSE2: the texture measure and the cross-correlation on seeded random, worst-case
// and structured pictures, read from buffers sized exactly to what the kernels may read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "base/picture_analysis.h"
#include "encoder/ratecontrol/texture.h"

namespace zx {
namespace {

// A fixed default keeps runs repeatable, and ZX_TEST_SEED, read as decimal, replaces it. Text
// without leading digits parses as 0, which is then used as the seed.
uint32_t Seed() {
    const char* s = std::getenv("ZX_TEST_SEED");
    return s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : 20240611u;
}

enum class Fill { kRandom, kZero, kMax, kChecker, kStripes };

// Fills all stride bytes of each row, so the padding right of the picture carries the pattern too.
// Only kRandom draws from rng, so its samples depend on the random planes made before it;
// reordering or dropping cases changes the later ones.
std::vector<uint8_t> MakePlane(uint32_t stride, uint32_t rows, Fill fill, std::mt19937& rng) {
    std::vector<uint8_t> v(static_cast<size_t>(stride) * rows);
    for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < stride; ++x) {
            uint8_t s = 0;
            switch (fill) {
                case Fill::kRandom:
                    s = static_cast<uint8_t>(rng());
                    break;
                case Fill::kZero:
                    s = 0;
                    break;
                case Fill::kMax:
                    s = 255;
                    break;
                case Fill::kChecker:
                    s = ((x ^ y) & 1) ? 255 : 0;
                    break;
                case Fill::kStripes:
                    // Three columns of 3, then three of 250. The period of 6 does not divide 16,
                    // so neighbouring macroblocks start at different phases: x = 0 gives 3, x = 16
                    // gives 16 / 3 = 5, odd, so 250.
                    s = (x / 3) & 1 ? 250 : 3;
                    break;
            }
            v[static_cast<size_t>(y) * stride + x] = s;
        }
    }
    return v;
}

// Both must be allocated for the same dimensions, since the count comes from a alone. The sizes
// are bytes per macroblock written by hand and must follow any change of element type: a count of
// 6 compares 24, 6, 12, 24 and 96 bytes.
void ExpectSameStats(const MbStats& a, const MbStats& b) {
    const uint32_t n = a.count;
    EXPECT_EQ(std::memcmp(a.mbTexture, b.mbTexture, 4 * n), 0);
    EXPECT_EQ(std::memcmp(a.mbMean, b.mbMean, n), 0);
    EXPECT_EQ(std::memcmp(a.mbTextureRoot, b.mbTextureRoot, 2 * n), 0);
    EXPECT_EQ(std::memcmp(a.blockMean8x8, b.blockMean8x8, 4 * n), 0);
    EXPECT_EQ(std::memcmp(a.blockVariance8x8, b.blockVariance8x8, 16 * n), 0);
    EXPECT_EQ(a.meanTexture, b.meanTexture);
    EXPECT_EQ(a.totalTexture, b.totalTexture);
    EXPECT_EQ(a.meanLuma, b.meanLuma);
    EXPECT_EQ(a.neighbourContrast, b.neighbourContrast);
    EXPECT_EQ(a.textureRootMean, b.textureRootMean);
    EXPECT_EQ(a.textureContrast, b.textureContrast);
}

TEST(TextureKernelTest, PlainAndSse2Agree) {
    std::mt19937 rng(Seed());
    SCOPED_TRACE(testing::Message() << "seed " << Seed());
    struct Geometry {
        uint16_t mbWidth, mbHeight;
        uint32_t extraStride;  // the plane's stride beyond 16 mbWidth
    };
    // The last geometry has a stride of 81, so each row starts one byte further modulo 16 and the
    // row starts meet every alignment.
    for (const Geometry g : {Geometry{1, 1, 0}, {3, 2, 8}, {22, 18, 64}, {5, 7, 1}}) {
        for (const Fill f :
             {Fill::kRandom, Fill::kZero, Fill::kMax, Fill::kChecker, Fill::kStripes}) {
            SCOPED_TRACE(testing::Message()
                         << g.mbWidth << "x" << g.mbHeight << " fill " << static_cast<int>(f));
            const uint32_t stride = 16u * g.mbWidth + g.extraStride;
            // The last row ends the buffer: a read beyond the picture is an ASan report.
            std::vector<uint8_t> plane = MakePlane(stride, 16u * g.mbHeight, f, rng);
            // For 3x2 with 8 extra, 56 * 32 = 1792 bytes shrink to 1784, leaving 48 samples in the
            // last row.
            plane.erase(plane.end() - g.extraStride, plane.end());
            MbStats a{}, b{};
            // The height goes before the width, the reverse of Geometry's order.
            ASSERT_EQ(MbStatsAlloc(&a, g.mbHeight, g.mbWidth, 0), 0u);
            ASSERT_EQ(MbStatsAlloc(&b, g.mbHeight, g.mbWidth, 0), 0u);
            MeasureMbTexturePlain(&a, plane.data(), stride);
            MeasureMbTextureSse2(&b, plane.data(), stride);
            ExpectSameStats(a, b);
            MbStatsFree(&a);
            MbStatsFree(&b);
        }
    }
}

TEST(CorrelationKernelTest, PlainAndSse2AgreeOnWidthsOfEight) {
    std::mt19937 rng(Seed() + 1);
    // The trace shows the seed already incremented: 20240612 is replayed with
    // ZX_TEST_SEED=20240611.
    SCOPED_TRACE(testing::Message() << "seed " << Seed() + 1);
    struct Geometry {
        int32_t width, height, stride;
    };
    for (const Geometry g : {Geometry{8, 1, 8}, {16, 16, 16}, {352, 288, 416}, {64, 3, 72}}) {
        for (const Fill fa : {Fill::kRandom, Fill::kMax, Fill::kChecker}) {
            // Crossed with the first picture's fills, this covers one flat picture on either side
            // and two flat ones (kMax against kZero).
            for (const Fill fb : {Fill::kRandom, Fill::kZero, Fill::kStripes}) {
                std::vector<uint8_t> a = MakePlane(g.stride, g.height, fa, rng);
                std::vector<uint8_t> b = MakePlane(g.stride, g.height, fb, rng);
                const float plain =
                    NormalisedCrossCorrelation(a.data(), b.data(), g.width, g.height, g.stride);
                const float sse2 =
                    NormalisedCrossCorrelationSse2(a.data(), b.data(), g.width, g.height, g.stride);
                // Exact float equality, without a tolerance. A NaN from both would fail as well,
                // because NaN never equals itself.
                EXPECT_EQ(plain, sse2) << g.width << "x" << g.height;
            }
        }
    }
}

}  // namespace
}  // namespace zx
