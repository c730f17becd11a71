// Picture import from packed 4:2:2 and planar 4:2:0 sources, luma-plane import and export,
// and whole-picture copies.
#include "base/picture_import.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "base/picture_buffer.h"
#include "base/simd.h"

namespace zx {

namespace {

// Only the low four bits count, so 48 passes, 40 fails, and zero or a null pointer passes too.
inline bool Multiple16(uintptr_t v) { return (v & 15) == 0; }
inline bool Multiple16(const void* p) { return Multiple16(reinterpret_cast<uintptr_t>(p)); }

// Pixel pairs x .. x + 1 for x = first, first + 2, ... below width of one packed row into luma
// (and chroma when given). A pair whose source bytes lie beyond the row is not read.
void RowPairTail(const uint8_t* a, uint32_t srcRowBytes, uint32_t first, uint32_t width,
                 uint8_t* luma, uint8_t* chroma) {
    // The second condition guards the last luma byte of the pair, at offset 2 * x + 3. With
    // srcRowBytes 40 and width 24, the pair at x = 18 still reads byte 39, while x = 20 would need
    // byte 43 and ends the loop, so pixels 20 to 23 keep what the destination held.
    for (uint32_t x = first; x < width && 2 * x + 3 < srcRowBytes; x += 2) {
        luma[x] = a[2 * x + 1];
        luma[x + 1] = a[2 * x + 3];
        if (chroma) {
            chroma[x] = a[2 * x];
            chroma[x + 1] = a[2 * x + 2];
        }
    }
}

// Vertical chroma is halved by dropping the lower row's Cb and Cr, not by averaging the two rows.
// With kSse2 false, groups is 0 and RowPairTail handles the whole width; with kSse2 true it only
// finishes what the 16-pixel groups leave over.
template <bool kSse2>
void ImportRowPairs(PictureBuffer* pic, const uint8_t* src, uint32_t srcRowBytes, uint32_t rows,
                    uint32_t width) {
    // Whole 16-pixel groups that lie inside the source row go through the vector path.
    const uint32_t groups = kSse2 ? std::min(width, srcRowBytes / 2) / 16 : 0;
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    // With rows = 5, y takes 0, 2 and 4: the row at 4 has no partner but still writes its own luma
    // and chroma row 2.
    for (uint32_t y = 0; y < rows; y += 2) {
        const uint8_t* a = src + static_cast<size_t>(y) * srcRowBytes;
        uint8_t* l0 = pic->lumaOrigin + static_cast<size_t>(y) * pic->lumaStride;
        uint8_t* c = pic->chromaOrigin + static_cast<size_t>(y / 2) * pic->chromaStride;
        const bool lower = y + 1 < rows;  // an odd last row has no partner
        const uint8_t* b = a + srcRowBytes;
        uint8_t* l1 = l0 + pic->lumaStride;
        for (uint32_t g = 0; g < groups; ++g) {
            const __m128i a0 = simd::Load16(a + 32 * g);
            const __m128i a1 = simd::Load16(a + 32 * g + 16);
            // In each little-endian 16-bit lane the luma byte is the high one, so the shift leaves
            // luma alone. The values never exceed 255, so the saturating pack changes none of them
            // and simply joins two runs of eight samples.
            simd::Store16(l0 + 16 * g,
                          _mm_packus_epi16(_mm_srli_epi16(a0, 8), _mm_srli_epi16(a1, 8)));
            // The mask keeps Cb and Cr in source order, which is already the interleaving of the
            // chroma plane. 32 source bytes yield 16 chroma bytes, so chroma advances by the same
            // 16 bytes per group as luma.
            simd::Store16(c + 16 * g, _mm_packus_epi16(_mm_and_si128(a0, lowBytes),
                                                       _mm_and_si128(a1, lowBytes)));
            if (lower) {
                const __m128i b0 = simd::Load16(b + 32 * g);
                const __m128i b1 = simd::Load16(b + 32 * g + 16);
                simd::Store16(l1 + 16 * g,
                              _mm_packus_epi16(_mm_srli_epi16(b0, 8), _mm_srli_epi16(b1, 8)));
            }
        }
        RowPairTail(a, srcRowBytes, 16 * groups, width, l0, c);
        // The null chroma pointer matters: c already holds the upper row's samples, and the lower
        // row would overwrite them.
        if (lower) RowPairTail(b, srcRowBytes, 16 * groups, width, l1, nullptr);
    }
}

// Source rows are stepped by width, with no padding between them, while destination rows follow
// the picture's own strides. Cb and Cr are then zipped into one interleaved row.
template <bool kSse2>
void ImportRows(PictureBuffer* pic, const uint8_t* src, uint32_t rows, uint32_t width) {
    for (uint32_t r = 0; r < rows; ++r) {
        std::memcpy(pic->lumaOrigin + static_cast<size_t>(r) * pic->lumaStride,
                    src + static_cast<size_t>(r) * width, width);
    }
    // The plane positions follow from the luma size alone. For 1920 x 1080, luma takes 2073600
    // bytes and Cb 518400, which equals 540 rows of 960; the division by 4 matches the rows read
    // below when both dimensions are even.
    const size_t lumaBytes = static_cast<size_t>(rows) * width;
    const uint8_t* cbPlane = src + lumaBytes;
    const uint8_t* crPlane = cbPlane + lumaBytes / 4;
    const uint32_t half = width / 2;
    for (uint32_t r = 0; r < rows / 2; ++r) {
        const uint8_t* cb = cbPlane + static_cast<size_t>(r) * half;
        const uint8_t* cr = crPlane + static_cast<size_t>(r) * half;
        uint8_t* c = pic->chromaOrigin + static_cast<size_t>(r) * pic->chromaStride;
        uint32_t i = 0;
        if constexpr (kSse2) {
            // Sixteen Cb and sixteen Cr bytes become 32 output bytes: the low unpack gives pairs 0
            // to 7, the high one pairs 8 to 15. For half = 360, the groups cover 352 pairs and the
            // scalar loop does the last 8.
            for (; i + 16 <= half; i += 16) {
                const __m128i u = simd::Load16(cb + i);
                const __m128i v = simd::Load16(cr + i);
                simd::Store16(c + 2 * i, _mm_unpacklo_epi8(u, v));
                simd::Store16(c + 2 * i + 16, _mm_unpackhi_epi8(u, v));
            }
        }
        for (; i < half; ++i) {
            c[2 * i] = cb[i];
            c[2 * i + 1] = cr[i];
        }
    }
}

}  // namespace

void ImportPictureRowPairsPlain(PictureBuffer* picture, const uint8_t* src, uint32_t srcRowBytes,
                                uint32_t rows, uint32_t width) {
    ImportRowPairs<false>(picture, src, srcRowBytes, rows, width);
}

void ImportPictureRowPairsSse2(PictureBuffer* picture, const uint8_t* src, uint32_t srcRowBytes,
                               uint32_t rows, uint32_t width) {
    ImportRowPairs<true>(picture, src, srcRowBytes, rows, width);
}

// The unnamed parameter keeps the signature equal to ImportPictureFn, so both forms fit one kernel
// pair; the row step is width.
void ImportPictureRowsPlain(PictureBuffer* picture, const uint8_t* src, uint32_t, uint32_t rows,
                            uint32_t width) {
    ImportRows<false>(picture, src, rows, width);
}

void ImportPictureRowsSse2(PictureBuffer* picture, const uint8_t* src, uint32_t, uint32_t rows,
                           uint32_t width) {
    ImportRows<true>(picture, src, rows, width);
}

void ImportPictureRowPairs(PictureBuffer* picture, const uint8_t* src, uint32_t srcRowBytes,
                           uint32_t rows, uint32_t width) {
    // One failed condition sends the whole picture through the plain form. The strides and
    // srcRowBytes are tested as well as the start addresses, because only then does every later
    // row keep the alignment of the first.
    const bool simd = SimdOn() && Multiple16(picture->alignedWidth) &&
                      Multiple16(picture->lumaOrigin) && Multiple16(picture->lumaStride) &&
                      Multiple16(picture->chromaOrigin) && Multiple16(picture->chromaStride) &&
                      Multiple16(src) && Multiple16(srcRowBytes);
    (simd ? ImportPictureRowPairsSse2 : ImportPictureRowPairsPlain)(picture, src, srcRowBytes, rows,
                                                                    width);
}

void ImportPictureRows(PictureBuffer* picture, const uint8_t* src, uint32_t srcRowBytes,
                       uint32_t rows, uint32_t width) {
    // The width condition is 32 here, not 16, because Cb and Cr rows are half as wide: half of a
    // multiple of 32 is still a whole number of 16-byte groups.
    const bool simd = SimdOn() && picture->alignedWidth % 32 == 0 &&
                      Multiple16(picture->lumaOrigin) && Multiple16(picture->lumaStride) &&
                      Multiple16(picture->chromaOrigin) && Multiple16(picture->chromaStride) &&
                      Multiple16(src) && Multiple16(srcRowBytes);
    (simd ? ImportPictureRowsSse2 : ImportPictureRowsPlain)(picture, src, srcRowBytes, rows, width);
}

// Rows go to lumaHome, so a current view that has moved lumaOrigin does not shift the import. A
// plane smaller than the aligned area leaves the remaining samples untouched.
void ImportLumaPlane(PictureBuffer* picture, const SourcePlaneDesc* plane, uint32_t dstStride) {
    // The plane never reaches past the aligned area of the picture.
    const uint32_t width = std::min(plane->width, picture->alignedWidth);
    const uint32_t rows = std::min(plane->rows, picture->alignedHeight);
    for (uint32_t r = 0; r < rows; ++r) {
        std::memcpy(picture->lumaHome + static_cast<size_t>(r) * dstStride,
                    plane->base + static_cast<size_t>(r) * plane->rowBytes, width);
    }
}

// The caller's dst[0] needs room for alignedHeight rows at dstStride, the last one alignedWidth
// bytes long. Nothing is clamped to the destination, and the last parameter is ignored.
void ExportLumaPlane(const PictureBuffer* picture, uint8_t** dst, uint32_t dstStride, uint32_t) {
    for (uint32_t r = 0; r < picture->alignedHeight; ++r) {
        std::memcpy(dst[0] + static_cast<size_t>(r) * dstStride,
                    picture->lumaHome + static_cast<size_t>(r) * picture->lumaStride,
                    picture->alignedWidth);
    }
}

// Row counts, widths and strides all come from dst and are applied to src too, hence the need for
// equal geometry. Copying starts at the current origins and leaves the margins out.
void CopyPictureSamples(PictureBuffer* dst, const PictureBuffer* src, int32_t mode) {
    if (mode != 0) return;
    const size_t s = dst->lumaStride;
    for (uint32_t r = 0; r < dst->alignedHeight; ++r) {
        std::memcpy(dst->lumaOrigin + r * s, src->lumaOrigin + r * s, dst->alignedWidth);
    }
    const size_t cs = dst->chromaStride;
    for (uint32_t r = 0; r < dst->chromaAlignedHeight; ++r) {
        std::memcpy(dst->chromaOrigin + r * cs, src->chromaOrigin + r * cs,
                    dst->chromaAlignedWidth);
    }
}

}  // namespace zx
