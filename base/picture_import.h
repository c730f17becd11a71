// Source pictures into a picture buffer: packed 4:2:2 rows and contiguous planar 4:2:0 images,
// luma-only planes of an auxiliary (alpha) picture, and whole-picture copies.
#pragma once

#include <cstdint>

#include "base/simd.h"

namespace zx {

struct PictureBuffer;

// One plane of a source frame.
struct SourcePlaneDesc {
    const uint8_t* base;
    uint32_t rowBytes;
    uint32_t width;
    uint32_t rows;
};

// Packed 4:2:2 rows (Cb, Y0, Cr, Y1 per pixel pair) in pairs: both rows give their luma, the
// upper row of each pair gives the chroma. An odd last row is not imported.
void ImportPictureRowPairs(PictureBuffer* picture, const uint8_t* src, uint32_t srcRowBytes,
                           uint32_t rows, uint32_t width);
// A contiguous planar 4:2:0 image without row padding: luma (rows x width), then Cb and Cr
// (rows / 2 x width / 2 each). srcRowBytes only takes part in the choice of form.
void ImportPictureRows(PictureBuffer* picture, const uint8_t* src, uint32_t srcRowBytes,
                       uint32_t rows, uint32_t width);

// The two forms of each import, with identical results; the dispatchers above use the SSE2
// form when the switch is on and the alignment conditions hold.
void ImportPictureRowPairsPlain(PictureBuffer* picture, const uint8_t* src, uint32_t srcRowBytes,
                                uint32_t rows, uint32_t width);
void ImportPictureRowPairsSse2(PictureBuffer* picture, const uint8_t* src, uint32_t srcRowBytes,
                               uint32_t rows, uint32_t width);
void ImportPictureRowsPlain(PictureBuffer* picture, const uint8_t* src, uint32_t srcRowBytes,
                            uint32_t rows, uint32_t width);
void ImportPictureRowsSse2(PictureBuffer* picture, const uint8_t* src, uint32_t srcRowBytes,
                           uint32_t rows, uint32_t width);
using ImportPictureFn = void (*)(PictureBuffer* picture, const uint8_t* src, uint32_t srcRowBytes,
                                 uint32_t rows, uint32_t width);
inline constexpr KernelPair<ImportPictureFn> kImportPictureRowPairsPair{
    "ImportPictureRowPairs", ImportPictureRowPairsPlain, ImportPictureRowPairsSse2};
inline constexpr KernelPair<ImportPictureFn> kImportPictureRowsPair{
    "ImportPictureRows", ImportPictureRowsPlain, ImportPictureRowsSse2};

// The plane's rows into the luma plane from its home origin, dstStride apart.
void ImportLumaPlane(PictureBuffer* picture, const SourcePlaneDesc* plane, uint32_t dstStride);
// The aligned luma plane (padding rows and columns included) to dst[0], dstStride apart.
void ExportLumaPlane(const PictureBuffer* picture, uint8_t** dst, uint32_t dstStride, uint32_t);
// Every sample of the aligned area of src into dst, which has the same geometry. Only mode 0
// exists; other modes copy nothing.
void CopyPictureSamples(PictureBuffer* dst, const PictureBuffer* src, int32_t mode);

}  // namespace zx
