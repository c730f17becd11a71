// The slice macroblock loops of multi-picture threading: one template on entropy coding and
// picture structure over the row passes of the row pipeline's tasks.
#include "decoder/mpt_loops.h"

#include <atomic>

#include "base/concealment.h"
#include "base/mb_context.h"
#include "base/picture.h"
#include "base/row_progress.h"
#include "bitstream/cabac_opt.h"
#include "decoder/decode_picture.h"
#include "decoder/picture_decoder.h"
#include "decoder/row_completion.h"
#include "decoder/row_pipeline.h"
#include "decoder/row_tasks.h"
#include "decoder/slice_decode.h"
#include "recon/deblock.h"

namespace zx {
namespace {

std::atomic<uint64_t> gRowPassSlices{0};

// One slice of one picture on the calling worker.
struct LoopRun {
    PictureDecoder* pd;
    SliceDecoderSlot* slot;
    SliceJob* job;
    Picture* pic;
    LoopFilterContext* lf;
    uint32_t widthMbs;
    uint32_t heightMbs;
};

// Completes row r - 1 (the last row and the whole picture when final) and publishes the
// progress; a frame also publishes it to the companion record sharing its storage.
Status FinishRow(const LoopRun& run, uint32_t r, bool final) {
    if (r == 0) return Status::kOk;
    if (Status st = FinishMacroblockRow(run.lf, run.pic, r, final); st != Status::kOk) return st;
    Picture* partner = run.slot->mbContext.storagePartner;
    if (!run.pic->fieldFlag && partner && partner != run.pic && partner->pictureBuffer.companion) {
        RowProgressPublish(&partner->rowProgress, RowProgressValue(&run.pic->rowProgress));
    }
    return Status::kOk;
}

// Rows that end in [from, to) of the picture's raster addresses are now covered: each is
// completed in turn (the row above it deblocked and published), the last one with the picture.
Status FinishCoveredRows(const LoopRun& run, uint32_t from, uint32_t to) {
    const uint32_t W = run.widthMbs;
    for (uint32_t r = from / W; (r + 1) * W <= to; ++r) {
        if (Status st = FinishRow(run, r, false); st != Status::kOk) return st;
    }
    if (from < to && to == W * run.heightMbs) return FinishRow(run, run.heightMbs, true);
    return Status::kOk;
}

// Macroblocks [pd->mbMark, A) that no slice decoded (a lost or refused slice): copied from the
// concealment picture (once its rows are final) or grey, with records that leave them
// unfiltered, then the rows they complete are completed.
Status ConcealGap(const LoopRun& run, uint32_t A) {
    PictureDecoder* pd = run.pd;
    const uint32_t W = run.widthMbs;
    const auto first = static_cast<int32_t>(pd->mbMark);
    const auto last = static_cast<int32_t>(A) - 1;
    Picture* ref = pd->concealReference;
    if (ref) WaitForConcealmentRows(ref, run.pic, last / static_cast<int32_t>(W));
    ConcealMbRunFrom(ref, first, last, static_cast<int32_t>(W), run.pic);
    ConcealMbRunRecords(run.lf, run.pic, first, last);
    const uint32_t from = pd->mbMark;
    pd->mbMark = A;
    return FinishCoveredRows(run, from, A);
}

// The slice's rows: each parsed, then reconstructed, then the row above it completed. What a
// failed row parsed before the failure is reconstructed and counts as decoded, and so do the
// macroblocks reconstructed before a failing one, as when each macroblock is reconstructed
// right after its parse.
template <RowEntropy E, RowStructure St>
Status RowPasses(const LoopRun& run, RowPipelineState* s) {
    PictureDecoder* pd = run.pd;
    const auto W = static_cast<int32_t>(run.widthMbs);
    int32_t* lastMb = &run.job->lastMb;
    for (int32_t row = s->firstRow; row < static_cast<int32_t>(run.heightMbs); ++row) {
        const int32_t first = row == s->firstRow ? s->firstCol : 0;
        const Status parsed = ParseMbRowPass<E, St, RowRoad::kLoops>(s, row, first);
        int32_t end = W;
        if (parsed != Status::kOk) {
            end = *lastMb + 1 - row * W;
            if (end < first) end = first;
        } else if (s->sliceEnded) {
            end = s->lastCol + 1;
        }
        if (end > first) {
            if (Status st = ReconstructMbRowPass<E, St, RowRoad::kLoops>(s, row, first, end);
                st != Status::kOk) {
                *lastMb = row * W + s->reconColumn - 1;
                pd->mbMark = static_cast<uint32_t>(*lastMb + 1);
                return st;
            }
        }
        const uint32_t from = pd->mbMark;
        pd->mbMark = static_cast<uint32_t>(row * W + end);
        if (Status st = FinishCoveredRows(run, from, pd->mbMark); st != Status::kOk) return st;
        if (parsed != Status::kOk) return parsed;
        if (s->sliceEnded) break;
    }
    return s->overrun ? Status::kSliceOverrun : Status::kOk;
}

template <RowEntropy E, RowStructure St>
Status DecodeSliceMbLoop(DecoderContext* dctx, PictureDecoder* pd, SliceDecoderSlot* slot,
                         SliceJob* job, uint32_t arena) {
    job->fmbsFlag = 0;
    job->fmssFlag = 0;
    SliceMbContext* ctx = &slot->mbContext;
    if ((ctx->cabac != 0) != (E == RowEntropy::kCabac)) return Status::kParam;
    if constexpr (St == RowStructure::kFrame) {
        // Macroblock pairs take the general decoder in wait mode: the row-record drivers
        // address whole frames or whole fields only.
        if (ctx->mbaffFrame) {
            const Status st = DecodeSliceGeneral(pd, slot, job, arena, RowWait::kYes);
            job->fmbsFlag = 0;
            job->fmssFlag = 0;
            return st;
        }
    }
    if ((ctx->fieldPic != 0) != (St == RowStructure::kField)) return Status::kParam;
    LoopRun run{pd, slot, job, ctx->picture, pd->loopFilter, pd->widthMbs, pd->heightMbs};
    if (!run.pic || !run.lf || run.widthMbs == 0) return Status::kParam;
    const uint32_t N = run.widthMbs * run.heightMbs;
    const auto A = static_cast<uint32_t>(slot->header.firstMbAddr);
    // Rows before mbMark may already be published to the pictures that predict from them: a
    // slice starting there (repeated, overlapping or out of order) is refused.
    if (A < pd->mbMark) return Status::kBadData;

    RowPipelineState s{};
    s.owner = pd;
    s.decoderContext = dctx;
    s.sps = job->sps;
    s.pps = job->pps;
    s.slot = slot;
    s.sliceIndex = job->sliceIndex;
    s.arena = arena;
    s.lastMbOut = &job->lastMb;
    s.records = pd->mbRecords;
    s.strip = pd->intraModeStrip;
    ResetRowPipelineRun(&s, A, run.widthMbs, run.heightMbs);
    if (Status st = PrepareRowRun(&s); st != Status::kOk) return st;
    // The slice stops where the next slice of the picture begins.
    if (job->endMb >= 0 && static_cast<uint32_t>(job->endMb) < N) {
        s.mbEnd = static_cast<uint32_t>(job->endMb);
    }
    if (A > pd->mbMark) {
        if (Status st = ConcealGap(run, A < N ? A : N); st != Status::kOk) return st;
    }
    if (A >= s.mbEnd) return A >= N ? Status::kOk : Status::kSliceOverrun;
    job->lastMb = static_cast<int32_t>(A) - 1;
    if constexpr (E == RowEntropy::kCabac) {
        if (Status st =
                StartSliceBody(slot->cabacEngine, s.sps, s.pps, &slot->header, &slot->reader);
            st != Status::kOk) {
            return st;
        }
    }
    gRowPassSlices.fetch_add(1, std::memory_order_relaxed);
    const Status st = RowPasses<E, St>(run, &s);
    if constexpr (E == RowEntropy::kCabac) (void)EndSliceBody(slot->cabacEngine, &slot->reader);
    return st;
}

}  // namespace

Status DecodeSliceMbLoopCavlcFrame(DecoderContext* ctx, PictureDecoder* pd, SliceDecoderSlot* slot,
                                   SliceJob* job, uint32_t arena) {
    return DecodeSliceMbLoop<RowEntropy::kCavlc, RowStructure::kFrame>(ctx, pd, slot, job, arena);
}

Status DecodeSliceMbLoopCabacFrame(DecoderContext* ctx, PictureDecoder* pd, SliceDecoderSlot* slot,
                                   SliceJob* job, uint32_t arena) {
    return DecodeSliceMbLoop<RowEntropy::kCabac, RowStructure::kFrame>(ctx, pd, slot, job, arena);
}

Status DecodeSliceMbLoopCavlcField(DecoderContext* ctx, PictureDecoder* pd, SliceDecoderSlot* slot,
                                   SliceJob* job, uint32_t arena) {
    return DecodeSliceMbLoop<RowEntropy::kCavlc, RowStructure::kField>(ctx, pd, slot, job, arena);
}

Status DecodeSliceMbLoopCabacField(DecoderContext* ctx, PictureDecoder* pd, SliceDecoderSlot* slot,
                                   SliceJob* job, uint32_t arena) {
    return DecodeSliceMbLoop<RowEntropy::kCabac, RowStructure::kField>(ctx, pd, slot, job, arena);
}

uint64_t MbLoopRowPassSlices() { return gRowPassSlices.load(std::memory_order_relaxed); }

}  // namespace zx
