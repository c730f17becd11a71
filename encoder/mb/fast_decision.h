// The decisions of the fast macroblock path that price candidates by SATD plus an integer
// lambda times estimated bits, with no trial write: the intra mode choice (Intra 16x16 modes by
// SATD, then the SATD-priced I_NxN decisions against limits derived from the inter cost), the
// transform size of an inter winner, and the coding of an intra winner's chroma and Intra 16x16
// luma. SSE2 only: the fast path runs while UseSimdKernels is 1.
#pragma once

#include <cstdint>

#include "base/picture_analysis.h"
#include "encoder/mb/mode_decision.h"

namespace zx {

struct EncoderContext;
struct EncoderSliceContext;

// The cheapest intra entry: Intra 16x16 modes by SATD + (1, 3, 3, 5) x lambdaInt (9 x lambdaInt
// more in B slices), then I_NxN with the 8x8 transform and with the 4x4 transform, each
// abandoned once it exceeds the best so far or the inter cost. prune (never in I slices) skips
// I_NxN when Intra 16x16 costs more than twice interCost and the 4x4 transform when the best
// exceeds 5/4 of it. *best is null when no entry was tried; *bestCost is {0xFFFFFFFF,
// 0xFFFFFFFF, cost, 0.0}. Ties keep the earlier entry.
void ChooseIntraModeFast(EncoderContext* enc, EncoderSliceContext* slice, EncoderSliceContext* md,
                         EncoderMbContext* mb, MbCandidate** best, RdCost* bestCost, uint8_t prune,
                         uint32_t lambdaInt, uint32_t interCost);

// The 8x8-transform estimate minus the 4x4-transform estimate of the inter candidate c (made
// current): the four SATDs of the 8x8 residual quadrants against the 16x16 SATD. Negative:
// the 8x8 transform is cheaper.
int32_t InterTransform8x8Gain(EncoderMbContext* mb, MbCandidate* c);

// The chroma mode of an intra winner by SATD (lambdaInt as the mode-cost weight), its record
// coded at qp. *mode: the chosen mode. Always 0.
int32_t PrepareIntraChromaFast(int8_t qp, EncoderSliceContext* md, EncoderMbContext* mb,
                               EncoderSliceContext* slice, uint32_t lambdaInt, uint8_t* mode);

// Codes the Intra 16x16 luma of c from the residual ChooseIntraModeFast left in its workspace;
// the luma CBP (0 or 15) goes to blockCbp[0] and is returned.
uint32_t EncodeIntra16x16Fast(EncoderMbContext* mb, MbCandidate* c);

}  // namespace zx
