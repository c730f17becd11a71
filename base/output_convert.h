// Conversion of a picture region to packed 4:2:2 ('2vuy': Cb, Y0, Cr, Y1 per pixel pair), with
// an optional luma lookup table and an optional ordered dither of -1, 0 or +1 per byte. Each
// 4:2:0 chroma row serves two output rows.
#pragma once

#include <array>
#include <cstdint>

#include "base/simd.h"

namespace zx {

struct PictureBuffer;

// The region of a picture that the output road converts (luma samples).
struct OutputDesc {
    uint32_t visibleWidth;
    uint32_t visibleHeight;
    uint32_t leftCrop;
    uint32_t topCrop;
};

// Seeds of the dither walk, indexed by (row / 2) mod 32 from the first converted row.
inline constexpr int kDitherSeedCount = 32;
extern const uint32_t DitherRowSeeds[kDitherSeedCount];
// 4096 pattern bytes (0, 1 or 2: offset 0, +1, -1) and a repeat of the first 48, so that a
// 48-byte block may start at any index 0..4095.
inline constexpr int kDitherPatternBytes = 4144;
extern const std::array<uint8_t, kDitherPatternBytes> DitherPattern;

// Converters. Rows firstRow..endRow-1 (whole pairs only: an odd last row is not written) of the
// planes whose first rows luma and chroma address; width / 2 pixel pairs per row. The SSE2 forms
// give the same bytes as the plain forms for every input; they run vector code when width is a
// multiple of 16 (plain code otherwise) and use non-temporal stores when dst and dstStride are
// multiples of 16.
using ConvertPacked422Fn = void (*)(const uint8_t* luma, const uint8_t* chroma, uint32_t width,
                                    uint32_t firstRow, uint32_t endRow, uint32_t lumaStride,
                                    uint32_t chromaStride, uint8_t* dst, uint32_t dstStride);
using ConvertPacked422LutFn = void (*)(const uint8_t* luma, const uint8_t* chroma, uint32_t width,
                                       uint32_t firstRow, uint32_t endRow, uint32_t lumaStride,
                                       uint32_t chromaStride, uint8_t* dst, uint32_t dstStride,
                                       const uint8_t* lumaTable);

void ConvertToPacked422Plain(const uint8_t* luma, const uint8_t* chroma, uint32_t width,
                             uint32_t firstRow, uint32_t endRow, uint32_t lumaStride,
                             uint32_t chromaStride, uint8_t* dst, uint32_t dstStride);
void ConvertToPacked422Sse2(const uint8_t* luma, const uint8_t* chroma, uint32_t width,
                            uint32_t firstRow, uint32_t endRow, uint32_t lumaStride,
                            uint32_t chromaStride, uint8_t* dst, uint32_t dstStride);
void ConvertToPacked422LutPlain(const uint8_t* luma, const uint8_t* chroma, uint32_t width,
                                uint32_t firstRow, uint32_t endRow, uint32_t lumaStride,
                                uint32_t chromaStride, uint8_t* dst, uint32_t dstStride,
                                const uint8_t* lumaTable);
void ConvertToPacked422LutSse2(const uint8_t* luma, const uint8_t* chroma, uint32_t width,
                               uint32_t firstRow, uint32_t endRow, uint32_t lumaStride,
                               uint32_t chromaStride, uint8_t* dst, uint32_t dstStride,
                               const uint8_t* lumaTable);
void ConvertToPacked422DitherPlain(const uint8_t* luma, const uint8_t* chroma, uint32_t width,
                                   uint32_t firstRow, uint32_t endRow, uint32_t lumaStride,
                                   uint32_t chromaStride, uint8_t* dst, uint32_t dstStride);
void ConvertToPacked422DitherSse2(const uint8_t* luma, const uint8_t* chroma, uint32_t width,
                                  uint32_t firstRow, uint32_t endRow, uint32_t lumaStride,
                                  uint32_t chromaStride, uint8_t* dst, uint32_t dstStride);
void ConvertToPacked422DitherLutPlain(const uint8_t* luma, const uint8_t* chroma, uint32_t width,
                                      uint32_t firstRow, uint32_t endRow, uint32_t lumaStride,
                                      uint32_t chromaStride, uint8_t* dst, uint32_t dstStride,
                                      const uint8_t* lumaTable);
void ConvertToPacked422DitherLutSse2(const uint8_t* luma, const uint8_t* chroma, uint32_t width,
                                     uint32_t firstRow, uint32_t endRow, uint32_t lumaStride,
                                     uint32_t chromaStride, uint8_t* dst, uint32_t dstStride,
                                     const uint8_t* lumaTable);

inline constexpr KernelPair<ConvertPacked422Fn> kConvertToPacked422Pair{
    "ConvertToPacked422", ConvertToPacked422Plain, ConvertToPacked422Sse2};
inline constexpr KernelPair<ConvertPacked422Fn> kConvertToPacked422DitherPair{
    "ConvertToPacked422Dither", ConvertToPacked422DitherPlain, ConvertToPacked422DitherSse2};
inline constexpr KernelPair<ConvertPacked422LutFn> kConvertToPacked422LutPair{
    "ConvertToPacked422Lut", ConvertToPacked422LutPlain, ConvertToPacked422LutSse2};
inline constexpr KernelPair<ConvertPacked422LutFn> kConvertToPacked422DitherLutPair{
    "ConvertToPacked422DitherLut", ConvertToPacked422DitherLutPlain,
    ConvertToPacked422DitherLutSse2};

// The dithered converter's bytes as planar 4:2:0: luma rows at dstLuma, each chroma row's Cb
// at dstCb and Cr at dstCr (one per row pair). The same walk of the pattern as the packed form.
using ConvertPlanarDitherFn = void (*)(const uint8_t* luma, const uint8_t* chroma, uint32_t width,
                                       uint32_t firstRow, uint32_t endRow, uint32_t lumaStride,
                                       uint32_t chromaStride, uint8_t* dstLuma, uint8_t* dstCb,
                                       uint8_t* dstCr, uint32_t dstLumaStride,
                                       uint32_t dstChromaStride);
void ConvertToPlanar420DitherPlain(const uint8_t* luma, const uint8_t* chroma, uint32_t width,
                                   uint32_t firstRow, uint32_t endRow, uint32_t lumaStride,
                                   uint32_t chromaStride, uint8_t* dstLuma, uint8_t* dstCb,
                                   uint8_t* dstCr, uint32_t dstLumaStride,
                                   uint32_t dstChromaStride);
void ConvertToPlanar420DitherSse2(const uint8_t* luma, const uint8_t* chroma, uint32_t width,
                                  uint32_t firstRow, uint32_t endRow, uint32_t lumaStride,
                                  uint32_t chromaStride, uint8_t* dstLuma, uint8_t* dstCb,
                                  uint8_t* dstCr, uint32_t dstLumaStride, uint32_t dstChromaStride);
inline constexpr KernelPair<ConvertPlanarDitherFn> kConvertToPlanar420DitherPair{
    "ConvertToPlanar420Dither", ConvertToPlanar420DitherPlain, ConvertToPlanar420DitherSse2};

// Splits `pairs` interleaved Cb Cr pairs into a Cb row and a Cr row.
using SplitChromaRowFn = void (*)(const uint8_t* src, uint8_t* cb, uint8_t* cr, uint32_t pairs);
void SplitChromaRowPlain(const uint8_t* src, uint8_t* cb, uint8_t* cr, uint32_t pairs);
void SplitChromaRowSse2(const uint8_t* src, uint8_t* cb, uint8_t* cr, uint32_t pairs);
inline constexpr KernelPair<SplitChromaRowFn> kSplitChromaRowPair{
    "SplitChromaRow", SplitChromaRowPlain, SplitChromaRowSse2};

// The region of desc of a frame in frame view as planar 4:2:0 at dst: luma rows, then Cb rows,
// then Cr rows, each back to back (visibleWidth by visibleHeight, then half that twice). The
// region's offsets and sizes are even. The samples are those the packed conversion without a
// table or dither writes.
void OutputPicturePlanar420(const PictureBuffer* picture, const OutputDesc* desc, uint8_t* dst);
// As OutputPicturePlanar420, with the samples the dithered packed conversion (no table) writes.
void OutputPicturePlanar420Dither(const PictureBuffer* picture, const OutputDesc* desc,
                                  uint8_t* dst);

// Entry points: convert the region of desc into dst, one call per band of the output road. The
// unnamed words are accepted and not read. One field of a decoder's field pair in field view is
// written with the field pitch (dstStride << fieldShift), the bottom field one row lower. The
// SSE2 converters are used only when the switch is on and the width, every plane pointer and
// every stride are multiples of 16.
void OutputPicturePacked422(const PictureBuffer* picture, const OutputDesc* desc, uint8_t* dst,
                            uint32_t dstStride, uint32_t, uint32_t, const uint8_t* lumaTable,
                            uint32_t, uint32_t fieldShift);
void OutputPicturePacked422Dither(const PictureBuffer* picture, const OutputDesc* desc,
                                  uint8_t* dst, uint32_t dstStride, uint32_t, uint32_t,
                                  const uint8_t* lumaTable, uint32_t, uint32_t fieldShift);

}  // namespace zx
