/*
 * Picks a QP for a picture from what earlier pictures cost, then learns from the bits this one
 * took. The caller writes the picture type and frame rate into the one shared RateModelCState.
 * RateModelCBeginPicture turns them and the picture's measures into a complexity and a QP, and
 * RateModelCEndPicture feeds the real bits and QP back into the overspend, the model means and the
 * QP average that PictureStep reads next time. RateModelCInit comes first, then begin and end
 * alternate, because the end step uses the type, cut and complexity left by the begin step.
 */
#include "encoder/ratecontrol/rate_model_c.h"

#include <cmath>

#include "base/dpb.h"
#include "base/syntax_records.h"
#include "encoder/ratecontrol/rate_model_impl.h"

namespace zx {

using namespace rate_detail;

namespace {

constexpr double kLog2Of1p3Times6 = 2.27107;   // 6 log2 1.3
constexpr double kLog2Of1p4Times6 = 2.912561;  // 6 log2 1.4
// As a QP distance this is 6 log2 1.514528, about 3.6; applied twice it is about 7.2.
constexpr double kBand = 1.514528;

double StepOf(double qp) { return 0.85 * std::pow(2.0, (qp - 12.0) / 6.0); }

// Takes the smaller number from the larger, since the unsigned difference would wrap the other way
// round.
uint32_t FrameDistance(const Picture* a, const Picture* b) {
    const uint32_t x = EncoderDisplayNumber(a), y = EncoderDisplayNumber(b);
    return x > y ? x - y : y - x;
}

// The QP of an intra or P picture from the model (intra: kind 0, P: kind 1).
int32_t PictureStep(RateModelCState* s, int kind) {
    const bool wasIntra = IsIntraSlice(s->lastType) || (IsPOrSpSlice(s->lastType) && s->lastCut);
    // The overspend as a fraction of the bits due so far. The extra picture in the divisor keeps
    // it nonzero before anything is coded.
    const double ro = static_cast<double>(s->overspend) /
                      ((static_cast<double>(s->pictureCount) + 1) * s->bitRate / s->frameRate);
    double step;
    bool band = false;
    // An intra picture after a non-intra one starts from the running QP average. That average is
    // kept in P terms, so the step is divided by 1.4, about 2.9 QP finer.
    if (kind == 0 && !IsIntraSlice(s->lastType)) {
        step = StepOf(s->avgQpEq) / 1.4;
    } else if (kind == 1 && wasIntra) {
        step = StepOf(s->lastQpI + 2);
    } else {
        const double k = s->modelCount;
        // The share is enlarged while few pictures back the model: two shares at k = 1, 1.1 at k =
        // 10. Dividing the mean m by it gives the step per unit of complexity.
        const double d = (k + 1) * s->perFrame / k;
        double s0 = s->avgModel / d;
        if (ro > 0.01 && s->windowAvgModel > 1.5 * s->avgModel) s->eventCount += 1;
        const double n = s->modelCount;
        const double f = static_cast<double>(s->framesTotal);
        // Overspend up to 4% is tolerated. The excess is spread over the pictures left: with a
        // share of 100000, ro 0.14, n 100 and f 300, e is 5000, d is 101000 and h is about 1.05,
        // so the step grows by 5%.
        if (ro > 0.04 && (f - n <= 0 || n * ro / f > 0.04)) {
            const double e =
                f > n ? s->perFrame * (ro - 0.04) * n / (f - n) : s->perFrame * (ro - 0.04);
            double g = 1.0;
            if (s->windowAvgModel > s->avgModel) {
                const double w = s->eventFraction <= 0.03 ? (s->avgModel + s->windowAvgModel) * 0.5
                                                          : s->windowAvgModel;
                g = w / s->avgModel;
            }
            const double h = d / (d - e);
            if (h > g) g = h < 2.0 ? h : 2.0;
            if (g > 1.0) s0 *= g;
        }
        step = s->complexity * s0;
        band = true;
    }
    // Written as a negation so that a NaN also lands on 0.85, the step of QP 12.
    if (!(step >= 0.85)) step = 0.85;
    double budget = 2.0 * s->bitRate;
    // The integer division keeps the budget at two seconds of bits until picture 50, then it grows
    // with the square root. At 100 pictures it is four seconds, so an overspend of one second of
    // bits gives a factor of 1.25.
    const double root = std::sqrt(static_cast<double>(s->pictureCount / 25));
    if (root > 1.0) budget *= root;
    double factor = static_cast<double>(s->overspend) / budget + 1.0;
    factor = Clamp(factor, 0.5, 2.0);
    if (s->pictureCount < 5) factor = 1.0;
    step *= factor;
    if (band) {
        const double r =
            IsIntraSlice(s->lastType) || wasIntra ? s->lastQpI + kLog2Of1p4Times6 : s->lastQpP;
        const double sr = StepOf(r);
        double lo = sr / kBand, hi = sr * kBand;
        // A strong correction widens the band on its own side only, so an overspend can raise the
        // QP by about 7.2 but still lower it by no more than about 3.6.
        if (factor > 1.05)
            hi *= kBand;
        else if (factor < 0.95)
            lo /= kBand;
        step = step < lo ? lo : (step < hi ? step : hi);
    }
    // Inverts StepOf and rounds to the nearest QP: a step of 1.7 gives 18. The factor may have
    // taken the step below 0.85, so the caller clamps the result.
    return TruncI32(12.0 + 6 * std::log(step / 0.85) / std::log(2.0) + 0.5);
}

}  // namespace

void RateModelCInit(RateModelCState* s, uint32_t width16, uint32_t height16,
                    const EncoderParams* p) {
    // The mode is written by the encoder core, so it has to survive the clearing of the state.
    const int32_t mode = s->mode;
    *s = RateModelCState{};
    s->mode = mode;
    s->firstPicture = 1;
    s->dynamicRate = static_cast<int8_t>(p->rateModelSwitchA);
    s->configFrameRate = p->frameRate;
    s->configBitRate = static_cast<int32_t>(p->bitRate);
    s->width = static_cast<int32_t>(width16);
    s->height = static_cast<int32_t>(height16);
    s->sceneCutLimit = static_cast<uint8_t>(p->rateModelSwitchC);
    s->bitRate = static_cast<float>(s->configBitRate);
    s->frameRate = s->configFrameRate;
    s->newFrameRate = 30.0;
    s->qp = 30;
    // The two sums give the starting average, 0.23 / 0.01 = 23, with so little weight that the
    // first coded picture all but replaces it.
    s->weightSum = 0.01;
    s->qpSum = 0.23;
    s->avgQpEq = 23.0;
    s->lastType = 2;
    s->windowCount = -1;
    s->perFrame = static_cast<float>(s->configBitRate) / static_cast<double>(s->configFrameRate);
    s->framesTotal = p->frameCount;
    s->typeRef0 = s->typeRef1 = 11;
}

int8_t RateModelCBeginPicture(RateModelCState* s, const uint8_t*, uint32_t, const Picture* pic,
                              const Picture* refPicture, const Picture* ref0, const Picture* ref1) {
    if (pic) {
        const bool pOrB = IsPOrSpSlice(s->pictureType) || IsBSlice(s->pictureType);
        if (ref0 && pOrB) {
            s->qpRef0 = ref0->enc.codedQp;
            s->distRef0 = static_cast<int32_t>(FrameDistance(pic, ref0));
            s->typeRef0 = ref0->sliceType;
        } else {
            s->typeRef0 = 11;
            s->qpRef0 = s->distRef0 = 0;
        }
        if (ref1 && IsBSlice(s->pictureType)) {
            s->qpRef1 = ref1->enc.codedQp;
            s->distRef1 = static_cast<int32_t>(FrameDistance(pic, ref1));
            s->typeRef1 = ref1->sliceType;
        } else {
            s->typeRef1 = 11;
            s->qpRef1 = s->distRef1 = 0;
        }
        // A picture no other picture predicts from is rated as a B picture.
        if (!IsBSlice(s->pictureType) && !pic->usedForReference) s->pictureType = 1;
    }
    const uint32_t frame = pic ? EncoderDisplayNumber(pic) : 0;
    // Frame 0 takes the rates outright. Later frames move a tenth of the way to the new frame
    // rate, 30 to 29.5 when 25 is asked for, unless dynamicRate is set, which holds the rate.
    if (frame == 0) {
        s->frameRate = s->newFrameRate;
        s->bitRate = static_cast<float>(s->configBitRate);
    } else if (s->dynamicRate == 0) {
        s->frameRate = kPoint1 * s->newFrameRate + kPoint9 * s->frameRate;
    }
    s->perFrame = s->bitRate / s->frameRate;
    const int32_t t = s->pictureType;
    int32_t cut = pic && pic->enc.sceneCut ? 1 : 0;
    if (refPicture && IsPOrSpSlice(t) && refPicture->enc.sceneCut) cut = 1;
    s->cut = cut;
    const double texture = pic ? std::sqrt(static_cast<double>(pic->mbStats.meanTexture)) : 0.0;
    // Both measures enter as square roots, so the factor 3.162278 below is a tenfold ratio of
    // motion to texture.
    double c = 0;
    if (IsIntraSlice(t)) {
        c = texture;
    } else if (IsPOrSpSlice(t)) {
        const double motion = pic ? std::sqrt(static_cast<double>(pic->enc.lookaheadMotion)) : 0.0;
        // A P picture whose motion dwarfs its texture is rated as intra for its complexity.
        c = cut || (texture > 10.0 && motion > 3.162278 * texture) ? texture : motion;
    }
    if (c < 10.0) c = 10.0;
    if (!IsBSlice(t))
        s->complexity = s->prevComplexity <= 0 ? c : (c + 7 * s->prevComplexity) * 0.125;
    const bool intraLike = IsIntraSlice(t) || (IsPOrSpSlice(t) && cut);
    int32_t qp;
    if (intraLike) {
        qp = s->firstPicture ? 23 : PictureStep(s, 0);
    } else if (IsPOrSpSlice(t)) {
        qp = PictureStep(s, 1);
    } else if (IsBSlice(t)) {
        // A single intra reference decides alone. Otherwise the nearer reference weighs more: QP
        // 24 at distance 1 and QP 30 at distance 2 give 26, and the B offset makes it 28.
        const bool intra0 = IsIntraSlice(s->typeRef0), intra1 = IsIntraSlice(s->typeRef1);
        double q;
        if (intra0 && intra1) {
            q = (s->qpRef0 + s->qpRef1) * 0.5 + kLog2Of1p4Times6;
        } else if (intra0) {
            q = s->qpRef0;
        } else if (intra1) {
            q = s->qpRef1;
        } else if (s->distRef0 > 0 && s->distRef1 > 0) {
            q = static_cast<double>(int64_t{s->qpRef0} * s->distRef1 +
                                    int64_t{s->qpRef1} * s->distRef0) /
                (s->distRef0 + s->distRef1);
        } else {
            q = s->distRef1 > 0 ? s->qpRef1 : s->distRef0 > 0 ? s->qpRef0 : 0;
        }
        qp = TruncI32(q + kLog2Of1p3Times6 + 0.5);
    } else {
        qp = s->qp;
    }
    qp = Clamp(qp, kModelQpMin, kModelQpMax);
    // The window is closed only after PictureStep has read its mean. Its share of costly pictures
    // is kept in eventFraction for the next window; the count test avoids a division by zero.
    if (intraLike) {
        s->lastQpI = qp;
        s->windowModelSum = s->windowAvgModel = 0;
        if (s->windowCount > 0)
            s->eventFraction = static_cast<double>(s->eventCount) / s->windowCount;
        s->windowCount = -1;
        s->eventCount = 0;
    } else if (IsPOrSpSlice(t)) {
        s->lastQpP = qp;
    }
    s->qp = qp;
    return static_cast<int8_t>(qp);
}

void RateModelCEndPicture(RateModelCState* s, uint32_t bits, int8_t qp) {
    s->qp = qp;
    // The QPs the next pictures start from are those the picture was coded with: a picture the
    // encoder coded again at a higher QP (over budget) must not hand its first QP on.
    if (IsIntraSlice(s->pictureType) || (IsPOrSpSlice(s->pictureType) && s->cut))
        s->lastQpI = qp;
    else if (IsPOrSpSlice(s->pictureType))
        s->lastQpP = qp;
    // Pictures below their share bring this down, so it can go negative and later lower the QP.
    s->overspend += TruncI64(static_cast<double>(bits) + 0.5 - s->bitRate / s->frameRate);
    s->pictureCount += 1;
    s->firstPicture = 0;
    double step = StepOf(qp);
    s->weightSum = 0.95 * s->weightSum + 1.0;
    // An intra picture counts as 1.4 times its step, so QP 23 enters as about 25.9. The 0.95 decay
    // limits the memory to about twenty pictures.
    const double equivalent = IsIntraSlice(s->pictureType) ? 12.0 + 6 * std::log2(step * 1.4 / 0.85)
                                                           : 12.0 + 6 * std::log2(step / 0.85);
    s->qpSum = 0.95 * s->qpSum + equivalent;
    s->avgQpEq = s->qpSum / s->weightSum;
    s->lastType = s->pictureType;
    s->lastCut = s->cut;
    // Done after the QP average has used the real step. It takes out the B offset so that m is
    // comparable across picture types.
    if (IsBSlice(s->pictureType)) step /= 1.3;
    s->prevComplexity = s->complexity;
    if (s->prevComplexity > 0) {
        const double m = bits * step / s->prevComplexity;
        s->modelCount += 1;
        s->modelSum += m;
        s->avgModel = s->modelSum / s->modelCount;
        // An intra picture set this to -1, so its own end brings it to 0 and adds nothing to the
        // window; the next picture makes it 1.
        s->windowCount += 1;
        // The first picture after an intra picture does not enter the window mean.
        if (s->windowCount > 0) {
            s->windowModelSum += m;
            s->windowAvgModel = s->windowModelSum / s->windowCount;
        }
    }
}

bool RateModelCOverBudget(const RateModelCState* s, uint32_t bits) {
    // Frame rates above 30 and outside 50 to 60 are judged as 30. At 25 pictures and 1000000 bits
    // per second, the limit is 400000 bits.
    uint32_t p = TruncU32(s->frameRate * 100.0);
    if (!(p <= 3000 || (p >= 5000 && p <= 6000))) p = 3000;
    // In 64 bits: a large first picture (above 1.7 Mbit at 25 pictures per second) wrapped a
    // 32-bit product and passed as within budget.
    return static_cast<double>(uint64_t{p} * bits) > s->bitRate * 100.0 * 10.0;
}

}  // namespace zx
