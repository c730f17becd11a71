// The row pipeline's tasks: row parse (macroblock layer, motion vectors, motion and loop-filter
// records, the row records that reconstruction reads), row reconstruction (residual, intra and
// inter prediction from the records), boundary strengths and deblocking of a row.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "decoder/row_pipeline.h"

namespace zx {

// Task tables by entropy coding; each task picks its frame or field member by the slot's
// picture structure.
extern const RowPipelineTasks kRowTasksCavlc;
extern const RowPipelineTasks kRowTasksCabac;

// Before a run: the slot's work area for the row-record kernels and drivers, the slice's QP,
// its loop-filter accumulators and picture geometry, whether the run deblocks, and the
// parse's end at the picture's last macroblock.
Status PrepareRowRun(RowPipelineState* s);

// The row passes behind the tasks, for the roads that run them one after the other on one
// thread. The pipeline's read complete references; the macroblock loops' wait for the rows of
// pictures still in flight (the co-located row before direct motion vectors, the reference
// rows of every inter prediction) and predict weighted slices.
enum class RowEntropy : uint8_t { kCavlc, kCabac };
enum class RowStructure : uint8_t { kFrame, kField };
enum class RowRoad : uint8_t { kPipeline, kLoops };

// Parses row `row` of the state's slice from firstCol: each macroblock into its row record,
// motion vectors, motion commit and loop-filter records. Sets sliceEnded and lastCol when the
// slice's data ends in the row, and *lastMbOut to each parsed address.
template <RowEntropy E, RowStructure St, RowRoad R>
Status ParseMbRowPass(RowPipelineState* s, int32_t row, int32_t firstCol);
// Reconstructs the parsed macroblocks [firstCol, colEnd) of row `row`.
template <RowEntropy E, RowStructure St, RowRoad R>
Status ReconstructMbRowPass(RowPipelineState* s, int32_t row, int32_t firstCol, int32_t colEnd);

// Zero-motion prediction of count side-by-side frame macroblocks from first's position: a copy
// from the reference of first's single list, or the rounded average of both lists' references.
// False (nothing written) when a reference is missing or has another layout.
struct DecoderMbRecord;
struct MbRowWork;
bool PredictZeroMotionRun(const MbRowWork* work, const DecoderMbRecord* first, int32_t count);
bool PredictZeroMotionRunBi(const MbRowWork* work, const DecoderMbRecord* first, int32_t count);

}  // namespace zx
