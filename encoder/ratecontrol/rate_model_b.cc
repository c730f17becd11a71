// Picture rate model B: model A's core with the buffer model's room in the window budget, the
// lookahead offset and the QP choices.
#include "encoder/ratecontrol/rate_model_b.h"

#include <algorithm>
#include <cmath>

#include "base/dpb.h"
#include "encoder/ratecontrol/mb_stats.h"
#include "encoder/ratecontrol/rate_model_impl.h"
#include "encoder/ratecontrol/texture_histogram.h"

namespace zx {

using namespace rate_detail;

namespace {

// The lookahead measure's QP offset of a P or B picture (complexity tracking).
void LookaheadOffset(RateModelBState* s, const Picture* pic, int32_t cut, int32_t room) {
    const auto u = static_cast<int64_t>(pic->mbStats.forwardMotion);
    int64_t p = s->smoothedMeasure;
    // A cut, or the first measured picture, starts the average from nextMotion, so motion from
    // before the cut does not bias the offset.
    if (cut || p == -1) p = pic->mbStats.nextMotion;
    const int64_t d = u - p;
    int64_t offset = 0;
    if (d > 0) {
        // Integer division: average picture bits below the window average give k = 0, hence w = 0
        // and no positive offset.
        const uint32_t k = static_cast<uint32_t>(s->avgPictureBits) / (s->windowAverage + 1);
        const uint32_t w = 10 * k * k;
        const uint32_t r = static_cast<uint32_t>(room);
        // The gain grows with the buffer reading. With k = 1 and room 50 it is isqrt(20 * 10 + 10)
        // = 14, so p = 400 and d = 100 give 1400 / 400 = 3. A negative room still squares
        // correctly, as unsigned arithmetic wraps.
        const int64_t z = std::min<uint32_t>(20, isqrt((r * r / 125) * w + w));
        offset = p != 0 ? std::min<int64_t>(5, d * z / p) : 0;
    } else if (d < 0) {
        const uint32_t r = static_cast<uint32_t>(100 - room);
        // Calmer motion lowers the offset more when the buffer is comfortable: room 50 gives
        // isqrt(21) = 4, so p = 400 and d = -100 yield -1. The floor is -3, against a ceiling of 5
        // for rising motion.
        const int64_t z = std::min<uint32_t>(20, isqrt(r * r / 125 + 1));
        offset = p != 0 ? std::max<int64_t>(-3, -((-d) * z / p)) : 0;
    }
    // Rounded running average with weight 1/8 for the new picture: p = 400 and u = 500 give 3304
    // >> 3 = 413. It is updated after the offset, which must compare against the past alone.
    s->smoothedMeasure = static_cast<int32_t>((u + 4 + 7 * p) >> 3);
    s->measureOffset = static_cast<int32_t>(offset);
}

// Model B's rate class (bits per sample): always from the rates in use.
int32_t BppClassB(const RateModelConfig* c, const RateRecord* rr) {
    return BppClass(rr->bitRate / (static_cast<double>(c->width) * c->height * rr->frameRate));
}

// The stored quantiser step of a QP, divided by the mean activity unless that is 0.2 or less.
double StepOfQp(int32_t qp, double meanActivity) {
    return meanActivity <= 0.2 ? Rnd(kQpStepTable[qp]) : Rnd(kQpStepTable[qp] / meanActivity);
}

}  // namespace

// An empty model (no initial delay) reads as a buffer on the edge of underflow. The encoder
// never hands one: without a configured buffer it gives the model a shadow buffer.
int32_t RateModelBBufferRoom(const CpbModel* cpb) {
    const auto delay = static_cast<int32_t>(cpb->initialDelay);
    if (delay < 1) return 100;
    const auto slack = static_cast<int32_t>(cpb->state.removalTime - cpb->state.finalArrival);
    // Higher means closer to underflow: 0 when the slack equals the whole initial delay, 100 when
    // data arrives just at removal, above 100 when it arrives later. A delay of 9000 with slack
    // 6750 gives 25. The 64-bit operand keeps the product from overflowing.
    return static_cast<int32_t>(100 * (int64_t{delay} - slack) / delay);
}

// Bits the buffer model receives in one frame time. It uses the frame rate in use, so UpdateRates
// has to run before it for the current picture.
double RateModelBPerFrame(const CpbModel* cpb, const RateRecord* rr) {
    return static_cast<double>(cpb->bitRate) / rr->frameRate;
}

void RateModelBClearTotals(RateTotals* totals) { *totals = RateTotals{}; }

void RateModelBConfigure(const SpsRecord*, const PpsRecord*, uint32_t width16, uint32_t height16,
                         const EncoderParams* params, RateModelConfig* config,
                         RatePictureInfo* info) {
    ConfigureModel(width16, height16, params, config, info);
}

void RateModelBInit(const RateModelConfig* config, const RatePictureInfo* info,
                    RateModelBState* state, int32_t, float) {
    *state = RateModelBState{};
    InitCore(config, info, state);
    state->qsIntra = 10.0;
    state->qsInter = 10.0 * state->kP;
}

void RateModelBResetRateRecord(RateRecord* record) { ResetRateRecord(record); }

void RateModelBPictureTargets(const RateModelConfig* c, RatePictureInfo* info, RateModelBState* s,
                              RateRecord* rr, const CpbModel* cpb, uint8_t) {
    const int32_t n0 = s->gopPictures;
    double ti = static_cast<double>(s->targetI);
    double tp = static_cast<double>(s->targetP);
    double tb = static_cast<double>(s->targetB);
    // The variances are cleared here, so the texture pass must run after this function; otherwise
    // the QP choices would read zeros.
    s->meanQuadVariance = s->meanMinQuadVariance = s->meanBlockVariance = 0;
    s->meanMinBlockVariance = 0;
    if (info->sliceCode == kRateSliceI || info->cut) {
        const uint32_t v = s->windowBudget;
        const int32_t n = n0 + 1;
        // Takes back the budget share of pictures the old window did not code. With n = 30, 20
        // coded and a budget of 3,000,000, that is 1,000,000 bits.
        const uint32_t notCoded = static_cast<uint32_t>(n - s->windowCoded) * v;
        s->remainingBits -= Rnd(static_cast<double>(notCoded) / n);
        const double a = Soften(-static_cast<double>(s->overspend), v);
        rr->kP = s->kP;
        rr->kB = s->kB;
        rr->minTarget = static_cast<double>(s->minTarget);
        // With tracking, the window's bits are set afresh from the rate over n pictures plus the
        // softened overspend, and the old remainder is dropped. Without it, the old remainder
        // carries over and n0 pictures' worth is added.
        if (c->complexityTracking)
            s->remainingBits = std::max(0.0, Rnd(a + Rnd(rr->bitRate * n / rr->frameRate)));
        else
            s->remainingBits += Rnd(n0 * rr->bitRate / rr->frameRate);
        // Limits the window to half the buffer plus what arrives during n frames. A size of
        // 4,000,000 at 3,000,000 bit/s, 30 frames/s and n = 30 allows 5,000,000 bits.
        const double cap = (static_cast<int32_t>(cpb->cpbSize) >> 1) +
                           static_cast<double>(cpb->bitRate) * n / rr->frameRate;
        if (s->remainingBits > cap) s->remainingBits = cap;
        const auto un = static_cast<uint32_t>(n0);
        const auto um = static_cast<uint32_t>(s->anchorDistance);
        // Pictures left over from the last incomplete group count as P: n0 = 29 with distance 3
        // gives 9 + 2 = 11 P and 18 B. A distance of 0 avoids the division and leaves all of them
        // B.
        rr->remainingP = static_cast<int32_t>(um ? un / um + un % um : 0);
        rr->remainingB = n0 - rr->remainingP;
        StartWindowTargets(s, rr, n);
        ti = static_cast<double>(s->targetI);
    } else if (info->sliceCode == kRateSliceP) {
        tp = PTarget(c, s, rr);
    } else if (info->sliceCode == kRateSliceB) {
        tb = BTarget(c, s, rr);
    }
    StoreTargets(s, ti, tp, tb);
}

void RateModelBMeasureTexture(const RatePictureInfo* info, const uint8_t* lumaOrigin,
                              uint32_t lumaStride, RateModelBState* state, const MbStats* stats) {
    MeasureTexture(info, lumaOrigin, lumaStride, state, stats, nullptr, MbTextureHistogramB,
                   MbTextureHistogramBSse2);
}

// The order matters: rates first, since targets and per-frame bits depend on them; then the cut
// flag and lookahead offset; then targets, which clear the texture means; then the texture pass
// that refills what the QP choices read.
void RateModelBBeginPicture(const RateModelConfig* c, RatePictureInfo* info,
                            const uint8_t* lumaOrigin, uint32_t lumaStride, RateModelBState* s,
                            RateRecord* rr, WorkerPool*, const CpbModel* cpb, const Picture* pic,
                            const Picture* refPicture) {
    UpdateRates(c, rr, EncoderDisplayNumber(pic));
    if (c->complexityTracking && c->sceneCutLimit) s->qpBase = 12;
    int32_t cut = pic->enc.sceneCut ? 1 : 0;
    if (refPicture && info->sliceCode == kRateSliceP && refPicture->enc.sceneCut) cut = 1;
    info->cut = cut;
    if (c->complexityTracking) {
        s->measureOffset = 0;
        if (info->sliceCode == kRateSliceP || info->sliceCode == kRateSliceB)
            LookaheadOffset(s, pic, cut, RateModelBBufferRoom(cpb));
    }
    RateModelBPictureTargets(c, info, s, rr, cpb, pic->fieldFlag);
    RateModelBMeasureTexture(info, lumaOrigin, lumaStride, s, &pic->mbStats);
    if (info->sliceCode == kRateSliceI || (info->sliceCode == kRateSliceP && cut))
        RateModelBChooseQpI(c, info, s, rr, cpb, cut, &info->qp);
    else if (info->sliceCode == kRateSliceP)
        RateModelBChooseQpP(c, info, s, rr, cpb, cut, &info->qp);
    else if (info->sliceCode == kRateSliceB)
        RateModelBChooseQpB(c, info, s, rr, cpb, cut, &info->qp);
}

void RateModelBChooseQpI(const RateModelConfig* c, RatePictureInfo*, RateModelBState* s,
                         RateRecord* rr, const CpbModel* cpb, int32_t cut, int32_t* qpOut) {
    const bool first = rr->firstI != 0;
    // Last bits equal to the target make the first buffer update below add zero. firstI stays set
    // here; RateModelBUpdateState clears it.
    if (first) {
        s->lastBitsI = s->targetI;
        s->lastQpI = c->initialQpI;
        rr->qpI = c->initialQpI;
    }
    // Tells the next P choice to restart from this QP instead of from the P history.
    rr->afterIntra = 1;
    // Kept from before the cap below, so the virtual buffer is charged against the uncapped
    // target.
    const int64_t t0 = s->targetI;
    const int64_t d = s->lastBitsI;
    const int32_t room = RateModelBBufferRoom(cpb);
    const double perFrame = RateModelBPerFrame(cpb, rr);
    double qs = 10.0;
    if (!first) {
        if (static_cast<double>(s->targetI) > 15 * perFrame) s->targetI = TruncI64(15 * perFrame);
        const double target = static_cast<double>(s->targetI);
        double x;
        if (d > s->targetI) {
            double corr = 0;
            if (static_cast<int32_t>(cpb->initialDelay) < 1)
                corr = (perFrame - target) * (0.02 * room - 1.0);
            else if (room < 30)
                corr = (0.3 - 0.01 * room) * perFrame * 2.4 / 2.8;
            else if (room > 50)
                corr = (perFrame - target) * (0.02 * room - 1.0);
            x = ((static_cast<double>(d) - target) - corr) * 31.0 / s->reaction;
            if (static_cast<double>(d) > 1.5 * perFrame && x < 0) x = 0;
        } else {
            x = (static_cast<double>(d) - target) * 31.0 / s->reaction;
        }
        qs = s->qsIntra + Clamp(x, -3.0, 5.0);
    }
    qs = Rnd(Rnd(qs) * s->meanActivity);
    s->bufferI = s->bufferI + static_cast<double>(d - t0);
    const int32_t qpc = QpCandidate(s, qs, s->lastQpI, false);
    const int32_t k = TextureClass(s->meanMinBlockVariance);
    const int32_t g = k / 2;
    const int32_t j = BppClassB(c, rr);
    const int32_t qm = IntraModelQp(s, k);
    // Integer division makes the model a nudge of at most one: with qpc = 30, qm = 27 leaves 30
    // and qm = 24 gives 29.
    int32_t qp = first ? qm : qpc + Clamp(qm - qpc, -4, 4) / 4;
    if (qp > QpCeiling(j, g)) qp = QpCeiling(j, g);
    if (c->sceneCutLimit) {
        if (!cut && rr->qpP != 0)
            qp = Around(qp, rr->qpP, TruncI32(static_cast<float>(rr->qpP) * 0.2f));
        else if (cut)
            s->picturesSinceCut = 0;
    }
    qp = Clamp(qp, kModelQpMin, kModelQpMax);
    rr->qpI = qp;
    s->qsIntra = StepOfQp(qp, s->meanActivity);
    *qpOut = qp;
}

void RateModelBChooseQpP(const RateModelConfig* c, RatePictureInfo*, RateModelBState* s,
                         RateRecord* rr, const CpbModel* cpb, int32_t cut, int32_t* qpOut) {
    if (rr->firstP) {
        rr->firstP = 0;
        s->lastQpP = c->initialQpP;
        s->lastBitsP = s->targetP;
    }
    const bool afterIntra = rr->afterIntra != 0;
    // The first P picture after an intra choice inherits its QP, which then also serves as the
    // reference for the buffer limits below.
    if (afterIntra) rr->qpP = rr->qpI;
    const int64_t t0 = s->targetP;
    const int64_t d = s->lastBitsP;
    s->bufferP = s->bufferP + static_cast<double>(d - t0);
    const int32_t room = RateModelBBufferRoom(cpb);
    const double perFrame = RateModelBPerFrame(cpb, rr);
    double qs;
    if (afterIntra) {
        qs = Rnd(Rnd(10.0 * s->kP) * s->meanActivity);
    } else {
        if (static_cast<double>(s->targetP) > 5 * perFrame) s->targetP = TruncI64(5 * perFrame);
        const double target = static_cast<double>(s->targetP);
        const double e = static_cast<double>(d - s->targetP);
        const double bits = static_cast<double>(d);
        double x = e * 31.0 / s->reaction;
        // Near underflow, a target above one frame's bits adds to the error: at room 80, 100,000
        // per frame and a target of 150,000, corr is -30,000.
        if (room >= 50) {
            const double corr = target > perFrame ? (perFrame - target) * (0.02 * room - 1.0) : 0;
            x = (e - corr) * 31.0 / s->reaction;
            if (bits > perFrame && x < 0) x = 0;
        } else if (bits > 2 * perFrame) {
            double corr = 0;
            if (rr->qpP > 12)
                corr = e > 0 ? ((0.5 - 0.01 * room) * perFrame) / 2.8 : 0;
            else
                corr = room >= 30 ? (-target) * (0.025 * room - 0.75) : 0;
            x = std::max(0.0, (e - corr) * 31.0 / s->reaction);
        }
        if (c->complexityTracking) x += s->measureOffset;
        // The clamp follows the lookahead offset and activity scaling, so together they move the
        // step by at most 3.
        x = Clamp(x * s->meanActivity, -3.0, 3.0);
        qs = Rnd(s->qsInter * s->meanActivity + x);
    }
    const int32_t qpc = QpCandidate(s, qs, s->lastQpP, false);
    for (int i = 0; i < 3; ++i) {
        s->bitsHistP[i] = s->bitsHistP[i + 1];
        s->invQpHistP[i] = s->invQpHistP[i + 1];
    }
    // Placeholders for this picture: the inverse QP is filled in at the end of this function, the
    // real bits in RateModelBUpdateState.
    s->bitsHistP[3] = static_cast<float>(s->targetP);
    s->invQpHistP[3] = 0.0f;
    int32_t qp;
    if (!afterIntra) {
        qp = rr->qpP + Clamp(qpc - rr->qpP, -4, 5);
    } else {
        rr->afterIntra = 0;
        qp = rr->qpP;
    }
    if (c->sceneCutLimit) qp = SceneCutLimitP(s, rr->qpI, cut, qp);
    // The buffer's limit around the running average of the P QP.
    const int32_t q0 = rr->qpP;
    // Zero means not started. Afterwards the previous QP weighs 1/32: an average of 30 and q0 = 34
    // give 30.125.
    s->qpPAverage = s->qpPAverage == 0 ? q0 : (31 * s->qpPAverage + q0) * 0.03125;
    // With the buffer far from underflow, rises above the average are limited, more tightly the
    // lower the reading. For q0 = 31, room 40 allows 12 and room 10 allows 4.
    if (room <= 50) {
        const int32_t a = TruncI32(s->qpPAverage + 0.5);
        const double f = room <= 15 ? 0.2 : room <= 30 ? 0.4 : 0.6;
        const int32_t l = TruncI32(0.5 + (51 - q0) * f);
        qp = a + std::min(qp - a, l);
    } else {
        const bool below = s->targetP < perFrame;
        // Towards underflow the QP may hardly drop. From 85 it holds, or rises by at least one if
        // the target reaches a frame's bits; from 70 it may lose one at most; below that about a
        // tenth, so q0 = 30 can fall to 27.
        const int32_t least = room >= 85   ? (below ? 0 : 1)
                              : room >= 70 ? (below ? -1 : 0)
                                           : -TruncI32(0.1 * q0 + 0.5);
        qp = q0 + std::max(qp - q0, least);
    }
    qp = Clamp(qp, kModelQpMin, kModelQpMax);
    rr->qpP = qp;
    s->invQpHistP[3] = 1.0f / static_cast<float>(qp);
    s->qsInter = StepOfQp(qp, s->meanActivity);
    *qpOut = qp;
}

void RateModelBChooseQpB(const RateModelConfig* c, RatePictureInfo*, RateModelBState* s,
                         RateRecord* rr, const CpbModel*, int32_t cut, int32_t* qpOut) {
    if (rr->firstB) {
        s->lastBitsB = s->targetB;
        s->lastQpB = c->initialQpB;
        rr->firstB = 0;
    }
    const double q = VirtualBufferStep(s, s->lastBitsB, s->targetB, &s->bufferB, false);
    const int32_t qpc = QpCandidate(s, q, s->lastQpB, true);
    const int32_t k = TextureClass(s->meanMinBlockVariance);
    const int32_t g = k / 2;
    const int32_t j = BppClassB(c, rr);
    // The smaller inverse is the larger QP, so B pictures start from the coarser of the last two P
    // pictures.
    int32_t qb = QpOfInverse(std::min(s->invQpHistP[2], s->invQpHistP[3]));
    if (s->countP == 1 && s->countB < static_cast<uint32_t>(c->bFrames)) {
        const double inverse = std::min(1.0 / rr->qpI, static_cast<double>(s->invQpHistP[3]));
        // The 0.1 offsets rounding in the double inversion, which could otherwise truncate 33 to
        // 32.
        qb = TruncI32(static_cast<float>(1.0 / inverse) + 0.1f);
    }
    qb = Clamp(qb, 2, 51);
    const int32_t o = qpc - qb;
    // The candidate can raise the QP above the anchors' base, up to the table's offset, but not
    // lower it.
    int32_t qp = qb + (o < 1 ? 0 : std::min<int32_t>(o, kBQpOffsetTable[j][g]));
    if (c->sceneCutLimit) {
        if (!cut) {
            const int32_t qpI = rr->qpI;
            if (s->picturesSinceCut < 3 && qp < qpI && qpI != 0)
                qp = Around(qp, qpI, TruncI32(static_cast<float>(qpI) * 0.2f));
            s->picturesSinceCut += 1;
        } else if (rr->qpP != 0) {
            qp = Around(qp, rr->qpP, TruncI32(static_cast<float>(rr->qpP) * 0.1f));
        }
    }
    *qpOut = Clamp(qp, kModelQpMin, kModelQpMax);
}

void RateModelBRecordPicture(RatePictureInfo* info, RateModelBState* s, double, double* qpModel,
                             const int64_t* bits, RateRecord*, const Picture*, const CpbModel*) {
    const double q = info->qp;
    *qpModel = q;
    const int64_t b = *bits;
    if (info->cut || info->sliceCode == kRateSliceI) {
        s->lastBitsI = b;
        s->lastQpI = TruncI32(q);
    } else if (info->sliceCode == kRateSliceP) {
        s->lastBitsP = b;
        s->lastQpP = TruncI32(q);
    } else if (info->sliceCode == kRateSliceB) {
        s->lastBitsB = b;
        s->lastQpB = TruncI32(q);
    }
    RecordCore(info->sliceCode, s, q, b, true);
}

void RateModelBUpdateState(const RateModelConfig*, const RatePictureInfo* info, int64_t* pair,
                           RateModelBState* s, int64_t bits, RateRecord* rr) {
    // Running difference from the nominal rate, read at the next window start: 120,000 bits at
    // 3,000,000 bit/s and 30 frames/s add 20,000.
    s->overspend += TruncI64(static_cast<double>(bits) + 0.5 - rr->bitRate / rr->frameRate);
    pair[0] = bits;
    pair[1] = 0;
    if (info->sliceCode == kRateSliceP) {
        // Replaces the target that RateModelBChooseQpP had put there.
        s->bitsHistP[3] = static_cast<float>(bits);
        s->countP += 1;
    } else if (info->sliceCode == kRateSliceB) {
        s->countB += 1;
    } else if (info->sliceCode == kRateSliceI) {
        s->countI += 1;
    }
    rr->firstI = 0;
    rr->lastQp = info->qp;
    s->windowCoded += 1;
}

}  // namespace zx
