// Sums of squared differences between two rows of samples, the bytes at even and at odd
// offsets apart: a luma row takes their sum, an interleaved chroma row one plane from each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/simd.h"

namespace zx {

// out[0] += the squares at even offsets, out[1] += those at odd offsets, over n bytes.
using SquaredErrorEvenOddFn = void (*)(const uint8_t* a, const uint8_t* b, size_t n,
                                       uint64_t out[2]);
void SquaredErrorEvenOddPlain(const uint8_t* a, const uint8_t* b, size_t n, uint64_t out[2]);
void SquaredErrorEvenOddSse2(const uint8_t* a, const uint8_t* b, size_t n, uint64_t out[2]);
inline constexpr KernelPair<SquaredErrorEvenOddFn> kSquaredErrorEvenOddPair{
    "SquaredErrorEvenOdd", SquaredErrorEvenOddPlain, SquaredErrorEvenOddSse2};

// The same by the process's kernel switch; the whole sum of a run of n bytes.
void SquaredErrorEvenOdd(const uint8_t* a, const uint8_t* b, size_t n, uint64_t out[2]);
uint64_t SquaredError(const uint8_t* a, const uint8_t* b, size_t n);

}  // namespace zx
