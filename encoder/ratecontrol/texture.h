// The lookahead's two measures of a source picture's luma: the texture measure that fills the
// picture's MbStats (4x4 deviations, means, 8x8 variances and the picture averages), and the
// normalised cross-correlation with the previous picture. Plain and SSE2 forms side by side,
// with identical results.
#pragma once

#include <cstdint>

#include "base/picture_analysis.h"
#include "base/simd.h"

namespace zx {

// luma: the picture's sample (0, 0); reads mbHeight x 16 rows of mbWidth x 16 samples.
// Domain: any 8-bit samples, a record with its arrays and at least one macroblock.
using MeasureMbTextureFn = void (*)(MbStats* stats, const uint8_t* luma, uint32_t stride);
void MeasureMbTexturePlain(MbStats* stats, const uint8_t* luma, uint32_t stride);
void MeasureMbTextureSse2(MbStats* stats, const uint8_t* luma, uint32_t stride);
inline constexpr KernelPair<MeasureMbTextureFn> kMeasureMbTexturePair{
    "MeasureMbTexture", MeasureMbTexturePlain, MeasureMbTextureSse2};

// Two planes of equal size and stride. The SSE2 form reads each row in groups of 8 from column
// 0 while the column is below width: it equals the plain form only when width is a multiple of
// 8, and the caller uses it only then.
using NormalisedCrossCorrelationFn = float (*)(const uint8_t* first, const uint8_t* second,
                                               int32_t width, int32_t height, int32_t stride);
float NormalisedCrossCorrelation(const uint8_t* first, const uint8_t* second, int32_t width,
                                 int32_t height, int32_t stride);
float NormalisedCrossCorrelationSse2(const uint8_t* first, const uint8_t* second, int32_t width,
                                     int32_t height, int32_t stride);
inline constexpr KernelPair<NormalisedCrossCorrelationFn> kNormalisedCrossCorrelationPair{
    "NormalisedCrossCorrelation", NormalisedCrossCorrelation, NormalisedCrossCorrelationSse2};

}  // namespace zx
