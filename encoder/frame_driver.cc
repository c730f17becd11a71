// One step of the frame pump: the next picture in coding order from the encoder's decoded
// picture buffer, its pre-analysis, its coding and its result record.
#include <cmath>

#include "base/dpb.h"
#include "base/rounding.h"
#include "base/syntax_records.h"
#include "encoder/drivers.h"
#include "encoder/encoder_lib.h"
#include "encoder/motion/analysis_records.h"
#include "encoder/ratecontrol/partition_preanalysis.h"

namespace zx {

namespace {

// The negated test sends NaN as well as zero and negatives to 0, and the upper clamp keeps the
// cast in range, since converting an out-of-range double is undefined.
uint32_t SaturatingU32(double v) {
    if (!(v > 0.0)) return 0;
    return v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// Reads the reference list sizes that EncodeFrame has just trimmed, so it must run after that
// step. An empty list gives a null reference. Search mode 1 takes the QP itself; the other modes
// take a lambda derived from it.
void PreAnalysis(EncoderContext* ctx, Picture* pic) {
    const int32_t q = IsBSlice(pic->sliceType) ? ctx->lastQpB : ctx->lastQpP;
    const RefListBlock& lists = ctx->dpb.refLists;
    Picture* ref0 = lists.size0 > 0 ? lists.list0[0] : nullptr;
    Picture* ref1 = lists.size1 > 0 ? lists.list1[0] : nullptr;
    if (ctx->searchMode == 1) {
        PartitionMotionPreAnalysis(ctx->workerPool, ctx->searchRange, static_cast<uint8_t>(q), ref0,
                                   ref1, pic, &lists);
        return;
    }
    const auto d = static_cast<int8_t>(q - 12);
    // Reference pictures and those without texture contrast keep the multiplier 1. For the others
    // it is d / 6 held to 2..4: QP 30 gives d = 18 and m = 3, QP 20 gives 1.33, raised to 2.
    double m = 1.0;
    if (!pic->usedForReference && pic->mbStats.textureContrast > 0) {
        m = RoundTo1024th(d / 6.0);
        m = m < 2.0 ? 2.0 : m > 4.0 ? 4.0 : m;
    }
    const double lambda = RoundTo1024th(RoundTo1024th(std::pow(2.0, d / 3.0)) * 0.68 * m);
    // The search takes the square root of lambda in 16.16 fixed point. With QP 30 and m = 3,
    // lambda is about 64 * 0.68 * 3 = 130.56 and its root about 11.43, scaled by 65536.
    const double lambda16 = RoundTo1024th(std::sqrt(lambda) * 65536.0);
    CoarseMotionSearchParallel(ctx->workerPool, ctx->searchRange, ref0, ref1,
                               SaturatingU32(lambda16 + 0.5), pic, &pic->mbAnalysis);
}

// Leaves bufferSlack and psnr as they were. The bit count comes from the sample size, which
// EncodeFrame zeroes first, so an analysis-only picture reports 0 bits.
void FillResult(EncoderContext* ctx, const Picture* pic, PictureOutput* out) {
    FrameCodingResult& r = out->result;
    const uint32_t t = pic->sliceType;
    r.forcedIntra = pic->enc.forcedIntra;
    r.sliceType = pic->sliceType;
    r.keyFlag = pic->isIdr;
    r.idrFlag = pic->coding4;
    r.recoveryPoint =
        IsISlice(t) && pic->usedForReference && !pic->coding4 && pic->enc.recoveryExclusion == 0;
    r.reference = pic->usedForReference;
    r.reorderedReference =
        !pic->isIdr && pic->usedForReference && ctx->dpb.encoderRefCount != 0 ? 1 : 0;
    const float qpFloat = ctx->pictureQpFloat;
    // The cast truncates toward zero, so 27.8 is stored as 27; NaN and values outside the int8_t
    // range become 0.
    r.qpFraction = static_cast<int8_t>(qpFloat > -128.0f && qpFloat < 128.0f ? qpFloat : 0.0f);
    r.qp = ctx->pictureQp;
    r.storedValue = pic->mbStats.complexity;
    r.motionCost1 = pic->enc.lookaheadMotion;
    r.motionCost2 = pic->mbAnalysis.pictureMotionSad;
    r.duration = pic->enc.duration;
    r.displayTime = pic->enc.displayTime;
    r.bits = out->nals.sampleSize * 8;
    r.poc = pic->poc;
    r.frameNumber = EncoderDisplayNumber(pic);
    r.frameRate = pic->enc.frameRate;
    r.averageBitRate = pic->enc.averageBitRate;
    r.skipPercent = static_cast<uint16_t>(PercentSkipMbs(&pic->mbAnalysis));
    r.intraPercent = static_cast<uint16_t>(PercentIntraMbs(&pic->mbAnalysis));
}

}  // namespace

Status CommitEncodedPicture(EncoderContext* ctx, Picture* pic) {
    if (!pic) return Status::kOk;
    return DpbStoreEncodedPicture(0, pic, 0, &ctx->dpb);
}

Status EncodeFrame(EncoderContext* ctx, RateFrameRecord* frames, PictureOutput* out, uint32_t,
                   uint32_t intraFlags, uint32_t analysisOnly, uint32_t skipMarkedFrames,
                   uint32_t* state, uint8_t auxiliary) {
    // Cleared before anything can return, so a call that finds no picture or skips one does not
    // show the previous picture's units.
    out->coded = 0;
    out->nals.sampleSize = 0;
    Picture* pic = DpbPrepareEncodePicture(&ctx->dpb);
    if (!pic) {
        *state = kFrameNothing;
        return Status::kOk;
    }
    const uint32_t f = EncoderDisplayNumber(pic);
    // The bound on f guards the table lookup. A kept frame updates only the frame number of the
    // result; its other fields still belong to an earlier picture.
    if (skipMarkedFrames && frames && frames->table && f < frames->frameCount &&
        frames->table[f].keep) {
        // The frame this pass keeps from the pass that coded it.
        out->result.frameNumber = f;
        *state = kFrameSkipped;
    } else {
        if (!analysisOnly) {
            // Flags accumulate across calls until a P picture takes them: one raised at a B
            // picture waits for the next P picture, which then clears the set.
            ctx->pendingFrameFlags |= intraFlags;
            if (IsPSlice(pic->sliceType)) {
                pic->enc.forcedIntra = static_cast<uint8_t>(ctx->pendingFrameFlags);
                ctx->pendingFrameFlags = 0;
            }
            RefListBlock& lists = ctx->dpb.refLists;
            // Widening to 64 bits keeps the + 1 from overflowing. A minus1 of 2 asks for three
            // references, but with one available the result is 1.
            const auto active = [](int32_t minus1, int32_t available) {
                const int64_t want = int64_t{minus1} + 1;
                const int64_t capped = want > 2147483647 ? 2147483647 : want;
                return static_cast<int32_t>(capped < available ? capped : available);
            };
            lists.size0 = active(ctx->pps.num_ref_idx_l0_default_active_minus1, lists.initialSize0);
            lists.size1 = active(ctx->pps.num_ref_idx_l1_default_active_minus1, lists.initialSize1);
            ctx->currentPicture = pic;
            const bool firstIntraOnly = ctx->sliceContexts[0].md.intraOnly != 0;
            if (!ctx->fastMbPath && !pic->isIdr && !firstIntraOnly) PreAnalysis(ctx, pic);
            // A failure returns before the picture is marked decoded and output, and leaves *state
            // unwritten.
            if (Status s = EncodePicture(ctx, frames, out, auxiliary); s != Status::kOk) return s;
            out->coded = 1;
        }
        FillResult(ctx, pic, out);
        *state = kFrameCoded;
    }
    // Skipped and analysis-only pictures are marked too and pass through the same sliding-window
    // step as coded ones.
    pic->decoded = 1;
    pic->outputDone = 1;
    return DpbSlidingWindowEncoder(&ctx->dpb);
}

}  // namespace zx
