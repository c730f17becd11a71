// Luma coding with the 8x8 transform: one block for the intra 8x8 decisions, four blocks for
// a macroblock's residual. Forward 8x8 transform, quantisation with one rounding offset for
// every slice and macroblock type (2 floor(2^(15 + qp/6) / 3) with shift 16 + qp/6),
// dequantisation and the decoder's inverse transform; no cost rule.
//
// Scaling lists: with scalingFlag set, weights holds the 64 list entries in raster order
// (1..255; 0 counts as 16): the multiplier becomes MF * 16 / w (rounded) and the levels are
// dequantised with the weight, as H.264 8.5.13.1 does. With the flag clear, weights is not read.
// Legal domain: residuals in -255..255.
#pragma once

#include <cstdint>

#include "base/simd.h"

namespace zx {

// One block: residual and recon 8 values per row, levels in scan order (8x8 zig-zag, or 8x8
// field scan when fieldFlag is 1). Returns 1 when a level is non-zero. All 64 levels and samples
// are written. The dispatcher uses the SSE2 transforms when UseSimdKernels is not 0.
using EncodeIntra8x8BlockFn = uint32_t (*)(const int16_t residual[64], uint8_t qpPacked,
                                           int16_t recon[64], int16_t levels[64],
                                           uint32_t fieldFlag, uint32_t scalingFlag,
                                           const uint8_t weights[64]);
uint32_t EncodeIntra8x8Block(const int16_t residual[64], uint8_t qpPacked, int16_t recon[64],
                             int16_t levels[64], uint32_t fieldFlag, uint32_t scalingFlag,
                             const uint8_t weights[64]);
uint32_t EncodeIntra8x8BlockPlain(const int16_t residual[64], uint8_t qpPacked, int16_t recon[64],
                                  int16_t levels[64], uint32_t fieldFlag, uint32_t scalingFlag,
                                  const uint8_t weights[64]);
uint32_t EncodeIntra8x8BlockSse2(const int16_t residual[64], uint8_t qpPacked, int16_t recon[64],
                                 int16_t levels[64], uint32_t fieldFlag, uint32_t scalingFlag,
                                 const uint8_t weights[64]);
inline constexpr KernelPair<EncodeIntra8x8BlockFn> kEncodeIntra8x8BlockPair{
    "EncodeIntra8x8Block", EncodeIntra8x8BlockPlain, EncodeIntra8x8BlockSse2};

// A macroblock: residual and recon 16x16 (16 per row); levels a 16x16 array of four 8x8 tiles,
// level k of block b at row 8 (b / 2) + k / 8, column 8 (b % 2) + k % 8. Returns the luma CBP
// (bit b for a block with a non-zero level).
using EncodeLumaResidual8x8Fn = uint8_t (*)(const int16_t residual[256], uint8_t qpPacked,
                                            int16_t recon[256], int16_t levels[256],
                                            uint32_t fieldFlag, uint32_t scalingFlag,
                                            const uint8_t weights[64]);
uint8_t EncodeLumaResidual8x8(const int16_t residual[256], uint8_t qpPacked, int16_t recon[256],
                              int16_t levels[256], uint32_t fieldFlag, uint32_t scalingFlag,
                              const uint8_t weights[64]);
uint8_t EncodeLumaResidual8x8Plain(const int16_t residual[256], uint8_t qpPacked,
                                   int16_t recon[256], int16_t levels[256], uint32_t fieldFlag,
                                   uint32_t scalingFlag, const uint8_t weights[64]);
uint8_t EncodeLumaResidual8x8Sse2(const int16_t residual[256], uint8_t qpPacked, int16_t recon[256],
                                  int16_t levels[256], uint32_t fieldFlag, uint32_t scalingFlag,
                                  const uint8_t weights[64]);
inline constexpr KernelPair<EncodeLumaResidual8x8Fn> kEncodeLumaResidual8x8Pair{
    "EncodeLumaResidual8x8", EncodeLumaResidual8x8Plain, EncodeLumaResidual8x8Sse2};

}  // namespace zx
