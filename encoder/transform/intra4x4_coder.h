// Coding of single intra 4x4 luma blocks for the intra mode decisions: forward transform,
// quantisation with the rounding offset of the slice type, and the reconstruction a decoder
// derives (the decoder's flat dequantisation and inverse transform). No cost rule: a single
// level of 1 is kept.
//
// Blocks hold 16 values, 4 per row, 16-byte aligned; levels come out in scan order (zig-zag, or
// field scan when fieldFlag is 1). Legal domain: residuals in -255..255.
#pragma once

#include <cstdint>

#include "base/simd.h"
#include "encoder/transform/quant.h"

namespace zx {

// 0x0101 when a level is non-zero (reconOut then holds the reconstruction), else 0 with
// levelsOut and reconOut all zero. The dispatcher takes the SSE2 form when UseSimdKernels is 1.
using EncodeIntra4x4BlockFn = uint16_t (*)(const int16_t residual[16], uint8_t packedQp,
                                           uint8_t sliceType, int16_t reconOut[16],
                                           int16_t levelsOut[16], uint32_t fieldFlag);
uint16_t EncodeIntra4x4Block(const int16_t residual[16], uint8_t packedQp, uint8_t sliceType,
                             int16_t reconOut[16], int16_t levelsOut[16], uint32_t fieldFlag);
uint16_t EncodeIntra4x4BlockPlain(const int16_t residual[16], uint8_t packedQp, uint8_t sliceType,
                                  int16_t reconOut[16], int16_t levelsOut[16], uint32_t fieldFlag);
uint16_t EncodeIntra4x4BlockSse2(const int16_t residual[16], uint8_t packedQp, uint8_t sliceType,
                                 int16_t reconOut[16], int16_t levelsOut[16], uint32_t fieldFlag);
inline constexpr KernelPair<EncodeIntra4x4BlockFn> kEncodeIntra4x4BlockPair{
    "EncodeIntra4x4Block", EncodeIntra4x4BlockPlain, EncodeIntra4x4BlockSse2};

// Two independent blocks in one call: low byte 1 when block A has a non-zero level, high byte
// the same for B; each block's results are those of EncodeIntra4x4Block.
using EncodeIntra4x4BlockAltFn = uint16_t (*)(const int16_t residualA[16],
                                              const int16_t residualB[16], uint8_t packedQp,
                                              uint8_t sliceType, int16_t reconA[16],
                                              int16_t reconB[16], int16_t levelsA[16],
                                              int16_t levelsB[16], uint32_t fieldFlag);
uint16_t EncodeIntra4x4BlockAlt(const int16_t residualA[16], const int16_t residualB[16],
                                uint8_t packedQp, uint8_t sliceType, int16_t reconA[16],
                                int16_t reconB[16], int16_t levelsA[16], int16_t levelsB[16],
                                uint32_t fieldFlag);
uint16_t EncodeIntra4x4BlockAltPlain(const int16_t residualA[16], const int16_t residualB[16],
                                     uint8_t packedQp, uint8_t sliceType, int16_t reconA[16],
                                     int16_t reconB[16], int16_t levelsA[16], int16_t levelsB[16],
                                     uint32_t fieldFlag);
uint16_t EncodeIntra4x4BlockAltSse2(const int16_t residualA[16], const int16_t residualB[16],
                                    uint8_t packedQp, uint8_t sliceType, int16_t reconA[16],
                                    int16_t reconB[16], int16_t levelsA[16], int16_t levelsB[16],
                                    uint32_t fieldFlag);
inline constexpr KernelPair<EncodeIntra4x4BlockAltFn> kEncodeIntra4x4BlockAltPair{
    "EncodeIntra4x4BlockAlt", EncodeIntra4x4BlockAltPlain, EncodeIntra4x4BlockAltSse2};

// The quantiser and the flat dequantiser of one packed QP and slice type, made once for the
// many blocks a decision codes at that QP.
struct alignas(16) Intra4x4Coder {
    QuantParams4x4 quant;
    int16_t scale[8];
    // scale by column for the SSE2 pair layout: entry 8u + 4h + v is the scale of raster
    // position 4v + u (both blocks, h 0 and 1).
    alignas(16) int16_t scaleColumns[32];
    // The quantiser's rounding split for the SSE2 high-half form (shifts of 16 or more): its
    // high half, and the bound (biased by 0x8000) above which a low half carries into it.
    alignas(16) int16_t roundingHigh[8];
    alignas(16) int16_t carryBound[8];
    int32_t highShift;  // shift - 16; -1 when the shift is below 16
    uint8_t packedQp;
};
void PrepareIntra4x4Coder(uint8_t packedQp, uint8_t sliceType, Intra4x4Coder* coder);
// EncodeIntra4x4BlockAlt with a prepared coder (the SSE2 form when UseSimdKernels is 1), and
// each block's squared error as reconstructed: its source is the prediction plus the residual,
// its picture the prediction plus the reconstructed residual clipped to 0..255 (errors[0] A,
// errors[1] B).
uint16_t EncodeIntra4x4PairWith(const Intra4x4Coder& coder, const uint8_t predictionA[16],
                                const uint8_t predictionB[16], const int16_t residualA[16],
                                const int16_t residualB[16], int16_t reconA[16], int16_t reconB[16],
                                int16_t levelsA[16], int16_t levelsB[16], uint32_t fieldFlag,
                                uint32_t errors[2]);
// One 4x4 block coded by one mode: its prediction and residual in, its reconstructed residual
// and levels (scan order) out.
struct alignas(16) Intra4x4BlockCoding {
    uint8_t prediction[16];
    int16_t residual[16];
    int16_t recon[16];
    int16_t levels[16];
};
// Codes blocks[0..n) of one source block (16 samples, raster) two at a time as
// EncodeIntra4x4PairWith does, an odd last one alone. Each block's residual is formed here,
// source minus its prediction, and stored in the block; errors[k] is block k's error as
// reconstructed. Returns the mask of the blocks with a level, bit k for block k.
uint32_t EncodeIntra4x4Blocks(const Intra4x4Coder& coder, const uint8_t source[16],
                              Intra4x4BlockCoding* const* blocks, int n, uint32_t fieldFlag,
                              uint32_t* errors);
// Flat dequantisation and inverse transform of two blocks of levels (scan order) through the
// decoder's pair kernels (SSE2 when UseSimdKernels is 1); reconA and reconB may be the same.
void ReconstructIntra4x4Pair(const int16_t levelsA[16], const int16_t levelsB[16],
                             const uint8_t* packedQp, int16_t reconA[16], int16_t reconB[16],
                             uint32_t fieldFlag);

}  // namespace zx
