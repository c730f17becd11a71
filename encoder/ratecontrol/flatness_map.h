// The flatness map of a picture: per 8x8 luma quadrant a value that is 0 for smooth content and
// grows with visible steps, and 210 for every quadrant of a macroblock whose chroma is not
// smooth. The map's storage lives with the picture (base/picture_analysis.h).
#pragma once

#include <cstdint>

#include "base/picture_analysis.h"

namespace zx {

// luma and chroma are the origins of macroblock 0 (chroma interleaved CbCr).
void ComputeFlatnessMap(FlatnessMap* map, const uint8_t* luma, uint32_t lumaStride,
                        const uint8_t* chroma, uint32_t chromaStride);
// The mean of the macroblock's four values.
int32_t MbFlatness(const FlatnessMap* map, uint32_t mbIndex);

}  // namespace zx
