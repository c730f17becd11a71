// Picture rate model A: its set-up, the window targets and rates of the picture sequence, the
// texture pass and the QP choices of I, P and B pictures.
#include "encoder/ratecontrol/rate_model_a.h"

#include <gtest/gtest.h>

#include <string>

#include "base/rounding.h"
#include "encoder/ratecontrol/rate_model_impl.h"
#include "tests/encoder/encoder_fixture.h"
#include "tests/encoder/rate_model_fixture.h"

namespace zx {
namespace {

using test::RatePicture;

int32_t SliceCodeOf(uint32_t t) { return RateSliceCodeOf(t); }

// Model A at 400 kbit/s, 25 frames/s, 352x288, windows of 31 pictures and no B pictures.
struct ModelA {
    RateModelARecords r{};
    EncoderParams params = test::ParamsFrom("352 288 -20 400000 -21 25");

    explicit ModelA(void (*change)(EncoderParams*) = nullptr) {
        if (change) change(&params);
        RateModelAClearTotals(&r.totals);
        RateModelAConfigure(nullptr, nullptr, 352, 288, &params, &r.config, &r.info);
        r.config.keyInterval = 31;
        r.config.bFrames = 0;
        RateModelAInit(&r.config, &r.info, &r.state, 3, 1.5f);
        RateModelAResetRateRecord(&r.rateRecord);
    }
    int32_t Begin(RatePicture& pic, float frameRate = 25.0f) {
        r.rateRecord.newBitRate = 400000.0;
        r.rateRecord.newFrameRate = frameRate;
        r.info.sliceCode = SliceCodeOf(pic.get()->sliceType);
        RateModelABeginPicture(&r.config, &r.info, pic.luma.data(), RatePicture::kWidth, &r.state,
                               &r.rateRecord, nullptr, pic.get(), nullptr);
        return r.info.qp;
    }
    void End(int64_t bits) {
        r.totals.bits = bits;
        RateModelARecordPicture(&r.info, 0, &r.state, r.info.qp, &r.totals.qpModel, &r.totals.bits,
                                &r.rateRecord, nullptr);
        RateModelAUpdateState(&r.config, &r.info, r.pair, &r.state, bits, &r.rateRecord);
    }
};

double Rnd(double v) { return RoundTo1024th(v); }

TEST(RateModelA, SetUp) {
    ModelA m;
    const RateModelAState& s = m.r.state;
    EXPECT_EQ(m.r.info.mbCount, 396);
    EXPECT_EQ(m.r.config.initialQpI, 29);
    EXPECT_EQ(m.r.config.initialQpB, 30);
    EXPECT_EQ(s.gopPictures, 30);
    EXPECT_EQ(s.anchorDistance, 1);
    EXPECT_EQ(s.kP, 1.0);
    EXPECT_EQ(s.kB, 1.4003925323486328);  // 1.4 rounded to 1/1024, not 1.4
    EXPECT_EQ(s.minTarget, 2000);         // b / 8f
    EXPECT_EQ(s.targetI, 2000);
    EXPECT_EQ(s.reaction, Rnd(32000.0));  // 2b / f
    EXPECT_EQ(s.bufferI, Rnd(10 * s.reaction / 31));
    EXPECT_EQ(s.bufferB, Rnd(s.kB * s.bufferI));
    EXPECT_EQ(s.complexityI, Rnd(160 * 400000.0 / 115));
    EXPECT_EQ(s.activitySum, 396 * 400.0);
    EXPECT_EQ(s.cifScale, Rnd(1.0));
    EXPECT_EQ(s.avgPictureBits, 15999);  // b / (0.001 + f)
    EXPECT_EQ(s.smoothedMeasure, -1);
    EXPECT_EQ(s.qpBase, 18);
    EXPECT_EQ(s.invQpHistP[0], 1.0f);
    EXPECT_NEAR(s.windowKbitT, 48.0, 0.1);  // 3 pictures of a 400 kbit/s window
    EXPECT_EQ(m.r.rateRecord.firstI, 1);
    EXPECT_EQ(m.r.rateRecord.windowLength, 30u);
    EXPECT_EQ(m.r.rateRecord.newFrameRate, 30.0);
    ModelA both([](EncoderParams* p) {
        p->intervalsFromSeconds = 1;  // complexity tracking
        p->rateModelSwitchC = 1;      // scene-cut limit
    });
    EXPECT_EQ(both.r.state.qpBase, 12);
}

TEST(RateModelA, WindowTargetsAndRates) {
    ModelA m;
    RateModelAState& s = m.r.state;
    RateRecord& rr = m.r.rateRecord;
    RatePicture i0(0, 7);
    const int32_t qpI = m.Begin(i0);
    EXPECT_GE(qpI, 12);
    EXPECT_LE(qpI, 51);
    // The first window's budget: N b / f, one picture less than the window holds.
    EXPECT_EQ(s.remainingBits, Rnd(480000.0));
    EXPECT_EQ(s.windowBudget, 480000u);
    EXPECT_EQ(s.windowAverage, 15483u);  // R / 31
    EXPECT_EQ(rr.remainingP, 30);
    EXPECT_EQ(rr.remainingB, 0);
    EXPECT_EQ(rr.kB, 1.4003925323486328);
    // R / (30 complexityP / complexityI + 1) = 480000 / 12.25, truncated.
    EXPECT_EQ(s.targetI, 39183);
    EXPECT_EQ(rr.frameRate, 25.0);
    EXPECT_EQ(rr.bitRate, 400000.0);
    m.End(60000);
    EXPECT_EQ(s.remainingBits, 420000.0 + 1.0 / 524288);
    EXPECT_EQ(s.lastBitsI, 60000);
    EXPECT_EQ(rr.firstI, 0);
    EXPECT_EQ(s.windowCoded, 1);

    // A P picture: R over the 30 P pictures left, rounded; kB exactly 1.4; the frame rate
    // smoothed with the single-precision 0.1 and 0.9.
    RatePicture p1(1, 5);
    m.Begin(p1, 30.0f);
    EXPECT_EQ(s.targetP, 14000);
    EXPECT_EQ(rr.remainingP, 29);
    EXPECT_EQ(rr.kB, 1.4);
    EXPECT_EQ(rr.frameRate, 0.10000000149011612 * 30 + 0.8999999761581421 * 25);
    m.End(15000);
    EXPECT_EQ(s.countP, 1u);
    EXPECT_EQ(s.bitsHistP[3], 15000.0f);  // the bits replace the target in the history
    // Frame 0 of a new sequence takes the picture's rate and the configured bit rate, dynamic
    // rates or not.
    m.r.config.dynamicRate = 1;
    rr.bitRate = 1.0;
    RatePicture again(0, 7);
    m.Begin(again, 50.0f);
    EXPECT_EQ(rr.frameRate, 50.0);
    EXPECT_EQ(rr.bitRate, 400000.0);
}

TEST(RateModelA, EarlyIntraPictureReturnsTheUncodedShare) {
    ModelA m;
    RateModelAState& s = m.r.state;
    RateRecord& rr = m.r.rateRecord;
    rr.bitRate = 400000;
    rr.frameRate = 25;
    s.windowBudget = 480000;
    s.windowCoded = 10;
    s.remainingBits = 100000;
    s.carryOver = 7;
    m.r.info.sliceCode = kRateSliceI;
    RateModelAPictureTargets(&m.r.config, &m.r.info, &s, &rr, 0);
    // 21 of the window's 31 pictures were not coded: their share leaves, the new window's
    // budget comes in; without complexity tracking the carry stays as it was.
    EXPECT_EQ(s.remainingBits, Rnd(100000 - Rnd(21 * 480000.0 / 31) + Rnd(480000.0)));
    EXPECT_EQ(s.carryOver, 7.0);
    EXPECT_EQ(s.windowCoded, 0);
}

TEST(RateModelA, PTargetsAreRoundedITargetsTruncated) {
    ModelA m;
    RateModelAState& s = m.r.state;
    RateRecord& rr = m.r.rateRecord;
    rr.bitRate = 400000;
    rr.frameRate = 25;
    rr.remainingP = 3;
    rr.remainingB = 0;
    s.remainingBits = 20003;  // 6667.67 per picture
    m.r.info.sliceCode = kRateSliceP;
    RateModelAPictureTargets(&m.r.config, &m.r.info, &s, &rr, 0);
    EXPECT_EQ(s.targetP, 6668);
    // A window of one picture: its I target is R itself, truncated.
    m.r.config.keyInterval = 1;
    RateModelAInit(&m.r.config, &m.r.info, &s, 3, 1.5f);
    s.remainingBits = 6667.7;
    m.r.info.sliceCode = kRateSliceI;
    RateModelAPictureTargets(&m.r.config, &m.r.info, &s, &rr, 0);
    EXPECT_EQ(s.targetI, 6667);
    // Never below the least target.
    s.remainingBits = 10;
    RateModelAPictureTargets(&m.r.config, &m.r.info, &s, &rr, 0);
    EXPECT_EQ(s.targetI, 2000);
}

TEST(RateModelA, QpCandidateRangeAndStep) {
    ModelA m;
    Tm5CoreState& s = m.r.state;
    // The step table's ends: 18 .. 48 by default, from 12 with both tracking switches.
    EXPECT_EQ(rate_detail::QpCandidate(&s, 0.0, 18, false), 18);
    EXPECT_EQ(rate_detail::QpCandidate(&s, 1000.0, 48, false), 48);
    s.qpBase = 12;
    EXPECT_EQ(rate_detail::QpCandidate(&s, 0.0, 12, false), 12);
    s.qpBase = 18;
    // Never more than 2 from the last QP of the type.
    EXPECT_EQ(rate_detail::QpCandidate(&s, 1000.0, 30, false), 32);
    EXPECT_EQ(rate_detail::QpCandidate(&s, 0.0, 30, false), 28);
    // Nearest step: 8.98 is QP 31; ties go to the later entry.
    EXPECT_EQ(rate_detail::QpCandidate(&s, 8.98, 31, false), 31);
    EXPECT_EQ(rate_detail::QpCandidate(&s, (8.0 + 8.98) / 2, 30, false), 31);
}

// State for a P choice: buffer empty, a candidate steered by the last P QP of the type.
void PrimeP(ModelA& m, int32_t lastQpP, int32_t qpP, uint32_t countP) {
    RateModelAState& s = m.r.state;
    RateRecord& rr = m.r.rateRecord;
    rr.firstP = 0;
    rr.bitRate = 400000;
    rr.frameRate = 25;
    s.meanActivity = 1.0;
    s.lastQpP = lastQpP;
    s.lastBitsP = s.targetP = 14000;
    s.bufferP = lastQpP > 30 ? 1e9 : 0;  // a full buffer pushes the candidate up, an empty down
    rr.qpP = qpP;
    s.countP = countP;
}

TEST(RateModelA, PictureQpOfP) {
    struct Case {
        const char* name;
        int32_t lastQpP, qpP;
        uint32_t countP;
        float bits[3], qps[3];  // the last three P pictures
        int32_t expected;
    };
    const Case cases[] = {
        // Before the fourth P picture: at most 5 up and 4 down from the last P QP.
        {"no regression, up", 40, 30, 2, {}, {}, 35},
        {"no regression, down", 20, 30, 2, {}, {}, 26},
        // bits = 360000 / QP: the target 14000 asks for QP 25.7, toward which the last P QP
        // 36 moves by 2.
        {"regression", 36, 30, 3, {15000, 12000, 10000}, {24, 30, 36}, 34},
        // Equal QPs give no slope: the result is below 12 and the candidate 27 moves from the
        // median of the last three QPs (30), not from the record's QP (40).
        {"median", 29, 40, 3, {10000, 12000, 14000}, {30, 30, 30}, 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelA m;
        PrimeP(m, c.lastQpP, c.qpP, c.countP);
        RateModelAState& s = m.r.state;
        for (int i = 0; i < 3; ++i) {
            s.bitsHistP[i + 1] = c.bits[i];
            s.invQpHistP[i + 1] = c.qps[i] ? 1.0f / c.qps[i] : 1.0f;
        }
        m.r.info.sliceCode = kRateSliceP;
        RateModelAChooseQpP(&m.r.config, &m.r.info, &s, &m.r.rateRecord, 0);
        EXPECT_EQ(m.r.info.qp, c.expected);
        EXPECT_EQ(m.r.rateRecord.qpP, c.expected);
        EXPECT_EQ(s.invQpHistP[3], 1.0f / c.expected);
        EXPECT_EQ(s.bitsHistP[3], 14000.0f);  // the target until the bits are known
    }
}

TEST(RateModelA, SceneCutLimitsAfterACut) {
    for (const bool b : {false, true}) {
        SCOPED_TRACE(b ? "B" : "P");
        ModelA m([](EncoderParams* p) { p->rateModelSwitchC = 1; });
        PrimeP(m, 20, 20, 2);
        m.r.rateRecord.qpI = 40;
        m.r.rateRecord.firstB = 0;
        m.r.state.invQpHistP[2] = m.r.state.invQpHistP[3] = 1.0f / 20;
        // P pictures may not fall more than 15 % (6) below the intra QP 40, B pictures 20 % (8),
        // for the first three pictures after the cut.
        const int32_t floor = b ? 32 : 34;
        for (int k = 0; k < 4; ++k) {
            if (b)
                RateModelAChooseQpB(&m.r.config, &m.r.info, &m.r.state, &m.r.rateRecord, 0);
            else
                RateModelAChooseQpP(&m.r.config, &m.r.info, &m.r.state, &m.r.rateRecord, 0);
            if (k < 3)
                EXPECT_EQ(m.r.info.qp, floor) << k;
            else
                EXPECT_LT(m.r.info.qp, floor) << k;
            m.r.rateRecord.qpP = 20;
            m.r.state.lastQpP = m.r.state.lastQpB = 20;
        }
        EXPECT_EQ(m.r.state.picturesSinceCut, 4u);
    }
}

TEST(RateModelA, BPictureOverTheAnchorsBudget) {
    ModelA m([](EncoderParams* p) { p->rateModelSwitchA = 1; });  // dynamic rates
    RateRecord& rr = m.r.rateRecord;
    rr.firstB = 0;
    rr.bitRate = 400000;
    rr.frameRate = 25;
    m.r.state.meanActivity = 1.0;
    m.r.state.lastQpB = 30;
    m.r.state.invQpHistP[2] = m.r.state.invQpHistP[3] = 1.0f / 30;
    // The last P picture spent more than the anchor distance's share (16000 bits).
    m.r.state.windowLastBitsP = 20000;
    RateModelAChooseQpB(&m.r.config, &m.r.info, &m.r.state, &rr, 0);
    EXPECT_EQ(m.r.info.qp, 51);
    m.r.state.windowLastBitsP = 8000;
    RateModelAChooseQpB(&m.r.config, &m.r.info, &m.r.state, &rr, 0);
    EXPECT_EQ(m.r.info.qp, 31);  // 30 + the excess table's 0 + 1
}

TEST(RateModelA, TexturePassMeans) {
    ModelA m;
    RatePicture flat(0, 7, 1, 0);  // every sample 128
    RateModelAMeasureTexture(&m.r.info, flat.luma.data(), RatePicture::kWidth, &m.r.state,
                             &flat.get()->mbStats);
    const RateModelAState& s = m.r.state;
    EXPECT_EQ(s.meanMinBlockVariance, 0.0);
    EXPECT_EQ(s.quadrantMeanSum, Rnd(128.0));
    EXPECT_EQ(s.deviationHistogram[255], 352u * 288);
    // Every macroblock's activity is 1 against the previous average 400: (400 + 2) / (800 + 1).
    EXPECT_EQ(s.meanActivity, Rnd(402.0 / 801.0));  // to the 1/1024
    EXPECT_EQ(s.activitySum, 396.0);
}

}  // namespace
}  // namespace zx
