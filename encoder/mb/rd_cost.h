// Rate-distortion costs of candidate codings: the one comparison every decision uses, the cost
// of a coded Intra 16x16 luma candidate, and the residual-only cost operations built on the
// CAVLC bit estimate (the estimate serves CABAC slices too).
#pragma once

#include <cstdint>

#include "base/picture_analysis.h"
#include "encoder/mb/mode_decision.h"

namespace zx {

// 1 when a.cost < b.cost (unsigned), else 0: on equal costs the earlier candidate stays.
uint32_t RdCostLess(RdCost a, RdCost b);

// distortion + trunc(bits x lambda): the product in double precision, truncated toward zero,
// added with 32-bit wrap-around.
inline uint32_t RdCombine(uint32_t distortion, uint32_t bits, double lambda) {
    const double product = static_cast<double>(bits) * lambda;
    // Truncation toward zero to 64 bits, of which the low 32 are added.
    return distortion + static_cast<uint32_t>(static_cast<int64_t>(product));
}

// A count of bits at which a candidate of the given distortion surely costs bestCost or more
// (RdCombine): 0 when the distortion alone reaches it, UINT32_MAX when lambda is not positive
// or the bound lies beyond 2^24 bits. Any bits of at least (bestCost - distortion) / lambda
// reach it whatever the truncation; the bound is taken 3 bits above the quotient to be safe
// from its rounding.
inline uint32_t RdLosingBits(uint32_t distortion, uint32_t bestCost, double inverseLambda) {
    if (distortion >= bestCost) return 0;
    if (!(inverseLambda > 0.0)) return UINT32_MAX;
    const double quotient = static_cast<double>(bestCost - distortion) * inverseLambda;
    if (!(quotient < 16777216.0)) return UINT32_MAX;
    return static_cast<uint32_t>(quotient) + 3;
}

// Sum over the 256 samples of (residual - reconResidual)^2, each difference cut to 16 bits.
uint32_t LumaResidualSsd(const LumaCodingWorkspace* ws);

// The workspace holds a predicted, coded and reconstructed Intra 16x16 luma: bits are the
// estimate of the DC block and of the sixteen AC blocks (no header, pattern or chroma bits).
RdCost Intra16x16RdCost(double lambda, const LumaCodingWorkspace* ws);

// extraBits + the estimate of sixteen 16-level blocks, with the workspace's luma distortion.
RdCost LumaBlocksRdCost(const LumaCodingWorkspace* ws, uint32_t extraBits,
                        const int16_t levels[256], double lambda);
// The estimate of both DC blocks and the eight AC blocks, with the chroma distortion.
RdCost ChromaRdCost(const ChromaCandidate* chroma, double lambda);
// Field by field; lambda from a.
RdCost RdCostAdd(RdCost a, RdCost b);

}  // namespace zx
