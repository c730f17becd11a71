// The slice decoders: one macroblock loop, specialised by slice form.
#include "decoder/slice_decode.h"

#include <cstring>

#include "base/atomics.h"
#include "base/coding_stats.h"
#include "base/concealment.h"
#include "base/mb_context.h"
#include "base/motion_storage.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/rounding.h"
#include "base/simd.h"
#include "base/thread.h"
#include "bitstream/cabac_decoder.h"
#include "bitstream/cabac_mb.h"
#include "bitstream/cabac_opt.h"
#include "bitstream/mb_parse.h"
#include "decoder/decode_picture.h"
#include "decoder/inter_hooks.h"
#include "decoder/picture_decoder.h"
#include "decoder/row_completion.h"
#include "decoder/slice_setup.h"
#include "decoder/sse2_inter/recon_inter.h"
#include "decoder/sse2_inter/ref_wait.h"
#include "decoder/zero_motion.h"
#include "decoder/zero_motion_wait.h"
#include "inter/mv_recon.h"
#include "recon/deblock.h"
#include "recon/intra_mb.h"
#include "recon/pcm_mb.h"
#include "recon/residual.h"

namespace zx {
namespace {

enum class SliceForm : uint8_t { kGeneral, kField, kFastI, kFastP, kFastB };

uint32_t ReaderBits(const BitReader& r) {
    return static_cast<uint32_t>(r.cur - r.base) * 8 + r.bitOffset;
}

// Slice-level state of one call.
struct SliceRun {
    PictureDecoder* pd;
    SliceDecoderSlot* slot;
    SliceMbContext* ctx;
    LoopFilterContext* lf;
    int32_t sliceIndex;
    uint32_t arena;
    int32_t alphaMode;
    int32_t auxiliaryPass;
    int8_t qp;
    bool interSeen = false;
    bool codedSeen = false;
    uint32_t lastCodedBits = 0;
    // Skipped zero-motion macroblocks not yet predicted.
    bool runPending = false;
    uint32_t runFirst[2] = {0, 0};
    uint32_t runLast[2] = {0, 0};
    uint8_t runRefIdx[2] = {kRefIdxUnused, kRefIdxUnused};
    // Chroma QPs of the last filter QP stored.
    ChromaQpCache chromaQps = {};
    // Wait mode: reference rows are awaited, and the rows of this picture are deblocked,
    // border-filled and published as they complete. Rows complete in units: a macroblock row,
    // or in a frame of macroblock pairs a pair row (two macroblock rows, 2W addresses of the
    // pair order). finishRow is the next unit to complete, once the macroblock at
    // triggerAddress, the last of the unit below it, is decoded.
    bool wait = false;
    int32_t spin = 0;
    uint32_t unitMbs = 0;
    uint32_t unitRows = 1;
    uint32_t finishRow = 0;
    uint32_t triggerAddress = 0;
    // B slices of frame pictures: the co-located picture's motion grid, whose entry of the next
    // macroblock is prefetched (null: none).
    PartitionRecord* const* colGrid = nullptr;
    uint32_t colGridCount = 0;
};

// Direct prediction of a B macroblock reads the co-located macroblock's motion, stored
// pictures ago and long out of the caches: the next macroblock's is fetched while this one is
// decoded. The address is the co-located one where the co-located picture is frame coded;
// elsewhere the fetch is merely wasted. Always inlined: a call whose only effect is a prefetch
// counts to the compiler as one without effects, and is dropped.
[[gnu::always_inline]] inline void PrefetchColocatedMotion(const SliceRun& run, uint32_t next) {
    if (run.colGrid && next < run.colGridCount) __builtin_prefetch(run.colGrid[next]);
}

// Predicts the pending zero-motion run, if any.
Status FlushZeroMotionRun(SliceRun& run) {
    if (!run.runPending) return Status::kOk;
    run.runPending = false;
    if (run.wait) {
        return PredictZeroMotionRunCtxWait(run.ctx, run.runFirst, run.runLast, run.runRefIdx,
                                           run.spin);
    }
    return PredictZeroMotionRunCtx(run.ctx, run.runFirst, run.runLast, run.runRefIdx);
}

// A skipped frame macroblock with one partition, zero vectors in the lists it uses and no
// weighting joins the pending run (a run of another reference pair is predicted first).
// False when the macroblock must be predicted on its own.
bool JoinZeroMotionRun(SliceRun& run, Status* status) {
    SliceMbContext* ctx = run.ctx;
    const MbPredState* ps = ctx->predState;
    if (ctx->fieldMode != 0 || ctx->fieldPic || ps->partCount != 1 || ps->weights.uniFlag ||
        ps->weights.biMode) {
        return false;
    }
    const PartitionRecord& p = ctx->curRecord->motion ? ctx->curRecord->motion[0] : ps->parts[0];
    const bool use0 = p.refIdxL0 != kRefIdxUnused, use1 = p.refIdxL1 != kRefIdxUnused;
    if ((!use0 && !use1) || (use0 && (p.mvL0[0] || p.mvL0[1])) ||
        (use1 && (p.mvL1[0] || p.mvL1[1]))) {
        return false;
    }
    if (run.runPending && (run.runRefIdx[0] != p.refIdxL0 || run.runRefIdx[1] != p.refIdxL1)) {
        *status = FlushZeroMotionRun(run);
        if (*status != Status::kOk) return true;
    }
    if (!run.runPending) {
        run.runPending = true;
        run.runFirst[0] = ctx->mbX;
        run.runFirst[1] = ctx->mbY;
        run.runRefIdx[0] = p.refIdxL0;
        run.runRefIdx[1] = p.refIdxL1;
    }
    run.runLast[0] = ctx->mbX;
    run.runLast[1] = ctx->mbY;
    *status = Status::kOk;
    return true;
}

bool SliceFitsForm(SliceForm f, const SpsRecord* sps, const SliceMbContext* ctx) {
    const uint8_t t = ctx->sliceType;
    switch (f) {
        case SliceForm::kFastI:
            if (t != 2 && t != 7) return false;
            break;
        case SliceForm::kFastP:
            if (t != 0 && t != 5) return false;
            break;
        case SliceForm::kFastB:
            if (t != 1 && t != 6) return false;
            break;
        case SliceForm::kGeneral:
            return !ctx->fieldPic;
        case SliceForm::kField:
            return ctx->fieldPic != 0;
    }
    return !ctx->cabac && !sps->mb_adaptive_frame_field_flag && !ctx->fieldPic;
}

// Loop-filter records and slice accumulators of the finished macroblock.
[[gnu::always_inline]] inline void StoreFilterRecords(SliceRun& run, bool coded, bool pcm) {
    SliceMbContext* ctx = run.ctx;
    LoopFilterContext* lf = run.lf;
    const uint32_t row = ctx->mbaffFrame ? ctx->mbYMbaff : ctx->mbY;
    const uint32_t idx = ctx->mbX + row * lf->mbCols;
    if (idx >= lf->mbCapacity) return;
    const MbInfo* info = ctx->mbInfo;
    lf->mbSliceIndex[idx] = static_cast<uint16_t>(run.sliceIndex);
    const uint8_t qp = pcm ? 0 : static_cast<uint8_t>(run.qp);
    lf->mbQpY[idx] = qp;
    // An I_PCM macroblock filters with QP 0 for luma and the QPC of QPY 0 for chroma (H.264
    // clause 8.7.2.4), which the chroma offsets move away from 0.
    const uint8_t* chroma = CachedChromaQps(&run.chromaQps, qp, info->cbQpOffset, info->crQpOffset);
    lf->mbQpCb[idx] = chroma[0];
    lf->mbQpCr[idx] = chroma[1];
    lf->mbTransform8x8[idx] = info->transformSize8x8;
    lf->mbFieldMode[idx] = ctx->fieldMode;
    if (coded) {
        SliceFilterInfo& s = lf->sliceInfo[run.sliceIndex];
        s.decoderSum += qp;
        s.decoderCount += 1;
    }
}

template <SliceForm F>
Status PredictSkipped(SliceRun& run) {
    SliceMbContext* ctx = run.ctx;
    if constexpr (F == SliceForm::kFastP) {
        SetupPSkipPartition(ctx->mbInfo, ctx->predState);
        ctx->curRecord->cabac.partCount = ctx->predState->partCount;
    } else if constexpr (F == SliceForm::kFastB) {
        (void)SetupBSkipPartitions(ctx->mbInfo, ctx->predState, ctx->fieldMode);
        ctx->curRecord->cabac.partCount = ctx->predState->partCount;
    } else {
        (void)SetupSkippedMb(ctx);
    }
    ctx->mbInfo->qpY = static_cast<uint8_t>(run.qp);
    const MvForm form = F == SliceForm::kFastP ? MvForm::kPOnly : MvForm::kAny;
    if (run.wait) WaitForColocatedRows(ctx, run.spin);
    if (Status s = DecodeMbMotionVectors(ctx, form); s != Status::kOk) {
        return s;
    }
    if constexpr (F != SliceForm::kField) {
        Status joined = Status::kOk;
        if (JoinZeroMotionRun(run, &joined)) {
            if (joined == Status::kOk) run.interSeen = true;
            return joined;
        }
    }
    if (Status s = FlushZeroMotionRun(run); s != Status::kOk) return s;
    if (Status s =
            PredictInterMb(ctx, F == SliceForm::kField || ctx->fieldMode == 2, run.wait, run.spin);
        s != Status::kOk) {
        return s;
    }
    run.interSeen = true;
    return Status::kOk;
}

template <SliceForm F>
Status ParseCoded(SliceRun& run) {
    SliceMbContext* ctx = run.ctx;
    BitReader* reader = &run.slot->reader;
    const bool alpha = run.alphaMode == 1 || run.alphaMode == 3;
    const uint32_t a = alpha ? static_cast<uint32_t>(run.alphaMode) : 0;
    const uint32_t b = alpha ? static_cast<uint32_t>(run.auxiliaryPass) : 0;
    if constexpr (F == SliceForm::kFastI) {
        return CavlcDecodeMacroblockI(reader, ctx, a, b);
    } else if constexpr (F == SliceForm::kFastP) {
        return CavlcDecodeMacroblockP(reader, ctx, a, b);
    } else if constexpr (F == SliceForm::kFastB) {
        return CavlcDecodeMacroblockB(reader, ctx, a, b);
    } else {
        if (ctx->cabac) {
            return DecodeCabacMacroblockCtx(run.slot->cabacEngine, ctx, a, b, reader, 0);
        }
        return DecodeMacroblockLayerCtx(reader, F == SliceForm::kField ? 0 : 1, a, b, ctx);
    }
}

template <SliceForm F>
Status DecodeCoded(SliceRun& run, bool* pcm) {
    SliceMbContext* ctx = run.ctx;
    MbInfo* info = ctx->mbInfo;
    if (Status s = ParseCoded<F>(run); s != Status::kOk) {
        return s;
    }
    // CABAC data that ended within the macroblock fails the slice here before anything is
    // predicted: the macroblock is concealed, and what its prediction would have met (intra
    // modes reading samples not available) is not reported, as on the row roads, which parse
    // the slice before reconstructing it.
    if (ctx->cabac && CabacSliceDataOverrun(run.slot->cabacEngine)) return Status::kGeneral;
    *pcm = info->mbClass == kMbIntra && info->mbType == kMbTypeIPcm;
    if (*pcm) info->mbQpDelta = 0;
    if (!MbQpDeltaInRange(info->mbQpDelta)) return Status::kGeneral;
    run.qp = static_cast<int8_t>(WrapQp(run.qp, info->mbQpDelta));
    info->qpY = static_cast<uint8_t>(run.qp);
    const bool fieldMb = F == SliceForm::kField || ctx->fieldMode == 2;
    if (info->mbClass == kMbIntra) {
        if (*pcm) {
            StorePcmMacroblock(ctx);
            return Status::kOk;
        }
        if ((run.alphaMode == 1 || run.alphaMode == 3) && run.auxiliaryPass) {
            return ReconstructIntraMbLumaFrame(ctx);
        }
        return fieldMb ? ReconstructIntraMbField(ctx) : ReconstructIntraMbFrame(ctx);
    }
    if constexpr (F == SliceForm::kFastI) {
        return Status::kGeneral;
    } else {
        if (info->mbClass < kMbP || info->mbClass > kMbBSkip) return Status::kGeneral;
        const MvForm form = F == SliceForm::kFastP ? MvForm::kPOnly : MvForm::kAny;
        if (run.wait) WaitForColocatedRows(ctx, run.spin);
        if (Status s = DecodeMbMotionVectors(ctx, form); s != Status::kOk) return s;
        const int32_t r = PredictInterMbResidual(ctx, fieldMb, run.wait, run.spin);
        if (r == kInterDispatchFailed || r < 0) {
            return r < 0 ? static_cast<Status>(r) : Status::kGeneral;
        }
        if (r != 0) {
            Pick(kBuildNonzeroMaskPair)(run.lf, ctx->mbX,
                                        ctx->mbaffFrame ? ctx->mbYMbaff : ctx->mbY,
                                        ctx->curRecord->blockCounts);
        }
        run.interSeen = true;
        return Status::kOk;
    }
}

// ---- Wait mode: row completion and progress of the current frame picture.

// Publishes the current picture's progress, and the companion's that shares its storage.
void PublishRows(const SliceMbContext* ctx, int32_t value, bool toPartner = true) {
    Picture* pic = ctx->picture;
    RowProgressPublish(&pic->rowProgress, value);
    Picture* partner = toPartner ? ctx->storagePartner : nullptr;
    if (partner && partner != pic && partner->pictureBuffer.companion) {
        RowProgressPublish(&partner->rowProgress, value);
    }
}

// Boundary strengths, deblocking and border fill of rows [first, end) of the current picture.
Status CompleteRows(SliceRun& run, uint32_t first, uint32_t end) {
    PictureDecoder* pd = run.pd;
    LoopFilterContext* lf = run.lf;
    Picture* pic = run.ctx->picture;
    PictureBuffer& b = pic->pictureBuffer;
    const uint32_t W = pd->widthMbs;
    const uint32_t mbRows = (b.height + 15) / 16;
    if (end > mbRows) end = mbRows;
    if (first >= end) return Status::kOk;
    uint8_t* dest = lf->outputStride > 0 ? lf->outputBase : nullptr;
    const uint32_t destStride = lf->outputStride > 0 ? static_cast<uint32_t>(lf->outputStride) : 0;
    if (run.ctx->mbaffFrame) {
        // Whole pair rows, with the pair filters; the deblocking of a pair row changes only the
        // last four lines of the pair row above, which the border fill's lag covers.
        first &= ~1u;
        (void)Pick(kComputeBoundaryStrengthMbaffPair)(lf, &pic->motion, first, end);
        for (uint32_t r = first; r < end; r += 2) {
            (void)DeblockRowsMbaffC(lf, b.lumaOrigin, b.lumaStride, b.chromaOrigin, b.chromaStride,
                                    0, W, r, r + 2, dest, destStride, mbRows);
        }
        if (lf->referencePicture) FillReferenceBorderRows(pic, first, end);
        return Status::kOk;
    }
    (pic->fieldFlag ? ComputeBoundaryStrengthSse2 : ComputeBoundaryStrengthFrameSse2)(
        lf, &pic->motion, 0, W, first, end);
    // Deblocking deferred to output leaves the planes as the stream predicts from them.
    if (DeblocksIntoOutput(lf)) {
        if (const int32_t res = DeblockRowsIntoOutput(lf, first, end))
            return static_cast<Status>(res);
    } else {
        (void)DeblockRowsSse2(lf, b.lumaOrigin, b.lumaStride, b.chromaOrigin, b.chromaStride, 0, W,
                              first, end, dest, destStride, mbRows);
    }
    if (lf->referencePicture) FillReferenceBorderRows(pic, first, end);
    return Status::kOk;
}

// Completes units [first, end) (macroblock rows, or pair rows).
Status CompleteUnits(SliceRun& run, uint32_t first, uint32_t end) {
    return CompleteRows(run, first * run.unitRows, end * run.unitRows);
}

// The value published once units up to `end` (exclusive) are complete: every row but the last
// completed one, whose bottom lines the deblocking of the next unit still changes. A frame of
// pairs thus publishes the top row of its last completed pair: the next pair row's filtering
// reaches only the last four lines of the pair's bottom row.
int32_t PublishedRowsFor(const SliceRun& run, uint32_t end) {
    return static_cast<int32_t>(end * run.unitRows) - 2;
}

// The trigger macroblock was finished: complete unit finishRow and publish what it finished.
Status CompleteTriggeredRow(SliceRun& run) {
    if (Status s = FlushZeroMotionRun(run); s != Status::kOk) return s;
    if (Status s = CompleteUnits(run, run.finishRow, run.finishRow + 1); s != Status::kOk) {
        return s;
    }
    PublishRows(run.ctx, PublishedRowsFor(run, run.finishRow + 1), !run.ctx->fieldPic);
    run.finishRow += 1;
    run.triggerAddress += run.unitMbs;
    return Status::kOk;
}

// The gap [mbMark, A) left by the previous slices: concealed, completed and published. Sets
// *done when the gap reached the picture's end.
Status HandleGap(SliceRun& run, uint32_t A, uint32_t N, bool* done) {
    PictureDecoder* pd = run.pd;
    const uint32_t W = pd->widthMbs;
    const uint32_t U = run.unitMbs;
    const uint32_t first = pd->mbMark, last = A - 1;
    Picture* pic = run.ctx->picture;
    uint32_t rowStart = first / U;
    int32_t rowCount = static_cast<int32_t>((last + 1) / U) - static_cast<int32_t>(rowStart);
    if (rowStart == 0) {
        if (A < N) rowCount -= 1;
    } else {
        rowStart -= 1;
        if (A >= N) rowCount += 1;
    }
    // Without a gap (first == A at the picture's end) only the rows left are completed.
    const bool gap = first < A;
    if (gap && run.ctx->mbaffFrame) {
        // The reference's frame rows down to the bottom of the last concealed pair, in both
        // fields of a field-coded reference.
        Picture* ref = pd->concealReference;
        if (ref) WaitForReferenceRows(ref, static_cast<int32_t>(2 * (last / U) + 1), 0, 0);
        ConcealPairOrderRun(run.lf, pic, W, first, last, ref);
    } else if (gap) {
        // Not decided by the field-mode records, which for macroblocks not yet decoded are
        // another picture's.
        Picture* ref = pd->concealReference;
        if (ref) WaitForConcealmentRows(ref, pic, static_cast<int32_t>(last / W));
        ConcealMbRunFrom(ref, static_cast<int32_t>(first), static_cast<int32_t>(last),
                         static_cast<int32_t>(W), pic);
        ConcealMbRunRecords(run.lf, pic, static_cast<int32_t>(first), static_cast<int32_t>(last));
    }
    if (rowCount > 0) {
        (void)CompleteUnits(run, rowStart, rowStart + static_cast<uint32_t>(rowCount));
    }
    *done = A >= N;
    // A gap inside the first two units completes nothing: the counter stays at its start value.
    const int32_t reached = PublishedRowsFor(run, rowStart + static_cast<uint32_t>(rowCount));
    PublishRows(run.ctx, *done ? kRowsComplete : (reached < -1 ? -1 : reached));
    return Status::kOk;
}

// One macroblock at address A: position, neighbours, decode, commit and records.
template <SliceForm F>
Status DecodePlacedMb(SliceRun& run, uint32_t A, bool skipped, int32_t* lastMbOut);

template <SliceForm F>
Status DecodeOneMb(SliceRun& run, uint32_t A, uint32_t sliceFirst, bool skipped, int32_t* lastMbOut,
                   bool neighboursSet) {
    SliceMbContext* ctx = run.ctx;
    SliceDecoderSlot* slot = run.slot;
    if (!neighboursSet) {
        uint32_t col, row;
        SeekSliceStartMb(ctx, A, ctx->widthMbs, 2 * ctx->widthMbs, &col, &row, slot, run.arena);
        SetMbNeighbours(sliceFirst, slot->aboveRow, slot->currentRow, ctx);
    }
    if (Status s = DecodePlacedMb<F>(run, A, skipped, lastMbOut); s != Status::kOk) return s;
    if (run.wait && A == run.triggerAddress) return CompleteTriggeredRow(run);
    return Status::kOk;
}

// The macroblock the context stands on: decode, commit and records.
template <SliceForm F>
Status DecodePlacedMb(SliceRun& run, uint32_t A, bool skipped, int32_t* lastMbOut) {
    SliceMbContext* ctx = run.ctx;
    SliceDecoderSlot* slot = run.slot;
    if (!ctx->picture || A >= ctx->picture->motion.mbCount) return Status::kSliceOverrun;
    // The slice thread's arena holds the motion of every macroblock of the picture once; it
    // runs out only when slices decode macroblocks again (repeated or overlapping slices of a
    // damaged stream). Such a macroblock has nowhere to put its motion: the slice fails.
    if (!ctx->curRecord || !ctx->curRecord->motion) return Status::kBadData;
    if constexpr (F == SliceForm::kGeneral || F == SliceForm::kFastB) {
        PrefetchColocatedMotion(run, A + 1);
    }
    // CABAC data that ended before this macroblock (its skip flag, or the flags before it, read
    // past the end) or within it: the slice fails here, and the rest is concealed, as where
    // CAVLC data ends early.
    const bool cabac = ctx->cabac != 0;
    if (cabac && CabacSliceDataOverrun(slot->cabacEngine)) return Status::kGeneral;
    bool pcm = false;
    uint32_t bits = 0;
    if (skipped) {
        if (Status s = PredictSkipped<F>(run); s != Status::kOk) return s;
    } else {
        if (Status s = FlushZeroMotionRun(run); s != Status::kOk) return s;
        if (Status s = DecodeCoded<F>(run, &pcm); s != Status::kOk) return s;
        if (cabac && CabacSliceDataOverrun(slot->cabacEngine)) return Status::kGeneral;
        run.codedSeen = true;
        const uint32_t now = ReaderBits(slot->reader);
        bits = now - run.lastCodedBits;
        run.lastCodedBits = now;
    }
    if (run.pd->dumpDecodeComplexityInfoAndFPS &&
        (F == SliceForm::kGeneral || F == SliceForm::kFastB)) {
        CodingStatsAddMb(&slot->codingStats, ctx, bits);
    }
    if (ctx->mbaffFrame) {
        (void)CommitMbMotionMbaff(ctx, run.arena);
        ctx->curRecord->cabac.fieldMb = ctx->fieldMode == 2 ? 1 : 0;
    } else {
        (void)CommitMbMotion(ctx, run.arena);
    }
    StoreFilterRecords(run, !skipped, pcm);
    *lastMbOut = static_cast<int32_t>(A);
    return Status::kOk;
}

// ---- Macroblock-adaptive frames: pairs of macroblocks, each pair frame or field coded.

// Positions the context on address a of the pair order with the pair's current field mode.
void PlaceMbaff(SliceRun& run, uint32_t a, uint32_t sliceFirst) {
    SliceMbContext* ctx = run.ctx;
    uint32_t col, row;
    const uint32_t w = ctx->widthMbs;
    SeekSliceStartMb(ctx, a, w, 2 * w, &col, &row, run.slot, run.arena);
    SetMbNeighboursMbaff(sliceFirst, run.slot->aboveRow, run.slot->currentRow, ctx, col);
}

// After the pair's mode is known: rows of a field macroblock count from the pair's top row.
void SettleFieldMode(SliceMbContext* ctx) {
    ctx->mbY = ctx->fieldMode == 2 ? (ctx->mbYMbaff & ~1u) : ctx->mbYMbaff;
    ctx->bottomField = static_cast<uint8_t>(ctx->fieldMode == 2 && (ctx->mbAddr & 1));
    ctx->curRecord->cabac.fieldMb = ctx->fieldMode == 2 ? 1 : 0;
}

// One macroblock of a pair, placed and settled; in wait mode the bottom macroblock of a pair
// row's last pair completes the pair row above.
Status DecodePairMb(SliceRun& run, uint32_t a, bool skipped, int32_t* lastMbOut) {
    if (Status s = DecodePlacedMb<SliceForm::kGeneral>(run, a, skipped, lastMbOut);
        s != Status::kOk) {
        return s;
    }
    if (run.wait && a == run.triggerAddress) return CompleteTriggeredRow(run);
    return Status::kOk;
}

uint32_t ReadOneBit(BitReader* reader) {
    BitCursor c = OpenCursor(*reader);
    const uint32_t v = ReadFlag(c);
    SaveCursor(c, reader);
    return v;
}

Status DecodeMbaffPairsCavlc(SliceRun& run, uint32_t first, uint32_t N, int32_t* lastMbOut) {
    SliceMbContext* ctx = run.ctx;
    BitReader* reader = &run.slot->reader;
    const bool intraSlice = IsIntraSlice(run.slot->header.slice_type);
    uint32_t a = first;
    bool more = true;
    while (more) {
        if (!intraSlice) {
            BitCursor c = OpenCursor(*reader);
            uint32_t skipRun = ReadUe(c);
            SaveCursor(c, reader);
            const bool prevSkipped = skipRun > 0;
            for (; skipRun > 0; --skipRun, ++a) {
                if (a >= N) return Status::kSliceOverrun;
                if (!(a & 1)) {
                    // A new pair: its mode is inferred unless its bottom macroblock is coded.
                    ctx->fieldMode = 0;
                    PlaceMbaff(run, a, first);
                    const bool bottomCoded = skipRun == 1 && MoreRbspData(reader);
                    ctx->fieldMode = bottomCoded
                                         ? static_cast<uint8_t>(1 + ReadOneBit(reader))
                                         : (ctx->inferredFieldMode ? ctx->inferredFieldMode : 1);
                }
                PlaceMbaff(run, a, first);
                SettleFieldMode(ctx);
                if (Status s = DecodePairMb(run, a, true, lastMbOut); s != Status::kOk) {
                    return s;
                }
            }
            if (prevSkipped && !MoreRbspData(reader)) break;
        }
        if (a >= N) return Status::kSliceOverrun;
        if (!(a & 1)) ctx->fieldMode = static_cast<uint8_t>(1 + ReadOneBit(reader));
        PlaceMbaff(run, a, first);
        SettleFieldMode(ctx);
        if (Status s = DecodePairMb(run, a, false, lastMbOut); s != Status::kOk) {
            return s;
        }
        ++a;
        more = MoreRbspData(reader) && a < N;
    }
    return Status::kOk;
}

Status DecodeMbaffPairsCabac(SliceRun& run, uint32_t first, uint32_t N, int32_t* lastMbOut) {
    SliceMbContext* ctx = run.ctx;
    OptimizedCabacDecoder* d = run.slot->cabacEngine;
    if (!d) return Status::kGeneral;
    const bool intraSlice = IsIntraSlice(run.slot->header.slice_type);
    const uint32_t w = ctx->widthMbs;
    if (w == 0) return Status::kParam;
    uint32_t a = first;
    bool more = true;
    while (more) {
        if (a + 1 >= N) return Status::kSliceOverrun;
        const uint32_t pairX = (a / 2) % w;
        // Until the pair's mode is decoded (or where it is not), the mode of the neighbour
        // pairs.
        const uint32_t inferred = InferMbFieldFlagMbaff(d, pairX);
        const bool skipTop = !intraSlice && DecodeMbSkipFlagMbaff(d, pairX, 0, inferred) != 0;
        bool skipBottom = false, bottomKnown = false;
        uint32_t field;
        if (!skipTop) {
            field = DecodeMbFieldFlagMbaff(d, pairX);
        } else {
            // The bottom macroblock's skip flag comes before the pair's mode, if any.
            skipBottom = DecodeMbSkipFlagMbaff(d, pairX, 1, inferred) != 0;
            bottomKnown = true;
            field = skipBottom ? inferred : DecodeMbFieldFlagMbaff(d, pairX);
        }
        ctx->fieldMode = static_cast<uint8_t>(1 + field);
        PlaceMbaff(run, a, first);
        SettleFieldMode(ctx);
        if (Status s = DecodePairMb(run, a, skipTop, lastMbOut); s != Status::kOk) {
            return s;
        }
        ++a;
        PlaceMbaff(run, a, first);
        SettleFieldMode(ctx);
        if (!bottomKnown && !intraSlice)
            skipBottom = DecodeMbSkipFlagMbaff(d, pairX, 1, field) != 0;
        if (Status s = DecodePairMb(run, a, skipBottom, lastMbOut); s != Status::kOk) {
            return s;
        }
        FinishMbaffPair(d, pairX, field);
        ++a;
        more = DecodeEndOfSliceFlag(d) == 0 && a < N;
    }
    return Status::kOk;
}

// A slice that ends (or fails) after the top macroblock of a field pair leaves the pair's
// lines half decoded: the other field's lines would show what the memory held before, as the
// bottom macroblock is concealed where it sits as a frame macroblock. The whole pair is left
// to the concealment instead.
void DropHalfFieldPair(const SliceRun& run, uint32_t sliceFirst, int32_t* lastMbOut) {
    const int32_t last = *lastMbOut;
    if (last < static_cast<int32_t>(sliceFirst) || (last & 1)) return;
    const uint32_t W = run.lf->mbCols;
    const auto pair = static_cast<uint32_t>(last) / 2;
    const uint32_t top = 2 * (pair / W) * W + pair % W;
    if (top < run.lf->mbCapacity && run.lf->mbFieldMode[top] == 2) *lastMbOut = last - 1;
}

Status DecodeMbaffPairs(SliceRun& run, uint32_t N, int32_t* lastMbOut) {
    const auto first = static_cast<uint32_t>(run.slot->header.firstMbAddr);
    if (first & 1) return Status::kBadData;
    if (run.ctx->cabac) return DecodeMbaffPairsCabac(run, first, N, lastMbOut);
    return DecodeMbaffPairsCavlc(run, first, N, lastMbOut);
}

template <SliceForm F>
Status DecodeSlice(PictureDecoder* pd, SliceDecoderSlot* slot, SliceJob* job, uint32_t arena,
                   RowWait rowWait) {
    const SpsRecord* sps = job->sps;
    const PpsRecord* pps = job->pps;
    const int32_t sliceIndex = job->sliceIndex;
    int32_t* lastMbOut = &job->lastMb;
    const bool waitForReferences = rowWait != RowWait::kNo;
    SliceMbContext* ctx = &slot->mbContext;
    const SliceHeader& sh = slot->header;
    if (!SliceFitsForm(F, sps, ctx)) return Status::kGeneral;
    // Only the general and field decoders wait; only the general one decodes pairs.
    if ((waitForReferences && F != SliceForm::kGeneral && F != SliceForm::kField) ||
        (ctx->mbaffFrame && F != SliceForm::kGeneral)) {
        return Status::kUnsupported;
    }
    LoopFilterContext* lf = pd->loopFilter;
    if (!lf || static_cast<uint32_t>(sliceIndex) >= lf->sliceInfoCapacity) return Status::kParam;
    if (lf->picture != &ctx->picture->pictureBuffer) lf->picture = &ctx->picture->pictureBuffer;
    ctx->deblockGrid = &lf->blockMotion;
    SliceRun run{pd,
                 slot,
                 ctx,
                 lf,
                 sliceIndex,
                 arena,
                 job->auxMode,
                 job->auxParam,
                 static_cast<int8_t>(26 + pps->pic_init_qp_minus26 + sh.slice_qp_delta)};
    run.lastCodedBits = ReaderBits(slot->reader);
    // Only where the co-located picture is complete: a slice that waits for reference rows may
    // run while the co-located picture's grid is still being written.
    if (const Picture* col = ctx->colPicture; col && IsBSlice(sh.slice_type) && !ctx->fieldPic &&
                                              !ctx->mbaffFrame && !waitForReferences) {
        run.colGrid = col->motion.motionGrid;
        run.colGridCount = col->motion.mbCount;
    }
    const uint32_t W = pd->widthMbs;
    const uint32_t N = pd->heightMbs * W;
    uint32_t A = static_cast<uint32_t>(sh.firstMbAddr);
    const uint32_t sliceFirst = A;
    SliceFilterInfo& info = lf->sliceInfo[sliceIndex];
    info.decoderSum = static_cast<uint32_t>((pd->deblockShortcutLevel * 63) >> 6);
    info.decoderCount = 1;
    if (waitForReferences) {
        run.wait = true;
        run.spin = pd->throttleThreshold;
        if (W == 0) return Status::kParam;
        run.unitRows = ctx->mbaffFrame ? 2 : 1;
        run.unitMbs = run.unitRows * W;
        // mbMark follows the last slice decoded: a slice starting before it (repeated,
        // overlapping or out of order) would rewrite rows already published to the pictures
        // that predict from them, and is refused.
        if (A < pd->mbMark) return Status::kBadData;
        // A call at the picture's end (the finishing pass) completes the last rows even without
        // a gap: a last slice that failed after its last macroblock (a skip run past the end)
        // left them undeblocked and unpublished.
        if (A > pd->mbMark || A >= N) {
            bool done = false;
            if (Status s = HandleGap(run, A, N, &done); s != Status::kOk) return s;
            pd->mbMark = A < N ? A : N;
            if (done) return Status::kOk;
        }
        uint32_t r = A / run.unitMbs;
        if (r < 2) r = 1;
        run.finishRow = r - 1;
        run.triggerAddress = (r + 1) * run.unitMbs - 1;
    }

    // The slice stops where the next slice of the picture begins.
    const uint32_t end = job->endMb >= 0 && static_cast<uint32_t>(job->endMb) < N
                             ? static_cast<uint32_t>(job->endMb)
                             : N;
    const bool intraSlice = IsIntraSlice(sh.slice_type);
    const bool cabac = ctx->cabac != 0;
    if (cabac) {
        if (Status s = StartSliceBody(slot->cabacEngine, sps, pps, &sh, &slot->reader);
            s != Status::kOk) {
            return s;
        }
    }
    if (A >= end) return Status::kSliceOverrun;
    if constexpr (F == SliceForm::kGeneral) {
        if (ctx->mbaffFrame) {
            const Status st = DecodeMbaffPairs(run, end, lastMbOut);
            if (cabac) (void)EndSliceBody(slot->cabacEngine, &slot->reader);
            DropHalfFieldPair(run, sliceFirst, lastMbOut);
            if (run.wait) {
                const uint32_t reached = *lastMbOut >= static_cast<int32_t>(sliceFirst)
                                             ? static_cast<uint32_t>(*lastMbOut) + 1
                                             : sliceFirst;
                (void)FetchAdd(pd->waitPairCount, (reached - sliceFirst) / 2);
                if (st != Status::kOk) {
                    if (reached > pd->mbMark) pd->mbMark = reached;
                    return st;
                }
                pd->mbMark = reached;
                if (reached == N) {
                    (void)CompleteUnits(run, run.finishRow, run.finishRow + 1);
                    PublishRows(ctx, kRowsComplete);
                }
            }
            if (st != Status::kOk) return st;
            job->fmbsFlag = run.interSeen ? 0 : 1;
            job->fmssFlag = run.codedSeen ? 0 : 1;
            return Status::kOk;
        }
    }
    Status status = Status::kOk;
    bool more = true;
    while (more && A < end && status == Status::kOk) {
        if (!intraSlice && !cabac) {
            BitCursor c = OpenCursor(slot->reader);
            uint32_t skipRun = ReadUe(c);
            SaveCursor(c, &slot->reader);
            more = MoreRbspData(&slot->reader);
            // A skip run of 0 promises a coded macroblock: one that ends the data is damaged
            // (the macroblock loops refuse it too).
            if (skipRun == 0 && !more) {
                status = Status::kBadData;
                break;
            }
            for (; skipRun > 0 && status == Status::kOk; --skipRun) {
                if (F == SliceForm::kFastB) {
                    const uint32_t frameMbs =
                        static_cast<uint32_t>(sps->pic_width_in_mbs_minus1 + 1) *
                        (2 - (sps->frame_mbs_only_flag ? 1 : 0)) *
                        static_cast<uint32_t>(sps->pic_height_in_map_units_minus1 + 1);
                    if (A >= frameMbs) {
                        status = Status::kSkipPastFrame;
                        break;
                    }
                }
                if (A >= end) {
                    status = Status::kSliceOverrun;
                    break;
                }
                status = DecodeOneMb<F>(run, A, sliceFirst, true, lastMbOut, false);
                A = NextMbAddress(A);
            }
            if (status != Status::kOk || !more) break;
            if (A >= end) break;
        }
        if (A >= end) {
            status = Status::kSliceOverrun;
            break;
        }
        bool skipped = false;
        bool placed = false;
        if (cabac && !intraSlice) {
            uint32_t col, row;
            SeekSliceStartMb(ctx, A, W, 2 * W, &col, &row, slot, arena);
            SetMbNeighbours(sliceFirst, slot->aboveRow, slot->currentRow, ctx);
            skipped = DecodeMbSkipFlag(slot->cabacEngine, ctx->mbX) != 0;
            placed = true;
        }
        status = DecodeOneMb<F>(run, A, sliceFirst, skipped, lastMbOut, placed);
        if (status != Status::kOk) break;
        A = NextMbAddress(A);
        more = cabac ? DecodeEndOfSliceFlag(slot->cabacEngine) == 0 : MoreRbspData(&slot->reader);
    }
    // Data left where the next slice begins: the slice runs into it.
    if (status == Status::kOk && more && A >= end && end < N) status = Status::kSliceOverrun;
    if (cabac) (void)EndSliceBody(slot->cabacEngine, &slot->reader);
    if (status == Status::kOk) {
        status = FlushZeroMotionRun(run);
    } else if (run.runPending) {
        // The macroblocks of the pending run count as decoded: they are predicted, or else
        // left to the concealment.
        const uint32_t runStart = run.runFirst[1] * W + run.runFirst[0];
        if (FlushZeroMotionRun(run) != Status::kOk) {
            *lastMbOut = static_cast<int32_t>(runStart) - 1;
        }
    }
    if (status != Status::kOk) {
        // What a failed slice decoded stays: a later gap starts after it.
        if (run.wait && *lastMbOut >= 0 && static_cast<uint32_t>(*lastMbOut) >= pd->mbMark) {
            pd->mbMark = static_cast<uint32_t>(*lastMbOut) + 1;
        }
        return status;
    }
    if (run.wait) {
        pd->mbMark = A;
        if (A == N) {
            (void)CompleteUnits(run, run.finishRow, run.finishRow + 1);
            PublishRows(ctx, kRowsComplete, F == SliceForm::kGeneral);
        }
    }
    job->fmbsFlag = run.interSeen ? 0 : 1;
    job->fmssFlag = run.codedSeen ? 0 : 1;
    return Status::kOk;
}

}  // namespace

Status DecodeSliceGeneral(PictureDecoder* pd, SliceDecoderSlot* slot, SliceJob* job, uint32_t arena,
                          RowWait wait) {
    return DecodeSlice<SliceForm::kGeneral>(pd, slot, job, arena, wait);
}

Status DecodeFieldSlice(PictureDecoder* pd, SliceDecoderSlot* slot, SliceJob* job, uint32_t arena,
                        RowWait wait) {
    return DecodeSlice<SliceForm::kField>(pd, slot, job, arena, wait);
}

void WaitForConcealmentRows(Picture* source, const Picture* current, int32_t lastRow) {
    // A field counts field rows, a frame frame rows.
    const bool sameRows = (source->fieldFlag != 0) == (current->fieldFlag != 0);
    RowProgressWaitAtLeast(&source->rowProgress, sameRows ? lastRow : kRowsComplete);
}

uint32_t WaitModePairCount(const PictureDecoder* pd) { return LoadAcquire(pd->waitPairCount); }

Status DecodeSliceFastI(PictureDecoder* pd, SliceDecoderSlot* slot, SliceJob* job, uint32_t arena) {
    return DecodeSlice<SliceForm::kFastI>(pd, slot, job, arena, RowWait::kNo);
}

Status DecodeSliceFastP(PictureDecoder* pd, SliceDecoderSlot* slot, SliceJob* job, uint32_t arena) {
    return DecodeSlice<SliceForm::kFastP>(pd, slot, job, arena, RowWait::kNo);
}

Status DecodeSliceFastB(PictureDecoder* pd, SliceDecoderSlot* slot, SliceJob* job, uint32_t arena) {
    return DecodeSlice<SliceForm::kFastB>(pd, slot, job, arena, RowWait::kNo);
}

}  // namespace zx
