// Luma quarter-sample prediction of the SSE2 inter drivers (H.264 8.4.2.2.1): a block of the
// reference luma plane at one fractional position, written as 16-bit samples 0..255 into a
// prediction block. The named kernels and the per-shape tables the drivers select from are
// instances of one template on (width, height, position); each has a plain twin written from
// the standard's equations.
//
// Arguments of a kernel: the prediction block and its pitch in bytes (ignored by the kernels
// with fixed rows, which always write rows 2 x width bytes apart), the reference sample G at
// the block's top-left integer position and the reference pitch. A kernel reads only the area
// its row of kLumaQpelKernels lists, relative to G.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/shape.h"
#include "base/simd.h"

namespace zx {

using LumaQpelFn = void (*)(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
// Diagonal positions e, g, p, r by selectors: rowSelect 2 takes the horizontal half samples of
// the block's own rows (b), 3 those one row lower (s); columnSelect 2 the vertical half samples
// of its own columns (h), 3 those one column right (m). Rows are 16 (Diag8) or 32 (Diag16) bytes
// apart whatever dstPitch says; rows <= 0 writes nothing. A selector other than 3 counts as 2.
using LumaQpelDiagFn = void (*)(uint16_t* dst, int32_t dstPitch, const uint8_t* src,
                                int32_t srcPitch, int32_t rows, int32_t rowSelect,
                                int32_t columnSelect);

void LumaQpel4x4A(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpel4x4B(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpel4x4C(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpel4x4D(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpel4x4E(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpel4x4F(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpel4x4G(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpel4x4H(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpel4x4I(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpel4x4J(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpel4x4K(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpel4x4N(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpel4x4P(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpel4x4Q(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpel4x4R(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpel8x4J(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpel8x8I(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpel8x8F(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpel8x8J(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpel8x8Q(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpel8x8K(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpel8x16I(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpel8x16F(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpel8x16J(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpel8x16Q(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpel8x16K(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void LumaQpelDiag8(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch,
                   int32_t rows, int32_t rowSelect, int32_t columnSelect);
void LumaQpelDiag16(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch,
                    int32_t rows, int32_t rowSelect, int32_t columnSelect);

void LumaQpelDiag8Plain(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch,
                        int32_t rows, int32_t rowSelect, int32_t columnSelect);
void LumaQpelDiag16Plain(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch,
                         int32_t rows, int32_t rowSelect, int32_t columnSelect);

// The fixed-position kernels with their plain twins and read areas (columns and rows relative
// to G, both inclusive).
struct LumaQpelKernel {
    const char* name;
    uint8_t width;
    uint8_t height;
    QpelCase position;
    uint8_t fixedRows;  // rows 2 x width bytes apart whatever the pitch
    int8_t readLeft, readRight, readTop, readBottom;
    LumaQpelFn sse2;
    LumaQpelFn plain;
};
inline constexpr int kLumaQpelKernelCount = 26;
extern const LumaQpelKernel kLumaQpelKernels[kLumaQpelKernelCount];

inline constexpr KernelPair<LumaQpelDiagFn> kLumaQpelDiag8Pair{"LumaQpelDiag8", LumaQpelDiag8Plain,
                                                               LumaQpelDiag8};
inline constexpr KernelPair<LumaQpelDiagFn> kLumaQpelDiag16Pair{
    "LumaQpelDiag16", LumaQpelDiag16Plain, LumaQpelDiag16};

// The prediction of one whole partition of a shape at each of the 16 positions (indexed by
// QpelCase), rows 2 x width bytes apart: every selection of every driver. It reads columns -2 up
// to max(13, width + 5) and rows -2 up to height + 2 of G (rows 0 .. height - 1 only for G, a,
// b and c).
using LumaBlockFn = void (*)(uint16_t* dst, const uint8_t* src, int32_t srcPitch);
const LumaBlockFn* LumaPredictTable(Shape shape);
const LumaBlockFn* LumaPredictTablePlain(Shape shape);

// The same predictions as bytes, rows width bytes apart: the drivers' form wherever the
// samples need no more than 8 bits until the combine step.
using LumaBytesFn = void (*)(uint8_t* dst, const uint8_t* src, int32_t srcPitch);
const LumaBytesFn* LumaPredictBytesTable(Shape shape);
const LumaBytesFn* LumaPredictBytesTablePlain(Shape shape);
// LumaPredictBytesTable of every shape, indexed by Shape: the drivers' selection is one load.
extern const std::array<std::array<LumaBytesFn, 16>, kShapeCount> kLumaBytesByShape;

// The luma prediction of one list for one partition of w x h (one of the seven partition
// sizes) at quarter-sample phase 4 xFrac + yFrac, rows 2 w bytes apart into out: the entry of
// LumaPredictTable. Another size or a phase outside 0..15 computes nothing.
void LumaQpelBlock(const uint8_t* src, int32_t stride, int32_t phase, int32_t w, int32_t h,
                   uint16_t* out);

}  // namespace zx
