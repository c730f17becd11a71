// The rate-control model of a multipass encode: recording pictures, the adaptive per-frame QP
// and its averages, the segment scale solver and the two-point bracket with its pivot solver,
// on small synthetic per-frame tables.
#include "encoder/ratecontrol/rate_control_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "base/rounding.h"
#include "encoder/encoder_lib.h"
#include "encoder/params.h"

namespace zx {
namespace {

// A model of `n` frames coded in display order, with the given complexities.
struct ModelFixture {
    RateControlModel m{};
    explicit ModelFixture(uint32_t n, const std::vector<uint16_t>& complexity = {}) {
        EncoderParams p{};
        (void)SetEncoderParamDefaults(&p);
        EXPECT_EQ(RateControlModelInit(&m, n, &p), Status::kOk);
        for (uint32_t i = 0; i < n; ++i) {
            m.displayOfCoding[i] = i;
            m.frameComplexity[i] = complexity.empty() ? 1000 : complexity[i % complexity.size()];
        }
    }
    ~ModelFixture() { RateControlModelFree(&m); }
    void SetCodedQp(int8_t qp, uint32_t bits) {
        for (uint32_t i = 0; i < m.capacity; ++i) {
            m.codedQp[i] = qp;
            m.codedBits[i] = bits;
        }
    }
};

FrameCodingResult Result(uint32_t frame, int8_t qp, uint32_t bits, float rate, uint32_t duration,
                         uint16_t skip, bool reference) {
    FrameCodingResult r{};
    r.frameNumber = frame;
    r.qp = qp;
    r.bits = bits;
    r.frameRate = rate;
    r.duration = duration;
    r.displayTime = frame * duration;
    r.skipPercent = skip;
    r.intraPercent = 7;
    r.reference = reference ? 1 : 0;
    return r;
}

TEST(RateControlModel, RecordsPicturesAndPassSums) {
    ModelFixture f(4);
    RateControlModel& m = f.m;
    FrameCodingResult r = Result(2, 30, 8000, 29.97f, 1001, 100, true);
    RateControlRecordFrame(&m, &r);
    EXPECT_EQ(m.frameRateRef1024, 30689u);
    EXPECT_EQ(m.firstDurationProduct, 30719689u);
    EXPECT_EQ(m.displayOfCoding[0], 2u);
    EXPECT_EQ(m.codedBits[0], 8000u);
    EXPECT_EQ(m.sumReferenceBits, 8000u);
    // All skipped: nothing weighs in the coded share.
    EXPECT_EQ(m.sumCodedShare, 0u);
    EXPECT_EQ(m.sumWeightedQp, 0u);
    EXPECT_EQ(m.skipPercent[2], 100);
    EXPECT_EQ(m.frameTime[2], 2 * 1001);

    // Without statistics: count, tables by coding index and the duration still advance.
    m.noStatistics = 1;
    r = Result(1, 40, 5000, 25.0f, 3600, 10, false);
    RateControlRecordFrame(&m, &r);
    EXPECT_EQ(m.count, 2u);
    EXPECT_EQ(m.displayOfCoding[1], 1u);
    EXPECT_EQ(m.codedBits[1], 0u);
    EXPECT_EQ(m.codedQp[1], 0);
    EXPECT_EQ(m.sumBits, 8000u);
    EXPECT_EQ(m.sumDuration, 1001 + 3600);
    EXPECT_FLOAT_EQ(m.codedFrameRate[1], 25.0f);

    // A frame number at the capacity is ignored.
    r = Result(4, 30, 1, 25.0f, 3600, 0, false);
    RateControlRecordFrame(&m, &r);
    EXPECT_EQ(m.count, 2u);

    // A new pass takes a new frame-rate reference; the tables stay.
    RateControlModelReset(&m);
    m.noStatistics = 0;
    r = Result(0, 30, 1000, 25.0f, 3600, 0, true);
    RateControlRecordFrame(&m, &r);
    EXPECT_EQ(m.frameRateRef1024, 25600u);
    EXPECT_EQ(m.displayOfCoding[1], 1u);
}

TEST(RateControlModel, InitRefusesFrameCountsItsTablesCannotTake) {
    RateControlModel m{};
    EncoderParams p{};
    (void)SetEncoderParamDefaults(&p);
    EXPECT_EQ(RateControlModelInit(&m, kMaxMultipassFrames + 1, &p), Status::kParam);
    EXPECT_EQ(m.capacity, 0u);
    EXPECT_EQ(m.codedBits, nullptr);
    // Nothing is recorded then, and the averages give the base QP.
    FrameCodingResult r = Result(0, 30, 1000, 25.0f, 3600, 0, true);
    RateControlRecordFrame(&m, &r);
    EXPECT_EQ(m.count, 0u);
    EXPECT_EQ(AverageAdaptiveQscale(&m, 30, 1000, 0, 0), RoundTo1024th(30));
    RateControlModelFree(&m);
}

TEST(AdaptiveQp, FrameQpFollowsComplexityAroundThePivot) {
    struct Case {
        uint16_t complexity;
        int32_t qp;
    };
    for (const Case& c : {Case{1500, 33}, Case{500, 20}, Case{0, 9}, Case{65000, 37},
                          Case{1000, 30}, Case{2000, 37}}) {
        ModelFixture f(1, {c.complexity});
        EXPECT_EQ(AdaptiveFrameQp(&f.m, 0, 30, 1000), c.qp) << c.complexity;
    }
    // The class weighs in steps; an offset lifts the clipped adaptive QP.
    ModelFixture f(1, {1000});
    f.m.classQpStep = 2;
    f.m.frameClass[0] = 0x11;
    EXPECT_EQ(AdaptiveFrameQp(&f.m, 0, 30, 1000), 32);
    ModelFixture g(1, {1000});
    StoreSegmentScale(&g.m, 0, 0, 1.0, 3, 48);  // offset +2 (48 + 3 limited to 50)
    EXPECT_EQ(g.m.frameQpOffset[0], 2);
    ModelFixture h(1, {1000});
    StoreSegmentScale(&h.m, 0, 0, 1.0, 3, 30);
    EXPECT_EQ(AdaptiveFrameQp(&h.m, 0, 50, 1000), 51);  // 50 + 3, clipped to 51
    EXPECT_DOUBLE_EQ(AverageAdaptiveQscale(&h.m, 50, 1000, 0, 0), RoundTo1024th(51));
}

TEST(AdaptiveQp, InvalidPivotsDisableTheAdaptation) {
    ModelFixture f(3, {100, 5000, 20000});
    for (int32_t p : {0, -1, 65535}) {
        EXPECT_EQ(AverageAdaptiveQscale(&f.m, 30, p, 0, 2), 30.0 + 1.0 / 524288) << p;
        EXPECT_EQ(AverageScaledAdaptiveQscale(&f.m, 30, 0, 1.0, p, 0, 2), 30.0) << p;
    }
    CommitPassQps(&f.m, 33, -1, nullptr);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(f.m.codedQp[i], 33);
}

TEST(AdaptiveQp, SearchStopsAtTheBoundsAndPicksTheNearerNeighbour) {
    ModelFixture f(4);
    // At the pivot every frame codes at the base QP: the average is q (rounded).
    EXPECT_EQ(SearchQpForTarget(&f.m, 50, 60.0, 1000, 0, 3), 51);
    EXPECT_EQ(SearchQpForTarget(&f.m, 12, 1.0, 1000, 0, 3), 12);
    EXPECT_EQ(SearchQpForTarget(&f.m, 30, 33.4, 1000, 0, 3), 33);
    EXPECT_EQ(SearchQpForTarget(&f.m, 30, 33.6, 1000, 0, 3), 34);
    EXPECT_EQ(SearchQpForTarget(&f.m, 30, 10.0, 1000, 0, 3), 23);  // seven steps at most
}

TEST(AdaptiveQp, StoreSegmentScaleAndCommit) {
    ModelFixture f(3, {1000, 2000, 400});
    StoreSegmentScale(&f.m, 1, 2, 1.5, 7, 45);
    ASSERT_NE(f.m.complexityAdjust, nullptr);
    EXPECT_EQ(f.m.complexityAdjust[0], 0);
    EXPECT_EQ(f.m.complexityAdjust[1], 1000);  // 3000 - 2000
    EXPECT_EQ(f.m.complexityAdjust[2], 200);
    EXPECT_EQ(f.m.frameQpOffset[1], 5);  // 45 + 7 lowered to 50
    // A reversed range writes nothing.
    StoreSegmentScale(&f.m, 2, 1, 9.0, 1, 30);
    EXPECT_EQ(f.m.complexityAdjust[2], 200);

    FrameRedoEntry table[3] = {};
    RateFrameRecord redo{3, 0, 0, 0, table};
    f.SetCodedQp(27, 900);
    CommitPassQps(&f.m, 30, 1000, &redo);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(f.m.previousCodedQp[i], 27);
        EXPECT_EQ(f.m.previousCodedBits[i], 900u);
        EXPECT_EQ(f.m.codedQp[i], AdaptiveFrameQp(&f.m, i, 30, 1000));
        EXPECT_EQ(table[i].qp, f.m.codedQp[i]);
    }
}

TEST(SegmentSolver, QpDeltaFromPercent) {
    struct Case {
        uint32_t skip;
        double percent, delta;
    };
    for (const Case& c :
         {Case{0, 4.0, 0.3}, Case{0, 30.0, 1.75}, Case{0, -4.0, -0.3}, Case{60, 10.0, 0.625},
          Case{90, 10.0, 0.075 * 500.0 / 70.0}, Case{60, 25.0, 1.5}})
        EXPECT_NEAR(QpDeltaFromPercent(c.skip, c.percent), c.delta, 1e-12)
            << c.skip << " " << c.percent;
}

TEST(SegmentSolver, ReachesTheTargetOrFailsWithOneQpUp) {
    // Mixed complexities: the scaled average grows with the scale.
    ModelFixture f(12, {300, 900, 1500, 2500, 600, 1200});
    f.SetCodedQp(30, 10000);
    double scale = 0;
    int32_t offset = 9;
    SolveSegmentScale(&f.m, 2, 9, 0.035, 30, 1000, 0, &scale, &offset);
    const double est = RoundTo1024th(30.0) + QpDeltaFromPercent(0, 3.5);
    EXPECT_EQ(offset, 0);
    EXPECT_GT(scale, 1.0);
    EXPECT_NEAR(AverageScaledAdaptiveQscale(&f.m, 30, offset, scale, 1000, 2, 9), est, 0.05);

    // A base QP of 46 cannot move up: one QP up with unchanged complexities.
    SolveSegmentScale(&f.m, 2, 9, 0.2, 46, 1000, 0, &scale, &offset);
    EXPECT_EQ(scale, 1.0);
    EXPECT_EQ(offset, 1);

    // A run coded at QP 0 leaves the run as it is.
    ModelFixture z(8);
    z.SetCodedQp(0, 1000);
    SolveSegmentScale(&z.m, 0, 7, 0.5, 30, 1000, 0, &scale, &offset);
    EXPECT_EQ(scale, 1.0);
    EXPECT_EQ(offset, 0);
}

TEST(SegmentSolver, HighQpFlag) {
    struct Case {
        int8_t qp;  // every frame, so avgAll is just above it
        double reduction;
        uint32_t flag;
    };
    // avgAll 47.5 from two QPs.
    for (const Case& c : {Case{0, 0.04, 0}, Case{0, 0.05, 1}}) {
        ModelFixture f(8);
        for (uint32_t i = 0; i < 8; ++i) f.m.codedQp[i] = static_cast<int8_t>(i % 2 ? 48 : 47);
        double scale = 0;
        int32_t offset = 0;
        SolveSegmentScale(&f.m, 0, 7, c.reduction, 30, 1000, 0, &scale, &offset);
        EXPECT_EQ(f.m.highQpFlag, c.flag) << c.reduction;
    }
    ModelFixture g(8);
    g.SetCodedQp(49, 1000);
    double scale = 0;
    int32_t offset = 0;
    SolveSegmentScale(&g.m, 0, 7, 0.04, 30, 1000, 0, &scale, &offset);
    EXPECT_EQ(g.m.highQpFlag, 1u);
}

// A model with the bracket points (qp, error) given; mean QPs are distinct from the new point's.
void SetBracket(RateControlModel* m, int32_t qpA, double errA, int32_t qpB, double errB) {
    m->qpA = qpA;
    m->errorA = errA;
    m->meanQpA = qpA + 0.25;
    m->qpB = qpB;
    m->errorB = errB;
    m->meanQpB = qpB + 0.25;
}

TEST(Bracket, AddModelPoint) {
    ModelFixture f(4);
    RateControlModel& m = f.m;
    m.qp = 30;
    EXPECT_EQ(AddModelPoint(&m, 10.0, 30.5, 0), 0);
    EXPECT_EQ(m.qpB, 30);
    EXPECT_EQ(m.qpA, 99);
    m.qp = 34;
    EXPECT_EQ(AddModelPoint(&m, -5.0, 34.5, 0), 0);
    EXPECT_EQ(m.qpA, 30);
    EXPECT_EQ(m.qpB, 34);
    EXPECT_EQ(m.qpLow, 0);
    EXPECT_EQ(m.qpHigh, 51);

    struct Case {
        int32_t qp;
        double error;
        int32_t result, qpA, qpB, low, high, qpAfter;
    };
    for (const Case& c :
         {Case{32, 2.0, 0, 32, 34, 32, 34, 32}, Case{31, 12.0, 0, 30, 34, 30, 34, 34},
          Case{30, 12.0, -1, 30, 34, 30, 34, 30}}) {
        SetBracket(&m, 30, 10.0, 34, -5.0);
        m.qpLow = 0;
        m.qpHigh = 51;
        m.qp = c.qp;
        EXPECT_EQ(AddModelPoint(&m, c.error, c.qp + 0.5, 0), c.result) << c.qp;
        EXPECT_EQ(m.qpA, c.qpA) << c.qp;
        EXPECT_EQ(m.qpB, c.qpB) << c.qp;
        EXPECT_EQ(m.qpLow, c.low) << c.qp;
        EXPECT_EQ(m.qpHigh, c.high) << c.qp;
        EXPECT_EQ(m.qp, c.qpAfter) << c.qp;
    }
}

TEST(Bracket, ChooseModelQpWithinTheBounds) {
    ModelFixture f(4);
    RateControlModel& m = f.m;
    SetBracket(&m, 30, 4.0, 32, -3.0);
    m.fallbackQp = 99;
    m.qp = 32;
    ChooseModelQp(&m, -3.0, 32.25, 0);
    EXPECT_EQ(m.qpLow, 30);
    EXPECT_EQ(m.qpHigh, 32);
    EXPECT_EQ(m.qp, 31);

    SetBracket(&m, 30, 4.0, 31, -3.0);
    m.qp = 31;
    ChooseModelQp(&m, -3.0, 31.25, 0);
    EXPECT_EQ(m.qp, 99);
    // Same signs, a large error and a QP above 12: one more step, within the bounds.
    SetBracket(&m, 29, -20.0, 31, -14.0);
    m.qpLow = 30;
    m.qp = 31;
    ChooseModelQp(&m, -14.0, 31.25, 0);
    EXPECT_EQ(m.qpHigh, 31);
    EXPECT_EQ(m.qp, 30);

    // No bracket yet: the direct estimate, the mean QP plus the step for the error.
    struct Direct {
        double error, meanQp;
        uint32_t skip;
        int32_t qp;
    };
    for (const Direct& c : {Direct{30.0, 30.0, 0, 32},  // 30 + 2.27 (the percentage rule: 1.75)
                            Direct{12.0, 30.0, 0, 31},  // 30 + 0.85, the percentage rule alone
                            Direct{-8.0, 30.0, 0, 29},  // 30 - 0.6
                            // A 46.5 % shortfall with 59 % skipped macroblocks: 26 - 5.4, where
                            // the percentage rule's 2.2 planned 24 and three passes stopped
                            // 21 % short of the rate.
                            Direct{-46.5, 26.0, 59, 21},
                            Direct{-99.0, 40.0, 0, 20},  // 40 - 19.9: a shortfall of 90 %
                            // A 415 % excess: 26 + 14.2, where the percentage rule's 21 planned
                            // 47 and the pass landed 48 % short.
                            Direct{415.0, 26.0, 0, 40}}) {
        ModelFixture g(4);
        g.m.qp = static_cast<int32_t>(c.meanQp);
        g.m.meanSkipPercent = c.skip;
        ChooseModelQp(&g.m, c.error, c.meanQp, 0);
        EXPECT_EQ(g.m.qp, c.qp) << c.error;
        EXPECT_EQ(g.m.directQp, c.qp) << c.error;
    }
}

TEST(Bracket, DirectStepFollowsTheBitsBeyondTwentyPerCent) {
    struct Case {
        uint32_t skip;
        double percent, delta;
    };
    // Within 20 % the percentage rule; beyond, six QP per halving, above as below the rate.
    for (const Case& c :
         {Case{0, 4.0, 0.3}, Case{60, -20.0, QpDeltaFromPercent(60, -20.0)}, Case{0, 20.0, 1.25},
          Case{0, 60.0, 6.0 * std::log2(1.6)}, Case{0, -50.0, -6.0},
          Case{59, -46.5, 6.0 * std::log2(0.535)}, Case{0, 300.0, 12.0},
          Case{0, 415.0, 6.0 * std::log2(5.15)}, Case{0, -100.0, 6.0 * std::log2(0.1)}})
        EXPECT_NEAR(DirectQpDelta(c.skip, c.percent), c.delta, 1e-12) << c.skip << " " << c.percent;
}

TEST(Bracket, SolvePivotForQpBisectsFromTheBracket) {
    // Frames on both sides of the pivots tried: the mean falls as the pivot grows.
    ModelFixture f(8, {500, 900, 1100, 1300, 1700, 2100, 600, 1000});
    const double at1000 = AverageAdaptiveQscale(&f.m, 30, 1000, 0, 7);
    const double at1200 = AverageAdaptiveQscale(&f.m, 30, 1200, 0, 7);
    ASSERT_GT(at1000, at1200);
    const double target = (at1000 + at1200) / 2;
    const int32_t r = SolvePivotForQp(&f.m, 30, target);
    EXPECT_GT(r, 1000);
    EXPECT_LT(r, 1200);
    // The bisection starts at 1100 and narrows around the target.
    EXPECT_NEAR(AverageAdaptiveQscale(&f.m, 30, r, 0, 7), target, 0.3);
    // A target no pivot reaches: none.
    EXPECT_EQ(SolvePivotForQp(&f.m, 30, 60.0), -1);

    // The pivot solver falls back to a proportional change of the pivot.
    f.m.qp = 30;
    f.m.pivot = 1000;
    EXPECT_EQ(SolveModelPivot(&f.m, 10.0, 1000, 60.0), 800);
}

}  // namespace
}  // namespace zx
