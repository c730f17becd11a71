// Forward 4x4 and 8x8 integer transforms of the encoder, the 8x8 inverse transform on
// dequantised coefficients (the decoder's), the 8x8 tile copies of a macroblock array and the
// luma coded-block pattern from per-block flags.
//
// Legal domain: residual samples in -255..255, where every intermediate fits 16 bits and the
// plain (32-bit) and SSE2 (16-bit lanes) forms agree; outside it the SSE2 forms wrap.
#pragma once

#include <array>
#include <cstdint>

#include "base/coeff_layout.h"
#include "base/simd.h"

namespace zx {

// Forward core transform W = Cf X Cf^T of two 4x4 blocks (4 values per row); coeffOut[0..15]
// holds block A's coefficients in raster order (4 row + column: row = vertical frequency),
// coeffOut[16..31] block B's.
void ForwardTransform4x4PairPlain(const int16_t blockA[16], const int16_t blockB[16],
                                  int16_t coeffOut[32]);

// Forward 8x8 transform of one block in raster order (8 per row): rows first, then columns;
// out[8v + u] is the coefficient of vertical frequency v and horizontal frequency u.
using ForwardTransform8x8Fn = void (*)(const int16_t in[64], int16_t out[64]);
void ForwardTransform8x8Plain(const int16_t in[64], int16_t out[64]);
void ForwardTransform8x8Sse2(const int16_t in[64], int16_t out[64]);
inline constexpr KernelPair<ForwardTransform8x8Fn> kForwardTransform8x8Pair{
    "ForwardTransform8x8", ForwardTransform8x8Plain, ForwardTransform8x8Sse2};

// H.264 8x8 inverse transform (8.5.13.2) of dequantised coefficients in raster order, with
// (x + 32) >> 6, into 64 samples (8 per row).
using InverseTransform8x8Fn = void (*)(const int16_t coeff[64], int16_t out[64]);
void InverseTransform8x8Plain(const int16_t coeff[64], int16_t out[64]);
void InverseTransform8x8Sse2(const int16_t coeff[64], int16_t out[64]);
inline constexpr KernelPair<InverseTransform8x8Fn> kInverseTransform8x8Pair{
    "InverseTransform8x8", InverseTransform8x8Plain, InverseTransform8x8Sse2};

// Tile blockIdx (0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right) of a 16x16 array
// to or from 64 contiguous values; any alignment, overlap allowed.
void LoadBlock8x8FromMb(const int16_t mb[256], int16_t block[64], uint8_t blockIdx);
void StoreBlock8x8ToMb(const int16_t block[64], int16_t mb[256], uint8_t blockIdx);

// Bit q set when flags[q] is not 0.
uint8_t LumaCbpFromFlags(const uint32_t flags[4]);

// Raster position -> index in the 8x8 zig-zag scan (frame macroblocks).
inline constexpr std::array<uint8_t, 64> Zigzag8x8Position = [] {
    std::array<uint8_t, 64> inv{};
    for (int k = 0; k < 64; ++k) inv[kZigzag8x8[k]] = static_cast<uint8_t>(k);
    return inv;
}();
// The same for the 8x8 field scan.
inline constexpr std::array<uint8_t, 64> FieldScan8x8Position = [] {
    std::array<uint8_t, 64> inv{};
    for (int k = 0; k < 64; ++k) inv[kFieldScan8x8[k]] = static_cast<uint8_t>(k);
    return inv;
}();

}  // namespace zx
