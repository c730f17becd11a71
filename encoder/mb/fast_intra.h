// The I_NxN decisions of the fast macroblock path: every 8x8 or 4x4 block takes the intra mode
// of least SATD plus modeLambda times the mode's bits (1 for the predicted mode, else 4), is
// coded in that mode at once so that later blocks predict from reconstructed samples, and the
// decision gives up as soon as the running total exceeds the caller's limit. SSE2 only: callers
// run them while UseSimdKernels is 1.
//
// On return the candidate is current, its modes are in its context record and its workspace
// holds prediction, residual, reconstructed residual, levels and coded flags of every decided
// block.
#pragma once

#include <cstdint>

#include "encoder/mb/mode_decision.h"

namespace zx {

struct EncoderSliceContext;

// The cost a decision reports when it gave up.
inline constexpr uint32_t kIntraDecisionAbandoned = 0x40000000;

// startCost + the four block costs, or kIntraDecisionAbandoned once the running total exceeded
// costLimit (unsigned). The third argument is not read (callers pass 16). lumaEstimate ends as
// {0, 0, 0, lambda}, its cost kIntraDecisionAbandoned after giving up. In CABAC slices the
// record's motion is reset to intra.
uint32_t DecideIntra8x8Mb(EncoderMbContext* ctx, EncoderSliceContext* esc, uint32_t unused,
                          MbCandidate* cand, uint32_t modeLambda, uint32_t startCost,
                          uint32_t costLimit);
// The same over the sixteen 4x4 blocks; lumaEstimate holds the running sums of the blocks'
// estimated bits, distortion and lambda16 cost.
uint32_t DecideIntra4x4Mb(EncoderMbContext* ctx, EncoderSliceContext* esc, uint32_t unused,
                          MbCandidate* cand, uint32_t modeLambda, uint32_t startCost,
                          uint32_t costLimit);

}  // namespace zx
