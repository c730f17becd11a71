// The distortion of a coded macroblock's luma taken as it is reconstructed, with no
// reconstruction stored: the intra trials need only the number.
#pragma once

#include <cstdint>

#include "base/simd.h"

namespace zx {

// Sum over the 256 samples of (source - clip(prediction + residual))^2; source is 16 rows of
// 16 bytes. Exact for every 16-bit residual (the sum stays below 256 x 255^2).
using ReconLumaSsdFn = uint32_t (*)(const uint8_t prediction[16][16],
                                    const int16_t residual[16][16], const uint8_t* source);
uint32_t ReconLumaSsdPlain(const uint8_t prediction[16][16], const int16_t residual[16][16],
                           const uint8_t* source);
uint32_t ReconLumaSsdSse2(const uint8_t prediction[16][16], const int16_t residual[16][16],
                          const uint8_t* source);
inline constexpr KernelPair<ReconLumaSsdFn> kReconLumaSsdPair{"ReconLumaSsd", ReconLumaSsdPlain,
                                                              ReconLumaSsdSse2};

}  // namespace zx
