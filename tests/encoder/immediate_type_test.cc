// The immediate picture-type decision: B runs that follow constant motion, the rules that close
// them, and key and intra points in both cut-use modes.
#include "encoder/ratecontrol/immediate_type.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/encoder/encoder_fixture.h"

namespace zx {
namespace {

// A whole-sample vector as the coarse search leaves it (quarter samples, y in the high half).
uint32_t Mv(int x, int y) {
    return static_cast<uint32_t>(static_cast<uint16_t>(4 * x)) |
           static_cast<uint32_t>(static_cast<uint16_t>(4 * y)) << 16;
}

struct Decider {
    EncoderParams params = test::ParamsFrom("176 144");
    FrameTypeState st{};

    // bRun: the non-reference run; the parse lets "-73 1" run four B pictures.
    Decider(int32_t keyInterval, int16_t cutUse, int32_t intraPeriod = kNoKeyInterval,
            uint8_t bRun = 4) {
        params.adaptiveFrameTypes = 1;
        params.bFrames = params.bFieldPictures = bRun;
        params.sceneCutKeyFrames = cutUse;
        params.keyFrameInterval = keyInterval;
        params.syncFrameInterval = intraPeriod;
        params.keyFrameIntervalSeconds = params.syncFrameIntervalSeconds = -1.0f;
        EXPECT_EQ(FrameTypeStateInit(&st, &params), 0);
    }
    ~Decider() { FrameTypeStateFree(&st); }
    // Every macroblock moved by (x, y) per picture since the anchor.
    int32_t Decide(uint32_t f, int x, int y, float correlation = 0.5f, uint8_t cut = 0,
                   uint8_t key = 0) {
        MbAnalysisRecords* r = st.immediateRecords;
        for (uint32_t i = 0; i < r->mbCount; ++i) r->motion[i].mvL0 = Mv(x, y);
        uint32_t layer = 7;
        const int32_t code =
            DecideImmediatePictureType(&st, &params, f, r, correlation, cut, key, &layer);
        EXPECT_EQ(layer, InReferenceCodeSet(static_cast<uint32_t>(code)) ? 0u : 1u);
        return code;
    }
};

std::string Codes(const std::vector<int32_t>& v) {
    std::string s;
    for (const int32_t c : v) s += std::to_string(c) + " ";
    return s;
}

TEST(ImmediatePictureType, StaticSceneAlternatesBAndP) {
    Decider d(kNoKeyInterval, 0);
    std::vector<int32_t> codes;
    for (uint32_t f = 0; f < 7; ++f) codes.push_back(d.Decide(f, 0, 0));
    // The first-after-anchor test gives B with mean motion 0, so the next picture closes it.
    EXPECT_EQ(Codes(codes), "0 11 4 11 4 11 4 ");
}

TEST(ImmediatePictureType, SteadyPanRunsFourBPictures) {
    Decider d(kNoKeyInterval, 0);
    std::vector<int32_t> codes = {d.Decide(0, 0, 0)};
    // Motion measured from the anchor grows with the distance: 1, 2, 3, 4 samples.
    for (int k = 1; k <= 6; ++k) codes.push_back(d.Decide(k, k <= 5 ? k : 1, 0));
    EXPECT_EQ(Codes(codes), "0 11 11 11 11 4 11 ");
    EXPECT_EQ(d.st.runLength, 2);
}

// The run never outgrows the non-reference run ("-06"), which sizes the lookahead's reorder
// window: a longer one would lose its first pictures.
TEST(ImmediatePictureType, SteadyPanKeepsToTheNonReferenceRun) {
    for (const uint8_t run : {0, 1, 2}) {
        Decider d(kNoKeyInterval, 0, kNoKeyInterval, run);
        (void)d.Decide(0, 0, 0);
        // The pan of the four-picture run: without the bound the first four pictures are B.
        uint32_t longest = 0, current = 0;
        for (int k = 1; k <= 4; ++k) {
            current = d.Decide(k, k, 0) == 11 ? current + 1 : 0;
            longest = std::max(longest, current);
        }
        EXPECT_EQ(longest, run) << "non-reference run " << int{run};
    }
}

TEST(ImmediatePictureType, RulesThatCloseARun) {
    struct Case {
        const char* name;
        std::function<int32_t(Decider&)> second;  // the picture after the first B of a pan
        int32_t expected;
    };
    const Case cases[] = {
        // Nearly the same picture as the previous one: P whatever the motion.
        {"correlation", [](Decider& d) { return d.Decide(2, 2, 0, 0.9995f); }, 4},
        // Motion that does not grow with the distance: 7 samples where 2 follow, 2.5 off per
        // macroblock and picture of distance.
        {"broken pattern", [](Decider& d) { return d.Decide(2, 7, 0); }, 4},
        // A cut is a P picture, not an IDR picture.
        {"scene cut", [](Decider& d) { return d.Decide(2, 2, 0, 0.5f, 1); }, 4},
        {"reference request",
         [](Decider& d) {
             d.st.newestReferenceRequest = 4;
             return d.Decide(2, 2, 0);
         },
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decider d(kNoKeyInterval, 0);
        d.Decide(0, 0, 0);
        ASSERT_EQ(d.Decide(1, 1, 0), 11);
        EXPECT_EQ(c.second(d), c.expected);
        EXPECT_EQ(d.st.runLength, 1);
    }
    // After a run that ended with motion, steep vertical motion (arctangents near -pi / 2
    // summed over the picture's area beyond 0.005) makes the first picture after the anchor a P;
    // a gentle slope does not.
    for (const int y : {-5, 1}) {
        Decider d(kNoKeyInterval, 0);
        d.Decide(0, 0, 0);
        d.Decide(1, 1, 0);
        ASSERT_EQ(d.Decide(2, 9, 0), 4);  // the mean motion stays non-zero
        EXPECT_EQ(d.Decide(3, y == 1 ? 3 : 0, y), y == 1 ? 11 : 4) << y;
    }
}

TEST(ImmediatePictureType, KeyAndIntraPoints) {
    {
        // Mode 0, key interval 30: the picture before the key point is a P, then IDR.
        Decider d(30, 0);
        std::vector<int32_t> codes;
        for (uint32_t f = 0; f <= 31; ++f) codes.push_back(d.Decide(f, 0, 0));
        EXPECT_EQ(codes[29], 4);
        EXPECT_EQ(codes[30], 0);
        EXPECT_EQ(d.st.lastIdrFrame, 30u);
        EXPECT_EQ(codes[31], 11);
    }
    {
        // Mode 1: a key point inside a run waits for the next first-after-anchor test.
        Decider d(4, 1);
        std::vector<int32_t> codes = {d.Decide(0, 0, 0)};
        for (int k = 1; k <= 6; ++k) codes.push_back(d.Decide(k, k, 0));
        EXPECT_EQ(d.st.keyState, 6);
        EXPECT_EQ(Codes(codes), "0 11 11 11 11 4 0 ");
    }
    {
        // Mode 1 intra point: a P decision becomes I; a B decision stays.
        Decider d(kNoKeyInterval, 1, 2);
        std::vector<int32_t> codes;
        for (uint32_t f = 0; f < 5; ++f) codes.push_back(d.Decide(f, 0, 0));
        EXPECT_EQ(Codes(codes), "0 11 2 11 2 ");
    }
    {
        // Mode 0 intra point: I at once.
        Decider d(kNoKeyInterval, 0, 3);
        std::vector<int32_t> codes;
        for (uint32_t f = 0; f < 4; ++f) codes.push_back(d.Decide(f, 0, 0));
        EXPECT_EQ(Codes(codes), "0 11 4 2 ");
    }
    {
        Decider d(1, 0);
        for (uint32_t f = 0; f < 3; ++f) EXPECT_EQ(d.Decide(f, 1, 0), 0);
    }
}

}  // namespace
}  // namespace zx
