// The inter stage of the default macroblock encoder: the skip and direct trials, then the
// point-table motion decisions of every other inter candidate, a shortlist of the cheapest by
// motion cost and the trial coding of the survivors with the real entropy coder.
#pragma once

#include <cstdint>

#include "base/picture_analysis.h"
#include "encoder/mb/mode_decision.h"

namespace zx {

struct EncoderContext;

// Each reports the best and second-best candidate (an index into the slice type's candidate
// array, kNoCandidate for none, with its cost).
void TrySkipAndDirect(EncoderContext* enc, EncoderSliceContext* slice, EncoderSliceContext* md,
                      EncoderMbContext* mb, uint8_t skipOnly, uint32_t noSkip, uint32_t* bestIndex,
                      RdCost* best, uint32_t* altIndex, RdCost* alt);
void ChooseInterModeRd(EncoderContext* enc, EncoderSliceContext* slice, EncoderSliceContext* md,
                       EncoderMbContext* mb, uint32_t startIndex, RdCost startCost,
                       uint32_t* bestIndex, RdCost* best, uint32_t* altIndex, RdCost* alt);

// The sorted motion-cost shortlist: cost inserted before the first strictly greater entry (the
// last one drops out); then, for n > 1, the entries too far behind the first cleared (f = 10
// in non-reference pictures, 5 in reference pictures).
void ShortlistInsert(uint32_t index[24], uint32_t cost[24], uint32_t n, uint32_t i, uint32_t c);
void ShortlistPrune(uint32_t index[24], uint32_t cost[24], uint32_t n, bool reference);

}  // namespace zx
