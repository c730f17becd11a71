// Picture smoothing of the lookahead: passes of a 3x3 weighted filter over the luma of one
// picture, in place. A gradient pass weighs each sample of the window by the gradient magnitude
// there (edges pull their neighbours less than flat areas); a constant pass weighs every sample
// alike, a 3x3 blur of set strength. Only the W x H luma samples change.
#pragma once

#include <array>
#include <cstdint>

#include "base/simd.h"

namespace zx {

// Working memory of one call: three buffers of at least W x H entries, used with a row pitch of
// W. Their contents on entry do not matter.
struct SmoothScratch {
    uint16_t* weights;
    uint8_t* planeA;
    uint8_t* planeB;
};

// Q15 weight of a gradient magnitude g: floor(16384 / (g + 8)), 2048 at 0 and 10 at 1535.
// Magnitudes of 8-bit samples stay at or below 1530.
inline constexpr uint32_t kGradientWeightCount = 1536;
constexpr std::array<uint16_t, kGradientWeightCount> MakeGradientWeightTable() {
    std::array<uint16_t, kGradientWeightCount> t{};
    for (uint32_t g = 0; g < kGradientWeightCount; ++g)
        t[g] = static_cast<uint16_t>(16384 / (g + 8));
    return t;
}
inline constexpr std::array<uint16_t, kGradientWeightCount> GradientWeightTable =
    MakeGradientWeightTable();

// Constant passes come from the leading strengths in this range.
inline constexpr uint16_t kSmoothStrengthMin = 10;
inline constexpr uint16_t kSmoothStrengthMax = 2048;

// Gradient weights of one row from the rows above (a), at (c) and below (b): columns 1..W-2
// from the 3x3 Sobel magnitude |gx| + |gy|, columns 0 and W-1 copied from their neighbours.
void SmoothRowGradientWeights(const uint8_t* a, const uint8_t* c, const uint8_t* b,
                              uint16_t* weights, uint32_t width);
void FillWeightRow(uint16_t strength, uint16_t* weights, uint32_t width);

// One output row: each column's window (the three sample rows and the columns around it that
// lie inside 0..W-1) weighted by the three weight rows, the rest of 32768 given to the centre
// sample. Rounding: every product to a multiple of 256 ((v + 128) with its low 8 bits cleared),
// then (sum + 16384) >> 15. Weights are at most 2048 each (the result then stays in 0..255); any
// input row may be the same row as another, but out is none of them.
using SmoothRowFilterFn = void (*)(const uint16_t* wA, const uint16_t* wC, const uint16_t* wB,
                                   const uint8_t* a, const uint8_t* c, const uint8_t* b,
                                   uint8_t* out, uint32_t width);
void SmoothRowFilterPlain(const uint16_t* wA, const uint16_t* wC, const uint16_t* wB,
                          const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out,
                          uint32_t width);
void SmoothRowFilterSse2(const uint16_t* wA, const uint16_t* wC, const uint16_t* wB,
                         const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out,
                         uint32_t width);
inline constexpr KernelPair<SmoothRowFilterFn> kSmoothRowFilterPair{
    "SmoothRowFilter", SmoothRowFilterPlain, SmoothRowFilterSse2};

// Smooths the width x height luma samples at src (row pitch srcStride) in place: gradientPasses
// gradient passes, then one constant pass per leading entry of strengths in 10..2048 (the first
// entry outside ends the list; null: none). Each pass reads the previous pass's output; the
// passes run in one sweep down the picture, each two rows behind the one before. Pictures under
// 3 x 4 samples, or a missing scratch buffer, are left as they are. Both filter forms give the
// same samples.
void SmoothPicturePasses(SmoothScratch* scratch, uint8_t* src, uint16_t width, uint16_t height,
                         uint16_t srcStride, uint8_t gradientPasses, const uint16_t* strengths);

}  // namespace zx
