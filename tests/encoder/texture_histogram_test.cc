// The rate models' per-macroblock texture measure on blocks whose variances and deviations are
// known by hand, in both forms (the SSE2 one from MbStats filled by the lookahead's measure).
#include "encoder/ratecontrol/texture_histogram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "encoder/ratecontrol/texture.h"

namespace zx {
namespace {

constexpr uint32_t kStride = 32;

// One macroblock at the start of a 16-row plane; stats measured from it.
struct Macroblock {
    std::vector<uint8_t> plane = std::vector<uint8_t>(kStride * 16, 0);
    MbStats stats{};
    uint8_t means[4] = {};
    uint32_t variances[4] = {};
    void Set(uint32_t x, uint32_t y, uint8_t v) { plane[y * kStride + x] = v; }
    void Fill(uint8_t v) { plane.assign(plane.size(), v); }
    const MbStats* Measured() {
        stats = MbStats{};
        static uint32_t texture;
        static uint8_t mean;
        static uint16_t root;
        stats.mbWidth = stats.mbHeight = 1;
        stats.count = 1;
        stats.mbTexture = &texture;
        stats.mbMean = &mean;
        stats.mbTextureRoot = &root;
        stats.blockMean8x8 = means;
        stats.blockVariance8x8 = variances;
        MeasureMbTexturePlain(&stats, plane.data(), kStride);
        return &stats;
    }
};

template <typename State>
void ExpectSame(const State& a, const State& b) {
    for (int q = 0; q < 4; ++q) EXPECT_EQ(a.quadrantVariance[q], b.quadrantVariance[q]) << q;
    for (int k = 0; k < 16; ++k) EXPECT_EQ(a.blockVariance[k], b.blockVariance[k]) << k;
    for (int d = 0; d < 511; ++d) EXPECT_EQ(a.deviationHistogram[d], b.deviationHistogram[d]) << d;
}

// Both forms of model A's kernel, from clean states.
void MeasureBoth(Macroblock& mb, RateModelAState* plain, RateModelAState* sse2) {
    *plain = RateModelAState{};
    *sse2 = RateModelAState{};
    MbTextureHistogramA(mb.plane.data(), kStride, 0, 0, 8, plain);
    MbTextureHistogramASse2(mb.plane.data(), kStride, 0, 0, 8, sse2, 0, mb.Measured());
}

TEST(TextureHistogram, BlocksKnownByHand) {
    struct Case {
        const char* name;
        std::function<void(Macroblock&)> fill;
        uint32_t block0Variance;
        std::vector<std::pair<int, uint32_t>> counters;  // bins of block 0's samples
    };
    const Case cases[] = {
        {"one value", [](Macroblock& m) { m.Fill(77); }, 0, {{255, 16}}},
        // Mean 1 (rounding up at one half), variance (15 + 49 + 8) >> 4.
        {"fifteen 0 and one 8", [](Macroblock& m) { m.Set(3, 3, 8); }, 4, {{254, 15}, {262, 1}}},
        {"alternating 0 and 255",
         [](Macroblock& m) {
             for (uint32_t y = 0; y < 4; ++y)
                 for (uint32_t x = 0; x < 4; ++x) m.Set(x, y, (x + y) & 1 ? 255 : 0);
         },
         16257,
         {{127, 8}, {382, 8}}},
        {"fifteen 255 and one 0",
         [](Macroblock& m) {
             for (uint32_t y = 0; y < 4; ++y)
                 for (uint32_t x = 0; x < 4; ++x) m.Set(x, y, x + y == 0 ? 0 : 255);
         },
         3810,
         {{16, 1}, {271, 15}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Macroblock mb;
        c.fill(mb);
        RateModelAState a, b;
        MeasureBoth(mb, &a, &b);
        for (const RateModelAState* s : {&a, &b}) {
            EXPECT_EQ(s->blockVariance[0], c.block0Variance);
            for (const auto& [bin, n] : c.counters) EXPECT_GE(s->deviationHistogram[bin], n) << bin;
            uint32_t total = 0;
            for (const uint32_t v : s->deviationHistogram) total += v;
            EXPECT_EQ(total, 256u);
        }
        ExpectSame(a, b);
        EXPECT_EQ(a.quadrantMeanSum, b.quadrantMeanSum);
    }
    // A flat macroblock: every variance 0, 256 counts at deviation 0, four means of v added.
    Macroblock flat;
    flat.Fill(77);
    RateModelAState a, b;
    MeasureBoth(flat, &a, &b);
    EXPECT_EQ(a.deviationHistogram[255], 256u);
    EXPECT_EQ(a.quadrantMeanSum, 4 * 77.0);
    for (const float q : a.quadrantVariance) EXPECT_EQ(q, 0.0f);
    // Block 0's sample counters from the hand cases come out exactly, the rest at 255.
    Macroblock one;
    one.Set(3, 3, 8);
    MeasureBoth(one, &a, &b);
    EXPECT_EQ(a.deviationHistogram[254], 15u);
    EXPECT_EQ(a.deviationHistogram[262], 1u);
    EXPECT_EQ(a.deviationHistogram[255], 240u);
    EXPECT_EQ(a.quadrantVariance[0], 1.0f);  // mean 0: (64 + 32) >> 6
    EXPECT_EQ(a.quadrantMeanSum, 0.0);
    // A quadrant of sixty-three 0 and one 32: mean 1, variance 16.
    Macroblock q;
    q.Set(13, 10, 32);
    MeasureBoth(q, &a, &b);
    EXPECT_EQ(a.quadrantVariance[3], 16.0f);
    EXPECT_EQ(a.quadrantMeanSum, 1.0);
    ExpectSame(a, b);
}

TEST(TextureHistogram, ModelBKernelsAddNoMeansAndTheHistogramAccumulates) {
    Macroblock mb;
    mb.Fill(200);
    RateModelBState plain{}, sse2{};
    for (int k = 0; k < 3; ++k) {
        MbTextureHistogramB(mb.plane.data(), kStride, 0, 0, 8, &plain);
        MbTextureHistogramBSse2(mb.plane.data(), kStride, 0, 0, 8, &sse2, 0, mb.Measured());
    }
    EXPECT_EQ(plain.deviationHistogram[255], 3 * 256u);
    ExpectSame(plain, sse2);
    // The strip kernel alone: rows 8 to 11, blocks 8 to 11.
    RateModelBState strip{};
    mb.Set(0, 9, 0);
    TextureHistogram(mb.plane.data(), kStride, &strip, 8);
    EXPECT_NE(strip.blockVariance[8], 0u);
    EXPECT_EQ(strip.blockVariance[9], 0u);
    EXPECT_EQ(strip.blockVariance[0], 0u);
    uint32_t total = 0;
    for (const uint32_t v : strip.deviationHistogram) total += v;
    EXPECT_EQ(total, 64u);
}

}  // namespace
}  // namespace zx
