// Intra 16x16 luma coding: sixteen 4x4 transforms whose DC coefficients go through a second
// 4x4 Hadamard stage, quantisation with the intra offset in every slice type, and the
// reconstruction the decoder derives (always, also with a luma CBP of 0).
//
// Residual and recon: 256 values, 16 per row, 16-byte aligned. dcLevelsOut: the 16 DC levels
// in scan order of the DC matrix (entry 4 row + column for the block in block row and column).
// acLevelsOut: 16 blocks of 16 levels in luma 4x4 block order, each in scan order, entry 0 of
// every block 0. Scans: zig-zag, or field scan when fieldFlag is 1. Legal domain: residuals
// in -255..255 (the DC path is exact for the +/-255 checkerboard of 4x4 blocks at every QP).
#pragma once

#include <cstdint>

#include "base/coeff_layout.h"
#include "base/simd.h"
#include "encoder/transform/quant.h"

namespace zx {

// Returns 15 when an AC level is non-zero, else 0. scalingFlag and weights are accepted and not
// used (the 4x4 lists the encoder writes are flat).
using EncodeIntra16x16LumaFn = uint32_t (*)(const int16_t residual[256], uint8_t packedQp,
                                            int16_t reconOut[256], int16_t dcLevelsOut[16],
                                            int16_t acLevelsOut[256], uint32_t scalingFlag,
                                            const uint8_t* weights, uint32_t fieldFlag);
uint32_t EncodeIntra16x16LumaPlain(const int16_t residual[256], uint8_t packedQp,
                                   int16_t reconOut[256], int16_t dcLevelsOut[16],
                                   int16_t acLevelsOut[256], uint32_t scalingFlag,
                                   const uint8_t* weights, uint32_t fieldFlag);
uint32_t EncodeIntra16x16LumaSse2(const int16_t residual[256], uint8_t packedQp,
                                  int16_t reconOut[256], int16_t dcLevelsOut[16],
                                  int16_t acLevelsOut[256], uint32_t scalingFlag,
                                  const uint8_t* weights, uint32_t fieldFlag);
inline constexpr KernelPair<EncodeIntra16x16LumaFn> kEncodeIntra16x16LumaPair{
    "EncodeIntra16x16Luma", EncodeIntra16x16LumaPlain, EncodeIntra16x16LumaSse2};

// The transform of a macroblock's source (src: its first sample) shared by the modes whose
// prediction's transform is sparse: pair p of luma 4x4 blocks (2p, 2p + 1) at 32 p, coefficient
// (row v, column u) of the pair's block k at 8 u + 4 k + v.
using TransformIntra16x16SourceFn = void (*)(const uint8_t* src, uint32_t stride,
                                             int16_t coeff[256]);
void TransformIntra16x16SourcePlain(const uint8_t* src, uint32_t stride, int16_t coeff[256]);
void TransformIntra16x16SourceSse2(const uint8_t* src, uint32_t stride, int16_t coeff[256]);
inline constexpr KernelPair<TransformIntra16x16SourceFn> kTransformIntra16x16SourcePair{
    "TransformIntra16x16Source", TransformIntra16x16SourcePlain, TransformIntra16x16SourceSse2};

// EncodeIntra16x16Luma of source - pred for mode 0 vertical, 1 horizontal or 2 DC, from the
// source's transform: pred (16 x 16, pitch 16) must have the mode's form, and only its top row
// (vertical), left column (horizontal) or first sample (DC) is read.
using EncodeIntra16x16FromSourceFn = uint32_t (*)(const int16_t sourceCoeff[256],
                                                  const uint8_t* pred, int32_t mode,
                                                  uint8_t packedQp, int16_t reconOut[256],
                                                  int16_t dcLevelsOut[16], int16_t acLevelsOut[256],
                                                  uint32_t fieldFlag);
uint32_t EncodeIntra16x16FromSourcePlain(const int16_t sourceCoeff[256], const uint8_t* pred,
                                         int32_t mode, uint8_t packedQp, int16_t reconOut[256],
                                         int16_t dcLevelsOut[16], int16_t acLevelsOut[256],
                                         uint32_t fieldFlag);
uint32_t EncodeIntra16x16FromSourceSse2(const int16_t sourceCoeff[256], const uint8_t* pred,
                                        int32_t mode, uint8_t packedQp, int16_t reconOut[256],
                                        int16_t dcLevelsOut[16], int16_t acLevelsOut[256],
                                        uint32_t fieldFlag);
inline constexpr KernelPair<EncodeIntra16x16FromSourceFn> kEncodeIntra16x16FromSourcePair{
    "EncodeIntra16x16FromSource", EncodeIntra16x16FromSourcePlain, EncodeIntra16x16FromSourceSse2};

// AC block: shift qbits, rounding fI, the QuantMf4x4 row; DC block: shift qbits + 1, rounding
// 2 fI, the multiplier of position (0,0) in every entry.
void PrepareIntra16x16QuantParams(const uint8_t* packedQp, QuantParams4x4* ac, QuantParams4x4* dc);

// Quantises the 16 halved Hadamard coefficients (raster order of the DC matrix) in place and
// leaves them in scan order.
void QuantizeIntra16x16DcSse2(int16_t dc[16], const QuantParams4x4* dcParams, uint32_t fieldFlag);

// The decoder's reconstruction of the levels: DC Hadamard and dequantisation, then every pair
// of blocks with its DC values (a pair without AC levels as DC-only blocks).
void ReconstructIntra16x16Sse2(const int16_t dcLevels[16], const int16_t acLevels[256],
                               const CodedBlockFlags* flagsAndCbp, const uint8_t* packedQp,
                               int16_t reconOut[256], uint32_t fieldFlag);
// dcY of every block in luma 4x4 block order: (f * factor[0] + 2) >> 2 on the inverse Hadamard
// f of the levels, exact at every QP.
void DequantIntra16x16DcPlain(const int16_t dcLevels[16], const int16_t factor[8], int16_t out[16],
                              uint32_t fieldFlag);

}  // namespace zx
