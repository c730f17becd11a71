// Picture rate model B: the buffer model's room in the window budget and the QP choices, scene
// cuts as new windows, and the stored quantiser steps.
#include "encoder/ratecontrol/rate_model_b.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "base/rounding.h"
#include "encoder/ratecontrol/rate_model_impl.h"
#include "tests/encoder/encoder_fixture.h"
#include "tests/encoder/rate_model_fixture.h"

namespace zx {
namespace {

using test::RatePicture;

// Model B at 400 kbit/s, 25 frames/s, 352x288, windows of 31 pictures and no B pictures, with
// a buffer model of the given rate and size (none for rate 0).
struct ModelB {
    RateModelBRecords r{};
    CpbModel cpb{};
    EncoderParams params = test::ParamsFrom("352 288 -20 400000 -21 25");

    ModelB(uint32_t bufferRate, uint32_t bufferSize) {
        RateModelBClearTotals(&r.totals);
        RateModelBConfigure(nullptr, nullptr, 352, 288, &params, &r.config, &r.info);
        r.config.keyInterval = 31;
        r.config.bFrames = 0;
        RateModelBInit(&r.config, &r.info, &r.state, 3, 1.5f);
        RateModelBResetRateRecord(&r.rateRecord);
        if (bufferRate) {
            EXPECT_EQ(CpbModelReset(&cpb, bufferRate, bufferSize, 0, 25.0, 0, 0, 0), Status::kOk);
        }
    }
    ~ModelB() { CpbModelRelease(&cpb); }
    // The last committed frame's slack as a share of the buffer's delay: room 0 .. 100.
    void SetRoom(int32_t room) {
        cpb.state.removalTime = 1000000;
        cpb.state.finalArrival =
            cpb.state.removalTime - static_cast<uint32_t>(cpb.initialDelay * (100 - room) / 100);
        ASSERT_EQ(RateModelBBufferRoom(&cpb), room);
    }
    int32_t Begin(RatePicture& pic) {
        r.rateRecord.newBitRate = 400000.0;
        r.rateRecord.newFrameRate = 25.0;
        r.info.sliceCode = RateSliceCodeOf(pic.get()->sliceType);
        RateModelBBeginPicture(&r.config, &r.info, pic.luma.data(), RatePicture::kWidth, &r.state,
                               &r.rateRecord, nullptr, &cpb, pic.get(), nullptr);
        return r.info.qp;
    }
    void End(int64_t bits, int32_t qp) {
        r.totals.bits = bits;
        r.info.qp = qp;
        RateModelBRecordPicture(&r.info, &r.state, qp, &r.totals.qpModel, &r.totals.bits,
                                &r.rateRecord, nullptr, &cpb);
        RateModelBUpdateState(&r.config, &r.info, r.pair, &r.state, bits, &r.rateRecord);
    }
};

// An empty buffer model (no initial delay, no rate) reads as a buffer on the edge of underflow
// with no channel share: the window budget is capped at half of nothing, so every target falls
// to the least. (The encoder hands model B a shadow buffer instead: see the end-to-end rates.)
TEST(RateModelB, AnEmptyBufferModelHoldsEveryTargetAtTheLeast) {
    ModelB m(0, 0);
    EXPECT_EQ(RateModelBBufferRoom(&m.cpb), 100);
    RatePicture i0(0, 7);
    m.Begin(i0);
    EXPECT_EQ(RateModelBPerFrame(&m.cpb, &m.r.rateRecord), 0.0);
    EXPECT_EQ(m.r.state.remainingBits, 0.0);
    EXPECT_EQ(m.r.state.targetI, m.r.state.minTarget);
    m.End(30000, m.r.info.qp);
    RatePicture p1(1, 5);
    m.Begin(p1);
    EXPECT_EQ(m.r.state.targetP, m.r.state.minTarget);
    EXPECT_EQ(m.r.state.overspend, 30000 - 16000);
}

TEST(RateModelB, WindowBudgetNeverExceedsHalfTheBufferAndTheChannel) {
    // The channel is slower than the target: half of 100000 plus 31 pictures at 100 kbit/s.
    ModelB slow(100000, 100000);
    RatePicture i0(0, 7);
    slow.Begin(i0);
    EXPECT_EQ(slow.r.state.remainingBits, RoundTo1024th(50000 + 100000.0 * 31 / 25));
    ModelB fast(400000, 400000);
    fast.Begin(i0);
    EXPECT_EQ(fast.r.state.remainingBits, RoundTo1024th(480000.0));  // N b / f, below the cap
}

TEST(RateModelB, SceneCutPStartsAWindowAsAnIntraPicture) {
    ModelB m(400000, 400000);
    RatePicture i0(0, 7);
    m.Begin(i0);
    m.End(60000, m.r.info.qp);
    for (uint32_t f = 1; f < 5; ++f) {
        RatePicture p(f, 5);
        m.Begin(p);
        m.End(15000, m.r.info.qp);
    }
    EXPECT_EQ(m.r.state.windowCoded, 5);
    EXPECT_EQ(m.r.rateRecord.afterIntra, 0);
    const double complexityP = m.r.state.complexityP;
    const uint32_t countP = m.r.state.countP;
    RatePicture cut(5, 5);
    cut.get()->enc.sceneCut = 1;
    const int32_t qp = m.Begin(cut);
    EXPECT_EQ(m.r.info.cut, 1);
    EXPECT_EQ(m.r.state.windowCoded, 0);      // a new window
    EXPECT_EQ(m.r.rateRecord.afterIntra, 1);  // the intra choice
    EXPECT_EQ(m.r.rateRecord.qpI, qp);
    m.End(50000, qp);
    // Recorded as an I picture, yet its complexity is P's, smoothed, and it counts as P.
    EXPECT_EQ(m.r.state.lastBitsI, 50000);
    EXPECT_EQ(m.r.state.lastQpI, qp);
    const double step = std::pow(2.0, (qp - 12.0) / 6.0);
    EXPECT_EQ(m.r.state.complexityP, RoundTo1024th((7 * complexityP + 50000 * step) / 8));
    EXPECT_EQ(m.r.state.countP, countP + 1);
    EXPECT_EQ(m.r.state.countI, 1u);
}

TEST(RateModelB, IntraQpTakesTheModelFirstThenMovesAStep) {
    ModelB m(400000, 400000);
    RatePicture i0(0, 7);
    const int32_t first = m.Begin(i0);
    RateModelBState& s = m.r.state;
    const int32_t k = rate_detail::TextureClass(s.meanMinBlockVariance);
    const int32_t qm = rate_detail::IntraModelQp(&s, k);
    const double bpp = 400000.0 / (352 * 288 * 25.0);
    const int32_t ceiling = rate_detail::QpCeiling(rate_detail::BppClass(bpp), k / 2);
    EXPECT_EQ(first, std::min(std::max(std::min(qm, ceiling), 12), 51));
    EXPECT_EQ(s.qsIntra, RoundTo1024th(rate_detail::kQpStepTable[first] / s.meanActivity));
    m.End(200000, first);
    // Later: the candidate stays within 2 of the last I QP and moves at most one toward qm.
    s.lastQpI = 20;
    RatePicture i1(1, 7);
    const int32_t later = m.Begin(i1);
    EXPECT_GE(later, 17);
    EXPECT_LE(later, 23);
}

TEST(RateModelB, PQpAfterIntraAndWithinTheBuffersLimits) {
    // After an intra picture the P picture restarts from the intra QP and a step of 10 x the
    // mean activity.
    {
        ModelB m(400000, 400000);
        m.SetRoom(0);
        RateRecord& rr = m.r.rateRecord;
        rr.frameRate = 25;
        rr.qpI = 33;
        rr.afterIntra = 1;
        m.r.state.meanActivity = 1.0;
        int32_t qp = 0;
        RateModelBChooseQpP(&m.r.config, &m.r.info, &m.r.state, &rr, &m.cpb, 0, &qp);
        EXPECT_EQ(qp, 33);
        EXPECT_EQ(rr.afterIntra, 0);
        EXPECT_EQ(rr.qpP, 33);
        EXPECT_EQ(m.r.state.qsInter, RoundTo1024th(rate_detail::kQpStepTable[33]));
    }
    struct Case {
        int32_t room;
        int32_t lastQpP;  // steers the candidate up (40) or down (20) from the P QP 30
        int64_t targetP;
        int32_t expected;
    };
    const Case cases[] = {
        // Buffer more than half empty: at most 20, 40 or 60 % of the distance to 51 above the
        // running average (30): 4, 8 and 12; the candidate asks for 35.
        {10, 40, 16000, 34},
        {20, 40, 16000, 35},
        {45, 40, 16000, 35},
        // A full buffer with a target of a picture's share or more rises at least 1, with less
        // it stays; between 70 and 85 with less it may fall 1; below 70 by a tenth of the QP.
        {90, 20, 16000, 31},
        {90, 20, 8000, 30},
        {75, 20, 8000, 29},
        {60, 20, 16000, 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "room " << c.room << " target " << c.targetP);
        ModelB m(400000, 400000);
        m.SetRoom(c.room);
        RateModelBState& s = m.r.state;
        RateRecord& rr = m.r.rateRecord;
        rr.firstP = rr.afterIntra = 0;
        rr.frameRate = 25;
        rr.qpP = 30;
        s.qpPAverage = 30;
        s.lastQpP = c.lastQpP;
        s.meanActivity = 1.0;
        s.qsInter = c.lastQpP > 30 ? 100.0 : 0.0;
        s.targetP = s.lastBitsP = c.targetP;
        int32_t qp = 0;
        RateModelBChooseQpP(&m.r.config, &m.r.info, &s, &rr, &m.cpb, 0, &qp);
        EXPECT_EQ(qp, c.expected);
    }
}

TEST(RateModelB, TargetsAreCappedBeforeTheComparison) {
    ModelB m(400000, 400000);
    RateModelBState& s = m.r.state;
    RateRecord& rr = m.r.rateRecord;
    rr.frameRate = 25;
    rr.firstI = rr.firstP = rr.afterIntra = 0;
    s.meanActivity = 1.0;
    s.targetI = 1000000;
    s.targetP = 1000000;
    int32_t qp = 0;
    RateModelBChooseQpI(&m.r.config, &m.r.info, &s, &rr, &m.cpb, 0, &qp);
    EXPECT_EQ(s.targetI, 15 * 16000);
    rr.afterIntra = 0;  // set by the intra choice
    RateModelBChooseQpP(&m.r.config, &m.r.info, &s, &rr, &m.cpb, 0, &qp);
    EXPECT_EQ(s.targetP, 5 * 16000);
}

}  // namespace
}  // namespace zx
