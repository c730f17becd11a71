// The per-macroblock texture measure of rate models A and B: the variances of the four 8x8
// quadrants and the sixteen 4x4 blocks of one 16x16 luma macroblock, and a picture-wide
// histogram of each sample's deviation from the mean of its 4x4 block (model A also sums the
// quadrant means). The plain forms compute everything from the samples; the SSE2 forms take the
// quadrant figures from the picture's MbStats, which the lookahead's texture measure filled from
// the same samples, and give the same results.
#pragma once

#include <cstdint>

#include "base/picture_analysis.h"
#include "encoder/ratecontrol/rate_model_a.h"
#include "encoder/ratecontrol/rate_model_b.h"

namespace zx {

// The macroblock whose top-left sample is plane + y * stride + x; quadrantSize is 8. Domain:
// any 8-bit samples; the SSE2 forms need stats' entries of macroblock mbIndex.
void MbTextureHistogramA(const uint8_t* plane, uint32_t stride, uint32_t y, uint32_t x,
                         uint32_t quadrantSize, RateModelAState* state);
void MbTextureHistogramASse2(const uint8_t* plane, uint32_t stride, uint32_t y, uint32_t x,
                             uint32_t quadrantSize, RateModelAState* state, uint32_t mbIndex,
                             const MbStats* stats);
void MbTextureHistogramB(const uint8_t* plane, uint32_t stride, uint32_t y, uint32_t x,
                         uint32_t quadrantSize, RateModelBState* state);
void MbTextureHistogramBSse2(const uint8_t* plane, uint32_t stride, uint32_t y, uint32_t x,
                             uint32_t quadrantSize, RateModelBState* state, uint32_t mbIndex,
                             const MbStats* stats);

// The SSE2 strip kernels: rows stripRow .. stripRow + 3 (stripRow 0, 4, 8 or 12) of the
// macroblock, their four 4x4 variances and histogram counts.
void TextureHistogram(const uint8_t* macroblock, uint32_t stride, RateModelBState* state,
                      uint32_t stripRow);
void TextureHistogramA(const uint8_t* macroblock, uint32_t stride, RateModelAState* state,
                       uint32_t stripRow);

}  // namespace zx
