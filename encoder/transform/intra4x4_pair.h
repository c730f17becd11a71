// The residuals of one 4x4 luma block in two intra modes at once, side by side, for the
// SATD-priced 4x4 decision of the fast macroblock path: both halves are exact H.264 Intra_4x4
// predictions (those of PredictIntra4x4ByModeSse2) subtracted from a widened source. SSE2 only
// (the fast path runs while UseSimdKernels is 1).
#pragma once

#include <cstdint>

#include "encoder/transform/intra_availability.h"

namespace zx {

// The mode a list uses for an absent second mode: its half is the source itself.
inline constexpr uint32_t kIntra4x4PairNoMode = 66;

// block: the block's top-left sample in its buffer (neighbours as PredictIntra4x4ByModeSse2
// reads them). sourcePair: four rows of eight values, each row the block's four source samples
// twice; out: four rows of eight values, lanes 0..3 source minus the first mode's prediction,
// lanes 4..7 source minus the second's. Both 16-byte aligned. first: a mode 0..8 the
// availability allows; second: such a mode or kIntra4x4PairNoMode.
void PredictIntra4x4Residual(const uint8_t* block, uint32_t stride, const int16_t sourcePair[32],
                             int16_t out[32], const IntraAvailability* availability, uint32_t first,
                             uint32_t second);

}  // namespace zx
