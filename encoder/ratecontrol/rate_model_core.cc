// The TM5 core shared by picture rate models A and B.
#include <cmath>

#include "encoder/ratecontrol/rate_model_impl.h"

namespace zx::rate_detail {

// Both records are cleared first, so fields not set here start from their defaults. InitCore takes
// its rates, GOP shape and macroblock count from them and must run afterwards.
void ConfigureModel(uint32_t width16, uint32_t height16, const EncoderParams* p, RateModelConfig* c,
                    RatePictureInfo* info) {
    *c = RateModelConfig{};
    c->initialQpI = 29;
    c->initialQpP = 29;
    c->width = static_cast<int32_t>(width16);
    c->height = static_cast<int32_t>(height16);
    c->dynamicRate = static_cast<int8_t>(p->rateModelSwitchA);
    c->intraQpFlag = static_cast<int8_t>(p->rateModelSwitchD);
    c->keyInterval = p->rateWindowFrames;
    c->bFrames = p->bFrames;
    c->initialQpB = 30;
    c->frameRate = p->frameRate;
    c->bitRate = static_cast<int32_t>(p->bitRate);
    c->maxQpStep = 2;
    c->complexityTracking = static_cast<uint8_t>(p->intervalsFromSeconds);
    c->regressionQp = static_cast<uint8_t>(p->rateModelSwitchB);
    c->sceneCutLimit = static_cast<uint8_t>(p->rateModelSwitchC);
    *info = RatePictureInfo{};
    info->mbCount = c->width * c->height / 256;
    info->qp = 30;
    info->width = c->width;
    info->height = c->height;
}

void InitCore(const RateModelConfig* c, const RatePictureInfo* info, Tm5CoreState* s) {
    const double b = static_cast<float>(c->bitRate);
    const double f = c->frameRate;
    s->gopPictures = c->keyInterval - 1;
    s->anchorDistance = c->bFrames + 1;
    s->kP = 1.0;
    s->kB = Rnd(1.4);
    // The least target is an eighth of one picture's share of the channel.
    s->minTarget = TruncI64(Rnd(b / (8 * f)));
    s->targetI = s->targetP = s->targetB = s->minTarget;
    s->complexityI = Rnd(160 * b / 115);
    s->complexityP = Rnd(60 * b / 115);
    s->complexityB = Rnd(42 * b / 115);
    s->remainingBits = 0;
    s->reaction = Rnd(2 * b / f);
    // Set so that VirtualBufferStep turns an untouched buffer into a step of 31 * d0 / reaction =
    // 10, or 14 for B pictures, before activity scales it.
    const double d0 = Rnd(10 * s->reaction / 31);
    s->bufferI = s->initialBufferI = d0;
    s->bufferP = s->initialBufferP = Rnd(s->kP * d0);
    s->bufferB = s->initialBufferB = Rnd(s->kB * d0);
    // Stands in for a previous picture with an activity of 400 per macroblock, since
    // MeasureTexture normalises against the last sum.
    s->activitySum = info->mbCount * 400.0;
    // The lowest QP that QpCandidate can return; the highest is 30 above it, so 42 or 48.
    s->qpBase = c->complexityTracking && c->sceneCutLimit ? 12 : 18;
    s->maxQpStep = c->maxQpStep;
    for (int i = 0; i < 4; ++i) {
        s->bitsHistP[i] = 0.0f;
        s->invQpHistP[i] = 1.0f;
    }
    s->cifScale = Rnd(static_cast<double>(c->width * c->height / 256) / 396.0);
    // The 0.001 keeps the quotient finite when the frame rate is zero.
    s->avgPictureBits = TruncI32(b / (0.001 + f));
    s->smoothedMeasure = -1;
}

void ResetRateRecord(RateRecord* r) {
    *r = RateRecord{};
    r->firstI = r->firstP = r->firstB = 1;
    r->windowLength = 30;
    r->newBitRate = 100000.0;
    r->newFrameRate = 30.0;
    r->afterIntra = 1;
}

// With dynamicRate set, the rates stay fixed after frame 0 here and change only when RefreshWindow
// ends a window.
void UpdateRates(const RateModelConfig* c, RateRecord* rr, uint32_t frameNumber) {
    if (frameNumber == 0) {
        rr->frameRate = rr->newFrameRate;
        rr->bitRate = static_cast<float>(c->bitRate);
    } else if (c->dynamicRate == 0) {
        rr->frameRate = kPoint1 * rr->newFrameRate + kPoint9 * rr->frameRate;
    }
}

// Needs the meanActivity of the current picture, so the texture pass has to run first. With a
// reaction of 80000, a buffer of 25000 and a last picture 10000 bits over target, d is 35000 and
// the step is 13.5625 times the activity.
double VirtualBufferStep(Tm5CoreState* s, int64_t lastBits, int64_t target, double* buffer,
                         bool intra) {
    double d = static_cast<double>(lastBits - target) + *buffer;
    if (intra) {
        // An intra buffer that runs negative restarts at its initial fullness, while the P and B
        // buffers stop at empty.
        if (d < 0) d = s->initialBufferI;
        d = Rnd(d);
    } else if (!(d > 0)) {
        d = 0;
    }
    *buffer = d;
    const double q = Rnd(31 * d / s->reaction);
    return Rnd(q * s->meanActivity);
}

int32_t QpCandidate(const Tm5CoreState* s, double q, int32_t lastQp, bool bPicture) {
    const int32_t base = s->qpBase;
    const double lo = kQpStepTable[base];
    const double hi = kQpStepTable[base + 30];
    const double qc = q < lo ? lo : (q < hi ? q : hi);
    // Base 12 searches up to QP 51 and base 18 up to QP 48, so neither reads past the 52 table
    // entries.
    const int32_t n = base == 12 ? 40 : 31;
    int32_t i = 0;
    float best = INFINITY;
    for (int32_t k = 0; k < n; ++k) {
        const float d = std::fabs(static_cast<float>(Rnd(qc - kQpStepTable[base + k])));
        if (d <= best) {  // ties go to the later entry
            best = d;
            i = k;
        }
    }
    if (bPicture) i = Clamp(i, 0, 30);
    const int32_t diff = base + i - lastQp;
    if (diff > s->maxQpStep || diff < -s->maxQpStep) {
        // With base 18, a last QP of 30 and a step of 20.16, the nearest entry is QP 38 and the
        // limit of 2 brings it to 32. The clamp comes last, so the range wins over the step limit
        // when lastQp lies outside it.
        i = diff >= 0 ? lastQp + s->maxQpStep - base : lastQp - s->maxQpStep - base;
        i = Clamp(i, 0, 30);
    }
    return base + i;
}

// Picks the nearest table entry, the higher one on a tie: 1.5 lies midway between 1 and 2 and
// gives class 1. Anything above 177 falls in class 17.
int32_t TextureClass(double meanMinBlockVariance) {
    const auto v = static_cast<float>(meanMinBlockVariance);
    int32_t k = 0;
    float best = INFINITY;
    for (int32_t i = 0; i < 18; ++i) {
        const float d = std::fabs(kTextureClassTable[i] - v);
        if (d <= best) {
            best = d;
            k = i;
        }
    }
    return k;
}

// The entries are inclusive upper bounds: 0.05 passes the first three and gives class 3. Values
// above the last bound give class 8, the ninth row of the QP tables.
int32_t BppClass(double bpp) {
    for (int32_t j = 0; j < 8; ++j)
        if (bpp <= kBppClassTable[j]) return j;
    return 8;
}

int32_t IntraModelQp(const Tm5CoreState* s, int32_t k) {
    const double x = Rnd(static_cast<double>(s->targetI) / s->cifScale);
    // The second constant is negative in every row, so the divisor stays positive for any target
    // from zero up. Class 0 with a scaled target of 60000 gives about 25.86, and adding 0.75
    // before truncation makes it 26.
    const auto m = static_cast<float>(kIntraModelTable[k][0] / (x - kIntraModelTable[k][1]));
    return TruncI32(static_cast<double>(m) + 0.75);
}

// For a budget of 1000000, a carry of 300000 becomes 200000 and one of -300000 becomes -250000.
// Smaller carries pass unchanged.
double Soften(double carry, uint32_t v) {
    const double h = 0.2 * v;
    if (carry >= 0 && carry > 0.1 * v) return (carry - 0.1 * v) * 0.5 + 0.1 * v;
    if (carry < 0 && carry < -h) return (carry + h) * 0.5 - h;
    return carry;
}

// The caller must have set remainingBits and the P and B counts for the new window.
void StartWindowTargets(Tm5CoreState* s, RateRecord* rr, int32_t n) {
    const double r = s->remainingBits;
    rr->remainingI = 1;
    const double denominator = Rnd(rr->remainingP * s->complexityP / (rr->kP * s->complexityI)) +
                               Rnd(rr->remainingB * s->complexityB / (rr->kB * s->complexityI)) +
                               rr->remainingI;
    int64_t ti = TruncI64(Rnd(r / denominator));
    const int64_t least = TruncI64(rr->minTarget);
    if (ti < least) ti = least;
    s->targetI = ti;
    rr->remainingI -= 1;
    s->windowBudget = static_cast<uint32_t>(TruncI64(0.5 + r));
    s->windowAverage = TruncU32(r / n);
    s->windowCoded = 0;
}

namespace {

// A window refresh of the dynamic rates: the bit rate and frame rate that came with the
// picture, and the window's pictures.
void RefreshWindow(Tm5CoreState* s, RateRecord* rr, double frameRate) {
    s->rateChanged = rr->newBitRate == rr->bitRate ? 0 : 1;  // also set by a NaN rate
    rr->bitRate = rr->newBitRate;
    rr->frameRate = frameRate;
    const auto m = static_cast<uint32_t>(s->anchorDistance);
    // A window of 30 with an anchor distance of 3 splits into 10 P and 20 B pictures.
    rr->remainingP = static_cast<int32_t>(m ? rr->windowLength / m : 0);
    rr->remainingB = static_cast<int32_t>(rr->windowLength) - rr->remainingP;
    // Added to the old remainder, not assigned, so bits saved or overspent in the last window
    // carry into this one.
    s->remainingBits += Rnd(rr->newBitRate * (rr->remainingP + rr->remainingB)) / rr->frameRate;
}

// A window without dynamic rates that has coded all its P and B pictures takes the next
// window's share at the rates in use. Without it a stream with no later intra picture (no key
// interval) would code every picture after the first window at the least target.
void RefillWindow(Tm5CoreState* s, RateRecord* rr) {
    const auto m = static_cast<uint32_t>(s->anchorDistance);
    rr->remainingP = static_cast<int32_t>(m ? rr->windowLength / m : 0);
    rr->remainingB = static_cast<int32_t>(rr->windowLength) - rr->remainingP;
    s->remainingBits += Rnd(rr->bitRate * (rr->remainingP + rr->remainingB)) / rr->frameRate;
}

// Also catches a spent budget: a negative remainder or a NaN yields the least target.
int64_t AtLeastMinTarget(double t, const Tm5CoreState* s) {
    const int64_t v = TruncI64(t);
    return v < s->minTarget ? s->minTarget : v;
}

}  // namespace

double PTarget(const RateModelConfig* c, Tm5CoreState* s, RateRecord* rr) {
    rr->kB = 1.4;
    // Counts the B pictures left in units of P pictures. With 712500 bits, 9 P and 20 B at the
    // initial complexities, the share is 10 and the target 712500 / 19 = 37500. The bits
    // themselves are deducted later, by RecordCore.
    const double share = Rnd(rr->remainingB * rr->kP * s->complexityB / (1.4 * s->complexityP));
    const int64_t tp = AtLeastMinTarget(Rnd(s->remainingBits / (share + rr->remainingP)) + 0.5, s);
    rr->remainingP -= 1;
    // The count reaches zero after the last target is computed, so the new bits serve the next
    // picture. With B pictures in use, BTarget does the refill instead.
    if (c->bFrames == 0 && c->dynamicRate) {
        if (rr->remainingP == 0)
            RefreshWindow(s, rr, rr->newFrameRate);
        else if (rr->remainingP > 0)
            s->rateChanged = 0;
    } else if (c->bFrames == 0 && rr->remainingP == 0) {
        RefillWindow(s, rr);
    }
    return static_cast<double>(tp);
}

double BTarget(const RateModelConfig* c, Tm5CoreState* s, RateRecord* rr) {
    // The P pictures left in units of B pictures: the same 9 P and 20 B give a share of 18 and a
    // target of 712500 / 38 = 18750.
    const double share = Rnd(rr->remainingP * rr->kB * s->complexityP / (rr->kP * s->complexityB));
    const int64_t tb = AtLeastMinTarget(Rnd(s->remainingBits / (share + rr->remainingB)) + 0.5, s);
    rr->remainingB -= 1;
    if (!c->dynamicRate) {
        if (rr->remainingB == 0) RefillWindow(s, rr);
    } else {
        if (rr->remainingB == 0) {
            // The new window is about one second long, with the frame rate held to 2 to 30 and the
            // length made even: 25 gives 24 pictures.
            const double f =
                rr->newFrameRate < 2.0 ? 2.0 : (rr->newFrameRate < 30.0 ? rr->newFrameRate : 30.0);
            uint32_t length = TruncU32(f + 0.5);
            if (length & 1) --length;
            rr->windowLength = length;
            RefreshWindow(s, rr, f);
        } else if (rr->remainingB > 0) {
            s->rateChanged = 0;
        }
    }
    return static_cast<double>(tb);
}

void StoreTargets(Tm5CoreState* s, double ti, double tp, double tb) {
    s->complexityI = Rnd(s->complexityI);
    s->complexityP = Rnd(s->complexityP);
    s->complexityB = Rnd(s->complexityB);
    s->remainingBits = Rnd(s->remainingBits);
    s->targetI = TruncI64(Rnd(ti) + 0.5);
    s->targetP = TruncI64(Rnd(tp) + 0.5);
    s->targetB = TruncI64(Rnd(tb) + 0.5);
}

int32_t SceneCutLimitP(Tm5CoreState* s, int32_t qpI, int32_t cut, int32_t qp) {
    if (!cut) {
        // With an intra QP of 30 the floor is 26, as 4.5 truncates to 4. An intra QP of 0 switches
        // the limit off, here and at a cut, where the range would be 27 to 33.
        if (s->picturesSinceCut < 3 && qp < qpI && qpI != 0)
            qp = Around(qp, qpI, TruncI32(static_cast<float>(qpI) * 0.15f));
        s->picturesSinceCut += 1;
    } else if (qpI != 0) {
        qp = Around(qp, qpI, TruncI32(static_cast<float>(qpI) * 0.1f));
    }
    return qp;
}

void RecordCore(int32_t sliceCode, Tm5CoreState* s, double q, int64_t bits, bool smoothP) {
    const double step = std::pow(2.0, (q - 12.0) / 6.0);
    // The step is 1 at QP 12, so 40000 bits at QP 24 give a complexity of 160000. The target
    // functions divide the window by these values.
    const double complexity = static_cast<double>(bits) * step;
    if (sliceCode == kRateSliceI) {
        s->complexityI = complexity;
    } else if (sliceCode == kRateSliceP) {
        s->complexityP = smoothP ? (7 * s->complexityP + complexity) / 8 : complexity;
    } else if (sliceCode == kRateSliceB) {
        s->complexityB = complexity;
    }
    s->complexityI = Rnd(s->complexityI);
    s->complexityP = Rnd(s->complexityP);
    s->complexityB = Rnd(s->complexityB);
    // Charges the real bits, not the target, so a miss is spread over the pictures left in the
    // window.
    s->remainingBits = Rnd(Rnd(s->remainingBits) - static_cast<double>(bits));
    // Intra pictures stay out, so their size does not lift the average. An average of 40000 and a
    // picture of 60000 bits give 45000; the sum is formed in 64 bits because three times the
    // average may not fit in 32.
    if (sliceCode != kRateSliceI) {
        const int64_t low = static_cast<int32_t>(static_cast<uint32_t>(bits));
        s->avgPictureBits = static_cast<int32_t>((low + 3 * int64_t{s->avgPictureBits} + 2) >> 2);
    }
}

}  // namespace zx::rate_detail
