// Residual reconstruction: inverse scan, dequantisation and inverse transform of one
// macroblock's levels into its signed 16-bit residual (H.264 clauses 8.5.6 to 8.5.13), each
// with the final (x + 32) >> 6. Adding the residual to the prediction belongs to the callers.
//
// Frame forms use the zig-zag scans, field forms the field scans. The plain (C) and SSE2 forms
// of a kernel give identical residuals for every input; on data that conforms to the standard
// (dequantised coefficients and all transform intermediates within -32768..32767) both equal
// the standard's. Outside that range intermediates wrap modulo 2^16, except the rounded
// dequantisations and the DC stages, which saturate to 16 bits. Levels and residuals should be
// 16-byte aligned; the kernels check nothing and never fail.
#pragma once

#include <cstdint>

#include "base/coeff_layout.h"
#include "base/row_records.h"
#include "base/simd.h"

namespace zx {

struct SliceMbContext;

// ---- 4x4 pair kernels: blocks A and B side by side, 4 rows of 8 samples at dst (pitch 16).
// dcAdd[0] is added to the dequantised DC coefficient of both blocks. Where replaceMask[k] is
// non-zero, the coefficient at raster position k (rows 0-1) becomes dcAdd[k] in block A and
// replaceB[k] in block B. Flat form (scalingFlag 0): d = c * scale (scale = LevelScale4x4 row
// << qp / 6). Scaling-matrix form: d = (c * scale) << leftShift when shiftUp, otherwise
// (c * scale + rounding) >> rightShift.
void DequantIdct4x4PairC(const int16_t* levelsA, const int16_t* levelsB, const int16_t* dcAdd,
                         const int16_t* replaceB, const int16_t* replaceMask, const int16_t* scale,
                         int16_t* dst, uint32_t fieldScan, uint32_t shiftUp, uint16_t leftShift,
                         uint16_t rightShift, int16_t rounding, uint32_t scalingFlag);
void DequantIdct4x4PairMatrixFrameC(const int16_t* levelsA, const int16_t* levelsB,
                                    const int16_t* dcAdd, const int16_t* replaceB,
                                    const int16_t* replaceMask, const int16_t* scale, int16_t* dst,
                                    uint32_t shiftUp, uint16_t leftShift, uint16_t rightShift,
                                    int16_t rounding, uint32_t scalingFlag);
void DequantIdct4x4PairMatrixFieldC(const int16_t* levelsA, const int16_t* levelsB,
                                    const int16_t* dcAdd, const int16_t* replaceB,
                                    const int16_t* replaceMask, const int16_t* scale, int16_t* dst,
                                    uint32_t shiftUp, uint16_t leftShift, uint16_t rightShift,
                                    int16_t rounding, uint32_t scalingFlag);
// Flat form only, no replacement.
void DequantIdct4x4PairSse2(const int16_t* levelsA, const int16_t* levelsB, const int16_t* dcAdd,
                            const int16_t* scale, int16_t* dst, uint32_t fieldScan);
// Scaling-matrix form only, zig-zag scan, no replacement.
void DequantIdct4x4PairMatrixSse2(const int16_t* levelsA, const int16_t* levelsB,
                                  const int16_t* dcAdd, const int16_t* scale, int16_t* dst,
                                  uint32_t shiftUp, uint16_t leftShift, uint16_t rightShift,
                                  int16_t rounding);

// ---- Luma 4x4 transform macroblocks: all 256 luma elements written, uncoded quadrants zero.
void DequantIdctLuma4x4FrameC(SliceMbContext* ctx, int16_t* residual);
void DequantIdctLuma4x4FieldC(SliceMbContext* ctx, int16_t* residual);
void DequantIdctLuma4x4FrameSse2(SliceMbContext* ctx, int16_t* residual);
void DequantIdctLuma4x4FieldSse2(SliceMbContext* ctx, int16_t* residual);
using DequantIdctLumaFn = void (*)(SliceMbContext* ctx, int16_t* residual);
inline constexpr KernelPair<DequantIdctLumaFn> kDequantIdctLuma4x4FramePair{
    "DequantIdctLuma4x4Frame", DequantIdctLuma4x4FrameC, DequantIdctLuma4x4FrameSse2};
inline constexpr KernelPair<DequantIdctLumaFn> kDequantIdctLuma4x4FieldPair{
    "DequantIdctLuma4x4Field", DequantIdctLuma4x4FieldC, DequantIdctLuma4x4FieldSse2};
void DequantIdctLuma4x4MbRecFrame(const DecoderMbRecord* record, const DecoderMbRecord* unused,
                                  MbRowWork* work);
void DequantIdctLuma4x4MbRecField(const DecoderMbRecord* record, const DecoderMbRecord* unused,
                                  MbRowWork* work);

// ---- Luma 8x8 transform macroblocks.
void DequantIdctLuma8x8FrameC(SliceMbContext* ctx, int16_t* residual);
void DequantIdctLuma8x8FieldC(SliceMbContext* ctx, int16_t* residual);
void DequantIdctLuma8x8FrameSse2(SliceMbContext* ctx, int16_t* residual);
void DequantIdctLuma8x8FieldSse2(SliceMbContext* ctx, int16_t* residual);
inline constexpr KernelPair<DequantIdctLumaFn> kDequantIdctLuma8x8FramePair{
    "DequantIdctLuma8x8Frame", DequantIdctLuma8x8FrameC, DequantIdctLuma8x8FrameSse2};
inline constexpr KernelPair<DequantIdctLumaFn> kDequantIdctLuma8x8FieldPair{
    "DequantIdctLuma8x8Field", DequantIdctLuma8x8FieldC, DequantIdctLuma8x8FieldSse2};
void DequantIdctLuma8x8MbRecFrame(const DecoderMbRecord* record, const DecoderMbRecord* unused,
                                  MbRowWork* work);
void DequantIdctLuma8x8MbRecField(const DecoderMbRecord* record, const DecoderMbRecord* unused,
                                  MbRowWork* work);

// ---- Intra 16x16 luma: DC Hadamard (clause 8.5.10), then the sixteen blocks with their DC.
// The context entries take the SSE2 road whenever UseSimdKernels is not 0.
void DequantIdctIntra16x16Frame(SliceMbContext* ctx, int16_t* residual);
void DequantIdctIntra16x16Field(SliceMbContext* ctx, int16_t* residual);
void DequantIdctIntra16x16MbRecFrame(const DecoderMbRecord* record, const DecoderMbRecord* unused,
                                     MbRowWork* work);
void DequantIdctIntra16x16MbRecField(const DecoderMbRecord* record, const DecoderMbRecord* unused,
                                     MbRowWork* work);
// A pair of blocks is reconstructed in full unless the pattern is 0 or both of its flags are 0.
void DequantIdctIntra16x16FrameSse2(const int16_t dcLevels[16], const int16_t acLevels[256],
                                    const CodedBlockFlags* flags, const uint8_t* packedQp,
                                    int16_t residual[256], uint32_t weightedLevels);
// dcY of every block in luma4x4BlkIdx order from the DC factor s (v_m0 << qp / 6 for flat
// levels, v_m0 for weighted ones): flat dcY = f * s / 4 (or (f * s + 2) >> 2 when s is not a
// multiple of 4); weighted (f << leftShift) * s when shiftUp, else (f * s + 2^(rightShift-1))
// >> rightShift. `rounding` is accepted and not read. Saturated to 16 bits.
void InverseHadamardDequantLumaDc(const int16_t dcLevels[16], const int16_t factor[4],
                                  int16_t dcY[16], uint32_t fieldScan, uint32_t shiftUp,
                                  uint32_t scalingFlag, uint16_t leftShift, uint16_t rightShift,
                                  int16_t rounding);
void InverseHadamardLumaDcFrameC(const int16_t dcLevels[16], const int16_t factor[8],
                                 int16_t dcY[16], uint32_t shiftUp, uint32_t scalingFlag,
                                 uint16_t leftShift, uint16_t rightShift, int16_t rounding);
void InverseHadamardLumaDcFieldC(const int16_t dcLevels[16], const int16_t factor[8],
                                 int16_t dcY[16], uint32_t shiftUp, uint32_t scalingFlag,
                                 uint16_t leftShift, uint16_t rightShift, int16_t rounding);
void InverseHadamardDequantLumaDcFieldSse2(const int16_t dcLevels[16], int16_t dcOut[16],
                                           const int16_t factor[8], uint32_t shiftUp,
                                           uint16_t leftShift, uint16_t rightShift,
                                           int16_t rounding, uint32_t weightedLevels);
// One Intra 16x16 AC pair, field scan: each block's DC coefficient is its DC term
// (dcY + 32, saturated); scale and shift words as for the luma 4x4 pair kernels.
void DequantIdctIntra16x16AcPairFieldSse2(const int16_t* levelsA, const int16_t* levelsB,
                                          const int16_t dcTerms[2], const int16_t scale[8],
                                          uint32_t shiftUp, uint16_t leftShift, uint16_t rightShift,
                                          int16_t rounding, uint32_t weightedLevels, int16_t* dst);

// ---- Chroma (4:2:0): Cb and Cr together, each with its own packed QP, into the 128
// interleaved elements at chromaResidual. Pattern 0 clears them, 1 is DC only, 2 DC and AC.
// All return 0.
int32_t DequantIdctChromaFrame(SliceMbContext* ctx, int16_t* chromaResidual);
int32_t DequantIdctChromaField(SliceMbContext* ctx, int16_t* chromaResidual);
int32_t DequantIdctChromaMbRecFrame(const DecoderMbRecord* record, const DecoderMbRecord* unused,
                                    MbRowWork* work);
int32_t DequantIdctChromaMbRecField(const DecoderMbRecord* record, const DecoderMbRecord* unused,
                                    MbRowWork* work);
// dcLevels: Cb c0..c3 then Cr c0..c3; only the pattern of flags is read.
int32_t DequantIdctChromaFrameC(const int16_t dcLevels[8], const int16_t cbAcLevels[64],
                                const int16_t crAcLevels[64], const CodedBlockFlags* flags,
                                const uint8_t* packedQpCb, const uint8_t* packedQpCr,
                                int16_t chromaResidual[128], uint32_t weightedLevels);
int32_t DequantIdctChromaFieldC(const int16_t dcLevels[8], const int16_t cbAcLevels[64],
                                const int16_t crAcLevels[64], const CodedBlockFlags* flags,
                                const uint8_t* packedQpCb, const uint8_t* packedQpCr,
                                int16_t chromaResidual[128], uint32_t weightedLevels);
int32_t DequantIdctChromaFrameSse2(const int16_t dcLevels[8], const int16_t cbAcLevels[64],
                                   const int16_t crAcLevels[64], const CodedBlockFlags* flags,
                                   const uint8_t* packedQpCb, const uint8_t* packedQpCr,
                                   int16_t chromaResidual[128], uint32_t weightedLevels);
int32_t DequantIdctChromaFieldSse2(const int16_t dcLevels[8], const int16_t cbAcLevels[64],
                                   const int16_t crAcLevels[64], const CodedBlockFlags* flags,
                                   const uint8_t* packedQpCb, const uint8_t* packedQpCr,
                                   int16_t chromaResidual[128], uint32_t weightedLevels);
using DequantIdctChromaBodyFn = int32_t (*)(const int16_t dcLevels[8], const int16_t cbAcLevels[64],
                                            const int16_t crAcLevels[64],
                                            const CodedBlockFlags* flags, const uint8_t* packedQpCb,
                                            const uint8_t* packedQpCr, int16_t chromaResidual[128],
                                            uint32_t weightedLevels);
inline constexpr KernelPair<DequantIdctChromaBodyFn> kDequantIdctChromaFramePair{
    "DequantIdctChromaFrameBody", DequantIdctChromaFrameC, DequantIdctChromaFrameSse2};
inline constexpr KernelPair<DequantIdctChromaBodyFn> kDequantIdctChromaFieldPair{
    "DequantIdctChromaFieldBody", DequantIdctChromaFieldC, DequantIdctChromaFieldSse2};
// One block position of both components: dcTerm = dcC + 32 (saturated); the scales are the
// LevelScale4x4 rows shifted by QPc / 6. Writes 4 rows of 8 interleaved samples at dst.
void DequantIdctChromaBlockFrameC(const int16_t* cbLevels, const int16_t* crLevels,
                                  int16_t dcTermCb, int16_t dcTermCr, const int16_t* scaleCb,
                                  const int16_t* scaleCr, uint32_t weightedLevels, int16_t* dst);
void DequantIdctChromaBlockFieldC(const int16_t* cbLevels, const int16_t* crLevels,
                                  int16_t dcTermCb, int16_t dcTermCr, const int16_t* scaleCb,
                                  const int16_t* scaleCr, uint32_t weightedLevels, int16_t* dst);

}  // namespace zx
