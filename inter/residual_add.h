// Residual add of inter macroblocks: a 16-bit residual added in place to an 8-bit prediction,
// the sum taken as a wrapping 16-bit value and clipped to 0..255.
#pragma once

#include <cstdint>

#include "base/simd.h"
#include "inter/mc_job.h"

namespace zx {

struct SliceMbContext;

// residual[0] luma (16 rows of 16) or null, residual[1] not read, residual[2] interleaved CbCr
// (8 rows of 16) or null. ctx is not read. The SSE2 path needs 16-byte aligned lines.
void AddResidualMb(SliceMbContext* ctx, const int16_t* const residual[3], const MbDestination* dst);
// Rows 0 .. 2 (rows / 2) - 1 of 16 samples, two per step.
void AddResidualRows16(uint8_t* dst, uint32_t pitch, const int16_t* residual, uint32_t rows);

// Kernel pair of rows of 16 samples (any row count; aligned lines for SSE2).
void AddResidualRows16Plain(uint8_t* dst, uint32_t pitch, const int16_t* residual, uint32_t rows);
void AddResidualRows16Sse2(uint8_t* dst, uint32_t pitch, const int16_t* residual, uint32_t rows);
using AddResidualRowsFn = void (*)(uint8_t*, uint32_t, const int16_t*, uint32_t);
inline constexpr KernelPair<AddResidualRowsFn> kAddResidualRowsPair{
    "AddResidualRows16", AddResidualRows16Plain, AddResidualRows16Sse2};

}  // namespace zx
