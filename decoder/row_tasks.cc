// Row parse and row reconstruct tasks of the row pipeline: one template on entropy coding and
// picture structure.
#include "decoder/row_tasks.h"

#include <emmintrin.h>

#include <cstring>
#include <utility>

#include "base/atomics.h"
#include "base/coding_stats.h"
#include "base/mb_context.h"
#include "base/mb_types.h"
#include "base/motion_storage.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/rounding.h"
#include "base/row_records.h"
#include "bitstream/cabac_opt.h"
#include "bitstream/mb_parse.h"
#include "decoder/picture_decoder.h"
#include "decoder/slice_setup.h"
#include "decoder/sse2_inter/recon_inter.h"
#include "decoder/zero_motion.h"
#include "decoder/zero_motion_wait.h"
#include "inter/mv_recon.h"
#include "recon/deblock.h"
#include "recon/intra_mb.h"
#include "recon/pcm_mb.h"
#include "recon/residual.h"

namespace zx {
namespace {

using Entropy = RowEntropy;
using Structure = RowStructure;
using Road = RowRoad;

// Bit position from the start of the buffer. The arithmetic is modulo 2^32, so the difference of
// two positions stays right even when a position has wrapped.
uint32_t ReaderBits(const BitReader& r) {
    return static_cast<uint32_t>(r.cur - r.base) * 8 + r.bitOffset;
}

// In a normal run two rows of records alternate: with 120 columns, row 5, column 3 is record 1 *
// 120 + 3 = 123, and row 7 takes the same place. A pointer from here is therefore good only until
// the parse reaches row + 2. In second-field mode each row has its own records, so the same
// macroblock is record 603.
DecoderMbRecord* RecordOf(RowPipelineState* s, int32_t row, int32_t col) {
    const uint32_t slotRow = s->secondField ? static_cast<uint32_t>(row) : (row & 1);
    return &s->records[slotRow * s->widthMbs + static_cast<uint32_t>(col)];
}

// Every line of the record, unrolled: a loop's exit branch was mispredicted once a macroblock.
template <size_t... I>
void PrefetchLines(const char* p, std::index_sequence<I...>) {
    (_mm_prefetch(p + 64 * I, _MM_HINT_T0), ...);
}

// The line count is rounded up, so a record that is not a multiple of 64 bytes has its tail
// fetched too: 130 bytes would make three prefetches.
void PrefetchRecord(const DecoderMbRecord* rec) {
    PrefetchLines(reinterpret_cast<const char*>(rec),
                  std::make_index_sequence<(sizeof(DecoderMbRecord) + 63) / 64>());
}

// Loop-filter records and the slice's QP accumulators of the finished macroblock. Inline in
// the macroblock's parse, which has the context and the state in registers.
[[gnu::always_inline]] inline void StoreFilterRecords(RowPipelineState* s,
                                                      const SliceMbContext* ctx, bool coded,
                                                      bool pcm) {
    LoopFilterContext* lf = s->owner->loopFilter;
    const uint32_t idx = ctx->mbX + ctx->mbY * lf->mbCols;
    // A macroblock beyond the filter's arrays is dropped without an error, and its QP then stays
    // out of the slice's sums as well.
    if (idx >= lf->mbCapacity) return;
    const MbInfo* info = ctx->mbInfo;
    lf->mbSliceIndex[idx] = static_cast<uint16_t>(s->sliceIndex);
    // I_PCM filters with QP 0 for luma and the chroma QPs of QPY 0.
    const uint8_t qp = pcm ? 0 : static_cast<uint8_t>(s->qp);
    // The QP stored for the filter may differ from s->qp: an I_PCM macroblock stores 0 here while
    // s->qp keeps the value the next macroblock's delta is added to.
    lf->mbQpY[idx] = qp;
    // The slice header and the QP delta checks keep the QP in 0..51.
    lf->mbQpCb[idx] = s->chromaQpTable[qp][0];
    lf->mbQpCr[idx] = s->chromaQpTable[qp][1];
    lf->mbTransform8x8[idx] = info->transformSize8x8;
    lf->mbFieldMode[idx] = 0;
    // Without a branch: coded and skipped macroblocks come as good as randomly.
    s->qpSum += coded ? qp : 0;
    // An I_PCM macroblock is coded, so it counts with a QP of 0. A row of one macroblock at QP 30,
    // one I_PCM and one skipped leaves a sum of 30 and a count of 2.
    s->qpCount += coded ? 1 : 0;
}

// Adds the row's QP sum and count to the slice's filter record.
void FlushFilterQp(RowPipelineState* s) {
    // Sum and count are added to together, and a macroblock that is not counted adds nothing to
    // the sum, so a count of 0 means there is nothing to hand over.
    if (s->qpCount == 0) return;
    SliceFilterInfo& f = s->owner->loopFilter->sliceInfo[s->sliceIndex];
    f.decoderSum += s->qpSum;
    f.decoderCount += s->qpCount;
    // Cleared after the transfer, since the next row accumulates into the same words and would
    // otherwise be added on top of this one.
    s->qpSum = 0;
    s->qpCount = 0;
}

// One macroblock at address a, placed: parse into its record, motion vectors, motion commit
// and loop-filter records.
template <Entropy E, Structure St, Road R>
Status ParseMb(RowPipelineState* s, DecoderMbRecord* rec, uint32_t a, bool skipped) {
    SliceDecoderSlot* slot = s->slot;
    SliceMbContext* ctx = &slot->mbContext;
    MbInfo* info = ctx->mbInfo;
    // The address is checked against the motion storage before anything is written for the
    // macroblock, as the motion commit below stores by macroblock.
    if (!ctx->picture || a >= ctx->picture->motion.mbCount) return Status::kSliceOverrun;
    if (!ctx->curRecord || !ctx->curRecord->motion) return Status::kBadData;
    // CABAC data that ended before this macroblock or within it: the slice fails here, as on
    // the slice decoders' road.
    if constexpr (E == Entropy::kCabac) {
        if (CabacSliceDataOverrun(slot->cabacEngine)) return Status::kGeneral;
    }
    // The record carries its own position because the reconstruction may run on the other member,
    // while the slice context has already moved on to later macroblocks.
    rec->mbX = ctx->mbX;
    rec->mbY = ctx->mbY;
    rec->mbAddr = a;
    bool pcm = false;
    uint32_t bits = 0;
    if (skipped) {
        if (Status st = SetupSkippedMbFast(ctx); st != Status::kOk) return st;
        // A skipped macroblock has no QP delta: it takes the running QP and leaves it as it was
        // for the next coded macroblock.
        info->qpY = static_cast<uint8_t>(s->qp);
        // On the macroblock loops the wait has to come before the motion vectors, whose derivation
        // may read the co-located motion of a reference picture that is still being decoded.
        if constexpr (R == Road::kLoops) WaitForColocatedRows(ctx, s->owner->throttleThreshold);
        if (Status st = DecodeMotionVectorsFastCommit(ctx, rec, s->arena); st != Status::kOk)
            return st;
        rec->skipped = 1;
        rec->lumaCbp = rec->chromaCbp = 0;
        rec->mbKind = info->mbClass;
        rec->transform8x8 = 0;
        rec->qpY = static_cast<uint8_t>(s->qp);
        s->interSeen = 1;
    } else {
        BitReader* reader = &slot->reader;
        if constexpr (E == Entropy::kCabac) {
            // Set before the parse, because macroblocks here are not coded in pairs and the CABAC
            // decoding takes the field mode from the context.
            ctx->fieldMode = 0;
            if (Status st = DecodeCabacMacroblockRec(slot->cabacEngine, ctx, 0, 0,
                                                     ctx->curRecord->blockCounts, 0, rec, reader);
                st != Status::kOk) {
                return st;
            }
            // Checked again after the macroblock: the data may have run out in the middle of it,
            // and the values parsed from there on must not reach the motion commit or the filter
            // records.
            if (CabacSliceDataOverrun(slot->cabacEngine)) return Status::kGeneral;
        } else {
            if (Status st = DecodeMacroblockLayerRec(reader, St == Structure::kField ? 0 : 1, 0, 0,
                                                     ctx, rec);
                st != Status::kOk) {
                return st;
            }
        }
        pcm = info->mbClass == kMbIntra && info->mbType == kMbTypeIPcm;
        // I_PCM carries no QP delta. Zeroing it lets the common path below run unchanged: the
        // range check passes and the running QP stays the same.
        if (pcm) info->mbQpDelta = 0;
        if (!MbQpDeltaInRange(info->mbQpDelta)) return Status::kGeneral;
        // The QP is predicted from the previous macroblock in decoding order, across row ends too,
        // so it lives in the run's state and not in a local of the row. The range check has to
        // precede the wrap, which would hide a delta that is out of range. H.264 wraps modulo 52:
        // QP 50 with a delta of 5 gives 3.
        s->qp = WrapQp(s->qp, info->mbQpDelta);
        info->qpY = static_cast<uint8_t>(s->qp);
        rec->qpY = static_cast<uint8_t>(s->qp);
        rec->skipped = 0;
        rec->mbKind = info->mbClass;
        rec->mbType = info->mbType;
        rec->transform8x8 = info->transformSize8x8;
        if (info->mbClass != kMbIntra) {
            // A class outside the inter range would send the motion vector decoding down a path
            // for a macroblock type that does not exist, so it fails the slice first.
            if (info->mbClass < kMbP || info->mbClass > kMbBSkip) return Status::kGeneral;
            if constexpr (R == Road::kLoops) {
                WaitForColocatedRows(ctx, s->owner->throttleThreshold);
            }
            if (Status st = DecodeMotionVectorsFastCommit(ctx, rec, s->arena); st != Status::kOk) {
                return st;
            }
            // The mask is built from the block counts of this macroblock, so it has to be taken
            // before the context moves on. Without luma residual there are no counts to turn into
            // a mask.
            if (rec->lumaCbp) {
                BuildNonzeroMaskSse2(s->owner->loopFilter, ctx->mbX, ctx->mbY,
                                     ctx->curRecord->blockCounts);
            }
            s->interSeen = 1;
        }
        s->codedSeen = 1;
        // The last position advances at coded macroblocks only. With CAVLC the bits of an
        // mb_skip_run are therefore charged to the coded macroblock that follows the run, not to
        // the skipped ones.
        const uint32_t now = ReaderBits(*reader);
        bits = now - static_cast<uint32_t>(s->lastCodedBits);
        s->lastCodedBits = static_cast<int32_t>(now);
    }
    if (s->owner->dumpDecodeComplexityInfoAndFPS) CodingStatsAddMb(&slot->codingStats, ctx, bits);
    // Inter macroblocks committed their motion with their vectors.
    if (info->mbClass == kMbIntra) (void)CommitMbMotion(ctx, s->arena);
    // From here on nothing can fail, so the filter records and the last macroblock address are
    // written for completely parsed macroblocks only.
    StoreFilterRecords(s, ctx, !skipped, pcm);
    *s->lastMbOut = static_cast<int32_t>(a);
    return Status::kOk;
}

// The row loop knows the column and row of a: no division to find them.
void PlaceMb(RowPipelineState* s, uint32_t a, uint32_t col, uint32_t row) {
    // The seek comes first: the neighbours are set from the position it leaves in the context, and
    // the parse of the macroblock then reads both.
    SliceDecoderSlot* slot = s->slot;
    SliceMbContext* ctx = &slot->mbContext;
    SeekRowMb(ctx, a, col, row, slot, s->arena);
    SetMbNeighbours(s->firstMbAddr, slot->aboveRow, slot->currentRow, ctx);
}

// The column is stored before the mark, both with release, so a member that sees sliceEnded set
// also sees the column that belongs to it. Swapping the two stores would let it pair the mark with
// an old column.
void EndSlice(RowPipelineState* s, int32_t col) {
    StoreRelease(s->lastCol, col);
    StoreRelease(s->sliceEnded, 1);
}

// Parses from firstCol to the end of the row or of the slice. kOk covers both endings; EndSlice
// tells them apart. A row that does not end the slice leaves the QP, the skip run and the CAVLC
// flags in the state, and the next row continues from them, so rows must be parsed in order.
template <Entropy E, Structure St, Road R>
Status ParseRowMbs(RowPipelineState* s, int32_t row, int32_t firstCol) {
    SliceDecoderSlot* slot = s->slot;
    BitReader* reader = &slot->reader;
    const uint32_t W = s->widthMbs;
    const bool intraSlice = IsIntraSlice(slot->header.slice_type);
    const bool lastRow = static_cast<uint32_t>(row) + 1 >= s->owner->heightMbs;
    // The row's records located once: the stores of the parse may alias the state, and would
    // make every macroblock reload what locates them.
    DecoderMbRecord* const rowRecords = RecordOf(s, row, 0);
    for (auto col = static_cast<uint32_t>(firstCol); col < W; ++col) {
        const uint32_t a = static_cast<uint32_t>(row) * W + col;
        // Tested before any syntax is read for the macroblock, so reaching the end address leaves
        // the reader and the CABAC engine where the previous macroblock left them.
        if (a >= s->mbEnd) return Status::kSliceOverrun;
        DecoderMbRecord* rec = rowRecords + col;
        bool skipped = false;
        if constexpr (E == Entropy::kCabac) {
            // With CABAC the macroblock is placed before its skip flag is decoded, as the flag's
            // context depends on the neighbours. The CAVLC branch can read its skip run first,
            // since that is a plain Exp-Golomb code.
            PlaceMb(s, a, col, static_cast<uint32_t>(row));
            skipped = !intraSlice && DecodeMbSkipFlag(slot->cabacEngine, col) != 0;
            if (Status st = ParseMb<E, St, R>(s, rec, a, skipped); st != Status::kOk) return st;
            // The end-of-slice flag follows every macroblock, skipped ones included, and has to be
            // decoded each time to keep the arithmetic decoder in step.
            if (DecodeEndOfSliceFlag(slot->cabacEngine) != 0) {
                EndSlice(s, static_cast<int32_t>(col));
                return Status::kOk;
            }
        } else {
            // A skip run is read once before each coded macroblock and then counted down. For a
            // run of 2 with data after it, two macroblocks are skipped with carry 2 and 1; the
            // third finds carry 0 and expectSkipRun 0, so it is parsed as coded without reading
            // another run, and sets expectSkipRun again.
            if (!intraSlice && s->expectSkipRun) {
                BitCursor c = OpenCursor(*reader);
                s->skipRunCarry = ReadUe(c);
                SaveCursor(c, reader);
                // Whether data follows is asked once, directly after the run is read; skipped
                // macroblocks consume no bits, so the answer holds until the run is used up.
                s->moreData = MoreRbspData(reader) ? 1 : 0;
                s->expectSkipRun = 0;
                // A skip run of 0 that ends the data leaves nothing for this position.
                if (s->skipRunCarry == 0 && !s->moreData) return Status::kBadData;
            }
            skipped = !intraSlice && s->skipRunCarry > 0;
            PlaceMb(s, a, col, static_cast<uint32_t>(row));
            if (Status st = ParseMb<E, St, R>(s, rec, a, skipped); st != Status::kOk) return st;
            if (skipped) {
                // The slice ends with its last skipped macroblock when no data follows the run. If
                // data follows, the loop goes on to the coded macroblock, which may lie in the
                // next row.
                if (--s->skipRunCarry == 0 && !s->moreData) {
                    EndSlice(s, static_cast<int32_t>(col));
                    return Status::kOk;
                }
            } else {
                s->expectSkipRun = 1;
                // A coded macroblock may be the last syntax of the slice. Without this test the
                // next position would try to read a skip run from the trailing bits.
                if (!MoreRbspData(reader)) {
                    EndSlice(s, static_cast<int32_t>(col));
                    return Status::kOk;
                }
            }
        }
    }
    // The picture ends the slice; a skip run that goes on past it is reported.
    if (lastRow) {
        // Example: a run of 5 read two macroblocks before the picture's end leaves a carry of 3
        // here. The run keeps what it decoded and the excess is only marked.
        if constexpr (E == Entropy::kCavlc) {
            if (s->skipRunCarry > 0) s->overrun = 1;
        }
        EndSlice(s, static_cast<int32_t>(W) - 1);
    }
    return Status::kOk;
}

}  // namespace

// The QP sums are flushed on failure too, so the slice's filter record covers the coded
// macroblocks parsed before the failing one. The flush comes before the row's task returns, hence
// before the row can be counted as parsed and used by later stages.
template <Entropy E, Structure St, Road R>
Status ParseMbRowPass(RowPipelineState* s, int32_t row, int32_t firstCol) {
    const Status st = ParseRowMbs<E, St, R>(s, row, firstCol);
    FlushFilterQp(s);
    return st;
}

namespace {

// The entropy coding is fixed by the task table, the picture structure is chosen here once a row;
// inside the row neither costs a branch per macroblock.
template <Entropy E>
Status ParseRow(RowPipelineState* s, int32_t row, int32_t firstCol) {
    return s->slot->work.fieldPicture
               ? ParseMbRowPass<E, Structure::kField, Road::kPipeline>(s, row, firstCol)
               : ParseMbRowPass<E, Structure::kFrame, Road::kPipeline>(s, row, firstCol);
}

// ---- Reconstruction.

template <Structure St>
struct Kernels;

template <>
struct Kernels<Structure::kFrame> {
    static constexpr auto luma4x4 = DequantIdctLuma4x4MbRecFrame;
    static constexpr auto luma8x8 = DequantIdctLuma8x8MbRecFrame;
    static constexpr auto intra16Residual = DequantIdctIntra16x16MbRecFrame;
    static constexpr auto intra16 = ReconIntra16x16MbRecFrame;
    static constexpr auto chroma = DequantIdctChromaMbRecFrame;
    static constexpr auto inter = ReconInterSse2RecFrameNoWpNoWait;
    static constexpr auto interWait = ReconInterSse2RecFrameNoWpWait;
    static constexpr auto interWeightedWait = ReconInterSse2RecFrameWpWait;
    static constexpr auto interWeighted = ReconInterSse2RecFrameWpNoWait;
    static constexpr auto zeroMotionWait = PredictZeroMotionMbWaitFrame;
};

// There is no interWeighted entry for fields. Code that names it must be discarded at compile time
// for field pictures, which is why the row pass wraps that call in an if constexpr besides the
// ordinary condition.
template <>
struct Kernels<Structure::kField> {
    static constexpr auto luma4x4 = DequantIdctLuma4x4MbRecField;
    static constexpr auto luma8x8 = DequantIdctLuma8x8MbRecField;
    static constexpr auto intra16Residual = DequantIdctIntra16x16MbRecField;
    static constexpr auto intra16 = ReconIntra16x16MbRecField;
    static constexpr auto chroma = DequantIdctChromaMbRecField;
    static constexpr auto inter = ReconInterSse2RecFieldNoWpNoWait;
    static constexpr auto interWait = ReconInterSse2RecFieldNoWpWait;
    static constexpr auto interWeightedWait = ReconInterSse2RecFieldWpWait;
    static constexpr auto zeroMotionWait = PredictZeroMotionMbWaitField;
};

// One partition with zero vectors in both lists and no residual.
bool ZeroMotionWithoutResidual(const DecoderMbRecord* rec) {
    // The prediction direction is not looked at: the vectors of both lists must be zero, including
    // those of a list the partition does not use. ZeroMotionKey differs in that it tests the lists
    // in use.
    const PartitionRecord& p = rec->rowPartitions[0];
    return rec->rowPartitionCount == 1 && !rec->lumaCbp && !rec->chromaCbp && !p.mvL0[0] &&
           !p.mvL0[1] && !p.mvL1[0] && !p.mvL1[1];
}

// Inter prediction of one macroblock on the macroblock loops, every reference row awaited: a
// weighted slice through the weighted driver; one partition with zero vectors and no residual
// through the zero-motion copy; else the unweighted driver. Non-zero when a partition could
// not be predicted.
template <Structure St>
int32_t PredictInterWaiting(const DecoderMbRecord* rec, const MbRowWork* work,
                            const SliceMbContext* ctx) {
    const WeightedPredTable& w = ctx->predState->weights;
    if (w.uniFlag || w.biMode) return Kernels<St>::interWeightedWait(rec, work, ctx);
    // Weighted slices have left above, since a plain copy of the reference would miss the weights
    // and offsets.
    if (ZeroMotionWithoutResidual(rec)) {
        // No usable reference: the macroblock fails, as the drivers fail it.
        return Kernels<St>::zeroMotionWait(rec, work) ? 0 : -1;
    }
    return Kernels<St>::interWait(rec, work);
}

// A pending run of zero-motion macroblocks of one key (the lists' reference indices).
struct ZeroRun {
    // Points into the row's records. The run is count consecutive records from here, which holds
    // because every macroblock that cannot join the run flushes it first.
    const DecoderMbRecord* first = nullptr;
    int32_t count = 0;
    uint8_t ref0 = kRefIdxUnused, ref1 = kRefIdxUnused;
};

// The run key of a zero-motion candidate: an inter macroblock without residual, one partition,
// zero vectors in the lists it uses.
bool ZeroMotionKey(const DecoderMbRecord* rec, uint8_t* ref0, uint8_t* ref1) {
    // On a false result the outputs are left untouched, so the caller sets them to unused
    // beforehand. The list that is not used gets kRefIdxUnused in the key, which keeps a list 0
    // run and a list 1 run with the same index apart.
    if (rec->rowPartitionCount != 1 || rec->lumaCbp || rec->chromaCbp) return false;
    const PartitionRecord& p = rec->rowPartitions[0];
    if (p.predCode == kPredL0 && !p.mvL0[0] && !p.mvL0[1]) {
        *ref0 = p.refIdxL0;
        *ref1 = kRefIdxUnused;
        return true;
    }
    if (p.predCode == kPredL1 && !p.mvL1[0] && !p.mvL1[1]) {
        *ref0 = kRefIdxUnused;
        *ref1 = p.refIdxL1;
        return true;
    }
    if (p.predCode == kPredBi && !p.mvL0[0] && !p.mvL0[1] && !p.mvL1[0] && !p.mvL1[1]) {
        *ref0 = p.refIdxL0;
        *ref1 = p.refIdxL1;
        return true;
    }
    return false;
}

// Predicts the pending macroblocks and empties the run. It must be called before anything that
// needs their samples or breaks their sequence. After a failure the count is not reset, so the
// caller has to give up the row.
template <Structure St>
Status FlushRun(MbRowWork* work, ZeroRun& run) {
    if (!run.count) return Status::kOk;
    const bool bi = run.ref0 != kRefIdxUnused && run.ref1 != kRefIdxUnused;
    bool done = bi ? PredictZeroMotionRunBi(work, run.first, run.count)
                   : PredictZeroMotionRun(work, run.first, run.count);
    // A run the copy cannot serve goes through the driver, macroblock by macroblock.
    for (int32_t k = 0; !done && k < run.count; ++k) {
        // The copies refuse a run before writing any sample, so the driver starts again from its
        // first macroblock.
        if (Kernels<St>::inter(run.first + k, work) != 0) return Status::kGeneral;
        // Becomes true with the last macroblock of the run, which also ends the loop.
        done = k + 1 == run.count;
    }
    run.count = 0;
    return Status::kOk;
}

}  // namespace

// Reconstructs columns firstCol to colEnd - 1 of one row from the records of the parse. Residuals
// are computed into the work area first, then the prediction kernels use them. Zero-motion
// macroblocks may be held back as a run, so their samples are written later than their column is
// passed. The strip has to come in holding the row above, and leaves holding this row.
template <Entropy E, Structure St, Road R>
Status ReconstructMbRowPass(RowPipelineState* s, int32_t row, int32_t firstCol, int32_t colEnd) {
    using K = Kernels<St>;
    MbRowWork* work = &s->slot->work;
    const uint32_t W = s->widthMbs;
    uint8_t* strip = s->strip;
    alignas(16) uint8_t modes[kIntraModeBlockBytes];
    ZeroRun run;
    const MbPredState* ps = s->slot->mbContext.predState;
    // Used on the pipeline road; on the macroblock loops PredictInterWaiting looks at the weights
    // itself.
    const bool weighted = R == Road::kPipeline && ps && (ps->weights.uniFlag || ps->weights.biMode);
    const DecoderMbRecord* const rowRecords = RecordOf(s, row, 0);
    for (int32_t col = firstCol; col < colEnd; ++col) {
        if constexpr (R == Road::kLoops) s->reconColumn = col;
        const DecoderMbRecord* rec = rowRecords + col;
        // The next record was written by the parse, on the other member's processor as a
        // rule: its lines are on their way while this macroblock is reconstructed.
        if (col + 1 < colEnd) PrefetchRecord(rec + 1);
        const uint32_t a = static_cast<uint32_t>(row) * W + static_cast<uint32_t>(col);
        const uint32_t first = s->firstMbAddr;
        const auto c = static_cast<uint32_t>(col);
        // The macroblock above counts only when it belongs to this slice. With 120 columns and a
        // slice starting at 130, address 245 has 125 above it, which is outside, while 250 has
        // 130, which is inside. The test a >= W comes first because the unsigned subtraction would
        // wrap in row 0.
        const bool top = a >= W && a - W >= first;
        const bool intra = !rec->skipped && rec->mbKind == kMbIntra;
        if (intra) {
            // The pending macroblocks must be written before intra prediction reads their edge
            // samples as left neighbours, and while the work area is still set for inter
            // prediction.
            if (Status st = FlushRun<St>(work, run); st != Status::kOk) return st;
            // Only intra prediction reads the neighbours' modes: the other macroblocks leave
            // the not-intra pattern in the strip and set up nothing else.
            std::memset(modes, kIntraModesNotIntra, kIntraModeBlock8x8 * 2);
            modes[kIntraModeBlockFlag] = 0;
            work->currentIntraModes = modes;
            const bool left = c > 0 && a - 1 >= first && a >= 1;
            work->leftIntraModes = left ? strip + (c - 1) * kIntraModeBlockBytes : nullptr;
            // The top-left modes come from the spare entry W: entry c - 1 was already overwritten
            // by the left macroblock of this row.
            work->topLeftIntraModes = left && a >= W + 1 && a - W - 1 >= first
                                          ? strip + W * kIntraModeBlockBytes
                                          : nullptr;
            work->topIntraModes = top ? strip + c * kIntraModeBlockBytes : nullptr;
            // Tested apart from the macroblock above, since a slice may start between the two.
            // With 120 columns and a slice starting at 130, address 249 has 129 above, outside the
            // slice, but 130 above right, inside it.
            work->topRightIntraModes = c + 1 < W && a + 1 >= W && a - W + 1 >= first
                                           ? strip + (c + 1) * kIntraModeBlockBytes
                                           : nullptr;
            work->interWeights = 0;
            if (rec->mbType == kMbTypeIPcm) {
                StorePcmMacroblockFast(rec, work);
            } else {
                if (rec->mbType == 0 && !rec->transform8x8) {
                    // The residual of the whole macroblock is ready before the prediction starts,
                    // as each 4x4 block predicts from blocks already reconstructed with their
                    // residual.
                    if (rec->lumaCbp) K::luma4x4(rec, rec, work);
                    ReconIntra4x4MbRec(rec, work);
                } else if (rec->mbType == 0) {
                    // Marks the modes as those of 8x8 blocks. The flag goes into the strip with
                    // them, so later neighbours can tell which kind they read.
                    modes[kIntraModeBlockFlag] = 1;
                    if (rec->lumaCbp) K::luma8x8(rec, rec, work);
                    ReconIntra8x8MbRec(rec, work);
                } else {
                    // Runs without a test of the luma pattern: an Intra16x16 macroblock may carry
                    // DC coefficients even when its pattern is 0.
                    K::intra16Residual(rec, rec, work);
                    (void)K::intra16(rec, work);
                }
                if (rec->chromaCbp) {
                    if (const int32_t r = K::chroma(rec, rec, work)) return static_cast<Status>(r);
                } else {
                    // The buffer is shared by the macroblocks of the row, so without the clearing
                    // an earlier macroblock's chroma residual could be added to this one.
                    std::memset(work->chromaResidual, 0, sizeof work->chromaResidual);
                }
                if (Status st = ReconChromaIntraMbRec(rec, work); st != Status::kOk) return st;
            }
        } else {
            work->interWeights = 1;
            if (!rec->skipped) {
                if (rec->lumaCbp) (rec->transform8x8 ? K::luma8x8 : K::luma4x4)(rec, rec, work);
                if (rec->chromaCbp) {
                    if (const int32_t r = K::chroma(rec, rec, work)) return static_cast<Status>(r);
                }
            }
            if constexpr (R == Road::kLoops) {
                if (PredictInterWaiting<St>(rec, work, &s->slot->mbContext) != 0) {
                    return Status::kGeneral;
                }
            } else if (St == Structure::kFrame && weighted) {
                // Weighted frame slices (never field ones, which keep the slice decoders):
                // every macroblock through the weighted driver, none through the unweighted
                // zero-motion copies.
                if constexpr (St == Structure::kFrame) {
                    if (K::interWeighted(rec, work, &s->slot->mbContext) != 0) {
                        return Status::kGeneral;
                    }
                }
            } else {
                uint8_t ref0 = kRefIdxUnused, ref1 = kRefIdxUnused;
                // Runs are formed for CAVLC frame pictures. In the other cases candidate stays
                // false, the run stays empty and the flushes below do nothing.
                const bool candidate = E == Entropy::kCavlc && St == Structure::kFrame &&
                                       ZeroMotionKey(rec, &ref0, &ref1);
                if (E == Entropy::kCabac && St == Structure::kField) {
                    // One macroblock at a time; without a usable reference the driver decides.
                    if ((!ZeroMotionWithoutResidual(rec) || !PredictZeroMotionMbField(rec, work)) &&
                        K::inter(rec, work) != 0) {
                        return Status::kGeneral;
                    }
                } else if (candidate && run.count && run.ref0 == ref0 && run.ref1 == ref1) {
                    // Prediction is put off: the macroblock extends the run, and one copy per line
                    // will serve all of it. A run of 10 macroblocks copies 160 bytes a line in
                    // place of ten copies of 16.
                    run.count += 1;
                } else {
                    // Reached by a candidate with another key and by a macroblock that is no
                    // candidate. Either way the old run has to be written before its variable is
                    // reused or the sequence of columns breaks.
                    if (Status st = FlushRun<St>(work, run); st != Status::kOk) return st;
                    if (candidate) {
                        run = {rec, 1, ref0, ref1};
                    } else if (K::inter(rec, work) != 0) {
                        return Status::kGeneral;
                    }
                }
            }
        }
        // The strip keeps the row above: entry W becomes the top-left of the next column.
        uint8_t* entry = strip + c * kIntraModeBlockBytes;
        // Saved before the entry is overwritten below. When the condition is false entry W is
        // stale, but the next column then finds its top-left unavailable as well: for address a +
        // 1 that test comes down to the same a - W >= first.
        if (top) std::memcpy(strip + W * kIntraModeBlockBytes, entry, kIntraModeBlockBytes);
        if (intra) {
            std::memcpy(entry, modes, kIntraModeBlockBytes);
        } else {
            std::memset(entry, kIntraModesNotIntra, kIntraModeBlock8x8 * 2);
            entry[kIntraModeBlockFlag] = 0;
        }
    }
    // The run is local to the call, so one that reaches the end of the range must be written now;
    // otherwise the row would be reported as reconstructed with samples missing.
    return FlushRun<St>(work, run);
}

namespace {

template <Entropy E>
Status ReconstructRow(RowPipelineState* s, int32_t row, int32_t firstCol, int32_t colEnd) {
    return s->slot->work.fieldPicture ? ReconstructMbRowPass<E, Structure::kField, Road::kPipeline>(
                                            s, row, firstCol, colEnd)
                                      : ReconstructMbRowPass<E, Structure::kFrame, Road::kPipeline>(
                                            s, row, firstCol, colEnd);
}

// ---- Boundary strengths and deblocking.

void StrengthRow(RowPipelineState* s, int32_t row, int32_t firstCol, int32_t colEnd) {
    // The stage still runs as a task when the run does not deblock, so the row counters advance
    // alike in both cases.
    if (!s->deblockInRun) return;
    LoopFilterContext* lf = s->owner->loopFilter;
    Picture* pic = s->slot->mbContext.picture;
    const auto r = static_cast<uint32_t>(row);
    (pic->fieldFlag ? ComputeBoundaryStrengthFastSse2 : ComputeBoundaryStrengthFrameFastSse2)(
        lf, &pic->motion, static_cast<uint32_t>(firstCol), static_cast<uint32_t>(colEnd), r, r + 1);
}

// Filters one row between the given columns. With deblocking left to the picture's loop filter it
// reports success without touching a sample.
Status DeblockRow(RowPipelineState* s, int32_t row, int32_t firstCol, int32_t colEnd) {
    if (!s->deblockInRun) return Status::kOk;
    LoopFilterContext* lf = s->owner->loopFilter;
    PictureBuffer& b = s->slot->mbContext.picture->pictureBuffer;
    const auto r = static_cast<uint32_t>(row);
    const auto c0 = static_cast<uint32_t>(firstCol), c1 = static_cast<uint32_t>(colEnd);
    // Rounded up, so a partial last row counts: a height of 1080 gives 68 rows.
    const uint32_t mbRows = (b.height + 15) / 16;
    int32_t res = 0;
    // Without an output stride the picture is filtered in place, luma and then chroma; the chroma
    // is skipped when the luma fails, which keeps the first error. With a stride the filtered rows
    // go to the separate output.
    if (lf->outputStride <= 0) {
        res = DeblockLumaRowsFast(lf, b.lumaStride, c0, c1, r, r + 1);
        if (!res) res = DeblockChromaRowsFast(lf, b.chromaStride, c0, c1, r, r + 1);
    } else {
        res = DeblockRowsFastSse2(lf, b.lumaOrigin, b.lumaStride, b.chromaOrigin, b.chromaStride,
                                  c0, c1, r, r + 1, lf->outputBase,
                                  static_cast<uint32_t>(lf->outputStride), mbRows);
    }
    return static_cast<Status>(res);
}

}  // namespace

// The entries follow the order of the struct's fields. Strength and deblocking work on the filter
// records and samples, which do not depend on the entropy coding, so both tables share them.
const RowPipelineTasks kRowTasksCavlc{ParseRow<Entropy::kCavlc>, ReconstructRow<Entropy::kCavlc>,
                                      StrengthRow, DeblockRow};
const RowPipelineTasks kRowTasksCabac{ParseRow<Entropy::kCabac>, ReconstructRow<Entropy::kCabac>,
                                      StrengthRow, DeblockRow};

// Sets up the work area, the filter's slice record and the strip before the first task of a run.
// The owner, slot, parameter sets, slice index, width and strip must be in the state already. On
// kParam part of the setup may have been written, and the run must not be started.
Status PrepareRowRun(RowPipelineState* s) {
    PictureDecoder* pd = s->owner;
    SliceDecoderSlot* slot = s->slot;
    SliceMbContext* ctx = &slot->mbContext;
    LoopFilterContext* lf = pd->loopFilter;
    Picture* pic = ctx->picture;
    if (!lf || !pic || !ctx->mbInfo || !ctx->predState || s->widthMbs == 0) return Status::kParam;
    // The cast also catches a negative index, which becomes a very large unsigned value.
    if (static_cast<uint32_t>(s->sliceIndex) >= lf->sliceInfoCapacity) return Status::kParam;
    // Both widths turn positions into addresses, the filter's in StoreFilterRecords and the
    // state's in the row loops, so they have to agree.
    if (lf->mbCols != s->widthMbs) return Status::kParam;
    const SliceHeader& h = slot->header;
    // For example, pic_init_qp_minus26 of 2 and slice_qp_delta of -4 start the slice at QP 24.
    s->qp = static_cast<int8_t>(26 + s->pps->pic_init_qp_minus26 + h.slice_qp_delta);
    // Taken after the slice header, so the header's bits are not charged to the first coded
    // macroblock.
    s->lastCodedBits = static_cast<int32_t>(ReaderBits(slot->reader));
    MbRowWork& w = slot->work;
    w.weightedLevels = ctx->weightedLevels;
    w.levelWeights = ctx->weightedLevels ? ctx->levelWeights : nullptr;
    w.cbQpOffset = static_cast<int8_t>(ctx->mbInfo->cbQpOffset);
    w.crQpOffset = static_cast<int8_t>(ctx->mbInfo->crQpOffset);
    // Built once a slice for every luma QP, as the offsets do not change within it; Cb and Cr have
    // separate offsets and so separate columns.
    for (int32_t q = 0; q < 52; ++q) {
        s->chromaQpTable[q][0] =
            static_cast<uint8_t>(ChromaQp(static_cast<int8_t>(q), w.cbQpOffset));
        s->chromaQpTable[q][1] =
            static_cast<uint8_t>(ChromaQp(static_cast<int8_t>(q), w.crQpOffset));
    }
    w.interWeights = 0;
    w.widthInMbs = s->widthMbs;
    w.fieldPicture = ctx->fieldPic;
    w.bottomFieldMb = ctx->fieldPic ? ctx->bottomField : 0;
    w.decoderPicture = 1;
    w.mbaffSelector = 0;
    w.constrainedIntraPred = static_cast<uint8_t>(s->pps->constrained_intra_pred_flag);
    w.currentPictureView = &pic->pictureBuffer;
    w.withheldIntra = &pic->withheldIntra;
    w.refLists[0] = ctx->refList0;
    w.refLists[1] = ctx->refList1;
    w.refViews[0] = ctx->refViews[0];
    w.refViews[1] = ctx->refViews[1];
    ctx->deblockGrid = &lf->blockMotion;
    SliceFilterInfo& info = lf->sliceInfo[s->sliceIndex];
    // The record starts with one entry made from the shortcut level, and the rows' sums are added
    // to it: level 10 gives (10 * 63) >> 6 = 9 with a count of 1. The count is thus not 0 even for
    // a slice without coded macroblocks.
    info.decoderSum = static_cast<uint32_t>((pd->deblockShortcutLevel * 63) >> 6);
    info.decoderCount = 1;
    // The picture's geometry as the loop filter's row claiming takes it.
    uint32_t rows = pic->pictureBuffer.alignedHeight / 16;
    // The divisor cannot be 0: mbCols equals widthMbs, which was checked above.
    const uint32_t maxRows = lf->mbCapacity / lf->mbCols;
    if (rows > maxRows) rows = maxRows;
    // After the clamp to the filter's capacity the rows must still cover the picture, else the
    // last rows would have no filter records.
    if (rows < pd->heightMbs) return Status::kParam;
    {
        // The geometry is changed under the filter's mutex, so that a thread claiming rows under
        // it sees the three values together.
        MutexGuard guard(lf->statusMutex);
        lf->picture = &pic->pictureBuffer;
        lf->mbRows = rows;
        lf->mbCount = rows * lf->mbCols;
    }
    // Rows are left to the picture's loop filter when the filtering depends on what the slice
    // job decides after the slice (the deblocking shortcut of non-reference pictures) or on
    // the private SEI's fused output.
    const bool shortcut =
        pd->deblockShortcutLevel > 0 && h.nal_ref_idc == 0 && info.disableIdc != 1;
    s->deblockInRun = !shortcut && !lf->outputFused ? 1 : 0;
    s->mbEnd = pd->heightMbs * s->widthMbs;
    // Clears one entry more than there are columns, the spare one for the top-left modes included,
    // so that no mode of an earlier slice remains.
    std::memset(s->strip, kIntraModesNotIntra, (s->widthMbs + 1) * kIntraModeBlockBytes);
    return Status::kOk;
}

// ---- Zero-motion runs.

namespace {

// Gives the reference only when it has the current picture's strides and size, because the line
// copies use one offset for source and destination. Null sends the run to the driver.
const PictureBuffer* RunReference(const MbRowWork* work, uint32_t list, uint8_t refIdx) {
    if (refIdx >= kRefIdxUnused) return nullptr;
    Picture* const* refs = work->refLists[list];
    const Picture* p = refs ? refs[refIdx] : nullptr;
    if (!p) return nullptr;
    const PictureBuffer& r = p->pictureBuffer;
    const PictureBuffer& c = *work->currentPictureView;
    if (r.lumaStride != c.lumaStride || r.chromaStride != c.chromaStride || r.height != c.height ||
        r.width != c.width || !r.lumaOrigin || !r.chromaOrigin) {
        return nullptr;
    }
    return &r;
}

// Calls op once for each of the 16 luma and 8 chroma lines the run covers, with the offset and
// length in bytes.
template <typename LineOp>
void RunLines(const MbRowWork* work, const DecoderMbRecord* first, int32_t count, LineOp op) {
    const PictureBuffer& c = *work->currentPictureView;
    const auto n = static_cast<uint32_t>(16 * count);
    for (uint32_t y = 0; y < 16; ++y) {
        const size_t off =
            (16 * static_cast<size_t>(first->mbY) + y) * c.lumaStride + 16 * first->mbX;
        op(true, off, n);
    }
    for (uint32_t y = 0; y < 8; ++y) {
        // Chroma has half the lines but the same bytes per line, as Cb and Cr are interleaved: 8
        // pairs make 16 bytes a macroblock. So the horizontal offset and n are those of luma; the
        // example above becomes (16 + 1) * 1920 + 48 = 32688.
        const size_t off =
            (8 * static_cast<size_t>(first->mbY) + y) * c.chromaStride + 16 * first->mbX;
        op(false, off, n);
    }
}

}  // namespace

// The macroblock loops' row passes.
#define ZX_ROW_PASSES(E, St)                                                                       \
    template Status ParseMbRowPass<E, St, Road::kLoops>(RowPipelineState*, int32_t, int32_t);      \
    template Status ReconstructMbRowPass<E, St, Road::kLoops>(RowPipelineState*, int32_t, int32_t, \
                                                              int32_t);
// The row passes are templates defined in this source, so the versions for the macroblock loops
// must be instantiated here for other sources to link with. The pipeline's versions are
// instantiated by the task tables.
ZX_ROW_PASSES(Entropy::kCavlc, Structure::kFrame)
ZX_ROW_PASSES(Entropy::kCavlc, Structure::kField)
ZX_ROW_PASSES(Entropy::kCabac, Structure::kFrame)
ZX_ROW_PASSES(Entropy::kCabac, Structure::kField)
#undef ZX_ROW_PASSES

bool PredictZeroMotionRun(const MbRowWork* work, const DecoderMbRecord* first, int32_t count) {
    // Reading the first record is enough, as the macroblocks of a run share the list and the
    // reference index.
    const PartitionRecord& p = first->rowPartitions[0];
    const uint32_t list = p.predCode == kPredL1 ? 1 : 0;
    const PictureBuffer* r = RunReference(work, list, list ? p.refIdxL1 : p.refIdxL0);
    // Refused before any write. The line offsets assume frame rows, which a field picture does not
    // have in these buffers.
    if (!r || work->fieldPicture) return false;
    const PictureBuffer& c = *work->currentPictureView;
    RunLines(work, first, count, [&](bool luma, size_t off, uint32_t n) {
        std::memcpy((luma ? c.lumaOrigin : c.chromaOrigin) + off,
                    (luma ? r->lumaOrigin : r->chromaOrigin) + off, n);
    });
    return true;
}

// The run copy for two lists: each line is the average of the two references at the same position.
// No weights are applied, which holds because weighted slices do not form runs.
bool PredictZeroMotionRunBi(const MbRowWork* work, const DecoderMbRecord* first, int32_t count) {
    const PartitionRecord& p = first->rowPartitions[0];
    const PictureBuffer* a = RunReference(work, 0, p.refIdxL0);
    const PictureBuffer* b = RunReference(work, 1, p.refIdxL1);
    // One unusable reference refuses the whole run, as an average needs both.
    if (!a || !b || work->fieldPicture) return false;
    const PictureBuffer& c = *work->currentPictureView;
    RunLines(work, first, count, [&](bool luma, size_t off, uint32_t n) {
        AverageRowSse2((luma ? c.lumaOrigin : c.chromaOrigin) + off,
                       (luma ? a->lumaOrigin : a->chromaOrigin) + off,
                       (luma ? b->lumaOrigin : b->chromaOrigin) + off, n);
    });
    return true;
}

}  // namespace zx
