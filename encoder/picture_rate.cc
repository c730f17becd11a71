// The picture-level rate-control hooks: the QP of the picture about to be coded (fixed per
// type, a later pass's stored QP, the pivot modulation, or a rate model with its low-rate caps)
// and the bookkeeping after it.
#include <cmath>

#include "base/dpb.h"
#include "base/rounding.h"
#include "base/syntax_records.h"
#include "encoder/drivers.h"

namespace zx {

namespace {

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
bool InQpRange(int32_t q) { return q >= 0 && q <= 51; }

// The bits-per-pixel thresholds under which the caps hold, by frame rate.
bool LowRate(float bpp, float f) {
    struct Row {
        float maxRate;
        float bpp;
    };
    constexpr Row rows[] = {{10, 0.2605f}, {12, 0.217f},   {15, 0.1736f}, {24, 0.13025f},
                            {30, 0.1085f}, {50, 0.08683f}, {60, 0.0521f}};
    float lo = 0.0f;
    for (const Row& r : rows) {
        if (f > lo && f <= r.maxRate) return bpp < r.bpp;
        lo = r.maxRate;
    }
    return false;
}

void CapQp(EncoderContext* ctx, const Picture* pic) {
    const uint32_t t = pic->sliceType;
    int32_t qp = ctx->pictureQp;
    if (IsBSlice(t) && InQpRange(ctx->lastQpP) && qp >= 1.75 * ctx->lastQpP) qp = ctx->lastQpP + 2;
    const float f = pic->enc.frameRate;
    const float size =
        static_cast<float>(ctx->mbWidth * 16) * static_cast<float>(ctx->mbHeight * 16);
    const float bpp = f > 0.0f ? static_cast<float>(pic->enc.averageBitRate) / (size * f) : 0.0f;
    if (LowRate(bpp, f)) {
        const int32_t uncapped = qp;
        if (IsPSlice(t) && InQpRange(ctx->lastQpI) && qp > ctx->lastQpI + 5)
            qp = ctx->lastQpI + 5 < 40 ? ctx->lastQpI + 5 : 40;
        else if (IsBSlice(t) && InQpRange(ctx->lastQpI) && qp > ctx->lastQpI + 7)
            qp = ctx->lastQpI + 7 < 42 ? ctx->lastQpI + 7 : 42;
        else if (IsISlice(t) && InQpRange(ctx->lastQpP) && qp > ctx->lastQpP + 5)
            qp = ctx->lastQpP + 5 < 40 ? ctx->lastQpP + 5 : 40;
        // A cap that holds the QP down is the top of the range for this picture.
        if (qp < uncapped) ctx->rateRange.topQp = static_cast<int8_t>(qp);
    }
    ctx->pictureQp = static_cast<int8_t>(qp);
}

void BudgetStep(EncoderContext* ctx, const Picture* pic) {
    if (ctx->frameBitsFactor == 0) return;
    const float rate = pic->enc.frameRate;
    // A picture that brings no rate of its own is budgeted at the rate the model codes at.
    const uint32_t bits =
        pic->enc.averageBitRate != 0 ? pic->enc.averageBitRate : ctx->budgetBitRate;
    const float v = rate > 0.0f
                        ? static_cast<float>(bits) / rate * static_cast<float>(ctx->frameBitsFactor)
                        : 0.0f;
    ctx->frameBitBudget = v >= 2147483647.0f ? 2147483647 : static_cast<int32_t>(v);
}

// The picture's QP comes from a model whose QPs run from bottom to top.
void ChosenByModel(EncoderContext* ctx, int32_t bottom, int32_t top) {
    ctx->rateRange.chosen = 1;
    ctx->rateRange.bottomQp = static_cast<int8_t>(bottom);
    ctx->rateRange.topQp = static_cast<int8_t>(top);
}

// The smallest-order-count non-reference picture of the buffer, when the model asks for it.
Picture* NextInOrder(EncoderContext* ctx, bool wanted) {
    if (!wanted || ctx->dpb.encoderRefCount != 1 || !ctx->dpb.readState) return nullptr;
    const DpbState* s = ctx->dpb.readState;
    return DpbSmallestPocPicture(static_cast<int32_t>(s->count), s->pictures);
}

// A single pass keeps to its level's bit rate: once the pictures coded spend more than that
// rate over the time they cover (with a tenth of a second of it to spare, for the first intra
// picture), the picture's QP rises with the excess over the QP its model chose, and by a step
// more for each picture the excess lasts (one less for each picture well below). A model that
// settles slowly (model C's intra pictures follow its own mean QP when every other picture is
// a sync picture) would otherwise code past the MaxBR of the level the SPS already states.
void HoldLevelRate(EncoderContext* ctx) {
    if (!(ctx->levelGuardRate > 0.0)) return;
    const double seconds = ctx->levelGuardSeconds + 0.1;
    const double excess = static_cast<double>(ctx->levelGuardBits) / seconds / ctx->levelGuardRate;
    if (excess > 1.0) {
        if (ctx->levelGuardSteps < 12) ++ctx->levelGuardSteps;
    } else if (excess < 0.9 && ctx->levelGuardSteps > 0) {
        --ctx->levelGuardSteps;
    }
    int32_t step = ctx->levelGuardSteps;
    if (excess > 1.0) step += static_cast<int32_t>(6.0 * std::log2(excess) + 0.5);
    if (step > 0) ctx->pictureQp = static_cast<int8_t>(Clamp(ctx->pictureQp + step, 0, 51));
}

}  // namespace

Status PictureRateBegin(EncoderContext* ctx, RateFrameRecord* frames) {
    Picture* pic = ctx->currentPicture;
    const uint32_t t = pic->sliceType;
    const int32_t base = IsIntraSlice(t) ? ctx->qpI : IsPOrSpSlice(t) ? ctx->qpP : ctx->qpB;
    ctx->pictureQp = static_cast<int8_t>(Clamp(base, 0, 51));
    const bool model =
        ctx->rateModelA != 0 || ctx->rateModelB == kRateModelB || ctx->rateModelC == kRateModelC;
    ctx->rateRange.chosen = 0;
    const uint32_t frame = EncoderDisplayNumber(pic);
    const bool inTable = frames && frames->table && frame < frames->frameCount;
    if (frames && !model) {
        const int32_t q = inTable ? frames->table[frame].qp : frames->defaultQp;
        ctx->pictureQp = static_cast<int8_t>(Clamp(q, 0, 51));
        if (frames->normaliser > 0) {
            const double scale =
                RoundTo1024th(static_cast<double>(pic->mbStats.complexity) / frames->normaliser);
            pic->mbStats.qpScale = static_cast<float>(scale < 1.0 ? scale : 1.0);
        }
    } else if (const int32_t s = static_cast<uint16_t>(ctx->qpPivot); s >= 1 && s <= 65534) {
        // The pivot is read as 16 bits unsigned: 0 and all ones are off.
        const int32_t v = pic->mbStats.complexity;
        const int32_t qp = ctx->pictureQp;
        int32_t off;
        if (v > s) {
            const int32_t q4 = qp / 4;
            off = (v - s) * q4 / s;
            if (off > q4) off = q4;
        } else {
            const int32_t t3 = 3 * qp / 4;
            off = -((t3 * (s - v) - s / 2) / s);
        }
        int32_t q = qp + static_cast<int8_t>(off);
        if (ctx->qpStepScaling) q += (pic->enc.qpOffset & 15) * ctx->qpStepScaling;
        ctx->pictureQp = static_cast<int8_t>(Clamp(static_cast<int8_t>(q), 0, 51));
    }
    if (ctx->rateModelA != 0) {
        pic->enc.rateByte = 0;
        if (ctx->rateModelA & kRateModelA) {
            BudgetStep(ctx, pic);
            RateModelARecords& a = ctx->rateModelAState;
            a.rateRecord.newBitRate = static_cast<float>(pic->enc.averageBitRate);
            a.rateRecord.newFrameRate = pic->enc.frameRate;
            a.info.sliceCode = RateSliceCodeOf(t);
            const Picture* p = NextInOrder(ctx, a.config.sceneCutLimit != 0);
            RateModelABeginPicture(&a.config, &a.info, pic->pictureBuffer.lumaOrigin,
                                   pic->pictureBuffer.lumaStride, &a.state, &a.rateRecord,
                                   ctx->workerPool, pic, p);
            ctx->pictureQp = static_cast<int8_t>(Clamp(a.info.qp, -128, 127));
            // Models A and B search their QP candidates over the 31 steps from qpBase.
            ChosenByModel(ctx, a.state.qpBase, a.state.qpBase + 30);
            if (ctx->rateQpCap == 1) CapQp(ctx, pic);
        }
        ctx->pictureQp = static_cast<int8_t>(Clamp(ctx->pictureQp, 0, 51));
    } else if (ctx->rateModelB == kRateModelB) {
        pic->enc.rateByte = 0;
        BudgetStep(ctx, pic);
        RateModelBRecords& b = ctx->rateModelBState;
        b.rateRecord.newBitRate = static_cast<float>(pic->enc.averageBitRate);
        b.rateRecord.newFrameRate = pic->enc.frameRate;
        b.info.sliceCode = RateSliceCodeOf(t);
        const Picture* p = NextInOrder(ctx, b.config.sceneCutLimit != 0);
        // Without a configured buffer the model reads its shadow buffer (cpbModelB).
        const CpbModel* cpb = ctx->activeCpb ? ctx->activeCpb : &ctx->cpbModelB;
        RateModelBBeginPicture(&b.config, &b.info, pic->pictureBuffer.lumaOrigin,
                               pic->pictureBuffer.lumaStride, &b.state, &b.rateRecord,
                               ctx->workerPool, cpb, pic, p);
        ctx->pictureQp = static_cast<int8_t>(Clamp(b.info.qp, -128, 127));
        ChosenByModel(ctx, b.state.qpBase, b.state.qpBase + 30);
        if (ctx->rateQpCap == 1) CapQp(ctx, pic);
        ctx->pictureQp = static_cast<int8_t>(Clamp(ctx->pictureQp, 0, 51));
    } else if (ctx->rateModelC == kRateModelC) {
        pic->enc.rateByte = 0;
        BudgetStep(ctx, pic);
        RateModelCState& c = ctx->rateModelCState;
        c.newFrameRate = pic->enc.frameRate;
        c.newBitRate = pic->enc.averageBitRate;
        c.pictureType = static_cast<int32_t>(t);
        const Picture* p = NextInOrder(ctx, c.sceneCutLimit != 0);
        const RefListBlock& lists = ctx->dpb.refLists;
        ctx->pictureQp = static_cast<int8_t>(Clamp(
            RateModelCBeginPicture(&c, pic->pictureBuffer.lumaOrigin, pic->pictureBuffer.lumaStride,
                                   pic, p, lists.size0 > 0 ? lists.list0[0] : nullptr,
                                   lists.size1 > 0 ? lists.list1[0] : nullptr),
            0, 51));
        ChosenByModel(ctx, 12, 51);
    } else {
        const auto q = static_cast<int8_t>(ctx->pictureQp + pic->enc.qpDelta);
        ctx->pictureQp = static_cast<int8_t>(Clamp(q, 0, 51));
    }
    if (model && !frames) HoldLevelRate(ctx);
    if (inTable && !model) frames->table[frame].qp = ctx->pictureQp;
    if (ctx->mbClassMapMode == 1 && ctx->mbClassMap)
        MbClassMapBuild(ctx->mbClassMap, pic->pictureBuffer.lumaOrigin,
                        pic->pictureBuffer.lumaStride, ctx->pictureQp, &pic->mbStats);
    if (ctx->complexityControlOn) {
        uint32_t level = 0;
        int32_t marker = 0;
        ComplexityLevelChoose(&level, &marker);
        ComplexityLevelSetMarker(&pic->complexity, marker);
        (void)ComplexityLevelSelect(&pic->complexity, level, ctx->pictureQp);
    }
    return Status::kOk;
}

Status PictureRateEnd(const NalUnitList* nals, EncoderContext* ctx) {
    Picture* pic = ctx->currentPicture;
    const uint32_t bits = nals->sampleSize * 8;
    const int8_t qp = ctx->pictureQp;
    if (ctx->rateModelC == kRateModelC) RateModelCEndPicture(&ctx->rateModelCState, bits, qp);
    if (ctx->rateModelA & kRateModelA) {
        RateModelARecords& a = ctx->rateModelAState;
        a.totals.bits = bits;
        a.totals.qpCoded = static_cast<float>(qp);
        RateModelARecordPicture(&a.info, 0, &a.state, qp, &a.totals.qpModel, &a.totals.bits,
                                &a.rateRecord, pic);
        RateModelAUpdateState(&a.config, &a.info, a.pair, &a.state, bits, &a.rateRecord);
    } else if (ctx->rateModelB == kRateModelB) {
        RateModelBRecords& b = ctx->rateModelBState;
        b.totals.bits = bits;
        b.totals.qpCoded = static_cast<float>(qp);
        b.info.qp = qp;  // model B learns from the QP the picture was coded with
        RateModelBRecordPicture(&b.info, &b.state, qp, &b.totals.qpModel, &b.totals.bits,
                                &b.rateRecord, pic, ctx->activeCpb);
        RateModelBUpdateState(&b.config, &b.info, b.pair, &b.state, bits, &b.rateRecord);
        if (ctx->rateShadowCpb && !ctx->activeCpb) {
            const float f = pic->enc.frameRate;
            const uint32_t ticks = f > 0.0f
                                       ? static_cast<uint32_t>(90000.0 / f + 0.5)
                                       : static_cast<uint32_t>(ctx->rateShadowCpb->ticksPerFrame);
            int32_t slack = 0;
            uint32_t removal = 0;
            (void)CpbModelAddFrame(ctx->rateShadowCpb, bits, ticks, 0, 1, &slack, &removal);
        }
    }
    if (ctx->rateRange.chosen) {
        RateRangeCount& r = ctx->rateRange;
        ++r.pictures;
        if (qp >= r.topQp)
            ++r.atTop;
        else if (qp <= r.bottomQp)
            ++r.atBottom;
    }
    ctx->levelGuardBits += bits;
    if (pic->enc.frameRate > 0.0f) ctx->levelGuardSeconds += 1.0 / pic->enc.frameRate;
    ctx->pictureQpFloat = qp;
    pic->enc.codedQp = qp;
    const uint32_t t = pic->sliceType;
    if (IsBSlice(t)) {
        ctx->lastQpB = qp;
    } else if (IsPSlice(t)) {
        ctx->lastQpP = qp;
        if (!InQpRange(ctx->lastQpB)) ctx->lastQpB = qp;
    } else {
        ctx->lastQpI = qp;
        if (!InQpRange(ctx->lastQpP)) ctx->lastQpP = qp;
    }
    return Status::kOk;
}

}  // namespace zx
