// Whether the luma of one macroblock is close to flat, to vertical stripes or to horizontal
// stripes, judged from its own samples: the three structures that DC, vertical and horizontal
// prediction could reproduce from the macroblock's first row and first column.
#pragma once

#include <cstdint>

#include "base/simd.h"

namespace zx {

// Classes of ClassifyMbHomogeneity.
inline constexpr uint32_t kHomogeneityFlat = 0;        // every 4x4 block near the DC
inline constexpr uint32_t kHomogeneityHorizontal = 1;  // rows near their first-column sample
inline constexpr uint32_t kHomogeneityVertical = 2;    // columns near their first-row sample
inline constexpr uint32_t kHomogeneityNone = 50;

// luma: the macroblock's top-left sample; 16 rows of 16 samples are read at the given stride.
// A 4x4 block passes a test when (sum of its 16 absolute deviations) >> 4 is not above
// threshold (signed: a negative threshold fails every block). The tests run flat, vertical,
// horizontal; the first one that every block passes gives the class, else 50.
using ClassifyMbHomogeneityFn = uint32_t (*)(const uint8_t* luma, uint32_t stride,
                                             int32_t threshold);
uint32_t ClassifyMbHomogeneityPlain(const uint8_t* luma, uint32_t stride, int32_t threshold);
uint32_t ClassifyMbHomogeneitySse2(const uint8_t* luma, uint32_t stride, int32_t threshold);
inline constexpr KernelPair<ClassifyMbHomogeneityFn> kClassifyMbHomogeneityPair{
    "ClassifyMbHomogeneity", ClassifyMbHomogeneityPlain, ClassifyMbHomogeneitySse2};

// The classifier the class map uses: the SSE2 form whatever the kernel switch holds.
uint32_t ClassifyMbHomogeneity(const uint8_t* luma, uint32_t stride, int32_t threshold);

}  // namespace zx
