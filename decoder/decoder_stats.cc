/*
 * Answers a host's questions about a decoder in three ways: it forwards to the Mpt functions,
 * reads fields of the context, or looks pictures up in the picture store by frame id. The lookups
 * hold the store's mutex over both parities, because one id can name a frame or two separate
 * fields. Taking a queued failure removes it, while the per-picture questions leave their records
 * in place.
 */
#include "decoder/decoder_stats.h"

#include "base/atomics.h"
#include "base/dpb.h"
#include "base/dpb_util.h"
#include "decoder/mpt.h"
#include "decoder/mpt_loops.h"
#include "decoder/picture_decoder.h"
#include "decoder/row_pipeline.h"
#include "decoder/slice_decode.h"

namespace zx {

DecoderRoadCounts JVTLibDecoRoadCounts(const DecoderContext* ctx) {
    DecoderRoadCounts c;
    if (!ctx) return c;
    for (const PictureDecoder* d : {ctx->pictureDecoder, ctx->pipelineDecoder}) {
        if (!d) continue;
        c.pipelineRuns += RowPipelineRunCount(d);
        c.teamPictures += RowTeamSliceJobRunCount(d);
    }
    // Slot 0's decoder is also ctx->pictureDecoder, but this loop adds a different counter, so
    // nothing is counted twice.
    for (int32_t k = 0; k < ctx->slotCount; ++k)
        if (const PictureDecoder* d = ctx->slots[k].pictureDecoder)
            c.waitPairs += WaitModePairCount(d);
    c.earlyPairs = MptEarlyPairPictureCount(ctx);
    c.crossSampleFields = ctx->crossSampleFieldOutputs;
    return c;
}

uint64_t JVTLibDecoRowPassSliceCount() { return MbLoopRowPassSlices(); }

void JVTLibDecoWaitPicture(DecoderContext* ctx, uint32_t frameId) { MptWaitPicture(ctx, frameId); }

void JVTLibDecoWaitIdle(DecoderContext* ctx) { MptWaitIdle(ctx); }

bool JVTLibDecoWaitPictureOrSlot(DecoderContext* ctx, uint32_t frameId) {
    return MptWaitPictureOrSlot(ctx, frameId);
}

bool JVTLibDecoPictureInFlight(DecoderContext* ctx, uint32_t frameId) {
    return MptPictureInFlight(ctx, frameId);
}

void JVTLibDecoWaitNextSlot(DecoderContext* ctx) { MptWaitNextSlot(ctx); }

void JVTLibDecoSetPackedDraws(DecoderContext* ctx, bool packed) {
    if (ctx) ctx->packedDraws = packed ? 1 : 0;
}

bool JVTLibDecoTakeSliceFailure(DecoderContext* ctx, uint32_t* frameId, int32_t* status,
                                SliceFailurePlace* place) {
    // False can also mean that the oldest record is held back while an earlier submission of the
    // same picture is busy, so a later call may succeed.
    return MptTakeSliceFailure(ctx, frameId, status, place);
}

bool JVTLibDecoLastRefusal(const DecoderContext* ctx, uint32_t frameId, int32_t status,
                           SliceFailurePlace* place) {
    if (!ctx || status != ToInt(Status::kGeneral) || !ctx->lastRefusal ||
        ctx->lastRefusalFrame != frameId) {
        return false;
    }
    *place = {status, -1, -1, -1, 0, 0, ctx->lastRefusal};
    return true;
}

bool JVTLibDecoPictureFailedSlice(DecoderContext* ctx, uint32_t frameId, int32_t status,
                                  SliceFailurePlace* place) {
    // Status 0 stands for no failure and would match pictures that decoded without one.
    if (!ctx || status == 0) return false;
    dpb::OptionalLock lock(ctx->dpb.mutex);
    bool found = false;
    for (const uint32_t parity : {0u, 1u}) {
        const Picture* p = DpbFindPicture(frameId, &ctx->dpb, 0, 0, parity);
        // When both fields failed alike, the record that is not pairedSecond wins whichever parity
        // finds it first: a later pairedSecond is skipped, an earlier one overwritten.
        if (!p || dpb::IsCompanion(p) || p->failedSlice.status != status) continue;
        // The first field of a pair is the one whose record owns the planes.
        if (found && p->pictureBuffer.pairedSecond) continue;
        *place = p->failedSlice;
        found = true;
    }
    return found;
}

bool JVTLibDecoLastFailureQueued(const DecoderContext* ctx) {
    return ctx && ctx->threadingType == kThreadingMultiPicture && ctx->lastFailureQueued;
}

bool JVTLibDecoPictureReadWithheld(DecoderContext* ctx, uint32_t frameId) {
    if (!ctx) return false;
    dpb::OptionalLock lock(ctx->dpb.mutex);
    for (const uint32_t parity : {0u, 1u}) {
        const Picture* p = DpbFindPicture(frameId, &ctx->dpb, 0, 0, parity);
        // No companion check is needed, since finding one frame twice cannot change a yes or no.
        if (p && LoadRelaxed(p->withheldIntra)) return true;
    }
    return false;
}

uint32_t JVTLibDecoPictureConcealedMbs(DecoderContext* ctx, uint32_t frameId) {
    if (!ctx) return 0;
    dpb::OptionalLock lock(ctx->dpb.mutex);
    uint32_t n = 0;
    const Picture* seen = nullptr;
    for (const uint32_t parity : {0u, 1u}) {
        // A frame is found for either parity; the companion record of a frame stands for its
        // bottom field and is never decoded itself.
        const Picture* p = DpbFindPicture(frameId, &ctx->dpb, 0, 0, parity);
        // A frame with 5 concealed macroblocks is found twice but adds 5, while fields with 3 and
        // 4 add 7.
        if (!p || p == seen || dpb::IsCompanion(p)) continue;
        seen = p;
        n += LoadRelaxed(p->concealedMbs);
    }
    return n;
}

}  // namespace zx
