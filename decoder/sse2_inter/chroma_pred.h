// Chroma eighth-sample prediction of the SSE2 inter drivers (H.264 8.4.2.2.2) on the interleaved
// CbCr plane: ((8 - dx)(8 - dy) A + dx (8 - dy) B + (8 - dx) dy C + dx dy D + 32) >> 6 per byte,
// B being the same component of the next pair (two bytes on) and C, D the row below, written as
// 16-bit samples (Cb first) into a prediction block. One template on (bytes per row, rows)
// serves the two named kernels and the chroma of every partition shape; each form has a plain
// twin.
#pragma once

#include <array>
#include <cstdint>

#include "base/shape.h"
#include "base/simd.h"

namespace zx {

// The four weights of a fraction, each eight times: w00 = (8 - dx)(8 - dy), w10 = dx (8 - dy),
// w01 = (8 - dx) dy, w11 = dx dy.
struct alignas(16) ChromaWeights {
    int16_t w[4][8];
};
ChromaWeights MakeChromaWeights(int32_t dx, int32_t dy);
// The same from a table of the 64 fraction pairs (dx, dy masked to 0..7).
const ChromaWeights& ChromaWeightsOf(int32_t dx, int32_t dy);
// That table, by 8 dx + dy.
extern const std::array<ChromaWeights, 64> kChromaWeightTable;

// 4 Cb/Cr pairs by 2 rows with the caller's weights; 2 pairs by 2 rows from dx, dy (0..7; the
// kernel masks them). Both read source rows 0..2 (bytes 0..9 and 0..5) and write their rows 16
// and 8 bytes apart whatever dstPitch says.
void ChromaBilinear4x2(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch,
                       const ChromaWeights* weights);
void ChromaBilinear2x2(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch,
                       int32_t dx, int32_t dy);
void ChromaBilinear4x2Plain(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch,
                            const ChromaWeights* weights);
void ChromaBilinear2x2Plain(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch,
                            int32_t dx, int32_t dy);

using ChromaBilinear4x2Fn = void (*)(uint16_t*, int32_t, const uint8_t*, int32_t,
                                     const ChromaWeights*);
using ChromaBilinear2x2Fn = void (*)(uint16_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
inline constexpr KernelPair<ChromaBilinear4x2Fn> kChromaBilinear4x2Pair{
    "ChromaBilinear4x2", ChromaBilinear4x2Plain, ChromaBilinear4x2};
inline constexpr KernelPair<ChromaBilinear2x2Fn> kChromaBilinear2x2Pair{
    "ChromaBilinear2x2", ChromaBilinear2x2Plain, ChromaBilinear2x2};

// The chroma of one whole partition of a luma shape (width bytes by height / 2 rows, rows
// 2 x width bytes apart) with the weights of the fraction code 16 dx + dy. Reads bytes
// 0 .. width + 1 of rows 0 .. height / 2 from src.
using ChromaBlockFn = void (*)(uint16_t* dst, const uint8_t* src, int32_t srcPitch,
                               const ChromaWeights& weights, int32_t code);
ChromaBlockFn ChromaPredictFn(Shape shape);
ChromaBlockFn ChromaPredictFnPlain(Shape shape);

// The same as bytes, rows width bytes apart: the drivers' form.
using ChromaBytesFn = void (*)(uint8_t* dst, const uint8_t* src, int32_t srcPitch,
                               const ChromaWeights& weights, int32_t code);
ChromaBytesFn ChromaPredictBytesFn(Shape shape);
ChromaBytesFn ChromaPredictBytesFnPlain(Shape shape);
// ChromaPredictBytesFn of every shape, indexed by Shape.
extern const std::array<ChromaBytesFn, kShapeCount> kChromaBytesByShape;

}  // namespace zx
