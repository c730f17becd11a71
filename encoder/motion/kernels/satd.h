// SATD kernels: sums of the absolute Walsh-Hadamard coefficients of a difference block, the
// encoder's distortion estimate in motion search and mode decision. SSE2 only (callers use them
// while UseSimdKernels is 1). Sample differences and residual values lie in -255..255.
#pragma once

#include <cstdint>

namespace zx {

// The largest value a 16x16 SATD reports: a larger one (up to 130560) saturates, so a cost slot
// of 16 bits never wraps a bad candidate into a cheap one.
inline constexpr uint32_t kSatd16x16Max = 65535;

// Half the sum of the absolute 4x4 Hadamard coefficients of a - b over the 8x8 block (at most
// 32640). Rows are read 8 bytes at a time, any alignment.
uint32_t Satd8x8(const uint8_t* a, uint32_t pitchA, const uint8_t* b, uint32_t pitchB);
// The same over 16x16, saturated at kSatd16x16Max; b 16-byte aligned, pitchB a multiple of 16.
uint32_t Satd16x16(const uint8_t* a, uint32_t pitchA, const uint8_t* b, uint32_t pitchB);
// (S + 2) >> 2 for S the sum of the absolute 8x8 Hadamard coefficients of the residual (rows
// 16-byte aligned, pitch in values a multiple of 8); at most 32640.
uint32_t SatdResidual8x8(const int16_t* residual, uint32_t pitch);
// Two 4x4 blocks side by side in four rows of eight values (16-byte aligned): half the
// absolute coefficient sum of the left block to *first, of the right block to *second.
void SatdResidual4x4Pair(const int16_t* rows, uint32_t* first, uint32_t* second);

// Packed residual: a block pair holds the 4x4 blocks A (left) and B (right) as four groups of
// eight values: A rows 0 and 2, B rows 0 and 2, A rows 1 and 3, B rows 1 and 3. A packed 8x8 is
// the pair of rows 0-3 then the pair of rows 4-7 (64 values); a packed 16x16 is four packed 8x8
// quadrants in any order. 16-byte aligned. Same measure as Satd8x8 and Satd16x16.
uint32_t SatdPackedResidual8x8(const int16_t* packed);
uint32_t SatdPackedResidual16x16(const int16_t* packed);

}  // namespace zx
