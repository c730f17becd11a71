// Luma coding of inter macroblocks with the 4x4 transform: sixteen forward transforms,
// quantisation with the inter rounding offset, the luma coefficient-cost rule (a quadrant of
// cost 4 or less is cleared; a macroblock total of 1 to 5 clears every flag), the luma CBP and
// the reconstructed residual a decoder derives from the kept levels.
//
// Residual and reconstruction: 256 values, 16 per row, 16-byte aligned. Levels: 16 blocks of 16
// in luma4x4BlkIdx order, each in scan order (zig-zag, or field scan when fieldFlag is 1). With
// scalingFlag set, weights holds the 16 list entries per scan position and the reconstruction
// takes the scaling-matrix kernels. Legal domain: residuals in -255..255.
#pragma once

#include <cstdint>

#include "base/simd.h"

namespace zx {

// Returns the luma CBP (bit q for 8x8 quadrant q). A macroblock cleared by the total rule keeps
// its levels but reports CBP 0 and a zero reconstruction: callers go by the CBP.
using EncodeLumaResidual4x4Fn = uint32_t (*)(const int16_t residual[256], uint8_t packedQp,
                                             int16_t reconOut[256], int16_t levelsOut[256],
                                             uint32_t fieldFlag, uint32_t scalingFlag,
                                             const uint8_t weights[16]);
uint32_t EncodeLumaResidual4x4(const int16_t residual[256], uint8_t packedQp, int16_t reconOut[256],
                               int16_t levelsOut[256], uint32_t fieldFlag, uint32_t scalingFlag,
                               const uint8_t weights[16]);
uint32_t EncodeLumaResidual4x4Plain(const int16_t residual[256], uint8_t packedQp,
                                    int16_t reconOut[256], int16_t levelsOut[256],
                                    uint32_t fieldFlag, uint32_t scalingFlag,
                                    const uint8_t weights[16]);
uint32_t EncodeLumaResidual4x4Sse2(const int16_t residual[256], uint8_t packedQp,
                                   int16_t reconOut[256], int16_t levelsOut[256],
                                   uint32_t fieldFlag, uint32_t scalingFlag,
                                   const uint8_t weights[16]);
inline constexpr KernelPair<EncodeLumaResidual4x4Fn> kEncodeLumaResidual4x4Pair{
    "EncodeLumaResidual4x4", EncodeLumaResidual4x4Plain, EncodeLumaResidual4x4Sse2};

// The levels of EncodeLumaResidual4x4 for the same arguments, and nothing more: the quadrant
// step of the cost rule clears cheap quadrants' levels, but no macroblock total rule, CBP or
// reconstruction follows (the fast path inspects the levels itself). reconOut, scalingFlag and
// weights are not used.
using EncodeLumaResidual4x4FastFn = void (*)(const int16_t residual[256], uint8_t packedQp,
                                             int16_t* reconOut, int16_t levelsOut[256],
                                             uint32_t fieldFlag, uint32_t scalingFlag,
                                             const uint8_t* weights);
void EncodeLumaResidual4x4Fast(const int16_t residual[256], uint8_t packedQp, int16_t* reconOut,
                               int16_t levelsOut[256], uint32_t fieldFlag, uint32_t scalingFlag,
                               const uint8_t* weights);
void EncodeLumaResidual4x4FastPlain(const int16_t residual[256], uint8_t packedQp,
                                    int16_t* reconOut, int16_t levelsOut[256], uint32_t fieldFlag,
                                    uint32_t scalingFlag, const uint8_t* weights);
void EncodeLumaResidual4x4FastSse2(const int16_t residual[256], uint8_t packedQp, int16_t* reconOut,
                                   int16_t levelsOut[256], uint32_t fieldFlag, uint32_t scalingFlag,
                                   const uint8_t* weights);
inline constexpr KernelPair<EncodeLumaResidual4x4FastFn> kEncodeLumaResidual4x4FastPair{
    "EncodeLumaResidual4x4Fast", EncodeLumaResidual4x4FastPlain, EncodeLumaResidual4x4FastSse2};

// The reconstruction from (weighted, in the scaling-matrix form) levels, the 16 block flags and
// the CBP (bytes 16..19, a u32): reconOut cleared, then every pair with a flag set. kernelSelector
// 2 keeps the plain matrix kernels.
void ReconstructLuma4x4Residual(const int16_t weightedLevels[256], const uint8_t flagsAndCbp[20],
                                const uint8_t* packedQp, int16_t reconOut[256], uint32_t fieldFlag,
                                uint32_t scalingFlag, uint32_t kernelSelector);

}  // namespace zx
