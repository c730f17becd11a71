// Parameter-block defaults, the quality map and the rate-window derivations.
#include "encoder/params.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zx {
namespace {

// Both setters run on a block filled with a known byte, because zeroed memory could not tell a
// field set to 0 from a field left alone. A null block gives kParam.
TEST(EncoderParamsTest, DefaultsLeaveTheUndefaultedFieldsAlone) {
    EXPECT_EQ(SetEncoderParamDefaults(nullptr), Status::kParam);
    EncoderParams p;
    std::memset(&p, 0xA5, sizeof p);
    ASSERT_EQ(SetEncoderParamDefaults(&p), Status::kOk);
    EXPECT_EQ(p.width, 352);
    EXPECT_EQ(p.height, 288);
    EXPECT_EQ(p.bitRate, 200000u);
    EXPECT_EQ(p.frameCount, 2147483647);
    EXPECT_EQ(p.keyFrameInterval, kNoKeyInterval);
    EXPECT_EQ(p.quality, 767);
    EXPECT_EQ(p.bExcludedPrediction, -1);
    EXPECT_EQ(p.rateLimitLevel, -1);
    EXPECT_EQ(p.hrdCpbSizeScale, 10u);
    EXPECT_EQ(p.fastSearchParamC, 8);
    EXPECT_EQ(p.statsFileName, nullptr);
    // Fields without a default keep what they held.
    const auto garbage8 = static_cast<uint8_t>(0xA5);
    // As a signed 16-bit value the pattern is 0xA5A5 - 0x10000 = -23131, so the cast has to match
    // the field's type for the comparison to hold.
    const auto garbage16 = static_cast<int16_t>(0xA5A5);
    EXPECT_EQ(p.cropLeft, garbage16);
    EXPECT_EQ(p.cropBottom, garbage16);
    EXPECT_EQ(p.codedHeight, garbage16);
    EXPECT_EQ(p.constraintSetFlags[3], garbage8);
    EXPECT_EQ(p.rateWindowFrames, static_cast<int32_t>(0xA5A5A5A5));
    // The eight-byte constant needs a 64-bit uintptr_t; brace initialisation refuses to narrow it
    // on a 32-bit target.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p.inputFileName), uintptr_t{0xA5A5A5A5A5A5A5A5});

    FrameInfo f;
    std::memset(&f, 0x5A, sizeof f);
    EXPECT_EQ(InitFrameInfo(nullptr), Status::kParam);
    ASSERT_EQ(InitFrameInfo(&f), Status::kOk);
    EXPECT_EQ(f.frameRate, 30.0f);
    EXPECT_EQ(f.fmdsCount, 0u);
    EXPECT_EQ(f.encodeFlags, 0x5A5A5A5Au);
}

// The four QP arguments belong to qualities 1023, 768, 512 and 0. Quality 640 lies halfway between
// 512 (QP 26) and 768 (QP 19), and its 22.5 comes out as 23. Qualities beyond either end take that
// end's QP.
TEST(EncoderParamsTest, QualityMapHitsItsAnchorsAndClamps) {
    struct Case {
        int32_t quality;
        int32_t qp;
    };
    // The first element names Case, which gives the list its type; the others can then be bare
    // braces.
    for (const Case c : {Case{767, 19},
                         {1023, 12},
                         {0, 40},
                         {768, 19},
                         {512, 26},
                         {2000, 12},
                         {-5, 40},
                         {640, 23}}) {
        EXPECT_EQ(QualityToQp(c.quality, 12, 19, 26, 40), c.qp) << c.quality;
    }
    // The component's anchors.
    EXPECT_EQ(QualityToQp(1023, 7, 19, 26, 40), 7);
}

TEST(EncoderParamsTest, RateWindowsFollowTheKeyInterval) {
    struct Case {
        int32_t key;
        int32_t window;
        uint32_t modelWindow;
        float factor;
    };
    // Intervals 1, 3 and 5 give half the interval rounded up, and 0 counts as 1. At 6 and 31 the
    // window equals the interval with a model window of 5, while no key interval gives 31 for
    // both.
    for (const Case c : {Case{1, 1, 1, 1.5f},
                         {0, 1, 1, 1.5f},
                         {3, 2, 2, 1.5f},
                         {5, 3, 3, 1.5f},
                         {6, 6, 5, 1.25f},
                         {31, 31, 5, 1.25f},
                         {kNoKeyInterval, 31, 31, 1.25f}}) {
        EncoderParams p{};
        p.keyFrameInterval = c.key;
        DeriveRateWindow(&p);
        EXPECT_EQ(p.rateWindowFrames, c.window) << c.key;
        EXPECT_EQ(p.rateModelWindowFrames, c.modelWindow) << c.key;
        EXPECT_EQ(p.rateModelFactor, c.factor) << c.key;
        EXPECT_EQ(p.rateQpClampMode, 1u);
    }
    struct SyncCase {
        int32_t key, sync, window;
        uint32_t modelWindow;
    };
    // The shorter of the two intervals sets the window, whichever of them it is, and 31 stands in
    // when neither is set. The model window follows it up to 30, so 60 gives 30 and 1 gives 1.
    for (const SyncCase c : {SyncCase{kNoKeyInterval, kNoKeyInterval, 31, 30},
                             {300, 60, 60, 30},
                             {60, 300, 60, 30},
                             {1, 60, 1, 1},
                             {100, 1, 1, 1}}) {
        EncoderParams p{};
        p.keyFrameInterval = c.key;
        p.syncFrameInterval = c.sync;
        DeriveRateWindowWithSync(&p);
        EXPECT_EQ(p.rateWindowFrames, c.window) << c.key << " " << c.sync;
        EXPECT_EQ(p.rateModelWindowFrames, c.modelWindow);
        EXPECT_EQ(p.rateModelFactor, 1.5f);
    }
}

}  // namespace
}  // namespace zx
