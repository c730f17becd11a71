// Intra 16x16 luma and chroma prediction of a whole macroblock with the residual against its
// source, and the absolute sum of a chroma residual. The predictions are the decoder's
// (recon/intra_pred.h, H.264 8.3.3 and 8.3.4).
//
// src points at the macroblock's first sample in the picture being coded: the macroblock area
// holds its source samples, the row above and the column to the left its reconstructed
// neighbours. Only DC reads the availability flags; vertical needs the top, horizontal the left,
// plane the top, the left and the corner, and only those neighbours are read.
#pragma once

#include <cstdint>

#include "base/simd.h"

namespace zx {

// Intra 16x16 mode 0 vertical, 1 horizontal, 2 DC, 3 plane: pred (16 x 16, pitch 16) and
// residual = source - prediction (16 x 16 values); a null residual gives the prediction only.
// -1 for another mode, with nothing written.
using PredictIntra16x16ResidualFn = int32_t (*)(const uint8_t* src, uint32_t stride, uint8_t* pred,
                                                int16_t* residual, uint32_t topAvailable,
                                                uint32_t leftAvailable, int32_t mode);
int32_t PredictIntra16x16ResidualPlain(const uint8_t* src, uint32_t stride, uint8_t* pred,
                                       int16_t* residual, uint32_t topAvailable,
                                       uint32_t leftAvailable, int32_t mode);
int32_t PredictIntra16x16ResidualSse2(const uint8_t* src, uint32_t stride, uint8_t* pred,
                                      int16_t* residual, uint32_t topAvailable,
                                      uint32_t leftAvailable, int32_t mode);
inline constexpr KernelPair<PredictIntra16x16ResidualFn> kPredictIntra16x16ResidualPair{
    "PredictIntra16x16Residual", PredictIntra16x16ResidualPlain, PredictIntra16x16ResidualSse2};
// Plane mode of the plain form.
void PredictIntra16x16PlaneResidual(const uint8_t* src, uint32_t stride, uint8_t* pred,
                                    int16_t* residual);

// Chroma on the interleaved CbCr plane (src: the macroblock's first Cb byte): mode 0 DC,
// 1 horizontal, 2 vertical, 3 plane, Cb and Cr alike; pred and residual 8 rows of 16
// interleaved entries. -1 for another mode, with nothing written. The decoder's SSE2 chroma
// predictor runs when UseSimdKernels is 1, its plain one otherwise (the same samples).
int32_t PredictChromaIntraResidual(const uint8_t* src, uint32_t stride, uint8_t* pred,
                                   int16_t* residual, uint32_t topAvailable, uint32_t leftAvailable,
                                   int32_t mode);
void PredictChromaDcResidual(const uint8_t* src, uint32_t stride, uint8_t* pred, int16_t* residual,
                             uint32_t topAvailable, uint32_t leftAvailable);
void PredictChromaPlaneResidual(const uint8_t* src, uint32_t stride, uint8_t* pred,
                                int16_t* residual);

// Sum of the absolute values of 128 residual values (exact for every 16-bit input).
using ResidualAbsSum128Fn = uint32_t (*)(const int16_t* residual);
uint32_t ResidualAbsSum128Plain(const int16_t* residual);
uint32_t ResidualAbsSum128Sse2(const int16_t* residual);
inline constexpr KernelPair<ResidualAbsSum128Fn> kResidualAbsSum128Pair{
    "ResidualAbsSum128", ResidualAbsSum128Plain, ResidualAbsSum128Sse2};

}  // namespace zx
