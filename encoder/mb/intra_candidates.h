// The intra stage of the default macroblock encoder: the chroma mode searched once per
// macroblock, which intra candidates may be tried, the Intra 16x16 candidates predicted, coded
// and estimated, and the choice among the candidates by full trial coding or by a luma-only
// estimate with one trial for the winner.
#pragma once

#include <cstdint>

#include "base/picture_analysis.h"
#include "encoder/mb/mode_decision.h"

namespace zx {

struct EncoderContext;
struct EncoderSliceContext;

// complexityWeight: the picture's complexity weight. Always 0.
int32_t PrepareIntraCandidates(int8_t qp, int8_t qpDelta, EncoderSliceContext* md, double lambda,
                               double complexityWeight, EncoderMbContext* mb, EncoderContext* enc,
                               EncoderSliceContext* slice);
// Which intra entries may be tried (Intra 16x16 modes by the neighbours' availability, I_NxN
// always) and, for those, lambda, weight, QP, delta, a reset context record and the chroma mode.
void SetUpIntraEntries(int8_t qp, int8_t qpDelta, EncoderSliceContext* md, double lambda,
                       double complexityWeight, EncoderMbContext* mb, uint32_t chromaMode);
// Predicts and codes the usable Intra 16x16 candidates; with estimate, also their lumaEstimate.
void EvaluateIntra16x16Candidates(EncoderMbContext* mb, EncoderSliceContext* md, bool estimate);
void ChooseIntraModeRd(EncoderContext* enc, EncoderSliceContext* slice, EncoderSliceContext* md,
                       EncoderMbContext* mb, MbCandidate** best, RdCost* bestCost);
void ChooseIntraModeByEstimate(EncoderContext* enc, EncoderSliceContext* slice,
                               EncoderSliceContext* md, EncoderMbContext* mb, MbCandidate** best,
                               RdCost* bestCost);

// The entries of e0..e4 (bit i for entry i) that the macroblock class rules out, given which of
// them are usable (bit i set).
uint32_t IntraClassExclusions(uint8_t mbClass, uint32_t usableMask);

}  // namespace zx
