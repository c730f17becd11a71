// The lookahead's picture measures on synthetic pictures: temporal statistics, the flatness
// map, the texture measure and the cross-correlation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/picture_analysis.h"
#include "base/rounding.h"
#include "encoder/ratecontrol/flatness_map.h"
#include "encoder/ratecontrol/mb_stats.h"
#include "encoder/ratecontrol/texture.h"

namespace zx {
namespace {

TEST(MbStatsTest, IntegerSquareRoot) {
    struct Case {
        uint32_t x, root;
    };
    for (const Case c : {Case{0, 0}, {1, 1}, {272, 17}, {25600, 160}, {49600, 222}, {65535, 256}}) {
        EXPECT_EQ(isqrt(c.x), c.root) << c.x;
    }
    // Close to the rounded root everywhere.
    for (uint64_t x = 1; x <= 0xFFFFFFFFu; x = x * 3 / 2 + 1) {
        const double r = std::sqrt(static_cast<double>(x));
        EXPECT_LE(std::fabs(isqrt(static_cast<uint32_t>(x)) - r), 1.0 + r / 256) << x;
    }
}

struct TemporalCase {
    const char* name;
    uint8_t mode;
    std::vector<uint16_t> motion;  // oldest first
    std::vector<uint8_t> cuts;
    uint32_t self;  // index of the picture itself
    uint32_t nBack, nFwd;
    uint16_t complexity, motionLevel;
    uint32_t forward, next;
};

TEST(MbStatsTest, TemporalStatistics) {
    const std::vector<uint16_t> sequence = {200, 300, 400, 500, 600, 700};
    const TemporalCase cases[] = {
        {"alone, mode 0", 0, {0}, {0}, 0, 0, 0, 21, 10, 0, 0},
        {"alone, mode 1", 1, {0}, {0}, 0, 0, 0, 41, 10, 0, 0},
        {"three each side", 0, sequence, {0, 0, 0, 0, 0, 0}, 2, 3, 3, 223, 310, 567, 500},
        // A cut two places newer: the forward average stops at it, the cap still holds.
        {"cut ahead", 0, sequence, {0, 0, 0, 0, 1, 0}, 2, 3, 3, 223, 310, 567, 500},
        // A cut one place older: only the picture itself is averaged backward.
        {"cut behind", 0, sequence, {0, 1, 0, 0, 0, 0}, 2, 3, 3, 227, 320, 567, 500},
    };
    for (const TemporalCase& c : cases) {
        SCOPED_TRACE(c.name);
        MbStats s{};
        s.textureContrast = 100;
        TemporalMotionStats(&s, c.motion.data() + c.self, c.cuts.data() + c.self, c.nFwd, c.nBack,
                            c.mode);
        EXPECT_EQ(s.complexity, c.complexity);
        EXPECT_EQ(s.motionLevel, c.motionLevel);
        EXPECT_EQ(s.forwardMotion, c.forward);
        EXPECT_EQ(s.nextMotion, c.next);
    }
    MbStats s{};
    s.textureContrast = 100;
    TemporalMotionStats(&s, nullptr, nullptr, 3, 3, 0);
    EXPECT_EQ(s.complexity, 161);
}

TEST(MbStatsTest, LongHistoriesUseTheirNearestEntries) {
    std::vector<uint16_t> motion(19, 100);
    motion[0] = motion[1] = 9000;    // older than the 7 used entries
    motion[18] = motion[17] = 9000;  // newer than the 6 used for the forward average
    const std::vector<uint8_t> cuts(19, 0);
    MbStats s{};
    s.textureContrast = 100;
    TemporalMotionStats(&s, motion.data() + 9, cuts.data() + 9, 9, 9, 0);
    EXPECT_EQ(s.motionLevel, 160);     // isqrt(100 << 8): no 9000 entry reached the level
    EXPECT_GT(s.forwardMotion, 100u);  // the all-newer average sees them
}

class FlatnessMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(FlatnessMapCreate(&map_, 1, 1), 0u);
        luma_.assign(16 * 16, 100);
        chroma_.assign(16 * 8, 128);
    }
    void TearDown() override { FlatnessMapFree(&map_); }
    void Compute() { ComputeFlatnessMap(&map_, luma_.data(), 16, chroma_.data(), 16); }
    FlatnessMap map_{};
    std::vector<uint8_t> luma_, chroma_;
};

TEST_F(FlatnessMapTest, SmoothMacroblockIsZero) {
    Compute();
    EXPECT_EQ(map_.values[0] + map_.values[1] + map_.values[2] + map_.values[3], 0u);
    EXPECT_EQ(MbFlatness(&map_, 0), 0);
}

TEST_F(FlatnessMapTest, ChromaStepsDecideSmoothness) {
    // Cb of the left half steps at the second and the fourth row pair of its walk. Steps are
    // halved with the sign (floor): -13 weighs as -7 (64), +13 as 6 (3); a Cb sum of 128 is not
    // smooth.
    const auto steps = [&](int first, int second) {
        chroma_.assign(16 * 8, 128);
        for (int row = 2; row < 8; ++row)
            for (int col = 0; col < 4; ++col) chroma_[row * 16 + 2 * col] = uint8_t(128 + first);
        for (int row = 6; row < 8; ++row)
            for (int col = 0; col < 4; ++col)
                chroma_[row * 16 + 2 * col] = uint8_t(128 + first + second);
        Compute();
        return MbFlatness(&map_, 0);
    };
    EXPECT_EQ(steps(13, 13), 210);
    EXPECT_EQ(steps(-13, -13), 0);
    EXPECT_EQ(steps(20, 0), 0);  // one step of 64
    EXPECT_EQ(steps(-20, -20), 210);
}

TEST_F(FlatnessMapTest, StepWeights) {
    const auto weight = [&](int v) { return map_.weights[v + 255]; };
    EXPECT_EQ(weight(0), 0u);
    EXPECT_EQ(weight(3), 1u);
    EXPECT_EQ(weight(-6), 3u);
    EXPECT_EQ(weight(7), 64u);
    EXPECT_EQ(weight(-255), 64u);
    // Luma: the walk over columns 0, 2, 4, 6 of the top-left quadrant meets the step of 6
    // between its columns 2 and 4, weight 3 each time. Odd columns never count.
    for (int row = 0; row < 8; ++row) {
        for (int col = 4; col < 8; ++col) luma_[row * 16 + col] = 106;
        luma_[row * 16 + 1] = 0;
    }
    Compute();
    EXPECT_EQ(map_.values[0], 7u * 3);  // four steps inside the row pairs, three between them
    EXPECT_EQ(map_.values[1], 0u);
    map_.values[0] = 1, map_.values[1] = 2, map_.values[2] = 3, map_.values[3] = 5;
    EXPECT_EQ(MbFlatness(&map_, 0), 2);
    FlatnessMap sized{};
    ASSERT_EQ(FlatnessMapCreate(&sized, 2, 3), 0u);
    EXPECT_EQ(sized.mbWidth, 3);
    EXPECT_EQ(sized.mbHeight, 2);
    EXPECT_EQ(sized.count, 6u);
    FlatnessMapFree(&sized);
    FlatnessMapFree(&sized);
}

struct Plane {
    uint32_t mbWidth, mbHeight, stride;
    std::vector<uint8_t> samples;
    Plane(uint32_t w, uint32_t h, uint8_t fill)
        : mbWidth(w), mbHeight(h), stride(16 * w), samples(16 * w * 16 * h, fill) {}
    uint8_t& at(uint32_t x, uint32_t y) { return samples[y * stride + x]; }
};

TEST(TextureMeasureTest, FlatPictureAndNeighbourLevels) {
    for (const auto measure : {MeasureMbTexturePlain, MeasureMbTextureSse2}) {
        Plane plane(2, 2, 128);
        MbStats s{};
        ASSERT_EQ(MbStatsAlloc(&s, 2, 2, 0), 0u);
        measure(&s, plane.samples.data(), plane.stride);
        EXPECT_EQ(s.meanTexture, 0u);
        EXPECT_EQ(s.textureRootMean, 0);
        EXPECT_EQ(s.textureContrast, 0);  // the weighted texture mean is 0
        EXPECT_EQ(s.mbTextureRoot[0], 0);
        EXPECT_EQ(s.meanLuma, 128u);
        EXPECT_EQ(s.neighbourContrast, 0u);  // every neighbour level is 128 or the picture's
        EXPECT_EQ(s.blockVariance8x8[5], 0u);
        MbStatsFree(&s);
    }
}

TEST(TextureMeasureTest, BlockOfZerosAndOnes) {
    Plane plane(1, 1, 0);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) plane.at(x, y) = (x + y) & 1;
    MbStats s{};
    ASSERT_EQ(MbStatsAlloc(&s, 1, 1, 0), 0u);
    MeasureMbTexturePlain(&s, plane.samples.data(), plane.stride);
    EXPECT_EQ(s.mbTexture[0], 8u);  // mean (8 + 8) >> 4 = 1, eight samples off by one
    EXPECT_EQ(s.mbTextureRoot[0], 2);
    // The first macroblock compares its mean (1 -> 0) with 128 on every side.
    EXPECT_EQ(s.neighbourContrast, static_cast<uint32_t>(RoundTo1024th(std::sqrt(256.0 * 128))));
    MbStatsFree(&s);
}

TEST(CorrelationTest, Cases) {
    Plane a(1, 1, 0), b(1, 1, 0);
    for (uint32_t i = 0; i < 256; ++i) a.samples[i] = static_cast<uint8_t>(i * 37 % 251);
    b.samples = a.samples;
    EXPECT_NEAR(NormalisedCrossCorrelation(a.samples.data(), b.samples.data(), 16, 16, 16), 1.0f,
                1e-6f);
    for (uint32_t i = 0; i < 256; ++i) b.samples[i] = static_cast<uint8_t>(255 - a.samples[i]);
    EXPECT_NEAR(NormalisedCrossCorrelation(a.samples.data(), b.samples.data(), 16, 16, 16), 1.0f,
                1e-6f);
    Plane flat(1, 1, 50), flat2(1, 1, 60);
    EXPECT_EQ(NormalisedCrossCorrelation(flat.samples.data(), flat2.samples.data(), 16, 16, 16),
              1.0f);
    // A flat first picture against a textured second one.
    double sb = 0, sbb = 0;
    for (uint8_t v : a.samples) {
        sb += v;
        sbb += static_cast<double>(v) * v;
    }
    const double varB = sbb - sb * sb / 256;
    EXPECT_FLOAT_EQ(NormalisedCrossCorrelation(flat.samples.data(), a.samples.data(), 16, 16, 16),
                    static_cast<float>(std::sqrt(sb / (varB * 256))));
}

}  // namespace
}  // namespace zx
