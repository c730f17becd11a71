// The decisions of the fast macroblock path that price candidates by SATD plus an integer
// lambda times estimated bits, with no trial write: the intra mode choice (Intra 16x16 modes by
// SATD, then the SATD-priced I_NxN decisions against limits derived from the inter cost), the
// transform size of an inter winner, and the coding of an intra winner's chroma and Intra 16x16
// luma. SSE2 only: the fast path runs while UseSimdKernels is 1.
#pragma once

#include <cstdint>

#include "base/picture_analysis.h"
#include "base/status.h"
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

struct ChromaCandidate;

// The skip and direct decision of a P or B macroblock. P slices run the early 16x16 search
// first (searched = 1) and give up on the skip when its motion is not cheap or strays from the
// search's vector. The skip prediction's residual is quantised (at a QP lowered by skipBias) and
// its levels tested: strict (skip taken, returns 1), relaxed (*nearSkip: accepted loosely), or
// neither (the skip stays a fallback of cost 0xFFFFFFFF). B slices then price B_Direct_16x16 by
// four 8x8 SATDs plus lambdaInt and leave the direct summary in the fast search context; without
// direct motion the summary's quadrant costs are 0x10000000. The caller clears *searched and
// *nearSkip. A search set-up that fails (its vector cost table cannot be built) leaves its
// status in *searchStatus and the macroblock undecided.
uint32_t ChooseInterMode(EncoderContext* enc, EncoderSliceContext* slice, EncoderSliceContext* md,
                         EncoderMbContext* mb, uint32_t* bestIndex, RdCost* best,
                         uint32_t* searched, int8_t qp, uint32_t skipBias, uint32_t* nearSkip,
                         Status* searchStatus);

// The partition walk over the P or B candidates from the first searched entry with the fast
// motion search; the cheapest entry is committed. B with nearSkip keeps the incoming result.
// A failed search set-up leaves its status in *searchStatus.
void ChooseInterPartitionsFast(EncoderContext* enc, EncoderSliceContext* slice,
                               EncoderSliceContext* md, EncoderMbContext* mb, uint32_t bestIndexIn,
                               RdCost bestIn, uint32_t* bestIndex, RdCost* best, uint32_t searched,
                               uint32_t nearSkip, int8_t qp, Status* searchStatus);

// 0 when a neighbour in the slice has motion like the macroblock's own (same reference, vector
// within 16 quarter samples per component, cost within 45 percent), so the intra stage is
// skipped; 1 otherwise. mode3: a textured 8x8 block (value below 3) always runs the stage.
uint32_t FastIntraGate(EncoderMbContext* mb, uint8_t mode3, uint32_t isP);

// The luma part of the skip test on the 16 blocks of 16 levels of the skip residual: a level
// above 1 clears strict, one above skipBias / 3 + 1 clears relaxed; each level adds
// CoeffRunCost of the zeros before it in its block to one macroblock total, which clears
// strict above 5 and relaxed above 5 skipBias / 3 + 5.
void CheckSkipLumaLevels(const int16_t levels[256], uint32_t skipBias, bool* strict, bool* relaxed);

// The chroma part of the skip test on the chroma levels of rec: any DC level clears strict,
// one above skipBias / 3 clears relaxed; the AC levels of each component are priced by their
// runs (strict above 6, relaxed above 2 skipBias + 6). skipBias 0 clears relaxed.
void CheckSkipChromaLevels(const ChromaCandidate* rec, bool* strict, bool* relaxed,
                           uint32_t skipBias);

}  // namespace zx
