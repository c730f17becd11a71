// The plane of 4x4 block sums of a reference's full-sample plane, from which the table search
// bounds its SADs: built once per reference picture, band by band beside its half-sample planes,
// instead of a window of sums per macroblock and reference.
#pragma once

#include <cstdint>

#include "base/half_pel_cache.h"

namespace zx {

// Positions of the plane outside the picture on each side (the padded border's).
inline constexpr int32_t kBlockSumMargin = 32;

// The cache's sums of the plane at luma (stride samples a line), built on the calling thread
// under the cache's guard when not yet built (other callers wait); null when they cannot be.
// The border of the plane is padded (its half-sample planes are built).
const BlockSumPlane* EnsureBlockSums(HalfPelCache* c, const uint8_t* luma, uint32_t stride);

}  // namespace zx
