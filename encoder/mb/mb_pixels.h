// Whole macroblocks between the current picture and contiguous buffers (luma 16 rows of 16,
// interleaved CbCr 8 rows of 16), and the distortion of a coded candidate over the whole
// macroblock. The SSE2 forms use aligned 16-byte accesses: the buffers and the picture rows at a
// macroblock are 16-byte aligned; the plain forms accept any alignment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/mb_context.h"
#include "base/picture.h"
#include "base/picture_analysis.h"
#include "base/simd.h"

namespace zx {

// The macroblock at (16 mbX, 16 mbY) of pic's luma into luma and, when chroma is not null, its
// 8 chroma rows at (16 mbX, 8 mbY) into chroma.
using LoadSourceMbFn = void (*)(const Picture* pic, uint32_t mbX, uint32_t mbY, uint8_t* luma,
                                uint8_t* chroma);
void LoadSourceMbPlain(const Picture* pic, uint32_t mbX, uint32_t mbY, uint8_t* luma,
                       uint8_t* chroma);
void LoadSourceMbSse2(const Picture* pic, uint32_t mbX, uint32_t mbY, uint8_t* luma,
                      uint8_t* chroma);
inline constexpr KernelPair<LoadSourceMbFn> kLoadSourceMbPair{"LoadSourceMb", LoadSourceMbPlain,
                                                              LoadSourceMbSse2};

// The reverse: both blocks into ctx->picture at the macroblock (mbX, mbY).
using StoreMbPixelsFn = void (*)(const SliceMbContext* ctx, const uint8_t* luma,
                                 const uint8_t* chroma);
void StoreMbPixelsPlain(const SliceMbContext* ctx, const uint8_t* luma, const uint8_t* chroma);
void StoreMbPixelsSse2(const SliceMbContext* ctx, const uint8_t* luma, const uint8_t* chroma);
inline constexpr KernelPair<StoreMbPixelsFn> kStoreMbPixelsPair{"StoreMbPixels", StoreMbPixelsPlain,
                                                                StoreMbPixelsSse2};

// out = {bits, d, d + trunc(bits x lambda), lambda}, d the sum of squared differences over the
// 256 luma and 128 chroma bytes (Cb and Cr weigh like luma). The dispatcher takes the SSE2 form
// when UseSimdKernels is not 0.
using MbSsdFn = void (*)(double lambda, uint32_t bits, const uint8_t* srcLuma,
                         const uint8_t* srcChroma, const uint8_t* recLuma, const uint8_t* recChroma,
                         RdCost* out);
void MbSsd(double lambda, uint32_t bits, const uint8_t* srcLuma, const uint8_t* srcChroma,
           const uint8_t* recLuma, const uint8_t* recChroma, RdCost* out);
void MbSsdPlain(double lambda, uint32_t bits, const uint8_t* srcLuma, const uint8_t* srcChroma,
                const uint8_t* recLuma, const uint8_t* recChroma, RdCost* out);
void MbSsdSse2(double lambda, uint32_t bits, const uint8_t* srcLuma, const uint8_t* srcChroma,
               const uint8_t* recLuma, const uint8_t* recChroma, RdCost* out);
inline constexpr KernelPair<MbSsdFn> kMbSsdPair{"MbSsd", MbSsdPlain, MbSsdSse2};

// The sum of squared differences of `rows` (16 or 8) rows of 16 bytes, both sides of pitch 16
// (the SSE2 form 16-byte aligned): a macroblock's luma or CbCr part of MbSsd.
using RowsSsdFn = uint32_t (*)(const uint8_t* a, const uint8_t* b, uint32_t rows);
uint32_t RowsSsdPlain(const uint8_t* a, const uint8_t* b, uint32_t rows);
uint32_t RowsSsdSse2(const uint8_t* a, const uint8_t* b, uint32_t rows);
inline constexpr KernelPair<RowsSsdFn> kRowsSsdPair{"RowsSsd", RowsSsdPlain, RowsSsdSse2};

// clip(prediction + residual) of a macroblock's luma into 16 rows of 16 bytes, pitch apart.
using ReconLumaMbFn = void (*)(const uint8_t prediction[16][16], const int16_t residual[16][16],
                               uint8_t* luma, ptrdiff_t pitch);
void ReconLumaMbPlain(const uint8_t prediction[16][16], const int16_t residual[16][16],
                      uint8_t* luma, ptrdiff_t pitch);
void ReconLumaMbSse2(const uint8_t prediction[16][16], const int16_t residual[16][16],
                     uint8_t* luma, ptrdiff_t pitch);
inline constexpr KernelPair<ReconLumaMbFn> kReconLumaMbPair{"ReconLumaMb", ReconLumaMbPlain,
                                                            ReconLumaMbSse2};

// The switch's choice of the load and the store (the SSE2 forms for every value but 0).
void LoadSourceMb(const Picture* pic, uint32_t mbX, uint32_t mbY, uint8_t* luma, uint8_t* chroma);
void StoreMbPixels(const SliceMbContext* ctx, const uint8_t* luma, const uint8_t* chroma);

}  // namespace zx
