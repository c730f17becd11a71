// The SSE2 inter-macroblock drivers: one inter macroblock predicted from its partitions (luma
// at quarter-sample, chroma at eighth-sample precision, positions clamped into the padded
// reference planes), the two lists of a bi-predicted partition averaged or weighted, the
// residual added (a null block: none), clipped and stored into the current picture.
//
// Every driver is one instance of the template of recon_inter_impl.h on four axes: where the
// macroblock comes from (MbSource: the slice context and residual arguments, or the row
// engine's record), its addressing (Structure: frame or field), the combine step (Weighting:
// plain average, or the slice's WeightedPredTable) and how it waits for reference rows
// (RowWait: not at all, on the slice decoders' rule, or on the macroblock loops' rule). The
// drivers read references through the slice's RefViews (ctx->refViews) and fall back to a
// frame view of the listed picture where the context has none.
//
// Failures: a prediction code outside 4..6 or a reference index without a usable picture ends
// the call at that partition with -1; the partitions before it stay written.
#pragma once

#include <cstdint>

#include "base/mb_context.h"
#include "base/row_records.h"

namespace zx {

// Frame macroblocks, never waiting, no weighting: 0, or -1 as above.
int32_t ReconInterSse2CtxFrameNoWpNoWait(SliceMbContext* ctx, const int16_t* lumaResidual,
                                         const int16_t* chromaResidual);
// Frame macroblocks waiting for each reference's rows (WaitForReferenceView with the spin
// threshold) before the partition reads it, list 0 before list 1; without weighting, and with
// the slice's weighting. They return the same status (callers may ignore it).
int32_t ReconInterSse2CtxFrameNoWpWait(SliceMbContext* ctx, const int16_t* lumaResidual,
                                       const int16_t* chromaResidual, int32_t spinThreshold);
int32_t ReconInterSse2CtxFrameWpWait(SliceMbContext* ctx, const int16_t* lumaResidual,
                                     const int16_t* chromaResidual, int32_t spinThreshold);
// Frame macroblocks of weighted slices whose references are complete (the single-picture
// road): the weighted driver without its waits.
int32_t ReconInterSse2CtxFrameWpNoWait(SliceMbContext* ctx, const int16_t* lumaResidual,
                                       const int16_t* chromaResidual);

// The row-record drivers of frame macroblocks: the macroblock from its record (partitions,
// position, coded block patterns and the no-residual mark), the residual, the current picture
// and the slice's reference lists from the work area. The row pipeline's driver never waits;
// the macroblock loops' drivers wait on each reference (WaitForReferenceView, never spinning)
// before a partition reads it, list 0 before list 1. The weighted
// one reads the slice's weighting table through ctx->predState. Results as above.
int32_t ReconInterSse2RecFrameNoWpNoWait(const DecoderMbRecord* mb, const MbRowWork* work);
int32_t ReconInterSse2RecFrameNoWpWait(const DecoderMbRecord* mb, const MbRowWork* work);
int32_t ReconInterSse2RecFrameWpWait(const DecoderMbRecord* mb, const MbRowWork* work,
                                     const SliceMbContext* ctx);
// The row pipeline's driver of weighted slices: the weighted one without its waits.
int32_t ReconInterSse2RecFrameWpNoWait(const DecoderMbRecord* mb, const MbRowWork* work,
                                       const SliceMbContext* ctx);

// Macroblocks of field pictures: the current field's lines (the bottom field one line down,
// every second line), the reference fields' views, and the chroma vectors moved by the parity
// offset between fields of opposite parity. Rows a block reads beyond a reference field are
// its edge rows repeated, whatever the padding around the field holds. The same status as the
// frame drivers; the Wait forms wait as theirs do, in the reference field's rows. The two
// unweighted ones also take the field macroblocks of frame/field pairs (ctx->fieldMode 2 in a
// frame): the pair's lines every second one, the bottom macroblock one line down, read at
// field row 16 mbY / 2 from the field of frame refIdx / 2 that the index's parity names (even:
// the macroblock's own).
int32_t ReconInterSse2CtxFieldNoWpNoWait(SliceMbContext* ctx, const int16_t* lumaResidual,
                                         const int16_t* chromaResidual);
int32_t ReconInterSse2CtxFieldWpNoWait(SliceMbContext* ctx, const int16_t* lumaResidual,
                                       const int16_t* chromaResidual);
int32_t ReconInterSse2CtxFieldNoWpWait(SliceMbContext* ctx, const int16_t* lumaResidual,
                                       const int16_t* chromaResidual, int32_t spinThreshold);
int32_t ReconInterSse2CtxFieldWpWait(SliceMbContext* ctx, const int16_t* lumaResidual,
                                     const int16_t* chromaResidual, int32_t spinThreshold);

// Macroblocks of field pictures from the row engine: partitions, vectors and the coded block
// patterns from the record, the residual (of coded planes, none for a skipped macroblock),
// the current picture, its field parity and the reference lists and views from the work area.
// NoWait for the row pipeline; Wait for the macroblock loops, on their rule (the reference's
// rows up to ((16 mbY + (mvY >> 2) + 15) >> 4) + 1, or its completion for a block above it);
// the weighted one takes the slice's weighting table from its context. The same status as
// above; the callers may ignore it.
int32_t ReconInterSse2RecFieldNoWpNoWait(const DecoderMbRecord* mb, const MbRowWork* work);
int32_t ReconInterSse2RecFieldNoWpWait(const DecoderMbRecord* mb, const MbRowWork* work);
int32_t ReconInterSse2RecFieldWpWait(const DecoderMbRecord* mb, const MbRowWork* work,
                                     const SliceMbContext* slice);

}  // namespace zx
