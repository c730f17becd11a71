// The row pipeline's tasks: row parse (macroblock layer, motion vectors, motion and loop-filter
// records, the row records that reconstruction reads), row reconstruction (residual, intra and
// inter prediction from the records), boundary strengths and deblocking of a row.
#pragma once

#include "base/status.h"
#include "decoder/row_pipeline.h"

namespace zx {

// Task tables by entropy coding; each task picks its frame or field member by the slot's
// picture structure.
extern const RowPipelineTasks kRowTasksCavlc;
extern const RowPipelineTasks kRowTasksCabac;

// Before a run: the slot's work area for the row-record kernels and drivers, the slice's QP,
// its loop-filter accumulators and picture geometry, and whether the run deblocks.
Status PrepareRowRun(RowPipelineState* s);

// Zero-motion prediction of count side-by-side frame macroblocks from first's position: a copy
// from the reference of first's single list, or the rounded average of both lists' references.
// False (nothing written) when a reference is missing or has another layout.
struct DecoderMbRecord;
struct MbRowWork;
bool PredictZeroMotionRun(const MbRowWork* work, const DecoderMbRecord* first, int32_t count);
bool PredictZeroMotionRunBi(const MbRowWork* work, const DecoderMbRecord* first, int32_t count);

}  // namespace zx
