// Picture rate model A: set-up, the per-picture sequence (rates, lookahead measure, targets,
// texture, QP choice) and the update after a picture.
#include "encoder/ratecontrol/rate_model_a.h"

#include <algorithm>
#include <cmath>

#include "base/dpb.h"
#include "encoder/ratecontrol/rate_model_impl.h"
#include "encoder/ratecontrol/texture_histogram.h"

namespace zx {

using namespace rate_detail;

namespace {

// min(20, ((10 a / (w + 1)) x a / (w + 1))) in unsigned 32-bit arithmetic.
uint32_t MeasureGain(int32_t avgPictureBits, uint32_t windowAverage) {
    const auto a = static_cast<uint32_t>(avgPictureBits);
    const uint32_t w = windowAverage + 1;
    const uint32_t z = w ? (10 * a / w) * a / w : 0;
    return z < 20 ? z : 20;
}

// The lookahead measure's QP offset of a P or B picture (complexity tracking).
void LookaheadOffset(RateModelAState* s, const Picture* pic) {
    s->measureOffset = s->offsetUsed = s->measureGain = 0;
    const int32_t u = pic->mbStats.motionLevel;
    const int32_t p = s->smoothedMeasure;
    if (p == -1) {
        s->smoothedMeasure = u;
        return;
    }
    const int32_t d = u - p;
    const auto z = static_cast<int32_t>(MeasureGain(s->avgPictureBits, s->windowAverage));
    int32_t offset = 0, gain = 0;
    if (d > 0) {
        gain = z;
        offset = p != 0 ? d * z / p : 0;
        if (offset > 5) offset = 5;
    } else if (d < 0) {
        gain = -z;
        offset = p != 0 ? -((-d) * z / p) : 0;
        if (offset < -3) offset = -3;
    }
    s->smoothedMeasure = (7 * p + u + 4) >> 3;
    s->measureOffset = offset;
    s->measureGain = gain;
}

// Model A's rate class (bits per sample): from the rates in use with dynamic rates, else from
// the configuration.
int32_t BppClassA(const RateModelConfig* c, const RateRecord* rr) {
    if (c->dynamicRate)
        return BppClass(rr->bitRate / (static_cast<double>(c->width) * c->height * rr->frameRate));
    const float area = static_cast<float>(c->width * c->height) * c->frameRate;
    return BppClass(c->bitRate / static_cast<double>(area));
}

// The excess percentages of the short window, 0..100.
void ExcessPercentages(RateModelAState* s) {
    const auto limit = [](float v) { return !(v > 0.0f) ? 0.0f : (v < 100.0f ? v : 100.0f); };
    s->excessPercentT = limit(100.0f * s->excessKbitT / s->windowKbitT);
    s->excessPercentA = limit(100.0f * s->excessKbitA / s->windowKbitA);
}

int32_t ExcessIndex(float percent) { return static_cast<int32_t>(percent / 5); }

// The P and B excess tables: an index below 0 gives the first value, above 19 the last.
int32_t ExcessQp(const int8_t* table, float percent, int32_t below, int32_t above) {
    const int32_t i = ExcessIndex(percent);
    return i < 0 ? below : i > 19 ? above : table[i];
}

// The QP of 1 / h + 0.1, truncated, for a stored inverse QP.

void RefreshWindowKbits(RateModelAState* s, const RateRecord* rr) {
    s->bufferSeconds = Rnd(s->bufferFrames / rr->frameRate);
    s->windowKbitT = s->windowKbitA =
        static_cast<float>(Rnd(s->bufferSeconds * rr->bitRate / 1000.0));
}

// clamp(v + rounded (d / 1000), 0, 100).
float AddExcess(float v, double d) {
    const float r = v + static_cast<float>(Rnd(d / 1000.0));
    return r < 0.0f ? 0.0f : (r < 100.0f ? r : 100.0f);
}

}  // namespace

void RateModelAClearTotals(RateTotals* totals) { *totals = RateTotals{}; }

void RateModelAConfigure(const SpsRecord*, const PpsRecord*, uint32_t width16, uint32_t height16,
                         const EncoderParams* params, RateModelConfig* config,
                         RatePictureInfo* info) {
    ConfigureModel(width16, height16, params, config, info);
}

void RateModelAInit(const RateModelConfig* config, const RatePictureInfo* info,
                    RateModelAState* state, int32_t bufferFrames, float qpCapFactor) {
    *state = RateModelAState{};
    InitCore(config, info, state);
    const double b = static_cast<float>(config->bitRate);
    const float f = config->frameRate;
    state->bufferSeconds = Rnd(static_cast<float>(bufferFrames) / f);
    state->bufferFrames = bufferFrames;
    state->qpCapFactor = qpCapFactor;
    state->windowKbitT = state->windowKbitA =
        static_cast<float>(Rnd(state->bufferSeconds * b / 1000));
}

void RateModelAResetRateRecord(RateRecord* record) { ResetRateRecord(record); }

void RateModelAPictureTargets(const RateModelConfig* c, RatePictureInfo* info, RateModelAState* s,
                              RateRecord* rr, uint8_t fieldPicture) {
    const int32_t n0 = s->gopPictures;
    const int32_t m = s->anchorDistance;
    double ti = static_cast<double>(s->targetI);
    double tp = static_cast<double>(s->targetP);
    double tb = static_cast<double>(s->targetB);
    s->meanQuadVariance = s->meanMinQuadVariance = s->meanBlockVariance = 0;
    s->meanMinBlockVariance = s->quadrantMeanSum = 0;
    if (info->sliceCode == kRateSliceI) {
        const uint32_t v = s->windowBudget;
        const int32_t n = c->complexityTracking ? ((n0 + 1) >> 3) + n0 + 1 : n0 + 1;
        // The share of the pictures the ending window did not code leaves the budget.
        const uint32_t notCoded = static_cast<uint32_t>(n - s->windowCoded) * v;
        s->remainingBits -= Rnd(static_cast<double>(notCoded) / n);
        const double before = s->carryOver;
        s->carryOver += s->remainingBits;
        const double a = Soften(s->carryOver, v);
        rr->kP = s->kP;
        rr->kB = s->kB;
        rr->minTarget = static_cast<double>(s->minTarget);
        if (c->complexityTracking) {
            s->remainingBits = Rnd(Rnd(rr->bitRate * n / rr->frameRate) + a);
            if (s->remainingBits < 0)
                s->remainingBits = 0;
            else
                s->carryOver -= a;
        } else {
            s->carryOver = before;
            s->remainingBits += Rnd(n0 * rr->bitRate / rr->frameRate);
        }
        const auto un = static_cast<uint32_t>(n0);
        const auto um = static_cast<uint32_t>(m);
        if (!fieldPicture)
            rr->remainingP = static_cast<int32_t>(um ? un / um + un % um : 0);
        else
            rr->remainingP = m == 1 ? n0 : (n0 - 1) / 2 + 1;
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

void RateModelAMeasureTexture(const RatePictureInfo* info, const uint8_t* lumaOrigin,
                              uint32_t lumaStride, RateModelAState* state, const MbStats* stats) {
    MeasureTexture(info, lumaOrigin, lumaStride, state, stats, &state->quadrantMeanSum,
                   MbTextureHistogramA, MbTextureHistogramASse2);
}

void RateModelABeginPicture(const RateModelConfig* c, RatePictureInfo* info,
                            const uint8_t* lumaOrigin, uint32_t lumaStride, RateModelAState* s,
                            RateRecord* rr, WorkerPool*, const Picture* pic,
                            const Picture* refPicture) {
    UpdateRates(c, rr, EncoderDisplayNumber(pic));
    if (c->complexityTracking && c->sceneCutLimit) s->qpBase = 12;
    int32_t cut = pic->enc.sceneCut ? 1 : 0;
    if (refPicture && info->sliceCode == kRateSliceP && refPicture->enc.sceneCut) cut = 1;
    if (c->complexityTracking) {
        if (info->sliceCode == kRateSliceP || info->sliceCode == kRateSliceB)
            LookaheadOffset(s, pic);
        else
            s->measureOffset = s->offsetUsed = s->measureGain = 0;
    }
    RateModelAPictureTargets(c, info, s, rr, pic->fieldFlag);
    RateModelAMeasureTexture(info, lumaOrigin, lumaStride, s, &pic->mbStats);
    if (info->sliceCode == kRateSliceI)
        RateModelAChooseQpI(c, info, s, rr, cut);
    else if (info->sliceCode == kRateSliceP)
        RateModelAChooseQpP(c, info, s, rr, cut);
    else if (info->sliceCode == kRateSliceB)
        RateModelAChooseQpB(c, info, s, rr, cut);
}

void RateModelAChooseQpI(const RateModelConfig* c, RatePictureInfo* info, RateModelAState* s,
                         RateRecord* rr, int32_t cut) {
    if (rr->firstI) {
        s->lastBitsI = s->targetI;
        s->lastQpI = c->initialQpI;
        rr->qpI = c->initialQpI;
    }
    const double q = VirtualBufferStep(s, s->lastBitsI, s->targetI, &s->bufferI, true);
    const int32_t qpc = QpCandidate(s, q, s->lastQpI, false);
    const int32_t k = TextureClass(s->meanMinBlockVariance);
    const int32_t g = k / 2;
    const int32_t j = BppClassA(c, rr);
    const int32_t qm = IntraModelQp(s, k);
    int32_t qp = qpc + Clamp(qm - qpc, -4, 4) / 4;
    if (c->dynamicRate && !rr->firstI) {
        qp = kIntraQpBaseTable[j][g] + qm - (c->intraQpFlag == 0 ? 2 : 0);
        ExcessPercentages(s);
        const int32_t e = ExcessIndex(s->excessPercentT);
        qp += kIntraExcessQpTable[Clamp(e, 0, 19)];
        if (qp < qm) qp = qm;
        if (qp < kIntraQpFloorTable[j]) qp = kIntraQpFloorTable[j];
        const int32_t cap = TruncI32(static_cast<float>(rr->lastQp) * s->qpCapFactor);
        if (qp > cap) qp = cap;
    } else if (qp > QpCeiling(j, g)) {
        qp = QpCeiling(j, g);
    }
    if (c->sceneCutLimit) {
        if (cut) {
            s->picturesSinceCut = 0;
        } else if (rr->qpP != 0) {
            qp = Around(qp, rr->qpP, TruncI32(static_cast<float>(rr->qpP) * 0.2f));
        }
    }
    qp = Clamp(qp, kModelQpMin, kModelQpMax);
    info->qp = rr->qpI = qp;
}

namespace {

// Outside dynamic rates a P picture's QP moves from the last P QP (or the median of the last
// three) by at most 4 down and 5 up a picture, so the rate settles without pumping.
constexpr int32_t kPStepDown = -4;
constexpr int32_t kPStepUp = 5;
// The lowest QP the regression may ask for.
constexpr int32_t kRegressionQpMin = 18;

// The QP that the last three P pictures' bits against 1/QP, fitted by least squares, give for
// the target; 0 when the fit is off the models' range.
int32_t RegressionQp(const RateModelAState* s) {
    double sa = 0, sb = 0, sab = 0, saa = 0;
    for (int i = 0; i < 3; ++i) {
        const double a = s->invQpHistP[i], b = s->bitsHistP[i];
        sa += a;
        sb += b;
        sab += a * b;
        saa += a * a;
    }
    const double ma = sa / 3, mb = sb / 3;
    const double slope = (sab - 3 * ma * mb) / (saa + 1e-6 - 3 * ma * ma);
    const double intercept = mb - ma * slope;
    const auto y =
        static_cast<float>((static_cast<double>(s->targetP) - intercept) / (slope + 1e-6));
    const int32_t qpr = TruncI32(1.0f / y + 0.5f);
    return qpr >= kModelQpMin ? Clamp(qpr, kRegressionQpMin, kModelQpMax) : 0;
}

// Under dynamic rates: the QP from how far the window's bits run above their average, stepped
// down when the last P picture spent well under its target and up when far over.
int32_t BufferDrivenQpP(const RateModelAState* s, const RateRecord* rr) {
    const int32_t qpP = rr->qpP;
    int32_t e = ExcessQp(kPExcessQpTable, s->excessPercentA, -3, 9);
    const double m = s->anchorDistance;
    const double gop = Rnd(m * rr->bitRate / rr->frameRate);
    const double t = Rnd(std::min(s->lastTargetP, kPoint9 * gop));
    const double bits = s->windowLastBitsP;
    // The higher the QP, the further the excess may pull it down.
    const int32_t floor = qpP < 23 ? 0 : qpP < 30 ? -1 : qpP < 37 ? -2 : qpP < 44 ? -3 : -4;
    if (e < floor) e = floor;
    int32_t qp = qpP + e;
    if (qp < qpP && !(bits < 0.800000011920929 * t)) qp = qpP;
    if (bits < kPoint1 * t)
        qp = qpP - 4;
    else if (bits < 0.25 * t)
        qp = qpP - 3;
    else if (bits < 0.5 * t)
        qp = qpP - 2;
    else if (bits <= 0.75 * t)
        qp = qpP - 1;
    if (qp == qpP &&
        bits >= static_cast<float>(1.25 * s->anchorDistance) * rr->bitRate / rr->frameRate)
        qp = qpP + 1;
    // Large steps down are damped at low and middle QPs, where each step costs most bits.
    if (qp <= qpP - 2) {
        if (qpP <= 32)
            qp = qpP - 1;
        else if (qpP <= 38)
            qp = qpP - 2;
    }
    return qp < 8 ? 8 : qp;
}

// The first P pictures of a rate under dynamic rates: the excess term, held up while the window
// has too few pictures to trust it (40 and 20: the excess, in per cent, under which the second
// and third pictures may step down).
int32_t EarlyDynamicQpP(RateModelAState* s, const RateRecord* rr) {
    ExcessPercentages(s);
    int32_t e = ExcessQp(kPExcessQpTable, s->excessPercentA, -3, 9);
    if (s->countP <= 2 && e < 0) e = 0;
    int32_t qp = rr->qpP + e;
    if (s->countP == 0) qp += 3;
    if (s->countP == 1 && s->excessPercentA < 40) qp -= 2;
    if (s->countP == 2 && s->excessPercentA < 20) qp -= 1;
    return qp;
}

// The limits every P choice ends with: near a scene cut the QP stays close to the intra
// picture's, and the lookahead's motion measure moves it within an eighth down and a quarter up
// (no higher than 42 when it raises it).
int32_t LimitQpP(const RateModelConfig* c, RateModelAState* s, const RateRecord* rr, int32_t cut,
                 int32_t qp) {
    if (c->sceneCutLimit) qp = SceneCutLimitP(s, rr->qpI, cut, qp);
    if (c->complexityTracking) {
        const int32_t t = Clamp(s->measureOffset, -(qp >> 3), qp >> 2);
        if (t < 0 || qp + t <= 42) {
            qp += t;
            s->offsetUsed = t;
        } else if (qp < 42) {
            s->offsetUsed = 42 - qp;
            qp = 42;
        }
    }
    return Clamp(qp, kModelQpMin, kModelQpMax);
}

}  // namespace

// A P picture's QP. The virtual buffer's step gives a candidate; once three P pictures are
// known, the regression of their bits on 1/QP (when enabled) or the median of their QPs moves
// toward it by a bounded step, capped by a ceiling of texture and bits per pixel; before that the
// last P QP does. Under dynamic rates the buffer-driven rule decides instead.
void RateModelAChooseQpP(const RateModelConfig* c, RatePictureInfo* info, RateModelAState* s,
                         RateRecord* rr, int32_t cut) {
    if (rr->firstP) {
        s->lastBitsP = s->targetP;
        s->lastQpP = c->initialQpP;
        rr->firstP = 0;
    }
    const double q = VirtualBufferStep(s, s->lastBitsP, s->targetP, &s->bufferP, false);
    const int32_t qpc = QpCandidate(s, q, s->lastQpP, false);
    const int32_t k = TextureClass(s->meanMinBlockVariance);
    const int32_t g = k / 2;
    const int32_t j = BppClassA(c, rr);
    for (int i = 0; i < 3; ++i) {
        s->bitsHistP[i] = s->bitsHistP[i + 1];
        s->invQpHistP[i] = s->invQpHistP[i + 1];
    }
    s->bitsHistP[3] = static_cast<float>(s->targetP);
    s->invQpHistP[3] = 0.0f;
    int32_t qp = 0;
    enum class Next { kCeiling, kCutLimits, kBufferDriven } next = Next::kCeiling;
    if (c->regressionQp && s->countP >= 3) {
        if (const int32_t qpr = RegressionQp(s); qpr != 0) {
            const int32_t q3 = QpOfInverse(s->invQpHistP[2]);
            qp = q3 + Clamp(qpr - q3, -s->maxQpStep, s->maxQpStep);
        } else {
            const int32_t q0 = QpOfInverse(s->invQpHistP[0]);
            const int32_t q1 = QpOfInverse(s->invQpHistP[1]);
            const int32_t q2 = QpOfInverse(s->invQpHistP[2]);
            const int32_t median = std::max(std::min(q0, q1), std::min(std::max(q0, q1), q2));
            qp = median + Clamp(qpc - median, kPStepDown, kPStepUp);
        }
        if (c->dynamicRate) next = Next::kBufferDriven;
    } else {
        if (s->countP == 0) rr->qpP = rr->qpI;
        qp = c->dynamicRate ? EarlyDynamicQpP(s, rr)
                            : rr->qpP + Clamp(qpc - rr->qpP, kPStepDown, kPStepUp);
        next = Next::kCutLimits;
    }
    if (next == Next::kBufferDriven) {
        ExcessPercentages(s);
        qp = BufferDrivenQpP(s, rr);
    } else if (next == Next::kCeiling && qp > QpCeiling(j, g)) {
        qp = QpCeiling(j, g);
    }
    qp = LimitQpP(c, s, rr, cut, qp);
    info->qp = rr->qpP = qp;
    s->lastTargetP = static_cast<double>(s->targetP);
    if (c->dynamicRate && s->rateChanged && c->bFrames == 0) RefreshWindowKbits(s, rr);
    s->invQpHistP[3] = 1.0f / static_cast<float>(qp);
}

void RateModelAChooseQpB(const RateModelConfig* c, RatePictureInfo* info, RateModelAState* s,
                         RateRecord* rr, int32_t cut) {
    if (rr->firstB) {
        s->lastBitsB = s->targetB;
        s->lastQpB = c->initialQpB;
        rr->firstB = 0;
    }
    const double q = VirtualBufferStep(s, s->lastBitsB, s->targetB, &s->bufferB, false);
    const int32_t qpc = QpCandidate(s, q, s->lastQpB, true);
    const int32_t k = TextureClass(s->meanMinBlockVariance);
    const int32_t g = k / 2;
    const int32_t j = BppClassA(c, rr);
    const float lastTwo = std::min(s->invQpHistP[2], s->invQpHistP[3]);
    const auto offset = [&](int32_t qb) {
        const int32_t o = qpc - qb;
        return o < 1 ? 0 : std::min<int32_t>(o, kBQpOffsetTable[j][g]);
    };
    const uint32_t m = static_cast<uint32_t>(s->anchorDistance);
    int32_t qp = 0;
    if (c->regressionQp && s->countB >= 3 * m - 3) {
        const int32_t qb = Clamp(QpOfInverse(lastTwo), 2, 51);
        if (!c->dynamicRate) {
            qp = qb + offset(qb);
        } else {
            ExcessPercentages(s);
            const double left =
                Rnd(static_cast<float>(m) * (rr->bitRate / rr->frameRate) - s->windowLastBitsP);
            if (static_cast<float>(left) > 0.0f) {
                const int32_t e = ExcessQp(kBExcessQpTable, s->excessPercentA, -3, 11);
                const int32_t qr = QpOfInverse(lastTwo);
                qp = qr + e + (qr >= 36 ? 2 : 1);
            } else {
                qp = 51;
            }
        }
    } else {
        int32_t qb = QpOfInverse(lastTwo);
        if (s->countP == 1 && static_cast<uint32_t>(c->bFrames) > s->countB) {
            const double inverse = std::min(1.0 / rr->qpI, static_cast<double>(s->invQpHistP[3]));
            qb = TruncI32(static_cast<float>(1.0 / inverse) + 0.1f);
        }
        qb = Clamp(qb, 2, 51);
        if (!c->dynamicRate) {
            qp = qb + offset(qb);
        } else {
            ExcessPercentages(s);
            int32_t e = ExcessQp(kBExcessQpTable, s->excessPercentA, -3, 11);
            if (s->countP >= 1 && s->countP <= 3 && e < 0) e = 0;
            const int32_t qr = QpOfInverse(lastTwo);
            const int32_t extra = s->countP == 1 ? 3 : s->countP == 2 ? 2 : s->countP == 3 ? 1 : 0;
            qp = qr + e + extra;
        }
    }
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
    info->qp = Clamp(qp, kModelQpMin, kModelQpMax);
    if (c->dynamicRate && s->rateChanged) RefreshWindowKbits(s, rr);
}

void RateModelARecordPicture(RatePictureInfo* info, uint32_t, RateModelAState* s, double,
                             double* qpModel, const int64_t* bits, RateRecord*, const Picture*) {
    const double q = info->qp;
    *qpModel = q;
    const int64_t b = *bits;
    if (info->sliceCode == kRateSliceI) {
        s->lastBitsI = b;
        s->lastQpI = TruncI32(q);
    } else if (info->sliceCode == kRateSliceP) {
        s->lastBitsP = b;
        s->lastQpP = TruncI32(q);
    } else if (info->sliceCode == kRateSliceB) {
        s->lastBitsB = b;
        s->lastQpB = TruncI32(q);
    }
    RecordCore(info->sliceCode, s, q, b, false);
}

void RateModelAUpdateState(const RateModelConfig* c, const RatePictureInfo* info, int64_t* pair,
                           RateModelAState* s, int64_t bits, RateRecord* rr) {
    pair[0] = bits;
    pair[1] = 0;
    const double b = static_cast<double>(bits);
    const double perPicture = rr->bitRate / rr->frameRate;
    const auto excess = [&](int64_t target) {
        s->excessKbitT = AddExcess(s->excessKbitT, b - static_cast<double>(target));
        s->excessKbitA = AddExcess(s->excessKbitA, b - perPicture);
    };
    if (info->sliceCode == kRateSliceP) {
        if (c->dynamicRate) {
            excess(s->targetP);
            s->windowLastBitsP = static_cast<float>(b);
        }
        s->bitsHistP[3] = static_cast<float>(b);
        s->countP += 1;
    } else if (info->sliceCode == kRateSliceB) {
        if (c->dynamicRate) excess(s->targetB);
        s->countB += 1;
    } else if (info->sliceCode == kRateSliceI) {
        if (c->dynamicRate && !rr->firstI) excess(s->targetI);
        s->countI += 1;
    }
    rr->firstI = 0;
    rr->lastQp = info->qp;
    s->windowCoded += 1;
}

}  // namespace zx
