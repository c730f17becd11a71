// Runs of skipped macroblocks with zero motion, predicted at once from the co-located blocks of
// one reference (a copy) or two (a rounded average), and the co-located wait of direct
// prediction in the wait mode of the general slice decoders.
#pragma once

#include <cstdint>

#include "base/simd.h"
#include "base/status.h"

namespace zx {

struct SliceMbContext;

// first and last are (column, row) positions; refIdx 32 marks a list not used. kGeneral when
// the run cannot be predicted (no list, a field picture, references of another geometry).
Status PredictZeroMotionRunCtx(SliceMbContext* ctx, const uint32_t first[2], const uint32_t last[2],
                               const uint8_t refIdx[2]);
Status PredictZeroMotionRunCtxWait(SliceMbContext* ctx, const uint32_t first[2],
                                   const uint32_t last[2], const uint8_t refIdx[2],
                                   int32_t spinThreshold);
Status CopyZeroMotionRun(SliceMbContext* ctx, const uint32_t first[2], const uint32_t last[2],
                         const uint8_t refIdx[2], uint32_t list);
// Before a B macroblock with direct partitions derives its motion: waits until the rows of the
// co-located picture that hold its co-located macroblocks are final: the current macroblock
// row, frame row 2 mbY + 1 when a field reads a frame's motion, and for a macroblock of a pair
// both rows of the pair, in both fields of a field-coded co-located frame.
void WaitForColocatedRows(SliceMbContext* ctx, int32_t spinThreshold);

// dst = (a + b + 1) >> 1 over n bytes.
using AverageRowFn = void (*)(uint8_t* dst, const uint8_t* a, const uint8_t* b, uint32_t n);
void AverageRowPlain(uint8_t* dst, const uint8_t* a, const uint8_t* b, uint32_t n);
void AverageRowSse2(uint8_t* dst, const uint8_t* a, const uint8_t* b, uint32_t n);
inline constexpr KernelPair<AverageRowFn> kAverageRowPair{"AverageRow", AverageRowPlain,
                                                          AverageRowSse2};

}  // namespace zx
